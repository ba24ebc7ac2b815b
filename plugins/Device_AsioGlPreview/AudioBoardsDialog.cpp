/*
 * Lets the user pick a board for each channel pair and keeps combos, board list and settings
 * record in step. Initialise rebuilds the list and fills the combos, so a combo index is also an
 * index into AudioBoardList; SelectFromSettings then shows the record. A user's change goes
 * through Chosen, which resolves conflicts and writes the record. m_filling marks changes made by
 * the code itself, which must not reach Chosen.
 */
#include "plugins/Device_AsioGlPreview/AudioBoardsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "plugins/Device_AsioGlPreview/AudioBoards.h"
#include "plugins/PreviewOutput/PanelStyle.h"

AudioBoardsDialog::AudioBoardsDialog(QWidget* parent, AudioPreviewSettings* settings)
    : QDialog(parent), m_settings(settings) {
    setWindowTitle(PanelText("Device Settings", "Impostazioni dispositivo"));
    ApplyPanelStyle(this);
    auto* group = new QGroupBox(
        PanelText("Select Output Audio Boards", "Seleziona schede audio di uscita"), this);
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < kAudioBoards; ++i) {
        const QString label =
            PanelText("Channel  %1-%2  Output Board", "Canali  %1-%2  scheda di uscita")
                .arg(2 * i + 1)
                .arg(2 * i + 2);
        grid->addWidget(new QLabel(label, group), i, 0);
        m_combos[i] = new QComboBox(group);
        m_combos[i]->setMinimumContentsLength(24);
        grid->addWidget(m_combos[i], i, 1);
        connect(m_combos[i], &QComboBox::currentIndexChanged, this, [this, i] {
            if (!m_filling) Chosen(i);
        });
    }
    QDialogButtonBox* buttons = OkCancelButtons(this, nullptr, &m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
}

void AudioBoardsDialog::Initialise() {
    // Comes before the combos are filled, as their items are taken from the rebuilt list in the
    // same order.
    ListAudioBoards();
    m_filling = true;
    for (QComboBox* combo : m_combos) {
        combo->clear();
        for (const AudioBoardEntry& e : AudioBoardList())
            combo->addItem(QString::fromStdString(BoardItemText(e)));
        combo->setCurrentIndex(0);
    }
    m_filling = false;
    SelectFromSettings();
}

void AudioBoardsDialog::SelectFromSettings() {
    m_filling = true;
    for (int i = 0; i < kAudioBoards; ++i) {
        // Pairs beyond boardCount show as disabled, and so does a board that is no longer listed.
        // The record itself is not touched here, so a missing board stays stored until a combo is
        // changed.
        const int entry = i < m_settings->boardCount
            ? FindBoardEntry(AudioBoardList(), m_settings->boards[i])
            : 0;
        // The list may have been rebuilt since the combos were filled, so an index past the
        // combo's items falls back to 0.
        m_combos[i]->setCurrentIndex(entry < m_combos[i]->count() ? entry : 0);
    }
    m_filling = false;
}

void AudioBoardsDialog::Chosen(int combo) {
    const std::vector<AudioBoardEntry>& list = AudioBoardList();
    if (list.empty()) return;
    m_lastChosen = m_combos[combo]->currentIndex();
    int selections[kAudioBoards];
    for (int k = 0; k < kAudioBoards; ++k) selections[k] = m_combos[k]->currentIndex();
    ResolveBoardChoice(list, m_lastChosen, selections);
    // Without the flag, each combo reset below would call Chosen again as if the user had picked
    // its new entry.
    m_filling = true;
    for (int k = 0; k < kAudioBoards; ++k) {
        m_combos[k]->setCurrentIndex(selections[k]);
        m_settings->boards[k] = list[static_cast<size_t>(selections[k])];
    }
    m_filling = false;
    // All the pairs were stored above, disabled ones included, so the count covers the whole
    // array.
    m_settings->boardCount = kAudioBoards;
    WriteAudioPreviewSettings(m_settings);
}

void AudioBoardsDialog::reject() {
    if (isModal())
        QDialog::reject();
    else
        hide();
}
