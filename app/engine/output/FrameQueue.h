// The output frame queues. Between the mixers, which compose a video frame
// or mix an audio block on request, and an output device, whose streaming
// threads pull one sample at a time, each output player puts one
// FrameQueueControl: a ring of prepared frames and a ring of prepared audio
// blocks, each with a filler thread that asks the play kernel for the next
// frame's time, has the mixer render it into the ring and advances the
// kernel. The device's pull callbacks take the oldest ready entry and have
// the mixer deliver it into the device's sample.
//
// Buffered mode: the fillers run ahead by up to the ring size, and a pull
// that finds the ring empty loses the frame (counted and traced). On-demand
// mode (buffering off, and always before buffering starts): no filler runs;
// each pull renders its frame inside the device's callback. A command thread
// serialises the switches between the modes and the binding of devices.
//
// Every output kind's frame is read back once, as it is composed, into its
// queue entry's own picture: a window output's pull hands it to the device's
// sample (an entry delivered for the last time trades buffers with the
// sample through IHxSampleBufferTrade, which the memory allocator's samples
// answer; a held entry is copied), a frame device (ProcessFrame) and a grab
// read it there, and outputs that show the mix from the GPU (monitor
// windows, previews) also find it in the layer mixer's queue slot of the
// entry. The per-frame passes run on the fillers (or in the device's pull
// when not buffering): the kernel's PrepareVideoFrame/PrepareAudioFrame
// start, stop and seek the sources through the player.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/engine/CmdProc.h"
#include "app/engine/EngineReport.h"
#include "common/media/MixFrame.h"
#include "common/model/DeviceMode.h"
#include "platform/core/Thread.h"
#include "platform/dshow/Interfaces.h"

class MixDevice;
class PlayKernel;
struct FrameSlot;

// What a queue needs of its mixer. The video and audio mixers implement it.
class QueueMixer {
public:
    virtual ~QueueMixer() = default;
    // The kernel the mixer plays for (null until one is set).
    virtual PlayKernel* QueueKernel() = 0;
    // Composes the frame (or mixes the block) of [start, end) into the slot.
    virtual int RenderFrame(FrameSlot* slot, int flags, int64_t start, int64_t end) = 0;
    // Puts a composed frame into the device's sample.
    virtual int DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned value) = 0;
    // Hands the frame to the preview and auxiliary outputs.
    virtual int PushPreview(MixFrame* frame, IMediaSample* sample, unsigned value) = 0;
    // Both of the above for an entry that is not delivered again: its picture
    // may go into the sample by trading buffers with it instead of a copy
    // (the entry then keeps the sample's former buffer for its next frame).
    virtual int DeliverLast(FrameSlot* slot, IMediaSample* sample, unsigned changed);
    // Bytes of picture the mixer holds of its own for its deliveries, beside
    // the queue's entries.
    virtual size_t OwnPictureBytes() const { return 0; }
};

// Pictures a video ring's entries gave up and the next entry composed takes:
// the buffers the device's sample handed back in trades. An entry traded for
// the last time is not read again, and the sample's former buffer it gets in
// return would only be written by the entry's next frame; kept in the slot
// it would sit idle while the ring goes round (with the picture the sample
// shows, the ring's pictures would be one more than the entries that hold a
// frame). Shared by the filler (or a pull that composes its own entry) and
// the pull that trades.
class PictureSpares {
public:
    PictureSpares() = default;
    ~PictureSpares() { FreeAll(); }
    PictureSpares(const PictureSpares&) = delete;
    PictureSpares& operator=(const PictureSpares&) = delete;
    void Put(uint8_t* picture, int64_t bytes);
    // A picture of exactly bytes (what a trade asks), or null; spares of
    // another size (a mode changed) are freed on the way.
    uint8_t* Take(int64_t bytes);
    void FreeAll();
    size_t Count();

private:
    std::mutex m_lock;
    std::vector<std::pair<uint8_t*, int64_t>> m_pictures;
};

