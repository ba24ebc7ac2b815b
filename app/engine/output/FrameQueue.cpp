#include "app/engine/output/FrameQueue.h"
#include "app/engine/StartWaits.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "app/frames/MixAllocator.h"
#include "app/engine/PlayKernel.h"
#include "app/engine/PostDeadline.h"
#include "app/engine/mixer/MultiGraphMixer.h"
#include "common/core/Timecode.h"
#include "platform/core/Clock.h"
#include "platform/core/Pages.h"
#include "platform/dshow/SampleTrade.h"
#include "plugins/framework/MixDevice.h"

namespace {

// One frame at the program's timecode rate (ms).
double ProgramFrameMs() {
    if (DefaultFrameRate != 0) return 1000.0 / DefaultFrameRate;
    CTimecode tc;
    tc.SetFrame(1);
    return tc.GetMs();
}

uint8_t* AllocAligned(int64_t bytes) {
    return AllocTradeBlock(static_cast<size_t>(bytes), 32);
}

// Signalled whenever a player hands its mixers a kernel (QueueKernelsChanged).
std::mutex g_KernelMutex;
std::condition_variable g_KernelChanged;

// Waits up to ms for the kernel of the queue's mixer: it may be attached a
// moment after the device started pulling. A wait that runs out its bound is
// counted on the queue: the kernel came without waking the pull, or not at all.
PlayKernel* WaitKernel(FrameQueueBase& queue, QueueMixer* mixer, int ms) {
    PlayKernel* k = mixer->QueueKernel();
    if (k) return k;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> l(g_KernelMutex);
    while (!(k = mixer->QueueKernel())) {
        if (g_KernelChanged.wait_until(l, until) == std::cv_status::timeout) {
            ++queue.m_nKernelWaitsOut;
            return mixer->QueueKernel();
        }
    }
    return k;
}

void TraceLost(const EngineReport* report, const char* what, PlayKernel* kernel, int lost) {
    PlayStatus status{};
    kernel->GetStatus(&status);
    CTimecode tc;
    tc.SetMs(status.videoPosition);
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s lost during Play at Time:%s  Cause:Empty Buffer ---Tot Lost %d---\r\n", what,
                  tc.ToString().c_str(), lost);
    (report ? *report : EngineReport{}).Trace(line, 20);
}

}  // namespace

void QueueKernelsChanged() {
    { std::lock_guard<std::mutex> l(g_KernelMutex); }
    g_KernelChanged.notify_all();
}

int QueueMixer::DeliverLast(FrameSlot* slot, IMediaSample* sample, unsigned changed) {
    DeliverFrame(&slot->frame, sample, 0);
    return PushPreview(&slot->frame, sample, changed);
}

// ---- slots ---------------------------------------------------------------------------

FrameSlot::~FrameSlot() {
    FreeBuffers();
    frame.CloseLock();
}

void FrameSlot::FreeBuffers() {
    if (frame.data == bufferA) frame.data = nullptr;
    std::free(bufferA);
    bufferA = nullptr;
    capacityA = used = 0;
}

void FrameSlot::ClearHeader() {
    sequence = start = end = 0;
    used = 0;
    ringIndex = 0;
}

void PictureSpares::Put(uint8_t* picture, int64_t bytes) {
    if (!picture) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_pictures.emplace_back(picture, bytes);
}

uint8_t* PictureSpares::Take(int64_t bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    uint8_t* found = nullptr;
    for (auto it = m_pictures.begin(); it != m_pictures.end();) {
        if (!found && it->second == bytes) {
            found = it->first;
            it = m_pictures.erase(it);
        } else if (it->second != bytes) {
            std::free(it->first);
            it = m_pictures.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

void PictureSpares::FreeAll() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& p : m_pictures) std::free(p.first);
    m_pictures.clear();
}

size_t PictureSpares::Count() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pictures.size();
}

void FrameSlot::ForgetPictureTail(int64_t keep) {
    if (!pictureTailUsed || !bufferA || keep < 0 || keep >= capacityA) return;
    hx::releasePages(bufferA, size_t(keep), size_t(capacityA));
    pictureTailUsed = false;
}

