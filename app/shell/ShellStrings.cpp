/*
 * Supplies the shell's wording in English and Italian. RegisterShellStrings hands fixed texts to
 * the string table, and the other functions build whole messages on demand. Errors about project
 * files arrive as finished English sentences, so LocalizeProjectError recognises them by pattern
 * and carries names and numbers over into the Italian sentence. ProjectOpenFailedText and
 * LocalizeProjectMessage both rely on it. Text that matches no pattern comes back in English, so
 * an unknown error is still shown. Notices with placeholders pass through Tr for the language and
 * then through Fill for the values.
 */
#include "app/shell/ShellStrings.h"

#include <iterator>
// GCC 12 at -O1 with the sanitizers reports std::regex's own matcher state
// as maybe uninitialised (a false positive inside the library's headers).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <utility>

#include "platform/registry/SettingsStore.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace {
// text with "%1" replaced by one and "%2" by two (in one pass: what they
// bring in is not looked at again).
std::string Fill(const std::string& text, const std::string& one, const std::string& two = {}) {
    // Built separately so that the template is only read. A template without placeholders comes
    // back unchanged.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test keeps a '%' at the very end from reading past the text. A '%' followed
        // by anything but 1 or 2 is copied as it stands, so "50% of %1" loses nothing.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            // The increment steps onto the digit and the loop then steps past it. In "a%2b" the
            // '%' is at 1, the digit at 2, and copying goes on with 'b' at 3.
            out += text[++i] == '1' ? one : two;
            continue;
        }
        out += text[i];
    }
    return out;
}
}  // namespace

// Covers two kinds of text: numbered strings, added only where the id has none, and pairs found by
// their English wording, which are registered in one go.
void RegisterShellStrings() {
    // Each text has two parts split by a line break, a description and a short label, and a
    // translation has to keep that break. Both tables are static, so the pointers handed over stay
    // valid for the whole run.
    static const hx::StringEntry kShell[] = {
        {32808, "Save the active project\nSave", "Salva il progetto attivo\nSalva"},
        {32810, "Program preferences\nPreferences", "Preferenze del programma\nPreferenze"},
        {32811, "Razor tool\nRazor", "Strumento taglio\nTaglio"},
        {32908, "Variable Speed Change\nVariable Speed",
         "Cambio di velocità variabile\nVelocità variabile"},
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
        {"Auto Tile", "Affianca automaticamente"},
        {"Load Preset", "Carica preset"},
        {"Save Current As..", "Salva corrente come.."},
        {"Set Current as Default", "Imposta corrente come predefinito"},
        {"Remove Preset", "Rimuovi preset"},
    };
    // The English halves repeat the dialogs' wording to the letter, including outer blanks as in "
    // Project Setup" and "Restore last Backup ". Whoever rewords a dialog has to change its pair
    // here too.
    hx::registerTextPairs(kTexts, std::size(kTexts));
    // Only where the table has no text of its own.
    for (const auto& e : kShell) {
        std::string existing;
        // Entries go in one at a time, because some ids may already have a text while others do
        // not. The text itself is not used, only whether one was found.
        if (!hx::loadString(e.id, existing)) hx::registerStrings(&e, 1);
    }
}

