// Message boxes and file choosers go through one seam, so tests can script
// the answers: production shows QMessageBox and QFileDialog, a test installs
// a ScriptedDialogs object whose queued answers are returned in order and
// whose log records every question asked. The seam is process-wide (the
// process's DialogProvider): its callers are everywhere, with no window or
// runner to carry it (this layer's language notice, the kit's file choosers,
// every window folder, the engine's reports posted to the UI thread,
// plug-ins, the viewer and the tools). A ScriptedDialogs installs itself for
// its life and puts the previous provider back.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace hx {

// Message-box types and results, numbered like the system the program's
// settings and texts were written for, so stored or compared values keep
// their meaning.
namespace mb {
inline constexpr unsigned OK = 0x0;
inline constexpr unsigned OKCANCEL = 0x1;
inline constexpr unsigned YESNOCANCEL = 0x3;
inline constexpr unsigned YESNO = 0x4;
inline constexpr unsigned ICONERROR = 0x10;  // also the stop icon
inline constexpr unsigned ICONQUESTION = 0x20;
inline constexpr unsigned ICONWARNING = 0x30;
inline constexpr unsigned ICONINFORMATION = 0x40;
// Which button Enter presses: the first unless one of these says otherwise.
// A question whose first answer removes, overwrites or drops something names
// the one that keeps it.
inline constexpr unsigned DEFBUTTON1 = 0x0;
inline constexpr unsigned DEFBUTTON2 = 0x100;
inline constexpr unsigned DEFBUTTON3 = 0x200;
inline constexpr unsigned BUTTON_MASK = 0xF;
inline constexpr unsigned ICON_MASK = 0xF0;
inline constexpr unsigned DEFBUTTON_MASK = 0xF00;
}  // namespace mb
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct MessageBoxRequest {
    QWidget* owner = nullptr;
    std::string text;
    std::string caption;
    unsigned type = mb::OK;
};

struct FileDialogRequest {
    enum class Mode { Open, OpenMultiple, Save, Folder };
    Mode mode = Mode::Open;
    QWidget* owner = nullptr;
    std::string title;
    std::string folder;  // start folder
    std::string fileName;  // proposed name
    // Filter entries, each "description|pattern;pattern" or just patterns
    // ("*.hxpj", "*.Jpg;*.Bmp").
    std::vector<std::string> filters;
    std::string defaultExtension;  // without the dot, for Save
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // Returns IDOK, IDCANCEL, IDYES or IDNO.
    virtual int messageBox(const MessageBoxRequest& request) = 0;
    // The chosen paths, or nothing when cancelled.
    virtual std::optional<std::vector<std::string>>
    chooseFiles(const FileDialogRequest& request) = 0;
};

// The provider in use (QMessageBox/QFileDialog unless a test installed one).
DialogProvider& dialogs();
// Installs provider for the process (null: back to the Qt one). The caller
// keeps ownership. UI thread.
void installDialogProvider(DialogProvider* provider);
// The provider installed with installDialogProvider, null for the Qt one.
DialogProvider* installedDialogProvider();

// Conveniences over dialogs().
int messageBox(QWidget* owner, const std::string& text, const std::string& caption,
               unsigned type = mb::OK);
std::optional<std::string> chooseOpenFile(const FileDialogRequest& request);
std::optional<std::vector<std::string>> chooseOpenFiles(FileDialogRequest request);
std::optional<std::string> chooseSaveFile(FileDialogRequest request);
std::optional<std::string> chooseFolder(FileDialogRequest request);

// Test seam: answers queued in order; installs itself on construction and
// puts the previous provider back on destruction.
class ScriptedDialogs : public DialogProvider {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    void answerMessage(int result) { messageAnswers_.push_back(result); }
    void answerFiles(std::vector<std::string> paths) { fileAnswers_.push_back(std::move(paths)); }
    void answerFile(std::string path) {
        fileAnswers_.push_back(std::vector<std::string>{std::move(path)});
    }
    void answerCancel() { fileAnswers_.push_back(std::nullopt); }

    // What was asked, in order.
    const std::vector<MessageBoxRequest>& messages() const { return messages_; }
    const std::vector<FileDialogRequest>& fileRequests() const { return fileRequests_; }
    // Questions that found no queued answer (they got IDCANCEL / cancel).
    int unanswered() const { return unanswered_; }

    int messageBox(const MessageBoxRequest& request) override;
    std::optional<std::vector<std::string>> chooseFiles(const FileDialogRequest& request) override;

private:
    std::deque<int> messageAnswers_;
    std::deque<std::optional<std::vector<std::string>>> fileAnswers_;
    std::vector<MessageBoxRequest> messages_;
    std::vector<FileDialogRequest> fileRequests_;
    int unanswered_ = 0;
    DialogProvider* previous_ = nullptr;
};

}  // namespace hx
