// The NDI output: a small host loads the plug-in from bin/MixDevices, plays
// through the device interface the way the output graph drives it, and a
// probe process finds and receives the source over the loopback.
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/media/MixFrame.h"
#include "common/core/RegistryAccess.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "plugins/Device_NdiSend/NdiConfigDialog.h"
#include "plugins/Device_NdiSend/NdiSend.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "common/testing/WaitFor.h"

namespace {

// Written in the same order of operations as the rate table's formula, because NdiFrameRate
// compares the two for exact equality.
constexpr double k2997 = 10000000.0 * 1001.0 / 30000.0;

// The probe is expected beside the test binary. readlink adds no terminating zero, hence the
// explicit length. If it fails, the path is empty, find_last_of returns npos, npos + 1 wraps to 0,
// and the bare program name is left.
std::string ProbePath() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.find_last_of('/') + 1) + "ndi_loopback_probe";
}

// The result is compared with the hash the probe prints, so both sides must use the same start
// value, multiplier and xor-then-multiply order.
uint64_t Fnv(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// The host side of the pulls: each picture has row i filled with i's low
// byte, each audio block left = 16384 and right = -32768. Every block is a
// buffer of its own that is gone once ProcessFrame returns.
struct Host {
    // Device, width and height must be filled in before the callbacks are installed, since both
    // callbacks use them without checking.
    MixDevice* device = nullptr;
    int width = 0, height = 0;
    std::mutex m;
    // Hash of the host's last row, which the bottom-up picture puts at the top of what the
    // receiver sees.
    uint64_t lastRowHash = 0;

    // The context is the Host given to SetVideoCallback. The sample serves only as a pulse: its
    // contents are ignored, and a null one sends nothing.
    static int64_t video(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<Host*>(context);
        if (!sample) return 0;
        std::vector<uint8_t> picture(static_cast<size_t>(self->width) * 4 * self->height);
        const size_t row = static_cast<size_t>(self->width) * 4;
        // Rows repeat every 256 lines, but the ends of a 720-line picture differ: row 0 holds 0
        // and row 719 holds 719 - 512 = 207. A picture sent without turning would therefore give
        // another hash.
        for (int y = 0; y < self->height; ++y) std::memset(picture.data() + row * y, y & 0xFF, row);
        {
            std::lock_guard<std::mutex> lock(self->m);
            self->lastRowHash = Fnv(picture.data() + row * (self->height - 1), row);
        }
        MixFrame frame;
        frame.data = picture.data();
        frame.videoBytes = static_cast<int32_t>(picture.size());
        self->device->ProcessFrame(&frame, 0, 0);
        // Takes the pointer out of the frame before it is destroyed; the vector alone owns this
        // memory.
        frame.data = nullptr;
        return 0;
    }
    static int64_t audio(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<Host*>(context);
        if (!sample) return 0;
        // The length comes from the graph's sample, so the number of samples in a block follows
        // the cadence of the graph.
        std::vector<int16_t> block(static_cast<size_t>(sample->GetActualDataLength()) / 2);
        // Even positions are left and odd ones right. The two distinct levels would expose swapped
        // channels or wrong scaling in the planar conversion.
        for (size_t i = 0; i < block.size(); ++i) block[i] = i % 2 ? -32768 : 16384;
        MixFrame frame;
        frame.isAudio = 1;
        frame.data = reinterpret_cast<uint8_t*>(block.data());
        frame.audioBytes = static_cast<int32_t>(block.size() * 2);
        // 48000 samples a second times 4 bytes for a stereo pair gives the 192000 bytes a second
        // that SendAudio divides by the frame rate.
        frame.audioFormat = {1, 2, 48000, 192000, 4, 16};
        self->device->ProcessFrame(&frame, 0, 0);
        frame.data = nullptr;
        return 0;
    }
};

// Only size and frame duration are set; the rest of the wanted mode keeps its defaults. The result
// may be null, and a found mode is reached through a pointer, so callers copy it into the device.
CDeviceMode* Find(MixDevice* device, int width, int height, double duration) {
    CDeviceMode wanted;
    wanted.data.width = width;
    wanted.data.height = height;
    wanted.data.frameDurationA = duration;
    return device->FindMode(&wanted, 0);
}

// Saves a whole record, so the other settings under this index return to their defaults. An ASSERT
// inside a helper leaves only the helper; the calling test goes on.
void StoreName(int index, const char* name) {
    NdiSendSettings s;
    std::strncpy(s.sourceName, name, sizeof s.sourceName - 1);
    ASSERT_EQ(SaveNdiSendSettings(&s, index), 0);
}

class NdiSend : public ::testing::Test {
protected:
    void SetUp() override { ft::registerAll(); }
};

}  // namespace

