// The scene-change detector: where it finds changes in a generated clip,
// which marker paths it refuses, and the program as the clip commands run it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/media/tests/TestMedia.h"
#include "common/model/MarkerPoints.h"
#include "platform/core/Process.h"
#include "tools/scene-markers/SceneDetect.h"

namespace fs = std::filesystem;
using namespace hx::scene;

namespace {

// Three plain scenes of one second each (red, blue, white) at 25 fps.
fs::path ThreeScenes() {
    static const fs::path file = [] {
        const fs::path f = media_test::dir() / "three scenes.mp4";
        media_test::ffmpeg({"-f", "lavfi", "-i",
                            "color=c=red:s=64x36:r=25:d=1[a];color=c=blue:s=64x36:r=25:d=1[b];"
                            "color=c=white:s=64x36:r=25:d=1[c];[a][b][c]concat=n=3",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", f.string()});
        return f;
    }();
    return file;
}

std::string Tool() {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return (fs::path(bin ? bin : ".") / "ExtPlugBin" / "SceeneMrk" / "RECODE.BIN").string();
}

int RunTool(const std::vector<std::string>& args) {
    hx::Process p;
    hx::SpawnOptions o;
    o.searchPath = false;
    o.stdinPath = "/dev/null";
    std::vector<std::string> argv{Tool()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!p.start(argv, o)) return -1;
    if (p.wait(120000) != hx::WaitResult::Exited) {
        p.kill();
        return -1;
    }
    return p.exitCode();
}

}  // namespace

TEST(SceneDetect, FindsTheStartOfEveryNewScene) {
    std::atomic<bool> stop{false};
    std::vector<int64_t> changes;
    ASSERT_EQ(DetectSceneChanges(ThreeScenes().string(), {}, stop, &changes), 0);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_NEAR(changes[0], 1000, 40);
    EXPECT_NEAR(changes[1], 2000, 40);

    // A file without video, and a stop already asked for, give no marks.
    const fs::path text = media_test::dir() / "notes.txt";
    std::ofstream(text) << "not media";
    EXPECT_EQ(DetectSceneChanges(text.string(), {}, stop, &changes), -1);
    stop = true;
    EXPECT_EQ(DetectSceneChanges(ThreeScenes().string(), {}, stop, &changes), -1);
}

TEST(SceneDetect, MarkerFilesGoOnlyBesideTheMedia) {
    const fs::path media = media_test::dir() / "clip.mp4";
    std::ofstream(media) << "x";
    fs::create_directories(media_test::dir() / "sub");
    struct Case {
        fs::path marker;
        bool allowed;
    };
    const Case cases[] = {
        {media_test::dir() / "clip.Mrk", true},
        {media, false},
        {media_test::dir() / "sub" / "clip.Mrk", false},
        {media_test::dir() / "sub" / ".." / ".." / "clip.Mrk", false},
        {media_test::dir() / "sub", false},
        {media_test::dir() / "sub" / ".." / "clip.mp4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAllowedMarkerPath(media.string(), c.marker.string()), c.allowed) << c.marker;
    const fs::path link = media_test::dir() / "link.Mrk";
    fs::create_symlink(media, link);
    EXPECT_FALSE(IsAllowedMarkerPath(media.string(), link.string()));
}

// The program as the clip commands start it: an argument vector with the
// media and the marker file; the marks read back the way the clips read them.
TEST(SceneDetect, ProgramWritesAMarkerFileTheClipsRead) {
    const fs::path media = ThreeScenes();
    const fs::path markers = media.parent_path() / "three scenes.Mrk";
    fs::remove(markers);
    ASSERT_EQ(RunTool({media.string(), markers.string()}), 0);
    FILE* f = std::fopen(markers.string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    CMarkerPointList marks;
    marks.ReadMrkFile(f);
    std::fclose(f);
    ASSERT_EQ(marks.GetSize(), 2);
    EXPECT_NEAR(static_cast<double>(marks.GetAt(0)->time), 1000, 40);
    EXPECT_EQ(std::string(marks.GetAt(1)->description).rfind("Scene 002", 0), 0u);

    // Refused: a marker file elsewhere, the media itself, missing arguments.
    const fs::path elsewhere = media_test::dir() / "other" / "x.Mrk";
    fs::create_directories(elsewhere.parent_path());
    EXPECT_EQ(RunTool({media.string(), elsewhere.string()}), 2);
    EXPECT_FALSE(fs::exists(elsewhere));
    const auto size = fs::file_size(media);
    EXPECT_EQ(RunTool({media.string(), media.string()}), 2);
    EXPECT_EQ(fs::file_size(media), size);
    EXPECT_EQ(RunTool({media.string()}), 2);
}
