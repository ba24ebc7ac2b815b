/*
 * Chooses, applies and stores the user-interface language. The command line, the environment and
 * the language file are asked in that order; each answers 0 when it names no known language, and
 * English is the last resort. Applying a language sets g_nUiLanguage, which the string tables
 * read, and exchanges Qt's translator. Saving rewrites one key of an ini file and then applies the
 * language even if the write failed. The menu commands save first and then report, so their
 * message already appears in the new language.
 */
#include "platform/ui/UiLanguage.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/core/Paths.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// English until a choice is applied. Atomic because text lookups may read it on other threads; it
// guards no other data, so they can read it with relaxed order.
std::atomic<uint16_t> g_nUiLanguage{hx::kLangEnglish};

namespace {

constexpr const char* kLanguageFileName = "HalvexLanguage.ini";
constexpr const char* kSection = "Localization";
constexpr const char* kKey = "Language";
// The system's environment and profile reads use a 32-byte buffer.
constexpr size_t kMaxValueChars = 31;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Changes only A to Z and ignores the C locale, so the bytes of UTF-8 text pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequal(std::string_view a, std::string_view b) {
    return lower(a) == lower(b);
}

// Empty when the link cannot be read; LanguageFromFile then skips the installed file.
std::string programFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

// The kernel ends each argument with a NUL. The trailing ones are dropped and the rest become
// spaces, so the arguments "halvex" and "/lang:it" give "halvex /lang:it".
std::string processCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    for (char& c : raw)
        if (c == '\0') c = ' ';
    return raw;
}

// Lines of the language file, or none when it cannot be read.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // writeLanguageValue ends each line with "\r\n", so a "\r" kept here would be doubled at
        // every save.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Writes name only when it returns true. In "[Localization]" the closing bracket is at index 13,
// so 12 characters are taken from index 1. Text after the bracket is ignored.
bool sectionHeader(std::string_view line, std::string* name) {
    std::string_view t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    auto close = t.find(']');
    if (close == std::string_view::npos) return false;
    *name = std::string(trim(t.substr(1, close - 1)));
    return true;
}

// Splits at the first '=', so the value may contain more of them. Comment lines and lines without
// '=' return false and leave key and value untouched.
bool keyLine(std::string_view line, std::string* key, std::string* value) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') return false;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    *key = std::string(trim(t.substr(0, eq)));
    *value = std::string(trim(t.substr(eq + 1)));
    return true;
}

// Value of Localization/Language, empty when missing.
std::string readLanguageValue(const std::string& path) {
    std::string section, key, value;
    bool inSection = false;
    for (const auto& line : readLines(path)) {
        if (sectionHeader(line, &section)) {
            inSection = iequal(section, kSection);
            continue;
        }
        if (inSection && keyLine(line, &key, &value) && iequal(key, kKey)) {
            // A value in matching quotes loses them, as profile reads do.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            // An overlong value is cut here, while LanguageFromEnvironment ignores one entirely.
            if (value.size() > kMaxValueChars) value.resize(kMaxValueChars);
            // The first matching key decides, even when its value is empty.
            return value;
        }
    }
    return {};
}

