#include "app/shell/ShellStrings.h"

#include <iterator>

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
        {32812, "Extend the clip to the left\nExtend left",
         "Estendi la clip a sinistra\nEstendi a sinistra"},
        {32813, "Extend the clip to the right\nExtend right",
         "Estendi la clip a destra\nEstendi a destra"},
        {32933, "Move a group of clips\nGroup Move", "Sposta un gruppo di clip\nSposta gruppo"},
        {32912, "Group the selected clips\nGroup", "Raggruppa le clip selezionate\nRaggruppa"},
        {32913, "Ungroup the selected clips\nUngroup", "Separa le clip selezionate\nSepara"},
        {32916, "Export the current frame to an image file\nSingle frame",
         "Esporta il fotogramma corrente\nFotogramma singolo"},
        {32771, "Window presets\nWindows Presets", "Preset delle finestre\nPreset finestre"},
        {42769, "Show the trim window\nTrim Window", "Mostra la finestra di trim\nFinestra trim"},
        {42778, "Open External 3D Viewer\n", "Apri il visualizzatore 3D esterno\n"},
    };
    // Dialogs and windows of the shell, by their English wording.
    static const hx::TextPair kTexts[] = {
        {" Project Setup", " Impostazioni progetto"},
        {"Project Name", "Nome del progetto"},
        {"Project Dir", "Cartella del progetto"},
        {"Target Device", "Dispositivo di destinazione"},
        {"Target Format", "Formato di destinazione"},
        {"Audio Channels", "Canali audio"},
        {"2 Channels", "2 canali"},
        {"4 Channels", "4 canali"},
        {"8 Channels", "8 canali"},
        {"16 Channels", "16 canali"},
        {" WARNING:  All media files and project versions will NOT be COPIED in new project.",
         " ATTENZIONE: i file multimediali e le versioni del progetto NON saranno COPIATI nel "
         "nuovo progetto."},
        {"Back", "Indietro"},
        {"Save", "Salva"},
        {"Cancel", "Annulla"},
        {"Project Directory", "Cartella del progetto"},
        {"Invalid project name!\nThe name must not be empty and must not contain \"/\", \"\\\" or "
         "\"..\".",
         "Nome del progetto non valido!\nIl nome non deve essere vuoto e non deve contenere \"/\", "
         "\"\\\" o \"..\"."},
        {"System folder already Exist!", "La cartella esiste già!"},
        {"Warning", "Attenzione"},
        {"Restore project....", "Ripristino del progetto...."},
        {"Detected changes in the previous  program's session, \ndo  you want to restore project?",
         "Rilevate modifiche nella sessione precedente del programma,\nvuoi ripristinare il "
         "progetto?"},
        {"Options", "Opzioni"},
        {"Restore last Saved Project", "Ripristina l'ultimo progetto salvato"},
        {"Restore last Backup ", "Ripristina l'ultimo backup "},
        {"Restore", "Ripristina"},
        {"Restore backup", "Ripristina backup"},
        {"Backup Files", "File di backup"},
        {"Closing Application... Wait...", "Chiusura del programma... Attendere..."},
        {"Message Log", "Registro messaggi"},
        {"Trace All", "Traccia tutto"},
        {"Flush", "Svuota"},
        {"Normal", "Normale"},
        {"DMX Channels", "Canali DMX"},
        {"Trim Window", "Finestra di trim"},
        {"Timelines", "Timeline"},
        {"Repositories", "Repository"},
        {"VU Meters", "Indicatori VU"},
        {"Preview", "Anteprima"},
        {"Export", "Esporta"},
        {"Start", "Inizio"},
        {"Title", "Titolo"},
        {"Fixture Editor", "Editor fixture"},
        {"Live Settings", "Impostazioni live"},
        {"Timeline Device Settings", "Impostazioni dispositivo timeline"},
        {"Live inputs are not available in this build.",
         "Gli ingressi live non sono disponibili in questa versione."},
        {"Output devices are not available in this build; OK keeps the present format.",
         "I dispositivi di uscita non sono disponibili in questa versione; OK mantiene il formato "
         "attuale."},
        {"The fixture editor is not available in this build.",
         "L'editor delle fixture non è disponibile in questa versione."},
        {"Auto Tile", "Affianca automaticamente"},
        {"Load Preset", "Carica preset"},
        {"Save Current As..", "Salva corrente come.."},
        {"Set Current as Default", "Imposta corrente come predefinito"},
        {"Remove  Preset", "Rimuovi preset"},
    };
    hx::registerTextPairs(kTexts, std::size(kTexts));
    // Only where the table has no text of its own.
    for (const auto& e : kShell) {
        std::string existing;
        if (!hx::loadString(e.id, existing)) hx::registerStrings(&e, 1);
    }
}
