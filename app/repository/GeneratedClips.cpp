/*
 * Builds clips in memory without opening any media file, and maps command ids to shipped file
 * names and live inputs through two constant tables. A live clip takes its timeline length from
 * the still setting and its file duration from a fixed timecode, so both follow the rate in force
 * at the call. Placeholder clips take their number from a file-wide counter. The finished clip
 * belongs to the caller.
 */
#include "app/repository/GeneratedClips.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/devicemanager/DeviceManager.h"
#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/settings/ConfigStore.h"

namespace hx::repo {

namespace {
int g_nPlaceholderCounter = 0;

struct Shipped {
    int id;
    const char* file;
};
constexpr Shipped kShipped[] = {
    {33559, "Black.BMP"},
    {33558, "White.BMP"},
    {33562, "SMPTE_Color_Bars.BMP"},
    {33563, "SMPTE_Color_Bars_16x9.BMP"},
    {33634, "ZeroVals.dmx"},
    {33639, "Middle.dmx"},
    {33640, "Full.dmx"},
    {33636, "FadeIN.dmx"},
    {33637, "FadeOut.dmx"},
};
// The position in this table is the input index: 33503 gives 0 and 33642 gives 5, so the order of
// the entries matters.
constexpr int kLiveCommands[kLiveInputs] = {33503, 33504, 33505, 33506, 33641, 33642};
}  // namespace

double LiveMediaLengthMs() {
    CTimecode tc;
    tc.ParseText("23:59:59:00");
    return std::floor(tc.GetMs());
}

double DefaultStillLengthMs() {
    CTimecode one;
    one.SetFrame(1);
    CTimecode tc;
    const char* text = g_ConfigStore.mainConfig.sDefaultImageSize;
    double ms = 10000;
    if (text[0] && tc.ParseText(text) == 0) ms = std::floor(tc.GetMs());
    // An empty setting, or one ParseText turns down, leaves 10000 ms. The max lifts a length of
    // zero to one frame, rounded up to whole ms: 40 at 25 fps, 42 at 24 fps.
    return std::max(ms, std::ceil(one.GetMs()));
}

std::unique_ptr<CComponent> MakeLiveClip(int input, const LiveInputFormat* format) {
    // The initial description of an input nobody describes.
    LiveInputFormat f;
    f.hasVideo = 1;
    f.width = 1;
    f.height = 1;
    f.aspectX = 4;
    f.aspectY = 3;
    f.frameDuration = -1;
    f.fieldOrder = 1;
    // Only inputs 0 to 3 take the caller's description; 4 and 5 keep the one above even when
    // format is given.
    if (format && input >= 0 && input <= 3) f = *format;

    auto clip = std::make_unique<CComponent>();
    CComponentData& h = clip->header;
    h.kind = kClipLive;
    std::snprintf(h.name, sizeof h.name, "Live Clip %d", input + 1);
    h.liveInput = static_cast<uint8_t>(std::clamp(input, 0, 255));
    clip->EnsureDefaultLevels();
    h.fieldOrder = f.fieldOrder;
    h.aspectX = static_cast<uint8_t>(std::clamp(f.aspectX, 0, 255));
    h.aspectY = static_cast<uint8_t>(std::clamp(f.aspectY, 0, 255));
    h.mediaIn = 0;
    h.timelineStart = 0;
    h.mediaTimecode = 0;
    const double still = DefaultStillLengthMs();
    // Shown as long as a still; the media itself runs a whole day.
    h.mediaLength = still;
    h.timelineEnd = still;
    h.fileDuration = LiveMediaLengthMs();
    h.width = std::abs(f.width);
    h.height = std::abs(f.height);
    h.depth = f.bitDepth;
    h.frameDuration = static_cast<double>(f.frameDuration);
    h.audioBits = f.bitsPerSample;
    // The initial frameDuration of -1 gives a bitrate of -1; a duration of 0 or more gives 0.
    h.bitrate = f.frameDuration < 0 ? -1 : 0;
    h.sampleRate = f.sampleRate;
    h.videoStreams = f.hasVideo;
    h.audioChannels = f.channels;
    h.mediaPath[0] = 0;
    return clip;
}

std::unique_ptr<CComponent> MakePlaceholderVideoClip() {
    auto clip = std::make_unique<CComponent>();
    clip->EnsureDefaultLevels();
    CComponentData& h = clip->header;
    h.kind = kClipVideo;
    std::snprintf(h.name, sizeof h.name, "Video %02d", ++g_nPlaceholderCounter);
    h.mediaIn = 0;
    h.mediaLength = 10000;
    h.timelineStart = 0;
    h.timelineEnd = 10000;
    h.mediaPath[0] = 0;
    return clip;
}

void ResetPlaceholderCounter() {
    g_nPlaceholderCounter = 0;
}

std::string ShippedFileName(int commandId) {
    for (const Shipped& s : kShipped)
        if (s.id == commandId) return s.file;
    return {};
}

int LiveInputOfCommand(int commandId) {
    for (int i = 0; i < kLiveInputs; ++i)
        if (kLiveCommands[i] == commandId) return i;
    return -1;
}

}  // namespace hx::repo
