#pragma once
// VidSubgraph: the clip source of video and still-image clips. Its graph
// (built on the source's worker) decodes the clip's file; the frame grabber at
// the end of the graph hands every decoded picture to OnVideoSample on the
// streaming thread, which writes it into a ring of three slots. The mixer's
// GetFrame picks the slot whose times fit the output frame best, has the
// converter upload and scale it on the GPU into the output size, runs the
// clip's effects and lends the frame until ReleaseFrame.
//
// The graph has no reference clock: decoding runs ahead of the mixer on the
// graph's own threads and is held back only by the ring (a full ring holds
// the streaming thread). Every graph operation runs on the worker; the
// public transport calls post commands and wait.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/MixSource.h"
#include "app/engine/sources/SourceOptions.h"
#include "app/engine/sources/EffectChain.h"
#include "common/core/LockObj.h"
#include "platform/com/Com.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/dshow/SamplePicture.h"

struct SourceFrameSlot {
    double startMs = 0;  // timeline ms; 0 and 0: empty
    double endMs = 0;
    int sequence = 0;  // larger: written later; 0: free
    bool direct = false;  // the picture went straight into the current buffer
    // A direct picture the clip's effects have worked on is kept in the input
    // buffer: the effects leave their result in the current buffer, and each
    // output frame's effects start again from the picture as written.
    bool directKept = false;
    bool directOpaque = false;  // the kept picture was known opaque
    bool blank = true;  // no picture written since the buffers were made (all zero)
    // Only the 4:2:0 planes in the input buffer are current: the 32-bit
    // picture is made when someone asks for it (see MakeArgbPicture).
    bool planar = false;
    bool argbPages = false;  // the 32-bit picture's pages were written (so resident)
    // A buffer traded with the decoder's sample (std::aligned_alloc, as long
    // as the sample's): while planesTraded, the planes are there instead of
    // in the input buffer, taken from the sample without a copy.
    uint8_t* tradedPlanes = nullptr;
    int64_t tradedBytes = 0;
    bool planesTraded = false;
    // The decoder's own picture, held by reference while the slot shows it:
    // the planes are there (padded rows and all) instead of in any buffer.
    hx::HeldPicture heldPicture;
    // The planes handed to the mixer with the frame (valid while it holds it).
    tagPlanes420 shownPlanes{};
    MixFrame frame;
    CLockObj lock;  // writer while filling; the mixer from GetFrame to ReleaseFrame
};

struct SourceFrameRing {
    // The picture the mixer holds, the next one and one being written: each
    // slot is a whole picture of the output size (8 MB at 1080p), and the
    // decoder's own frames and output buffers cover the rest of a slow
    // decode.
    static constexpr int kSlots = 3;
    // What GetFrame briefly waits for while the picture it wants is still
    // being decoded: the picture shown last and the next one.
    static constexpr int kShownAndNext = 2;
    CLockObj lock;
    SourceFrameSlot slots[kSlots];
    int nextSequence = 0;
    int slotCount = kSlots;
    int filled = 0;  // slots holding a picture not yet passed over
};

class VidSubgraph : public MixSource {
public:
    // Command 28 of this source: the layer mode.
    static constexpr int kCmdLayerMode = 28;

    explicit VidSubgraph(SourceOptions options = {});
    ~VidSubgraph() override;

    // Creation values set by the source manager before Open.
    void SetVideoOff(int v) { m_videoOff = v; }
    void SetExportMode(int v) { m_exportMode = v; }

    // ---- worker hooks ----
    int OnWorkerStart() override;
    int OnCommand(CCmdProc& cmd) override;
    int OnWorkerWake() override { return 0; }
    int OnWorkerStop() override;

    // ---- transport ----
    void SetInactive(int v) override;
    void SetReverseFlag(int v) override;
    int SetMediaRange(int64_t start, int64_t end, int64_t) override;
    void SetFieldSwap(int fieldOrder) override;
    // 0 once the worker ran its build (built, or the media is missing: see
    // IsCreated), -1 when the worker cannot start, -2 after 4000 ms.
    int Open(const char* path, int dvFlag, int fieldOrder) override;
    void Close() override { StopWorker(); }
    int GetVideoMediaType(AM_MEDIA_TYPE* mt) override;
    int GetState() override;
    int Run(float rate) override;
    int Pause() override;
    int Rewind() override;
    int Stop() override;
    int AttachPlaceholder() override;
    int Attach(CComponent* clip, CompPlayerBind* bind, double positionMs) override;
    int Seek(int64_t position, int waitMs, int mode, int flag) override;
    // Current position and stop (both 100 ns) in the two outputs.
    int GetPosition(int64_t* current, double* stop) override;
    int SetLayerMode(int v) override;

