// The viewer's texts in English and Italian.
#pragma once

#include <QString>

// Registers the Italian of every text of the viewer (once).
void RegisterViewerStrings();
// english in the language in use.
QString VTr(const char* english);
