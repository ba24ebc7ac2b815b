// "CopyToRepository" (33284) of the timeline view: copies of the selected
// clips go into the active repository browser, each starting at 0 and as
// long as its trim; the timeline itself does not change.
#pragma once

class CTimelineView;
class CComponentList;

// The copies the command hands over: every selected clip that is not the
// synced partner of another (an unsynced clip counts on its own), with a new
// object id, no link, timeline start 0 and end = its media length.
void MakeRepositoryCopies(const CComponentList& selected, CComponentList* out);

void InstallCopyToRepository(CTimelineView& view);