    // ---- frames ----
    int GetFrame(MixFrame** out, int64_t time, int64_t end, int64_t) override;
    int GetFrameOrPlanes(MixFrame** out, int64_t time, int64_t end,
                         const tagPlanes420** planes) override;
    int MakeArgbPicture(MixFrame* frame) override;
    void SetPlanesWelcome(bool welcome) override;
    int ReleaseFrame(MixFrame* frame) override;
    int OnVideoSample(IMediaSample* sample, int typeChanged) override;
    int ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) override;
    SourceEffects& Effects() { return m_effects; }
    int CopyEffects(const CComponent* clip) override { return m_effects.CopyFrom(clip); }

    // The grabber callback (context: the source).
    static HRESULT ForwardSampleToSource(IMediaSample* sample, int typeChanged, void* context);

    // ---- diagnostics ----
    int IsCreated() const { return m_created.load(); }
    int VideoStreams() const { return m_videoStreams; }
    int IsStill() const { return m_still; }
    int UsesSplitterSource() const { return m_lavGraph; }
    uint32_t MediaFormat() const { return m_mediaFormat; }  // tag of the decoded pictures
    int NoDuration() const { return m_durationUnknown; }
    int64_t MediaDuration() const { return m_mediaDuration; }
    double FrameMs() const { return m_frameMs; }
    int SwapMode() const { return m_swapMode; }
    int FilledSlots();
    // How many locks of the ring (its own and its slots') GetFrame holds right now.
    int RingLocksHeldByMixer();
    // The end (timeline ms) of the latest picture waiting in the ring.
    double DecodedUntilMs();
    int DroppedSamples() const { return m_dropped.load(); }
    int RefusedSamples() const { return m_refused.load(); }
    // The swap mode of the field-swap filter for the DV flag, reverse flag
    // and the clip's field order.
    static int FieldSwapMode(int dvFlag, int reverse, int fieldOrder);

protected:
    int64_t PlayedPosition() override { return m_samplePosition.load(); }
    double CurrentMediaTime() override { return m_presentation.load(); }

