/*
 * Gives the cache tests their shared surroundings. A global environment, registered while static
 * objects are constructed, brings up the QApplication and the media filters before the first test
 * and deletes the application after the last. The helpers empty and recreate a folder, run events
 * until a condition holds, and write sine files.
 */
#include "app/repository/tests/CacheTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cmath>
#include <fstream>
#include <vector>

#include "common/media/tests/TestMedia.h"
#include "common/testing/WaitForEvents.h"

namespace cache_test {

namespace {
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // call.
        static int argc = 1;
        static char name[] = "repository_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        media_test::registerFilters();
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
}  // namespace

std::filesystem::path scratch(const std::string& name) {
    const auto d = media_test::dir() / name;
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    return d;
}

bool waitFor(const std::function<bool()>& cond) {
    return hx::testing::WaitForEvents(cond);
}

// At 1000 Hz a period is 48 frames, so frame 12 gives amp itself; amp must fit 16 bits.
int16_t sineSample(int frame, double freq, int amp) {
    return static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * frame / 48000.0)));
}

void writeSineWav(const std::filesystem::path& file, double seconds, double freq, int ampL,
                  int ampR) {
    const int frames = static_cast<int>(seconds * 48000);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int n = 0; n < frames; ++n) {
        pcm[static_cast<size_t>(n) * 2] = sineSample(n, freq, ampL);
        pcm[static_cast<size_t>(n) * 2 + 1] = sineSample(n, freq, ampR);
    }
    media_test::writeWav(file, pcm, 48000, 2);
}

}  // namespace cache_test
