/*
 * Connects a MIDI surface, an APC mini or an X-Touch Mini, to the player: presses and turns become
 * play control calls and posted command numbers, and player state goes back out as LED messages.
 * The port callback just queues packets; a worker thread drains the queue, looks them up in tables
 * built at detection, then refreshes the lights. On the X-Touch, clips handed in from outside bind
 * encoders to fixture channels, and a live DMX callback writes the encoder values into the output.
 * Queue, ports, tables, clips and markers have separate locks, so the order in which these are
 * taken matters.
 */
#include "app/devices/midi/MidiController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/engine/AppPlayKernel.h"
#include "common/core/TraceLog.h"
#include "common/model/Component.h"
#include "common/model/Fixture.h"

namespace {

constexpr int kCenterTimelineCursor = 33544;
constexpr int kGotoTimeline = 33833;
constexpr int kChangeMainVolumes = 33835;
constexpr int kZoomSetVal = 33837;
constexpr int kChangeMainControllerVol = 33781;
constexpr int kFixManualControl = 33775;
constexpr int kZoomIn = 33311;
constexpr int kZoomOut = 33312;
constexpr int kMarkerButtons = 48;
constexpr int kTimelineButtons = 16;
// This is the pitch bend status 0xE0 stored in place of a controller number. Controller numbers
// have 7 bits, so a control change can never match it.
constexpr int kPitchBend = 224;
// Longest wait of the worker loop for a message, and also the shortest time between two blink
// phases.
constexpr uint32_t kPassMs = 30;
constexpr uint32_t kStopWaitMs = 3000;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Uses the steady clock, so a change of the system time cannot stall or rush the blinking.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string Upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 may give.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Name(const char* fmt, int n) {
    char text[16];
    std::snprintf(text, sizeof text, fmt, n);
    return text;
}

// The 0-based address of a channel at a 1-based offset from a clip's base,
// summed in 64 bits (both come from files and may be anything); -1 when it
// lies outside the universe.
int64_t ChannelAddress(int64_t base, int64_t offset) {
    // With base 10, offset 1 gives address 10 and offset 3 gives 12. An offset of 0 on base 0
    // gives -1 and so counts as outside.
    const int64_t address = base + offset - 1;
    return address >= 0 && address < kDmxChannels ? address : -1;
}

// Whether a fixture channel is one a handle drives: its name occurs in the
// handle's list of names.
bool Matches(const MidiControl& c, const CKeyGroup& k) {
    // This is a substring search, not a comparison of whole entries: "PAN" is found in
    // "PAN|HAND_06|HAND_06_16". An empty name would be found in any list, hence the first test.
    const std::string_view name = k.Name();
    return !name.empty() && c.channelNames.find(name) != std::string::npos;
}

}  // namespace

// Held through shared_ptr, so the DMX callback can go on using a clip while the worker replaces
// the list.
struct MidiControllerKernel::HandledClip {
    std::unique_ptr<CComponent> clip;  // not changed once listed
    bool selected = false;  // under m_ClipLock
};

// Each call reads the kernel once: a detach between two reads cannot leave
// a call half on a kernel.
int KernelPlayControl::State() {
    AppPlayKernel* k = m_pKernel.load();
    return k ? k->GetState() : 0;
}
void KernelPlayControl::Play() {
    if (AppPlayKernel* k = m_pKernel.load()) k->Play(1);
}
void KernelPlayControl::Stop() {
    if (AppPlayKernel* k = m_pKernel.load()) k->Stop();
}
double KernelPlayControl::PositionMs() {
    AppPlayKernel* k = m_pKernel.load();
    return k ? k->GetPositionMs() : 0;
}
void KernelPlayControl::GoToStart() {
    if (AppPlayKernel* k = m_pKernel.load()) k->GoToStart();
}
void KernelPlayControl::GoToMarker(int index) {
    if (AppPlayKernel* k = m_pKernel.load()) k->GoToMarker(index);
}
void KernelPlayControl::GoToNextMarker() {
    if (AppPlayKernel* k = m_pKernel.load()) k->GoToNextMarker();
}
void KernelPlayControl::GoToPrevMarker() {
    if (AppPlayKernel* k = m_pKernel.load()) k->GoToPrevMarker();
}
// The kernel's loop flag: what the play clock does at the range end.
int KernelPlayControl::LoopMode() {
    AppPlayKernel* k = m_pKernel.load();
    return k ? k->GetLoop() : 0;
}
void KernelPlayControl::SetLoopMode(int mode) {
    if (AppPlayKernel* k = m_pKernel.load()) k->SetLoop(mode);
}
bool KernelPlayControl::DmxOutputOn() {
    AppPlayKernel* k = m_pKernel.load();
    return k && k->Dmx().OutputSwitch() != 0;
}
// Without a kernel the result is -1; ReadBackHandles takes any result other than 0 as no data and
// keeps its values.
int KernelPlayControl::ReadDmxUniverse(void* dst, int length, int universe) {
    AppPlayKernel* k = m_pKernel.load();
    return k ? k->ReadDmxUniverse(dst, length, universe) : -1;
}
// The context is the key for removal too, so the same pointer must be passed to
// RemoveLiveDmxOverride.
int KernelPlayControl::AddLiveDmxOverride(LiveDmxCallback callback, void* context) {
    AppPlayKernel* k = m_pKernel.load();
    return k ? k->AddLiveDmxOverride(callback, context) : -1;
}
int KernelPlayControl::RemoveLiveDmxOverride(const void* context) {
    AppPlayKernel* k = m_pKernel.load();
    return k ? k->RemoveLiveDmxOverride(context) : -1;
}

// A result of 0 means the request was handed over, not that a surface was found: detection runs
// later on the worker thread.
int RequestMidiControllerScan(MidiControllerKernel* kernel) {
    AddTrace("Searching For External Midi Controllers....  Wait....\r\n", 1, 10);
    if (!kernel) return -1;
    kernel->RequestRescan();
    return 0;
}

// The ports may be null, in which case the first detection makes the backend. A negative pause
// becomes 0, since ThreadMain casts it to unsigned and would otherwise wait for weeks.
MidiControllerKernel::MidiControllerKernel(hx::tl::TimelineState* timelines,
                                           std::shared_ptr<MidiPlayControl> play,
                                           MidiCommandPoster post, int startPauseMs,
                                           std::shared_ptr<hx::midi::Backend> ports)
    : m_pBackend(std::move(ports)),
      m_pPlay(std::move(play)),
      m_Post(std::move(post)),
      m_nStartPauseMs(std::max(startPauseMs, 0)),
      m_Timelines(timelines) {
    // Made here, on the thread that makes the kernel, before the MIDI thread
    // reads it.
    m_Timelines.Get();
}

// The thread's function holds a plain this pointer, so the thread has to be stopped before the
// members go.
MidiControllerKernel::~MidiControllerKernel() {
    StopThread();
}

void MidiControllerKernel::SetPlayControl(std::shared_ptr<MidiPlayControl> control) {
    m_pPlay = std::move(control);
}

