// One-clip files (DMX presets, effect files), No Effects, and the clip
// settings: description, speed and Paste Special.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "LevelsFixture.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "common/core/MemFileStream.h"

namespace hx::lv::test {
namespace {

// Binary mode keeps the bytes as they are on disk, which the size and offset checks need. A file
// that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// can be read back at once.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using Files = LevelsFixture;

// Only a dot inside the file name, after the last slash or backslash, starts an extension, so
// "fx.new/fire" keeps its folder name. The last such dot counts, which turns "fire.old.efx" into
// "fire.old.Efx". A dot that begins the name, as in ".hidden", is part of the name, and the
// extension is added after it.
TEST(EffectFilePath, TheExtensionIsCutFromTheFileNameOnly) {
    const char* cases[][2] = {
        {"/tmp/a/fire.old.efx", "/tmp/a/fire.old.Efx"},
        {"/tmp/fx.new/fire", "/tmp/fx.new/fire.Efx"},
        {"/tmp/a/.hidden", "/tmp/a/.hidden.Efx"},
        {"fire", "fire.Efx"},
        {"C:\\fx.new\\fire", "C:\\fx.new\\fire.Efx"},
    };
    for (auto& c : cases) EXPECT_EQ(WithExtension(c[0], ".Efx"), c[1]) << c[0];
}

// The exported record is a changed copy of the clip: it moves to time zero, takes its name and
// path from the file, and gets a new id on every export. The clip on the timeline keeps its times
// and no undo entry is made.
TEST_F(Files, EfxExportWritesOneRecordWithANewIdEachTimeAndReplacesTheFile) {
    const ObjectId fx = Add(kV, kClipGpuEffect, 1000, 5000);
    auto* e = new CEffect();
    e->kind = 7;
    // A duration that does not match the clip on purpose. The export has to replace it with the
    // clip's length, 5000 - 1000 = 4000.
    e->duration = 1;
    Master(fx)->effects.Add(e);
    editor->Refetch();
    Select(fx, 2);
    // The operator picks the name ending in ".efx", but the file is written with ".Efx", and the
    // replace question has to name the path that is really written.
    const std::string chosen = Tmp("fire.old.efx"), written = Tmp("fire.old.Efx");
    // An older, longer file at the same place.
    WriteAll(written, std::string(200000, '\x7f'));
    int confirms = 0;
    cmds->prompts.confirmReplace = [&](const std::string& p) {
        EXPECT_EQ(p, written);
        // Refuses the first question and accepts the later ones.
        return ++confirms > 1;
    };
    cmds->prompts.askSaveFile = [&](FileChoice& f) {
        EXPECT_EQ(f.initialName, "*.Efx");
        f.path = chosen;
        return 1;
    };
    cmds->Handle(kCmdExportEfx);  // refused by the operator: the old file stays
    EXPECT_EQ(ReadAll(written).size(), 200000u);
    cmds->Handle(kCmdExportEfx);
    const std::string first = ReadAll(written);
    // The file begins with a four-byte size followed by a header of 1002 bytes, so anything under
    // 1006 bytes cannot hold a record.
    ASSERT_GE(first.size(), 1006u);
    // The old file was 200000 bytes long, so a shorter result shows that it was replaced and not
    // just overwritten at the front.
    EXPECT_LT(first.size(), 200000u);
    int32_t size = 0;
    // Copied with memcpy because a char buffer may not be read through an int32 pointer.
    std::memcpy(&size, first.data(), 4);
    EXPECT_EQ(size, 1002);
    CComponent a;
    ASSERT_EQ(ReadClipFile(written, a), 0);
    EXPECT_STREQ(a.header.name, "fire.old.Efx");
    EXPECT_EQ(std::string(a.header.mediaPath), written);
    EXPECT_EQ(+a.header.timelineStart, 0);
    // The clip ran from 1000 to 5000, so after the move to zero it ends at 4000 with its length
    // unchanged.
    EXPECT_EQ(+a.header.timelineEnd, 4000);
    EXPECT_EQ(+a.effects.GetAt(0)->duration, 4000);
    EXPECT_NE(+a.header.id, fx);
    cmds->Handle(kCmdExportEfx);
    CComponent b;
    ASSERT_EQ(ReadClipFile(written, b), 0);
    // Both files came from the same clip, so an id taken over from the clip, or used again, would
    // make these equal.
    EXPECT_NE(+a.header.id, +b.header.id);
    // The clip on the timeline is unchanged.
    EXPECT_EQ(+Master(fx)->header.timelineStart, 1000);
    EXPECT_TRUE(TakeUndos().empty());
}

// The preset keeps the clip's length and its channels but not its place: 10000 to 14000 is stored
// as 0 to 4000. The chosen path has no extension, and the file is found under exactly that path
// and named after it.
TEST_F(Files, DmxPresetStoresTheClipAtTimelineZero) {
    const ObjectId d = Add(kD1, kClipDmx, 10000, 14000);
    ParseDmxChannels(*Master(d), "1,11,21");
    editor->Refetch();
    Select(d, 2);
    const std::string path = Tmp("preset");
    cmds->prompts.askSaveFile = [&](FileChoice& f) {
        EXPECT_EQ(f.title, "Export DMX File");
        f.path = path;
        return 1;
    };
    cmds->Handle(kCmdWriteDmxPreset);
    CComponent c;
    ASSERT_EQ(ReadClipFile(path, c), 0);
    EXPECT_EQ(+c.header.timelineStart, 0);
    EXPECT_EQ(+c.header.timelineEnd, 4000);
    EXPECT_STREQ(c.header.name, "preset");
    EXPECT_EQ(DmxChannelText(c), "1,11,21");
}

// Each case overwrites one int32 in a good file and expects -1. A count read from a file has to be
// checked before memory is reserved for it, because it can be negative or so large that
// multiplying it by an element size overflows.
TEST_F(Files, DamagedFilesAreRefusedWithoutHugeAllocations) {
    CComponent clip;
    clip.header.kind = kClipDmx;
    const std::string good = Tmp("good.DMX");
    ASSERT_EQ(WriteClipFile(good, clip), 0);
    const std::string bytes = ReadAll(good);
    struct Case {
        const char* what;
        // The offsets of the counts start with 4 because the size field comes before the header in
        // the file.
        size_t offset;  // file offset of an int32 to overwrite
        int32_t value;
    } cases[] = {
        {"header size 1003", 0, 1003},
        {"level count", 4 + offsetof(CComponentData, levelCount), 0x7fffffff},
        {"effect count", 4 + offsetof(CComponentData, effectCount), 0x10000000},
        {"fixture count", 4 + offsetof(CComponentData, fixtureCount), -5},
        {"mark count", 4 + offsetof(CComponentData, markCount), 0x7ffffff0},
    };
    for (const Case& c : cases) {
        // A new copy of the good bytes for every case, so that one damaged field at a time decides
        // the result.
        std::string damaged = bytes;
        std::memcpy(&damaged[c.offset], &c.value, 4);
        const std::string path = Tmp("bad.DMX");
        WriteAll(path, damaged);
        CComponent read;
        EXPECT_EQ(ReadClipFile(path, read), -1) << c.what;
    }
    // A good file next to them still reads, and an import of a damaged
    // effect file keeps the clip held before.
    EffectFileClip().header.kind = kClipGpuEffect;
    // The held effect clip persists between calls, so its id shows whether the import replaced it.
    const ObjectId before = EffectFileClip().header.id;
    cmds->prompts.askOpenFile = [&](FileChoice& f) {
        // The file still holds the last case from the loop, the one with the damaged mark count.
        f.path = Tmp("bad.DMX");
        return 1;
    };
    cmds->Handle(kCmdImportEfx);
    EXPECT_EQ(+EffectFileClip().header.id, before);
}

// Effects are removed from the video clip alone. The effect clip and the audio clip are selected
// too, but both keep their two effects, and the whole command makes one undo entry.
TEST_F(Files, NoEffectsClearsPictureClipsOnlyWithOneUndoEntry) {
    const ObjectId v = Add(kV, kClipVideo, 0, 1000);
    const ObjectId fx = Add(kV, kClipGpuEffect, 2000, 3000);
    const ObjectId a = Add(kA1, kClipAudio, 0, 1000);
    for (ObjectId id : {v, fx, a}) {
        for (int kind : {1, 12}) {
            auto* e = new CEffect();
            e->kind = kind;
            Master(id)->effects.Add(e);
        }
        Select(id);
    }
    // The clips were selected before this fetch, so the command also relies on the selection
    // surviving it.
    editor->Refetch();
    cmds->Handle(kCmdNoEffects);
    EXPECT_EQ(Master(v)->effects.GetSize(), 0);
    EXPECT_EQ(Master(fx)->effects.GetSize(), 2);
    EXPECT_EQ(Master(a)->effects.GetSize(), 2);
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"No Effect"});
}