TEST_F(NdiSend, TheSourceIsReceivedByAnotherProcessTurnedRightWayUp) {
    // Must come before BuildGraph, which reads the name from the registry when it creates the
    // sender.
    StoreName(0, "Halvex Program");
    PluginTestHost host("Device_NdiSend");
    ASSERT_NE(host.plugin, nullptr);
    MixDeviceList main, secondary;
    host.plugin->GetDevices(&main);
    host.plugin->GetSecondaryDevices(&secondary, 0);
    ASSERT_EQ(main.size(), 1u);
    ASSERT_EQ(secondary.size(), 1u);
    char name[kDeviceNameSize];
    main.front()->GetName(name);
    EXPECT_STREQ(name, "NDI Main Out Device");
    secondary.front()->GetName(name);
    EXPECT_STREQ(name, "NDI Secondary Out Device");
    EXPECT_EQ(secondary.front()->m_index, 1);

    MixDevice* device = main.front();
    const CDeviceMode* mode = Find(device, 1280, 720, k2997);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->data.outputKind, 66);
    // The mode has to be in place before BuildGraph, because CreateSender sizes its picture and
    // audio buffers from it.
    std::memcpy(&device->m_mode.data, &mode->data, sizeof(CDeviceModeData));
    Host h;
    h.device = device;
    h.width = 1280;
    h.height = 720;
    device->SetVideoCallback(&Host::video, &h);
    device->SetAudioCallback(&Host::audio, &h);
    ASSERT_EQ(device->BuildGraph(nullptr, nullptr), 0);
    ASSERT_TRUE(SUCCEEDED(device->Run()));

    const std::string out = ft::tempPath("ndi-send-probe.txt");
    hx::SpawnOptions options;
    options.stdoutPath = out;
    hx::Process probe;
    // NDI puts the machine name in front and the source name in parentheses, so asking for the
    // parenthesized part works on any machine.
    ASSERT_TRUE(probe.start({ProbePath(), "(Halvex Program)", "8000"}, options)) << probe.error();
    const hx::WaitResult waited = probe.wait(hx::testing::kHangLimitMs);
    // Stops the device, detaches the callbacks and releases the graph before the probe's result is
    // checked: a failing ASSERT returns at once, and h must not be destroyed while callbacks can
    // still reach it.
    device->Stop();
    device->SetVideoCallback(nullptr, nullptr);
    device->SetAudioCallback(nullptr, nullptr);
    device->ReleaseGraph();
    ASSERT_EQ(waited, hx::WaitResult::Exited);
    EXPECT_EQ(probe.exitCode(), 0);

    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string got = text.str();
    char expectedVideo[128];
    // 1.7778 is 16:9 to four decimals, and 30000 1001 is the table row for k2997. The hash is read
    // without the lock, which is fine only because the device has been stopped by now.
    std::snprintf(expectedVideo, sizeof expectedVideo, "video 1280 720 30000 1001 1 1.7778 %016llx",
                  static_cast<unsigned long long>(h.lastRowHash));
    EXPECT_NE(got.find(expectedVideo), std::string::npos) << got << "\nwanted " << expectedVideo;
    EXPECT_NE(got.find("(Halvex Program)"), std::string::npos) << got;
    // 1601 or 1602 samples a channel, the cadence of the blocks.
    EXPECT_TRUE(got.find("audio 48000 2 1601 16384 -32768") != std::string::npos ||
                got.find("audio 48000 2 1602 16384 -32768") != std::string::npos)
        << got;
}

