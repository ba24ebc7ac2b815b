// The program as it is installed: started from the built program folder,
// with every plug-in, tool and data file the build puts there. A show made
// through the program's commands reaches the outputs that take each composed
// frame, and their receiving ends get its pictures and sound: the NDI sender
// a receiver in another process, a DeckLink board its record and the picture
// it shows. The board opens whenever a project is made, opened or its device
// applied. Compressed audio comes in through the program's own converter,
// and the generated clips read the pictures and presets the program ships.
#include <QApplication>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/shell/tests/BoardShow.h"
#include "app/shell/tests/DialogHand.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/PreviewTrimView.h"
#include "common/kit/FileChoosers.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/ui/CommandIds.h"

using namespace shelltest;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr const char* kBoard = "DeckLink Test";

// The decoded frame of the show of MakeShow at ms: the first clip from 0 s,
// the second from 6 s.
Picture ShowFrame(const fs::path& a, const fs::path& b, double ms) {
    return ms < 6000 ? DecodedFrame(a, ms, kWidth, kHeight)
                     : DecodedFrame(b, ms - 6000, kWidth, kHeight);
}

// The last number of a text line ("audio 1920 1234" -> 1234).
int LastNumber(const std::string& line) {
    const size_t space = line.find_last_of(' ');
    return space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
}

class InstalledShow : public BoardShow {
protected:
    void SetUp() override {
        ShowPlay::SetUp();
        SetUpBoard(kBoard, true);
    }

    // Waits until the board opened (from record line `from` on).
    bool BoardOpened(size_t from) {
        return waitFor([&] { return !Recorded("video-enable", from).empty(); });
    }

    // The difference between what the board shows and want, once it shows
    // it (or the last difference seen): each picture taken asks the board for
    // a later one.
    double BoardDifference(const Picture& want) {
        double difference = 255;
        waitFor([&] {
            const Picture shown = RawPicture(picture, kWidth, kHeight);
            if (shown.width == 0) return false;
            std::error_code ec;
            fs::remove(picture, ec);
            difference = MeanDifference(shown, want);
            return difference < 12;
        });
        return difference;
    }

    // Runs the NDI receiver in its own process on the program's source: the
    // lines it prints; the first picture it gets goes to pictureFile (none
    // when empty), and it takes audioFrames blocks of sound.
    std::string Receive(const fs::path& pictureFile, int audioFrames) {
        const std::vector<std::string> argv = {
            (fs::path(hx::executableDir()) / "ndi_loopback_probe").string(), "(NDISource)", "10000",
            pictureFile.empty() ? "-" : pictureFile.string(), std::to_string(audioFrames)};
        std::string out;
        hx::runProcess(argv, 60000, &out);
        return out;
    }
    double ReceivedDifference(const Picture& want) {
        double difference = 255;
        const fs::path file = tmp / "ndi.picture";
        waitFor([&] {
            std::error_code ec;
            fs::remove(file, ec);
            Receive(file, 1);
            difference = MeanDifference(RawPicture(file, kWidth, kHeight), want);
            return difference < 12;
        });
        return difference;
    }

    // Plays the show from 0 s to past `to` ms and pauses; during runs once
    // the play is past 1 s.
    void PlayTo(double to, const std::function<void()>& during = {}) {
        ASSERT_TRUE(SeekTo(0));
        ASSERT_TRUE(SourcesMade(3));
        kernel()->Play(1);
        ASSERT_TRUE(waitFor([&] { return kernel()->GetPositionMs() > 1000; }));
        if (during) during();
        EXPECT_TRUE(waitFor([&] { return kernel()->GetPositionMs() > to; }));
        kernel()->Pause();
    }
};

