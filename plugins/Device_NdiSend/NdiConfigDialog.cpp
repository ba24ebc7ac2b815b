/*
 * Edits the source name in a settings record that the caller owns and must keep alive as long as
 * the dialog. The constructor builds the widgets and fills the name field from the record. Ok
 * copies the text back and saves at once, while the other ways out leave the record alone. The
 * destructor saves whatever the record then holds.
 */
#include "plugins/Device_NdiSend/NdiConfigDialog.h"

#include <cstring>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "plugins/framework/DeviceStrings.h"

namespace {
QString Text(const char* english, const char* italian) {
    return QString::fromUtf8(DeviceUiItalian() ? italian : english);
}
}  // namespace

NdiConfigDialog::NdiConfigDialog(QWidget* parent, NdiSendSettings* record, int index, bool modeless)
    : QDialog(parent), m_record(record), m_index(index), m_modeless(modeless) {
    setWindowTitle(Text("Source Settings", "Impostazioni sorgente"));
    setStyleSheet(
        "QDialog { background-color: rgb(96,96,96); color: rgb(245,245,245); }"
        "QLabel, QPushButton { background-color: rgb(40,40,46); color: rgb(245,245,245); }"
        "QLineEdit { background-color: rgb(30,30,35); color: rgb(245,245,245); }");
    m_name = new QLineEdit(this);
    // Counts UTF-16 units, not bytes, so accept() still has to measure the UTF-8 form.
    m_name->setMaxLength(kNdiSourceNameSize - 1);
    m_ok = new QPushButton("Ok", this);
    m_default = new QPushButton(Text("Set Default", "Imposta predefinito"), this);
    m_search = new QPushButton(Text("Search...", "Cerca..."), this);
    m_ok->setDefault(true);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(Text("Current NDI Source ", "Sorgente NDI corrente "), this));
    row->addWidget(m_name, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_search);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_default);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_default, &QPushButton::clicked, this, [this] { reject(); });
    ShowRecord();
}

NdiConfigDialog::~NdiConfigDialog() {
    SaveNdiSendSettings(m_record, m_index);
}

void NdiConfigDialog::ShowRecord() {
    if (m_record) m_name->setText(QString::fromUtf8(m_record->sourceName));
}

void NdiConfigDialog::accept() {
    if (m_record) {
        // Cut whole characters until the UTF-8 text fits the record's field.
        QString name = m_name->text();
        QByteArray text = name.toUtf8();
        // 254 letters of two bytes each give 508 bytes and are cut to 127 letters, 254 bytes.
        while (text.size() > kNdiSourceNameSize - 1) {
            name.chop(1);
            text = name.toUtf8();
        }
        // Clearing the field first leaves a terminating zero after even the longest name of 254
        // bytes.
        std::memset(m_record->sourceName, 0, sizeof m_record->sourceName);
        std::memcpy(m_record->sourceName, text.constData(), static_cast<size_t>(text.size()));
        SaveNdiSendSettings(m_record, m_index);
    }
    // The modeless panel is only hidden, so its owner can show it again; the modal dialog needs
    // QDialog's version to give exec() its result.
    if (m_modeless)
        hide();
    else
        QDialog::accept();
}

void NdiConfigDialog::reject() {
    if (m_modeless)
        hide();
    else
        QDialog::reject();
}
