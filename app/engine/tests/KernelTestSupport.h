// Fixtures of the kernel tests: timelines with DMX clips, a scripted output
// player and DMX players that record what they are given.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/NoSources.h"

// A DMX track holding a raw one-channel clip whose level ramps linearly from
// 0 at `start` to `top` at `end` (so at time t it writes (t - start) x top /
// (end - start), clamped to a byte).
CComponent* AddRampClip(CTimeline& timeline, double start, double end, float top, int channel = 0,
                        int universe = 0);
CTrack* AddTrack(CTimeline& timeline, int kind);
// A DMX clip with one fixture; returns the fixture to add channels to.
CFixture* AddFixtureClip(CTimeline& timeline, double start, double end, int channel);
CKeyGroup* AddChannel(CFixture& fixture, const char* name, int offset, float level,
                      float maxPercent = 100);

// Collects the trace lines of a kernel made with Parts (which must not
// outlive this).
struct TraceLines {
    KernelParts Parts();
    bool Contains(const std::string& text) const;
    std::vector<std::string> lines;
    mutable std::mutex mutex;
};

// Records every universe the kernel hands it.
class RecordingDmxPlayer : public DmxPlayer {
public:
    explicit RecordingDmxPlayer(int found = 1, int reopen = 0) : m_found(found), m_reopen(reopen) {}
    int Enumerate() override { return m_found; }
    int Reopen(int index) override;
    void Shutdown() override;
    int SetUniverse(const void* src, int universe) override;
    std::vector<std::string>* events = nullptr;  // "open", "zero0", "shutdown"
    int m_found, m_reopen;
};

// An output player that only records the kernel's calls; it is its own
// source host.
class FakePlayer : public KernelPlayer, public NoSources {
public:
    int createResult = 0;
    std::atomic<int> lost{0};
    std::vector<SourceKey> sources;
    std::vector<SourceKey> stopped;
    PlayKernel* kernel = nullptr;

    // ---- output control ----
    void SetDeviceModes(const CDeviceMode&, const CDeviceMode&, const CDeviceMode[4]) override {}
    int64_t owners[3] = {};  // as Create took them: A, C, B
    int Create(int64_t a, int, int, int64_t c, int64_t b) override {
        owners[0] = a, owners[1] = c, owners[2] = b;
        return createResult;
    }
    int Release() override { return 0; }
    SourceHost* Sources() override { return this; }
    std::atomic<int> buffering{0};  // what IsBuffering says
    int IsBuffering() override { return buffering; }
    std::vector<bool> bufferingStarts;  // each start's invertWait
    int StartBuffering(bool invertWait) override {
        bufferingStarts.push_back(invertWait);
        return 0;
    }
    int StopBuffering() override { return 0; }
    void ResetFrameQueue() override {}
    int LostFrames() override { return lost; }
    int QueueState() override { return 0; }
    void AttachKernel(PlayKernel* k) override { kernel = k; }
    void SetVideoQueueLength(int) override {}
    void SetAudioQueueLength(int) override {}
    void SetTimelineValue(int64_t) override {}
    void SetPauseScrubMode(int) override {}
    void SetVideoPaused(int) override {}
    void SetAudioPaused(int) override {}
    int StopOutputs() override { return 0; }
    int StartOutputs() override { return 0; }
    int CloseOutputs() override { return 0; }
    int OpenOutputs() override { return 0; }
    int RunOutputs() override { return 0; }
    void ReopenOutputs(int) override {}
    int RestartPreview(int) override { return 0; }
    void RestartPreviewAudio() override {}
    int GrabFrame(void**, int*, int*, int*, int*, int, int) override { return -1; }
    std::vector<std::array<int, 3>> windowSizes;  // which, width, height
    int SetWindowSize(int which, int w, int h) override {
        windowSizes.push_back({which, w, h});
        return 0;
    }
    int videoLayers = 0;
    std::map<int, bool> videoLayerOn, audioLayerOn;
    int VideoLayerCount() override { return videoLayers; }
    void EnableVideoLayer(int layer, bool on) override { videoLayerOn[layer] = on; }
    int AudioLayerCount() override { return 32; }
    void EnableAudioLayer(int layer, bool on) override { audioLayerOn[layer] = on; }

    // ---- sources: keys are made-up numbers; failPaths fail, a set gate
    // makes creation wait until it opens ----
    std::vector<std::string> failPaths;
    std::function<void()> gate;
    std::vector<SourceKey> released, marked;
    std::vector<std::pair<SourceKey, int>> videoAttached;
    int created = 0;
    int SourceCount() override { return static_cast<int>(sources.size()); }
    bool HasSource(SourceKey s) override;
    int CreateSource(const char* path, SourceKey* key, CComponent*, int, int, int) override;
    void AttachVideo(SourceKey s, int layer) override { videoAttached.push_back({s, layer}); }
    void ReleaseSource(SourceKey s) override;
    bool IsMarkedForRelease(SourceKey s) override;

    // Per-frame control: a source's state follows Run and Stop; seeks,
    // gains and edits are recorded.
    struct Seek {
        SourceKey source;
        int64_t time;
        int code;
    };
    std::map<SourceKey, int> state;
    std::map<SourceKey, int64_t> position;  // answered by SourcePositions
    std::vector<SourceKey> runs;
    std::vector<Seek> seeks;
    std::vector<std::pair<SourceKey, int64_t>> cues;
    std::map<std::pair<SourceKey, int>, int> gains;  // (source, channel) -> gain
    std::map<SourceKey, int> levels;
    std::vector<SourceKey> effectsUpdated, reloaded;
    int CueSource(SourceKey s, CComponent*, CompPlayerBind*, int64_t t) override {
        cues.push_back({s, t});
        return 1;
    }
    int RunSource(SourceKey s, float) override {
        runs.push_back(s);
        state[s] = 2;
        return 0;
    }
    void StopSource(SourceKey s) override {
        stopped.push_back(s);
        state[s] = 1;
    }
    int SeekSource(SourceKey s, int64_t t, int, int, int code) override {
        seeks.push_back({s, t, code});
        return 0;
    }
    int SourceState(SourceKey s) override { return state.count(s) ? state[s] : 0; }
    std::map<SourceKey, int> idle;
    void SetSourceIdle(SourceKey s, int on) override { idle[s] = on; }
    std::vector<SourceKey> unready;  // sources without their cued picture yet
    bool SourceHasPictureAt(SourceKey s, int64_t) override {
        return std::find(unready.begin(), unready.end(), s) == unready.end();
    }
    bool SourcePositions(SourceKey s, int64_t* cur, int64_t* stop) override {
        *cur = position.count(s) ? position[s] : 0;
        *stop = 0;
        return true;
    }
    void UpdateSourceEffects(SourceKey s, const CComponent*) override {
        effectsUpdated.push_back(s);
    }
    void ReloadSource(SourceKey s) override { reloaded.push_back(s); }
    void SetSourceChannelGain(SourceKey s, int ch, int gain) override { gains[{s, ch}] = gain; }
    int SourceLevels(SourceKey s, int, int* a, int* b) override {
        *a = levels.count(s) ? levels[s] : 0;
        *b = 0;
        return 0;
    }
};

// Resets the settings the kernel reads.
void ResetKernelSettings();
// A 25p main mode.
PlayKernelModeSet MainModeSet(CDeviceMode& mode);
