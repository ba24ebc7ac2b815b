// DeviceLiveInputs: the live clip sources' way to the live input slots the
// device manager bound. The program makes one over its manager and installs
// it for the sources while the manager is there.
#pragma once

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/sources/SourceSeams.h"

namespace hx::app {

class DeviceLiveInputs : public LiveInputHost {
public:
    // devices must outlive this.
    explicit DeviceLiveInputs(DeviceManager& devices) : devices_(devices) {}

    int HasLiveInput(int index) override;
    int AddLiveVideoCallback(LiveCallbackParams* params) override;
    int AddLiveAudioCallback(LiveCallbackParams* params) override;
    int RemoveLiveVideoCallback(LiveCallbackParams* params) override;
    int RemoveLiveAudioCallback(LiveCallbackParams* params) override;

private:
    DeviceManager& devices_;
};

}  // namespace hx::app
