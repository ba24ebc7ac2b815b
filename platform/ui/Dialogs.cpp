/*
 * Shows message boxes and file choosers through a replaceable provider. The free functions build a
 * request and pass it to the installed provider, or to the Qt one when none is installed. The Qt
 * provider moves itself to the UI thread and translates between request flags and Qt's enums.
 * ScriptedDialogs puts itself in its place for its lifetime, records each request and plays back
 * queued answers, so code that asks the user can run without a window.
 */
#include "platform/ui/Dialogs.h"

#include "platform/ui/UiThread.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <vector>

namespace hx {

namespace {

// The explicit length keeps text after an embedded zero byte, which a plain C string conversion
// would cut off.
QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string ss(const QString& s) {
    return s.toUtf8().toStdString();
}

// "description|*.a;*.b" or "*.a;*.b" -> "description (*.a *.b)".
QString filterEntry(const std::string& entry) {
    std::string description, patterns = entry;
    if (auto bar = entry.find('|'); bar != std::string::npos) {
        description = entry.substr(0, bar);
        patterns = entry.substr(bar + 1);
    }
    QStringList list;
    // Empty parts are dropped and blanks trimmed, so "*.a; *.b;" gives the two patterns *.a and
    // *.b.
    for (const QString& p : qs(patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        list << p.trimmed();
    QString joined = list.join(QLatin1Char(' '));
    // Without a description the patterns stand alone, with no brackets around them.
    if (description.empty()) return joined;
    return qs(description) + QStringLiteral(" (") + joined + QLatin1Char(')');
}

class QtDialogs : public DialogProvider {
public:
    // Dialogs are widgets: a caller on another thread waits while the UI
    // thread shows them.
    int messageBox(const MessageBoxRequest& r) override {
        if (QApplication::instance() == nullptr) return IDCANCEL;  // no GUI: nobody to ask
        if (!isUiThread()) {
            int result = IDCANCEL;
            // The second call finds itself on the UI thread and goes on to the box. Writing to
            // result by reference works because this thread waits.
            runOnUiThread([&] { result = messageBox(r); });
            return result;
        }
        QMessageBox box(r.owner);
        box.setWindowTitle(qs(r.caption));
        box.setText(qs(r.text));
        // The masked bits are one number, not separate flags, so they are compared as a whole. An
        // unknown value leaves the box without an icon.
        switch (r.type & mb::ICON_MASK) {
        case mb::ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case mb::ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case mb::ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case mb::ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        // The buttons in the order the type names them.
        std::vector<QMessageBox::StandardButton> order;
        switch (r.type & mb::BUTTON_MASK) {
        case mb::OKCANCEL: order = {QMessageBox::Ok, QMessageBox::Cancel}; break;
        case mb::YESNOCANCEL:
            order = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
            break;
        case mb::YESNO: order = {QMessageBox::Yes, QMessageBox::No}; break;
        default: order = {QMessageBox::Ok}; break;
        }
        QMessageBox::StandardButtons buttons;
        // Qt takes the buttons as an unordered set, so the vector is kept to find the default
        // button by position.
        for (QMessageBox::StandardButton b : order) buttons |= b;
        box.setStandardButtons(buttons);
        size_t defaultIndex = 0;
        switch (r.type & mb::DEFBUTTON_MASK) {
        case mb::DEFBUTTON2: defaultIndex = 1; break;
        case mb::DEFBUTTON3: defaultIndex = 2; break;
        default: break;
        }
        // A type can name a button the box lacks: DEFBUTTON3 with OKCANCEL gives index 2 of 2
        // buttons, and the first becomes the default.
        if (defaultIndex >= order.size()) defaultIndex = 0;
        box.setDefaultButton(order[defaultIndex]);
        switch (box.exec()) {
        case QMessageBox::Ok: return IDOK;
        case QMessageBox::Yes: return IDYES;
        case QMessageBox::No: return IDNO;
        default:
            // Closing a Yes/No box is a No; anything else closed is a Cancel.
            return (r.type & mb::BUTTON_MASK) == mb::YESNO ? IDNO : IDCANCEL;
        }
    }

    std::optional<std::vector<std::string>> chooseFiles(const FileDialogRequest& r) override {
        if (QApplication::instance() == nullptr) return std::nullopt;
        // As with message boxes, the UI thread does the work. An empty result stands for a
        // cancelled dialog.
        if (!isUiThread()) {
            std::optional<std::vector<std::string>> result;
            runOnUiThread([&] { result = chooseFiles(r); });
            return result;
        }
        QFileDialog dialog(r.owner, qs(r.title), qs(r.folder));
        QStringList filters;
        for (const auto& f : r.filters) filters << filterEntry(f);
        if (!filters.isEmpty()) dialog.setNameFilters(filters);
        switch (r.mode) {
        case FileDialogRequest::Mode::Open: dialog.setFileMode(QFileDialog::ExistingFile); break;
        case FileDialogRequest::Mode::OpenMultiple:
            dialog.setFileMode(QFileDialog::ExistingFiles);
            break;
        case FileDialogRequest::Mode::Save:
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            // Qt adds this suffix only when the typed name has none.
            if (!r.defaultExtension.empty()) dialog.setDefaultSuffix(qs(r.defaultExtension));
            break;
        case FileDialogRequest::Mode::Folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
        }
        // A pattern as the proposed name ("*.hxpj") is a filter, not a name.
        if (!r.fileName.empty() && r.fileName.find('*') == std::string::npos)
            dialog.selectFile(qs(r.fileName));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        std::vector<std::string> out;
        for (const QString& f : dialog.selectedFiles()) out.push_back(ss(f));
        // Keeps the promise that a returned list holds at least one path.
        if (out.empty()) return std::nullopt;
        return out;
    }
};

QtDialogs& qtDialogs() {
    static QtDialogs d;
    return d;
}

// Not owned, and null selects the Qt dialogs. There is no lock, so install a provider while no
// other thread is asking for one.
DialogProvider* g_provider = nullptr;

}  // namespace

DialogProvider& dialogs() {
    return g_provider != nullptr ? *g_provider : qtDialogs();
}
// The provider must stay alive until it is replaced; null goes back to Qt.
void installDialogProvider(DialogProvider* provider) {
    g_provider = provider;
}
DialogProvider* installedDialogProvider() {
    return g_provider;
}

int messageBox(QWidget* owner, const std::string& text, const std::string& caption, unsigned type) {
    return dialogs().messageBox(MessageBoxRequest{owner, text, caption, type});
}

std::optional<std::string> chooseOpenFile(const FileDialogRequest& request) {
    FileDialogRequest r = request;
    // Set on a copy, so the caller's mode is overridden but the caller's request is unchanged.
    r.mode = FileDialogRequest::Mode::Open;
    auto files = dialogs().chooseFiles(r);
    // The extra test for an empty list covers installed providers, which may return one where the
    // Qt provider does not.
    if (!files || files->empty()) return std::nullopt;
    return files->front();
}

std::optional<std::vector<std::string>> chooseOpenFiles(FileDialogRequest request) {
    request.mode = FileDialogRequest::Mode::OpenMultiple;
    return dialogs().chooseFiles(request);
}

std::optional<std::string> chooseSaveFile(FileDialogRequest request) {
    request.mode = FileDialogRequest::Mode::Save;
    auto files = dialogs().chooseFiles(request);
    if (!files || files->empty()) return std::nullopt;
    return files->front();
}

std::optional<std::string> chooseFolder(FileDialogRequest request) {
    request.mode = FileDialogRequest::Mode::Folder;
    auto files = dialogs().chooseFiles(request);
    if (!files || files->empty()) return std::nullopt;
    return files->front();
}

// Remembers the provider it displaces, so scripts can be nested: an inner one takes over and gives
// way to the outer one when it ends.
ScriptedDialogs::ScriptedDialogs() : previous_(installedDialogProvider()) {
    installDialogProvider(this);
}

ScriptedDialogs::~ScriptedDialogs() {
    // Restores only while it is still the installed one, so a provider installed later is not
    // pushed out. Nested scripts should end in reverse order of creation.
    if (installedDialogProvider() == this) installDialogProvider(previous_);
}

int ScriptedDialogs::messageBox(const MessageBoxRequest& request) {
    // Recorded before the answer is looked up, so a request nobody prepared for still shows in the
    // record.
    messages_.push_back(request);
    if (messageAnswers_.empty()) {
        // An empty queue does not block or fail; it acts like a user who cancels and is counted,
        // so a test can detect the surprise.
        ++unanswered_;
        return IDCANCEL;
    }
    int answer = messageAnswers_.front();
    messageAnswers_.pop_front();
    return answer;
}

std::optional<std::vector<std::string>>
ScriptedDialogs::chooseFiles(const FileDialogRequest& request) {
    fileRequests_.push_back(request);
    if (fileAnswers_.empty()) {
        ++unanswered_;
        return std::nullopt;
    }
    // Built in place: moving the optional itself trips a false
    // maybe-uninitialized warning in optimised builds.
    std::optional<std::vector<std::string>> answer;
    // A queued empty optional plays a cancelled dialog. Unlike an empty queue it was planned, so
    // it does not raise unanswered_.
    if (fileAnswers_.front().has_value()) answer.emplace(std::move(*fileAnswers_.front()));
    fileAnswers_.pop_front();
    return answer;
}

}  // namespace hx
