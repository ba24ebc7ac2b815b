// The browser's commands on clips: adding shipped, live and placeholder
// clips, copy, cut, delete, split, moves to a timeline, and the dialogs on
// the clicked clip.
#include "app/repository/RepositoryCommandParts.h"

#include "common/kit/KitStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/clipui/ClipInfoDialog.h"
#include "app/clipui/ClipOptionDialogs.h"
#include "app/devicemanager/DeviceManager.h"
#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/media/MediaImport.h"
#include "app/repository/MediaTools.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryCommands.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryToolDialogs.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/WatchFolder.h"
#include "app/windows/ModalRunner.h"
#include "app/windows/LanguageText.h"
#include "app/repository/FixtureWindows.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/media/MediaFilterTable.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Thread.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

namespace {
// Where the fixture dialogs last closed.
int g_nFixtureDialogX = 10, g_nFixtureDialogY = 10;
}  // namespace

// ---------------------------------------------------------------- generated clips

void AddShippedFile(CRepositoryView& v, int id) {
    if (!v.Project()) return;
    const std::string path = (fs::path(GetProgramFolders().data) / ShippedFileName(id)).string();
    // Fetch comes before the change to m_Repository and StoreAndRebuild after it; the live and
    // placeholder commands keep the same order.
    Fetch(v);
    ImportMediaFile(&v.m_Repository, path.c_str(), v.Project(), v.Parts().tools.waveExtract);
    StoreAndRebuild(v);
}

void AddLive(CRepositoryView& v, int input) {
    Fetch(v);
    LiveInputFormat format;
    DeviceManager* devices = v.Parts().devices;
    // Only inputs 0 to 3 are looked up. Without a device manager, or when the query fails,
    // MakeLiveClip gets null and uses its initial description, so the clip is added all the same.
    const bool described =
        devices && input <= 3 && devices->GetLiveInputFormat(input, &format) == 0;
    // release gives up the unique_ptr's hold, so from here on the clip is the list's and must not
    // be freed here.
    v.m_Repository.clips.Add(MakeLiveClip(input, described ? &format : nullptr).release());
    StoreAndRebuild(v);
}

void AddPlaceholder(CRepositoryView& v) {
    Fetch(v);
    v.m_Repository.clips.Add(MakePlaceholderVideoClip().release());
    StoreAndRebuild(v);
}

// ---------------------------------------------------------------- clipboard and drags

void OnCopy(CRepositoryView& v) {
    CComponent clicked;
    // The clicked clip goes to a buffer of its own, beside the list of selected clips. That buffer
    // keeps its old clip when none was clicked.
    if (v.GetClickedClip(&clicked)) hx::tl::ClipboardClickedClip().CopyFrom(clicked);
    CComponentList sel;
    Selection(v, &sel);
    // The clipboard gets the selection laid end to end with its streams expanded; OnCut and
    // OnSplit store the selection as it is.
    LayOutEndToEnd(&sel);
    sel.ExpandStreams(0);
    sel.InitAudioPanning(g_ConfigStore.mainConfig.iAudioMonoToStereo != 0);
    hx::tl::ClipClipboard().CopyFrom(sel);
}

void OnCut(CRepositoryView& v) {
    CComponentList sel;
    // Returns before the clipboard is touched, so a cut with nothing selected keeps its old
    // contents.
    if (Selection(v, &sel) == 0) return;
    hx::tl::ClipClipboard().CopyFrom(sel);
    v.RemoveClips(&sel);
}

void OnDelete(CRepositoryView& v) {
    CComponentList sel;
    const int n = Selection(v, &sel);
    if (n == 0) return;
    // A single clip is removed without a question. For two or more the second button, Cancel, is
    // the default, so a stray Enter deletes nothing.
    if (n > 1 &&
        hx::messageBox(&v, Tr("object will be deleted...", "gli oggetti saranno eliminati..."),
                       Tr("Warning", "Attenzione"),
                       hx::mb::OKCANCEL | hx::mb::ICONWARNING | hx::mb::DEFBUTTON2) != hx::IDOK)
        return;
    v.RemoveClips(&sel);
}

void OnSplit(CRepositoryView& v) {
    CComponentList sel;
    Selection(v, &sel);
    // Copied before SplitClipsAtMarks gets the list, so the clipboard holds the clips unsplit.
    hx::tl::ClipClipboard().CopyFrom(sel);
    v.SplitClipsAtMarks(&sel);
}

