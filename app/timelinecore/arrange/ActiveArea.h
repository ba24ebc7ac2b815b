// The timeline's active area (its play region) set from the playhead, the
// marks, the visible range or the clips, and read back from the texts the
// information dialog showed.
#pragma once

#include <string>

#include "common/model/Timeline.h"

namespace hx::tl {

// Each returns null when the area was changed, else the refusal text (the
// header is then unchanged).
const char* SetAreaStartAt(CTimelineData& h, double playMs);
const char* SetAreaEndAt(CTimelineData& h, double playMs);
const char* SetAreaToMarks(CTimelineData& h);
// False when the range is empty (nothing changed).
bool SetAreaToRange(CTimelineData& h, double fromMs, double toMs);
// Over the clips of the timeline (all) or the listed ones; false when there
// was nothing to extend over.
bool ExtendAreaOnClips(CTimelineData& h, const CComponentList& clips, bool wholeWhenEmpty);
// The end moves to the last clip end; refused (false) when that would leave
// no area.
bool ExtendAreaEndToLastClip(CTimelineData& h, const CComponentList& clips);

// The dialog's texts for the area: start, duration and stop, at the rate
// they are read back with.
struct AreaTexts {
    std::string start, duration, stop;
};
AreaTexts FormatArea(const CTimelineData& h);
// Reads the start and duration texts back; the area is cut at the
// timeline's end.
void ReadArea(CTimelineData& h, const std::string& start, const std::string& duration);

// Every clip of a timeline, copied.
void CollectTimelineClips(CTimeline& t, CComponentList& out);

}  // namespace hx::tl