// Tries two shapes in turn: a quoted file name with "is damaged:" and a reason, then complete
// sentences. The patterns depend on the exact English wording, so a message changed where it is
// produced has to be changed here as well, or it stays English.
std::string LocalizeProjectError(const std::string& english) {
    // 16 is the primary language id of Italian. For other languages the function returns here,
    // before the patterns below are built; being static, they are compiled once, on the first
    // Italian message.
    if (hx::primaryLanguage(g_nUiLanguage.load()) != 16 || english.empty()) return english;
    // Why a file is damaged: fixed wordings and those that carry a number.
    static const std::pair<std::regex, const char*> kWhy[] = {
        {std::regex("the header is missing"), "manca l'intestazione"},
        {std::regex("the header size (-?[0-9]+) is not valid"),
         "la dimensione $1 dell'intestazione non è valida"},
        {std::regex("the file ends inside its header"), "il file finisce dentro l'intestazione"},
        {std::regex("it is not a project file"), "non è un file di progetto"},
        {std::regex("the timeline and repository counts do not fit the file"),
         "il numero di timeline e repository non è compatibile con il file"},
        {std::regex("the file ends inside its entry list"),
         "il file finisce dentro l'elenco dei file"},
        {std::regex("an entry of the file list has a size of (-?[0-9]+)"),
         "una voce dell'elenco dei file ha dimensione $1"},
        {std::regex("the entry (\".*\") is not a valid file name"),
         "la voce $1 non è un nome di file valido"},
        {std::regex("a video mode block is damaged"), "un blocco dei modi video è danneggiato"},
    };
    // Translates only the reason inside a "damaged" message. regex_match demands that the pattern
    // cover the whole text, so the replacement leaves no English remains around it. "the header
    // size -5 is not valid" becomes "la dimensione -5 dell'intestazione non è valida".
    auto why = [](const std::string& text) {
        for (const auto& [re, it] : kWhy)
            if (std::regex_match(text, re)) return std::regex_replace(text, re, it);
        // An unknown reason stays English inside the Italian sentence, so the detail is not lost.
        return text;
    };
    // Holds positions inside english rather than copies, so it may be used only while that string
    // exists.
    std::smatch m;
    // The first group keeps the quotes and the second leaves out the final full stop, which is
    // added again below. For "show" is damaged: the entry "a/b" is not a valid file name. the
    // first group tries the longest quoted stretch, then backs off to "show", since only there
    // does "is damaged:" follow.
    static const std::regex damaged("(\".*\") is damaged: (.*)\\.");
    if (std::regex_match(english, m, damaged))
        return m[1].str() + " è danneggiato: " + why(m[2].str()) + ".";
    // $1 and $2 stand for the groups in the English pattern. The last entry uses only $2, the file
    // name: its first group is the English word timeline or repository, which the Italian sentence
    // leaves out. Full stops are escaped, as a bare one would match any character.
    static const std::pair<std::regex, const char*> kWhole[] = {
        {std::regex("(\".*\") cannot be read\\."), "$1 non può essere letto."},
        {std::regex("(\".*\") does not lie in a project folder\\."),
         "$1 non si trova in una cartella di progetto."},
        {std::regex("The folder of (\".*\") is too long\\."), "La cartella di $1 è troppo lunga."},
        {std::regex("Cannot read the timeline file (\".*\")\\."),
         "Impossibile leggere il file di timeline $1."},
        {std::regex("Cannot read the repository file (\".*\")\\."),
         "Impossibile leggere il file di repository $1."},
        {std::regex("The timeline file (\".*\") is damaged; nothing was changed\\."),
         "Il file di timeline $1 è danneggiato; nulla è stato modificato."},
        {std::regex("The repository file (\".*\") is damaged; nothing was changed\\."),
         "Il file di repository $1 è danneggiato; nulla è stato modificato."},
        {std::regex("The (timeline|repository) file (\".*\") is damaged: its counts ask for far "
                    "more memory than a file of its size can hold; nothing was changed\\."),
         "Il file $2 è danneggiato: i suoi conteggi chiedono molta più memoria di quanta ne possa "
         "contenere un file di quella dimensione; nulla è stato modificato."},
    };
    // The first pattern that covers the entire message decides. A sentence with extra text before
    // or after it does not match.
    for (const auto& [re, it] : kWhole)
        if (std::regex_match(english, re)) return std::regex_replace(english, re, it);
    return english;
}

// Puts together the general failure text, the reason on a line of its own and the assurance about
// the open project. The reason is expected in English, since it is translated here.
std::string ProjectOpenFailedText(const std::string& reason) {
    std::string text = hx::loadString(57645);
    // Without this test an empty reason would leave a blank line in the message.
    if (!reason.empty()) {
        text += '\n';
        text += LocalizeProjectError(reason);
    }
    text += "\n";
    text += Tr("The project that was open stays open.", "Il progetto aperto resta aperto.");
    return text;
}

