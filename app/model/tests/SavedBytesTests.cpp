// Saved files stay byte-identical across code changes: a project with a
// timeline and a repository holding clips of several kinds, with fixed ids and
// times, is saved and compared with the files an earlier build saved
// (tests/saved/). The project file's base folder depends on where the test
// runs and is blanked before the comparison.
//
// To write new reference files (only when the format is meant to change):
// HALVEX_SAVED_FIXTURE_OUT=<folder> tests/project_tests --gtest_filter='SavedBytes.*'
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/model/tests/ProjectTestUtil.h"
#include "common/model/tests/ModelTestUtil.h"

using namespace ptest;

namespace {

// The number fills the upper 32 bits and the kind the lower ones, so ids of one kind differ by
// number alone. Kind 4 with number 1 gives 0x100000FB1, since 4 * 1000 + 17 is 4017. The cast
// comes first because shifting a 32-bit int by 32 is undefined.
ObjectId FixedId(int kind, int n) {
    return (static_cast<ObjectId>(n) << 32) | (kind * 1000 + 17);
}

// Every id below the timeline or repository becomes a fixed one.
void FixIds(CComponentList& clips, int& next) {
    // The counter is the caller's, so numbering runs on from one list to the next; a clip's place
    // in its list decides its id.
    for (CComponent* c : clips.RawArray()) c->header.id = FixedId(kObjectKindClip, next++);
}

// Media length and file duration follow from the times: 4000 to 9000 gives 5000 and 5200, so the
// 40 skipped at the start still fits in the file.
CComponent* NewClip(int kind, const char* name, double start, double end) {
    auto* c = new CComponent();
    c->header.kind = kind;
    std::snprintf(c->header.name, sizeof c->header.name, "%s", name);
    std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "/media/%s.mov", name);
    c->header.timelineStart = start;
    c->header.timelineEnd = end;
    c->header.mediaIn = 40.0;
    c->header.mediaLength = end - start;
    c->header.fileDuration = end - start + 200.0;
    c->header.frameDuration = 400000.0;
    c->header.width = 1920;
    c->header.height = 1080;
    return c;
}

// Fills the "copied" bytes of a record with a pattern so that their carrying
// is checked too, keeping its size, id and counts as the writer sets them.
template <typename T>
void Pattern(T& record, size_t from, size_t to, uint8_t seed) {
    // The value depends on the offset in the whole record, not in the range, and wraps at 256:
    // with seed 3, byte 656 gets 4595 modulo 256, which is 243. The end offset is exclusive and
    // cut to the record's size.
    auto* b = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = from; i < to && i < sizeof record; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
}

CTimeline* MakeTimeline() {
    auto* t = new CTimeline();
    t->header.id = FixedId(kObjectKindTimeline, 1);
    std::strcpy(t->header.name, "Show");
    std::strcpy(t->header.title, "Opening night");
    std::strcpy(t->header.notes, "Doors at eight");
    // Bytes 733 to 740 lie between the two ranges and keep their values.
    Pattern(t->header, 656, 733, 3);
    Pattern(t->header, 741, 1028, 5);
    // Set after the patterns, so that no patterned byte can replace these values.
    t->header.length = 60000.0;
    t->header.timesAreDoubles = 1;

    // The clips below are placed by position, so this order decides which track they land on: 0
    // video, 1 audio, 2 DMX, 3 effect.
    const int kinds[] = {kTrackVideo, kTrackAudio, kTrackDmx, kTrackEffect};
    int clipNo = 1;
    for (int i = 0; i < 4; ++i) {
        auto* track = new CTrack();
        track->header.id = FixedId(kObjectKindTrack, i + 1);
        track->header.kind = kinds[i];
        std::snprintf(track->header.name, sizeof track->header.name, "Track %d", i + 1);
        Pattern(track->header, 16, 66, 11);
        Pattern(track->header, 226, 260, 13);
        Pattern(track->header, 261, 431, 17);
        track->header.trackEnd = 60000.0;
        t->tracks.Add(track);
    }
    CTrack* video = t->tracks.GetAt(0);
    CComponent* v = NewClip(kClipVideo, "intro", 0.0, 4000.0);
    Pattern(v->header, 887, 895, 19);
    v->header.reverse = 1;
    v->header.speed = 1.5f;
    v->EnsureDefaultLevels();
    auto* mark = new CMarkerPoint();
    mark->time = 1500;
    mark->number = 2;
    std::strcpy(mark->description, "Cue");
    v->marks.Add(mark);
    video->clips.Add(v);
    video->clips.Add(NewClip(kClipImage, "logo", 4000.0, 9000.0));

    CComponent* a = NewClip(kClipAudio, "theme", 0.0, 30000.0);
    a->EnsureDefaultLevels();
    a->levels.SetLevelNear(15000, 60.0f);
    a->header.panEnabled = 1;
    a->header.pan = 30.0f;
    t->tracks.GetAt(1)->clips.Add(a);

    t->tracks.GetAt(2)->clips.Add(MakeRichClip().release());
    CComponent* fx = NewClip(kClipEditableEffect, "fade", 2000.0, 5000.0);
    fx->EnsureDefaultLevels();
    t->tracks.GetAt(3)->clips.Add(fx);

    // Runs once all clips are on their tracks: the shared counter hands out 1 and 2 on the video
    // track, then 3, 4 and 5 on the others.
    for (CTrack* track : t->tracks.RawArray()) FixIds(track->clips, clipNo);
    auto* tm = new CMarkerPoint();
    tm->time = 30000;
    tm->number = 1;
    std::strcpy(tm->description, "Interval");
    t->marks.Add(tm);
    return t;
}

