/*
 * Keeps the state of the play transport: positions in milliseconds, play state, range, loop and
 * scrub fields, next to a working copy of the timeline and the device modes. Transport calls
 * change these fields and, where the play state or range changes, mostly raise the control event;
 * jumps to a frame, marker or clip edge all end in Seek, which limits the target and moves the
 * four positions together. Timeline edits are counted so that a change can be noticed. Live DMX
 * subscribers and overrides are kept in two lists with separate locks, and a render counter lets a
 * caller wait for fresh DMX output.
 */
#include "app/engine/PlayKernel.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "app/model/Project.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"

namespace {

// -1000 marks an integer mode field as not set; the frame durations use NaN for the same purpose.
bool IsUnsetInt(int32_t v) {
    return v == -1000;
}

}  // namespace

// The id decides how much is taken. A mode whose id contains DEFAULT_OUT_MODE keeps what it has
// set and gets only the gaps filled: width -1000 and height 576 against defaults of 1920 and 1080
// give 1920 and 576. Any other mode takes all eight fields from the defaults. The id itself is not
// changed, and a null argument leaves everything as it was.
void MergeDeviceModeDefaults(CDeviceMode* mode, const CDeviceMode* defaults) {
    if (!mode || !defaults) return;
    CDeviceModeData& m = mode->data;
    const CDeviceModeData& d = defaults->data;
    // One byte longer than the field and zero-filled, so strstr finds a terminator even when the
    // id fills its whole array.
    char id[sizeof m.id + 1] = {};
    std::memcpy(id, m.id, sizeof m.id);
    if (std::strstr(id, "DEFAULT_OUT_MODE")) {
        if (IsUnsetInt(m.width)) m.width = d.width;
        if (IsUnsetInt(m.height)) m.height = d.height;
        if (IsUnsetInt(m.fieldOrder)) m.fieldOrder = d.fieldOrder;
        if (std::isnan(m.frameDurationA)) m.frameDurationA = d.frameDurationA;
        if (std::isnan(m.frameDurationB)) m.frameDurationB = d.frameDurationB;
        if (std::isnan(m.frameDurationC)) m.frameDurationC = d.frameDurationC;
        if (IsUnsetInt(m.aspectX)) m.aspectX = d.aspectX;
        if (IsUnsetInt(m.aspectY)) m.aspectY = d.aspectY;
        return;
    }
    m.width = d.width;
    m.height = d.height;
    m.fieldOrder = d.fieldOrder;
    m.frameDurationA = d.frameDurationA;
    m.frameDurationB = d.frameDurationB;
    m.frameDurationC = d.frameDurationC;
    m.aspectX = d.aspectX;
    m.aspectY = d.aspectY;
}

PlayKernel::PlayKernel(CProject* project) : m_pProject(project) {}

// The subscriber records were allocated by AddLiveDmxCallback and belong to the kernel; their
// contexts belong to the subscribers and are not freed. Overrides are held by value and need no
// delete.
PlayKernel::~PlayKernel() {
    CLockGuard g(m_SubscriberLock, 0);
    for (LiveDmxData* s : m_Subscribers) delete s;
    m_Subscribers.clear();
}

int64_t PlayKernel::FrameOf(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return tc.GetFrame();
}

std::string PlayKernel::TimecodeText(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    return tc.ToString();
}

// A rate of 25 gives 40 ms. A rate of zero would divide by zero, so the length of one frame is
// then taken from CTimecode.
double PlayKernel::ProgramFrameMs() {
    if (DefaultFrameRate != 0) return 1000.0 / DefaultFrameRate;
    CTimecode tc;
    tc.SetFrame(1);
    return tc.GetMs();
}

// The mode holds the duration in 100 ns units: 400000 gives 40 ms.
double PlayKernel::FrameDurationMs() const {
    return m_MainMode.data.frameDurationA / 10000.0;
}

