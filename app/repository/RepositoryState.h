// Program-wide state of the repository windows shared by the browsers and
// the tool bar: the search text and counters shown in the status line.
#pragma once

struct RepositorySearchState {
    int clipCount = 0;
    int currentMatch = 0;
    int matchCount = 0;
};
extern RepositorySearchState RepositorySearchStatus;
extern char RepositorySearchText[100];

// "%03d    %02d/%02d": clips, the match shown (1-based, 0 without matches), matches.
void FormatSearchStatus(const RepositorySearchState& s, char* out, int size);

class CComponentList;
class CComponent;
// The repository clip last handed to the trim window: the trim window writes
// its trims and marks into it, then sends 33028 to the active browser.
CComponent& RepositoryTrimClip();
// Every listed clip moves to timeline time 0, keeping its length.
void ResetTimelinePositions(CComponentList* clips);
