#include "plugins/Device_NdiReceive/NdiSourceDialog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/kit/TextFit.h"
#include "platform/core/Clock.h"
#include "platform/devices/ndi/NdiSourceSearch.h"
#include "plugins/framework/DeviceStrings.h"

namespace {

std::atomic<int> g_searchMs{8000};

// One search at a time in the process, whichever dialog started it.
std::mutex g_searchLock;
bool g_searchRunning = false;

QString Text(const char* english, const char* italian) {
    return QString::fromUtf8(DeviceUiItalian() ? italian : english);
}

QString Table(unsigned id, const char* fallback) {
    const std::string text = DeviceString(id);
    return QString::fromStdString(text.empty() ? fallback : text);
}

void EndSearchMark() {
    std::lock_guard<std::mutex> lock(g_searchLock);
    g_searchRunning = false;
}

}  // namespace

struct NdiSourceDialog::Search {};

void NdiSourceDialog::SetSearchTimeForTesting(int ms) {
    g_searchMs = ms;
}

bool NdiSourceDialog::AnySearchRunning() {
    std::lock_guard<std::mutex> lock(g_searchLock);
    return g_searchRunning;
}

NdiSourceDialog::NdiSourceDialog(QWidget* parent, NdiSourceSettings* record, int index)
    : QDialog(parent), m_record(record), m_index(index) {
    setWindowTitle(Text("Source Settings", "Impostazioni sorgente"));

    m_edit = new QLineEdit(this);
    m_list = new QTreeWidget(this);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({Table(59021, "Num."), Table(59022, "Name")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(true);
    m_list->setMinimumHeight(m_list->fontMetrics().height() * 8);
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

    if (m_record) {
        ReadNdiSourceSettings(m_record, m_index);
        m_source.assign(m_record->source, strnlen(m_record->source, sizeof m_record->source));
        m_number = m_record->iStreamNum;
    }
    m_edit->setText(QString::fromStdString(m_source));
    hx::kit::FitTexts(this);
    Rescan();
}

NdiSourceDialog::~NdiSourceDialog() {
    // The search works on this dialog's results: it ends first.
    if (m_search) m_searchThread.finish(15000);
    WriteNdiSourceSettings(m_record, m_index);
}

bool NdiSourceDialog::Searching() const {
    return m_searchThread.running();
}

void NdiSourceDialog::SetStatus(const QString& text) {
    m_status->setText(text);
}

bool NdiSourceDialog::Rescan() {
    {
        std::lock_guard<std::mutex> lock(g_searchLock);
        if (g_searchRunning) return false;
        g_searchRunning = true;
    }
    m_searchThread.join(0);
    m_search = std::make_shared<Search>();
    SetStatus(Table(59023, "NDI Source Search STARTED...  Wait..."));
    QPointer<NdiSourceDialog> self(this);
    const int searchMs = g_searchMs.load();
    const bool started = m_searchThread.start(
        [self, searchMs](hx::Event& stop) {
            auto post = [self](auto work) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, work] {
                        if (self) work(self.data());
                    },
                    Qt::QueuedConnection);
            };
            std::vector<NDIStream> found;
            const bool searched =
                SearchNdiSources(static_cast<uint32_t>(searchMs), stop, &found, [post] {
                    post([](NdiSourceDialog* d) {
                        d->m_rescan->setEnabled(false);
                        d->m_ok->setEnabled(false);
                    });
                });
            EndSearchMark();
            if (!searched) {
                post([](NdiSourceDialog* d) {
                    d->SetStatus(Table(59024, "NDI Source Search ERROR."));
                });
                return;
            }
            post([found](NdiSourceDialog* d) { d->SearchEnded(found); });
        },
        "ndi-search");
    if (!started) {
        EndSearchMark();
        SetStatus(Table(59024, "NDI Source Search ERROR."));
    }
    return started;
}

void NdiSourceDialog::SearchEnded(const std::vector<NDIStream>& found) {
    m_rescan->setEnabled(true);
    m_ok->setEnabled(true);
    QString status = Table(59032, "NDI Tot Source Found: %d");
    status.replace("%d", QString::number(found.size()));
    SetStatus(status);
    m_found = found;
    m_list->clear();
    for (size_t i = 0; i < m_found.size(); ++i) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::number(m_found[i].number + 1));
        item->setText(1, QString::fromStdString(m_found[i].name));
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
}

void NdiSourceDialog::Pick(QTreeWidgetItem* item) {
    if (!item) return;
    const int row = item->data(0, Qt::UserRole).toInt();
    if (row < 0 || static_cast<size_t>(row) >= m_found.size()) return;
    m_source = m_found[static_cast<size_t>(row)].name;
    m_number = m_found[static_cast<size_t>(row)].number;
    m_edit->setText(QString::fromStdString(m_source));
}

void NdiSourceDialog::accept() {
    m_source = m_edit->text().toStdString();
    if (m_record) {
        std::snprintf(m_record->source, sizeof m_record->source, "%s", m_source.c_str());
        m_record->iStreamNum = m_number;
        WriteNdiSourceSettings(m_record, m_index);
    }
    QDialog::accept();
}
