// The folder import and watch folder: type patterns, settings in the
// repository, and imports that merge into the repository as it is at their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "RepositoryCmdTestSupport.h"
#include "app/repository/WatchFolder.h"
#include "common/model/Timeline.h"
#include "platform/core/Event.h"

namespace fs = std::filesystem;
using namespace hx::repo;

namespace {
// A clip for any file, without a probe.
std::unique_ptr<CComponent> FakeClip(const std::string& path) {
    // The clip's name is the bare file name and its path the full one, so the tests can compare
    // clips by names such as "b.dv" whatever the scratch folder is.
    return repo_test::Clip(kClipVideo, fs::path(path).filename().string(), path);
}

std::vector<std::string> Names(CComponentList& clips) {
    std::vector<std::string> out;
    for (int i = 0; i < clips.GetSize(); ++i) out.push_back(clips.GetAt(i)->header.name);
    return out;
}

// Runs one whole import with no waiting: RunHere has finished when it returns, so its outcome can
// be taken at once. The merge is called whatever the result, so the failure tests also prove that
// merging a failed outcome leaves the clips as they were.
FolderImportOutcome RunImport(const WatchFolderSettings& s, CRepository& repo) {
    FolderImportJob job;
    job.RunHere(s, repo.clips, FakeClip);
    FolderImportOutcome out = job.TakeOutcome();
    MergeFolderImport(repo, out);
    return out;
}
}  // namespace

// The extension is the end of the name, whatever letters come before it.
TEST(WatchFolderPatterns, TheEndOfTheNameDecides) {
    // Matching ignores letter case, so "CLIP.DV" fits "*.Dv;". An empty pattern list takes every
    // name.
    struct Case {
        const char* name;
        const char* patterns;
        bool taken;
    } const cases[] = {
        {"CLIP.DV", "*.Dv;", true},
        {"clip.dv", "*.Dv;", true},
        {"clip.dv.bak", "*.Dv;", false},
        {"clip.avi", "*.Dv;", false},
        {"A.DV.DV", "*.Dv;", true},
        {"stage.dvd.dv", "*.Dv;", true},
        {"Intro.Movie.mov", "*.Mov;", true},
        {"Intro.Movie.mov", "*.Avi;*.Mov;", true},
        {"movie", "*.Mov;", false},
        {"a.wav", "*.Avi;*.Wav;", true},
        {"a.wav", "*.Avi;*.Wav", false},  // the last pattern has no ';'
        {"anything", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesTypePatterns(c.name, c.patterns), c.taken) << c.name << " " << c.patterns;
    // Ten seconds is the floor: 3 is raised to 10, while 25 passes unchanged.
    EXPECT_EQ(ClampImportSeconds(3), 10);
    EXPECT_EQ(ClampImportSeconds(25), 25);
}

// The settings travel inside the repository: they are written to one, carried over by CopyFrom and
// read back from the copy, so a field missed on either side shows up here.
TEST(WatchFolderSettingsBlock, RoundTripThroughTheRepositoryFile) {
    CRepository repo;
    WatchFolderSettings s;
    s.folder = "/media/in/";
    s.enabled = true;
    s.seconds = 10;
    s.removeOldClips = false;
    s.typeIndex = 1;
    s.patterns = "*.Dv;";
    WriteWatchFolderSettings(repo, s);
    CRepository copy;
    copy.CopyFrom(repo);
    const WatchFolderSettings r = ReadWatchFolderSettings(copy);
    EXPECT_EQ(r.folder, "/media/in/");
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.seconds, 10);
    EXPECT_FALSE(r.removeOldClips);
    EXPECT_EQ(r.typeIndex, 1);
    EXPECT_EQ(r.patterns, "*.Dv;");

    // The due time is counted in milliseconds from `last`. The call while off moves `last` to
    // 5000, so with a period of 10 seconds 14000 is too early (9000 passed) and 15001 is due
    // (10001 passed). The due call then moves `last` on, which starts the next period.
    uint32_t last = 0;
    WatchFolderSettings off = r;
    off.enabled = false;
    EXPECT_FALSE(WatchImportDue(off, 5000, &last));
    EXPECT_EQ(last, 5000u) << "follows the clock while off";
    EXPECT_FALSE(WatchImportDue(r, 14000, &last));
    EXPECT_TRUE(WatchImportDue(r, 15001, &last));
    EXPECT_EQ(last, 15001u);
}

