/*
 * Supplies the device plug-ins' texts in English or Italian and reports errors with them.
 * DeviceString works out the language on each call and picks a column of the table, and
 * ShowErrorBox builds its text and caption that way. The error is logged first; then the calling
 * thread decides between a box that waits for an answer and a notice queued for the UI thread.
 */
#include "plugins/framework/DeviceStrings.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/core/Log.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiLanguage.h"
#include "platform/ui/UiThread.h"

namespace {

// One text in both languages. Where a text has a %d, both versions need it, because the caller
// fills in the number without knowing the language.
struct DeviceText {
    const char* english;
    const char* italian;
};

// The position is the id minus 59000, so id 59000 is "Error" and 59026 is "Monitor %d"; inserting
// a text in the middle would shift every later id. The size is fixed at 36 entries: one too many
// does not compile, but one too few leaves null pointers that DeviceString would turn into a
// std::string.
constexpr DeviceText kTexts[kDeviceStringLast - kDeviceStringFirst + 1] = {
    {"Error", "Errore"},
    {"Failed to create the filter graph.", "Creazione del grafo filtri non riuscita."},
    {"Cannot get IGraphBuilder from the filter graph.",
     "Impossibile ottenere IGraphBuilder dal grafo filtri."},
    {"Cannot create FrameSource filter: PolyreelFilters.dll is not registered?",
     "Impossibile creare il filtro FrameSource: PolyreelFilters.dll non registrata?"},
    {"Cannot create FrameGrabber filter: PolyreelFilters.dll is not registered?",
     "Impossibile creare il filtro FrameGrabber: PolyreelFilters.dll non registrata?"},
    {"Cannot create Audio Renderer.", "Impossibile creare Audio Renderer."},
    {"Cannot find IMediaControl interface.", "Impossibile trovare l'interfaccia IMediaControl."},
    {"Cannot find IMediaSeeking interface.", "Impossibile trovare l'interfaccia IMediaSeeking."},
    {"Invalid video input selected.", "Ingresso video selezionato non valido."},
    {"Cannot create RateKeeper: register filter first.\r\rEXIT.",
     "Impossibile creare RateKeeper: registrare prima il filtro.\r\rUSCITA."},
    {"Cannot create Audio Capture.", "Impossibile creare Audio Capture."},
    {"Cannot create VidConverter: register filter first.\r\rEXIT.",
     "Impossibile creare VidConverter: registrare prima il filtro.\r\rUSCITA."},
    {"Cannot create FrameSource filter: FramePump.ax is not registered?",
     "Impossibile creare il filtro FrameSource: FramePump.ax non registrato?"},
    {"Cannot create Video Preview.", "Impossibile creare Video Preview."},
    {"Cannot allocate FrameBuffers.", "Impossibile allocare i FrameBuffer."},
    {"Cannot create graph.", "Impossibile creare il grafo."},
    {"Cannot create FPS Converter: register filter first.\r\rEXIT.",
     "Impossibile creare FPS Converter: registrare prima il filtro.\r\rUSCITA."},
    {"Cannot create CoMultiplexor: register filter first.\r\rEXIT.",
     "Impossibile creare CoMultiplexor: registrare prima il filtro.\r\rUSCITA."},
    {"Cannot create CoDemultiplexor: register filter first.\r\rEXIT.",
     "Impossibile creare CoDemultiplexor: registrare prima il filtro.\r\rUSCITA."},
    {"Audio sample lost.", "Campione audio perso."},
    {"Cannot initialize DeckLinkVideo interface.",
     "Impossibile inizializzare l'interfaccia DeckLinkVideo."},
    {"Num.", "Num."},
    {"Name", "Nome"},
    {"NDI Source Search STARTED...  Wait...", "Ricerca sorgenti NDI avviata... Attendere..."},
    {"NDI Source Search ERROR.", "Errore ricerca sorgenti NDI."},
    {"DISABLED", "DISABILITATO"},
    {"Monitor %d", "Monitor %d"},
    {"VGA Main Out Device", "Dispositivo uscita VGA principale"},
    {"VGA Secondary Out Device", "Dispositivo uscita VGA secondario"},
    {"ID", "ID"},
    {"NAME", "NOME"},
    {"ADDRESS", "INDIRIZZO"},
    {"NDI Tot Source Found: %d", "Sorgenti NDI trovate: %d"},
    {"NDI Source Device %d", "Dispositivo sorgente NDI %d"},
    {"NDI Main Out Device", "Dispositivo uscita NDI principale"},
    {"NDI Secondary Out Device", "Dispositivo uscita NDI secondario"},
};

// A plug-in has its own copy of the language variable, which nothing sets:
// the choice follows the program's start-up chain (command line, environment,
// language file, else English).
bool ItalianChoice() {
    // 0 means that a source names no language, so the next one is asked. The first answer wins,
    // even if it is neither English nor Italian.
    uint16_t language = LanguageFromCommandLine();
    if (language == 0) language = LanguageFromEnvironment();
    if (language == 0) language = LanguageFromFile(hx::userLanguageFile());
    // The low ten bits of a Windows language id are the primary language, so regional variants
    // match too: 1040 (Italy) and 2064 (Switzerland) both give 16. English, 1033, gives 9, and an
    // undecided 0 stays 0, so both get the English texts.
    return (language & 0x3FF) == (1040 & 0x3FF);
}

}  // namespace

bool DeviceUiItalian() {
    return ItalianChoice();
}

std::string DeviceString(unsigned id) {
    // Checked before the subtraction, since an unsigned id below the first would wrap round to a
    // huge index.
    if (id < kDeviceStringFirst || id > kDeviceStringLast) return {};
    const DeviceText& t = kTexts[id - kDeviceStringFirst];
    return ItalianChoice() ? t.italian : t.english;
}

int ShowErrorBox(DeviceWindow owner, unsigned textId, unsigned captionId, const char* defaultText,
                 const char* defaultCaption, unsigned style) {
    // An id outside the table gives an empty string, which is what brings in the caller's default;
    // a null default becomes an empty text.
    std::string text = DeviceString(textId);
    if (text.empty()) text = defaultText ? defaultText : "";
    std::string caption = DeviceString(captionId);
    if (caption.empty()) caption = defaultCaption ? defaultCaption : "";
    hx::platformLog(hx::kLogError, caption + ": " + text);
    // On the UI thread the caller gets the user's real answer, so a style with several buttons is
    // only useful here. The path below ignores owner and style and returns IDOK at once.
    if (hx::isUiThread()) return hx::messageBox(static_cast<QWidget*>(owner), text, caption, style);
    // A device opened from a worker (a player starting its outputs) must not
    // wait for somebody to answer a box, nor hold the UI thread in one: the
    // log line above is the report, and the box is a notice left on screen.
    hx::postToUiThread([text, caption] {
        // Tested when the queued call runs, because a QMessageBox cannot be made without a
        // QApplication. Text and caption were captured by value, as ShowErrorBox may have returned
        // by then.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        auto* box = new QMessageBox(QMessageBox::Critical, QString::fromStdString(caption),
                                    QString::fromStdString(text), QMessageBox::Ok);
        // Nobody keeps a pointer to the box, so it has to delete itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    });
    return hx::IDOK;
}
