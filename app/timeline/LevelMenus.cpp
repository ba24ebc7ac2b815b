#include "app/timeline/LevelMenus.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <unordered_map>

#include "app/clipui/LevelDialogs.h"
#include "app/model/Project.h"
#include "app/media/WaveFormServer.h"
#include "app/timeline/ComponentBase.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/levels/LevelCommands.h"
#include "app/timelinecore/levels/LevelDrag.h"

using hx::lv::LevelCommands;

namespace {

// Owns the commands of one view (a child of the view, gone with it).
class LevelCommandHolder : public QObject {
public:
    LevelCommandHolder(CTimelineView* view) : QObject(view), commands(view->Editor()) {}
    LevelCommands commands;
};

// Copies the handle selection (a flag only the views hold) of from's
// envelopes into to's: the same lists point for point.
void CopyPointFlags(CLevelPointList& from, CLevelPointList& to) {
    CLockGuard a(from.m_LockB, 0);
    CLockGuard b(to.m_LockB, 0);
    const auto& f = from.RawArray();
    const auto& t = to.RawArray();
    if (f.size() != t.size()) return;
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i] && t[i]) t[i]->runtimeByte = f[i]->runtimeByte;
}

void CopyGroupFlags(CKeyGroupList& from, CKeyGroupList& to) {
    const auto& f = from.RawArray();
    const auto& t = to.RawArray();
    if (f.size() != t.size()) return;
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i] && t[i]) CopyPointFlags(f[i]->levels, t[i]->levels);
}

void CopyClipPointFlags(CComponent& from, CComponent& to) {
    CopyPointFlags(from.levels, to.levels);
    {
        CLockGuard a(from.fixtures.m_Lock, 0);
        CLockGuard b(to.fixtures.m_Lock, 0);
        const auto& f = from.fixtures.RawArray();
        const auto& t = to.fixtures.RawArray();
        if (f.size() == t.size())
            for (size_t i = 0; i < f.size(); ++i)
                if (f[i] && t[i]) CopyGroupFlags(f[i]->keyGroups, t[i]->keyGroups);
    }
    const auto& f = from.effects.RawArray();
    const auto& t = to.effects.RawArray();
    if (f.size() == t.size())
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i] && t[i]) CopyGroupFlags(f[i]->keyGroups, t[i]->keyGroups);
}

// The rows' handle selection into the working copy, where the commands
// read it.
void SyncPointSelection(CTimelineView* view) {
    std::unordered_map<ObjectId, CComponent*> working;
    for (CTrack* t : view->timeline.tracks.RawArray())
        if (t)
            for (CComponent* c : t->clips.RawArray())
                if (c) working[+c->header.id] = c;
    CLockGuard g(view->tracksLock, 0);
    for (auto& row : view->tracks) {
        CLockGuard gr(row->lock, 0);
        for (auto& v : row->clipViews) {
            auto it = working.find(+v->GetObjectId());
            if (it != working.end()) CopyClipPointFlags(v->clip, *it->second);
        }
    }
}

template <class F>
void ForEachRow(CTimelineView* view, F&& f) {
    CLockGuard g(view->tracksLock, 0);
    for (auto& row : view->tracks) f(*row);
}

// The clip the views last dragged, as its view shows it now (the views copy
// it before each move, so the copy lags the last step).
void RefreshEditedClipCopy(CTimelineView* view, ObjectId id) {
    CComponent& edited = hx::lv::EditedClipCopy();
    ForEachRow(view, [&](CTimelineBaseTrack& row) {
        CLockGuard gr(row.lock, 0);
        for (auto& v : row.clipViews)
            if (v->GetObjectId() == id) edited.CopyFrom(v->clip);
    });
}

void RefreshEditedClipCopy(CTimelineView* view) {
    RefreshEditedClipCopy(view, hx::lv::EditedClipCopy().header.id);
}

}  // namespace

