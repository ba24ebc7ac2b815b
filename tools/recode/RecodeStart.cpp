/*
 * Turns the arguments of a start into an output folder and a list file, and supplies the log file,
 * the lock name and the interface language. JoinArguments builds the single text that
 * ParseRecodeCommandLine splits. The language chosen is kept in g_nUiLanguage, where later text
 * lookups find it.
 */
#include "tools/recode/RecodeStart.h"

#include "platform/core/Paths.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace {

// The order matters: from [ "D:/My Out"] the last quote goes first, then the blank, and only then
// does the opening quote stand in front to be removed.
std::string CleanField(std::string field) {
    if (!field.empty() && field.back() == '"') field.pop_back();
    if (!field.empty() && field.front() == ' ') field.erase(0, 1);
    if (!field.empty() && field.front() == '"') field.erase(0, 1);
    return field;
}

}  // namespace

RecodeCommandLine ParseRecodeCommandLine(std::string_view text) {
    RecodeCommandLine out;
    std::string line(text.substr(0, 4096));
    // The added comma ends the last field as well, so "D:/Out" alone still fills fields[0];
    // whatever follows a second comma is ignored.
    line.push_back(',');
    std::string fields[2];
    int n = 0;
    size_t start = 0;
    for (size_t comma = line.find(','); comma != std::string::npos && n < 2;
         comma = line.find(',', start)) {
        fields[n++] = CleanField(line.substr(start, comma - start));
        start = comma + 1;
    }
    out.outputFolder = fields[0];
    out.listFile = fields[1];
    out.notify = !out.outputFolder.empty() || !out.listFile.empty();
    return out;
}

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line.push_back(' ');
        line += argv[i];
    }
    return line;
}

std::string RecodeLogFile() {
    const std::string state = hx::userFolder(hx::UserFolder::State);
    return hx::makeUserFolder(state) ? hx::joinPath(state, "HalvexRecode.Log") : std::string();
}

std::string RecodeInstanceName(uint16_t mainPort) {
    if (mainPort == 0) return kRecodeInstanceName;
    return std::string(kRecodeInstanceName) + "-" + std::to_string(mainPort);
}

uint16_t SelectRecodeLanguage(const std::string& folder) {
    uint16_t id =
        LanguageFromFile(folder.empty() ? hx::userLanguageFile() : hx::LanguageFile{folder, {}});
    if (id == 0) id = hx::kLangEnglish;
    g_nUiLanguage.store(id);
    hx::installQtTranslations(id);
    return id;
}
