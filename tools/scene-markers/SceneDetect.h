// Scene-change detection for the mark points of video clips: the frames of
// a media file's first video stream are decoded, reduced to a small RGB
// picture and compared with the frame before; a large enough change starts
// a new scene. The marker file holds one mark per scene change.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace hx::scene {

struct DetectOptions {
    // Mean change of the small picture's colour values (0..1) that counts as
    // a new scene.
    double threshold = 0.3;
    // A change closer than this to the last one (or to the start) is not a
    // new scene (ms).
    int64_t minSpacingMs = 400;
};

// Times (ms of media time, ascending) where a new scene starts. 0, or -1
// when the file has no video that decodes, or stop was set.
int DetectSceneChanges(const std::string& mediaPath, const DetectOptions& options,
                       const std::atomic<bool>& stop, std::vector<int64_t>* changes);

// A marker file is written only beside its media (same folder), never over
// the media file itself nor over a folder.
bool IsAllowedMarkerPath(const std::string& mediaPath, const std::string& markerPath);

// Writes the marks as a marker text file ("Scene 001", ...) through a
// temporary file renamed into place: 0, or -1 (nothing left behind).
int WriteSceneMarkerFile(const std::string& markerPath, const std::vector<int64_t>& changes);

}  // namespace hx::scene