uint8_t* FrameSlot::Picture(int64_t bytes) {
    if (bytes <= 0) return nullptr;
    if (capacityA < bytes) {
        uint8_t* grown = spares ? spares->Take(bytes) : nullptr;
        if (!grown) grown = AllocAligned(bytes);
        if (!grown) return nullptr;
        if (frame.data == bufferA) frame.data = nullptr;
        std::free(bufferA);
        bufferA = grown;
        capacityA = bytes;
        pictureTailUsed = true;
    }
    return bufferA;
}

bool TradeSlotPicture(FrameSlot& slot, IMediaSample* sample, int64_t bytes) {
    MixFrame& f = slot.frame;
    if (!sample || !f.data || f.data != slot.bufferA || bytes <= 0 || slot.capacityA != bytes ||
        f.dataCapacity != bytes || sample->GetSize() != bytes)
        return false;
    BYTE* buffer = slot.bufferA;
    if (!TradeSampleBuffer(sample, &buffer, static_cast<LONG>(bytes))) return false;
    if (slot.spares) {
        // The entry is not read again: the next entry composed takes the
        // buffer, which no longer waits in this one for the ring to come round.
        slot.spares->Put(buffer, bytes);
        slot.bufferA = nullptr;
        slot.capacityA = 0;
    } else {
        slot.bufferA = buffer;
        slot.pictureTailUsed = true;
    }
    return true;
}

// ---- ring and filler -----------------------------------------------------------------

FrameQueueBase::FrameQueueBase(bool video) : m_bVideo(video) {
    if (video)
        for (FrameSlot& s : m_Slots) s.spares = &m_Spares;
}

FrameQueueBase::~FrameQueueBase() {
    m_filler.finish(3000);
}

// The slot a look finds; when there is none, waits up to ms for the ring to
// change (a slot written or read, the ring dropped or resized) and looks again.
template <class Look>
FrameSlot* FrameQueueBase::LookAndWait(Look look, int ms) {
    std::unique_lock<std::mutex> l(m_RingLock);
    FrameSlot* slot = look();
    if (slot || ms <= 0) return slot;
    m_RingChanged.wait_for(l, std::chrono::milliseconds(ms),
                           [&] { return (slot = look()) != nullptr; });
    return slot;
}

FrameSlot* FrameQueueBase::GetWriteSlot(int ms) {
    return LookAndWait(
        [this]() -> FrameSlot* {
            const int n = m_nRingSize;
            if (n <= 0 || (m_nWrite + 1) % n == m_nRead) return nullptr;
            return &m_Slots[m_nWrite];
        },
        ms);
}

FrameSlot* FrameQueueBase::GetReadSlot(int ms) {
    return LookAndWait(
        [this]() -> FrameSlot* {
            if (m_nRingSize <= 0 || m_nRead == m_nWrite) return nullptr;
            return &m_Slots[m_nRead];
        },
        ms);
}

void FrameQueueBase::RingChanged() {
    m_RingChanged.notify_all();
}

int FrameQueueBase::AdvanceWrite() {
    int w;
    {
        std::lock_guard<std::mutex> g(m_RingLock);
        const int n = m_nRingSize;
        if (n <= 0 || (m_nWrite + 1) % n == m_nRead) return -1;
        w = m_nWrite = (m_nWrite + 1) % n;
    }
    RingChanged();
    return w;
}

int FrameQueueBase::AdvanceRead() {
    int r;
    {
        std::lock_guard<std::mutex> g(m_RingLock);
        const int n = m_nRingSize;
        if (n <= 0 || m_nRead == m_nWrite) return -1;
        r = m_nRead = (m_nRead + 1) % n;
    }
    RingChanged();
    return r;
}

void FrameQueueBase::DropQueued() {
    {
        std::lock_guard<std::mutex> g(m_RingLock);
        m_nWrite = m_nRead;
    }
    RingChanged();
}

void FrameQueueBase::DropQueuedForPull() {
    {
        std::lock_guard<std::mutex> g(m_RingLock);
        if (m_nRead >= std::min(m_nRingSize.load(), kPullSlots)) m_nRead = 0;
        m_nWrite = m_nRead;
    }
    RingChanged();
}

void FrameQueueBase::KeepNext() {
    {
        std::lock_guard<std::mutex> g(m_RingLock);
        const int n = m_nRingSize;
        if (n > 0) m_nWrite = (m_nRead + 1) % n;
    }
    RingChanged();
}

int FrameQueueBase::ReadyCount() {
    std::lock_guard<std::mutex> g(m_RingLock);
    const int n = m_nRingSize;
    if (n <= 0) return 0;
    return ((std::max(m_nWrite, 0) - m_nRead) % n + n) % n;
}