// A null entry keeps the mode already held. The merge must follow the copying, because the live
// modes take their values from the main mode just set; it runs even when modes is null.
int PlayKernel::SetDeviceModes(const PlayKernelModeSet* modes) {
    if (modes) {
        CDeviceMode* holders[6] = {&m_MainMode,     &m_SecondMode,   &m_LiveModes[0],
                                   &m_LiveModes[1], &m_LiveModes[2], &m_LiveModes[3]};
        for (int i = 0; i < 6; ++i)
            if (modes->modes[i]) holders[i]->data = modes->modes[i]->data;
    }
    for (CDeviceMode& live : m_LiveModes) MergeDeviceModeDefaults(&live, &m_MainMode);
    return 0;
}

int PlayKernel::SetOwnerA(int64_t value) {
    m_nOwnerA = value;
    return 0;
}

int PlayKernel::SetOwnerB(int64_t value) {
    m_nOwnerB = value;
    return 0;
}

int PlayKernel::SetOwnerC(int64_t value) {
    m_nOwnerC = value;
    return 0;
}

int PlayKernel::GetVideoTime(double*, double*) {
    return 0;
}
int PlayKernel::GetAudioTime(double*, double*) {
    return 0;
}

// Sets the range without moving the positions or changing the play state. Each value loses its
// fraction separately, the length after the subtraction: 0.6 to 10.5 gives start 0, end 10 and
// length 9.
int PlayKernel::SetPlayRange(double from, double to) {
    {
        CLockGuard g(m_PlayLock, 100);
        m_nRangeEnd = static_cast<int64_t>(to);
        m_nRangeStart = static_cast<int64_t>(from);
        m_nRangeLength = static_cast<int64_t>(to - from);
    }
    SetControlEvent();
    return 0;
}

int PlayKernel::PlayRange(double from, double to, int mode) {
    m_nScrub = 0;
    {
        CLockGuard g(m_PlayLock, 104);
        m_nPlayMode = mode;
        m_fVideoPos = m_fVideoOutPos = m_fAudioPos = m_fAudioOutPos = from;
        m_nRangeStart = static_cast<int64_t>(from);
        m_nRangeLength = static_cast<int64_t>(to - from);
        m_nRangeEnd = static_cast<int64_t>(to);
        // A mode other than 0 loops over the range just given; mode 0 writes -1 to both ends,
        // which drops the bounds of an earlier looped play.
        m_nLoopStart = mode != 0 ? static_cast<int64_t>(from) : -1;
        m_nLoopEnd = mode != 0 ? static_cast<int64_t>(to) : -1;
        m_nPlayState = kPlayPlaying;
    }
    m_bPlayEnding = false;
    SetControlEvent();
    return 0;
}

// Plays on from the current positions, with the whole timeline as the range. The loop bounds are
// not touched here, unlike in PlayRange.
int PlayKernel::Play(int mode) {
    m_nScrub = 0;
    {
        CLockGuard g(m_PlayLock, 106);
        m_nPlayState = kPlayPlaying;
        m_nPlayMode = mode;
        m_nRangeLength = m_nRangeEnd = static_cast<int64_t>(m_Timeline.header.length);
        m_nRangeStart = 0;
    }
    m_bPlayEnding = false;
    SetControlEvent();
    return 0;
}

// Limits the target, then sets all four positions to it, so decoding and output positions agree
// after a jump. The play state stays as it is and no control event is raised. The limits apply in
// order, with the range start last, so it wins over an end limit that lies before it. A limit of
// zero or less is not applied.
int PlayKernel::Seek(double t, int) {
    m_bPlayEnding = false;
    if (t < 0) t = 0;
    if (m_fEndLimit > 0 && t > m_fEndLimit) t = m_fEndLimit;
    // The range end is exclusive: with an end of 10000 a seek to 10000 lands on 9999.
    if (m_nRangeEnd > 0 && t >= static_cast<double>(m_nRangeEnd))
        t = static_cast<double>(m_nRangeEnd - 1);
    if (m_nRangeStart > 0 && t < static_cast<double>(m_nRangeStart))
        t = static_cast<double>(m_nRangeStart);
    m_fVideoPos = m_fVideoOutPos = m_fAudioPos = m_fAudioOutPos = t;
    return 0;
}

