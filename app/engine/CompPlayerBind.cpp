#include "app/engine/CompPlayerBind.h"

#include "common/model/Component.h"

void CompPlayerBind::FillFromClip(const CComponent& clip) {
    mediaIn = clip.header.mediaIn;
    mediaLength = clip.header.mediaLength;
    timelineIn = clip.header.timelineStart;
    timelineOut = clip.header.timelineEnd;
}
