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
#include "common/link/ExtLinkEndpoints.h"
#include "platform/core/SingleInstance.h"
#include "tools/recode/RecodeDialog.h"
#include "tools/recode/RecodeStart.h"
#include "tools/recode/RecodeTargets.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const std::string line = JoinArguments(argc, argv);
    // Read before any thread starts: the main program that started this one
    // hands down where to listen and where it listens.
    const hx::link::HandedEndpoint handed = hx::link::TakeHandedEndpoint();
    hx::SingleInstanceLock instance;
    // A second start with a command line ends at once: the first one runs on
    // and the main program brings it to the front. One tool per running
    // main program: another main program's start gets a tool of its own.
    if (!line.empty() && !instance.acquire(RecodeInstanceName(handed.peerPort))) return 0;

    InitProgramFolders(false);
    LoadThemeColors(nullptr);
    QApplication app(argc, argv);
    SelectRecodeLanguage();
    hx::kit::InstallKitStyle(app);
    ChangeToProgramDir();

    RecodeDialogSetup setup;
    // The log is the user's, beside the main program's: the program folder
    // (the current folder from here on) is only read.
    setup.logFile = RecodeLogFile();
    setup.commandLine = ParseRecodeCommandLine(line);
    if (handed.peerPort != 0) {
        setup.linkSocket = handed.socket;
        setup.peerPort = handed.peerPort;
    }
    setup.targets = &LoadRecodeTargets;
    setup.readSettings = &ReadRecodeSettings;
    CHalvexRecodeDlg dialog(std::move(setup));
    dialog.DoModal();
    UnloadRecodeTargets();
    return 0;
}
