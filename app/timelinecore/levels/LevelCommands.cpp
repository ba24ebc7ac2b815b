// The shared closing steps of the commands, the command table and the level
// handle commands.
#include "app/timelinecore/levels/LevelCommands.h"

#include <algorithm>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "app/timelinecore/levels/LevelDrag.h"

namespace hx::lv {

// The input is clamped before scaling, so the result stays within 0 to 100 whatever was typed. For
// example, -23 dB gives 80 - 23 * 80 / 46 = 40, and +5.5 dB gives 80 + 5.5 * 20 / 11 = 90.
float AudioLevelOfDecibels(float db) {
    // The scale the level views read back: 0 is -46 dB (mute), 80 is 0 dB,
    // 100 (the audio maximum) is +11 dB; linear between them.
    const double d = std::clamp(static_cast<double>(db), -46.0, 11.0);
    return static_cast<float>(d <= 0 ? 80.0 + d * (80.0 / 46.0) : 80.0 + d * (20.0 / 11.0));
}

// One instance for the whole program, built on the first call and returned by reference, so that
// whatever one view or command writes is what the next one reads. The other accessors with a local
// static work the same way.
CComponent& EditedClipCopy() {
    static CComponent clip;
    return clip;
}
// This one holds no clip of its own: it forwards to the timeline's clipboard, so a later Copy
// there replaces what PasteSpecial reads.
CComponent& CopySourceClip() {
    return hx::tl::ClipboardClickedClip();
}
CKeyGroupList& FixtureSettingsClipboard() {
    static CKeyGroupList groups;
    return groups;
}
CComponent& EffectFileClip() {
    static CComponent clip;
    return clip;
}
CComponent& MacroEffectClip() {
    static CComponent clip;
    return clip;
}
LevelDragRecord& LevelDrag() {
    static LevelDragRecord record;
    return record;
}
int& KeepLevelSelection() {
    static int keep = 0;
    return keep;
}
ObjectId& DmxLevelTargetClip() {
    static ObjectId id = 0;
    return id;
}
int& DmxLevelTargetValue() {
    static int value = 0;
    return value;
}
float& CopiedHandleValue() {
    static float value = 0.0f;
    return value;
}

// The result says only that the id is known. It is also true when the method stopped early because
// nothing was selected or the operator cancelled. A new command needs its case here, or the id
// falls to the default and counts as not handled.
bool LevelCommands::Handle(int id) {
    switch (id) {
    case kCmdSetHandlesMute: SetHandlesMute(); break;
    case kCmdSetHandlesDefault: SetHandlesDefault(); break;
    case kCmdSetAllHandlesFixed: SetAllHandlesFixed(); break;
    case kCmdClearAllHandles:
    case kCmdDeleteAllHandles: ClearAllHandles(); break;
    case kCmdSelectAllHandles: SelectAllHandles(); break;
    case kCmdInvertHandles: InvertHandles(); break;
    case kCmdDeleteSelectedHandles: DeleteSelectedHandles(); break;
    case kCmdHandleUp: NudgeHandles(1.0f); break;
    case kCmdHandleDown: NudgeHandles(-1.0f); break;
    case kCmdSetHandlesValue: SetHandlesValue(); break;
    case kCmdCopyHandleValue: CopyHandleValue(); break;
    case kCmdPasteHandleValue: PasteHandleValue(); break;
    case kCmdDmxFade: DmxFade(); break;
    case kCmdAudioFade: AudioFade(); break;
    case kCmdVideoFade: VideoFade(true); break;
    case kCmdVideoFadeDefaults: VideoFade(false); break;
    case kCmdAudioAutoFade: AudioAutoFade(); break;
    case kCmdVideoFadeInOnly: VideoFadeOnly(true); break;
    case kCmdVideoFadeOutOnly: VideoFadeOnly(false); break;
    case kCmdAudioFadeInOnly: AudioFadeOnly(true); break;
    case kCmdAudioFadeOutOnly: AudioFadeOnly(false); break;
    case kCmdEndLevelMove: EndLevelMove(); break;
    case kCmdSpreadLevels: SpreadLevelsToLinkedAudio(); break;
    case kCmdWaveformZoomNone: SetWaveformZoom(0); break;
    case kCmdWaveformZoom5: SetWaveformZoom(1); break;
    case kCmdWaveformZoom10: SetWaveformZoom(2); break;
    case kCmdPasteClipGain: PasteClipGain(); break;
    case kCmdLinkLevelChannels: LinkLevelChannels(); break;
    case kCmdClipGain: ClipGainCommand(); break;
    case kCmdEnableDisable: EnableDisable(); break;
    case kCmdAudioPanning: AudioPanning(); break;
    case kCmdAudioRouting: AudioRouting(); break;
    case kCmdRefreshWaveform: RefreshSelectedWaveform(); break;
    case kCmdDmxBaseChannels: DmxBaseChannels(); break;
    case kCmdGroupDmxChannel: GroupDmxChannel(); break;
    case kCmdFixtureSettings: FixtureSettings(); break;
    case kCmdChangeMainLevels: ChangeMainLevels(); break;
    case kCmdUpdateMainToFixture: UpdateMainToFixture(); break;
    case kCmdWriteDmxPreset: WriteDmxPreset(); break;
    case kCmdExportEfx: ExportEfx(); break;
    case kCmdSaveMacroEffects: SaveMacroEffects(); break;
    case kCmdImportEfx: ImportEfx(); break;
    case kCmdLoadMacroEffects:
    case kCmdAppendMacroEffects: LoadMacroEffects(); break;
    case kCmdNoEffects: NoEffects(); break;
    case kCmdSetClipDescription: SetClipDescription(); break;
    case kCmdClipSpeed: ClipSpeed(); break;
    case kCmdClipScale: ClipScale(); break;
    case kCmdReverse: Reverse(); break;
    case kCmdPasteSpecial: PasteSpecial(); break;
    case kCmdPasteFixtureSettings: PasteFixtureSettings(); break;
    case kCmdChangeLinearValue: ChangeTargetPoint(PointChange::Linear); break;
    case kCmdChangeNearPoint: ChangeTargetPoint(PointChange::Near); break;
    case kCmdChangeNextPoint: ChangeTargetPoint(PointChange::Next); break;
    case kCmdChangePrevPoint: ChangeTargetPoint(PointChange::Prev); break;
    case kCmdGoNextPoint: GoToTargetPoint(true); break;
    case kCmdGoPrevPoint: GoToTargetPoint(false); break;
    case kCmdSelectSameDescriptionInMarks: SelectSame(SameAttribute::Description, true); break;
    case kCmdSelectSameFixtureFileInMarks: SelectSame(SameAttribute::FixtureFile, true); break;
    case kCmdSelectSameChannelsInMarks: SelectSame(SameAttribute::Channels, true); break;
    case kCmdSelectSameDescription: SelectSame(SameAttribute::Description, false); break;
    case kCmdSelectSameFixtureFile: SelectSame(SameAttribute::FixtureFile, false); break;
    case kCmdSelectSameChannels: SelectSame(SameAttribute::Channels, false); break;
    default: return false;
    }
    return true;
}

// ---------------------------------------------------------------- shared steps

int LevelCommands::Collect(CComponentList& l) {
    // The callers in this file treat a count of 0 as nothing to do and return before they prompt
    // or record an undo entry.
    return m_Editor.CollectSelectedClips(&l);
}

bool LevelCommands::Clicked(CComponent& out) {
    return m_Editor.GetFirstSelectedClip(&out);
}

// Every command records before it writes anything back, so the working
// copy still holds the project's timeline: it is the snapshot (a fetch would
// only copy the whole timeline once more).
void LevelCommands::RecordUndo(const char* name) {
    // Without a project no entry is recorded, yet the edit still goes ahead through the other
    // branch of StoreTail.
    if (CProject* p = m_Editor.Project()) p->RecordUndo(&m_Editor.Working(), name, true);
}

// Both hooks are optional. The kernel is reloaded first, and the VU refresh follows only when the
// caller asks for it.
void LevelCommands::Reload(bool vu) {
    const auto& h = m_Editor.hooks;
    if (h.reloadKernel) h.reloadKernel();
    if (vu && h.refreshVu) h.refreshVu();
}

// The last step of an edit: every change to the copies in l must be finished before this call.
// With a project the clips go into the project and come back from there; without one they go
// straight into the working copy. Reload and repaint come last in both cases, after the new values
// are in place.
void LevelCommands::StoreTail(CComponentList& l, bool vu) {
    if (CProject* p = m_Editor.Project()) {
        // The fetch brings the stored clips back with their selection.
        p->StoreClips(&l, false);
        // Until this fetch the working copy still shows the timeline as it was before the store.
        m_Editor.Refetch();
    } else {
        m_Editor.WriteBackClips(l);
    }
    Reload(vu);
    Repaint();
}

// The prompt's box has priority over the editor's hook; with neither installed the text is
// dropped.
void LevelCommands::Warn(const std::string& text) {
    if (prompts.warn)
        prompts.warn(text);
    else if (m_Editor.hooks.warn)
        m_Editor.hooks.warn(text);
}

void LevelCommands::Repaint() {
    if (m_Editor.hooks.repaint) m_Editor.hooks.repaint();
}

// ---------------------------------------------------------------- level handles

namespace {

// The list the handle commands change, with its range (255 and 0 unless the
// driving channel has its own); null when the clip's fixtures offer none.
CLevelPointList* Driving(CComponent& c, float* max = nullptr, float* min = nullptr) {
    // The range is written to max and min even when the list is null, so callers must test the
    // returned list and not the range.
    float mx = 255.0f, mn = 0.0f;
    CLevelPointList* l = c.GetMainLevelList(&mx, &mn, true);
    if (max) *max = mx;
    if (min) *min = mn;
    return l;
}

// The list stays locked while f runs on each selected point. Null entries are skipped, and the
// array itself keeps its points and their order.
template <class F>
void ForSelectedPoints(CLevelPointList& l, F&& f) {
    CLockGuard g(l.m_LockB, 0);
    for (CLevelPoint* p : l.RawArray())
        if (p && Selected(*p)) f(*p);
}

// Removes the inner points and gives each anchor to setAnchor.
template <class F>
void KeepAnchorsOnly(CLevelPointList& l, F&& setAnchor) {
    // Removed points are collected first and deleted only after the array no longer refers to them
    // and the lock is released, so nobody who takes the lock can find a freed point in the list.
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(l.m_LockB, 0);
        auto& a = l.RawArray();
        std::vector<CLevelPoint*> kept;
        for (CLevelPoint* p : a) {
            if (!p) continue;
            if (p->anchorKind == kAnchorInner) {
                removed.push_back(p);
                continue;
            }
            setAnchor(*p);
            kept.push_back(p);
        }
        // The shorter array and the raised modification count appear under the same lock, so the
        // count moves together with the contents. Null entries are dropped here too.
        a.swap(kept);
        l.IncrementModCount();
    }
    for (CLevelPoint* p : removed) delete p;
}

}  // namespace

