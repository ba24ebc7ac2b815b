// What the sources of the repository browser's commands share: the state a
// browser keeps for them (the folder import and its progress panel, the
// watch folder's clock, the scene-change worker) and each concern's command
// functions, which InstallRepositoryCommands binds to the browser's ids.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/model/Project.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/WatchFolder.h"
#include "app/windows/LanguageText.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"

class QAbstractItemView;

namespace hx::clipui {
class ClipRestoreDialog;
}
namespace hx::tl {
struct SceneJob;
}

namespace hx::repo::cmd {

inline uint32_t NowMs() {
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
    explicit CommandState(CRepositoryView& v) : QObject(&v), view(v), project(v.Project()) {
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
        if (!importPending || !project) return;
        FolderImportOutcome outcome = job.TakeOutcome();
        CRepository master;
        master.header.id = kNoObjectId;
        project->FetchRepositoryById(importRepository, &master);
        if (master.header.id != importRepository) return;
        if (MergeFolderImport(master, outcome) > 0) project->StoreRepository(&master);
    }
    void CheckWatchFolder();

    CRepositoryView& view;
    // The browser's project, kept here: the view is half gone when this is.
    CProject* const project;
    FolderImportJob job;
    ImportProgressPanel* panel;
    QTimer progressTimer, watchTimer;
    uint32_t lastWatchTick = 0;
    bool importPending = false;  // started and its end not yet handled
    ObjectId importRepository = 0;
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

inline CommandState& State(CRepositoryView& v) {
    auto* s = v.findChild<CommandState*>(QStringLiteral("RepositoryCommandState"),
                                         Qt::FindDirectChildrenOnly);
    return s ? *s : *new CommandState(v);
}

// ---- shared helpers
void Fetch(CRepositoryView& v);
void StoreAndRebuild(CRepositoryView& v);
void ReplaceById(CComponentList& clips, CComponentList& changed);
void StoreRoad(CRepositoryView& v, CComponentList& changed);
int Selection(CRepositoryView& v, CComponentList* out);
void PostToApplication(int id);
void Warn(QWidget* owner, const std::string& text);
void DisplayedClips(CRepositoryView& v, CComponentList* out);
QAbstractItemView* ActiveItems(CRepositoryView& v);
int ClickedRow(CRepositoryView& v);
void SelectRows(CRepositoryView& v, const std::vector<ObjectId>& ids, ObjectId clicked);

// ---- clips
void AddShippedFile(CRepositoryView& v, int id);
void AddLive(CRepositoryView& v, int input);
void AddPlaceholder(CRepositoryView& v);
void OnCopy(CRepositoryView& v);
void OnCut(CRepositoryView& v);
void OnDelete(CRepositoryView& v);
void OnSplit(CRepositoryView& v);
void PrepareDrag(CRepositoryView& v, bool honourCtrl);
void OnStartMove(CRepositoryView& v);
void CopyToTimeline(CRepositoryView& v, int mode);
void OnEndRepMove(CRepositoryView& v);
void OnSetDescription(CRepositoryView& v);
void OnClipInfo(CRepositoryView& v);
void OnDmxBaseChannels(CRepositoryView& v);
void OnConformMovieRate(CRepositoryView& v);
void OpenFixtureEditor(CRepositoryView& v, const CComponent& clicked);
void OpenClickedClip(CRepositoryView& v, bool play);
void OnDesktop(CRepositoryView& v, bool findTarget);

// ---- relink and image sequences
RestoreAsker DialogAsker(CRepositoryView& v, std::shared_ptr<hx::clipui::ClipRestoreDialog> d);
int UpdateVirtualStatus(CRepositoryView& v);
void Restore(CRepositoryView& v, bool all);
int ImportImageSequence(CRepositoryView& v, const std::string& path);
void AddSequence(CRepositoryView& v, int id);

// ---- scene changes
void ApplySceneMarkers(CRepositoryView& v, const std::vector<hx::tl::SceneJob>& jobs);
void OnAddSceneMarkers(CRepositoryView& v);

// ---- fixtures
void OnAddFixtureFromLibrary(CRepositoryView& v);
void OnManualControl(CRepositoryView& v, int id);

// ---- search
void PostSearchDisplay(CRepositoryView& v);
void OnFound(CRepositoryView& v, bool backwards);
void OnFoundAll(CRepositoryView& v);
void OnShowClipUse(CRepositoryView& v);

// ---- media tools
void OnNewTone(CRepositoryView& v);
void OnNewTitle(CRepositoryView& v);
void OnRecode(CRepositoryView& v);

// ---- folder import
void OnImportDirSettings(CRepositoryView& v);
void OnStartImportFromDir(CRepositoryView& v);
void OnImportDirDone(CRepositoryView& v);

// ---- menu
void ShowMenu(CRepositoryView& v, const QPoint& global);

}  // namespace hx::repo::cmd
