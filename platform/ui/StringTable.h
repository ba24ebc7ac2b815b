// String tables. The program carries its texts in English (1033) and Italian
// (1040); loadString picks the table of the current user-interface language
// (g_nUiLanguage, see UiLanguage.h). A text a table lacks falls back to the
// English one; an id neither table has gives an empty text.
//
// Command ids double as string ids: the text of a command is its status-bar
// line, then "\n" and its tool tip ("Timeline Zoom\nZoom").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hx {

inline constexpr uint16_t kLangEnglish = 1033;
inline constexpr uint16_t kLangItalian = 1040;

// Primary language of a language id (low 10 bits): 9 English, 16 Italian.
constexpr uint16_t primaryLanguage(uint16_t langId) {
    return static_cast<uint16_t>(langId & 0x3FF);
}

// Text of id in the current language (English fallback), empty when none.
std::string loadString(uint32_t id);
// Same; false (and out untouched) when no table has the id.
bool loadString(uint32_t id, std::string& out);
// Text of id in the table of one language only (Italian ids: primary 16;
// everything else reads the English table), no fallback.
std::optional<std::string> findString(uint32_t id, uint16_t langId);

// The status-bar part (before the first line break) and the tool-tip part
// (after it; the whole text when it has no line break).
std::string statusTextOf(std::string_view text);
std::string toolTipOf(std::string_view text);

// Texts other units add (the kit, the shell, dialogs): a later entry for an
// id replaces an earlier one. italian may be null (English is used then).
// Call before the texts are needed, normally at start-up.
struct StringEntry {
    uint32_t id;
    const char* english;
    const char* italian;
};
void registerStrings(const StringEntry* entries, size_t count);

// Texts of dialogs and pages, which the program builds from their English
// wording: pairs of English and Italian text, looked up by the English one.
// A later pair for the same English text replaces an earlier one.
struct TextPair {
    const char* english;
    const char* italian;
};
void registerTextPairs(const TextPair* pairs, size_t count);
// english in the current language: the Italian of its pair when Italian is
// in use and a pair exists, else english itself.
std::string translateText(std::string_view english);
// The Italian of english's pair, if any (whatever the current language).
std::optional<std::string> italianOf(std::string_view english);

// Identifiers of the texts other units look up by number.
namespace str {
inline constexpr uint32_t CLEAN_WINDOW_MESSAGES = 34;
inline constexpr uint32_t OLE_INIT_FAILED = 100;
inline constexpr uint32_t SOCKETS_INIT_FAILED = 104;
inline constexpr uint32_t EXPORT_FORMAT_MISMATCH = 137;
inline constexpr uint32_t EXPORT_IN_PROGRESS = 138;
inline constexpr uint32_t PROJECT_BACKUP_AT = 155;
inline constexpr uint32_t VIRTUAL_CLIPS_FOUND = 157;
inline constexpr uint32_t PLAY_STOPPED_FRAME_LOST = 158;
inline constexpr uint32_t APP_NAME = 194;
inline constexpr uint32_t INDICATOR_BACKUP = 401;
inline constexpr uint32_t INDICATOR_SAVE = 402;
inline constexpr uint32_t INDICATOR_DEVICE = 403;
inline constexpr uint32_t RESTART_TO_TAKE_EFFECT = 33040;
inline constexpr uint32_t IMPORT_FROM_HDMX = 33784;
inline constexpr uint32_t CANNOT_OPEN_FILE = 57645;
inline constexpr uint32_t UNDO = 57646;
inline constexpr uint32_t REDO = 57647;
inline constexpr uint32_t SAVE_PROJECT_FIRST = 57671;
inline constexpr uint32_t WARNING_CAPTION = 59026;
inline constexpr uint32_t ERROR_CAPTION = 59027;
inline constexpr uint32_t LANGUAGE_SAVED = 59032;
inline constexpr uint32_t LANGUAGE_CAPTION = 59033;
inline constexpr uint32_t TAB_PROGRAM = 59034;
inline constexpr uint32_t TAB_DMX_DEVICE = 59035;
inline constexpr uint32_t TAB_TIMELINE = 59036;
inline constexpr uint32_t TAB_TRIM_WINDOW = 59037;
inline constexpr uint32_t TAB_HOTKEY = 59038;
inline constexpr uint32_t OPEN_PROJECT_TITLE = 59040;
inline constexpr uint32_t EXPORT_IMAGE_TITLE = 59041;
}  // namespace str

}  // namespace hx
