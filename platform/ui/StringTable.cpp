/*
 * Keeps two process-wide maps behind one reader/writer lock: texts by id, and Italian texts by
 * their English wording. The built-in entries are loaded at first use and registrations are
 * written over them. Lookups share the lock and hand out copies, so no result points into the maps
 * once the lock is gone. loadString and translateText read the current language on each call, so a
 * switch shows at the next lookup.
 */
#include "platform/ui/StringTable.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/ui/StringTableData.h"
#include "platform/ui/UiLanguage.h"

namespace hx {

namespace {

struct Texts {
    std::string english;
    // Empty when the entry gave a null Italian text. An Italian text of length zero is a value and
    // is used as it stands.
    std::optional<std::string> italian;
};

struct Table {
    std::shared_mutex mutex;
    std::unordered_map<uint32_t, Texts> texts;
    std::unordered_map<std::string, std::string> pairs;  // English -> Italian

    // Needs no lock: it runs inside the initialisation of the static in table(), which C++ lets
    // one thread do while others wait.
    Table() {
        for (size_t i = 0; i < detail::kBuiltinStringCount; ++i) add(detail::kBuiltinStrings[i]);
    }
    void add(const StringEntry& e) {
        Texts t;
        // A null English text is stored as an empty one, so its id still counts as found.
        t.english = e.english != nullptr ? e.english : "";
        if (e.italian != nullptr) t.italian = e.italian;
        texts[e.id] = std::move(t);
    }
};

Table& table() {
    static Table t;
    return t;
}

// Regional ids count too: 1040 and 2064 both have 16 in their low 10 bits.
bool isItalian(uint16_t langId) {
    return primaryLanguage(langId) == primaryLanguage(kLangItalian);
}

}  // namespace

void registerStrings(const StringEntry* entries, size_t count) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    for (size_t i = 0; i < count; ++i) t.add(entries[i]);
}

void registerTextPairs(const TextPair* pairs, size_t count) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    for (size_t i = 0; i < count; ++i)
        if (pairs[i].english != nullptr && pairs[i].italian != nullptr)
            t.pairs[pairs[i].english] = pairs[i].italian;
}

std::optional<std::string> italianOf(std::string_view english) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.pairs.find(std::string(english));
    if (it == t.pairs.end()) return std::nullopt;
    return it->second;
}

std::string translateText(std::string_view english) {
    if (!isItalian(g_nUiLanguage.load(std::memory_order_relaxed))) return std::string(english);
    if (auto it = italianOf(english)) return *it;
    // A count and its unit ("10 Seconds", "2 Frame"): the unit's pair.
    size_t digits = 0;
    while (digits < english.size() &&
           (std::isdigit(static_cast<unsigned char>(english[digits])) || english[digits] == '.' ||
            english[digits] == ','))
        ++digits;
    // For "10 Seconds" digits is 2, the space is at index 2, and "Seconds" is looked up; "10 " is
    // put back in front. The size test rejects "10 ", which has no unit. Without a pair for the
    // unit the text is returned unchanged.
    if (digits > 0 && digits + 1 < english.size() && english[digits] == ' ')
        if (auto unit = italianOf(english.substr(digits + 1)))
            return std::string(english.substr(0, digits + 1)) + *unit;
    return std::string(english);
}

std::optional<std::string> findString(uint32_t id, uint16_t langId) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.texts.find(id);
    if (it == t.texts.end()) return std::nullopt;
    if (isItalian(langId)) return it->second.italian;
    return it->second.english;
}

bool loadString(uint32_t id, std::string& out) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.texts.find(id);
    if (it == t.texts.end()) return false;
    if (isItalian(g_nUiLanguage.load(std::memory_order_relaxed)) && it->second.italian)
        out = *it->second.italian;
    else
        out = it->second.english;
    return true;
}

std::string loadString(uint32_t id) {
    std::string s;
    loadString(id, s);
    return s;
}

std::string statusTextOf(std::string_view text) {
    auto nl = text.find('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(0, nl));
}

// In "Timeline Zoom\nZoom" the break is at index 13, so the tool tip starts at 14. A text that
// ends with the break has an empty tool tip.
std::string toolTipOf(std::string_view text) {
    auto nl = text.find('\n');
    return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

}  // namespace hx
