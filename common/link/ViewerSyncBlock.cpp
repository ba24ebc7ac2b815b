/*
 * Computes the size of a viewer sync block, writes a device list into it and reads one back.
 * Writer and reader walk the same nested order, each device followed by its fixtures and each
 * fixture by its channels, with no offsets stored: the counts in the records alone tell where the
 * next one begins. The writer therefore takes its counts from the live lists, and the reader
 * checks each count before relying on it.
 */
#include "common/link/ViewerSyncBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

int ChannelCount(CFixture& f) {
    return static_cast<int>(f.keyGroups.RawArray().size());
}

// Text fields of the block always end inside their field: the writer cuts a
// full field short by its last byte, the reader refuses a field without end.
template <size_t N>
void Terminate(char (&field)[N]) {
    field[N - 1] = 0;
}
template <size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

}  // namespace

// An empty list gives 8, the header alone, so 0 can stand for refusal; a null device or fixture is
// refused too. One device with one fixture of 3 channels takes 8 + 236 + 200 + 3 * 114 = 786
// bytes.
size_t ViewerSyncBlockSize(const DmxDevViewerList& devices) {
    size_t total = kViewerSyncHeaderSize;
    if (devices.entries.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    for (const DMX_DevViewer* d : devices.entries) {
        if (!d) return 0;
        if (d->fixtures.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max())) return 0;
        total += kViewerDeviceSize;
        for (CFixture* f : d->fixtures) {
            if (!f) return 0;
            total +=
                kViewerFixtureSize + kViewerChannelSize * static_cast<size_t>(ChannelCount(*f));
            // Tested after each fixture, so the walk ends as soon as the sum passes the maximum.
            if (total > kViewerSyncMaxSize) return 0;
        }
        if (total > kViewerSyncMaxSize) return 0;
    }
    return total;
}

int WriteViewerSyncBlock(uint8_t* dst, size_t size, const DmxDevViewerList& devices) {
    // The size is computed again from the list, so a buffer sized for an earlier state of it is
    // refused before anything is written.
    if (!dst || size != ViewerSyncBlockSize(devices) || size == 0) return -1;
    size_t at = 0;
    auto put = [&](const void* src, size_t n) {
        // Channels added after the size check make this fail instead of running past dst; channels
        // removed leave at short of size, which the last line reports.
        if (at + n > size) return false;
        std::memcpy(dst + at, src, n);
        at += n;
        return true;
    };
    const int32_t header[2] = {0, static_cast<int32_t>(devices.entries.size())};
    if (!put(header, sizeof header)) return -1;
    for (const DMX_DevViewer* d : devices.entries) {
        // The count and the text ends are set in a copy, so the live device keeps its own values;
        // fixtures and channels are handled the same way.
        DMX_DevViewerData rec = d->data;
        rec.fixtureCount = static_cast<int16_t>(d->fixtures.size());
        Terminate(rec.deviceName);
        Terminate(rec.clipName);
        if (!put(&rec, sizeof rec)) return -1;
        for (CFixture* f : d->fixtures) {
            // Held from the count to the last channel record, so that keyGroupCount matches the
            // records that follow it.
            CLockGuard g(f->keyGroups.m_LockA, 0);
            CFixtureData fx = *static_cast<CFixtureData*>(f);
            const float bpm = fx.effectBpm;  // packed field: a copy, never a reference
            // 300 is written as 250 and 0.2 as 1.
            fx.effectBpm = bpm >= 1.0f ? std::min(bpm, 250.0f) : 1.0f;  // NaN too
            const auto& groups = f->keyGroups.RawArray();
            fx.keyGroupCount = static_cast<int32_t>(groups.size());
            Terminate(fx.name);
            Terminate(fx.profileName);
            if (!put(&fx, sizeof fx)) return -1;
            for (CKeyGroup* k : groups) {
                // A null channel is written as a zeroed record; skipping it would shift everything
                // after it against the count.
                CKeyGroupData data{};
                if (k) data = *static_cast<const CKeyGroupData*>(k);
                Terminate(data.name);
                Terminate(data.subName);
                if (!put(&data, sizeof data)) return -1;
            }
        }
    }
    return at == size ? 0 : -1;
}

// Use *out only after a 0: a failure part way leaves the devices read before it, and one found
// before the clear leaves the old contents.
int ReadViewerSyncBlock(const uint8_t* data, size_t size, std::vector<ViewerSyncDevice>* out) {
    if (!data || !out || size < kViewerSyncHeaderSize) return -1;
    out->clear();
    int32_t header[2];
    std::memcpy(header, data, sizeof header);
    if (header[0] != 0 || header[1] < 0) return -1;
    size_t at = kViewerSyncHeaderSize;
    // Every record needs its bytes: a count is bounded by what remains.
    if (static_cast<size_t>(header[1]) > (size - at) / kViewerDeviceSize) return -1;
    for (int32_t d = 0; d < header[1]; ++d) {
        if (size - at < kViewerDeviceSize) return -1;
        ViewerSyncDevice dev;
        std::memcpy(&dev.device, data + at, kViewerDeviceSize);
        at += kViewerDeviceSize;
        if (!Terminated(dev.device.deviceName) || !Terminated(dev.device.clipName)) return -1;
        const int fixtures = dev.device.fixtureCount;
        if (fixtures < 0 || static_cast<size_t>(fixtures) > (size - at) / kViewerFixtureSize)
            return -1;
        for (int f = 0; f < fixtures; ++f) {
            if (size - at < kViewerFixtureSize) return -1;
            ViewerSyncFixture fx;
            std::memcpy(&fx.fixture, data + at, kViewerFixtureSize);
            at += kViewerFixtureSize;
            if (!Terminated(fx.fixture.name) || !Terminated(fx.fixture.profileName)) return -1;
            const int32_t channels = fx.fixture.keyGroupCount;
            // Must come before the resize, or a corrupt count could ask for a huge allocation. A
            // negative count is tested before the cast makes it a large positive one.
            if (channels < 0 || static_cast<size_t>(channels) > (size - at) / kViewerChannelSize)
                return -1;
            fx.channels.resize(static_cast<size_t>(channels));
            // An empty vector may return a null data(), which memcpy must not be given even for
            // zero bytes.
            if (!fx.channels.empty())
                std::memcpy(fx.channels.data(), data + at, kViewerChannelSize * fx.channels.size());
            at += kViewerChannelSize * fx.channels.size();
            for (const CKeyGroupData& k : fx.channels)
                if (!Terminated(k.name) || !Terminated(k.subName)) return -1;
            dev.fixtures.push_back(std::move(fx));
        }
        out->push_back(std::move(dev));
    }
    return at == size ? 0 : -1;
}
