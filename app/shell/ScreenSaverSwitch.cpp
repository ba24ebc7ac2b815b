#include "app/shell/ScreenSaverSwitch.h"

#include "common/core/FileEntryList.h"
#include "platform/ui/ScreenSaverInhibit.h"

namespace {

// Screen saver and low-power mode go together: one inhibit covers both.
struct InhibitSwitch : ScreenSaverControl {
    static hx::ScreenSaverInhibitor& inhibitor() { return hx::ScreenSaverInhibitor::instance(); }
    bool IsActive() override { return !inhibitor().held(); }
    void SetActive(bool on) override {
        if (on)
            inhibitor().release();
        else
            inhibitor().inhibit("DmxHalvex", "Show running: the output screens must stay on");
    }
    bool IsLowPowerActive() override { return IsActive(); }
    void SetLowPowerActive(bool on) override { SetActive(on); }
};

}  // namespace

ScreenSaverControl& ProgramScreenSaverSwitch() {
    // It keeps no state of its own: the inhibit is the platform's.
    static InhibitSwitch s;
    return s;
}
