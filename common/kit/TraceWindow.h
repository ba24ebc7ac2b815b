// TraceWindow: the " System Log" tool panel. It shows what the program log
// flushes, lets the user pick the level ("Normal" 30 / "Trace All" 40) and
// save-and-clear the text ("Flush"). The log object writes to it through
// TraceWindowSink from its flush thread; the text reaches the widget on the
// UI thread only.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "common/kit/KitWindows.h"

class QPlainTextEdit;
class QLabel;
class GradientButton;
class CCustomCheckButton;

// What a log needs from its window. Any thread may call these.
class TraceWindowSink {
public:
    virtual ~TraceWindowSink() = default;
    // Appends a flushed batch (lines carry their own line ends) and scrolls
    // to the last line.
    virtual void AppendLogText(const std::string& text) = 0;
    // Empties the shown text.
    virtual void ClearLogText() = 0;
};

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

    explicit TraceWindow(QWidget* parent = nullptr);
    ~TraceWindow() override;

    void AppendLogText(const std::string& text) override;
    void ClearLogText() override;

    // UI thread: the text shown now (what a save writes).
    QString Text() const;
    int Threshold() const { return m_nThreshold; }

    // Wired by the owner of the log: the level choice and the Flush button.
    std::function<void(int threshold)> onThresholdChanged;
    std::function<void()> onFlush;
    // Called when the window goes (the log stops writing to it).
    std::function<void()> onDestroyed;

    // The images the program draws for the Flush button and the window icon.
    static QImage FlushButtonStrip();

protected:
    void OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutControls();
    void appendNow(const QString& text);

    QPlainTextEdit* m_pEdit = nullptr;
    QLabel* m_pLabel = nullptr;
    GradientButton* m_pFlush = nullptr;
    CCustomCheckButton* m_pNormal = nullptr;
    CCustomCheckButton* m_pAll = nullptr;
    int m_nThreshold = kThresholdNormal;
};