// The common start of a drag out of the browser and of copy-to-timeline.
void PrepareDrag(CRepositoryView& v, bool honourCtrl) {
    CComponentList sel;
    Selection(v, &sel);
    auto& drag = hx::tl::DragContext();
    drag.externalSource = 1;
    drag.startTrack = 0;
    drag.anchorFrame = 0;
    drag.clickFrame = 0;
    if (sel.GetSize() == 0) return;
    CTimecode tc;
    // The length of the drag in frames is that of the first selected clip alone: 10000 ms at 25
    // fps gives an end offset of 250.
    tc.SetMs(sel.GetAt(0)->header.mediaLength);
    drag.dragStartOffset = 0;
    drag.dragEndOffset = static_cast<double>(tc.GetFrame());
    // Taken before ExpandStreams, so that the count and kind are those of the clips as selected.
    // With several clips the fields are set to 0, which clears the values of an earlier drag.
    const bool single = sel.GetSize() == 1;
    drag.singleClip = single ? 1 : 0;
    drag.singleDuration = single ? sel.GetAt(0)->header.mediaLength : 0;
    drag.singleKind = single ? sel.GetAt(0)->header.kind : 0;
    sel.ExpandStreams(0);
    sel.InitAudioPanning(g_ConfigStore.mainConfig.iAudioMonoToStereo != 0);
    sel.LayoutForDrop(0);
    const Qt::KeyboardModifiers keys = QApplication::keyboardModifiers();
    // Shift wins when both keys are down. Ctrl counts only for a real drag, as CopyToTimeline
    // passes honourCtrl as false.
    if (keys & Qt::ShiftModifier)
        KeepPictureOfAvClips(&sel);
    else if (honourCtrl && (keys & Qt::ControlModifier))
        KeepSoundOfAvClips(&sel);
    CComponentList& dragged = hx::tl::SelectedClipList();
    // The preparation works on the local list, so the shared one is locked only while it is
    // replaced.
    CLockGuard a(dragged.m_LockA, 0);
    dragged.CopyFrom(sel);
}

void OnStartMove(CRepositoryView& v) {
    PrepareDrag(v, true);
    if (CComponentList& d = hx::tl::SelectedClipList(); d.GetSize() == 0) {
        hx::tl::DragContext().externalSource = 1;
        return;
    }
    // Posted only after PrepareDrag has filled the drag context and the shared list, as the
    // command number carries neither.
    PostToApplication(33323);
    hx::tl::DragContext().externalSource = 1;
}

void CopyToTimeline(CRepositoryView& v, int mode) {
    // The mode travels through shared state, like the clips and the drag context, since the posted
    // command is only a number. It therefore has to be set before the post.
    hx::tl::RepositoryCopyMode() = mode;
    PrepareDrag(v, false);
    hx::tl::DragContext().externalSource = 1;
    PostToApplication(33610);
    v.InvalidateItems();
}

void OnEndRepMove(CRepositoryView& v) {
    if (!v.Project()) return;
    CComponentList sel;
    Selection(v, &sel);
    auto& drag = hx::tl::DragContext();
    // A target id of 0 or less counts as no drop target, and the order stays as it is.
    if (sel.GetSize() == 0 || drag.dropTargetId <= 0) return;
    std::vector<ObjectId> moved;
    // The clips are named by object id, in selection order, because the move works on the view's
    // own list and not on the objects in sel.
    for (int i = 0; i < sel.GetSize(); ++i) moved.push_back(ObjectId{sel.GetAt(i)->header.id});
    Fetch(v);
    // A move that fails returns before the store, so the project keeps its order.
    if (MoveClipsToDrop(&v.m_Repository.clips, moved, drag.dropTargetId, drag.dropAfter == 1) != 0)
        return;
    v.Project()->StoreRepository(&v.m_Repository);
    v.RefreshList();
}

// ---------------------------------------------------------------- dialogs on clips

void OnSetDescription(CRepositoryView& v) {
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    hx::clipui::ClipSetDescDialog d(&v);
    d.m_strDescription = "1";
    // The field starts with the first clip's name, which gives way to the name of the clip marked
    // 2, the mark OnClipInfo takes for the clicked clip.
    for (int i = 0; i < sel.GetSize(); ++i)
        if (i == 0 || sel.GetAt(i)->selection == 2) d.m_strDescription = sel.GetAt(i)->header.name;
    if (hx::app::RunModal(v.Parts().modals, d, "clip-description") != hx::IDOK) return;
    SetClipDescription(&sel, d.m_strDescription);
    StoreRoad(v, sel);
}

