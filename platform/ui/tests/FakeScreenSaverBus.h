// A private session bus (dbus-daemon --session) with a scriptable stand-in of
// the freedesktop screen-saver service, for tests of the inhibit. The bus is
// started once per test program, before anything connects to the session
// bus, and ended with the tests that use it; the service runs on its own
// connection and thread so that blocking calls from the UI thread reach it.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QMutex>
#include <QMutexLocker>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/testing/WaitFor.h"

namespace fakebus {

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    struct Call {
        QString what, app;
        uint cookie;
    };
    std::vector<Call> calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
    // Inhibits held now.
    int held() const {
        QMutexLocker lock(&mutex_);
        int n = 0;
        for (const Call& c : calls_) n += c.what == QLatin1String("Inhibit") ? 1 : -1;
        return n;
    }

public slots:
    uint Inhibit(const QString& app, const QString&) {
        QMutexLocker lock(&mutex_);
        calls_.push_back({QStringLiteral("Inhibit"), app, ++next_});
        return next_;
    }
    void UnInhibit(uint cookie) {
        QMutexLocker lock(&mutex_);
        calls_.push_back({QStringLiteral("UnInhibit"), QString(), cookie});
    }

private:
    mutable QMutex mutex_;
    std::vector<Call> calls_;
    uint next_ = 41;
};

// A private session bus (dbus-daemon --nofork) that lives as long as this
// object: the test that makes it owns it and ends it in its teardown. The
// daemon is also tied to the test program (the kernel ends it when the
// program goes, a crash included), so it never outlives the test.
class PrivateBus {
public:
    // Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it; ok() is
    // false when dbus-daemon cannot start.
    PrivateBus() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")});
        const pid_t owner = ::getpid();
        daemon_.setChildProcessModifier([owner] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The owner may have gone before the tie was made.
            if (::getppid() != owner) ::_exit(1);
        });
        daemon_.start();
        if (!daemon_.waitForStarted(hx::testing::kHangLimitMs)) return;
        while (!daemon_.canReadLine())
            if (!daemon_.waitForReadyRead(hx::testing::kHangLimitMs)) return;
        const QByteArray address = daemon_.readLine().trimmed();
        if (address.isEmpty()) return;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        ok_ = true;
    }
    // Ends the daemon and waits for it.
    ~PrivateBus() {
        if (daemon_.state() == QProcess::NotRunning) return;
        daemon_.terminate();
        if (!daemon_.waitForFinished(hx::testing::kHangLimitMs)) {
            daemon_.kill();
            daemon_.waitForFinished(hx::testing::kHangLimitMs);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool ok() const { return ok_; }

private:
    QProcess daemon_;
    bool ok_ = false;
};

// The service, registered while the object lives.
class Service {
public:
    Service() {
        thread_.start();
        object_ = new FakeScreenSaver;
        object_->moveToThread(&thread_);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
            QStringLiteral("fake-screensaver")));
        ok_ = bus_->isConnected() &&
            bus_->registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
            bus_->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), object_,
                                 QDBusConnection::ExportAllSlots);
    }
    ~Service() {
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        bus_->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        bus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver"));
        thread_.quit();
        thread_.wait();
        delete object_;
    }
    bool ok() const { return ok_; }
    FakeScreenSaver& screenSaver() { return *object_; }

private:
    QThread thread_;
    FakeScreenSaver* object_ = nullptr;
    std::unique_ptr<QDBusConnection> bus_;
    bool ok_ = false;
};

}  // namespace fakebus
