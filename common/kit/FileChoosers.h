// The program's file-open dialog for media and show files, and the folder
// picker of the export and import settings. Both go through the dialog seam
// of the UI layer, so tests script the answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace hx {
struct FileDialogRequest;
}

// One entry of a filter list: a description and its patterns ("*.Avi;*.Dv;").
struct FileFilterEntry {
    std::string description;
    std::string patterns;
};

class CXFileDialog {
public:
    // File kinds of the filter table.
    enum Kind : int {
        kAllMedia = 0,
        kVideo = 1,
        kAudio = 2,
        kImage = 4,
        kDmxPreset = 5,
        kImageSequence = 6,
        kTimeline = 7,
        kRepository = 8,
        kDmxPlayer = 9
    };
    static constexpr const char* kRegistryKey = "DmxHalvex\\Configuration\\XFileDialog";
    static constexpr const char* kRegistryValue = "iCurTypeIndex";
    static constexpr size_t kFolderSize = 260;  // at most 259 characters

    // Provides the filter entries of a kind (the media filter table).
    using FilterSource = std::function<std::vector<FileFilterEntry>(int kind)>;
    // Runs the chooser: the paths chosen, or nothing when cancelled; reads
    // and updates the 1-based filter index.
    using Chooser = std::function<std::optional<std::vector<std::string>>(
        const hx::FileDialogRequest&, int& filterIndex)>;

    // chooser: runs the choice (none: an installed dialog provider, keeping
    // the filter index, or the Qt file dialog); filters: the entries of a
    // kind (none: DefaultFilters).
    explicit CXFileDialog(QWidget* parent = nullptr, Chooser chooser = {},
                          FilterSource filters = {});

    // The start folder, copied into the fixed-size folder text; a folder that
    // does not fit is not used (the dialog opens in its default folder).
    void SetFolder(const std::string& folder);
    const char* Folder() const { return m_szFolder; }

    int m_nFileKind = kAllMedia;
    int m_nFilterIndex = 0;  // 1-based index of the chosen filter (0: none stored)
    std::string m_strCaption;

    // IDOK (1) with the chosen paths, or IDCANCEL (2).
    int DoModal();
    // Stores the filter index showing at the end of the last run
    // (callers call it after every DoModal, whatever the result).
    void SaveFilterIndex();

    const std::vector<std::string>& GetPaths() const { return m_Paths; }
    // Whether the last run allowed several files (every kind but sequences).
    bool AllowedMultiple() const { return m_bMultiple; }
    const std::vector<FileFilterEntry>& Filters() const { return m_Filters; }

    // The built-in filter entries of a kind (the media filter table's).
    static std::vector<FileFilterEntry> DefaultFilters(int kind);
    // The start folder of the last run that had one (process-wide).
    static std::string LastStartFolder();

private:
    QWidget* m_pParent;
    const Chooser m_Chooser;
    const FilterSource m_FilterSource;
    char m_szFolder[kFolderSize] = {};
    std::vector<FileFilterEntry> m_Filters;
    std::vector<std::string> m_Paths;
    bool m_bMultiple = true;
};

// Runs the program's file dialog once for a file kind, with a caption and a
// start folder (empty: the system's own), and keeps the filter it ends on.
// The chosen paths; none when cancelled.
std::vector<std::string> ChooseFilesOfKind(QWidget* owner, int kind, const std::string& caption,
                                           const std::string& folder);

// Registers the Italian texts of the filter descriptions (once).
void RegisterFileFilterTexts();

// Asks for a folder. out receives the chosen path (1) when it exists as a
// folder; a cancel empties out (0); a choice that is no existing folder
// leaves out unchanged (0). A start folder that does not exist is not used.
int BrowseForFolder(std::string& out, const char* title, QWidget* owner, const char* rootFolder,
                    const char* startFolder, unsigned flags = 0x45);
