/*
 * Asks the user for media files or a folder and remembers the start folder and filter between
 * calls. CXFileDialog::DoModal turns a file kind into filters and a request, then passes it to an
 * injected chooser or to qtChooser, which uses an installed provider if there is one and Qt's
 * dialog otherwise. Filter positions count from 1 in the stored value and from 0 in Qt's list.
 * SaveFilterIndex is a separate step after DoModal, and ChooseFilesOfKind shows the expected order
 * of calls.
 */
#include "common/kit/FileChoosers.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include "common/core/RegistryAccess.h"
#include "common/media/MediaFilterTable.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace {

// Guards g_lastStartFolder, which DoModal writes and LastStartFolder copies out.
std::mutex g_mutex;
std::string g_lastStartFolder;

// "*.Avi;*.Dv;" -> "*.Avi *.avi *.AVI *.Dv *.dv *.DV": file names on this
// system keep their case, the patterns were written for a case-blind one.
QString qtPatterns(const std::string& patterns) {
    QStringList out;
    for (const QString& p :
         QString::fromStdString(patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Duplicates are skipped, so "*.avi" yields two patterns and "*" a single one.
        for (const QString& v : {p, p.toLower(), p.toUpper()})
            if (!out.contains(v)) out << v;
    }
    return out.join(QLatin1Char(' '));
}

// The names in the dialog's name field: each quoted one of a list
// ("a.mp4" "b.wav", as the dialog writes what is picked and as people type
// several), or the whole text.
QStringList namesInField(const QString& text) {
    // Without quotes the text is one name, spaces included: my clip.mp4 is not split.
    if (!text.contains(QLatin1Char('"'))) return text.isEmpty() ? QStringList{} : QStringList{text};
    QStringList names;
    const QStringList parts = text.split(QLatin1Char('"'));
    // Splitting at the quotes puts the quoted parts at odd positions: "a.mp4" "b.wav" gives an
    // empty part, a.mp4, a space, b.wav and an empty part. The step of 2 skips what lies between
    // the names.
    for (qsizetype i = 1; i < parts.size(); i += 2)
        if (!parts[i].isEmpty()) names << parts[i];
    return names;
}

// Qt's dialog returns only the names its list shows once any of them is
// selected there: a typed name its filter hides would be dropped without a
// word. This one takes every name in the field: each is returned, or the
// dialog stays open and says which name cannot be opened and why.
class OpenFilesDialog : public QFileDialog {
public:
    OpenFilesDialog(QWidget* owner, const QString& title, const QString& folder)
        : QFileDialog(owner, title, folder) {
        // The name field is read the same way on every desktop.
        setOption(QFileDialog::DontUseNativeDialog);
    }

    // Empty when accept left the decision to QFileDialog; qtChooser then reads selectedFiles
    // instead.
    const std::vector<std::string>& Named() const { return named_; }

    void accept() override {
        // Tells the returnPressed handler that this Return has been dealt with, whatever the
        // outcome below.
        pendingReturn_ = false;
        named_.clear();
        // The object name belongs to Qt's own dialog, one more reason for the constructor to turn
        // the native one off. If the field is not found, the base class decides.
        auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QStringList names = field ? namesInField(field->text()) : QStringList{};
        if (names.isEmpty()) return QFileDialog::accept();
        // A pattern is a filter the dialog applies, as it always did.
        if (names.size() == 1 && names.front().contains(QRegularExpression(QStringLiteral("[*?]"))))
            return QFileDialog::accept();
        QStringList paths;
        for (const QString& name : names) {
            QString path = name;
            // For ~/clips/a.mp4, mid(1) leaves /clips/a.mp4 to follow the home path. A name like
            // ~bob is not expanded and counts as a file in the folder shown. Absolute names pass
            // through absoluteFilePath unchanged.
            if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
                path = QDir::homePath() + path.mid(1);
            paths << QDir::cleanPath(directory().absoluteFilePath(path));
        }
        // One folder (or ".."): the dialog goes into it, as it always did.
        if (paths.size() == 1 && QFileInfo(paths.front()).isDir()) return QFileDialog::accept();
        // Every name is checked before anything is reported, so one message covers all the refused
        // ones, and a single bad name keeps the whole selection from being returned.
        std::string refused;
        for (const QString& path : paths) {
            const QFileInfo info(path);
            const char* why = nullptr;
            if (!info.exists())
                why = "The file was not found:";
            else if (info.isDir())
                why = "This is a folder, not a file:";
            else if (!info.isReadable())
                why = "The file cannot be read (no permission to read it):";
            if (why) refused += hx::translateText(why) + "\n" + path.toStdString() + "\n\n";
        }
        if (!refused.empty()) {
            hx::messageBox(this, refused, windowTitle().toStdString(),
                           hx::mb::OK | hx::mb::ICONWARNING);
            return;  // the names stay in the field, to be mended
        }
        for (const QString& path : paths) named_.push_back(path.toStdString());
        // Skips QFileDialog::accept on purpose, since that would judge the names again by its own
        // rules.
        QDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        // A dialog can be shown more than once; a second connection would run the handler twice
        // for one Return. The flag is set after the field is found, so a failed search is tried
        // again at the next show.
        if (hooked_) return;
        // The dialog disables Open while no name in the field is one its list
        // shows, and Enter then does nothing: the names are answered anyway.
        // A Return the dialog took itself (accept() ran) is not taken twice.
        auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!field) return;
        hooked_ = true;
        field->installEventFilter(this);
        connect(field, &QLineEdit::returnPressed, this, [this] {
            auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr;
            // eventFilter has set the flag when Return went down. If the dialog's own handling
            // reached accept, it is false again by now; if it is still true and Open is disabled,
            // nobody has answered the key.
            if (pendingReturn_ && open && !open->isEnabled()) accept();
            pendingReturn_ = false;
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // The key is only noted here and still goes on to the line edit, which emits
            // returnPressed.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) pendingReturn_ = true;
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    std::vector<std::string> named_;
    bool hooked_ = false;
    bool pendingReturn_ = false;
};

std::optional<std::vector<std::string>> qtChooser(const hx::FileDialogRequest& req,
                                                  int& filterIndex) {
    // With a provider installed, filterIndex stays as it was, because the request does not carry
    // it.
    if (hx::installedDialogProvider() != nullptr) return hx::dialogs().chooseFiles(req);
    OpenFilesDialog dlg(req.owner, QString::fromStdString(req.title),
                        QString::fromStdString(req.folder));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(req.mode == hx::FileDialogRequest::Mode::OpenMultiple
                        ? QFileDialog::ExistingFiles
                        : QFileDialog::ExistingFile);
    QStringList names;
    for (const std::string& f : req.filters) {
        // A filter reads description|patterns, so "All Files|*" is shown as "All Files (*)".
        // Without a bar the same text serves as both.
        const size_t bar = f.find('|');
        const std::string desc = bar == std::string::npos ? f : f.substr(0, bar);
        const std::string pats = bar == std::string::npos ? f : f.substr(bar + 1);
        names << QStringLiteral("%1 (%2)").arg(QString::fromStdString(desc), qtPatterns(pats));
    }
    if (!names.isEmpty()) {
        dlg.setNameFilters(names);
        // An index out of range shows the first filter.
        const int i = filterIndex >= 1 && filterIndex <= names.size() ? filterIndex - 1 : 0;
        dlg.selectNameFilter(names.at(i));
    }
    const bool ok = dlg.exec() == QDialog::Accepted;
    // Read after a cancel as well, so a filter the user switched to is remembered either way. If
    // the selected filter is not in the list, indexOf gives -1 and the index becomes 0.
    if (!names.isEmpty())
        filterIndex = static_cast<int>(names.indexOf(dlg.selectedNameFilter())) + 1;
    if (!ok) return std::nullopt;
    std::vector<std::string> paths = dlg.Named();
    if (paths.empty())
        for (const QString& f : dlg.selectedFiles()) paths.push_back(f.toStdString());
    return paths;
}

}  // namespace

CXFileDialog::CXFileDialog(QWidget* parent, Chooser chooser, FilterSource filters)
    : m_pParent(parent), m_Chooser(std::move(chooser)), m_FilterSource(std::move(filters)) {}

// A folder that does not fit with its closing zero, or that contains a zero byte, leaves the
// buffer empty. It is not cut short, as a truncated path could name a different folder.
void CXFileDialog::SetFolder(const std::string& folder) {
    std::memset(m_szFolder, 0, sizeof m_szFolder);
    if (folder.size() >= kFolderSize || folder.find('\0') != std::string::npos) return;
    std::memcpy(m_szFolder, folder.data(), folder.size());
}

std::string CXFileDialog::LastStartFolder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastStartFolder;
}

std::vector<FileFilterEntry> CXFileDialog::DefaultFilters(int kind) {
    // The kinds are the media filter table's categories.
    MediaFilterTable table;
    table.category = kind;
    table.Rebuild();
    std::vector<FileFilterEntry> entries;
    FileFilterEntry e;
    // GetEntry answers with the index it was asked for while there is such an entry; any other
    // result ends the loop.
    for (int i = 0; table.GetEntry(i, &e.description, &e.patterns) == i; ++i) entries.push_back(e);
    return entries;
}

int CXFileDialog::DoModal() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Stored before the dialog opens, so a cancelled dialog counts too. An empty folder leaves
        // the earlier one in place. The inner block releases the lock before the dialog runs,
        // which would otherwise block LastStartFolder for as long as it is open.
        if (m_szFolder[0] != '\0') g_lastStartFolder = m_szFolder;
    }
    // Must precede the translateText calls below and the refusal messages in
    // OpenFilesDialog::accept, whose texts are registered here.
    RegisterFileFilterTexts();
    m_Filters = m_FilterSource ? m_FilterSource(m_nFileKind) : DefaultFilters(m_nFileKind);
    // An image sequence is picked through one of its files, so this kind takes a single path.
    m_bMultiple = m_nFileKind != kImageSequence;
    m_Paths.clear();

    hx::FileDialogRequest req;
    req.mode =
        m_bMultiple ? hx::FileDialogRequest::Mode::OpenMultiple : hx::FileDialogRequest::Mode::Open;
    req.owner = m_pParent;
    req.title = m_strCaption;
    if (m_szFolder[0] != '\0') req.folder = m_szFolder;
    for (const FileFilterEntry& f : m_Filters)
        req.filters.push_back(hx::translateText(f.description) + "|" + f.patterns);
    // The table was written for the formats of its time; whatever else the
    // program plays stays within reach.
    if (!m_Filters.empty()) req.filters.push_back(hx::translateText("All Files") + "|*");

    // The remembered filter is shared by every kind.
    const CRegistryAccess reg;
    // Because of the sharing, an index saved for a long list may lie beyond the end of this one;
    // qtChooser then shows the first filter. A first run reads 0, which has the same effect.
    m_nFilterIndex = static_cast<int>(reg.ReadDword(kRegistryKey, kRegistryValue, 0));

    auto result = m_Chooser ? m_Chooser(req, m_nFilterIndex) : qtChooser(req, m_nFilterIndex);
    if (!result) return hx::IDCANCEL;
    m_Paths = std::move(*result);
    // An injected chooser or a provider may return several paths even for a single-file request;
    // the first is kept.
    if (!m_bMultiple && m_Paths.size() > 1) m_Paths.resize(1);
    // Accepting without any path counts as a cancel, so IDOK guarantees at least one entry in
    // m_Paths.
    return m_Paths.empty() ? hx::IDCANCEL : hx::IDOK;
}

