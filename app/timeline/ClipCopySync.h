// Keeping a shown copy of clips in step with their source without copying
// what did not change: a refresh after an edit then costs what the edit
// touched, not the size of the timeline.
#pragma once

#include "common/model/Component.h"
#include "common/model/Timeline.h"

namespace hx::tl {

// True when a holds exactly what a deep copy of b would hold. Conservative:
// clips with fixtures, effects, sub-fireworks or firework children are
// never reported equal, so the caller copies them as before.
bool SameClipContent(const CComponent& a, const CComponent& b);

// dst ends as a deep copy of src would: header and clips in src's order.
// Clips of dst whose id is still in src are kept and copied into only when
// they differ; the others are deleted, new ones cloned. The list's
// modification count moves when anything changed.
void SyncTrackCopy(CTrack& dst, const CTrack& src);

}  // namespace hx::tl
