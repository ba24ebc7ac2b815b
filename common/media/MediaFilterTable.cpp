/*
 * Turns fixed tables of file types into the double-zero list a file dialog expects, and reads such
 * lists back. Rebuild clears the list and appends the entries of the chosen category, with Add
 * keeping the closing zero in place after each one. GetEntry then walks the texts in pairs until
 * it meets an empty description. The free functions split a pattern list at its semicolons and
 * match file names against it.
 */
#include "common/media/MediaFilterTable.h"

#include <cstring>
#include <utility>

#include "platform/core/Paths.h"

namespace {

using Entry = std::pair<const char*, const char*>;

// A table's order is the order of the dialog and of the GetEntry indexes. Every pattern, including
// the last, must end in a semicolon, since the functions below count and cut at that sign.
// Adjacent literals join without a gap, so "*." and "Dmx;" form one pattern.
const Entry kAllMedia[] = {
    // The table's first patterns, then every other kind the importer reads.
    {"All Multimedia Files",
     "*.Avi;*.Dv;*.M2t;*.Mxf;*.Ts;*.Mov;*.Wmv;*.Wav;*.Bmp;*.Png;*.Tif;*.Psd;*.Jpg;*.Tga;*.Dib;*."
     "Dmx;*.Mp4;*.Mkv;*.Mpg;*.Mpeg;*.M2ts;*.Mts;*.Vob;*.Mp3;*.M4a;*.Wma;*.Jpeg;*.Fir;*.Pag;*.Efx;"},
    {"DV Audio/Video Files (.dv)", "*.Dv;"},
    {"AVI Audio/Video Files (.avi)", "*.Avi;*.Wav;"},
    {"MXF Audio/Video Files (.mxf)", "*.Mxf;"},
    {"QuickTime Files (.mov)", "*.Mov;"},
    {"Windows Media Files (.Wmv)", "*.Wmv;"},
    {"Wave Audio Files (.wav)", "*.Wav;"},
    {"Bitmap Image Files (.bmp)", "*.Bmp;"},
    {"PhotoShop Document (.Psd)", "*.Psd;"},
    {"Portable Network Graphic (.Png)", "*.Png;"},
    {"Tagged Image File Format (.Tif)", "*.Tif;"},
    {"TGA Image Files (.tga)", "*.tga;"},
    {"DIB Image Files (.Dib)", "*.Dib;"},
    {"Jpeg Image Files (.jpg)", "*.Jpg;"},
    {"Wave Audio Files (.wav)", "*.Wav;"},
    {"MPEG-4 Audio/Video Files (.mp4)", "*.Mp4;"},
    {"Matroska Audio/Video Files (.mkv)", "*.Mkv;"},
    {"MPEG Audio/Video Files (.mpg)", "*.Mpg;*.Mpeg;*.M2ts;*.Mts;*.Vob;"},
    {"Mp3 Audio Files (.mp3)", "*.Mp3;"},
    {"M4a Audio Files (.m4a)", "*.M4a;"},
};
const Entry kVideo[] = {
    {"Multimedia Video Files",
     "*.Dv;*.Avi;*.M2t;*.Mxf;*.Ts;*.Mov;*.Vob;*.Wmv;*.Wav;*.Bmp;*.Jpg;*.Tga;*.Dib;"},
    {"DV Audio/Video Files (.dv)", "*.Dv;"},
    {"AVI Audio/Video Files (.avi)", "*.Avi;"},
    {"QuickTime Files (.mov)", "*.Mov;"},
    {"Windows Media Files (.Wmv)", "*.Wmv;"},
};
const Entry kAudio[] = {
    {"AVI Audio/Video Files (.avi)", "*.Avi;"},
    {"Wave Audio Files (.wav)", "*.Wav;"},
    {"Mp3 Audio Files (.wav)", "*.mp3;"},
    {"M4a Audio Files (.m4a)", "*.m4a;"},
};
const Entry kImages[] = {
    {"Multimedia Image Files", "*.Bmp;*.Png;*.Tif;*.Psd;*.tga;*.Jpg;*.Dib;"},
    {"Bitmap Image Files (.bmp)", "*.Bmp;"},
    {"PhotoShop Document (.Psd)", "*.Psd;"},
    {"Portable Network Graphic (.Png)", "*.Png;"},
    {"Tagged Image File Format (.Tif)", "*.Tif;"},
    {"DIB Image Files (.Dib)", "*.Dib;"},
    {"Jpeg Image Files (.jpg)", "*.Jpg;"},
    {"Tga Image Files (.tga)", "*.Tga;"},
};
const Entry kDmx[] = {{"DMX Preset Files", "*.Dmx;"}};
const Entry kSequence[] = {{"Sequence Image Files", "*.Bmp;*.tga;*.jpg;"}};
const Entry kTimeline[] = {{"Timeline Files (.Hxt)", "*.Hxt;"}};
const Entry kRepository[] = {{"Repository Files (.Hxr)", "*.Hxr;"}};
const Entry kHdmx[] = {{"HDMX Files", "*.HDMX;"}};

// The buffer must have room for the text and its closing zero, hence size() + 1.
void copyOut(char* out, const std::string& text) {
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

void MediaFilterTable::Clear() {
    // An empty list is still one zero, which Add relies on when it removes the last character.
    m_list.assign(1, '\0');
    m_count = 0;
}

void MediaFilterTable::Add(const char* description, const char* patterns) {
    // An empty description would read as the end of the list and hide the entries behind it.
    if (!description || !*description) return;
    m_list.pop_back();  // the closing zero moves behind the new entry
    // Adding "A" with "*.a;" to an empty list gives A, zero, *.a;, zero, zero: 8 characters, of
    // which the last closes the list.
    m_list.append(description).push_back('\0');
    if (patterns && *patterns) m_list.append(patterns).push_back('\0');
    m_list.push_back('\0');
    ++m_count;
}

void MediaFilterTable::Rebuild() {
    Clear();
    // The parameter is a reference to the array itself, so the loop knows each table's length
    // without a count being passed.
    auto addAll = [this](const auto& entries) {
        for (const Entry& e : entries) Add(e.first, e.second);
    };
    switch (category) {
    case 0: addAll(kAllMedia); break;
    case 1: addAll(kVideo); break;
    case 2: addAll(kAudio); break;
    case 4: addAll(kImages); break;
    case 5: addAll(kDmx); break;
    case 6: addAll(kSequence); break;
    case 7: addAll(kTimeline); break;
    case 8: addAll(kRepository); break;
    case 9: addAll(kHdmx); break;
    // A category without a table, 3 among them, leaves the list empty as Clear made it.
    default: break;
    }
}

int MediaFilterTable::GetEntry(int index, std::string* description, std::string* patterns) const {
    size_t pos = 0;
    // Both texts are stepped over with their zeros. For the 8-character list above, "A" moves pos
    // to 2 and "*.a;" moves it to 7, where the closing zero stops the loop; index 1 therefore
    // gives -1, as does a negative index.
    for (int i = 0; pos < m_list.size() && m_list[pos] != '\0'; ++i) {
        const std::string d(m_list.c_str() + pos);
        pos += d.size() + 1;
        const std::string p(m_list.c_str() + pos);
        pos += p.size() + 1;
        if (i == index) {
            if (description) *description = d;
            if (patterns) *patterns = p;
            return index;
        }
    }
    return -1;
}

int MediaFilterTable::GetEntry(int index, char* description, char* patterns) const {
    std::string d, p;
    // When the entry is missing, neither buffer is written.
    if (GetEntry(index, &d, &p) < 0) return -1;
    copyOut(description, d);
    copyOut(patterns, p);
    return index;
}

// Text after the last semicolon is not counted: "*.Avi;*.Wav" has one pattern here.
int CountFilterPatterns(const char* patterns) {
    if (!patterns) return 0;
    int n = 0;
    for (const char* c = patterns; *c; ++c) n += *c == ';';
    return n;
}

std::string GetFilterPattern(int index, const char* patterns) {
    if (!patterns || index < 0) return {};
    std::string_view rest(patterns);
    for (int i = 0;; ++i) {
        const size_t semi = rest.find(';');
        // A remainder without a semicolon is no pattern, in step with CountFilterPatterns. For
        // index 1 of "*.Avi;*.Wav;" the first semicolon is at 5, six characters are dropped, and
        // "*.Wav" is returned.
        if (semi == std::string_view::npos) return {};
        if (i == index) return std::string(rest.substr(0, semi));
        rest.remove_prefix(semi + 1);
    }
}

bool MatchesFilterPatterns(const char* fileName, const char* patterns) {
    if (!fileName) return false;
    for (int i = 0, n = CountFilterPatterns(patterns); i < n; ++i) {
        const std::string p = GetFilterPattern(i, patterns);
        // Two semicolons in a row yield an empty pattern, which is skipped. A null pattern list
        // counts as 0 and matches nothing.
        if (!p.empty() && hx::wildcardMatch(p, fileName, true)) return true;
    }
    return false;
}

// "clips/a.avi" gives "clips", and a path whose only separator is its first character gives an
// empty text.
std::string GetFolderOfPath(const std::string& path) {
    const size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(0, sep);
}
