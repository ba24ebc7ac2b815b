// Project files: new project content and folder tree, the project file's
// byte layout, save and reopen, moved projects, save failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/model/tests/ProjectTestUtil.h"
#include "platform/core/Thread.h"

namespace fs = std::filesystem;
using namespace ptest;

namespace {
// Copies the bytes because a field may start at an unaligned offset, such as 18 or 1867 in the
// project file. There is no bounds check, so callers compare the buffer's size first.
int32_t I32(const std::vector<uint8_t>& b, size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Reads up to the first zero byte, so the field must hold its terminator inside the buffer.
std::string Text(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at));
}
}  // namespace

TEST(ProjectObject, FreshProjectDefaultsAndPaths) {
    CProject p;
    EXPECT_EQ(p.Name(), "Noname");
    // The default project folder is built from HOME, so the variable must be set where the tests
    // run.
    const std::string home = std::getenv("HOME");
    EXPECT_EQ(p.ProjectFolder(), home + "/Noname/");
    EXPECT_EQ(p.ProjectFilePath(), home + "/Noname/Noname.hxpj");
    EXPECT_EQ(p.TimelineFolder(), home + "/Noname/Database/Timeline/");
    EXPECT_EQ(p.m_pTimelines->GetSize(), 0);
    EXPECT_EQ(+p.m_Header.reserved877, 1);
    EXPECT_EQ(+p.m_Header.reserved1426, 1);
    char buf[260];
    EXPECT_EQ(p.GetMiscFolder(buf), 0);
    EXPECT_EQ(std::string(buf), home + "/Noname/Media/Misc/");
    EXPECT_EQ(p.GetMiscFolder(nullptr), -1);
    EXPECT_EQ(p.AddTimeline(nullptr), -1);
    // Reading paths and the refused null timeline must not mark the project as changed.
    EXPECT_EQ(p.m_nUnsavedChanges.load(), 0);
}

TEST(ProjectFiles, NewProjectContentFolderTreeAndFileLayout) {
    const std::string base = FreshFolder();
    CProject p;
    ASSERT_EQ(p.New(base.c_str(), "Gala"), 0) << p.GetLastError();
    for (const char* sub :
         {"WaveForm", "Tmp", "Database/Timeline", "Database/Repository", "Media/AV_In", "Media/AV",
          "Media/Audio", "Media/Graphics", "Media/Misc", "Versions"})
        EXPECT_TRUE(fs::is_directory(base + "Gala/" + sub)) << sub;
    // New writes the project file at once: a header of 1867 bytes and five mode records of 697
    // bytes, 5352 in all. There are no list entries yet, because the default content is created by
    // a separate call.
    EXPECT_EQ(FileSize(base + "Gala/Gala.hxpj"), 1867 + 5 * 697);

    ASSERT_EQ(p.CreateDefaultContent(), 0);
    ASSERT_EQ(p.m_pTimelines->GetSize(), 1);
    CTimeline* t = FirstTimeline(p);
    EXPECT_STREQ(t->header.name, "Timeline1");
    EXPECT_GE(+t->header.length, 10000.0);
    std::vector<int> kinds;
    for (CTrack* tr : t->tracks.RawArray()) kinds.push_back(tr->header.kind);
    // The order matters as much as the count: the video track comes first, then two audio tracks,
    // then ten of kind 4.
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}));
    ASSERT_EQ(p.m_pRepositories->GetSize(), 2);
    EXPECT_STREQ(p.m_pRepositories->GetAt(0)->header.name, "DMX Preset1");
    EXPECT_EQ(+p.m_pRepositories->GetAt(0)->header.type, 3);
    EXPECT_STREQ(p.m_pRepositories->GetAt(1)->header.name, "Repository1");
    EXPECT_EQ(+p.m_pRepositories->GetAt(1)->header.type, 1);
    EXPECT_GT(p.m_nUnsavedChanges.load(), 0);

    ASSERT_EQ(p.Save(p.ProjectFilePath().c_str()), 0) << p.GetLastError();
    EXPECT_EQ(p.m_nUnsavedChanges.load(), 0);
    const auto b = ReadBytes(base + "Gala/Gala.hxpj");
    // Three list entries of 268 bytes now stand between the header and the mode records: 1867 +
    // 804 + 3485 = 6156.
    ASSERT_EQ(b.size(), 1867u + 3 * 268 + 5 * 697);
    // The header's size field counts itself, so it holds the full 1867. The sizes of the entries
    // and mode records leave out their own 4 bytes: 264 of 268 and 693 of 697.
    EXPECT_EQ(I32(b, 0), 1867);
    EXPECT_EQ(std::memcmp(b.data() + 4, ".hxpj", 6), 0);
    EXPECT_EQ(Text(b, 18), "Gala");
    // The text fields are 260 bytes apart: the name at 18, the base folder at 278, then the
    // timeline count at 538 and the repository count at 542.
    EXPECT_EQ(Text(b, 278), base);
    EXPECT_EQ(I32(b, 538), 1);
    EXPECT_EQ(I32(b, 542), 2);
    const char* names[] = {"Timeline1", "DMX Preset1", "Repository1"};
    for (int i = 0; i < 3; ++i) {
        // Timelines are listed before repositories, so the entries start at 1867, 2135 and 2403,
        // and the mode records follow at 2671. Inside an entry the name comes after the 4 size
        // bytes and 4 reserved bytes.
        const size_t at = 1867 + 268 * static_cast<size_t>(i);
        EXPECT_EQ(I32(b, at), 264);
        EXPECT_EQ(I32(b, at + 4), 0) << "reserved bytes of entry " << i;
        EXPECT_EQ(Text(b, at + 8), names[i]);
    }
    for (int m = 0; m < 5; ++m)
        EXPECT_EQ(I32(b, 1867 + 3 * 268 + 697 * static_cast<size_t>(m)), 693);
    EXPECT_TRUE(FileExists(base + "Gala/Database/Timeline/Timeline1.Hxt"));
    EXPECT_TRUE(FileExists(base + "Gala/Database/Repository/DMX Preset1.Hxr"));
    EXPECT_TRUE(FileExists(base + "Gala/Database/Repository/Repository1.Hxr"));
}

