// Two small notices of the main program:
//   ExitDialog     "Closing Application... Wait...", a top-most box shown
//                  while the program shuts down;
//   WarningDialog  one reusable warning with a text and OK, created hidden by
//                  the main frame and shown by any code with a short warning.
// Both windows live on the UI thread: callers on other threads are handed
// over to it, never touch a widget themselves.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

#include "common/kit/KitWindows.h"

class QLabel;

class ExitDialog {
public:
    ExitDialog() = default;
    ExitDialog(const ExitDialog&) = delete;
    ExitDialog& operator=(const ExitDialog&) = delete;
    // Deletes the window (UI thread). A start or stop from another thread that
    // gave up waiting and reaches the UI thread after this does nothing.
    ~ExitDialog();
    // Shows the notice (centred over `over`, where one is given) and paints
    // it at once; 0. Any thread.
    int Start(const QWidget* over = nullptr);
    // Hides the notice; 0. A second Stop does nothing. Any thread.
    int Stop();
    bool IsShown() const;
    QWidget* Window() const { return m_pWindow; }
    // Deletes the window (UI thread, before the application object goes).
    void Destroy();

private:
    void showNow(const QWidget* over);
    void hideNow();
    QWidget* m_pWindow = nullptr;  // created on the UI thread at the first Start
    std::atomic<bool> m_bShown{false};
    // What the starts and stops handed to the UI thread hold instead of the
    // notice: they run there, where the notice is freed, so one that finds it
    // alive uses it before it can go.
    const std::shared_ptr<const bool> m_pAlive = std::make_shared<const bool>(true);
};

class WarningDialog : public CChildDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 11166;
    static constexpr int kIdText = 1409;

    explicit WarningDialog(QWidget* parent);
    ~WarningDialog() override;

    void CreateHidden(QWidget* parent);
    void ShowIn(QWidget* parent);
    void Hide();
    // Sets the text and shows the window in the main window; any thread.
    void ShowWarning(const QString& text);

    QString m_strText;  // the message (exchanged with control 1409)
    QString ShownText() const;

protected:
    void OnInitDialog() override;
    void DoDataExchange() override;

private:
    QLabel* m_pText = nullptr;
};
