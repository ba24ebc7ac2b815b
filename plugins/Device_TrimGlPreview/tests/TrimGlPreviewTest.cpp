// The trim output plug-in: the devices it offers, its audio graph, its panel,
// and a clip's frames shown in its window.
#include <QApplication>
#include <QComboBox>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/media/MixFrame.h"
#include "common/core/RegistryAccess.h"
#include "common/settings/ConfigStore.h"
#include "common/testing/WaitFor.h"
#include "filters/tests/FilterTestSupport.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "plugins/Device_TrimGlPreview/TrimGlPreview.h"
#include "plugins/Device_TrimGlPreview/TrimPreviewPanel.h"
#include "plugins/PreviewOutput/VideoPreviewDevice.h"
#include "plugins/framework/tests/PluginTestHost.h"
#include "plugins/framework/tests/TestApplication.h"

// Xlib last: its macros clash with Qt's names.
#include "plugins/PreviewOutput/tests/XWindowProbe.h"

namespace {

QApplication& App() {
    return TestApplication("trim_gl_preview_tests");
}

struct Devices {
    MixDeviceVideoPreview* video = nullptr;
    TrimAudioPreview* audio = nullptr;
};

Devices DevicesOf(Device_TrimGlPreview& plugin) {
    MixDeviceList list;
    plugin.GetDevices(&list);
    EXPECT_EQ(list.size(), 2u);
    Devices d;
    if (list.size() == 2) {
        d.video = static_cast<MixDeviceVideoPreview*>(list.front());
        d.audio = static_cast<TrimAudioPreview*>(list.back());
    }
    return d;
}

CLSID RendererClass(IGraphBuilder* graph) {
    IBaseFilter* f = nullptr;
    CLSID id{};
    if (graph && SUCCEEDED(graph->FindFilterByName(L"Audio Renderer Prev", &f)) && f) {
        f->GetClassID(&id);
        f->Release();
    }
    return id;
}

// One frame's picture: a CPU picture of one colour for the layer mixer.
struct Layer {
    std::vector<uint8_t> px;
    GpuCpuBuffer buf;
    Layer(int w, int h, uint8_t b, uint8_t g, uint8_t r) : px(size_t(w) * h * 4) {
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = b;
            px[i + 1] = g;
            px[i + 2] = r;
            px[i + 3] = 255;
        }
        buf.iWidth = buf.iCpuWidth = w;
        buf.iHeight = buf.iCpuHeight = h;
        buf.fAspectX = float(w);
        buf.fAspectY = float(h);
        buf.pCpuPixels = px.data();
        buf.iCpuBytes = int(px.size());
        buf.iSerial = buf.iCpuSerial = 1;
    }
};

// The colour at the centre of the viewable top-level window of this size.
bool CentreOfWindow(int width, int height, unsigned long* pixel) {
    return FindViewableWindow(width, height, nullptr, pixel);
}

class TrimPreview : public ::testing::Test {
protected:
    void SetUp() override { ft::registerAll(); }
};

}  // namespace

TEST_F(TrimPreview, OffersAVideoAndAnAudioDeviceForTheTrimPlayer) {
    PluginTestHost host("Device_TrimGlPreview");
    ASSERT_NE(host.plugin, nullptr);
    const MixDeviceList devices = host.AllDevices();
    ASSERT_EQ(devices.size(), 2u);
    Devices d;
    d.video = static_cast<MixDeviceVideoPreview*>(devices.front());
    d.audio = static_cast<TrimAudioPreview*>(devices.back());
    char name[kDeviceNameSize];
    d.video->GetName(name);
    EXPECT_STREQ(name, "TrimPreview Out Device v1.4.402 (OpenGl) (Video)");
    d.audio->GetName(name);
    EXPECT_STREQ(name, "TrimPreview Out Device v1.4.402 (OpenGl) (Audio)");
    for (MixDevice* device : {static_cast<MixDevice*>(d.video), static_cast<MixDevice*>(d.audio)}) {
        EXPECT_EQ(device->m_role, kDeviceRoleTrim);
        EXPECT_EQ(device->m_direction, kDeviceDirectionOutput);
        int index = -1;
        device->GetIndex(&index);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(device->HasDeviceSettings(), 0);
    }
    EXPECT_EQ(d.video->m_mediaKind, kDeviceMediaVideo);
    EXPECT_EQ(d.audio->m_mediaKind, kDeviceMediaAudio);
    EXPECT_EQ(d.video->ProcessFrame(nullptr, 0, 0), -1);
    EXPECT_EQ(d.video->GetPositions(nullptr, nullptr), E_FAIL);
    int64_t duration = 0;
    EXPECT_EQ(d.video->GetFrameDuration(&duration), E_NOINTERFACE);
    EXPECT_EQ(d.video->GetFrameDuration(nullptr), E_INVALIDARG);
}

