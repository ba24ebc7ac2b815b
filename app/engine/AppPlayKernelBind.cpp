// The bound list of the application kernel (clips chosen to play instead of
// the timeline) and the pushes of clip edits into the playing bindings.
#include <cstring>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"

// Swaps the list out under the bind lock and deletes the bindings after it is released, so the
// lock is held for no more than the swap.
void AppPlayKernel::DeleteBoundList() {
    std::vector<CompPlayerBind*> gone;
    {
        CLockGuard g(m_BindLock, 0);
        gone.swap(m_BoundList);
    }
    for (CompPlayerBind* b : gone) delete b;
}

// Finds the first binding with the clip's id and copies it into out when given. This is more than
// a lookup: a match raises m_nSourceTouch and has its source stopped. Without a match, out is left
// as it was.
SourceKey AppPlayKernel::FindBinding(const CComponent* clip, CompPlayerBind* out) {
    if (!clip) return kNoSource;
    SourceKey key = kNoSource;
    bool found = false;
    {
        CLockGuard g(m_BindLock, 102);
        for (const CompPlayerBind* b : m_Bindings) {
            if (b->clipId != clip->header.id) continue;
            if (out) *out = *b;
            key = b->sourceKey;
            found = true;
            ++m_nSourceTouch;
            break;
        }
    }
    // The key was copied under the lock, so the binding may be gone by now; HasSource checks that
    // the source still exists before it is stopped.
    if (found && key && m_pPlayer && m_pPlayer->Sources()->HasSource(key))
        m_pPlayer->Sources()->StopSource(key);
    return found ? key : kNoSource;
}

// Replaces the bound list. Without a player it returns -1 and the old list stays. Null entries are
// skipped, so a count of 0 or nothing but nulls installs an empty list and still returns 0.
int AppPlayKernel::Bind(CComponent* const* clips, int count) {
    if (!m_pPlayer) return -1;
    DeleteBoundList();
    std::vector<CompPlayerBind*> made;
    for (int i = 0; i < count; ++i) {
        if (!clips[i]) continue;
        auto* b = new CompPlayerBind;
        b->Init();
        bool playing = false;
        {
            CLockGuard g(m_BindLock, 102);
            for (const CompPlayerBind* p : m_Bindings)
                if (p->clipId == clips[i]->header.id) playing = true;
        }
        // A clip that already plays takes a copy of its running binding, source key included, and
        // FindBinding stops that source. Any other clip gets a fresh binding filled from the clip.
        if (playing)
            FindBinding(clips[i], b);
        else
            b->FromClip(clips[i]);
        made.push_back(b);
    }
    {
        CLockGuard g(m_BindLock, 0);
        m_BoundList = std::move(made);
    }
    ++m_nSourceChanges;
    return 0;
}

int AppPlayKernel::BindList(CComponentList* list, int mode, int value) {
    if (!list) return -1;
    std::vector<CComponent*> clips;
    {
        // The pointers are copied so that the list's lock is free again before Bind takes the bind
        // lock. The clips themselves are not copied and must live until the call returns.
        CLockGuard g(list->m_LockA, 0);
        for (CComponent* c : list->RawArray()) clips.push_back(c);
    }
    return BindSet(clips.data(), static_cast<int>(clips.size()), mode, value);
}

int AppPlayKernel::BindSet(CComponent* const* clips, int count, int mode, int value) {
    const int r = Bind(clips, count);
    if (r != 0) return r;
    // Mode and value change only after Bind succeeded; a failed call leaves the earlier pair
    // standing.
    m_nBindFlag = mode;
    m_nBindValue = value;
    return 0;
}

int AppPlayKernel::BindClipList(CComponentList* list, int value) {
    return BindList(list, 1, value);
}

int AppPlayKernel::BindClip(CComponent* clip, int value) {
    return clip ? BindSet(&clip, 1, 1, value) : -1;
}

int AppPlayKernel::BindClipListEx(CComponentList* list, int flag) {
    // Flag 0 stores mode 2 and any other flag mode 1, so flag 5 gives mode 1; the value stored is
    // 1 either way.
    return BindList(list, flag == 0 ? 2 : 1, 1);
}

int AppPlayKernel::BindClipEx(CComponent* clip, int flag) {
    return clip ? BindSet(&clip, 1, flag == 0 ? 2 : 1, 1) : -1;
}

int AppPlayKernel::UnbindClips() {
    // Runs before the player check, so it happens even when the call returns -1 and the bound list
    // is kept.
    ClearBoundListMode();
    if (!m_pPlayer) return -1;
    DeleteBoundList();
    return 0;
}

int AppPlayKernel::UnbindClipsCounted() {
    const int r = UnbindClips();
    if (r == 0) ++m_nSourceChanges;
    return r;
}

// Copies the clip's mute fields into its binding under the lock, then passes them to the source
// once the lock is released. A clip with no binding is no error: the result is 0.
int AppPlayKernel::UpdateClipFlags(const CComponent* clip) {
    if (!clip) return 0;
    SourceKey key = kNoSource;
    int track = 0, picture = 0, v966 = 0, sound = 0;
    {
        CLockGuard g(m_BindLock, 105);
        for (CompPlayerBind* b : m_Bindings) {
            if (b->clipId != clip->header.id) continue;
            b->pictureMute = ClipField<uint8_t>(*clip, clipoff::kPictureMute);
            b->soundMute = ClipField<uint8_t>(*clip, clipoff::kSoundMute);
            b->value966 = ClipField<int32_t>(*clip, clipoff::k966);
            b->clipMute = ClipField<uint8_t>(*clip, clipoff::kClipMute);
            key = b->sourceKey;
            track = b->trackMuted;
            picture = b->pictureMute;
            v966 = b->value966;
            // Sound is silenced by either mute: track muted 1 with clip sound mute 0 gives 1. The
            // picture mute goes out unmerged, next to the track's own value.
            sound = b->soundMute || b->trackMuted;
            break;
        }
    }
    if (key && m_pPlayer && m_pPlayer->Sources()->HasSource(key))
        m_pPlayer->Sources()->SetSourceMutes(key, track, picture, v966, sound);
    return 0;
}