void FrameQueueBase::StartFiller() {
    if (m_filler.running()) return;
    m_Consumed.reset();
    m_nRenderedByPull = 0;
    m_nLost = 0;
    m_nSequence = 0;
    m_nPulls = 0;
    m_nServedPulls = 0;
    m_filler.start(
        [this](hx::Event& stop) {
            // A pull that saw no buffering may still be rendering its entry.
            { std::lock_guard<std::mutex> wait(m_SelfRenderLock); }
            DropQueued();
            // A frame made: the next one at once (the ring's room and the
            // pacing against the other queue are the only brakes). Nothing
            // made (no kernel yet, or no room for 50 ms): a short rest.
            while (!stop.wait(FillOne() ? 0 : static_cast<uint32_t>(FillerWaitMs()))) {}
            DropQueued();
        },
        m_bVideo ? "VideoFiller" : "AudioFiller");
}

bool FrameQueueBase::WaitMade(int count, std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> l(m_RingLock);
    return m_RingChanged.wait_until(
        l, until, [&] { return m_nSequence.load() >= count || !m_filler.running(); });
}

void FrameQueueBase::StopFiller() {
    // Let one more device pull complete before the ring goes away.
    if (m_filler.running()) {
        m_Consumed.reset();
        m_Consumed.wait(m_bVideo ? 100 : 50);
    }
    // A late filler still writes into the ring the caller may free next:
    // it is waited for (and logged), never left running.
    m_filler.finish(3000);
    m_nSequence = 0;
    m_nPulls = 0;
}

// One frame (or block) into the write slot: the kernel's times for it, the
// sources readied, the mixer's composition, then the kernel moves on.
bool FrameQueueBase::FillOne() {
    QueueMixer* mx = mixer();
    PlayKernel* kernel = mx ? mx->QueueKernel() : nullptr;
    if (!kernel) return false;
    FrameSlot* slot = GetWriteSlot(50);
    if (!slot) return false;
    int w;
    {
        std::lock_guard<std::mutex> g(m_RingLock);
        w = std::max(m_nWrite, 0);
    }
    double start = 0, end = 0;
    const int64_t began = hx::hiresNowNs();
    // No clip source holds the output back longer than the frame being built may wait:
    // the outputs show the frames queued before it first, so a late source may take all
    // but one of those frames' time (before the outputs start, at a play's first
    // frames, the whole queue's), and at least this frame's. A source later than that
    // shows its last picture for this frame (the source traces it).
    std::optional<PostDeadline> deadline;
    if (m_bVideo && m_fDuration > 0) {
        const int queued = m_nPulls.load() == 0 ? m_nRingSize.load() : ReadyCount();
        const int64_t frames = std::max(1, queued - 1);
        deadline.emplace(began + static_cast<int64_t>(m_fDuration) * 100 * frames);
    }
    if (m_bVideo) {
        kernel->GetVideoTime(&start, &end);
        kernel->PrepareVideoFrame();
        slot->ringIndex = w;
    } else {
        kernel->GetAudioTime(&start, &end);
        kernel->PrepareAudioFrame();
    }
    slot->sequence = m_nSequence;
    slot->start = static_cast<int64_t>(start);
    slot->end = static_cast<int64_t>(end);
    mx->RenderFrame(slot, 0, slot->start, slot->end);
    // Counted before the entry is published: whoever the ring's change wakes
    // (WaitFirstFrames) sees the count with it.
    ++m_nSequence;
    AdvanceWrite();
    if (m_bVideo) {
        if (VideoQueueObserver* o = Observer())
            o->Filled(slot->start, slot->end, hx::hiresNowNs() - began);
        deadline.reset();
        kernel->AdvanceVideoFrame();
    } else {
        kernel->AdvanceAudioFrame();
        kernel->TraceSaturation();
    }
    // Before Pace, whose word wakes the prefill wait.
    if (m_nPrefill && ReadyCount() >= m_nRingSize - 2) m_nPrefill = 0;
    Pace();
    return true;
}

