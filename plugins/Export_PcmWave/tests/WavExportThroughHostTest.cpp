// A WAV export the way the program runs one: the device manager loads the
// plug-in from ExpDevices, the Export to file dialog picks it and gives it
// the target, the progress dialog's export thread drives a kernel whose
// audio output pull goes through the audio mixer's delivery (master gains),
// and ffprobe reads the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/devicemanager/DeviceManager.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/engine/mixer/MultiGraphAudioMixer.h"
#include "common/core/RegistryAccess.h"
#include "common/media/MixFrame.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Process.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "pcm_wave_export_host_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

constexpr int kMasterGain = 20;  // the mixer's master gain on every channel
constexpr int16_t kTonePeak = 8192;

// The kernel as the export thread sees it: playing starts the chosen
// device's graph (build, then the two Runs an output gets), and the
// position is what the device has pulled.
class DeviceKernel : public ExportKernel {
public:
    DeviceKernel(MixDevice* device, MultiGraphAudioMixer* mixer, int64_t stretchFrames)
        : m_device(device), m_mixer(mixer), m_stretch(stretchFrames) {}

    int Play(int) override {
        m_device->SetAudioCallback(&Pull, this);
        return m_device->BuildGraph(nullptr, nullptr);
    }
    int RunOutputDevices() override {
        m_device->Run();
        return m_device->Run();
    }
    int Pause() override { return 0; }
    int GetState() override { return m_pulled.load() >= m_stretch ? 0 : 4; }
    double GetCurrentMs() override { return static_cast<double>(m_pulled.load()) / 48.0; }

    // The device's audio pull: one block of a 1 kHz tone on every channel,
    // delivered through the mixer.
    static int64_t Pull(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<DeviceKernel*>(context);
        if (!sample) return 0;
        const int channels = self->m_channels;
        const int64_t frames = sample->GetActualDataLength() / (2 * channels);
        std::vector<int16_t> block(static_cast<size_t>(frames * channels));
        for (int64_t f = 0; f < frames; ++f, ++self->m_phase) {
            const auto v = static_cast<int16_t>(
                std::lround(kTonePeak * std::sin(2.0 * M_PI * 1000.0 * self->m_phase / 48000.0)));
            for (int c = 0; c < channels; ++c) block[static_cast<size_t>(f * channels + c)] = v;
        }
        MixFrame frame;
        frame.data = reinterpret_cast<uint8_t*>(block.data());
        frame.dataCapacity = static_cast<int64_t>(block.size() * 2);
        frame.audioBytes = static_cast<int32_t>(frame.dataCapacity);
        frame.audioFormat.channels = static_cast<decltype(frame.audioFormat.channels)>(channels);
        self->m_mixer->DeliverFrame(&frame, sample, 0);
        frame.data = nullptr;  // not the frame's own block
        self->m_pulled += frames;
        return 0;
    }

    int m_channels = 2;

private:
    MixDevice* m_device;
    MultiGraphAudioMixer* m_mixer;
    int64_t m_stretch;
    std::atomic<int64_t> m_pulled{0};
    int64_t m_phase = 0;
};

std::map<std::string, std::string> Probe(const std::string& path) {
    std::string out;
    const int rc = hx::runProcess({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=codec_name,sample_rate,channels,duration_ts,duration",
                                   "-of", "default=noprint_wrappers=1", path},
                                  60000, &out);
    EXPECT_EQ(rc, 0) << out;
    std::map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end == std::string::npos ? end : end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return values;
}

// The peak of channel ch over the middle of the file.
int PeakOf(const std::string& path, int channels, int ch) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = 44;  // a plain PCM header
    int peak = 0;
    for (size_t f = 200000; f < 220000; ++f) {
        int16_t v = 0;
        std::memcpy(&v, &b[data + (f * channels + ch) * 2], 2);
        peak = std::max(peak, std::abs(int(v)));
    }
    return peak;
}