// One ring entry: a header and the frame record.
struct FrameSlot {
    int64_t sequence = 0;
    int64_t start = 0;  // 100 ns
    int64_t end = 0;
    int64_t capacityA = 0;  // bytes of bufferA
    int64_t used = 0;
    uint8_t* bufferA = nullptr;
    int64_t ringIndex = 0;
    MixFrame frame;
    // Where a trade leaves the sample's former buffer and where Picture looks
    // first (a video ring's; null: the buffer stays in the entry).
    PictureSpares* spares = nullptr;

    FrameSlot() = default;
    ~FrameSlot();
    FrameSlot(const FrameSlot&) = delete;
    FrameSlot& operator=(const FrameSlot&) = delete;
    void FreeBuffers();
    void ClearHeader();
    // Buffer A with room for at least bytes (a video entry's own picture):
    // a spare of that size, else grown once (not cleared: the caller writes
    // the whole picture), kept until the buffers are freed or it is traded
    // away. Null when out of memory.
    uint8_t* Picture(int64_t bytes);
    // Whether the picture's pages beyond a kept set of planes may hold
    // memory (a 32-bit frame was written, or the buffer changed hands).
    bool pictureTailUsed = true;
    // Gives the pages of the picture past its first keep bytes back to the
    // system when they may hold memory; they read as zeros when next used.
    void ForgetPictureTail(int64_t keep);
};

// Puts an entry's picture (its own buffer, frame.data, bytes long) into the
// device's sample by trading buffers with it instead of copying: the sample
// takes the picture, the entry the sample's former buffer of the same length
// for its next frame (or the ring's spares, when the entry has them: bufferA
// is then null), and frame.data keeps referring to the picture where the
// sample holds it (the caller points it back at bufferA once the delivery is
// over). Only for an entry that is not delivered again. False, with nothing
// changed, where the sample cannot trade or the lengths differ.
bool TradeSlotPicture(FrameSlot& slot, IMediaSample* sample, int64_t bytes);

// How the two fillers of one output keep pace: each says when it has moved on.
struct QueuePace {
    std::mutex mutex;
    std::condition_variable moved;
};

// What a benchmark or a test sees of the video queues as they run: each device
// pull (served from the ring or lost) and each frame the filler made.
class VideoQueueObserver {
public:
    virtual ~VideoQueueObserver() = default;
    // On the device's streaming thread: a frame handed over, or none ready.
    virtual void Pulled(bool delivered) = 0;
    // On the filler: the frame of [start, end) (100 ns) took ns to make.
    virtual void Filled(int64_t start, int64_t end, int64_t ns) = 0;
};
// Where the video queues made with it report to, read at each pull and fill
// (null: nowhere). The observer outlives the plays it watches.
struct VideoQueueWatch {
    std::atomic<VideoQueueObserver*> observer{nullptr};
};

// Wakes the device pulls that wait for their mixer's kernel: a player calls it
// after it handed its mixers a kernel.
void QueueKernelsChanged();

// The ring and the filler thread both queues share.
class FrameQueueBase {
public:
    static constexpr int kSlots = 128;

    explicit FrameQueueBase(bool video);
    virtual ~FrameQueueBase();
    FrameQueueBase(const FrameQueueBase&) = delete;
    FrameQueueBase& operator=(const FrameQueueBase&) = delete;

    // The slot at the write index unless the ring is full; waits up to ms
    // for room (woken by the ring's changes).
    FrameSlot* GetWriteSlot(int ms);
    // The oldest ready slot unless the ring is empty; the same waiting rule.
    FrameSlot* GetReadSlot(int ms);
    int AdvanceWrite();  // the new write index, -1 when full
    int AdvanceRead();  // the new read index, -1 when empty
    void DropQueued();  // write index = read index
    // DropQueued for a frame rendered by the device's pull (no filler): the
    // pulls take the first kPullSlots entries in turn, so that an output
    // standing still holds those pictures (and the layer mixer's targets of
    // those entries) rather than a picture in every entry of the ring; the
    // rest are made once buffering fills them. Two entries, as the smallest
    // ring has: the entry just delivered is never the one rendered next.
    static constexpr int kPullSlots = 2;
    void DropQueuedForPull();
    void KeepNext();  // write index = read index + 1
    int ReadyCount();

