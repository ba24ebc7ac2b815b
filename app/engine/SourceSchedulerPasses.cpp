// The per-frame passes of the scheduler: the output player's fillers call
// them once per frame (video and audio) so that every source starts, stops
// and seeks to deliver the frame the timeline shows at the play position;
// while paused the same passes seek the sources to the still picture.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/engine/SourceScheduler.h"
#include "app/engine/ClipFields.h"
#include "app/engine/StartWaits.h"
#include "platform/core/Clock.h"

namespace {

bool PassKind(const CompPlayerBind& b, bool video) {
    return video ? b.kind != kClipAudio : b.kind == kClipAudio;
}

bool RunsAhead(int kind) {
    return kind == kClipGpuEffect || kind == kClipLive || kind == kClipEffectLayer;
}

// A clip's source is started this many frames before the clip: starting a
// graph is queued to the source's worker (the output's frame never waits for
// it), and on a loaded machine the worker took up to eight frames, all shown
// with the clip's parked first picture. Started early, the source decodes its
// first pictures into its ring, and the mix takes them by their times once the
// clip is live; until then the source stays idle and nothing of it is shown.
constexpr int64_t kPrerollFrames = 12;

bool SeeksPaused(int kind) {
    return (kind >= kClipVideo && kind <= kClipTitle) || kind == kClipLive ||
        kind == kClipEffectLayer;
}

int ClampChannel(int ch) {
    return std::clamp(ch, 0, 15);
}

// The audio channel of an active sound binding: muted with no-audio, else
// routed, with the computed gain.
void SetChannel(SourceHost* sources, SourceKey key, const CompPlayerBind& b) {
    const int ch = ClampChannel(b.audioChannel);
    if (b.noAudio) {
        sources->SetSourceChannelGain(key, ch, 0);
    } else {
        sources->SetSourceChannelRoute(key, ch, b.routeA, b.routeB);
        sources->SetSourceChannelGain(key, ch, b.gain - b.levelOffset + 20);
    }
    sources->SetSourceChannelOutput(key, ch, b.channelOutput);
}

}  // namespace

int SourceScheduler::RunVideoSources() {
    return m_Kernel.m_nPlayState == kPlayPlaying ? RunSources(true) : RunSourcesPaused(true);
}

int SourceScheduler::RunAudioSources() {
    return m_Kernel.m_nPlayState == kPlayPlaying ? RunSources(false) : RunSourcesPaused(false);
}

