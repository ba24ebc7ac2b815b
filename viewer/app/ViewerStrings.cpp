/*
 * Holds the viewer's English texts with their Italian and looks them up for the user interface.
 * RegisterViewerStrings hands the whole table to the shared string table, and VTr then asks that
 * table for a text by its English wording. Registration therefore has to come before the first
 * lookup that should give Italian. The English text itself is the key, so the wording used in the
 * program and the wording in the table must be changed together.
 */
#include "viewer/app/ViewerStrings.h"

#include <iterator>

#include "platform/ui/StringTable.h"

// Later calls return at once, so more than one place may call this. The flag is a plain bool, so
// the calls belong on one thread.
void RegisterViewerStrings() {
    static bool done = false;
    if (done) return;
    done = true;
    // A key must match the text in use character for character. Capitals count, as in "Rotate
    // Selected Objects" in the menu and "Rotate Selected objects" in the tip, and so do spaces:
    // the tips for cameras 1 and 2 end in a space, the one for camera 3 does not. A menu text
    // includes its tab and shortcut, so "Undo\tCtrl+Z" and the button's "Undo" need a pair each.
    // An & marks the access key and may sit on another letter in Italian. Each %1 has to appear in
    // the translation too, or the path or port put there is lost.
    static const hx::TextPair kTexts[] = {
        // Menus
        {"&File", "&File"},
        {"&Edit", "&Modifica"},
        {"Camera", "Telecamera"},
        {"3D Object", "Oggetto 3D"},
        {"&Help", "&Aiuto"},
        {"&New Project\tCtrl+N", "&Nuovo progetto\tCtrl+N"},
        {"&Open Project...\tCtrl+O", "&Apri progetto...\tCtrl+O"},
        {"&Save\tCtrl+S", "&Salva\tCtrl+S"},
        {"Save As..", "Salva con nome.."},
        {"Open Recent Project...", "Apri progetto recente..."},
        {"Export Image View\t ALT+E", "Esporta immagine della vista\t ALT+E"},
        {"E&xit", "E&sci"},
        {"Undo\tCtrl+Z", "Annulla\tCtrl+Z"},
        {"Redo\tCtrl+Y", "Ripeti\tCtrl+Y"},
        {"Top View", "Vista dall'alto"},
        {"Front View", "Vista frontale"},
        {"Left View", "Vista da sinistra"},
        {"Right View", "Vista da destra"},
        {"Reset Camera", "Ripristina telecamera"},
        {"Save View To Camera 1\tCtrl+1", "Salva vista nella telecamera 1\tCtrl+1"},
        {"Save View To Camera 2\tCtrl+2", "Salva vista nella telecamera 2\tCtrl+2"},
        {"Save View To Camera 3\tCtrl+3", "Salva vista nella telecamera 3\tCtrl+3"},
        {"Move to Camera 1 Position\t1", "Muovi alla posizione telecamera 1\t1"},
        {"Move to Camera 2 Position\t2", "Muovi alla posizione telecamera 2\t2"},
        {"Move to Camera 3 Position\t3", "Muovi alla posizione telecamera 3\t3"},
        {"Custom Cam Go To", "Vai a telecamera"},
        {"Go to Camera 1 Position\tShift+1", "Vai alla posizione telecamera 1\tMaiusc+1"},
        {"Go to Camera 2 Position\tShift+2", "Vai alla posizione telecamera 2\tMaiusc+2"},
        {"Go to Camera 3 Position\tShift+3", "Vai alla posizione telecamera 3\tMaiusc+3"},
        {"Rotate Selected Objects\tR", "Ruota oggetti selezionati\tR"},
        {"3D Cursor Settings\t C", "Impostazioni cursore 3D\t C"},
        {"List All 3D Objects", "Elenca tutti gli oggetti 3D"},
        {"&About ...", "&Informazioni ..."},
        // Tool buttons and their tips
        {"Open", "Apri"},
        {"Save", "Salva"},
        {"Undo", "Annulla"},
        {"Redo", "Ripeti"},
        {"Edit", "Modifica"},
        {"Move", "Sposta"},
        {"Rotate", "Ruota"},
        {"Log", "Registro"},
        {"Cam 1", "Tel 1"},
        {"Cam 2", "Tel 2"},
        {"Cam 3", "Tel 3"},
        {"Cursor", "Cursore"},
        {"Light", "Luce"},
        {"Haze", "Nebbia"},
        {"Cones", "Coni"},
        {"Load Stage Project from Disk", "Carica un progetto di palco dal disco"},
        {"Save current Stage Project", "Salva il progetto di palco corrente"},
        {"Undo last Operation", "Annulla l'ultima operazione"},
        {"Redo last Undo", "Ripeti l'ultimo annullamento"},
        {"Select Edit Object mode (S Button)", "Modalità modifica oggetti (tasto S)"},
        {"Select Move Camera Mode (M Button)", "Modalità sposta telecamera (tasto M)"},
        {"Rotate Selected objects", "Ruota gli oggetti selezionati"},
        {"Show log message window", "Mostra la finestra dei messaggi"},
        {"Select or Save (+CTRL) Camera 1 ", "Seleziona o salva (+CTRL) la telecamera 1 "},
        {"Select or Save (+CTRL) Camera 2 ", "Seleziona o salva (+CTRL) la telecamera 2 "},
        {"Select or Save (+CTRL) Camera 3", "Seleziona o salva (+CTRL) la telecamera 3"},
        {"Set On/Off Ambient light (Service light)",
         "Accendi/spegni la luce ambiente (luce di servizio)"},
        {"Set On/Off Fog Effect", "Accendi/spegni l'effetto nebbia"},
        {"Set On/Off Spot Fog", "Accendi/spegni i coni di luce"},
        {"3D Cursor Settings (C button)", "Impostazioni cursore 3D (tasto C)"},
        {"Room light level", "Livello luce ambiente"},
        {"Haze density", "Densità nebbia"},
        // Dialogs
        {"3D Cursor Settings", "Impostazioni cursore 3D"},
        {"X Position", "Posizione X"},
        {"X Increment", "Incremento X"},
        {"Y Position", "Posizione Y"},
        {"Y Increment", "Incremento Y"},
        {"Z Position", "Posizione Z"},
        {"Z Increment", "Incremento Z"},
        {"Advance", "Avanza"},
        {"Go", "Vai"},
        {"Cancel", "Annulla"},
        {"Object Rotation", "Rotazione oggetti"},
        {"X Rotation", "Rotazione X"},
        {"Y Rotation", "Rotazione Y"},
        {"Z Rotation", "Rotazione Z"},
        // Questions and messages
        {"Would you like to save project first?", "Vuoi prima salvare il progetto?"},
        {"Open Project", "Apri progetto"},
        {"Save Project As ", "Salva progetto con nome "},
        {"Export to Image File", "Esporta in un file immagine"},
        {"The project could not be saved to %1.", "Impossibile salvare il progetto in %1."},
        {"The 3D viewer cannot hear the main program: its link's port %1 is in use by another "
         "program. The viewer works without the main program's DMX.",
         "Il visualizzatore 3D non riceve il programma principale: la porta %1 del suo "
         "collegamento è usata da un altro programma. Il visualizzatore funziona senza il DMX "
         "del programma principale."},
        {"The image could not be written to %1.", "Impossibile scrivere l'immagine in %1."},
        {"The stage project %1 could not be read; the camera was reset.",
         "Impossibile leggere il progetto di palco %1; la telecamera è stata ripristinata."},
        {"The stage project %1 is new: choose a stage or add objects.",
         "Il progetto di palco %1 è nuovo: scegli un palco o aggiungi oggetti."},
        {"The stage %1 could not be read.", "Impossibile leggere il palco %1."},
        {"OrvaneViewer: the 3D stage viewer", "OrvaneViewer: il visualizzatore 3D del palco"},
        {"Version", "Versione"},
    };
    // The count comes from the array itself, so a new pair needs no other change. Two English
    // texts may share one Italian text, as "Undo" and "Cancel" both give "Annulla", so the table
    // cannot be read backwards.
    hx::registerTextPairs(kTexts, std::size(kTexts));
}

// The table's bytes are read as UTF-8, which the accented letters in texts such as "Densità
// nebbia" depend on. Pass the full English key, with any %1 still in it, and fill in the value
// afterwards; a text with the value already inserted matches no key.
QString VTr(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}