TEST(FolderImport, SecondRunWithoutChangesChangesNothing) {
    const fs::path dir = repo_test::Scratch("import-twice");
    // "a.DV" must come in despite its capitals and "c.avi" must stay out, which gives the two
    // clips expected below.
    for (const char* n : {"b.dv", "a.DV", "c.avi"}) repo_test::Touch(dir / n);
    CRepository repo;
    WatchFolderSettings s;
    s.folder = dir.string() + "/";
    s.patterns = "*.Dv;";
    FolderImportOutcome first = RunImport(s, repo);
    EXPECT_EQ(first.result, FolderImportOutcome::kDone);
    ASSERT_EQ(repo.clips.GetSize(), 2);
    const auto before = Names(repo.clips);

    // The job is given the clips already in the repository, so files that have a clip are not made
    // again. With nothing to add the result is kNothing instead of kDone.
    FolderImportOutcome second = RunImport(s, repo);
    EXPECT_EQ(second.result, FolderImportOutcome::kNothing);
    EXPECT_EQ(Names(repo.clips), before);

    // Failures leave the repository alone.
    s.folder = (dir / "missing/").string();
    // A folder that does not exist and one that exists without files give two different results,
    // and neither may touch the clips imported before.
    EXPECT_EQ(RunImport(s, repo).result, FolderImportOutcome::kNoFolder);
    fs::create_directories(dir / "empty");
    s.folder = (dir / "empty").string();
    EXPECT_EQ(RunImport(s, repo).result, FolderImportOutcome::kNoFiles);
    EXPECT_EQ(Names(repo.clips), before);
}

// Names whose extension also appears earlier come in; the files left out
// are counted by reason.
TEST(FolderImport, SkippedFilesAreCountedByReason) {
    const fs::path dir = repo_test::Scratch("import-skips");
    for (const char* n : {"Intro.Movie.mov", "stage.dvd.dv", "notes.txt", "broken.mov"})
        repo_test::Touch(dir / n);
    CRepository repo;
    WatchFolderSettings s;
    s.folder = dir.string() + "/";
    s.patterns = "*.Mov;*.Dv;";
    FolderImportJob job;
    // The maker stands in for the probe. A null clip means the file could not be read, and the
    // import goes on with the others.
    job.RunHere(s, repo.clips, [](const std::string& path) {
        return path.find("broken") != std::string::npos ? nullptr : FakeClip(path);
    });
    const FolderImportOutcome out = job.TakeOutcome();
    EXPECT_EQ(out.result, FolderImportOutcome::kDone);
    MergeFolderImport(repo, out);
    auto names = Names(repo.clips);
    // Sorted because the order in which a folder lists its files is not fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Intro.Movie.mov", "stage.dvd.dv"}));
    // "notes.txt" is turned down by its pattern, since the maker would have given it a clip.
    // "broken.mov" fits a pattern but got no clip, so it is listed as unreadable and not counted
    // here.
    EXPECT_EQ(out.otherType, 1);
    ASSERT_EQ(out.unreadable.size(), 1u);
    EXPECT_EQ(fs::path(out.unreadable[0]).filename(), "broken.mov");
}

TEST(FolderImport, RemovedFilesLeaveOnlyWhenAsked) {
    for (bool remove : {true, false}) {
        const fs::path dir = repo_test::Scratch("import-remove");
        repo_test::Touch(dir / "keep.dv");
        repo_test::Touch(dir / "gone.dv");
        CRepository repo;
        WatchFolderSettings s;
        s.folder = dir.string();
        s.removeOldClips = remove;
        RunImport(s, repo);
        ASSERT_EQ(repo.clips.GetSize(), 2);
        // The file vanishes from the disk between the two runs while its clip stays in the
        // repository. The second run has no new file, so dropping that clip is the one possible
        // change: kDone when removal is asked for, kNothing otherwise.
        fs::remove(dir / "gone.dv");
        const FolderImportOutcome out = RunImport(s, repo);
        EXPECT_EQ(out.result, remove ? FolderImportOutcome::kDone : FolderImportOutcome::kNothing);
        EXPECT_EQ(repo.clips.GetSize(), remove ? 1 : 2);
    }
}

