#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <thread>

#include "DmxTestSupport.h"
#include "app/devices/dmx/DmxOutput.h"
#include "app/devices/dmx/DmxUsbPlayers.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"

namespace {

namespace fs = std::filesystem;
using hx::ftdi::FakeBackend;

fs::path TmpDir() {
    const char* t = std::getenv("HALVEX_TEST_TMP");
    fs::path p = t ? fs::path(t) : fs::temp_directory_path() / "dmx_tests";
    fs::create_directories(p);
    return p;
}

std::string ParamsFile(const std::string& delay) {
    const fs::path p =
        TmpDir() / ("DmxParams_" + std::to_string(std::hash<std::string>{}(delay)) + ".ini");
    std::ofstream(p) << "[DMX]\nDelayTime=" << delay << "\n";
    return p.string();
}

// Players and kernels made here find their devices on these fake buses.
struct FtdiFixture : ::testing::Test {
    DmxOutputOptions FakeBuses() const {
        DmxOutputOptions options;
        options.ftdi = fake;
        options.usbAdapter = slab;
        return options;
    }
    std::shared_ptr<FakeBackend> fake = std::make_shared<FakeBackend>();
    std::shared_ptr<hx::usbxpress::FakeBackend> slab =
        std::make_shared<hx::usbxpress::FakeBackend>();
};

// A player carries one universe until its interface says otherwise; the
// bounds and the negative-universe rule hold for every call.
TEST(DmxInterfacePlayer, UniverseBoundsAndPlainLifecycle) {
    DmxInterfacePlayer p;
    EXPECT_EQ(p.UniverseCount(), 1);
    const auto a = Pattern(1);
    std::vector<uint8_t> out(512, 0xEE);
    for (int u = 1; u < 4; ++u) {
        EXPECT_EQ(p.SetUniverse(a.data(), u), -1);
        EXPECT_EQ(p.SetAuxUniverse(a.data(), u), -1);
        EXPECT_EQ(p.GetUniverse(out.data(), u), -1);
    }
    EXPECT_EQ(out, std::vector<uint8_t>(512, 0xEE));
    EXPECT_EQ(p.SetUniverse(nullptr, 0), -1);
    EXPECT_EQ(p.SetUniverse(a.data(), -3), 0);  // negative: universe 0
    EXPECT_EQ(p.GetUniverse(out.data(), -1), 0);
    EXPECT_EQ(out, a);
    // Never started: Stop is immediate; no interface: Reopen fails, no thread.
    EXPECT_EQ(p.Stop(), 0);
    EXPECT_EQ(p.Reopen(0), -1);
    EXPECT_FALSE(p.SendThreadRunning());
    EXPECT_FALSE(p.IsOpen());
}

TEST_F(FtdiFixture, EnumerateListsAtMostFourWithTheirLocations) {
    for (uint32_t loc : {0x11u, 0x12u, 0x13u, 0x14u, 0x15u}) fake->AddDevice("USB DMX", loc);
    DmxFtdiPlayer p(ParamsFile("5"), {}, fake);
    EXPECT_EQ(p.Enumerate(), 4);
    EXPECT_STREQ(p.DeviceName(0), "USB DMX_L17");
    EXPECT_STREQ(p.DeviceName(3), "USB DMX_L20");
}

TEST_F(FtdiFixture, DelayTimeFallsBackToFiveMs) {
    const struct {
        const char* text;
        int expect;
    } cases[] = {{"12", 12}, {"0", 5}, {"-4", 5}, {"abc", 5}, {"", 5}};
    for (const auto& c : cases) {
        DmxFtdiPlayer p(ParamsFile(c.text), {}, fake);
        EXPECT_EQ(p.FrameDelayMs(), c.expect) << c.text;
    }
    DmxFtdiPlayer missing((TmpDir() / "no-such.ini").string(), {}, fake);
    EXPECT_EQ(missing.FrameDelayMs(), 5);
}

// The line: break of at least 90 us, mark after break of at least 4 us, 513
// bytes with start code 0 and universe 0, then the DelayTime pause.
TEST_F(FtdiFixture, SendsDmx512FramesWithBreakAndDelay) {
    fake->AddDevice("USB DMX", 0x21);
    fake->AddDevice("USB DMX", 0x22);
    DmxFtdiPlayer p(ParamsFile("8"), {}, fake);
    ASSERT_EQ(p.Enumerate(), 2);
    const auto u = Pattern(3);
    p.SetUniverse(u.data(), 0);
    ASSERT_EQ(p.Reopen(0), 0);
    EXPECT_TRUE(p.IsOpen());
    // Open with 0 takes the first device; a second Open does not touch it.
    EXPECT_EQ(fake->OpenCount(), 1);
    EXPECT_EQ(p.Open(0), 0);
    EXPECT_EQ(fake->OpenCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return p.FramesSent() >= 30; }));
    p.Shutdown();
    EXPECT_FALSE(p.IsOpen());

    using K = FakeBackend::Kind;
    const auto ev = fake->Events();
    const auto line =
        std::find_if(ev.begin(), ev.end(), [](auto& e) { return e.kind == K::SetLine; });
    ASSERT_NE(line, ev.end());
    EXPECT_EQ(line->line.baud, 250000);
    EXPECT_EQ(line->line.dataBits, 8);
    EXPECT_EQ(line->line.stopBits, 2);
    EXPECT_EQ(line->line.parity, 'N');
    int frames = 0;
    int64_t firstWrite = 0, lastWrite = 0;
    for (size_t i = 0; i + 3 < ev.size(); ++i) {
        if (ev[i].kind != K::BreakOn) continue;
        ASSERT_EQ(ev[i + 1].kind, K::BreakOff);
        ASSERT_EQ(ev[i + 2].kind, K::Write);
        EXPECT_GE(ev[i + 1].timeNs - ev[i].timeNs, 90'000);
        EXPECT_GE(ev[i + 2].timeNs - ev[i + 1].timeNs, 4'000);
        const auto& data = ev[i + 2].data;
        ASSERT_EQ(data.size(), 513u);
        EXPECT_EQ(data[0], 0);
        EXPECT_TRUE(std::equal(u.begin(), u.end(), data.begin() + 1));
        if (ev[i + 3].kind == K::BreakOn) {
            EXPECT_GE(ev[i + 3].timeNs - ev[i + 2].timeNs, 8'000'000);
        }
        if (!frames) firstWrite = ev[i + 2].timeNs;
        lastWrite = ev[i + 2].timeNs;
        ++frames;
    }
    ASSERT_GE(frames, 20);
    const double periodMs = (lastWrite - firstWrite) / 1e6 / (frames - 1);
    EXPECT_GE(periodMs, 8.0);  // paced, not flat out (the pace itself: bench_dmx)
    EXPECT_EQ(ev.back().kind, K::Close);
}

// Open failures are failures: -1 without a device, -2 (and the operator
// told) when the line settings are refused; nothing stays open.
TEST_F(FtdiFixture, OpenFailuresAreReported) {
    DmxFtdiPlayer none(ParamsFile("5"), {}, fake);
    EXPECT_EQ(none.Enumerate(), 0);
    EXPECT_EQ(none.Reopen(0), -1);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_FALSE(none.SendThreadRunning());

    fake->AddDevice("USB DMX", 0x31);
    fake->SetRefuseLine(true);
    std::vector<std::string> shown;
    DmxFtdiPlayer refused(
        ParamsFile("5"),
        [&](const std::string& text, const std::string& caption) {
            shown.push_back(caption + ": " + text);
        },
        fake);
    EXPECT_EQ(refused.Open(0), -2);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_EQ(refused.Reopen(0), -1);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Error: Set device baud rate error!");
    EXPECT_EQ(fake->Events().back().kind, FakeBackend::Kind::Close);  // handle not leaked
}

TEST_F(FtdiFixture, UsbAdapterSettingsAndFailures) {
    slab->AddDevice("");  // serial unreadable: skipped
    slab->AddDevice("SN42");
    DmxSlabPlayer p(slab);
    EXPECT_EQ(p.Enumerate(), 1);
    const auto u = Pattern(9);
    p.SetUniverse(u.data(), 0);
    ASSERT_EQ(p.Reopen(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return p.FramesSent() >= 3; }));
    p.Shutdown();
    const auto calls = slab->Calls();
    auto find = [&](const std::string& n) {
        return std::find_if(calls.begin(), calls.end(), [&](auto& c) { return c.name == n; });
    };
    ASSERT_NE(find("Open"), calls.end());
    EXPECT_EQ(find("Open")->value, 1);
    EXPECT_EQ(find("Baud")->value, 256000);
    EXPECT_EQ(find("Line")->value, 0x0802);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.name == "Flow"; }),
              3);
    const auto w = find("Write");
    ASSERT_NE(w, calls.end());
    ASSERT_EQ(w->data.size(), 513u);
    EXPECT_EQ(w->data[0], 0);
    EXPECT_TRUE(std::equal(u.begin(), u.end(), w->data.begin() + 1));

    // An adapter that does not open, or refuses its settings, is not open.
    for (bool failOpen : {true, false}) {
        auto bad = std::make_shared<hx::usbxpress::FakeBackend>();
        bad->AddDevice("SN1");
        bad->SetFailOpen(failOpen);
        bad->SetFailSettings(!failOpen);
        DmxSlabPlayer q(bad);
        EXPECT_EQ(q.Enumerate(), 1);
        EXPECT_EQ(q.Reopen(0), -1) << failOpen;
        EXPECT_FALSE(q.IsOpen());
    }
}