using Settings = LevelsFixture;

// Without keepDuration the media used stays and the timeline length is divided by the speed: 100
// frames at 200 percent become 50. With it the timeline length stays and the media used is
// multiplied: 100 frames need 200. If the file has just 150, the use is cut to 150 and the
// operator is warned.
TEST_F(Settings, SpeedChangesTheTimelineLengthOrTheMediaUsed) {
    struct Case {
        double percent;
        int keep;
        double frames, fileFrames;
        double outFrames, usedFrames;
        bool warned;
    } cases[] = {
        {200, 0, 100, 100, 50, 100, false},
        {50, 0, 101, 101, 202, 101, false},
        {200, 0, 3, 3, 1, 3, false},  // 1.5 frames round down
        {200, 1, 100, 300, 100, 200, false},
        {200, 1, 100, 150, 100, 150, true},  // cut to the media
    };
    for (const Case& c : cases) {
        // Frames are turned into milliseconds at 40 ms each, so 100 frames from 4000 end at 8000.
        // The last argument sets how much media there is to draw on.
        const ObjectId id = Add(kV, kClipVideo, 4000, 4000 + c.frames * 40, 0, c.fileFrames * 40);
        Select(id, 2);
        editor->hooks.askSpeed = [&](hx::tl::SpeedChoice& s) {
            EXPECT_EQ(s.currentPercent, 100);
            s.percent = c.percent;
            s.keepDuration = c.keep;
            return 1;
        };
        // Warnings add up over the cases, so they are cleared to let the check below speak for
        // this case alone.
        warnings.clear();
        cmds->Handle(kCmdClipSpeed);
        const CComponent* m = Master(id);
        EXPECT_EQ((m->header.timelineEnd - 4000) / 40, c.outFrames) << c.percent;
        EXPECT_EQ(+m->header.mediaLength / 40, c.usedFrames) << c.percent;
        // The dialog works in percent and the clip stores a factor, so 200 is kept as 2.0.
        EXPECT_FLOAT_EQ(m->header.speed, static_cast<float>(c.percent / 100));
        EXPECT_EQ(!warnings.empty(), c.warned) << c.percent;
        // Each case places its clip at 4000 on the same track, which has to be empty for that.
        master->tracks.GetAt(kV)->clips.RemoveAll();
        editor->Refetch();
    }
}

