// Sound boards on ALSA: the playback devices of the machine's cards, plus
// any PCM named in HALVEX_ALSA_BOARDS ("Name=pcm;Other name=pcm2"), each
// with a renderer filter that plays 16-bit PCM on that device.
#pragma once

#include <string>
#include <vector>

#include "platform/dshow/Interfaces.h"

namespace hx::alsa {

struct Board {
    std::string name;  // "<card>: <device> (hw:c,d)", or the configured name
    std::string pcm;  // "plughw:c,d", or the configured PCM
};

// Every board, cards first in ALSA's order; empty without cards or settings.
std::vector<Board> ListBoards();

// A renderer filter playing on the board's PCM (referenced); null on failure.
IBaseFilter* CreateBoardRenderer(const Board& board);

}  // namespace hx::alsa