// The kernel's choice: FTDI first, the adapter second, the plain player and
// the error line when neither opens.
TEST_F(FtdiFixture, KernelFallsBackAndLogs) {
    MainConfig& cfg = g_ConfigStore.mainConfig;
    const int oldKind = cfg.iInterfaceType;
    cfg.iInterfaceType = 0;
    {
        // An FTDI device that refuses to open: the adapter is taken.
        fake->AddDevice("USB DMX", 0x41);
        fake->SetRefuseLine(true);
        slab->AddDevice("SN7");
        KernelTraces traces;
        AppPlayKernel kernel(traces.Parts(FakeBuses()));
        EXPECT_EQ(kernel.Dmx().RestartOutput(), 1);
        EXPECT_TRUE(traces.Contains("DMX Controller device found: Serial USB-485 Adapter"));
        EXPECT_NE(dynamic_cast<DmxSlabPlayer*>(kernel.Dmx().Player()), nullptr);
        const auto lit = Pattern(1);
        kernel.Dmx().Player()->SetUniverse(lit.data(), 0);
        ASSERT_TRUE(WaitUntil([&] {
            const auto calls = slab->Calls();
            return std::any_of(calls.begin(), calls.end(), [&](auto& c) {
                return c.name == "Write" && std::equal(lit.begin(), lit.end(), c.data.begin() + 1);
            });
        }));
        // Release sends a blackout frame before the device closes.
        kernel.Dmx().ReleaseOutput();
        const auto calls = slab->Calls();
        ASSERT_EQ(calls.back().name, "Close");
        const auto lastWrite =
            std::find_if(calls.rbegin(), calls.rend(), [](auto& c) { return c.name == "Write"; });
        ASSERT_NE(lastWrite, calls.rend());
        EXPECT_TRUE(std::all_of(lastWrite->data.begin(), lastWrite->data.end(),
                                [](uint8_t b) { return b == 0; }));
    }
    {
        DmxOutputOptions empty;
        empty.ftdi = std::make_shared<FakeBackend>();
        empty.usbAdapter = std::make_shared<hx::usbxpress::FakeBackend>();
        KernelTraces traces;
        AppPlayKernel kernel(traces.Parts(empty));
        EXPECT_EQ(kernel.Dmx().RestartOutput(), 0);
        EXPECT_TRUE(traces.Contains("ERROR:###  No DMX Controller device found! ###"));
        EXPECT_EQ(dynamic_cast<DmxInterfacePlayer*>(kernel.Dmx().Player()), nullptr);
        kernel.Dmx().ReleaseOutput();
    }
    cfg.iInterfaceType = oldKind;
}

