// The video hand-over: the timecode overlay lands where the settings put
// it, delivery into a GPU-window output's sample, and the frame grab.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/engine/output/VideoHandOver.h"
#include "common/model/DeviceMode.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"
#include "platform/dshow/BaseClasses.h"
#include "common/testing/WaitFor.h"

namespace {

constexpr int kW = 1280, kH = 720;

class HandOver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qGuiApp) {
            static int argc = 1;
            static char name[] = "engine_output_tests";
            static char* argv[] = {name, nullptr};
            s_app = new QGuiApplication(argc, argv);
        }
    }
    void SetUp() override {
        DefaultFrameRate = 25;
        MainConfig& c = g_ConfigStore.mainConfig;
        c.iOverlayPosX = 50;
        c.iOverlayPosY = 93;
        c.iEnableFrameInOverlay = 1;
        c.iSingleImageExpMode = 0;
        c.iDisableVideoPreview = 0;
    }
    // The rectangle of changed pixels, in picture rows counted from the top
    // (the buffer is bottom-up).
    static QRect Changed(const std::vector<uint8_t>& pixels) {
        int left = kW, right = -1, top = kH, bottom = -1;
        for (int row = 0; row < kH; ++row)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* p = &pixels[(static_cast<size_t>(row) * kW + x) * 4];
                if (p[0] | p[1] | p[2] | p[3]) {
                    const int y = kH - 1 - row;
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
        return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    }
    static QGuiApplication* s_app;
};
QGuiApplication* HandOver::s_app = nullptr;

TEST_F(HandOver, TimecodeOverlayAppearsWhereTheSettingsPutIt) {
    struct Case {
        int posX, posY, frameInOverlay;
    };
    for (const Case c : {Case{50, 93, 1}, Case{20, 30, 1}, Case{50, 93, 0}}) {
        MainConfig& cfg = g_ConfigStore.mainConfig;
        cfg.iOverlayPosX = c.posX;
        cfg.iOverlayPosY = c.posY;
        cfg.iEnableFrameInOverlay = static_cast<int8_t>(c.frameInOverlay);
        std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4, 0);
        VideoHandOver h;
        ASSERT_EQ(h.DrawOverlay(pixels.data(), kW, kH, 1000, 25, 0), 0);
        const OverlayBox box =
            ComputeOverlayBox(kW, kH, 0, c.posX, c.posY, c.frameInOverlay != 0, "00:00:01:00", 25);
        const QRect r = Changed(pixels);
        SCOPED_TRACE(testing::Message() << c.posX << "," << c.posY << "," << c.frameInOverlay);
        EXPECT_NEAR(r.left(), box.left, 1);
        EXPECT_NEAR(r.top(), box.top, 1);
        EXPECT_NEAR(r.width(), box.width, 1);
        EXPECT_NEAR(r.height(), box.height, 1);
        EXPECT_EQ(box.width, c.frameInOverlay ? 258 : 154);  // 10.75 or 6.42 font sizes
        EXPECT_EQ(box.text, c.frameInOverlay ? " 0000025 00:00:01:00 " : " 00:00:01:00 ");
        // The default place is centred near the bottom of the picture.
        if (c.posX == 50 && c.posY == 93 && c.frameInOverlay) {
            EXPECT_NEAR(r.center().x(), kW / 2, 20);
            EXPECT_GT(r.top(), kH * 0.85);
        }
    }
    EXPECT_EQ(ComputeOverlayBox(kW, kH, 0, 50, 93, true, "x", -7).text.substr(0, 9), " 0000000 ");
    VideoHandOver off;
    off.overlayOff = 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 4, 0);
    EXPECT_EQ(off.DrawOverlay(pixels.data(), kW, kH, 0, 0, 0), 0);
    EXPECT_TRUE(Changed(pixels).isNull());
}

