// Clips that do not come from the user's media: live clips that show one of
// the live video inputs, the empty placeholder video clip, and the test
// pictures and DMX presets shipped in the program's Data folder.
#pragma once

#include <memory>
#include <string>

#include "common/model/Component.h"

struct LiveInputFormat;

namespace hx::repo {

inline constexpr int kLiveInputs = 6;

// A live clip for input index (0..5): "Live Clip <index + 1>", liveInput =
// index, one day long ("23:59:59:00" at the current rate) and as long on the
// timeline as a still. format null (or an input nobody describes) keeps the
// initial description: 1 x 1 pixels, 4:3, field order 1, no audio.
std::unique_ptr<CComponent> MakeLiveClip(int input, const LiveInputFormat* format);

// "Video 01", "Video 02", ...: one counter for the whole run, whatever
// repository the clip goes to.
std::unique_ptr<CComponent> MakePlaceholderVideoClip();
void ResetPlaceholderCounter();  // tests

// The Data-folder file of a shipped-picture or DMX-preset command id, empty
// for other ids ("Black.BMP", "FadeIN.dmx", ...).
std::string ShippedFileName(int commandId);
// The live input of a live-clip command id, -1 for other ids.
int LiveInputOfCommand(int commandId);

// The ms of "23:59:59:00" at the current rate, whole.
double LiveMediaLengthMs();
// The default still length ("sDefaultImageSize", at least one frame), whole ms.
double DefaultStillLengthMs();

}  // namespace hx::repo