TEST(ProjectFiles, SaveAndReopenGiveEqualContentByteForByte) {
    const std::string base = FreshFolder();
    std::string path;
    std::vector<uint8_t> project, timeline, repository, timelineStream;
    {
        CProject p;
        path = MakeSavedProject(p, base, 4);
        // These values differ from the defaults in separate parts of the file, so a part that is
        // not written or not read back shows up below.
        p.m_OutputMode.data.width = 1920;
        p.m_InputModes[2].data.height = 1080;
        p.m_Header.m_nActiveTimelineTab = 0;
        std::memset(p.m_Header.m_VuMeterState, 0x5a, sizeof p.m_Header.m_VuMeterState);
        ASSERT_EQ(p.Save(path.c_str()), 0);
        project = ReadBytes(path);
        timeline = ReadBytes(base + "Gala/Database/Timeline/Timeline1.Hxt");
        repository = ReadBytes(base + "Gala/Database/Repository/Repository1.Hxr");
        timelineStream = TimelineBytes(*FirstTimeline(p));
    }
    CProject q;
    // Open has to reset the counter; starting from 7 makes a counter left untouched visible.
    q.m_nUnsavedChanges = 7;
    ASSERT_EQ(q.Open(path.c_str()), 0) << q.GetLastError();
    EXPECT_EQ(q.m_nUnsavedChanges.load(), 0);
    EXPECT_EQ(+q.m_OutputMode.data.width, 1920);
    EXPECT_EQ(+q.m_InputModes[2].data.height, 1080);
    EXPECT_EQ(TimelineBytes(*FirstTimeline(q)), timelineStream);
    // The second save comes from a different object, so a time stamp or an id made anew on loading
    // would break the byte comparison.
    ASSERT_EQ(q.Save(path.c_str()), 0) << q.GetLastError();
    EXPECT_EQ(ReadBytes(path), project);
    EXPECT_EQ(ReadBytes(base + "Gala/Database/Timeline/Timeline1.Hxt"), timeline);
    EXPECT_EQ(ReadBytes(base + "Gala/Database/Repository/Repository1.Hxr"), repository);
}

