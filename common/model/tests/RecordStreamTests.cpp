// Stream forms of the model records: deep copies and write/read round trips
// keep every byte, older records read over defaults, damaged streams are
// refused with an error.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/model/DeviceMode.h"
#include "common/model/RecordStream.h"
#include "common/model/tests/ModelTestUtil.h"

namespace {

// Overwrites bytes in place, so a stream from the real writer can be damaged or aged at one exact
// offset. Callers name T where the stored width matters, since a plain literal would otherwise be
// written as an int. memcpy is used because record fields sit at unaligned offsets.
template <class T>
void Put(std::vector<uint8_t>& bytes, size_t at, T value) {
    // ASSERT_LE leaves only this helper when it fails. The test is marked failed, but the caller
    // goes on with the bytes unchanged.
    ASSERT_LE(at + sizeof value, bytes.size());
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Stream offsets of a clip record: int32 size, then the 1002-byte header.
constexpr size_t kHeader = 4;
// Offset 1006 holds the first sub-record of a clip. Which kind that is depends on the header's
// counts: with no levels and no effects stored, it is already the fixture or firework record.
constexpr size_t kAfterClipHeader = 4 + 1002;

}  // namespace

TEST(ClipStream, DeepCopyAndRoundTripKeepEveryByte) {
    auto clip = MakeRichClip();
    // These bytes are the reference for both halves of the test: the deep copy and the clip read
    // back are each written again and compared with them.
    const std::vector<uint8_t> original = ClipBytes(*clip);

    CComponent copy;
    copy.CopyFrom(*clip);
    EXPECT_EQ(copy.header.id, clip->header.id);
    EXPECT_EQ(ClipBytes(copy), original);

    auto stream = StreamOf(original);
    CComponent read;
    ASSERT_EQ(read.Read(stream.get()), 0);
    // A cursor exactly at the end shows that the reader took every sub-record. One that stopped
    // early would leave the next record in a container misaligned.
    EXPECT_EQ(stream->GetCursor(), static_cast<int64_t>(original.size()));
    EXPECT_EQ(ClipBytes(read), original);

    // The structure came back, not just the bytes.
    EXPECT_EQ(read.header.id, clip->header.id);
    EXPECT_EQ(read.levels.GetSize(), 3);
    EXPECT_STREQ(read.marks.GetAt(0)->description, "Chorus");
    ASSERT_EQ(read.effects.GetSize(), 1);
    EXPECT_STREQ(read.effects.GetAt(0)->EffectFile(), "/fx/dissolve.efx");
    ASSERT_EQ(read.fixtures.GetSize(), 1);
    EXPECT_EQ(read.fixtures.GetAt(0)->keyGroups.GetSize(), 3);
    EXPECT_EQ(read.fixtures.GetAt(0)->tail[5], 7);
    EXPECT_EQ(read.dmx.groupCount, 2);
    // The rich clip's firework is a small tree: two children, the first with a child of its own
    // and the second with none. The marker bytes 0xA1 and 0xA2 show that each record came back at
    // its own depth.
    const CFireworkList& kids = *read.firework.children;
    ASSERT_EQ(kids.GetSize(), 2);
    EXPECT_EQ(kids.GetAt(0)->data.reserved0[0], 0xA1);
    EXPECT_EQ(kids.GetAt(0)->children->GetSize(), 1);
    EXPECT_EQ(kids.GetAt(0)->children->GetAt(0)->data.reserved0[0], 0xA2);
    EXPECT_EQ(kids.GetAt(1)->data.childCount, 0);
    ASSERT_EQ(read.subFireworks.GetSize(), 1);
    EXPECT_EQ(read.subFireworks.GetAt(0)->keyGroups.GetAt(0)->levels.GetSize(), 1);
}

TEST(ClipStream, LayoutOfAClipWithLevelsEffectAndMarks) {
    CComponent clip;
    for (int i = 0; i < 3; ++i) {
        auto* p = new CLevelPoint();
        p->time = i * 10;
        clip.levels.Add(p);
    }
    auto* effect = new CEffect();
    effect->AddChannel("A", 0, 100, 0, 0);
    effect->AddChannel("B", 0, 100, 0, 0);
    clip.effects.Add(effect);
    clip.marks.Add(new CMarkerPoint());
    clip.marks.Add(new CMarkerPoint());
    // Each channel is stored as one key group with two level points, and every record has a 4-byte
    // size in front: 4 + 114 + 2 * 42 = 202 bytes.
    const size_t keyGroup = 4 + 114 + 2 * (4 + 38);
    // Summed up: 1006 for the header, 126 for three levels, 110 for the effect record, 760 for its
    // tail, 404 for two key groups and 136 for two marks, 2542 bytes in all. The 760-byte tail has
    // no size prefix of its own.
    const size_t expected =
        (4 + 1002) + 3 * (4 + 38) + (4 + 106) + 760 + 2 * keyGroup + 2 * (4 + 64);
    EXPECT_EQ(ClipBytes(clip).size(), expected);

    // A group count makes the 282-byte block follow the marks.
    clip.dmx.groupCount = 2;
    EXPECT_EQ(ClipBytes(clip).size(), expected + 282);
    // The stored size covers the fixed header alone. Sub-records and the group block never count
    // towards it, so it stays 1002 however much follows.
    EXPECT_EQ(clip.header.size, 1002);
}

TEST(ClipStream, OlderRecordsReadOverDefaults) {
    CComponent clip;
    clip.header.pan = 10.0f;
    // A cleared flag makes the reader take the stored times as integers and convert them. Without
    // that step the bit pattern of integer 5000, read as a double, would be a tiny fraction close
    // to zero.
    clip.header.timesAreDoubles = 0;
    std::vector<uint8_t> bytes = ClipBytes(clip);
    // Older files held 64-bit integer times.
    Put<int64_t>(bytes, kHeader + 214, 5000);
    CComponent fromOld;
    auto s = StreamOf(bytes);
    ASSERT_EQ(fromOld.Read(s.get()), 0);
    EXPECT_EQ(fromOld.header.timelineStart, 5000.0);
    // The flag is set again after the conversion, so writing this clip and reading it back does
    // not convert the times a second time.
    EXPECT_EQ(fromOld.header.timesAreDoubles, 1);

    // A 900-byte record: the fields from offset 900 on keep their defaults.
    std::vector<uint8_t> shortRec(bytes.begin(), bytes.begin() + kHeader + 900);
    // The size prefix has to shrink with the data, or the record would count as cut short. The
    // level count at offset 874 still lies inside the 900 bytes, while the effect, mark, fixture
    // and sub-cue counts from 917 on are left at their defaults.
    Put<int32_t>(shortRec, 0, 900);
    CComponent fromShort;
    auto s2 = StreamOf(shortRec);
    ASSERT_EQ(fromShort.Read(s2.get()), 0);
    // The source clip had pan 10, so 50 can only be the default, which shows that the field was
    // not taken from the stream.
    EXPECT_EQ(fromShort.header.pan, 50.0f);
    // The header keeps the size that was stored, not the full 1002.
    EXPECT_EQ(fromShort.header.size, 900);
    EXPECT_EQ(fromShort.header.id, clip.header.id);
}

// A stored record too short to hold the whole id keeps the reader's freshly
// drawn id; from 12 bytes on the stored id wins.
TEST(ClipStream, RecordShorterThanItsIdKeepsTheFreshId) {
    constexpr ObjectId kStored = INT64_C(0x0BADF00DCAFEBABE);
    // The id fills bytes 4 to 11 of the header. Size 4 stops just before it, 8 holds half of it,
    // 11 lacks its last byte, and 12 is the first size that holds it whole.
    for (int32_t n : {4, 8, 11, 12}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> bytes(4 + static_cast<size_t>(n), 0);
        Put<int32_t>(bytes, 0, n);
        if (n >= 12)
            Put<ObjectId>(bytes, kHeader + 4, kStored);
        else
            std::memset(bytes.data() + kHeader + 4, 0xAB, static_cast<size_t>(n - 4));
        auto s = StreamOf(bytes);
        // An id carries a running counter in its upper 32 bits and a clock value in its lower 32.
        // Drawing one id before the clip exists and one after the read brackets the id drawn in
        // between, so no other draw may be added between these lines.
        const ObjectId before = NewObjectId(kObjectKindClip);
        CComponent clip;  // draws an id of its own, which the read replaces
        ASSERT_EQ(clip.Read(s.get()), 0);
        const ObjectId after = NewObjectId(kObjectKindClip);
        // The short size is kept even though the record was too short to supply an id.
        EXPECT_EQ(clip.header.size, n);
        if (n >= 12) {
            EXPECT_EQ(clip.header.id, kStored);
            continue;
        }
        // The reader's own draw: the counter right before the last one, the
        // clock between the two draws around it.
        EXPECT_EQ(clip.header.id >> 32, (after >> 32) - 1);
        // If the later draw has counter 10, the clip must hold 9, and the earlier draw must be
        // below that. An id partly overwritten with the 0xAB filler would not fit this bracket.
        EXPECT_GT(clip.header.id >> 32, before >> 32);
        EXPECT_GE(static_cast<uint32_t>(clip.header.id), static_cast<uint32_t>(before));
        EXPECT_LE(static_cast<uint32_t>(clip.header.id), static_cast<uint32_t>(after));
    }
}

TEST(TimelineStream, TracksClipsAndMarksRoundTrip) {
    CTimeline tl;
    std::strcpy(tl.header.name, "Timeline1");
    for (int t = 0; t < 2; ++t) {
        auto* track = new CTrack();
        track->header.kind = kTrackDmx;
        // The list takes over the released clip, so the unique_ptr must let go of it here.
        for (int c = 0; c < 3; ++c) track->clips.Add(MakeRichClip().release());
        tl.tracks.Add(track);
    }
    auto* m = new CMarkerPoint();
    m->time = 777;
    tl.marks.Add(m);

    auto s = NewMemoryStream();
    ASSERT_EQ(tl.Write(s.get()), 0);
    const auto bytes = StreamBytes(*s);

    // The copy is checked by its written bytes and then by ids deep in the tree, since a copy that
    // drew new ids would no longer be the same timeline.
    CTimeline copy;
    copy.CopyFrom(tl);
    auto s2 = NewMemoryStream();
    ASSERT_EQ(copy.Write(s2.get()), 0);
    EXPECT_EQ(StreamBytes(*s2), bytes);
    EXPECT_EQ(copy.tracks.GetAt(1)->header.id, tl.tracks.GetAt(1)->header.id);
    EXPECT_EQ(copy.tracks.GetAt(1)->clips.GetAt(2)->header.id,
              tl.tracks.GetAt(1)->clips.GetAt(2)->header.id);

    CTimeline read;
    auto in = StreamOf(bytes);
    ASSERT_EQ(read.Read(in.get()), 0);
    EXPECT_EQ(read.tracks.GetSize(), 2);
    EXPECT_EQ(read.tracks.GetAt(0)->clips.GetSize(), 3);
    EXPECT_EQ(read.marks.GetAt(0)->time, 777);
    // Writing what was read must give the first stream again, which catches a field that is read
    // but lost, or changed on the way in.
    auto s3 = NewMemoryStream();
    ASSERT_EQ(read.Write(s3.get()), 0);
    EXPECT_EQ(StreamBytes(*s3), bytes);

    // Copying onto a timeline that has tracks replaces them.
    CTimeline none;
    read.CopyFrom(none);
    EXPECT_EQ(read.tracks.GetSize(), 0);
}

TEST(RepositoryStream, ExtensionBlockAndOlderHeaders) {
    CRepository repo;
    repo.extension[0] = 1;
    // A marker far into the block shows that the extension is carried whole and not only its first
    // bytes.
    repo.extension[2300] = 0xEE;
    repo.clips.Add(MakeRichClip().release());
    auto s = NewMemoryStream();
    ASSERT_EQ(repo.Write(s.get()), 0);
    auto bytes = StreamBytes(*s);

    CRepository read;
    auto in = StreamOf(bytes);
    ASSERT_EQ(read.Read(in.get()), 0);
    EXPECT_EQ(read.extension[2300], 0xEE);
    EXPECT_EQ(read.clips.GetSize(), 1);

    CRepository copy;
    copy.CopyFrom(read);
    EXPECT_EQ(0, std::memcmp(copy.extension, repo.extension, sizeof repo.extension));

    // An older header without the extension: nothing consumed, zero block.
    CRepository empty;
    auto s2 = NewMemoryStream();
    ASSERT_EQ(empty.Write(s2.get()), 0);
    auto old = StreamBytes(*s2);
    // The older form is made from a current one: byte 813 of the header is cleared and everything
    // after the 964-byte header is cut off, so a reader that still looked for the extension would
    // run out of data.
    old[4 + 813] = 0;
    old.resize(4 + 964);
    Put<int32_t>(old, 4 + 660, 0);
    CRepository fromOld;
    // A value left in the target beforehand makes the check meaningful: the reader has to zero the
    // block, not merely leave it alone.
    fromOld.extension[0] = 9;
    auto in2 = StreamOf(old);
    ASSERT_EQ(fromOld.Read(in2.get()), 0);
    EXPECT_EQ(fromOld.extension[0], 0);
}

TEST(DeviceModeStream, ZeroDurationsReadAsOneFrameAt25) {
    CDeviceMode mode;
    mode.data.frameDurationA = mode.data.frameDurationB = mode.data.frameDurationC = 0.0;
    mode.data.width = 1920;
    auto s = NewMemoryStream();
    ASSERT_EQ(WriteDeviceModeBlock(&mode, s.get()), 0);
    EXPECT_EQ(s->GetLength(), 4 + 693);
    // Writing leaves the cursor behind the block, so it must go back to the start before the read.
    s->SetCursor(0);
    CDeviceMode back;
    ASSERT_EQ(ReadDeviceModeBlock(&back, s.get()), 0);
    EXPECT_EQ(back.data.width, 1920);
    // One frame at 25 per second lasts 1/25 s, which is 400000 in units of 100 ns (10000000 / 25).
    EXPECT_EQ(back.data.frameDurationA, 400000.0);
    EXPECT_EQ(back.data.frameDurationC, 400000.0);
}

// Every damaged stream is refused with -1: no crash, no allocation driven by
// the damage, no reading on at a wrong offset.
TEST(CorruptStreams, AreRefusedWithAnError) {
    // A clip with one fixture only: the fixture record starts right after
    // the clip header, its first key group after its 760-byte tail.
    auto fixtureClip = [] {
        auto c = std::make_unique<CComponent>();
        c->header.kind = kClipDmx;
        auto* f = new CFixture();
        f->AddChannel("MAIN CHANNEL", 0, 100, 0, 0, 0, 255);
        c->fixtures.Add(f);
        return ClipBytes(*c);
    };
    const size_t fixtureAt = kAfterClipHeader;
    // Works out to 1006 + 4 + 200 + 760 = 1970. The fixture's tail comes before its key groups, so
    // the tail has to be counted here.
    const size_t keyGroupAt = fixtureAt + 4 + 200 + 760;
    auto fireworkClip = [] {
        CComponent c;
        // The firework record is stored because this flag is set. With no other sub-records in the
        // clip, it starts right after the header.
        c.header.fireworkPresent = 1;
        c.firework.children->Add(new CFirework());
        return ClipBytes(c);
    };
    const size_t fireworkAt = kAfterClipHeader;

    // Each case builds its bytes only when its turn comes, so a failure while building them is
    // reported under the name of that case.
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
    };
    const Case cases[] = {
        {"negative record size",
         [] {
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, 0, -5);
             return b;
         }},
        {"zero record size",
         [] {
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, 0, 0);
             return b;
         }},
        {"record longer than the clip header",
         [] {
             // One byte more than the header can hold. The rich clip has plenty of data after it,
             // so the refusal must come from the size limit and not from the end of the stream.
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, 0, 1003);
             return b;
         }},
        {"record cut short by the end of data",
         [] {
             // The prefix still promises 1002 bytes, but only 496 follow it.
             CComponent c;
             auto b = ClipBytes(c);
             b.resize(500);
             return b;
         }},
        {"huge level count",
         [] {
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, kHeader + 874, 0x7fffffff);
             return b;
         }},
        {"negative mark count",
         [] {
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, kHeader + 947, -1);
             return b;
         }},
        {"huge effect count",
         [] {
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, kHeader + 917, 50000000);
             return b;
         }},
        {"huge fixture count",
         [] {
             // 0x40000000 times 4 is 2^32, which is zero in 32-bit arithmetic. A limit check that
             // multiplied in 32 bits could let such a count through.
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, kHeader + 971, 0x40000000);
             return b;
         }},
        {"huge sub-cue count",
         [] {
             auto b = ClipBytes(*MakeRichClip());
             Put<int32_t>(b, kHeader + 982, 0x10000000);
             return b;
         }},
        {"corrupt nested fixture size",
         [&] {
             auto b = fixtureClip();
             Put<int32_t>(b, fixtureAt, 201);
             return b;
         }},
        {"huge key-group count in a fixture",
         [&] {
             auto b = fixtureClip();
             Put<int32_t>(b, fixtureAt + 4 + 52, 0x7ffffff0);
             return b;
         }},
        {"negative level count in a key group",
         [&] {
             auto b = fixtureClip();
             Put<int32_t>(b, keyGroupAt + 4 + 48, -7);
             return b;
         }},
        {"oversized key group",
         [&] {
             auto b = fixtureClip();
             Put<int32_t>(b, keyGroupAt, 115);
             return b;
         }},
        {"fixture tail cut short",
         [&] {
             // The fixture record itself is whole, but only 100 of the 760 tail bytes remain.
             auto b = fixtureClip();
             b.resize(fixtureAt + 4 + 200 + 100);
             return b;
         }},
        {"firework record of 705 bytes",
         [&] {
             auto b = fireworkClip();
             Put<int32_t>(b, fireworkAt, 705);
             return b;
         }},
        {"huge firework child count",
         [&] {
             auto b = fireworkClip();
             Put<int32_t>(b, fireworkAt + 4 + 96, 0x7fffffff);
             return b;
         }},
        {"negative firework child count",
         [&] {
             auto b = fireworkClip();
             Put<int32_t>(b, fireworkAt + 4 + 96, -3);
             return b;
         }},
        {"firework tree nested too deep",
         [] {
             CComponent c;
             c.header.fireworkPresent = 1;
             auto b = ClipBytes(c);
             // Drops the firework record the writer produced and keeps the header that announces
             // one, so the chain built below takes its place.
             b.resize(kAfterClipHeader);
             std::vector<uint8_t> rec(4 + 704, 0);
             Put<int32_t>(rec, 0, 704);
             Put<int32_t>(rec, 4 + 96, 1);
             // Each record claims one child and the next record is that child, giving a chain 200
             // levels deep from about 141 KB. The reader has to limit its depth, since recursion
             // would otherwise grow with the input.
             for (int i = 0; i < 200; ++i) b.insert(b.end(), rec.begin(), rec.end());
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.bytes();
        auto s = StreamOf(bytes);
        CComponent clip;
        // EXPECT instead of ASSERT lets the remaining cases run after one fails.
        EXPECT_EQ(clip.Read(s.get()), -1);
    }
}

