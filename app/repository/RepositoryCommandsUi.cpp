#include "app/repository/RepositoryCommandsUi.h"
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
#include "app/devices/manager/DeviceManager.h"
#include "app/engine/AppPlayKernel.h"
#include "app/fixtures/ManualControlOpener.h"
#include "app/fixtures/library/FixtureSelection.h"
#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/repository/MediaImport.h"
#include "app/repository/MediaTools.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryCommands.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryToolDialogs.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/ThumbnailServer.h"
#include "app/repository/WatchFolder.h"
#include "app/shell/MainFrame.h"
#include "common/kit/Bars.h"
#include "app/shell/ModalRunner.h"
#include "app/shell/ShellStrings.h"
#include "app/shell/setup/SequenceConfDialog.h"
#include "app/clipui/trim/PreviewTrimFrame.h"
#include "app/clipui/trim/TrimWindowDlg.h"
#include "app/clipui/vu/VUMeterFrame.h"
#include "app/devices/dmxmonitor/DmxWindowDlg.h"
#include "app/fixtures/FixtureMainDialog.h"
#include "app/devices/manager/DeviceDialogs.h"
#include "app/devices/manager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "app/shell/ChildFrame.h"
#include "app/timeline/NewTimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/DeviceMode.h"
#include "app/timeline/arrange/SceneMarkers.h"
#include "app/timeline/edit/ClipLists.h"
#include "app/timeline/edit/TrimWindowLink.h"
#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/media/MediaFilterTable.h"
#include "common/media/MediaProbe.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiThread.h"

namespace fs = std::filesystem;

namespace hx::repo {

namespace {

ManualControlOpener g_ManualControlOpener;
FixtureLibraryRunner g_FixtureLibraryRunner;
// Where the fixture dialogs last closed, and the library group chosen last.
int g_nFixtureDialogX = 10, g_nFixtureDialogY = 10;

uint32_t NowMs() {
    return hx::timeGetTime();
}

// The progress of a folder import, laid over the top of the browser.
class ImportProgressPanel : public QFrame {
public:
    explicit ImportProgressPanel(QWidget* view) : QFrame(view) {
        setFrameShape(QFrame::StyledPanel);
        setAutoFillBackground(true);
        auto* l = new QVBoxLayout(this);
        m_pText =
            new QLabel(QString::fromUtf8(Tr(" Importing....  ", " Importazione....  ")), this);
        l->addWidget(m_pText);
        auto* row = new QHBoxLayout;
        m_pBar = new QProgressBar(this);
        m_pBar->setRange(0, 100);
        row->addWidget(m_pBar, 1);
        m_pCancel = new QPushButton(QString::fromUtf8(Tr("Cancel", "Annulla")), this);
        row->addWidget(m_pCancel);
        l->addLayout(row);
        hide();
    }
    void ShowOverView() {
        auto* view = parentWidget();
        resize(std::max(view->width(), sizeHint().width()), sizeHint().height());
        move(0, 0);
        raise();
        show();
    }
    void Update(int progress, const std::string& text) {
        m_pBar->setValue(progress);
        if (!text.empty()) m_pText->setText(QString::fromStdString(text));
    }
    QPushButton* Cancel() const { return m_pCancel; }
    QProgressBar* Bar() const { return m_pBar; }

private:
    QLabel* m_pText;
    QProgressBar* m_pBar;
    QPushButton* m_pCancel;
};

// What a browser keeps for these commands: the import, its panel, the
// watch folder's clock.
class CommandState : public QObject {
public:
    explicit CommandState(CRepositoryView& v) : QObject(&v), view(v) {
        setObjectName(QStringLiteral("RepositoryCommandState"));
        panel = new ImportProgressPanel(&v);
        connect(panel->Cancel(), &QPushButton::clicked, this, [this] { job.Cancel(); });
        progressTimer.setInterval(100);
        connect(&progressTimer, &QTimer::timeout, this,
                [this] { panel->Update(job.Progress(), job.CurrentText()); });
        lastWatchTick = NowMs();
        watchTimer.setInterval(200);
        connect(&watchTimer, &QTimer::timeout, this, [this] { CheckWatchFolder(); });
        watchTimer.start();
    }
    // A browser rebuilt while its import runs: the import stops after the
    // file in work and what it made still reaches the repository.
    ~CommandState() override {
        if (sceneRun) sceneRun->cancel = true;
        sceneThread.finish(10000);
        job.Cancel();
        job.Wait();
        if (!importPending || !g_pProject) return;
        FolderImportOutcome outcome = job.TakeOutcome();
        CRepository master;
        master.header.id = kNoObjectId;
        g_pProject->FetchRepositoryById(importRepository, &master);
        if (master.header.id != importRepository) return;
        if (MergeFolderImport(master, outcome) > 0) g_pProject->StoreRepository(&master);
    }
    void CheckWatchFolder();

