// The DMX side of a clip: its channel text, the rendering of its fixtures'
// channel levels into a universe, and the viewer device records built from it.
#include "common/model/Component.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/model/DmxChannelValue.h"
#include "common/model/DmxDevViewer.h"
#include "common/model/DmxRenderPlan.h"
#include "common/model/EffectWave.h"

using namespace hx::model::dmx;

// Writes straight into the caller's buffer, one pass per target channel, whereas RenderDmxAt goes
// through a render plan. For a clip of another kind it returns 0 and leaves both buffers
// untouched.
int CComponent::RenderDmxValues(uint8_t* values, uint8_t* mask, int length) {
    if (!values || length < 1) return -1;
    if (header.kind != kClipDmx) return 0;
    // The count comes from a stored block, so it is clamped before use: i - 1 stays between 0 and
    // 38, inside the 40 group entries, and a negative count still leaves the base channel.
    const int n = std::clamp(dmx.groupCount + 1, 1, kMaxDmxCopies);
    const int64_t a = ToMs(header.mediaIn - header.timelineStart);
    const int64_t b = ToMs(header.timelineEnd - header.timelineStart + header.mediaIn);
    for (int i = 0; i < n; ++i) {
        const int p = i == 0 ? header.dmxBaseChannel : dmx.groupChannels[i - 1];
        // A channel outside the buffer drops only that copy; the remaining ones are still written.
        if (p < 0 || p >= length) continue;
        CLockGuard g(fixtures.m_Lock, 0);
        const auto& list = fixtures.RawArray();
        // Without fixtures the clip's own envelope drives the channel. A list holding only
        // disabled fixtures does not fall back to it and leaves values and mask as they were.
        if (list.empty()) {
            values[p] = ClampByte(levels.LevelAtWithAnchors(0, a, b));
            if (mask) mask[p] = 1;
            continue;
        }
        for (CFixture* f : list) {
            if (!f || f->disabled) continue;
            for (CKeyGroup* k : f->keyGroups.RawArray()) {
                if (!k || k->disabled) continue;
                PutChannel(values, mask, length, p, *k, k->levels.LevelAtWithAnchors(0, a, b),
                           false);
            }
        }
    }
    return 0;
}

int CComponent::RenderDmxAt(uint8_t* universe, int64_t t) {
    if (!universe) return -1;
    if (header.kind != kClipDmx || header.disabled) return 0;
    // The end is exclusive: a clip from 1000 to 2000 renders at 1000 and 1999 but not at 2000, so
    // clips that abut never both render at the cut.
    if (!(header.timelineStart <= static_cast<double>(t) &&
          static_cast<double>(t) < header.timelineEnd))
        return 0;
    // A fixture clip's DMX is worked out in one place, the render plan; a
    // clip on its own is a plan of one clip.
    CDmxRenderPlan plan;
    plan.AddClip(this);
    return plan.RenderClip(0, universe, t);
}

// With base 0 and groups 4, 8, 12, maxItems 0 gives "1,5,9,13" and maxItems 2 gives "001,005,009
// ...". Text too long for out is cut and still terminated, and the result is still 0.
int CComponent::DmxChannelText(char* out, int outSize, int maxItems) const {
    if (!out || outSize <= 0) return -1;
    out[0] = 0;
    const int n = std::clamp<int>(dmx.groupCount, 0, 40);
    std::string text;
    char buf[16];
    std::snprintf(buf, sizeof buf, maxItems == 0 ? "%d" : "%03d", header.dmxBaseChannel + 1);
    text += buf;
    const int shown = maxItems == 0 ? n : std::min(n, maxItems);
    for (int i = 0; i < shown; ++i) {
        std::snprintf(buf, sizeof buf, maxItems == 0 ? ",%d" : ",%03d", dmx.groupChannels[i] + 1);
        text += buf;
    }
    if (maxItems != 0 && n > maxItems) text += " ...";
    std::snprintf(out, static_cast<size_t>(outSize), "%s", text.c_str());
    return 0;
}

