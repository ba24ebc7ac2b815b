// The scheduler's bound list (clips chosen to play instead of the timeline)
// and the pushes of clip edits into the playing bindings.
#include <cstring>

#include "app/engine/SourceScheduler.h"
#include "app/engine/ClipFields.h"

// Replaces the bound list and carries clip edits to the sources that play them. Binding builds a
// fresh set of entries, each copied from the clip's playing binding or made from the clip itself,
// swaps it in, then sets the mode that the paused pass reads. The edit methods share one pattern:
// look the clip up by id under m_BindLock, keep its source key, let the lock go, and call the
// source host only if it still has that key. The scheduler owns the entries of m_BoundList, so
// they are deleted here and handed out only as copies.
void SourceScheduler::DeleteBoundList() {
    std::vector<CompPlayerBind*> gone;
    {
        CLockGuard g(m_Kernel.m_BindLock, 0);
        // The swap empties the list under the lock; the deletes run after it is released, when no
        // pass can reach these entries through the list.
        gone.swap(m_BoundList);
    }
    for (CompPlayerBind* b : gone) delete b;
}

// Not a plain lookup: it also stops the source it finds. A binding without a source still fills
// out but returns kNoSource, so the result alone does not tell whether the clip was found.
SourceKey SourceScheduler::FindBinding(const CComponent* clip, CompPlayerBind* out) {
    if (!clip) return kNoSource;
    SourceKey key = kNoSource;
    bool found = false;
    {
        CLockGuard g(m_Kernel.m_BindLock, 102);
        for (const CompPlayerBind* b : m_Kernel.m_Bindings) {
            if (b->clipId != clip->header.id) continue;
            if (out) *out = *b;
            key = b->sourceKey;
            found = true;
            ++m_nSourceTouch;
            break;
        }
    }
    if (found && key && Player() && Player()->Sources()->HasSource(key))
        Player()->Sources()->StopSource(key);
    return found ? key : kNoSource;
}

// Null clips are skipped, so the list can be shorter than count. Without a player it returns -1
// and leaves the old list in place.
int SourceScheduler::Bind(CComponent* const* clips, int count) {
    if (!Player()) return -1;
    DeleteBoundList();
    std::vector<CompPlayerBind*> made;
    for (int i = 0; i < count; ++i) {
        if (!clips[i]) continue;
        auto* b = new CompPlayerBind;
        b->Init();
        bool playing = false;
        {
            CLockGuard g(m_Kernel.m_BindLock, 102);
            for (const CompPlayerBind* p : m_Kernel.m_Bindings)
                if (p->clipId == clips[i]->header.id) playing = true;
        }
        // FindBinding takes m_BindLock itself, so the check above has already released it. The
        // copied entry keeps the playing source's key, by which the paused pass can match it as
        // well as by clip id.
        if (playing)
            FindBinding(clips[i], b);
        else
            b->FromClip(clips[i]);
        made.push_back(b);
    }
    {
        CLockGuard g(m_Kernel.m_BindLock, 0);
        // DeleteBoundList ran first because assigning over the vector would drop old pointers
        // without deleting them.
        m_BoundList = std::move(made);
    }
    ++m_nSourceChanges;
    return 0;
}

int SourceScheduler::BindList(CComponentList* list, int mode, int value) {
    if (!list) return -1;
    std::vector<CComponent*> clips;
    {
        CLockGuard g(list->m_LockA, 0);
        // Only pointers are copied, so the list's lock is not held while Bind takes m_BindLock.
        for (CComponent* c : list->RawArray()) clips.push_back(c);
    }
    return BindSet(clips.data(), static_cast<int>(clips.size()), mode, value);
}

// In the paused pass, mode 1 makes bound clips active at any position, mode 2 only while the
// position lies within the clip's frames. A value of 1 moves their seeks back by about half a
// frame. If Bind fails, the previous mode and value stay.
int SourceScheduler::BindSet(CComponent* const* clips, int count, int mode, int value) {
    const int r = Bind(clips, count);
    if (r != 0) return r;
    m_Kernel.m_nBindFlag = mode;
    m_Kernel.m_nBindValue = value;
    return 0;
}

int SourceScheduler::BindClipList(CComponentList* list, int value) {
    return BindList(list, 1, value);
}

int SourceScheduler::BindClip(CComponent* clip, int value) {
    return clip ? BindSet(&clip, 1, 1, value) : -1;
}

int SourceScheduler::BindClipListEx(CComponentList* list, int flag) {
    // Flag 0 gives mode 2, any other flag mode 1; the value is always 1, so the half-frame shift
    // applies.
    return BindList(list, flag == 0 ? 2 : 1, 1);
}

int SourceScheduler::BindClipEx(CComponent* clip, int flag) {
    return clip ? BindSet(&clip, 1, flag == 0 ? 2 : 1, 1) : -1;
}

int SourceScheduler::UnbindClips() {
    // Done before the player check, so the mode is cleared even when the call returns -1 and the
    // entries remain.
    m_Kernel.ClearBoundListMode();
    if (!Player()) return -1;
    DeleteBoundList();
    return 0;
}

int SourceScheduler::UnbindClipsCounted() {
    const int r = UnbindClips();
    if (r == 0) ++m_nSourceChanges;
    return r;
}

