#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "app/devices/midi/MidiController.h"
#include "app/engine/AppPlayKernel.h"
#include "common/model/Component.h"
#include "common/testing/WaitFor.h"
#include "common/model/Fixture.h"

namespace {

using namespace std::chrono_literals;

using hx::testing::WaitFor;

// The play kernel as the surfaces see it, recording what they ask.
class FakePlay : public MidiPlayControl {
public:
    int State() override { return state; }
    void Play() override { Log("play"); }
    void Stop() override { Log("stop"); }
    double PositionMs() override { return position; }
    void GoToStart() override { Log("start"); }
    void GoToMarker(int i) override { Log("marker " + std::to_string(i)); }
    void GoToNextMarker() override { Log("next"); }
    void GoToPrevMarker() override { Log("prev"); }
    int LoopMode() override { return 0; }
    void SetLoopMode(int) override {}
    bool DmxOutputOn() override { return true; }
    int ReadDmxUniverse(void* dst, int length, int) override {
        std::memset(dst, 0, static_cast<size_t>(length));
        ++reads;
        return 0;
    }
    int AddLiveDmxOverride(LiveDmxCallback, void*) override { return 0; }
    int RemoveLiveDmxOverride(const void*) override { return 0; }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
    void Log(const std::string& s) {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(s);
    }
    std::atomic<int> state{0};
    std::atomic<double> position{0};
    std::atomic<int> reads{0};
    std::mutex mutex;
    std::vector<std::string> calls;
};

struct MidiFixture : ::testing::Test {
    void TearDown() override { kernel.StopThread(); }
    void StartWith(const std::string& port, int kind,
                   std::shared_ptr<MidiPlayControl> control = nullptr) {
        ports->AddPorts("Midi Through Port-0");
        ports->AddPorts(port);
        kernel.SetPlayControl(control ? control : play);
        ASSERT_EQ(kernel.Start(kind), 0);
        ASSERT_TRUE(WaitFor([&] { return kernel.HasPorts(); }));
    }
    std::vector<int> Posted() {
        std::lock_guard<std::mutex> g(mutex);
        return posted;
    }
    // The last velocity sent on a note with a status, -1 when none.
    int LastVelocity(const std::string& port, uint8_t status, uint8_t note) {
        int v = -1;
        for (const auto& s : ports->SentTo(port))
            if (s.status == status && s.d1 == note) v = s.d2;
        return v;
    }
    std::shared_ptr<hx::midi::FakeBackend> ports = std::make_shared<hx::midi::FakeBackend>();
    std::shared_ptr<FakePlay> play = std::make_shared<FakePlay>();
    std::mutex mutex;
    std::vector<int> posted;
    MidiControllerKernel kernel{nullptr, nullptr,
                                [this](int id) {
                                    std::lock_guard<std::mutex> g(mutex);
                                    posted.push_back(id);
                                },
                                0, ports};
};

std::vector<CMarkerPoint> ThreeMarkers() {
    std::vector<CMarkerPoint> marks(3);
    for (int i = 0; i < 3; ++i) marks[static_cast<size_t>(i)].time = i * 1000;
    marks[2].pauseOnMark = 1;
    return marks;
}

// A press of pad 56 (the first marker button) on the first-model APC MINI
// goes to marker 0; the play position stands on it, so it plays, and the
// timeline cursor is centred.
TEST_F(MidiFixture, ApcMarkerButtonGoesToMarker) {
    StartWith("APC MINI", kMidiApc);
    EXPECT_FALSE(kernel.IsMk2());
    kernel.SetMarkers(ThreeMarkers());
    ASSERT_TRUE(WaitFor([&] { return kernel.MarkerAtPosition() == 0; }));
    ASSERT_TRUE(ports->Play("APC MINI", 0x90, 56, 127));
    ASSERT_TRUE(WaitFor([&] { return Posted().size() >= 1; }));
    EXPECT_EQ(play->Calls(), (std::vector<std::string>{"marker 0", "play"}));
    EXPECT_EQ(Posted(), std::vector<int>{33544});
    // A pad beyond the markers, a release, an unknown note and a marker's
    // note on another channel than the surface's do nothing.
    ports->Play("APC MINI", 0x90, 59, 127);
    ports->Play("APC MINI", 0x90, 57, 0);
    ports->Play("APC MINI", 0x90, 127, 127);
    ports->Play("APC MINI", 0x91, 57, 127);
    ports->Play("APC MINI", 0x9F, 56, 127);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(play->Calls().size(), 2u);
}

// Marker LEDs: the marker at the position lit yellow (green after a few
// passes), the others lit yellow or red (pause flag), the passed one
// blinking, pads beyond the markers off.
TEST_F(MidiFixture, ApcMarkerLedVelocities) {
    StartWith("APC MINI", kMidiApc);
    play->position = 500;  // marker 0 passed: yellow blinking
    kernel.SetMarkers(ThreeMarkers());
    EXPECT_TRUE(WaitFor([&] { return LastVelocity("APC MINI", 0x90, 56) == 6; }));
    ports->ClearSent();
    play->position = 0;
    // Yellow on arrival, green after a few refreshes standing on it.
    EXPECT_TRUE(WaitFor([&] { return LastVelocity("APC MINI", 0x90, 56) == 1; }));
    std::vector<int> pad0;
    for (const auto& m : ports->SentTo("APC MINI"))
        if (m.status == 0x90 && m.d1 == 56 && m.d2 != 0) pad0.push_back(m.d2);
    ASSERT_FALSE(pad0.empty());
    EXPECT_EQ(pad0.front(), 5);
    EXPECT_EQ(LastVelocity("APC MINI", 0x90, 57), 5);  // yellow on
    EXPECT_EQ(LastVelocity("APC MINI", 0x90, 58), 3);  // red on: pauses
    EXPECT_EQ(LastVelocity("APC MINI", 0x90, 59), 0);  // no marker
    play->position = 1500;
    EXPECT_TRUE(WaitFor([&] { return LastVelocity("APC MINI", 0x90, 56) == 5; }));
    EXPECT_EQ(LastVelocity("APC MINI", 0x90, 57), 6);  // passed: yellow blinking
    EXPECT_EQ(kernel.MarkerAtPosition(), -1);
}

TEST_F(MidiFixture, ApcMk2ColourPads) {
    StartWith("APC mini mk2 Control", kMidiApc);
    EXPECT_TRUE(kernel.IsMk2());
    kernel.SetMarkers(ThreeMarkers());
    play->position = 1500;
    EXPECT_TRUE(WaitFor([&] { return LastVelocity("APC mini mk2 Control", 0x98, 57) == 84; }));
    EXPECT_EQ(LastVelocity("APC mini mk2 Control", 0x96, 56), 84);  // yellow on, channel 7
    EXPECT_EQ(LastVelocity("APC mini mk2 Control", 0x98, 57), 84);  // yellow blinking, channel 9
    EXPECT_EQ(LastVelocity("APC mini mk2 Control", 0x96, 58), 5);  // red on
    EXPECT_EQ(LastVelocity("APC mini mk2 Control", 0x90, 59), 0);  // off
    // The mk2's SHIFT is received on note 122 and shown on note 98.
    EXPECT_EQ(kernel.Button("SHIFT").inNote, 122);
    EXPECT_EQ(kernel.Button("SHIFT").ledNote, 98);
}

// A DMX clip with a PAN channel (8-bit, 0 to 50 percent) and a ZOOM channel
// (16-bit) for the X-TOUCH MINI's handles.
CComponent* HandleClip() {
    auto* c = new CComponent();
    c->header.kind = kClipDmx;
    c->header.dmxBaseChannel = 10;
    auto* f = new CFixture();
    f->AddChannel("PAN", 0, 50, 0, 0, 0, 255);
    f->AddChannel("ZOOM", 0, 100, 0, 0, 0, 255);
    f->keyGroups.RawArray()[0]->channelOffset = 1;
    f->keyGroups.RawArray()[1]->channelOffset = 3;
    f->keyGroups.RawArray()[1]->fineChannelOffset = 4;
    c->fixtures.Add(f);
    return c;
}

// Encoder steps: the turn squared, halved, stopping at the ends; only an
// active and enabled handle turns. The live override keeps every value in
// the channel's DMX range.
TEST_F(MidiFixture, XTouchEncoderTurnsTheHandle) {
    StartWith("X-TOUCH MINI", kMidiXTouch);
    std::unique_ptr<CComponent> clip(HandleClip());
    kernel.SetPendingClips({clip.get()});
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND6").active == 1; }));
    EXPECT_EQ(kernel.Control("HAND8").active, 1);
    EXPECT_EQ(kernel.Control("HAND1").active, 0);

    const uint8_t pan = 16 + 5;  // HAND6's encoder
    ports->Play("X-TOUCH MINI", 0xB0, pan, 3);  // not enabled yet: ignored
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(kernel.Control("HAND6").value, 0.0f);
    ports->Play("X-TOUCH MINI", 0x90, 37, 0);  // encoder push (release): enable
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND6").enabled == 1; }));
    const struct {
        uint8_t cc;
        float expect;
    } steps[] = {{3, 4.5f}, {1, 5.0f}, {65, 4.5f}, {127, 0.0f}, {63, 100.0f}};
    for (const auto& s : steps) {
        ports->Play("X-TOUCH MINI", 0xB0, pan, s.cc);
        ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND6").value == s.expect; }))
            << int(s.cc) << " gives " << kernel.Control("HAND6").value;
    }
    // 100 % on a channel whose range ends at 50 % would be 510: it stays 255.
    std::vector<uint8_t> u(512, 7);
    kernel.ApplyHandles(u.data(), 512);
    EXPECT_EQ(u[10], 255);  // base 10 + offset 1 - 1
    EXPECT_EQ(u[12], 7);  // ZOOM is not enabled
    ports->Play("X-TOUCH MINI", 0x90, 39, 0);
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND8").enabled == 1; }));
    ports->Play("X-TOUCH MINI", 0xB0, 16 + 7, 63);
    ports->Play("X-TOUCH MINI", 0xB0, 16 + 7, 63);
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND8").value == 100.0f; }));
    kernel.ApplyHandles(u.data(), 512);
    EXPECT_EQ(u[12], 255);  // 16-bit: coarse
    EXPECT_EQ(u[13], 255);  // and fine, at most 65535

    // PLAY at velocity 64 is a release: nothing; pitch bend sets the main
    // controller level.
    ports->Play("X-TOUCH MINI", 0x90, 94, 64);
    ports->Play("X-TOUCH MINI", 0xE0, 0, 127);
    ASSERT_TRUE(WaitFor([] { return MidiControllerKernel::m_fMainVolume == 0.0f; }));
    ASSERT_TRUE(WaitFor([&] {
        const auto p = Posted();
        return std::find(p.begin(), p.end(), 33781) != p.end();
    }));
    EXPECT_TRUE(play->Calls().empty());
    ports->Play("X-TOUCH MINI", 0xE0, 0, 0);
    ASSERT_TRUE(WaitFor([] { return MidiControllerKernel::m_fMainVolume == 100.0f; }));
}

// An enabled handle reaches what the kernel sends out: the surface writes
// into the rendered universe through the kernel's overrides, before the
// universe goes to the DMX player, and leaves them when it stops.
TEST_F(MidiFixture, EnabledHandlesOverrideTheKernelsDmxOutput) {
    AppPlayKernel dmx;
    auto control = std::make_shared<KernelPlayControl>();
    control->Attach(&dmx);
    StartWith("X-TOUCH MINI", kMidiXTouch, control);
    std::unique_ptr<CComponent> clip(HandleClip());
    kernel.SetPendingClips({clip.get()});
    ASSERT_TRUE(WaitFor([&] { return dmx.LiveDmxOverrideCount() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND6").active == 1; }));
    ports->Play("X-TOUCH MINI", 0x90, 37, 0);  // encoder push (release): enable
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND6").enabled == 1; }));
    ports->Play("X-TOUCH MINI", 0xB0, 16 + 5, 63);
    ports->Play("X-TOUCH MINI", 0xB0, 16 + 5, 63);
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND6").value == 100.0f; }));
    std::vector<uint8_t> u(512, 7);
    EXPECT_EQ(dmx.ApplyLiveDmxOverrides(u.data()), 1);
    EXPECT_EQ(u[10], 255);  // PAN: base 10 + offset 1 - 1
    EXPECT_EQ(u[12], 7);  // ZOOM is not enabled
    kernel.StopThread();
    EXPECT_EQ(dmx.LiveDmxOverrideCount(), 0);
    control->Detach();
}

// A clip from a damaged timeline: addresses that do not fit the universe
// (or overflow when summed) and levels that are not numbers are skipped, by
// the read-back on the surface's thread and by the live override; the
// copies that fit still get their level.
TEST_F(MidiFixture, DamagedClipFieldsAreSkipped) {
    StartWith("X-TOUCH MINI", kMidiXTouch);
    std::unique_ptr<CComponent> clip(new CComponent());
    clip->header.kind = kClipDmx;
    clip->header.dmxBaseChannel = std::numeric_limits<int32_t>::min();
    clip->dmx.groupCount = 1;
    clip->dmx.groupChannels[0] = 20;
    auto* f = new CFixture();
    f->AddChannel("PAN", 0, 100, 0, 0, 0, 255);
    f->AddChannel("TILT", 0, 100, 0, 0, 0, 255);
    f->AddChannel("ZOOM", 0, 100, 0, 0, 0, 255);
    CKeyGroup* pan = f->keyGroups.RawArray()[0];
    CKeyGroup* tilt = f->keyGroups.RawArray()[1];
    CKeyGroup* zoom = f->keyGroups.RawArray()[2];
    pan->channelOffset = 1;
    tilt->channelOffset = std::numeric_limits<int32_t>::min();
    tilt->dmxMin = std::numeric_limits<int32_t>::min();
    tilt->dmxMax = std::numeric_limits<int32_t>::max();
    zoom->channelOffset = 3;
    zoom->maxPercent = std::numeric_limits<float>::quiet_NaN();
    clip->fixtures.Add(f);
    kernel.SetPendingClips({clip.get()});
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND7").active == 1; }));
    // Some passes of the read-back over the active handles.
    const int reads = play->reads;
    ASSERT_TRUE(WaitFor([&] { return play->reads >= reads + 3; }));
    EXPECT_EQ(kernel.Control("HAND7").value, 0.0f);

    for (uint8_t push : {37, 38, 39}) ports->Play("X-TOUCH MINI", 0x90, push, 0);
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND8").enabled == 1; }));
    ports->Play("X-TOUCH MINI", 0xB0, 16 + 5, 10);  // PAN to 50
    ports->Play("X-TOUCH MINI", 0xB0, 16 + 7, 10);  // ZOOM to 50
    ASSERT_TRUE(WaitFor([&] { return kernel.Control("HAND8").value == 50.0f; }));
    ASSERT_EQ(kernel.Control("HAND6").value, 50.0f);
    std::vector<uint8_t> u(512, 7);
    kernel.ApplyHandles(u.data(), 512);
    std::vector<uint8_t> expected(512, 7);
    expected[20] = 127;  // the copy at 20: PAN at half
    EXPECT_EQ(u, expected);
}

TEST_F(MidiFixture, NoSurfaceRunsWithoutPorts) {
    ports->AddPorts("Midi Through Port-0");
    kernel.SetPlayControl(play);
    ASSERT_EQ(kernel.Start(kMidiApc), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(kernel.HasPorts());
    EXPECT_EQ(kernel.SetButtonLed("STOP", 1, 0), -1);
    // A rescan finds a surface plugged in since.
    ports->AddPorts("APC MINI");
    RequestMidiControllerScan(&kernel);
    EXPECT_TRUE(WaitFor([&] { return kernel.HasPorts(); }));
}

// A rescan replaces the ports on the surface's thread while markers and
// timelines arrive from other threads and ask whether there are ports. Once
// the storm is over the surface is found again and shows the last markers and
// timelines it was given. (The thread sanitizer flags the unguarded read.)
TEST_F(MidiFixture, RescanRacingMarkersAndTimelinesStaysCorrect) {
    StartWith("APC MINI", kMidiApc);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::vector<CMarkerPoint> many(48);
    for (size_t i = 0; i < many.size(); ++i) many[i].time = static_cast<int64_t>(i) * 100;
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            kernel.SetMarkers(i % 2 ? many : ThreeMarkers());
            kernel.SetTimelines(i % 17, i % 5);
            (void)kernel.HasPorts();
            ++rounds;
        }
    });
    for (int n = 0; n < 25; ++n) {
        const int opened = ports->OutputsOpened();
        const int before = rounds;
        RequestMidiControllerScan(&kernel);
        ASSERT_TRUE(WaitFor([&] { return ports->OutputsOpened() > opened && kernel.HasPorts(); }));
        // The writer keeps going through the detection.
        ASSERT_TRUE(WaitFor([&] { return rounds > before + 2; }));
    }
    done = true;
    writer.join();

    // The last detection's map is complete (SHIFT is its last button).
    ASSERT_TRUE(WaitFor([&] { return kernel.Button("SHIFT").ledNote == 98; }));
    ports->ClearSent();
    kernel.SetTimelines(5, 2);
    for (int n = 0; n < 16; ++n) {
        const uint8_t note = static_cast<uint8_t>(n < 8 ? 8 + n : n - 8);
        EXPECT_EQ(LastVelocity("APC MINI", 0x90, note), n >= 5 ? 0 : n == 2 ? 2 : 1) << n;
    }
    play->position = 0;
    kernel.SetMarkers(ThreeMarkers());
    EXPECT_EQ(LastVelocity("APC MINI", 0x90, 57), 5);  // yellow on
    EXPECT_EQ(LastVelocity("APC MINI", 0x90, 58), 3);  // red on: pauses
    EXPECT_EQ(LastVelocity("APC MINI", 0x90, 59), 0);  // no marker
    EXPECT_EQ(kernel.MarkerAtPosition(), 0);
}

}  // namespace

namespace {

// The surfaces' loop button switches the kernel's own loop flag, the one its
// play clock reads at the end of the range; once the kernel is detached the
// surfaces see none and leave it alone.
TEST(KernelPlayControl, LoopIsTheAttachedKernelsLoopFlagUntilDetached) {
    AppPlayKernel kernel;
    KernelPlayControl control;
    EXPECT_FALSE(control.Exists());
    control.Attach(&kernel);
    EXPECT_TRUE(control.Exists());
    control.SetLoopMode(1);
    EXPECT_EQ(kernel.GetLoop(), 1);
    kernel.SetLoop(0);
    EXPECT_EQ(control.LoopMode(), 0);
    control.Detach();
    EXPECT_FALSE(control.Exists());
    control.SetLoopMode(1);
    EXPECT_EQ(kernel.GetLoop(), 0);
    EXPECT_EQ(control.State(), 0);
}

}  // namespace
