// A small host that loads the generic renderer plug-in from bin/MixDevices by
// its two exports and plays through the device interface the way the play
// kernel does: mode copy, pull callbacks, build, run, stop, release.
#include <pty.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/core/RegistryAccess.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/DynamicLibrary.h"
#include "plugins/Device_GpuWindowOut/GpuWindowOut.h"
#include "plugins/Device_GpuWindowOut/GpuWindowOutPanel.h"
#include "plugins/framework/PluginExports.h"
#include "common/testing/WaitFor.h"

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

// What the host's pull functions saw of one stream, counted by time stamp.
struct Pulls {
    std::mutex m;
    REFERENCE_TIME window = 4 * kSecond;
    int inWindow = 0;  // samples starting before the window's end
    bool pastWindow = false;  // a sample starting at or after it arrived
    std::vector<LONG> lengths;  // actual lengths of the samples in the window
    LONG size = 0;
    int filled = 0;

    static int64_t pull(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<Pulls*>(context);
        if (!sample) return 0;
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard<std::mutex> lock(self->m);
        // The host fills the buffer in place: a running count in every frame.
        if (data && sample->GetActualDataLength() >= 4) std::memcpy(data, &self->filled, 4);
        ++self->filled;
        if (start < self->window) {
            ++self->inWindow;
            self->lengths.push_back(sample->GetActualDataLength());
            self->size = sample->GetSize();
        } else {
            self->pastWindow = true;
        }
        return 0;
    }
    bool done() {
        std::lock_guard<std::mutex> lock(m);
        return pastWindow;
    }
};

class PluginHost {
public:
    PluginHost() {
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        const std::string path =
            std::string(bin ? bin : ".") + "/MixDevices/Device_GpuWindowOut.so";
        EXPECT_TRUE(lib_.open(path)) << lib_.error();
        init_ = lib_.function<InitSystemDevicesFn>(kInitSystemDevices);
        release_ = lib_.function<ReleaseSystemDevicesFn>(kReleaseSystemDevices);
    }
    ~PluginHost() {
        if (release_) release_(&plugin);
        // Stays mapped: the library's process-lifetime singletons (settings
        // store, class tables) must outlive the leak checker's last look.
        lib_.release();
    }
    bool start() {
        if (!init_ || !release_) return false;
        init_(&plugin, 0);
        return plugin != nullptr;
    }
    MixDeviceList devices() {
        MixDeviceList all;
        plugin->GetDevices(&all);
        plugin->GetSecondaryDevices(&all, -1);
        return all;
    }

    BaseDeviceLib* plugin = nullptr;

private:
    hx::DynamicLibrary lib_;
    InitSystemDevicesFn init_ = nullptr;
    ReleaseSystemDevicesFn release_ = nullptr;
};

// The standard row the operator would pick, found through the device as the host does.
CDeviceMode ModeOf(MixDevice* device, int width, int height, double frameDuration) {
    CDeviceMode wanted;
    wanted.data.width = width;
    wanted.data.height = height;
    wanted.data.frameDurationA = frameDuration;
    CDeviceMode* found = device->FindMode(&wanted, 0);
    EXPECT_NE(found, nullptr);
    return found ? *found : wanted;
}

}  // namespace

class GpuWindowOut : public ::testing::Test {
protected:
    void SetUp() override { ft::registerAll(); }
};

