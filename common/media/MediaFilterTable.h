#pragma once
// The file-type filters of the open-file dialogs and the folder import: pairs
// of a description and a pattern list ("*.Avi;*.Wav;"), chosen by category,
// kept as one list of zero-terminated texts that ends in a second zero.

#include <string>

class MediaFilterTable {
public:
    MediaFilterTable() = default;

    void Clear();
    // Clear, then the entries of the current category.
    void Rebuild();
    // At entry index (from 0) copies its description and pattern list into
    // the buffers that are not null (400 bytes hold every entry) and returns
    // index; -1 when the list ends first.
    int GetEntry(int index, char* description, char* patterns) const;
    int GetEntry(int index, std::string* description, std::string* patterns) const;

    // The double-zero list as it is handed to a file dialog.
    const std::string& List() const { return m_list; }
    int Count() const { return m_count; }
    int Used() const { return static_cast<int>(m_list.size()); }

    // 0 all media, 1 video, 2 audio, 3 none, 4 images, 5 DMX presets,
    // 6 image sequences, 7 timelines, 8 repositories, 9 DMX player files.
    int category = 0;
    std::string folder;  // initial folder of the dialog (empty: none)

private:
    void Add(const char* description, const char* patterns);

    std::string m_list = std::string(1, '\0');
    int m_count = 0;
};

// Number of patterns (semicolons) of a list; 0 for null.
int CountFilterPatterns(const char* patterns);
// The index-th pattern without its semicolon ("" when out of range).
std::string GetFilterPattern(int index, const char* patterns);
// Whether a file name matches one of the patterns as a whole name ("*.Avi"
// takes "a.AVI", never "a.avi.txt"), case ignored.
bool MatchesFilterPatterns(const char* fileName, const char* patterns);
// The text before the last separator ('\' or '/'); the whole text when none.
std::string GetFolderOfPath(const std::string& path);