void OnClipInfo(CRepositoryView& v) {
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    // Points into sel, so sel has to live until the copy below is made. It stays null when no
    // selected clip carries the mark 2, and the command then ends without a dialog.
    CComponent* clicked = nullptr;
    for (int i = 0; i < sel.GetSize() && !clicked; ++i)
        if (sel.GetAt(i)->selection == 2) clicked = sel.GetAt(i);
    if (!clicked || clicked->header.kind == kClipFirework) return;
    // The dialog writes its edits back into the clip on OK only.
    hx::clipui::ClipInfoDialog d(&v, clicked);
    if (hx::app::RunModal(v.Parts().modals, d, "clip-info") != hx::IDOK) return;
    // Only the clicked clip is stored, in a list of its own; the other selected clips are not
    // passed on.
    CComponentList one;
    auto* copy = new CComponent();
    copy->CopyFrom(*clicked);
    one.Add(copy);
    StoreRoad(v, one);
}

void OnDmxBaseChannels(CRepositoryView& v) {
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    DmxSetChDialog d(&v);
    // The text shown comes from the clicked clip alone, but after OK the edited text is applied
    // with the whole selection list.
    for (int i = 0; i < sel.GetSize(); ++i)
        if (sel.GetAt(i)->selection == 2) {
            char text[600] = {};
            sel.GetAt(i)->DmxChannelText(text, sizeof text, 0);
            d.m_strChannels = text;
        }
    if (hx::app::RunModal(v.Parts().modals, d, "dmx-base-channels") != hx::IDOK) return;
    ApplyDmxChannelText(&sel, d.m_strChannels);
    StoreRoad(v, sel);
}

void OnConformMovieRate(CRepositoryView& v) {
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    for (int i = 0; i < sel.GetSize(); ++i)
        if (sel.GetAt(i)->IsMovieContainer()) sel.GetAt(i)->SetSequenceRate(DefaultFrameRate);
    StoreRoad(v, sel);
}

void OpenFixtureEditor(CRepositoryView& v, const CComponent& clicked) {
    // A clip of another kind, or a browser that was given no fixture windows, ends here without a
    // message.
    if (clicked.header.kind != kClipDmx || !v.Fixtures()) return;
    CComponent edited;
    // The two file-wide coordinates go in as the opening position and come back as the closing
    // one, so the next editor opens where this one was left, even after a cancel.
    const int result = v.Fixtures()->EditFixtureClip(v.window(), clicked, &edited,
                                                     &g_nFixtureDialogX, &g_nFixtureDialogY);
    if (result != hx::IDOK) return;
    CComponentList changed;
    auto* copy = new CComponent();
    copy->CopyFrom(edited);
    changed.Add(copy);
    StoreRoad(v, changed);
}

// play: the second open command (F, Space) also starts the trim window playing.
void OpenClickedClip(CRepositoryView& v, bool play) {
    CComponent clicked;
    if (!v.GetClickedClip(&clicked)) return;
    switch (clicked.header.kind) {
    case kClipDmx:
        // A DMX clip without fixtures gets the base channel dialog instead, which works on the
        // selection and not on this copy.
        if (clicked.fixtures.GetSize() > 0)
            OpenFixtureEditor(v, clicked);
        else
            OnDmxBaseChannels(v);
        return;
    case kClipTitle:
    case kClipFirework: return;  // titles and fireworks open nothing
    default:
        // The trim window writes its trims back into this buffer and sends
        // 33028, which the browser applies by object id.
        RepositoryTrimClip().CopyFrom(clicked);
        // The shared buffer is passed instead of clicked, because clicked ends with this function
        // while the trims are written back to the clip handed over.
        hx::tl::OpenInTrimWindow(v.TrimWindow(), RepositoryTrimClip(), play, &v);
        return;
    }
}

void OnDesktop(CRepositoryView& v, bool findTarget) {
    CComponent clicked;
    if (!v.GetClickedClip(&clicked) || clicked.header.kind == kClipEffectLayer) return;
    std::string error;
    const bool ok =
        findTarget ? ShowClipInFileManager(clicked, &error) : OpenClipWithDesktop(clicked, &error);
    // The warning puts the clip's path above the reason. A failure that brings no text stays
    // silent, as there would be nothing to explain.
    if (!ok && !error.empty()) Warn(&v, std::string(clicked.header.mediaPath) + "\n\n" + error);
}

}  // namespace hx::repo::cmd
