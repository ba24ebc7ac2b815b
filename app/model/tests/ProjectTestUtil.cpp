/*
 * Gives a test a folder of its own, and builds, saves and reads back small projects in it.
 * MakeSavedProject ties the pieces together: it creates a project, lets FillTimeline put clips on
 * the first timeline and saves the result. TimelineBytes takes the stored form from memory, while
 * ReadBytes, WriteBytes and FileSize work on disk. Nothing is kept here between calls except what
 * lies in the folder.
 */
#include "app/model/tests/ProjectTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/core/MemFileStream.h"

namespace fs = std::filesystem;

namespace ptest {

std::string FreshFolder() {
    const char* root = std::getenv("HALVEX_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "misc";
    // Parameterized tests have slashes in their names, which would otherwise become nested
    // folders.
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = fs::path(root ? root : "/tmp") / "project" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Callers append names straight to the result, so the closing slash is needed.
    return dir.string() + "/";
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    return fs::exists(path);
}

int64_t FileSize(const std::string& path) {
    // With the error code the call does not throw, so a missing file gives -1.
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(n);
}

void FillTimeline(CTimeline* timeline, int clips, int points) {
    int t = 0;
    for (CTrack* track : timeline->tracks.RawArray()) {
        for (int i = 0; i < clips; ++i) {
            auto* c = new CComponent();
            // A track that is neither audio nor DMX gets video clips, effect tracks included.
            c->header.kind = track->header.kind == kTrackAudio ? kClipAudio
                : track->header.kind == kTrackDmx              ? kClipDmx
                                                               : kClipVideo;
            // Clips leave a gap: clip 2 runs from 2000 to 2800 and the next starts at 3000.
            c->header.timelineStart = 1000.0 * i;
            c->header.timelineEnd = 1000.0 * i + 800.0;
            c->header.mediaLength = 800.0;
            std::snprintf(c->header.name, sizeof c->header.name, "clip %d.%d", t, i);
            std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "/media/clip%d_%d.mov",
                          t, i);
            for (int p = 0; p < points; ++p) {
                auto* lp = new CLevelPoint();
                // Times rise by 10 and levels start again after 99: point 130 lies at 1300 with
                // level 30.
                lp->time = p * 10;
                lp->level = static_cast<float>(p % 100);
                c->levels.Add(lp);
            }
            auto* m = new CMarkerPoint();
            m->time = 100 + i;
            m->number = i + 1;
            c->marks.Add(m);
            track->clips.Add(c);
        }
        ++t;
    }
}

std::vector<uint8_t> TimelineBytes(CTimeline& timeline) {
    CMemFileStream s;
    s.EnsureCapacity(0);
    s.SetCursor(0);
    timeline.Write(&s);
    return std::vector<uint8_t>(s.Data(), s.Data() + s.GetLength());
}

// EXPECT is used since gtest's ASSERT needs a void function; after a failed step the later ones
// still run.
std::string MakeSavedProject(CProject& project, const std::string& base, int clipsPerTrack) {
    EXPECT_EQ(project.New(base.c_str(), "Gala"), 0) << project.GetLastError();
    EXPECT_EQ(project.CreateDefaultContent(), 0);
    if (CTimeline* t = FirstTimeline(project)) FillTimeline(t, clipsPerTrack, 3);
    const std::string path = project.ProjectFilePath();
    EXPECT_EQ(project.Save(path.c_str()), 0) << project.GetLastError();
    return path;
}

CTimeline* FirstTimeline(CProject& project) {
    return project.m_pTimelines->GetSize() > 0 ? project.m_pTimelines->GetAt(0) : nullptr;
}

ProjectMessageSink MessageCapture::Sink() {
    return [this](const std::string& text, const std::string&, int) { texts.push_back(text); };
}

}  // namespace ptest
