// Theme colours of the dark look: one colour per named entry, each with a
// built-in value, replaceable once at start-up from "HalvexColors.ini" beside
// the program. Kit windows and the show windows read them when they are built
// or paint. Written once on the UI thread before other threads exist;
// read-only afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace hx {

// 0x00BBGGRR, red in the low byte, as the colour file and the records store it.
using ColorRef = std::uint32_t;

constexpr ColorRef rgb(int r, int g, int b) {
    return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int redOf(ColorRef c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int greenOf(ColorRef c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int blueOf(ColorRef c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

}  // namespace hx

// The entries, in the order the loader reads them (the colour file's section
// names are the enumerator names).
enum class ThemeColor : int {
    SFONDO_WINDOW,
    SFONDO_WINDOW_LOW,
    GRAY_LINE,
    GRAY_HILINE,
    BORDER_LOWLINE,
    BORDER_HILINE,
    CLIP_3DBORDER_HI,
    LAST_SELECTED_LINE,
    COLOR_FG_TEXT,
    COLOR_BK_TEXT,
    COLOR_BK_TEXT_EDIT,
    COLOR_GRAY_TEXT,
    COLOR_GRAYHI_TEXT,
    COLOR_BK_TEXT_VIDEO,
    COLOR_BK_TEXT_AUDIO,
    COLOR_BK_TEXT_EFFECT,
    COLOR_MRKIN_COL,
    COLOR_CHPTMRK_COL,
    COLOR_MRKOUT_COL,
    COLOR_BIG_TIMECODE,
    COLOR_TIM_CURSOR,
    COLOR_BK_TEXT_MOVIE,
    COLOR_WAVEFORM,
    COLOR_BK_TEXT_SEGMENTS,
    COLOR_BK_COMP_MOVIE,
    COLOR_BK_COMP_UNDEF,
    COLOR_BK_COMP_VIDEO,
    COLOR_BK_COMP_AUDIO,
    COLOR_BK_COMP_EFFECT,
    COLOR_VUMETER_TEXT,
    COLOR_BK_COMP_LIVE,
    COLOR_BK_COMP_IMAGE,
    COLOR_BK_COMP_TITLE,
    COLOR_BK_COMP_DMX,
    COLOR_BK_COMP_FIREW,
    COLOR_BK_COMP_VIRTUAL,
    COLOR_BK_DISABLED,
    TOOLBAR_BK_HI,
    TOOLBAR_BK_LOW,
    WTOOLBAR_BK_HI,
    WTOOLBAR_BK_LOW,
    Count
};

// The program-wide table.
struct ThemeColors {
    static constexpr int kCount = static_cast<int>(ThemeColor::Count);

    static hx::ColorRef get(ThemeColor c);
    static void set(ThemeColor c, hx::ColorRef value);
    static hx::ColorRef builtIn(ThemeColor c);
    static const char* name(ThemeColor c);
    // Puts every entry back to its built-in value (tests, and nothing else).
    static void resetToBuiltIn();
};

inline hx::ColorRef themeColor(ThemeColor c) {
    return ThemeColors::get(c);
}

// Reads the colour file from the folder of the program file: "HalvexColors.ini"
// for a null name, else the given name (a plain file name; anything with a
// folder part is refused). Returns 0, or -1 when the file cannot be opened
// (then nothing changes).
int LoadThemeColors(const char* fileName = nullptr);

// The same from an explicit path (tests, and tools that keep the file
// elsewhere).
int LoadThemeColorsFromPath(const std::string& path);

class CIniReader;

// The colour of one section of the reader's file, with current's components
// as the defaults of the keys R, G and B. Numbers are decimal; text that is no
// number gives 0; only the low 8 bits of each count (300 -> 44, -1 -> 255).
hx::ColorRef ReadThemeColor(CIniReader& reader, const char* section, hx::ColorRef current);
