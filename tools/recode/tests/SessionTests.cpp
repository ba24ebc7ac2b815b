// The conversion loop with the real analyser and encoder on generated media,
// reporting to the main program's end of the link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/devices/link/ExtSrvSync.h"
#include "common/core/BroadCast.h"
#include "platform/core/Process.h"
#include "platform/core/SingleInstance.h"
#include "platform/core/UdpSocket.h"
#include "tools/recode/ExtCliRecode.h"
#include "tools/recode/RecodeSession.h"
#include "common/testing/OtherUser.h"
#include "common/testing/WaitFor.h"
#include "tools/recode/tests/RecodeTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The owner's thread of the tests: posted work waits here until the test
// runs it.
class Pump {
public:
    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }
    // Runs posted work until pred holds; false after the hang limit.
    bool RunUntil(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + hx::testing::kHangLimit;
        while (!pred()) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> g(m_);
                if (!cv_.wait_until(g, end, [&] { return !queue_.empty(); })) return pred();
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
        return true;
    }

    // Runs what is queued now.
    void Drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(m_);
                if (queue_.empty()) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

struct Host : RecodeHost {
    std::string ext = ".AVI";
    RecodeEncodeSettings settings;
    std::vector<int> progress;
    std::string TargetExtension() override { return ext; }
    RecodeEncodeSettings ReadSettings(bool) override { return settings; }
    void ShowProgress(int p) override { progress.push_back(p); }
    void SetIdle(bool) override {}
    void ListChanged() override {}
    Host() {
        settings.iEnableAudio = 1;
        settings.iVideoQuality = 20;
        settings.FpsVal = 0;
    }
};

using recodetest::TestDir;
using recodetest::Tool;

// Two seconds of a test picture (320x240, 25 fps) and a tone.
void MakeClip(const fs::path& path, bool sound = true) {
    std::vector<std::string> args = {
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "testsrc2=size=320x240:rate=25:duration=2"};
    if (sound)
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"});
    args.insert(args.end(), {"-c:v", "mpeg4", "-pix_fmt", "yuv420p", path.string()});
    ASSERT_EQ(hx::runProcess(args, 120000), 0) << path;
}

