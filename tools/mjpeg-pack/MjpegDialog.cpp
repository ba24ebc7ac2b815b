/*
 * Shows the transcoder's window and runs ffmpeg for it: an AVI encode, a WAV extraction or a media
 * listing, one at a time through m_run. Paths and options live in the controls, the members and
 * the registry; FromControls and ToControls move them between the first two, and Store writes the
 * third. An encode goes from EncodeAvi or EncodeWav through BeginEncode to StartEncode, whose
 * callbacks come on the runner's threads and reach the widgets through Post. Started with a
 * command line, the window shrinks, converts one file and closes itself.
 */
#include "tools/mjpeg-pack/MjpegDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "common/core/RegistryAccess.h"
#include "platform/core/Paths.h"
#include "tools/aux-common/ToolSupport.h"
#include "platform/ui/DesktopOpen.h"
#include "platform/ui/Dialogs.h"
#include "common/kit/TextFit.h"
#include "platform/ui/StringTable.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "MjpegPackDirectory";

QString ui(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}

void log(const std::string& text) {
    AddTrace(text, 0, 30);
}

CRegistryAccess registry() {
    CRegistryAccess r;
    r.SetBaseKey("");
    return r;
}

// Controls enabled while idle and disabled while converting.
constexpr int kIdleControls[] = {1012, 1038, 1010, 1033, 1011, 1037, 1018, 1019, 1039,
                                 1034, 1007, 1031, 1028, 1045, 1017, 1027, 1026};

}  // namespace

void RegisterMjpegTexts() {
    // ui() looks texts up by their English form, so a label in Build and its pair here must agree
    // to the letter, the trailing space of the destination labels included.
    static const hx::TextPair kPairs[] = {
        {"MJPG (AVI) Encoder v2.3", "Codificatore MJPG (AVI) v2.3"},
        {"Importing source file in AVI(MJPG) format......",
         "Importazione del file sorgente in formato AVI(MJPG)......"},
        {"Video Source File", "File video sorgente"},
        {"MJPG Destination File (.AVI) ", "File MJPG di destinazione (.AVI) "},
        {"Audio Destination File (.WAV) ", "File audio di destinazione (.WAV) "},
        {"Browse", "Sfoglia"},
        {"Get Info", "Informazioni"},
        {"Encode", "Codifica"},
        {"Quality  (Low val=Hi Quality)", "Qualità  (valore basso=alta qualità)"},
        {"Video Resize", "Ridimensiona video"},
        {"Force FPS", "Forza FPS"},
        {"No Audio", "Senza audio"},
        {"No Resize", "Nessun ridimensionamento"},
        {"None", "Nessuno"},
        {"Log Output", "Registro"},
        {"Cancel", "Annulla"},
        {"Default", "Predefiniti"},
        {"Exit", "Esci"},
        {"GO", "VAI"},
        {"AVI Dest. File", "File AVI di destinazione"},
        {"WAV Dest. File", "File WAV di destinazione"},
        {"Error", "Errore"},
    };
    hx::registerTextPairs(kPairs, std::size(kPairs));
}

// Fields are source, destination and an optional quality, split at each comma. "a.mov,b.avi,4"
// gives convert true and quality 4; "a.mov" alone, or an empty text, returns before convert is
// set.
MjpegCommandLine ParseMjpegCommandLine(const std::string& text) {
    MjpegCommandLine c;
    std::vector<std::string> fields;
    size_t from = 0;
    // The added comma closes the last field, so the loop needs no extra case for the rest of the
    // line. Text beyond 499 characters is dropped, and a field keeps at most 254.
    const std::string line = text.substr(0, 499) + ",";
    for (size_t at = line.find(','); at != std::string::npos; at = line.find(',', from)) {
        fields.push_back(line.substr(from, at - from).substr(0, 254));
        from = at + 1;
    }
    if (fields.size() < 2) return c;
    c.convert = true;
    c.source = fields[0];
    c.destination = fields[1];
    // atoi makes 0 of a text that is no number. A value off the list is kept as it is and ends as
    // 45 in QualityValue.
    if (fields.size() >= 3) c.quality = std::atoi(fields[2].c_str());
    return c;
}