class WavExportThroughHost : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ft::registerAll();
        root = fs::path(std::getenv("HALVEX_TEST_TMP")) / "host";
        fs::remove_all(root);
        fs::create_directories(root / "ExpDevices");
        fs::create_directories(root / "out");
        fs::create_symlink(fs::path(std::getenv("HALVEX_BIN_DIR")) / "ExpDevices" /
                               "Export_PcmWave.so",
                           root / "ExpDevices" / "Export_PcmWave.so");
        devices = std::make_unique<DeviceManager>(root.string());
        devices->Init();
        CRegistryAccess r;
        r.SetBaseKey("Software");
        r.WriteDword("DmxHalvex", "lastExportDevice", 6);  // the menu's "wav"
    }
    void TearDown() override { devices.reset(); }

    fs::path root;
    std::unique_ptr<DeviceManager> devices;
};

}  // namespace

TEST_F(WavExportThroughHost, TenSecondsOfToneInTwoAndSixteenChannels) {
    for (const int channels : {2, 16}) {
        SCOPED_TRACE(channels);
        const std::string name = "tone" + std::to_string(channels);

        // The operator's dialog: the WAV device is offered and chosen.
        MixDevice* device = nullptr;
        {
            ExportToFileDialog dialog(nullptr, devices.get());
            dialog.show();
            auto* combo =
                qobject_cast<QComboBox*>(dialog.GetDlgItem(ExportToFileDialog::kIdDevice));
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->currentText().toStdString(), "Export Wave v1.3.402 (Audio)");
            qobject_cast<QLineEdit*>(dialog.GetDlgItem(ExportToFileDialog::kIdFileName))
                ->setText(QString::fromStdString(name));
            dialog.m_strExportDir = (root / "out").string() + "/";
            dialog.m_nStartMs = 0;
            dialog.m_nEndMs = 10000;
            dialog.accept();
            device = ChosenExportDevice(OfferedExportDevices(devices.get()));
        }
        ASSERT_NE(device, nullptr);

        CDeviceMode wanted;
        wanted.data.width = 1920;
        wanted.data.height = 1080;
        wanted.data.frameDurationA = 400000.0;
        CDeviceMode* found = device->FindMode(&wanted, 0);
        ASSERT_NE(found, nullptr);
        CDeviceMode mode = *found;
        mode.data.audioChannels = static_cast<int8_t>(channels);
        DeviceManager::ApplyDeviceMode(device, &mode);

        MultiGraphAudioMixer mixer;
        mixer.Mode().data.outputKind = 0;
        for (int c = 0; c < channels; ++c)
            mixer.SetChannelGain(static_cast<unsigned>(c), kMasterGain);
        DeviceKernel kernel(device, &mixer, 480000);
        kernel.m_channels = channels;

        // Whatever happens below, the device's graph stops before the kernel
        // its pull uses goes.
        struct StopDevice {
            MixDevice* d;
            ~StopDevice() {
                d->Stop();
                d->ReleaseGraph();
                d->SetAudioCallback(nullptr, nullptr);
            }
        } stopDevice{device};
        QWidget owner;
        owner.resize(640, 480);
        owner.show();
        auto* progress =
            new ExportProgressDialog(&owner, [&kernel]() -> ExportKernel* { return &kernel; });
        progress->SetBlock(BlockFromDevice(device));
        progress->CreateHidden(&owner);
        progress->ShowInside(&owner);
        ASSERT_EQ(progress->StartExport(), 0);
        QElapsedTimer t;
        t.start();
        while (!progress->IsExportDone() && t.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(progress->IsExportDone());
        QApplication::processEvents();
        EXPECT_EQ(progress->Progress(), 100);
        auto* bar = progress->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->value(), 100);
        delete progress;

        // The program's end of an export: the output's graph goes.
        device->Stop();
        device->ReleaseGraph();

        const std::string path = (root / "out" / (name + ".WAV")).string();
        ASSERT_TRUE(fs::exists(path));
        std::map<std::string, std::string> p = Probe(path);
        EXPECT_EQ(p["codec_name"], "pcm_s16le");
        EXPECT_EQ(p["sample_rate"], "48000");
        EXPECT_EQ(p["channels"], std::to_string(channels));
        EXPECT_EQ(p["duration_ts"], "480000");
        EXPECT_EQ(p["duration"].substr(0, 5), "10.00");
        // The tone as the mixer delivered it.
        const int level = static_cast<int>(
            std::trunc(kTonePeak * MultiGraphAudioMixer::MasterGainFactor(kMasterGain)));
        for (int c : {0, channels - 1}) EXPECT_NEAR(PeakOf(path, channels, c), level, 4) << c;
    }
}
