// Italian of the settings window's texts (pages, sequence settings dialog).
#include "app/shell/setup/SetupTexts.h"

#include <iterator>

#include "platform/ui/StringTable.h"

namespace hx::setup {

// Registers the Italian wording of the settings texts with the string table. In each pair the
// English text comes first and its Italian second, so a change to an English label on a page has
// to be made here too, down to details such as the two spaces before <ALT>. Markers must survive
// translation: "Universe %1" keeps its %1 in "Universo %1", or the number would have no place to
// go. Units are separate entries, singular and plural, because they follow a count. The table is
// static, so its storage stays valid after the function returns.
void RegisterSetupTexts() {
    static const hx::TextPair kTexts[] = {
        // Hot-key page.
        {"Description", "Descrizione"},
        {"Shift Key", "Tasto modificatore"},
        {"Key", "Tasto"},
        {"None", "Nessuno"},
        // Program page.
        {"Preview Aspect Ratio", "Rapporto d'aspetto anteprima"},
        {"Video preview type", "Tipo di anteprima video"},
        {"Disable Audio Preview", "Disattiva anteprima audio"},
        {"Audio Preview Setup", "Impostazioni anteprima audio"},
        {"Disable Screen Saver", "Disattiva salvaschermo"},
        {"Timecode Overlay", "Sovrimpressione timecode"},
        {"Show Frames", "Mostra i frame"},
        {"Enable Audio Scrub", "Attiva scrub audio"},
        {"Prebuffering Size", "Dimensione prebuffer"},
        {"Scrub Size", "Durata scrub"},
        {"Pause Video Mode", "Modo pausa video"},
        {"Square Pixels", "Pixel quadrati"},
        {"Field 1", "Semiquadro 1"},
        {"Field 2", "Semiquadro 2"},
        {"Field", "Semiquadro"},
        {"Disabled", "Disattivato"},
        {"Small", "Piccolo"},
        {"Large", "Grande"},
        {"ExtraLarge", "Molto grande"},
        {"Normal", "Normale"},
        {"Short", "Breve"},
        {"Long", "Lunga"},
        // DMX page.
        {"Use Artnet DMX Node", "Usa un nodo DMX Artnet"},
        {"Use external OpenDMX512 interface on USB",
         "Usa un'interfaccia OpenDMX512 esterna su USB"},
        {"Use external XDL device on selected network",
         "Usa un dispositivo XDL esterno sulla rete scelta"},
        {"Artnet Node", "Nodo Artnet"},
        {"Universe %1", "Universo %1"},
        {"Rescan", "Cerca di nuovo"},
        {"USB OpenDMX Interface", "Interfaccia USB OpenDMX"},
        {"Local Network interface", "Interfaccia di rete locale"},
        {"Network XDL Device", "Dispositivo XDL di rete"},
        {"Remote XDL Device Address", "Indirizzo del dispositivo XDL remoto"},
        {"Enable External XDL USB device channels",
         "Attiva i canali del dispositivo XDL USB esterno"},
        {"DMX Clear Channels Mode", "Modo azzeramento canali DMX"},
        {"DMX Resync Delay", "Ritardo di risincronizzazione DMX"},
        {"Auto Mode", "Modo automatico"},
        {"No Clear", "Nessun azzeramento"},
        {"Clear All Unused Channels", "Azzera tutti i canali inutilizzati"},
        // Timeline page.
        {"Def. Timeline Duration", "Durata predefinita timeline"},
        {"Def. Timeline Zoom", "Zoom predefinito timeline"},
        {"Def. file Duration", "Durata predefinita file"},
        {"Video track size", "Altezza tracce video"},
        {"Audio track size", "Altezza tracce audio"},
        {"Enable Audio WaveForm", "Attiva forma d'onda audio"},
        {"Enable Autoscroll", "Attiva scorrimento automatico"},
        {"Show Thumbnails (Begin-end)", "Mostra miniature (inizio-fine)"},
        {"Show Virtual Clips Warning", "Avvisa delle clip virtuali"},
        {"Disable horizontal clip movement  <ALT> toggles",
         "Blocca lo spostamento orizzontale delle clip  <ALT> commuta"},
        {"Preserve position on clip trimming", "Mantieni la posizione nel trim delle clip"},
        {"Use SHIFT to unlock Markers", "Usa SHIFT per sbloccare i marcatori"},
        {"Auto playback highlighted range", "Riproduci automaticamente l'intervallo evidenziato"},
        {"Playback In Active Area", "Riproduci nell'area attiva"},
        {"Markout offset", "Scostamento del mark out"},
        {"Frames", "Fotogrammi"},
        // Units after a count ("10 Seconds").
        {"Sec", "s"},
        {"Second", "secondo"},
        {"Seconds", "secondi"},
        {"Minute", "minuto"},
        {"Minutes", "minuti"},
        {"Frame", "fotogramma"},
        // Trim window page.
        {"Preview Output Device", "Dispositivo di uscita anteprima"},
        {"Auto scale clip:", "Scala automatica delle clip:"},
        {"Clip Scale Mode", "Modo di scala delle clip"},
        {"Clip AR Correction", "Correzione AR delle clip"},
        {"Auto AR correction", "Correzione AR automatica"},
        {"Use Frame Scale", "Usa la scala del fotogramma"},
        {"Audio Mono to Stereo", "Audio da mono a stereo"},
        {"No scale", "Nessuna scala"},
        {"Letter Box", "Letterbox"},
        {"Crop", "Ritaglio"},
        {"Fast", "Veloce"},
        {"Linear", "Lineare"},
        {"Cubic", "Cubica"},
        {"None", "Nessuno"},
        // Hot-key page.
        {"Key", "Tasto"},
        {"Description", "Descrizione"},
        {"Shift Key", "Tasto Maiusc"},
        // E-mail page.
        {"Enable Email Notifications", "Attiva le notifiche e-mail"},
        {"Notify Disk Full", "Avvisa con disco pieno"},
        {"Notify Frame Lost", "Avvisa alla perdita di frame"},
        {"SMTP Server", "Server SMTP"},
        {"User", "Utente"},
        {"From", "Da"},
        {"To", "A"},
        {"Station ID", "ID postazione"},
        // Sequence settings dialog.
        {"Sequence Settings", "Impostazioni sequenza"},
        {"Start Image File", "File immagine iniziale"},
        {"Aspect Ratio", "Rapporto d'aspetto"},
        {"AspectRatio X:Y", "Rapporto d'aspetto X:Y"},
        {"Format", "Formato"},
        {"Title", "Titolo"},
        {"Tape", "Nastro"},
        {"Tape TimeCode IN", "Timecode IN del nastro"},
        {"Save as Default", "Salva come predefinito"},
        {"PAL 50.00i Interlaced", "PAL 50.00i interlacciato"},
        {"NTSC 59.94i Interlaced", "NTSC 59.94i interlacciato"},
        {"NTSC 60.00i Interlaced", "NTSC 60.00i interlacciato"},
        {"Cancel", "Annulla"},
    };
    // A static local is initialised when control first reaches it, so the pairs are registered on
    // the first call and later calls do nothing; the language also makes this hold when two
    // threads arrive together. Nothing is registered at program start, so this function has to be
    // called before the Italian texts are needed. The comma expression drops whatever the call
    // returns and yields true, which merely gives the variable a value. If registration threw, the
    // variable would stay uninitialised and the next call would try again. std::size takes the
    // count from the table, so a new row needs no other edit.
    static const bool once = (hx::registerTextPairs(kTexts, std::size(kTexts)), true);
    (void)once;
}

}  // namespace hx::setup
