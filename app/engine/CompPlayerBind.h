#pragma once
// CompPlayerBind: the binding of one timeline clip to a play kernel. The clip
// sources read its clip window (milliseconds).

class CComponent;

struct CompPlayerBind {
    double mediaIn = 0;      // source in-point
    double mediaLength = 0;  // source length played
    double timelineIn = 0;   // clip start on the timeline
    double timelineOut = 0;  // clip end on the timeline

    // The window from the clip's own times.
    void FillFromClip(const CComponent& clip);
};