// The NDI output chosen in Change Device: a receiver in another process
// hears the tone while the show plays, and sees each clip's frame where the
// play position is put.
TEST_F(InstalledShow, AShowPlaysOnTheNdiOutput) {
    ASSERT_TRUE(StartHd());
    fs::path a, b, tone;
    ASSERT_NO_FATAL_FAILURE(MakeShow(&a, &b, &tone));
    ASSERT_NO_FATAL_FAILURE(ChooseOutput("NDI Main Out"));
    std::string heard;
    ASSERT_NO_FATAL_FAILURE(PlayTo(3000, [&] { heard = Receive({}, 25); }));
    const size_t at = heard.find("audio ");
    ASSERT_NE(at, std::string::npos) << "the receiver got no sound: " << heard;
    const std::string line = heard.substr(at, heard.find('\n', at) - at);
    const int peak = WavPeak(tone);
    EXPECT_GT(LastNumber(line), peak / 2) << line;
    EXPECT_LT(LastNumber(line), peak * 3 / 2) << line;
    for (double ms : {1520.0, 7520.0}) {
        ASSERT_TRUE(SeekTo(ms));
        EXPECT_LT(ReceivedDifference(ShowFrame(a, b, ms)), 12)
            << "the receiver does not get the frame at " << ms << " ms";
    }
}

// A DeckLink board chosen in Change Device opens when the device is applied,
// takes a picture of the whole frame and the tone's sound for every frame
// while the show plays, and shows each clip's frame where the play position
// is put.
TEST_F(InstalledShow, AShowPlaysOnTheDeckLinkBoard) {
    ASSERT_TRUE(StartHd());
    fs::path a, b, tone;
    ASSERT_NO_FATAL_FAILURE(MakeShow(&a, &b, &tone));
    const size_t before = RecordSize();
    ASSERT_NO_FATAL_FAILURE(ChooseOutput(kBoard));
    ASSERT_TRUE(BoardOpened(before)) << "applying the device left the board closed";
    const size_t played = RecordSize();
    ASSERT_NO_FATAL_FAILURE(PlayTo(3000));
    const std::vector<std::string> frames = Recorded("frame ", played);
    EXPECT_GE(frames.size(), 25u);
    for (const std::string& f : frames)
        ASSERT_EQ(f.rfind("frame " + std::to_string(kWidth * kHeight * 4) + " ", 0), 0u) << f;
    int loudest = 0;
    for (const std::string& l : Recorded("audio ", played))
        loudest = std::max(loudest, LastNumber(l));
    const int peak = WavPeak(tone);
    EXPECT_GT(loudest, peak / 2) << "the board gets no sound";
    EXPECT_LT(loudest, peak * 3 / 2);
    for (double ms : {1520.0, 7520.0}) {
        ASSERT_TRUE(SeekTo(ms));
        EXPECT_LT(BoardDifference(ShowFrame(a, b, ms)), 12)
            << "the board does not show the frame at " << ms << " ms";
    }
}

// A new project made on the board opens it, and so does opening the saved
// project with File > Open: each time the board shows the show's frame.
TEST_F(InstalledShow, TheBoardOpensForANewProjectAndAnOpenedOne) {
    ASSERT_TRUE(StartHd(kBoard));
    ASSERT_EQ(std::string(project()->m_OutputMode.data.deviceName).rfind(kBoard, 0), 0u);
    ASSERT_TRUE(BoardOpened(0)) << "the new project left the board closed";
    const fs::path a = MakeClip("testsrc2", "testsrc2", 6);
    CRepositoryView* r = Repository();
    ASSERT_TRUE(r && fs::exists(a));
    ASSERT_EQ(r->ImportFiles({a.string()}), 1);
    ASSERT_TRUE(SendToTimelineAt(RowOf(a), 0));
    ASSERT_TRUE(SeekTo(1520));
    EXPECT_LT(BoardDifference(DecodedFrame(a, 1520, kWidth, kHeight)), 12);

    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::FILE_SAVE));
    ASSERT_TRUE(savesSettled());
    const std::string path = project()->ProjectFilePath();
    const size_t before = RecordSize();
    // Saved just now: a save question, should one come, is answered No.
    if (project()->m_nUnsavedChanges.load() != 0) dialogs->answerMessage(hx::IDNO);
    dialogs->answerFile(path);
    ASSERT_TRUE(hx::CommandBus::instance().send(mainFrame(), hx::cmd::FILE_OPEN));
    ASSERT_EQ(project()->ProjectFilePath(), path);
    ASSERT_TRUE(BoardOpened(before)) << "the opened project left the board closed";
    ASSERT_TRUE(SeekTo(3040));
    EXPECT_LT(BoardDifference(DecodedFrame(a, 3040, kWidth, kHeight)), 12);
}

