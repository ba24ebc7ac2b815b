// A text of a window in the language in use, for windows whose few texts the
// string table and the dialogs' text pairs do not hold.
#pragma once

// The English or Italian text by the language in use.
const char* Tr(const char* english, const char* italian);