// Sets Localization/Language, keeping every other line of the file. The new
// file replaces the old one only once it is completely written.
bool writeLanguageValue(const std::string& path, const std::string& value) {
    std::vector<std::string> lines = readLines(path);
    std::string section, key, old;
    bool inSection = false, done = false;
    // Index at which a new entry would be inserted: after the section's header or its last
    // non-blank line, -1 without a section. With "[Localization]", "Foo=1", a blank line and
    // "[Other]" it ends as 2, so the entry goes before the blank line.
    int sectionEnd = -1;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        if (sectionHeader(lines[i], &section)) {
            // The section ended without the key. Only the first matching section is edited, which
            // is also the first one the reader looks in.
            if (inSection) break;
            inSection = iequal(section, kSection);
            if (inSection) sectionEnd = static_cast<int>(i) + 1;
            continue;
        }
        if (inSection) {
            if (keyLine(lines[i], &key, &old) && iequal(key, kKey)) {
                lines[i] = std::string(kKey) + "=" + value;
                done = true;
            } else if (!trim(lines[i]).empty()) {
                sectionEnd = static_cast<int>(i) + 1;
            }
        }
    }
    if (!done) {
        std::string entry = std::string(kKey) + "=" + value;
        if (sectionEnd >= 0) {
            lines.insert(lines.begin() + sectionEnd, entry);
        } else {
            lines.push_back(std::string("[") + kSection + "]");
            lines.push_back(entry);
        }
    }
    // In the same folder, so the rename stays within one file system and replaces the old file in
    // one step. The process id keeps two running copies from writing to the same temporary file.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (const auto& l : lines) out << l << "\r\n";
        // Buffered output can fail as late as here, for instance on a full disk, so the stream is
        // tested after the flush. The enclosing block closes the file before the rename.
        out.flush();
        if (!out) {
            out.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

void applyLanguage(uint16_t id) {
    // The string tables follow g_nUiLanguage; windows built from now on use
    // it. Number and date formats stay as they are: the program's files and
    // texts use the C conventions whatever the language.
    g_nUiLanguage.store(id);
    hx::installQtTranslations(id);
}

}  // namespace

// The whole trimmed name must match: " Italiano " gives 1040, while "en-US" or "1040" gives 0.
uint16_t ParseLanguageName(std::string_view text) {
    std::string name = lower(trim(text));
    for (const char* n : {"it", "ita", "italian", "italiano"})
        if (name == n) return hx::kLangItalian;
    for (const char* n : {"en", "eng", "english", "enu"})
        if (name == n) return hx::kLangEnglish;
    return 0;
}

// Tries the spellings in list order, not in the order typed, and looks at the first occurrence of
// each. An unknown value does not end the search: "/lang:fr -lang=it" finds "fr", gets 0, and goes
// on to "-lang=", which gives Italian.
uint16_t LanguageFromCommandLine(std::string_view commandLine) {
    std::string line = lower(commandLine);
    for (const char* sw : {"/lang:", "-lang:", "/lang=", "-lang="}) {
        auto pos = line.find(sw);
        if (pos == std::string::npos) continue;
        size_t start = pos + std::strlen(sw);
        size_t end = start;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '"')
            ++end;
        if (uint16_t id = ParseLanguageName(std::string_view(line).substr(start, end - start)))
            return id;
    }
    if (line.find("/italian") != std::string::npos || line.find("-italian") != std::string::npos)
        return hx::kLangItalian;
    return 0;
}

uint16_t LanguageFromCommandLine() {
    return LanguageFromCommandLine(processCommandLine());
}

uint16_t LanguageFromEnvironment() {
    const char* value = std::getenv("HALVEX_LANG");
    if (value == nullptr) return 0;
    // Up to 31 characters are accepted; a longer value counts as not set.
    if (std::strlen(value) > kMaxValueChars) return 0;
    return ParseLanguageName(value);
}

void GetLanguageFilePath(const hx::LanguageFile& file, std::string* out) {
    if (out == nullptr) return;
    *out = file.folder + "/" + kLanguageFileName;
}

// The installed file is read only if the user's own file does not exist. A user file with a
// missing or unknown value gives 0 and does not lead to the installed one. With neither file the
// value is empty, which also gives 0.
uint16_t LanguageFromFile(const hx::LanguageFile& file) {
    std::string path;
    GetLanguageFilePath(file, &path);
    std::error_code ec;
    // A user who never chose reads the file installed beside the program.
    if (!file.installedFolder.empty() && !std::filesystem::exists(path, ec))
        path = file.installedFolder + "/" + kLanguageFileName;
    return ParseLanguageName(readLanguageValue(path));
}

// Before the application object exists this sets the language of the string tables only. Qt's own
// texts then need another installQtTranslations call once there is one.
void SelectUiLanguage(const hx::LanguageFile& file) {
    applyLanguage(hx::chooseUiLanguage(file, processCommandLine()));
}

