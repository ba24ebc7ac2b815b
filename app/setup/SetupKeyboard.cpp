#include "app/setup/SetupKeyboard.h"

#include <QAction>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/setup/AcceleratorTable.h"
#include "app/setup/SetupPages.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/StringTable.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"

SetupKeyboard::SetupKeyboard(QWidget* parent, hx::setup::SetupServices& services,
                             const std::vector<hx::accel::Entry>* table)
    : CSetupPage(11128, parent, services), m_pTable(table) {}

void SetupKeyboard::OnInitDialog() {
    m_pList = new QTableWidget(0, 3, this);
    hx::kit::SetControlId(m_pList, 1005);
    // The list fills the page. The key columns are as wide as their texts
    // and always in view; the description takes the rest of the width, a
    // description longer than that ends in "..." and shows whole as its tip.
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, Du(0, 1, 0, 0).top(), 0, 0);
    box->addWidget(m_pList);
    m_pList->setHorizontalHeaderLabels({QString::fromStdString(hx::translateText("Description")),
                                        QString::fromStdString(hx::translateText("Shift Key")),
                                        QString::fromStdString(hx::translateText("Key"))});
    QHeaderView* header = m_pList->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_pList->setTextElideMode(Qt::ElideRight);
    m_pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pList->verticalHeader()->hide();
    m_pList->verticalHeader()->setDefaultSectionSize(m_pList->fontMetrics().height() + 4);
    m_pList->setWordWrap(false);
    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->setFrameShape(QFrame::StyledPanel);
    QPalette pal = m_pList->palette();
    pal.setColor(QPalette::Base, QColor(40, 40, 46));
    pal.setColor(QPalette::Window, QColor(40, 40, 46));
    pal.setColor(QPalette::Text, QColor(250, 250, 250));
    // Keep the selection visible when the list has no focus.
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    m_pList->setPalette(pal);
    // The list offers its own export, the same as Ctrl+Shift+K.
    m_pExport = new QAction(
        QString::fromStdString(hx::statusTextOf(hx::loadString(hx::cmd::EXPORT_VIRT_KEY))),
        m_pList);
    connect(m_pExport, &QAction::triggered, this,
            [this] { hx::setup::ExportHotKeyList(this, m_pTable); });
    m_pList->addAction(m_pExport);
    m_pList->setContextMenuPolicy(Qt::ActionsContextMenu);
    FillShortcutList();
}

void SetupKeyboard::ShowInParent(QWidget* parent) {
    CChildDialog::ShowInParent(parent);
    LoadFromSettings();
}

void SetupKeyboard::LoadFromSettings() {
    LoadStored();
}

void SetupKeyboard::FillShortcutList() {
    m_pList->setRowCount(0);
    if (m_pTable == nullptr) return;
    for (const hx::accel::Entry& e : *m_pTable) {
        if (e.command == 0) continue;
        const int row = m_pList->rowCount();
        m_pList->insertRow(row);
        auto* description =
            new QTableWidgetItem(QString::fromStdString(hx::accel::DescriptionOf(e.command)));
        description->setToolTip(description->text());
        m_pList->setItem(row, 0, description);
        // The list speaks the program's language; the exported key list
        // keeps its fixed English wording.
        m_pList->setItem(row, 1,
                         new QTableWidgetItem(QString::fromStdString(
                             hx::translateText(hx::accel::ModifierText(e)))));
        m_pList->setItem(row, 2,
                         new QTableWidgetItem(QString::fromStdString(hx::accel::KeyText(e))));
    }
}

#include "moc_SetupKeyboard.cpp"
