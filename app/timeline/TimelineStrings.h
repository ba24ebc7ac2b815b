// Texts of the timeline windows in English and Italian.
#pragma once

#include <string>

// Registers the windows' text pairs once (later calls do nothing).
void RegisterTimelineStrings();
// A timeline file the reader refuses: what failed and that nothing changed.
std::string TimelineFileRefusedText(const std::string& path);
// A file that could not be written.
std::string TimelineFileNotWrittenText(const std::string& path);
// The question before the multicam import replaces a timeline.
std::string MulticamReplaceQuestion(const std::string& timeline);
// An undo step's name (recorded in English with the step, and kept so in
// the project's files) in the language in use.
std::string UndoNameText(const std::string& name);