const std::vector<int>& LevelCommandIds() {
    using namespace hx::lv;
    // Fixture Settings (33720) opens the fixture editor, which the fixture
    // commands own.
    static const std::vector<int> ids = {
        kCmdSetHandlesMute,
        kCmdSetHandlesDefault,
        kCmdSetAllHandlesFixed,
        kCmdClearAllHandles,
        kCmdDeleteAllHandles,
        kCmdSelectAllHandles,
        kCmdInvertHandles,
        kCmdDeleteSelectedHandles,
        kCmdHandleUp,
        kCmdHandleDown,
        kCmdSetHandlesValue,
        kCmdCopyHandleValue,
        kCmdPasteHandleValue,
        kCmdDmxFade,
        kCmdAudioFade,
        kCmdVideoFade,
        kCmdVideoFadeDefaults,
        kCmdAudioAutoFade,
        kCmdVideoFadeInOnly,
        kCmdVideoFadeOutOnly,
        kCmdAudioFadeInOnly,
        kCmdAudioFadeOutOnly,
        kCmdWaveformZoomNone,
        kCmdWaveformZoom5,
        kCmdWaveformZoom10,
        kCmdPasteClipGain,
        kCmdLinkLevelChannels,
        kCmdClipGain,
        kCmdEnableDisable,
        kCmdAudioPanning,
        kCmdAudioRouting,
        kCmdRefreshWaveform,
        kCmdDmxBaseChannels,
        kCmdGroupDmxChannel,
        kCmdChangeMainLevels,
        kCmdUpdateMainToFixture,
        kCmdWriteDmxPreset,
        kCmdExportEfx,
        kCmdSaveMacroEffects,
        kCmdImportEfx,
        kCmdLoadMacroEffects,
        kCmdAppendMacroEffects,
        kCmdNoEffects,
        kCmdSetClipDescription,
        kCmdClipSpeed,
        kCmdClipScale,
        kCmdReverse,
        kCmdPasteSpecial,
        kCmdPasteFixtureSettings,
        kCmdChangeLinearValue,
        kCmdChangeNearPoint,
        kCmdChangeNextPoint,
        kCmdChangePrevPoint,
        kCmdGoNextPoint,
        kCmdGoPrevPoint,
        kCmdSelectSameDescriptionInMarks,
        kCmdSelectSameFixtureFileInMarks,
        kCmdSelectSameChannelsInMarks,
        kCmdSelectSameChannels,
        kCmdSelectSameFixtureFile,
        kCmdSelectSameDescription,
    };
    return ids;
}