void FrameQueueBase::Pace() {
    if (m_fRunningTotal < 0) m_fRunningTotal = 0;
    if (m_pOtherTotal && m_pPace) {
        // Ahead of the other queue: wait until it catches up (it says so each time it moves
        // on), at most an eighth of the lead and never more than 100 ms.
        const double lead = m_fRunningTotal - m_pOtherTotal->load();
        if (lead > 0) {
            const auto most = std::chrono::microseconds(
                static_cast<int64_t>(std::min(lead / 80000.0, 100.0) * 1000));
            std::unique_lock<std::mutex> l(m_pPace->mutex);
            m_pPace->moved.wait_for(l, most, [&] {
                return m_pOtherTotal->load() >= m_fRunningTotal || m_filler.stopEvent().isSet();
            });
        }
    }
    m_fRunningTotal += m_fDuration;
    if (m_pOwnTotal) m_pOwnTotal->store(m_fRunningTotal);
    if (m_pPace) {
        { std::lock_guard<std::mutex> l(m_pPace->mutex); }
        m_pPace->moved.notify_all();
    }
}

// ---- video -----------------------------------------------------------------------------

// The filler uses this queue's own members: it is waited for here, before
// they go, not only by the base's thread member afterwards.
VideoFrameQueue::~VideoFrameQueue() {
    m_filler.finish(3000);
}

int64_t VideoFrameQueue::Pull(IMediaSample* sample, int changed, void* context) {
    auto* q = static_cast<VideoFrameQueue*>(context);
    const int d = static_cast<int>(ProgramFrameMs());
    QueueMixer* mx = q ? q->mixer() : nullptr;
    if (!mx) return 0;
    PlayKernel* kernel = WaitKernel(*q, mx, 1600);
    if (!kernel) return 0;
    const bool exporting = kernel->m_nExportFlag != 0;
    std::unique_lock<std::mutex> selfRender(q->m_SelfRenderLock);
    if (!q->m_nBuffered) {
        // Without a filler nothing else reads the ring: an entry left in it
        // (kept by code 5 on a cue) is never delivered and would fill a ring
        // of 2 for good, so that no pull rendered again.
        q->DropQueuedForPull();
        FrameSlot* slot = q->GetWriteSlot(exporting ? 4000 : 10);
        if (!slot) return 0;
        int w;
        {
            std::lock_guard<std::mutex> g(q->m_RingLock);
            w = std::max(q->m_nWrite, 0);
        }
        q->AdvanceWrite();
        double t0 = 0, t1 = 0;
        kernel->GetVideoTime(&t0, &t1);
        kernel->PrepareVideoFrame();
        slot->sequence = q->m_nSequence;
        slot->ringIndex = w;
        mx->RenderFrame(slot, 0, static_cast<int64_t>(t0), 0);
        ++q->m_nSequence;
        if (exporting) q->m_nFirstPull = 0;
        kernel->SetVideoOutputTime(0, static_cast<int64_t>(t0), static_cast<int64_t>(t1));
        if (q->m_nFirstPull == 0) mx->DeliverLast(slot, sample, static_cast<unsigned>(changed));
        q->AdvanceRead();
        q->m_nFirstPull = 0;
        ++q->m_nRenderedByPull;
        kernel->AdvanceVideoFrame();
        return 0;
    }
    selfRender.unlock();
    q->m_nFirstPull = 1;
    FrameSlot* slot = q->GetReadSlot(d);
    if (VideoQueueObserver* o = q->Observer()) o->Pulled(slot != nullptr);
    if (!slot) {
        TraceLost(q->m_pReport, "VFrame", kernel, ++q->m_nLost);
    } else {
        kernel->SetVideoOutputTime(0, slot->start, slot->end);
        // Read once: a held entry is shown again by the next pull, so its
        // picture has to stay in it.
        const bool hold = q->m_nHold.load() != 0;
        if (hold) {
            mx->DeliverFrame(&slot->frame, sample, 0);
            mx->PushPreview(&slot->frame, sample, static_cast<unsigned>(changed));
        } else {
            mx->DeliverLast(slot, sample, static_cast<unsigned>(changed));
            q->AdvanceRead();
        }
    }
    ++q->m_nPulls;
    q->m_Consumed.set();
    ++q->m_nServedPulls;
    return 0;
}

// ---- audio -----------------------------------------------------------------------------

AudioFrameQueue::~AudioFrameQueue() {
    m_filler.finish(3000);
}

int AudioFrameQueue::FillerWaitMs() const {
    return std::max(5, static_cast<int>(ProgramFrameMs() / 5));
}