    CRepositoryView& view;
    FolderImportJob job;
    ImportProgressPanel* panel;
    QTimer progressTimer, watchTimer;
    uint32_t lastWatchTick = 0;
    bool importPending = false;  // started and its end not yet handled
    ObjectId importRepository = 0;
    hx::fix::ManualControlSlot manualControl;
    int lastResult = FolderImportOutcome::kNothing;
    std::string lastSummary;
    std::vector<ObjectId> reselect;
    // The scene-change detection: one worker, stopped (the detector with it)
    // before the browser goes.
    struct SceneRun {
        std::atomic<bool> cancel{false};
    };
    std::shared_ptr<SceneRun> sceneRun;
    hx::Thread sceneThread;
    int sceneRuns = 0;
};

CommandState& State(CRepositoryView& v) {
    auto* s = v.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                         Qt::FindDirectChildrenOnly);
    return s ? *s : *new CommandState(v);
}

// ---------------------------------------------------------------- helpers

void Fetch(CRepositoryView& v) {
    if (g_pProject) v.Reload(false);
}

// Stores the copy and rebuilds the display (the view's copy only without a project).
void StoreAndRebuild(CRepositoryView& v) {
    if (g_pProject) {
        v.StoreWithColumns();
        v.Reload(true);
    } else {
        v.RefreshList();
    }
}

// Every repository clip with the id of a changed copy takes that copy.
void ReplaceById(CComponentList& clips, CComponentList& changed) {
    CLockGuard a(changed.m_LockA, 0);
    for (int i = 0; i < changed.GetSize(); ++i) {
        const CComponent* c = changed.GetAt(i);
        if (!c) continue;
        if (CComponent* target = clips.FindById(c->header.id)) {
            const int track = target->trackIndex;
            target->CopyFrom(*c);
            target->trackIndex = track;
            target->selection = 0;
        }
    }
}

// The store road: the master copy is fetched, takes the changed clips by id,
// and goes back to the project.
void StoreRoad(CRepositoryView& v, CComponentList& changed) {
    Fetch(v);
    ReplaceById(v.m_Repository.clips, changed);
    StoreAndRebuild(v);
}

int Selection(CRepositoryView& v, CComponentList* out) {
    return v.CollectClips(out, false);
}

void PostToApplication(int id) {
    hx::CommandBus::instance().post(hx::CommandBus::instance().application(), id);
}

void Warn(QWidget* owner, const std::string& text) {
    hx::messageBox(owner, text, Tr("Warning", "Attenzione"), hx::mb::OK | hx::mb::ICONWARNING);
}

// The clips of the browser in display order (grid rows or picture cells).
void DisplayedClips(CRepositoryView& v, CComponentList* out) {
    const RepositoryClipModel* model = v.ListMode() == 1 ? v.GridModel() : v.CellModel();
    for (int r = 0; r < model->rowCount(); ++r)
        if (const CComponent* c = v.m_Repository.clips.FindById(model->RowAt(r).header.id)) {
            auto* copy = new CComponent();
            copy->CopyFrom(*c);
            out->Add(copy);
        }
}

QAbstractItemView* ActiveItems(CRepositoryView& v) {
    return v.ListMode() == 1 ? static_cast<QAbstractItemView*>(v.Grid()) : v.Cells();
}

// The display row of the clicked clip, -1 when none.
int ClickedRow(CRepositoryView& v) {
    QAbstractItemView* items = ActiveItems(v);
    const QModelIndex current = items->currentIndex();
    if (current.isValid() && items->selectionModel()->isRowSelected(current.row(), {}))
        return current.row();
    return -1;
}

void SelectRows(CRepositoryView& v, const std::vector<ObjectId>& ids, ObjectId clicked) {
    for (auto [items, model] :
         {std::pair<QAbstractItemView*, RepositoryClipModel*>{v.Grid(), v.GridModel()},
          {v.Cells(), v.CellModel()}}) {
        QItemSelection selection;
        QModelIndex clickedIndex;
        for (int r = 0; r < model->rowCount(); ++r) {
            const ObjectId id = model->RowAt(r).header.id;
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            selection.select(model->index(r, 0),
                             model->index(r, RepositoryClipModel::kColumns - 1));
            if (id == clicked) clickedIndex = model->index(r, 0);
        }
        items->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        if (clickedIndex.isValid()) {
            items->selectionModel()->setCurrentIndex(clickedIndex, QItemSelectionModel::NoUpdate);
            items->scrollTo(clickedIndex, QAbstractItemView::PositionAtTop);
        }
    }
    v.InvalidateItems();
}

// ---------------------------------------------------------------- generated clips

void AddShippedFile(CRepositoryView& v, int id) {
    if (!g_pProject) return;
    const std::string path = (fs::path(GetProgramFolders().data) / ShippedFileName(id)).string();
    Fetch(v);
    ImportMediaFile(&v.m_Repository, path.c_str(), g_pProject);
    StoreAndRebuild(v);
}

void AddLive(CRepositoryView& v, int input) {
    Fetch(v);
    LiveInputFormat format;
    const bool described =
        g_pDeviceManager && input <= 3 && g_pDeviceManager->GetLiveInputFormat(input, &format) == 0;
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
    if (v.GetClickedClip(&clicked)) hx::tl::ClipboardClickedClip().CopyFrom(clicked);
    CComponentList sel;
    Selection(v, &sel);
    LayOutEndToEnd(&sel);
    sel.ExpandStreams(0);
    sel.InitAudioPanning(g_ConfigStore.mainConfig.iAudioMonoToStereo != 0);
    hx::tl::ClipClipboard().CopyFrom(sel);
}

void OnCut(CRepositoryView& v) {
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    hx::tl::ClipClipboard().CopyFrom(sel);
    v.RemoveClips(&sel);
}

void OnDelete(CRepositoryView& v) {
    CComponentList sel;
    const int n = Selection(v, &sel);
    if (n == 0) return;
    if (n > 1 &&
        hx::messageBox(&v, Tr("object will be deleted...", "gli oggetti saranno eliminati..."),
                       Tr("Warning", "Attenzione"),
                       hx::mb::OKCANCEL | hx::mb::ICONWARNING) != hx::IDOK)
        return;
    v.RemoveClips(&sel);
}

void OnSplit(CRepositoryView& v) {
    CComponentList sel;
    Selection(v, &sel);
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
    tc.SetMs(sel.GetAt(0)->header.mediaLength);
    drag.dragStartOffset = 0;
    drag.dragEndOffset = static_cast<double>(tc.GetFrame());
    const bool single = sel.GetSize() == 1;
    drag.singleClip = single ? 1 : 0;
    drag.singleDuration = single ? sel.GetAt(0)->header.mediaLength : 0;
    drag.singleKind = single ? sel.GetAt(0)->header.kind : 0;
    sel.ExpandStreams(0);
    sel.InitAudioPanning(g_ConfigStore.mainConfig.iAudioMonoToStereo != 0);
    sel.LayoutForDrop(0);
    const Qt::KeyboardModifiers keys = QApplication::keyboardModifiers();
    if (keys & Qt::ShiftModifier)
        KeepPictureOfAvClips(&sel);
    else if (honourCtrl && (keys & Qt::ControlModifier))
        KeepSoundOfAvClips(&sel);
    CComponentList& dragged = hx::tl::SelectedClipList();
    CLockGuard a(dragged.m_LockA, 0);
    dragged.CopyFrom(sel);
}

void OnStartMove(CRepositoryView& v) {
    PrepareDrag(v, true);
    if (CComponentList& d = hx::tl::SelectedClipList(); d.GetSize() == 0) {
        hx::tl::DragContext().externalSource = 1;
        return;
    }
    PostToApplication(33323);
    hx::tl::DragContext().externalSource = 1;
}

void CopyToTimeline(CRepositoryView& v, int mode) {
    hx::tl::RepositoryCopyMode() = mode;
    PrepareDrag(v, false);
    hx::tl::DragContext().externalSource = 1;
    PostToApplication(33610);
    v.InvalidateItems();
}

void OnEndRepMove(CRepositoryView& v) {
    if (!g_pProject) return;
    CComponentList sel;
    Selection(v, &sel);
    auto& drag = hx::tl::DragContext();
    if (sel.GetSize() == 0 || drag.dropTargetId <= 0) return;
    std::vector<ObjectId> moved;
    for (int i = 0; i < sel.GetSize(); ++i) moved.push_back(ObjectId{sel.GetAt(i)->header.id});
    Fetch(v);
    if (MoveClipsToDrop(&v.m_Repository.clips, moved, drag.dropTargetId, drag.dropAfter == 1) != 0)
        return;
    g_pProject->StoreRepository(&v.m_Repository);
    v.RefreshList();
}

// ---------------------------------------------------------------- dialogs on clips

void OnSetDescription(CRepositoryView& v) {
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    hx::clipui::ClipSetDescDialog d(&v);
    d.m_strDescription = "1";
    for (int i = 0; i < sel.GetSize(); ++i)
        if (i == 0 || sel.GetAt(i)->selection == 2) d.m_strDescription = sel.GetAt(i)->header.name;
    if (hx::app::RunModal(d, "clip-description") != hx::IDOK) return;
    SetClipDescription(&sel, d.m_strDescription);
    StoreRoad(v, sel);
}

void OnClipInfo(CRepositoryView& v) {
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    CComponent* clicked = nullptr;
    for (int i = 0; i < sel.GetSize() && !clicked; ++i)
        if (sel.GetAt(i)->selection == 2) clicked = sel.GetAt(i);
    if (!clicked || clicked->header.kind == kClipFirework) return;
    // The dialog writes its edits back into the clip on OK only.
    hx::clipui::ClipInfoDialog d(&v, clicked);
    if (hx::app::RunModal(d, "clip-info") != hx::IDOK) return;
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
    for (int i = 0; i < sel.GetSize(); ++i)
        if (sel.GetAt(i)->selection == 2) {
            char text[600] = {};
            sel.GetAt(i)->DmxChannelText(text, sizeof text, 0);
            d.m_strChannels = text;
        }
    if (hx::app::RunModal(d, "dmx-base-channels") != hx::IDOK) return;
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
    if (clicked.header.kind != kClipDmx) return;
    FixtureEditorClip().CopyFrom(clicked);
    FixtureMainDialog editor(v.window(), &FixtureEditorClip());
    editor.m_nMode = 2;
    editor.m_nLeft = g_nFixtureDialogX;
    editor.m_nTop = g_nFixtureDialogY;
    const int result = hx::app::RunModal(editor, "fixture-editor");
    g_nFixtureDialogX = editor.m_nLeft;
    g_nFixtureDialogY = editor.m_nTop;
    CComponent& edited = FixtureEditorClip();
    const double length = clicked.header.timelineEnd - clicked.header.timelineStart;
    edited.header.timelineStart = 0;
    edited.header.timelineEnd = length;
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
        hx::tl::OpenInTrimWindow(RepositoryTrimClip(), play);
        return;
    }
}