// DoModal leaves the stored value alone, so a caller that wants the filter remembered must call
// this afterwards. A negative index is written as 0, since the value is unsigned.
void CXFileDialog::SaveFilterIndex() {
    const CRegistryAccess reg;
    reg.WriteDword(kRegistryKey, kRegistryValue,
                   static_cast<uint32_t>(m_nFilterIndex < 0 ? 0 : m_nFilterIndex));
}

std::vector<std::string> ChooseFilesOfKind(QWidget* owner, int kind, const std::string& caption,
                                           const std::string& folder) {
    CXFileDialog dialog(owner);
    dialog.m_nFileKind = kind;
    dialog.m_strCaption = caption;
    dialog.SetFolder(folder);
    const int result = dialog.DoModal();
    // Runs before the result is examined, so the filter is saved after a cancel too.
    dialog.SaveFilterIndex();
    return result == hx::IDOK ? dialog.GetPaths() : std::vector<std::string>{};
}

void RegisterFileFilterTexts() {
    // DoModal calls this each time; the flag makes the registration happen once, even with several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] {
        // The left text is the lookup key and must match the string passed to translateText letter
        // for letter. Static storage lets the array outlive the call that registers it.
        static const hx::TextPair kTexts[] = {
            {"All Multimedia Files", "Tutti i file multimediali"},
            {"DV Audio/Video Files (.dv)", "File audio/video DV (.dv)"},
            {"AVI Audio/Video Files (.avi)", "File audio/video AVI (.avi)"},
            {"MXF Audio/Video Files (.mxf)", "File audio/video MXF (.mxf)"},
            {"QuickTime Files (.mov)", "File QuickTime (.mov)"},
            {"Windows Media Files (.Wmv)", "File Windows Media (.Wmv)"},
            {"Wave Audio Files (.wav)", "File audio Wave (.wav)"},
            {"Bitmap Image Files (.bmp)", "File immagine bitmap (.bmp)"},
            {"PhotoShop Document (.Psd)", "Documento PhotoShop (.Psd)"},
            {"Portable Network Graphic (.Png)", "Immagine PNG (.Png)"},
            {"Tagged Image File Format (.Tif)", "Immagine TIFF (.Tif)"},
            {"TGA Image Files (.tga)", "File immagine TGA (.tga)"},
            {"DIB Image Files (.Dib)", "File immagine DIB (.Dib)"},
            {"Jpeg Image Files (.jpg)", "File immagine Jpeg (.jpg)"},
            {"Multimedia Video Files", "File video multimediali"},
            {"Mp3 Audio Files (.wav)", "File audio Mp3 (.wav)"},
            {"M4a Audio Files (.m4a)", "File audio M4a (.m4a)"},
            {"Multimedia Image Files", "File immagine multimediali"},
            {"Tga Image Files (.tga)", "File immagine Tga (.tga)"},
            {"DMX Preset Files", "File preset DMX"},
            {"Sequence Image Files", "File immagine di sequenza"},
            {"Timeline Files (.Hxt)", "File timeline (.Hxt)"},
            {"Repository Files (.Hxr)", "File repository (.Hxr)"},
            {"HDMX Files", "File HDMX"},
            {"All Files", "Tutti i file"},
            {"MPEG-4 Audio/Video Files (.mp4)", "File audio/video MPEG-4 (.mp4)"},
            {"Mp3 Audio Files (.mp3)", "File audio Mp3 (.mp3)"},
            {"Matroska Audio/Video Files (.mkv)", "File audio/video Matroska (.mkv)"},
            {"MPEG Audio/Video Files (.mpg)", "File audio/video MPEG (.mpg)"},
            {"The file was not found:", "Il file non è stato trovato:"},
            {"This is a folder, not a file:", "Questa è una cartella, non un file:"},
            {"The file cannot be read (no permission to read it):",
             "Il file non può essere letto (manca il permesso di lettura):"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

// Returns 1 with an existing folder in out. A cancel empties out, while an answer that is blank or
// not a folder leaves it untouched; both return 0.
int BrowseForFolder(std::string& out, const char* title, QWidget* owner, const char* rootFolder,
                    const char* startFolder, unsigned /*flags*/) {
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Folder;
    req.owner = owner;
    req.title = title != nullptr ? title : "";
    std::error_code ec;
    // The start folder is preferred, then the root folder, each only if it exists; otherwise the
    // request names none. The error_code overload makes an unreadable path count as no folder
    // instead of throwing.
    if (startFolder != nullptr && *startFolder != '\0' &&
        std::filesystem::is_directory(startFolder, ec))
        req.folder = startFolder;
    else if (rootFolder != nullptr && *rootFolder != '\0' &&
             std::filesystem::is_directory(rootFolder, ec))
        req.folder = rootFolder;
    const std::optional<std::string> chosen = hx::chooseFolder(req);
    if (!chosen) {
        out.clear();
        return 0;
    }
    if (chosen->empty() || !std::filesystem::is_directory(*chosen, ec)) return 0;
    out = *chosen;
    return 1;
}