int AudioFrameQueue::AllocateBuffers(int count) {
    std::lock_guard<std::mutex> g(m_RingLock);
    count = std::clamp(count, 0, kSlots);
    for (int i = count; i < kSlots; ++i) {
        m_Slots[i].FreeBuffers();
        m_Slots[i].ClearHeader();
    }
    int ok = 0;
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        FrameSlot& s = m_Slots[i];
        if (!s.bufferA || s.capacityA < m_nBlockBytes) {
            uint8_t* fresh = AllocAligned(m_nBlockBytes);
            if (!fresh) {
                failed = true;
                break;
            }
            if (s.bufferA) {
                std::memcpy(fresh, s.bufferA, static_cast<size_t>(s.capacityA));
                if (s.frame.data == s.bufferA) s.frame.data = fresh;
                std::free(s.bufferA);
            } else {
                s.ClearHeader();
            }
            s.bufferA = fresh;
            s.capacityA = m_nBlockBytes;
        }
        ++ok;
    }
    m_nRingSize = ok;
    return failed ? -1 : 0;
}

int64_t AudioFrameQueue::Pull(IMediaSample* sample, int changed, void* context) {
    auto* q = static_cast<AudioFrameQueue*>(context);
    const double d = ProgramFrameMs();
    QueueMixer* mx = q ? q->mixer() : nullptr;
    if (!mx) return 0;
    PlayKernel* kernel = WaitKernel(*q, mx, 2000);
    if (!kernel) return 0;
    const bool exporting = kernel->m_nExportFlag != 0;
    std::unique_lock<std::mutex> selfRender(q->m_SelfRenderLock);
    if (!q->m_nBuffered) {
        q->DropQueued();  // as for video: nothing else reads the ring
        FrameSlot* slot = q->GetWriteSlot(10);
        if (!slot) return 0;
        q->AdvanceWrite();
        double t0 = 0, t1 = 0;
        kernel->GetAudioTime(&t0, &t1);
        kernel->PrepareAudioFrame();
        slot->sequence = q->m_nSequence;
        mx->RenderFrame(slot, 0, static_cast<int64_t>(t0), static_cast<int64_t>(t1));
        ++q->m_nSequence;
        mx->DeliverFrame(&slot->frame, sample, 0);
        mx->PushPreview(&slot->frame, sample, static_cast<unsigned>(changed));
        q->AdvanceRead();
        kernel->AdvanceAudioFrame();
        kernel->TraceSaturation();
        return 0;
    }
    selfRender.unlock();
    FrameSlot* slot = q->GetReadSlot(exporting ? 200 : static_cast<int>(d));
    if (!slot) {
        TraceLost(q->m_pReport, "AFrame", kernel, ++q->m_nLost);
    } else {
        if (q->m_nBuffered == 1) kernel->SetAudioOutputTime(0, slot->start, slot->end);
        if (!q->m_nPrefill) {
            mx->DeliverFrame(&slot->frame, sample, static_cast<unsigned>(changed));
            mx->PushPreview(&slot->frame, sample, static_cast<unsigned>(changed));
        }
        if (!q->m_nHold) q->AdvanceRead();
    }
    ++q->m_nPulls;
    q->m_Consumed.set();
    ++q->m_nServedPulls;
    return 0;
}

// ---- control -----------------------------------------------------------------------------

FrameQueueControl::FrameQueueControl(EngineReport report,
                                     std::shared_ptr<const VideoQueueWatch> watch)
    : m_Report(std::move(report)),
      m_pWatch(std::move(watch)),
      m_pVideo(new VideoFrameQueue),
      m_pAudio(new AudioFrameQueue) {
    m_pVideo->m_pReport = m_pAudio->m_pReport = &m_Report;
    m_pVideo->m_pWatch = m_pWatch.get();
}

FrameQueueControl::~FrameQueueControl() {
    StopAll();
    delete m_pVideo;
    delete m_pAudio;
}

