/*
 * Prepares what the viewer's window tests run on: one application object, files in a sandbox
 * folder, small stage projects and window options. A test calls App() before it makes a widget,
 * writes a stage at a Tmp() path and passes that path to Options(). Stages are saved through
 * C3dProject, the class the window's document is read back with.
 */
#include "ViewerTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/model/Fixture.h"
#include "viewer/app/ViewerStrings.h"
#include "viewer/document/StageProject.h"

namespace viewertest {

QApplication& App() {
    // QApplication keeps references to argc and argv, so they must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "viewer_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        RegisterViewerStrings();
        return a;
    }();
    return *app;
}

// Makes the folder but not the file, and a file left by an earlier run stays.
std::string Tmp(const std::string& name) {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    const std::string dir = std::string(t ? t : "/tmp") + "/viewer";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

// With 3 objects the models are floor, wall, wall; with 0 the project is saved empty.
void WriteStage(const std::string& path, int objects) {
    std::vector<std::string> models;
    for (int i = 0; i < objects; ++i) models.push_back(i == 0 ? "floor.dae" : "wall.dae");
    WriteStage(path, models);
}

void WriteStage(const std::string& path, const std::vector<std::string>& models) {
    C3dProject doc;
    for (size_t i = 0; i < models.size(); ++i) {
        auto o = std::make_unique<DMX_DevViewer3d>();
        o->SetId(100 + static_cast<int>(i));
        std::snprintf(o->device.clipName, sizeof o->device.clipName, "Object %zu", i);
        std::snprintf(o->place.modelFile, sizeof o->place.modelFile, "%s", models[i].c_str());
        o->place.group = i == 0 ? 2 : 4;
        doc.objects.items.push_back(std::move(o));
    }
    doc.EditHeader([](C3dProjectHeader& h) {
        // The defaults go in first, so the fields not set below keep them.
        h.currentCamera = ViewerCamera::Defaults();
        h.currentCamera.posY = 2.0f;
        h.currentCamera.posZ = -6.0f;
        h.currentCamera.angleH = 270.0f;
        h.currentCamera.angleV = 15.0f;
    });
    doc.Save(path.c_str());
}

ViewerMainWindow::Options Options(const std::string& project, bool worker) {
    ViewerMainWindow::Options o;
    o.projectPath = project;
    o.folders.models = STAGE_TEST_MODELS;
    o.folders.generics = STAGE_TEST_MODELS;
    o.startWorker = worker;
    return o;
}

std::string Shipped(const std::string& relative) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return std::string(bin ? bin : ".") + "/" + relative;
}

ViewerModelFolders ShippedFolders() {
    return ViewerModelFolders::InFolder(Shipped("3dViewer"));
}

}  // namespace viewertest
