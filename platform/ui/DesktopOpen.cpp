/*
 * Hands a path to the desktop, with the session bus as first choice for folders and an opener
 * program for everything else. Each attempt returns success and leaves its reason in a string, and
 * the public functions join the reasons only when all attempts have failed. Both calls may block
 * the caller while they wait for an answer.
 */
#include "platform/ui/DesktopOpen.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>
#include <mutex>

#include "platform/core/Process.h"

namespace hx {
namespace {

constexpr int kBusTimeoutMs = 5000;
// xdg-open hands over to the application and ends; one that is still busy
// after this has found something to start.
constexpr uint32_t kOpenerWaitMs = 5000;

// Guards the two settings below. The getters return copies, so the lock is not held while a
// program or a bus call runs.
std::mutex g_seamLock;
std::string g_opener = "xdg-open";
bool g_askFileManager = true;

std::string opener() {
    std::lock_guard lock(g_seamLock);
    return g_opener;
}

bool askFileManager() {
    std::lock_guard lock(g_seamLock);
    return g_askFileManager;
}

bool showThroughBus(const std::string& folder, std::string* why) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *why = "no session bus";
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(folder)).toString()}
         << QString();
    const QDBusMessage answer = bus.call(call, QDBus::Block, kBusTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        *why = answer.errorMessage().toStdString();
        return false;
    }
    return true;
}

bool runOpener(const std::string& path, std::string* why) {
    const std::string program = opener();
    Process child;
    SpawnOptions o;
    o.stdinPath = "/dev/null";
    if (!child.start({program, path}, o)) {
        *why = program + " could not be started: " + child.error();
        return false;
    }
    // Exit code 0 and a timeout both count as success; any other exit code is a failure with the
    // code in *why.
    switch (child.wait(kOpenerWaitMs)) {
    case WaitResult::Exited:
        if (child.exitCode() == 0) return true;
        *why = program + " ended with code " + std::to_string(child.exitCode());
        return false;
    case WaitResult::Timeout: return true;
    default: *why = program + " could not be waited for"; return false;
    }
}

}  // namespace

bool showFolderInFileManager(const std::string& folder, std::string* error) {
    std::string busWhy, openerWhy;
    // When the bus is skipped busWhy stays empty, and the error then names the opener alone.
    if (askFileManager() && showThroughBus(folder, &busWhy)) return true;
    if (runOpener(folder, &openerWhy)) return true;
    if (error) {
        *error = openerWhy;
        if (!busWhy.empty()) *error = "file manager service: " + busWhy + "; " + openerWhy;
    }
    return false;
}

bool openWithDesktop(const std::string& path, std::string* error) {
    std::string why;
    if (runOpener(path, &why)) return true;
    if (error) *error = why;
    return false;
}

void setDesktopOpenerForTests(const std::string& program, bool askFileManagerFirst) {
    std::lock_guard lock(g_seamLock);
    // Passing an empty program restores the default, so a test can undo its own setting.
    g_opener = program.empty() ? std::string("xdg-open") : program;
    g_askFileManager = askFileManagerFirst;
}

}  // namespace hx