TEST_F(TrimPreview, TheAudioGraphEndsInTheRendererTheHostChose) {
    Device_TrimGlPreview plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    TrimAudioPreview* audio = DevicesOf(plugin).audio;
    ASSERT_NE(audio, nullptr);
    audio->m_mode.data.audioChannels = 2;
    MainConfig host;
    std::memset(&host, 0, sizeof host);
    audio->m_hostSettings = &host;

    ASSERT_EQ(audio->BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(RendererClass(audio->Graph()), CLSID_AudioRender);  // wave-out
    host.iUseDefaultDirectSoundDevice = 1;
    ASSERT_EQ(audio->BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(RendererClass(audio->Graph()), CLSID_DSoundRender);

    // Audio preview off: silent, but every block is still taken.
    audio->m_hostAudioPreviewOff = 1;
    ASSERT_EQ(audio->BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(RendererClass(audio->Graph()), CLSID_NullRenderer);
    ASSERT_TRUE(SUCCEEDED(audio->Run()));
    std::vector<int16_t> samples(2 * 4000, 1000);  // more than one sample holds
    MixFrame block;
    block.data = reinterpret_cast<uint8_t*>(samples.data());
    block.audioBytes = block.audioCapacity = static_cast<int32_t>(samples.size() * 2);
    block.audioFormat = {1, 2, 48000, 192000, 4, 16};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(audio->ProcessFrame(&block, 0, 1000), 0);
        EXPECT_FALSE(audio->GetSyncEvent1()->isSet());  // taken, not left for a later fill
    }
    EXPECT_EQ(audio->ProcessFrame(nullptr, 0, 1000), 0);  // a silent sample
    EXPECT_TRUE(SUCCEEDED(audio->Stop()));  // a stop ends (a hang fails the test's limit)
    EXPECT_EQ(audio->ReleaseGraph(), 0);
    EXPECT_EQ(audio->Stop(), E_UNEXPECTED);
}

TEST_F(TrimPreview, ThePanelStoresTheDefaultsWithoutSerialPorts) {
    App();
    for (int n = 1; n <= 20; ++n)
        setenv(("HALVEX_COM" + std::to_string(n)).c_str(), "/nonexistent/tty", 1);
    {
        Device_TrimGlPreview plugin;
        ASSERT_EQ(plugin.Init(0), 1);
        ASSERT_EQ(plugin.OpenSettingsDialog(nullptr, 10, 20), 1);
        TrimPreviewPanel* panel = plugin.m_panel.data();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->PortList()->count(), 0);
        EXPECT_EQ(panel->SourceList()->count(), 8);
        EXPECT_EQ(panel->RateList()->count(), 11);
        panel->RateList()->setEditText("115200");
        panel->Default();
        CRegistryAccess reg;
        reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
        const char* key = "HALVEX\\Device_TrimGlPreview_1";
        EXPECT_EQ(reg.ReadDword(key, "SerialCom", 99), 0u);
        EXPECT_EQ(reg.ReadDword(key, "SerialRate", 0), 9600u);
        panel->SourceList()->setCurrentIndex(4);
        EXPECT_EQ(reg.ReadDword(key, "VideoSource", 99), 4u);
        EXPECT_EQ(plugin.HideSettingsDialog(), 1);
        EXPECT_FALSE(panel->isVisible());
    }
    for (int n = 1; n <= 20; ++n) unsetenv(("HALVEX_COM" + std::to_string(n)).c_str());
}

TEST_F(TrimPreview, PlaysAClipsFramesToItsWindow) {
    ASSERT_EQ(InitConverterLib(1), 0);
    if (IsConverterGpuEnabled() != 1) GTEST_SKIP() << "no GPU engine";
    Device_TrimGlPreview plugin;
    ASSERT_EQ(plugin.Init(0), 1);
    MixDeviceVideoPreview* video = DevicesOf(plugin).video;
    ASSERT_NE(video, nullptr);
    video->m_mode.data.width = 1280;
    video->m_mode.data.height = 720;
    video->m_mode.data.aspectX = 16;
    video->m_mode.data.aspectY = 9;
    video->m_mode.data.fieldOrder = 0;
    ASSERT_EQ(video->BuildGraph(nullptr, nullptr), 0);
    ASSERT_NE(video->Converter(), nullptr);
    EXPECT_EQ(video->ConverterSetup().iWidth, 800);  // no host window
    EXPECT_EQ(video->ConverterSetup().iHeight, 600);

    // The trim player's mixer composes the clip's frames into queue slots.
    ConvInstanceParams mixerSetup{};
    mixerSetup.iMode = -2;
    mixerSetup.iWidth = 64;
    mixerSetup.iHeight = 36;
    mixerSetup.dwFlags = 0x18;
    CPixmill* mixer = GetConvInstance(&mixerSetup);
    ASSERT_NE(mixer, nullptr);
    // On a loaded machine the instance's engine may still be setting up.
    ASSERT_TRUE(mixer->WaitGpuReady(60000));
    const uint8_t colours[][3] = {{200, 20, 10}, {10, 180, 30}, {40, 50, 220}, {250, 250, 0}};
    constexpr int kFrames = sizeof colours / sizeof colours[0];
    Layer target(64, 36, 0, 0, 0);
    target.buf.iQueueMode = 1;
    MixLayersData mix;
    mix.pMixTarget = &target.buf;
    mix.iQueueBanks = 1;
    mix.iFramesPerBank = kFrames;
    ASSERT_EQ(mixer->Mix_InitMixerLayers(&mix, 0), 0);

    for (int i = 0; i < kFrames; ++i) {
        const uint8_t* c = colours[i];
        Layer layer(64, 36, c[2], c[1], c[0]);  // BGRA
        target.buf.iQueueSlot = i;
        ASSERT_EQ(mixer->Mix_BeginMixLayer(&mix, 0), 0);
        mix.pLayerSource = &layer.buf;
        ASSERT_EQ(mixer->Mix_AddMixLayer(&mix), 0);
        ASSERT_EQ(mixer->Mix_EndMixLayer(&mix), 0);
        ASSERT_NE(target.buf.pQueueFrameA, nullptr);

        MixFrame frame;
        frame.queueMode = 1;
        frame.queueSlot = i;
        frame.queueFrameA = target.buf.pQueueFrameA;
        ASSERT_EQ(video->ProcessFrame(&frame, 0, 8), 0);
        // A picture handed to a window whose engine is still starting (a
        // loaded machine) is kept and drawn once the engine is up.
        unsigned long pixel = 0;
        const unsigned long expected = (unsigned long)c[0] << 16 | (unsigned long)c[1] << 8 | c[2];
        EXPECT_TRUE(hx::testing::WaitFor([&] {
            return CentreOfWindow(800, 600, &pixel) && pixel == expected;
        })) << "frame "
            << i << ": " << pixel;
    }
    // A frame without a picture changes nothing.
    MixFrame empty;
    EXPECT_EQ(video->ProcessFrame(&empty, 0, 8), 0);
    unsigned long pixel = 0;
    ASSERT_TRUE(CentreOfWindow(800, 600, &pixel));
    EXPECT_EQ(pixel, 0xFAFA00ul);

    ReleaseConvInstance(mixer);
    EXPECT_EQ(video->SetWindowSize(640, 360), 0);
    EXPECT_TRUE(CentreOfWindow(640, 360, &pixel));
    EXPECT_EQ(video->ReleaseGraph(), 0);
    EXPECT_EQ(video->Converter(), nullptr);

    // With the trim window given, the output window takes its size.
    App();
    QWidget trimWindow;
    trimWindow.resize(400, 300);
    ASSERT_EQ(video->BuildGraph(nullptr, &trimWindow), 0);
    EXPECT_EQ(video->ConverterSetup().iWidth, 400);
    EXPECT_EQ(video->ConverterSetup().iHeight, 300);
    EXPECT_EQ(video->ReleaseGraph(), 0);

    // The preview's device keeps a size given before its build.
    MixDeviceVideoPreview preview("preview", MixDeviceVideoPreview::Variant::Preview);
    EXPECT_EQ(preview.m_role, kDeviceRolePreview);
    EXPECT_EQ(preview.SetWindowSize(320, 180), 0);
    ASSERT_EQ(preview.BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(preview.ConverterSetup().iWidth, 320);
    EXPECT_EQ(preview.ConverterSetup().iHeight, 180);
    // Where the GL draws on the CPU its window's engine is set up on the
    // first picture (or a wait for it): no window is made until then, and
    // then with that size.
    ASSERT_NE(preview.Converter(), nullptr);
    EXPECT_EQ(preview.Converter()->EngineNotAskedYet(), IsConverterSoftwareGl() != 0);
    ASSERT_TRUE(preview.Converter()->WaitGpuReady(60000));
    EXPECT_TRUE(CentreOfWindow(320, 180, &pixel));
    EXPECT_EQ(preview.ReleaseGraph(), 0);
    // As the program does before it ends: no engine thread of the pool's
    // released instances is left in the GL driver at the process's end.
    ReleaseConverterLib();
}
