#pragma once
// The advanced-settings editor: ten switches and the graph export folder of
// the main program's settings record. Save reads the record as it is stored
// at that moment, puts the dialog's values over it and writes it back, so
// what the main program stored meanwhile stays; a write that does not take
// is reported and the dialog stays open.

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace hx {
class SettingsStore;
}

// The values the editor handles.
struct TunerValues {
    int multiThreadMixer = 1;
    int gpu = 1;
    int use32Bits = 0;
    int vmr = 0;
    int graphSave = 0;
    int aviSplitter = 1;
    int dvFilters = 1;
    int waveParser = 1;
    int dvEncoders = 1;
    int audioResample = 1;  // kept for the session only: the record stores no such value
    std::string folder;

    bool operator==(const TunerValues&) const = default;
};

// The values of the stored record (its defaults where values are missing).
TunerValues LoadTunerValues(hx::SettingsStore& store);
// The switches "Default" sets; the 32-bit mode and the folder stay.
void ApplyTunerDefaults(TunerValues* values);
// Writes values over the record as stored now. False, with the reason in
// *error, when the folder is too long or the store did not take the values.
bool SaveTunerValues(hx::SettingsStore& store, const TunerValues& values, std::string* error);

class TunerDialog : public QDialog {
    Q_OBJECT
public:
    // store: where the record lives (not owned).
    explicit TunerDialog(hx::SettingsStore& store, QWidget* owner = nullptr);

    void Save();
    void Defaults();
    void ChooseFolder();

    QCheckBox* Switch(int id) const;
    QLineEdit* Folder() const { return m_folder; }
    const TunerValues& Values() const { return m_values; }

private:
    void ToControls();
    void FromControls();

    hx::SettingsStore& m_store;
    TunerValues m_values;
    QCheckBox* m_mixer = nullptr;
    QCheckBox* m_gpu = nullptr;
    QCheckBox* m_bits32 = nullptr;
    QCheckBox* m_vmr = nullptr;
    QCheckBox* m_graphSave = nullptr;
    QLineEdit* m_folder = nullptr;
};

void RegisterTunerTexts();