TEST_F(HandOver, OverlayLayerIsClearedAndHoldsTheFixedBox) {
    constexpr int w = 690, h = 90;
    std::vector<uint8_t> layer(static_cast<size_t>(w) * h * 4, 0x55);
    VideoHandOver v;
    EXPECT_EQ(v.DrawOverlayLayer(layer.data(), w, h, 0, 0, 0), 0);  // size 0: untouched
    EXPECT_EQ(layer[0], 0x55);
    EXPECT_EQ(v.DrawOverlayLayer(nullptr, w, h, 0, 0, 1), -1);
    ASSERT_EQ(v.DrawOverlayLayer(layer.data(), w, h, 40, 1, 1), 0);
    EXPECT_EQ(layer[0], 0);  // transparent outside the box
    int left = w, right = -1;
    for (int x = 0; x < w; ++x)
        if (layer[(static_cast<size_t>(h / 2) * w + x) * 4 + 3])
            left = std::min(left, x), right = x;
    EXPECT_EQ(left, 13);  // -22 + 690 / 2 - 310
    EXPECT_EQ(right, 13 + 666 - 1);
    // Every digit of the text lies inside the box, whatever face stands in
    // for the one the box is sized for.
    int textRight = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (layer[(static_cast<size_t>(y) * w + x) * 4 + 2] > 0xC0)
                textRight = std::max(textRight, x);
    EXPECT_GT(textRight, left + 600) << "the frame digits are drawn";
    EXPECT_LE(textRight, right);
}

// A GPU-window output whose read-back fills each frame with its own value.
struct WindowOutput {
    WindowOutput() {
        h.outputKind = kOutputKindWindow;
        h.SetOutputSize(kW, kH);
        h.seams.readBack = [this](const MixFrame&, uint8_t* dst, int pitch, int, int height) {
            std::memset(dst, next.load(), static_cast<size_t>(pitch) * height);
            return 0;
        };
        HRESULT hr = S_OK;
        sample = std::make_unique<CMediaSample>("out", nullptr, &hr, buffer.data(),
                                                static_cast<LONG>(buffer.size()));
        frame.queueFrameA = &frame;  // a composed picture to read back
    }
    int Deliver(uint8_t value) {
        next = value;
        return h.DeliverFrame(&frame, sample.get(), 0);
    }
    VideoHandOver h;
    std::atomic<uint8_t> next{0};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(static_cast<size_t>(kW) * kH * 4);
    std::unique_ptr<CMediaSample> sample;
    MixFrame frame;
};

TEST_F(HandOver, WindowOutputGetsTheReadBackPictureInItsSample) {
    WindowOutput out;
    EXPECT_EQ(out.Deliver(0x21), 0);
    EXPECT_EQ(out.buffer[0], 0x21);
    EXPECT_EQ(out.buffer.back(), 0x21);
    MixFrame empty;  // no picture to read back
    EXPECT_EQ(out.h.DeliverFrame(&empty, out.sample.get(), 0), -1);
    EXPECT_EQ(out.h.DeliverFrame(nullptr, out.sample.get(), 0), -1);
    EXPECT_EQ(out.h.DeliverFrame(&out.frame, nullptr, 0), -1);
}

