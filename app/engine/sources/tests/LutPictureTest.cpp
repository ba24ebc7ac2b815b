// Look-up pictures: paths and the converter's arguments, the cache keyed by
// the table's content, and a converter that overruns, fails or writes half a
// picture. A stand-in converter script plays the external program; one test
// runs the real ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/frames/MixAllocator.h"
#include "app/engine/sources/EffectChain.h"
#include "app/engine/sources/LutPicture.h"
#include "common/core/ProgramFolders.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace {

std::string TestRoot() {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    return t ? t : "/tmp/halvex-lut-test";
}

void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A 32-bit BMP of w x h: the top `top` rows (b, g, r), the rest black.
void WriteBmp(const std::string& path, int w, int h, uint8_t b, uint8_t g, uint8_t r, int top);

void WriteBmp(const std::string& path, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    WriteBmp(path, w, h, b, g, r, h);
}

void WriteBmp(const std::string& path, int w, int h, uint8_t b, uint8_t g, uint8_t r, int top) {
    const uint32_t pixels = uint32_t(w) * uint32_t(h) * 4, fileSize = 54 + pixels;
    std::string d(54, '\0');
    const auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&d[at], &v, 2); };
    const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&d[at], &v, 4); };
    d[0] = 'B';
    d[1] = 'M';
    put32(2, fileSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    put16(26, 1);
    put16(28, 32);
    put32(34, pixels);
    // Rows are stored bottom row first.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            d += y < top ? std::string{char(b), char(g), char(r), char(255)}
                         : std::string{char(0), char(0), char(0), char(255)};
    WriteText(path, d);
}

// A fresh program folder (Tmp, Data, Effects ...) below the test's own.
struct LutFixture : ::testing::Test {
    std::string program;
    std::string tmp;
    LutFixture() {
        static int n = 0;
        program = TestRoot() + "/lut" + std::to_string(++n);
        fs::remove_all(program);
        fs::create_directories(program + "/Data");
        // A fresh user cache too, so no picture of an earlier test is found.
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) oldCache = cache;
        setenv("XDG_CACHE_HOME", program.c_str(), 1);
        InitProgramFolders(true, program);
        tmp = GetProgramFolders().tmp;
    }
    ~LutFixture() override {
        if (oldCache.empty())
            unsetenv("XDG_CACHE_HOME");
        else
            setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
    }
    std::string oldCache;
    // A converter stand-in: a shell script with body; "$out" is its output.
    std::string Converter(const std::string& body) {
        const std::string path = program + "/converter.sh";
        WriteText(path, "#!/bin/sh\nfor a in \"$@\"; do out=\"$a\"; done\n" + body + "\n");
        chmod(path.c_str(), 0755);
        converter.program = path;
        return path;
    }
    LutConverter converter;
};

}  // namespace

TEST_F(LutFixture, PathsAndFilterArgument) {
    const LutPaths p = LutPathsFor("/media/luts/warm look.cube", "/prog/Data", "/prog/Tmp", "k");
    EXPECT_EQ(p.neutral, "/prog/Data/neutral-lut.png");
    EXPECT_EQ(p.workingCopy, "/prog/Tmp/warm_look.cube");
    EXPECT_EQ(p.picture, "/prog/Tmp/warm look-k.bmp");
    EXPECT_EQ(p.filter, "lut3d=file=/prog/Tmp/warm_look.cube");
    // Both parser levels see their escapes: a colon, a quote and a blank
    // reach the option as written.
    EXPECT_EQ(LutFilterArgument("/a:b'c d,e"), "lut3d=file=/a\\\\:b\\\\\\'c\\\\\\ d\\,e");
    const auto argv = LutCommand("/bin/conv", p, "/prog/Tmp/out.bmp");
    ASSERT_EQ(argv.size(), 11u);
    EXPECT_EQ(argv[0], "/bin/conv");
    EXPECT_EQ(argv[5], p.neutral);
    EXPECT_EQ(argv[7], p.filter);
    EXPECT_EQ(argv.back(), "/prog/Tmp/out.bmp");
}

TEST_F(LutFixture, CacheFollowsTheTableContent) {
    const std::string good = program + "/good.bmp";
    WriteBmp(good, 512, 512, 1, 2, 3);
    Converter("echo run >> \"" + program + "/runs\"; cp \"" + good + "\" \"$out\"");
    const std::string a = program + "/one/look.cube", b = program + "/two/look.cube";
    WriteText(a, "LUT_3D_SIZE 2\n# first\n");
    WriteText(b, "LUT_3D_SIZE 2\n# first\n");
    std::string pa, pb;
    ASSERT_EQ(MakeLutPicture(a, converter, &pa), 0);
    ASSERT_EQ(MakeLutPicture(b, converter, &pb), 0);  // same name and content: one picture
    EXPECT_EQ(pa, pb);
    EXPECT_EQ(ReadText(program + "/runs"), "run\n");
    EXPECT_TRUE(fs::exists(tmp + "/look.cube"));  // the working copy

    WriteText(b, "LUT_3D_SIZE 2\n# edited\n");  // the table changes: a new picture
    ASSERT_EQ(MakeLutPicture(b, converter, &pb), 0);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(ReadText(program + "/runs"), "run\nrun\n");
    EXPECT_TRUE(fs::exists(pa));
    EXPECT_TRUE(fs::exists(pb));
}

