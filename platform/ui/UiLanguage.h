// User-interface language: English (1033) or Italian (1040), chosen once at
// start-up from the command line, then HALVEX_LANG, then the language file
// "HalvexLanguage.ini" in the user's config folder (one installed beside the
// program stands for it until the user chooses), else English; the two
// language commands store a new choice in the user's file, which windows
// built later pick up. Each user, never the installation, keeps a choice.
// The functions that read or write the file are handed where it is (a
// LanguageFile): the program hands the user's (userLanguageFile()), a test a
// folder of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace hx {
// Where a language choice is kept: the file "HalvexLanguage.ini" in folder.
// Until that file exists, the one in installedFolder (the program's own
// folder) stands for it; an empty installedFolder has no stand-in.
struct LanguageFile {
    std::string folder;
    std::string installedFolder;
};
// The user's: their config folder, with the file installed beside the
// running program standing in.
LanguageFile userLanguageFile();
}  // namespace hx

// The language in use; only its primary language (low 10 bits) is tested.
extern std::atomic<uint16_t> g_nUiLanguage;

// 1040, 1033, or 0 when text names neither language. Surrounding white space
// and case are ignored.
uint16_t ParseLanguageName(std::string_view text);
// The process's own command line (/proc/self/cmdline, arguments joined by
// blanks), or the given line.
uint16_t LanguageFromCommandLine();
uint16_t LanguageFromCommandLine(std::string_view commandLine);
// HALVEX_LANG; a value of more than 31 characters is ignored.
uint16_t LanguageFromEnvironment();
// Section Localization, key Language of the language file (or of its
// stand-in while it does not exist).
uint16_t LanguageFromFile(const hx::LanguageFile& file);
void GetLanguageFilePath(const hx::LanguageFile& file, std::string* out);
// Chooses and applies the language; the second step of start-up.
void SelectUiLanguage(const hx::LanguageFile& file);
// Stores the choice in the language file ("it" for Italian, "en" for every
// other id) and applies it. Returns non-zero when the file was written; the
// language changes for this run either way.
int SaveUiLanguage(const hx::LanguageFile& file, uint16_t languageId);
// Message box from two string-table entries (missing text: "Resource string
// %u not found.", missing caption: "Halvex").
int ShowResourceMessage(QWidget* owner, unsigned textId, unsigned captionId, unsigned type);

namespace hx {

class CommandTarget;

// The choice SelectUiLanguage makes for a given command line: command line,
// then HALVEX_LANG, then the language file, else English. Applies nothing.
uint16_t chooseUiLanguage(const LanguageFile& file, std::string_view commandLine);

// Loads Qt's own translations (standard buttons and choosers) for the
// language, or removes them for English. Needs the application object; false
// when there is none or Qt's Italian translation is not installed. Applying a
// language does it too.
bool installQtTranslations(uint16_t languageId);

// Registers the language commands on the application target: 33850
// "English" and 33851 "Italiano" store the choice in file and show the
// restart notice (owner: mainWindow(), or none); their check marks follow
// g_nUiLanguage at once.
void installLanguageCommands(CommandTarget& app, LanguageFile file,
                             std::function<QWidget*()> mainWindow = {});

}  // namespace hx
