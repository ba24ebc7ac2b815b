// MultiGraphManager: owns what one output player plays: the clip sources (one
// per playing clip) and the mixers that compose them. It makes the source
// class of a clip's kind, gives every source the player's output format,
// attaches sources to mixer layers and detaches them, closes a released
// source on a short-lived thread of its own, and at the end releases all
// mixers and sources. The output side holds one for the program's player
// (EngineWiring).
//
// Sources are known to callers by a SourceKey: a number the manager draws
// from a counter, never the source's address, so a key a binding still
// holds can never name a later source that happens to live at the same
// address.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/engine/SourceKey.h"
#include "app/engine/sources/SourceOptions.h"
#include "common/core/LockObj.h"
#include "common/model/DeviceMode.h"

class CComponent;
class MixSource;
class MultiGraphMixer;
namespace hx {
class Thread;
}

// Which mixer and layer a kernel binding puts a source on.
struct MixerBinding {
    MultiGraphMixer* mixer = nullptr;
    int layer = 0;
    int reserved[3] = {};
};

// Makes the source of one clip kind with the manager's source options (null:
// that kind has no source here).
using MixSourceMaker = std::function<MixSource*(const SourceOptions&)>;
// The maker of each clip kind's source class; a kind left out has no source.
using MixSourceMakers = std::map<int, MixSourceMaker>;
// The engine's own source classes, one for each clip kind it plays.
MixSourceMakers EngineSourceMakers();

class MultiGraphManager {
public:
    static constexpr uint32_t kCloseWaitMs = 8000;

    // options: what every source this manager makes is made with; makers:
    // the source class of each clip kind (tests hand their own).
    explicit MultiGraphManager(SourceOptions options = {},
                               MixSourceMakers makers = EngineSourceMakers());
    virtual ~MultiGraphManager();
    MultiGraphManager(const MultiGraphManager&) = delete;
    MultiGraphManager& operator=(const MultiGraphManager&) = delete;

    // Background closes first, then mixers, then sources; a thrown long is
    // returned. A player calls it before it lets its devices go, so that no
    // source is still closing when the devices and plug-ins are released.
    virtual int Release();
    virtual int RestartPreview(int) { return 0; }
    virtual int RestartLiveInputs(int) { return 0; }
    virtual int SetUserValue(int v) {
        m_userValue = v;
        return 0;
    }
    virtual int GetUserValue() { return m_userValue; }

    // Builds, opens and lists the source of a clip: 0 or Open's non-negative
    // result; -1 on failure or when the media file is missing (the source is
    // then listed all the same); E_POINTER for a required path that is null;
    // 0 and nothing listed for a null clip or a kind without a source.
    int CreateSource(const char* path, SourceKey* handleOut, const CComponent* clip, int videoOff,
                     int audioOff, int exportMode);
    // The listed source of a handle, shared: a source released meanwhile
    // is closed only once its last user lets go of it.
    std::shared_ptr<MixSource> FindSource(SourceKey handle);
    // The handle of a listed source, kNoSource when it is not listed.
    SourceKey HandleOf(MixSource* source);
    int AttachSource(SourceKey handle, const MixerBinding* binding);
    int DetachSource(SourceKey handle);
    // Detaches and unlists at once; closes and deletes on a thread of its
    // own. -1 for a handle no listed source has.
    int ReleaseSource(SourceKey handle);
    int ReleaseAllSources();
    MultiGraphMixer* FindMixer(MultiGraphMixer* mixer);
    int AddMixer(MultiGraphMixer* mixer);
    int ReleaseAllMixers();
    int GetSourceChannelPeak(SourceKey handle, int channel, int* level, int* over);
    // A fresh copy of the clip's effect list, or of its fixture list, for the
    // source the caller's binding names; 0 always (nothing without it).
    int RefreshSourceEffects(const SourceKey* handle, const CComponent* clip);
    int RefreshSourceFixtures(const SourceKey* handle, const CComponent* clip);
    // An edit of a playing clip: its effects and fixtures.
    int UpdateSourceEffects(SourceKey handle, const CComponent* clip);
    // Every value of the clip the source plays by: its window (times and
    // trims) as well as its effects and fixtures.
    int UpdateSourceParams(SourceKey handle, const CComponent* clip);
    int SourceCount();
    // Waits until every background close has ended; false when one is still
    // running after ms.
    bool WaitForCloses(uint32_t ms);
    int PendingCloses();

    // The output format every new source takes.
    CDeviceMode& MainMode() { return m_mainMode; }
    // The transport state every new source is handed.
    void SetTransportState(std::function<int()> state) {
        std::lock_guard<std::mutex> g(m_transportMutex);
        m_transportState = std::move(state);
    }

protected:
    struct Listed {
        std::shared_ptr<MixSource> source;
        SourceKey handle;
    };
    static std::shared_ptr<MixSource> Share(MixSource* source);
    // Gives the free pages of every malloc arena back to the system: after
    // a source or a player went, so what one play freed is not kept.
    static void ReturnFreedMemory();
    void ReapCloses();
    // Called on the releasing thread once the close thread of a released
    // source is running (the close may already be under way or done).
    virtual void CloseStarted(SourceKey /*handle*/) {}

    CLockObj m_sourceLock;
    std::vector<Listed> m_sources;
    CLockObj m_mixerLock;
    std::list<MultiGraphMixer*> m_mixers;
    int m_values[3] = {};
    int m_userValue = 0;
    CDeviceMode m_mainMode;

private:
    MixSource* MakeSource(int kind) const;
    bool HasSourceClass(int kind) const;

    const SourceOptions m_options;
    const MixSourceMakers m_makers;
    std::mutex m_transportMutex;
    std::function<int()> m_transportState;
    std::atomic<uint64_t> m_nextHandle{1};
    std::mutex m_closeMutex;
    std::list<std::unique_ptr<hx::Thread>> m_closes;
};
