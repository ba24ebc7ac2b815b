/*
 * Edits a caller's record in place and keeps the settings store in step with it through the
 * subclass hooks. Start takes two snapshots, the record as handed in and the record as stored, and
 * reject uses them to undo a modal visit. Loading a preset and setting defaults share one path:
 * change the record, save it, refresh the controls, then read them back. Preset commands work by
 * index into a folder listing that is read afresh at each use.
 */
#include "plugins/ExportSettings/ExportSettingsDialog.h"

#include <QComboBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <cstring>
#include <filesystem>

#include "platform/core/Paths.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "plugins/ExportSettings/PresetFiles.h"
#include "plugins/framework/DeviceStrings.h"

namespace fs = std::filesystem;

// Only the low ten bits of the language ids are compared; they hold the primary language, so a
// regional variant of Italian selects the Italian text too.
QString ExportText(const char* english, const char* italian) {
    // A plug-in's own copy of the language stays English (nothing sets it),
    // so the program's choice comes from its start-up chain; a host that
    // links the dialogs sets the language it shows them in.
    const bool italianChosen = (g_nUiLanguage.load() & 0x3FF) == (hx::kLangItalian & 0x3FF);
    return QString::fromUtf8(italianChosen || DeviceUiItalian() ? italian : english);
}

ExportSettingsDialog::ExportSettingsDialog(QWidget* parent, const RecordInfo& info, bool modal)
    : QDialog(parent), m_info(info), m_modal(modal) {
    setStyleSheet("QDialog { background-color: rgb(40,40,46); color: rgb(245,245,245); }"
                  "QLabel, QGroupBox, QPushButton, QRadioButton, QCheckBox { background-color: "
                  "rgb(40,40,46); color: rgb(245,245,245); }"
                  "QLineEdit, QSpinBox, QComboBox { background-color: rgb(30,30,35); "
                  "color: rgb(245,245,245); }"
                  // Styled controls lose the native margins: room for the texts.
                  "QPushButton { padding: 4px 12px; }");
    // The row is only parented here; the subclass places it in its own layout through ButtonRow.
    m_buttonRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_presets = new QPushButton(ExportText("Presets >>>", "Preset >>>"), m_buttonRow);
    m_defaults = new QPushButton(ExportText("Default Values", "Valori predefiniti"), m_buttonRow);
    m_apply = new QPushButton(ExportText("Apply", "Applica"), m_buttonRow);
    m_apply->setDefault(true);
    row->addWidget(m_presets);
    row->addWidget(m_defaults);
    row->addStretch();
    row->addWidget(m_apply);
    connect(m_presets, &QPushButton::clicked, this, [this] { ShowPresetMenu(); });
    connect(m_defaults, &QPushButton::clicked, this, [this] { SetDefaultValues(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { accept(); });
}

ExportSettingsDialog::~ExportSettingsDialog() = default;

// The order matters: each snapshot must be taken before the step that overwrites its source, and
// the controls must be filled before Store reads them.
void ExportSettingsDialog::Start() {
    auto& store = hx::SettingsStore::instance();
    // The record is saved and put back as raw bytes, so it must be a trivially copyable type that
    // owns nothing.
    const auto* bytes = static_cast<const unsigned char*>(m_info.record);
    m_recordAtOpen.assign(bytes, bytes + m_info.size);
    // A combo's own size hint leaves its longest entry a few pixels short.
    for (QComboBox* c : findChildren<QComboBox*>()) c->setMinimumWidth(c->sizeHint().width() + 8);
    // Asked before the Store at the end, which writes the key and would make it seem to have been
    // there already.
    m_keyExistedAtOpen = store.keyExists(m_info.storeKey);
    LoadRecord();
    // Taken between loading and clamping, so Cancel can write back even values that ClampRecord
    // would alter. Without a key the snapshot stays empty.
    if (m_keyExistedAtOpen) m_storedAtOpen.assign(bytes, bytes + m_info.size);
    ClampRecord();
    Refresh();
    Store();
}

void ExportSettingsDialog::accept() {
    Store();
    // A non-modal dialog is only hidden, so it gives no result code and can be shown again.
    if (m_modal)
        done(1);
    else
        hide();
}

// Cancel undoes changes only in a modal dialog; a non-modal one keeps what was already stored.
// Preset files saved or deleted during the visit are not part of the undo.
void ExportSettingsDialog::reject() {
    if (!m_modal) {
        hide();
        return;
    }
    // Nothing of this visit stays: the record as the caller had it, the
    // store as it was (without the key when there was none).
    std::memcpy(m_info.record, m_recordAtOpen.data(), m_info.size);
    auto& store = hx::SettingsStore::instance();
    if (!m_keyExistedAtOpen) {
        store.deleteKey(m_info.storeKey);
    } else if (!m_storedAtOpen.empty()) {
        // SaveRecord writes from the live record, so the stored image is swapped in, saved, and
        // swapped out again. The two can differ, since the caller's record need not match the
        // store at opening.
        std::vector<unsigned char> working(m_recordAtOpen);
        std::memcpy(m_info.record, m_storedAtOpen.data(), m_info.size);
        SaveRecord();
        std::memcpy(m_info.record, working.data(), m_info.size);
    }
    // The result 2 is neither QDialog::Accepted (1) nor Rejected (0), so a caller must compare
    // with 1 and not just test for non-zero.
    done(2);
}

std::vector<std::string> ExportSettingsDialog::PresetNames() const {
    std::vector<std::string> names = ListPresetFiles(ExportPresetFolder(), m_info.extension);
    if (names.size() > static_cast<size_t>(kMaxListedPresets)) names.resize(kMaxListedPresets);
    return names;
}

// An index outside the current listing gives an empty path, which LoadPreset and DeletePreset take
// as nothing to do.
std::string ExportSettingsDialog::PresetPath(int index) const {
    const std::vector<std::string> names = PresetNames();
    if (index < 0 || index >= static_cast<int>(names.size())) return {};
    return ExportPresetFolder() + "/" + names[static_cast<size_t>(index)];
}

void ExportSettingsDialog::FillPresetMenu(QMenu* menu) {
    QMenu* load = menu->addMenu(ExportText("Load Preset", "Carica preset"));
    QMenu* remove = menu->addMenu(ExportText("Remove Preset", "Rimuovi preset"));
    const std::vector<std::string> names = PresetNames();
    for (size_t i = 0; i < names.size(); ++i) {
        const QString text = QString::fromStdString(PresetMenuText(names[i]));
        // Captured by value, as the actions run after the loop has ended. Both submenus use the
        // same index for a file.
        const int index = static_cast<int>(i);
        load->addAction(text, this, [this, index] { LoadPreset(index); });
        remove->addAction(text, this, [this, index] { DeletePreset(index); });
    }
    menu->addSeparator();
    menu->addAction(ExportText("Set Default Values", "Imposta valori predefiniti"), this,
                    [this] { SetDefaultValues(); });
    menu->addAction(ExportText("Save Current As..", "Salva corrente come.."), this,
                    [this] { SavePresetAs(); });
    menu->addSeparator();
}

void ExportSettingsDialog::ShowPresetMenu() {
    QMenu menu(this);
    // Filled anew at each opening, so presets saved or removed since the last one are reflected.
    FillPresetMenu(&menu);
    menu.exec(QCursor::pos() + QPoint(40, -2));
}

void ExportSettingsDialog::LoadPreset(int index) {
    const std::string path = PresetPath(index);
    if (path.empty()) return;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;  // vanished since it was listed
    // A failed read leaves the record untouched, so returning early keeps record, controls and
    // store in agreement.
    const bool read = ReadPresetRecord(f, m_info.record, m_info.size, m_info.defaults);
    std::fclose(f);
    if (!read) return;
    SaveRecord();
    Refresh();
    // Reading the controls back leaves the record with the values they actually took from the
    // preset.
    Store();
}

void ExportSettingsDialog::DeletePreset(int index) {
    const std::string path = PresetPath(index);
    if (path.empty()) return;
    // DEFBUTTON2 makes No the default answer, so pressing Enter does not delete the file.
    const int answer = hx::messageBox(
        this,
        ExportText("Delete current preset file?", "Eliminare il file di preset?").toStdString(),
        ExportText("Warning", "Attenzione").toStdString(),
        hx::mb::YESNO | hx::mb::ICONQUESTION | hx::mb::DEFBUTTON2);
    if (answer != hx::IDYES) return;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the menu action.
    fs::remove(path, ec);
}

void ExportSettingsDialog::SavePresetAs() {
    // Brings the record up to date with the controls, since the file is written from the record.
    Store();
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Save;
    req.owner = this;
    req.title = ExportText("Export Preset File", "File di preset di esportazione").toStdString();
    req.folder = ExportPresetFolder();
    hx::makeUserFolder(req.folder);  // a first preset finds its folder
    // The proposed name, such as "*.WavPst", contains a wildcard, so accepting it unchanged is
    // refused by IsPlainPresetName below.
    req.fileName = std::string("*") + m_info.extension;
    req.filters = {std::string("Export Preset File|*") + m_info.extension};
    const std::optional<std::string> chosen = hx::chooseSaveFile(req);
    if (!chosen || chosen->empty()) return;
    const fs::path path(*chosen);
    // Only the last path component is checked. The user may choose another folder, but the preset
    // menu lists files from ExportPresetFolder alone.
    if (!IsPlainPresetName(path.filename().string())) {
        hx::messageBox(this,
                       ExportText("The preset name must be a plain file name (no folders or "
                                  "wildcards): nothing was saved.",
                                  "Il nome del preset deve essere un semplice nome di file (senza "
                                  "cartelle né caratteri jolly): non è stato salvato nulla.")
                           .toStdString(),
                       ExportText("Warning", "Attenzione").toStdString(),
                       hx::mb::OK | hx::mb::ICONWARNING);
        return;
    }
    if (SavePresetFile(path.string(), m_info.record, m_info.size) != 0) {
        hx::messageBox(this,
                       ExportText("The preset file could not be written: ",
                                  "Impossibile scrivere il file di preset: ")
                               .toStdString() +
                           path.string(),
                       ExportText("Error", "Errore").toStdString(), hx::mb::OK | hx::mb::ICONERROR);
    }
}

// Saved at once like any other change, yet a modal Cancel can still undo it because the snapshots
// from Start are not touched.
void ExportSettingsDialog::SetDefaultValues() {
    ResetToDefaults();
    SaveRecord();
    Refresh();
    Store();
}

#include "moc_ExportSettingsDialog.cpp"