CRepository* MakeRepository() {
    auto* r = new CRepository();
    r->header.id = FixedId(kObjectKindRepository, 1);
    std::strcpy(r->header.name, "Media");
    std::strcpy(r->header.title, "Stock");
    Pattern(r->header, 656, 660, 23);
    Pattern(r->header, 664, 813, 29);
    Pattern(r->header, 814, 964, 31);
    for (size_t i = 0; i < sizeof r->extension; ++i) r->extension[i] = static_cast<uint8_t>(i * 13);
    r->clips.Add(NewClip(kClipVideo, "stock", 0.0, 12000.0));
    r->clips.Add(NewClip(kClipTitle, "credits", 0.0, 8000.0));
    r->clips.Add(MakeRichClip().release());
    // Starting at 100 keeps these ids, 100 to 102, apart from the timeline's 1 to 5.
    int clipNo = 100;
    FixIds(r->clips, clipNo);
    return r;
}

std::vector<uint8_t> WithoutBaseFolder(std::vector<uint8_t> bytes) {
    // The struct offset serves as the file offset, so the record has to stand at the start of the
    // file. A file too short to hold the field is returned as it is.
    const size_t at = offsetof(CProjectData, m_szBaseFolder);
    if (bytes.size() >= at + sizeof(CProjectData::m_szBaseFolder))
        std::memset(bytes.data() + at, 0, sizeof(CProjectData::m_szBaseFolder));
    return bytes;
}

}  // namespace

TEST(SavedBytes, ProjectTimelineAndRepositoryMatchTheReferenceFiles) {
    const std::string base = FreshFolder();
    CProject p;
    ASSERT_EQ(p.New(base.c_str(), "Gala"), 0) << p.GetLastError();
    ASSERT_EQ(p.AddTimeline(MakeTimeline()), 0);
    ASSERT_EQ(p.AddRepository(MakeRepository()), 0);
    p.m_OutputMode.data.width = 1280;
    p.m_Header.m_nActiveTimelineTab = 0;
    ASSERT_EQ(p.Save(p.ProjectFilePath().c_str()), 0) << p.GetLastError();

    struct File {
        std::string saved;
        const char* reference;
    };
    const File files[] = {
        {p.ProjectFilePath(), "Gala.hxpj"},
        {p.TimelineFolder() + "Show.Hxt", "Show.Hxt"},
        {p.RepositoryFolder() + "Media.Hxr", "Media.Hxr"},
    };
    const char* out = std::getenv("HALVEX_SAVED_FIXTURE_OUT");
    for (const File& f : files) {
        std::vector<uint8_t> bytes = ReadBytes(f.saved);
        // ReadBytes returns nothing for a file it cannot open, so one that was not saved under the
        // expected name stops here.
        ASSERT_FALSE(bytes.empty()) << f.saved;
        if (f.saved == p.ProjectFilePath()) bytes = WithoutBaseFolder(bytes);
        // Written with the base folder already blanked, and before the reference is read.
        if (out) WriteBytes(std::string(out) + "/" + f.reference, bytes);
        const std::vector<uint8_t> reference =
            ReadBytes(std::string(HALVEX_SAVED_FIXTURES) + "/" + f.reference);
        // Sizes come first, so the loop below cannot run past the end of the reference.
        ASSERT_EQ(bytes.size(), reference.size()) << f.reference;
        for (size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(+bytes[i], +reference[i]) << f.reference << " differs at byte " << i;
    }
}
