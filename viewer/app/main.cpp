// OrvaneViewer: the 3D stage viewer.
//   OrvaneViewer [project path][,further items]
// The main program starts it with "path,extra"; only the path is used. Without
// one, the last project opened is shown.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/core/ProgramFolders.h"
#include "common/link/ExtLinkEndpoints.h"
#include "common/kit/KitStyle.h"
#include "common/kit/ThemeColors.h"
#include "platform/core/Paths.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "viewer/app/ViewerMainWindow.h"
#include "viewer/document/SceneDescription.h"

namespace {

// The library's pictures are the user's: they live in the user's cache.
std::string PictureCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string base =
        cache && *cache == '/' ? std::string(cache) : hx::homeDir() + "/.cache";
    return base + "/DmxHalvex/ViewerPictures";
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Read before any thread starts: the main program that started this one
    // hands down where to listen and where it listens.
    const hx::link::HandedEndpoint handed = hx::link::TakeHandedEndpoint();
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line.push_back(' ');
        line += argv[i];
    }
    InitProgramFolders(false);
    LoadThemeColors(nullptr);
    QApplication app(argc, argv);
    // The language the user chose for the main program (its language file).
    uint16_t language = LanguageFromFile(hx::userLanguageFile());
    if (language == 0) language = hx::kLangEnglish;
    g_nUiLanguage.store(language);
    hx::installQtTranslations(language);
    hx::kit::InstallKitStyle(app);

    ViewerMainWindow::Options options;
    options.projectPath = ViewerMainWindow::PathFromCommandLine(line);
    options.folders = ViewerModelFolders::InFolder(GetProgramFolders().viewer3d);
    options.startLink = true;
    options.linkSocket = handed.socket;
    options.linkSendPort = handed.peerPort;
    // The generic models are read once, here, and serve the whole run.
    options.catalogue = std::make_shared<ModelCatalogue>();
    options.catalogue->Load(options.folders.generics);
    options.pictureCache = PictureCacheFolder();
    ViewerMainWindow window(options);
    window.DoModal();
    return 0;
}
