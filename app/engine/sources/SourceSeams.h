#pragma once
// What the video and live clip sources reach outside the engine, as seams the
// program installs at start (and tests replace): the live inputs bound by the
// device manager and the default pictures of the thumbnail cache. Without an
// installed seam a source behaves as when the service is absent: no live
// input, no default picture.

#include <cstdint>
#include <functional>
#include <vector>

struct LiveCallbackParams;

// The live input slots 0 to 3 of the device manager.
class LiveInputHost {
public:
    virtual ~LiveInputHost() = default;
    // 1 when a video input is bound to the slot, else 0.
    virtual int HasLiveInput(int index) = 0;
    // 0, or -1 without a bound input or for an index of 4 or more.
    virtual int AddLiveVideoCallback(LiveCallbackParams* params) = 0;
    virtual int AddLiveAudioCallback(LiveCallbackParams* params) = 0;
    virtual int RemoveLiveVideoCallback(LiveCallbackParams* params) = 0;
    virtual int RemoveLiveAudioCallback(LiveCallbackParams* params) = 0;
};

// A default picture: 32-bit BGRA rows, top row first.
struct DefaultClipPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};
// Type 8: missing media; type 9: live clip without an input. False when none.
using DefaultPictureProvider = std::function<bool(int clipType, DefaultClipPicture* out)>;

namespace sourceseams {
// Installed by the program; the objects outlive every clip source.
void SetLiveInputHost(LiveInputHost* host);
LiveInputHost* GetLiveInputHost();
void SetDefaultPictureProvider(DefaultPictureProvider provider);
bool GetDefaultPicture(int clipType, DefaultClipPicture* out);
}  // namespace sourceseams