int FrameQueueControl::Init(int setting, const CDeviceModeData* mode) {
    if (RingSizeForSetting(setting) == 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Prebuffer setting %d is outside 0 to 4: the default setting 2 is used.",
                      setting);
        m_Report.Message(text);
        setting = kDefaultPrebufferSetting;
    }
    m_nSetting = setting;
    m_nRingSize = RingSizeForSetting(setting);
    m_fAudioTotal = 0;
    m_fVideoTotal = 0;
    m_nBuffering = 0;
    m_nRequested = 0;
    if (mode) m_Mode.data = *mode;
    for (FrameQueueBase* q :
         {static_cast<FrameQueueBase*>(m_pVideo), static_cast<FrameQueueBase*>(m_pAudio)}) {
        q->m_nSetting = setting;
        q->m_Mode = m_Mode;
        q->m_fRunningTotal = 0;
    }
    m_pVideo->m_fDuration = m_Mode.data.frameDurationB;
    m_pAudio->m_fDuration = m_Mode.data.frameDurationC;
    m_pVideo->m_pOwnTotal = &m_fVideoTotal;
    m_pVideo->m_pOtherTotal = &m_fAudioTotal;
    m_pAudio->m_pOwnTotal = &m_fAudioTotal;
    m_pAudio->m_pOtherTotal = &m_fVideoTotal;
    m_pVideo->m_pPace = m_pAudio->m_pPace = &m_Pace;
    {
        m_pVideo->DropQueued();
        // Each video entry holds a whole picture: large ones get fewer entries.
        m_pVideo->m_nRingSize = VideoRingSize(setting, m_Mode.data.width, m_Mode.data.height,
                                              m_Mode.data.frameDurationB);
    }
    m_pAudio->AllocateBuffers(m_nRingSize);
    if (m_Control.running()) return 0;
    m_Started.reset();
    m_Commands.Open();
    if (!m_Control.start([this](hx::Event& stop) { ControlLoop(stop); }, "QueueControl")) {
        m_Commands.CloseAndDiscard();
        return -1;
    }
    return m_Started.wait(hx::engineStartWaitMs(4000)) ? 0 : -1;
}

void FrameQueueControl::StopThreads() {
    // A late control thread still runs commands on the queues: it is waited
    // for (and traced) before the commands and fillers go.
    if (m_Control.running() && !m_Control.finish(6000))
        m_Report.Trace("StopBuffControlProcess ERROR \r\r\n", 10);
    m_Commands.CloseAndDiscard();
    m_pVideo->StopFiller();
    m_pAudio->StopFiller();
}

void FrameQueueControl::DetachMixers() {
    StopThreads();
    m_pVideo->SetMixer(nullptr);
    m_pAudio->SetMixer(nullptr);
}

int FrameQueueControl::StopAll() {
    StopThreads();
    for (FrameSlot& s : m_pVideo->m_Slots) s.FreeBuffers();
    for (FrameSlot& s : m_pAudio->m_Slots) s.FreeBuffers();
    m_pVideo->m_Spares.FreeAll();
    m_pVideo->m_nRingSize = 0;
    m_nBuffering = 0;
    m_nRequested = 0;
    return 0;
}

void FrameQueueControl::ControlLoop(hx::Event& stop) {
    m_Started.set();
    for (;;) {
        const int r = hx::waitAny({&stop, &m_Commands.CommandEvent()}, 40);
        if (r == 0) break;
        if (r == 1) m_Commands.RunPending([this](CCmdProc& c) { return Execute(c); });
    }
    m_pVideo->DropQueued();
    m_pAudio->DropQueued();
    DoStopBuffering();
    m_nRequested = 0;
    m_Commands.CloseAndDiscard();
}

int FrameQueueControl::Execute(CCmdProc& c) {
    switch (c.code) {
    case kCmdStartBuffering:
        DoStartBuffering(c.arg);
        c.result = 0;
        return 1;
    case kCmdStopBuffering:
        DoStopBuffering();
        c.result = 0;
        return 1;
    case kCmdKeepNext:
        m_pVideo->KeepNext();
        m_pAudio->KeepNext();
        c.result = 0;
        return 1;
    case kCmdLostFrames: c.result = m_pVideo->m_nLost; return 1;
    case kCmdSync: return 1;
    case kCmdVideoOutput:
    case kCmdAudioOutput: {
        const bool video = c.code == kCmdVideoOutput;
        FrameQueueBase* q = video ? static_cast<FrameQueueBase*>(m_pVideo) : m_pAudio;
        q->SetMixer(static_cast<QueueMixer*>(c.mixer));
        if (auto* device = static_cast<MixDevice*>(c.device)) {
            if (video)
                device->SetVideoCallback(&VideoFrameQueue::Pull, m_pVideo);
            else
                device->SetAudioCallback(&AudioFrameQueue::Pull, m_pAudio);
        }
        c.result = 0;
        return 1;
    }
    default: return 0;
    }
}