int SourceScheduler::UpdateClipFlags(const CComponent* clip) {
    if (!clip) return 0;
    SourceKey key = kNoSource;
    int track = 0, picture = 0, v966 = 0, sound = 0;
    {
        CLockGuard g(m_Kernel.m_BindLock, 105);
        for (CompPlayerBind* b : m_Kernel.m_Bindings) {
            if (b->clipId != clip->header.id) continue;
            b->pictureMute = ClipField<uint8_t>(*clip, clipoff::kPictureMute);
            b->soundMute = ClipField<uint8_t>(*clip, clipoff::kSoundMute);
            b->value966 = ClipField<int32_t>(*clip, clipoff::k966);
            b->clipMute = ClipField<uint8_t>(*clip, clipoff::kClipMute);
            key = b->sourceKey;
            track = b->trackMuted;
            picture = b->pictureMute;
            v966 = b->value966;
            // A muted track silences the clip too: soundMute 0 with trackMuted 1 sends 1. The
            // binding keeps the two apart, so unmuting the track brings back the clip's own
            // setting.
            sound = b->soundMute || b->trackMuted;
            break;
        }
    }
    if (key && Player() && Player()->Sources()->HasSource(key))
        Player()->Sources()->SetSourceMutes(key, track, picture, v966, sound);
    return 0;
}

int SourceScheduler::ResetClipSource(const CComponent* clip) {
    if (!clip) return 0;
    SourceKey key = kNoSource;
    {
        CLockGuard g(m_Kernel.m_BindLock, 102);
        for (const CompPlayerBind* b : m_Kernel.m_Bindings)
            if (b->clipId == clip->header.id) {
                key = b->sourceKey;
                ++m_nSourceTouch;
                break;
            }
    }
    if (key && Player() && Player()->Sources()->HasSource(key))
        Player()->Sources()->ResetSource(key);
    return 0;
}

int SourceScheduler::ResetAllSources() {
    // Keys are gathered under the lock and reset after it, each checked again with HasSource since
    // a source may have gone meanwhile.
    std::vector<SourceKey> keys;
    {
        CLockGuard g(m_Kernel.m_BindLock, 102);
        for (const CompPlayerBind* b : m_Kernel.m_Bindings)
            if (b->sourceKey) keys.push_back(b->sourceKey);
        ++m_nSourceTouch;
    }
    if (Player())
        for (SourceKey key : keys)
            if (Player()->Sources()->HasSource(key)) Player()->Sources()->ResetSource(key);
    return 0;
}

// A given binding supplies the key directly and no lock is taken; otherwise the clip is looked up,
// and the last match wins.
int SourceScheduler::UpdateClipEffects(const CComponent* clip, const CompPlayerBind* binding) {
    if (!Player() || !clip) return 0;
    SourceKey key = binding ? binding->sourceKey : kNoSource;
    if (!binding) {
        CLockGuard g(m_Kernel.m_BindLock, 105);
        for (const CompPlayerBind* b : m_Kernel.m_Bindings)
            if (b->clipId == clip->header.id) key = b->sourceKey;
    }
    if (key && Player()->Sources()->HasSource(key))
        Player()->Sources()->UpdateSourceEffects(key, clip);
    return 0;
}

int SourceScheduler::UpdateClipSourceParams(const void* params, const CompPlayerBind* binding) {
    if (Player() && binding && binding->sourceKey &&
        Player()->Sources()->HasSource(binding->sourceKey))
        Player()->Sources()->UpdateSourceParams(binding->sourceKey,
                                                static_cast<const CComponent*>(params));
    return 0;
}

int SourceScheduler::UpdateClipSourceParam(const void* params, CComponent* clip) {
    if (!clip) return 0;
    CompPlayerBind found;
    bool have = false;
    {
        CLockGuard g(m_Kernel.m_BindLock, 105);
        for (const CompPlayerBind* b : m_Kernel.m_Bindings)
            if (b->clipId == clip->header.id) {
                // Copied whole, so the call below works on it after the lock is released.
                found = *b;
                have = true;
                break;
            }
    }
    return have ? UpdateClipSourceParams(params, &found) : 0;
}

int SourceScheduler::UpdateClipFlagsList(CComponentList* list) {
    if (!list) return -1;
    // Held throughout, with UpdateClipFlags taking m_BindLock inside it: the order is list lock
    // first, then bind lock.
    CLockGuard g(list->m_LockA, 0);
    for (CComponent* c : list->RawArray())
        if (c) UpdateClipFlags(c);
    return 0;
}

int SourceScheduler::ReloadClipSource(const CComponent* clip) {
    if (!clip) return 0;
    SourceKey key = kNoSource;
    {
        CLockGuard g(m_Kernel.m_BindLock, 105);
        for (const CompPlayerBind* b : m_Kernel.m_Bindings)
            if (b->clipId == clip->header.id) key = b->sourceKey;
    }
    if (key && Player() && Player()->Sources()->HasSource(key))
        Player()->Sources()->ReloadSource(key);
    return 0;
}

std::vector<CompPlayerBind> SourceScheduler::BoundList() {
    std::vector<CompPlayerBind> out;
    CLockGuard g(m_Kernel.m_BindLock, 0);
    for (const CompPlayerBind* b : m_BoundList) out.push_back(*b);
    return out;
}
