// Removal (Delete, Cut, Remove Audio, Remove Video) and the selection
// commands (Select All, link partners, Find).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl {

// Copies of the selected clips are collected first, and the removal finds its clips by the ids of
// those copies. The undo entry has to be recorded before the removal, while the timeline still
// holds the clips.
void ClipEditor::Delete() {
    CComponentList s;
    CollectSelectedClips(&s, false);
    RecordUndo("Delete");
    RemoveClipsFromTimeline(s);
    if (hooks.reloadKernel) hooks.reloadKernel();
    if (hooks.syncRepository) hooks.syncRepository();
}

// Both lists are taken before anything is removed: s, the selected clips, feeds the clipboard and
// then the removal, while u, the clips that stay, replaces the shared unselected list.
void ClipEditor::Cut() {
    CComponentList s, u;
    CollectSelectedClips(&s, false);
    CollectSelectedClips(&u, true);
    RecordUndo("Cut");
    {
        // The shared list's lock covers both copies, so code that takes the same lock finds the
        // clipboard and the unselected list already matching.
        CComponentList& unselected = UnselectedClipList();
        CLockGuard g(unselected.m_LockA, 0);
        ClipClipboard().CopyFrom(s);
        unselected.CopyFrom(u);
    }
    MovedClipList().RemoveAll();
    RemoveClipsFromTimeline(s);
    if (hooks.syncRepository) hooks.syncRepository();
}

// Works only on selected clips whose header reports both video and audio. With a video clip and
// its audio partner selected, each reporting 1 stream and 2 channels, Remove Audio sets linked on
// both but puts only the audio clip in the removal list.
void ClipEditor::RemoveStream(int kind) {
    if (m_Timeline.header.TimelineKind == 23) return;
    CComponentList c;
    // Leaving here keeps an empty selection from adding an undo entry.
    if (CollectSelectedClips(&c, false) <= 0) return;
    Refetch();
    RecordUndo(kind == kClipVideo ? "Remove Video" : "Remove Audio");
    CComponentList removal;
    for (CComponent* clip : c.RawArray()) {
        if (!(clip->header.videoStreams > 0 && clip->header.audioChannels > 0)) continue;
        clip->header.linked = 1;
        if (clip->header.kind == kind) {
            // The removal list gets its own object because c still holds the original, which is
            // written back, stored and reselected below.
            auto* copy = new CComponent();
            copy->CopyFrom(*clip);
            removal.Add(copy);
        }
    }
    WriteBackClips(c);
    StoreAndRefetch(c, false);
    if (hooks.reloadKernel) {
        hooks.reloadKernel();
        NotifyKernelOfClips(&c);
        if (hooks.pauseKernel) hooks.pauseKernel();
    }
    if (hooks.refreshVu) hooks.refreshVu();
    Repaint();
    RemoveClipsFromTimeline(removal);
    if (hooks.reloadKernel) hooks.reloadKernel();
    if (hooks.syncRepository) hooks.syncRepository();
    ReselectClips(c);
}

// The clicked clip is kept in m_CurrentClip before its kind is tested, so it is replaced even for
// kinds that open nothing. The hooks receive that member rather than the local copy, which ends
// with this call.
void ClipEditor::ShowClipTrimWindow() {
    CComponent clicked;
    if (!GetFirstSelectedClip(&clicked)) return;
    m_CurrentClip.CopyFrom(clicked);
    const int kind = clicked.header.kind;
    if (kind == kClipDmx) {
        if (clicked.fixtures.GetSize() > 0) {
            if (hooks.openFixtureSettings) hooks.openFixtureSettings(m_CurrentClip);
        } else if (hooks.setDmxBaseChannels) {
            hooks.setDmxBaseChannels(m_CurrentClip);
        }
        return;
    }
    if (kind == kClipGpuEffect || kind == kClipLive) return;
    if (hooks.loadTrimWindow) hooks.loadTrimWindow(m_CurrentClip);
}

// Not a plain query: each call also stores the clip id the command will use, or 0 when nothing is
// selected or no clip lies under the play position.
bool ClipEditor::MatchFrameEnabled() {
    m_nMatchFrameClip = CountSelectedClipsCached() > 0 ? FindClipAtPlayPosition() : 0;
    return m_nMatchFrameClip != 0;
}

// ---------------------------------------------------------------- selection

void ClipEditor::SelectAll() {
    ForEachClip([&](int, CTrack&, CComponent& c) {
        c.selection = 1;
        return true;
    });
    m_bCountValid = false;
    ClearDragContext();
    SetEditState(kEditIdle);
    UpdateParentSelection();
    Repaint();
}

