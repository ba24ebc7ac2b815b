// The scheduler's bindings: which clips have a source, made a few per update
// ahead of the play position and released once their clip left the window.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/engine/SourceScheduler.h"
#include "app/engine/ClipFields.h"

using namespace clipoff;

namespace {

bool Schedulable(const CComponent& c) {
    switch (c.header.kind) {
    case kClipVideo:
    case kClipAudio:
    case kClipImage:
    case kClipTitle: return c.header.mediaPath[0] != 0;
    case kClipGpuEffect:
    case kClipLive:
    case kClipEffectLayer: return true;
    default: return false;
    }
}

bool ReleasedAtOnce(int kind) {
    return kind == kClipLive || kind == kClipEffectLayer || kind == kClipTitle;
}

bool SourceKind(int kind) {
    return (kind >= kClipVideo && kind <= kClipTitle) || kind == kClipLive ||
        kind == kClipEffectLayer;
}

CompPlayerBind* FindById(const std::vector<CompPlayerBind*>& list, int64_t id) {
    for (CompPlayerBind* b : list)
        if (b->clipId == id) return b;
    return nullptr;
}

// The playing bindings of one update by clip id, the first of an id winning
// as in a walk over the list: an update over thousands of candidates does
// not walk thousands of bindings for each. Clip ids of the bindings stay as
// they are for the length of the update.
class BindingsById {
public:
    explicit BindingsById(const std::vector<CompPlayerBind*>& list) {
        m_Map.reserve(list.size());
        for (CompPlayerBind* b : list) m_Map.try_emplace(b->clipId, b);
    }
    CompPlayerBind* Find(int64_t id) const {
        const auto it = m_Map.find(id);
        return it == m_Map.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<int64_t, CompPlayerBind*> m_Map;
};

}  // namespace

// The binding keeps the path upper-cased for its comparisons; sources are
// made from the clip's own path, since file names here are case-sensitive.
CompPlayerBind* SourceScheduler::MakeBinding(const CComponent& clip, uint8_t muted) {
    auto* b = new CompPlayerBind;
    b->Init();
    CompPlayerBind::FillFromClip(b, &clip, 0);
    for (size_t k = 0; k < sizeof b->path && clip.header.mediaPath[k]; ++k)
        b->path[k] =
            static_cast<char>(std::toupper(static_cast<unsigned char>(clip.header.mediaPath[k])));
    b->path[sizeof b->path - 1] = 0;
    b->clipId = clip.header.id;
    b->kind = clip.header.kind;
    b->audioChannel = ClipField<int32_t>(clip, kAudioChannel);
    b->channelOutput = ClipField<uint8_t>(clip, kChannelOutput);
    b->trackMuted = muted;
    b->levelOffset = static_cast<int32_t>(ClipField<float>(clip, kLevelOffset));
    b->trackIndex = clip.trackIndex;
    b->ownsSource = 1;
    b->noAudio = clip.header.kind == kClipVideo ? 1 : 0;
    b->noPicture =
        clip.header.kind == kClipAudio && ClipField<int32_t>(clip, kNoStreamSel) != 0 ? 1 : 0;
    return b;
}

void SourceScheduler::EnableLayers() {
    KernelPlayer* player = Player();
    if (!player) return;
    std::vector<std::pair<int, uint8_t>> tracks;  // kind, muted
    {
        CLockGuard tl(m_Kernel.m_Timeline.lock, 0);
        for (CTrack* t : m_Kernel.m_Timeline.tracks.RawArray())
            tracks.push_back(t ? std::pair<int, uint8_t>{t->header.kind,
                                                         TrackField<uint8_t>(*t, trackoff::kMuted)}
                               : std::pair<int, uint8_t>{0, 0});
    }
    const int videoLayers = player->VideoLayerCount();
    const int audioLayers = player->AudioLayerCount();
    int layer = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const auto [kind, muted] = tracks[i];
        if (kind == kTrackVideo || kind == kTrackEffect) {
            if (layer < videoLayers) player->EnableVideoLayer(layer, !muted);
            ++layer;
        } else if (kind == kTrackAudio && static_cast<int>(i) < audioLayers) {
            player->EnableAudioLayer(static_cast<int>(i), !muted);
        }
    }
}

bool SourceScheduler::CloseTimes(int64_t a, int64_t b) {
    const double rate = DefaultFrameRate != 0 ? DefaultFrameRate : 25.0;
    const int64_t frameUs = static_cast<int64_t>(1000000.0 / rate);
    const int64_t d = a > b ? a - b : b - a;
    return d <= frameUs / 3;
}