MjpegDialog::MjpegDialog(const MjpegCommandLine& commandLine, std::string ffmpeg,
                         std::string logFolder, QWidget* owner)
    : QDialog(owner), m_commandLineMode(commandLine.convert), m_ffmpeg(std::move(ffmpeg)) {
    RegisterMjpegTexts();
    // Never stored: media are picked from the user's home and written to
    // the user's export folder (the program folder is only read).
    const std::string exports = hx::joinPath(hx::userFolder(hx::UserFolder::Data), "Export");
    const CRegistryAccess reg = registry();
    std::string source, wav, avi;
    reg.ReadString(kKey, "FileOrigine", hx::homeDir(), &source);
    reg.ReadString(kKey, "FileDestinazione3", exports, &wav);
    reg.ReadString(kKey, "FileDestinazione", exports, &avi);
    // A path equal to exports is still the default, so that folder is made ready for it; a path of
    // the user's own does not call for it.
    if (wav == exports || avi == exports) hx::makeUserFolder(exports);
    // A command line takes the place of the stored settings: m_wav is not set, and apart from
    // quality the options keep their initial values, so a resize chosen earlier in the full window
    // has no effect on this run.
    if (m_commandLineMode) {
        m_source = commandLine.source;
        m_avi = commandLine.destination;
        m_options.quality = commandLine.quality;
    } else {
        m_source = source;
        m_wav = wav;
        m_avi = avi;
        m_options.noAudio = static_cast<int>(reg.ReadDword(kKey, "bNoAudio", 0));
        m_options.report = static_cast<int>(reg.ReadDword(kKey, "bUseReport", 0));
        m_options.gpu = static_cast<int>(reg.ReadDword(kKey, "bUseGpu", 0));
        m_options.profile = static_cast<int>(reg.ReadDword(kKey, "iNumProfile", 2));
        m_options.quality = static_cast<int>(reg.ReadDword(kKey, "iNumCRF", 1));
        m_options.resize = static_cast<int>(reg.ReadDword(kKey, "iResizeType", 0));
        m_options.fps = static_cast<int>(reg.ReadDword(kKey, "iNumFPS", 0));
    }
    Build();
    ToControls();
    hx::kit::FitTexts(this);
    m_log.Open(hx::joinPath(logFolder, "ConvMjpegPack.Log"), 1);
    m_log.SetLevelThreshold(30);
    m_log.SetLevelPrefix(false);
    m_log.SetWindowSink(this);
    m_previousTrace = g_pTrace.exchange(&m_log);
    if (m_commandLineMode) {
        setWindowTitle(ui("Importing source file in AVI(MJPG) format......"));
        Reduce();
        // Queued, so the encode starts once the event loop runs. Inside the constructor a refused
        // file would call done() before the dialog is even shown.
        QMetaObject::invokeMethod(
            this, [this] { EncodeAvi(); }, Qt::QueuedConnection);
    } else {
        SetConverting(false);
    }
}

MjpegDialog::~MjpegDialog() {
    // The run's callbacks post to this window; it ends before the window goes.
    m_run.reset();
    m_log.SetWindowSink(nullptr);
    TraceControl* mine = &m_log;
    // Puts the previous trace target back only if this log is still the current one; a target
    // installed since then stays.
    g_pTrace.compare_exchange_strong(mine, m_previousTrace);
    m_log.Close();
}

