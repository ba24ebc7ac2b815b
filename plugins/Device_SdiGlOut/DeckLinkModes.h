// The DeckLink mode table every device of the plug-in starts from, the rule
// that matches a mode record with a board's display mode, and the reduction
// of a device's list to the modes its board can show.
#pragma once

#include "common/model/DeviceMode.h"
#include "platform/devices/decklink/DeckLinkApi.h"

class MixDevice;

inline constexpr int kDeckLinkModeCount = 54;
inline constexpr int kDeckLinkOutputKind = 66;

// The board at index in the driver's list (referenced) or null.
IDeckLink* GetDeckLinkBoard(int index);

// Empties the device's video mode list and appends the 54 rows in order.
void BuildDeckLinkModeTable(MixDevice* device);

// Size, field dominance, segmented frames and rate (within 0.01 frames per second).
bool DeckLinkModeMatches(const CDeviceModeData& mode, IDeckLinkDisplayMode* display);

// Keeps the modes the device's board offers; 0, or -1 (and an empty list)
// when the board or its output cannot be had. Releases the device's graph
// first; the device's current mode is left as it was.
int FilterModesByBoard(MixDevice* device);
