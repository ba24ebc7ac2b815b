/*
 * Holds the program's colour table and the constant list of section names and built-in colours it
 * starts from. LoadThemeColors turns a bare file name into a path beside the executable,
 * LoadThemeColorsFromPath walks the entries, and ReadThemeColor works out the new colour of each
 * from three numbers. The accessors check the index before touching either table. There is no
 * locking, so writes must be over before another thread reads.
 */
#include "common/kit/ThemeColors.h"

#include "common/core/IniReader.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

using hx::ColorRef;
using hx::rgb;

namespace {

struct Entry {
    const char* name;
    ColorRef builtIn;
};

// Rows are found by enumerator value, so they must stand in the order of ThemeColor. An enumerator
// added without its row still compiles: the last element then has a null name and colour 0.
constexpr std::array<Entry, ThemeColors::kCount> kEntries{{
    {"SFONDO_WINDOW", rgb(40, 40, 46)},
    {"SFONDO_WINDOW_LOW", rgb(10, 10, 15)},
    {"GRAY_LINE", rgb(20, 20, 25)},
    {"GRAY_HILINE", rgb(150, 150, 155)},
    {"BORDER_LOWLINE", rgb(5, 5, 8)},
    {"BORDER_HILINE", rgb(140, 140, 145)},
    {"CLIP_3DBORDER_HI", rgb(200, 200, 210)},
    {"LAST_SELECTED_LINE", rgb(220, 0, 0)},
    {"COLOR_FG_TEXT", rgb(245, 245, 245)},
    {"COLOR_BK_TEXT", rgb(40, 40, 46)},
    {"COLOR_BK_TEXT_EDIT", rgb(30, 30, 35)},
    {"COLOR_GRAY_TEXT", rgb(80, 80, 86)},
    {"COLOR_GRAYHI_TEXT", rgb(170, 170, 170)},
    {"COLOR_BK_TEXT_VIDEO", rgb(50, 50, 60)},
    {"COLOR_BK_TEXT_AUDIO", rgb(64, 64, 70)},
    {"COLOR_BK_TEXT_EFFECT", rgb(52, 52, 62)},
    {"COLOR_MRKIN_COL", rgb(90, 255, 90)},
    {"COLOR_CHPTMRK_COL", rgb(200, 220, 238)},
    {"COLOR_MRKOUT_COL", rgb(255, 90, 90)},
    {"COLOR_BIG_TIMECODE", rgb(240, 240, 240)},
    {"COLOR_TIM_CURSOR", rgb(255, 100, 100)},
    {"COLOR_BK_TEXT_MOVIE", rgb(50, 50, 56)},
    {"COLOR_WAVEFORM", rgb(90, 90, 180)},
    {"COLOR_BK_TEXT_SEGMENTS", rgb(50, 50, 56)},
    {"COLOR_BK_COMP_MOVIE", rgb(67, 118, 161)},
    {"COLOR_BK_COMP_UNDEF", rgb(100, 120, 180)},
    {"COLOR_BK_COMP_VIDEO", rgb(95, 130, 175)},
    {"COLOR_BK_COMP_AUDIO", rgb(160, 165, 240)},
    {"COLOR_BK_COMP_EFFECT", rgb(75, 115, 190)},
    {"COLOR_VUMETER_TEXT", rgb(160, 160, 160)},
    {"COLOR_BK_COMP_LIVE", rgb(110, 130, 190)},
    {"COLOR_BK_COMP_IMAGE", rgb(110, 130, 170)},
    {"COLOR_BK_COMP_TITLE", rgb(110, 130, 190)},
    {"COLOR_BK_COMP_DMX", rgb(100, 120, 180)},
    {"COLOR_BK_COMP_FIREW", rgb(180, 190, 110)},
    {"COLOR_BK_COMP_VIRTUAL", rgb(210, 110, 110)},
    {"COLOR_BK_DISABLED", rgb(117, 117, 117)},
    {"TOOLBAR_BK_HI", rgb(50, 50, 56)},
    {"TOOLBAR_BK_LOW", rgb(40, 40, 46)},
    {"WTOOLBAR_BK_HI", rgb(50, 50, 56)},
    {"WTOOLBAR_BK_LOW", rgb(40, 40, 46)},
}};

std::array<ColorRef, ThemeColors::kCount> makeBuiltIn() {
    std::array<ColorRef, ThemeColors::kCount> t{};
    for (int i = 0; i < ThemeColors::kCount; ++i) t[i] = kEntries[i].builtIn;
    return t;
}

std::array<ColorRef, ThemeColors::kCount> g_table = makeBuiltIn();

// Accepts 0 to kCount - 1; the Count enumerator itself is rejected.
bool validIndex(ThemeColor c) {
    const int i = static_cast<int>(c);
    return i >= 0 && i < ThemeColors::kCount;
}

// Decimal number as the C library's integer conversion reads it (leading
// blanks and sign, digits up to the first other character; no digits -> 0),
// saturated instead of overflowing; then its low 8 bits.
int component(CIniReader& reader, const char* section, const char* key, int current) {
    // Held in a named string so that the pointer given as the default stays valid until strtol has
    // read the result.
    const std::string fallback = std::to_string(current);
    const char* value = reader.GetString(section, key, fallback.c_str());
    const long n = std::strtol(value, nullptr, 10);
    // The cast to unsigned comes before the mask so that negative numbers wrap: -2 gives 254, and
    // 256 gives 0.
    return static_cast<int>(static_cast<unsigned long>(n) & 0xFFu);
}

}  // namespace