// Cuts the text up in place, so it must be writable. "1,5, 9" yields 0, 4 and 8: the first becomes
// the base, the rest the groups. The empty piece between comma and space parses as 0 and is
// dropped, as is the "..." of a shortened text, whose hidden channels are therefore lost.
int CComponent::ParseDmxChannels(char* text) {
    Touch();
    if (!text || !*text) return -1;
    std::vector<int> kept;
    const size_t len = std::strlen(text);
    size_t pieceStart = 0;
    for (size_t i = 0; i <= len; ++i) {
        const bool sep =
            i == len || (i > 0 && (text[i] == ',' || text[i] == ' ' || text[i] == '\r'));
        if (!sep) continue;
        if (i < len) text[i] = 0;
        const long v = std::strtol(text + pieceStart, nullptr, 10);
        if (v >= 1 && v <= 512) kept.push_back(static_cast<int>(v - 1));
        pieceStart = i + 1;
    }
    // With no valid number the base channel stays, but the groups are still cleared.
    if (!kept.empty()) header.dmxBaseChannel = kept[0];
    dmx.groupCount = 0;
    std::memset(dmx.groupChannels, 0, sizeof dmx.groupChannels);
    for (size_t i = 1; i < kept.size() && dmx.groupCount < 40; ++i)
        dmx.groupChannels[dmx.groupCount++] = static_cast<int16_t>(kept[i]);
    return 0;
}

// Fixtures are compared pairwise, so the same fixtures in another order do not match. The channel
// and universe come from the caller, not from the header.
bool CComponent::MatchesViewerDevice(const DMX_DevViewer* device, int baseChannel, int universe) {
    if (!device || header.kind != kClipDmx) return false;
    if (device->data.baseChannel != static_cast<int16_t>(baseChannel) ||
        device->data.universe != static_cast<int16_t>(universe) ||
        static_cast<int>(device->fixtures.size()) != fixtures.GetSize())
        return false;
    CLockGuard g(fixtures.m_Lock, 0);
    const auto& mine = fixtures.RawArray();
    for (size_t i = 0; i < mine.size(); ++i) {
        const CFixture* a = mine[i];
        const CFixture* b = device->fixtures[i];
        if (!a || !b) return false;
        if (a->kind != b->kind ||
            strncmp(a->profileName, b->profileName, sizeof a->profileName) != 0)
            return false;
    }
    return true;
}

// Fixtures are appended as deep copies that the device owns, so pass a device without any;
// leftovers would make the count test in MatchesViewerDevice fail.
int CComponent::FillViewerDevice(DMX_DevViewer* device, int baseChannel, int universe) {
    if (!device) return -1;
    device->data.baseChannel = static_cast<int16_t>(baseChannel);
    device->data.universe = static_cast<int16_t>(universe);
    device->data.disabled = header.disabled;
    // Cleared first because the file name below is copied without a terminator.
    std::memset(device->data.deviceName, 0, sizeof device->data.deviceName);
    if (header.sourceKey[0]) {
        std::memcpy(device->data.deviceName, header.sourceKey, sizeof header.sourceKey);
    } else {
        // Without a source key the device is named after the media file: "shows\Par.v2.dmx" gives
        // "Par.v2", as only the last extension goes.
        std::string path(header.mediaPath, strnlen(header.mediaPath, sizeof header.mediaPath));
        const size_t slash = path.find_last_of("\\/");
        std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = file.find_last_of('.');
        if (dot != std::string::npos) file.resize(dot);
        std::memcpy(device->data.deviceName, file.data(),
                    std::min(file.size(), sizeof device->data.deviceName));
    }
    std::memcpy(device->data.clipName, header.name, sizeof header.name);
    for (const CFixture* f : fixtures.RawArray()) {
        if (!f) continue;
        auto* c = new CFixture();
        c->CopyFrom(*f);
        device->fixtures.push_back(c);
    }
    return 0;
}

// ---------------------------------------------------------------- viewer list

DMX_DevViewer::~DMX_DevViewer() {
    for (CFixture* f : fixtures) delete f;
}

DmxDevViewerList::~DmxDevViewerList() {
    for (DMX_DevViewer* d : entries) delete d;
    lock.Close();
}

// Empties the list but keeps the object usable. The entries must be cleared after deletion, or the
// destructor would delete them again.
void FreeDmxDevViewerList(DmxDevViewerList* list) {
    if (!list) return;
    for (DMX_DevViewer* d : list->entries) delete d;
    list->entries.clear();
    ++list->changeCounter;
}
