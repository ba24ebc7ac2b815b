// Media kinds by extension, the stream address rule, the extension tests, the
// sequence-name split and the file filter table.
#include <gtest/gtest.h>

#include <string>

#include "common/media/MediaFilterTable.h"
#include "common/media/MediaKind.h"
#include "common/media/MediaProbe.h"

TEST(MediaKind, ByExtensionNotBySubstring) {
    struct Case {
        const char* path;
        int kind;
    } cases[] = {
        {"/show/a.WAV", 3},
        {"/show/a.wav", 3},
        {"/show/noext", 0},
        {"rtsp://cam.local/live.avi", 8},
        {"HTTPS://host/x", 8},
        {"/show/a.dva", 2},
        {"/show/a.fix", 4},
        {"/show/a.dmx", 4},
        {"/show/a.t3pj", 10},
        {"/show/a.fir", 9},
        {"/show/a.pag", 6},
        {"/show/a.efx", 5},
        {"/show/a.Mov", 2},
        {"/show/a.mkv", 2},
        {"/show/a.mts", 2},
        {"/show/a.mp4", 2},
        {"/show/a.png", 1},
        {"/show/a.jpeg", 1},
        {"/show/a.m4a", 3},
        // A name that merely contains a known extension, or a folder that does.
        {"/show/a.avi.txt", 0},
        {"/show/x.mov/readme", 0},
        {"/show/clip.wav.bak", 0},
        {"/show/.wav", 0},
        // A scheme inside a path is no address.
        {"/show/http:/a.avi", 2},
        {"/media/rtsp://x.avi", 2},
        {"http:// a.avi", 2},
        {"http:///x", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMediaKindFromPath(c.path), c.kind) << (c.path ? c.path : "null");
}

// An address needs an accepted scheme, a host after it and no white space or line break anywhere.
// A string refused here is treated as a file path by the kind lookup above.
TEST(MediaKind, StreamAddressesArePlain) {
    EXPECT_TRUE(IsStreamUrl("http://10.0.0.2:8080/stream.ts"));
    EXPECT_TRUE(IsStreamUrl("rtsp://cam/live"));
    EXPECT_FALSE(IsStreamUrl("rtsp://cam/live; rm -rf ~"));  // blanks never pass
    EXPECT_FALSE(IsStreamUrl("file:///etc/passwd"));
    EXPECT_FALSE(IsStreamUrl("ftp://host/a"));
    EXPECT_FALSE(IsStreamUrl("http://"));
    EXPECT_FALSE(IsStreamUrl("http://host/a\nb"));
}

TEST(MediaKind, ExtensionTests) {
    EXPECT_TRUE(IsMovFile("/a/B.MOV"));
    // Only the last extension counts, so b.mov.avi is an AVI file and no MOV file.
    EXPECT_FALSE(IsMovFile("/a/b.mov.avi"));
    EXPECT_TRUE(IsAviFile("/a/b.mov.avi"));
    EXPECT_TRUE(IsMpegFile("/a/b.M2TS"));
    EXPECT_TRUE(IsMpegFile("/a/b.ts"));
    // The .mts extension is kept out of this test although .ts and .m2ts are in it.
    EXPECT_FALSE(IsMpegFile("/a/b.mts"));
    EXPECT_TRUE(IsCameraBmpFile("/a/IMG_0001.bmp"));
    // The IMG_ prefix is matched with regard to case, unlike the extensions.
    EXPECT_FALSE(IsCameraBmpFile("/a/img_0001.bmp"));
    EXPECT_FALSE(IsWavFile("/a/b"));
    EXPECT_DOUBLE_EQ(RoundToMultiple(10000000, 400000), 10000000);
    // 10190000 / 400000 is 25.475 and goes down to 25 multiples; 10210000 / 400000 is 25.525 and
    // goes up to 26. A multiple of 0 returns the value unchanged.
    EXPECT_DOUBLE_EQ(RoundToMultiple(10190000, 400000), 10000000);
    EXPECT_DOUBLE_EQ(RoundToMultiple(10210000, 400000), 10400000);
    EXPECT_DOUBLE_EQ(RoundToMultiple(123, 0), 123);
}

TEST(MediaKind, SequenceNameSplit) {
    long long n = -1;
    size_t stem = 0;
    ASSERT_TRUE(SplitSequenceName("/x/shot_0005.jpg", &n, &stem));
    EXPECT_EQ(n, 5);
    // The stem is a length that includes the underscore, here 8 characters, so a caller can append
    // another number to it. The leading zeros are lost in n.
    EXPECT_EQ(std::string("/x/shot_0005.jpg").substr(0, stem), "/x/shot_");
    EXPECT_FALSE(
        SplitSequenceName("/x/shot0005.jpg", &n, &stem));  // no underscore before the digits
    EXPECT_FALSE(SplitSequenceName("/x/shot_.jpg", &n, &stem));  // no digits
    EXPECT_FALSE(SplitSequenceName("/x/shot_0005", &n, &stem));  // no extension
    EXPECT_FALSE(SplitSequenceName("/x/shot_00a5.jpg", &n, &stem));  // a letter among the digits
    EXPECT_FALSE(SplitSequenceName("_5.jpg", &n, &stem));  // the first character is never examined
    // A number too large for long long is refused instead of wrapping round.
    EXPECT_FALSE(SplitSequenceName("a_99999999999999999999999.jpg", &n, &stem));
}

TEST(MediaFilterTable, Categories) {
    MediaFilterTable t;
    t.category = 3;
    // A new category takes effect through Rebuild, so each change of it here is followed by that
    // call.
    t.Rebuild();
    // An empty table still yields a list of one terminating zero.
    EXPECT_EQ(t.List(), std::string(1, '\0'));
    EXPECT_EQ(t.GetEntry(0, static_cast<char*>(nullptr), nullptr), -1);

    t.category = 0;
    t.Rebuild();
    // The table's first fifteen entries, then the kinds the importer reads
    // that they lack.
    EXPECT_EQ(t.Count(), 20);
    char d[400], p[400];
    // GetEntry returns the index it was given on success and -1 past the end; both texts go into
    // the caller's buffers.
    ASSERT_EQ(t.GetEntry(14, d, p), 14);
    EXPECT_STREQ(d, "Wave Audio Files (.wav)");
    EXPECT_STREQ(p, "*.Wav;");
    ASSERT_EQ(t.GetEntry(15, d, p), 15);
    EXPECT_STREQ(d, "MPEG-4 Audio/Video Files (.mp4)");
    EXPECT_EQ(t.GetEntry(20, d, p), -1);
    ASSERT_EQ(t.GetEntry(0, d, p), 0);
    // The first entry joins the patterns of many kinds. Patterns are numbered from 0 and returned
    // without their semicolon, so 29 is the last and 30 gives an empty string.
    EXPECT_EQ(CountFilterPatterns(p), 30);
    EXPECT_EQ(GetFilterPattern(15, p), "*.Dmx");
    for (const char* name : {"clip.mp4", "song.MP3", "voice.m4a", "show.mkv", "tone.wav"})
        EXPECT_TRUE(MatchesFilterPatterns(name, p)) << name;
    EXPECT_EQ(GetFilterPattern(30, p), "");
    EXPECT_EQ(t.List().back(), '\0');
    // Each string ends in a zero and the list in one more, the form a Windows file dialog expects
    // for its filter.
    EXPECT_EQ(t.List()[t.List().size() - 2], '\0');

    t.category = 2;
    t.Rebuild();
    ASSERT_EQ(t.GetEntry(2, d, p), 2);
    EXPECT_STREQ(d, "Mp3 Audio Files (.wav)");
    EXPECT_STREQ(p, "*.mp3;");
    t.category = 42;
    t.Rebuild();
    EXPECT_EQ(t.Count(), 0);
}

// A pattern has to match the name to its end, without regard to case: "*.Wav" takes voice.wav but
// not my.wavefront.
TEST(MediaFilterTable, FolderImportMatchesWholeNames) {
    const char* all = "*.Avi;*.Wav;";
    EXPECT_TRUE(MatchesFilterPatterns("take1.AVI", all));
    EXPECT_TRUE(MatchesFilterPatterns("voice.wav", all));
    EXPECT_FALSE(MatchesFilterPatterns("take1.avi.txt", all));
    EXPECT_FALSE(MatchesFilterPatterns("my.wavefront", all));
    EXPECT_EQ(CountFilterPatterns(nullptr), 0);
    EXPECT_EQ(GetFolderOfPath("C:\\a\\b.avi"), "C:\\a");
    EXPECT_EQ(GetFolderOfPath("/a/b.avi"), "/a");
    // A path without a separator comes back whole, not as an empty folder.
    EXPECT_EQ(GetFolderOfPath("b.avi"), "b.avi");
}
