#include "app/shell/ShellStrings.h"

#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

const char* Tr(const char* english, const char* italian) {
    return hx::primaryLanguage(g_nUiLanguage.load()) == 16 ? italian : english;
}

void RegisterShellStrings() {
    static const hx::StringEntry kShell[] = {
        {32808, "Save the active project\nSave", "Salva il progetto attivo\nSalva"},
        {32810, "Program preferences\nPreferences", "Preferenze del programma\nPreferenze"},
        {32811, "Razor tool\nRazor", "Strumento taglio\nTaglio"},
        {32812, "Extend the clip to the left\nExtend left", "Estendi la clip a sinistra\nEstendi a sinistra"},
        {32813, "Extend the clip to the right\nExtend right", "Estendi la clip a destra\nEstendi a destra"},
        {32933, "Move a group of clips\nGroup Move", "Sposta un gruppo di clip\nSposta gruppo"},
        {32912, "Group the selected clips\nGroup", "Raggruppa le clip selezionate\nRaggruppa"},
        {32913, "Ungroup the selected clips\nUngroup", "Separa le clip selezionate\nSepara"},
        {32916, "Export the current frame to an image file\nSingle frame", "Esporta il fotogramma corrente\nFotogramma singolo"},
        {32771, "Window presets\nWindows Presets", "Preset delle finestre\nPreset finestre"},
        {42769, "Show the trim window\nTrim Window", "Mostra la finestra di trim\nFinestra trim"},
        {42778, "Open External 3D Viewer\n", "Apri il visualizzatore 3D esterno\n"},
    };
    // Only where the table has no text of its own.
    for (const auto& e : kShell) {
        std::string existing;
        if (!hx::loadString(e.id, existing)) hx::registerStrings(&e, 1);
    }
}