void OnDesktop(CRepositoryView& v, bool findTarget) {
    CComponent clicked;
    if (!v.GetClickedClip(&clicked) || clicked.header.kind == kClipEffectLayer) return;
    std::string error;
    const bool ok =
        findTarget ? ShowClipInFileManager(clicked, &error) : OpenClipWithDesktop(clicked, &error);
    if (!ok && !error.empty()) Warn(&v, std::string(clicked.header.mediaPath) + "\n\n" + error);
}

// ---------------------------------------------------------------- relink

RestoreAsker DialogAsker(CRepositoryView& v, std::shared_ptr<hx::clipui::ClipRestoreDialog> d) {
    return [&v, d](RestoreQuestion& q) {
        (void)v;
        d->m_strCurrentPath = q.currentPath;
        d->m_strDirectory = q.folder;
        d->m_strFileName = q.fileName;
        d->m_nChoice = q.choice;
        const int r = hx::app::RunModal(*d, "clip-restore");
        q.folder = d->m_strDirectory;
        q.fileName = d->m_strFileName;
        q.choice = d->m_nChoice;
        return r == hx::IDOK ? 1 : r;
    };
}

int UpdateVirtualStatus(CRepositoryView& v) {
    if (!g_pProject) return -1;
    Fetch(v);
    CComponentList changed;
    changed.CopyFrom(v.m_Repository.clips);
    UpdateMissingFlags(&changed);
    hx::tl::DragContext().status = 0;
    ReplaceById(v.m_Repository.clips, changed);
    StoreAndRebuild(v);
    if (g_pThumbnailServer)
        for (int i = 0; i < changed.GetSize(); ++i)
            g_pThumbnailServer->RemoveFile(changed.GetAt(i)->header.mediaPath, false);
    return 0;
}