// A USB interface whose open or write never returns (held for a minute
// here), each on the kernel's road: "Restart DMX" looks for the interface
// on the restart worker while the tick plays. The subscribers keep getting
// every tick's frame, and the program's exit (the kernel stopped, then
// deleted) ends within its bounded stops while the call is still held. Let
// go at last, the late call finds the kernel gone: the player it belongs to
// closes its device and goes, touching nothing freed (AddressSanitizer).
TEST_F(FtdiFixture, AHungDeviceCallHoldsNeitherTheSubscribersNorTheExit) {
    MainConfig& cfg = g_ConfigStore.mainConfig;
    const int oldKind = cfg.iInterfaceType;
    cfg.iInterfaceType = 0;
    constexpr uint32_t kHangMs = 60000;
    const struct {
        const char* what;
        bool ftdi, write;
    } cases[] = {{"FTDI open", true, false},
                 {"FTDI write", true, true},
                 {"USB-485 open", false, false},
                 {"USB-485 write", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake = std::make_shared<FakeBackend>();
        slab = std::make_shared<hx::usbxpress::FakeBackend>();
        if (c.ftdi)
            fake->AddDevice("USB DMX", 0x41);
        else
            slab->AddDevice("SN7");
        hx::CallHold& hold = c.ftdi ? (c.write ? fake->holdWrite : fake->holdOpen)
                                    : (c.write ? slab->holdWrite : slab->holdOpen);
        auto closed = [&] {
            if (c.ftdi) {
                const auto events = fake->Events();
                return std::any_of(events.begin(), events.end(),
                                   [](auto& e) { return e.kind == FakeBackend::Kind::Close; });
            }
            const auto calls = slab->Calls();
            return std::any_of(calls.begin(), calls.end(),
                               [](auto& e) { return e.name == "Close"; });
        };
        hold.Hold(kHangMs);
        auto kernel = std::make_unique<AppPlayKernel>(KernelParts{
            .dmxFactory = DmxPlayerMaker(FakeBuses()),
        });
        auto frames = std::make_unique<SubscriberFrames>(*kernel);
        kernel->Dmx().StartTick();
        kernel->RestartDmxOutputInBackground();
        ASSERT_TRUE(WaitUntil([&] { return hold.Waiting() == 1; }));
        const int from = frames->count;
        EXPECT_TRUE(WaitUntil([&] { return frames->count >= from + 25 || hold.Waiting() == 0; }));
        EXPECT_EQ(hold.Waiting(), 1) << "the subscribers waited for the device";

        // The exit, as the program's: the DMX monitor lets go, the kernel
        // stops, then goes.
        frames.reset();
        std::atomic<bool> exited{false};
        const int64_t t0 = hx::hiresNowNs();
        std::thread exit([&] {
            kernel->StopAll();
            kernel.reset();
            exited = true;
        });
        const bool inTime = WaitUntil([&] { return exited || hold.Waiting() == 0; });
        EXPECT_TRUE(inTime && exited.load()) << "the exit waited for the device";
        std::printf("%s held: the exit took %.0f ms\n", c.what, (hx::hiresNowNs() - t0) / 1e6);
        EXPECT_EQ(hold.Waiting(), 1);
        EXPECT_FALSE(closed());

        hold.Release();
        exit.join();
        EXPECT_TRUE(WaitUntil(closed));  // the late call's player closed its device
    }
    cfg.iInterfaceType = oldKind;
}

// An output let go (a restart, the exit) blacks out before its device
// closes, on an interface whose line takes longer per frame than a fixed
// pause would allow: the zeros handed over while a lit frame is on its way
// are the last frame written, and the device closes after them.
TEST_F(FtdiFixture, AReleasedOutputBlacksOutTheDeviceBeforeItCloses) {
    MainConfig& cfg = g_ConfigStore.mainConfig;
    const int oldKind = cfg.iInterfaceType;
    cfg.iInterfaceType = 0;
    fake->AddDevice("USB DMX", 0x51);
    DmxFtdiPlayer* player = nullptr;
    AppPlayKernel kernel(
        KernelParts{.dmxFactory = [&](DmxPlayerKind k) -> std::unique_ptr<DmxPlayer> {
            if (k != DmxPlayerKind::Ftdi) return nullptr;
            // 150 ms between frames: a slow line.
            auto p = std::make_unique<DmxFtdiPlayer>(ParamsFile("150"), DmxErrorNotifier{}, fake);
            player = p.get();
            return p;
        }});
    ASSERT_EQ(kernel.Dmx().RestartOutput(), 1);
    ASSERT_EQ(kernel.Dmx().Player(), player);
    const auto lit = Pattern(5);
    player->SetUniverse(lit.data(), 0);
    ASSERT_TRUE(WaitUntil([&] { return player->FramesSent() >= 2; }));
    // Let go just as a lit frame has started.
    const int sent = player->FramesSent();
    ASSERT_TRUE(WaitUntil([&] { return player->FramesSent() > sent; }));
    EXPECT_EQ(kernel.Dmx().ReleaseOutput(), 0);

    using K = FakeBackend::Kind;
    const auto ev = fake->Events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().kind, K::Close);
    const auto last =
        std::find_if(ev.rbegin(), ev.rend(), [](auto& e) { return e.kind == K::Write; });
    ASSERT_NE(last, ev.rend());
    ASSERT_EQ(last->data.size(), 513u);
    EXPECT_EQ(std::count(last->data.begin(), last->data.end(), uint8_t{0}), 513)
        << "the device closed on a lit frame";
    cfg.iInterfaceType = oldKind;
}

// A player whose send loop copies universe 0 every millisecond; the test can
// hold its output lock so that the loop stalls in the middle of a frame.
struct StallingPlayer : DmxInterfacePlayer {
    ~StallingPlayer() override { Stop(); }
    int Open(int) override {
        m_bOpen = true;
        return 0;
    }
    int Close() override {
        Stop();
        m_bOpen = false;
        return 0;
    }
    int SendLoop() override {
        uint8_t frame[kDmxChannels];
        while (!m_bSendStop) {
            CopyOutput(frame, 0);
            ++m_nFramesSent;
            m_SendStopEvent.wait(1);
        }
        return m_nFramesSent;
    }
    CLockObj& OutputLock() { return m_Lock; }
};

// A send thread that misses its 1000 ms stop (a write stuck on a slow port)
// is waited for before the player is deleted; AddressSanitizer reports its
// use of the deleted player otherwise.
TEST(DmxInterfacePlayer, DeletionWaitsForASendLoopPastItsStopTime) {
    auto p = std::make_unique<StallingPlayer>();
    ASSERT_EQ(p->Reopen(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return p->FramesSent() >= 3; }));
    DeleteWhileTheSendThreadIsStuck(p, p->OutputLock());
}

}  // namespace