// Lays out the window and gives buttons, fields and lists their number as object name, the handle
// by which Control, SetConverting and Reduce find them. The handlers are connected at the end,
// since that lookup needs the finished widgets.
void MjpegDialog::Build() {
    setWindowTitle(ui("MJPG (AVI) Encoder v2.3"));
    auto* box = new QVBoxLayout(this);
    auto button = [this](QWidget* parent, const char* text, int id) {
        auto* b = new QPushButton(ui(text), parent);
        b->setObjectName(QString::number(id));
        b->setAutoDefault(false);
        return b;
    };
    auto pathRow = [&](QGroupBox* group, QGridLayout* grid, QLineEdit** edit, int editId, int goId,
                       int browseId) {
        *edit = new QLineEdit(group);
        (*edit)->setObjectName(QString::number(editId));
        (*edit)->setMinimumWidth((*edit)->fontMetrics().horizontalAdvance(QString(50, 'x')));
        grid->addWidget(*edit, 1, 0, 1, 4);
        grid->addWidget(button(group, "GO", goId), 1, 4);
        grid->addWidget(button(group, "Browse", browseId), 1, 5);
    };

    auto* sourceGroup = new QGroupBox(this);
    auto* sg = new QGridLayout(sourceGroup);
    sg->addWidget(new QLabel(ui("Video Source File"), sourceGroup), 0, 0, 1, 4);
    pathRow(sourceGroup, sg, &m_sourceEdit, 1002, 1022, 1010);
    sg->addWidget(button(sourceGroup, "Get Info", 1033), 1, 6);
    box->addWidget(sourceGroup);

    auto* aviGroup = new QGroupBox(this);
    aviGroup->setObjectName("aviGroup");
    auto* ag = new QGridLayout(aviGroup);
    ag->addWidget(new QLabel(ui("MJPG Destination File (.AVI) "), aviGroup), 0, 0, 1, 4);
    pathRow(aviGroup, ag, &m_aviEdit, 1003, 1023, 1011);
    ag->addWidget(button(aviGroup, "Get Info", 1034), 1, 6);
    auto* shortcuts = new QHBoxLayout;
    shortcuts->addWidget(button(aviGroup, "AVI", 1019));
    shortcuts->addWidget(button(aviGroup, "VID", 1018));
    shortcuts->addStretch(1);
    shortcuts->addWidget(button(aviGroup, "Encode", 1012));
    ag->addLayout(shortcuts, 2, 0, 1, 7);
    auto* options = new QGridLayout;
    m_quality = new QComboBox(aviGroup);
    m_quality->setObjectName("1007");
    // The list shows the index and not the -q:v value: entry 4 stands for 5.
    for (int i = 0; i < kQualityChoices; ++i) m_quality->addItem(QString::number(i));
    m_resize = new QComboBox(aviGroup);
    m_resize->setObjectName("1031");
    for (const char* r : kResizeChoices) m_resize->addItem(ui(r));
    m_fps = new QComboBox(aviGroup);
    m_fps->setObjectName("1045");
    for (const char* f : kFpsChoices) m_fps->addItem(ui(f));
    m_noAudio = new QCheckBox(ui("No Audio"), aviGroup);
    m_noAudio->setObjectName("1028");
    auto* qualityLabel = new QLabel(ui("Quality  (Low val=Hi Quality)"), aviGroup);
    options->addWidget(qualityLabel, 0, 0);
    options->addWidget(m_quality, 1, 0);
    options->addWidget(new QLabel(ui("Video Resize"), aviGroup), 0, 1);
    options->addWidget(m_resize, 1, 1);
    options->addWidget(new QLabel(ui("Force FPS"), aviGroup), 0, 2);
    options->addWidget(m_fps, 1, 2);
    options->addWidget(m_noAudio, 1, 3);
    ag->addLayout(options, 3, 0, 1, 7);
    box->addWidget(aviGroup);

    auto* wavGroup = new QGroupBox(this);
    wavGroup->setObjectName("wavGroup");
    auto* wg = new QGridLayout(wavGroup);
    wg->addWidget(new QLabel(ui("Audio Destination File (.WAV) "), wavGroup), 0, 0, 1, 4);
    pathRow(wavGroup, wg, &m_wavEdit, 1035, 1036, 1037);
    wg->addWidget(button(wavGroup, "Get Info", 1039), 1, 6);
    auto* wavShortcuts = new QHBoxLayout;
    wavShortcuts->addWidget(button(wavGroup, "WAV", 1027));
    wavShortcuts->addWidget(button(wavGroup, "AUD", 1026));
    wavShortcuts->addStretch(1);
    wavShortcuts->addWidget(button(wavGroup, "Encode", 1038));
    wg->addLayout(wavShortcuts, 2, 0, 1, 7);
    box->addWidget(wavGroup);

    auto* logLabel = new QLabel(ui("Log Output"), this);
    logLabel->setObjectName("1014");
    box->addWidget(logLabel);
    m_logView = new QPlainTextEdit(this);
    m_logView->setObjectName("1009");
    m_logView->setReadOnly(true);
    m_logView->setMinimumHeight(m_logView->fontMetrics().height() * 8);
    box->addWidget(m_logView, 1);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("1000");
    m_bar->setRange(0, 100);
    box->addWidget(m_bar);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(button(this, "Cancel", 1021));
    bottom->addWidget(button(this, "Default", 1017));
    bottom->addStretch(1);
    bottom->addWidget(button(this, "Exit", 1));
    box->addLayout(bottom);

    // Connects by number. A number without a button is passed over silently, so a mistyped one
    // shows up only as a button that does nothing.
    auto on = [this](int id, auto fn) {
        if (auto* b = qobject_cast<QPushButton*>(Control(id)))
            connect(b, &QPushButton::clicked, this, fn);
    };
    on(1012, [this] { EncodeAvi(); });
    on(1038, [this] { EncodeWav(); });
    on(1033, [this] { MediaInfo(m_source); });
    on(1034, [this] { MediaInfo(m_avi); });
    on(1039, [this] { MediaInfo(m_wav); });
    on(1021, [this] { Cancel(); });
    on(1017, [this] { Defaults(); });
    on(1, [this] { accept(); });
    for (int id : {1018, 1019, 1027, 1026}) on(id, [this, id] { Shortcut(id); });
    for (int id : {1010, 1011, 1037}) on(id, [this, id] { Browse(id); });
    for (int id : {1022, 1023, 1036}) on(id, [this, id] { ShowInFileManager(id); });
    // activated comes from a choice by the user and not from setCurrentIndex, so ToControls can
    // fill the lists without storing anything. The same holds for clicked on the check box below.
    connect(m_quality, &QComboBox::activated, this, [this] {
        FromControls();
        Store("iNumCRF", m_options.quality);
    });
    connect(m_resize, &QComboBox::activated, this, [this] {
        FromControls();
        Store("iResizeType", m_options.resize);
    });
    connect(m_fps, &QComboBox::activated, this, [this] {
        FromControls();
        Store("iNumFPS", m_options.fps);
    });
    connect(m_noAudio, &QCheckBox::clicked, this, [this] {
        FromControls();
        Store("bNoAudio", m_options.noAudio);
    });
}