void Restore(CRepositoryView& v, bool all) {
    if (!g_pProject) return;
    CComponentList in, out;
    if (all) {
        CComponentList everything;
        v.CollectClips(&everything, false);
        CComponentList rest;
        v.CollectClips(&rest, true);
        for (int i = 0; i < rest.GetSize(); ++i) {
            auto* c = new CComponent();
            c->CopyFrom(*rest.GetAt(i));
            everything.Add(c);
        }
        for (int i = 0; i < everything.GetSize(); ++i)
            if (!IsMediaFilePresent(everything.GetAt(i)->header.mediaPath)) {
                auto* c = new CComponent();
                c->CopyFrom(*everything.GetAt(i));
                in.Add(c);
            }
    } else {
        Selection(v, &in);
    }
    auto dialog = std::make_shared<hx::clipui::ClipRestoreDialog>(&v);
    if (RestoreClips(&in, &out, DialogAsker(v, dialog)) != 1) return;
    hx::tl::DragContext().status = 0;
    StoreRoad(v, out);
    UpdateVirtualStatus(v);
}

// ---------------------------------------------------------------- image sequences

int ImportImageSequence(CRepositoryView& v, const std::string& path) {
    MediaFileInfo probe;
    const int rc = ProbeImageSequence(path.c_str(), &probe);
    if (rc != 0) return rc;
    SequenceConfDialog d(&v);
    d.m_strTitle = QString::fromStdString(fs::path(path).filename().string());
    d.m_strStartImageFile = QString::fromStdString(path);
    d.m_strFrames = QString::number(static_cast<int>(probe.dFrameValue));
    d.m_strTape = QStringLiteral("[Created with halvex]");
    CTimecode tc;
    tc.SetHmsf(0, 0, 0, 0);
    char text[16] = {};
    tc.FormatNominalText(text, sizeof text);
    d.m_strTapeTcIn = QString::fromLatin1(text);
    d.m_strAspectX = QStringLiteral("4");
    d.m_strAspectY = QStringLiteral("3");
    d.m_nFormat = 0;
    if (hx::app::RunModal(d, "sequence-settings") != hx::IDOK) return -1;
    const int before = v.m_Repository.clips.GetSize();
    const int status = ImportMediaFile(&v.m_Repository, path.c_str(), g_pProject).status;
    // The clip the import appended takes what the operator set.
    if (status == 0 && v.m_Repository.clips.GetSize() == before + 1) {
        SequenceSettings s;
        s.tape = d.m_strTape.toStdString();
        s.tapeTimecodeIn = d.m_strTapeTcIn.toStdString();
        s.frames = d.m_strFrames.toStdString();
        s.aspectX = d.m_strAspectX.toStdString();
        s.aspectY = d.m_strAspectY.toStdString();
        s.format = d.m_nFormat;
        ApplySequenceSettings(*v.m_Repository.clips.GetAt(before), s,
                              static_cast<long>(probe.dFrameValue));
    }
    return status;
}

void AddSequence(CRepositoryView& v, int id) {
    if (!g_pProject) return;
    hx::FileDialogRequest request;
    request.mode = hx::FileDialogRequest::Mode::Open;
    request.owner = &v;
    request.title = "OPEN";
    char folder[260] = {};
    if (id == 33473) {
        g_pProject->GetMediaFolder(folder);
        request.folder = folder;
    } else if (id == 33474) {
        request.folder = g_ConfigStore.mainConfig.sPrefDir;
    } else {
        request.folder = g_ConfigStore.mainConfig.sSystemDir;
    }
    const auto chosen = hx::chooseOpenFile(request);
    v.InvalidateItems();
    if (!chosen || chosen->empty()) return;
    if (id == 33475)
        std::snprintf(g_ConfigStore.mainConfig.sSystemDir,
                      sizeof g_ConfigStore.mainConfig.sSystemDir, "%s/",
                      fs::path(*chosen).parent_path().string().c_str());
    Fetch(v);
    ImportImageSequence(v, *chosen);
    StoreAndRebuild(v);
}

// ---------------------------------------------------------------- scene changes

// The detector runs on a worker, clip after clip, each run bounded in time;
// a progress window can stop it. The marks reach the clips on the UI thread
// at the end, read from the marker files beside the media.
void ApplySceneMarkers(CRepositoryView& v, const std::vector<hx::tl::SceneJob>& jobs) {
    Fetch(v);
    {
        CLockGuard g(v.m_Repository.clips.m_LockA, 0);
        for (const hx::tl::SceneJob& job : jobs) {
            CComponent* clip = v.m_Repository.clips.FindById(job.clip);
            if (!clip) continue;
            if (!hx::tl::ReadSceneMarkers(*clip, job.markers)) {
                clip->marks.RemoveAll();
                clip->header.markCount = 0;
                hx::messageBox(&v, "CreateSceeneMarkers Error: Cannot open File", job.markers,
                               hx::mb::OK);
            }
        }
    }
    if (g_pProject) StoreAndRebuild(v);
    ++State(v).sceneRuns;
}

void OnAddSceneMarkers(CRepositoryView& v) {
    CommandState& state = State(v);
    if (state.sceneThread.running()) return;
    CComponentList sel;
    if (Selection(v, &sel) == 0) return;
    {
        CComponentList& clipboard = hx::tl::ClipClipboard();
        CLockGuard a(clipboard.m_LockA, 0);
        clipboard.CopyFrom(sel);
    }
    std::vector<std::string> refused;
    const std::vector<hx::tl::SceneJob> jobs = hx::tl::PlanSceneJobs(sel, &refused);
    for (const std::string& media : refused)
        Warn(&v,
             std::string(Tr("No marker file can be made for a media file without an "
                            "extension:",
                            "Non si può creare un file marker per un file senza estensione:")) +
                 "\n" + media);
    if (jobs.empty()) return;
    auto run = std::make_shared<CommandState::SceneRun>();
    state.sceneRun = run;
    auto* progress = new QProgressDialog(
        QString::fromUtf8(Tr("Searching scene changes...", "Ricerca dei cambi di scena...")),
        QString::fromUtf8(Tr("Cancel", "Annulla")), 0, static_cast<int>(jobs.size()), v.window());
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    QObject::connect(progress, &QProgressDialog::canceled, progress, [run] { run->cancel = true; });
    QPointer<CRepositoryView> view(&v);
    QPointer<QProgressDialog> bar(progress);
    const std::string tool = hx::tl::SceneToolPath();
    constexpr uint32_t kLimitMs = 10 * 60 * 1000;  // one clip's run
    state.sceneThread.start(
        [run, jobs, tool, view, bar](hx::Event& stop) {
            for (size_t i = 0; i < jobs.size(); ++i) {
                if (run->cancel || stop.isSet()) break;
                hx::tl::RunSceneTool(tool, jobs[i], kLimitMs, run->cancel);
                hx::postToUiThread([bar, i] {
                    if (bar) bar->setValue(static_cast<int>(i + 1));
                });
            }
            hx::postToUiThread([view, bar, jobs, run] {
                // Closing the progress window counts as its Cancel: read
                // the operator's choice first.
                const bool cancelled = run->cancel;
                if (bar) bar->close();
                if (view && !cancelled) ApplySceneMarkers(*view, jobs);
            });
        },
        "RepoSceneMarkers");
}