// Cues a kept source again when it drifted from where the clip needs it:
// ahead of a clip that has not started, or inside one while cueing.
void SourceScheduler::Recue(CompPlayerBind* b, CComponent* clip) {
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    const int state = m_Kernel.m_nPlayState;
    if (!player || (state != kPlayCueing && state != kPlayPlaying)) return;
    SourceKey key;
    double start, end, in;
    float speed;
    bool owns;
    int kind;
    uint32_t left;
    {
        CLockGuard g(m_Kernel.m_BindLock, 108);
        left = b->leftCue;
        key = b->sourceKey;
        start = b->start, end = b->end, in = b->inPoint, speed = b->speed;
        owns = b->ownsSource != 0;
        kind = b->kind;
    }
    if (!key || !owns || !sources->HasSource(key)) return;
    const double s = speed > 0 ? speed : 1.0;
    const double p = kind == kClipAudio ? m_Kernel.m_fAudioPos : m_Kernel.m_fVideoPos;
    int64_t target;
    const bool first = p <= start - FrameMs();
    if (first) {
        target = static_cast<int64_t>(in / s * 10000);
    } else if (state == kPlayCueing && start <= p && p <= end) {
        target = static_cast<int64_t>(std::max(0.0, in / s + (p - start)) * 10000);
    } else {
        return;
    }
    int64_t current = 0, stop = 0;
    if (!sources->SourcePositions(key, &current, &stop)) return;
    if (sources->IsMarkedForRelease(key) || sources->SourceState(key) == 2) return;
    if (!CloseTimes(current, target)) sources->CueSource(key, clip, b, target);
    // On the clip's first picture again (unless the play moved it meanwhile): it may
    // start ahead of the clip once more.
    if (first) {
        CLockGuard g(m_Kernel.m_BindLock, 108);
        if (b->leftCue == left) b->cuedAt = left;
    }
}

// A kept binding takes the clip's current values; its source gets the
// clip's times, moves to the clip's new layer and is cued again if needed.
void SourceScheduler::RefreshKept(CompPlayerBind* b, CComponent& clip, int index, uint8_t muted,
                                  bool noAudio, bool noPicture, bool attachVideo,
                                  bool attachAudio) {
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    SourceKey key;
    int oldTrack;
    const int track = clip.trackIndex;
    {
        CLockGuard g(m_Kernel.m_BindLock, 108);
        CompPlayerBind::FillFromClip(b, &clip, 0);
        b->trackMuted = muted;
        b->levelOffset = static_cast<int32_t>(ClipField<float>(clip, kLevelOffset));
        b->noAudio = noAudio ? 1 : 0;
        b->noPicture = noPicture ? 1 : 0;
        oldTrack = b->trackIndex;
        b->trackIndex = track;
        b->candidateIndex = index;
        key = b->sourceKey;
    }
    if (!key || !sources || !sources->HasSource(key)) return;
    if (clip.header.kind == kClipGpuEffect) sources->UpdateSourceEffects(key, &clip);
    sources->SetSourceClipTimes(key, &clip);
    if (oldTrack != track) {
        sources->DetachSource(key);
        if (attachVideo) sources->AttachVideo(key, track);
        if (attachAudio) sources->AttachAudio(key);
    }
    Recue(b, &clip);
}

