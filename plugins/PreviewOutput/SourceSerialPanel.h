// The settings panel the trim and renderer outputs share: an SDI input and a
// serial port set-up (port and editable baud rate). Every change is stored at
// once through the panel's Store(); filling the controls from the record
// stores nothing.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QString>
#include <QStringList>

class QComboBox;

class SourceSerialPanel : public QDialog {
public:
    // The labels of the panel's controls (already in the user's language).
    struct Labels {
        QString title;  // window title and heading
        QString selectInput;
        QString serialGroup;
        QString port;
        QString rate;
    };

    QComboBox* SourceList() const { return m_source; }
    QComboBox* PortList() const { return m_port; }
    QComboBox* RateList() const { return m_rate; }

    virtual void Store() = 0;  // controls -> record, written at once
    void Default();  // the first port and 9600, written at once

    void reject() override { hide(); }  // Cancel and Escape only hide

protected:
    // The controls go after the panel that stores them: nothing stores then.
    ~SourceSerialPanel() override { m_showing = true; }

    // `ports` fills the port list; `standard` are the box's own buttons
    // beside "Select" and "Default".
    SourceSerialPanel(QWidget* parent, const Labels& labels, const QStringList& ports,
                      QDialogButtonBox::StandardButtons standard);

    // Record -> controls; an index outside its list selects nothing.
    void ShowControls(int source, int port, int rate);
    // The typed baud rate, 0 when it is not a number.
    int EnteredRate() const;

    QComboBox* m_source = nullptr;
    QComboBox* m_port = nullptr;
    QComboBox* m_rate = nullptr;
    bool m_showing = false;  // true while the controls are filled from the record
};