int SourceScheduler::RunSources(bool video) {
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    const uint32_t passTime = hx::timeGetTime();
    if (!video) {
        m_nAudioPassGapMs = static_cast<int>(passTime - static_cast<uint32_t>(m_nLastAudioPassMs));
        m_nLastAudioPassMs = passTime;
    }
    int64_t cur, buf;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 6);
        cur = PlayKernel::FrameOf(video ? m_Kernel.m_fVideoPos : m_Kernel.m_fAudioPos);
        buf = PlayKernel::FrameOf(video ? m_Kernel.m_fVideoOutPos : m_Kernel.m_fAudioOutPos);
    }
    if (m_Kernel.m_nExportFlag) WaitForDueSources(video, cur);
    CountLateSources(video, cur);
    // A clip's gain (its track's volume through its level envelope) is worked out on the
    // scheduler's thread at the position it last saw, and a clip not yet started reads
    // silent there. Live, that thread keeps up with the play; an export runs several
    // times faster, and a clip's first blocks went out at the gain it had before it
    // started: silence. So an export works the gains out at each block's own position.
    if (!video && m_Kernel.m_nExportFlag) ComputeAudioGains();
    const bool reposition = m_Kernel.m_nRestartFlag != 0;
    if (player) {
        CLockGuard g(m_Kernel.m_BindLock, 112);
        for (CompPlayerBind* b : m_Kernel.m_Bindings) {
            const SourceKey key = b->sourceKey;
            if (!PassKind(*b, video) || !key || !sources->HasSource(key)) continue;
            sources->SetSourceScrubbing(key, 0);
            sources->SetSourcePaused(key, 0);
            int st = sources->SourceState(key);
            const bool active = b->startFrame <= cur && cur < b->endFrame && b->missCount == 0;
            const char* what = nullptr;
            if (active) {
                if (!b->active) {
                    ++b->leftCue;
                    // Started early: the clip's change counts as it goes live, as it did
                    // when the source started here.
                    if (b->kind == kClipVideo && st == 2 && !reposition && b->ownsSource)
                        ++m_nClipChangeCount;
                }
                b->active = 1;
                if (video) {
                    sources->SetSourceFieldMode(key, b->fieldMode);
                    if (b->kind == kClipVideo && b->noAudio) SetChannel(sources, key, *b);
                } else {
                    SetChannel(sources, key, *b);
                }
                sources->SetSourceIdle(key, 0);
                if ((cur >= b->startFrame || RunsAhead(b->kind)) && (st != 2 || reposition) &&
                    b->ownsSource) {
                    if (b->kind == kClipVideo) ++m_nClipChangeCount;
                    sources->RunSource(key, b->speed);
                    st = 2;
                    ++m_nSourceChanges;
                    what = video ? "RUN CLIP" : "RUN ACLIP";
                }
            } else {
                const bool wasActive = b->active != 0;
                b->active = 0;
                b->settleCount = 0;
                st = sources->SourceState(key);
                sources->SetSourceIdle(key, 1);
                // Only a source still on the clip's first picture (not played, not stopped
                // since its cue) starts early, on a play that runs on to the clip: anything
                // else is stopped and cued again as before.
                const bool preroll = video && !reposition && !wasActive && b->ownsSource &&
                    !m_Kernel.m_nExportFlag && b->kind == kClipVideo && b->speed == 1.0f &&
                    b->missCount == 0 && cur < b->startFrame &&
                    b->startFrame - cur <= kPrerollFrames && b->leftCue == b->cuedAt;
                if (preroll && st != 2 &&
                    sources->SourceHasPictureAt(key, static_cast<int64_t>(b->start * 10000))) {
                    sources->RunSource(key, b->speed);
                    st = 2;
                    ++m_nSourceChanges;
                    what = "PREROLL CLIP";
                } else if (st == 2 && !preroll) {
                    ++m_nClipChangeCount;
                    if (b->ownsSource) {
                        sources->StopSource(key);
                        ++b->leftCue;
                        what = video ? "END CLIP" : "END ACLIP";
                    }
                    st = 1;
                }
            }
            if (what) {
                char line[700];
                std::snprintf(line, sizeof line,
                              "####  %s  Time=%d  ID=%d Type=%d State1=%d  iCurTime=%d  "
                              "iCurTimeBuf=%d  TimeIn=%d  TimeOut=%d  File:%s----------\r\n ",
                              what, static_cast<int>(passTime), static_cast<int>(key.value),
                              b->kind, 2, static_cast<int>(cur), static_cast<int>(buf),
                              static_cast<int>(b->startFrame), static_cast<int>(b->endFrame),
                              b->path);
                m_Report.Trace(line, 40);
            }
            b->lastState = st;
        }
    }
    m_nSourcesRepositioned = 0;
    m_nBoundReload = 0;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 8);
        m_Kernel.m_nRestartFlag = 0;
    }
    return 0;
}

bool SourceScheduler::DueSourcePending(bool video, int64_t frame) {
    std::lock_guard<std::mutex> g(m_PendingLock);
    for (const auto& p : m_Pending) {
        const CompPlayerBind& s = p->shape;
        if (PassKind(s, video) && s.startFrame <= frame && frame < s.endFrame && !p->exportGaveUp)
            return true;
    }
    return false;
}