void SourceScheduler::UpdateBindings() {
    // The player lives while the scheduler runs: it is released only after
    // the scheduler thread has stopped.
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    if (!player) {
        m_PlaylistUpdated.set();
        return;
    }
    std::vector<uint8_t> trackMuted;
    int timelineKind;
    {
        CLockGuard tl(m_Kernel.m_Timeline.lock, 0);
        for (CTrack* t : m_Kernel.m_Timeline.tracks.RawArray())
            trackMuted.push_back(t ? TrackField<uint8_t>(*t, trackoff::kMuted) : 0);
        timelineKind = TimelineField<uint8_t>(m_Kernel.m_Timeline, timelineoff::kKind);
    }
    const double videoPos = m_Kernel.m_fVideoPos, audioPos = m_Kernel.m_fAudioPos;
    std::vector<std::unique_ptr<CComponent>> candidates;
    BuildCandidates(videoPos, &candidates);
    EnableLayers();

    // The scheduler is the only thread that adds or removes playing
    // bindings; other threads change their fields in place under the lock.
    // So the bindings stay live objects throughout, and a source is made
    // with no lock held: nothing waits on a slow graph build, and what the
    // other threads change meanwhile is kept.
    // Sources asked for by earlier updates join first, so they count as playing bindings.
    JoinMadeSources();
    m_SourceDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SourceWaitMs());
    if (const int64_t cue = m_nCueDeadlineNs.load())
        m_SourceDeadline = std::max(
            m_SourceDeadline, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(cue)));
    std::vector<CompPlayerBind*> live;
    {
        CLockGuard g(m_Kernel.m_BindLock, 108);
        live = m_Kernel.m_Bindings;
        for (CompPlayerBind* b : live) b->candidateIndex = -1;
    }
    const BindingsById liveById(live);
    int budget = 0;
    bool deferred = false;
    std::vector<CompPlayerBind*> added;
    for (size_t i = 0; i < candidates.size(); ++i) {
        CComponent& clip = *candidates[i];
        if (clip.header.linkId != 0 || !Schedulable(clip)) continue;
        if (clip.header.kind == kClipEffectLayer) SetClipField<int32_t>(clip, kPictureStreams, 1);
        const int track = clip.trackIndex;
        const uint8_t muted =
            track >= 0 && static_cast<size_t>(track) < trackMuted.size() ? trackMuted[track] : 0;
        if (CompPlayerBind* b = liveById.Find(clip.header.id)) {
            RefreshKept(b, clip, static_cast<int>(i), muted, clip.header.kind == kClipVideo, false,
                        ClipField<int32_t>(clip, kPictureStreams) > 0,
                        ClipField<int32_t>(clip, kAudioStreams) > 0 && timelineKind != 21);
            continue;
        }
        if (FindById(added, clip.header.id) || IsSourcePending(clip.header.id)) continue;
        if (budget > 4) {
            deferred = true;
            continue;
        }
        CompPlayerBind* b = MakeBinding(clip, muted);
        ++budget;
        bool pending = false;
        const SourceKey key = RequestClipSource(
            clip, b, clip.header.kind == kClipAudio ? audioPos : videoPos, &pending);
        if (!key) {
            if (!pending) delete b;
            continue;
        }
        ++budget;
        b->candidateIndex = static_cast<int32_t>(i);
        b->sourceKey = key;
        added.push_back(b);
    }
    UpdateLinkedBindings(candidates, live, added, budget, deferred, trackMuted, timelineKind);

    const size_t count = live.size() + added.size();
    const int threshold =
        count > 300 ? static_cast<int>(10 / std::max<size_t>(1, count - 300)) : 10;
    std::vector<CompPlayerBind*> gone;
    {
        CLockGuard g(m_Kernel.m_BindLock, 109);
        for (CompPlayerBind* b : live) {
            if (b->candidateIndex >= 0) {
                b->missCount = 0;
                continue;
            }
            ++b->missCount;
            if (b->missCount >= (ReleasedAtOnce(b->kind) ? 0 : threshold)) gone.push_back(b);
        }
        const std::unordered_set<CompPlayerBind*> goneSet(gone.begin(), gone.end());
        std::erase_if(m_Kernel.m_Bindings,
                      [&](CompPlayerBind* b) { return goneSet.count(b) != 0; });
        m_Kernel.m_Bindings.insert(m_Kernel.m_Bindings.end(), added.begin(), added.end());
    }
    for (CompPlayerBind* b : gone) {
        if (b->ownsSource && b->sourceKey && sources->HasSource(b->sourceKey)) {
            sources->ReleaseSource(b->sourceKey);
            ++m_nSourceChanges;
        }
        delete b;
    }
    if (deferred) ++m_nRefreshCount;
    m_PlaylistUpdated.set();
}