TEST(ProjectFiles, ProjectCopiedIntoSubFolderOfItsBaseUsesOnlyItsOwnFiles) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base);
    }
    const std::string originalTimeline = base + "Gala/Database/Timeline/Timeline1.Hxt";
    const auto before = ReadBytes(originalTimeline);
    fs::create_directories(base + "sub");
    fs::copy(base + "Gala", base + "sub/Gala", fs::copy_options::recursive);
    // The copy's timeline differs so that reading the original would show.
    {
        CProject c;
        ASSERT_EQ(c.Open((base + "sub/Gala/Gala.hxpj").c_str()), 0) << c.GetLastError();
        // The copied project file still holds the old base folder in its header. The folder must
        // follow the path that was opened, or the save below would land in the original project.
        EXPECT_EQ(c.ProjectFolder(), base + "sub/Gala/");
        FirstTimeline(c)->header.timecodeOffset = 1234.0;
        ASSERT_EQ(c.Save(c.ProjectFilePath().c_str()), 0);
    }
    EXPECT_EQ(ReadBytes(originalTimeline), before);
    // A backup beside the original would mean that the copy's save had gone through the original
    // folder.
    EXPECT_FALSE(FileExists(base + "Gala/Gala.Bk2"));
    CProject again;
    ASSERT_EQ(again.Open((base + "sub/Gala/Gala.hxpj").c_str()), 0);
    EXPECT_EQ(+FirstTimeline(again)->header.timecodeOffset, 1234.0);
}

TEST(ProjectFiles, OlderShorterHeaderOpensAndOversizedHeaderIsRefused) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base);
    }
    auto b = ReadBytes(path);
    // An older program's 1800-byte header: counts lie below 1800.
    std::vector<uint8_t> old(b.begin(), b.begin() + 1800);
    // Leaves out the last 67 header bytes, 1800 to 1866, and appends the entries and mode records
    // unchanged. The size field is then set to 1800, since the reader needs it to find where the
    // entries start.
    old.insert(old.end(), b.begin() + 1867, b.end());
    int32_t n = 1800;
    std::memcpy(old.data(), &n, 4);
    WriteBytes(path, old);
    CProject p;
    ASSERT_EQ(p.Open(path.c_str()), 0) << p.GetLastError();
    EXPECT_EQ(p.m_pTimelines->GetSize(), 1);
    EXPECT_EQ(p.m_pRepositories->GetSize(), 2);
    // Header bytes the older file does not have must read as zero, not as the values a fresh
    // project object starts with.
    for (int i = 1800; i < 1867; ++i)
        ASSERT_EQ(reinterpret_cast<const uint8_t*>(&p.m_Header)[i], 0) << i;
}

// A timeline or repository whose file is gone (deleted, a drive not
// mounted) stays listed through saves, in its place, until the operator lets
// it go: once its file is back the project opens whole again.
TEST(ProjectFiles, MissingFilesStayListedThroughSavesUntilForgotten) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base);
        // With a second timeline behind the missing one, the test can tell whether Timeline1 comes
        // back in first place or is put at the end.
        auto* t = new CTimeline();
        std::strcpy(t->header.name, "Timeline2");
        CreateDefaultTracks(t);
        p.AddTimeline(t);
        ASSERT_EQ(p.Save(path.c_str()), 0);
    }
    const std::string timeline1 = base + "Gala/Database/Timeline/Timeline1.Hxt";
    const std::string repository1 = base + "Gala/Database/Repository/Repository1.Hxr";
    const auto timelineBytes = ReadBytes(timeline1), repositoryBytes = ReadBytes(repository1);
    fs::remove(timeline1);
    fs::remove(repository1);
    // Generic over the list type, so it can read the names in order from a timeline list or a
    // repository list.
    const auto names = [](const auto* list) {
        std::vector<std::string> out;
        for (const auto* r : list->RawArray()) out.emplace_back(r->header.name);
        return out;
    };
    // The first pass opens the project as it was before the files vanished and saves it. The
    // second pass opens that save, which proves that the missing entries were written again.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as opened" : "after a save");
        CProject p;
        ASSERT_EQ(p.Open(path.c_str()), 0) << p.GetLastError();
        EXPECT_EQ(names(p.m_pTimelines), std::vector<std::string>{"Timeline2"});
        EXPECT_EQ(p.m_pRepositories->GetSize(), 1);
        // Missing timelines are reported before missing repositories, each with the full path
        // where the file was expected.
        const auto missing = p.MissingFiles();
        ASSERT_EQ(missing.size(), 2u);
        EXPECT_TRUE(missing[0].timeline);
        EXPECT_EQ(missing[0].name, "Timeline1");
        EXPECT_EQ(missing[0].path, timeline1);
        EXPECT_FALSE(missing[1].timeline);
        EXPECT_EQ(missing[1].path, repository1);
        ASSERT_EQ(p.Save(path.c_str()), 0);
        EXPECT_FALSE(FileExists(timeline1));  // no file is made for it
    }
    // The files are back: everything opens, in its place.
    WriteBytes(timeline1, timelineBytes);
    WriteBytes(repository1, repositoryBytes);
    {
        CProject p;
        ASSERT_EQ(p.Open(path.c_str()), 0);
        EXPECT_EQ(names(p.m_pTimelines), (std::vector<std::string>{"Timeline1", "Timeline2"}));
        EXPECT_EQ(p.m_pRepositories->GetSize(), 2);
        EXPECT_TRUE(p.MissingFiles().empty());
    }
    // Let go: the next save lists it no more.
    fs::remove(timeline1);
    CProject p;
    ASSERT_EQ(p.Open(path.c_str()), 0);
    // Repository1 was put back above, so Timeline1 is the single entry missing now.
    ASSERT_EQ(p.MissingFiles().size(), 1u);
    const int unsaved = p.m_nUnsavedChanges.load();
    // Forgetting counts as a change to the project, because the shorter list reaches the disk with
    // the next save.
    p.ForgetMissingFiles();
    EXPECT_GT(p.m_nUnsavedChanges.load(), unsaved);
    ASSERT_EQ(p.Save(path.c_str()), 0);
    CProject reopened;
    ASSERT_EQ(reopened.Open(path.c_str()), 0);
    EXPECT_TRUE(reopened.MissingFiles().empty());
    EXPECT_EQ(names(reopened.m_pTimelines), std::vector<std::string>{"Timeline2"});
}