int PlayKernel::Pause() {
    // A pause while a loop goes back or the play ends (the play stands
    // paused then) is the operator's: the displays show where it stays.
    m_bPlayEnding = false;
    return PauseKeepingEnd();
}

// Leaves m_bPlayEnding alone, so GetShownPositionMs can go on giving the output position after the
// state turns to paused. When already paused it returns without raising the control event.
int PlayKernel::PauseKeepingEnd() {
    if (m_nPlayState == kPlayPaused) return 0;
    {
        CLockGuard g(m_PlayLock, 107);
        m_nPlayState = kPlayPaused;
    }
    SetControlEvent();
    return 0;
}

// The positions stay where they are, and Play does not move them either, so a later Play goes on
// from here.
int PlayKernel::Stop() {
    return Pause();
}

// Pauses and moves one frame of the main mode from the video position: 1000 ms at 40 ms a frame
// becomes 1040 or 960. The state and the position are handled under one lock; the seek follows
// after its release.
int PlayKernel::StepBy(int sign) {
    double target;
    {
        CLockGuard g(m_PlayLock, 102);
        m_nPlayState = kPlayPaused;
        target = m_fVideoPos + sign * FrameDurationMs();
    }
    if (target < 0) target = 0;
    // Keeps the requested time, before Seek applies the end limit and the range.
    m_fSeekTarget = target;
    return Seek(target, 0);
}

int PlayKernel::StepForward(int) {
    return StepBy(1);
}
int PlayKernel::StepBackward(int) {
    return StepBy(-1);
}

// Counts each call and raises the control event even when already paused, where PauseKeepingEnd
// would return early.
int PlayKernel::Hold() {
    {
        CLockGuard g(m_PlayLock, 101);
        ++m_nHoldCount;
        m_nPlayState = kPlayPaused;
    }
    SetControlEvent();
    return 0;
}

void PlayKernel::SetVideoWindowRect(int x, int y, int w, int h) {
    m_VideoRect[0] = x, m_VideoRect[1] = y, m_VideoRect[2] = w, m_VideoRect[3] = h;
}

void PlayKernel::SetAuxWindowRect(int x, int y, int w, int h) {
    m_AuxRect[0] = x, m_AuxRect[1] = y, m_AuxRect[2] = w, m_AuxRect[3] = h;
}

int64_t PlayKernel::GetFrame() {
    return FrameOf(m_fVideoPos);
}
double PlayKernel::GetPositionMs() {
    return m_fVideoPos;
}
int64_t PlayKernel::GetOutputFrame() {
    return IsBuffering() ? FrameOf(m_fVideoOutPos) : GetFrame();
}
double PlayKernel::GetOutputPositionMs() {
    return IsBuffering() ? m_fVideoOutPos : GetPositionMs();
}

// While playing with buffering, the picture shown is the one at the output position, not the one
// at m_fVideoPos. m_bPlayEnding extends this to an ending play whose state already reads paused.
// Otherwise the video position counts, which is where a seek or step put it.
double PlayKernel::GetShownPositionMs() {
    const bool fromOutput = m_nPlayState == kPlayPlaying || m_bPlayEnding;
    return fromOutput && IsBuffering() ? m_fVideoOutPos : m_fVideoPos;
}

// Frame 250 at 40 ms a frame seeks to 10000 ms. Negative frames count as 0.
int PlayKernel::SeekFrame(double frames) {
    if (frames < 0) frames = 0;
    const double target = FrameDurationMs() * frames;
    m_fSeekTarget = target;
    return Seek(target, 0);
}

int PlayKernel::SeekMs(double ms) {
    m_fSeekTarget = ms;
    return Seek(ms, 0);
}

// -1 switches the limit off, since Seek applies only a limit above zero. During a scrub the seek
// target is kept.
void PlayKernel::ClearEndLimit() {
    CLockGuard g(m_PlayLock, 108);
    m_fEndLimit = -1.0;
    if (!m_nScrub) m_fSeekTarget = 0;
}

int PlayKernel::SetBoundListMode(int value) {
    m_nBindFlag = 1;
    m_nBindValue = value;
    return 0;
}