// Works on the clip's own list, c->levels, while the other handle commands take the list that
// Driving returns.
void LevelCommands::SetHandlesMute() {
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Set Default Values");
    for (CComponent* c : l.RawArray())
        ForSelectedPoints(c->levels, [](CLevelPoint& p) { p.level = 0.0f; });
    StoreTail(l);
}

// Level 80 is 0 dB on the audio scale, and the same number is written for every clip kind. A clip
// without a driving list is stored back unchanged.
void LevelCommands::SetHandlesDefault() {
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Set Default Values");
    for (CComponent* c : l.RawArray())
        if (CLevelPointList* d = Driving(*c))
            ForSelectedPoints(*d, [](CLevelPoint& p) { p.level = 80.0f; });
    StoreTail(l);
}

void LevelCommands::SetAllHandlesFixed() {
    CComponentList l;
    if (Collect(l) == 0) return;
    float v = 0.0f;
    // The question comes after the selection check and before the undo entry, so there is no
    // dialog for an empty selection and no entry for a cancelled one.
    if (!prompts.askValue || !Ok(prompts.askValue(v))) return;
    // First the general limit, then each list's own: a typed 300 becomes 255 here, and a list with
    // the range 0 to 200 then takes 200.
    v = std::clamp(v, 0.0f, 255.0f);
    RecordUndo("Change Value");
    for (CComponent* c : l.RawArray()) {
        float mx = 255.0f, mn = 0.0f;
        CLevelPointList* d = Driving(*c, &mx, &mn);
        // Only DMX clips change; the others pass through the store as they were.
        if (!d || c->header.kind != kClipDmx) continue;
        // Each clip takes the value asked, within its own list's range.
        const float level = std::clamp(v, mn, std::max(mn, mx));
        // With the inner points gone and one level on all the rest, the envelope is flat.
        KeepAnchorsOnly(*d, [level](CLevelPoint& p) { p.level = level; });
    }
    StoreTail(l);
}