// ---------------------------------------------------------------- fixtures

void OnAddFixtureFromLibrary(CRepositoryView& v) {
    CComponent chosen;
    const bool ok = g_FixtureLibraryRunner
        ? g_FixtureLibraryRunner(v.window(), &chosen)
        : hx::fixtures::RunFixtureLibraryDialog(v.window(), &chosen);
    if (!ok) return;
    FixtureEditorClip().CopyFrom(chosen);
    Fetch(v);
    std::string path = chosen.header.mediaPath;
    std::string upper = path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find(".FIX") == std::string::npos) return;
    ImportMediaFile(&v.m_Repository, path.c_str(), g_pProject);
    StoreAndRebuild(v);
}

void OnManualControl(CRepositoryView& v, int id) {
    CComponent clicked;
    if (!v.GetClickedClip(&clicked) || clicked.header.kind != kClipDmx) return;
    if (!g_ManualControlOpener) {
        // The fixture panels' manual control: one per browser, opened where
        // the last one stood; it filters and warns itself.
        State(v).manualControl.Open(&clicked, id, g_pPlayKernel, &v);
        return;
    }
    if (FilterFixturesForCommand(&clicked, id) == 0) {
        Warn(&v,
             Tr("Fixture sections not found in selected objects",
                "Sezioni fixture non trovate negli oggetti selezionati"));
        return;
    }
    g_ManualControlOpener(&v, clicked);
}

// ---------------------------------------------------------------- search

void PostSearchDisplay(CRepositoryView& v) {
    emit v.RepositoryCommand(33704);
    v.InvalidateItems();
}

void OnFound(CRepositoryView& v, bool backwards) {
    std::string text = RepositorySearchText;
    if (text.empty()) return;
    Fetch(v);
    const int current = ClickedRow(v);
    if (backwards && current <= 0) backwards = false;
    CComponentList items;
    DisplayedClips(v, &items);
    CComponent found;
    const int at = FindMatch(&items, current, text, backwards, &found, RepositorySearchStatus);
    std::snprintf(RepositorySearchText, sizeof RepositorySearchText, "%s", text.c_str());
    if (at >= 0) {
        hx::tl::SelectedClipList().RemoveAll();
        SelectRows(v, {ObjectId{found.header.id}}, ObjectId{found.header.id});
    }
    PostSearchDisplay(v);
}

void OnFoundAll(CRepositoryView& v) {
    std::string text = RepositorySearchText;
    if (text.empty()) return;
    Fetch(v);
    CComponentList items, matches;
    DisplayedClips(v, &items);
    if (FindAllMatches(&items, text, &matches, RepositorySearchStatus) >= 0) {
        std::vector<ObjectId> ids;
        for (int i = 0; i < matches.GetSize(); ++i)
            ids.push_back(ObjectId{matches.GetAt(i)->header.id});
        SelectRows(v, ids, 0);
    }
    PostSearchDisplay(v);
}

void OnShowClipUse(CRepositoryView& v) {
    if (!g_pProject) return;
    CComponent clicked;
    if (!v.GetClickedClip(&clicked)) return;
    hx::clipui::ClipUseLog d(&v);
    d.m_strText = ClipUseText(g_pProject->m_pTimelines, clicked.header.mediaPath);
    hx::app::RunModal(d, "clip-use");
}

// ---------------------------------------------------------------- media tools

void OnNewTone(CRepositoryView& v) {
    if (!g_pProject) return;
    Fetch(v);
    ExportToneDialog d(&v);
    char folder[260] = {};
    g_pProject->GetAudioFolder(folder);
    d.m_strFolder = folder;
    if (hx::app::RunModal(d, "tone-export") != hx::IDOK) return;
    const std::string path = JoinFolderAndName(d.m_strFolder, d.m_strFileName + ".wav");
    if (fs::exists(path) &&
        hx::messageBox(
            &v, path + "\n\n" + Tr("The file exists. Replace it?", "Il file esiste. Sostituirlo?"),
            Tr("Warning", "Attenzione"), hx::mb::YESNO | hx::mb::ICONWARNING) != hx::IDYES)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    RunToneTool(path, ToneDurationFromText(d.m_strDuration), std::atoi(d.m_strFrequency.c_str()));
    QApplication::restoreOverrideCursor();
    v.ImportFiles({path});
}

void OnNewTitle(CRepositoryView& v) {
    if (!g_pProject) return;
    NewTitleDialog d(&v);
    char folder[260] = {};
    g_pProject->GetGraphicsFolder(folder);
    d.m_strFolder = folder;
    if (hx::app::RunModal(d, "new-title") != hx::IDOK) return;
    const TitlePaths paths = TitleFilePaths(d.m_strFolder, d.m_strFileName);
    if ((fs::exists(paths.pag) || fs::exists(paths.thm)) &&
        hx::messageBox(
            &v,
            paths.pag + "\n\n" + Tr("The file exists. Replace it?", "Il file esiste. Sostituirlo?"),
            Tr("Warning", "Attenzione"), hx::mb::YESNO | hx::mb::ICONWARNING) != hx::IDYES)
        return;
    if (CreateTitleFiles(paths, static_cast<TitleKind>(d.m_nKind)) != 0)
        Warn(&v,
             paths.pag + "\n\n" +
                 Tr("The title templates of the program are missing.",
                    "Mancano i modelli dei titoli del programma."));
}

