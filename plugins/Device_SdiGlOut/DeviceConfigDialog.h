// The DeckLink output's settings dialog: the connector, black level, key mode
// and tile choice of one board's record (and the hidden preview delays). Used
// modal for one device and modeless as the plug-in's panel. Ok stores and
// saves; Set Default resets the board values and saves at once; Escape and
// the window's close button cancel without storing.
#pragma once

#include <QDialog>

#include "plugins/Device_SdiGlOut/DeckLinkOutSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;

class DeviceConfigDialog : public QDialog {
public:
    // record is not owned; modeless panels hide on Ok and on cancel.
    DeviceConfigDialog(QWidget* parent, DeckLinkOutSettings* record, int index,
                       bool modeless = false);
    ~DeviceConfigDialog() override;  // saves the record

    // Reloads the record from the settings store and shows it.
    void Reload();
    void SetDefault();
    void accept() override;
    void reject() override;

    QComboBox* Connector() const { return m_connector; }
    QButtonGroup* BlackLevel() const { return m_blackLevel; }
    QButtonGroup* KeyMode() const { return m_keyMode; }
    QCheckBox* TileMode() const { return m_tile; }
    QComboBox* AudioDelay() const { return m_audioDelay; }
    QComboBox* VideoDelay() const { return m_videoDelay; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* DefaultButton() const { return m_default; }

private:
    void ShowMirror();
    void TakeControls();
    void MirrorToRecord();

    DeckLinkOutSettings* m_record;
    int m_index;
    bool m_modeless;
    DeckLinkOutSettings m_mirror;
    QComboBox* m_connector = nullptr;
    QButtonGroup* m_blackLevel = nullptr;
    QButtonGroup* m_keyMode = nullptr;
    QCheckBox* m_tile = nullptr;
    QComboBox* m_audioDelay = nullptr;
    QComboBox* m_videoDelay = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_default = nullptr;
};
