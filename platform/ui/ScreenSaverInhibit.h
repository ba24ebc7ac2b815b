// Keeps the screen on while a show runs: inhibits the screen saver and the
// display's power saving, and gives them back. The freedesktop screen-saver
// service on the session bus is asked first (its inhibit also ends when the
// process dies); without a session bus or that service, the X server's own
// screen-saver timeout, the screen-saver extension and DPMS are switched off
// and restored on release. Each hold and release is logged with the way used.
//
// Call on the UI thread.
#pragma once

#include <string>

namespace hx {

enum class InhibitWay { NotHeld, DBus, X11 };
const char* inhibitWayName(InhibitWay way);

class ScreenSaverInhibitor {
public:
    static ScreenSaverInhibitor& instance();
    ~ScreenSaverInhibitor();

    // Holds the inhibit (a second call keeps the first hold). Returns the way
    // used; NotHeld when neither a session bus nor an X display answers.
    InhibitWay inhibit(const std::string& appName, const std::string& reason);
    // Gives the screen saver and power saving back as they were.
    void release();
    bool held() const { return way_ != InhibitWay::NotHeld; }
    InhibitWay way() const { return way_; }

private:
    ScreenSaverInhibitor() = default;
    bool inhibitDBus(const std::string& appName, const std::string& reason);
    bool inhibitX11();
    void releaseX11();

    InhibitWay way_ = InhibitWay::NotHeld;
    unsigned cookie_ = 0;
    std::string path_;  // object path the cookie belongs to
    // X11 state to give back.
    void* display_ = nullptr;
    int timeout_ = 0, interval_ = 0, preferBlank_ = 0, allowExposures_ = 0;
    bool suspended_ = false, dpmsWasOn_ = false;
};

}  // namespace hx
