#include "common/kit/FileChoosers.h"

#include <QFileDialog>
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

std::mutex g_mutex;
std::string g_lastStartFolder;

// "*.Avi;*.Dv;" -> "*.Avi *.avi *.AVI *.Dv *.dv *.DV": file names on this
// system keep their case, the patterns were written for a case-blind one.
QString qtPatterns(const std::string& patterns) {
    QStringList out;
    for (const QString& p :
         QString::fromStdString(patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        for (const QString& v : {p, p.toLower(), p.toUpper()})
            if (!out.contains(v)) out << v;
    }
    return out.join(QLatin1Char(' '));
}

std::optional<std::vector<std::string>> qtChooser(const hx::FileDialogRequest& req,
                                                  int& filterIndex) {
    if (hx::installedDialogProvider() != nullptr) return hx::dialogs().chooseFiles(req);
    QFileDialog dlg(req.owner, QString::fromStdString(req.title),
                    QString::fromStdString(req.folder));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(req.mode == hx::FileDialogRequest::Mode::OpenMultiple
                        ? QFileDialog::ExistingFiles
                        : QFileDialog::ExistingFile);
    QStringList names;
    for (const std::string& f : req.filters) {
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
    if (!names.isEmpty())
        filterIndex = static_cast<int>(names.indexOf(dlg.selectedNameFilter())) + 1;
    if (!ok) return std::nullopt;
    std::vector<std::string> paths;
    for (const QString& f : dlg.selectedFiles()) paths.push_back(f.toStdString());
    return paths;
}

}  // namespace

CXFileDialog::CXFileDialog(QWidget* parent, Chooser chooser, FilterSource filters)
    : m_pParent(parent), m_Chooser(std::move(chooser)), m_FilterSource(std::move(filters)) {}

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
    for (int i = 0; table.GetEntry(i, &e.description, &e.patterns) == i; ++i) entries.push_back(e);
    return entries;
}

int CXFileDialog::DoModal() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_szFolder[0] != '\0') g_lastStartFolder = m_szFolder;
    }
    RegisterFileFilterTexts();
    m_Filters = m_FilterSource ? m_FilterSource(m_nFileKind) : DefaultFilters(m_nFileKind);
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
    m_nFilterIndex = static_cast<int>(reg.ReadDword(kRegistryKey, kRegistryValue, 0));

    auto result = m_Chooser ? m_Chooser(req, m_nFilterIndex) : qtChooser(req, m_nFilterIndex);
    if (!result) return hx::IDCANCEL;
    m_Paths = std::move(*result);
    if (!m_bMultiple && m_Paths.size() > 1) m_Paths.resize(1);
    return m_Paths.empty() ? hx::IDCANCEL : hx::IDOK;
}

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
    dialog.SaveFilterIndex();
    return result == hx::IDOK ? dialog.GetPaths() : std::vector<std::string>{};
}

void RegisterFileFilterTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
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
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}

int BrowseForFolder(std::string& out, const char* title, QWidget* owner, const char* rootFolder,
                    const char* startFolder, unsigned /*flags*/) {
    hx::FileDialogRequest req;
    req.mode = hx::FileDialogRequest::Mode::Folder;
    req.owner = owner;
    req.title = title != nullptr ? title : "";
    std::error_code ec;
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
