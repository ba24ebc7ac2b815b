// DmxHalvex: the show-control workstation. Brings the application object up
// (InitInstance), runs the event loop and takes it down again; SIGTERM and
// SIGINT end the run as a normal close (no questions asked), so a session
// that ends or an operator's Ctrl+C still records a clean end.
#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "app/shell/DmxHalvexApp.h"
#include "app/shell/MainFrame.h"
#include "app/shell/Notices.h"

namespace {
int g_signalPipe[2] = {-1, -1};
// Set by the handler: the start, which runs before the event loop can read
// the pipe, looks at it between its steps.
std::atomic<bool> g_quitSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int) {
    g_quitSignalled.store(true);
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT are a close from the program's first moment: caught
// before anything else starts, and kept until the program can act on them.
// Without the pipe they keep their default action (end now).
void catchQuitSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

std::string commandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i) line += ' ';
        line += argv[i];
    }
    return line;
}
}  // namespace

int main(int argc, char** argv) {
    catchQuitSignals();
    hx::app::Report("starting");
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DmxHalvex"));
    QApplication::setQuitOnLastWindowClosed(false);

    int rc = 0;
    {
        CDmxHalvexApp app;
        app.SetOutsideQuit([] { return g_quitSignalled.load(); });
        std::unique_ptr<QSocketNotifier> notifier;
        if (g_signalPipe[0] >= 0) {
            notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
                char c;
                [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
                app.RequestQuit();
            });
        }

        const bool started = app.InitInstance(commandLine(argc, argv));
        if (started && !app.QuitRequested()) rc = qapp.exec();
        if (!started) rc = 1;
        app.ExitInstance();
        app.ExitNotice().Stop();
    }
    return rc;
}
