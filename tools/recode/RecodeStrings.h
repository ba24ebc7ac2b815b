// The recode tool's texts in English and Italian: the numbered texts the tool
// looks up itself, and the dialog's wording, translated when it is built.
#pragma once

#include <cstdint>
#include <string>

namespace recode_str {
inline constexpr uint32_t OPEN_MEDIA_TITLE = 57732;
inline constexpr uint32_t TITLE = 57733;
inline constexpr uint32_t COLUMN_STATUS = 57734;
inline constexpr uint32_t COLUMN_FILE = 57735;
inline constexpr uint32_t COLUMN_SOURCE = 57736;
inline constexpr uint32_t WARNING_CAPTION = 57737;
inline constexpr uint32_t FIRST_CLIPS_ONLY = 57738;
inline constexpr uint32_t OUTPUT_FOLDER_TITLE = 57739;
inline constexpr uint32_t SOURCE_FILES_TITLE = 57740;
inline constexpr uint32_t LOAD_LIST_TITLE = 57741;
inline constexpr uint32_t SAVE_LIST_TITLE = 57742;
inline constexpr uint32_t STATUS_SUCCESS = 57743;
inline constexpr uint32_t STATUS_ERROR = 57744;
inline constexpr uint32_t STATUS_ANALYSING = 57745;
inline constexpr uint32_t STATUS_AUDIO = 57746;
inline constexpr uint32_t STATUS_VIDEO = 57747;
inline constexpr uint32_t STATUS_WAITING = 57748;
inline constexpr uint32_t MEDIA_FILES = 57749;
inline constexpr uint32_t LIST_FILTER = 57772;
}  // namespace recode_str

// The text of id in the current language (English when Italian lacks it);
// empty for an id the tool does not have.
std::string RecodeText(uint32_t id);
// Registers the dialog's wording with the string tables' text pairs.
void RegisterRecodeTexts();
// The status text of an item's status.
std::string StatusText(int status);
