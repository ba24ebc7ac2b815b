// A sender in this process, found and received by a probe process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/devices/ndi/NdiLib.h"
#include "common/testing/WaitFor.h"

namespace {

std::string ProbePath() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.find_last_of('/') + 1) + "ndi_loopback_probe";
}

std::string TempFile(const std::string& name) {
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

// The loopback's message header, as a peer writes it.
#pragma pack(push, 1)
struct WireHeader {
    uint32_t magic = 0x4E444C42;
    uint32_t kind = 0;
    int32_t xres = 0, yres = 0;
    uint32_t fourCC = kNdiFourCCBGRA;
    int32_t rateN = 25, rateD = 1;
    float aspect = 1.0f;
    int32_t formatType = kNdiFrameProgressive;
    int64_t timecode = 0;
    int32_t sampleRate = 0, channels = 0, samples = 0;
    uint64_t payload = 0;
};
#pragma pack(pop)

std::vector<uint8_t> VideoMessage(int width, int height, uint8_t fill) {
    WireHeader h;
    h.kind = 1;
    h.xres = width;
    h.yres = height;
    h.payload = static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(height);
    std::vector<uint8_t> m(sizeof h + h.payload, fill);
    std::memcpy(m.data(), &h, sizeof h);
    return m;
}

std::vector<uint8_t> AudioMessage(int channels, int samples) {
    WireHeader h;
    h.kind = 2;
    h.sampleRate = 48000;
    h.channels = channels;
    h.samples = samples;
    h.payload = static_cast<uint64_t>(channels) * 4 * static_cast<uint64_t>(samples);
    std::vector<uint8_t> m(sizeof h + h.payload, 0);
    std::memcpy(m.data(), &h, sizeof h);
    return m;
}

// A source that writes whatever a test gives it: a listening socket in the
// test's folder, and the receiver connected to it.
class CraftedSource {
public:
    CraftedSource() {
        path_ = TempFile("crafted-" + std::to_string(::getpid()) + ".sock");
        ::unlink(path_.c_str());
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 1) != 0)
            return;
        NdiSource source{"X (crafted)", path_.c_str()};
        receiver_ = NDIlib_recv_create(&source);
        peer_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~CraftedSource() {
        Close();
        NDIlib_recv_destroy(receiver_);
        ::close(listen_);
        ::unlink(path_.c_str());
    }
    bool Ready() const { return receiver_ && peer_ >= 0; }
    NdiReceiver* receiver() { return receiver_; }
    bool Write(const uint8_t* data, size_t size) {
        return ::send(peer_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool Write(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        return Write(bytes.data() + from, to - from);
    }
    // Ends the connection: unblocks a capture that waits for ever and a
    // write that waits for room.
    void Shutdown() { ::shutdown(peer_, SHUT_RDWR); }
    void Close() {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
    }

private:
    std::string path_;
    int listen_ = -1, peer_ = -1;
    NdiReceiver* receiver_ = nullptr;
};

// Runs one capture with a 100 ms time-out; gives its result, or -1 when it
// has not returned within ten seconds (the source is then shut so the call
// can end).
int Capture(CraftedSource& source, NdiVideoFrame* video, NdiAudioFrame* audio) {
    auto call = std::async(std::launch::async, [&] {
        return static_cast<int>(NDIlib_recv_capture(source.receiver(), video, audio, 100));
    });
    if (call.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return call.get();
    source.Shutdown();
    call.wait();
    return -1;
}
int CaptureVideo(CraftedSource& source, NdiVideoFrame* video) {
    return Capture(source, video, nullptr);
}

}  // namespace

// A sender that stops in the middle of a message does not hold a capture
// past its time-out; the message is completed by later captures once the
// rest arrives.
TEST(NdiReceiver, ACaptureEndsOnTimeWhateverTheSenderDoes) {
    const std::vector<uint8_t> frame = VideoMessage(16, 2, 0xAB);
    for (size_t cut : {size_t{10}, sizeof(WireHeader) + 40}) {
        CraftedSource source;
        ASSERT_TRUE(source.Ready());
        ASSERT_TRUE(source.Write(frame, 0, cut));
        NdiVideoFrame video;
        EXPECT_EQ(CaptureVideo(source, &video), static_cast<int>(NdiFrameType::None)) << cut;
        ASSERT_TRUE(source.Write(frame, cut, frame.size()));
        ASSERT_EQ(CaptureVideo(source, &video), static_cast<int>(NdiFrameType::Video)) << cut;
        EXPECT_EQ(video.xres, 16);
        EXPECT_EQ(video.data[0], 0xAB);
        EXPECT_EQ(video.data[16 * 4 * 2 - 1], 0xAB);
        NDIlib_recv_free_video(source.receiver(), &video);
    }
}

// Frames of a kind the caller did not ask for are dropped, but never for
// longer than the time-out, even when they keep coming.
TEST(NdiReceiver, UnwantedFramesDoNotExtendTheWait) {
    CraftedSource source;
    ASSERT_TRUE(source.Ready());
    std::atomic<bool> stop{false};
    const std::vector<uint8_t> audio = AudioMessage(2, 64);
    std::thread flood([&] {
        while (!stop && source.Write(audio, 0, audio.size())) {}
    });
    NdiVideoFrame video;
    const int result = CaptureVideo(source, &video);
    stop = true;
    source.Shutdown();
    flood.join();
    EXPECT_EQ(result, static_cast<int>(NdiFrameType::None));
}

// A message that claims a frame beyond what a receiver takes ends the
// connection at once, before anything is set aside for it.
TEST(NdiReceiver, OversizedClaimsAreRefused) {
    for (const auto& claim : {std::pair{16384, 8192}, std::pair{8193, 2}, std::pair{8192, 8192}}) {
        CraftedSource source;
        ASSERT_TRUE(source.Ready());
        WireHeader h;
        h.kind = 1;
        h.xres = claim.first;
        h.yres = claim.second;
        h.payload = static_cast<uint64_t>(h.xres) * 4 * static_cast<uint64_t>(h.yres);
        ASSERT_TRUE(source.Write(reinterpret_cast<const uint8_t*>(&h), sizeof h));
        NdiVideoFrame video;
        EXPECT_EQ(CaptureVideo(source, &video), static_cast<int>(NdiFrameType::Error))
            << claim.first << " x " << claim.second;
    }
    CraftedSource source;
    ASSERT_TRUE(source.Ready());
    const std::vector<uint8_t> many = AudioMessage(65, 10);
    ASSERT_TRUE(source.Write(many, 0, sizeof(WireHeader)));
    NdiAudioFrame audio;
    EXPECT_EQ(Capture(source, nullptr, &audio), static_cast<int>(NdiFrameType::Error));
}

// The shared folder is used only while it is this user's alone.
TEST(NdiLoopback, AFolderOthersCanWriteIsNotUsed) {
    const std::string dir = TempFile("ndi-folder-" + std::to_string(::getpid()));
    ::mkdir(dir.c_str(), 0700);
    ::setenv("HALVEX_NDI_DIR", dir.c_str(), 1);
    NdiSendCreate create;
    create.name = "Folder Test";
    NdiSender* sender = NDIlib_send_create(&create);
    ASSERT_NE(sender, nullptr);
    NDIlib_send_destroy(sender);
    for (mode_t open : {mode_t{0777}, mode_t{0770}, mode_t{0702}}) {
        ASSERT_EQ(::chmod(dir.c_str(), open), 0);
        EXPECT_EQ(NDIlib_send_create(&create), nullptr) << std::oct << open;
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    // A link to a folder is not the folder.
    const std::string link = dir + "-link";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
    ::setenv("HALVEX_NDI_DIR", link.c_str(), 1);
    EXPECT_EQ(NDIlib_send_create(&create), nullptr);
    // Another user's folder (only a privileged run can make one).
    ::setenv("HALVEX_NDI_DIR", dir.c_str(), 1);
    if (::chown(dir.c_str(), 65534, 65534) == 0) {
        EXPECT_EQ(NDIlib_send_create(&create), nullptr);
        ASSERT_EQ(::chown(dir.c_str(), ::getuid(), ::getgid()), 0);
    }
    sender = NDIlib_send_create(&create);
    EXPECT_NE(sender, nullptr);
    NDIlib_send_destroy(sender);
    ::unsetenv("HALVEX_NDI_DIR");
    ::unlink(link.c_str());
    ::rmdir(dir.c_str());
}

TEST(NdiLoopback, ASourceIsFoundAndReceivedByAnotherProcess) {
    NdiSendCreate create;
    create.name = "Loop Test";
    NdiSender* sender = NDIlib_send_create(&create);
    ASSERT_NE(sender, nullptr);
    EXPECT_NE(std::string(NDIlib_send_get_source_name(sender)).find("(Loop Test)"),
              std::string::npos);

    const int width = 64, height = 4;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * 4 * height);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i / (width * 4) + 1);
    std::vector<float> planar(2 * 100);
    for (size_t i = 0; i < planar.size(); ++i) planar[i] = i < 100 ? 0.5f : -1.0f;

    const std::string out = TempFile("ndi-probe.txt");
    hx::SpawnOptions options;
    options.stdoutPath = out;
    hx::Process probe;
    ASSERT_TRUE(probe.start({ProbePath(), "Loop Test", "5000"}, options)) << probe.error();
    for (int i = 0; i < 500 && probe.running(); ++i) {
        NdiVideoFrame video;
        video.xres = width;
        video.yres = height;
        video.frameRateN = 30000;
        video.frameRateD = 1001;
        video.pictureAspectRatio = 16.0f / 9.0f;
        video.data = picture.data();
        video.lineStrideBytes = width * 4;
        NDIlib_send_send_video_v2(sender, &video);
        NdiAudioFrame audio;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.samplesPerChannel = 100;
        audio.data = planar.data();
        audio.channelStrideBytes = 400;
        NDIlib_send_send_audio_v2(sender, &audio);
        hx::sleepMs(20);
    }
    ASSERT_EQ(probe.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    EXPECT_EQ(probe.exitCode(), 0);
    NDIlib_send_destroy(sender);

    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string got = text.str();
    EXPECT_NE(got.find("source "), std::string::npos) << got;
    EXPECT_NE(got.find("video 64 4 30000 1001 1 1.7778 "), std::string::npos) << got;
    EXPECT_NE(got.find("audio 48000 2 100 16384 -32768"), std::string::npos) << got;

    // A destroyed sender is no longer listed.
    NdiFinder* finder = NDIlib_find_create();
    uint32_t count = 99;
    NDIlib_find_get_current_sources(finder, &count);
    EXPECT_EQ(count, 0u);
    NDIlib_find_destroy(finder);
}

TEST(NdiLoopback, SendersRefuseWhatTheyCannotPublish) {
    NdiSendCreate unnamed;
    EXPECT_EQ(NDIlib_send_create(&unnamed), nullptr);
    EXPECT_EQ(NDIlib_send_create(nullptr), nullptr);
    NdiSource nowhere{"X (none)", "/nonexistent/socket"};
    EXPECT_EQ(NDIlib_recv_create(&nowhere), nullptr);
    // A name with separators never becomes a path.
    NdiSendCreate odd;
    odd.name = "../../etc/passwd";
    NdiSender* sender = NDIlib_send_create(&odd);
    ASSERT_NE(sender, nullptr);
    NDIlib_send_destroy(sender);
}