TEST(ProjectFiles, TimelineWithTooManyVideoTracksKeepsTheFirstAndWarns) {
    const std::string base = FreshFolder();
    std::string path;
    {
        CProject p;
        path = MakeSavedProject(p, base);
        auto* extra = new CTrack();
        extra->header.kind = kTrackVideo;
        // The default set already has its one video track, so this is a second one and the 14th
        // track overall. Saving accepts it; the limit is applied on opening, which brings the
        // count back to 13.
        FirstTimeline(p)->tracks.Add(extra);
        ASSERT_EQ(p.Save(path.c_str()), 0);
    }
    // Declared before the project that is given its sink, so it is destroyed after it.
    MessageCapture messages;
    CProject p(messages.Sink());
    ASSERT_EQ(p.Open(path.c_str()), 0);
    EXPECT_EQ(FirstTimeline(p)->tracks.GetSize(), 13);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("different program version"), std::string::npos);
}

TEST(ProjectFiles, FailedSaveReportsAndKeepsThePreviousFiles) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    const std::string tl = base + "Gala/Database/Timeline/Timeline1.Hxt";
    const auto projectBefore = ReadBytes(path);
    const auto timelineBefore = ReadBytes(tl);
    FirstTimeline(p)->header.timecodeOffset = 99.0;
    // The header was edited directly, without a project method that would count the change, so the
    // counter is raised by hand. A failed save must leave it above zero.
    ++p.m_nUnsavedChanges;

    // Something that is not a file stands where a file of the set must be
    // written: once for a timeline, once for the project file.
    for (const std::string& blocker : {tl + ".tmp", path + ".tmp"}) {
        // A folder under the .tmp name keeps the save from creating its temporary file there.
        fs::create_directories(blocker);
        EXPECT_EQ(p.Save(path.c_str()), -1);
        EXPECT_FALSE(p.GetLastError().empty());
        EXPECT_NE(p.m_nUnsavedChanges.load(), 0);
        EXPECT_EQ(ReadBytes(path), projectBefore);
        // This matters most in the second round: the project file is the one blocked, and still
        // the timeline must not have been replaced. No file of the set may take its final name
        // before the whole set could be written.
        EXPECT_EQ(ReadBytes(tl), timelineBefore);
        EXPECT_FALSE(FileExists(base + "Gala/Gala.Bk2"));
        fs::remove_all(blocker);
    }
    // The earlier failures leave nothing behind that stops a later save, and the edit to the
    // timeline now reaches its file.
    EXPECT_EQ(p.Save(path.c_str()), 0);
    EXPECT_NE(ReadBytes(tl), timelineBefore);
}