TEST_F(LutFixture, ArgumentsReachTheConverterVerbatim) {
    const std::string good = program + "/good.bmp";
    WriteBmp(good, 512, 512, 1, 2, 3);
    Converter("printf '%s\\n' \"$@\" > \"" + program + "/args\"; cp \"" + good + "\" \"$out\"");
    const std::string table = program + "/it's a $(touch pwned); table.cube";
    WriteText(table, "LUT_3D_SIZE 2\n");
    std::string picture;
    ASSERT_EQ(MakeLutPicture(table, converter, &picture), 0);
    EXPECT_FALSE(fs::exists(program + "/pwned"));
    const std::string args = ReadText(program + "/args");
    EXPECT_NE(args.find("\n-vf\n"), std::string::npos);
    EXPECT_NE(args.find("it\\\\\\'s_a_$(touch_pwned)\\;_table.cube"), std::string::npos) << args;
}

TEST_F(LutFixture, OverrunFailureAndHalfPicturesAreNeverCached) {
    const std::string table = program + "/look.cube";
    WriteText(table, "LUT_3D_SIZE 2\n");
    std::string picture;

    // Overruns its time: killed, and its half-written output is gone.
    converter.waitMs = 300;
    Converter("echo $$ > \"" + program + "/pid\"; printf BM > \"$out\"; exec sleep 30");
    EXPECT_EQ(MakeLutPicture(table, converter, &picture), -1);
    const pid_t pid = std::stoi(ReadText(program + "/pid"));
    EXPECT_EQ(kill(pid, 0), -1);  // reaped: no such process
    EXPECT_EQ(errno, ESRCH);
    // The converters below end by themselves: their limit only catches a hang
    // (a shell started on a loaded machine can take longer than 300 ms).
    converter.waitMs = 60000;

    // Fails after writing part of a picture.
    Converter("printf BMxxxx > \"$out\"; exit 1");
    EXPECT_EQ(MakeLutPicture(table, converter, &picture), -1);
    // Succeeds but leaves a truncated picture.
    const std::string good = program + "/good.bmp";
    WriteBmp(good, 512, 512, 1, 2, 3);
    Converter("head -c 5000 \"" + good + "\" > \"$out\"");
    EXPECT_EQ(MakeLutPicture(table, converter, &picture), -1);
    // A picture of the wrong size.
    WriteBmp(program + "/small.bmp", 511, 512, 1, 2, 3);
    Converter("cp \"" + program + "/small.bmp\" \"$out\"");
    EXPECT_EQ(MakeLutPicture(table, converter, &picture), -1);
    for (const auto& entry : fs::directory_iterator(tmp))
        EXPECT_NE(entry.path().extension(), ".bmp") << entry.path();

    // A working converter then builds it.
    Converter("cp \"" + good + "\" \"$out\"");
    EXPECT_EQ(MakeLutPicture(table, converter, &picture), 0);
    EXPECT_TRUE(fs::exists(picture));
    // A converter that cannot start.
    converter.program = program + "/missing-converter";
    WriteText(table, "LUT_3D_SIZE 2\n# other\n");
    EXPECT_EQ(MakeLutPicture(table, converter, &picture), -1);
    EXPECT_EQ(MakeLutPicture(program + "/no-such.cube", converter, &picture), -1);
}

