#pragma once
// The small wait window of the helper programs: a title, the file being
// written, a line and a cancel button. The worker closes it from its own
// thread through Finish; the cancel button (and Escape, and closing the
// window) runs the owner's cancel step first, then closes it.

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace hx::tool {

class WaitDialog : public QDialog {
    Q_OBJECT
public:
    // title: the English title (shown in the language in use).
    WaitDialog(const char* title, const std::string& path, QWidget* owner = nullptr);

    // Runs before the dialog closes on cancel (on the UI thread).
    void SetCancelStep(std::function<void()> step) { m_cancel = std::move(step); }
    // Closes the dialog with result; callable from any thread.
    void Finish(int result);

    QPushButton* CancelButton() const { return m_button; }
    QLabel* PathLabel() const { return m_path; }

    void reject() override;

protected:
    // Opens centred over its owner's window (over the screen without one).
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> m_cancel;
    QLabel* m_path = nullptr;
    QPushButton* m_button = nullptr;
    bool m_finished = false;
};

class GraphJob;

// Runs job writing output behind a wait window with title; the cancel
// button stops it (a worker that does not stop within 4 s ends the
// program). Returns the job's result, its reason reported when it failed.
int RunBehindWaitDialog(GraphJob& job, const char* program, const char* title,
                        const std::string& output);

// Registers the English and Italian texts of the helper programs' windows.
void RegisterToolTexts();

}  // namespace hx::tool