ColorRef ThemeColors::get(ThemeColor c) {
    return validIndex(c) ? g_table[static_cast<int>(c)] : 0;
}

void ThemeColors::set(ThemeColor c, ColorRef value) {
    // Clears the unused top byte: 0xFF123456 is stored as 0x00123456. An invalid index is ignored.
    if (validIndex(c)) g_table[static_cast<int>(c)] = value & 0x00FFFFFFu;
}

ColorRef ThemeColors::builtIn(ThemeColor c) {
    return validIndex(c) ? kEntries[static_cast<int>(c)].builtIn : 0;
}

const char* ThemeColors::name(ThemeColor c) {
    return validIndex(c) ? kEntries[static_cast<int>(c)].name : "";
}

void ThemeColors::resetToBuiltIn() {
    g_table = makeBuiltIn();
}

// A key that is absent keeps that component of current, so a section with G alone changes just the
// green.
ColorRef ReadThemeColor(CIniReader& reader, const char* section, ColorRef current) {
    if (section == nullptr) return current;
    const int r = component(reader, section, "R", hx::redOf(current));
    const int g = component(reader, section, "G", hx::greenOf(current));
    const int b = component(reader, section, "B", hx::blueOf(current));
    return rgb(r, g, b);
}

int LoadThemeColorsFromPath(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return -1;
    // Opens the file once as a test, because an unreadable file must return -1 while a readable
    // one without sections counts as success.
    if (std::ifstream(path, std::ios::binary).fail()) return -1;
    // The reader refuses files past its size bound; every entry then keeps
    // its value, as for a file without the sections.
    CIniReader reader(path);
    // The present value is the default, so a second load builds on the first unless resetToBuiltIn
    // runs in between.
    for (int i = 0; i < ThemeColors::kCount; ++i)
        g_table[i] = ReadThemeColor(reader, kEntries[i].name, g_table[i]);
    return 0;
}

int LoadThemeColors(const char* fileName) {
    const std::string name = fileName != nullptr ? fileName : "HalvexColors.ini";
    // Refuses names such as "../x.ini", so the file is looked for directly in the program's
    // folder.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name == "." || name == "..")
        return -1;
    std::error_code ec;
    // The link gives the executable's own path, whatever the working directory is.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return -1;
    return LoadThemeColorsFromPath((exe.parent_path() / name).string());
}
