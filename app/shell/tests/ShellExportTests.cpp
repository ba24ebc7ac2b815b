// Export to file in the running program: the timeline's Export menu, the
// export dialog as an operator who never exported sees it, the program's own
// play kernel and the WAV export device of the program folder. The file
// lands in the project's media folder; a folder that cannot take it stops
// the export with one message and leaves the program's output as it was;
// the file holds every sample of the timeline's sound.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "app/clipui/ClipTimingDialogs.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/engine/AppPlayKernel.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/ModalAnswer.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timeline/TimelineView.h"
#include "common/core/ProgramFolders.h"
#include "common/kit/KitMessages.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/FixedText.h"
#include "platform/registry/SettingsStore.h"
#include "platform/ui/DesktopOpen.h"

using namespace shelltest;

namespace {

// The program folder holds the WAV export plug-in the program ships; the
// operator never exported (no choice stored); the end of an export shows the
// file's folder, and a program that does nothing stands in for the file
// manager.
void PrepareExport(const fs::path& prog) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    fs::create_directories(prog / "ExpDevices");
    fs::create_symlink(fs::path(bin) / "ExpDevices" / "Export_PcmWave.so",
                       prog / "ExpDevices" / "Export_PcmWave.so");
    for (const char* value : {"lastExportDevice", "lastExportDeviceName"})
        hx::SettingsStore::instance().deleteValue("DmxHalvex", value);
    hx::setDesktopOpenerForTests("/bin/true", false);
}

// The export dialog as it opens (the timeline runs it in its own loop):
// what it shows, then a click on Export; before: what happens first.
struct Shown {
    std::string device, folder, name;
};
std::unique_ptr<ModalAnswer<ExportToFileDialog>> PressExport(Shown* shown,
                                                             std::function<void()> before = {}) {
    return std::make_unique<ModalAnswer<ExportToFileDialog>>(
        [shown, before](ExportToFileDialog& e) {
            if (before) before();
            auto* combo = qobject_cast<QComboBox*>(e.GetDlgItem(ExportToFileDialog::kIdDevice));
            if (combo) shown->device = combo->currentText().toStdString();
            shown->folder = e.m_strExportDir;
            shown->name = e.m_strFileName;
            QWidget* ok = e.GetDlgItem(1);
            if (ok) QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
            return e.result();
        });
}

class ExportRoad : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        PrepareExport(prog);
    }
    void TearDown() override {
        hx::setDesktopOpenerForTests({}, true);
        ShellTest::TearDown();
    }

    CTimelineView* View() {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        return d ? d->View() : nullptr;
    }
    // The active area the export takes: the first two seconds.
    void ActiveAreaOfTwoSeconds() {
        CTimeline t;
        t.header.id = View()->timeline.header.id;
        project()->FetchTimeline(&t);
        t.header.activeAreaStart = 0;
        t.header.activeAreaLength = 2000;
        project()->StoreTimeline(&t);
    }
    // The project's media folder, as the project names it (with its '/').
    std::string MediaFolder() const {
        char folder[kPathBufferSize] = {};
        project()->GetAvFolder(folder);
        return folder;
    }
};

}  // namespace

// "Export Audio Active Area..." on a first export: the dialog shows the WAV
// device and the project's media folder, and Export writes the file there.
TEST_F(ExportRoad, AFirstExportWritesItsFileIntoTheProjectsMediaFolder) {
    ASSERT_TRUE(startWithGala());
    ASSERT_TRUE(View() && kernel());
    ActiveAreaOfTwoSeconds();
    Shown shown;
    const auto answer = PressExport(&shown);
    QAction* item = menuItem(33676);
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(answer->answered);
    EXPECT_EQ(shown.device.rfind("Export Wave", 0), 0u) << shown.device;
    EXPECT_EQ(shown.folder, MediaFolder());
    const fs::path file = fs::path(MediaFolder()) / (shown.name + ".WAV");
    EXPECT_TRUE(waitFor([&] { return fs::exists(file); })) << file;
    EXPECT_TRUE(waitFor([this] { return kernel()->m_nExportFlag == 0; }));
    EXPECT_TRUE(dialogs->messages().empty())
        << (dialogs->messages().empty() ? "" : dialogs->messages()[0].text);
    EXPECT_EQ(unexpected, "");
}

