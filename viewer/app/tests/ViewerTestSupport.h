// Shared pieces of the viewer's window tests: the application object, a
// sandbox folder, a small stage project and waits on conditions.
#pragma once

#include <QApplication>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/WaitForEvents.h"
#include "viewer/app/ViewerMainWindow.h"

namespace viewertest {

QApplication& App();
std::string Tmp(const std::string& name);
// A project with a floor (and a second object) saved at path.
void WriteStage(const std::string& path, int objects = 1);
// A project of one object for each model file, the first on the floor.
void WriteStage(const std::string& path, const std::vector<std::string>& models);
// Processes events until done() or the limit (the hang limit unless given).
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = hx::testing::kHangLimit) {
    return hx::testing::WaitForEvents(done, limit);
}

struct FakeClock {
    std::atomic<int64_t> now{0};
    std::function<int64_t()> Fn() {
        return [this] { return now.load(); };
    }
};

ViewerMainWindow::Options Options(const std::string& project, bool worker = true);

// The program folder of the build (its shipped models, libraries and
// stages); tests only read it.
std::string Shipped(const std::string& relative);
ViewerModelFolders ShippedFolders();

}  // namespace viewertest
