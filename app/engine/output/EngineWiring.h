// How the output side meets the engine's mixers, source manager and the
// device manager: the players' mixers are the engine's mixers (the video
// mixers hand their frames over through a VideoHandOver; each mixer is also
// its queue's QueueMixer), the players' device
// host is the program's DeviceManager, and the main player's sources come
// from a MultiGraphManager. An OutputSide over the program's manager puts
// all of it in place and makes the players the kernels play to: the program
// makes one at start (Program::StartOutputSide), and the trim window's player
// gets the same seams through TrimWindowParts.
#pragma once

#include <functional>
#include <memory>

#include "app/engine/KernelPlayer.h"
#include "app/engine/output/FrameQueue.h"
#include "app/engine/output/OutputPlayer.h"
#include "app/engine/sources/SourceOptions.h"

class DeviceManager;
class MixerDeviceHost;
class MultiGraphMixer;
struct OutputDeviceLink;

// One of the engine's mixers for a player: the video mixers with their
// hand-over, each also the QueueMixer its queue composes through and
// delivers with.
// devices: the program's device manager the video hand-over looks its
// devices up in, and host: the mixer's device host; each asked at each use
// (null, or answering null: none).
std::unique_ptr<MultiGraphMixer> MakeEngineMixer(OutputPlayerSeams::MixerKind kind,
                                                 std::function<DeviceManager*()> devices,
                                                 std::function<MixerDeviceHost*()> host);

// The source half of the main player: clip sources made, attached, run and
// released by a MultiGraphManager. Keys handed to the kernel are the
// manager's handles, which are never reused.
// options: what each source is made with.
std::unique_ptr<SourceHost> MakeManagerSources(SourceOptions options = {});
// Gives the source half the mixers it attaches sources to.
void SetSourceMixers(SourceHost* sources, MultiGraphMixer* video, MultiGraphMixer* audio);

// Fixes malloc's mapping and trim thresholds for the process, so that freed
// pictures go back to the system instead of staying in thread arenas.
void KeepFrameMemoryReturnable();

// The output side over the program's device manager, which must outlive it.
// While it lives it is the device host of the mixers its seams make (and it
// makes freed frame memory returnable); it hands out the seams the players
// are made with. The
// source class of each clip kind is the source manager's own
// (MultiGraphManager).
class OutputSide {
public:
    // report: where the queues and mixers trace and show their messages;
    // sources: what the main players' clip sources are made with.
    explicit OutputSide(DeviceManager& devices, EngineReport report = {},
                        SourceOptions sources = {});
    ~OutputSide();
    OutputSide(const OutputSide&) = delete;
    OutputSide& operator=(const OutputSide&) = delete;

    // The device manager as the players and mixers use it.
    PlayerDeviceHost* DeviceHost() const;
    // The seams of the players: this device host, the engine's mixers and
    // the source manager's sources. A player or mixer made with them that
    // outlives this side finds no devices from then on.
    OutputPlayerSeams PlayerSeams() const;
    // The application kernel's player factory: main players with PlayerSeams.
    KernelPlayerFactory PlayerFactory() const;
    // Who sees the video queues of the players made with PlayerSeams run
    // (null: nobody); the observer outlives the plays it watches.
    void SetVideoQueueObserver(VideoQueueObserver* observer) {
        m_pQueueWatch->observer.store(observer);
    }

    class Devices;

private:
    std::unique_ptr<Devices> m_pDevices;
    std::shared_ptr<OutputDeviceLink> m_pLink;
    const EngineReport m_Report;
    const SourceOptions m_Sources;
    const std::shared_ptr<VideoQueueWatch> m_pQueueWatch = std::make_shared<VideoQueueWatch>();
};