// Leaves the two paths visible but read-only, with the quality list, the bar and Cancel still in
// view. Exit is hidden, so Cancel is the button that ends the window early.
void MjpegDialog::Reduce() {
    m_sourceEdit->setReadOnly(true);
    m_aviEdit->setReadOnly(true);
    for (int id : {1010, 1011, 1018, 1019, 1014, 1009, 1012, 1017, 1})
        if (QWidget* w = Control(id)) w->hide();
    if (auto* g = findChild<QWidget*>("wavGroup")) g->hide();
    for (QWidget* w : {static_cast<QWidget*>(m_resize), static_cast<QWidget*>(m_fps),
                       static_cast<QWidget*>(m_noAudio)})
        w->setEnabled(false);
    adjustSize();
}

QWidget* MjpegDialog::Control(int id) const {
    return findChild<QWidget*>(QString::number(id));
}

// Touches widgets, so the run's callbacks reach it through Post. The path fields, the GO buttons
// and Exit are in neither group and stay usable during a run; a path edited then does not affect
// ffmpeg, which already has its arguments.
void MjpegDialog::SetConverting(bool on) {
    m_converting = on;
    for (int id : kIdleControls)
        if (QWidget* w = Control(id)) w->setEnabled(!on);
    if (QWidget* w = Control(1021)) w->setEnabled(on);
}

void MjpegDialog::ToControls() {
    m_sourceEdit->setText(QString::fromStdString(m_source));
    m_aviEdit->setText(QString::fromStdString(m_avi));
    m_wavEdit->setText(QString::fromStdString(m_wav));
    // An index off the list leaves the list without a selection.
    m_quality->setCurrentIndex(
        m_options.quality >= 0 && m_options.quality < kQualityChoices ? m_options.quality : -1);
    m_resize->setCurrentIndex(m_options.resize < m_resize->count() ? m_options.resize : -1);
    m_fps->setCurrentIndex(m_options.fps < m_fps->count() ? m_options.fps : -1);
    m_noAudio->setChecked(m_options.noAudio != 0);
}

// Takes over what the user typed or chose. Calling ToControls without this first would write the
// old member values over that text.
void MjpegDialog::FromControls() {
    m_source = m_sourceEdit->text().toStdString();
    m_avi = m_aviEdit->text().toStdString();
    m_wav = m_wavEdit->text().toStdString();
    // No selection (-1) keeps the present value, so a quality of 50 from the command line survives
    // this call and QualityValue makes 45 of it.
    if (m_quality->currentIndex() >= 0) m_options.quality = m_quality->currentIndex();
    if (m_resize->currentIndex() >= 0) m_options.resize = m_resize->currentIndex();
    if (m_fps->currentIndex() >= 0) m_options.fps = m_fps->currentIndex();
    m_options.noAudio = m_noAudio->isChecked() ? 1 : 0;
}

