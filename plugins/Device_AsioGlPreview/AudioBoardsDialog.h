// The preview's audio settings: one board for each of the eight channel
// pairs, chosen from the system's renderers and the drivers' output pairs.
// Every change is written at once.
#pragma once

#include <QDialog>

#include "plugins/Device_AsioGlPreview/AudioPreviewSettings.h"

class QComboBox;
class QPushButton;

class AudioBoardsDialog : public QDialog {
public:
    AudioBoardsDialog(QWidget* parent, AudioPreviewSettings* settings);

    // Lists the boards again (a current driver is unloaded), fills the
    // combos and selects the record's boards.
    void Initialise();
    // Record -> combos.
    void SelectFromSettings();
    // A combo chose an entry: resolves the choice, stores eight boards.
    void Chosen(int combo);

    QComboBox* Combo(int pair) const { return m_combos[pair]; }
    QPushButton* CancelButton() const { return m_cancel; }

    // Cancel and Escape: a panel only hides; a modal run ends.
    void reject() override;

private:
    AudioPreviewSettings* m_settings;
    QComboBox* m_combos[kAudioBoards] = {};
    QPushButton* m_cancel = nullptr;
    int m_lastChosen = 0;
    bool m_filling = false;
};
