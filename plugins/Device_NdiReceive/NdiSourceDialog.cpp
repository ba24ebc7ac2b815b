/*
 * Lets the user type an NDI source or pick one from a network search, and stores the choice for
 * one device. The constructor loads the device's settings, builds the widgets and starts a search
 * at once. When the search ends, its result goes through the ended callback into the list, and a
 * click copies the chosen entry into the text field. Accepting takes whatever that field then
 * holds, writes it to the caller's record and saves the record.
 */
#include "plugins/Device_NdiReceive/NdiSourceDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/kit/TextFit.h"
#include "platform/core/Clock.h"
#include "platform/devices/ndi/NdiSourceList.h"
#include "plugins/framework/DeviceStrings.h"

namespace {

QString Text(const char* english, const char* italian) {
    return QString::fromUtf8(DeviceUiItalian() ? italian : english);
}

// The string table wins; the English fallback is used only when the table gives an empty text for
// the id.
QString Table(unsigned id, const char* fallback) {
    const std::string text = DeviceString(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}

}  // namespace

// Carries no data: a non-null m_search only tells the destructor that this dialog has tried to
// start a search.
struct NdiSourceDialog::Search {};

bool NdiSourceDialog::AnySearchRunning() {
    return NdiSourceSearchRunning();
}

NdiSourceDialog::NdiSourceDialog(QWidget* parent, NdiSourceSettings* record, int index,
                                 int searchMs)
    : QDialog(parent), m_record(record), m_index(index), m_nSearchMs(std::max(searchMs, 0)) {
    setWindowTitle(Text("Source Settings", "Impostazioni sorgente"));

    m_edit = new QLineEdit(this);
    m_list = MakeNdiSourceList(this, Table(59021, "Num."), Table(59022, "Name"));
    m_status = new QLabel(this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setWordWrap(true);
    m_rescan = new QPushButton(Text("Rescan", "Nuova ricerca"), this);
    m_ok = new QPushButton("Ok", this);
    m_ok->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Text("Current NDI Source ", "Sorgente NDI attuale"), this));
    layout->addWidget(m_edit);
    layout->addWidget(new QLabel(
        Text("NDI source detected on local Network", "Sorgenti NDI trovate sulla rete locale"),
        this));
    layout->addWidget(m_list);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_rescan);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);

    connect(m_rescan, &QPushButton::clicked, this, [this] { Rescan(); });
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { Pick(item); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        Pick(item);
        accept();
    });

    // The record is refilled from the stored settings of this index, so whatever the caller had in
    // it is overwritten. With a null record the dialog still works, but the field starts empty and
    // nothing is stored.
    if (m_record) {
        ReadNdiSourceSettings(m_record, m_index);
        // strnlen stops at 256 bytes, so a source that fills the array without a terminator is not
        // read past its end.
        m_source.assign(m_record->source, strnlen(m_record->source, sizeof m_record->source));
        m_number = m_record->iStreamNum;
    }
    m_edit->setText(QString::fromStdString(m_source));
    hx::kit::FitTexts(this);
    // This comes last because Rescan uses the status label and both buttons. Its result is
    // ignored: while another dialog's search runs, this one opens with an empty list.
    Rescan();
}

NdiSourceDialog::~NdiSourceDialog() {
    // The search works on this dialog's results: it ends first.
    if (m_search) m_searchThread.finish(15000);
    WriteNdiSourceSettings(m_record, m_index);
}

// Looks at this dialog's own thread only, while AnySearchRunning covers the whole process.
bool NdiSourceDialog::Searching() const {
    return m_searchThread.running();
}

void NdiSourceDialog::SetStatus(const QString& text) {
    m_status->setText(text);
}

bool NdiSourceDialog::Rescan() {
    if (NdiSourceSearchRunning()) return false;
    m_search = std::make_shared<Search>();
    SetStatus(Table(59023, "NDI Source Search STARTED...  Wait..."));
    NdiSearchCalls calls;
    calls.busy = {m_rescan, m_ok};
    calls.ended = [this](bool searched, std::vector<NdiFoundSource> found) {
        if (searched)
            SearchEnded(found);
        else
            SetStatus(Table(59024, "NDI Source Search ERROR."));
    };
    switch (StartNdiSourceSearch(m_searchThread, this, static_cast<uint32_t>(m_nSearchMs),
                                 std::move(calls))) {
    case NdiSearchStart::Started: return true;
    case NdiSearchStart::Busy: return false;
    case NdiSearchStart::Failed: break;
    }
    SetStatus(Table(59024, "NDI Source Search ERROR."));
    return false;
}

void NdiSourceDialog::SearchEnded(const std::vector<NDIStream>& found) {
    m_rescan->setEnabled(true);
    m_ok->setEnabled(true);
    QString status = Table(59032, "NDI Tot Source Found: %d");
    // The count replaces the text "%d" instead of going through a printf call, so a table string
    // without it simply shows no number.
    status.replace("%d", QString::number(found.size()));
    SetStatus(status);
    m_found = found;
    FillNdiSourceList(m_list, m_found);
}

void NdiSourceDialog::Pick(QTreeWidgetItem* item) {
    if (!item) return;
    // The item carries its index into m_found as user data; the range check drops an item whose
    // index does not fit the current results.
    const int row = item->data(0, Qt::UserRole).toInt();
    if (row < 0 || static_cast<size_t>(row) >= m_found.size()) return;
    m_source = m_found[static_cast<size_t>(row)].name;
    m_number = m_found[static_cast<size_t>(row)].number;
    m_edit->setText(QString::fromStdString(m_source));
}

void NdiSourceDialog::accept() {
    // The field is read again because the user may have edited it after a pick. m_number is not
    // reset by typing, so it keeps the last picked or loaded number.
    m_source = m_edit->text().toStdString();
    if (m_record) {
        // Cuts a longer text to 255 bytes and always terminates it.
        std::snprintf(m_record->source, sizeof m_record->source, "%s", m_source.c_str());
        m_record->iStreamNum = m_number;
        WriteNdiSourceSettings(m_record, m_index);
    }
    QDialog::accept();
}