void MjpegDialog::SetPaths(const std::string& source, const std::string& avi,
                           const std::string& wav) {
    m_source = source;
    m_avi = avi;
    m_wav = wav;
    ToControls();
}

// The three getters read the fields and not the members, which lag behind typed text until
// FromControls runs.
std::string MjpegDialog::Source() const {
    return m_sourceEdit->text().toStdString();
}
std::string MjpegDialog::AviDestination() const {
    return m_aviEdit->text().toStdString();
}
std::string MjpegDialog::WavDestination() const {
    return m_wavEdit->text().toStdString();
}

void MjpegDialog::Store(const char* name, int value) {
    registry().WriteDword(kKey, name, static_cast<uint32_t>(value));
}

void MjpegDialog::Store(const char* name, const std::string& text) {
    registry().WriteString(kKey, name, text);
}

// Takes work from a run's callback to the window's thread, where fn runs later in posting order;
// Qt drops it if the window is destroyed first. Since the caller has moved on by then, fn must
// hold copies and no references to its locals.
void MjpegDialog::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// insertPlainText adds no line break, so the log texts bring their own. The cursor goes to the end
// first, or a click in the view would make new text land in the middle.
void MjpegDialog::OnTraceAppend(const std::string& text) {
    const QString t = QString::fromStdString(text);
    Post([this, t] {
        m_logView->moveCursor(QTextCursor::End);
        m_logView->insertPlainText(t);
    });
}

void MjpegDialog::OnTraceClear() {
    Post([this] { m_logView->clear(); });
}

int MjpegDialog::Progress() const {
    return m_bar->value();
}

// FromControls comes first so that the name is derived from the source as it stands in its field.
// Where the source has no folder or extension to work with, the destination becomes the source
// itself, which BeginEncode later refuses.
void MjpegDialog::Shortcut(int id) {
    FromControls();
    switch (id) {
    case 1018:
        m_avi = VidDestination(m_source);
        Store("FileDestinazione", m_avi);
        break;
    case 1019:
        // The :: picks the free function; the plain name would find this class's getter, which
        // takes no argument.
        m_avi = ::AviDestination(m_source);
        Store("FileDestinazione", m_avi);
        break;
    case 1027:
        m_wav = ::WavDestination(m_source);
        Store("FileDestinazione3", m_wav);
        break;
    case 1026:
        m_wav = AudDestination(m_source);
        Store("FileDestinazione3", m_wav);
        break;
    default: break;
    }
    ToControls();
}

void MjpegDialog::Browse(int id) {
    FromControls();
    hx::FileDialogRequest request;
    request.mode = hx::FileDialogRequest::Mode::Save;
    request.owner = this;
    std::string* field = id == 1010 ? &m_source : id == 1011 ? &m_avi : &m_wav;
    request.folder = FolderOf(*field);
    if (id == 1010) {
        request.mode = hx::FileDialogRequest::Mode::Open;
        request.title = ui("Video Source File").toStdString();
        request.filters = {"*.*"};
    } else if (id == 1011) {
        request.title = ui("AVI Dest. File").toStdString();
        request.filters = {"*.AVI"};
    } else {
        request.title = ui("WAV Dest. File").toStdString();
        request.filters = {"*.WAV"};
    }
    const auto chosen = id == 1010 ? hx::chooseOpenFile(request) : hx::chooseSaveFile(request);
    // A cancelled dialog leaves the paths alone and stores nothing; the bar goes back to 0 either
    // way.
    if (chosen) {
        *field = *chosen;
        ToControls();
        if (id == 1010) Store("FileOrigine", m_source);
        // The destination of a command-line run belongs to that run and is kept out of the
        // settings.
        if (id == 1011 && !m_commandLineMode) Store("FileDestinazione", m_avi);
        if (id == 1037) {
            Store("FileDestinazione3", m_wav);
            if (!m_commandLineMode) Store("FileDestinazione", m_avi);
        }
    }
    m_bar->setValue(0);
}