void OnRecode(CRepositoryView& v) {
    if (!g_pProject) return;
    WriteRecodeFormatSettings(&g_pProject->m_OutputMode);
    char folder[260] = {};
    g_pProject->GetAvInFolder(folder);
    std::string error;
    if (StartRecodeProgram(folder, &error) != 0)
        hx::messageBox(&v, error, Tr("Error", "Errore"), hx::mb::OK | hx::mb::ICONERROR);
}

// ---------------------------------------------------------------- folder import

void OnImportDirSettings(CRepositoryView& v) {
    if (!g_pProject) return;
    Fetch(v);
    WatchFolderSettings s = ReadWatchFolderSettings(v.m_Repository);
    if (s.folder.empty()) {
        char folder[260] = {};
        g_pProject->GetAvInFolder(folder);
        s.folder = folder;
        WriteWatchFolderSettings(v.m_Repository, s);
    }
    ImportFolderSettingsDialog d(&v);
    d.m_strSeconds = std::to_string(s.seconds);
    d.m_bAutoImport = s.enabled;
    d.m_strFolder = s.folder;
    d.m_bRemoveOld = s.removeOldClips;
    d.m_nType = s.typeIndex;
    if (hx::app::RunModal(d, "import-folder-settings") == hx::IDOK) {
        s.seconds = std::atoi(d.m_strSeconds.c_str());
        s.enabled = d.m_bAutoImport && d.m_strFolder.size() > 2;
        s.folder = d.m_strFolder;
        if (!s.folder.empty() && s.folder.back() != '/' && s.folder.back() != '\\') s.folder += '/';
        s.removeOldClips = d.m_bRemoveOld;
        s.typeIndex = d.m_nType;
        s.patterns = d.m_strPatterns;
        WriteWatchFolderSettings(v.m_Repository, s);
        emit v.RepositoryCommand(33660);
    }
    g_pProject->StoreRepository(&v.m_Repository);
}

void OnImportDirDone(CRepositoryView& v);

void OnStartImportFromDir(CRepositoryView& v) {
    if (!g_pProject) return;
    CommandState& st = State(v);
    if (st.importPending) {
        st.panel->ShowOverView();
        return;
    }
    Fetch(v);
    WatchFolderSettings s = ReadWatchFolderSettings(v.m_Repository);
    if (s.folder.size() <= 2) return;
    st.lastWatchTick = NowMs();
    if (s.patterns.size() <= 2) {
        MediaFilterTable table;
        table.Rebuild();
        table.GetEntry(0, nullptr, &s.patterns);
    }
    // The worker posts its end to the state that owns the job: that state
    // outlives the worker (the job waits for it), and a post still queued
    // when the state goes is dropped with it.
    CommandState* state = &st;
    const bool started = st.job.Start(s, v.m_Repository.clips, [state] {
        QMetaObject::invokeMethod(
            state, [state] { OnImportDirDone(state->view); }, Qt::QueuedConnection);
    });
    if (!started) return;
    st.importPending = true;
    st.importRepository = v.m_Repository.header.id;
    st.panel->Update(0, Tr(" Importing....  ", " Importazione....  "));
    st.panel->ShowOverView();
    st.progressTimer.start();
}

// The line the status bar shows when an import ends: what it changed and
// how many files it left out, by reason. Empty when there is nothing to say.
std::string ImportSummary(const FolderImportOutcome& o) {
    const int skipped = o.otherType + static_cast<int>(o.unreadable.size());
    if (o.result == FolderImportOutcome::kNothing && o.unreadable.empty()) return {};
    if (o.result == FolderImportOutcome::kNoFolder)
        return Tr(" Import From DIR: the folder cannot be reached",
                  " Importa da cartella: cartella non raggiungibile");
    char text[300];
    std::snprintf(text, sizeof text,
                  Tr(" Import From DIR: %d new clips, %d removed, %d files skipped (%d of another "
                     "type, %d without usable picture or sound)",
                     " Importa da cartella: %d nuovi clip, %d rimossi, %d file saltati (%d di "
                     "altro tipo, %d senza immagine o audio utilizzabili)"),
                  static_cast<int>(o.made.size()), static_cast<int>(o.removed.size()), skipped,
                  o.otherType, static_cast<int>(o.unreadable.size()));
    return text;
}

void OnImportDirDone(CRepositoryView& v) {
    CommandState& st = State(v);
    if (!st.importPending || st.job.Running()) return;
    st.importPending = false;
    st.progressTimer.stop();
    st.panel->hide();
    FolderImportOutcome outcome = st.job.TakeOutcome();
    st.lastResult = outcome.result;
    st.lastSummary = ImportSummary(outcome);
    if (!st.lastSummary.empty() && g_StatusBar) g_StatusBar->SetPaneText(0, st.lastSummary.c_str());
    if (!g_pProject || outcome.result == FolderImportOutcome::kNothing || outcome.result < 0)
        return;
    CComponentList selected;
    Selection(v, &selected);
    // The repository as it is now takes the import's result.
    Fetch(v);
    MergeFolderImport(v.m_Repository, outcome);
    g_pProject->StoreRepository(&v.m_Repository);
    g_pProject->SaveAllRepositories(nullptr);
    v.Reload(true);
    v.SyncScrollBar();
    std::vector<ObjectId> ids;
    for (int i = 0; i < selected.GetSize(); ++i)
        ids.push_back(ObjectId{selected.GetAt(i)->header.id});
    if (!ids.empty()) SelectRows(v, ids, 0);
}

