// OrvaneViewer: the 3D stage viewer.
//   OrvaneViewer [project path][,further items]
// The main program starts it with "path,extra"; only the path is used. Without
// one, the last project opened is shown.
#include <QApplication>
#include <cstdio>
#include <string>

#include "common/core/ProgramFolders.h"
#include "common/kit/KitStyle.h"
#include "common/kit/ThemeColors.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "viewer/app/ViewerMainWindow.h"
#include "viewer/document/SceneDescription.h"

int main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line.push_back(' ');
        line += argv[i];
    }
    InitProgramFolders(false);
    LoadThemeColors(nullptr);
    QApplication app(argc, argv);
    // The language of the main program's language file beside the program.
    uint16_t language = LanguageFromFile();
    if (language == 0) language = hx::kLangEnglish;
    g_nUiLanguage.store(language);
    hx::installQtTranslations(language);
    hx::kit::InstallKitStyle(app);

    ViewerMainWindow::Options options;
    options.projectPath = ViewerMainWindow::PathFromCommandLine(line);
    options.folders = ViewerModelFolders::InFolder(GetProgramFolders().viewer3d);
    options.startLink = true;
    ModelCatalogue catalogue;
    catalogue.Load(options.folders.generics);
    ViewerMainWindow window(options);
    window.DoModal();
    return 0;
}