int MidiControllerKernel::Start(int kind) {
    // Stored before the thread starts, because detection reads it there to choose the port name
    // and the map.
    m_nKind = kind;
    if (m_Thread.running()) return 0;
    m_Thread.start([this](hx::Event& stop) { ThreadMain(stop); },
                   kind == kMidiXTouch ? "MidiXTouch" : "MidiApc");
    return 0;
}

// The thread is stopped first, and what it uses is taken down after that. ThreadMain clears
// m_bSubscribed when it unsubscribes, so the removal here is then skipped.
void MidiControllerKernel::StopThread() {
    m_Thread.stop(kStopWaitMs);
    if (m_bSubscribed && m_pPlay) m_pPlay->RemoveLiveDmxOverride(this);
    m_bSubscribed = false;
    {
        std::lock_guard<std::mutex> g(m_QueueLock);
        // Messages left over from this run must not be dispatched after a later Start.
        m_Queue.clear();
    }
    ReleasePorts();
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    m_Buttons.clear();
    m_Controls.clear();
}

void MidiControllerKernel::ReleasePorts() {
    std::unique_ptr<hx::midi::Input> in;
    {
        std::lock_guard<std::mutex> g(m_PortLock);
        in = std::move(m_pIn);
        // Send uses the output under the same lock, so no message can be halfway out while the
        // port is destroyed.
        m_pOut.reset();
    }
    in.reset();  // closes the port outside the lock: its callback may be waiting
}

bool MidiControllerKernel::HasPorts() const {
    std::lock_guard<std::mutex> g(m_PortLock);
    return m_pIn && m_pOut;
}

// The LED functions ask for the output alone, while the APC refreshes ask for both ports through
// HasPorts.
bool MidiControllerKernel::HasOutput() const {
    std::lock_guard<std::mutex> g(m_PortLock);
    return m_pOut != nullptr;
}

// ---- detection and maps ------------------------------------------------------

int MidiControllerKernel::DetectController() {
    // Old ports are closed and the tables emptied before the search. If it fails, the surface
    // therefore stays without buttons, controls and lights until another scan succeeds.
    ReleasePorts();
    {
        std::lock_guard<std::recursive_mutex> t(m_TableLock);
        m_Buttons.clear();
        m_Controls.clear();
    }
    // The real ports are opened at the first detection, not with the kernel.
    if (!m_pBackend) m_pBackend = hx::midi::MakeRtMidiBackend();
    // Compared with upper-cased port names as a substring, so prefixes or port numbers added by
    // the system do no harm.
    const char* wanted = m_nKind == kMidiXTouch ? "X-TOUCH MINI" : "APC MINI";
    int inIndex = -1, outIndex = -1;
    const auto ins = m_pBackend->InputPorts();
    // The loop ends at the first match, so with two equal surfaces connected the one listed first
    // is used.
    for (size_t i = 0; i < ins.size() && inIndex < 0; ++i)
        if (Upper(ins[i]).find(wanted) != std::string::npos) {
            inIndex = static_cast<int>(i);
            m_strInName = ins[i];
            // The model is read from the input name; it decides the side button notes in
            // BuildApcMap and the LED messages in SetButtonLed.
            m_bMk2 = m_nKind == kMidiApc && Upper(ins[i]).find("MK2") != std::string::npos;
        }
    const auto outs = m_pBackend->OutputPorts();
    for (size_t i = 0; i < outs.size() && outIndex < 0; ++i)
        if (Upper(outs[i]).find(wanted) != std::string::npos) {
            outIndex = static_cast<int>(i);
            m_strOutName = outs[i];
        }
    std::unique_ptr<hx::midi::Input> in;
    std::unique_ptr<hx::midi::Output> out;
    // Neither port is opened unless both exist. The input callback just queues, so a message that
    // arrives before the map is built waits until the worker drains the queue.
    if (inIndex >= 0 && outIndex >= 0) {
        in = m_pBackend->OpenInput(inIndex, [this](uint32_t m) { OnMidiMessage(m); });
        out = m_pBackend->OpenOutput(outIndex);
    }
    // If one port opened and the other did not, the local pointer closes it on return.
    if (!in || !out) {
        AddTrace(m_nKind == kMidiXTouch ? "X-TOUCH Mini Controller Not Found!\r\n"
                                        : "AKAI Mini Controller Not Found!\r\n",
                 1, 30);
        return -1;
    }
    {
        // The ports must be in place before the maps are built, because BuildXTouchMap sends a
        // message at once.
        std::lock_guard<std::mutex> g(m_PortLock);
        m_pIn = std::move(in);
        m_pOut = std::move(out);
    }
    AddTrace("External Midi Controller Found: " + m_strInName + "\r\n", 1, 30);
    if (m_nKind == kMidiXTouch)
        BuildXTouchMap();
    else
        BuildApcMap(m_bMk2);
    return 0;
}

// The type is a set of bits that SetButtonLed reads: 0 means no LED, 2 allows blinking, and 8
// marks the pads that get a colour on the MK2. Without an input note of its own a button is
// recognised by its LED note.
void MidiControllerKernel::BuildApcMap(bool mk2) {
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    auto add = [&](const std::string& name, int type, int note, int in = -1) {
        m_Buttons.push_back({name, type, 0, note, in < 0 ? note : in});
    };
    // Markers run left to right from note 56 and then drop by 8 per row: marker 0 is note 56,
    // marker 8 is 48 and marker 47 is 23.
    for (int n = 0; n < kMarkerButtons; ++n) add(Name("MRK_%02d", n), 15, 56 + n % 8 - 8 * (n / 8));
    // Timelines take the two rows the markers leave free: 0 to 7 are notes 8 to 15, and 8 to 15
    // are notes 0 to 7.
    for (int n = 0; n < kTimelineButtons; ++n) add(Name("TML_%02d", n), 15, n < 8 ? 8 + n : n - 8);
    const char* side[] = {"TIML_PREV", "TIML_NEXT", "MARK_PREV", "MARK_NEXT"};
    for (int i = 0; i < 4; ++i) add(side[i], 3, (mk2 ? 104 : 64) + i);
    const char* modes[] = {"MOD_VOL", "MOD_PAN", "MOD_SND", "MOD_DEV"};
    for (int i = 0; i < 4; ++i) add(modes[i], 3, (mk2 ? 100 : 68) + i);
    add("CLP_STOP", 3, mk2 ? 112 : 82);
    add("CLP_SOLO", 3, mk2 ? 113 : 83);
    add("CLP_REC", 3, mk2 ? 115 : 84);
    add("CLP_MUTE", 3, mk2 ? 114 : 85);
    const char* clips[] = {"CLP_SEL", "CLP_DRM", "CLP_NOTE", "STOP"};
    for (int i = 0; i < 4; ++i) add(clips[i], 3, (mk2 ? 116 : 86) + i);
    // On the MK2 this button reports note 122 while its table entry keeps LED note 98, so input
    // and output numbers differ.
    if (mk2)
        add("SHIFT", 3, 98, 122);
    else
        add("SHIFT", 1, 98);
    // The faders VOL_0 to VOL_8 send controllers 48 to 56. OnControlChange reads the number back
    // out of the id, so the form of the id matters.
    for (int n = 0; n <= 8; ++n) {
        MidiControl c;
        c.id = Name("VOL_%d", n);
        c.display = "MAIN";
        c.inCC = c.ringCC = 48 + n;
        m_Controls.push_back(c);
    }
}

