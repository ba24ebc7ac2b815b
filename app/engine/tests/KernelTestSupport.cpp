/*
 * Builds the timelines, settings and mode set the kernel tests run on, and implements the
 * recording doubles for the DMX and output players. The clip builders work in layers: each clip
 * gets a DMX track of its own, then either a level ramp or a fixture that AddChannel fills. The
 * doubles log calls in plain vectors that a test compares afterwards, while trace lines are
 * guarded by a mutex.
 */
#include "app/engine/tests/KernelTestSupport.h"

#include <algorithm>
#include <cstring>

#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"

namespace {

// Point times count from the clip's start, not the timeline's, so the second point sits at the
// clip's length with any fraction cut off.
void Ramp(CLevelPointList& levels, double length, float top) {
    levels.RemoveAll();
    auto* a = new CLevelPoint;
    a->time = 0;
    a->level = 0;
    a->anchorKind = kAnchorStart;
    auto* b = new CLevelPoint;
    b->time = static_cast<int64_t>(length);
    b->level = top;
    b->anchorKind = kAnchorEnd;
    levels.Add(a);
    levels.Add(b);
}

CComponent* AddDmxClip(CTimeline& timeline, double start, double end, int channel, int universe) {
    CTrack* track = AddTrack(timeline, kTrackDmx);
    auto* clip = new CComponent;
    clip->header.kind = kClipDmx;
    clip->header.timelineStart = start;
    clip->header.timelineEnd = end;
    clip->header.mediaIn = 0;
    // The media starts at 0 and lasts as long as the clip: 1000 to 3000 on the timeline gives a
    // length of 2000.
    clip->header.mediaLength = end - start;
    clip->header.dmxBaseChannel = channel;
    clip->header.dmxUniverse = static_cast<int8_t>(universe);
    clip->header.disabled = 0;
    clip->dmx.groupCount = 0;
    track->clips.Add(clip);
    return clip;
}

}  // namespace

CTrack* AddTrack(CTimeline& timeline, int kind) {
    auto* track = new CTrack;
    track->header.kind = kind;
    track->header.flags[0] = 0;
    timeline.tracks.Add(track);
    return track;
}

CComponent* AddRampClip(CTimeline& timeline, double start, double end, float top, int channel,
                        int universe) {
    CComponent* clip = AddDmxClip(timeline, start, end, channel, universe);
    Ramp(clip->levels, end - start, top);
    return clip;
}

CFixture* AddFixtureClip(CTimeline& timeline, double start, double end, int channel) {
    CComponent* clip = AddDmxClip(timeline, start, end, channel, 0);
    auto* f = new CFixture;
    f->duration = static_cast<int64_t>(end - start);
    f->effectOn = 0;
    f->addToUniverse = 0;
    f->disabled = 0;
    clip->fixtures.Add(f);
    return f;
}

CKeyGroup* AddChannel(CFixture& fixture, const char* name, int offset, float level,
                      float maxPercent) {
    fixture.AddChannel(name, 0, maxPercent, level, level, 0, 255);
    // The new group is fetched as the last one in the list, so this relies on the call above
    // having appended it.
    CKeyGroup* k = fixture.keyGroups.GetAt(fixture.keyGroups.GetSize() - 1);
    k->channelOffset = offset;
    k->fineChannelOffset = 0;
    k->disabled = 0;
    return k;
}

KernelParts TraceLines::Parts() {
    KernelParts parts;
    parts.report.traceTap = [this](const std::string& text, int) {
        // Lines may arrive on another thread while Contains searches the vector, so both take the
        // lock.
        std::lock_guard<std::mutex> g(mutex);
        lines.push_back(text);
    };
    return parts;
}

bool TraceLines::Contains(const std::string& text) const {
    std::lock_guard<std::mutex> g(mutex);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

int RecordingDmxPlayer::Reopen(int) {
    // A nonzero m_reopen plays a failed open: the player stays unopened and no event is logged.
    if (m_reopen != 0) return m_reopen;
    m_bOpen = true;
    if (events) events->push_back("open");
    return 0;
}

void RecordingDmxPlayer::Shutdown() {
    if (events) events->push_back("shutdown");
    DmxPlayer::Shutdown();
}

int RecordingDmxPlayer::SetUniverse(const void* src, int universe) {
    const auto* b = static_cast<const uint8_t*>(src);
    // Just an all-zero universe is logged, as "zero0" for universe 0; one nonzero byte keeps it
    // out of the events. Either way src must hold kDmxChannels bytes and goes on to the base
    // class.
    if (events && std::all_of(b, b + kDmxChannels, [](uint8_t v) { return v == 0; }))
        events->push_back("zero" + std::to_string(universe));
    return DmxPlayer::SetUniverse(src, universe);
}

bool FakePlayer::HasSource(SourceKey s) {
    return std::find(sources.begin(), sources.end(), s) != sources.end();
}

void ResetKernelSettings() {
    MainConfig& c = g_ConfigStore.mainConfig;
    c.iDmxDelayShift = 0;
    c.iClearUnusedChannel = 1;
    c.iEnableExternalUsb = 0;
    c.iInterfaceType = 7;
    c.iPlayMovieRange = 0;
    c.iStopPlayerOnFrameLost = 0;
    c.isScrubEnabled = 0;
    DefaultFrameRate = 25.0;
}

PlayKernelModeSet MainModeSet(CDeviceMode& mode) {
    mode.data.width = 1280;
    mode.data.height = 720;
    // 400000 units of 100 ns are 40 ms, or 25 frames a second.
    mode.data.frameDurationA = mode.data.frameDurationB = mode.data.frameDurationC = 400000.0;
    PlayKernelModeSet set;
    // The set keeps a pointer, so the caller's mode must outlive it.
    set.modes[0] = &mode;
    return set;
}

// The gate runs before anything is recorded, so a blocked creation is not yet counted. A failing
// path leaves the key unwritten and uses up no number; successes get 0x10010, then 0x10020.
int FakePlayer::CreateSource(const char* path, SourceKey* key, CComponent*, int, int, int) {
    if (gate) gate();
    for (const std::string& f : failPaths)
        if (f == path) return -1;
    *key = SourceKey{static_cast<uint64_t>(0x10000 + 16 * ++created)};
    sources.push_back(*key);
    return 0;
}

void FakePlayer::ReleaseSource(SourceKey s) {
    // Logged even for a key that is not in sources, so a double release shows up as two entries.
    released.push_back(s);
    sources.erase(std::remove(sources.begin(), sources.end(), s), sources.end());
}

bool FakePlayer::IsMarkedForRelease(SourceKey s) {
    return std::find(marked.begin(), marked.end(), s) != marked.end();
}
