#include "app/setup/SetupPages.h"

#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/setup/AcceleratorTable.h"
#include "app/setup/SetupMainDialog.h"
#include "app/setup/SetupPageBase.h"
#include "common/core/ProgramFolders.h"
#include "platform/core/Paths.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace hx::setup {
namespace {

const hx::StringEntry kSetupStrings[] = {
    {kStrEnterInteger, "Please enter an integer.", "Inserire un numero intero."},
    {kStrEnterIntegerRange, "Please enter an integer between %1 and %2.",
     "Inserire un numero intero compreso tra %1 e %2."},
    {kStrPreferences, "Preferences", "Preferenze"},
    {kStrWarningCaption, "Warning", "Attenzione"},
    {kStrKeyListNotWritten, "Cannot write the key list to \"%1\".\nNo file was changed.",
     "Impossibile scrivere l'elenco dei tasti in \"%1\".\nNessun file è stato modificato."},
    {kStrTabEmail, "Email", "Email"},
    {kStrPasswordInKeyring, "Password kept in the desktop keyring",
     "Password conservata nel portachiavi del desktop"},
    {kStrPasswordSessionOnly, "Password kept for this session only",
     "Password conservata solo per questa sessione"},
};

// The chosen name with its extension replaced by ".Csv". Only the file name
// is cut: a dot in a folder name never shortens the path.
std::filesystem::path csvPathOf(const std::string& chosen) {
    std::filesystem::path p(chosen);
    std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return p.parent_path() / (name + ".Csv");
}

// Writes beside the target and renames over it, so a failed write never
// leaves a half-written or emptied file.
bool writeWhole(const std::filesystem::path& target, const std::string& text) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, target, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

void RegisterSetupStrings() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    hx::registerStrings(kSetupStrings, sizeof(kSetupStrings) / sizeof(kSetupStrings[0]));
}

SetupMainDialog* CreateSetupPages(QWidget* parent, SetupServices* services) {
    RegisterSetupStrings();
    // Its pages are built when it is first shown: most sessions never open
    // it, and building them is a good part of the main frame's creation.
    return new SetupMainDialog(parent, services);
}

void ShowSetupPages(SetupMainDialog* window) {
    if (window != nullptr) window->ShowInParent(window->StoredParent());
}

void HideSetupPages(SetupMainDialog* window) {
    if (window != nullptr) window->HidePanel();
}

bool IsSetupPagesVisible(const SetupMainDialog* window) {
    return window != nullptr && window->isVisible();
}

void DestroySetupPages(SetupMainDialog* window) {
    delete window;
}

int ExportHotKeyList(QWidget* owner, const std::vector<hx::accel::Entry>* table) {
    RegisterSetupStrings();
    if (table == nullptr) return 1;
    // The list is the user's: it starts in the user's export folder (the
    // program folder is only read).
    const std::string exports = GetProgramFolders().exportFolder;
    hx::makeUserFolder(exports);

    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Save;
    req.owner = owner;
    req.title = "Export HotKey Config to Csv File";
    req.folder = exports;
    req.filters = {"Csv file|*.Csv"};
    req.defaultExtension = "Csv";
    const std::optional<std::string> chosen = hx::chooseSaveFile(req);
    if (!chosen || chosen->empty()) return 1;

    const std::filesystem::path target = csvPathOf(*chosen);
    if (!writeWhole(target, hx::accel::KeyListText(*table))) {
        const QString text = QString::fromStdString(hx::loadString(kStrKeyListNotWritten))
                                 .arg(QString::fromStdString(target.string()));
        hx::messageBox(owner, text.toStdString(), "DmxHalvex", hx::mb::OK | hx::mb::ICONERROR);
        return -1;
    }
    return 0;
}

}  // namespace hx::setup