// An export has no deadline: a clip due at this frame whose source is still being made is
// waited for, until it has joined its binding and an update has given it the clip's
// settings. The wait is bounded: a source that never comes is given up once (its later
// frames are not waited for again), and its frames are counted as the export's losses,
// which the export reports rather than passing a file with gaps for a whole one.
void SourceScheduler::WaitForDueSources(bool video, int64_t frame) {
    if (!DueSourcePending(video, frame)) return;
    const uint32_t bound = m_nExportSourceWaitMs ? m_nExportSourceWaitMs : kExportSourceWaitMs;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(hx::engineStartWaitMs(bound));
    while (DueSourcePending(video, frame)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            m_Report.Trace("Export: a clip's source was not made in time; its frames are lost\r\n",
                           20);
            std::lock_guard<std::mutex> g(m_PendingLock);
            for (const auto& p : m_Pending) {
                const CompPlayerBind& s = p->shape;
                if (PassKind(s, video) && s.startFrame <= frame && frame < s.endFrame)
                    p->exportGaveUp = true;
            }
            return;
        }
        // The maker finishes the source; the update after it joins it to its binding.
        m_Maker.waitIdle(static_cast<uint32_t>(std::min<int64_t>(left, 20)));
        if (m_Thread.running()) {
            UpdateOnceBefore(deadline);
        } else {
            // No scheduler thread (a caller that runs the updates itself): nothing else
            // updates the bindings meanwhile.
            ++m_nUpdateCycle;
            UpdatePlayList();
        }
    }
}

std::string SourceScheduler::ExportLostMedia() const {
    std::lock_guard<std::mutex> g(m_PendingLock);
    return m_strExportLostMedia;
}

void SourceScheduler::ClearExportLosses() {
    std::lock_guard<std::mutex> g(m_PendingLock);
    m_nExportLostFrames = 0;
    m_strExportLostMedia.clear();
}

// A clip due to play whose source is still being made plays without it: a lost frame,
// never a wait for the maker.
void SourceScheduler::CountLateSources(bool video, int64_t frame) {
    std::lock_guard<std::mutex> g(m_PendingLock);
    for (const auto& p : m_Pending) {
        const CompPlayerBind& s = p->shape;
        if (!PassKind(s, video) || frame < s.startFrame || frame >= s.endFrame) continue;
        ++m_nLateSourceFrames;
        if (m_Kernel.m_nExportFlag) {
            if (m_nExportLostFrames++ == 0) m_strExportLostMedia = p->clip->header.mediaPath;
        }
        if (p->lateLogged) continue;
        p->lateLogged = true;
        char line[700];
        std::snprintf(
            line, sizeof line,
            "####LATE SOURCE AT:%s clip plays without its source while it is made, "
            "frames lost Track=%d FileName:%s\r\n",
            PlayKernel::TimecodeText(video ? m_Kernel.m_fVideoPos : m_Kernel.m_fAudioPos).c_str(),
            s.trackIndex, p->clip->header.mediaPath);
        m_Report.Trace(line, 20);
    }
}