// Linked clips: an audio clip linked to a picture plays from a source of its
// own unless it asks to share; every other linked clip plays through its
// leader's source, with its own channel settings.
void SourceScheduler::UpdateLinkedBindings(
    const std::vector<std::unique_ptr<CComponent>>& candidates, std::vector<CompPlayerBind*>& live,
    std::vector<CompPlayerBind*>& added, int& budget, bool& deferred,
    const std::vector<uint8_t>& trackMuted, int timelineKind) {
    const BindingsById liveById(live);
    auto find = [&](int64_t id) {
        CompPlayerBind* b = liveById.Find(id);
        return b ? b : FindById(added, id);
    };
    for (size_t i = 0; i < candidates.size(); ++i) {
        CComponent& clip = *candidates[i];
        const int64_t leaderId = clip.header.linkId;
        if (leaderId == 0 || !Schedulable(clip)) continue;
        const int track = clip.trackIndex;
        const uint8_t muted =
            track >= 0 && static_cast<size_t>(track) < trackMuted.size() ? trackMuted[track] : 0;
        const bool ownSource = clip.header.kind == kClipAudio &&
            ClipField<int32_t>(clip, kPictureStreams) > 0 &&
            ClipField<uint8_t>(clip, kMeterAlways) == 0 &&
            ClipField<int32_t>(clip, kOwnSource) == 0;
        CompPlayerBind* b = find(clip.header.id);
        if (ownSource && IsSourcePending(clip.header.id)) {
            // Its own source is being made: it plays as it was until that joins.
            if (b) b->candidateIndex = static_cast<int32_t>(i);
            continue;
        }
        if (ownSource) {
            if (b && b->linkId == leaderId && b->ownsSource) {
                RefreshKept(b, clip, static_cast<int>(i), muted, false, true, false,
                            timelineKind != 21);
                continue;
            }
            // A binding that played through a leader's source switches to a source of its own
            // now (it keeps playing as it was until that source exists).
            if (budget > 4) {
                deferred = true;
                if (b) b->candidateIndex = static_cast<int32_t>(i);
                continue;
            }
            CompPlayerBind* made = MakeBinding(clip, muted);
            made->leaderId = leaderId;
            made->linkId = leaderId;
            made->noPicture = 1;
            ++budget;
            bool pending = false;
            const SourceKey key = RequestClipSource(clip, made, m_Kernel.m_fAudioPos, &pending);
            if (!key) {
                if (!pending) delete made;
                if (b) b->candidateIndex = static_cast<int32_t>(i);
                continue;
            }
            made->candidateIndex = static_cast<int32_t>(i);
            made->sourceKey = key;
            if (!b) {
                added.push_back(made);
                continue;
            }
            SourceKey old;
            {
                CLockGuard g(m_Kernel.m_BindLock, 108);
                old = b->ownsSource ? b->sourceKey : kNoSource;
                *b = *made;
            }
            delete made;
            ReleaseReplacedSource(old, key);
            continue;
        }
        // Shares the leader's source.
        CompPlayerBind* leader = find(leaderId);
        if (!leader) continue;
        const bool fresh = b == nullptr;
        if (fresh) b = new CompPlayerBind;
        SourceKey old = kNoSource;
        {
            CLockGuard g(m_Kernel.m_BindLock, 108);
            // A clip that played from a source of its own gives it up: nothing else releases it.
            if (!fresh && b->ownsSource) old = b->sourceKey;
            *b = *leader;
            CompPlayerBind::FillFromClip(b, &clip, 1);
            b->clipId = clip.header.id;
            b->kind = clip.header.kind;
            b->audioChannel = ClipField<int32_t>(clip, kAudioChannel);
            b->channelOutput = ClipField<uint8_t>(clip, kChannelOutput);
            b->leaderId = leaderId;
            b->linkId = leaderId;
            b->ownsSource = 0;
            b->trackIndex = track;
            b->trackMuted = muted;
            b->candidateIndex = static_cast<int32_t>(i);
            b->levelOffset = leader->levelOffset;
            b->missCount = 0;
            b->noAudio = 0;
        }
        ReleaseReplacedSource(old, b->sourceKey);
        if (fresh) added.push_back(b);
    }
}

void SourceScheduler::ReleaseReplacedSource(SourceKey old, SourceKey now) {
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    if (!sources || !old || old == now || !sources->HasSource(old)) return;
    sources->ReleaseSource(old);
    ++m_nSourceChanges;
}