TEST_F(GpuWindowOut, OffersTwoNullRendererOutputsWithTheStandardModes) {
    PluginHost host;
    ASSERT_TRUE(host.start());
    MixDeviceList main;
    host.plugin->GetDevices(&main);
    ASSERT_EQ(main.size(), 1u);
    MixDeviceList all = host.devices();
    ASSERT_EQ(all.size(), 2u);
    for (MixDevice* d : all) {
        char name[kDeviceNameSize];
        d->GetName(name);
        EXPECT_STREQ(name, "Generic Renderer Device v1.3.402 (A/V)");
        int index = -1;
        d->GetIndex(&index);
        EXPECT_EQ(index, 0);  // both devices report index 0
        EXPECT_EQ(d->m_direction, kDeviceDirectionOutput);
        EXPECT_EQ(d->m_mediaKind, kDeviceMediaAudioVideo);
        EXPECT_EQ(d->m_role, kDeviceRoleMain);
        EXPECT_EQ(d->HasDeviceSettings(), 0);
        EXPECT_EQ(d->ShowDeviceSettings(nullptr), -1);
        EXPECT_EQ(d->ProcessFrame(nullptr, 0, 0), 0);
        CDeviceModeList modes;
        d->CopyModeList(&modes, 0);
        ASSERT_EQ(modes.GetCount(), kStandardModeCount);
        EXPECT_EQ(modes.GetAt(23)->data.outputKind, 1);
        EXPECT_EQ(d->GetVideoOutputCount(), 1);
    }
    EXPECT_EQ(all.back()->m_secondary, 1);

    // The audio count follows the mode; outside 1..16 it is 2.
    MixDevice* d = all.front();
    for (auto [channels, expected] : {std::pair{6, 6}, {16, 16}, {0, 2}, {17, 2}}) {
        d->m_mode.data.audioChannels = static_cast<int8_t>(channels);
        EXPECT_EQ(d->GetAudioOutputCount(), expected) << channels;
    }
    // A second Init replaces the devices.
    EXPECT_EQ(host.plugin->Init(0), 1);
    EXPECT_EQ(host.devices().size(), 2u);
}

TEST_F(GpuWindowOut, PlaysFourSecondsOf720p25ThroughTheHostsPulls) {
    PluginHost host;
    ASSERT_TRUE(host.start());
    MixDevice* device = host.devices().front();

    // Host set-up of an output device, in the host's order.
    CDeviceMode mode = ModeOf(device, 1280, 720, 400000.0);
    EXPECT_STREQ(mode.data.id, "MODE1280x720f25.00p");
    std::memcpy(&device->m_mode.data, &mode.data, sizeof(CDeviceModeData));
    Pulls video, audio;
    ASSERT_EQ(device->SetVideoCallback(&Pulls::pull, &video), 0);
    ASSERT_EQ(device->SetAudioCallback(&Pulls::pull, &audio), 0);
    int hostObject = 0;
    ASSERT_EQ(device->BuildGraph(&hostObject, nullptr), 0);
    EXPECT_EQ(device->m_graphBuilt, kGraphBuilt);
    EXPECT_EQ(device->m_hostValue, &hostObject);

    const int64_t began = hx::hiresNowNs();
    ASSERT_TRUE(SUCCEEDED(device->Run()));
    EXPECT_TRUE(SUCCEEDED(device->Run()));  // already running: left as it is
    hx::testing::WaitFor([&] { return video.done() && audio.done(); });
    const int64_t elapsedMs = (hx::hiresNowNs() - began) / 1000000;
    EXPECT_EQ(device->GetGraphState(), State_Running);
    EXPECT_TRUE(SUCCEEDED(device->Stop()));
    EXPECT_EQ(device->GetGraphState(), State_Stopped);
    device->SetVideoCallback(nullptr, nullptr);
    device->SetAudioCallback(nullptr, nullptr);
    EXPECT_EQ(device->ReleaseGraph(), 0);
    EXPECT_EQ(device->m_graphBuilt, 0);

    ASSERT_TRUE(video.done() && audio.done());
    // The null renderers pace the streams at the mode's rate, not faster.
    EXPECT_GE(elapsedMs, 3800);
    EXPECT_EQ(video.inWindow, 100);
    EXPECT_EQ(audio.inWindow, 100);
    EXPECT_EQ(video.size, 1280 * 720 * 4);
    for (LONG length : audio.lengths) ASSERT_EQ(length, 7680);
}

