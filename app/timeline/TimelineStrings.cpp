#include "app/timeline/TimelineStrings.h"

#include <filesystem>
#include <iterator>
#include <mutex>

#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace {
bool Italian() {
    return hx::primaryLanguage(g_nUiLanguage.load()) == hx::primaryLanguage(hx::kLangItalian);
}
std::string FileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}
}  // namespace

void RegisterTimelineStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {"Timeline Edit/Info", "Modifica/Info timeline"},
            {"FileName", "Nome file"},
            {"Title", "Titolo"},
            {"Note", "Nota"},
            {"Start Time", "Ora di inizio"},
            {"Duration", "Durata"},
            {"Info", "Informazioni"},
            {"OK", "OK"},
            {"Cancel", "Annulla"},
            {"File already Exist!", "Il file esiste già!"},
            {"Warning", "Attenzione"},
            {"Error", "Errore"},
            {"Timeline already open!", "Timeline già aperta!"},
            {"Open existing timeline from file", "Apri una timeline esistente da file"},
            {"Export multicam timeline", "Esporta timeline multicamera"},
            {"Import multicam timeline", "Importa timeline multicamera"},
            {"Import From \"HDMX\" file", "Importa da file \"HDMX\""},
            {"Create New timeline", "Crea nuova timeline"},
            {"Play Loop", "Riproduzione in loop"},
            {"Previous segment", "Segmento precedente"},
            {"Back 1 Frame", "Indietro di 1 fotogramma"},
            {"Play/Stop", "Riproduci/Ferma"},
            {"Forward 1 Frame", "Avanti di 1 fotogramma"},
            {"Next segment", "Segmento successivo"},
            {"Set Mark In", "Imposta Mark In"},
            {"Set Mark Out", "Imposta Mark Out"},
            {"Go to Mark In", "Vai a Mark In"},
            {"Go to Mark Out", "Vai a Mark Out"},
            {"Find Prev", "Trova precedente"},
            {"Find Next", "Trova successivo"},
            {"Find All", "Trova tutti"},
            {"Zoom In", "Ingrandisci"},
            {"Zoom Out", "Riduci"},
            {"Scale", "Scala"},
            {"5 minutes", "5 minuti"},
            {"2 minutes", "2 minuti"},
            {"1 minute", "1 minuto"},
            {"20 seconds", "20 secondi"},
            {"10 seconds", "10 secondi"},
            {"4 seconds", "4 secondi"},
            {"2 seconds", "2 secondi"},
            {"1 second", "1 secondo"},
            {"15 frames", "15 fotogrammi"},
            {"12 frames", "12 fotogrammi"},
            {"10 frames", "10 fotogrammi"},
            {"8 frames", "8 fotogrammi"},
            {"6 frames", "6 fotogrammi"},
            {"4 frames", "4 fotogrammi"},
            {"2 frames", "2 fotogrammi"},
            {"1 frame", "1 fotogramma"},
            {"Timeline", "Timeline"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

std::string TimelineFileRefusedText(const std::string& path) {
    if (Italian())
        return "Il file di timeline \"" + FileName(path) +
            "\" non può essere letto: è danneggiato o non è una timeline. Nulla è stato cambiato.";
    return "The timeline file \"" + FileName(path) +
        "\" cannot be read: it is damaged or not a timeline. Nothing was changed.";
}

std::string TimelineFileNotWrittenText(const std::string& path) {
    if (Italian()) return "Il file \"" + path + "\" non può essere scritto.";
    return "The file \"" + path + "\" cannot be written.";
}

std::string MulticamReplaceQuestion(const std::string& timeline) {
    if (Italian())
        return "La timeline multicamera importata sostituisce la timeline \"" + timeline +
            "\". Continuare? (Annulla con Ctrl+Z)";
    return "The imported multicam timeline replaces the timeline \"" + timeline +
        "\". Go on? (Undo with Ctrl+Z)";
}

std::string UndoNameText(const std::string& name) {
    // The edits' own table, apart from the windows' pairs: some names ("Trim
    // In", "Cut") are words the windows show with another meaning.
    struct Pair {
        const char* english;
        const char* italian;
    };
    static const Pair kNames[] = {
        {"Add Level", "Aggiungi livello"},
        {"AddAll From Editor", "Aggiungi tutto dall'editor"},
        {"Audio Routing change", "Modifica instradamento audio"},
        {"Auto Fade change", "Modifica dissolvenza automatica"},
        {"Change DMX Levels", "Modifica livelli DMX"},
        {"Change Level", "Modifica livello"},
        {"Change Mark Point", "Modifica punto di marcatura"},
        {"Change Value", "Modifica valore"},
        {"Clear All Levels", "Azzera tutti i livelli"},
        {"Clip Info", "Informazioni clip"},
        {"Clip Scale", "Scala clip"},
        {"Clip Volume Change", "Modifica volume clip"},
        {"Copy Mark Points", "Copia punti di marcatura"},
        {"Cut", "Taglia"},
        {"Delete", "Elimina"},
        {"Delete Selected", "Elimina selezionati"},
        {"Disable Clip change", "Modifica attivazione clip"},
        {"Extend Left", "Estendi a sinistra"},
        {"Extend Right", "Estendi a destra"},
        {"Fade change", "Modifica dissolvenza"},
        {"Fixture Change", "Modifica fixture"},
        {"Fixture Component Change", "Modifica componente fixture"},
        {"Fixture Key Change", "Modifica chiave fixture"},
        {"Fixture Level Change", "Modifica livello fixture"},
        {"GapDelete", "Elimina spazio vuoto"},
        {"Import Markers", "Importa marcatori"},
        {"Import multicam", "Importa multicamera"},
        {"Invert Values", "Inverti valori"},
        {"Link", "Collega"},
        {"Link levels change", "Modifica collegamento livelli"},
        {"Main Levels Change", "Modifica livelli principali"},
        {"Manual Control", "Controllo manuale"},
        {"Move", "Sposta"},
        {"Move Clip Next Frame", "Sposta clip al fotogramma successivo"},
        {"Move Clip Previous Frame", "Sposta clip al fotogramma precedente"},
        {"Move Group", "Sposta gruppo"},
        {"Move Marker", "Sposta marcatore"},
        {"Move Objects", "Sposta oggetti"},
        {"MoveClips", "Sposta clip"},
        {"Movie Change", "Modifica filmato"},
        {"Moving", "Spostamento"},
        {"No Effect", "Nessun effetto"},
        {"Object Rotation", "Rotazione oggetto"},
        {"Panning change", "Modifica panoramica"},
        {"Paste", "Incolla"},
        {"Paste Clip Gain", "Incolla guadagno clip"},
        {"Paste Fixture Settings", "Incolla impostazioni fixture"},
        {"Paste Handle Value", "Incolla valore maniglia"},
        {"Paste Special", "Incolla speciale"},
        {"Paste Transition", "Incolla transizione"},
        {"ReSink", "Risincronizza"},
        {"Remove Audio", "Rimuovi audio"},
        {"Remove Level", "Rimuovi livello"},
        {"Remove Video", "Rimuovi video"},
        {"Replace Fixtures", "Sostituisci fixture"},
        {"Resize Track", "Ridimensiona traccia"},
        {"Restore Virtual Clip", "Ripristina clip virtuale"},
        {"Reverse change", "Modifica direzione"},
        {"RippleDelete", "Elimina e ricompatta"},
        {"Scissor", "Forbici"},
        {"Set Clip Name", "Imposta nome clip"},
        {"Set DMX Channel", "Imposta canale DMX"},
        {"Set Default Values", "Imposta valori predefiniti"},
        {"Set Dmx Channel", "Imposta canale DMX"},
        {"Set Group DMX Channels", "Imposta canali DMX del gruppo"},
        {"Slice", "Sezione"},
        {"Speed change", "Modifica velocità"},
        {"Split Audio", "Separa audio"},
        {"Split on Mark Points", "Dividi sui punti di marcatura"},
        {"Trim Clip", "Rifila clip"},
        {"Trim In", "Rifila inizio"},
        {"Trim Out", "Rifila fine"},
        {"TrimIn", "Rifila inizio"},
        {"TrimOut", "Rifila fine"},
        {"Unlink", "Scollega"},
        {"Unsink", "Desincronizza"},
        {"Update From Editor", "Aggiorna dall'editor"},
    };
    if (!Italian()) return name;
    for (const Pair& p : kNames)
        if (name == p.english) return p.italian;
    return name;
}