// An export that cannot write stops at once with one message saying why:
// the media folder gone when Export is pressed, or an export device that
// cannot build its graph. No progress runs on, nothing is written, and the
// program keeps its own output.
TEST_F(ExportRoad, AnExportThatCannotWriteStopsWithOneMessage) {
    struct Case {
        const char* plugin;  // of the program folder's ExpDevices
        bool removeFolder;
        const char* said;  // what the message names (empty: the media folder)
    };
    const Case cases[] = {
        {nullptr, true, ""},
        {"Export_FakeBroken.so", false, "Fake Broken Writer"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.said);
        if (k.plugin) {
            fs::remove(prog / "ExpDevices" / "Export_PcmWave.so");
            fs::create_symlink(fs::path(HALVEX_FAKE_PLUGIN_DIR) / k.plugin,
                               prog / "ExpDevices" / k.plugin);
        }
        ASSERT_TRUE(startWithGala(tmp / (k.plugin ? "broken" : "gone")));
        ASSERT_TRUE(View() && kernel());
        ActiveAreaOfTwoSeconds();
        const std::string output = hx::GetText(kernel()->m_MainMode.data.deviceName);
        const std::string folder = MediaFolder();
        Shown shown;
        const auto answer = PressExport(&shown, [&] {
            if (k.removeFolder) fs::remove_all(folder);
        });
        QAction* item = menuItem(33676);
        ASSERT_NE(item, nullptr);
        item->trigger();
        ASSERT_TRUE(answer->answered);
        ASSERT_TRUE(waitFor([&] { return !dialogs->messages().empty(); }));
        // Nothing more comes.
        waitFor([] { return false; }, std::chrono::milliseconds(500));
        ASSERT_EQ(dialogs->messages().size(), 1u);
        const std::string& text = dialogs->messages()[0].text;
        EXPECT_NE(text.find(*k.said ? k.said : folder.c_str()), std::string::npos) << text;
        EXPECT_EQ(text.find(".dll"), std::string::npos) << text;
        EXPECT_EQ(kernel()->m_nExportFlag, 0);
        EXPECT_EQ(hx::GetText(kernel()->m_MainMode.data.deviceName), output);
        EXPECT_FALSE(fs::exists(fs::path(folder) / (shown.name + ".WAV")));
        EXPECT_FALSE(fs::exists(fs::path(folder) / (shown.name + ".avi")));
        EXPECT_EQ(unexpected, "");
        stop();
        dialogs.reset();  // the next start's messages on their own
        dialogs = std::make_unique<hx::ScriptedDialogs>();
    }
}

namespace {

// 16-bit PCM sound: interleaved samples of channels at rate.
struct Sound {
    int channels = 0, rate = 0;
    std::vector<int16_t> samples;
    int64_t Frames() const { return channels ? int64_t(samples.size()) / channels : 0; }
    int At(int64_t frame, int channel) const { return samples[size_t(frame * channels + channel)]; }
};

void WriteWav(const fs::path& file, const Sound& s) {
    const uint32_t data = uint32_t(s.samples.size() * 2);
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    put32(36 + data);
    f.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(uint16_t(s.channels));
    put32(uint32_t(s.rate));
    put32(uint32_t(s.rate * s.channels * 2));
    put16(uint16_t(s.channels * 2));
    put16(16);
    f.write("data", 4);
    put32(data);
    f.write(reinterpret_cast<const char*>(s.samples.data()), std::streamsize(data));
}

// The samples of a 16-bit PCM WAV file, its chunks walked (empty when it is
// not one).
Sound ReadWav(const fs::path& file) {
    Sound s;
    std::ifstream f(file, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, &b[at], 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, &b[at], 2);
        return v;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return s;
    int bits = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const size_t size = u32(at + 4), body = at + 8;
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size()) {
            s.channels = u16(body + 2);
            s.rate = int(u32(body + 4));
            bits = u16(body + 14);
        } else if (std::memcmp(&b[at], "data", 4) == 0 && bits == 16) {
            const size_t n = std::min(size, b.size() - body) / 2;
            s.samples.resize(n);
            std::memcpy(s.samples.data(), &b[body], n * 2);
            return s;
        }
        at = body + size + (size & 1);
    }
    return Sound{};
}

