// TraceWindow: the " System Log" tool panel. It shows the program log's text,
// lets the user pick the level ("Normal" 30 / "Trace All" 40) and save the
// text to the monthly file ("Flush"). The log calls the window's sink from its
// flush thread; the text reaches the widget on the UI thread only.
//
// The program's window owns the log: StartLog (or the window's first
// creation) opens "OutFile.Log" (mode 1) in the user's state folder and
// publishes it as g_pTrace; destroying the window closes the log. A window built on an existing log only shows it.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "common/core/TraceLog.h"
#include "common/kit/KitWindows.h"

class QPlainTextEdit;
class QLabel;
class GradientButton;
class CCustomCheckButton;

class TraceWindow : public CChildDialog, public TraceWindowSink {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 170;
    static constexpr int kIdEdit = 1002;
    static constexpr int kIdNormal = 1249;
    static constexpr int kIdTraceAll = 1250;
    static constexpr int kIdFlush = 1251;
    static constexpr int kThresholdNormal = 30;
    static constexpr int kThresholdAll = 40;

    // The program's log window (owns and opens the log at creation).
    explicit TraceWindow(QWidget* parent = nullptr);
    // A window over an existing log (not owned, not opened here).
    TraceWindow(QWidget* parent, TraceControl* log);
    ~TraceWindow() override;

    // Opens the program's log (when the window owns it) and publishes it
    // as g_pTrace, without building the window: the log records from the
    // start, and the window, built at its first show, shows what it holds.
    // Creating the window does it too; it runs once.
    void StartLog();

    // Sink of the log: any thread.
    void OnTraceAppend(const std::string& text) override;
    void OnTraceClear() override;

    // UI thread: the text shown now.
    QString Text() const;
    int Threshold() const { return m_nThreshold; }
    TraceControl* Log() const { return m_pLog; }
    // Name of the log file the program's window opens.
    static constexpr const char* kLogFileName = "OutFile.Log";

    // The images the program draws for the Flush button and the window icon.
    static QImage FlushButtonStrip();

protected:
    void OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutControls();
    void setThreshold(int threshold);
    void appendNow(const QString& text);

    QPlainTextEdit* m_pEdit = nullptr;
    QLabel* m_pLabel = nullptr;
    GradientButton* m_pFlush = nullptr;
    CCustomCheckButton* m_pNormal = nullptr;
    CCustomCheckButton* m_pAll = nullptr;
    int m_nThreshold = kThresholdNormal;
    bool m_bLogStarted = false;
    TraceControl* m_pLog = nullptr;
    std::unique_ptr<TraceControl> m_pOwnedLog;
};
