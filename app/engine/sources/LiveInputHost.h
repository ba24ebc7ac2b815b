#pragma once
// What the live clip sources reach outside the engine: the live inputs bound
// by the device manager. Whoever makes the sources hands one through their
// options (the program its device manager's, tests their own); without one a
// live source has no input.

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