// MP3, M4A and WMA chosen in the repository's "Add Files" dialog, which
// offers the media file filters: each becomes an audio clip played from the
// WAV the program's own converter wrote, with its waveform.
TEST_F(InstalledShow, CompressedAudioComesInThroughTheProgramsConverter) {
    ASSERT_TRUE(StartHd());
    const std::pair<const char*, const char*> kinds[] = {
        {"tune.mp3", "libmp3lame"}, {"voice.m4a", "aac"}, {"drums.wma", "wmav2"}};
    std::vector<std::string> songs;
    for (const auto& [name, codec] : kinds) {
        const fs::path song = MakeMedia(
            name, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"},
            {"-ac", "2", "-c:a", codec});
        ASSERT_TRUE(fs::exists(song)) << "ffmpeg made no " << name;
        songs.push_back(song.string());
    }
    CRepositoryView* r = Repository();
    ASSERT_NE(r, nullptr);
    const size_t asked = dialogs->fileRequests().size();
    dialogs->answerFiles(songs);
    ASSERT_TRUE(hx::CommandBus::instance().send(r, 32895));  // From Recent System Folders
    ASSERT_EQ(dialogs->fileRequests().size(), asked + 1);
    const std::vector<std::string>& filters = dialogs->fileRequests().back().filters;
    const std::vector<FileFilterEntry> table =
        CXFileDialog::DefaultFilters(CXFileDialog::kAllMedia);
    ASSERT_EQ(filters.size(), table.size() + 1);
    EXPECT_EQ(filters.front(), table.front().description + "|" + table.front().patterns);
    EXPECT_EQ(filters.back(), "All Files|*");
    EXPECT_TRUE(dialogs->messages().empty()) << dialogs->messages().front().text;
    ASSERT_EQ(r->ItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        CComponentList picked;
        ASSERT_GE(r->SelectOnly(row), 0);
        ASSERT_EQ(r->CollectClips(&picked, false), 1);
        const CComponentData& clip = picked.GetAt(0)->header;
        EXPECT_EQ(+clip.kind, kClipAudio) << clip.name;
        EXPECT_TRUE(fs::is_regular_file(clip.mediaPath)) << clip.mediaPath;
        CWaveForm* wave = shell->m_Program.waveforms.GetWaveForm(clip.mediaPath, -1, kClipAudio);
        ASSERT_NE(wave, nullptr);
        EXPECT_TRUE(waitFor([&] { return wave->state == 3; })) << clip.name << " has no waveform";
        int loudest = 0;
        if (wave->state == 3 && wave->HasData())
            for (int16_t v : wave->data) loudest = std::max(loudest, std::abs(int(v)));
        EXPECT_GT(loudest, 1000) << clip.name << ": a flat waveform";
        shell->m_Program.waveforms.ReleaseWaveForm(&wave);
    }
}

