// The progress of a project being opened, in a window of its own that is
// painted at every step: a large show takes a while to read and to lay out
// in the windows, and the operator sees what is under way instead of an
// unpainted program. Small projects open without it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QProgressDialog;
class QWidget;

class OpenProgress {
public:
    // The timeline files beside the project file from which the window shows.
    static constexpr int64_t kShownFromBytes = INT64_C(1) << 20;

    // projectPath: the project file about to be opened.
    OpenProgress(QWidget* owner, const std::string& projectPath);
    ~OpenProgress();
    OpenProgress(const OpenProgress&) = delete;
    OpenProgress& operator=(const OpenProgress&) = delete;

    bool Shown() const { return dialog_ != nullptr; }
    // The step under way: the text and the window painted before it starts.
    void Reading();
    void LayingOut();
    void FillingTimeline();
    // Gone before a message about the open is shown.
    void Close();

    // The bytes of the timeline files of the project at projectPath.
    static int64_t TimelineBytes(const std::string& projectPath);

private:
    void Step(int value, const char* english, const char* italian);

    std::unique_ptr<QProgressDialog> dialog_;
    std::string name_;
};