// Seconds of a stereo 48 kHz sweep, a different one on each channel: no
// stretch of it looks like another, so a sample out of place shows.
Sound Sweep(double seconds, double fromHz, double toHz) {
    Sound s{2, 48000, {}};
    const int64_t n = std::llround(seconds * 48000);
    const double rate = (toHz - fromHz) / seconds;
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / 48000;
        const double left = std::sin(2 * M_PI * (fromHz * t + rate * t * t / 2));
        const double right = std::sin(2 * M_PI * (toHz * t - rate * t * t / 2) + 1.0);
        s.samples.push_back(int16_t(std::lround(left * 12000)));
        s.samples.push_back(int16_t(std::lround(right * 9000)));
    }
    return s;
}

// How many frames later than at shift the source's stretch around frame k
// lies in the file (searched a second either way).
int64_t MisplacedBy(const Sound& source, const Sound& file, int ch, int64_t k, int64_t shift) {
    const int64_t n = 960;
    double best = -1;
    int64_t at = 0;
    for (int64_t d = -48000; d <= 48000; ++d) {
        const int64_t o = k + shift + d;
        if (o < 0 || o + n > file.Frames() || k + n > source.Frames()) continue;
        double sp = 0, so = 0;
        for (int64_t i = 0; i < n; ++i) {
            const double a = source.At(k + i, ch), b = file.At(o + i, ch);
            sp += a * b;
            so += b * b;
        }
        const double score = so > 0 ? sp / std::sqrt(so) : 0;
        if (score > best) {
            best = score;
            at = d;
        }
    }
    return at;
}

class ExportSound : public ShowPlay {
protected:
    void SetUp() override {
        ShowPlay::SetUp();
        PrepareExport(prog);
    }
    void TearDown() override {
        hx::setDesktopOpenerForTests({}, true);
        ShowPlay::TearDown();
    }
    // The active area through "Active Area Info": its start and duration as
    // an operator types them.
    void SetActiveArea(const char* start, const char* duration) {
        ModalAnswer<hx::clipui::MovieEditDialog> answer([&](hx::clipui::MovieEditDialog& d) {
            for (auto [id, text] : {std::pair{1086, start}, std::pair{1088, duration}})
                if (auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(id))) {
                    edit->setText(QString::fromUtf8(text));
                    emit edit->editingFinished();
                }
            QWidget* ok = d.GetDlgItem(1);
            if (ok) QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
            return d.result();
        });
        ASSERT_TRUE(hx::CommandBus::instance().send(Timeline(), 32894));
        ASSERT_TRUE(answer.answered);
    }
};

}  // namespace