    void StartFiller();
    void StopFiller();
    bool FillerRunning() const { return m_filler.running(); }
    // Waits until the running filler has made count frames since it started
    // (or has ended); false when the time came first.
    bool WaitMade(int count, std::chrono::steady_clock::time_point until);
    // Once per filled frame: waits while this queue runs ahead of the other.
    void Pace();

    QueueMixer* mixer() const { return m_mixer.load(); }
    void SetMixer(QueueMixer* mixer) { m_mixer.store(mixer); }

    std::atomic<QueueMixer*> m_mixer{nullptr};
    std::atomic<int> m_nRingSize{0};
    int m_nRead = 0, m_nWrite = 0;
    std::atomic<int> m_nSequence{0};
    std::atomic<int> m_nLost{0};
    std::atomic<int> m_nRenderedByPull{0};
    // Device pulls that waited their whole bound for the mixer's kernel.
    std::atomic<int> m_nKernelWaitsOut{0};
    std::atomic<int> m_nPulls{0}, m_nServedPulls{0};
    std::atomic<int> m_nPrefill{0}, m_nHold{0}, m_nBuffered{0}, m_nFirstPull{0};
    int m_nSetting = 0;
    CDeviceMode m_Mode;
    double m_fRunningTotal = 0;
    double m_fDuration = 0;  // one frame or block, 100 ns
    std::atomic<double>* m_pOtherTotal = nullptr;
    std::atomic<double>* m_pOwnTotal = nullptr;
    QueuePace* m_pPace = nullptr;  // shared with the other queue
    const EngineReport* m_pReport = nullptr;  // its control's
    const VideoQueueWatch* m_pWatch = nullptr;  // its control's (null: none)
    VideoQueueObserver* Observer() const { return m_pWatch ? m_pWatch->observer.load() : nullptr; }
    hx::Event m_Consumed{true, false};
    // Held by a device pull that renders its entry itself (no buffering):
    // a filler starting up waits it out, so the two never share an entry.
    std::mutex m_SelfRenderLock;
    // Before the slots: they may name it until they go. A video ring's only.
    PictureSpares m_Spares;
    FrameSlot m_Slots[kSlots];

protected:
    // One frame or block into the ring; false when nothing was made.
    bool FillOne();
    // The filler's rest after a pass that made nothing.
    virtual int FillerWaitMs() const = 0;

    // Wakes the waits for a slot: called after every change of the ring's indices.
    void RingChanged();
    template <class Look>
    FrameSlot* LookAndWait(Look look, int ms);

    std::mutex m_RingLock;
    std::condition_variable m_RingChanged;
    hx::Thread m_filler;
    const bool m_bVideo;
};

class VideoFrameQueue : public FrameQueueBase {
public:
    VideoFrameQueue() : FrameQueueBase(true) {}
    ~VideoFrameQueue() override;
    // The device's pull (context: the queue).
    static int64_t Pull(IMediaSample* sample, int mediaTypeChanged, void* queue);

protected:
    int FillerWaitMs() const override { return 1; }
};

class AudioFrameQueue : public FrameQueueBase {
public:
    AudioFrameQueue() : FrameQueueBase(false) {}
    ~AudioFrameQueue() override;
    static int64_t Pull(IMediaSample* sample, int mediaTypeChanged, void* queue);
    // Buffers of block bytes for the first count slots; the count that got
    // one becomes the ring size. 0, or -1 when an allocation failed.
    int AllocateBuffers(int count);
    int m_nBlockBytes = 192000;

protected:
    int FillerWaitMs() const override;
};