int SaveUiLanguage(const hx::LanguageFile& file, uint16_t languageId) {
    // Any id that is not Italian is saved and applied as English, so the file holds either "it" or
    // "en".
    bool italian = hx::primaryLanguage(languageId) == hx::primaryLanguage(hx::kLangItalian);
    if (!italian) languageId = hx::kLangEnglish;
    std::string path;
    GetLanguageFilePath(file, &path);
    // Nothing is written when the folder cannot be made. The result reports the write alone: after
    // a 0 the language still holds for this run but is not remembered.
    bool written =
        hx::makeUserFolder(hx::folderPart(path)) && writeLanguageValue(path, italian ? "it" : "en");
    applyLanguage(languageId);
    return written ? 1 : 0;
}

int ShowResourceMessage(QWidget* owner, unsigned textId, unsigned captionId, unsigned type) {
    std::string text = hx::loadString(textId);
    std::string caption = hx::loadString(captionId);
    // An empty text is treated like a missing one, and the box names the id instead of appearing
    // blank. The longest such message has 37 characters, so it fits the buffer.
    if (text.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Resource string %u not found.", textId);
        text = buf;
    }
    if (caption.empty()) caption = "Halvex";
    return hx::messageBox(owner, text, caption, type);
}

namespace hx {

LanguageFile userLanguageFile() {
    return {userFolder(UserFolder::Config), ::programFolder()};
}

// The first source with a known language wins: "/lang:en" beats HALVEX_LANG=it, and an unknown
// name in one source passes the question to the next.
uint16_t chooseUiLanguage(const LanguageFile& file, std::string_view commandLine) {
    uint16_t id = LanguageFromCommandLine(commandLine);
    if (id == 0) id = LanguageFromEnvironment();
    if (id == 0) id = LanguageFromFile(file);
    if (id == 0) id = kLangEnglish;
    return id;
}

void installLanguageCommands(CommandTarget& app, LanguageFile file,
                             std::function<QWidget*()> mainWindow) {
    // Each handler below holds its own copy of this lambda, and with it of file and mainWindow, so
    // nothing refers to this function's arguments after it returns. The owner window is asked for
    // when the command runs.
    auto choose = [file = std::move(file), mainWindow = std::move(mainWindow)](uint16_t id) {
        SaveUiLanguage(file, id);
        ShowResourceMessage(mainWindow ? mainWindow() : nullptr, str::LANGUAGE_SAVED,
                            str::LANGUAGE_CAPTION, mb::ICONINFORMATION);
    };
    app.onCommand(cmd::LANG_ENGLISH, [choose] { choose(kLangEnglish); });
    app.onCommand(cmd::LANG_ITALIAN, [choose] { choose(kLangItalian); });
    // The check marks compare primary languages: 1033 gives 9 and 1040 gives 16.
    app.onUpdateUi(cmd::LANG_ENGLISH,
                   [](CommandUi& ui) { ui.checked = primaryLanguage(g_nUiLanguage.load()) == 9; });
    app.onUpdateUi(cmd::LANG_ITALIAN,
                   [](CommandUi& ui) { ui.checked = primaryLanguage(g_nUiLanguage.load()) == 16; });
}

}  // namespace hx

namespace hx {

bool installQtTranslations(uint16_t languageId) {
    // Qt's own texts (the standard Yes / No / Cancel buttons, file chooser):
    // Debian's translations of Qt, loaded once an application exists.
    static QTranslator* installed = nullptr;
    if (QCoreApplication::instance() == nullptr) return false;
    // The old translator is removed before anything is loaded, so repeated calls never stack two.
    // It must leave the application before it is deleted.
    if (installed != nullptr) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    // Qt's built-in texts are English, so every other language needs no translator and counts as
    // success.
    if (primaryLanguage(languageId) != primaryLanguage(kLangItalian)) return true;
    auto* t = new QTranslator;
    if (!t->load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // With the old translator already gone, a failed load leaves Qt's texts in English.
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    // Qt does not take ownership of a translator, so the pointer is kept for the next switch to
    // remove and delete.
    installed = t;
    return true;
}

}  // namespace hx
