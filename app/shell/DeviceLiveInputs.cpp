/*
 * Forwards live-input calls to the device manager under a shared lock, so they can overlap one
 * another but not Detach, which clears the pointer under the exclusive lock.
 */
#include "app/shell/DeviceLiveInputs.h"

#include <mutex>

namespace hx::app {

void DeviceLiveInputs::Detach() {
    // Never call this from inside a forwarded call: the thread would wait on its own shared lock.
    std::unique_lock lock(mutex_);
    devices_ = nullptr;
}

int DeviceLiveInputs::HasLiveInput(int index) {
    std::shared_lock lock(mutex_);
    // The lock spans the manager's call, not just the null test; otherwise Detach could return
    // mid-call.
    return devices_ ? devices_->HasLiveInput(index) : 0;
}

int DeviceLiveInputs::AddLiveVideoCallback(LiveCallbackParams* params) {
    std::shared_lock lock(mutex_);
    return devices_ ? devices_->AddLiveVideoCallback(params) : -1;
}

int DeviceLiveInputs::AddLiveAudioCallback(LiveCallbackParams* params) {
    std::shared_lock lock(mutex_);
    return devices_ ? devices_->AddLiveAudioCallback(params) : -1;
}

int DeviceLiveInputs::RemoveLiveVideoCallback(LiveCallbackParams* params) {
    std::shared_lock lock(mutex_);
    // A source removing its callback after Detach gets -1.
    return devices_ ? devices_->RemoveLiveVideoCallback(params) : -1;
}

int DeviceLiveInputs::RemoveLiveAudioCallback(LiveCallbackParams* params) {
    std::shared_lock lock(mutex_);
    return devices_ ? devices_->RemoveLiveAudioCallback(params) : -1;
}

}  // namespace hx::app
