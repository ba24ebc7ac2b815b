// The colour file's rules: missing file, partial sections, low-8-bit numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/core/IniReader.h"
#include "common/kit/ThemeColors.h"

using hx::rgb;

namespace {

std::string themeTempDir() {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    std::string dir = t != nullptr ? t : "/tmp";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = themeTempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

class ThemeColorsTest : public ::testing::Test {
protected:
    void SetUp() override { ThemeColors::resetToBuiltIn(); }
    void TearDown() override { ThemeColors::resetToBuiltIn(); }

    // Every entry except `changed` still holds its built-in value.
    static void expectOthersBuiltIn(ThemeColor changed) {
        for (int i = 0; i < ThemeColors::kCount; ++i) {
            const auto c = static_cast<ThemeColor>(i);
            if (c == changed) continue;
            EXPECT_EQ(ThemeColors::get(c), ThemeColors::builtIn(c)) << ThemeColors::name(c);
        }
    }
};

TEST_F(ThemeColorsTest, BuiltInValuesAndNames) {
    EXPECT_EQ(ThemeColors::kCount, 41);
    EXPECT_EQ(ThemeColors::get(ThemeColor::SFONDO_WINDOW), rgb(40, 40, 46));
    EXPECT_EQ(ThemeColors::get(ThemeColor::COLOR_TIM_CURSOR), rgb(255, 100, 100));
    EXPECT_EQ(ThemeColors::get(ThemeColor::WTOOLBAR_BK_LOW), rgb(40, 40, 46));
    EXPECT_STREQ(ThemeColors::name(ThemeColor::COLOR_BK_COMP_FIREW), "COLOR_BK_COMP_FIREW");
    EXPECT_EQ(rgb(1, 2, 3), 0x00030201u);  // red in the low byte
}

// One row per colour file of the rules: what one entry becomes.
struct ColourCase {
    const char* label;
    const char* text;
    ThemeColor entry;
    hx::ColorRef expected;
};

class ColourFileTable : public ThemeColorsTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourFileTable, LoadsEntry) {
    const ColourCase& c = GetParam();
    const std::string path = writeFile(std::string("colours_") + c.label + ".ini", c.text);
    ASSERT_EQ(LoadThemeColorsFromPath(path), 0);
    EXPECT_EQ(ThemeColors::get(c.entry), c.expected);
    expectOthersBuiltIn(c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ColourFileTable,
    ::testing::Values(
        // Only R given: G and B keep the built-in 100, 100.
        ColourCase{"only_r", "[COLOR_TIM_CURSOR]\nR=0\n", ThemeColor::COLOR_TIM_CURSOR,
                   rgb(0, 100, 100)},
        ColourCase{"b_256", "[SFONDO_WINDOW]\nR=1\nG=2\nB=256\n", ThemeColor::SFONDO_WINDOW,
                   rgb(1, 2, 0)},
        ColourCase{"r_minus1", "[GRAY_LINE]\r\nR=-1\r\n", ThemeColor::GRAY_LINE, rgb(255, 20, 25)},
        ColourCase{"r_300", "[GRAY_LINE]\nR=300\n", ThemeColor::GRAY_LINE, rgb(44, 20, 25)},
        ColourCase{"not_number", "[COLOR_FG_TEXT]\nG=abc\n", ThemeColor::COLOR_FG_TEXT,
                   rgb(245, 0, 245)},
        ColourCase{"empty_value", "[COLOR_FG_TEXT]\nG=\n", ThemeColor::COLOR_FG_TEXT,
                   rgb(245, 245, 245)},
        ColourCase{"huge", "[COLOR_FG_TEXT]\nB=99999999999999999999\n", ThemeColor::COLOR_FG_TEXT,
                   rgb(245, 245, 255)},
        // Section names compare with their case; a lower-case header is another section.
        ColourCase{"case", "[color_tim_cursor]\nR=0\n", ThemeColor::COLOR_TIM_CURSOR,
                   rgb(255, 100, 100)},
        // A commented key and keys of other sections are ignored; the body ends at the next '['.
        ColourCase{"comment", "[COLOR_MRKIN_COL]\n;R=1\nG=7\n[OTHER]\nB=9\n",
                   ThemeColor::COLOR_MRKIN_COL, rgb(90, 7, 90)},
        ColourCase{"last_line", "[COLOR_WAVEFORM]\nB=12", ThemeColor::COLOR_WAVEFORM,
                   rgb(90, 90, 12)}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.label); });

TEST_F(ThemeColorsTest, MissingFileKeepsEveryEntryAndFails) {
    ThemeColors::set(ThemeColor::GRAY_LINE, rgb(1, 1, 1));
    EXPECT_EQ(LoadThemeColorsFromPath(themeTempDir() + "/no_such_colours.ini"), -1);
    EXPECT_EQ(ThemeColors::get(ThemeColor::GRAY_LINE), rgb(1, 1, 1));
    ThemeColors::set(ThemeColor::GRAY_LINE, ThemeColors::builtIn(ThemeColor::GRAY_LINE));
    expectOthersBuiltIn(ThemeColor::Count);
    // The default file beside the test program does not exist either.
    EXPECT_EQ(LoadThemeColors(nullptr), -1);
    expectOthersBuiltIn(ThemeColor::Count);
}

TEST_F(ThemeColorsTest, NameWithFolderIsRefused) {
    const std::string path = writeFile("elsewhere.ini", "[GRAY_LINE]\nR=1\n");
    EXPECT_EQ(LoadThemeColors(path.c_str()), -1);
    EXPECT_EQ(LoadThemeColors("../elsewhere.ini"), -1);
    expectOthersBuiltIn(ThemeColor::Count);
}

TEST_F(ThemeColorsTest, ReadThemeColorUsesCurrentAsDefaults) {
    CIniReader reader(writeFile("read_one.ini", "[X]\nG=9\n[Z]\nR =  12\n  G=5\n"));
    EXPECT_EQ(ReadThemeColor(reader, "X", rgb(1, 2, 3)), rgb(1, 9, 3));
    EXPECT_EQ(ReadThemeColor(reader, "Y", rgb(1, 2, 3)), rgb(1, 2, 3));
    // Spaces around '=' are skipped; a key line starting with blanks is no key.
    EXPECT_EQ(ReadThemeColor(reader, "Z", rgb(1, 2, 3)), rgb(12, 2, 3));
}

}  // namespace
