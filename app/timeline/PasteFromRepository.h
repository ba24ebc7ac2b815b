// The timeline view's side of the clips handed over by the repository
// browsers and the trim window: a repository drag that begins (33323), the
// clips released on a track (32879 "PASTEFROMREP") and the send-to-timeline
// commands (33610 "CopyFromRepository"), which place them at the play
// position. The clips of a repository drag arrive as a Qt drag of
// kClipDragMimeType: moving it over the view moves them as a clip drag does,
// and dropping it releases them there.
#pragma once

class CTimelineView;

// A drag of clips handed over through the program-wide lists (no content).
inline constexpr const char* kClipDragMimeType = "application/x-dmxhalvex-clips";

void InstallPasteFromRepository(CTimelineView& view);
