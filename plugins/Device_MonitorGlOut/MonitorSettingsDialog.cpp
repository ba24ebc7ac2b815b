/*
 * Shows a settings record in combo boxes and a check box and writes edits back to it at once,
 * while storing happens separately. The constructor builds the controls but does not fill them
 * from the record, so ShowSettings has to run before the user sees the dialog. After that, each
 * change of monitor, scale or top-most choice runs ReadControls, and accept and the destructor
 * save the record under the device index. The record is borrowed through a pointer and must
 * outlive the dialog.
 */
#include "plugins/Device_MonitorGlOut/MonitorSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "plugins/PreviewOutput/PanelStyle.h"

MonitorSettingsDialog::MonitorSettingsDialog(QWidget* parent, MonitorOutSettings* settings,
                                             int deviceIndex)
    : QDialog(parent), m_settings(settings), m_deviceIndex(deviceIndex) {
    setWindowTitle(PanelText("Device Settings", "Impostazioni dispositivo"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    ApplyPanelStyle(this);

    // The screens the system has, in its order, with their sizes.
    m_monitor = new QComboBox(this);
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QSize size = screens[i]->geometry().size();
        // Labels count from 1 but the record holds the list index, so "Monitor 1" is stored as 0.
        m_monitor->addItem(
            QStringLiteral("Monitor %1 (%2 x %3)").arg(i + 1).arg(size.width()).arg(size.height()));
    }
    m_sharedNote = new QLabel(PanelText("Only one screen is connected: the output window shares "
                                        "it with the program's window.",
                                        "C'è un solo schermo collegato: la finestra di uscita lo "
                                        "condivide con la finestra del programma."),
                              this);
    m_sharedNote->setWordWrap(true);
    // Decided once, at construction; a screen connected later changes neither the note nor the
    // list.
    m_sharedNote->setVisible(screens.size() <= 1);
    m_format = new QComboBox(this);
    m_format->addItems({"Composite", "Component SMPTE", "Component Betacam", "SVideo SMPTE"});
    m_scale = new QComboBox(this);
    m_scale->addItems({"Scale with current A/R", "Scale to max X/Y"});
    m_topmost =
        new QCheckBox(PanelText("Use Top Most Window", "Usa finestra sempre in primo piano"), this);

    auto* group =
        new QGroupBox(PanelText("Full Screen resolution:", "Risoluzione schermo intero:"), this);
    auto* grid = new QGridLayout(group);
    grid->addWidget(
        new QLabel(PanelText("Selected Output Monitor", "Monitor uscita selezionato"), group), 0,
        0);
    grid->addWidget(m_monitor, 0, 1);
    grid->addWidget(
        new QLabel(PanelText("Selected Output Format", "Formato uscita selezionato"), group), 1, 0);
    grid->addWidget(m_format, 1, 1);
    grid->addWidget(new QLabel(PanelText("Scale Mode", "Modo scala"), group), 2, 0);
    grid->addWidget(m_scale, 2, 1);
    grid->addWidget(m_topmost, 3, 0, 1, 2);

    // The second button only closes the window: it is labelled so.
    QDialogButtonBox* buttons = OkCancelButtons(this, &m_ok, &m_cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(m_sharedNote);
    layout->addWidget(buttons);

    // Connected after the lists are filled, because adding the first item already selects it and
    // would overwrite the record.
    auto edited = [this] {
        if (!m_showing) ReadControls();
    };
    connect(m_monitor, &QComboBox::currentIndexChanged, this, edited);
    connect(m_scale, &QComboBox::currentIndexChanged, this, edited);
    connect(m_topmost, &QCheckBox::toggled, this, edited);
}

MonitorSettingsDialog::~MonitorSettingsDialog() {
    SaveMonitorOutSettings(m_settings, m_deviceIndex);
}

void MonitorSettingsDialog::ShowSettings() {
    // Setting a control emits its change signal at once. Without this flag, setting the monitor
    // would run ReadControls and replace scaleMode with the list's old choice before it is read
    // below.
    m_showing = true;
    // A monitor not chosen yet or gone shows as the last one, where the
    // output goes then.
    const int monitor = m_settings->monitor;
    // With two screens, a stored 2 or -1 selects index 1; with no screens the result is -1, no
    // selection.
    m_monitor->setCurrentIndex(
        monitor >= 0 && monitor < m_monitor->count() ? monitor : m_monitor->count() - 1);
    const int scale = m_settings->scaleMode;
    // An unknown scale number selects nothing, so ReadControls leaves it as stored.
    m_scale->setCurrentIndex(scale >= 0 && scale < m_scale->count() ? scale : -1);
    m_topmost->setChecked(m_settings->topmost != 0);
    m_showing = false;
}

void MonitorSettingsDialog::ReadControls() {
    // A list without a choice keeps the record's value.
    if (m_monitor->currentIndex() >= 0) m_settings->monitor = m_monitor->currentIndex();
    if (m_scale->currentIndex() >= 0) m_settings->scaleMode = m_scale->currentIndex();
    m_settings->topmost = m_topmost->isChecked() ? 1 : 0;
}

void MonitorSettingsDialog::accept() {
    // Also takes choices the user never touched: a stored monitor 2 shown as 0 on a single screen
    // is saved as 0.
    ReadControls();
    SaveMonitorOutSettings(m_settings, m_deviceIndex);
    QDialog::accept();
}

void MonitorSettingsDialog::reject() {
    // Hiding a panel emits no rejected or finished signal. Neither branch restores the record, so
    // edits already made stay in it.
    if (isModal())
        QDialog::reject();
    else
        hide();
}