LevelCommands& InstallLevelCommands(CTimelineView* view) {
    auto* holder = new LevelCommandHolder(view);
    LevelCommands& cmds = holder->commands;
    hx::clipui::InstallLevelDialogs(
        cmds.prompts, view,
        [view](CCustomDialog& d, const std::string& name) {
            if (view->LevelDialogs()) return view->LevelDialogs()(d, name);
            return d.DoModal();
        },
        // Read at each run: the view's owner may hand another editor later.
        [view](CComponent& clip) {
            const hx::tl::FixtureEditorRunner& run = view->FixtureSettingsRunner();
            return run ? run(clip) : 2;
        });
    cmds.prompts.removeWaveform = [view](const std::string& path) {
        if (WaveFormServer* waveforms = view->Links().waveforms)
            waveforms->RemoveFile(path.c_str(), true);
    };
    cmds.prompts.outputChannels = [view] {
        const CProject* project = view->Project();
        return project ? static_cast<int>(project->m_OutputMode.data.audioChannels) : 2;
    };
    hx::tl::ClipEditor& editor = view->Editor();
    // Every command reads the view's project as it is now and the
    // selection (of clips and of handles) that the rows show.
    auto ready = [view, &editor] {
        view->SyncSelectionToWorking();
        // The handles' flags are written into the working copy's clips, not
        // stored: the project's clips no longer match them.
        SyncPointSelection(view);
        editor.SetProject(view->Project());
        editor.ForgetFetch();
    };
    for (int id : LevelCommandIds())
        view->onCommand(id, [view, ready, &cmds, id] {
            ready();
            cmds.Handle(id);
            view->ApplySelectionFromWorking();
        });

    // ---- the level drag of the clip views. They send these while they
    // handle the mouse, so nothing here makes their views again at once.
    auto commitRows = [view] {
        ForEachRow(view, [](CTimelineBaseTrack& row) { row.CommitLevelPoints(); });
    };
    auto refetch = [view, &editor] {
        editor.SetProject(view->Project());
        if (!view->Project()) return;
        editor.Refetch();
        if (editor.hooks.reloadKernel) editor.hooks.reloadKernel();
    };
    // The end of a drag spreads the levels to the linked channels and
    // shows the clips again.
    QPointer<CTimelineView> guard(view);
    auto finishDrag = [guard, ready, &cmds, commitRows, refetch] {
        if (!guard || !guard->Project()) return;
        // The dragged points are only in the views until they commit:
        // into the project first, so that showing the spread clips again
        // loses none of them.
        commitRows();
        RefreshEditedClipCopy(guard);
        ready();
        if (!hx::lv::EditedClipCopy().header.levelsUnlinked) cmds.SpreadLevelsToLinkedAudio();
        refetch();
        guard->ShowWorkingCopy();
    };
    // A drag whose release never came ends as its release would before the
    // next one starts (the editor calls this from StartLevelMove). The
    // pressed view has already made its clip the edited one: the ended
    // drag's clip is spread, then the pressed one is edited again (the new
    // drag's release shows the rows again).
    auto dragged = std::make_shared<ObjectId>(0);
    editor.hooks.endLevelMove = [guard, ready, &editor, &cmds, commitRows, refetch, dragged] {
        editor.SetEditState(hx::tl::kEditIdle);
        if (!guard || !guard->Project()) return;
        CComponent pressed;
        pressed.CopyFrom(hx::lv::EditedClipCopy());
        commitRows();
        RefreshEditedClipCopy(guard, *dragged);
        ready();
        if (hx::lv::EditedClipCopy().header.id == *dragged &&
            !hx::lv::EditedClipCopy().header.levelsUnlinked)
            cmds.SpreadLevelsToLinkedAudio();
        refetch();
        hx::lv::EditedClipCopy().CopyFrom(pressed);
    };
    view->onCommand(hx::lv::kCmdStartMove, [ready, &editor, dragged] {
        ready();
        editor.StartLevelMove();
        *dragged = hx::lv::EditedClipCopy().header.id;
    });
    view->onCommand(hx::lv::kCmdUpdateMove, [view] {
        ForEachRow(view, [](CTimelineBaseTrack& row) { row.MoveSelectedLevelPoints(); });
        view->InvalidateContent(view->rect());
    });
    // The release: it runs once the view that sent it has returned.
    view->onCommand(hx::lv::kCmdEndLevelMove, [guard, &editor, finishDrag] {
        editor.SetEditState(hx::tl::kEditIdle);
        QTimer::singleShot(0, guard.data(), finishDrag);
    });
    view->onCommand(hx::lv::kCmdSpreadLevels, [guard, ready, &cmds] {
        QTimer::singleShot(0, guard.data(), [guard, ready, &cmds] {
            if (!guard) return;
            RefreshEditedClipCopy(guard);
            ready();
            cmds.SpreadLevelsToLinkedAudio();
        });
    });
    auto recordUndo = [view, &editor](const char* name) {
        return [view, &editor, name] {
            editor.SetProject(view->Project());
            if (CProject* project = view->Project())
                project->RecordUndo(&editor.Working(), name, true);
        };
    };
    view->onCommand(hx::lv::kCmdStartAddPoint, recordUndo("Add Level"));
    view->onCommand(hx::lv::kCmdStartRemovePoint, recordUndo("Remove Level"));
    view->onCommand(hx::lv::kCmdAddPoint, refetch);
    view->onCommand(hx::lv::kCmdRemovePoint, refetch);
    return cmds;
}