SourceKey SourceScheduler::CreateClipSource(const char* path, CComponent* clip, CompPlayerBind* b,
                                            double, int timelineKind) {
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    if (!player || !clip || !b) return kNoSource;
    const auto began = std::chrono::steady_clock::now();
    if (sources->SourceCount() > m_nSourceLimit) {
        const std::string text = "Kernel don't allows to render  more streams";
        m_Report.Trace(text + "\r\n", 20);
        if (m_Report.messageSink) m_Report.messageSink(text);
        return kNoSource;
    }
    const int kind = clip->header.kind;
    SourceKey key = kNoSource;
    const int r = kind == kClipGpuEffect
        ? sources->CreateSource(path, &key, clip, 0, 0, 0)
        : sources->CreateSource(path, &key, clip, b->noAudio, b->noPicture, m_Kernel.m_nExportFlag);
    // A negative answer with a key: the source was made, but the clip's media is missing.
    // The clip is marked and plays on with that source (its missing media picture).
    if (!key) {
        SetClipField<uint8_t>(*clip, kMediaError, 1);
        b->createFailed = 1;
        return kNoSource;
    }
    SetClipField<uint8_t>(*clip, kMediaError, r < 0 ? 1 : 0);
    b->createFailed = 0;
    if (kind == kClipGpuEffect) {
        sources->AttachVideo(key, b->trackIndex);
    } else {
        if (m_Kernel.m_nBindFlag) {
            // The entry of this very clip takes the key; failing that the
            // first entry of the same file that has none yet.
            CLockGuard g(m_Kernel.m_BindLock, 0);
            CompPlayerBind* entry = nullptr;
            for (CompPlayerBind* e : m_BoundList)
                if (e->clipId == b->clipId && !e->sourceKey) entry = e;
            if (!entry)
                for (CompPlayerBind* e : m_BoundList)
                    if (!e->sourceKey && strcasecmp(e->path, path) == 0) {
                        entry = e;
                        break;
                    }
            if (entry) entry->sourceKey = key;
        }
        const bool picture = ClipField<int32_t>(*clip, kPictureStreams) > 0;
        const bool sound = ClipField<int32_t>(*clip, kAudioStreams) > 0;
        if ((kind == kClipVideo || kind == kClipImage || kind == kClipTitle || kind == kClipLive ||
             kind == kClipEffectLayer) &&
            picture && !b->noPicture)
            sources->AttachVideo(key, b->trackIndex);
        if ((kind == kClipAudio || kind == kClipLive) && timelineKind != 21 && sound && !b->noAudio)
            sources->AttachAudio(key);
    }
    const float speed = b->speed > 0 ? b->speed : 1.0f;
    sources->CueSource(key, clip, b, static_cast<int64_t>(b->inPoint / speed * 10000));
    if (kind != kClipGpuEffect) {
        if (m_Kernel.m_nBindFlag == 0) {
            sources->ClearSourceHold(key);
            sources->SetSourceIdle(key, 1);
        }
        if (m_Kernel.m_nExportFlag) sources->MarkSourceForExport(key);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - began)
                          .count();
    if (took > 250) {
        char line[600];
        int total;
        {
            CLockGuard g(m_Kernel.m_BindLock, 0);
            total = static_cast<int>(m_Kernel.m_Bindings.size());
        }
        std::snprintf(line, sizeof line,
                      "##CUE TIME WARNING AT:%s  CueTime=%d TotClip=%d TotActive=%d -->Add clip to "
                      "Player Track=%d FileName:%s\r\n",
                      PlayKernel::TimecodeText(m_Kernel.m_fVideoPos).c_str(),
                      static_cast<int>(took), total, sources->SourceCount(), b->trackIndex, path);
        m_Report.Trace(line, 20);
    }
    return key;
}

int SourceScheduler::SourceWaitMs() const {
    if (m_nSourceWaitMs >= 0) return m_nSourceWaitMs;
    return static_cast<int>(FrameMs() * 0.5) + 5;  // the scheduler's tick
}

SourceKey SourceScheduler::RequestClipSource(CComponent& clip, CompPlayerBind* b, double position,
                                             bool* pending) {
    *pending = false;
    auto req = std::make_shared<PendingSource>();
    req->clip = std::make_unique<CComponent>();
    req->clip->CopyFrom(clip);
    req->clip->trackIndex = clip.trackIndex;
    req->binding = b;
    req->shape = *b;
    req->position = position;
    req->timelineKind = TimelineField<uint8_t>(m_Kernel.m_Timeline, timelineoff::kKind);
    hx::Executor& maker = m_Maker;
    hx::Executor::TaskPtr task = maker.post([this, req] {
        req->key = CreateClipSource(req->clip->header.mediaPath, req->clip.get(), req->binding,
                                    req->position, req->timelineKind);
        if (req->waitedOut.load()) RequestUpdate();  // it joins at once, not at the next tick
    });
    if (!task) return kNoSource;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          m_SourceDeadline - std::chrono::steady_clock::now())
                          .count();
    switch (maker.wait(task, static_cast<uint32_t>(std::max<int64_t>(0, left)))) {
    case hx::Executor::Outcome::Done:
        // The update's clip tells what became of its media, as if it had been made here.
        SetClipField<uint8_t>(clip, kMediaError, ClipField<uint8_t>(*req->clip, kMediaError));
        return req->key;
    case hx::Executor::Outcome::Withdrawn:
        return kNoSource;  // the maker is busy with another: asked again at the next update
    case hx::Executor::Outcome::Running: break;
    }
    req->task = std::move(task);
    req->waitedOut.store(true);
    {
        std::lock_guard<std::mutex> g(m_PendingLock);
        m_Pending.push_back(req);
    }
    *pending = true;
    return kNoSource;
}

