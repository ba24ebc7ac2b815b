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
