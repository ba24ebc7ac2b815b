/*
 * Holds the screen awake in one of two ways and records in way_ which one, so that release undoes
 * exactly that. The bus way keeps a cookie and the object path that issued it; the X11 way saves
 * the server's settings before changing them and keeps its connection open until release. A second
 * inhibit while held, or a release while nothing is held, changes nothing. The members have no
 * lock, so all calls must come from one thread.
 */
#include "platform/ui/ScreenSaverInhibit.h"

// Qt before X11: Xlib's macros (Status, Bool) break Qt's headers.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/core/Log.h"

namespace hx {

namespace {
constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
// Desktops register the service under one of these paths.
constexpr const char* kPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};
// Each Inhibit or UnInhibit call may block the calling thread this long. With two paths to try,
// the Inhibit attempts can take up to 4 seconds.
constexpr int kCallTimeoutMs = 2000;
}  // namespace

const char* inhibitWayName(InhibitWay way) {
    switch (way) {
    case InhibitWay::DBus: return "freedesktop screen-saver inhibit on the session bus";
    case InhibitWay::X11: return "X screen saver and DPMS switched off";
    case InhibitWay::NotHeld: break;
    }
    return "none";
}

ScreenSaverInhibitor& ScreenSaverInhibitor::instance() {
    static ScreenSaverInhibitor s;
    return s;
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    // The X server keeps its settings after we are gone: give them back.
    if (way_ == InhibitWay::X11) releaseX11();
}

InhibitWay ScreenSaverInhibitor::inhibit(const std::string& appName, const std::string& reason) {
    // Without this test a second hold would overwrite cookie_, leaving the first one impossible to
    // undo, or would save the X timeout already set to 0 as the value to restore.
    if (way_ != InhibitWay::NotHeld) return way_;
    if (inhibitDBus(appName, reason))
        way_ = InhibitWay::DBus;
    else if (inhibitX11())
        way_ = InhibitWay::X11;
    if (way_ == InhibitWay::NotHeld)
        platformLog(kLogWarning,
                    "Screen saver: cannot be inhibited (no session bus service and no X display)");
    else
        platformLog(kLogInfo, std::string("Screen saver inhibited: ") + inhibitWayName(way_));
    return way_;
}

void ScreenSaverInhibitor::release() {
    const InhibitWay was = way_;
    if (was == InhibitWay::DBus) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, QString::fromStdString(path_),
                                                           kInterface, QStringLiteral("UnInhibit"));
        call << cookie_;
        const QDBusMessage answer =
            QDBusConnection::sessionBus().call(call, QDBus::Block, kCallTimeoutMs);
        // A failed UnInhibit is only logged. The state below still becomes NotHeld, so the next
        // inhibit starts afresh.
        if (answer.type() == QDBusMessage::ErrorMessage)
            platformLog(kLogWarning,
                        "Screen saver: UnInhibit failed: " + answer.errorMessage().toStdString());
        cookie_ = 0;
    } else if (was == InhibitWay::X11) {
        releaseX11();
    }
    way_ = InhibitWay::NotHeld;
    if (was != InhibitWay::NotHeld)
        platformLog(kLogInfo, std::string("Screen saver released: ") + inhibitWayName(was));
}

bool ScreenSaverInhibitor::inhibitDBus(const std::string& appName, const std::string& reason) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* names = bus.interface();
    // Asking for the name first lets a desktop without the service go on to X11 without sending
    // any Inhibit call.
    if (names == nullptr || !names->isServiceRegistered(QString::fromLatin1(kService)).value())
        return false;
    for (const char* path : kPaths) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, path, kInterface, QStringLiteral("Inhibit"));
        call << QString::fromStdString(appName) << QString::fromStdString(reason);
        const QDBusReply<uint> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        // A path the service does not use gives an error reply, which is invalid here, and the
        // loop tries the next one. The path is kept with the cookie because UnInhibit must go to
        // the same object.
        if (reply.isValid()) {
            cookie_ = reply.value();
            path_ = path;
            return true;
        }
    }
    return false;
}

bool ScreenSaverInhibitor::inhibitX11() {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return false;
    XGetScreenSaver(dpy, &timeout_, &interval_, &preferBlank_, &allowExposures_);
    // A timeout of 0 turns the server's saver off. The other three values are passed back
    // unchanged, and all four were read first so that releaseX11 can restore them.
    XSetScreenSaver(dpy, 0, interval_, preferBlank_, allowExposures_);
    int event = 0, error = 0;
    // The suspension belongs to this connection, which stays open while held.
    suspended_ = XScreenSaverQueryExtension(dpy, &event, &error) != 0;
    if (suspended_) XScreenSaverSuspend(dpy, True);
    dpmsWasOn_ = false;
    if (DPMSQueryExtension(dpy, &event, &error) && DPMSCapable(dpy)) {
        CARD16 level = 0;
        BOOL on = False;
        // DPMS is switched off, and later on again, only if it was on. A user who had disabled
        // power saving does not find it enabled after the show.
        if (DPMSInfo(dpy, &level, &on) && on) {
            dpmsWasOn_ = true;
            DPMSDisable(dpy);
        }
    }
    // Xlib buffers requests. Nothing else uses this connection while it is held, so without the
    // sync they could stay unsent.
    XSync(dpy, False);
    display_ = dpy;
    return true;
}

void ScreenSaverInhibitor::releaseX11() {
    auto* dpy = static_cast<Display*>(display_);
    // Null when no X11 hold exists, which makes a repeated call harmless.
    if (dpy == nullptr) return;
    XSetScreenSaver(dpy, timeout_, interval_, preferBlank_, allowExposures_);
    if (suspended_) XScreenSaverSuspend(dpy, False);
    if (dpmsWasOn_) DPMSEnable(dpy);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    display_ = nullptr;
    // Cleared so that the next hold does not restore something it never switched off.
    suspended_ = dpmsWasOn_ = false;
}

}  // namespace hx
