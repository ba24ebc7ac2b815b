/*
 * Looks up one value in an INI-style text file, reading the file afresh for each lookup. ReadValue
 * loads the text, finds the section header, then scans the lines up to the next '[' for the key
 * and keeps the value in a member, so that the returned pointer outlives the call. GetString adds
 * the default on top of it.
 */
#include "common/core/IniReader.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool ReadWholeFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::string text;
    char chunk[4096];
    size_t got;
    bool ok = true;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // The limit is checked before appending, so the text never grows beyond it. Too large a
        // file or a read error fails as a whole, and *out is left untouched.
        if (text.size() + got > static_cast<size_t>(CIniReader::kMaxFileBytes)) {
            ok = false;
            break;
        }
        text.append(chunk, got);
    }
    if (std::ferror(f)) ok = false;
    std::fclose(f);
    // A NUL inside the file ends the text, as it would for a C string.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    if (ok) *out = std::move(text);
    return ok;
}

}  // namespace

const char* CIniReader::ReadValue(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return nullptr;
    std::string text;
    if (!ReadWholeFile(m_strPath, &text)) return nullptr;
    const std::string header = std::string("[") + section + "]";

    // Find the header: the text between the last '[' and ']' of a line; a ';'
    // skips the rest of its line.
    size_t bodyStart = std::string::npos;
    size_t open = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            open = std::string::npos;
        } else if (c == ';') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
            // The skip stops on the line break, which the loop's own ++i then steps over, so the
            // reset for a new line has to happen here too.
            open = std::string::npos;
        } else if (c == '[') {
            open = i;
        } else if (c == ']' && open != std::string::npos) {
            // The comparison includes both brackets and is exact: case and inner spaces count.
            if (std::string_view(text).substr(open, i + 1 - open) == header) {
                bodyStart = i + 1;
                break;
            }
        }
    }
    if (bodyStart == std::string::npos) return nullptr;
    size_t bodyEnd = text.find('[', bodyStart);
    if (bodyEnd == std::string::npos) bodyEnd = text.size();
    const std::string_view body = std::string_view(text).substr(bodyStart, bodyEnd - bodyStart);

    const size_t keyLen = std::strlen(key);
    size_t pos = 0;
    while (pos < body.size()) {
        if (body[pos] == '\r' || body[pos] == '\n') {
            ++pos;
            continue;
        }
        size_t lineEnd = body.find_first_of("\r\n", pos);
        if (lineEnd == std::string_view::npos) lineEnd = body.size();
        const std::string_view line = body.substr(pos, lineEnd - pos);
        pos = lineEnd;
        // The line holds at least one character, because line breaks were skipped above, so
        // line[0] is valid. pos already stands at the line's end, so each continue moves on.
        if (line[0] == ';') continue;
        if (line.substr(0, keyLen) != std::string_view(key, keyLen)) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;  // never read past the line
        // For "Size= 12" eq is 4 and v moves from 5 to 6, giving "12". Blanks at the end of the
        // line stay in the value.
        size_t v = eq + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        m_strValue.assign(line.substr(v));
        m_bHasValue = true;
        return m_strValue.c_str();
    }
    return nullptr;
}

// An empty value also yields the default, yet that read has already replaced the stored text, so a
// pointer from an earlier call is no longer valid.
const char* CIniReader::GetString(const char* section, const char* key, const char* defaultValue) {
    const char* value = ReadValue(section, key);
    if (value == nullptr || *value == '\0') return defaultValue;
    return value;
}
