/*
 * Builds the timeline's context menus from constant item tables, one table per numeric menu id.
 * BuildTimelineMenu first makes sure the Italian texts are registered, then Fill turns the chosen
 * table into actions, translating each text as it goes. No action is connected to anything here:
 * the command id stored in the action's data is what identifies the choice. ShowTimelineMenu
 * builds a fresh menu for each call and hands it to one of the kit's two tracking functions, so no
 * menu is kept between calls.
 */
#include "app/timeline/TimelineMenus.h"

#include <QMenu>
#include <QWidget>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "common/kit/KitStyle.h"
#include "platform/ui/StringTable.h"

namespace {

// One item: a command, a separator (id 0, no text), a sub-menu opening (id
// -1) or its end (id -2).
struct Item {
    // Fill tests for -1, -2 and 0 before it treats an item as a command, so a command can use none
    // of these three ids.
    int id;
    // English text, which is also the key for the translation. An & marks the mnemonic letter;
    // what follows a tab is shown by Qt in the shortcut column and binds no key, so it must be
    // kept in step with the real shortcut by hand.
    const char* text;
    bool grayed = false;
};

// The null text of this item and of kEnd is never passed to Text, because Fill handles both by id
// alone.
constexpr Item kSep{0, nullptr};
constexpr Item kEnd{-2, nullptr};

const Item kMenu147[] = {{32894, "Active Area Info"},
                         {32897, "Extend on Selected Clips"},
                         {32898, "Extend on All Clips"},
                         {33363, "MarkIn-MarkOut Range"},
                         {33361, "In View"}};

// The effect row's menu.
const Item kMenu154[] = {{33465, "Paste Transition"},
                         {33004, "Export to EFX file..."},
                         {33005, "Import from EFX file..."}};

// Delete From System is the one item in these tables that is grayed: it is shown but cannot be
// chosen. The closing kEnd changes nothing at the end of a table, but an item appended after it
// lands in the main menu and not in Virtual Clip.
const Item kMenu174[] = {{33844, "Set Clip Description"},
                         {32925, "Clip Info\tC"},
                         {33110, "Open with external App ...\tCTRL+SHIFT+C"},
                         {33814, "Show Clip Use..."},
                         {33274, "Find Target ...\tALT+T"},
                         kSep,
                         {57635, "C&ut\tCTRL+X"},
                         {57634, "&Copy\tCTRL+C"},
                         {57637, "&Paste\tCTRL+V"},
                         {32938, "Delete\tDel"},
                         {57653, "Delete From System", true},
                         {-1, "Virtual Clip"},
                         {33189, "Restore Selected"},
                         {33190, "Restore All"},
                         kSep,
                         {33390, "Update Current Status"},
                         kEnd};

// Sub-menus stand one after another and never inside each other, as Fill knows a single level. The
// titles "A/V Sync " and "Group Link " end in a space, and the pairs in RegisterMenuTexts spell
// them the same way; change a text in both places or the two no longer match.
const Item kMenu178[] = {{33844, "Set Clip Description"},
                         {32925, "Clip Info\tC"},
                         {33110, "Open with external App ...\tCTRL+SHIFT+C"},
                         {33274, "Find Target ...\tALT+T"},
                         kSep,
                         {-1, "Markers"},
                         {33248, "Add new Marker at cursor point"},
                         {33249, "Remove Marker at cursor point"},
                         {33261, "Remove Selected"},
                         {33247, "Remove All"},
                         kSep,
                         {33270, "Export Markers to File"},
                         {33272, "Import Markers from File"},
                         kEnd,
                         kSep,
                         {57635, "C&ut\tCTRL+X"},
                         {57634, "&Copy\tCTRL+C"},
                         {57637, "&Paste\tCTRL+V"},
                         {32938, "Delete\tDel"},
                         {-1, "Virtual Clip"},
                         {33189, "Restore Selected"},
                         {33190, "Restore All"},
                         kSep,
                         {33390, "Update Current Status"},
                         kEnd,
                         kSep,
                         {33618, "Ripple Delete\tBackspace"},
                         {33619, "Ripple Delete (Single Track)\tCTRL+Backspace"},
                         kSep,
                         {33389, "Video Fade In/Out\tCTRL+B"},
                         {33103, "No Effects"},
                         {33439, "Save Macro Video Effects..."},
                         {33437, "Load Macro Video Effects..."},
                         {33441, "Append Macro Video Effects..."},
                         {33515, "Enable/Disable Clip"},
                         kSep,
                         {33036, "Clip Speed\tS"},
                         {33185, "Clip Scale with AR correction\tCTRL+ALT+S"},
                         kSep,
                         {-1, "Extend"},
                         {32812, "Left\tSHIFT+9"},
                         {32813, "Right\tSHIFT+0"},
                         kEnd,
                         kSep,
                         {-1, "A/V Sync "},
                         {32911, "Resync"},
                         {32910, "Unsync\tSHIFT+S"},
                         {33195, "Remove Video\tF8"},
                         {33196, "Remove Audio\tF7"},
                         kEnd,
                         {-1, "Group Link "},
                         {32912, "Link"},
                         {32913, "Unlink"},
                         kSep,
                         {33108, "Select All Clips from Same Group"},
                         kEnd};

// Delete has no key text here, unlike the "Delete\tDel" of the clip menus, so it is a different
// key and has a translation pair of its own.
const Item kMenu180[] = {{57642, "Select All\tCTRL+A"},
                         {57635, "C&ut\tCTRL+X"},
                         {57634, "&Copy\tCTRL+C"},
                         {57637, "&Paste\tCTRL+V"},
                         {32938, "Delete"},
                         {33616, "Delete Gap"},
                         {33620, "Delete Gap (Single Track)"},
                         {-1, "Virtual Clip"},
                         {33189, "Restore Selected"},
                         {33190, "Restore All"},
                         {33390, "Update Current Status"},
                         kEnd,
                         {32836, "Timeline Info/Duration...\tCTRL+T"},
                         {33573, "&Go To\tCTRL+G"},
                         {-1, "Timeline"},
                         {32784, "&New"},
                         {32788, "&Open..."},
                         {32857, "Duplicate From &Project..."},
                         {32789, "&Close"},
                         {32836, "Rename"},
                         {32856, "&Delete"},
                         {33784, "Import From HDMX  file"},
                         kEnd,
                         {-1, "Track Height"},
                         {32827, "Collapse Audio"},
                         {32828, "Collapse Video"},
                         {32829, "Collapse All"},
                         {32830, "Expand All"},
                         {32831, "Reset default"},
                         kEnd,
                         {32810, "Preferences...\tF5"}};

// The same commands in the same order as the Markers sub-menu of kMenu178. Two texts name the
// markers in full, since no sub-menu title says what is removed; they therefore need separate
// translation pairs.
const Item kMenu181[] = {{33248, "Add new Marker at cursor point"},
                         {33249, "Remove Marker at cursor point"},
                         {33261, "Remove Selected Markers"},
                         {33247, "Remove All Markers"},
                         kSep,
                         {33270, "Export Markers to File"},
                         {33272, "Import Markers from File"}};

void RegisterMenuTexts() {
    // BuildTimelineMenu comes through here for each menu, but the pairs are registered only the
    // first time; call_once also makes a second thread wait until that has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        // The pairs go by text and not by command id, so one pair serves all tables that use the
        // same text: "C&ut\tCTRL+X" stands in three menus and once here. A new or changed item
        // text needs its pair here, equal to the last character, with the tab part repeated on the
        // Italian side (Del becomes CANC there). The array is static, so it stays valid after this
        // call even if pointers into it are kept.
        static const hx::TextPair kTexts[] = {
            {"Active Area Info", "Info area attiva"},
            {"Extend on Selected Clips", "Estendi sulle clip selezionate"},
            {"Extend on All Clips", "Estendi su tutte le clip"},
            {"MarkIn-MarkOut Range", "Intervallo MarkIn-MarkOut"},
            {"In View", "Nella vista"},
            {"Set Clip Description", "Imposta descrizione clip"},
            {"Clip Info\tC", "Info clip\tC"},
            {"Open with external App ...\tCTRL+SHIFT+C",
             "Apri con applicazione esterna ...\tCTRL+SHIFT+C"},
            {"Show Clip Use...", "Mostra uso clip..."},
            {"Find Target ...\tALT+T", "Trova destinazione ...\tALT+T"},
            {"C&ut\tCTRL+X", "&Taglia\tCTRL+X"},
            {"&Copy\tCTRL+C", "&Copia\tCTRL+C"},
            {"&Paste\tCTRL+V", "&Incolla\tCTRL+V"},
            {"Delete\tDel", "Elimina\tCANC"},
            {"Delete", "Elimina"},
            {"Delete From System", "Elimina dal sistema"},
            {"Virtual Clip", "Clip virtuale"},
            {"Restore Selected", "Ripristina selezionate"},
            {"Restore All", "Ripristina tutte"},
            {"Update Current Status", "Aggiorna stato attuale"},
            {"Markers", "Marcatori"},
            {"Add new Marker at cursor point", "Aggiungi marcatore al cursore"},
            {"Remove Marker at cursor point", "Rimuovi marcatore al cursore"},
            {"Remove Selected", "Rimuovi selezionati"},
            {"Remove All", "Rimuovi tutti"},
            {"Export Markers to File", "Esporta marcatori su file"},
            {"Import Markers from File", "Importa marcatori da file"},
            {"Ripple Delete\tBackspace", "Elimina e ricompatta\tBackspace"},
            {"Ripple Delete (Single Track)\tCTRL+Backspace",
             "Elimina e ricompatta (traccia singola)\tCTRL+Backspace"},
            {"Video Fade In/Out\tCTRL+B", "Dissolvenza video in/out\tCTRL+B"},
            {"No Effects", "Nessun effetto"},
            {"Save Macro Video Effects...", "Salva macro effetti video..."},
            {"Load Macro Video Effects...", "Carica macro effetti video..."},
            {"Append Macro Video Effects...", "Aggiungi macro effetti video..."},
            {"Enable/Disable Clip", "Abilita/Disabilita clip"},
            {"Clip Speed\tS", "Velocità clip\tS"},
            {"Clip Scale with AR correction\tCTRL+ALT+S",
             "Scala clip con correzione proporzioni\tCTRL+ALT+S"},
            {"Extend", "Estendi"},
            {"Left\tSHIFT+9", "Sinistra\tSHIFT+9"},
            {"Right\tSHIFT+0", "Destra\tSHIFT+0"},
            {"A/V Sync ", "Sincronia A/V "},
            {"Resync", "Risincronizza"},
            {"Unsync\tSHIFT+S", "Desincronizza\tSHIFT+S"},
            {"Remove Video\tF8", "Rimuovi video\tF8"},
            {"Remove Audio\tF7", "Rimuovi audio\tF7"},
            {"Group Link ", "Collegamento gruppo "},
            {"Link", "Collega"},
            {"Unlink", "Scollega"},
            {"Select All Clips from Same Group", "Seleziona tutte le clip dello stesso gruppo"},
            {"Select All\tCTRL+A", "Seleziona tutto\tCTRL+A"},
            {"Delete Gap", "Elimina spazio vuoto"},
            {"Delete Gap (Single Track)", "Elimina spazio vuoto (traccia singola)"},
            {"Timeline Info/Duration...\tCTRL+T", "Info/durata timeline...\tCTRL+T"},
            {"&Go To\tCTRL+G", "&Vai a\tCTRL+G"},
            {"Timeline", "Timeline"},
            {"&New", "&Nuova"},
            {"&Open...", "&Apri..."},
            {"Duplicate From &Project...", "Duplica dal &progetto..."},
            {"&Close", "&Chiudi"},
            {"Rename", "Rinomina"},
            {"&Delete", "&Elimina"},
            {"Import From HDMX  file", "Importa da file HDMX"},
            {"Track Height", "Altezza tracce"},
            {"Collapse Audio", "Comprimi audio"},
            {"Collapse Video", "Comprimi video"},
            {"Collapse All", "Comprimi tutto"},
            {"Expand All", "Espandi tutto"},
            {"Reset default", "Ripristina predefinito"},
            {"Preferences...\tF5", "Preferenze...\tF5"},
            {"Remove Selected Markers", "Rimuovi marcatori selezionati"},
            {"Remove All Markers", "Rimuovi tutti i marcatori"},
            {"Paste Transition", "Incolla transizione"},
            {"Export to EFX file...", "Esporta su file EFX..."},
            {"Import from EFX file...", "Importa da file EFX..."},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

// Runs while a menu is being filled, so RegisterMenuTexts must have run before it. fromStdString
// reads UTF-8, which matters for accented letters such as the one in "Velocità".
QString Text(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}

// The array length N is deduced from the table, so a table needs neither a count nor an end mark.
template <size_t N>
void Fill(QMenu* menu, const Item (&items)[N]) {
    // The menu that receives the next item. With kMenu174 it is the main menu up to the Virtual
    // Clip entry, then the new sub-menu, which takes 33189, 33190, a separator and 33390, until
    // kEnd sets it back to the main menu.
    QMenu* current = menu;
    for (const Item& it : items) {
        if (it.id == -1) {
            // Added to the main menu and not to current: an opening met before the previous kEnd
            // would start a sibling, not a nested sub-menu.
            current = menu->addMenu(Text(it.text));
        } else if (it.id == -2) {
            current = menu;
        } else if (it.id == 0) {
            current->addSeparator();
        } else {
            QAction* a = current->addAction(Text(it.text));
            // The id is the only link from the action to its command; the visible text changes
            // with the language and cannot serve for that.
            a->setData(it.id);
            a->setEnabled(!it.grayed);
        }
    }
}

}  // namespace

// Returns a new menu on each call, owned by parent, or null for an id without a table. With a null
// parent the caller must see to it that the menu is closed or deleted.
QMenu* BuildTimelineMenu(int menuId, QWidget* parent) {
    RegisterMenuTexts();
    auto* menu = new QMenu(parent);
    // Qt deletes the menu once it is closed, so a caller must not keep the pointer beyond that.
    // Without this, each menu opened would stay as a child of parent until parent itself goes.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->setObjectName(QStringLiteral("menu%1").arg(menuId));
    switch (menuId) {
    case 147: Fill(menu, kMenu147); break;
    case 154: Fill(menu, kMenu154); break;
    case 174: Fill(menu, kMenu174); break;
    case 178: Fill(menu, kMenu178); break;
    case 180: Fill(menu, kMenu180); break;
    case 181: Fill(menu, kMenu181); break;
    // The menu already exists as a child of parent by now, so it is deleted at once and not left
    // there empty and unused.
    default: delete menu; return nullptr;
    }
    return menu;
}

// owner is both the parent of the menu and the widget passed to the tracking function. An unknown
// id shows nothing.
void ShowTimelineMenu(int menuId, QWidget* owner) {
    QMenu* menu = BuildTimelineMenu(menuId, owner);
    if (!menu) return;
    // The marker menu alone goes through the plain tracking function. deleteLater leaves the
    // deletion to the event loop, so the menu is not destroyed in the middle of this call.
    if (menuId == 181) {
        hx::kit::TrackPlainContextMenu(menu, owner);
        menu->deleteLater();
        return;
    }
    // No deletion follows on this path: the menu goes by its delete-on-close attribute, or with
    // owner.
    hx::kit::TrackContextMenu(menu, owner);
}