TEST_F(GpuWindowOut, SettingsAreReadFromTheFixedKeyWhenThePanelOpens) {
    // The plug-in object built in this process, to see its record.
    Device_GpuWindowOut plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    const GpuWindowOutSettings& settings = plugin.m_settings;
    EXPECT_EQ(settings.serialRate, 9600);
    EXPECT_EQ(settings.videoSource, 0);
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    ASSERT_TRUE(reg.WriteDword("HALVEX\\Device_GpuWindowOut_1", "SerialRate", 19200));
    ASSERT_TRUE(reg.WriteDword("HALVEX\\Device_GpuWindowOut_1", "VideoSource", 3));
    EXPECT_EQ(plugin.OpenSettingsDialog(nullptr), 1);
    EXPECT_EQ(settings.serialRate, 19200);
    EXPECT_EQ(settings.videoSource, 3);
    EXPECT_EQ(settings.serialPort, 0);
    EXPECT_EQ(plugin.HideSettingsDialog(), 1);

    GpuWindowOutSettings stored;
    stored.serialPort = 2;
    stored.audioPreviewOff = 1;
    ASSERT_EQ(SaveGpuWindowOutSettings(stored), 0);
    GpuWindowOutSettings back;
    back.serialRate = -1;
    ASSERT_EQ(LoadGpuWindowOutSettings(&back), 0);
    EXPECT_EQ(back.serialPort, 2);
    EXPECT_EQ(back.audioPreviewOff, 1);
    EXPECT_EQ(back.serialRate, 9600);
}

TEST_F(GpuWindowOut, ThePanelListsThePortsThatOpenAndStoresWhatIsChosen) {
    int argc = 1;
    char name[] = "gpu_window_out_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // Ports 1 and 2 missing, 3 free (a pseudo terminal), the rest missing.
    int master = -1, slave = -1;
    char slavePath[256] = {};
    ASSERT_EQ(openpty(&master, &slave, slavePath, nullptr, nullptr), 0);
    for (int n = 1; n <= 20; ++n) {
        const std::string var = "HALVEX_COM" + std::to_string(n);
        setenv(var.c_str(), n == 3 ? slavePath : "/nonexistent/tty", 1);
    }

    {
        Device_GpuWindowOut plugin;
        ASSERT_EQ(plugin.Init(0), 1);
        EXPECT_EQ(plugin.HideSettingsDialog(), 1);  // no panel yet: nothing
        ASSERT_EQ(plugin.OpenSettingsDialog(nullptr, 30, 40), 1);
        GpuWindowOutPanel* panel = plugin.m_panel.data();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->pos(), QPoint(30, 40));
        ASSERT_EQ(panel->PortList()->count(), 1);
        EXPECT_EQ(panel->PortList()->itemText(0), "COM3");
        EXPECT_EQ(panel->RateList()->count(), 11);

        CRegistryAccess reg;
        reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
        const char* key = "HALVEX\\Device_GpuWindowOut_1";
        panel->RateList()->setEditText("4800");
        panel->Default();  // port 3 is stored as the first listed port
        EXPECT_EQ(reg.ReadDword(key, "SerialCom", 99), 0u);
        EXPECT_EQ(reg.ReadDword(key, "SerialRate", 0), 9600u);
        panel->SourceList()->setCurrentIndex(2);  // a selection stores at once
        EXPECT_EQ(reg.ReadDword(key, "VideoSource", 99), 2u);
        panel->RateList()->setEditText("fast");
        panel->Store();
        EXPECT_EQ(reg.ReadDword(key, "SerialRate", 1), 0u);

        ASSERT_EQ(plugin.OpenSettingsDialog(nullptr, 5, 5), 1);
        EXPECT_EQ(plugin.m_panel.data(), panel);  // one panel only
        EXPECT_EQ(panel->SourceList()->currentIndex(), 2);
        EXPECT_EQ(plugin.HideSettingsDialog(), 1);
        EXPECT_FALSE(panel->isVisible());
        plugin.m_settings.serialRate = 38400;
    }
    // Destroying the plug-in destroys the panel, which saves the record once more.
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    EXPECT_EQ(reg.ReadDword("HALVEX\\Device_GpuWindowOut_1", "SerialRate", 0), 38400u);
    for (int n = 1; n <= 20; ++n) unsetenv(("HALVEX_COM" + std::to_string(n)).c_str());
    ::close(slave);
    ::close(master);
}