// Needs the output already stored in m_pOut, as Send silently drops the mode message otherwise.
void MidiControllerKernel::BuildXTouchMap() {
    Send(0xB0, 127, 1);  // the surface's mode with these notes and controllers
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    auto add = [&](const std::string& name, int type, int note) {
        m_Buttons.push_back({name, type, 0, note, note});
    };
    // These are the push switches of the encoders. They have LED type 0, and their names equal the
    // control ids below so that a release can look up its control by name.
    for (int n = 0; n < 8; ++n) add(Name("HAND%d", n + 1), 0, 32 + n);
    const int layer[] = {89, 90, 40, 41, 42, 43, 44, 45};
    for (int n = 0; n < 8; ++n) add(Name("L1_%d", n + 1), 3, layer[n]);
    add("MC", 3, 87);
    add("MD", 3, 88);
    add("RWD", 3, 91);
    add("FWD", 3, 92);
    add("LOOP", 3, 86);
    add("STOP", 3, 93);
    add("PLAY", 3, 94);
    add("BLACK", 3, 95);
    add("A_BUTTON", 3, 84);
    add("B_BUTTON", 3, 85);
    // The names are what Matches searches. In the ring type, 0x80 and 0x40 choose the range of
    // ring values in SetRingLed, and bit 2 allows blinking.
    const struct {
        const char* names;
        const char* display;
        int ring;
    } encoders[] = {
        {"MAIN CHANNEL16|HAND_01|HAND_01_16", "Handle A1 [Main Channel]", 0x43},
        {"COLOR R|COLOR C|COLORS_REL|HAND_02|HAND_02_16", "Handle A2 [RED,C,COLOR REEL]", 0x43},
        {"COLOR G|COLOR M|HAND_03|HAND_03_16", "Handle A3 [GREEN,M]", 0x43},
        {"COLOR B|COLOR Y|HAND_04|HAND_04_16", "Handle A4 [BLUE,Y]", 0x43},
        {"COLOR W|AMBER|GOBOS_REL|HAND_05|HAND_05_16", "Handle A5 [WHITE,AMBRA,GOBOS]", 0x43},
        {"PAN|HAND_06|HAND_06_16", "Handle A6 [PAN]", 0x23},
        {"TILT|HAND_07|HAND_07_16", "Handle A7 [TILT]", 0x23},
        {"ZOOM|HAND_08|HAND_08_16", "Handle A8 [ZOOM]", 0x83},
    };
    for (int n = 0; n < 8; ++n) {
        MidiControl c;
        c.id = Name("HAND%d", n + 1);
        c.channelNames = encoders[n].names;
        c.display = encoders[n].display;
        c.ringType = encoders[n].ring;
        // An encoder sends on 16 + n while its ring listens on 48 + n: HAND3 turns on controller
        // 18 and is lit through 50.
        c.inCC = 16 + n;
        c.ringCC = 48 + n;
        m_Controls.push_back(c);
    }
    // The fader's id does not start with HAND, so AssignHandles never ties it to a fixture
    // channel. Its presence in the table is what lets Dispatch accept pitch bend.
    MidiControl fader;
    fader.id = "MAIN";
    fader.display = "MAIN VOLUME";
    fader.inCC = kPitchBend;
    m_Controls.push_back(fader);
}

// The caller must hold m_TableLock for as long as it uses the pointer, which dies when a detection
// clears or refills the table. FindControl has the same rule.
MidiButton* MidiControllerKernel::FindButton(const std::string& name) {
    for (MidiButton& b : m_Buttons)
        if (b.name == name) return &b;
    return nullptr;
}

MidiControl* MidiControllerKernel::FindControl(const std::string& id) {
    for (MidiControl& c : m_Controls)
        if (c.id == id) return &c;
    return nullptr;
}

// Returns a copy, so the caller needs no lock; an unknown id gives a default control.
MidiControl MidiControllerKernel::Control(const std::string& id) {
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    const MidiControl* c = FindControl(id);
    return c ? *c : MidiControl{};
}

MidiButton MidiControllerKernel::Button(const std::string& name) {
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    const MidiButton* b = FindButton(name);
    return b ? *b : MidiButton{};
}

// ---- input -----------------------------------------------------------------------

void MidiControllerKernel::OnMidiMessage(uint32_t m) {
    // The bytes are packed with the status lowest: 0x7F0590 becomes command 0x90, channel 0, data
    // 5 and 127.
    MidiPackt p{static_cast<int>(m & 0xF0), static_cast<int>(m & 0x0F),
                static_cast<int>((m >> 8) & 0x7F), static_cast<int>((m >> 16) & 0x7F)};
    {
        std::lock_guard<std::mutex> g(m_QueueLock);
        // The limit keeps memory bounded if the worker is held up; beyond 4096 waiting packets the
        // newest are dropped.
        if (m_Queue.size() < 4096) m_Queue.push_back(p);
    }
    // Set after the queue lock is released, so the woken worker does not run straight into it.
    m_MessageEvent.set();
}

void MidiControllerKernel::Post(int command) {
    if (m_Post) m_Post(command);
}

void MidiControllerKernel::Dispatch(const MidiPackt& p) {
    // Notes and controllers count on the surface's own channel only: the
    // same numbers on another channel (another mode or layer of the
    // surface) are not its buttons.
    if ((p.command == 0xB0 || p.command == 0x90) && p.channel != kSurfaceChannel) return;
    if (p.command == 0xB0) {
        OnControlChange(p.data1, p.data2);
    } else if (p.command == 0x90) {
        std::string name;
        {
            // The name is copied and the lock released before the handlers run, since they call
            // into the player and post commands.
            std::lock_guard<std::recursive_mutex> t(m_TableLock);
            for (const MidiButton& b : m_Buttons)
                if (b.inNote == p.data1) {
                    name = b.name;
                    break;
                }
        }
        if (name.empty()) return;
        // Just the value 127 is a press. On the X-Touch any other value is handled as a release;
        // on the APC it is ignored.
        const bool press = p.data2 == 127;
        if (m_nKind == kMidiApc) {
            if (press) OnApcPress(name);
        } else if (press) {
            OnXTouchPress(name);
        } else {
            OnXTouchRelease(name);
        }
    } else if (p.command == 0xE0) {
        bool bend = false;
        {
            std::lock_guard<std::recursive_mutex> t(m_TableLock);
            // True for the X-Touch map alone, as the APC map has no entry with this number.
            for (const MidiControl& c : m_Controls) bend = bend || c.inCC == kPitchBend;
        }
        if (bend && m_pPlay && m_pPlay->Exists()) {
            // Uses the upper seven bits and runs against the fader: 0 gives 100, and 127 gives 0.
            m_fMainVolume = 100.0f - static_cast<float>(p.data2) * 100.0f / 127.0f;
            // Marks the new level for RefreshXTouchTransport, which posts one command per pass
            // however many bend messages came in.
            m_bPitchBendChanged = 1;
        }
    }
}

