// A live clip on a DeckLink capture board through the program's own wiring:
// the device manager loads the real input plug-in from its program folder
// and binds it to a live slot in the clip's mode, and the live clip source
// hands the board's pictures to the mixer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/CompPlayerBind.h"
#include "app/engine/sources/LiveSubgraph.h"
#include "app/engine/sources/LiveInputHost.h"
#include "common/media/MixFrame.h"
#include "common/model/Component.h"
#include "filters/tests/FilterTestSupport.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "platform/devices/decklink/DeckLinkBoards.h"

namespace fs = std::filesystem;

namespace {

// What the program hands the live clip sources.
class ManagerLiveInputs : public LiveInputHost {
public:
    // Only a reference is kept, so the manager must outlive every call made through this object.
    explicit ManagerLiveInputs(DeviceManager& devices) : devices_(devices) {}
    int HasLiveInput(int index) override { return devices_.HasLiveInput(index); }
    // The parameters pass through untouched and the manager's result comes back as it is, so the
    // source sees the same -1 for an empty slot as a direct caller.
    int AddLiveVideoCallback(LiveCallbackParams* p) override {
        return devices_.AddLiveVideoCallback(p);
    }
    int AddLiveAudioCallback(LiveCallbackParams* p) override {
        return devices_.AddLiveAudioCallback(p);
    }
    int RemoveLiveVideoCallback(LiveCallbackParams* p) override {
        return devices_.RemoveLiveVideoCallback(p);
    }
    int RemoveLiveAudioCallback(LiveCallbackParams* p) override {
        return devices_.RemoveLiveAudioCallback(p);
    }

private:
    DeviceManager& devices_;
};

}  // namespace

// The set-up order matters: the board description and its environment variable come first, then
// the program folder, then the manager that loads the plug-in. The end of the test takes things
// down in roughly the reverse order.
TEST(LiveCapture, ALiveClipOnTheFirstBoardShowsTheBoardsPattern) {
    ft::registerAll();
    // Paired with ReleaseConverterLib at the end of the test.
    ASSERT_EQ(InitConverterLib(1), 0);
    const fs::path tmp = std::getenv("HALVEX_TEST_TMP");
    const fs::path boards = tmp / "live-capture-boards.txt";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it.
    std::ofstream(boards) << "name=DeckLink Duo | capture=1 | caps=1920x1080@400000 | record="
                          << (tmp / "live-capture.rec").string() << "\n";
    setenv(hx::decklink::kBoardsVariable, boards.string().c_str(), 1);
    const fs::path root = tmp / "live-capture";
    // A link left by an earlier run would make create_symlink throw, so the folder is emptied
    // first.
    fs::remove_all(root);
    fs::create_directories(root / "MixDevices");
    fs::create_symlink(fs::path(std::getenv("HALVEX_BIN_DIR")) / "MixDevices" /
                           "Device_SdiCapture.so",
                       root / "MixDevices" / "Device_SdiCapture.so");
    // Held by pointer so that the manager can be destroyed at a chosen point, before the variable
    // is cleared and the converter library released.
    auto devices = std::make_unique<DeviceManager>(root.string());
    devices->Init();
    SourceOptions options;
    options.liveInputs = std::make_shared<ManagerLiveInputs>(*devices);

    CDeviceMode mode;
    std::snprintf(mode.data.deviceName, sizeof mode.data.deviceName, "%s",
                  "Decklink Capture Device 1 (A/V)");
    mode.data.deviceIndex = 0;
    mode.data.liveInputEnable = 1;
    mode.data.width = 1920;
    mode.data.height = 1080;
    mode.data.fieldOrder = 1;
    // Size and duration repeat the 1920x1080@400000 of the board's description above, so the clip
    // asks for a mode the board offers.
    mode.data.frameDurationA = mode.data.frameDurationB = mode.data.frameDurationC = 400000.0;
    ASSERT_EQ(devices->SetupLiveInput(0, &mode), 0);
    ASSERT_EQ(devices->HasLiveInput(0), 1);

    constexpr int kW = 1920, kH = 1080;
    {
        // The inner scope ends the source before the slot is released and the manager destroyed,
        // because the source reaches the manager through the host in its options.
        LiveSubgraph source(options);
        // One frame is 400000 units of 100 ns, or 40 ms. The pulls below step by the same amount.
        source.SetFrameQuantum(400000);
        source.m_outWidth = kW;
        source.m_outHeight = kH;
        ASSERT_EQ(source.Open("Live Clip 1", 0, 1), 0);
        CComponent clip;
        clip.header.speed = 1.0f;
        CompPlayerBind bind;
        bind.start = 0;
        bind.inPoint = 0;
        bind.outPoint = 10000;
        bind.end = 10000;
        ASSERT_EQ(source.Attach(&clip, &bind, 0), 0);
        source.SetInactive(0);
        ASSERT_EQ(source.Run(1.0f), 0);

        // The mixer's pulls, one a frame, until a captured picture shows:
        // eight bars from white on the left to black on the right.
        bool seen = false;
        // The first pulls may come before the board has delivered anything, so an empty result is
        // no failure. With 10 ms of sleep per round, 3000 rounds allow at least 30 seconds.
        for (int n = 0; n < 3000 && !seen; ++n) {
            MixFrame* f = nullptr;
            // Round n asks for one frame's span: n = 2 gives 800000 to 1200000. The index is
            // widened before the multiplication, so a higher limit would not overflow an int.
            if (source.GetFrame(&f, int64_t(n) * 400000, int64_t(n + 1) * 400000, 0) == 0 && f) {
                const uint8_t* px = f->gpuBuffer ? f->gpuBuffer->pCpuPixels : nullptr;
                if (px) {
                    // Both samples lie in the middle row, 10 pixels from an edge and so well
                    // inside the outer bars. At 4 bytes a pixel, the left one starts at (540 *
                    // 1920 + 10) * 4 = 4147240.
                    const uint8_t* left = px + (size_t(kH / 2) * kW + 10) * 4;
                    const uint8_t* right = px + (size_t(kH / 2) * kW + kW - 10) * 4;
                    // The limits leave room for rounding in the colour conversion. All three
                    // colour bytes get the same test, so their order does not matter, and the
                    // fourth is ignored.
                    seen = left[0] > 200 && left[1] > 200 && left[2] > 200 && right[0] < 40 &&
                        right[1] < 40 && right[2] < 40;
                }
                // Every frame received goes back, whether or not it showed the pattern. The pixel
                // pointers belong to the frame and must not be used after this.
                source.ReleaseFrame(f);
            }
            hx::sleepMs(10);
        }
        EXPECT_TRUE(seen);
        source.Close();
    }
    devices->ReleaseLiveInput(0);
    // The options still hold the host with its reference to this manager, so nothing may call
    // through them from here on.
    devices.reset();
    unsetenv(hx::decklink::kBoardsVariable);
    ConverterPoolReleaseUnused();
    ReleaseConverterLib();
}