std::string Probe(const fs::path& file, const std::string& entries, const char* stream = "v:0") {
    std::string out;
    hx::runProcess({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                    "-show_entries", entries, "-of", "default=nw=1:nk=1", file.string()},
                   120000, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

void AddItem(RecodeSession& s, const fs::path& source) {
    auto item = std::make_unique<XDbConv>();
    item->SetId(NewConvItemId());
    item->SetSourcePath(source.string());
    item->SetFileName(source.filename().string());
    s.List().Append(std::move(item));
}

std::vector<int> Statuses(RecodeSession& s) {
    std::vector<int> out;
    for (const XDbConv& item : s.List().Snapshot()) out.push_back(+item.status);
    return out;
}

int FreeUdpPort() {
    hx::UdpSocket probe;
    if (!probe.open() || !probe.bind(hx::SocketAddress::loopback(0))) return 0;
    return probe.localPort();
}

// The main program's end of the link, collecting the reported paths.
struct MainProgramEnd {
    ExtSrvSync link;
    std::mutex m;
    std::vector<std::string> paths;
    std::vector<int> sizes;
    static int OnRequest(const void* packet, int kind, void* user) {
        auto* self = static_cast<MainProgramEnd*>(user);
        int32_t code = 0;
        std::memcpy(&code, static_cast<const char*>(packet) + 12, 4);
        if (kind != 10 || code != kExtCodeFileRecoded) return 0;
        std::lock_guard<std::mutex> g(self->m);
        self->paths.push_back(CBroadCast::ReadDatagramText(static_cast<const char*>(packet),
                                                           ExtSrvSync::kDatagramSize, 20,
                                                           ExtSrvSync::kDatagramSize - 20));
        return 0;
    }
    explicit MainProgramEnd(int port) {
        link.SetRequestCallback(&OnRequest, this);
        link.Start(0, port);
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return paths.size();
    }
};

// The report of a written file reaches the main program of the same user
// only: another user's recode run on this machine sending to the same port
// is refused, and the own tool's report still arrives.
TEST(RecodeReport, AnotherUsersReportIsRefusedTheOwnArrives) {
    MainProgramEnd mainProgram(CBroadCast::kAnyPort);
    ASSERT_TRUE(hx::testing::WaitFor([&] { return mainProgram.link.ReceiveWirePort() != 0; }));
    const uint16_t port = mainProgram.link.ReceiveWirePort();
    if (hx::testing::CanActAsOtherUser()) {
        ExtRequestData report{};
        report.group = kExtGroupCommand;
        report.code = kExtCodeFileRecoded;
        std::strcpy(report.text, "/home/other/their-recode.avi");
        ExtSyncPacket packet;
        BuildRequestPacket(&packet, report);
        hx::testing::OtherUserSender other(&packet, sizeof packet, port);
        ASSERT_TRUE(hx::testing::WaitFor([&] { return mainProgram.link.RefusedDatagrams() >= 1; }));
        EXPECT_EQ(other.Finish(), 0);
        EXPECT_EQ(mainProgram.Count(), 0u);
    }
    ExtCliRecode tool;
    tool.SetPeer("127.0.0.1", port);
    ASSERT_EQ(tool.SendFileRecoded("/home/me/mine.avi"), 0);
    ASSERT_TRUE(hx::testing::WaitFor([&] { return mainProgram.Count() >= 1; }));
    std::lock_guard<std::mutex> g(mainProgram.m);
    EXPECT_EQ(mainProgram.paths, std::vector<std::string>{"/home/me/mine.avi"});
    if (!hx::testing::CanActAsOtherUser()) GTEST_SKIP() << "another user needs root";
}

class RecodeSessionTest : public ::testing::Test {
protected:
    Pump pump;
    Host host;
    std::unique_ptr<RecodeSession> session;
    fs::path dir, src, out;

    void SetUp() override {
        dir = TestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        src = dir / "src";
        out = dir / "out";
        fs::create_directories(src);
        fs::create_directories(out);
        session = std::make_unique<RecodeSession>(
            &host, [this](std::function<void()> fn) { pump.Post(std::move(fn)); });
        session->SetPrograms(Tool("ffprobe.bin"), Tool("ffmpeg.bin"));
        session->SetOutputFolder(out.string());
    }
    void RunToEnd() {
        session->Start();
        ASSERT_TRUE(pump.RunUntil([&] { return !session->IsConverting(); }));
    }
    std::vector<std::string> OutputFiles() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(RecodeSessionTest, ConvertsEachSourceToItsOwnAviAndReportsIt) {
    const int port = FreeUdpPort();
    ASSERT_NE(port, 0);
    MainProgramEnd mainProgram(port);
    ExtCliRecode link;
    link.SetPeer("127.0.0.1", port);
    session->SetReporting(&link, true);

    // Names a shell would split or run, and one an encoder would read as
    // an option; two sources of one name in different folders.
    const std::vector<std::string> names = {"clip.take.mov", "a\" -f null \"x.mov",
                                            "$(touch pwn).mov", "-y.mov"};
    for (const auto& n : names) {
        MakeClip(src / n);
        AddItem(*session, src / n);
    }
    fs::create_directories(src / "other");
    fs::copy_file(src / "clip.take.mov", src / "other" / "clip.take.mov");
    AddItem(*session, src / "other" / "clip.take.mov");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    RunToEnd();
    fs::current_path(cwd);

    EXPECT_EQ(Statuses(*session), std::vector<int>(5, kConvSuccess));
    const std::vector<std::string> expected = {"$(touch pwn).AVI", "-y.AVI", "a\" -f null \"x.AVI",
                                               "clip.take.AVI", "clip.take_2.AVI"};
    EXPECT_EQ(OutputFiles(), expected);  // no temporary file left
    for (const fs::path& p : {dir / "pwn", src / "pwn", out / "pwn"}) EXPECT_FALSE(fs::exists(p));
    for (const auto& name : expected) {
        SCOPED_TRACE(name);
        const fs::path f = out / name;
        EXPECT_EQ(Probe(f, "stream=codec_name"), "mjpeg");
        EXPECT_EQ(Probe(f, "stream=nb_read_frames"), "50");
        EXPECT_NEAR(std::atof(Probe(f, "format=duration").c_str()), 2.0, 0.04);
        EXPECT_EQ(Probe(f, "stream=codec_name", "a:0"), "pcm_s16le");
    }
    ASSERT_TRUE(pump.RunUntil([&] { return mainProgram.Count() >= 5; }));
    std::lock_guard<std::mutex> g(mainProgram.m);
    EXPECT_EQ(mainProgram.paths, session->WrittenFiles());
    EXPECT_EQ(mainProgram.paths.size(), 5u);
}

TEST_F(RecodeSessionTest, SeparateSoundGivesAWavThenASilentAvi) {
    host.settings.iEnableAudio = 2;
    MakeClip(src / "clip.mov");
    AddItem(*session, src / "clip.mov");
    RunToEnd();
    EXPECT_EQ(Statuses(*session), std::vector<int>{kConvSuccess});
    EXPECT_EQ(session->WrittenFiles(),
              (std::vector<std::string>{(out / "clip.WAV").string(), (out / "clip.AVI").string()}));
    EXPECT_EQ(Probe(out / "clip.WAV", "stream=codec_name,sample_rate", "a:0"), "pcm_s16le\n48000");
    EXPECT_NEAR(std::atof(Probe(out / "clip.WAV", "format=duration").c_str()), 2.0, 0.04);
    EXPECT_EQ(Probe(out / "clip.AVI", "stream=codec_name", "a"), "");
    EXPECT_EQ(Probe(out / "clip.AVI", "stream=nb_read_frames"), "50");
    const auto& args = session->LastArguments();
    EXPECT_NE(std::find(args.begin(), args.end(), "-an"), args.end());
}

TEST_F(RecodeSessionTest, AStillPictureBecomesAPng) {
    ASSERT_EQ(
        hx::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48",
                        "-frames:v", "1", (src / "still.png").string()},
                       60000),
        0);
    AddItem(*session, src / "still.png");
    RunToEnd();
    EXPECT_EQ(Statuses(*session), std::vector<int>{kConvSuccess});
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{"still.PNG"});
    // Four channels with alpha (the PNG encoder stores bgra as rgba).
    EXPECT_EQ(Probe(out / "still.PNG", "stream=codec_name,pix_fmt"), "png\nrgba");
}

