// The browser's clip context menu.
#include "app/repository/RepositoryCommandParts.h"
#include "app/repository/RepositoryCommandsUi.h"

#include "common/kit/KitStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/model/Project.h"
#include "app/repository/GeneratedClips.h"
#include "app/repository/MediaTools.h"
#include "app/repository/RepositoryClipDrag.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/WatchFolder.h"
#include "app/windows/LanguageText.h"
#include "app/devicemanager/ExportToFile.h"
#include "app/repository/RepositoryFrame.h"
#include "common/model/DeviceMode.h"
#include "common/media/MediaFilterTable.h"
#include "platform/core/Thread.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"

namespace fs = std::filesystem;

namespace hx::repo::cmd {

namespace {

// One menu line: its English and Italian labels and the command id it sends. A null en makes the
// entry a separator, and its other fields are then not read. In a label, & marks the mnemonic and
// the text after the tab is drawn as the shortcut; that text alone binds no key.
struct MenuItem {
    const char* en;
    const char* it;
    int id;
};

// Appends the entries in order, so the order of calls in BuildClipMenu is the order on screen.
// Choosing an action sends its id to the view's handleCommand; with the view as the connection's
// context, Qt drops the connection when the view is destroyed.
void AddItems(QMenu* menu, CRepositoryView& v, std::initializer_list<MenuItem> items) {
    for (const MenuItem& item : items) {
        if (!item.en) {
            menu->addSeparator();
            continue;
        }
        // Captured by value: the list's entries are gone by the time the user picks an action.
        const int id = item.id;
        QAction* a = menu->addAction(QString::fromUtf8(Tr(item.en, item.it)), &v, [&v, id] {
            v.handleCommand({id, 0});
        });
        // Keeps the id readable from the action itself, without triggering it.
        a->setData(id);
    }
}

}  // namespace

// Builds a fresh menu for each call and blocks in exec until it closes. The unique_ptr deletes the
// menu afterwards; left to its parent view, one menu would pile up per call until the browser
// goes.
void ShowMenu(CRepositoryView& v, const QPoint& global) {
    std::unique_ptr<QMenu> menu(BuildClipMenu(v));
    menu->exec(global);
}

}  // namespace hx::repo::cmd

