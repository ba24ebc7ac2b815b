// DmxHalvex: the show-control workstation. Brings the application object up
// (InitInstance), runs the event loop and takes it down again; SIGTERM and
// SIGINT end the run as a normal close (no questions asked), so a session
// that ends or an operator's Ctrl+C still records a clean end.
#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/shell/DmxHalvexApp.h"
#include "app/shell/MainFrame.h"
#include "app/shell/Notices.h"

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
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
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DmxHalvex"));
    QApplication::setQuitOnLastWindowClosed(false);

    int rc = 0;
    {
        CDmxHalvexApp app;
        if (::pipe(g_signalPipe) == 0) {
            struct sigaction sa {};
            sa.sa_handler = &onSignal;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGTERM, &sa, nullptr);
            ::sigaction(SIGINT, &sa, nullptr);
        }
        // Without the pipe the signals keep their default action (end now).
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