TEST(CorruptStreams, ContainersStopAtADamagedItem) {
    // A track whose second clip is damaged: the read fails instead of reading
    // on from inside the damaged record.
    CTrack track;
    track.clips.Add(MakeRichClip().release());
    track.clips.Add(MakeRichClip().release());
    auto s = NewMemoryStream();
    ASSERT_EQ(track.Write(s.get()), 0);
    auto bytes = StreamBytes(*s);
    // A separate rich clip serves as the measure, so this relies on MakeRichClip giving clips of
    // the same stored length each time.
    const size_t firstClipLen = ClipBytes(*MakeRichClip()).size();
    const size_t secondClip = 4 + 431 + firstClipLen;
    Put<int32_t>(bytes, secondClip, 99999);
    CTrack read;
    auto in = StreamOf(bytes);
    EXPECT_EQ(read.Read(in.get()), -1);

    // A timeline record one byte too long leaves the timeline untouched.
    CTimeline tl;
    std::strcpy(tl.header.name, "kept");
    auto ts = NewMemoryStream();
    CTimeline blank;
    ASSERT_EQ(blank.Write(ts.get()), 0);
    auto tb = StreamBytes(*ts);
    // The timeline header is 1028 bytes long, so 1029 is the smallest size that must be refused.
    // The check has to come before any byte is copied into the header, or the name would be lost.
    Put<int32_t>(tb, 0, 1029);
    auto tin = StreamOf(tb);
    EXPECT_EQ(tl.Read(tin.get()), -1);
    EXPECT_STREQ(tl.header.name, "kept");

    // Huge track count in a timeline header.
    Put<int32_t>(tb, 0, 1028);
    // The size was put right first, so the track count is the only damage left.
    Put<int32_t>(tb, 4 + 696, 0x7fffffff);
    auto tin2 = StreamOf(tb);
    EXPECT_EQ(tl.Read(tin2.get()), -1);

    // Repository extension cut short.
    auto rs = NewMemoryStream();
    CRepository blankRepo;
    ASSERT_EQ(blankRepo.Write(rs.get()), 0);
    auto rb = StreamBytes(*rs);
    // Keeps the header whole and 1000 bytes of the extension, which is longer than 2300 bytes, so
    // the failure falls inside the block.
    rb.resize(4 + 964 + 1000);
    CRepository repo;
    auto rin = StreamOf(rb);
    EXPECT_EQ(repo.Read(rin.get()), -1);

    // Device-mode block longer than its record.
    std::vector<uint8_t> mb(4 + 694, 0);
    Put<int32_t>(mb, 0, 694);
    CDeviceMode mode;
    auto min = StreamOf(mb);
    EXPECT_EQ(ReadDeviceModeBlock(&mode, min.get()), -1);
}