void FrameQueueControl::DoStartBuffering(int prefill) {
    m_fVideoTotal = 0;
    m_fAudioTotal = 0;
    for (FrameQueueBase* q :
         {static_cast<FrameQueueBase*>(m_pVideo), static_cast<FrameQueueBase*>(m_pAudio)}) {
        q->m_nPrefill = prefill;
        q->m_fRunningTotal = 0;
        q->m_nHold = 1;
        q->m_nBuffered = 1;  // before the filler: no pull renders by itself from here on
        q->StartFiller();
    }
    m_nBuffering = 1;
    if (prefill) {
        // Each filled frame moves its filler on (Pace): look again then, for up to 20 s.
        std::unique_lock<std::mutex> l(m_Pace.mutex);
        m_Pace.moved.wait_for(l, std::chrono::seconds(20),
                              [&] { return !m_pVideo->m_nPrefill || !m_pAudio->m_nPrefill; });
    }
    m_pVideo->m_nHold = 0;
    m_pAudio->m_nHold = 0;
}

void FrameQueueControl::DoStopBuffering() {
    for (FrameQueueBase* q :
         {static_cast<FrameQueueBase*>(m_pVideo), static_cast<FrameQueueBase*>(m_pAudio)}) {
        q->StopFiller();
        q->m_fRunningTotal = 0;
        q->m_nBuffered = 0;
        q->m_nLost = 0;
        q->m_nRenderedByPull = 0;
    }
    m_nBuffering = 0;
}

int FrameQueueControl::PostCommand(CCmdProc* command) {
    if (!m_Control.running()) return -1;
    return m_Commands.Post(command);
}

int FrameQueueControl::StartBuffering(int prefill) {
    if (!m_Control.running()) return -1;
    // Noted before the command runs: a Pause or a Play right after this one must see the
    // state asked for, not the one the control thread has not left yet.
    m_nRequested = 1;
    CCmdProc c;
    c.code = kCmdStartBuffering;
    c.arg = prefill;
    return PostCommand(&c);
}

int FrameQueueControl::StopBuffering() {
    m_nRequested = 0;
    CCmdProc c;
    c.code = kCmdStopBuffering;
    return PostCommand(&c);
}

bool FrameQueueControl::WaitCommandsDone(uint32_t ms) {
    CCmdProc c;
    c.code = kCmdSync;
    c.waitMs = static_cast<int>(ms);
    return PostCommand(&c) == 1;
}

bool FrameQueueControl::WaitFirstFrames(uint32_t ms) {
    if (!m_nRequested.load()) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The commands run on the control thread: once those posted before have
    // run, the queue has its mixer and the filler runs, counting from 0.
    if (!WaitCommandsDone(ms)) return false;
    if (!m_nBuffering.load() || !m_pVideo->mixer()) return true;
    return m_pVideo->WaitMade(std::max(1, m_pVideo->m_nRingSize.load() - 1), end);
}

int FrameQueueControl::KeepNextFrame() {
    CCmdProc c;
    c.code = kCmdKeepNext;
    return PostCommand(&c);
}

int FrameQueueControl::GetLostFrames() {
    CCmdProc c;
    c.code = kCmdLostFrames;
    c.waitMs = 40;
    if (PostCommand(&c) == 1) return c.result;
    return m_pVideo ? m_pVideo->m_nLost.load() : 0;
}

int FrameQueueControl::SetVideoOutput(MixDevice* device, QueueMixer* mixer) {
    CCmdProc c;
    c.code = kCmdVideoOutput;
    c.device = device;
    c.mixer = mixer;
    return PostCommand(&c);
}

int FrameQueueControl::SetAudioOutput(MixDevice* device, QueueMixer* mixer) {
    CCmdProc c;
    c.code = kCmdAudioOutput;
    c.device = device;
    c.mixer = mixer;
    return PostCommand(&c);
}

int FrameQueueControl::GetFillPercent() {
    if (!m_pVideo) return 0;
    const int n = m_pVideo->m_nRingSize;
    if (n <= 2) return 0;
    const int ready = m_pVideo->ReadyCount();
    const int p = static_cast<int>(static_cast<float>(ready) / (n - 2) * 100 + 0.5f);
    return std::clamp(p, 0, 100);
}