class FrameQueueControl {
public:
    // Command codes of the control thread.
    enum : int {
        kCmdStartBuffering = 2,
        kCmdStopBuffering = 3,
        kCmdKeepNext = 5,
        kCmdLostFrames = 9,
        kCmdSync = 10,  // does nothing: its answer says every earlier command has run
        kCmdVideoOutput = 12,
        kCmdAudioOutput = 13,
    };

    // report: where the queues' traces and messages go; watch: who sees the
    // video queue run (none: nobody).
    explicit FrameQueueControl(EngineReport report = {},
                               std::shared_ptr<const VideoQueueWatch> watch = {});
    ~FrameQueueControl();
    FrameQueueControl(const FrameQueueControl&) = delete;
    FrameQueueControl& operator=(const FrameQueueControl&) = delete;

    // Sizes the rings for the prebuffer setting (0..4: 2, 8, 16, 32, 48
    // entries; the video ring fewer for large pictures, see VideoRingSize),
    // allocates the audio buffers and starts the control thread.
    // A setting outside 0..4 is refused with a message and the default 2 is
    // used instead. 0, or -1 when the control thread did not start.
    int Init(int setting, const CDeviceModeData* mode);
    int StopAll();
    // Stops the control thread and the fillers and forgets both mixers, so
    // that nothing of the queues calls a mixer any more: a player does this
    // before it closes and deletes its mixers. The rings stay as they are.
    void DetachMixers();

    // Posts a command to the control thread: 1 done, -1 failed or not
    // waited for (or no thread), -2 time-out.
    int PostCommand(CCmdProc* command);
    int StartBuffering(int prefill);
    int StopBuffering();
    int KeepNextFrame();
    int GetLostFrames();
    int SetVideoOutput(MixDevice* device, QueueMixer* mixer);
    int SetAudioOutput(MixDevice* device, QueueMixer* mixer);
    // Ready video frames in percent of the usable ring; 0 for rings of 2 or less.
    int GetFillPercent();
    // The buffering state last asked for (StartBuffering, StopBuffering): what the transport
    // sees at once, though the control thread applies it a little later.
    int IsBuffering() const { return m_nRequested.load(); }
    // The state the control thread has applied so far.
    int BufferingApplied() const { return m_nBuffering.load(); }
    // Waits up to ms until every command posted before has run; false on time-out.
    bool WaitCommandsDone(uint32_t ms);
    // Waits up to ms until the buffering asked for has started and its video
    // filler has composed a ring of frames (every entry once): the first
    // frames of a play may take far longer than a frame period (sources'
    // first pictures, an engine's first use of its buffers), and an output
    // whose clock started at once would pull into an empty ring and lose
    // them. True at once when buffering is off or the queue has no mixer;
    // false on time-out.
    bool WaitFirstFrames(uint32_t ms);
    int RingSize() const { return m_nRingSize; }
    int Setting() const { return m_nSetting; }

    VideoFrameQueue* Video() { return m_pVideo; }
    AudioFrameQueue* Audio() { return m_pAudio; }

private:
    // Stops the control thread (dropping pending commands) and both fillers.
    void StopThreads();
    void ControlLoop(hx::Event& stop);
    int Execute(CCmdProc& command);
    void DoStartBuffering(int prefill);
    void DoStopBuffering();

    CmdQueue m_Commands;
    hx::Thread m_Control;
    hx::Event m_Started{false};
    std::atomic<double> m_fAudioTotal{0}, m_fVideoTotal{0};
    int m_nSetting = 0;
    std::atomic<int> m_nBuffering{0};
    std::atomic<int> m_nRequested{0};
    QueuePace m_Pace;
    int m_nRingSize = 0;
    CDeviceMode m_Mode;
    const EngineReport m_Report;
    const std::shared_ptr<const VideoQueueWatch> m_pWatch;
    VideoFrameQueue* m_pVideo;
    AudioFrameQueue* m_pAudio;
};