// What a stream's records may make their readers allocate is bounded by the
// stream's length: streams the writers produce use a small part of it, and
// counts of tiny records that would need far more are refused.
TEST(ReadAllowance, GenuineStreamsFitAndHostileCountsAreRefused) {
    CTimeline tl;
    for (int t = 0; t < 3; ++t) {
        auto* track = new CTrack();
        // Rich and empty clips alternate, so the measured ratio covers both large stored clips and
        // clips that store little beyond their header.
        for (int i = 0; i < 20; ++i)
            track->clips.Add(i % 2 ? MakeRichClip().release() : new CComponent());
        tl.tracks.Add(track);
    }
    tl.marks.Add(new CMarkerPoint());
    auto out = NewMemoryStream();
    ASSERT_EQ(tl.Write(out.get()), 0);
    auto in = StreamOf(StreamBytes(*out));
    CTimeline back;
    ASSERT_EQ(back.Read(in.get()), 0);
    EXPECT_FALSE(in->ReadAllowanceExceeded());
    // The charge is higher than the stored length but stays under four times it, which leaves wide
    // room below the limit of 16.
    EXPECT_GT(in->ChargedRead(), in->GetLength());
    EXPECT_LT(in->ChargedRead(), 4 * in->GetLength())
        << "far below the allowance of 16 per stored byte";

    // One track claiming 20 MB of clips, each stored in five bytes.
    std::vector<uint8_t> bytes(4 + 431, 0);
    Put<int32_t>(bytes, 0, 431);
    Put<int32_t>(bytes, 4 + 222, 8000);
    // Each clip is a size of 1 and a single byte. The stream is 435 + 8000 * 5 = 40435 bytes long,
    // which allows 646960 bytes, while 20 MB over 8000 clips is about 2500 each. The allowance
    // therefore runs out after some 260 clips.
    for (int i = 0; i < 8000; ++i) bytes.insert(bytes.end(), {1, 0, 0, 0, 0});
    auto hostile = StreamOf(bytes);
    CTrack track;
    EXPECT_EQ(track.Read(hostile.get()), -1);
    // Tells this refusal apart from a failure for another reason, such as running out of data.
    EXPECT_TRUE(hostile->ReadAllowanceExceeded());
    // Clips read before the refusal must not stay behind in the track.
    EXPECT_EQ(track.clips.GetSize(), 0);
}