// At 50 percent the clip would grow from 4000 to 8000 ms and cover the next one, which starts at
// 4000. The refusal has to be complete: neither the new end nor the new speed may remain.
TEST_F(Settings, SpeedThatRunsIntoTheNextClipIsRefused) {
    const ObjectId slow = Add(kV, kClipVideo, 0, 4000);
    const ObjectId next = Add(kV, kClipVideo, 4000, 8000);
    (void)next;
    Select(slow, 2);
    editor->hooks.askSpeed = [](hx::tl::SpeedChoice& s) {
        s.percent = 50;
        return 1;
    };
    cmds->Handle(kCmdClipSpeed);
    EXPECT_EQ(+Master(slow)->header.timelineEnd, 4000);
    EXPECT_FLOAT_EQ(Master(slow)->header.speed, 1.0f);
    EXPECT_EQ(warnings, std::vector<std::string>{hx::tl::kObjectCollision});
}

// The name field holds 126 bytes and a terminator. The typed text is 125 + 4 = 129 bytes, and a
// plain cut at 126 would keep half of the first two-byte character, so the text has to end at 125.
TEST_F(Settings, DescriptionIsCutToTheFieldOnACharacterBoundary) {
    const ObjectId a = Add(kA1, kClipAudio, 0, 1000);
    const ObjectId d = Add(kD1, kClipDmx, 0, 1000);
    Select(a);
    Select(d);
    std::string typed(125, 'x');
    typed += "\xc3\xa8\xc3\xa8";  // two two-byte characters across the end
    cmds->prompts.askDescription = [&](std::string& t) {
        t = typed;
        return 1;
    };
    cmds->Handle(kCmdSetClipDescription);
    for (ObjectId id : {a, d}) {
        const char* name = Master(id)->header.name;
        EXPECT_EQ(strnlen(name, 127), 125u);
        // The last byte of the field has to stay zero, since readers take the name as a terminated
        // string.
        EXPECT_EQ(name[126], 0);
    }
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Set Clip Name"});
}

