// A sender in this process, found and received by a probe process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/devices/ndi/NdiLib.h"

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

}  // namespace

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
    ASSERT_EQ(probe.wait(5000), hx::WaitResult::Exited);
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
