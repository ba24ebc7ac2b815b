#include "app/engine/SourceScheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <strings.h>
#include <thread>

#include "app/engine/ClipFields.h"
#include "app/model/Project.h"
#include "image-converter/Pixmill.h"

// A clip source asked of the maker. The maker writes key before its task is done; the
// scheduler reads it only then. shape and lateLogged are read under m_PendingLock.
struct SourceScheduler::PendingSource {
    std::unique_ptr<CComponent> clip;  // the maker's own copy of the clip
    CompPlayerBind* binding = nullptr;  // the request's until it joins
    CompPlayerBind shape{};  // the binding as asked for: clip id, kind, window
    double position = 0;
    int timelineKind = 0;
    SourceKey key = kNoSource;
    hx::Executor::TaskPtr task;
    std::atomic<bool> waitedOut{false};  // the update went on: the maker asks for another
    bool lateLogged = false;
    bool exportGaveUp = false;  // an export waited its bound for it: no further waits
};

SourceScheduler::SourceScheduler(PlayKernel& kernel, const std::unique_ptr<KernelPlayer>& player,
                                 hx::ModeState* timelineEditState, std::function<void()> periodic,
                                 const EngineReport& report)
    : m_Kernel(kernel),
      m_Player(player),
      m_pTimelineEditState(timelineEditState),
      m_Periodic(std::move(periodic)),
      m_Report(report) {}

SourceScheduler::~SourceScheduler() {
    Stop();
}

double SourceScheduler::FrameMs() {
    return PlayKernel::ProgramFrameMs();
}

void SourceScheduler::Start() {
    if (m_Thread.running()) return;
    m_Thread.start([this](hx::Event& stop) { Loop(stop); }, "KernelSched");
}

void SourceScheduler::Stop() {
    m_Thread.finish(3000);
}

void SourceScheduler::Loop(hx::Event& stop) {
    const uint32_t period = static_cast<uint32_t>(FrameMs() * 0.5) + 5;
    for (int64_t cycle = 0;; ++cycle) {
        const int r = hx::waitAny({&stop, &m_Request}, period);
        if (r == 0) return;
        const bool request = r == 1;
        if (request) m_Request.reset();
        if (request || cycle % 4 == 0) {
            ++m_nUpdatesBegun;
            ++m_nUpdateCycle;
            UpdatePlayList();
            ReleaseMarkedSources();
            ReadSourceMeters();
            ++m_nUpdatesEnded;
            if (request) m_UpdateDone.set();
        }
        if (request || (cycle > 0 && cycle % 3 == 0)) {
            ReadSourceMeters();
            ComputeAudioGains();
            ConverterPoolReleaseUnused();
        }
        if (m_Periodic) m_Periodic();
    }
}

void SourceScheduler::Refresh() {
    ++m_nRefreshCount;
    RequestUpdate();
}

void SourceScheduler::ResetUpdateEvents() {
    m_UpdateDone.reset();
    m_PlaylistUpdated.reset();
}

void SourceScheduler::RequestUpdate() {
    m_Request.set();
}

int SourceScheduler::RequestUpdateAndWait(int ms) {
    if (!m_Thread.running()) return -1;
    m_UpdateDone.reset();
    m_nSourcesRepositioned = 1;
    RequestUpdate();
    const bool done = m_UpdateDone.wait(static_cast<uint32_t>(std::max(ms, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return done ? 0 : -2;
}

int SourceScheduler::UpdateAndWait(int ms, int force) {
    if (m_pTimelineEditState) m_pTimelineEditState->store(0);
    if (m_Kernel.m_nPlayState == kPlayPlaying && !force) return -3;
    if (!m_Thread.running()) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    m_nCueDeadlineNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    m_UpdateDone.reset();
    m_nSourcesRepositioned = 1;
    m_nUpdateInProgress = 1;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 0);
        m_Kernel.m_nPlayState = kPlayCueing;
    }
    m_PlaylistUpdated.reset();
    RequestUpdate();
    m_PlaylistUpdated.wait(600);
    m_PlaylistUpdated.reset();
    auto left = [&] {
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        return static_cast<uint32_t>(std::max<int64_t>(0, d.count()));
    };
    // An update that sees the cued position and state. The show must not start without the
    // sources of the clips at its position, so the cue's updates wait for the sources they ask
    // for within the cue's own time (outside a cue, never beyond the scheduler's tick).
    bool done = UpdateOnceBefore(end);
    // Sources still being made from earlier updates join at the update after they are made.
    while (done && PendingSourceCount() > 0)
        done = m_Maker.waitIdle(left()) && UpdateOnceBefore(end);
    m_nCueDeadlineNs = 0;
    m_nSourcesRepositioned = 1;
    // The cue's own pass always runs: the output is stopped for the cue, so no
    // other pass comes before the first frames are composed, and one the
    // outputs ran just before (parked elsewhere) would hold it back. Skipped,
    // a clip's source left showing at the old position stayed in the mix of
    // the first frames played (a clip ahead, cued to its first frame, showed
    // in the gap before it).
    ForgetPausedPass();
    RunAudioSources();
    RunVideoSources();
    // A play that starts inside a clip starts on that clip's picture: the pass just sought
    // its source there, and a seek into the media decodes from the key frame before it (on a
    // loaded machine, most of a second), while the first frames are composed at once. They
    // showed black where the clip was. The wait is bounded: a picture later than that plays
    // late rather than hold the start.
    WaitCuedPictures(std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(2)));
    m_nUpdateInProgress = 0;
    if (!done) m_Report.Trace("Sources not ready: update timed out\r\n", 20);
    return done ? 0 : -2;
}