// "Add A/V From Recent System Folder" as an operator uses it, with the
// mouse and keyboard through the X server and the dialog's first filter (all
// multimedia files): the filter offers MP4, MP3 and M4A beside the older
// kinds; a typed list naming a file that is not there is answered with a
// message naming it and the dialog stays; the list mended, every typed name
// comes in, the ones the filter did not always show too.
TEST_F(InstalledShow, TypedNamesInTheRecentFolderDialogAreEachImportedOrNamed) {
    ASSERT_TRUE(StartHd());
    const fs::path clipA = MakeClip("clipA", "testsrc2", 2);
    const fs::path clipB = MakeClip("clipB", "smptebars", 2);
    const std::pair<const char*, const char*> songs[] = {{"tune.mp3", "libmp3lame"},
                                                         {"voice.m4a", "aac"}};
    for (const auto& [name, codec] : songs)
        ASSERT_TRUE(fs::exists(MakeMedia(
            name, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"},
            {"-ac", "2", "-c:a", codec})))
            << "ffmpeg made no " << name;
    writeToneWav(MediaFolder() / "tone20.wav");
    ASSERT_TRUE(fs::exists(clipA) && fs::exists(clipB));
    CRepositoryView* r = Repository();
    ASSERT_NE(r, nullptr);
    const int before = r->ItemCount();
    // Ctrl held opens the dialog in the recent folder.
    const std::string recent = MediaFolder().string() + "/";
    std::snprintf(g_ConfigStore.mainConfig.sSystemDir, sizeof g_ConfigStore.mainConfig.sSystemDir,
                  "%s", recent.c_str());
    QToolButton* button =
        repositoryFrame() ? repositoryFrame()->findChild<QToolButton*>("recent") : nullptr;
    ASSERT_TRUE(button && button->isVisible());

    DialogHand hand;
    ASSERT_TRUE(hand.Ready()) << "the X server takes no test input";
    hand.AnswerEveryMessage();
    hand.Answer("QFileDialog", "\"clipA.mp4\" \"gone.mp4\" \"tune.mp3\"\n");
    hand.Answer("QFileDialog",
                "\"clipA.mp4\" \"clipB.mp4\" \"tune.mp3\" \"voice.m4a\" \"tone20.wav\"\n", true);
    hx::installDialogProvider(nullptr);
    {
        hx::testing::XTestHand mouse;
        const QPoint at = button->mapToGlobal(button->rect().center());
        mouse.KeyDown(0xffe3);  // Control_L
        mouse.Click(at.x(), at.y());
        mouse.KeyUp(0xffe3);
    }
    const bool done = waitFor([&] { return hand.Done() && r->ItemCount() >= before + 5; });
    hx::installDialogProvider(dialogs.get());
    ASSERT_TRUE(done) << "turns left: " << !hand.Done() << ", clips: " << r->ItemCount() - before;

    ASSERT_FALSE(hand.Filters().empty());
    const std::string shown = hand.Filters().front();
    EXPECT_EQ(shown.rfind("All Multimedia Files", 0), 0u) << shown;
    for (const char* kind : {"*.Mp4", "*.Mp3", "*.M4a", "*.Avi", "*.Wav", "*.Png"})
        EXPECT_NE(shown.find(kind), std::string::npos) << kind << " not in " << shown;
    ASSERT_EQ(hand.Messages().size(), 1u) << hand.Messages().back();
    EXPECT_NE(hand.Messages()[0].find((MediaFolder() / "gone.mp4").string()), std::string::npos)
        << hand.Messages()[0];
    EXPECT_NE(hand.Messages()[0].find("not found"), std::string::npos) << hand.Messages()[0];

    std::map<std::string, int> kinds;
    for (int row = before; row < r->ItemCount(); ++row) {
        CComponentList picked;
        ASSERT_GE(r->SelectOnly(row), 0);
        ASSERT_EQ(r->CollectClips(&picked, false), 1);
        const CComponentData& clip = picked.GetAt(0)->header;
        kinds[clip.name] = clip.kind;
    }
    const std::map<std::string, int> want = {{"clipA.mp4", kClipVideo},
                                             {"clipB.mp4", kClipVideo},
                                             {"tune.wav", kClipAudio},
                                             {"voice.wav", kClipAudio},
                                             {"tone20.wav", kClipAudio}};
    EXPECT_EQ(kinds, want);
}