// Extends the selection by one step to link partners. If clips 11 and 12 both carry link id 10,
// selecting 11 looks up key 10 and reaches 10 and 12. Clips added here are not in the selected
// list, so they pull in no further partners.
void ClipEditor::UpdateParentSelection() {
    // Clips by the key that names their family: their link id, or their own
    // id when they lead it.
    std::unordered_map<ObjectId, std::vector<CComponent*>> byKey;
    std::vector<CComponent*> selected;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        byKey[+c.header.id].push_back(&c);
        // A leader whose link id is its own id is already filed under that key, and this test
        // keeps it from being listed twice.
        if (c.header.linkId != 0 && c.header.linkId != c.header.id)
            byKey[+c.header.linkId].push_back(&c);
        if (c.selection != 0) selected.push_back(&c);
        return true;
    });
    for (CComponent* clip : selected) {
        const ObjectId key = clip->header.linkId != 0 ? clip->header.linkId : clip->header.id;
        auto it = byKey.find(key);
        if (it == byKey.end()) continue;
        for (CComponent* p : it->second) {
            if (p->selection != 0) continue;
            // Once either clip is unsynced, a partner follows only if it is of the same kind.
            const bool synced = !IsUnsynced(*p) && !IsUnsynced(*clip);
            if (synced || p->header.kind == clip->header.kind) p->selection = 1;
        }
    }
    m_bCountValid = false;
}

// The caller must pass upper already in upper case. strnlen bounds the read for a name that fills
// its field without a terminator.
bool ClipEditor::ClipMatchesFind(const CComponent& c, const std::string& upper) {
    std::string name(c.header.name, strnlen(c.header.name, sizeof c.header.name));
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name.find(upper) != std::string::npos;
}

namespace {
std::string UpperFindText() {
    std::string text = FindText().substr(0, 100);
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}
}  // namespace

// Mode 0 looks after the play position, mode 1 before it. Both comparisons are strict, so
// repeating the command moves on from the clip it last sought to. There is no wrap-around: without
// a hit, selection and position stay, and only the match count changes.
void ClipEditor::FindClip(int mode) {
    const std::string upper = UpperFindText();
    double p = 0;
    if (upper.empty() || !hooks.playPositionMs) return;
    Refetch();
    if (!hooks.playPositionMs(&p)) return;
    const CComponent* found = nullptr;
    std::vector<double> starts;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (!ClipMatchesFind(c, upper)) return true;
        const double s = c.header.timelineStart;
        starts.push_back(s);
        if (mode == 0 && s > p && (!found || s < found->header.timelineStart)) found = &c;
        if (mode == 1 && s < p && (!found || s > found->header.timelineStart)) found = &c;
        return true;
    });
    m_nFindMatches = static_cast<int>(starts.size());
    if (found) {
        const ObjectId id = found->header.id;
        const double in = found->header.timelineStart;
        // The index is one more than the matches starting earlier. With starts 1000, 4000, 4000
        // and 9000, a hit at 4000 gets index 2, and equal starts share an index.
        m_nFindIndex = static_cast<int>(std::count_if(starts.begin(), starts.end(),
                                                      [&](double s) { return s < in; })) +
            1;
        CComponentList family;
        CollectClipsById(id, &family);
        UnselectAllClips();
        ReselectClips(family);
        if (hooks.pauseKernel) hooks.pauseKernel();
        if (hooks.seekKernelMs) hooks.seekKernelMs(in);
        Post(kCmdCenterTimelineCursor);
    }
    Repaint();
}

void ClipEditor::FindAllClips() {
    const std::string upper = UpperFindText();
    double p = 0;
    if (upper.empty() || !hooks.playPositionMs) return;
    Refetch();
    if (!hooks.playPositionMs(&p)) return;
    CComponentList matches;
    const CComponent* nearest = nullptr;
    double best = 0;
    ForEachClip([&](int, CTrack&, CComponent& c) {
        if (!ClipMatchesFind(c, upper)) return true;
        auto* copy = new CComponent();
        copy->CopyFrom(c);
        copy->selection = 1;
        matches.Add(copy);
        // Distances use whole milliseconds. With the play position at 2000.4, starts 1000.9 and
        // 3000.2 are both 1000 away, and the tie goes to the earlier clip.
        const double d = std::fabs(std::trunc(c.header.timelineStart) - std::trunc(p));
        if (!nearest || d < best ||
            (d == best && c.header.timelineStart < nearest->header.timelineStart)) {
            nearest = &c;
            best = d;
        }
        return true;
    });
    m_nFindMatches = matches.GetSize();
    if (nearest) {
        const double in = nearest->header.timelineStart;
        m_nFindIndex = 1;
        for (const CComponent* c : matches.RawArray())
            if (c->header.timelineStart < in) ++m_nFindIndex;
        UnselectAllClips();
        ReselectClips(matches);
        if (hooks.pauseKernel) hooks.pauseKernel();
        if (hooks.seekKernelMs) hooks.seekKernelMs(in);
        Post(kCmdCenterTimelineCursor);
    }
    Repaint();
}

}  // namespace hx::tl