TEST(ProjectFiles, NamesThatAreNotPlainNeverBecomeFiles) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    // A timeline's name becomes its file name, so a name with path parts has to fail the save. The
    // message must contain the name so that the operator can find the timeline.
    std::strcpy(FirstTimeline(p)->header.name, "../../escape");
    EXPECT_EQ(p.Save(path.c_str()), -1);
    EXPECT_NE(p.GetLastError().find("escape"), std::string::npos);
    EXPECT_FALSE(FileExists(base + "escape.Hxt"));
    // Project names follow the same rule, both with a separator inside and as a bare parent
    // folder.
    EXPECT_EQ(p.SaveAs(base.c_str(), "a/b"), -1);
    EXPECT_EQ(p.New(base.c_str(), ".."), -1);
}

TEST(ProjectFiles, SaveAsWritesTheWholeSetUnderTheNewName) {
    const std::string base = FreshFolder();
    CProject p;
    MakeSavedProject(p, base);
    ASSERT_EQ(p.SaveAs((base + "other").c_str(), "Show"), 0) << p.GetLastError();
    // The project gets its own folder below the one passed in, and the object itself moves to the
    // new path, so later saves go there.
    EXPECT_EQ(p.ProjectFilePath(), base + "other/Show/Show.hxpj");
    EXPECT_TRUE(FileExists(base + "other/Show/Database/Timeline/Timeline1.Hxt"));
    CProject q;
    ASSERT_EQ(q.Open((base + "other/Show/Show.hxpj").c_str()), 0);
    EXPECT_EQ(q.Name(), "Show");
    EXPECT_EQ(q.m_pTimelines->GetSize(), 1);
}

// A save taken apart (the program writes it on a worker): what lands is the
// set as it was taken, whatever the project does meanwhile. Every clip of
// the first timeline shifted in place (the retime that changes a clip held
// by the project alone where it stands), its header stored anew while the
// write runs on another thread, a timeline added: none of it reaches the
// files, and the project stays unsaved for it. A save with nothing done
// since leaves nothing unsaved; one of a project replaced since leaves the
// new project's counters alone.
TEST(ProjectFiles, ASaveWritesTheSetAsTakenWhileTheProjectGoesOn) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base, 3);
    const std::string tl = base + "Gala/Database/Timeline/Timeline1.Hxt";
    CTimeline* master = FirstTimeline(p);
    master->header.timecodeOffset = 5.0;
    // A header edited in place bypasses the project's own bookkeeping, so the change notice, the
    // unsaved counter and the edit generation are all given by hand before the save is prepared.
    p.TimelinesChanged();
    ++p.m_nUnsavedChanges;
    ++p.m_nEditGeneration;
    const std::vector<uint8_t> asTaken = TimelineBytes(*master);

    // From here on the save must not depend on the live project. A null result means it could not
    // be prepared, with the reason in GetLastError.
    std::shared_ptr<CProjectSave> save = p.PrepareSave(path.c_str());
    ASSERT_TRUE(save) << p.GetLastError();
    // Owns the shifted copies, while the other list holds bare pointers to them for
    // StoreRetimedClips; the copies must therefore live until that call has returned.
    std::vector<std::unique_ptr<CComponent>> shifted;
    std::vector<const CComponent*> given;
    for (CTrack* track : master->tracks.RawArray())
        for (CComponent* c : track->clips.RawArray()) {
            auto copy = std::make_unique<CComponent>();
            copy->CopyFrom(*c);
            copy->header.timelineStart += 1000.0;
            copy->header.timelineEnd += 1000.0;
            copy->Retime();
            given.push_back(copy.get());
            shifted.push_back(std::move(copy));
        }
    ASSERT_FALSE(given.empty());
    ASSERT_EQ(p.StoreRetimedClips(given), 0);
    // Guards the test itself: if the shift left the timeline's bytes as they were, the comparison
    // with the reopened file would prove nothing.
    ASSERT_NE(TimelineBytes(*master), asTaken) << "the shift changed nothing";
    auto* added = new CTimeline();
    std::strcpy(added->header.name, "Encore");
    CreateDefaultTracks(added);
    p.AddTimeline(added);

    // Atomic because the worker sets it while this thread polls it in the loop below.
    std::atomic<bool> written{false};
    hx::Thread writer;
    writer.start(
        [&](hx::Event&) {
            p.WriteSave(*save);
            written = true;
        },
        "test-save");
    CTimeline copy;
    for (int i = 0; !written; ++i) {
        // The id tells the project which timeline the copy stands for. Each round then stores a
        // different markIn, so a header read from the live timeline during the write would differ
        // from the one taken.
        copy.header.id = master->header.id;
        p.FetchTimelineHeaders(&copy);
        copy.header.markIn = 2000.0 + i;
        p.StoreTimelineHeader(&copy);
    }
    // The write has to be over before FinishSave settles the counters, so the worker is joined
    // first.
    writer.join();
    ASSERT_EQ(p.FinishSave(*save), 0) << p.GetLastError();
    EXPECT_GT(p.m_nUnsavedChanges.load(), 0) << "edits made after the save count as saved";
    CProject q;
    ASSERT_EQ(q.Open(path.c_str()), 0) << q.GetLastError();
    EXPECT_EQ(TimelineBytes(*FirstTimeline(q)), asTaken);
    EXPECT_EQ(q.m_pTimelines->GetSize(), 1);
    EXPECT_FALSE(FileExists(base + "Gala/Database/Timeline/Encore.Hxt"));

    // Nothing since: saved, nothing left to save.
    save = p.PrepareSave(path.c_str());
    ASSERT_TRUE(save);
    ASSERT_EQ(p.WriteSave(*save), 0);
    ASSERT_EQ(p.FinishSave(*save), 0);
    EXPECT_EQ(p.m_nUnsavedChanges.load(), 0);
    EXPECT_NE(ReadBytes(tl), std::vector<uint8_t>{});
    ASSERT_EQ(q.Open(path.c_str()), 0);
    EXPECT_EQ(TimelineBytes(*FirstTimeline(q)), TimelineBytes(*FirstTimeline(p)));

    // Another project read in before the save is settled: its counters stay.
    ++p.m_nUnsavedChanges;
    save = p.PrepareSave(path.c_str());
    ASSERT_TRUE(save);
    // Opening replaces the project's content between taking the save and settling it. The 3 set
    // next stands for edits to the new content, and a FinishSave that cleared the counter would
    // lose track of them.
    ASSERT_EQ(p.Open(path.c_str()), 0);
    p.m_nUnsavedChanges = 3;
    ASSERT_EQ(p.WriteSave(*save), 0);
    ASSERT_EQ(p.FinishSave(*save), 0);
    EXPECT_EQ(p.m_nUnsavedChanges.load(), 3);
}