// Clears the flag alone; m_nBindValue keeps its last value.
int PlayKernel::ClearBoundListMode() {
    m_nBindFlag = 0;
    return 0;
}

void PlayKernel::SetLoop(int flag) {
    m_nLoopFlag = flag;
}
int PlayKernel::GetLoop() const {
    return m_nLoopFlag;
}

// Copies everything under m_PlayLock, which PlayRange holds while it writes, so range and loop
// bounds of two different plays are not mixed in one record.
void PlayKernel::GetPlayState(PlayStateRecord* out) {
    if (!out) return;
    CLockGuard g(m_PlayLock, 300);
    out->state = m_nPlayState;
    out->videoPosition = m_fVideoPos;
    out->videoOutputPosition = m_fVideoOutPos;
    out->audioPosition = m_fAudioPos;
    out->audioOutputPosition = m_fAudioOutPos;
    out->rangeLength = m_nRangeLength;
    out->rangeStart = m_nRangeStart;
    out->rangeEnd = m_nRangeEnd;
    out->loopStart = m_nLoopStart;
    out->loopEnd = m_nLoopEnd;
    out->loopFlag = m_nLoopFlag;
    out->playMode = m_nPlayMode;
    out->restartFlag = m_nRestartFlag;
}

// Works on a copy, so the caller keeps its own timeline. The origin is read under the timeline
// lock and set after its release. Neither the change count nor the control event is touched; a
// caller that needs them calls NotifyClipsChanged.
int PlayKernel::SetTimeline(const CTimeline* timeline) {
    if (!timeline) return -1;
    int64_t origin;
    {
        CLockGuard g(m_Timeline.lock, 0);
        m_Timeline.CopyFrom(*timeline);
        m_nTimelineId = timeline->header.id;
        origin = static_cast<int64_t>(m_Timeline.header.timecodeOffset);
    }
    SetTimelineOrigin(origin);
    return 0;
}

void PlayKernel::NotifyClipsChanged() {
    ++m_nChangeCount;
    SetControlEvent();
}

// Uses a counter of its own and raises no control event.
void PlayKernel::NotifyChangeQuiet() {
    ++m_nQuietChangeCount;
}

// A count of zero or less keeps the previous count. With scrubbing disabled in the settings, the
// call ends any scrub instead.
void PlayKernel::BeginScrub(int count) {
    if (g_ConfigStore.mainConfig.isScrubEnabled) {
        m_nScrub = 1;
        if (count > 0) m_nScrubCount = count;
    } else {
        m_nScrub = 0;
        m_nScrubCount = 0;
    }
}

int PlayKernel::EndScrub() {
    m_nScrub = 0;
    m_nScrubCount = 0;
    return 0;
}

int PlayKernel::IsScrubbing() {
    return m_nScrub;
}
int PlayKernel::GetState() {
    return m_nPlayState;
}
void PlayKernel::SetAutoFlag(int flag) {
    m_nAutoFlag = flag;
}
int PlayKernel::CaptureFrame(void**, int*, int*, int*, int*, int, int) {
    return -1;
}

int PlayKernel::SetVideoLayerCount(int count) {
    m_nVideoLayers = count;
    return 0;
}

int PlayKernel::SetAudioLayerCount(int count) {
    m_nAudioLayers = count;
    return 0;
}

void PlayKernel::SetTimelineOrigin(int64_t origin) {
    m_nTimelineOrigin = origin;
}
int64_t PlayKernel::GetTimelineOrigin() {
    return m_nTimelineOrigin;
}

void PlayKernel::SetPlayMode(int mode) {
    CLockGuard g(m_PlayLock, 0);
    m_nPlayMode = mode;
}

// The start is the timeline's timecode offset in whole milliseconds, not zero, and Seek may still
// limit it.
int PlayKernel::GoToStart() {
    Pause();
    return Seek(static_cast<double>(static_cast<int64_t>(m_Timeline.header.timecodeOffset)), 0);
}

