/*
 * Supplies the recode tool's wording in English and Italian by two routes. Numbered texts are
 * searched in a table at each request, in the language g_nUiLanguage holds at that moment. The
 * dialog's wording is instead handed over as English and Italian pairs to the shared string
 * tables, which must happen before the dialog is translated. Status texts go through the numbered
 * route.
 */
#include "tools/recode/RecodeStrings.h"

#include <iterator>

#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "tools/recode/ConvList.h"

namespace {

// One numbered text. The English wording must be present because it is the fallback, while the
// Italian one may be null.
struct Entry {
    uint32_t id;
    const char* english;
    const char* italian;
};

// The ids must agree with the recode_str constants, since an id without a row yields an empty
// text. Row 57738 is a format string, so both wordings have to keep its single %d.
constexpr Entry kTexts[] = {
    {1000, "Load list from disk", "Carica lista da disco"},
    {1001, "Save list to disk", "Salva lista su disco"},
    {1002, "Clear file list", "Svuota lista file"},
    {1003, "Recue selected file ", "Rimetti in coda il file selezionato"},
    {1004, "Delete selected file ", "Elimina file selezionato"},
    {1005, "Add file to list", "Aggiungi file alla lista"},
    {1006, "Recode Format Setup", "Impostazione formato recode"},
    {1007, "Browse", "Sfoglia"},
    {1008, "Goto folder", "Vai alla cartella"},
    {1009, "Stop Recode", "Ferma recode"},
    {1010, "Start Recode", "Avvia recode"},
    {57732, "Opens Audio/Video File", "Apre file audio/video"},
    {57733, "HalvexRecode v26.6", "HalvexRecode v26.6"},
    {57734, "Status", "Stato"},
    {57735, "File", "File"},
    {57736, "Source Path", "Percorso sorgente"},
    {57737, "Conversion Warning", "Attenzione conversione"},
    {57738, "Selected first %d clips Only!", "Selezionate solo le prime %d clip!"},
    {57739, "Open destination Folder", "Apri cartella destinazione"},
    {57740, "Video Source Files", "File video sorgente"},
    {57741, "Load list from file", "Carica lista da file"},
    {57742, "Save list to file", "Salva lista su file"},
    {57743, "Success", "Completato"},
    {57744, "Error", "Errore"},
    {57745, "Analizing..", "Analisi.."},
    {57746, "Encoding Audio..", "Codifica audio.."},
    {57747, "Encoding Video..", "Codifica video.."},
    {57748, "Waiting", "In attesa"},
    {57749, "Multimedia Files", "File multimediali"},
    {57772, "Halvexrecode FileList (.RECO)", "Lista file HalvexRecode (.RECO)"},
    {57773, "Halvexrecode FileList *.RECO", "Lista file HalvexRecode *.RECO"},
};

// The dialog's wording.
constexpr hx::TextPair kPairs[] = {
    {"Source", "Sorgente"},
    {"Num", "N."},
    {"%s    Total Files:%03d   Processed:%03d   Errors:%03d",
     "%s    File totali:%03d   Elaborati:%03d   Errori:%03d"},
    {"GO", "Vai"},
    {"Browse", "Sfoglia"},
    {"Start Recode", "Avvia recode"},
    {"Stop", "Ferma"},
    {"Exit", "Esci"},
    {"Recoding Info", "Info recode"},
    {"Target Format", "Formato target"},
    {"Current Settings", "Impostazioni correnti"},
    {"Settings", "Impostazioni"},
    {"Add", "Aggiungi"},
    {"Remove", "Rimuovi"},
    {"Save List", "Salva lista"},
    {"Load List", "Carica lista"},
    {"Output Dir", "Cartella output"},
    {"Recue", "Rimetti in coda"},
    {"Clear List", "Svuota lista"},
    {"Select Clips In Error", "Seleziona clip in errore"},
    {"Select All", "Seleziona tutto"},
    {"Get Source File Info", "Info file sorgente"},
    {"Find Source File ...", "Trova file sorgente ..."},
    {"Open with external App ...", "Apri con app esterna ..."},
    {"No recode format available", "Nessun formato di recode disponibile"},
    {"The recode tool cannot hear the main program: its link's port is in use by another "
     "program. Converted files are still reported to it.",
     "Lo strumento di recode non riceve il programma principale: la porta del suo collegamento "
     "è usata da un altro programma. I file convertiti gli vengono comunque segnalati."},
    {"The output folder does not exist: ", "La cartella di output non esiste: "},
    {"The list cannot be read: ", "Impossibile leggere la lista: "},
    {"The list shown is kept.", "La lista mostrata resta invariata."},
    {"The list cannot be saved: ", "Impossibile salvare la lista: "},
};

}  // namespace

// Only the primary languages are compared, so a regional variant of Italian gets the Italian
// wording too. With Italian set, 57748 gives "In attesa"; with any other language it gives
// "Waiting".
std::string RecodeText(uint32_t id) {
    const bool italian =
        hx::primaryLanguage(g_nUiLanguage.load()) == hx::primaryLanguage(hx::kLangItalian);
    // The first row with the id wins, so rows may stand in any order but a repeated id would hide
    // the later row.
    for (const Entry& e : kTexts)
        if (e.id == id) return italian && e.italian ? e.italian : e.english;
    return {};
}

// The pairs are constants that last as long as the program, so the pointer passed on stays valid.
// In a pair that holds a format, such as the file totals, both wordings must keep the same
// conversions in the same order.
void RegisterRecodeTexts() {
    hx::registerTextPairs(kPairs, std::size(kPairs));
}

std::string StatusText(int status) {
    switch (status) {
    case kConvAnalysing: return RecodeText(recode_str::STATUS_ANALYSING);
    case kConvAudio: return RecodeText(recode_str::STATUS_AUDIO);
    case kConvEncoding: return RecodeText(recode_str::STATUS_VIDEO);
    case kConvSuccess: return RecodeText(recode_str::STATUS_SUCCESS);
    case kConvError: return RecodeText(recode_str::STATUS_ERROR);
    // A status without a case of its own reads as waiting, so a new status needs a case here to be
    // told apart.
    default: return RecodeText(recode_str::STATUS_WAITING);
    }
}
