// Texts of the shell's own menus and dialogs in the two languages.
#pragma once

#include <string>
#include <vector>

#include "app/windows/LanguageText.h"

namespace hx {
struct SettingsNotice;
}

// Texts of the shell that the string table lacks; start-up registers them.
void RegisterShellStrings();
// A project file error of the model (English) in the language in use: the
// file's name stays, the wording around it follows the language.
std::string LocalizeProjectError(const std::string& english);
// The message of a project that could not be opened: what failed, why (in
// the language in use), and that the open project stays.
std::string ProjectOpenFailedText(const std::string& reason);
// What the settings store has to tell the operator (its file damaged and
// set aside, a setting another program kept from being saved).
std::string SettingsNoticeText(const hx::SettingsNotice& notice);
// The question at the open of a project some of whose listed timeline or
// repository files are missing: which, that the project keeps them, and
// whether to remove them from it.
std::string MissingFilesQuestion(const std::vector<std::string>& paths);
// The track-limit and other messages of the project files, in the language
// in use.
std::string LocalizeProjectMessage(const std::string& english);