TEST(FolderImport, MergesIntoTheRepositoryAsItIsAtTheEnd) {
    const fs::path dir = repo_test::Scratch("import-merge");
    repo_test::Touch(dir / "old.dv");
    repo_test::Touch(dir / "new.dv");
    CRepository repo;
    // This clip already points at old.dv, so the import has new.dv alone left to make. The pointer
    // is kept to rename the clip while the import runs.
    CComponent* old =
        repo_test::Add(repo.clips, repo_test::Clip(kClipVideo, "old", (dir / "old.dv").string()));
    const ObjectId oldId = old->header.id;

    // The import runs on its worker while the user edits the repository:
    // the maker holds the worker until the edits are made.
    hx::Event edited(true), making(true), done(true);
    // The events are declared before the job and so are destroyed after it, since the callbacks
    // given to Start hold references to them.
    FolderImportJob job;
    WatchFolderSettings s;
    s.folder = dir.string();
    ASSERT_TRUE(job.Start(
        s, repo.clips, [&] { done.set(); },
        [&](const std::string& path) {
            making.set();
            edited.wait(60000);
            return FakeClip(path);
        }));
    // Once the maker has signalled, the worker has begun its import and is held, so the edits
    // below surely fall between the start and the merge. The long timeouts turn a hang into a
    // failed test.
    ASSERT_TRUE(making.wait(60000));
    std::snprintf(old->header.name, sizeof old->header.name, "renamed meanwhile");
    repo_test::Add(repo.clips, repo_test::Clip(kClipAudio, "added meanwhile", "/elsewhere/a.wav"));
    edited.set();
    // The outcome may be taken once the done callback has run; until then the worker can still be
    // filling it.
    ASSERT_TRUE(done.wait(60000));
    MergeFolderImport(repo, job.TakeOutcome());
    // Existing clips keep their place and their edits, and the new one goes to the end. A merge
    // that put back the list as it was at the start would lose both the rename and the added sound
    // clip.
    EXPECT_EQ(Names(repo.clips),
              (std::vector<std::string>{"renamed meanwhile", "added meanwhile", "new.dv"}));
    EXPECT_EQ(repo.clips.GetAt(0)->header.id, oldId);
}

TEST(FolderImport, CancelKeepsWhatWasMade) {
    const fs::path dir = repo_test::Scratch("import-cancel");
    // Twenty files leave plenty to do after the second, so a job that ignored the cancel would end
    // with more than two clips.
    for (int i = 0; i < 20; ++i) repo_test::Touch(dir / ("f" + std::to_string(i) + ".dv"));
    CRepository repo;
    FolderImportJob job;
    WatchFolderSettings s;
    s.folder = dir.string();
    hx::Event second(true), cancelled(true), done(true);
    // Touched in the maker alone, so the counter needs no lock against the test's thread.
    int made = 0;
    ASSERT_TRUE(job.Start(
        s, repo.clips, [&] { done.set(); },
        [&](const std::string& path) {
            // The second call waits before it returns its clip, so the cancel arrives while that
            // clip is being made. It still counts: a clip in progress is finished and kept, and no
            // third one is begun.
            if (++made == 2) {
                second.set();
                cancelled.wait(60000);
            }
            return FakeClip(path);
        }));
    ASSERT_TRUE(second.wait(60000));
    // Cancel has to come before the worker is released, or the worker could go on to a third file
    // first.
    job.Cancel();
    cancelled.set();
    ASSERT_TRUE(done.wait(60000));
    FolderImportOutcome out = job.TakeOutcome();
    EXPECT_EQ(out.result, FolderImportOutcome::kStopped);
    EXPECT_EQ(MergeFolderImport(repo, out), 2);
    EXPECT_EQ(repo.clips.GetSize(), 2);
}

TEST(FolderImport, RealProbeMakesImageAndSoundClips) {
    const fs::path dir = repo_test::Scratch("import-probe");
    const std::string png = (dir / "still.png").string(), wav = (dir / "tone.wav").string();
    // The media are made with the ffmpeg command, which must be on the path. The quotes keep the
    // shell from splitting the file names.
    ASSERT_EQ(
        std::system(
            ("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=32x24 -frames:v 1 '" + png + "'")
                .c_str()),
        0);
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 '" +
                           wav + "'")
                              .c_str()),
              0);
    repo_test::Touch(dir / "junk.dv", "not media");
    CRepository repo;
    WatchFolderSettings s;
    s.folder = dir.string();
    FolderImportJob job;
    // With no maker passed, the job falls back on its own probe, which has to tell the image, the
    // sound and the junk apart by itself.
    job.RunHere(s, repo.clips);
    FolderImportOutcome out = job.TakeOutcome();
    EXPECT_EQ(out.made.size(), 2u) << "the junk file gives no clip";
    MergeFolderImport(repo, out);
    for (int i = 0; i < repo.clips.GetSize(); ++i) {
        const CComponentData& h = repo.clips.GetAt(i)->header;
        if (std::string(h.name) == "still.png") {
            EXPECT_EQ(h.kind, kClipImage);
            EXPECT_EQ(h.fileDuration, 40.0);
            // Lengths are in milliseconds, as the one-second tone below shows, so a still image
            // gets ten seconds.
            EXPECT_EQ(h.mediaLength, 10000.0);
        } else {
            EXPECT_EQ(h.kind, kClipAudio);
            EXPECT_NEAR(h.mediaLength, 1000.0, 50.0);
        }
    }
}
