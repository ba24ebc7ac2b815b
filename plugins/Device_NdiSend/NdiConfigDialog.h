// The NDI output's source-name dialog: Ok stores the name and saves the
// record; Set Default (the cancel button), Escape and closing leave it as it
// was. Used modal for one device and modeless as the plug-in's panel.
#pragma once

#include <QDialog>

#include "plugins/Device_NdiSend/NdiSend.h"

class QLineEdit;
class QPushButton;

class NdiConfigDialog : public QDialog {
public:
    NdiConfigDialog(QWidget* parent, NdiSendSettings* record, int index, bool modeless = false);
    ~NdiConfigDialog() override;  // saves the record

    void ShowRecord();
    void accept() override;
    void reject() override;

    QLineEdit* NameEdit() const { return m_name; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* DefaultButton() const { return m_default; }
    QPushButton* SearchButton() const { return m_search; }

private:
    NdiSendSettings* m_record;
    int m_index;
    bool m_modeless;
    QLineEdit* m_name = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_default = nullptr;
    QPushButton* m_search = nullptr;
};
