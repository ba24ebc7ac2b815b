// DeviceLiveInputs: the live clip sources' way to the live input slots the
// device manager bound. The program makes one over its manager and hands it
// to the sources through the output side's source options. A source may
// outlive the manager (a trim window's player goes after the program's end
// took the devices away): the program detaches the link before the manager
// goes, and from then on it answers as without a bound input.
#pragma once

#include <shared_mutex>

#include "app/devicemanager/DeviceManager.h"
#include "app/engine/sources/LiveInputHost.h"

namespace hx::app {

class DeviceLiveInputs : public LiveInputHost {
public:
    // devices must outlive this, or its Detach.
    explicit DeviceLiveInputs(DeviceManager& devices) : devices_(&devices) {}

    // Waits for the calls under way; the manager is not touched after.
    void Detach();

    int HasLiveInput(int index) override;
    int AddLiveVideoCallback(LiveCallbackParams* params) override;
    int AddLiveAudioCallback(LiveCallbackParams* params) override;
    int RemoveLiveVideoCallback(LiveCallbackParams* params) override;
    int RemoveLiveAudioCallback(LiveCallbackParams* params) override;

private:
    std::shared_mutex mutex_;
    DeviceManager* devices_;
};

}  // namespace hx::app
