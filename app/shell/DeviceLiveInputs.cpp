#include "app/shell/DeviceLiveInputs.h"

namespace hx::app {

int DeviceLiveInputs::HasLiveInput(int index) {
    return devices_.HasLiveInput(index);
}

int DeviceLiveInputs::AddLiveVideoCallback(LiveCallbackParams* params) {
    return devices_.AddLiveVideoCallback(params);
}

int DeviceLiveInputs::AddLiveAudioCallback(LiveCallbackParams* params) {
    return devices_.AddLiveAudioCallback(params);
}

int DeviceLiveInputs::RemoveLiveVideoCallback(LiveCallbackParams* params) {
    return devices_.RemoveLiveVideoCallback(params);
}

int DeviceLiveInputs::RemoveLiveAudioCallback(LiveCallbackParams* params) {
    return devices_.RemoveLiveAudioCallback(params);
}

}  // namespace hx::app
