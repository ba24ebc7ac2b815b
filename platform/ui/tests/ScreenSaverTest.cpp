// The screen-saver inhibit on a private session bus and, without the
// service, on the X server (the program runs under Xvfb).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "platform/ui/ScreenSaverInhibit.h"
#include "platform/ui/tests/FakeScreenSaverBus.h"

#include "platform/ui/tests/XScreenSaverState.h"

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "ui_screensaver_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

class ScreenSaverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app();
        bus() = std::make_unique<fakebus::PrivateBus>();
        ASSERT_TRUE(bus()->ok());
    }
    // The bus goes with the tests: nothing of theirs outlives them.
    static void TearDownTestSuite() { bus().reset(); }
    void TearDown() override { hx::ScreenSaverInhibitor::instance().release(); }

private:
    static std::unique_ptr<fakebus::PrivateBus>& bus() {
        static std::unique_ptr<fakebus::PrivateBus> b;
        return b;
    }
};

TEST_F(ScreenSaverTest, SessionBusServiceHoldsTheInhibitUntilReleased) {
    fakebus::Service service;
    ASSERT_TRUE(service.ok());
    const int before = xstate::screenSaverTimeout();
    auto& inhibitor = hx::ScreenSaverInhibitor::instance();
    EXPECT_EQ(inhibitor.inhibit("DmxHalvex", "Show running"), hx::InhibitWay::DBus);
    EXPECT_TRUE(inhibitor.held());
    EXPECT_EQ(service.screenSaver().held(), 1);
    // A second hold keeps the first one.
    EXPECT_EQ(inhibitor.inhibit("DmxHalvex", "Show running"), hx::InhibitWay::DBus);
    EXPECT_EQ(service.screenSaver().held(), 1);
    EXPECT_EQ(xstate::screenSaverTimeout(), before);  // the X server is left alone
    inhibitor.release();
    EXPECT_FALSE(inhibitor.held());
    const auto calls = service.screenSaver().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].app, QStringLiteral("DmxHalvex"));
    EXPECT_EQ(calls[1].what, QStringLiteral("UnInhibit"));
    EXPECT_EQ(calls[1].cookie, calls[0].cookie);  // the cookie the service gave
    inhibitor.release();  // nothing more to give back
    EXPECT_EQ(service.screenSaver().calls().size(), 2u);
}

TEST_F(ScreenSaverTest, WithoutTheServiceTheXServerTimeoutIsSwitchedOffAndRestored) {
    const int before = xstate::screenSaverTimeout();
    ASSERT_GT(before, 0);  // Xvfb's default screen saver is on
    auto& inhibitor = hx::ScreenSaverInhibitor::instance();
    EXPECT_EQ(inhibitor.inhibit("DmxHalvex", "Show running"), hx::InhibitWay::X11);
    EXPECT_EQ(xstate::screenSaverTimeout(), 0);
    inhibitor.release();
    EXPECT_FALSE(inhibitor.held());
    EXPECT_EQ(xstate::screenSaverTimeout(), before);
}

}  // namespace
