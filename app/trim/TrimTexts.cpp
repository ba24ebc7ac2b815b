// Italian of the trim window's and the preview bar's texts.
#include <iterator>
#include <mutex>

#include "app/trim/TrimMarks.h"
#include "platform/ui/StringTable.h"

// Hands the English and Italian pairs to the string table, where translateText looks a text up by
// its English form. The window's constructor calls it before its controls are built, because
// labels and tool tips are translated once, at the moment they are made.
void RegisterTrimTexts() {
    static std::once_flag once;
    // Each new trim window calls this function, and the once flag lets the first call alone
    // register the table. A call arriving on another thread meanwhile waits until that one has
    // finished.
    std::call_once(once, [] {
        // The English side is the lookup key and has to match the text in the code character for
        // character, blanks and line breaks included: " Warning.." starts with a blank, and the
        // long output message equals what PlayerFailedText returns. Change both sides together.
        static const hx::TextPair kTexts[] = {
            {"In:", "Ingresso:"},
            {"Out:", "Uscita:"},
            {"Dur:", "Durata:"},
            {"Tot:", "Totale:"},
            {"Go to:", "Vai a:"},
            {"Ready", "Pronto"},
            {"Play", "Riproduci"},
            {"Pause", "Pausa"},
            {"Updated", "Aggiornato"},
            {"Progr. - ", "Progressivo - "},
            {"Field1 - ", "Semiquadro1 - "},
            {"Field2 - ", "Semiquadro2 - "},
            {"Trim Window", "Finestra di rifinitura"},
            {"Go to Mark In", "Vai al punto di ingresso"},
            {"Go to Mark Out", "Vai al punto di uscita"},
            {"Lock Mark In Point", "Blocca il punto di ingresso"},
            {"Lock Mark Out Point", "Blocca il punto di uscita"},
            {"Lock Duration", "Blocca la durata"},
            {"Mute Audio Scrub", "Silenzia l'audio in ricerca"},
            {"Set Mark In", "Imposta ingresso"},
            {"Set Mark Out", "Imposta uscita"},
            {"Play/Stop", "Riproduci/Ferma"},
            {"Play In-Out", "Riproduci da ingresso a uscita"},
            {"Previous segment", "Segmento precedente"},
            {"Next segment", "Segmento successivo"},
            {"Back 1 Frame", "Indietro di 1 fotogramma"},
            {"Forward 1 Frame", "Avanti di 1 fotogramma"},
            {"Add/Remove Marker", "Aggiungi/rimuovi marcatore"},
            {"Zoom to view size", "Adatta lo zoom alla vista"},
            {"Update", "Aggiorna"},
            {"Update and Exit", "Aggiorna ed esci"},
            {"Go", "Vai"},
            {"Cannot change locked mark points!", "Impossibile cambiare punti bloccati!"},
            {" Warning..", " Attenzione.."},
            {"Please enter a valid media file name.",
             "Inserire un nome di file multimediale valido."},
            {"Error opening media file!", "Errore nell'apertura del file multimediale!"},
            {"The trim output could not be started.\r\nCheck that the filter libraries "
             "(PolyreelFilters.so) lie beside the program and that an output device is set up.",
             "Impossibile avviare l'uscita di rifinitura.\r\nControllare che le librerie dei "
             "filtri "
             "(PolyreelFilters.so) siano accanto al programma e che un dispositivo di uscita sia "
             "configurato."},
            {"DMX ON-OFF", "DMX ACCESO-SPENTO"},
            {"Play Loop", "Riproduci in ciclo"},
        };
        // The table is static, so its address stays good after the lambda has returned.
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}
