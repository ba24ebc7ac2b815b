// AdvancedTuner: edits a few advanced switches of the main program's
// settings record outside the main program. No command line.
#include <QApplication>

#include "platform/registry/SettingsStore.h"
#include "tools/advanced-tuner/TunerDialog.h"
#include "tools/aux-common/ToolSupport.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    hx::tool::SelectToolLanguage();
    TunerDialog dialog(hx::SettingsStore::instance());
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