TEST_F(HandOver, PausedWindowFrameShowsOneFieldDoubledInItsSample) {
    WindowOutput out;
    // Each line of the read-back picture holds its own number.
    out.h.seams.readBack = [](const MixFrame&, uint8_t* dst, int pitch, int, int height) {
        for (int y = 0; y < height; ++y)
            std::memset(dst + static_cast<size_t>(y) * pitch, y & 0xFF, static_cast<size_t>(pitch));
        return 0;
    };
    const size_t pitch = static_cast<size_t>(kW) * 4;
    for (const int field : {1, 2}) {
        SCOPED_TRACE(field);
        out.h.fieldStep = field;
        std::fill(out.buffer.begin(), out.buffer.end(), uint8_t{0xEE});
        ASSERT_EQ(out.h.DeliverFrame(&out.frame, out.sample.get(), 0, true), 0);
        for (int y : {0, 1, 2, 3, 358, 359, kH - 2, kH - 1}) {
            const int shown = (y & ~1) + (field - 1);
            EXPECT_EQ(out.buffer[y * pitch], shown & 0xFF) << "line " << y;
            EXPECT_EQ(out.buffer[y * pitch + pitch - 1], shown & 0xFF) << "line " << y;
        }
    }
    // The field is doubled where the device reads it, not in a picture of the
    // hand-over's own that would stay through the play after the pause.
    EXPECT_EQ(out.h.OwnPictureBytes(), 0u);

    // A caller that makes the whole picture in the sample itself has the
    // field doubled there to the same bytes.
    std::vector<uint8_t> delivered(out.buffer.size());
    for (const int field : {1, 2}) {
        SCOPED_TRACE(field);
        out.h.fieldStep = field;
        ASSERT_EQ(out.h.DeliverFrame(&out.frame, out.sample.get(), 0, true), 0);
        delivered = out.buffer;
        EXPECT_TRUE(out.h.TakesDoubledField(out.sample.get()));
        EXPECT_FALSE(out.h.TakesWholePicture(out.sample.get()));
        for (int y = 0; y < kH; ++y) std::memset(out.buffer.data() + y * pitch, y & 0xFF, pitch);
        out.h.DoubleFieldInSample(out.buffer.data());
        EXPECT_EQ(out.buffer, delivered);
    }
    out.h.fieldStep = 0;
    EXPECT_FALSE(out.h.TakesDoubledField(out.sample.get()));
    EXPECT_TRUE(out.h.TakesWholePicture(out.sample.get()));
}

TEST_F(HandOver, GrabbedFrameIsACopyThatLaterFramesLeaveAlone) {
    WindowOutput out;
    EXPECT_EQ(out.h.GrabFrame(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0), -1);  // no frame
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread device([&] {  // the device's streaming thread, a frame every 10 ms
        for (int v = 0; !stop; ++v) {
            out.Deliver(static_cast<uint8_t>(1 + v % 255));  // no value again for 255 frames
            ++delivered;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // A failed assertion returns early: the device thread is stopped on that road too.
    struct StopDevice {
        std::atomic<bool>& stop;
        std::thread& device;
        ~StopDevice() {
            stop = true;
            device.join();
        }
    } const stopDevice{stop, device};
    // A loaded machine may deliver late: the grab waits as long as a hang takes.
    out.h.SetGrabWaitMs(hx::testing::kHangLimitMs);
    int* pixels = nullptr;
    int bytes = 0, pitch = 0;
    unsigned w = 0, h = 0;
    ASSERT_EQ(out.h.GrabFrame(&pixels, &bytes, &pitch, &w, &h, 0, 1), 0);
    EXPECT_EQ(bytes, kW * kH * 4);
    EXPECT_EQ(pitch, kW * 4);
    EXPECT_EQ(w, static_cast<unsigned>(kW));
    EXPECT_EQ(h, static_cast<unsigned>(kH));
    const std::vector<uint8_t> first(reinterpret_cast<uint8_t*>(pixels),
                                     reinterpret_cast<uint8_t*>(pixels) + bytes);
    // A few more frames pass (however slowly a loaded machine runs them).
    const int grabbedAt = delivered.load();
    hx::testing::WaitFor([&] { return delivered.load() >= grabbedAt + 3; });
    EXPECT_GE(delivered.load(), grabbedAt + 3);
    EXPECT_NE(first[0], out.next.load());  // the device moved on
    EXPECT_EQ(std::memcmp(first.data(), pixels, bytes), 0);
    // Without keepAlpha every pixel is opaque.
    ASSERT_EQ(out.h.GrabFrame(&pixels, &bytes, nullptr, nullptr, nullptr, 0, 0), 0);
    const auto* p = reinterpret_cast<const uint8_t*>(pixels);
    EXPECT_EQ(p[3], 0xFF);
    EXPECT_EQ(p[bytes - 1], 0xFF);
    EXPECT_EQ(p[0], p[1]);
}

}  // namespace