// The project fills m_Timeline first, so the edge is searched in the timeline it hands over.
// Playback is not paused, unlike in the marker jumps.
int PlayKernel::GoToNextEdit() {
    if (!m_pProject) return -1;
    m_pProject->FetchTimeline(&m_Timeline);
    const int64_t t = NextClipEdge(&m_Timeline, static_cast<int64_t>(GetPositionMs()));
    return Seek(static_cast<double>(t), 1);
}

int PlayKernel::GoToPrevEdit() {
    if (!m_pProject) return -1;
    m_pProject->FetchTimeline(&m_Timeline);
    const int64_t t = PrevClipEdge(&m_Timeline, static_cast<int64_t>(GetPositionMs()));
    return Seek(static_cast<double>(t), 1);
}

// An index outside the list goes to the nearest end: with three markers, 7 becomes 2 and -1
// becomes 0. An empty list returns 0 without pausing or moving.
int PlayKernel::GoToMarker(int index) {
    const int n = m_Timeline.marks.GetSize();
    if (n == 0) return 0;
    if (index < 0) index = 0;
    if (index > n - 1) index = n - 1;
    const CMarkerPoint* m = m_Timeline.marks.GetAt(index);
    if (!m) return 0;
    // The time is copied out before Pause raises the control event, so the marker is not read
    // after that.
    const double t = static_cast<double>(m->time);
    Pause();
    return Seek(t, 0);
}

namespace {

// The marker after (forward) or before the frame f: forward picks the
// smallest time above f, backward the largest below; equal times pick the
// later one in the list.
const CMarkerPoint* FindMarker(CMarkerPointList& marks, int64_t f, bool forward,
                               int64_t* frameOut) {
    const CMarkerPoint* best = nullptr;
    int64_t bestFrame = 0;
    const int n = marks.GetSize();
    for (int i = 0; i < n; ++i) {
        const CMarkerPoint* m = marks.GetAt(i);
        if (!m) continue;
        const int64_t mf = PlayKernel::FrameOf(static_cast<double>(m->time));
        // Compared by frame, not by millisecond, so a marker in the current frame is passed over.
        // At 25 fps, position 1010 and a marker at 1000 both lie in frame 25; without this, going
        // back would stop at the same frame again.
        if (forward ? mf <= f : mf >= f) continue;
        if (!best || (forward ? m->time <= best->time : m->time >= best->time)) {
            best = m;
            bestFrame = mf;
        }
    }
    *frameOut = bestFrame;
    return best;
}

}  // namespace

// Returns 0 whether or not a marker was found; without one, playback goes on undisturbed. The
// frame reached is kept in m_nLastStopMarkerFrame.
int PlayKernel::GoToAdjacentMarker(bool forward) {
    if (!m_pProject || m_Timeline.marks.GetSize() == 0) return 0;
    int64_t frame = 0;
    const CMarkerPoint* m = FindMarker(m_Timeline.marks, GetFrame(), forward, &frame);
    if (!m) return 0;
    const double t = static_cast<double>(m->time);
    Pause();
    Seek(t, 0);
    m_nLastStopMarkerFrame = frame;
    return 0;
}

int PlayKernel::GoToNextMarker() {
    return GoToAdjacentMarker(true);
}
int PlayKernel::GoToPrevMarker() {
    return GoToAdjacentMarker(false);
}

// The context identifies a subscriber: a second call with the same one returns 1 and keeps the
// first callback, even if the new callback differs.
int PlayKernel::AddLiveDmxCallback(LiveDmxCallback callback, void* context) {
    if (!callback || !context) return -1;
    CLockGuard g(m_SubscriberLock, 0);
    for (const LiveDmxData* s : m_Subscribers)
        if (s->context == context) return 1;
    m_Subscribers.push_back(new LiveDmxData{callback, context});
    return 0;
}

