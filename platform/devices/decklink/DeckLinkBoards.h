// Virtual DeckLink boards. The file named by HALVEX_DECKLINK_BOARDS describes
// the installed boards, one line each (blank lines and '#' lines skipped):
//
//   name=DeckLink Duo | modes=1080p29.97,1080PsF25,720x480@30000/1001:uppr | keying=1 |
//   audio=2,8,16 | record=/tmp/board0.rec
//
// modes: display-mode names of DeckLinkDisplayModes() or "all", or custom
// modes "<w>x<h>@<scale>/<duration>[:lowr|uppr|prog|psf]"; keying: 1 when
// the board keys (internal and external); audio: the output channel counts
// it takes (default 2,8,16); record: where the board writes one line for
// everything it is given (default "<description>.<index>.rec"); picture: a
// file into which the board puts the next picture it shows whenever the file
// is missing (its row bytes x height, BGRA, top row first, as shown). Every
// board is an output board. Without the variable (or without a readable file)
// there is no driver: the iterator cannot be created.
//
// Record lines: "keyer-enable internal|external", "keyer-level <n>",
// "keyer-disable", "connector <fourcc>", "flicker-removal <0|1>",
// "video-enable <mode name> <w>x<h>", "video-refused <code>",
// "video-disable", "frame-create <w>x<h> <rowbytes> <fourcc> <flags>",
// "frame <bytes> <first 32-bit word>", "frame-refused",
// "audio-enable <rate> <bits> <channels>", "audio-refused <channels>",
// "audio <sample frames> <largest sample's magnitude>", "audio-refused-write",
// "audio-disable", "output-release".
//
// A board whose line holds "capture=1" captures as well: it shows a video
// and an audio capture filter in the device enumerator ("Decklink Video
// Capture", "Decklink Video Capture (2)", ... in the order of the capture
// boards) and plays a pattern. Its line may add
//
//   caps=1920x1080@400000,1280x720@333667 | pattern=bars
//
// caps: the capture formats, picture size at AvgTimePerFrame in 100 ns
// (default: the board's modes, else every display mode); pattern: "bars"
// (eight vertical colour bars, the default) or a colour "RRGGBB". Capture
// record lines: "input-select <connector> <betacam> <black level>",
// "capture-format <w>x<h> <AvgTimePerFrame>", "capture-run", "capture-stop".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/decklink/DeckLinkApi.h"

namespace hx::decklink {

inline constexpr const char* kBoardsVariable = "HALVEX_DECKLINK_BOARDS";

struct DisplayModeInfo {
    std::string name;
    BMDDisplayMode code = 0;
    int width = 0;
    int height = 0;
    BMDTimeScale scale = 0;  // frames per second = scale / duration
    BMDTimeValue duration = 0;
    BMDFieldDominance dominance = bmdProgressiveFrame;
};

struct CaptureFormat {
    int width = 0;
    int height = 0;
    int64_t avgTimePerFrame = 0;  // 100 ns
};

struct CaptureBoardInfo {
    int boardIndex = 0;  // line of the description
    int captureIndex = 0;  // place among the capture boards
    std::string name;
    std::vector<CaptureFormat> formats;
    std::string pattern;  // "bars" or "RRGGBB"
    std::string recordPath;
};

// The capture boards of the current description, in its order.
std::vector<CaptureBoardInfo> CaptureBoards();
// Appends one line to a board's record file.
void RecordBoardLine(const std::string& path, const std::string& line);

// The display modes a virtual board can be given by name.
const std::vector<DisplayModeInfo>& DeckLinkDisplayModes();

// The record file of the board at index under the current description;
// empty when there is no such board.
std::string BoardRecordPath(int index);

// The lines a board has recorded (empty when none yet).
std::vector<std::string> ReadBoardRecord(const std::string& path);
// Those of them from line `from` on that start with prefix.
std::vector<std::string> ReadBoardRecord(const std::string& path, const std::string& prefix,
                                         size_t from);

}  // namespace hx::decklink
