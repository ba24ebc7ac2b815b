// MIDI control surfaces: the X-TOUCH MINI (transport, markers, zoom and eight
// handles that set fixture channels of a chosen DMX clip live) and the APC
// MINI (markers, timelines, stop, mute, volumes, zoom). One kernel object
// per surface, each with its ports and a 30 ms polling thread; it posts
// commands to the main window and drives the play kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/PlayKernel.h"
#include "common/core/LockObj.h"
#include "common/model/MarkerPoints.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/devices/midi/MidiPorts.h"
#include "app/timelinecore/state/TimelineState.h"

class CComponent;

// One received short message.
struct MidiPackt {
    int command;  // status with the channel cleared: 0x90, 0xB0, 0xE0...
    int channel;
    int data1;
    int data2;
};

struct MidiButton {
    std::string name;
    int ledType = 0;  // 0 none; bit 2 may blink; bit 8 colour pad
    int ledState = 0;  // 0 off, 1 on, 2 blinking
    int ledNote = 0;
    int inNote = 0;
};

struct MidiControl {
    float minimum = 0, maximum = 100, value = 0, shown = 0;
    std::string id, channelNames, display;
    int ringType = 0;  // 0 none; bit 2 may blink; 0x80 49..54, 0x40 33..43, else 1..11
    int ringState = 0;
    int ringCC = 0;
    int inCC = 0;  // 224: pitch bend
    int ringValue = 0;
    int active = 0, enabled = 0;
};

// What the surfaces need of the play kernel.
class MidiPlayControl {
public:
    virtual ~MidiPlayControl() = default;
    virtual bool Exists() { return true; }
    virtual int State() = 0;  // 4 playing
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual double PositionMs() = 0;
    virtual void GoToStart() = 0;
    virtual void GoToMarker(int index) = 0;
    virtual void GoToNextMarker() = 0;
    virtual void GoToPrevMarker() = 0;
    virtual int LoopMode() = 0;
    virtual void SetLoopMode(int mode) = 0;
    virtual bool DmxOutputOn() = 0;
    virtual int ReadDmxUniverse(void* dst, int length, int universe) = 0;
    // The enabled handles write into the rendered universe before it goes
    // out, as the manual control does: a subscriber's copy would reach no
    // output.
    virtual int AddLiveDmxOverride(LiveDmxCallback callback, void* context) = 0;
    virtual int RemoveLiveDmxOverride(const void* context) = 0;
};
class AppPlayKernel;

// Over a play kernel its owner attaches while the kernel runs; without one
// (before, and after Detach) the surfaces see no kernel. The kernel is read
// from the surface's thread, so it is swapped atomically; the owner detaches
// it before the kernel stops.
class KernelPlayControl : public MidiPlayControl {
public:
    void Attach(AppPlayKernel* kernel) { m_pKernel.store(kernel); }
    void Detach() { m_pKernel.store(nullptr); }

    bool Exists() override { return m_pKernel.load() != nullptr; }
    int State() override;
    void Play() override;
    void Stop() override;
    double PositionMs() override;
    void GoToStart() override;
    void GoToMarker(int index) override;
    void GoToNextMarker() override;
    void GoToPrevMarker() override;
    int LoopMode() override;
    void SetLoopMode(int mode) override;
    bool DmxOutputOn() override;
    int ReadDmxUniverse(void* dst, int length, int universe) override;
    int AddLiveDmxOverride(LiveDmxCallback callback, void* context) override;
    int RemoveLiveDmxOverride(const void* context) override;

private:
    std::atomic<AppPlayKernel*> m_pKernel{nullptr};
};

// Posts a command to the main window.
using MidiCommandPoster = std::function<void(int command)>;

inline constexpr int kMidiXTouch = 1;
inline constexpr int kMidiApc = 2;

class MidiControllerKernel final : public hx::tl::ControlSurface {
public:
    static constexpr int kDefaultStartPauseMs = 1000;
    // timelines: where the surfaces leave the tab and zoom level they ask the
    // timeline windows for before they post the command (the kernel's own
    // when null); it must outlive the kernel.
    // play: what the surface plays (none: no kernel; SetPlayControl
    // replaces it).
    // post: where the commands the surface asks of the program go (called on
    // the surface's thread; none: they are dropped).
    // startPauseMs: the pause after detection before the LEDs are reset.
    // ports: where the surfaces' ports are listed and opened (RtMidi when
    // null).
    explicit MidiControllerKernel(hx::tl::TimelineState* timelines = nullptr,
                                  std::shared_ptr<MidiPlayControl> play = nullptr,
                                  MidiCommandPoster post = nullptr,
                                  int startPauseMs = kDefaultStartPauseMs,
                                  std::shared_ptr<hx::midi::Backend> ports = nullptr);
    ~MidiControllerKernel() override;
    MidiControllerKernel(const MidiControllerKernel&) = delete;
    MidiControllerKernel& operator=(const MidiControllerKernel&) = delete;

    // 1 X-TOUCH MINI, 2 APC MINI; starts the thread once.
    int Start(int kind);
    void StopThread();
    int DetectController();
    void RequestRescan() { m_bRescan = 1; }
    void SetPlayControl(std::shared_ptr<MidiPlayControl> control);