void MjpegDialog::ShowInFileManager(int id) {
    FromControls();
    const std::string& path = id == 1022 ? m_source : id == 1023 ? m_avi : m_wav;
    std::string error;
    if (!hx::showFolderInFileManager(FolderOf(path), &error))
        AddTrace("##### " + error + "\r\n", 0, 30);
}

// Launches ffmpeg and returns without waiting for it; the outcome comes later through
// conversionEnded. m_lastResult is -1 while undecided, 3 after an error and 0 after a success.
// ffmpeg writes to part, which FfmpegRun renames to destination.
void MjpegDialog::StartEncode(std::vector<std::string> argv, const std::string& part,
                              const std::string& destination) {
    // Close waits for the old run with its callbacks, so none of them can still change m_progress
    // or m_lastResult once the new run begins.
    if (m_run) m_run->Close();
    m_run = std::make_unique<FfmpegRun>();
    m_lastResult.store(-1);
    FfmpegRun::Callbacks cb;
    cb.start = [this] {
        m_progress.Reset();
        log("\r\n");
        log("##### START CONVERSION ######\r\n");
        Post([this] {
            m_bar->setValue(0);
            SetConverting(true);
        });
    };
    cb.line = [this](const std::string& delivery) {
        CutOutputLines(
            delivery.data(), static_cast<unsigned>(delivery.size()),
            [this](std::string_view piece) {
                ParseTimes(piece, &m_progress.durationMs, &m_progress.currentMs);
                // Times are taken from each piece, but only pieces with one of these marks reach
                // the log. The break keeps a piece with two marks from being logged twice.
                for (const char* mark : {"Input #", "Output #", "frame=", "Video:", "Duration:"})
                    if (piece.find(mark) != std::string_view::npos) {
                        log(std::string(piece) + "\r\n");
                        break;
                    }
            });
        const int p = m_progress.Update();
        Post([this, p] { m_bar->setValue(p); });
    };
    cb.error = [this](int code) {
        // No end follows a failed start, so this branch itself has to release the controls, report
        // the result and close a command-line window. After a conversion error end comes next and
        // does all that.
        if (code == FfmpegRun::kCreationError) {
            log("##### CREATION  ERROR ######\r\n");
            m_lastResult.store(3);
            Post([this] {
                SetConverting(false);
                emit conversionEnded(3);
                if (m_commandLineMode) done(QDialog::Rejected);
            });
        } else {
            log("##### CONVERSION  ERROR ######\r\n");
            m_lastResult.store(3);
        }
    };
    cb.end = [this] {
        log("\r\n");
        log("##### END CONVERSION ######\r\n");
        int expected = -1;
        // Success is set only when no error came before: -1 becomes 0, while the 3 of a failed run
        // stays and is what gets reported.
        m_lastResult.compare_exchange_strong(expected, 0);
        const int p = m_progress.Update();
        const int result = m_lastResult.load();
        Post([this, p, result] {
            m_bar->setValue(p);
            SetConverting(false);
            emit conversionEnded(result);
            // The dialog code is Rejected after a success too; the outcome is in conversionEnded
            // and m_lastResult.
            if (m_commandLineMode) done(QDialog::Rejected);
        });
    };
    SetConverting(true);
    m_run->Start(std::move(argv), part, destination, std::move(cb));
}

// The gate both encodes pass: true leaves the controls in the converting state for StartEncode,
// false means result 3 was reported. No callback will come for a refused file, so the signal and
// the closing happen right here.
bool MjpegDialog::BeginEncode(bool sameFile) {
    FromControls();
    SetConverting(true);
    m_bar->setValue(0);
    if (!sameFile) return true;
    SetConverting(false);
    AddTrace("##### ERROR: Origin and destination files are the same  ######\r\n", 0, 30);
    m_lastResult.store(3);
    emit conversionEnded(3);
    // Started to convert one file, the reduced window has nothing else to do.
    if (m_commandLineMode) done(QDialog::Rejected);
    return false;
}

void MjpegDialog::EncodeAvi() {
    // The wait cursor covers the start and the closing of an earlier run, not the encode, which
    // goes on after this returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Read here because SameFile is evaluated as an argument, before the FromControls inside
    // BeginEncode runs.
    m_avi = m_aviEdit->text().toStdString();
    m_source = m_sourceEdit->text().toStdString();
    if (BeginEncode(SameFile(m_source, m_avi))) {
        Store("bNoAudio", m_options.noAudio);
        Store("bUseReport", m_options.report);
        Store("iNumProfile", m_options.profile);
        Store("iNumCRF", m_options.quality);
        const std::string part = hx::tool::PartFileName(m_avi);
        StartEncode(AviEncodeArgs(m_ffmpeg, m_source, part, m_options), part, m_avi);
        if (!m_commandLineMode) {
            Store("FileOrigine", m_source);
            Store("FileDestinazione", m_avi);
        }
    }
    QApplication::restoreOverrideCursor();
}

