#pragma once
// What the live clip sources reach outside the engine, as a seam the program
// installs at start (and tests replace): the live inputs bound by the device
// manager. Without an installed seam a live source has no input.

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

namespace sourceseams {
// Installed by the program; the object outlives every clip source.
void SetLiveInputHost(LiveInputHost* host);
LiveInputHost* GetLiveInputHost();
}  // namespace sourceseams
