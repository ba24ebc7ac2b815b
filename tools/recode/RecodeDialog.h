// CHalvexRecodeDlg: the recode tool's one window. The conversion list with
// its commands, the target format and its settings, the output folder, a log
// pane, a progress bar, and Start and Stop, which drive the conversion loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/kit/KitWindows.h"
#include "tools/recode/RecodeSession.h"
#include "tools/recode/RecodeStart.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QTreeWidget;
class TraceControl;
class ExtCliRecode;

// A device the tool can convert for.
class RecodeTarget {
public:
    virtual ~RecodeTarget() = default;
    virtual std::string Name() const = 0;
    virtual std::string FileExtension() const = 0;  // ".AVI"
    virtual std::string InfoText() const = 0;
    // The device's own settings dialog, modal over parent.
    virtual void ShowSettings(QWidget* parent) = 0;
};

struct RecodeDialogSetup {
    RecodeCommandLine commandLine;
    // The target devices, in combo order (none when not given).
    std::function<std::vector<std::shared_ptr<RecodeTarget>>()> targets;
    // The stored settings of the AVI (false) or MPV (true) recode devices.
    std::function<RecodeEncodeSettings(bool mpv)> readSettings;
    // The log file: the program names "HalvexRecode.Log" in the user's log
    // folder (a name alone would be taken in the current folder); empty: no
    // file.
    std::string logFile;
    // The link to the main program (port 0: no link); the receiving socket
    // the main program that started the tool handed down (-1: none, the
    // port is bound).
    int linkPort = 77780;
    int peerPort = 88888;
    int linkSocket = -1;
    // The analyser and encoder (the program folder's when empty).
    std::string analyser, encoder;
};

class CHalvexRecodeDlg : public CCustomDialog, public RecodeHost {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 1022;
    static constexpr int kMaxShownItems = 14000;
    static constexpr int kMaxAddedFiles = 2000;

    explicit CHalvexRecodeDlg(RecodeDialogSetup setup, QWidget* parent = nullptr);
    ~CHalvexRecodeDlg() override;

    RecodeSession& Session() { return m_Session; }
    ExtCliRecode* Link() { return m_pLink.get(); }
    const std::string& OutputFolder() const { return m_strOutputFolder; }
    bool Notify() const { return m_Setup.commandLine.notify; }
    bool IsIdle() const { return m_bIdle; }
    int Progress() const;
    QTreeWidget* ListView() const { return m_pList; }
    // The log pane's text.
    std::string LogText() const;

    // Commands (also the buttons').
    void OnStartRecode();
    void OnStopRecode();
    void RefreshList();
    void UpdateCaption();
    void AddFiles(const std::vector<std::string>& paths);
    void RemoveSelected();
    void ClearList();
    void RecueSelected();
    // why: the reason a refused file was refused.
    int LoadList(const std::string& path, std::string* why = nullptr);
    int SaveList(const std::string& path);
    void SelectClipsInError();
    void SelectAll();
    void SelectTargetDevice(int index);
    void BringToFront();

    // RecodeHost
    std::string TargetExtension() override;
    RecodeEncodeSettings ReadSettings(bool mpv) override;
    void ShowProgress(int percent) override;
    void SetIdle(bool idle) override;
    void ListChanged() override;

protected:
    void OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    class LogSink;
    static int OnLinkRequest(const void* request, int code, void* user);
    void SetIdleState(bool idle);
    void FillTargetDevices();
    void ShowCurrentSettings();
    std::vector<std::string> SelectedIds() const;
    void OnBrowseOutput();
    void OnBrowseSource();
    void OnAddDialog();
    void OnLoadListDialog();
    void OnSaveListDialog();
    void OnContextMenu(const QPoint& at);
    void OnSourceInfo();
    void OnFindSource();
    void OnOpenSource();
    void ShutDown();

    RecodeDialogSetup m_Setup;
    RecodeSession m_Session;
    std::unique_ptr<ExtCliRecode> m_pLink;
    std::unique_ptr<TraceControl> m_pLog;
    TraceControl* m_pPreviousLog = nullptr;  // the log in use before ours
    std::unique_ptr<LogSink> m_pSink;
    std::vector<std::shared_ptr<RecodeTarget>> m_Targets;
    int m_nTarget = 0;
    bool m_bIdle = true;
    bool m_bShutDown = false;
    bool m_bCentred = false;
    std::string m_strOutputFolder, m_strSource;

    QLineEdit* m_pSourceEdit = nullptr;
    QLineEdit* m_pOutputEdit = nullptr;
    QComboBox* m_pTargetCombo = nullptr;
    QLabel* m_pSettingsLabel = nullptr;
    QTreeWidget* m_pList = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QPlainTextEdit* m_pLogPane = nullptr;
    std::vector<QWidget*> m_IdleControls;
    QWidget* m_pStop = nullptr;
};