// Black, White, both colour bars and the five simple DMX presets each add a
// clip that reads its shipped file; on the timeline the pictures show in the
// preview and the presets set the DMX levels they are named for.
TEST_F(InstalledShow, GeneratedClipsReadTheShippedFilesAndPlay) {
    ASSERT_TRUE(StartHd());
    CRepositoryView* r = Repository();
    ASSERT_NE(r, nullptr);
    struct Generated {
        int command;
        const char* file;
    };
    const Generated pictures[] = {{33559, "Black.BMP"},
                                  {33558, "White.BMP"},
                                  {33562, "SMPTE_Color_Bars.BMP"},
                                  {33563, "SMPTE_Color_Bars_16x9.BMP"}};
    const Generated presets[] = {{33634, "ZeroVals.dmx"},
                                 {33639, "Middle.dmx"},
                                 {33640, "Full.dmx"},
                                 {33636, "FadeIN.dmx"},
                                 {33637, "FadeOut.dmx"}};
    // Each command adds its clip; it goes onto the timeline 10 s after the
    // one before.
    auto add = [&](const Generated& g, int kind, double at) {
        ASSERT_TRUE(hx::CommandBus::instance().send(r, g.command)) << g.file;
        const int row = RowOf(g.file);
        ASSERT_GE(row, 0) << "no clip of " << g.file;
        CComponentList picked;
        ASSERT_GE(r->SelectOnly(row), 0);
        ASSERT_EQ(r->CollectClips(&picked, false), 1);
        const CComponent& clip = *picked.GetAt(0);
        EXPECT_EQ(+clip.header.kind, kind) << g.file;
        EXPECT_TRUE(fs::is_regular_file(clip.header.mediaPath)) << clip.header.mediaPath;
        if (kind == kClipImage)
            EXPECT_TRUE(clip.header.width > 0 && clip.header.height > 0) << g.file;
        else
            EXPECT_GT(clip.fixtures.GetSize(), 0) << g.file << " holds no fixture";
        ASSERT_TRUE(SendToTimelineAt(row, at, kind == kClipImage ? kTrackVideo : kTrackDmx));
    };
    for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(add(pictures[i], kClipImage, i * 10000.0));
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(add(presets[i], kClipDmx, i * 10000.0));
    EXPECT_TRUE(dialogs->messages().empty()) << dialogs->messages().front().text;

    // Parked a quarter into each 10 s: the preview's picture and the DMX.
    QWidget* area =
        mainFrame()->PreviewFrame() ? mainFrame()->PreviewFrame()->View()->PreviewArea() : nullptr;
    ASSERT_TRUE(area && area->isVisible() && area->width() > 16 && area->height() > 16);
    const QRect shown = LetterboxIn(area->width(), area->height(), 16, 9);
    const QRect preview(area->mapToGlobal(shown.topLeft()), shown.size());
    UniverseTap tap(kernel());
    auto park = [&](int i) {
        EXPECT_TRUE(SeekTo(i * 10000.0 + 2500));
        RunPosted();
    };
    // Full sets the preset's channel to the top; the channel is found there.
    park(2);
    int channel = -1;
    ASSERT_TRUE(waitFor([&] {
        const std::array<uint8_t, 512> v = tap.Values();
        const auto top = std::find(v.begin(), v.end(), uint8_t{255});
        channel = top == v.end() ? -1 : int(top - v.begin());
        return channel >= 0;
    })) << "Full sets no channel to 255";
    const int levels[] = {0, 128, 255, 64, 191};  // 0 %, 50 %, 100 %, 25 % in, 25 % out
    for (int i = 0; i < 5; ++i) {
        park(i);
        int value = -1;
        waitFor([&] {
            value = tap.Values()[size_t(channel)];
            return std::abs(value - levels[i]) <= 8;
        });
        EXPECT_NEAR(value, levels[i], 8) << presets[i].file;
    }
    const fs::path data = fs::path(prog) / "Data";
    // Each picture plays a second before the preview is read, parked.
    const auto play = [&](int i) {
        park(i);
        kernel()->Play(1);
        EXPECT_TRUE(waitFor([&] { return kernel()->GetPositionMs() > i * 10000.0 + 3500; }));
        kernel()->Pause();
    };
    const auto previewLevel = [&](int i, const std::function<bool(double)>& good) {
        play(i);
        double level = -1;
        waitFor([&] { return good(level = MeanLevel(ScreenPixels(preview))); });
        return level;
    };
    EXPECT_LT(previewLevel(0, [](double l) { return l < 8; }), 8) << "Black is not black";
    EXPECT_GT(previewLevel(1, [](double l) { return l > 247; }), 247) << "White is not white";
    LeaveScreenshot("generated-white");
    const double bars = previewLevel(2, [](double l) { return l > 40 && l < 200; });
    EXPECT_TRUE(bars > 40 && bars < 200) << "the colour bars show a level of " << bars;
    play(3);
    const Picture want =
        DecodedFrame(data / "SMPTE_Color_Bars_16x9.BMP", 0, preview.width(), preview.height());
    double difference = 255;
    waitFor([&] { return (difference = MeanDifference(ScreenPixels(preview), want)) < 12; });
    EXPECT_LT(difference, 12) << "the preview does not show the 16:9 colour bars";
}

}  // namespace