void LevelCommands::ClearAllHandles() {
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Clear All Levels");
    for (CComponent* c : l.RawArray()) {
        CLevelPointList* d = Driving(*c);
        if (!d) continue;
        // The resting level depends on the kind: 0 for DMX, 80 for the others, which is 0 dB for
        // audio.
        const float anchor = c->header.kind == kClipDmx ? 0.0f : 80.0f;
        KeepAnchorsOnly(*d, [anchor](CLevelPoint& p) { p.level = anchor; });
    }
    StoreTail(l);
}

void LevelCommands::SelectAllHandles() {
    CComponentList l;
    if (Collect(l) == 0) return;
    for (CComponent* c : l.RawArray())
        if (CLevelPointList* d = Driving(*c)) {
            CLockGuard g(d->m_LockB, 0);
            for (CLevelPoint* p : d->RawArray())
                if (p) Selected(*p) = 1;
        }
    // Only the selection changed, so no undo entry is recorded and the copies go to the working
    // copy without the project store and reload of StoreTail.
    m_Editor.WriteBackClips(l);
    Repaint();
    KeepLevelSelection() = 1;
}

void LevelCommands::InvertHandles() {
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Invert Values");
    for (CComponent* c : l.RawArray()) {
        float mx = 255.0f;
        CLevelPointList* d = Driving(*c, &mx);
        if (!d) continue;
        // Levels are mirrored within 0 to axis. On a DMX list with maximum 255, 55 becomes 200; on
        // an audio clip 30 becomes 50. Audio levels above 80 end at 0, so inverting twice does not
        // bring them back: 90 gives 0 and then 80.
        const float axis = c->header.kind == kClipDmx ? mx : 80.0f;
        ForSelectedPoints(
            *d, [axis](CLevelPoint& p) { p.level = std::clamp(axis - p.level, 0.0f, axis); });
    }
    StoreTail(l);
}

