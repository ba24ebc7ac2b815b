/*
 * Builds clip context menus from constant tables. Blocks turns a menu number into a list of table
 * slices, and CreateLevelClipMenu walks them in order, adding actions, separators and nested
 * sub-menus. A popup may open in one slice and close in a later one, so the order of slices
 * matters. RegisterClipMenuTexts walks the same slices to register the English and Italian texts
 * once, before the first label is translated. Actions carry their command id as data; nothing is
 * connected to them here.
 */
#include "app/timeline/ClipMenus.h"

#include <QMenu>
#include <mutex>
#include <vector>

#include "platform/ui/StringTable.h"

namespace {

// id > 0 a command, 0 a separator, kPopup opens a sub-menu, kEnd closes it.
constexpr int kPopup = -1, kEnd = -2, kGrayed = -3;

// One table row. Separators and kEnd rows have null texts, and registration skips them for that
// reason; all other rows need both texts, as the menu code translates them without a null check. A
// tab splits the label from the shortcut that Qt shows beside it, but binds no key.
struct Item {
    int id;
    const char* text;
    const char* italian;
};

// The popup opens and closes within the table, so the block can be placed whole anywhere in a
// menu.
const Item kMarkers[] = {
    {kPopup, "Markers", "Marcatori"},
    {33248, "Add new Marker at cursor point", "Aggiungi marcatore al cursore"},
    {33249, "Remove Marker at cursor point", "Rimuovi marcatore al cursore"},
    {33261, "Remove Selected", "Rimuovi selezionati"},
    {33247, "Remove All", "Rimuovi tutti"},
    {0, nullptr, nullptr},
    {33270, "Export Markers to File", "Esporta marcatori su file"},
    {33272, "Import Markers from File", "Importa marcatori da file"},
    {kEnd, nullptr, nullptr},
};

// Blocks picks rows by position: 0 description, 1 info, 2 external app, 3 find target. Moving or
// inserting a row changes which commands menus 148, 150, 203 and 204 show.
const Item kClipTop[] = {
    {33844, "Set Clip Description", "Imposta descrizione clip"},
    {32925, "Clip Info\tC", "Informazioni clip\tC"},
    {33110, "Open with external App ...\tCTRL+SHIFT+C",
     "Apri con applicazione esterna ...\tCTRL+SHIFT+C"},
    {33274, "Find Target ...\tALT+T", "Trova destinazione ...\tALT+T"},
};

// The ampersand marks the mnemonic letter, which differs by language: u in Cut, T in Taglia.
const Item kEditCommands[] = {
    {57635, "C&ut\tCTRL+X", "&Taglia\tCTRL+X"},
    {57634, "&Copy\tCTRL+C", "&Copia\tCTRL+C"},
    {57637, "&Paste\tCTRL+V", "&Incolla\tCTRL+V"},
};

const Item kVirtualClip[] = {
    {kPopup, "Virtual Clip", "Clip virtuale"},
    {33189, "Restore Selected", "Ripristina selezionate"},
    {33190, "Restore All", "Ripristina tutte"},
    {0, nullptr, nullptr},
    {33390, "Update Current Status", "Aggiorna stato attuale"},
    {kEnd, nullptr, nullptr},
};

// This delete sends 33022, while the repository tails send 32938 under the same label, so the
// tables are not interchangeable.
const Item kAudioDelete[] = {
    {33022, "Delete\tDel", "Elimina\tCANC"},
    {0, nullptr, nullptr},
};

// Menu 179 takes the table whole, but menu 156 cuts it by index. A row inserted at the front would
// shift the second cut to old rows 10 to 18 and lose the kEnd at 19, leaving the popup open so
// that the sound commands landed inside it. Adjust the offsets in Blocks with any edit here.
const Item kAudioCommands[] = {
    {33719, "Refresh selected waveform", "Aggiorna forma d'onda selezionata"},
    {0, nullptr, nullptr},
    {33618, "Ripple Delete\tBackspace", "Elimina con ripple\tBackspace"},
    {33619, "Ripple Delete (Single Track)\tCTRL+Backspace",
     "Elimina con ripple (traccia singola)\tCTRL+Backspace"},
    {0, nullptr, nullptr},
    {kPopup, "Audio Clip", "Clip audio"},
    {32958, "Select All Handles", "Seleziona tutte le maniglie"},
    {33025, "Clear All Handles (Reset Volume)", "Cancella tutte le maniglie (azzera volume)"},
    {0, nullptr, nullptr},
    {32967, "Set to Values", "Imposta ai valori"},
    {33027, "Set to Default Values", "Imposta ai valori predefiniti"},
    {32961, "Invert Selected Handle Values", "Inverti valori delle maniglie selezionate"},
    {32959, "Delete Selected Handles", "Elimina maniglie selezionate"},
    {0, nullptr, nullptr},
    {33793, "Audio Waveform Zoom None", "Zoom forma d'onda nessuno"},
    {33794, "Audio Waveform Zoom X 5", "Zoom forma d'onda X 5"},
    {33795, "Audio Waveform Zoom X 10", "Zoom forma d'onda X 10"},
    {0, nullptr, nullptr},
    {33048, "Audio Handles Sync/UnSync Channels", "Sincronizza/desincronizza maniglie dei canali"},
    {kEnd, nullptr, nullptr},
    {33325, "Audio Panning/Mute ...\tSHIFT+A", "Panoramica/muto audio ...\tSHIFT+A"},
    {33056, "Audio Fade In/Out...\tSHIFT+B", "Dissolvenza audio in/out...\tSHIFT+B"},
    {33434, "Audio Auto Fade Selected Clips\tCTRL+L",
     "Dissolvenza automatica clip audio selezionate\tCTRL+L"},
    {33706, "Audio Routing...", "Instradamento audio..."},
    {33624, "Volume Clip Gain", "Guadagno volume clip"},
    {0, nullptr, nullptr},
};

// The handle menu of a timeline audio clip: the clip's own commands, then
// the timeline audio menu's handle popup (with the two handle values of its
// own) and its sound commands.
const Item kAudioHandleTop[] = {
    {32925, "Clip Info\tC", "Informazioni clip\tC"},
    {33327, "Split Audio", "Separa audio"},
    {33515, "Enable/Disable Clip", "Abilita/disabilita clip"},
    {0, nullptr, nullptr},
};

// Stands in for row 10 of kAudioCommands, inside the popup that the preceding slice opened. 33027
// is the same command as in that row, under a longer label with a shortcut.
const Item kHandleValues[] = {
    {33027, "Set Handle to Default Values\tALT+A", "Imposta maniglia ai valori predefiniti\tALT+A"},
    {33447, "Set Handle to Min Value (Mute)\tALT+Z",
     "Imposta maniglia al valore minimo (muto)\tALT+Z"},
};

// Rows stand two to a line and are read across first: Resync, Unsync, Remove Video, Remove Audio.
const Item kAvSync[] = {
    {kPopup, "A/V Sync ", "Sincronia A/V "},  {32911, "Resync", "Risincronizza"},
    {32910, "Unsync", "Desincronizza"},       {33195, "Remove Video", "Rimuovi video"},
    {33196, "Remove Audio", "Rimuovi audio"}, {kEnd, nullptr, nullptr},
};

const Item kRepositoryTail[] = {
    {32938, "Delete\tDel", "Elimina\tCANC"},
};

// The last row is shown but cannot be chosen: kGrayed makes CreateLevelClipMenu add it disabled.
const Item kAudioRepositoryTail[] = {
    {32938, "Delete\tDel", "Elimina\tCANC"},
    {kGrayed, "Delete From System", "Elimina dal sistema"},
};

// The ids do not follow the display order: the UV row's 33792 sits between 33769 and 33770.
const Item kManualControl[] = {
    {33776, "Open In External Midi Controller\tM", "Apri nel controller MIDI esterno\tM"},
    {kPopup, "Open In Manual Control Dialog", "Apri nel controllo manuale"},
    {33766, "All Channels\tALT+M", "Tutti i canali\tALT+M"},
    {0, nullptr, nullptr},
    {33767, "Main Channel Only", "Solo canale principale"},
    {33768, "White Color Only", "Solo colore bianco"},
    {33769, "Ambra Color Only", "Solo colore ambra"},
    {33792, "UV Color Only", "Solo colore UV"},
    {33770, "RGB/CMY Only", "Solo RGB/CMY"},
    {33771, "Pan/Tilt Only\tALT+P", "Solo pan/tilt\tALT+P"},
    {kEnd, nullptr, nullptr},
};

// The two popups share their labels but not their ids, and the second set runs downwards: 33747,
// 33746, 33745. An id cannot be worked out from a row's position.
const Item kSelectSame[] = {
    {kPopup, "Select All Objects in MarkIn [ ] MarkOut Range",
     "Seleziona tutti gli oggetti tra MarkIn [ ] MarkOut"},
    {33742, "With same Description", "Con la stessa descrizione"},
    {33743, "With same Fixture Filename", "Con lo stesso file fixture"},
    {33744, "With same DMX Base Channel ", "Con lo stesso canale DMX base "},
    {kEnd, nullptr, nullptr},
    {kPopup, "Select All Objects in Timeline Range", "Seleziona tutti gli oggetti della timeline"},
    {33747, "With same Description", "Con la stessa descrizione"},
    {33746, "With same Fixture Filename", "Con lo stesso file fixture"},
    {33745, "With same DMX Base Channel ", "Con lo stesso canale DMX base "},
    {kEnd, nullptr, nullptr},
};

// Menu 148 takes all rows; menu 150 takes only row 11, the base channel, and row 14, the fixture
// settings. Both are addressed by index in Blocks, so rows inserted above them shift that choice.
const Item kDmxHandles[] = {
    {33751, "Change Main Level Settings of Selected Objects...",
     "Cambia livello principale degli oggetti selezionati..."},
    {0, nullptr, nullptr},
    {32958, "Select All Handles\tALT+A", "Seleziona tutte le maniglie\tALT+A"},
    {32967, "Set Selected Handles Value\tALT+D", "Imposta valore maniglie selezionate\tALT+D"},
    {32961, "Invert All Selected Handles Value\tALT+I",
     "Inverti valore maniglie selezionate\tALT+I"},
    {32959, "Delete Selected Handles\tALT+BACK", "Elimina maniglie selezionate\tALT+BACK"},
    {0, nullptr, nullptr},
    {33696, "Add Fade In/Out Handles...\tSHIFT+F", "Aggiungi maniglie di dissolvenza...\tSHIFT+F"},
    {33366, "Set All Handles To Fixed Value\tSHIFT+H",
     "Imposta tutte le maniglie a un valore fisso\tSHIFT+H"},
    {33365, "Delete All Handles", "Elimina tutte le maniglie"},
    {0, nullptr, nullptr},
    {32966, "Set DMX Base Channel/s\tALT+C", "Imposta canale/i DMX base\tALT+C"},
    {33791, "Set Group DMX Channel (Track Based) ", "Imposta canale DMX di gruppo (per traccia) "},
    {0, nullptr, nullptr},
    {33720, "Fixture Settings...\tF", "Impostazioni fixture...\tF"},
};

const Item kGroupLink[] = {
    {kPopup, "Group Link ", "Collegamento gruppo "},
    {32912, "Link", "Collega"},
    {32913, "Unlink", "Scollega"},
    {0, nullptr, nullptr},
    {33108, "Select All Clips from Same Group", "Seleziona tutte le clip dello stesso gruppo"},
    {kEnd, nullptr, nullptr},
};

const Item kPasteSpecialEnable[] = {
    {33757, "&Paste Special...\tALT+V", "&Incolla speciale...\tALT+V"},
    {32938, "Delete\tDel", "Elimina\tCANC"},
    {33515, "Enable/Disable Clip", "Abilita/disabilita clip"},
};

// Reuses the ids of the handle commands in kDmxHandles under other labels and shortcuts, so a
// handler cannot tell from the id alone which menu was used.
const Item kEffectEdit[] = {
    {32958, "Select All\tCTRL+A", "Seleziona tutto\tCTRL+A"},
    {0, nullptr, nullptr},
    {32967, "Set Values\tCTRL+D", "Imposta valori\tCTRL+D"},
    {32961, "Invert Values", "Inverti valori"},
    {32959, "Delete Selected", "Elimina selezionati"},
};

// A one-row table, so that a separator can be listed between slices like any other block.
const Item kSeparator[] = {{0, nullptr, nullptr}};

const Item kExtend[] = {
    {kPopup, "Extend", "Estendi"},
    {32812, "Left\tSHIFT+9", "Sinistra\tSHIFT+9"},
    {32813, "Right\tSHIFT+0", "Destra\tSHIFT+0"},
    {kEnd, nullptr, nullptr},
};

// Sends the same id, 33821, as the first command of kViewerRepository; only the label differs.
const Item kViewerAdd[] = {
    {33821, "Add/Update Selected Objects to 3D Viewer",
     "Aggiungi/aggiorna oggetti selezionati nel visore 3D"},
};

const Item kViewerRepository[] = {
    {kPopup, "3D OrvaneViewer", "3D OrvaneViewer"},
    {33821, "Add Selected Objects to 3D Viewer (Add All)",
     "Aggiungi oggetti selezionati al visore 3D (tutti)"},
    {33822, "Add Selected Objects to 3D Viewer (Only if don't exist)",
     "Aggiungi oggetti selezionati al visore 3D (solo se mancano)"},
    {33823, "Update Selected Objects in 3D Viewer (Only if exist)",
     "Aggiorna oggetti selezionati nel visore 3D (solo se esistono)"},
    {kEnd, nullptr, nullptr},
};

// The copies of one channel family of the clicked DMX clip's fixtures.
const Item kCopySettings[] = {
    {kPopup, "Copy Settings", "Copia impostazioni"},
    {33731, "Copy Color settings from selected Object",
     "Copia impostazioni colore dall'oggetto selezionato"},
    {33730, "Copy White settings from selected Object",
     "Copia impostazioni bianco dall'oggetto selezionato"},
    {33732, "Copy Amber settings from selected Object",
     "Copia impostazioni ambra dall'oggetto selezionato"},
    {33733, "Copy Pan/Tilt settings from selected Object",
     "Copia impostazioni pan/tilt dall'oggetto selezionato"},
    {33748, "Copy Zoom settings from selected Object",
     "Copia impostazioni zoom dall'oggetto selezionato"},
    {33754, "Copy All settings from selected Object",
     "Copia tutte le impostazioni dall'oggetto selezionato"},
    {kEnd, nullptr, nullptr},
};

const Item kClipUse[] = {
    {33814, "Show Clip Use...", "Mostra uso clip..."},
};

// A run of consecutive rows in one of the tables. It owns nothing, and the tables live as long as
// the program, so blocks can be copied and returned freely.
struct Block {
    const Item* items;
    size_t count;
};

// Takes the row count from the array type, so a table used whole may grow without a change in
// Blocks; only the hand-written slices carry counts.
template <size_t N>
Block B(const Item (&items)[N]) {
    return {items, N};
}

// An unknown number gives an empty list, which CreateLevelClipMenu turns into a null menu. Over a
// whole list each kPopup needs its kEnd, though not within one slice. A new case must also be
// added to the numbers in RegisterClipMenuTexts, or texts found only there are not registered.
std::vector<Block> Blocks(int number) {
    const Block sep = B(kSeparator);
    const Block top{kClipTop, 4};
    const Block edit = B(kEditCommands);
    switch (number) {
    case 155: return {B(kEffectEdit)};
    case 175: return {top, sep, edit, B(kAudioRepositoryTail), B(kVirtualClip)};
    case 156:
        // kAudioCommands: 0 refresh, 5-9 the popup up to Set to Values, 11-19
        // the rest of the popup, 20 panning, 22-24 auto fade, routing, gain.
        return {B(kAudioHandleTop),       {kAudioCommands + 5, 5}, B(kHandleValues),
                {kAudioCommands + 11, 9}, {kAudioCommands, 2},     {kAudioCommands + 20, 1},
                {kAudioCommands + 22, 3}};
    case 179:
        return {top,
                B(kMarkers),
                sep,
                edit,
                B(kAudioDelete),
                B(kVirtualClip),
                B(kAudioCommands),
                B(kExtend),
                B(kGroupLink),
                B(kAvSync)};
    case 148:
        // The top commands are taken in two slices, rows 0 to 1 and row 3, which leaves out the
        // external app command at row 2.
        return {B(kViewerAdd),
                B(kManualControl),
                sep,
                {kClipTop, 2},
                {kClipTop + 3, 1},
                sep,
                B(kMarkers),
                sep,
                edit,
                B(kPasteSpecialEnable),
                B(kCopySettings),
                sep,
                B(kExtend),
                sep,
                B(kGroupLink),
                sep,
                B(kSelectSame),
                sep,
                B(kDmxHandles)};
    case 150:
        return {B(kViewerRepository),
                B(kManualControl),
                sep,
                {kClipTop, 2},
                B(kClipUse),
                {kClipTop + 3, 1},
                sep,
                edit,
                B(kRepositoryTail),
                sep,
                {kDmxHandles + 11, 1},
                {kDmxHandles + 14, 1}};
    // Rows 1 and 3 are clip info and find target. This menu and 204 also get a firework entry,
    // which CreateLevelClipMenu appends because it is in no table.
    case 203: return {{kClipTop + 1, 1}, {kClipTop + 3, 1}, sep, edit, B(kRepositoryTail)};
    case 204:
        return {{kClipTop + 1, 1},
                {kClipTop + 3, 1},
                sep,
                B(kMarkers),
                sep,
                edit,
                B(kPasteSpecialEnable),
                sep,
                B(kGroupLink),
                sep,
                B(kSelectSame)};
    default: return {};
    }
}

void AddAction(QMenu* menu, int id, const char* text, bool enabled) {
    // The English text is the key for the translation, so it must be spelled exactly as it was
    // registered.
    QAction* a = menu->addAction(QString::fromStdString(hx::translateText(text)));
    // The id travels in the action's data, where the code that runs the menu can read it from the
    // chosen action.
    a->setData(id);
    a->setEnabled(enabled);
}

}  // namespace

void RegisterClipMenuTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so the array passed on below stays in place after this call returns.
        static std::vector<hx::TextPair> pairs;
        // These are the numbers Blocks knows. Shared tables come up several times, so the list
        // holds repeated but identical pairs; kEditCommands alone is added for six of the eight
        // menus.
        for (int number : {148, 150, 155, 156, 175, 179, 203, 204})
            for (const Block& b : Blocks(number))
                for (size_t i = 0; i < b.count; ++i)
                    if (b.items[i].text) pairs.push_back({b.items[i].text, b.items[i].italian});
        // This text is in no table, so it is added by hand and must match the literal in
        // CreateLevelClipMenu.
        pairs.push_back({"Firework Settings...", "Impostazioni fuochi..."});
        hx::registerTextPairs(pairs.data(), pairs.size());
    });
}

// The menu belongs to parent under Qt's rules; with a null parent the caller must delete it.
// Sub-menus go with the root.
QMenu* CreateLevelClipMenu(int number, QWidget* parent) {
    const std::vector<Block> blocks = Blocks(number);
    if (blocks.empty()) return nullptr;
    // Must come before the first label is translated below; after the first call it costs almost
    // nothing.
    RegisterClipMenuTexts();
    auto* root = new QMenu(parent);
    // The last entry is the menu now being filled. The stack spans all blocks: in menu 156 the
    // popup opened in the second block receives the handle values of the third and closes at the
    // end of the fourth.
    std::vector<QMenu*> stack{root};
    for (const Block& b : blocks)
        for (size_t i = 0; i < b.count; ++i) {
            const Item& it = b.items[i];
            QMenu* m = stack.back();
            // The root is never popped: a surplus kEnd matches none of the branches and is
            // ignored. A missing kEnd is not noticed either, and later rows then go into the
            // sub-menu still open.
            if (it.id == kPopup)
                stack.push_back(m->addMenu(QString::fromStdString(hx::translateText(it.text))));
            else if (it.id == kEnd && stack.size() > 1)
                stack.pop_back();
            else if (it.id == 0)
                m->addSeparator();
            else if (it.id == kGrayed)
                AddAction(m, 57653, it.text, false);
            else if (it.id > 0)
                AddAction(m, it.id, it.text, true);
        }
    if (number == 203 || number == 204) {
        // Added to root rather than the top of the stack, so the entry lands at the outer level
        // after all blocks.
        root->addSeparator();
        AddAction(root, 33810, "Firework Settings...", true);
    }
    return root;
}
