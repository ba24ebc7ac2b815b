// The boards the settings dialog offers: entry 0 "disabled", then the
// system's audio renderers, then every output pair of every multichannel
// driver (at most 100 entries), and the rule that keeps a choice coherent.
#pragma once

#include <string>
#include <vector>

#include "plugins/Device_AsioGlPreview/AudioPreviewSettings.h"

inline constexpr int kMaxBoardEntries = 100;

// The plug-in's one list, rebuilt by ListAudioBoards.
std::vector<AudioBoardEntry>& AudioBoardList();
// Rebuilds the list; listing the drivers unloads the current one. The count.
int ListAudioBoards();

// "%s" of the display name, or "%s[%d]" with instance + 1 when not 0.
std::string BoardItemText(const AudioBoardEntry& entry);
// The first entry with the board's instance and display name; 0 when none.
int FindBoardEntry(const std::vector<AudioBoardEntry>& list, const AudioBoardEntry& board);

// After a combo chose entry `chosen` (out of range counts as 0): unless it
// is the disabled entry, every selection that would mix renderers with
// driver pairs, or pairs of two drivers, goes back to entry 0.
void ResolveBoardChoice(const std::vector<AudioBoardEntry>& list, int chosen,
                        int selections[kAudioBoards]);
