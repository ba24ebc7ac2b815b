// "HotKey" page of the settings window: the program's keyboard shortcuts,
// read-only, one row per entry of the accelerator table it is handed.
#pragma once

#include <vector>

#include "app/setup/AcceleratorTable.h"
#include "app/setup/SetupPageBase.h"

class QAction;
class QTableWidget;

class SetupKeyboard : public CSetupPage {
    Q_OBJECT
public:
    // services: what the page asks of the program; table: the shortcuts
    // listed (none: an empty list). Both must outlive the page.
    SetupKeyboard(QWidget* parent, hx::setup::SetupServices& services,
                  const std::vector<hx::accel::Entry>* table = &hx::accel::ProgramTable());

    // Base operation, then the settings are read again; the list stays as
    // it was built.
    void ShowInParent(QWidget* parent) override;
    void LoadFromSettings() override;
    void SaveToSettings() override {}

    // Rebuilds the rows from the page's table (nothing without one).
    void FillShortcutList();
    QTableWidget* List() const { return m_pList; }
    // The list's context-menu item "Export HotKey to Txt File" (33678).
    QAction* ExportAction() const { return m_pExport; }

protected:
    void OnInitDialog() override;

private:
    QTableWidget* m_pList = nullptr;
    QAction* m_pExport = nullptr;
    const std::vector<hx::accel::Entry>* const m_pTable;
};