int SourceScheduler::RunSourcesPaused(bool video) {
    if (m_pTimelineEditState && m_pTimelineEditState->load() == 4) {
        if (++m_nEditCount[video ? 0 : 1] <= 8) return 0;
        m_nEditCount[video ? 0 : 1] = 0;
    }
    const int64_t now = hx::timeGetTime();
    if (video) {
        const int64_t last = m_nLastPausedVideoMs.load();
        if (now - last >= 0 && now - last < 100) return 0;
        m_nLastPausedVideoMs = now;
        m_PlaylistUpdated.reset();
    }
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    double p;
    int64_t cur;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 6);
        p = video ? m_Kernel.m_fVideoPos : m_Kernel.m_fAudioPos;
        cur = PlayKernel::FrameOf(p);
    }
    const int mode = m_Kernel.m_nBindFlag;
    const bool reload = m_nBoundReload != 0;
    const int64_t boundShift = mode != 0 && m_Kernel.m_nBindValue == 1
        ? static_cast<int64_t>(static_cast<int>(FrameMs() / 2)) * 20000
        : 0;
    if (player) {
        CLockGuard g(m_Kernel.m_BindLock, 112);
        for (CompPlayerBind* b : m_Kernel.m_Bindings) {
            const SourceKey key = b->sourceKey;
            if (!PassKind(*b, video) || !key || !sources->HasSource(key)) continue;
            sources->SetSourcePaused(key, 1);
            sources->SetSourceScrubbing(key, m_Kernel.m_nScrub);
            int st = sources->SourceState(key);
            if (video) sources->SetSourceFieldMode(key, b->fieldMode);
            const bool sound =
                video ? (b->kind == kClipVideo || b->kind == kClipLive) : b->kind == kClipAudio;
            if (sound && b->noAudio) {
                sources->SetSourceChannelGain(key, 0, 0);
                sources->SetSourceChannelGain(key, 1, 0);
                sources->SetSourceChannelOutput(key, 0, 0);
                sources->SetSourceChannelOutput(key, 1, 1);
            } else if (video ? b->kind == kClipLive : b->kind == kClipAudio) {
                SetChannel(sources, key, *b);
            }
            // Bound when a bound entry names this clip or already plays
            // through this source (the entries keep their own keys).
            bool bound = false;
            for (const CompPlayerBind* e : m_BoundList)
                if (e->clipId == b->clipId || e->sourceKey == key) bound = true;
            const bool inside = b->startFrame <= cur && cur < b->endFrame;
            const bool active = (mode == 2 && bound && inside) || (mode == 1 && bound) ||
                (mode == 0 && inside && b->missCount == 0);
            if (active) {
                if (!b->active) ++b->leftCue;
                b->active = 1;
                b->settleCount = 0;
                const double s = b->speed > 0 ? b->speed : 1.0;
                const int64_t target =
                    static_cast<int64_t>(((p - b->start) + b->inPoint / s) * 10000);
                if (sources->SourceHasNewFrame(key)) m_nSourcesRepositioned = 1;
                if (st == 1) {
                    b->seekCount = 0;
                } else if (b->seekCount < 40) {
                    ++m_nClipChangeCount;
                    sources->StopSource(key);
                    sources->SeekSource(key, target - boundShift, 10, 0, 200);
                    ++b->seekCount;
                } else {
                    b->seekCount = 0;
                }
                st = 1;
                if (SeeksPaused(b->kind) && b->ownsSource) {
                    int64_t position = 0, stop = 0;
                    const bool repositioned = m_nSourcesRepositioned != 0;
                    if (sources->SourcePositions(key, &position, &stop) &&
                        (repositioned || !CloseTimes(position, target) || reload || mode != 0)) {
                        sources->SetSourceTimes(
                            key, static_cast<int64_t>(b->inPoint * 10000),
                            static_cast<int64_t>((b->end - b->start + b->inPoint) * 10000),
                            static_cast<int64_t>(b->start));
                        if (!reload) {
                            if (static_cast<double>(target) == b->lastCueTarget)
                                ++b->repeatCount;
                            else
                                b->repeatCount = 0;
                            b->lastCueTarget = static_cast<double>(target);
                            if (b->repeatCount < 2 || repositioned || mode != 0)
                                sources->SeekSource(key, target - boundShift, video ? 30 : 10,
                                                    repositioned, 202);
                        } else {
                            sources->MarkSourceReloaded(key);
                            sources->SeekSource(key, target - boundShift, 30, repositioned, 201);
                        }
                    }
                }
                sources->SetSourceIdle(key, 0);
            } else {
                b->active = 0;
                b->settleCount = 0;
                if (st == 2) {
                    ++m_nClipChangeCount;
                    sources->StopSource(key);
                    ++b->leftCue;
                    st = 1;
                }
                sources->SetSourceIdle(key, 1);
            }
            b->lastState = st;
        }
    }
    m_nSourcesRepositioned = 0;
    {
        CLockGuard g(m_Kernel.m_PlayLock, 9);
        m_Kernel.m_nRestartFlag = 0;
    }
    return 0;
}

int SourceScheduler::ReadSourceMeters() {
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    if (!player) return -1;
    CLockGuard g(m_Kernel.m_BindLock, 107);
    for (CompPlayerBind* b : m_Kernel.m_Bindings) {
        if (b->candidateIndex < 0 || !b->active || b->kind != kClipAudio) continue;
        if (b->lastState == 2 || m_Kernel.m_nScrub || b->meterAlways) {
            int a = 0, c = 0;
            sources->SourceLevels(b->sourceKey, ClampChannel(b->audioChannel), &a, &c);
            b->meterLevel = a;
        } else {
            b->meterLevel = 0;
        }
    }
    return 0;
}