void MjpegDialog::EncodeWav() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_wav = m_wavEdit->text().toStdString();
    m_source = m_sourceEdit->text().toStdString();
    // The name in the field and the file written can differ: "/m/VIDEO.H264" in the field writes
    // "/m/AUDIO.WAV". Both are compared with the source, so the extraction is refused if either
    // one is the source.
    const std::string wav = WavFileOf(m_wav);
    if (BeginEncode(SameFile(m_source, m_wav) || SameFile(m_source, wav))) {
        Store("bUseReport", m_options.report);
        Store("bNoAudio", m_options.noAudio);
        Store("bUseGpu", m_options.gpu);
        Store("iNumProfile", m_options.profile);
        Store("iResizeType", m_options.resize);
        Store("iNumCRF", m_options.quality);
        const std::string part = hx::tool::PartFileName(wav);
        StartEncode(WavExtractArgs(m_ffmpeg, m_source, part), part, wav);
        if (!m_commandLineMode) {
            Store("FileOrigine", m_source);
            Store("FileDestinazione", m_avi);
            Store("FileDestinazione3", m_wav);
        }
    }
    QApplication::restoreOverrideCursor();
}

// Lists a file by giving ffmpeg an input and no output. ffmpeg then ends with an error status as a
// matter of course, so no error callback is set, and end still comes. With an empty output name
// OnEnd has nothing to rename or remove.
void MjpegDialog::MediaInfo(const std::string& path) {
    m_infoOpen.store(false);
    if (m_run) {
        if (m_run->Running()) log("##### CANCEL #####\r\n");
        m_run->Close();
    }
    m_run = std::make_unique<FfmpegRun>();
    FfmpegRun::Callbacks cb;
    cb.start = [this] {
        m_log.Flush();
        log("\r\n");
        log("##### MEDIA INFO START ######\r\n");
    };
    cb.line = [this](const std::string& delivery) {
        // m_infoOpen lets lines through from "Input #" up to ffmpeg's complaint that at least one
        // output file is needed, so the banner and the complaint stay out of the log.
        if (delivery.find("Input #") != std::string::npos) m_infoOpen.store(true);
        if (delivery.find("At least one") != std::string::npos) {
            m_infoOpen.store(false);
            return;
        }
        if (!m_infoOpen.load()) return;
        CutOutputLines(delivery.data(), static_cast<unsigned>(delivery.size()),
                       [](std::string_view piece) { log(std::string(piece) + "\r\n"); });
    };
    cb.end = [] { log("##### MEDIA INFO END ######\r\n"); };
    m_run->Start(MediaInfoArgs(m_ffmpeg, path), {}, {}, std::move(cb));
}

// A stopped run calls neither error nor end, so resetting the bar, releasing the controls and
// closing a command-line window are done here, without conversionEnded.
void MjpegDialog::Cancel() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_run) {
        if (m_run->Running()) log("##### REQUEST STOP CURRENT CONVERSION..... ######\r\n");
        m_run->Close();
        m_run.reset();
    }
    m_bar->setValue(0);
    SetConverting(false);
    QApplication::restoreOverrideCursor();
    if (m_commandLineMode) done(QDialog::Rejected);
}

// FromControls first, so the paths and the audio choice survive the ToControls below; gpu is
// written back unchanged as well. Quality index 4 means a -q:v value of 5.
void MjpegDialog::Defaults() {
    FromControls();
    m_options.report = 0;
    m_options.profile = 1;
    m_options.quality = 4;
    m_options.resize = 0;
    ToControls();
    Store("bNoAudio", m_options.noAudio);
    Store("bUseReport", m_options.report);
    Store("iNumProfile", m_options.profile);
    Store("iNumCRF", m_options.quality);
    Store("bUseGpu", m_options.gpu);
    Store("iResizeType", m_options.resize);
}

#include "moc_MjpegDialog.cpp"
