// The WAV export device driven as the host drives an export device: mode and
// target in, pull callbacks, build, two Runs, stop, release; the file read
// back from disk.
#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/core/Timecode.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/core/Event.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/Dialogs.h"
#include "plugins/ExportSettings/PresetFiles.h"
#include "plugins/Export_PcmWave/PcmWaveExport.h"
#include "plugins/Export_PcmWave/WavSettingsDialog.h"

namespace fs = std::filesystem;

namespace {

struct WavInfo {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    uint32_t dataBytes = 0;
    std::vector<int16_t> samples;
};

bool ReadWav(const std::string& path, WavInfo* info) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        uint32_t size = 0;
        std::memcpy(&size, &b[pos + 4], 4);
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && pos + 24 <= b.size()) {
            uint16_t ch = 0, bits = 0;
            uint32_t rate = 0;
            std::memcpy(&ch, &b[pos + 10], 2);
            std::memcpy(&rate, &b[pos + 12], 4);
            std::memcpy(&bits, &b[pos + 22], 2);
            info->channels = ch;
            info->rate = static_cast<int>(rate);
            info->bits = bits;
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            info->dataBytes = size;
            const size_t have = std::min<size_t>(size, b.size() - pos - 8);
            info->samples.resize(have / 2);
            std::memcpy(info->samples.data(), &b[pos + 8], info->samples.size() * 2);
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

// The host side: fills every audio block with a 1 kHz tone on every channel
// and signals once the blocks it filled cover a number of sample frames.
struct ToneHost {
    int channels = 2;
    int64_t wanted = 0;
    std::atomic<int64_t> filled{0};
    int64_t phase = 0;
    hx::Event covered{true};

    static int64_t Pull(IMediaSample* sample, int, void* context) {
        auto* self = static_cast<ToneHost*>(context);
        if (!sample) return 0;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const int64_t frames = sample->GetActualDataLength() / (2 * self->channels);
        auto* pcm = reinterpret_cast<int16_t*>(data);
        for (int64_t f = 0; f < frames; ++f, ++self->phase) {
            const auto v = static_cast<int16_t>(
                std::lround(8192.0 * std::sin(2.0 * M_PI * 1000.0 * self->phase / 48000.0)));
            for (int c = 0; c < self->channels; ++c) pcm[f * self->channels + c] = v;
        }
        if (self->filled.fetch_add(frames) + frames >= self->wanted) self->covered.set();
        return 0;
    }
};

class WavExport : public ::testing::Test {
protected:
    void SetUp() override {
        ft::registerAll();
        DefaultFrameRate = 25.0;
        folder = ft::tempPath("wav-export/") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    // A 25 fps mode with the given audio channels and field order.
    void SetMode(int channels, int fieldOrder = 0) {
        CDeviceMode wanted;
        wanted.data.width = 1280;
        wanted.data.height = 720;
        wanted.data.frameDurationA = 400000.0;
        CDeviceMode* found = device.FindMode(&wanted, 0);
        ASSERT_NE(found, nullptr);
        device.m_mode.data = found->data;
        device.m_mode.data.audioChannels = static_cast<int8_t>(channels);
        device.m_mode.data.fieldOrder = fieldOrder;
    }

    void SetTarget(const std::string& name, int64_t inMs, int64_t outMs) {
        std::snprintf(device.m_fileName, sizeof device.m_fileName, "%s", name.c_str());
        std::snprintf(device.m_folder, sizeof device.m_folder, "%s", folder.c_str());
        device.m_exportIn = inMs;
        device.m_exportOut = outMs;
    }

    // Builds, runs until the host has filled `frames` sample frames, stops.
    void Export(ToneHost& host, int64_t frames) {
        ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(device.GetAudioMediaType(&mt), S_OK);
        host.channels = GetWaveFormat(&mt)->nChannels;
        FreeMediaType(mt);
        host.wanted = frames;
        device.SetAudioCallback(&ToneHost::Pull, &host);
        ASSERT_EQ(device.Run(), 0);
        ASSERT_TRUE(SUCCEEDED(device.Run()));
        ASSERT_TRUE(host.covered.wait(60000));
        EXPECT_TRUE(SUCCEEDED(device.Stop()));
        device.SetAudioCallback(nullptr, nullptr);
    }

    hx::ScriptedDialogs dialogs;
    WavExportDevice device;
    std::string folder;
};

}  // namespace

TEST_F(WavExport, WritesTheStretchExactlyInTheModesChannelCount) {
    // Each mode's WAV: the channels the host fills, 48 kHz 16-bit, exactly
    // the stretch of 1 s although the host fills more, the host's tone as is.
    struct Case {
        int modeChannels;
        int wavChannels;
    };
    for (const Case c : {Case{2, 2}, Case{16, 16}, Case{6, 8}, Case{12, 16}, Case{20, 16},
                         Case{0, 2}, Case{4, 4}}) {
        SCOPED_TRACE(c.modeChannels);
        SetMode(c.modeChannels);
        const std::string name = "tone" + std::to_string(c.modeChannels);
        SetTarget(name, 2000, 3000);
        ToneHost host;
        Export(host, 60000);
        ASSERT_EQ(device.ReleaseGraph(), 0);

        WavInfo wav;
        ASSERT_TRUE(ReadWav(folder + name + ".WAV", &wav));
        EXPECT_EQ(wav.channels, c.wavChannels);
        EXPECT_EQ(wav.rate, 48000);
        EXPECT_EQ(wav.bits, 16);
        EXPECT_EQ(wav.dataBytes, 48000u * 2u * static_cast<uint32_t>(c.wavChannels));
        ASSERT_EQ(wav.samples.size(), wav.dataBytes / 2);
        // Peak of the middle half, every channel: the host's level.
        for (int ch = 0; ch < wav.channels; ++ch) {
            int peak = 0;
            for (size_t f = 12000; f < 36000; ++f)
                peak = std::max(peak, std::abs(int(wav.samples[f * wav.channels + ch])));
            EXPECT_NEAR(peak, 8192, 80) << "channel " << ch;
        }
    }
    // Nothing but the finished files is left in the folder.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().extension(), ".WAV") << e.path();
}

TEST_F(WavExport, AnExportStoppedBeforeTheEndLeavesNoFileAndReplacesNothing) {
    SetMode(2);
    // An hour: the graph runs on while this thread wakes from the host's
    // notice to stop it, and on a loaded machine ten seconds of audio were
    // written whole in that time.
    SetTarget("kept", 0, 3600000);
    {
        std::ofstream old(folder + "kept.WAV");
        old << "older export";
    }
    ToneHost host;
    Export(host, 4800);  // a tenth of a second of an hour
    EXPECT_LT(device.WrittenFrames(), device.StretchFrames());
    ASSERT_EQ(device.ReleaseGraph(), 0);
    std::ifstream old(folder + "kept.WAV");
    std::string text;
    std::getline(old, text);
    EXPECT_EQ(text, "older export");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(WavExport, TheFileAppearsOnlyWhenTheGraphHasStopped) {
    SetMode(2);
    SetTarget("late", 0, 1000);
    ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    ToneHost host;
    host.wanted = 96000;
    device.SetAudioCallback(&ToneHost::Pull, &host);
    device.Run();
    device.Run();
    ASSERT_TRUE(host.covered.wait(60000));
    EXPECT_FALSE(fs::exists(folder + "late.WAV"));
    EXPECT_TRUE(fs::exists(device.TemporaryPath()));
    device.Stop();
    device.SetAudioCallback(nullptr, nullptr);
    EXPECT_TRUE(fs::exists(folder + "late.WAV"));
    EXPECT_FALSE(fs::exists(device.TemporaryPath()));
}

TEST_F(WavExport, EmptyStretchBuildsNothingAndAMissingFolderFailsTheBuild) {
    SetMode(2);
    SetTarget("empty", 4000, 4000);
    EXPECT_EQ(device.BuildGraph(nullptr, nullptr), 0);
    EXPECT_EQ(device.m_graphBuilt, 0);
    EXPECT_EQ(device.Run(), E_UNEXPECTED);
    EXPECT_EQ(device.Stop(), 0);
    EXPECT_TRUE(fs::is_empty(folder));

    // A folder that is not there (here: below a plain file) fails the build
    // with a message, instead of an export that writes nothing.
    { std::ofstream plain(folder + "plain"); }
    SetTarget("x", 0, 1000);
    std::snprintf(device.m_folder, sizeof device.m_folder, "%splain/", folder.c_str());
    dialogs.answerMessage(hx::IDOK);
    EXPECT_TRUE(FAILED(device.BuildGraph(nullptr, nullptr)));
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_NE(dialogs.messages()[0].text.find("plain/"), std::string::npos);
    EXPECT_EQ(device.Run(), E_UNEXPECTED);
}

TEST_F(WavExport, ArmsOnTheFirstRunAndMarksFieldOrderInTheVideoType) {
    for (auto [order, flags] : {std::pair{0, 0u}, {1, 0xA5u}, {2, 0xA1u}}) {
        SetMode(2, order);
        SetTarget("f", 0, 1000);
        ASSERT_EQ(device.BuildGraph(nullptr, nullptr), 0);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(device.GetVideoMediaType(&mt), S_OK);
        ASSERT_EQ(mt.formattype, FORMAT_VideoInfo2);
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->dwInterlaceFlags, flags);
        FreeMediaType(mt);
        EXPECT_EQ(device.Run(), 0);
        EXPECT_EQ(device.RunState(), 1);
        EXPECT_EQ(device.GetGraphState(), State_Stopped);
        EXPECT_EQ(device.Pause(), 0);
        EXPECT_EQ(device.ReleaseGraph(), 0);
    }
}

TEST_F(WavExport, InfoLineAndExtension) {
    char ext[16] = {};
    device.GetFileExtension(ext);
    EXPECT_STREQ(ext, ".WAV");
    device.m_exportIn = 1000;
    device.m_exportOut = 3000;
    char info[256] = {};
    EXPECT_EQ(device.GetInfoText(info), 0);
    EXPECT_STREQ(info, "TcIn=00:00:01:00 TcOut=00:00:03:00 Duration=00:00:02:00\r\n");
}