// In each text %1 is the path of the settings file, while the meaning of %2, taken from n.detail,
// changes with the kind. A translation may place the two in any order, because Fill goes by number
// and not by position.
std::string SettingsNoticeText(const hx::SettingsNotice& n) {
    using Kind = hx::SettingsNotice::Kind;
    switch (n.kind) {
    // Here the detail is the name under which the damaged file was put aside.
    case Kind::SetAside:
        return Fill(Tr("The settings file\n%1\nwas damaged. It has been set aside as\n%2\nand the "
                       "program starts with its default settings.",
                       "Il file delle impostazioni\n%1\nera danneggiato. È stato messo da parte "
                       "come\n%2\ne il programma parte con le impostazioni predefinite."),
                    n.path, n.detail);
    // Here the detail is the reason why the file could not be put aside, shown in brackets.
    case Kind::Unusable:
        return Fill(
            Tr("The settings file\n%1\nis damaged and could not be set aside (%2).\nThe "
               "program runs with its default settings and cannot save them.",
               "Il file delle impostazioni\n%1\nè danneggiato e non è stato possibile "
               "metterlo da parte (%2).\nIl programma usa le impostazioni predefinite e non "
               "può salvarle."),
            n.path, n.detail);
    // From this kind on, the detail names the setting concerned.
    case Kind::Locked:
        return Fill(Tr("The settings file\n%1\nis held by another program: the setting %2 could "
                       "not be saved.\nSettings changed while that program holds the file are "
                       "not kept.",
                       "Il file delle impostazioni\n%1\nè bloccato da un altro programma: non è "
                       "stato possibile salvare l'impostazione %2.\nLe impostazioni cambiate "
                       "mentre quel programma blocca il file non vengono conservate."),
                    n.path, n.detail);
    case Kind::NotRead:
        return Fill(
            Tr("The settings file\n%1\ncould not be read: the setting %2 is not known.\nThe "
               "program uses its default meanwhile and does not store it in its place.",
               "Non è stato possibile leggere il file delle impostazioni\n%1\n"
               "L'impostazione %2 non è nota.\nNel frattempo il programma usa il valore "
               "predefinito e non lo salva al suo posto."),
            n.path, n.detail);
    // Leaves the switch for the return below, which also answers for a value that none of the
    // cases names. With no default label, a compiler can warn when a new Kind is not handled.
    case Kind::NotSaved: break;
    }
    // %2 comes before %1 in this text; the arguments still go in as path, then detail.
    return Fill(Tr("The setting %2 could not be saved in the settings file\n%1\nSettings "
                   "changed now may not be kept.",
                   "Non è stato possibile salvare l'impostazione %2 nel file delle "
                   "impostazioni\n%1\nLe impostazioni cambiate ora potrebbero non essere "
                   "conservate."),
                n.path, n.detail);
}

std::string MissingFilesQuestion(const std::vector<std::string>& paths) {
    std::string list;
    // Each path ends with its own line break, and the text has another after %1. Two files thus
    // give two lines and then an empty one before the explanation.
    for (const std::string& p : paths) list += p + "\n";
    // Fill does not look again at what it inserts, so a path that contains "%1" appears as it is.
    // An empty list still produces the question, only without names.
    return Fill(Tr("These files of the project were not found:\n\n%1\nThe project keeps them "
                   "in its list and opens them again once the files are back.\n\nRemove them "
                   "from the project?",
                   "Questi file del progetto non sono stati trovati:\n\n%1\nIl progetto li "
                   "mantiene nel suo elenco e li riapre quando i file tornano al loro posto.\n\n"
                   "Rimuoverli dal progetto?"),
                list);
}

// Handles one fixed message itself and passes the rest to LocalizeProjectError. The comparison is
// exact, line break included, so the wording here must stay equal to the one used where the
// message is raised.
std::string LocalizeProjectMessage(const std::string& english) {
    if (english ==
        "This project has been created with a different program version.\nCannot load timeline "
        "data!")
        return Tr(
            english.c_str(),
            "Questo progetto è stato creato con un'altra versione del programma.\nImpossibile "
            "caricare i dati della timeline!");
    // Also the way for plain text that is no known error: it comes back unchanged.
    return LocalizeProjectError(english);
}
