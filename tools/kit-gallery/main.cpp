// KitGallery: shows every control of the UI kit in the dark theme.
//   KitGallery [--screenshot <file.png>]
// With --screenshot the window is drawn off screen, saved and the program ends.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "common/kit/KitStyle.h"
#include "common/kit/ThemeColors.h"
#include "tools/kit-gallery/KitGallery.h"

int main(int argc, char** argv) {
    const char* screenshot = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--screenshot") == 0) screenshot = argv[i + 1];

    LoadThemeColors(nullptr);  // colours beside the program, when the file exists
    QApplication app(argc, argv);
    hx::kit::InstallKitStyle(app);
    auto gallery = hx::kit::BuildKitGallery();
    gallery->window->show();
    if (screenshot != nullptr) {
        QCoreApplication::processEvents();
        const bool ok = gallery->window->grab().save(QString::fromLocal8Bit(screenshot), "PNG");
        if (!ok) std::fprintf(stderr, "KitGallery: cannot write %s\n", screenshot);
        return ok ? 0 : 1;
    }
    return app.exec();
}