// Two main programs run at once (two users, or one user twice), each with
// the recode tool it started and handed its link: what a tool writes is
// reported to the program that started it, never to the other.
TEST_F(RecodeSessionTest, TwoMainProgramsEachGetTheirOwnToolsReports) {
    // On the fixed port, as the programs run: the second (or both, when other
    // programs hold it) on a port of its own.
    MainProgramEnd first(ExtSrvSync::kMainPort), second(ExtSrvSync::kMainPort);
    ASSERT_TRUE(first.link.IsListening() && second.link.IsListening());
    EXPECT_NE(first.link.ReceiveWirePort(), second.link.ReceiveWirePort());
    struct StartedTool {
        ExtCliRecode link;
        Host host;
        std::unique_ptr<RecodeSession> session;
        fs::path out;
    } tools[2];
    MainProgramEnd* programs[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        StartedTool& t = tools[i];
        // What the program hands the tool it starts: a copy of the socket it
        // bound for it, and its own port.
        hx::SpawnOptions options;
        ASSERT_NE(programs[i]->link.HandOverToRecodeTool(&options), 0);
        ASSERT_EQ(options.handDown.size(), 1u);
        int peer = 0;
        for (const std::string& v : options.extraEnv)
            if (v.rfind("HALVEX_LINK_PEER_PORT=", 0) == 0) peer = std::atoi(v.c_str() + 22);
        EXPECT_EQ(peer, programs[i]->link.ReceiveWirePort());
        t.link.SetReceiveSocket(::dup(options.handDown[0].first));
        t.link.SetPeer("127.0.0.1", peer);
        ASSERT_EQ(t.link.Start(1, 0), 0);
        EXPECT_TRUE(t.link.IsListening());
        t.out = dir / ("out" + std::to_string(i));
        fs::create_directories(t.out);
        t.host.ext = ".PNG";
        t.session = std::make_unique<RecodeSession>(
            &t.host, [this](std::function<void()> fn) { pump.Post(std::move(fn)); });
        t.session->SetPrograms(Tool("ffprobe.bin"), Tool("ffmpeg.bin"));
        t.session->SetOutputFolder(t.out.string());
        t.session->SetReporting(&t.link, true);
        const fs::path still = src / ("still" + std::to_string(i) + ".png");
        ASSERT_EQ(hx::runProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=64x48", "-frames:v", "1", still.string()},
                                 60000),
                  0);
        AddItem(*t.session, still);
    }
    for (StartedTool& t : tools) t.session->Start();
    ASSERT_TRUE(pump.RunUntil(
        [&] { return !tools[0].session->IsConverting() && !tools[1].session->IsConverting(); }));
    ASSERT_TRUE(pump.RunUntil([&] { return first.Count() >= 1 && second.Count() >= 1; }));
    for (int i = 0; i < 2; ++i) {
        std::lock_guard<std::mutex> g(programs[i]->m);
        EXPECT_EQ(programs[i]->paths, tools[i].session->WrittenFiles()) << "program " << i;
        EXPECT_EQ(programs[i]->paths.size(), 1u) << "program " << i;
    }
    for (StartedTool& t : tools) t.link.StopWorker();
}

