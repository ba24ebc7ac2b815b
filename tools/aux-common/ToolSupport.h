#pragma once
// Start-up and file helpers of the helper programs.

#include <initializer_list>
#include <memory>
#include <string>

class TraceControl;

namespace hx::tool {

// The program's log: a trace log named name in the program's folder, kept in
// its monthly files (threshold 30), reachable through AddTrace while the
// object lives.
class ToolLog {
public:
    explicit ToolLog(const std::string& name);
    ~ToolLog();
    ToolLog(const ToolLog&) = delete;
    ToolLog& operator=(const ToolLog&) = delete;
    TraceControl* Trace() const { return m_trace.get(); }

private:
    std::unique_ptr<TraceControl> m_trace;
};

// Logs text (without its line end) at level 10 and writes it to stderr, so a
// caller that waits for the program sees why it failed.
void ReportError(const std::string& program, const std::string& text);

// Enters the classes of the filter libraries found in the program's folder
// in the settings store, so the graphs create them by class id. False when
// one of them could not be registered (each failure is logged).
bool RegisterFilterServers(std::initializer_list<const char*> libraries);

// The name a file is written under until it is complete: beside the final
// one, so the last step is a rename on one file system.
std::string PartFileName(const std::string& path);
// Moves part over path (replacing it). False, with the reason in *error,
// when the rename fails; the part file is then removed.
bool CommitPartFile(const std::string& part, const std::string& path, std::string* error);
// Removes the part file, if any.
void DiscardPartFile(const std::string& part);

// The program's own folder (where its libraries and external programs lie).
std::string ToolFolder();

// Sets the user-interface language (command line, environment, language
// file) and registers texts; call once the application object exists.
void SelectToolLanguage();

}  // namespace hx::tool
