// Stand-in until the media repository module lands: frees every repository
// of a list. Keep it minimal; the repository module replaces it.
#pragma once

class CRepositoryList;

// Under the list's own lock deletes every repository and empties the list,
// then raises its modification counter by one.
void FreeRepositoryArray(CRepositoryList* list);
