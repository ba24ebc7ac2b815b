// The scene-change detector's jobs: marker files beside the media only, the
// tool run with an argument vector, bounded in time and stoppable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/timelinecore/arrange/SceneMarkers.h"

namespace hx::tl::test {
namespace {

namespace fs = std::filesystem;

class SceneTool : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("HALVEX_TEST_TMP");
        dir = fs::path(tmp ? tmp : "/tmp") / "scene tool's \"dir\"";
        fs::create_directories(dir);
    }
    // A tool written as a script: body sees the media as $1, the markers as $2.
    std::string Tool(const std::string& body) {
        const fs::path p = dir / "tool.sh";
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        ::chmod(p.c_str(), 0755);
        return p.string();
    }
    static CComponent* Clip(int kind, const std::string& media) {
        auto* c = new CComponent();
        c->header.kind = kind;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s", media.c_str());
        return c;
    }
    fs::path dir;
    std::atomic<bool> cancel{false};
};

TEST_F(SceneTool, OnlyPictureClipsWithAnExtensionGetAJob) {
    CComponentList list;
    list.Add(Clip(kClipVideo, "/show/a.mov"));
    list.Add(Clip(kClipImage, "/show.d/still"));  // no '.' in the file name
    list.Add(Clip(kClipAudio, "/show/a.wav"));
    std::vector<std::string> refused;
    const auto jobs = PlanSceneJobs(list, &refused);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].markers, "/show/a.Mrk");
    EXPECT_EQ(refused, std::vector<std::string>{"/show.d/still"});
}

TEST_F(SceneTool, ArgumentsReachTheToolVerbatimAndItsMarkersAreRead) {
    const std::string media = (dir / "take 1; rm -rf x.mov").string();
    std::ofstream(media) << "media";
    const SceneJob job{1, media, (dir / "take 1; rm -rf x.Mrk").string()};
    std::ofstream(job.markers) << "old";
    const std::string tool =
        Tool("printf '%s' \"$1\" > \"$2.arg\"\n"
             "printf '#MARKER_START\\r\\n0001\\r\\n0000001000\\r\\n00:00:01:00\\r\\nCut\\r\\n' > "
             "\"$2\"");
    EXPECT_EQ(RunSceneTool(tool, job, 20000, cancel), 0);
    std::string arg;
    std::getline(std::ifstream(job.markers + ".arg"), arg);
    EXPECT_EQ(arg, media);
    CComponent clip;
    ASSERT_TRUE(ReadSceneMarkers(clip, job.markers));
    ASSERT_EQ(clip.marks.GetSize(), 1);
    EXPECT_EQ(clip.marks.GetAt(0)->time, 1000);
    EXPECT_TRUE(fs::exists(media));  // the media is never touched
}

TEST_F(SceneTool, AToolThatHangsIsEndedAtTheLimitOrWhenStopped) {
    const SceneJob job{1, (dir / "a.mov").string(), (dir / "a.Mrk").string()};
    const std::string tool = Tool("exec sleep 60");
    EXPECT_EQ(RunSceneTool(tool, job, 300, cancel), -1);
    cancel = true;
    EXPECT_EQ(RunSceneTool(tool, job, 60000, cancel), -1);
    EXPECT_EQ(RunSceneTool((dir / "missing").string(), job, 1000, cancel), -1);
    // A job whose marker file would be the media itself never runs.
    cancel = false;
    EXPECT_EQ(RunSceneTool(tool, {1, job.media, job.media}, 1000, cancel), -1);
}

}  // namespace
}  // namespace hx::tl::test
