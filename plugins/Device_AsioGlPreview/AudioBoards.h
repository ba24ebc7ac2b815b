// The boards the settings dialog offers: entry 0 "disabled", then the
// system's audio renderers, then every output pair of every multichannel
// driver (at most 100 entries), and the rule that keeps a choice coherent.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/Interfaces.h"
#include "plugins/Device_AsioGlPreview/AudioPreviewSettings.h"

inline constexpr int kMaxBoardEntries = 100;

// The system's audio renderers, in order: the media layer's renderer
// category, then the sound boards on ALSA. visit(name, class id text, bind)
// returns true to stop; bind() makes the renderer (referenced, or null).
using RendererVisit = bool (*)(void* context, const std::string& name, const std::string& clsid,
                               IBaseFilter* (*bind)(const void* source), const void* source);
void VisitAudioRenderers(RendererVisit visit, void* context);

// Board k's renderer: the device at which the count of names containing the
// board's display name (case-sensitive) reaches its instance; null when none.
IBaseFilter* FindBoardRenderer(const AudioBoardEntry& board);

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