void MidiControllerKernel::OnControlChange(int cc, int v) {
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    MidiControl* c = nullptr;
    for (MidiControl& e : m_Controls)
        if (e.inCC == cc) c = &e;
    if (!c) return;
    if (m_nKind == kMidiApc) {
        // Skips the four characters of "VOL_", the prefix of all control ids in the APC map.
        const int n = std::atoi(c->id.c_str() + 4);
        if (n == 8) {
            // Maps 0..127 to zoom steps 0..16 by cutting the fraction: 64 gives 8, and 16 is
            // reached at 127 alone. The exchange keeps small movements within one step from
            // posting again.
            const int zoom = static_cast<int>(v / 127.0 * 16);
            if (zoom != m_Timelines.Get().requestedZoomLevel.exchange(zoom)) Post(kZoomSetVal);
        } else if (n >= 0 && n < 8) {
            // The level falls as the controller value rises: 0 gives 100, and 127 gives 0.
            const float level = 100.0f - static_cast<float>(v) / 127.0f * 100.0f;
            // A fader drives two neighbouring gains, so fader 3 sets entries 6 and 7. They are
            // stored in either mode, but the command is posted in mode 1 alone.
            m_nGainChanged[2 * n] = m_nGainChanged[2 * n + 1] = 1;
            m_fGains[2 * n] = m_fGains[2 * n + 1] = level;
            if (m_pPlay && m_pPlay->Exists() && m_nMode == 1) Post(kChangeMainVolumes);
        }
        return;
    }
    // A handle that is not enabled ignores turns, as its value is then kept by ReadBackHandles.
    if (!c->active || !c->enabled) return;
    // Encoders send relative steps: 1 to 63 turn up, 65 and above turn down, so 3 is +3, 67 is -3
    // and 64 is no movement.
    const int turn = v > 63 ? 64 - v : v;
    // Squaring makes fast turns count for more: a turn of 1 moves the value by 0.5, 3 by 4.5 and
    // 10 by 50. The sign is lost here, hence the test on turn below.
    const float step = static_cast<float>(turn * turn) / 2.0f;
    if (c->maximum <= 0) c->maximum = 100;
    if (turn < 0)
        c->value = std::max(c->value - step, c->minimum);
    else
        c->value = std::min(c->value + step, c->maximum);
}

void MidiControllerKernel::OnApcPress(const std::string& name) {
    MidiPlayControl* k = m_pPlay.get();
    if (!k) return;
    const bool playing = k->State() == kPlayPlaying;
    int markers;
    {
        // Takes just the count, so the lock is not held during the calls into the player.
        std::lock_guard<std::mutex> g(m_MarkerLock);
        markers = static_cast<int>(m_Markers.size());
    }
    const int timelines = m_nTimelineCount, current = m_nCurrentTimeline;
    if (name.rfind("MRK_", 0) == 0) {
        const int n = std::atoi(name.c_str() + 4);
        if (n >= markers) return;
        // Noted before the jump. A stopped player just moves to the marker; pressing the pad of
        // the marker it already stands on starts it, and a playing one plays on from there.
        const bool here = n == m_nMarkerAtPosition;
        k->GoToMarker(n);
        if (here || playing) k->Play();
        Post(kCenterTimelineCursor);
    } else if (name.rfind("TML_", 0) == 0) {
        const int n = std::atoi(name.c_str() + 4);
        if (n < timelines && n != current) {
            m_Timelines.Get().requestedTimelineIndex = n;
            Post(kGotoTimeline);
        }
    } else if (name == "TIML_NEXT" || name == "TIML_PREV") {
        // The target is held within the list, so a press at either end changes nothing. With no
        // timelines, next gives -1, which the test below rejects.
        const int want =
            name == "TIML_NEXT" ? std::min(current + 1, timelines - 1) : std::max(current - 1, 0);
        if (want == current || want < 0) return;
        m_Timelines.Get().requestedTimelineIndex = want;
        Post(kGotoTimeline);
    } else if (name == "MARK_PREV" || name == "MARK_NEXT") {
        name == "MARK_PREV" ? k->GoToPrevMarker() : k->GoToNextMarker();
        Post(kCenterTimelineCursor);
    } else if (name == "CLP_STOP") {
        k->Stop();
        Post(kCenterTimelineCursor);
    } else if (name == "CLP_SEL") {
        // Acts between markers only: it goes back to the last one, and on a marker there is
        // nothing to return to.
        if (m_nMarkerAtPosition >= 0) return;
        k->GoToPrevMarker();
        Post(kCenterTimelineCursor);
    } else if (name == "CLP_SOLO") {
        if (!playing) k->Play();
    } else if (name == "CLP_MUTE") {
        s_bMute = !s_bMute;
        m_bGainReset = s_bMute;
        Post(kChangeMainVolumes);
    } else if (name == "STOP") {
        // Moves the position without calling Stop: to the first marker, or to the start when there
        // are no markers.
        markers > 0 ? k->GoToMarker(0) : k->GoToStart();
        Post(kCenterTimelineCursor);
    } else if (name == "MOD_VOL") {
        m_nMode = 1;
    } else if (name == "MOD_DEV") {
        m_nMode = 0;
    } else if (name == "MOD_SND") {
        if (k->Exists()) Post(kChangeMainVolumes);
    }
}

