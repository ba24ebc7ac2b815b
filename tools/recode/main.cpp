// HalvexRecode64: converts a list of media files into the formats the player
// plays best, through the external analyser and encoder.
//   HalvexRecode64 [output folder][, list file]
// Started with a command line (by the main program), it runs once per user
// and reports every file it writes to the main program.
#include <QApplication>
#include <cstdio>

#include "common/core/ProgramFolders.h"
#include "common/kit/KitStyle.h"
#include "common/kit/ThemeColors.h"
#include "platform/core/SingleInstance.h"
#include "tools/recode/RecodeDialog.h"
#include "tools/recode/RecodeStart.h"
#include "tools/recode/RecodeTargets.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const std::string line = JoinArguments(argc, argv);
    hx::SingleInstanceLock instance;
    // A second start with a command line ends at once: the first one runs on
    // and the main program brings it to the front.
    if (!line.empty() && !instance.acquire(kRecodeInstanceName)) return 0;

    InitProgramFolders(false);
    LoadThemeColors(nullptr);
    QApplication app(argc, argv);
    SelectRecodeLanguage();
    hx::kit::InstallKitStyle(app);
    ChangeToProgramDir();

    RecodeDialogSetup setup;
    setup.commandLine = ParseRecodeCommandLine(line);
    setup.targets = &LoadRecodeTargets;
    setup.readSettings = &ReadRecodeSettings;
    CHalvexRecodeDlg dialog(std::move(setup));
    dialog.DoModal();
    UnloadRecodeTargets();
    return 0;
}