TEST(NdiFrameRates, TableRowsAndExactRationals) {
    struct Case {
        double duration;
        int n, d;
    };
    // 48 and 48000/1001 are settled by the denominators 1 and 1001. 345678 fits none of the three
    // tried and reaches the gcd fallback, and 0 is refused at the start.
    const Case cases[] = {
        {400000.0, 25, 1},
        {k2997, 30000, 1001},
        {10000000.0 * 1001.0 / 24000.0, 24000, 1001},
        {10000000.0 / 60.0, 60, 1},
        {10000000.0, 1, 1},
        {10000000.0 / 48.0, 48, 1},  // outside the table: sent as it is
        {10000000.0 * 1001.0 / 48000.0, 48000, 1001},
        {345678.0, 5000000, 172839},
        {0.0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that a refused duration really has 0/0 written to it, and is not
        // merely left alone.
        int n = -1, d = -1;
        NdiFrameRate(c.duration, &n, &d);
        EXPECT_EQ(n, c.n) << c.duration;
        EXPECT_EQ(d, c.d) << c.duration;
    }
}

TEST_F(NdiSend, BlocksAreReadWithinTheirLengthAndNeverOverflowTheBuffers) {
    StoreName(1, "");
    NdiSendDevice device;
    // Chooses the settings record written above, so it has to be set before BuildGraph loads the
    // settings.
    device.m_index = 1;
    device.m_secondary = 1;
    device.m_mode = *Find(&device, 720, 576, 400000.0);
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    ASSERT_TRUE(device.HasSender());
    EXPECT_NE(std::string(device.SourceName()).find("(NDISource)"), std::string::npos);

    // Each block is exactly as long as it says: the sanitizer sees any read
    // past it, and any write past the planar buffer.
    struct Block {
        int channels;
        int bytes;
    };
    // At 25 frames a second the first block is a full stereo frame of 7680 bytes, or 1920 samples
    // per channel. The second is shorter than a frame, and the third has many channels to press on
    // the planar buffer. The last holds half a sample for each of its six channels, so SendAudio
    // returns with nothing sent.
    for (const Block& b : {Block{2, 7680}, Block{2, 100}, Block{16, 16 * 2 * 1920}, Block{6, 6}}) {
        std::vector<uint8_t> data(static_cast<size_t>(b.bytes), 0x11);
        MixFrame frame;
        frame.isAudio = 1;
        frame.data = data.data();
        frame.audioBytes = b.bytes;
        frame.audioFormat = {1,
                             static_cast<uint16_t>(b.channels),
                             48000,
                             static_cast<uint32_t>(96000 * b.channels),
                             static_cast<uint16_t>(2 * b.channels),
                             16};
        EXPECT_EQ(device.ProcessFrame(&frame, 0, 0), 0);
        frame.data = nullptr;
    }
    // A picture smaller than the mode's is not sent (nor read).
    std::vector<uint8_t> small(720 * 4 * 10);
    MixFrame picture;
    picture.data = small.data();
    picture.videoBytes = static_cast<int32_t>(small.size());
    // 28800 bytes against the 720 x 576 x 4 = 1658880 that the mode needs. A skipped picture is
    // not an error, so the result is still 0.
    EXPECT_EQ(device.ProcessFrame(&picture, 0, 0), 0);
    picture.data = nullptr;
    EXPECT_EQ(device.ProcessFrame(nullptr, 0, 0), -1);
    device.ReleaseGraph();
    // ReleaseGraph clears the sender pointer, so the device's destructor, which releases again,
    // finds no sender left to destroy.
    EXPECT_FALSE(device.HasSender());
}

TEST_F(NdiSend, TheDialogStoresOnlyOnOk) {
    // QApplication keeps references to argc and argv, so both are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "ndi_send_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    StoreName(0, "First");
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    // Reads the registry itself and not the plug-in's m_settings, so the checks see what was
    // really saved.
    auto stored = [&] {
        std::string text;
        reg.ReadString("HALVEX\\Device_NdiSend_DEVICE0", "sStreamPath", "?", &text);
        return text;
    };
    {
        // The inner scope destroys the plug-in, and its panel with it, while the QApplication
        // still exists; a widget must not outlive it.
        Device_NdiSend plugin;
        ASSERT_EQ(plugin.Init(0), 1);
        ASSERT_EQ(plugin.OpenSettingsDialog(nullptr, 20, 30), 1);
        // The raw pointer stays valid across the later calls, because the panel is created once
        // and afterwards only hidden and shown.
        NdiConfigDialog* panel = plugin.m_panel.data();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->pos(), QPoint(20, 30));
        EXPECT_EQ(panel->NameEdit()->text(), "First");

        panel->NameEdit()->setText("Changed");
        panel->DefaultButton()->click();  // the cancel button: hides, stores nothing
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(stored(), "First");
        // Opening again reloads the record, so the cancelled text is gone and the new edit starts
        // from the stored name.
        plugin.OpenSettingsDialog(nullptr, 0, 0);
        panel->NameEdit()->setText("Changed");
        // QDialog answers Escape by calling reject(), so this takes the same path as the cancel
        // button. sendEvent delivers the key before it returns, so the result can be checked right
        // away.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(panel, &escape);
        EXPECT_EQ(stored(), "First");

        plugin.OpenSettingsDialog(nullptr, 0, 0);
        EXPECT_EQ(panel->NameEdit()->text(), "First");
        // The field's limit keeps 254 of the 300 letters, which is 508 bytes; accept() then cuts
        // to 127 letters, the 254 bytes expected below.
        panel->NameEdit()->setText(QString(300, QChar(0x00E8)));  // two bytes each in UTF-8
        panel->OkButton()->click();
        EXPECT_EQ(stored().size(), 254u);
        // The panel is hidden by now, yet its button still works: Ok stores the text whether or
        // not the window is showing.
        panel->NameEdit()->setText("Studio A");
        panel->OkButton()->click();
        EXPECT_EQ(stored(), "Studio A");
        EXPECT_EQ(panel->SearchButton()->text().isEmpty(), false);
    }
}