void MidiControllerKernel::OnXTouchPress(const std::string& name) {
    MidiPlayControl* k = m_pPlay.get();
    if (!k) return;
    if (name == "PLAY") {
        // The lights change before the player is called, so the surface answers at once;
        // RefreshXTouchTransport later corrects them from the real state.
        SetButtonLed("PLAY", 1, 0);
        SetButtonLed("STOP", 0, 0);
        if (k->State() != kPlayPlaying) k->Play();
    } else if (name == "STOP") {
        SetButtonLed("STOP", 1, 0);
        SetButtonLed("PLAY", 0, 0);
        k->Stop();
    } else if (name == "RWD" || name == "FWD") {
        SetButtonLed(name, 1, 0);
        name == "RWD" ? k->GoToPrevMarker() : k->GoToNextMarker();
        Post(kCenterTimelineCursor);
    } else if (name == "LOOP") {
        // Any loop mode other than 1 is switched to 1, and 1 goes back to 0.
        k->SetLoopMode(k->LoopMode() == 1 ? 0 : 1);
    } else if (name == "MC") {
        SetButtonLed("MC", 1, 0);
        Post(kFixManualControl);
    } else if (name == "MD") {
        // SetButtonLed and FindButton are used with the lock held, which works because this mutex
        // is recursive.
        std::lock_guard<std::recursive_mutex> t(m_TableLock);
        const MidiButton* md = FindButton("MD");
        const int state = md ? md->ledState : 0;
        // The LED state decides the action. Blinking (2) means not all active handles are enabled,
        // so the press enables them all; steady (1) disables them all; dark (0) means there is no
        // active handle.
        if (state == 2 || state == 1) {
            const int enable = state == 2 ? 1 : 0;
            SetButtonLed("MD", enable ? 1 : 2, 0);
            for (MidiControl& c : m_Controls)
                if (c.active) c.enabled = enable;
        }
    } else if (name == "A_BUTTON" || name == "B_BUTTON") {
        SetButtonLed(name, 1, 0);
        Post(name == "A_BUTTON" ? kZoomIn : kZoomOut);
    } else if (name == "BLACK") {
        k->GoToStart();
    } else if (name.rfind("L1_", 0) == 0) {
        // "L1_3" gives index 2. A number of 0 would wrap to a huge value, which the size test
        // rejects.
        const size_t index = static_cast<size_t>(std::atoi(name.c_str() + 3) - 1);
        {
            std::lock_guard<std::mutex> g(m_ClipLock);
            if (index >= m_Clips.size()) return;
            // Exactly one clip stays selected. The flags sit in the shared objects, so the DMX
            // callback sees the change as well.
            for (size_t i = 0; i < m_Clips.size(); ++i) m_Clips[i]->selected = i == index;
        }
        // Must come after the block, because AssignHandles locks m_ClipLock itself and that mutex
        // is not recursive.
        AssignHandles();
    }
}

void MidiControllerKernel::OnXTouchRelease(const std::string& name) {
    // PLAY, STOP and LOOP are left out because their lights follow the player's state, not the
    // finger.
    if (name == "RWD" || name == "FWD" || name == "A_BUTTON" || name == "B_BUTTON" ||
        name == "BLACK" || name == "MD" || name == "MC") {
        SetButtonLed(name, 0, 0);
    } else if (name.rfind("HAND", 0) == 0) {
        std::lock_guard<std::recursive_mutex> t(m_TableLock);
        // Pushing an encoder toggles its control of the output when it is let go. A handle without
        // a matching channel always ends up disabled.
        if (MidiControl* c = FindControl(name)) c->enabled = c->active && !c->enabled;
    }
}

// ---- output ------------------------------------------------------------------------

void MidiControllerKernel::Send(uint8_t status, uint8_t d1, uint8_t d2) {
    // Often runs with m_TableLock held, so code that holds m_PortLock must never wait for
    // m_TableLock.
    std::lock_guard<std::mutex> g(m_PortLock);
    if (m_pOut) m_pOut->Send(status, d1, d2);
}

// State 0 is off, 1 steady and 2 blinking. Returns -1 without changing the stored state if the
// button is unknown, has no LED or there is no output.
int MidiControllerKernel::SetButtonLed(const std::string& name, int state, int colour) {
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    MidiButton* b = FindButton(name);
    if (!b || b->ledType == 0 || !HasOutput()) return -1;
    // A button that cannot blink is lit steadily, and the stored state is then 1, not 2.
    if (state == 2 && !(b->ledType & 2)) state = 1;
    // Kept for the comparison in RefreshXTouchTransport and for the MD toggle, which both read it
    // back.
    b->ledState = state;
    const uint8_t note = static_cast<uint8_t>(b->ledNote);
    if (m_nKind == kMidiXTouch) {
        Send(0x90, note, state == 1 ? 127 : state == 2 ? 1 : 0);
    } else if (!m_bMk2) {
        // Each colour has a pair of velocities, steady then blinking: colour 0 uses 1 and 2,
        // colour 1 uses 3 and 4, colour 2 uses 5 and 6.
        Send(0x90, note,
             static_cast<uint8_t>(state == 1       ? colour * 2 + 1
                                      : state == 2 ? colour * 2 + 2
                                                   : 0));
    } else if (b->ledType & 8) {
        // On the MK2 pads the velocity carries the colour, so steady or blinking has to be told by
        // the status byte: 0x96 or 0x98.
        const uint8_t velocity = colour == 0 ? 21 : colour == 2 ? 84 : 5;
        if (state == 1)
            Send(0x96, note, velocity);
        else if (state == 2)
            Send(0x98, note, velocity);
        else
            Send(0x90, note, 0);
    } else {
        Send(0x90, note, static_cast<uint8_t>(state == 1 ? 1 : state == 2 ? 2 : 0));
    }
    return 0;
}

int MidiControllerKernel::SetRingLed(const std::string& id, float x, int state) {
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    MidiControl* c = FindControl(id);
    if (!c || c->ringType == 0 || !HasOutput()) return -1;
    // The range of values depends on the ring type: 1 to 11 by default, 33 to 43 with 0x40 and 49
    // to 54 with 0x80.
    int lo = 1, hi = 11;
    if (c->ringType & 0x80) {
        lo = 49;
        hi = 54;
    } else if (c->ringType & 0x40) {
        lo = 33;
        hi = 43;
    }
    float span = c->maximum - c->minimum;
    // Guards the division for a control whose limits are equal.
    if (span == 0) span = 100;
    // With a span of 100 and the range 33 to 43, a level of 50 gives 38.49 and is stored as 38;
    // 100 gives 43.
    c->ringValue =
        static_cast<int>(x / span * static_cast<float>(hi - lo) + static_cast<float>(lo) + 0.49f);
    if (state == 2 && !(c->ringType & 2)) state = 1;
    c->ringState = state;
    // Rings blink by software: in the dark phase 0 is sent while ringValue keeps the level, so
    // BlinkRings can bring it back.
    const bool lit = state == 1 || (state == 2 && m_nBlinkPhase);
    Send(0xB0, static_cast<uint8_t>(c->ringCC), static_cast<uint8_t>(lit ? c->ringValue : 0));
    return 0;
}

void MidiControllerKernel::AllLedsOff() {
    // The calls look each entry up again and change its fields but never resize the tables, so
    // looping over them stays valid. The recursive lock lets them lock again.
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    for (const MidiButton& b : m_Buttons)
        if (b.ledType) SetButtonLed(b.name, 0, 0);
    for (const MidiControl& c : m_Controls)
        if (c.ringType) SetRingLed(c.id, 0, 0);
}

// ---- refreshes ---------------------------------------------------------------------

void MidiControllerKernel::RefreshXTouchTransport() {
    MidiPlayControl* k = m_pPlay.get();
    if (!k) return;
    const bool playing = k->State() == kPlayPlaying;
    // Spares the port a message on passes where the light already has the wanted state.
    auto setIfChanged = [&](const char* name, int state) {
        if (Button(name).ledState != state) SetButtonLed(name, state, 0);
    };
    setIfChanged("PLAY", playing ? 1 : 0);
    setIfChanged("STOP", playing ? 0 : 1);
    SetButtonLed("BLACK", k->DmxOutputOn() ? 1 : 0, 0);
    setIfChanged("LOOP", k->LoopMode() == 1 ? 1 : 0);
    // The exchange reads and clears the mark in one step, so the same bend is not posted twice.
    if (m_bPitchBendChanged.exchange(0)) Post(kChangeMainControllerVol);
}

