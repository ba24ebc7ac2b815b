/*
 * Gives the helper programs their log, error output, filter registration, part-file handling and
 * language choice. A ToolLog publishes its trace object through the global g_pTrace for as long as
 * it lives, and the AddTrace calls here write their messages to the log. The three part-file
 * functions belong together: one derives the temporary name, one renames it into place and one
 * removes it.
 */
#include "tools/aux-common/ToolSupport.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/core/TraceLog.h"
#include "platform/com/Server.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/core/Paths.h"
#include "platform/ui/UiLanguage.h"

namespace fs = std::filesystem;

namespace hx::tool {

ToolLog::ToolLog(const std::string& name) : m_trace(std::make_unique<TraceControl>()) {
    // The user's own log folder: the program folder is never written.
    const std::string state = userFolder(UserFolder::State);
    m_trace->Open(makeUserFolder(state) ? joinPath(state, name) : name, 1);
    m_trace->SetLevelThreshold(TraceControl::kDefaultThreshold);
    // Published only once the log is open and its threshold set.
    g_pTrace.store(m_trace.get());
}

ToolLog::~ToolLog() {
    // The global pointer is cleared before the log closes, so that it never points to a closed
    // log.
    g_pTrace.store(nullptr);
    m_trace->Close();
}

void ReportError(const std::string& program, const std::string& text) {
    AddTrace("##### ERROR: " + text + "\r\n", 1, 10);
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    std::fflush(stderr);
}

bool RegisterFilterServers(std::initializer_list<const char*> libraries) {
    bool all = true;
    const std::string folder = programFolder();
    for (const char* name : libraries) {
        const std::string path = folder + "/" + name + ".so";
        // Held for the life of the process: the settings registration hands
        // the library must stay reachable, and the graphs load it anyway.
        DynamicLibrary held;
        if (isInProgramFolder(path) && held.open(path)) held.release();
        // Registration is tried even if the library was not held above, and one failure does not
        // keep the remaining libraries from their turn.
        const HRESULT hr = registerServerLibrary(path, true);
        if (FAILED(hr)) {
            AddTrace("Cannot register the filter library " + path + " (error " +
                         std::to_string(static_cast<uint32_t>(hr)) + ").\r\n",
                     1, 10);
            all = false;
        }
    }
    return all;
}

// "/out/a.wav" becomes "/out/.a.wav.part"; the leading dot hides the file in ordinary Unix
// listings.
std::string PartFileName(const std::string& path) {
    const fs::path p(path);
    std::string name(1, '.');
    name += p.filename().string();
    name += ".part";
    return (p.parent_path() / name).string();
}

bool CommitPartFile(const std::string& part, const std::string& path, std::string* error) {
    std::error_code ec;
    fs::rename(part, path, ec);
    if (!ec) return true;
    if (error) *error = "cannot rename " + part + " to " + path + ": " + ec.message();
    // The output is given up here, so a caller cannot try the rename again.
    DiscardPartFile(part);
    return false;
}

void DiscardPartFile(const std::string& part) {
    // The error code keeps remove from throwing; a missing file or a failed removal is ignored.
    std::error_code ec;
    fs::remove(part, ec);
}

std::string ToolFolder() {
    return executableDir();
}

void SelectToolLanguage() {
    SelectUiLanguage(hx::userLanguageFile());
}

}  // namespace hx::tool
