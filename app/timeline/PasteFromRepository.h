// The timeline view's side of the clips handed over by the repository
// browsers and the trim window: a repository drag that begins (33323), the
// clips released on a track (32879 "PASTEFROMREP") and the send-to-timeline
// commands (33610 "CopyFromRepository"), which place them at the play
// position.
#pragma once

class CTimelineView;

void InstallPasteFromRepository(CTimelineView& view);
