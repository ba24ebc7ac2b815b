/*
 * The primary language alone decides: 16 gives Italian, anything else English.
 */
#include "app/windows/LanguageText.h"

#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

const char* Tr(const char* english, const char* italian) {
    return hx::primaryLanguage(g_nUiLanguage.load()) == 16 ? italian : english;
}