TEST(ProjectFiles, RemoveTimelineDeletesOnlyItsFileAndFirstTwoBackups) {
    const std::string base = FreshFolder();
    CProject p;
    MakeSavedProject(p, base);
    const std::string dir = base + "Gala/Database/Timeline/";
    for (const char* ext : {".Bk1", ".Bk2", ".Bk3"}) WriteBytes(dir + "Timeline1" + ext, {1});
    auto copy = std::make_unique<CTimeline>();
    // The timeline to remove is passed as a copy, not as the object in the project's list, so the
    // project has to find its own one from what the copy holds.
    copy->CopyFrom(*FirstTimeline(p));
    ASSERT_EQ(p.RemoveTimeline(copy.get(), true), 0);
    EXPECT_EQ(p.m_pTimelines->GetSize(), 0);
    EXPECT_FALSE(FileExists(dir + "Timeline1.Hxt"));
    EXPECT_FALSE(FileExists(dir + "Timeline1.Bk1"));
    // The third backup stays on disk even though the timeline and its file are gone.
    EXPECT_TRUE(FileExists(dir + "Timeline1.Bk3"));
}

TEST(ProjectFiles, TwoTimelinesOfOneNameShareTheirFileAndTheSaveSucceeds) {
    const std::string base = FreshFolder();
    CProject p;
    const std::string path = MakeSavedProject(p, base);
    auto* twin = new CTimeline();
    twin->CopyFrom(*FirstTimeline(p));
    // The twin needs an id of its own; the name it shares with the first timeline is what leads
    // both to the same file.
    twin->header.id = NewObjectId(kObjectKindTimeline);
    twin->header.timecodeOffset = 42.0;
    p.AddTimeline(twin);
    ASSERT_EQ(p.Save(path.c_str()), 0) << p.GetLastError();
    // A leftover temporary file would mean that the shared file had been prepared twice but moved
    // into place once.
    EXPECT_FALSE(FileExists(base + "Gala/Database/Timeline/Timeline1.Hxt.tmp"));
    CProject q;
    ASSERT_EQ(q.Open(path.c_str()), 0);
    ASSERT_EQ(q.m_pTimelines->GetSize(), 2);
    // The project file lists both entries and both read the same file. The twin comes later in the
    // list and its content is what stays, so even the first entry shows 42.0.
    EXPECT_EQ(+q.m_pTimelines->GetAt(0)->header.timecodeOffset, 42.0);
}