// A run that fails in any way ends its item as Error, reports nothing,
// leaves no file and does not hold up the next item.
TEST_F(RecodeSessionTest, FailedRunsEndAsErrorAndTheLoopGoesOn) {
    const fs::path silent = dir / "silent-encoder";
    std::ofstream(silent) << "#!/bin/sh\nsleep 30\n";
    fs::permissions(silent, fs::perms::owner_all);
    const fs::path noFile = dir / "no-file-encoder";
    std::ofstream(noFile) << "#!/bin/sh\necho done\nexit 0\n";
    fs::permissions(noFile, fs::perms::owner_all);
    const struct {
        const char* name;
        std::string encoder;
    } cases[] = {
        {"cannot start", "/nonexistent/ffmpeg.bin"},
        {"exit code", RECODE_TEST_CHILD},  // takes "-y" for a mode it lacks: exit 2
        {"silent", silent.string()},
        {"no file", noFile.string()},
    };
    MakeClip(src / "a.mov");
    MakeClip(src / "b.mov");
    const int port = FreeUdpPort();
    MainProgramEnd mainProgram(port);
    ExtCliRecode link;
    link.SetPeer("127.0.0.1", port);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session = std::make_unique<RecodeSession>(
            &host, [this](std::function<void()> fn) { pump.Post(std::move(fn)); });
        session->SetPrograms(Tool("ffprobe.bin"), c.encoder);
        session->SetOutputFolder(out.string());
        session->SetIdleLimit(500);
        session->SetReporting(&link, true);
        AddItem(*session, src / "a.mov");
        AddItem(*session, src / "b.mov");
        RunToEnd();
        EXPECT_EQ(Statuses(*session), (std::vector<int>{kConvError, kConvError}));
        EXPECT_TRUE(session->WrittenFiles().empty());
        EXPECT_TRUE(OutputFiles().empty());
    }
    // An analyser that cannot start does not stall the item either.
    session = std::make_unique<RecodeSession>(
        &host, [this](std::function<void()> fn) { pump.Post(std::move(fn)); });
    session->SetPrograms("/nonexistent/ffprobe.bin", Tool("ffmpeg.bin"));
    session->SetOutputFolder(out.string());
    AddItem(*session, src / "a.mov");
    RunToEnd();
    EXPECT_EQ(Statuses(*session), std::vector<int>{kConvError});
    EXPECT_EQ(mainProgram.Count(), 0u);
}

TEST_F(RecodeSessionTest, StopDuringTheEncodingLeavesNothing) {
    // An encoder that writes its output, shows 40 % and keeps going.
    const fs::path slow = dir / "slow-encoder";
    std::ofstream(slow) << "#!/bin/sh\nfor a; do last=$a; done\necho data > \"$last\"\n"
                           "echo '  Duration: 00:00:10.00, start: 0.0'\n"
                           "echo 'frame=100 time=00:00:04.00 bitrate=1'\nexec sleep 60\n";
    fs::permissions(slow, fs::perms::owner_all);
    session->SetPrograms(Tool("ffprobe.bin"), slow.string());
    const int port = FreeUdpPort();
    MainProgramEnd mainProgram(port);
    ExtCliRecode link;
    link.SetPeer("127.0.0.1", port);
    session->SetReporting(&link, true);
    MakeClip(src / "a.mov");
    AddItem(*session, src / "a.mov");
    AddItem(*session, src / "a.mov");
    session->Start();
    ASSERT_TRUE(
        pump.RunUntil([&] { return !host.progress.empty() && host.progress.back() == 40; }));
    EXPECT_FALSE(OutputFiles().empty());  // the temporary file
    session->Stop();
    EXPECT_FALSE(session->IsConverting());
    EXPECT_EQ(Statuses(*session), (std::vector<int>{kConvError, kConvWaiting}));
    EXPECT_TRUE(OutputFiles().empty());
    EXPECT_EQ(host.progress.back(), 0);
    // Nothing the stopped run queued moves the loop on.
    pump.Drain();
    EXPECT_EQ(Statuses(*session), (std::vector<int>{kConvError, kConvWaiting}));
    EXPECT_EQ(mainProgram.Count(), 0u);
}

}  // namespace

namespace {

// The main program may start the tool again while it runs: the second
// process ends at once and leaves the first alone.
TEST(RecodeProgram, ASecondStartWithACommandLineEnds) {
    hx::SingleInstanceLock first;
    ASSERT_TRUE(first.acquire("HalvexRecode"));
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    const std::string program = (fs::path(bin ? bin : ".") / "HalvexRecode64").string();
    hx::SpawnOptions options;
    options.extraEnv = {"QT_QPA_PLATFORM=offscreen"};
    // A hang's limit: a second instance that opened its window would wait.
    EXPECT_EQ(hx::runProcess({program, "/tmp/o,", "/tmp/l.RECO"}, 60000, nullptr, options), 0);
}

}  // namespace
