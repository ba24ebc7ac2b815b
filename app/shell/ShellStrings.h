// Texts of the shell's own menus and dialogs in the two languages.
#pragma once

// The English or Italian text by the language in use.
const char* Tr(const char* english, const char* italian);
// Texts of the shell that the string table lacks; start-up registers them.
void RegisterShellStrings();