// Choice 7 copies the clipboard clip's content into every selected DMX clip, while each target
// keeps its own id and its own start and end. The selected video clip is passed over.
TEST_F(Settings, PasteSpecialReplaceKeepsIdsAndTimesWithOneUndoEntry) {
    CComponent& source = hx::tl::ClipboardClickedClip();
    source.header.kind = kClipDmx;
    CopyFixedText(source.header.name, 127, "Source");
    source.header.dmxBaseChannel = 99;
    // A start that no target has, so a copied time would show at once.
    source.header.timelineStart = 123456;
    AddMainFixture(source, 77);
    std::vector<ObjectId> dmx = {Add(kD1, kClipDmx, 0, 1000), Add(kD1, kClipDmx, 2000, 5000),
                                 Add(kD2, kClipDmx, 0, 3000)};
    const ObjectId video = Add(kV, kClipVideo, 0, 1000);
    for (ObjectId id : dmx) Select(id);
    Select(video);
    cmds->prompts.askPasteSpecial = [](int& choice) {
        choice = 7;
        return 1;
    };
    cmds->Handle(kCmdPasteSpecial);
    const double starts[] = {0, 2000, 0}, ends[] = {1000, 5000, 3000};
    for (size_t i = 0; i < dmx.size(); ++i) {
        // Looking the clip up by its old id is itself the test that the id was kept.
        const CComponent* m = Master(dmx[i]);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->header.name, "Source");
        EXPECT_EQ(+m->header.dmxBaseChannel, 99);
        EXPECT_EQ(+m->header.timelineStart, starts[i]);
        EXPECT_EQ(+m->header.timelineEnd, ends[i]);
        EXPECT_EQ(m->fixtures.GetSize(), 1);
    }
    EXPECT_EQ(Master(video)->fixtures.GetSize(), 0);
    EXPECT_EQ(TakeUndos(), std::vector<std::string>{"Replace Fixtures"});
}

}  // namespace
}  // namespace hx::lv::test