void CommandState::CheckWatchFolder() {
    if (g_ConfigStore.mainConfig.iDisableWatchFolder || !g_pProject || view.m_nOpenMode != 1 ||
        !g_pProject->m_pRepositories)
        return;
    // Only the settings of the master are read, every pass: its clips are
    // not copied.
    WatchFolderSettings settings;
    bool found = false;
    {
        CRepositoryList& list = *g_pProject->m_pRepositories;
        CLockGuard a(list.m_LockA, 48);
        for (const CRepository* r : list.RawArray())
            if (r && r->header.id == view.m_Repository.header.id) {
                settings = ReadWatchFolderSettings(*r);
                found = true;
                break;
            }
    }
    if (found && WatchImportDue(settings, NowMs(), &lastWatchTick)) OnStartImportFromDir(view);
}

// ---------------------------------------------------------------- menu

struct MenuItem {
    const char* en;
    const char* it;
    int id;
};

void AddItems(QMenu* menu, CRepositoryView& v, std::initializer_list<MenuItem> items) {
    for (const MenuItem& item : items) {
        if (!item.en) {
            menu->addSeparator();
            continue;
        }
        const int id = item.id;
        QAction* a = menu->addAction(QString::fromUtf8(Tr(item.en, item.it)), &v, [&v, id] {
            v.handleCommand({id, 0});
        });
        a->setData(id);
    }
}

}  // namespace

QMenu* BuildClipMenu(CRepositoryView& v) {
    auto* menuPtr = new QMenu(&v);
    QMenu& menu = *menuPtr;
    AddItems(&menu, v,
             {{"&Copy\tCTRL+C", "&Copia\tCTRL+C", 57634},
              {"C&ut\tCTRL+X", "&Taglia\tCTRL+X", 57635},
              {"Delete\tDel", "Elimina\tCANC", 32938},
              {"Split clip on Marker Points", "Dividi clip sui punti marker", 33485},
              {nullptr, nullptr, 0},
              {"Clip Info\tC", "Informazioni clip\tC", 32925},
              {"Set Clip Description", "Imposta descrizione clip", 33844},
              {"Set Device/s DMX Base Channel/s\tALT+C", "Imposta canale/i DMX base\tALT+C", 32966},
              {"Fixture Settings...\tF", "Impostazioni fixture...\tF", 33720},
              {"Open with external App ...\tCTRL+SHIFT+C",
               "Apri con applicazione esterna ...\tCTRL+SHIFT+C", 33110},
              {"Find Target ...\tALT+T", "Trova destinazione ...\tALT+T", 33274},
              {"Show Clip Use...", "Mostra uso clip...", 33814},
              {"Add Markers on Scene Changes", "Aggiungi marker sui cambi di scena", 33491},
              {nullptr, nullptr, 0}});
    QMenu* manual = menu.addMenu(
        QString::fromUtf8(Tr("Open In Manual Control Dialog", "Apri nel controllo manuale")));
    AddItems(manual, v,
             {{"All Channels\tALT+M", "Tutti i canali\tALT+M", 33766},
              {"Main Channel Only", "Solo canale principale", 33767},
              {"White Color Only", "Solo colore bianco", 33768},
              {"UV Color Only", "Solo colore UV", 33792},
              {"Ambra Color Only", "Solo colore ambra", 33769},
              {"RGB/CMY Only", "Solo RGB/CMY", 33770},
              {"Pan/Tilt Only\tALT+P", "Solo pan/tilt\tALT+P", 33771}});
    QMenu* add = menu.addMenu(
        QString::fromUtf8(Tr("Add Color Bar/Pattern/Tone", "Aggiungi barre/schemi/tono")));
    AddItems(add, v,
             {{"Black", "Nero", 33559},
              {"White", "Bianco", 33558},
              {"SMPTE Bars", "Barre SMPTE", 33562},
              {"SMPTE Bars 16x9", "Barre SMPTE 16x9", 33563},
              {"Tone", "Tono", 33564},
              {"New Title", "Nuovo titolo", 33184}});
    QMenu* live = menu.addMenu(QString::fromUtf8(Tr("Add Live Clip", "Aggiungi clip live")));
    AddItems(live, v,
             {{"Add Live 1 Clip", "Aggiungi clip live 1", 33503},
              {"Add Live 2 Clip", "Aggiungi clip live 2", 33504},
              {"Add Live 3 Clip", "Aggiungi clip live 3", 33505},
              {"Add Live 4 Clip", "Aggiungi clip live 4", 33506}});
    QMenu* dmx = menu.addMenu(QString::fromUtf8(Tr("Simple DMX Preset", "Preset DMX semplice")));
    AddItems(dmx, v,
             {{"Fixed Zero Values", "Valori fissi a zero", 33634},
              {"Fixed Middle Values", "Valori fissi a metà", 33639},
              {"Fixed Full Values", "Valori fissi al massimo", 33640},
              {"Fade In", "Dissolvenza in entrata", 33636},
              {"Fade Out", "Dissolvenza in uscita", 33637},
              {"Add Fixture From Library...", "Aggiungi fixture dalla libreria...", 33721}});
    QMenu* seq =
        menu.addMenu(QString::fromUtf8(Tr("Add Image Sequence", "Aggiungi sequenza di immagini")));
    AddItems(seq, v,
             {{"From Project Folders", "Dalle cartelle del progetto", 33473},
              {"From Customized Folders", "Dalle cartelle personalizzate", 33474},
              {"From Recent System Folders", "Dalle cartelle di sistema recenti", 33475}});
    QMenu* virt = menu.addMenu(QString::fromUtf8(Tr("Virtual Clip", "Clip virtuale")));
    AddItems(virt, v,
             {{"Restore Selected", "Ripristina selezionati", 33189},
              {"Restore All", "Ripristina tutti", 33190},
              {"Update Current Status", "Aggiorna lo stato attuale", 33390}});
    AddItems(&menu, v,
             {{nullptr, nullptr, 0},
              {"Halvex Recode...", "Halvex Recode...", 32973},
              {"Import Dir Settings...", "Impostazioni import da cartella...", 33095},
              {"Start Import From Dir", "Avvia import da cartella", 33645}});
    // An item whose command the browser does not take is greyed.
    hx::kit::RefreshMenuCommands(menuPtr, &v);
    return menuPtr;
}

