// Marker text files: the chapter exports of the active area, a clip's mark
// points, and the marker file of a media file for the scene-change tool.
#pragma once

#include <string>

#include "common/model/Timeline.h"

namespace hx::tl {

// The markers shown on the ruler that lie in the active area (7 ms of slack
// at both ends), with their times made relative to the area start.
void ChapterMarkers(CTimeline& t, CMarkerPointList& out);
// Writes the marker blocks (dvd: one line of times) into path, replacing
// whatever the file held. False when it cannot be written.
bool WriteMarkerFile(CMarkerPointList& marks, const std::string& path, bool dvd);
// The proposed name of a media file's marker export: its file name cut at
// the last '.' with ".MRK" appended (a name without '.' stays as it is).
std::string ProposedMarkerName(const std::string& mediaPath);
// The scene-change tool's marker file beside the media: the media path with
// its extension replaced by ".Mrk". Empty (refused) when the file name has
// no '.', so that the media itself is never the marker file.
std::string SceneMarkerPath(const std::string& mediaPath);

}  // namespace hx::tl
