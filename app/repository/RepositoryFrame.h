// The repository window: one child frame holding the tab view, with one tab
// per repository of the project, the panel of the selected tab (its browser)
// and one tool bar for all tabs. The tab view keeps the tabs in step with the
// project's repository list and runs the repository-level commands: open,
// duplicate, close, delete, information and reordering.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/repository/RepositoryParts.h"
#include "app/windows/ChildFrame.h"
#include "common/kit/KitWindows.h"
#include "common/model/Timeline.h"

class QTabBar;
class QStackedWidget;
class QLineEdit;
class QToolButton;
class CRepositoryView;
class CRepositoriesView;

// One tab's panel: a copy of its repository and the browser over it.
class RepositoryDialog : public QWidget {
    Q_OBJECT
public:
    RepositoryDialog(CRepositoriesView* owner, const CRepository* source);
    ~RepositoryDialog() override;
    int GetRepository(CRepository* out) const;
    void ResetSearchDisplay();
    void SyncThumbSize();
    // Runs the information dialog over the repository (32868).
    void OnRepositoryInfo();
    CRepositoryView* view = nullptr;

private:
    CRepositoriesView* m_pOwner;
    CRepository m_Repository;
};

// The tool bar under the panels: add buttons, the search box and its status.
class CRepositoryTool : public QWidget {
    Q_OBJECT
public:
    explicit CRepositoryTool(CRepositoriesView* owner);
    // "%03d    %02d/%02d" from the search counters.
    void UpdateSearchDisplay();
    QLineEdit* Status() const { return m_pStatus; }
    QLineEdit* Search() const { return m_pSearch; }
    const std::vector<QToolButton*>& Buttons() const { return m_Buttons; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void CommitSearchText();
    // Escape ends a timeline gesture; T (not typed into the search box) and
    // F5 bring the timeline frame forward. True when the key was taken.
    bool OnToolKey(int key, bool inSearch);
    CRepositoriesView* m_pOwner;
    QLineEdit* m_pStatus = nullptr;
    QLineEdit* m_pSearch = nullptr;
    std::vector<QToolButton*> m_Buttons;
};

class CRepositoriesView : public QWidget {
    Q_OBJECT
public:
    // parts: the project whose repositories the tabs show and what every
    // browser is handed (see RepositoryParts); all outlive the view.
    explicit CRepositoriesView(QWidget* parent, const hx::repo::RepositoryParts& parts = {});
    ~CRepositoriesView() override;
    const hx::repo::RepositoryParts& Parts() const { return m_Parts; }
    CProject* Project() const { return m_Parts.project; }

    RepositoryDialog* GetActiveDialog() const;
    int ShowTab(int index);
    // Rebuilds the copies, tabs and panels from the project.
    void OnUpdate();
    int TabCount() const;
    QString TabText(int index) const;
    int CurrentTab() const { return m_nCurrentTab; }
    QTabBar* Tabs() const { return m_pTabs; }
    CRepositoryTool* Tool() const { return m_pTool; }
    RepositoryDialog* Dialog(int index) const;

    // Repository-level commands (ids 32793, 32862, 32794, 32863, 32868,
    // 33656-33660, 33213); the others go to the active browser.
    void OnCommand(int id);
    void OnMove(int id);
    void OnCloseOrDelete(bool deleteFile);
    void OnOpenRepository();
    void OnDuplicateRepository();
    // Opens one repository file into the project: 0, or -1 when refused.
    int OpenRepositoryFile(const std::string& path);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void ReloadRepositories();
    void RebuildTabs();
    void OnTabChanged(int index);
    std::vector<std::unique_ptr<CRepository>> m_Repositories;
    std::vector<RepositoryDialog*> m_Dialogs;  // in tab order
    QTabBar* m_pTabs = nullptr;
    QStackedWidget* m_pPanels = nullptr;
    CRepositoryTool* m_pTool = nullptr;
    QToolButton* m_pNew = nullptr;
    int m_nCurrentTab = 0;
    bool m_bRebuilding = false;
    hx::repo::RepositoryParts m_Parts;
};

class CRepositoryFrame : public CChildFrame {
    Q_OBJECT
public:
    // parts: the project and what its browsers are handed (the main
    // window's; all outlive the frame).
    explicit CRepositoryFrame(QWidget* parent, const hx::repo::RepositoryParts& parts = {});
    ~CRepositoryFrame() override;
    // The view's refresh: tabs rebuilt from the project.
    void OnUpdate();
    // The active browser's import of a file reported by the recode tool.
    int SendAppendByFilename(const char* path);
    CRepositoriesView* View() const { return m_pView; }
    // The shown tab's browser.
    hx::CommandTarget* activeView() const override;
    // The timelines added, removed or replaced clips: the shown browser marks
    // again which of its clips they use.
    void SyncShownBrowser();
    // A timeline's Copy to Repository: the shown browser appends copies of
    // clips and stores its repository (nothing without one).
    void AddToShownBrowser(CComponentList& clips);

private:
    CRepositoriesView* m_pView;
};

// File name, title and note of a new repository (mode 0) or of an existing
// one (mode 1: the file name is read-only). Texts are read after OK. A new
// file's name is refused when it is taken in m_strFolder.
class NewRepositoryDialog : public CCustomDialog {
    Q_OBJECT
public:
    NewRepositoryDialog(QWidget* parent, int mode);
    std::string m_strName, m_strTitle, m_strNotes, m_strFolder;
    QLineEdit* Edit(int i) const { return m_pEdits[i]; }

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    int m_nMode;
    QLineEdit* m_pEdits[3] = {};
};

// The tool-bar and button pictures, drawn (16 x 16).
QPixmap RepositoryIcon(const char* name);
