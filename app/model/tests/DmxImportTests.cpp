// Import of the external DMX player's ".hdmx" files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/model/DmxPlayerImport.h"
#include "app/model/tests/ProjectTestUtil.h"

using namespace ptest;

namespace {
// Overwrites bytes in place, so the buffer must already reach past at + sizeof v. The type
// argument sets the width in the file, and memcpy allows offsets that are not aligned for T.
template <class T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// Appends n zero bytes; returns where they start.
size_t Append(std::vector<uint8_t>& b, size_t n) {
    const size_t at = b.size();
    // The source block limits n to 1024; the largest record appended here has 184 bytes.
    static const uint8_t zeros[1024] = {};
    b.insert(b.end(), zeros, zeros + n);
    return at;
}

// A file with one track record per entry of clipsPerTrack; each clip has
// `points` envelope points.
std::vector<uint8_t> MakeFile(const std::vector<int>& clipsPerTrack, int points) {
    // Header, track and clip records begin with their own size, here 824, which the reader checks.
    // The doubles at 648 and 656 come back as the timeline's play frame and length; 680 holds the
    // track count.
    std::vector<uint8_t> b(824, 0);
    Put<int32_t>(b, 0, 824);
    Put<double>(b, 648, 500.0);
    Put<double>(b, 656, 60000.0);
    Put<int32_t>(b, 680, static_cast<int32_t>(clipsPerTrack.size()));
    Put<int32_t>(b, 712, 1);
    for (int clips : clipsPerTrack) {
        // Records are addressed by offset and not by pointer, because a later Append may
        // reallocate the buffer.
        const size_t t = Append(b, 112);
        Put<int32_t>(b, t, 112);
        Put<int32_t>(b, t + 40, clips);
        for (int c = 0; c < clips; ++c) {
            const size_t r = Append(b, 184);
            Put<int32_t>(b, r, 184);
            Put<int32_t>(b, r + 8, 6);
            // Clip c covers 1000 * c to 1000 * c + 500, so clip 1 runs from 1000 to 1500.
            Put<double>(b, r + 40, 1000.0 * c);
            Put<double>(b, r + 48, 1000.0 * c + 500);
            Put<int32_t>(b, r + 96, points);
            for (int p = 0; p < points; ++p) {
                const size_t q = Append(b, 40);
                // The fraction .9 tells truncation from rounding: the import must give 1234, not
                // 1235.
                Put<double>(b, q, 1234.9 + p);
                Put<float>(b, q + 12, 50.0f);
            }
        }
    }
    return b;
}
}  // namespace

TEST(DmxImport, TracksClipsAndEnvelopes) {
    const std::string dir = FreshFolder();
    WriteBytes(dir + "show.hdmx", MakeFile({3, 0}, 2));
    CTimeline t;
    ASSERT_EQ(ImportDmxTrackFile(&t, (dir + "show.hdmx").c_str()), 0);
    std::vector<int> kinds;
    for (CTrack* tr : t.tracks.RawArray()) kinds.push_back(tr->header.kind);
    // The first three tracks do not come from the file, as the empty file below also yields them.
    // The two of kind 4 match its two track records, so the first imported track has index 3.
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 2, 4, 4}));
    EXPECT_EQ(+t.header.length, 60000.0);
    EXPECT_EQ(+t.header.playFrame, 500.0);
    CTrack* dmx = t.tracks.GetAt(3);
    EXPECT_EQ(+dmx->header.trackEnd, 60000.0);
    ASSERT_EQ(dmx->clips.GetSize(), 3);
    CComponent* c = dmx->clips.GetAt(1);
    EXPECT_STREQ(c->header.name, "DMX");
    EXPECT_STREQ(c->header.mediaPath, "IMPORTED_DMX");
    EXPECT_EQ(+c->header.kind, 6);
    EXPECT_EQ(+c->header.timelineStart, 1000.0);
    ASSERT_EQ(c->levels.GetSize(), 2);
    EXPECT_EQ(c->levels.GetAt(0)->time, 1234);
    // A track record without clips still becomes a track.
    EXPECT_EQ(t.tracks.GetAt(4)->clips.GetSize(), 0);

    WriteBytes(dir + "empty.hdmx", MakeFile({}, 0));
    CTimeline e;
    ASSERT_EQ(ImportDmxTrackFile(&e, (dir + "empty.hdmx").c_str()), 0);
    EXPECT_EQ(e.tracks.GetSize(), 3);
}

TEST(DmxImport, DamagedFilesAreRefusedAsAWhole) {
    const std::string dir = FreshFolder();
    const auto good = MakeFile({2, 1}, 3);
    // The first track record follows the 824-byte header and its first clip follows that 112-byte
    // record, at 936. The cases add 40 for the clip count and 96 for the point count.
    const size_t track0 = 824, clip0 = 824 + 112;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    // Each case spoils one thing in a file of 1960 bytes: 824 + 2 * 112 + 3 * 184 + 9 * 40. Cut
    // short by one byte, it ends inside the last envelope point.
    const Case cases[] = {
        {"header size 823", [](auto& b) { Put<int32_t>(b, 0, 823); }},
        {"header size 825", [](auto& b) { Put<int32_t>(b, 0, 825); }},
        {"negative track count", [](auto& b) { Put<int32_t>(b, 680, -1); }},
        {"track count beyond the file", [](auto& b) { Put<int32_t>(b, 680, 1 << 28); }},
        {"track size wrong", [=](auto& b) { Put<int32_t>(b, track0, 113); }},
        {"clip count beyond the file", [=](auto& b) { Put<int32_t>(b, track0 + 40, 0x7fffffff); }},
        {"clip size wrong", [=](auto& b) { Put<int32_t>(b, clip0, 0); }},
        {"point count beyond the file", [=](auto& b) { Put<int32_t>(b, clip0 + 96, 100000000); }},
        {"negative point count", [=](auto& b) { Put<int32_t>(b, clip0 + 96, -3); }},
        {"file cut short", [](auto& b) { b.pop_back(); }},
        {"header only half there", [](auto& b) { b.erase(b.begin() + 400, b.end()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the intact bytes, so damage does not add up.
        auto bad = good;
        c.apply(bad);
        WriteBytes(dir + "bad.hdmx", bad);
        CTimeline t;
        const double before = t.header.length;
        EXPECT_EQ(ImportDmxTrackFile(&t, (dir + "bad.hdmx").c_str()), -1);
        // Not even the three standard tracks may appear, so the target must stay untouched until
        // the whole file has been accepted.
        EXPECT_EQ(t.tracks.GetSize(), 0);
        EXPECT_EQ(+t.header.length, before);
        PlayerDmxFile f;
        EXPECT_EQ(ReadPlayerDmxFile((dir + "bad.hdmx").c_str(), &f), -1);
        // The reader, too, must hand back no tracks after a failure, even when the damage lies
        // behind records that were read correctly.
        EXPECT_TRUE(f.tracks.empty());
    }
    CTimeline t;
    EXPECT_EQ(ImportDmxTrackFile(&t, (dir + "missing.hdmx").c_str()), -1);
    EXPECT_EQ(FreePlayerDmxFile(nullptr), -1);
}