// The WAV of "Export Audio Active Area..." holds the timeline's sound sample
// for sample: a clip under the area's start from there, one starting two
// frames later, later ones each from its first sample, silence between them.
// The export runs faster than the clips' sources play in real time, so each
// block of it has to wait for the sources it needs (one still being made or
// started included), which a live output never does.
TEST_F(ExportSound, AWavExportHoldsEverySampleOfTheTimelinesSound) {
    ASSERT_TRUE(startWithGala());
    ASSERT_EQ(std::lround(project()->m_OutputMode.data.frameDurationB), 400000);
    // At 25 frames a second: 0, 00:00:01:02, 00:00:03:02 and 00:00:10:00.
    struct Placed {
        const char* name;
        double startMs, seconds, fromHz, toHz;
        Sound sound;
    };
    Placed clips[] = {{"first.wav", 0, 1.04, 300, 900, {}},
                      {"second.wav", 1080, 1.52, 440, 2000, {}},
                      {"third.wav", 3080, 2.0, 1200, 150, {}},
                      {"fourth.wav", 10000, 1.0, 700, 1700, {}}};
    const fs::path folder = tmp / "sounds";
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (Placed& c : clips) {
        WriteWav(folder / c.name, Sweep(c.seconds, c.fromHz, c.toHz));
        // What the export is compared with: the file as read back.
        c.sound = ReadWav(folder / c.name);
        ASSERT_EQ(c.sound.Frames(), std::llround(c.seconds * 48000)) << c.name;
        files.push_back((folder / c.name).string());
    }
    CRepositoryView* r = Repository();
    ASSERT_TRUE(r && kernel());
    ASSERT_EQ(r->ImportFiles(files), 4);
    for (const Placed& c : clips)
        ASSERT_TRUE(SendToTimelineAt(RowOf(folder / c.name), c.startMs, kTrackAudio)) << c.name;
    // A stereo sound lands on two tracks: each clip twice, where it was put.
    for (const Placed& c : clips) {
        int placed = 0;
        for (const CComponentData& h : OnTracks(kTrackAudio))
            if (fs::path(h.mediaPath).filename() == c.name) {
                ++placed;
                EXPECT_NEAR(h.timelineStart, c.startMs, 0.5) << c.name;
                EXPECT_NEAR(h.timelineEnd, c.startMs + c.seconds * 1000, 0.5) << c.name;
            }
        EXPECT_EQ(placed, 2) << c.name;
    }
    // From 00:00:01:00, inside the first clip, for ten seconds.
    const double areaStart = 1000, areaMs = 10000;
    SetActiveArea("00:00:01:00", "00:00:10:00");

    Shown shown;
    const auto answer = PressExport(&shown);
    QAction* item = menuItem(33676);
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(answer->answered);
    char avFolder[kPathBufferSize] = {};
    project()->GetAvFolder(avFolder);
    const fs::path file = fs::path(avFolder) / (shown.name + ".WAV");
    ASSERT_TRUE(waitFor([&] { return kernel()->m_nExportFlag == 0 && fs::exists(file); })) << file;
    EXPECT_TRUE(dialogs->messages().empty())
        << (dialogs->messages().empty() ? "" : dialogs->messages()[0].text);

    const Sound out = ReadWav(file);
    ASSERT_GE(out.channels, 2);
    ASSERT_EQ(out.rate, 48000);
    ASSERT_EQ(out.Frames(), std::llround(areaMs * 48));
    const auto frameOf = [&](double ms) { return int64_t(std::llround((ms - areaStart) * 48)); };
    std::vector<bool> covered(size_t(out.Frames()), false);
    for (const Placed& c : clips) {
        const int64_t from = std::max<int64_t>(0, frameOf(c.startMs));
        const int64_t to = std::min(out.Frames(), frameOf(c.startMs) + c.sound.Frames());
        const int64_t shift = frameOf(c.startMs);  // the clip's sample k is the file's k + shift
        for (int64_t i = from; i < to; ++i) covered[size_t(i)] = true;
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(std::string(c.name) + " channel " + std::to_string(ch));
            // The clip's gain on the mixer: the middle of the file's samples
            // over the source's, where the source is loud.
            std::vector<double> ratios;
            for (int64_t i = from; i < to; ++i)
                if (const int a = c.sound.At(i - shift, ch); std::abs(a) > 4000)
                    ratios.push_back(out.At(i, ch) / double(a));
            std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
            const double gain = ratios.empty() ? 0 : ratios[ratios.size() / 2];
            ASSERT_GT(gain, 0.2) << "the clip is not heard where it belongs";
            // Sample by sample; the gain's rounding is the only difference.
            int64_t wrong = 0, first = -1, heard = -1;
            for (int64_t i = from; i < to; ++i) {
                const int want = int(std::trunc(c.sound.At(i - shift, ch) * gain));
                const int got = out.At(i, ch);
                if (heard < 0 && got != 0) heard = i;
                if (std::abs(got - want) > 1) {
                    ++wrong;
                    if (first < 0) first = i;
                }
            }
            EXPECT_EQ(wrong, 0) << "first wrong sample at " << (first - from) / 48.0
                                << " ms into the clip's part of the file; it is heard from "
                                << (heard - from) / 48.0 << " ms; its sound lies "
                                << MisplacedBy(c.sound, out, ch, (from + to) / 2 - shift, shift) /
                    48.0 << " ms late (gain "
                                << gain << ")";
        }
    }
    // Between the clips the file is silent.
    int64_t loud = 0;
    for (int64_t i = 0; i < out.Frames(); ++i)
        if (!covered[size_t(i)])
            for (int ch = 0; ch < out.channels; ++ch) loud += out.At(i, ch) != 0;
    EXPECT_EQ(loud, 0);
    EXPECT_EQ(unexpected, "");
}