TEST_F(LutFixture, RealConverterAppliesATableFromAnAwkwardFolder) {
    std::string version;
    if (hx::runProcess({"ffmpeg", "-version"}, 10000, &version) != 0) GTEST_SKIP() << "no ffmpeg";
    // The temporary folder holds characters both filter parser levels treat
    // specially.
    const std::string odd = TestRoot() + "/lut odd:x'y[1],z;";
    fs::remove_all(odd);
    fs::create_directories(odd + "/Data");
    setenv("XDG_CACHE_HOME", odd.c_str(), 1);  // Tmp lies in the user's cache
    InitProgramFolders(true, odd);
    converter.program = "ffmpeg";
    // The converter's own limit is 3 s; on a loaded machine ffmpeg may take longer to start.
    converter.waitMs = 60000;
    ASSERT_EQ(hx::runProcess({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                              "haldclutsrc=8", "-frames:v", "1", odd + "/Data/neutral-lut.png"},
                             20000),
              0);
    const std::string table = odd + "/swap red blue.cube";
    // Identity lattice of size 2 with red and blue exchanged.
    WriteText(table, "LUT_3D_SIZE 2\n0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n");
    std::string picture;
    ASSERT_EQ(MakeLutPicture(table, converter, &picture), 0);
    EXPECT_EQ(fs::path(picture).parent_path(), fs::path(odd + "/DmxHalvex/Tmp"));

    // Loaded as the effect image: 512 x 512 with the fourth byte 1.
    ASSERT_EQ(InitConverterLib(1), 0);
    {
        MixAllocator alloc;
        alloc.CreateConverterInstance(24);
        ASSERT_NE(alloc.Converter(), nullptr);
        EffectChain chain;
        ASSERT_EQ(LoadLutPicture(alloc, chain, picture.c_str(), 512, 512), 0);
        GpuCpuBuffer* b = chain.Image().gpuBuffer;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(chain.Image().pixelTag, kEffectTagARGB32);
        const uint8_t* px = MixAllocator::BufferPixels(b);
        EXPECT_EQ(px[3], 1);
        // Hald entry 63 of the first row is pure red; the table makes it blue.
        EXPECT_GT(px[63 * 4 + 0], 240);
        EXPECT_LT(px[63 * 4 + 2], 15);
        EXPECT_EQ(chain.Image().gpuBuffer2, nullptr);
        // Refused sizes.
        EXPECT_EQ(LoadLutPicture(alloc, chain, picture.c_str(), 512, 511), -1);
        EXPECT_EQ(LoadLutPicture(alloc, chain, picture.c_str(), 511, 512), -1);
        EXPECT_EQ(chain.Image().gpuBuffer, nullptr);
        EXPECT_EQ(LoadLutPicture(alloc, chain, picture.c_str(), 0, 512), -2);
        EXPECT_EQ(LoadLutPicture(alloc, chain, (odd + "/none.bmp").c_str(), 512, 512), -1);
        alloc.ReleaseConverterInstance();
    }
    ReleaseConverterLib();
}

// The effect image: the first effect that needs a picture decides, the
// picture is kept as loaded (second buffer) and mirrored (first buffer).
TEST_F(LutFixture, EffectImageOfTheFirstEffectThatNeedsOne) {
    ASSERT_EQ(InitConverterLib(1), 0);
    {
        MixAllocator alloc;
        alloc.CreateConverterInstance(24);
        ASSERT_NE(alloc.Converter(), nullptr);
        EffectChain chain;
        const std::string mask = program + "/mask.bmp";
        WriteBmp(mask, 64, 32, 10, 200, 30, 8);  // the top 8 rows coloured
        auto add = [&](int kind, const std::string& file) {
            auto* e = new CEffect();
            e->kind = kind;
            std::snprintf(e->name, sizeof e->name, "wipe1");
            std::snprintf(e->EffectFile(), 260, "%s", file.c_str());
            chain.List().Add(e);
        };
        add(5, "");
        add(21, mask);
        add(2, "");  // a later pattern effect does not count
        ASSERT_EQ(chain.LoadEffectImage(alloc, 64, 32, converter), 0);
        MixFrame& img = chain.Image();
        ASSERT_NE(img.gpuBuffer, nullptr);
        ASSERT_NE(img.gpuBuffer2, nullptr);
        EXPECT_EQ(img.pixelTag, kEffectTagRGB32);
        EXPECT_EQ(img.width, 64);
        const uint8_t* loaded = MixAllocator::BufferPixels(img.gpuBuffer2);
        const uint8_t* mirrored = MixAllocator::BufferPixels(img.gpuBuffer);
        const size_t row = 64 * 4;
        // Green copied into the blue byte; the coloured rows on top as
        // loaded, at the bottom once mirrored.
        EXPECT_NEAR(loaded[0], 200, 1);
        EXPECT_NEAR(loaded[2], 30, 1);
        EXPECT_EQ(loaded[20 * row + 1], 0);
        EXPECT_NEAR(mirrored[31 * row + 1], 200, 1);
        EXPECT_EQ(mirrored[0 + 1], 0);

        // A missing picture leaves the source without an effect image.
        chain.List().RemoveAll();
        add(22, program + "/none.png");
        EXPECT_EQ(chain.LoadEffectImage(alloc, 64, 32, converter), -1);
        EXPECT_EQ(chain.Image().gpuBuffer, nullptr);
        // Wipe patterns come from the Effects folder.
        chain.List().RemoveAll();
        add(29, "");
        EXPECT_EQ(chain.LoadEffectImage(alloc, 64, 32, converter), -1);
        WriteBmp(program + "/Effects/WpData/wipe1.bmp", 16, 16, 0, 128, 0);
        EXPECT_EQ(chain.LoadEffectImage(alloc, 64, 32, converter), 0);
        EXPECT_NEAR(MixAllocator::BufferPixels(chain.Image().gpuBuffer2)[0], 128, 1);
        EXPECT_EQ(LoadPatternPicture(alloc, chain, "wipe1", 0, 32), -2);
        chain.ReleaseEffectImage(alloc);
        alloc.ReleaseConverterInstance();
    }
    ReleaseConverterLib();
}
