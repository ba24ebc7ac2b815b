// The frame of the export and recode settings dialogs: the working record it
// edits, the "Presets >>>" menu (load, remove, defaults, save as), the
// dialogs' colours, and Apply / Cancel. Every change is stored at once (the
// record and the settings store); Cancel of a modal dialog, Escape included,
// puts the record and the store back as they were when it opened.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <string>
#include <vector>

class QMenu;
class QPushButton;

// Text of the user-interface language.
QString ExportText(const char* english, const char* italian);

class ExportSettingsDialog : public QDialog {
    Q_OBJECT
public:
    struct RecordInfo {
        void* record = nullptr;  // the record edited (not owned)
        const void* defaults = nullptr;  // a default-initialised record
        size_t size = 0;
        const char* extension = "";  // of the preset files (".WavPst")
        const char* storeKey = "";  // the settings store key the record lives in
    };

    ExportSettingsDialog(QWidget* parent, const RecordInfo& info, bool modal);
    ~ExportSettingsDialog() override;

    // Preset operations (menu commands); index into PresetNames().
    std::vector<std::string> PresetNames() const;  // at most 20, in name order
    void FillPresetMenu(QMenu* menu);
    void LoadPreset(int index);
    void DeletePreset(int index);
    void SavePresetAs();
    void SetDefaultValues();

    void accept() override;
    void reject() override;

    QPushButton* PresetButton() const { return m_presets; }
    QPushButton* DefaultButton() const { return m_defaults; }
    QPushButton* ApplyButton() const { return m_apply; }

protected:
    // Subclass hooks on the record.
    virtual void LoadRecord() = 0;  // from the store, as stored
    virtual void ClampRecord() {}  // values brought into what the controls take
    virtual void SaveRecord() = 0;  // to the store
    virtual void Refresh() = 0;  // controls from the record
    virtual void Store() = 0;  // record from the controls, then SaveRecord
    virtual void ResetToDefaults() = 0;  // the record's default values (kept fields stay)

    // Call at the end of the subclass constructor, once its controls exist:
    // keeps what Cancel puts back, loads, clamps, refreshes and stores.
    void Start();
    // The row of Presets, Default Values and Apply, for the subclass layout.
    QWidget* ButtonRow() const { return m_buttonRow; }
    bool IsModal() const { return m_modal; }
    RecordInfo m_info;

private:
    void ShowPresetMenu();
    std::string PresetPath(int index) const;

    bool m_modal;
    std::vector<unsigned char> m_recordAtOpen;
    std::vector<unsigned char> m_storedAtOpen;
    bool m_keyExistedAtOpen = false;
    QWidget* m_buttonRow = nullptr;
    QPushButton* m_presets = nullptr;
    QPushButton* m_defaults = nullptr;
    QPushButton* m_apply = nullptr;
};
