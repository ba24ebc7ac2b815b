// Helpers of the project tests: private folders, file bytes, a project with
// content and clips with envelopes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/Project.h"

namespace ptest {

// A fresh, empty folder for the running test (below HALVEX_TEST_TMP).
std::string FreshFolder();

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);
int64_t FileSize(const std::string& path);

// Adds `clips` clips with `points` level points and one mark to every
// track of timeline.
void FillTimeline(CTimeline* timeline, int clips, int points);

// The stored bytes of a timeline (its stream form).
std::vector<uint8_t> TimelineBytes(CTimeline& timeline);

// New project "Gala" in base with the default content and clips on
// Timeline1, saved. Returns the project file path.
std::string MakeSavedProject(CProject& project, const std::string& base, int clipsPerTrack = 2);

// The first master timeline (or null).
CTimeline* FirstTimeline(CProject& project);

// Collects the messages of the projects it is handed to (it outlives them).
struct MessageCapture {
    ProjectMessageSink Sink();
    std::vector<std::string> texts;
};

}  // namespace ptest
