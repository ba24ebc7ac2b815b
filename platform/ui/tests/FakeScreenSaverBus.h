// A private session bus (dbus-daemon --session) with a scriptable stand-in of
// the freedesktop screen-saver service, for tests of the inhibit. The bus is
// started once per test program, before anything connects to the session
// bus; the service runs on its own connection and thread so that blocking
// calls from the UI thread reach it.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QMutex>
#include <QMutexLocker>
#include <memory>
#include <vector>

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

// Starts the private bus and points DBUS_SESSION_BUS_ADDRESS at it. False
// when dbus-daemon cannot start.
inline bool startPrivateBus() {
    static QProcess* daemon = nullptr;
    if (daemon != nullptr) return true;
    daemon = new QProcess;
    daemon->start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon->waitForStarted(5000) || !daemon->waitForReadyRead(5000)) return false;
    const QByteArray address = daemon->readLine().trimmed();
    if (address.isEmpty()) return false;
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // The daemon goes with the program.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { daemon->kill(); });
    return true;
}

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