bool SourceScheduler::IsSourcePending(int64_t clipId) {
    std::lock_guard<std::mutex> g(m_PendingLock);
    for (const auto& p : m_Pending)
        if (p->shape.clipId == clipId) return true;
    return false;
}

size_t SourceScheduler::PendingSourceCount() {
    std::lock_guard<std::mutex> g(m_PendingLock);
    return m_Pending.size();
}

void SourceScheduler::JoinMadeSources() {
    hx::Executor& maker = m_Maker;
    std::vector<std::shared_ptr<PendingSource>> made;
    {
        std::lock_guard<std::mutex> g(m_PendingLock);
        std::erase_if(m_Pending, [&](const std::shared_ptr<PendingSource>& p) {
            if (maker.wait(p->task, 0) == hx::Executor::Outcome::Running) return false;
            made.push_back(p);
            return true;
        });
    }
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    for (const auto& p : made) {
        CompPlayerBind* b = std::exchange(p->binding, nullptr);
        if (!p->key) {
            // It failed or timed out: the clip asks again while it is wanted.
            delete b;
            continue;
        }
        b->sourceKey = p->key;
        b->candidateIndex = -1;
        SourceKey spare = kNoSource;
        {
            CLockGuard g(m_Kernel.m_BindLock, 108);
            CompPlayerBind* same = FindById(m_Kernel.m_Bindings, b->clipId);
            if (!same) {
                m_Kernel.m_Bindings.push_back(std::exchange(b, nullptr));
            } else if (!same->ownsSource) {
                *same = *b;  // a linked clip that played through its leader's source
            } else {
                spare = p->key;
            }
        }
        delete b;
        if (spare && sources && sources->HasSource(spare)) {
            sources->ReleaseSource(spare);
            ++m_nSourceChanges;
        }
    }
}

void SourceScheduler::DropPendingSources() {
    hx::Executor& maker = m_Maker;
    // The maker uses the player: it is done before the player goes.
    while (!maker.waitIdle(10000))
        m_Report.Trace("Sources still being made: the stop waits for them\r\n", 20);
    std::vector<std::shared_ptr<PendingSource>> left;
    {
        std::lock_guard<std::mutex> g(m_PendingLock);
        left.swap(m_Pending);
    }
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    for (const auto& p : left) {
        if (p->key && sources && sources->HasSource(p->key)) sources->ReleaseSource(p->key);
        delete std::exchange(p->binding, nullptr);
    }
}

int SourceScheduler::ReleaseMarkedSources() {
    if (m_nSourceTouch == m_nLastSourceTouch) return 0;
    m_nLastSourceTouch = m_nSourceTouch;
    KernelPlayer* player = Player();
    SourceHost* sources = player ? player->Sources() : nullptr;
    if (!player) return 0;
    std::vector<CompPlayerBind*> gone;
    {
        CLockGuard g(m_Kernel.m_BindLock, 109);
        for (auto it = m_Kernel.m_Bindings.begin(); it != m_Kernel.m_Bindings.end();) {
            CompPlayerBind* b = *it;
            const bool has = b->sourceKey && sources->HasSource(b->sourceKey);
            if (has && b->ownsSource && SourceKind(b->kind) &&
                sources->IsMarkedForRelease(b->sourceKey)) {
                sources->ReleaseSource(b->sourceKey);
                gone.push_back(b);
                it = m_Kernel.m_Bindings.erase(it);
            } else if (!has && b->sourceKey && b->kind == kClipAudio) {
                gone.push_back(b);
                it = m_Kernel.m_Bindings.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (CompPlayerBind* b : gone) delete b;
    return 0;
}