namespace hx::lv::test {
namespace {

// The trim value chosen in the dialog is stored with the clip and offered the next time it opens:
// 0 at first, then 42. The frame mode from the same dialog ends up in the clip's field mode.
TEST_F(Settings, SpeedKeepsTheTrimmerAndShowsItAgain) {
    const ObjectId id = Add(kV, kClipVideo, 0, 4000);
    Select(id, 2);
    int shown = -1;
    editor->hooks.askSpeed = [&](hx::tl::SpeedChoice& s) {
        shown = s.trimValue;
        s.trimValue = 42;
        s.frameMode = 3;
        return 1;
    };
    cmds->Handle(kCmdClipSpeed);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(SpeedTrimValue(*Master(id)), 42);
    EXPECT_EQ(Master(id)->header.fieldMode, 3);
    cmds->Handle(kCmdClipSpeed);
    EXPECT_EQ(shown, 42);
}

TEST_F(Settings, ScaleAndDirectionReachEverySelectedClip) {
    const ObjectId a = Add(kV, kClipVideo, 0, 4000);
    const ObjectId b = Add(kV, kClipVideo, 8000, 12000);
    // State 1 is a selection without a click, so no clip is the clicked one yet.
    Select(b, 1);
    // Scale needs a clicked clip; a rubber-band selection alone does nothing.
    int asked = 0;
    cmds->prompts.askScale = [&](int& scale, int& correction) {
        ++asked;
        EXPECT_EQ(scale, 0);
        scale = 9;  // out of range: the largest mode
        correction = 2;
        return 1;
    };
    cmds->Handle(kCmdClipScale);
    EXPECT_EQ(asked, 0);
    // Now a is the clicked clip and b is still selected, so the next command asks once and has to
    // change both.
    Select(a, 2);
    cmds->Handle(kCmdClipScale);
    EXPECT_EQ(asked, 1);
    cmds->prompts.askReverse = [](int& reversed) {
        EXPECT_EQ(reversed, 0);
        reversed = 1;
        return 1;
    };
    cmds->Handle(kCmdReverse);
    for (ObjectId id : {a, b}) {
        // The answer 9 is above the largest scale mode and is held to 3.
        EXPECT_EQ(AutoScale(*Master(id)), 3);
        EXPECT_EQ(ArCorrection(*Master(id)), 2);
        EXPECT_EQ(Master(id)->header.reverse, 1);
    }
    // The newest entry comes first: the scale was changed before the direction. The first scale
    // command, which did not ask, left no entry.
    EXPECT_EQ(TakeUndos(), (std::vector<std::string>{"Reverse change", "Clip Scale"}));
}

using Selecting = LevelsFixture;

// Mark range 10 s .. 20 s; the clicked DMX clip is named "Wash" on channels 1,11.
TEST_F(Selecting, AlikeDmxClipsJoinTheSelectionByAttributeAndRange) {
    // The marks are stored the wrong way round, so the command has to sort them before comparing
    // times.
    master->header.markIn = 20000;  // either order
    master->header.markOut = 10000;
    struct Clip {
        int track, kind;
        double in, out;
        const char* name;
        const char* channels;
    };
    const Clip clips[] = {
        {kD1, kClipDmx, 0, 2000, "Wash", "1,11"},  // the clicked one
        {kD1, kClipDmx, 10000, 14000, "Wash", "1,11"},  // inside
        {kD2, kClipDmx, 8000, 24000, "Wash", "1"},  // spans the range
        {kD1, kClipDmx, 18000, 22000, "Wash", "1,11"},  // exactly half inside
        {kD1, kClipDmx, 24000, 26000, "Spot", "1,11"},  // another name, outside
        {kV, kClipVideo, 11000, 12000, "Wash", "1,11"},  // never a video clip
    };
    std::vector<ObjectId> ids;
    for (const Clip& c : clips) {
        const ObjectId id = Add(c.track, c.kind, c.in, c.out);
        // Writing with the size of the field cuts a longer name and keeps the terminator.
        std::snprintf(Master(id)->header.name, sizeof Master(id)->header.name, "%s", c.name);
        std::string text = c.channels;
        ParseDmxChannels(*Master(id), text);
        ids.push_back(id);
    }
    editor->Refetch();
    struct Case {
        int command;
        std::vector<bool> selected;  // for each clip above
    } cases[] = {
        {kCmdSelectSameDescription, {true, true, true, true, false, false}},
        {kCmdSelectSameChannels, {true, true, false, true, true, false}},
        {kCmdSelectSameDescriptionInMarks, {false, true, true, false, false, false}},
        // One clip matches (the clicked one lies outside): the selection stays.
        {kCmdSelectSameChannelsInMarks, {true, false, false, false, false, false}},
    };
    for (const Case& k : cases) {
        editor->UnselectAllClips();
        // A command can drop the clicked clip from the selection, as the description search with
        // marks does, so it is clicked again for every case.
        Select(ids[0], 2);
        cmds->Handle(k.command);
        std::vector<bool> got;
        // Any state other than 0 counts as selected, whether the clip was clicked or just joined.
        for (ObjectId id : ids) got.push_back(editor->SelectionOf(id) != 0);
        EXPECT_EQ(got, k.selected) << k.command;
    }
    EXPECT_TRUE(TakeUndos().empty());
    // No clicked DMX clip: said, nothing selected.
    editor->UnselectAllClips();
    // The last clip is the video clip. It is clicked, but it cannot serve as the DMX clip to
    // compare with.
    Select(ids[5], 2);
    warnings.clear();
    cmds->Handle(kCmdSelectSameDescription);
    EXPECT_EQ(warnings, std::vector<std::string>{kFixtureSettingsNotFound});
}

}  // namespace
}  // namespace hx::lv::test