void SourceScheduler::WaitCuedPictures(std::chrono::steady_clock::time_point deadline) {
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    if (!sources) return;
    const auto at = static_cast<int64_t>(m_Kernel.m_fVideoPos * 10000);
    for (;;) {
        std::vector<SourceKey> waiting;
        {
            CLockGuard g(m_Kernel.m_BindLock, 112);
            for (const CompPlayerBind* b : m_Kernel.m_Bindings)
                if (b->active && b->kind == kClipVideo && b->ownsSource && b->sourceKey &&
                    !b->noPicture)
                    waiting.push_back(b->sourceKey);
        }
        std::erase_if(waiting, [&](SourceKey k) { return sources->SourceHasPictureAt(k, at); });
        if (waiting.empty() || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SourceScheduler::UpdateOnceBefore(std::chrono::steady_clock::time_point deadline) {
    const int64_t wanted = m_nUpdatesBegun.load() + 1;
    RequestUpdate();
    while (m_nUpdatesEnded.load() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        // Others reset the event too: the count decides, the event only wakes.
        m_UpdateDone.reset();
        if (m_nUpdatesEnded.load() >= wanted) break;
        m_UpdateDone.wait(static_cast<uint32_t>(std::min<int64_t>(left, 20)));
    }
    return true;
}

int SourceScheduler::UpdatePlayList() {
    try {
        if (m_Kernel.m_nTimelineId != m_nLastTimelineId) {
            m_nLastTimelineId = m_Kernel.m_nTimelineId;
            UpdateBindings();
        }
        if (m_nClipChangeCount != m_nLastClipChange) {
            if (CProject* p = m_Kernel.Project()) p->FetchTrackLayout(&m_Kernel.m_Timeline);
            m_nLastClipChange = m_nClipChangeCount;
        }
        if (m_nRefreshCount != m_nLastRefresh) {
            if (CProject* p = m_Kernel.Project()) p->FetchTimeline(&m_Kernel.m_Timeline);
            m_nLastRefresh = m_nRefreshCount;
            UpdateBindings();
        } else if (m_nUpdateCycle != m_nLastUpdateCycle) {
            UpdateBindings();
            m_nLastUpdateCycle = m_nUpdateCycle;
        }
    } catch (...) {
        m_Report.Trace("-----------PlayUpdate Exception----------\r\n", 40);
    }
    ComputeAudioGains();
    return 0;
}

int SourceScheduler::BuildCandidates(double p, std::vector<std::unique_ptr<CComponent>>* out) {
    if (!out) return -1;
    const bool paused = m_Kernel.m_nPlayState == kPlayPaused && !m_nUpdateInProgress;
    const double w = paused ? 15000.0 : 10000.0;
    const int mode = m_Kernel.m_nBindFlag;
    struct Entry {
        std::unique_ptr<CComponent> clip;
        double distance;
        bool audio;
    };
    std::vector<Entry> work;
    auto add = [&](const CComponent* c, int track) {
        auto copy = std::make_unique<CComponent>();
        copy->CopyFrom(*c);
        copy->trackIndex = track;
        const double s = c->header.timelineStart, e = c->header.timelineEnd;
        const double dist = (s <= p && p < e) ? 0.0 : (s > p ? s - p : p - e + w);
        work.push_back({std::move(copy), dist, c->header.kind == kClipAudio});
    };
    int changed = 0;
    {
        CLockGuard tl(m_Kernel.m_Timeline.lock, 0);
        CLockGuard tr(m_Kernel.m_Timeline.tracks.m_LockA, 0);
        const int nt = m_Kernel.m_Timeline.tracks.GetSize();
        for (int ti = 0; ti < nt; ++ti) {
            CTrack* track = m_Kernel.m_Timeline.tracks.GetAt(ti);
            if (!track || track->header.kind == kTrackDmx) continue;
            CLockGuard cl(track->clips.m_LockA, 0);
            const CComponent* current = nullptr;
            const CComponent* next = nullptr;
            const CComponent* previous = nullptr;
            const int nc = track->clips.GetSize();
            for (int ci = 0; ci < nc; ++ci) {
                const CComponent* c = track->clips.GetAt(ci);
                if (!c) continue;
                const double s = c->header.timelineStart, e = c->header.timelineEnd;
                if (mode == 0) {
                    if (!current && s <= p && p < e) current = c;
                    if (p < s && s < p + w && (!next || s < next->header.timelineStart)) next = c;
                    if (paused && e <= p && p < e + w &&
                        (!previous || e > previous->header.timelineEnd))
                        previous = c;
                } else if (!current) {
                    CLockGuard bl(m_Kernel.m_BindLock, 0);
                    for (const CompPlayerBind* b : m_BoundList)
                        if (b->clipId == c->header.id &&
                            strcasecmp(b->path, c->header.mediaPath) == 0) {
                            current = c;
                            break;
                        }
                }
            }
            const int64_t curId = current ? current->header.id : -1;
            const int64_t nextId = next ? next->header.id : -1;
            if (TrackField<int64_t>(*track, trackoff::kCurrentClip) != curId ||
                TrackField<int64_t>(*track, trackoff::kNextClip) != nextId)
                ++changed;
            SetTrackField<int64_t>(*track, trackoff::kCurrentClip, curId);
            SetTrackField<int64_t>(*track, trackoff::kNextClip, nextId);
            if (current) add(current, ti);
            if (next) add(next, ti);
            if (previous) add(previous, ti);
            if (!paused && mode == 0)
                for (int ci = 0; ci < nc; ++ci) {
                    const CComponent* c = track->clips.GetAt(ci);
                    if (!c || c == next) continue;
                    const double s = c->header.timelineStart;
                    if (p < s && s < p + w) add(c, ti);
                }
        }
    }
    // Nearest first; of equal distances the later one in the working list.
    std::vector<size_t> order(work.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return work[a].distance != work[b].distance ? work[a].distance < work[b].distance : a > b;
    });
    int taken = 0;
    for (size_t i : order) {
        if (taken > 300) break;  // the release threshold counts non-audio clips only
        Entry& e = work[i];
        e.clip->selection = taken;  // rank: non-audio clips taken before it
        if (!e.audio) ++taken;
        out->push_back(std::move(e.clip));
    }
    return changed;
}

int SourceScheduler::EnvelopeGain(int trackGain, double level) {
    const double x = (level * 2.5 - 100) / 100;
    double g;
    if (x > 1)
        g = x - std::pow(1.38, x + 1) + 1.38 * 1.38;
    else
        g = x <= -0.99 ? 0.0 : x - std::pow(1.56, x + 1) + 1.56 * 1.56;
    return static_cast<int>(trackGain * g + 0.0001);
}

int SourceScheduler::ComputeAudioGains() {
    CLockGuard tl(m_Kernel.m_Timeline.lock, 0);
    CLockGuard bl(m_Kernel.m_BindLock, 0);
    const int nt = m_Kernel.m_Timeline.tracks.GetSize();
    for (CompPlayerBind* b : m_Kernel.m_Bindings) {
        if (b->kind != kClipAudio || b->candidateIndex < 0 || b->trackIndex < 0 ||
            b->trackIndex >= nt)
            continue;
        CTrack* track = m_Kernel.m_Timeline.tracks.GetAt(b->trackIndex);
        if (!track) continue;
        if (track->header.kind != kTrackAudio || TrackField<uint8_t>(*track, trackoff::kMuted)) {
            b->gain = 0;
            continue;
        }
        const int trackGain = static_cast<int>(100 - TrackField<float>(*track, trackoff::kVolume));
        CLockGuard cl(track->clips.m_LockA, 0);
        CComponent* clip = track->clips.FindById(b->clipId);
        if (!clip) {
            b->gain = trackGain;
            continue;
        }
        const double at = (m_Kernel.m_fAudioPos - b->start + b->inPoint) * b->speed;
        const double level = clip->levels.LevelAtWithAnchors(
            static_cast<int64_t>(at), 0, static_cast<int64_t>(b->inPoint + b->outPoint));
        b->gain = EnvelopeGain(trackGain, level);
    }
    return 0;
}