int PlayKernel::RemoveLiveDmxCallback(const void* context) {
    if (!context) return -1;
    LiveDmxData* gone = nullptr;
    // Taken before m_SubscriberLock and held past the delete, so the record is not freed while
    // another thread holds this mutex. Being recursive, it lets a thread that already holds it
    // remove a subscriber. Keep this lock order.
    std::lock_guard<std::recursive_mutex> dispatch(m_DispatchMutex);
    {
        CLockGuard g(m_SubscriberLock, 0);
        for (auto it = m_Subscribers.begin(); it != m_Subscribers.end(); ++it) {
            if ((*it)->context == context) {
                gone = *it;
                m_Subscribers.erase(it);
                break;
            }
        }
    }
    delete gone;
    return 0;
}

// Here the pair of callback and context must be unique, so one context may register several
// callbacks; RemoveLiveDmxOverride drops them all together.
int PlayKernel::AddLiveDmxOverride(LiveDmxCallback callback, void* context) {
    if (!callback || !context) return -1;
    std::lock_guard<std::mutex> g(m_OverrideMutex);
    for (const LiveDmxData& o : m_Overrides)
        if (o.context == context && o.callback == callback) return 0;
    m_Overrides.push_back(LiveDmxData{callback, context});
    return 0;
}

int PlayKernel::RemoveLiveDmxOverride(const void* context) {
    if (!context) return -1;
    std::lock_guard<std::mutex> g(m_OverrideMutex);
    std::erase_if(m_Overrides, [&](const LiveDmxData& o) { return o.context == context; });
    return 0;
}

// Overrides run in the order they were added, each on the bytes left by the one before, so the
// last writer of a channel wins. The buffer must hold kDmxUniverseSize bytes. The mutex is held
// during the callbacks and is not recursive, so a callback must not add, remove or count
// overrides. In return, once a removal has returned, none of that context's overrides is still
// running from here.
int PlayKernel::ApplyLiveDmxOverrides(unsigned char* universe) {
    if (!universe) return 0;
    std::lock_guard<std::mutex> g(m_OverrideMutex);
    for (const LiveDmxData& o : m_Overrides) o.callback(universe, kDmxUniverseSize, o.context);
    return static_cast<int>(m_Overrides.size());
}

int PlayKernel::LiveDmxOverrideCount() {
    std::lock_guard<std::mutex> g(m_OverrideMutex);
    return static_cast<int>(m_Overrides.size());
}

// Overwrites the first clip with the same id in place, so pointers to the kernel's clip object
// stay valid. Returns -1 when no track has it.
int PlayKernel::UpdateClip(const CComponent* clip) {
    if (!clip) return -1;
    int found = -1;
    CComponent* replaced = nullptr;
    {
        CLockGuard g(m_Timeline.lock, 0);
        const int tracks = m_Timeline.tracks.GetSize();
        for (int t = 0; t < tracks && found < 0; ++t) {
            CTrack* track = m_Timeline.tracks.GetAt(t);
            if (!track) continue;
            if (CComponent* c = track->clips.FindById(clip->header.id)) {
                c->CopyFrom(*clip);
                replaced = c;
                found = 0;
            }
        }
        // Called while the timeline lock is still held, so the replaced clip cannot be changed by
        // another holder of that lock meanwhile. The change notice waits until the lock is
        // released.
        if (found == 0) OnClipReplaced(replaced);
    }
    if (found == 0) NotifyClipsChanged();
    return found;
}

void PlayKernel::MarkDmxRender() {
    {
        // Counting under the mutex keeps a waiter from missing the notice between its check of the
        // count and its sleep.
        std::lock_guard<std::mutex> g(m_RenderWaitMutex);
        ++m_nDmxRenders;
    }
    m_RenderWaitCv.notify_all();
}

// With the count at 7 the target is 9: render 8 may have begun before the call, render 9 begins
// after it. Returns false when the time runs out first.
bool PlayKernel::WaitDmxRender(int timeoutMs) {
    std::unique_lock<std::mutex> g(m_RenderWaitMutex);
    // A render already under way when the call came may have read the old
    // state: wait for the one after it.
    const int64_t target = m_nDmxRenders.load() + 2;
    // The wait releases the mutex, which MarkDmxRender needs to count, and the condition is
    // checked again after each wake-up, so a stray one does not end it.
    return m_RenderWaitCv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                   [&] { return m_nDmxRenders.load() >= target; });
}