void LevelCommands::DeleteSelectedHandles() {
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Delete Selected");
    for (CComponent* c : l.RawArray()) {
        CLevelPointList* d = Driving(*c);
        if (!d) continue;
        CLockGuard g(d->m_LockB, 0);
        auto& a = d->RawArray();
        // The predicate deletes the point itself, which works because remove_if calls it exactly
        // once per element. Anchors stay even when selected, and null entries are kept.
        const auto removed = std::remove_if(a.begin(), a.end(), [](CLevelPoint* p) {
            if (!p || !Selected(*p) || p->anchorKind != kAnchorInner) return false;
            delete p;
            return true;
        });
        // What remains behind the new end may be pointers to deleted points, so it must be erased
        // before the lock is released. The modification count rises only when a point really went.
        if (removed != a.end()) {
            a.erase(removed, a.end());
            d->IncrementModCount();
        }
    }
    StoreTail(l);
}

// Each selected point moves from its own level, so the differences between points survive until
// one meets a limit: 254.5 nudged up stops at 255.
void LevelCommands::NudgeHandles(float step) {
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Change Value");
    for (CComponent* c : l.RawArray())
        if (CLevelPointList* d = Driving(*c))
            ForSelectedPoints(
                *d, [step](CLevelPoint& p) { p.level = std::clamp(p.level + step, 0.0f, 255.0f); });
    StoreTail(l);
}

void LevelCommands::SetHandlesValue() {
    CComponentList l;
    if (Collect(l) == 0) return;
    float typed = 0.0f;
    if (!prompts.askValue || !Ok(prompts.askValue(typed))) return;
    RecordUndo("Change Value");
    for (CComponent* c : l.RawArray()) {
        float mx = 255.0f, mn = 0.0f;
        CLevelPointList* d = Driving(*c, &mx, &mn);
        if (!d) continue;
        // Every clip starts again from the typed number, because the audio branch overwrites v.
        // Carrying v over would convert twice: 0 dB becomes 80, and 80 read as dB would give 100.
        float v = typed;
        // The same number means a level for DMX and decibels for audio: a typed -23 gives 0 on a
        // DMX list that starts at 0, and 40 on an audio clip. Other kinds are left alone.
        if (c->header.kind == kClipDmx) {
            if (v <= mn) v = mn;
            if (v >= mx) v = mx;
        } else if (c->header.kind == kClipAudio) {
            v = AudioLevelOfDecibels(v);
        } else {
            continue;
        }
        ForSelectedPoints(*d, [v](CLevelPoint& p) { p.level = v; });
    }
    StoreTail(l);
}

void LevelCommands::CopyHandleValue() {
    CComponentList l;
    if (Collect(l) == 0) return;
    for (CComponent* c : l.RawArray()) {
        CLevelPointList* d = Driving(*c);
        if (!d) continue;
        CLockGuard g(d->m_LockB, 0);
        for (CLevelPoint* p : d->RawArray())
            if (p && Selected(*p)) {
                CopiedHandleValue() = p->level;
                // This leaves only the inner loop. Later clips still run and overwrite the value,
                // so the result is the first selected point of the last clip that has one. With no
                // point selected, the earlier value stays.
                break;
            }
    }
}

void LevelCommands::PasteHandleValue() {
    CComponentList l;
    if (Collect(l) == 0) return;
    // The level is pasted as stored, without conversion between kinds: 80 copied from an audio
    // clip is written as 80 on a DMX clip. The value starts at 0.
    const float v = CopiedHandleValue();
    RecordUndo("Paste Handle Value");
    for (CComponent* c : l.RawArray())
        if (CLevelPointList* d = Driving(*c))
            ForSelectedPoints(*d, [v](CLevelPoint& p) { p.level = v; });
    StoreTail(l);
    KeepLevelSelection() = 1;
}

}  // namespace hx::lv