void MidiControllerKernel::RefreshApcMarkers() {
    // Called by the surface's thread and by SetMarkers on the caller's.
    std::lock_guard<std::mutex> refresh(m_RefreshLock);
    std::vector<CMarkerPoint> marks;
    {
        std::lock_guard<std::mutex> g(m_MarkerLock);
        // Works on a copy, so m_MarkerLock is not held while the LED calls take the table and port
        // locks.
        marks = m_Markers;
    }
    const double p = m_pPlay ? m_pPlay->PositionMs() : 0;
    const bool playing = m_pPlay && m_pPlay->State() == kPlayPlaying;
    int at = -1, passed = -1;
    for (size_t i = 0; i < marks.size(); ++i) {
        const double t = static_cast<double>(marks[i].time);
        // Within 4 ms counts as on the marker. At position 1000 a marker at 997 is on it and one
        // at 990 is passed. Later entries replace earlier ones, so passed is the nearest one if
        // the list is in time order.
        if (std::fabs(t - p) <= 4.0)
            at = static_cast<int>(i);
        else if (t < p - 4.0)
            passed = static_cast<int>(i);
    }
    m_nMarkerAtPosition = at;
    m_nPassedMarker = passed;
    // Counts refreshes in a row on a marker. The first two show the pad in the marker's own colour
    // and from the third on it gets colour 0.
    s_nCountAtMarker = at >= 0 ? s_nCountAtMarker + 1 : 0;
    const int count = static_cast<int>(marks.size());
    for (int n = 0; n < kMarkerButtons; ++n) {
        const std::string name = Name("MRK_%02d", n);
        // Pads without a marker are switched off, which also clears those left from a longer list.
        if (n >= count) {
            SetButtonLed(name, 0, 0);
            continue;
        }
        const int colour = marks[static_cast<size_t>(n)].pauseOnMark ? 1 : 2;
        if (n == at)
            SetButtonLed(name, 1, s_nCountAtMarker > 2 ? 0 : colour);
        else
            SetButtonLed(name, n == passed ? 2 : 1, colour);
    }
    SetButtonLed("MARK_PREV", count > 0 ? 1 : 0, 0);
    SetButtonLed("MARK_NEXT", count > 0 ? 1 : 0, 0);
    // Blinks when the player is stopped on a marker, the state in which pressing it does nothing.
    SetButtonLed("CLP_SEL", playing || at < 0 ? 1 : 2, 0);
    // Blinks when stopped on the first marker, which is where this button would go.
    SetButtonLed("STOP", playing || at != 0 ? 1 : 2, 0);
}

void MidiControllerKernel::RefreshApcTimelines() {
    // Shares the lock with RefreshApcMarkers, since SetTimelines calls this on its caller's thread
    // while the worker may be refreshing.
    std::lock_guard<std::mutex> refresh(m_RefreshLock);
    const int count = m_nTimelineCount, current = m_nCurrentTimeline;
    // The current timeline blinks, other existing ones are steady and the rest are dark. If the
    // current index is outside the count, none blinks.
    for (int n = 0; n < kTimelineButtons; ++n)
        SetButtonLed(Name("TML_%02d", n), n >= count ? 0 : n == current ? 2 : 1, 0);
    SetButtonLed("TIML_NEXT", count > 0 ? 1 : 0, 0);
    SetButtonLed("TIML_PREV", count > 0 ? 1 : 0, 0);
}

void MidiControllerKernel::RefreshApcModes() {
    const bool volumes = m_nMode == 1;
    SetButtonLed("MOD_VOL", volumes ? 2 : 0, 0);
    SetButtonLed("MOD_DEV", volumes ? 1 : 2, 0);
    SetButtonLed("MOD_SND", volumes ? 2 : 1, 0);
    SetButtonLed("MOD_PAN", 0, 0);
}

void MidiControllerKernel::RefreshApcClips() {
    const bool playing = m_pPlay && m_pPlay->State() == kPlayPlaying;
    // The blinking button of this pair tells the present state: CLP_STOP while stopped, CLP_SOLO
    // while playing.
    SetButtonLed("CLP_STOP", playing ? 1 : 2, 0);
    SetButtonLed("CLP_SOLO", playing ? 2 : 1, 0);
    SetButtonLed("CLP_MUTE", s_bMute ? 2 : 1, 0);
    for (const char* off : {"CLP_REC", "CLP_DRM", "CLP_NOTE"}) SetButtonLed(off, 0, 0);
}

void MidiControllerKernel::BlinkRings() {
    const int64_t now = NowMs();
    // Messages wake the worker loop early, so without this limit the blinking would speed up while
    // a control is being moved.
    if (now - m_nLastBlinkMs < static_cast<int64_t>(kPassMs)) return;
    m_nLastBlinkMs = now;
    m_nBlinkPhase = !m_nBlinkPhase;
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    // Resends the stored ring value directly; going through SetRingLed would need the level and
    // compute it again.
    for (const MidiControl& c : m_Controls)
        if ((c.ringType & 2) && c.ringState == 2)
            Send(0xB0, static_cast<uint8_t>(c.ringCC),
                 static_cast<uint8_t>(m_nBlinkPhase ? c.ringValue : 0));
}

void MidiControllerKernel::RefreshHandles() {
    int active = 0, enabled = 0;
    {
        std::lock_guard<std::recursive_mutex> t(m_TableLock);
        for (int n = 1; n <= 8; ++n) {
            MidiControl* c = FindControl(Name("HAND%d", n));
            if (!c) continue;
            if (c->active) {
                ++active;
                enabled += c->enabled ? 1 : 0;
                // An enabled handle has a steady ring; one that is bound but not enabled blinks
                // and follows the output.
                const int state = c->enabled ? 1 : 2;
                // A ring message goes out only when the state or level differs from what was last
                // shown.
                if (c->ringState != state || c->shown != c->value) {
                    c->shown = c->value;
                    SetRingLed(c->id, c->value, state);
                }
            } else if (c->ringState != 0) {
                SetRingLed(c->id, 0, 0);
            }
        }
    }
    std::vector<bool> selected;
    {
        std::lock_guard<std::mutex> g(m_ClipLock);
        // The flags are copied so that m_ClipLock is free again before SetButtonLed takes the
        // table lock.
        for (const auto& c : m_Clips) selected.push_back(c->selected);
    }
    SetButtonLed("MC", selected.empty() ? 0 : 1, 0);
    // Steady when all active handles are enabled, blinking when some or none are. OnXTouchPress
    // reads this state to decide what the button does.
    SetButtonLed("MD", active == 0 ? 0 : enabled == active ? 1 : 2, 0);
    for (size_t n = 0; n < 8; ++n)
        SetButtonLed(Name("L1_%d", static_cast<int>(n) + 1),
                     n >= selected.size() ? 0
                         : selected[n]    ? 1
                                          : 2,
                     0);
}