namespace hx::repo {

// Returns a menu parented to the view; a caller done with it earlier may delete it, as ShowMenu
// does. Labels are picked through Tr at build time, so a menu already built keeps its language.
QMenu* BuildClipMenu(CRepositoryView& v) {
    using namespace cmd;
    auto* menuPtr = new QMenu(&v);
    QMenu& menu = *menuPtr;
    AddItems(&menu, v,
             {{"&Copy\tCTRL+C", "&Copia\tCTRL+C", 57634},
              {"C&ut\tCTRL+X", "&Taglia\tCTRL+X", 57635},
              {"Delete\tDel", "Elimina\tCANC", 32938},
              {"Split clip on Marker Points", "Dividi clip sui punti marker", 33485},
              {nullptr, nullptr, 0},
              {"Clip Info\tC", "Informazioni clip\tC", 32925},
              {"Set Clip Description", "Imposta descrizione clip", 33844},
              {"Set Device/s DMX Base Channel/s\tALT+C", "Imposta canale/i DMX base\tALT+C", 32966},
              {"Fixture Settings...\tF", "Impostazioni fixture...\tF", 33720},
              {"Open with external App ...\tCTRL+SHIFT+C",
               "Apri con applicazione esterna ...\tCTRL+SHIFT+C", 33110},
              {"Find Target ...\tALT+T", "Trova destinazione ...\tALT+T", 33274},
              {"Show Clip Use...", "Mostra uso clip...", 33814},
              {"Add Markers on Scene Changes", "Aggiungi marker sui cambi di scena", 33491},
              {nullptr, nullptr, 0}});
    // These ids are the ones FilterFixturesForCommand tells apart: 33766 keeps every fixture,
    // while 33768 looks for those with a key group named COLOR W. UV is 33792, outside the run of
    // its neighbours, so the ids cannot be treated as a range.
    QMenu* manual = menu.addMenu(
        QString::fromUtf8(Tr("Open In Manual Control Dialog", "Apri nel controllo manuale")));
    AddItems(manual, v,
             {{"All Channels\tALT+M", "Tutti i canali\tALT+M", 33766},
              {"Main Channel Only", "Solo canale principale", 33767},
              {"White Color Only", "Solo colore bianco", 33768},
              {"UV Color Only", "Solo colore UV", 33792},
              {"Ambra Color Only", "Solo colore ambra", 33769},
              {"RGB/CMY Only", "Solo RGB/CMY", 33770},
              {"Pan/Tilt Only\tALT+P", "Solo pan/tilt\tALT+P", 33771}});
    QMenu* add = menu.addMenu(
        QString::fromUtf8(Tr("Add Color Bar/Pattern/Tone", "Aggiungi barre/schemi/tono")));
    AddItems(add, v,
             {{"Black", "Nero", 33559},
              {"White", "Bianco", 33558},
              {"SMPTE Bars", "Barre SMPTE", 33562},
              {"SMPTE Bars 16x9", "Barre SMPTE 16x9", 33563},
              {"Tone", "Tono", 33564},
              {"New Title", "Nuovo titolo", 33184}});
    QMenu* live = menu.addMenu(QString::fromUtf8(Tr("Add Live Clip", "Aggiungi clip live")));
    AddItems(live, v,
             {{"Add Live 1 Clip", "Aggiungi clip live 1", 33503},
              {"Add Live 2 Clip", "Aggiungi clip live 2", 33504},
              {"Add Live 3 Clip", "Aggiungi clip live 3", 33505},
              {"Add Live 4 Clip", "Aggiungi clip live 4", 33506}});
    // The ids do not follow the order on screen, so match these entries by id, not by position.
    QMenu* dmx = menu.addMenu(QString::fromUtf8(Tr("Simple DMX Preset", "Preset DMX semplice")));
    AddItems(dmx, v,
             {{"Fixed Zero Values", "Valori fissi a zero", 33634},
              {"Fixed Middle Values", "Valori fissi a metà", 33639},
              {"Fixed Full Values", "Valori fissi al massimo", 33640},
              {"Fade In", "Dissolvenza in entrata", 33636},
              {"Fade Out", "Dissolvenza in uscita", 33637},
              {"Add Fixture From Library...", "Aggiungi fixture dalla libreria...", 33721}});
    QMenu* seq =
        menu.addMenu(QString::fromUtf8(Tr("Add Image Sequence", "Aggiungi sequenza di immagini")));
    AddItems(seq, v,
             {{"From Project Folders", "Dalle cartelle del progetto", 33473},
              {"From Customized Folders", "Dalle cartelle personalizzate", 33474},
              {"From Recent System Folders", "Dalle cartelle di sistema recenti", 33475}});
    QMenu* virt = menu.addMenu(QString::fromUtf8(Tr("Virtual Clip", "Clip virtuale")));
    AddItems(virt, v,
             {{"Restore Selected", "Ripristina selezionati", 33189},
              {"Restore All", "Ripristina tutti", 33190},
              {"Update Current Status", "Aggiorna lo stato attuale", 33390}});
    // The leading null entry draws the line between the submenus and this last group.
    AddItems(&menu, v,
             {{nullptr, nullptr, 0},
              {"Halvex Recode...", "Halvex Recode...", 32973},
              {"Import Dir Settings...", "Impostazioni import da cartella...", 33095},
              {"Start Import From Dir", "Avvia import da cartella", 33645}});
    // An item whose command the browser does not take is greyed.
    hx::kit::RefreshMenuCommands(menuPtr, &v);
    return menuPtr;
}

}  // namespace hx::repo