// Takes the timeline lock, then the track list's, then each clip list's; keep that order. The
// break leaves only the clip loop, so the remaining tracks are still searched and an id present on
// two tracks is updated on both.
int AppPlayKernel::UpdateTimelineClip(const CComponent* clip) {
    if (!clip) return -1;
    CLockGuard tl(m_Timeline.lock, 71);
    CLockGuard tr(m_Timeline.tracks.m_LockA, 72);
    for (CTrack* track : m_Timeline.tracks.RawArray()) {
        if (!track) continue;
        CLockGuard cl(track->clips.m_LockA, 0);
        for (CComponent* c : track->clips.RawArray())
            if (c && c->header.id == clip->header.id) {
                // The caller may pass the timeline copy's own clip, which must not be copied onto
                // itself.
                if (c != clip) c->CopyFrom(*clip);
                m_Dmx.Show().Invalidate();  // its channels may have changed
                break;
            }
    }
    return 0;
}

int AppPlayKernel::ResetClipSource(const CComponent* clip) {
    if (!clip) return 0;
    SourceKey key = kNoSource;
    {
        CLockGuard g(m_BindLock, 102);
        for (const CompPlayerBind* b : m_Bindings)
            if (b->clipId == clip->header.id) {
                key = b->sourceKey;
                ++m_nSourceTouch;
                break;
            }
    }
    if (key && m_pPlayer && m_pPlayer->Sources()->HasSource(key))
        m_pPlayer->Sources()->ResetSource(key);
    return 0;
}

int AppPlayKernel::ResetAllSources() {
    // Keys are gathered under the lock and the sources reset after it. The touch counter goes up
    // once per call, however many bindings there are.
    std::vector<SourceKey> keys;
    {
        CLockGuard g(m_BindLock, 102);
        for (const CompPlayerBind* b : m_Bindings)
            if (b->sourceKey) keys.push_back(b->sourceKey);
        ++m_nSourceTouch;
    }
    if (m_pPlayer)
        for (SourceKey key : keys)
            if (m_pPlayer->Sources()->HasSource(key)) m_pPlayer->Sources()->ResetSource(key);
    return 0;
}

// A given binding supplies the key directly, and the clip then serves only as the source of the
// effects. With null, the key is looked up by clip id; the loop has no break, so the last match
// counts.
int AppPlayKernel::UpdateClipEffects(const CComponent* clip, const CompPlayerBind* binding) {
    if (!m_pPlayer || !clip) return 0;
    SourceKey key = binding ? binding->sourceKey : kNoSource;
    if (!binding) {
        CLockGuard g(m_BindLock, 105);
        for (const CompPlayerBind* b : m_Bindings)
            if (b->clipId == clip->header.id) key = b->sourceKey;
    }
    if (key && m_pPlayer->Sources()->HasSource(key))
        m_pPlayer->Sources()->UpdateSourceEffects(key, clip);
    return 0;
}

int AppPlayKernel::UpdateBoundClipEffects(const CComponent* clip) {
    return UpdateClipEffects(clip, nullptr);
}

int AppPlayKernel::UpdateClipSourceParams(const void* params, const CompPlayerBind* binding) {
    if (m_pPlayer && binding && binding->sourceKey &&
        m_pPlayer->Sources()->HasSource(binding->sourceKey))
        m_pPlayer->Sources()->UpdateSourceParams(binding->sourceKey,
                                                 static_cast<const CComponent*>(params));
    return 0;
}

int AppPlayKernel::UpdateClipSourceParam(const void* params, CComponent* clip) {
    if (!clip) return 0;
    CompPlayerBind found;
    bool have = false;
    {
        CLockGuard g(m_BindLock, 105);
        for (const CompPlayerBind* b : m_Bindings)
            if (b->clipId == clip->header.id) {
                // A full copy, because the binding can be deleted as soon as the lock is released.
                found = *b;
                have = true;
                break;
            }
    }
    return have ? UpdateClipSourceParams(params, &found) : 0;
}

int AppPlayKernel::ForwardClipUpdate(const CComponent* clip) {
    if (!m_pPlayer || !clip) return 0;
    UpdateTimelineClip(clip);
    return 0;
}

int AppPlayKernel::UpdateClipFlagsList(CComponentList* list) {
    if (!list) return -1;
    // The list's lock is held for the whole loop, so UpdateClipFlags takes the bind lock under it.
    CLockGuard g(list->m_LockA, 0);
    for (CComponent* c : list->RawArray())
        if (c) UpdateClipFlags(c);
    return 0;
}

int AppPlayKernel::ReloadClipSource(const CComponent* clip) {
    if (!clip) return 0;
    SourceKey key = kNoSource;
    {
        CLockGuard g(m_BindLock, 105);
        for (const CompPlayerBind* b : m_Bindings)
            if (b->clipId == clip->header.id) key = b->sourceKey;
    }
    if (key && m_pPlayer && m_pPlayer->Sources()->HasSource(key))
        m_pPlayer->Sources()->ReloadSource(key);
    return 0;
}