// ---- handles --------------------------------------------------------------------------

void MidiControllerKernel::SetPendingClips(const std::vector<const CComponent*>& clips) {
    // The copies are made on the caller's thread and before the lock, so the worker and the DMX
    // callback work on objects of their own and are not held up by the copying.
    std::vector<std::shared_ptr<HandledClip>> copies;
    for (const CComponent* c : clips) {
        if (!c) continue;
        auto h = std::make_shared<HandledClip>();
        h->clip = std::make_unique<CComponent>();
        h->clip->CopyFrom(*c);
        // The first clip that is not null starts as the selected one: for null, A, B that is A.
        h->selected = copies.empty();
        copies.push_back(std::move(h));
    }
    std::lock_guard<std::mutex> g(m_ClipLock);
    m_Pending = std::move(copies);
    // Set for an empty list too, which is how the handles are released and the DMX callback
    // removed.
    m_bTakePending = 1;
}

void MidiControllerKernel::TakePendingClips() {
    if (!m_bTakePending.exchange(0)) return;
    bool any;
    {
        std::lock_guard<std::mutex> g(m_ClipLock);
        // Both lists then share the same objects, so nothing is copied again.
        m_Clips = m_Pending;
        any = !m_Clips.empty();
    }
    AssignHandles();
    if (!m_pPlay) return;
    // Subscribes when clips first appear. If that fails the flag stays false, and the next list of
    // clips tries again.
    if (any && !m_bSubscribed) {
        m_bSubscribed = m_pPlay->AddLiveDmxOverride(&LiveDmxThunk, this) == 0;
    } else if (!any && m_bSubscribed) {
        m_pPlay->RemoveLiveDmxOverride(this);
        m_bSubscribed = false;
    }
}

void MidiControllerKernel::AssignHandles() {
    std::vector<std::shared_ptr<HandledClip>> clips;
    {
        std::lock_guard<std::mutex> g(m_ClipLock);
        // The selected clips are collected first, so the clip lock is not held while waiting for
        // the table lock.
        for (const auto& h : m_Clips)
            if (h->selected) clips.push_back(h);
    }
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    // A new assignment leaves all handles disabled, so nothing overrides the output until an
    // encoder is pushed or MD is pressed.
    for (MidiControl& c : m_Controls) c.active = c.enabled = 0;
    for (const auto& h : clips) {
        CComponent& clip = *h->clip;
        for (CFixture* f : clip.fixtures.RawArray()) {
            if (!f || f->disabled) continue;
            for (CKeyGroup* k : f->keyGroups.RawArray()) {
                if (!k || k->disabled) continue;
                for (MidiControl& c : m_Controls) {
                    if (c.id.rfind("HAND", 0) != 0 || !Matches(c, *k)) continue;
                    // A handle that matches more than one channel starts from 0; with a single
                    // match it keeps its value until ReadBackHandles replaces it.
                    if (c.active) c.value = c.shown = 0;
                    c.active = 1;
                }
            }
        }
    }
}

void MidiControllerKernel::ReadBackHandles() {
    // Handles that are bound but not enabled follow the level on the output, so that enabling one
    // starts from the present level and does not jump.
    if (!m_pPlay || !m_pPlay->Exists()) return;
    uint8_t u[kDmxChannels] = {};
    if (m_pPlay->ReadDmxUniverse(u, kDmxChannels, 0) != 0) return;
    std::shared_ptr<HandledClip> selected;
    {
        std::lock_guard<std::mutex> g(m_ClipLock);
        for (const auto& h : m_Clips)
            if (h->selected) selected = h;
    }
    if (!selected) return;
    const CComponent& clip = *selected->clip;
    std::lock_guard<std::recursive_mutex> t(m_TableLock);
    for (MidiControl& c : m_Controls) {
        if (!c.active || c.enabled) continue;
        for (CFixture* f : clip.fixtures.RawArray()) {
            // The first matching channel of the first fixture that has one gives the level for the
            // handle; the others are not read.
            const CKeyGroup* match = nullptr;
            if (f && !f->disabled)
                for (CKeyGroup* k : f->keyGroups.RawArray())
                    if (k && !k->disabled && Matches(c, *k)) {
                        match = k;
                        break;
                    }
            if (!match) continue;
            const int64_t coarse = ChannelAddress(clip.header.dmxBaseChannel, match->channelOffset);
            // An address outside the universe ends the search for this handle, and its value stays
            // as it was.
            if (coarse < 0) break;
            // Subtracted in 64 bits because extreme limits would overflow an int.
            const int64_t range = int64_t{match->dmxMax} - match->dmxMin;
            // Stretches a part range to the full scale: with limits 0 and 127 the scale is about
            // 2.008, so byte 127 reads as 100 percent. An empty or reversed range counts as 255.
            const double scale = 255.0 / static_cast<double>(range <= 0 ? 255 : range);
            double level;
            const int64_t fine =
                ChannelAddress(clip.header.dmxBaseChannel, match->fineChannelOffset);
            // With a fine channel the two bytes form one 16-bit level: 128 and 0 give 32768 of
            // 65535, about 50 percent.
            if (match->fineChannelOffset >= 1 && fine >= 0)
                level = (u[coarse] * 256.0 + u[fine]) / 65535.0 * 100.0 * scale;
            else
                level = u[coarse] / 255.0 * 100.0 * scale;
            c.value = static_cast<float>(std::clamp(level, 0.0, 100.0));
            break;
        }
    }
}

void MidiControllerKernel::LiveDmxThunk(unsigned char* universes, int length, void* context) {
    // The context is the this pointer given at subscription, so the kernel must unsubscribe before
    // it is destroyed.
    static_cast<MidiControllerKernel*>(context)->ApplyHandles(universes, length);
}

