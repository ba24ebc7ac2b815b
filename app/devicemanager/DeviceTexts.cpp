// Italian of the texts of the device dialogs and the export windows.
#include <iterator>
#include <mutex>

#include "app/devicemanager/DeviceDialogs.h"
#include "platform/ui/StringTable.h"

// Hands the string table the Italian for each English text of these dialogs. The dialogs call it
// from their constructors, before their first title or label is made. The English side must match
// the text in the dialog code character by character, spaces and dots included: " File Export"
// with its leading space is the window title set there, so a change on one side needs the same
// change on the other.
void RegisterDeviceDialogTexts() {
    static std::once_flag once;
    // Several dialogs call this, some more than once in a run; the flag lets the pairs go in a
    // single time.
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {"Change Device", "Cambia dispositivo"},
            {"Target Device", "Dispositivo di destinazione"},
            {"Target Format", "Formato di destinazione"},
            {"Audio Channels", "Canali audio"},
            {"2 Channels", "2 canali"},
            {"4 Channels", "4 canali"},
            {"8 Channels", "8 canali"},
            {"16 Channels", "16 canali"},
            {"Settings", "Impostazioni"},
            {"Rescan Dev.", "Ricerca disp."},
            {"Cancel", "Annulla"},
            {"Apply", "Applica"},
            {"Change Live input Devices", "Cambia dispositivi di ingresso live"},
            {"Source Device Live 1", "Dispositivo sorgente live 1"},
            {"Source Device Live 2", "Dispositivo sorgente live 2"},
            {"Source Device Live 3", "Dispositivo sorgente live 3"},
            {"Source Device Live 4", "Dispositivo sorgente live 4"},
            {"Format Live 1", "Formato live 1"},
            {"Format Live 2", "Formato live 2"},
            {"Format Live 3", "Formato live 3"},
            {"Format Live 4", "Formato live 4"},
            {"Enable", "Abilita"},
            {"No live input device was found.", "Nessun dispositivo di ingresso live trovato."},
            {" File Export", " Esportazione su file"},
            {"File Name", "Nome del file"},
            {"Export Directory", "Cartella di esportazione"},
            {"Current Settings", "Impostazioni correnti"},
            {"Export", "Esporta"},
            {"Project Directory", "Cartella del progetto"},
            {"  Export ....", "  Esportazione ...."},
            {" Export in progress....  ", " Esportazione in corso....  "},
            {"Export error: Cannot start encoder...",
             "Errore di esportazione: impossibile avviare il codificatore..."},
            {"Error", "Errore"},
        };
        // The array is static, so the pairs stay valid after this call returns. Its size is taken
        // from the array, so a new row needs no count changed.
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}