    int SetMarkers(const CMarkerPointList* marks);
    int SetMarkers(const std::vector<CMarkerPoint>& marks);
    int SetTimelines(int count, int current) override;
    // X-TOUCH MINI: the DMX clips the handles drive (copied; taken on the
    // surface's thread).
    void SetPendingClips(const std::vector<const CComponent*>& clips) override;
    bool DrivesClips() const override { return m_nKind == kMidiXTouch; }

    // The receive callback (the library's thread).
    void OnMidiMessage(uint32_t message);
    int SetButtonLed(const std::string& name, int state, int colour);
    int SetRingLed(const std::string& id, float x, int state);

    bool HasPorts() const;
    int Kind() const { return m_nKind; }
    bool IsMk2() const { return m_bMk2; }
    // Copies for the status display and tests.
    MidiControl Control(const std::string& id);
    MidiButton Button(const std::string& name);
    int MarkerAtPosition() const { return m_nMarkerAtPosition; }
    // The live override of the DMX render: enabled handles into universe 0.
    void ApplyHandles(uint8_t* universe, int length);

    // Shared by both surfaces (the volumes of the eight channel pairs, the
    // mute copy, the main controller level): written on a surface's thread,
    // read on the main thread, so each value is atomic.
    static inline std::atomic<float> m_fGains[16] = {100, 100, 100, 100, 100, 100, 100, 100,
                                                     100, 100, 100, 100, 100, 100, 100, 100};
    static inline std::atomic<int> m_nGainChanged[16] = {};
    static inline std::atomic<int> m_bGainReset{0};
    static inline std::atomic<float> m_fMainVolume{100.0f};
    // The MIDI channel (index 0 to 15) the surfaces send their notes and
    // controllers on; messages on other channels are not theirs.
    static constexpr int kSurfaceChannel = 0;

private:
    void ThreadMain(hx::Event& stop);
    void ReleasePorts();
    bool HasOutput() const;
    void BuildXTouchMap();
    void BuildApcMap(bool mk2);
    void Dispatch(const MidiPackt& p);
    void OnControlChange(int cc, int v);
    void OnApcPress(const std::string& name);
    void OnXTouchPress(const std::string& name);
    void OnXTouchRelease(const std::string& name);
    void Send(uint8_t status, uint8_t d1, uint8_t d2);
    void AllLedsOff();
    void Post(int command);
    void RefreshXTouchTransport();
    void RefreshApcMarkers();
    void RefreshApcTimelines();
    void RefreshApcModes();
    void RefreshApcClips();
    void RefreshHandles();
    void BlinkRings();
    void TakePendingClips();
    void AssignHandles();
    void ReadBackHandles();
    MidiButton* FindButton(const std::string& name);
    MidiControl* FindControl(const std::string& id);
    static void LiveDmxThunk(unsigned char* universes, int length, void* context);

    int m_nKind = 0;
    std::atomic<bool> m_bMk2{false};  // written by a detection, read by LED calls
    std::shared_ptr<hx::midi::Backend> m_pBackend;
    std::unique_ptr<hx::midi::Input> m_pIn;
    std::unique_ptr<hx::midi::Output> m_pOut;
    std::string m_strInName, m_strOutName;
    std::shared_ptr<MidiPlayControl> m_pPlay;
    const MidiCommandPoster m_Post;
    const int m_nStartPauseMs;
    hx::tl::SharedTimelineState m_Timelines;

    std::recursive_mutex m_TableLock;
    std::vector<MidiButton> m_Buttons;
    std::vector<MidiControl> m_Controls;
    // Guards m_pIn and m_pOut: a rescan on the surface's thread replaces
    // them while SetMarkers/SetTimelines ask for them on the caller's.
    mutable std::mutex m_PortLock;
    std::mutex m_RefreshLock;  // the marker and timeline LED refreshes

    std::mutex m_QueueLock;
    std::vector<MidiPackt> m_Queue;
    hx::Event m_MessageEvent{false, false};
    hx::Thread m_Thread;

    std::mutex m_MarkerLock;
    std::vector<CMarkerPoint> m_Markers;
    std::atomic<int> m_nTimelineCount{0}, m_nCurrentTimeline{0};

    struct HandledClip;
    // Guards the lists and every clip's selected flag (the override reads
    // them on the play kernel's status thread).
    std::mutex m_ClipLock;
    std::vector<std::shared_ptr<HandledClip>> m_Clips, m_Pending;
    std::atomic<int> m_bTakePending{0};
    bool m_bSubscribed = false;

    int m_nMode = 1;  // 1: faders set volumes
    std::atomic<int> m_nMarkerAtPosition{-1};
    int m_nPassedMarker = -1;
    int m_nBlinkPhase = 0;
    int64_t m_nLastBlinkMs = 0;
    std::atomic<int> m_bPitchBendChanged{0};
    std::atomic<int> m_bRescan{0};
    static inline int s_nCountAtMarker = 0;
    static inline int s_bMute = 0;
};

// Logs the search and asks the kernel for a new detection.
int RequestMidiControllerScan(MidiControllerKernel* kernel);