void MidiControllerKernel::ApplyHandles(uint8_t* u, int length) {
    // The handles write to the first universe in the buffer, so a buffer shorter than that is left
    // alone.
    if (!u || length < kDmxChannels) return;
    // This reference keeps the clip alive until the end of the call, even if the worker swaps the
    // list meanwhile.
    std::shared_ptr<HandledClip> last;
    {
        std::lock_guard<std::mutex> g(m_ClipLock);
        for (const auto& h : m_Clips)
            if (h->selected) last = h;
    }
    if (!last || last->clip->header.kind != kClipDmx) return;
    const CComponent& clip = *last->clip;
    std::vector<MidiControl> controls;
    {
        std::lock_guard<std::recursive_mutex> t(m_TableLock);
        // Copied so that the table lock is not held through the fixture loops, which would hold up
        // input and LED refreshes.
        controls = m_Controls;
    }
    // Levels that are not numbers (from a damaged timeline) write nothing;
    // the others are cut to the channel's bytes.
    auto put = [&](int64_t address, double value) {
        if (address >= 0 && address < kDmxChannels && std::isfinite(value))
            u[address] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    };
    const int groups = clip.dmx.groupCount;  // packed fields: copies, never references
    // One pass for the clip's own base and one per group: a count of 3 gives 4 passes. The clamp
    // keeps i - 1 below kMaxDmxCopies - 1 whatever the file says.
    const int copies = 1 + std::clamp(groups, 0, kMaxDmxCopies - 1);
    for (const MidiControl& c : controls) {
        if (!c.active || !c.enabled) continue;
        const double h = c.value;
        for (int i = 0; i < copies; ++i) {
            const int base = i == 0 ? clip.header.dmxBaseChannel : clip.dmx.groupChannels[i - 1];
            if (base < 0 || base >= kDmxChannels) continue;
            // A clip without fixtures is a single channel at the base itself: 50 percent gives
            // 127.95 and is written as 127.
            if (clip.fixtures.RawArray().empty()) {
                put(base, h / 100.0 * 255.0 + 0.45);
                continue;
            }
            for (CFixture* f : clip.fixtures.RawArray()) {
                if (!f || f->disabled) continue;
                for (CKeyGroup* k : f->keyGroups.RawArray()) {
                    if (!k || k->disabled || !Matches(c, *k)) continue;
                    const double minP = k->minPercent;
                    // A maximum of 0 or less counts as not set and means 100 percent; for dmxMax
                    // below it means 255.
                    const double maxP = k->maxPercent <= 0 ? 100.0 : k->maxPercent;
                    const int dmxMin = k->dmxMin, dmxMax = k->dmxMax, shift = k->fineShift;
                    const int minD = std::clamp(dmxMin, 0, 255);
                    const int maxD = dmxMax <= 0 ? 255 : std::clamp(dmxMax, 0, 255);
                    const int64_t coarse = ChannelAddress(base, k->channelOffset);
                    // A handle value beyond the channel's percent range
                    // still lands inside the channel's DMX range.
                    if (k->fineChannelOffset >= 1) {
                        // Equal percent limits would divide by zero and give 0 instead. At 50
                        // percent of 0 to 100 the word is 32767, written as coarse 127 and fine
                        // 255.
                        const double w = maxP == minP ? 0 : h / (maxP - minP) * 65535.0 + 0.45;
                        // Tested before the cast, since converting a value that is not a number to
                        // int is undefined.
                        if (!std::isfinite(w)) continue;
                        const int word = static_cast<int>(std::clamp(w, 0.0, 65535.0));
                        put(coarse, word / 256);
                        // The fine byte is shifted down by 0 to 7 bits, so a shift of 1 turns 255
                        // into 127.
                        put(ChannelAddress(base, k->fineChannelOffset),
                            (word % 256) >> std::clamp(shift, 0, 7));
                    } else {
                        // With DMX limits 10 and 210 and percent limits 0 and 100, a handle at 50
                        // gives 110.45, written as 110.
                        const double v =
                            maxP == minP ? 0 : h / (maxP - minP) * (maxD - minD) + minD + 0.45;
                        if (!std::isfinite(v)) continue;
                        // The limits may be reversed, with the level falling as the handle rises,
                        // and clamp requires the lower one first.
                        put(coarse,
                            std::clamp(v, static_cast<double>(std::min(minD, maxD)),
                                       static_cast<double>(std::max(minD, maxD))));
                    }
                }
            }
        }
    }
}

// ---- markers, timelines ------------------------------------------------------------

int MidiControllerKernel::SetMarkers(const std::vector<CMarkerPoint>& marks) {
    {
        std::lock_guard<std::mutex> g(m_MarkerLock);
        m_Markers = marks;
    }
    // Refreshes on the caller's thread without waiting for the worker. It must follow the block,
    // as RefreshApcMarkers locks m_MarkerLock again.
    if (m_nKind == kMidiApc && HasPorts()) RefreshApcMarkers();
    return 0;
}

int MidiControllerKernel::SetMarkers(const CMarkerPointList* marks) {
    // A null list gives an empty copy and so clears the markers. The list's own lock is released
    // before the other overload takes the kernel's locks.
    std::vector<CMarkerPoint> copy;
    if (marks) {
        CLockGuard g(marks->m_LockA, 0);
        for (const CMarkerPoint* m : marks->RawArray())
            if (m) copy.push_back(*m);
    }
    return SetMarkers(copy);
}

int MidiControllerKernel::SetTimelines(int count, int current) {
    m_nTimelineCount = std::max(count, 0);
    m_nCurrentTimeline = current;
    // The worker's pass does not refresh the timeline lights, so they are brought up to date here.
    if (m_nKind == kMidiApc && HasPorts()) RefreshApcTimelines();
    return 0;
}

// ---- thread ------------------------------------------------------------------------

void MidiControllerKernel::ThreadMain(hx::Event& stop) {
    DetectController();
    // A stop request cuts the pause short. The lights have not been used yet, so closing the ports
    // is enough.
    if (stop.wait(static_cast<uint32_t>(m_nStartPauseMs))) {
        ReleasePorts();
        return;
    }
    AllLedsOff();
    // Sixteen entries, two for each of the eight gain faders.
    for (int i = 0; i < 16; ++i) {
        m_nGainChanged[i] = 0;
        m_fGains[i] = 100.0f;
    }
    for (;;) {
        // Result 0 is the stop event, so a stop takes effect before waiting messages are handled.
        // A timeout still leads to a full pass, which keeps the lights current.
        const int r = hx::waitAny({&stop, &m_MessageEvent}, kPassMs);
        if (r == 0) break;
        for (;;) {
            MidiPackt p;
            {
                // The lock covers one removal at a time, so the port callback can go on queueing
                // while Dispatch runs.
                std::lock_guard<std::mutex> g(m_QueueLock);
                if (m_Queue.empty()) break;
                p = m_Queue.front();
                m_Queue.erase(m_Queue.begin());
            }
            Dispatch(p);
        }
        // Done on this thread between messages, so the tables are never rebuilt in the middle of a
        // dispatch.
        if (m_bRescan.exchange(0)) DetectController();
        // Comes before the refreshes, so the lights of this pass already show the new clips.
        TakePendingClips();
        if (m_nKind == kMidiXTouch) {
            BlinkRings();
            RefreshXTouchTransport();
            RefreshHandles();
            // Runs after RefreshHandles, so a level read here reaches the ring on the next pass.
            ReadBackHandles();
        } else if (r == hx::kWaitTimeout && HasPorts()) {
            // Refreshed only when a whole wait passed without a message, so input is served before
            // the many LED messages.
            RefreshApcMarkers();
            RefreshApcModes();
            RefreshApcClips();
        }
        SleepMs(2);
    }
    // The lights have to go off while the output is still open, because Send drops everything
    // after ReleasePorts.
    AllLedsOff();
    SleepMs(200);
    if (m_bSubscribed && m_pPlay) m_pPlay->RemoveLiveDmxOverride(this);
    m_bSubscribed = false;
    ReleasePorts();
}