namespace {

void ShowMenu(CRepositoryView& v, const QPoint& global) {
    std::unique_ptr<QMenu> menu(BuildClipMenu(v));
    menu->exec(global);
}

}  // namespace

int SceneMarkerRuns(const CRepositoryView& view) {
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s ? s->sceneRuns : 0;
}

void SetManualControlOpener(ManualControlOpener opener) {
    g_ManualControlOpener = std::move(opener);
}

void SetFixtureLibraryRunner(FixtureLibraryRunner runner) {
    g_FixtureLibraryRunner = std::move(runner);
}

bool FolderImportRunning(const CRepositoryView& view) {
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s && s->importPending;
}

int LastFolderImportResult(const CRepositoryView& view) {
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s ? s->lastResult : FolderImportOutcome::kNothing;
}

std::string LastFolderImportSummary(const CRepositoryView& view) {
    auto* s = view.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                            Qt::FindDirectChildrenOnly);
    return s ? s->lastSummary : std::string();
}

void InstallRepositoryCommands(CRepositoryView& view) {
    CRepositoryView* v = &view;
    State(view);
    for (int id : {33559, 33558, 33562, 33563, 33634, 33639, 33640, 33636, 33637})
        view.onCommand(id, [v, id] { AddShippedFile(*v, id); });
    for (int id : {33503, 33504, 33505, 33506, 33641, 33642})
        view.onCommand(id, [v, id] { AddLive(*v, LiveInputOfCommand(id)); });
    view.onCommand(32839, [v] { AddPlaceholder(*v); });

    view.onCommand(57634, [v] { OnCopy(*v); });
    view.onCommand(57635, [v] { OnCut(*v); });
    view.onCommand(32938, [v] { OnDelete(*v); });
    view.onCommand(33485, [v] { OnSplit(*v); });
    view.onCommand(32849, [v] { OnStartMove(*v); });
    InstallClipDrag(view);
    view.onCommand(32851, [] {});
    view.onCommand(33468, [v] { OnEndRepMove(*v); });
    const std::pair<int, int> modes[] = {{33611, 0}, {33612, 1}, {33613, 2},  {33614, 3},
                                         {33650, 4}, {33651, 8}, {33652, 12}, {33709, 48}};
    for (auto [id, mode] : modes)
        view.onCommand(id, [v, mode = mode] { CopyToTimeline(*v, mode); });
    view.onCommand(33714, [v] {
        CopyToTimeline(*v, 48);
        v->Cells()->clearSelection();
    });
    view.onCommand(32925, [v] { OnClipInfo(*v); });
    view.onCommand(33844, [v] { OnSetDescription(*v); });
    view.onCommand(32966, [v] { OnDmxBaseChannels(*v); });
    view.onCommand(33725, [v] { OnConformMovieRate(*v); });
    view.onCommand(42769, [v] {
        if (v->m_nOpenMode == 2)
            emit v->RepositoryCommand(3);
        else if (v->m_nOpenMode == 1)
            OpenClickedClip(*v, false);
    });
    view.onCommand(33720, [v] {
        if (v->m_nOpenMode == 0) return;
        OpenClickedClip(*v, true);
        v->setFocus();
    });
    view.onCommand(33110, [v] { OnDesktop(*v, false); });
    view.onCommand(33274, [v] { OnDesktop(*v, true); });
    // Handing clips to an external MIDI controller does nothing in a
    // browser: its menu entry and M key stay, greyed.
    for (int id : {33775, 33776}) {
        view.onCommand(id, [] {});
        view.onUpdateUi(id, [](hx::CommandUi& ui) { ui.enabled = false; });
    }

    view.onCommand(33189, [v] { Restore(*v, false); });
    view.onCommand(33190, [v] { Restore(*v, true); });
    view.onCommand(33390, [v] { UpdateVirtualStatus(*v); });
    for (int id : {33473, 33474, 33475}) view.onCommand(id, [v, id] { AddSequence(*v, id); });

    for (int id : {33721, 32990}) view.onCommand(id, [v] { OnAddFixtureFromLibrary(*v); });
    for (int id : {33766, 33767, 33768, 33792, 33769, 33770, 33771})
        view.onCommand(id, [v, id] { OnManualControl(*v, id); });
    view.onCommand(33702, [v] { OnFound(*v, false); });
    view.onCommand(33703, [v] { OnFound(*v, true); });
    view.onCommand(33705, [v] { OnFoundAll(*v); });
    view.onCommand(33814, [v] { OnShowClipUse(*v); });
    view.onCommand(33491, [v] { OnAddSceneMarkers(*v); });

    view.onCommand(33564, [v] { OnNewTone(*v); });
    view.onCommand(33184, [v] { OnNewTitle(*v); });
    for (int id : {32973, 32970}) view.onCommand(id, [v] { OnRecode(*v); });
    view.onCommand(33095, [v] { OnImportDirSettings(*v); });
    view.onCommand(33645, [v] { OnStartImportFromDir(*v); });
    view.onCommand(33404, [v] { OnImportDirDone(*v); });

    // The fixture library's browser has no menu of its own.
    if (view.m_nOpenMode == 2) return;
    for (QAbstractItemView* items : {static_cast<QAbstractItemView*>(view.Grid()),
                                     static_cast<QAbstractItemView*>(view.Cells())}) {
        if (items->contextMenuPolicy() != Qt::DefaultContextMenu) continue;
        items->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(
            items, &QWidget::customContextMenuRequested, &view,
            [v, items](const QPoint& p) { ShowMenu(*v, items->viewport()->mapToGlobal(p)); });
    }
}

}  // namespace hx::repo