private:
    const SourceOptions m_options;
    // graph (worker)
    int BuildGraph();
    void ReleaseGraph();
    int BuildImage(const wchar_t* name);
    int BuildAvi();
    int BuildSplitterSource();
    int BuildRendered();
    int KeepRenderedVideo();
    void RemoveAudioRenderers();
    int ConnectTail(IPin* video, bool direct, bool fieldSwap);
    uint32_t PreferredFormat(int mediaWidth, int mediaHeight) const;
    hx::ComPtr<IBaseFilter> AddFilter(const CLSID& clsid, const wchar_t* name);
    void SaveGraph();
    void ReadTiming();
    void LoadEffectImage();

    // Posts a transport command (its ticket in value2) that leaves the
    // source in state `leaves`; PostWait's answer.
    int PostTransport(int code, int waitMs, int leaves, CCmdProc* cmd = nullptr);
    void TransportDone(const CCmdProc& c);

    // commands (worker)
    int DoAttach(CComponent* clip, CompPlayerBind* bind, double positionMs);
    int DoRun(float rate);
    void DoPause();
    void DoStop();
    HRESULT DoSeek(int64_t position, int mode);
    void DoPositions(CCmdProc& c);

    // ring
    void SetUpRing();
    void FreeRing();
    void EmptyRing();
    // Whether the timeline time (100 ns) lies inside the clip's window and a
    // whole frame inside the media at rate; the ring's lock held.
    bool InsideMedia(int64_t time, double rate) const;
    // Writes one picture of the media at mediaMs (negative: a picture of no
    // time, as the missing media's): replace empties the other slots. 0; -1
    // when no slot was free; -2 when the picture was refused.
    // sample: where data lies, when a slot may take the sample's buffer
    // instead of a copy of the picture. data may be null for a sample that
    // carries its picture by reference (SamplePicture.h).
    int WritePicture(const uint8_t* data, int64_t length, double mediaMs, bool replace,
                     IMediaSample* sample = nullptr);
    // The clip's window, with the times of the pictures decoded for the old one moved along.
    int CopyClipWindow(const CompPlayerBind* bind) override;
    bool HasPictureAt(int64_t time) override;
    int FillSlot(SourceFrameSlot& slot, const uint8_t* data, int64_t length, IMediaSample* sample);
    // Takes a 4:2:0 picture of w x h by trading the slot's buffer for the
    // sample's; false (nothing changed) when the sample cannot trade.
    bool TradePlanes(SourceFrameSlot& slot, IMediaSample* sample, const uint8_t* data,
                     int64_t length, int w, int h);
    // Keeps a direct picture apart from what the clip's effects make of it
    // (its lock held).
    void KeepDirectPicture(SourceFrameSlot& slot, bool effects);
    // Where a slot's 4:2:0 planes are (its lock held); none when it holds no planes.
    static tagPlanes420 SlotPlanes(const SourceFrameSlot& slot);
    // The slot lets go of the decoder's picture it held (its lock held).
    static void DropHeldPicture(SourceFrameSlot& slot);
    SourceFrameSlot* SlotOf(MixFrame* frame);
    // Copies a planar 4:2:0 picture as it is into the input buffer.
    int CopyPlanes(GpuCpuBuffer* in, const uint8_t* data, int64_t length, int w, int h);
    // Writes black planes into a never written slot whose pictures would be
    // kept as planes; false when its pictures would not be.
    bool FillBlankPlanes(SourceFrameSlot& slot);
    // Makes the 32-bit picture of a slot holding only planes (its lock held); 0 or -1.
    int ConvertPlanes(SourceFrameSlot& slot);
    // Asks a sample callback waiting for room in the ring to give up (the
    // request code), wakes it and waits for it as WaitCallbackIdle does.
    int PushCallbackOut(int request, int maxMs);
    double Rate() const;
    // Whether the frame's picture is made opaque when it is converted.
    bool ClearsAlpha(const MixFrame& frame) const;
    // Makes a never-written slot's picture black on the CPU where it fills
    // the output as it is; false (nothing done) where the GPU pass must.
    bool FillBlankPicture(MixFrame& frame) const;

    // graph (worker only)
    hx::ComPtr<IGraphBuilder> m_graph;
    hx::ComPtr<IMediaControl> m_control;
    hx::ComPtr<IMediaSeeking> m_seeking;
    hx::ComPtr<IMediaEventEx> m_events;
    hx::ComPtr<IBaseFilter> m_swapFilter;
    hx::ComPtr<IBaseFilter> m_grabber;
    std::vector<hx::ComPtr<IBaseFilter>> m_filters;
    int m_lavGraph = 0;
    int m_mjpg = 0;
    int m_still = 0;
    int m_mediaKind = 0;
    int m_videoOff = 0;
    int m_exportMode = 0;
    int m_swapMode = 0;

    // The grabber's connection, copied when the graph was built: the mixer's
    // and streaming threads never ask a pin.
    CMediaType m_connectedType;
    bool m_haveType = false;
    uint32_t m_mediaFormat = 0;  // tag of the decoded pictures
    int m_mediaWidth = 0, m_mediaHeight = 0;

    std::atomic<int> m_created{0};
    std::atomic<int> m_state{0};  // reported state: 0, 1, 2
    std::atomic<int> m_graphState{0};
    std::atomic<int> m_pausePending{0};
    // A run posted during an output frame and not taken by the worker yet:
    // the source counts as playing.
    std::atomic<int> m_runPosted{0};
    // Transport commands (run, pause, rewind) carry a ticket. Until the worker
    // has run the last one asked for, the source reports the state that one
    // leaves it in: a pause still queued behind a slow graph change reads as
    // cued, so a caller does not stop and cue the source again (each stop
    // flushes the picture being decoded, and on a loaded machine the next
    // one came before any picture did).
    std::mutex m_transportMutex;
    std::atomic<int64_t> m_transportAsked{0};
    // The last idle word given (SetInactive): a queued word that a later one
    // overtook is not applied.
    std::atomic<int64_t> m_inactiveWord{0};
    // The word of the idle command the worker took last (applied or passed
    // over): equal to m_inactiveWord when none is queued.
    std::atomic<int64_t> m_inactiveTaken{0};
    // Layer mode commands posted and not yet run (one never run, as when the
    // worker's queue is discarded, keeps this above 0: every later ask is
    // then posted, as all were before).
    std::atomic<int> m_layerModeQueued{0};
    std::atomic<int64_t> m_transportDone{0};
    std::atomic<int> m_askedState{0};
    int m_dvFlag = 0;
    int m_fieldOrder = 0;
    int64_t m_mediaDuration = 0;
    std::atomic<double> m_presentation{0};  // 100 ns, timeline scale
    std::atomic<double> m_seekMedia{0};  // 100 ns, media
    std::atomic<int64_t> m_samplePosition{0};
    int64_t m_stopPosition = -1;
    // The position the worker read last: what a caller gets when the worker does
    // not answer in time.
    std::atomic<int64_t> m_cachedCurrent{0}, m_cachedStop{0};
    float m_clipAspectX = 16, m_clipAspectY = 9;
    float m_mediaAspect = 0;
    int m_aspectMode = 0;

    SourceEffects m_effects;
    SourceFrameRing* m_ring = nullptr;
    hx::Event m_frameReady{true, false};
    // Set whenever a slot may have become free (the mixer passed pictures
    // over, the ring was emptied) or a callback is asked to give up: the
    // streaming thread waiting for room wakes at once instead of polling.
    hx::Event m_room{false, false};
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_refused{0};
    // The mixer's last ask took planes: pictures that need no work but a
    // conversion stay as planes until it composes them (one conversion of
    // a dissolve's result instead of one per layer).
    // Welcome until an ask says otherwise: the first pictures of a CPU mix
    // then never make their 32-bit pages resident.
    std::atomic<bool> m_planesWelcome{true};
    // Pictures readied as planes while they were welcome are made 32-bit on
    // the worker once they are not (the worker's command, never the
    // mixer's frame).
    void ConvertReadiedPlanes();
    std::atomic<bool> m_awaitSegmentStart{false};
    // The position of the flushing seek whose first picture has not come yet
    // (-1: none).
    std::atomic<int64_t> m_seekInFlight{-1};
};
