#include "app/engine/sources/VidSubgraph.h"
#include "app/engine/StartWaits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/engine/CompPlayerBind.h"
#include "app/engine/PostDeadline.h"
#include "app/engine/sources/SourcePicture.h"
#include "common/core/TraceLog.h"
#include "common/model/Component.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "gpu-effects/EffectParams.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "platform/core/Pages.h"
#include "platform/core/StageTimes.h"
#include "platform/dshow/SampleTrade.h"

namespace {

// Owner tags of a ring slot's lock: the streaming thread writing a picture
// into it, the mixer reading the picture it was handed, the worker making a
// readied picture 32-bit.
constexpr int kSlotWriterTag = 0;
constexpr int kSlotReaderTag = 2;
constexpr int kSlotConverterTag = 3;
// The longest a live frame waits for its own picture (cut to what the frame may wait).
constexpr int kOwnPictureWaitMs = 500;
// The longest a wake of a started source holds the output's frame (cut to what is left
// of the frame).
constexpr int kWakeWaitMs = 40;

void traceVideo(const char* format, const std::string& text, int level) {
    char line[700];
    std::snprintf(line, sizeof line, format, text.c_str());
    AddTrace(line, 1, level);
}

}  // namespace

VidSubgraph::VidSubgraph(SourceOptions options) : m_options(std::move(options)) {}

VidSubgraph::~VidSubgraph() {
    StopWorkerBeforeFree();  // its last act releases the graph and the ring
    FreeRing();
}

double VidSubgraph::Rate() const {
    const float r = m_rate.load();
    return r > 0 ? r : 1.0;
}

HRESULT VidSubgraph::ForwardSampleToSource(IMediaSample* sample, int typeChanged, void* context) {
    if (!context) return S_OK;
    try {
        static_cast<MixSource*>(context)->OnVideoSample(sample, typeChanged);
        return S_OK;
    } catch (...) {
        return -1;
    }
}

// ---- opening (caller's thread) and creating (worker) ----

int VidSubgraph::Open(const char* path, int dvFlag, int fieldOrder) {
    if (!path) return E_POINTER;
    m_fieldMode = dvFlag;
    m_dvFlag = dvFlag;
    m_fieldOrder = fieldOrder;
    CreateConverterInstance(24);
    m_path = path;
    m_name = path;
    return StartWorkerAndWait();
}

int VidSubgraph::OnWorkerStart() {
    m_created.store(0);
    m_state.store(0);
    m_presentation.store(0);
    m_samplePosition.store(0);
    m_stopPosition = -1;
    const int r = BuildGraph();
    if (r != 0) return r;
    SetUpRing();
    m_created.store(1);
    LoadEffectImage();
    return 0;
}

int VidSubgraph::OnWorkerStop() {
    PushCallbackOut(1, 100);
    ReleaseGraph();
    try {
        m_effects.Chain().ReleaseEffectImage(*this);
    } catch (...) {}
    FreeRing();
    m_created.store(0);
    return 0;
}

// ---- the ring ----

namespace {

// Gives the whole pages inside a picture buffer back to the system: they
// read as zero again and cost no memory until written. For a picture that is
// not current and will be written whole before it is read.
void ReleasePicturePages(GpuCpuBuffer* b) {
    if (b && b->iCpuBytes > 0) hx::releasePages(b->pCpuPixels, 0, size_t(b->iCpuBytes));
}

}  // namespace

void VidSubgraph::SetUpRing() {
    if (!m_ring) m_ring = new SourceFrameRing();
    CMediaType fixed;
    const AM_MEDIA_TYPE* mt = &m_connectedType;
    if (m_mediaMissing || !m_haveType) {
        // A picture of 720 x 576 in 32 bits for the default picture.
        fixed.SetType(&MEDIATYPE_Video);
        fixed.SetSubtype(&MEDIASUBTYPE_RGB32);
        fixed.SetFormatType(&FORMAT_VideoInfo2);
        VIDEOINFOHEADER2 v{};
        v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        v.bmiHeader.biWidth = 720;
        v.bmiHeader.biHeight = 576;
        v.bmiHeader.biPlanes = 1;
        v.bmiHeader.biBitCount = 32;
        fixed.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
        fixed.SetSampleSize(720 * 576 * 4);
        mt = &fixed;
    }
    for (SourceFrameSlot& s : m_ring->slots) {
        s.frame.fieldMode = m_fieldOrder;
        // 3 x 3 buffers of up to the media size, zero as allocated: a page
        // becomes resident only once a picture is written into it, so a
        // buffer a slot never uses costs no memory.
        PrepareFrame(mt, &s.frame, m_fieldOrder);
        std::free(s.tradedPlanes);
        s.tradedPlanes = nullptr;
        s.tradedBytes = 0;
        s.planesTraded = false;
        DropHeldPicture(s);
        s.directKept = false;
        s.blank = true;
        if (s.frame.sourceTag == kTagRGB32) s.frame.sourceTag = kTagARGB32;
        if (m_mjpg) s.frame.sourceTag = kTagRGB32;
        if (m_mediaMissing || !m_haveType) s.frame.sourceTag = kTagARGB32;
        s.sequence = m_ring->nextSequence++;
        s.startMs = s.endMs = 0;
    }
}

void VidSubgraph::FreeRing() {
    SourceFrameRing* ring = m_ring;
    if (!ring) return;
    m_ring = nullptr;
    for (SourceFrameSlot& s : ring->slots) {
        std::free(s.tradedPlanes);
        s.tradedPlanes = nullptr;
        // The decoder may be gone already: its picture lives on until here.
        DropHeldPicture(s);
        try {
            FreeFrameBuffers(&s.frame);
            s.frame.Reset();
        } catch (...) {}
        s.frame.CloseLock();
        s.lock.Close();
    }
    ring->lock.Close();
    delete ring;
}

// The pictures decoded for the clip's old window (cued ahead of the clip, or
// parked in it) move with it: a clip moved, or trimmed at its start, keeps its
// source, and playing, the mix takes the picture nearest each frame by these
// times. Left at the old times, it showed a picture frames away from the
// clip's own (the one decoded for where the clip was), or none at all where
// they all lay past the clip's new end.
int VidSubgraph::CopyClipWindow(const CompPlayerBind* bind) {
    SourceFrameRing* ring = m_ring;
    if (!bind || !ring) return MixSubGraph::CopyClipWindow(bind);
    CLockGuard g(ring->lock, 2);
    const double shift = (bind->start - m_timelineIn) - (bind->inPoint - m_mediaIn) / Rate();
    MixSubGraph::CopyClipWindow(bind);
    if (shift != 0)
        for (SourceFrameSlot& s : ring->slots)
            if (s.startMs != 0 || s.endMs != 0) {
                s.startMs += shift;
                s.endMs += shift;
            }
    return 0;
}

bool VidSubgraph::HasPictureAt(int64_t time) {
    SourceFrameRing* ring = m_ring;
    if (!ring || m_videoStreams == 0 || m_mediaMissing || m_durationUnknown) return true;
    CLockGuard g(ring->lock, 5);
    for (const SourceFrameSlot& s : ring->slots)
        if (s.sequence != 0 && !(s.lock.IsHeld() && s.lock.OwnerTag() == kSlotWriterTag) &&
            s.startMs * 10000 <= double(time) + 1 && double(time) < s.endMs * 10000 - 1)
            return true;
    return false;
}

// The clip window is read under the ring's lock, which a change of it takes.
bool VidSubgraph::InsideMedia(int64_t time, double rate) const {
    if (m_mediaDuration <= 0 || rate <= 0) return false;
    const double timelineMs = double(time) / 10000;
    if (timelineMs < m_timelineIn || timelineMs >= m_timelineOut) return false;
    const double mediaMs = m_mediaIn + (timelineMs - m_timelineIn) * rate;
    return mediaMs >= 0 && (mediaMs + m_frameMs) * 10000 <= double(m_mediaDuration);
}

void VidSubgraph::EmptyRing() {
    if (!m_ring) return;
    {
        CLockGuard g(m_ring->lock, 2);
        for (SourceFrameSlot& s : m_ring->slots) s.startMs = s.endMs = 0;
        m_ring->filled = 0;
    }
    m_room.set();
}

int VidSubgraph::PushCallbackOut(int request, int maxMs) {
    m_callbackRequest.store(request);
    m_room.set();
    return WaitCallbackIdle(request, maxMs);
}

int VidSubgraph::FilledSlots() {
    if (!m_ring) return 0;
    CLockGuard g(m_ring->lock, 5);
    return m_ring->filled;
}

int VidSubgraph::RingLocksHeldByMixer() {
    if (!m_ring) return 0;
    int held = m_ring->lock.IsHeld() && m_ring->lock.OwnerTag() == 5 ? 1 : 0;
    for (const SourceFrameSlot& s : m_ring->slots)
        held += s.lock.IsHeld() && s.lock.OwnerTag() == kSlotReaderTag ? 1 : 0;
    return held;
}

double VidSubgraph::DecodedUntilMs() {
    if (!m_ring) return 0;
    CLockGuard g(m_ring->lock, 5);
    double until = 0;
    for (const SourceFrameSlot& s : m_ring->slots)
        if (s.sequence != 0) until = std::max(until, s.endMs);
    return until;
}

// A picture's times on the timeline come from the clip's window as it is when
// the picture is written, under the ring's lock, which a change of the window
// takes too (CopyClipWindow): a picture is never stamped with a window that
// was already left.
int VidSubgraph::WritePicture(const uint8_t* data, int64_t length, double mediaMs, bool replace,
                              IMediaSample* sample) {
    SourceFrameRing* ring = m_ring;
    if (!ring || (!data && !sample) || length < 1) return -2;
    ring->lock.Lock(replace ? 2 : 1);
    if (!replace && ring->filled >= ring->slotCount) {
        ring->lock.Unlock();
        return -1;
    }
    double startMs = 0, endMs = 0;
    if (mediaMs >= 0) {
        const double r = Rate();
        startMs = m_timelineIn + (mediaMs - m_mediaIn) / r;
        endMs = startMs + (r > 1 ? m_frameMs : m_frameMs / r);
    }
    SourceFrameSlot* victim = &ring->slots[0];
    for (SourceFrameSlot& s : ring->slots)
        if (s.sequence < victim->sequence) victim = &s;
    victim->lock.Lock(kSlotWriterTag);
    victim->sequence = ++ring->nextSequence;
    victim->startMs = startMs;
    victim->endMs = endMs;
    if (replace) {
        for (SourceFrameSlot& s : ring->slots)
            if (&s != victim) s.startMs = s.endMs = 0;
        ring->filled = 1;
    } else {
        ++ring->filled;
    }
    ring->lock.Unlock();
    const int r = FillSlot(*victim, data, length, sample);
    if (r == 0) {
        victim->blank = false;
    } else if (victim->blank) {
        // A failed fill may have written part of a picture: a slot without
        // one stays black.
        ClearBuffer(victim->frame.gpuBuffer3);
        ClearBuffer(victim->frame.gpuBuffer);
        ClearBuffer(victim->frame.gpuBuffer2);
    }
    victim->lock.Unlock();
    if (r != 0) {
        // The slot holds no picture: it is the first to go again.
        CLockGuard g(ring->lock, 1);
        victim->startMs = victim->endMs = 0;
        victim->sequence = 0;
        ring->filled = std::max(0, ring->filled - 1);
        return -2;
    }
    // No pause after a write: a full ring holds the streaming thread in the
    // sample callback's retry loop, and until then it decodes ahead at full
    // speed.
    return 0;
}

int VidSubgraph::CopyPlanes(GpuCpuBuffer* in, const uint8_t* data, int64_t length, int w, int h) {
    const int64_t bytes = PictureBytes(pixmill::kFmtI420, w, h);
    if (bytes == 0 || length < bytes || bytes > in->iCpuBytes) return -1;
    std::memcpy(in->pCpuPixels, data, size_t(bytes));
    MarkCpuChanged(in);
    return 0;
}

bool VidSubgraph::TradePlanes(SourceFrameSlot& slot, IMediaSample* sample, const uint8_t* data,
                              int64_t length, int w, int h) {
    const int64_t bytes = PictureBytes(pixmill::kFmtI420, w, h);
    BYTE* held = nullptr;
    if (!sample || bytes <= 0 || length < bytes || FAILED(sample->GetPointer(&held)) ||
        held != data)
        return false;
    const int64_t size = sample->GetSize();
    if (size < bytes) return false;
    if (slot.tradedPlanes && slot.tradedBytes != size) {
        std::free(slot.tradedPlanes);
        slot.tradedPlanes = nullptr;
    }
    if (!slot.tradedPlanes) {
        // Aligned at least as any allocator's samples are.
        slot.tradedPlanes = AllocTradeBlock(static_cast<size_t>(size), 64);
        slot.tradedBytes = size;
    }
    BYTE* buffer = slot.tradedPlanes;
    if (!TradeSampleBuffer(sample, &buffer, static_cast<LONG>(size))) return false;
    // The sample's picture is the slot's now; the slot's former buffer goes
    // back to the decoder for a later picture.
    slot.tradedPlanes = buffer;
    slot.planesTraded = true;
    return true;
}

void VidSubgraph::KeepDirectPicture(SourceFrameSlot& slot, bool effects) {
    // A picture written straight into the frame is not made again for the
    // next output frame (a paused clip shows one picture for as long as it
    // is paused), but the effects exchange the frame's buffers and leave
    // their result as its picture: run again on that result, an invert would
    // undo itself every other frame, and a removed effect would stay. So the
    // picture is kept in the input buffer (a direct picture no longer needs
    // what that held) the first time effects work on it, and every frame
    // after starts from it.
    MixFrame& f = slot.frame;
    GpuCpuBuffer* in = f.gpuBuffer3;
    GpuCpuBuffer* out = f.gpuBuffer;
    const int64_t bytes = int64_t(std::abs(f.width)) * std::abs(f.height) * 4;
    if (!in || !in->pCpuPixels || !out || !out->pCpuPixels || bytes <= 0 || bytes > in->iCpuBytes ||
        bytes > out->iCpuBytes)
        return;
    if (slot.directKept) {
        std::memcpy(out->pCpuPixels, in->pCpuPixels, size_t(bytes));
        MarkCpuChanged(out);
        if (slot.directOpaque) MarkCpuOpaque(out);
        // With the effects gone the picture stays as written from now on:
        // no copy each frame until effects come back.
        if (!effects) slot.directKept = false;
    } else if (effects) {
        std::memcpy(in->pCpuPixels, out->pCpuPixels, size_t(bytes));
        slot.directKept = true;
        slot.directOpaque = CpuPixelsOpaque(*out);
    }
}

tagPlanes420 VidSubgraph::SlotPlanes(const SourceFrameSlot& slot) {
    tagPlanes420 p{};
    if (const hx::HeldPicture& held = slot.heldPicture) {
        for (int i = 0; i < 3; ++i) {
            p.plane[i] = held->data[i];
            p.stride[i] = held->stride[i];
        }
        return p;
    }
    const GpuCpuBuffer* in = slot.frame.gpuBuffer3;
    const uint8_t* base = slot.planesTraded ? slot.tradedPlanes : in ? in->pCpuPixels : nullptr;
    if (!base) return p;
    // One unpadded block: luma, then U and V of half the width and height.
    const int w = std::abs(slot.frame.sourceWidth), h = std::abs(slot.frame.sourceHeight);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    p.plane[0] = base;
    p.plane[1] = base + int64_t(w) * h;
    p.plane[2] = p.plane[1] + int64_t(cw) * ch;
    p.stride[0] = w;
    p.stride[1] = p.stride[2] = cw;
    return p;
}

void VidSubgraph::DropHeldPicture(SourceFrameSlot& slot) {
    slot.heldPicture.reset();  // the codec's frame goes back to its pool
    slot.shownPlanes = tagPlanes420{};
}

int VidSubgraph::FillSlot(SourceFrameSlot& slot, const uint8_t* data, int64_t length,
                          IMediaSample* sample) {
    const hx::StageTimer timer(hx::Stage::Conversion);
    MixFrame& f = slot.frame;
    f.startTime = static_cast<int64_t>(slot.startMs);
    f.stopTime = static_cast<int64_t>(slot.endMs);
    GpuCpuBuffer* in = f.gpuBuffer3;
    const int w = std::abs(f.sourceWidth), h = std::abs(f.sourceHeight);
    if (!in || !in->pCpuPixels || (w == 0 && h == 0)) return -1;
    const uint32_t format = f.sourceTag;
    // A sample shorter than its picture is refused: nothing past its data
    // is ever read.
    if (length < PictureBytes(format, w, h)) {
        m_refused.fetch_add(1);
        return -1;
    }
    CPixmill* conv = Converter();
    slot.direct = false;
    slot.directKept = false;
    slot.planar = false;
    slot.planesTraded = false;
    DropHeldPicture(slot);
    const bool plain = f.gpuBuffer && f.gpuBuffer->pCpuPixels && f.fieldMode == 0 &&
        m_fieldMode == 0 && m_aspectMode == 0 && Rate() == 1.0;
    const int ow = std::abs(f.width), oh = std::abs(f.height);
    const bool cpuScale = plain && (ow != w || oh != h) && m_options.scaleOnCpu &&
        int64_t(ow) * oh * 4 <= f.gpuBuffer->iCpuBytes &&
        (format == kTagARGB32 || int64_t(w) * h * 4 <= in->iCpuBytes);
    const bool gpuYuv =
        conv && CPixmill::IsConversionSupportedInGPU(format, f.fieldMode, m_fieldMode) && !cpuScale;
    const bool keepPlanes = !gpuYuv && plain && ow == w && oh == h && format == pixmill::kFmtI420 &&
        m_planesWelcome.load();
    // A picture the sample carries by reference is kept as it is by a slot
    // that holds planes; every other use reads the sample's bytes, which the
    // sample makes as they are asked for.
    hx::HeldPicture held = !data && keepPlanes ? SamplePicture(sample) : nullptr;
    if (held && (held->width != w || held->height != h)) held = nullptr;
    if (!data && !held) {
        BYTE* bytes = nullptr;
        if (!sample || FAILED(sample->GetPointer(&bytes)) || !bytes) {
            m_refused.fetch_add(1);
            return -1;
        }
        data = bytes;
    }
    // YUV the GPU converts goes up as planes, converted in the shader: the
    // CPU does no RGB conversion and the upload is smaller. A picture scaled
    // here is finished here instead.
    if (gpuYuv) {
        if (IsPlanarFormat(format)) return CopyPlanes(in, data, length, w, h);
        // Packed 4:2:2 is split into planes.
        if (int64_t(w) * h * 2 > in->iCpuBytes) return -1;
        const tagPicProps p{format, w, h, 0};
        if (conv->Img_YuvToPlane(data, in->pCpuPixels, &p, m_fieldMode) != pixmill::kSOk) return -1;
        MarkCpuChanged(in);
        return 0;
    }
    // A picture that needs no scaling, cropping or field work is written
    // straight into the frame's current picture, which the mixer uploads as
    // it is: no conversion pass on the GPU, no second copy.
    GpuCpuBuffer* target = in;
    if (keepPlanes) {
        // Kept as planes for a mixer composing on the CPU: a dissolve of two
        // such pictures blends the planes and converts once, and a picture
        // shown alone is converted straight into the mix. Less than half the
        // bytes of a 32-bit picture are held in the slot: the decoder's own
        // picture, or its bytes taken or copied from the sample.
        if (held)
            slot.heldPicture = std::move(held);
        else if (!TradePlanes(slot, sample, data, length, w, h) &&
                 CopyPlanes(in, data, length, w, h) != 0)
            return -1;
        slot.direct = true;
        slot.planar = true;
        // The 32-bit picture written before the mixer took planes (the first
        // pictures, the blank one) would otherwise stay resident for nothing.
        if (slot.argbPages) ReleasePicturePages(f.gpuBuffer);
        slot.argbPages = false;
        return 0;
    }
    if (plain && ow == w && oh == h) {
        target = f.gpuBuffer;
        slot.direct = true;
        slot.argbPages = true;
    } else if (cpuScale) {
        // Scaled here, on the streaming thread, from the decoded picture
        // into the output size: far cheaper than a GPU pass where the GPU is
        // emulated, and done ahead of the mixer. Other formats are turned
        // into ARGB in the input buffer first.
        const uint8_t* argb = data;
        int srcHeight = f.sourceHeight;
        if (format != kTagARGB32) {
            if (ConvertPictureToArgb(conv, data, length, format, w, f.sourceHeight, in->pCpuPixels,
                                     w, h) != 0) {
                m_refused.fetch_add(1);
                return -1;
            }
            argb = in->pCpuPixels;
            srcHeight = h;  // bottom-up, as the conversion writes it
        }
        const tagPicProps sp{kTagARGB32, w, srcHeight, 0};
        const tagPicProps dp{kTagARGB32, ow, oh, 0};
        CPixmill local;
        CPixmill* c = conv ? conv : &local;
        if (c->Img_Resize(argb, f.gpuBuffer->pCpuPixels, &sp, &dp, nullptr, nullptr, eResizeLinear,
                          nullptr) != pixmill::kSOk)
            return -1;
        slot.direct = true;
        slot.argbPages = true;
        MarkCpuChanged(f.gpuBuffer);
        // Scaling mixes opaque pixels into opaque pixels.
        if (CPixmill::ConvertsToOpaque(format)) MarkCpuOpaque(f.gpuBuffer);
        return 0;
    }
    if (int64_t(w) * h * 4 > target->iCpuBytes) return -1;
    uint8_t* px = target->pCpuPixels;
    if (ConvertPictureToArgb(conv, data, length, format, w, f.sourceHeight, px, w, h) != 0) {
        m_refused.fetch_add(1);
        return -1;
    }
    bool opaque = CPixmill::ConvertsToOpaque(format);
    if (m_durationUnknown && !opaque) {
        // A still whose alpha is all 0 carries no alpha at all.
        const size_t n = size_t(w) * h;
        bool none = true;
        for (size_t i = 0; i < n && none; ++i) none = px[i * 4 + 3] == 0;
        if (none)
            for (size_t i = 0; i < n; ++i) px[i * 4 + 3] = 255;
        opaque = none;
    }
    MarkCpuChanged(target);
    // The mixer then composes the picture without looking for translucent pixels.
    if (opaque) MarkCpuOpaque(target);
    return 0;
}

SourceFrameSlot* VidSubgraph::SlotOf(MixFrame* frame) {
    if (!m_ring || !frame) return nullptr;
    for (SourceFrameSlot& s : m_ring->slots)
        if (&s.frame == frame) return &s;
    return nullptr;
}

// ---- samples (streaming thread) ----

int VidSubgraph::OnVideoSample(IMediaSample* sample, int) {
    const int request = m_callbackRequest.load();
    if (request == 1 || request == 2 || !sample || !m_ring) return 0;
    REFERENCE_TIME s = 0, e = 0;
    if (FAILED(sample->GetTime(&s, &e))) s = e = 0;
    if (s < 0 && e < 1) return 0;
    // A picture the sample carries by reference is not asked for as bytes
    // here: the slot may keep it as it is (FillSlot).
    const bool byReference = SamplePicture(sample) != nullptr;
    BYTE* data = nullptr;
    if (!byReference) sample->GetPointer(&data);
    const LONG size = sample->GetSize();
    // The data length, never the buffer size, bounds what is read.
    const LONG length = std::min(sample->GetActualDataLength(), size);
    if ((!data && !byReference) || size < 1 || length < 1) return 0;

    const double r = Rate();
    const int state = GetState();
    int budget = r < 1 ? static_cast<int>(40 / r + 2000) : 2000;
    if (state != 2) budget = 20;
    if (m_mediaMissing) budget = 10;

    // After a flushing seek, pictures of the old position still on their way
    // are passed over until the new position's first picture (stream time
    // within its first frame) arrives.
    const bool segmentStart = s < std::max<int64_t>(1, static_cast<int64_t>(m_frameMs * 10000));
    if (m_awaitSegmentStart.load()) {
        if (!segmentStart) return 0;
        m_awaitSegmentStart.store(false);
        m_seekInFlight.store(-1);
        s = 0;
    }
    const double mediaMs = (m_seekMedia.load() + static_cast<double>(s)) / 10000;
    m_callbackBusy.store(1);
    if ((r > 1 && state == 2) || s < 1) {
        if (WritePicture(data, length, mediaMs, true, sample) == 0) m_frameReady.set();
    } else {
        // A full ring holds the picture until the mixer passes pictures
        // over (or the budget runs out): the wait ends the moment a slot
        // may be free, or a seek or stop asks the callback to give up.
        bool written = false;
        const int64_t deadline = hx::hiresNowNs() + int64_t(budget) * 1000000;
        for (;;) {
            m_room.reset();
            const int r = WritePicture(data, length, mediaMs, false, sample);
            if (r == 0) {
                m_frameReady.set();
                written = true;
                break;
            }
            // A refused picture is refused again: only a full ring is waited on.
            if (r == -2 || m_callbackRequest.load() != 0) break;
            const int64_t left = deadline - hx::hiresNowNs();
            if (left <= 0) break;
            m_room.wait(static_cast<uint32_t>((left + 999999) / 1000000));
        }
        if (!written) m_dropped.fetch_add(1);
    }
    if (m_frameMs != 0 && !m_durationUnknown)
        m_samplePosition.fetch_add(static_cast<int64_t>(m_frameMs * 10000));
    m_callbackBusy.store(0);
    return 0;
}

// ---- frames (the mixer's thread) ----

bool VidSubgraph::ClearsAlpha(const MixFrame& f) const {
    const bool gpuYuv = CPixmill::IsConversionSupportedInGPU(f.sourceTag, f.fieldMode, m_fieldMode);
    return gpuYuv || m_mjpg || f.sourceTag != kTagARGB32 || !m_durationUnknown;
}

bool VidSubgraph::FillBlankPicture(MixFrame& f) const {
    GpuCpuBuffer* b = f.gpuBuffer;
    const int w = std::abs(f.width), h = std::abs(f.height);
    if (!b || !b->pCpuPixels || b->iCpuFloat || w <= 0 || h <= 0 || f.fieldMode != 0 ||
        m_fieldMode != 0 || b->iWidth != w || b->iHeight != h ||
        int64_t(b->iCpuBytes) < int64_t(w) * h * 4)
        return false;
    RECT src{}, dst{};
    FitAspect(m_mediaAspect, m_aspectMode, &src, &dst, &f);
    if (dst.left != 0 || dst.top != 0 || dst.right != w || dst.bottom != h) return false;
    // The buffer is cleared (transparent black); an opaque picture gets its alpha.
    if (ClearsAlpha(f)) {
        const uint32_t black = 0xFF000000u;
        for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i)
            std::memcpy(b->pCpuPixels + i * 4, &black, 4);
    }
    MarkCpuChanged(b);
    if (ClearsAlpha(f)) MarkCpuOpaque(b);
    return true;
}

int VidSubgraph::ConvertPlanes(SourceFrameSlot& slot) {
    if (!slot.planar) return 0;
    const hx::StageTimer timer(hx::Stage::Conversion);
    MixFrame& f = slot.frame;
    const tagPlanes420 planes = SlotPlanes(slot);
    const int w = std::abs(f.sourceWidth), h = std::abs(f.sourceHeight);
    if (!planes.plane[0] || !f.gpuBuffer || !f.gpuBuffer->pCpuPixels ||
        int64_t(w) * h * 4 > f.gpuBuffer->iCpuBytes)
        return -1;
    if (ConvertPlanesToArgb(Converter(), planes, w, h, f.gpuBuffer->pCpuPixels) != 0) return -1;
    MarkCpuChanged(f.gpuBuffer);
    MarkCpuOpaque(f.gpuBuffer);
    // The 32-bit picture is the slot's now: the decoder has its frame back.
    DropHeldPicture(slot);
    slot.planar = false;
    slot.directKept = false;
    slot.argbPages = true;
    return 0;
}

bool VidSubgraph::FillBlankPlanes(SourceFrameSlot& slot) {
    MixFrame& f = slot.frame;
    GpuCpuBuffer* in = f.gpuBuffer3;
    const int w = std::abs(f.sourceWidth), h = std::abs(f.sourceHeight);
    const int64_t bytes = PictureBytes(pixmill::kFmtI420, w, h);
    if (f.sourceTag != pixmill::kFmtI420 || !in || !in->pCpuPixels || bytes <= 0 ||
        bytes > in->iCpuBytes || w != std::abs(f.width) || h != std::abs(f.height) ||
        f.fieldMode != 0 || m_fieldMode != 0 || m_aspectMode != 0 || Rate() != 1.0)
        return false;
    // Video-range black, as the decoder's black converts.
    const size_t luma = size_t(w) * size_t(h);
    std::memset(in->pCpuPixels, 16, luma);
    std::memset(in->pCpuPixels + luma, 128, size_t(bytes) - luma);
    MarkCpuChanged(in);
    slot.planar = true;
    slot.planesTraded = false;
    DropHeldPicture(slot);
    return true;
}

int VidSubgraph::MakeArgbPicture(MixFrame* frame) {
    SourceFrameSlot* slot = SlotOf(frame);
    return slot ? ConvertPlanes(*slot) : -1;
}

void VidSubgraph::SetPlanesWelcome(bool welcome) {
    // The pictures decoded ahead (a cued clip's ring is full long before it
    // starts) would otherwise be converted one by one on the output's frame
    // as the clip starts: on a loaded machine a few hundred milliseconds of
    // the output's lead each. Posted without a wait: the worker converts
    // them while the output goes on.
    if (m_planesWelcome.exchange(welcome) && !welcome && m_created.load())
        PostWait(kCmdArgbPictures, 0);
}

void VidSubgraph::ConvertReadiedPlanes() {
    SourceFrameRing* ring = m_ring;
    if (!ring) return;
    for (SourceFrameSlot& s : ring->slots) {
        if (m_planesWelcome.load()) return;  // welcome again: the rest stay planes
        s.lock.Lock(kSlotConverterTag);
        if (s.planar && ConvertPlanes(s) != 0) m_refused.fetch_add(1);
        s.lock.Unlock();
    }
}

int VidSubgraph::GetFrame(MixFrame** out, int64_t time, int64_t end, int64_t) {
    return GetFrameOrPlanes(out, time, end, nullptr);
}

int VidSubgraph::GetFrameOrPlanes(MixFrame** out, int64_t time, int64_t end,
                                  const tagPlanes420** planes) {
    if (planes) *planes = nullptr;
    if (out) SetPlanesWelcome(planes != nullptr);
    if (out) *out = nullptr;
    if (m_videoStreams == 0) {
        m_frameReady.reset();
        return -1;
    }
    SourceFrameRing* ring = m_ring;
    if (!ring || !out) return -1;
    const double r = Rate();
    const bool fast = r > 1;
    const uint32_t wait = m_exportMode ? 200 : fast ? 10 : 5;
    const int state = GetState();
    // Waiting is for a picture still being decoded: one that is already in
    // the ring is taken at once. A slot the streaming thread is still
    // writing has its times already, but not its picture.
    const auto writing = [](const SourceFrameSlot& s) {
        return s.lock.IsHeld() && s.lock.OwnerTag() == kSlotWriterTag;
    };
    bool present = false;
    if (state == 2 && !m_durationUnknown && !fast && (time >= 1 || end >= 1)) {
        CLockGuard g(ring->lock, 5);
        for (const SourceFrameSlot& s : ring->slots)
            present = present ||
                (s.sequence != 0 && !writing(s) && s.startMs * 10000 <= double(time) + 1 &&
                 double(time) < s.endMs * 10000 - 1);
    }
    if (state == 2 && !m_durationUnknown && !present) {
        // A live frame waits for its own picture while the frame may wait
        // (PostDeadline: the output's queue still holds frames to show before
        // it): a source starting, or one held up on a loaded machine, then
        // shows the frame it is due to, not one from before it. Woken by each
        // picture written; a picture past the frame (the decoder ahead of it)
        // ends the wait too. A ring with no timed picture that is not being
        // written waits while the frame lies inside the media: the source
        // was just cued or sought (its ring emptied) and its decoder is on
        // its way; past the media's end nothing comes. Reverse play and
        // missing media keep the short wait below.
        if (PostDeadline::Active() && !fast && !m_reverse && !m_mediaMissing &&
            (time >= 1 || end >= 1)) {
            const auto until = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(PostDeadline::WaitFor(kOwnPictureWaitMs));
            const auto reached = [&] {
                CLockGuard g(ring->lock, 5);
                bool coming = false;
                for (const SourceFrameSlot& s : ring->slots) {
                    if (writing(s)) {
                        coming = true;
                    } else if (s.sequence != 0 && (s.startMs != 0 || s.endMs != 0)) {
                        coming = true;
                        if (double(time) < s.endMs * 10000 - 1) return true;
                    }
                }
                return !coming && !InsideMedia(time, r);
            };
            while (!reached() && m_frameReady.waitUntil(until)) m_frameReady.reset();
        } else if (m_frameReady.wait(static_cast<uint32_t>(PostDeadline::WaitFor(int(wait))))) {
            // Within what is left of the output's frame (PostDeadline), when one is being built.
            m_frameReady.reset();
        }
        // Then, briefly, for the picture after the one shown last: woken by
        // each picture written, not by a clock (at the decoders' pace a
        // frame lasts a few milliseconds, and every wake costs the output).
        if (!fast) {
            const auto until = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(PostDeadline::WaitFor(15));
            bool written = false;
            for (;;) {
                if (m_frameReady.isSet()) {
                    written = true;
                    m_frameReady.reset();
                }
                {
                    CLockGuard g(ring->lock, 5);
                    if (ring->filled >= SourceFrameRing::kShownAndNext) break;
                }
                if (!m_frameReady.waitUntil(until)) break;
            }
            // A picture written meanwhile still counts for the next frame's wait.
            if (written) m_frameReady.set();
        }
    }

    // Fast motion moves the media one frame on per output frame. The position and the seek
    // wait on the worker (up to 300 and 100 ms), so they are asked before any lock of the
    // ring is taken: a slot held meanwhile would stall the streaming thread that writes it.
    if (fast) {
        int64_t current = 0;
        double stop = 0;
        GetPosition(&current, &stop);
        if (state == 2) Seek(current + static_cast<int64_t>(m_frameQuantum), 100, 0, 0);
    }

    ring->lock.Lock(5);
    bool timeFromSlots = false;
    if (time < 1 && end < 1) {
        SourceFrameSlot* c = &ring->slots[0];
        for (SourceFrameSlot& s : ring->slots)
            if (&s != c && (s.endMs < c->endMs || c->endMs <= 0)) c = &s;
        time = static_cast<int64_t>(c->startMs * 10000);
        timeFromSlots = true;
    }
    // A picture from past the clip's out point (decoded ahead before the
    // source was stopped or made idle) is never the clip's own while one of
    // the clip's is there: parked at the clip's last frame after play ran
    // to its end, the newest picture was the media frame after it.
    const double clipEnd = m_clipEnd.load(std::memory_order_relaxed);
    const auto pastEnd = [clipEnd](const SourceFrameSlot& s) {
        return clipEnd > 0 && (s.startMs != 0 || s.endMs != 0) && s.startMs + 0.5 >= clipEnd;
    };
    bool anyInClip = false;
    for (const SourceFrameSlot& s : ring->slots)
        anyInClip =
            anyInClip || (s.sequence != 0 && (s.startMs != 0 || s.endMs != 0) && !pastEnd(s));
    SourceFrameSlot* chosen = &ring->slots[0];
    if (state != 2 || fast) {
        for (SourceFrameSlot& s : ring->slots)
            if (s.sequence > chosen->sequence && !(anyInClip && pastEnd(s))) chosen = &s;
        if (anyInClip && pastEnd(*chosen))
            for (SourceFrameSlot& s : ring->slots)
                if (!pastEnd(s) && (pastEnd(*chosen) || s.sequence > chosen->sequence)) chosen = &s;
    } else {
        auto distance = [time](const SourceFrameSlot& s) {
            return std::fabs(double(time) - s.startMs * 10000) +
                std::fabs(double(time) - s.endMs * 10000);
        };
        // A slot without times holds no picture of the clip: at time 0 it
        // would be nearer than the first picture. It is chosen only when no
        // slot has times (a still or the missing-media picture).
        auto timed = [](const SourceFrameSlot& s) { return s.startMs != 0 || s.endMs != 0; };
        bool anyTimed = false;
        for (const SourceFrameSlot& s : ring->slots) anyTimed = anyTimed || timed(s);
        // Only pictures from past the clip's out point so far (its own first
        // one still being decoded): the clip has no picture of its own to
        // show for this frame yet, and another stretch of the media is not
        // one.
        if (anyTimed && !anyInClip && clipEnd > 0 && !timeFromSlots) {
            ring->lock.Unlock();
            return -1;
        }
        // While an output's frame is being built, a picture still being
        // written is passed over when another is there: the source shows its
        // last picture for this frame rather than hold the output up for a
        // whole decode (a clip's first pictures on a loaded machine).
        const auto eligible = [&](const SourceFrameSlot& s) {
            return (!anyTimed || timed(s)) && !(anyInClip && pastEnd(s));
        };
        bool anyWritten = false;
        if (PostDeadline::Active())
            for (const SourceFrameSlot& s : ring->slots)
                anyWritten = anyWritten || (eligible(s) && timed(s) && !writing(s));
        chosen = nullptr;
        double best = 0;
        for (SourceFrameSlot& s : ring->slots) {
            if (!eligible(s)) continue;
            if (anyWritten && writing(s)) continue;
            const double d = distance(s);
            if (!chosen || d < best || (d == best && s.sequence > chosen->sequence)) {
                best = d;
                chosen = &s;
            }
        }
        int filled = 0;
        for (SourceFrameSlot& s : ring->slots) {
            if (s.sequence < chosen->sequence ||
                (timeFromSlots && &s != chosen && s.sequence == chosen->sequence))
                s.sequence = 0;
            else if (s.startMs != 0 || s.endMs != 0)
                ++filled;
        }
        if (filled < ring->filled) m_room.set();
        ring->filled = filled;
    }
    chosen->lock.Lock(kSlotReaderTag);
    ring->lock.Unlock();

    MixFrame& f = chosen->frame;
    GpuCpuBuffer* in = f.gpuBuffer3;
    if (!in) {
        chosen->lock.Unlock();
        m_frameReady.reset();
        return -1;
    }
    if (chosen->blank) {
        // Never written: its buffers are still black as allocated (clearing
        // them again would make three whole pictures resident for nothing).
        MarkCpuChanged(in);
        MarkCpuChanged(f.gpuBuffer);
        chosen->blank = false;
        // A black picture that fills the output is made here, as the GPU
        // pass would make it: on a software renderer that pass alone would
        // build the converter's textures for a frame of nothing.
        if (planes && FillBlankPlanes(*chosen)) {
            chosen->direct = true;
        } else {
            chosen->direct = FillBlankPicture(f);
            chosen->argbPages = chosen->argbPages || chosen->direct;
        }
    }
    bool effects = false;
    {
        CLockGuard g(m_effects.Chain().OwnerLock(), 31);
        effects = m_effects.Chain().List().GetCount() > 0;
    }
    if (chosen->planar) {
        // Planes go only to a caller that takes them, and only while no
        // effect of the clip works on the picture; anyone else gets the
        // 32-bit picture, made now.
        if ((!planes || effects) && ConvertPlanes(*chosen) != 0) m_refused.fetch_add(1);
    }
    // Made from its planes just now, a picture is a direct one too.
    if (chosen->direct && !chosen->planar) KeepDirectPicture(*chosen, effects);
    f.requestStart = time;
    f.requestStop = end;
    if (CPixmill* conv = Converter(); conv && f.gpuBuffer && !chosen->direct) {
        // Field selection: slow motion picks a field by the clip's frame mode
        // (both fields: the one nearer the request), fast motion the second.
        int field = 0;
        if (r > 1)
            field = 2;
        else if (r < 1)
            field = std::fabs(double(time) - chosen->endMs * 10000) <=
                    std::fabs(double(time) - chosen->startMs * 10000)
                ? 1
                : 2;
        ConvertAndScaleParams p{};
        RECT src{}, dst{};
        FitAspect(m_mediaAspect, m_aspectMode, &src, &dst, &f);
        p.iSrcRefWidth = std::abs(f.sourceWidth);
        p.iSrcRefHeight = std::abs(f.sourceHeight);
        p.iSrcLeft = src.left;
        p.iSrcRight = src.right;
        p.iSrcTop = src.top;
        p.iSrcBottom = src.bottom;
        p.iDstRefWidth = std::abs(f.width);
        p.iDstRefHeight = std::abs(f.height);
        p.iDstLeft = dst.left;
        p.iDstRight = dst.right;
        p.iDstTop = dst.top;
        p.iDstBottom = dst.bottom;
        p.iDeinterlace = field;
        const bool gpuYuv =
            CPixmill::IsConversionSupportedInGPU(f.sourceTag, f.fieldMode, m_fieldMode);
        p.dwSourceFormat = gpuYuv ? f.sourceTag : kTagARGB32;
        // Pictures without a meaningful alpha are made opaque on the GPU.
        p.iClearAlpha = ClearsAlpha(f) ? 1 : 0;
        conv->GPU_ConvertAndScale(in, m_fieldMode, f.gpuBuffer, &p);
        MarkHeldOnGpu(in);
        MarkHeldOnGpu(f.gpuBuffer);
    }
    Transparency(f) = 0;
    LayerOption(f) = 0;
    {
        const EffectContext ctx = m_effects.Context(*this, m_fieldOrder, m_frameMs);
        m_effects.Chain().ApplyAll(ctx, static_cast<int64_t>(m_presentation.load()), &f, true);
    }
    if (m_frameMs != 0 && state == 2 && m_shuttle.load() == 0)
        m_presentation.store(m_presentation.load() + m_frameMs * 10000);
    if (planes && chosen->planar) {
        chosen->shownPlanes = SlotPlanes(*chosen);
        if (chosen->shownPlanes.plane[0]) *planes = &chosen->shownPlanes;
    }
    *out = &f;
    return 0;
}

int VidSubgraph::ReleaseFrame(MixFrame* frame) {
    if (!frame) return -1;
    if (SourceFrameSlot* s = SlotOf(frame)) s->lock.Unlock();
    m_room.set();
    // Slow motion with the graph held while the kernel plays: the picture
    // moves on once the one decoded last covers the next output frame.
    if (m_rate.load() < 1 && m_rate.load() > 0 && m_shuttle.load() == 0 &&
        m_graphState.load() != 2 && IsDueForNextFrame() && KernelTransportState() == 4)
        m_presentation.store(m_presentation.load() + m_frameMs * 10000);
    return 0;
}

// ---- transport (callers' threads) ----

void VidSubgraph::SetInactive(int v) {
    // Going idle counts at once: the kernel makes a clip's source idle as it
    // prepares the first frame past the clip's end, and the mix of that very
    // frame reads the flag. Queued behind a busy worker's graph work, the
    // flag came frames late, and the mix showed the media beyond the clip's
    // out point. Waking stays in the worker's order, behind the seek that
    // readies its picture; a wake still queued when idle came is stale and
    // is dropped, or it would wake the source again past the clip's end.
    //
    // The scheduler asks every frame, for every source of the clips about the
    // playhead, whether or not anything changed. Asked for what the source
    // already is, with no word of its own still queued, the command would
    // change nothing when run: it is not posted, and the worker is not woken
    // for it (two such wakes a frame for each playing clip, on top of its
    // decoding).
    if (m_inactive.load() == v && m_inactiveTaken.load() == m_inactiveWord.load()) return;
    //
    // A source the scheduler started ahead of its clip is woken on the output's frame that
    // shows the clip's first picture: posted without a wait, the wake ran after the mix
    // of that frame had read the flag, and the frame showed nothing of the clip. Such a
    // source's worker has nothing slow queued ahead of the wake (its cue and its start
    // ran long before), so the frame waits for it, within what is left of the frame.
    const bool started = !v && GetState() == 2 && PostDeadline::Active();
    CCmdProc c;
    c.intValue = v;
    c.value2 = ++m_inactiveWord;
    if (v) m_inactive.store(v);
    PostWait(kCmdSetInactive, started ? kWakeWaitMs : 0, &c);
}

void VidSubgraph::SetReverseFlag(int v) {
    m_reverse = v;
    SetFieldSwap(m_fieldSwap);
}

int VidSubgraph::SetMediaRange(int64_t start, int64_t end, int64_t) {
    CCmdProc c;
    c.value1 = start;
    c.value2 = end;
    PostWait(kCmdMediaRange, 0, &c);
    return 0;
}

int VidSubgraph::FieldSwapMode(int dv, int reverse, int v) {
    if (dv == 0) return v != 0 ? 3 : 0;
    const bool one = v == 1;
    if (dv == 1) return reverse ? (one ? 1 : 0) : (one ? 0 : 1);
    return reverse ? (one ? 0 : 1) : (one ? 1 : 0);
}

void VidSubgraph::SetFieldSwap(int v) {
    m_fieldSwap = v;
    m_swapMode = FieldSwapMode(m_dvFlag, m_reverse, v);
    if (m_swapFilter)
        if (auto s = m_swapFilter.as<IFrameSwapFieldsSettings>()) s->SetSwapMode(m_swapMode);
}

int VidSubgraph::GetVideoMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt || !m_haveType) return -1;
    return SUCCEEDED(CopyMediaType(mt, &m_connectedType)) ? 0 : -1;
}

int VidSubgraph::GetState() {
    if (!m_created.load()) return 0;
    int state = m_runPosted.load() ? 2 : m_state.load();
    if (m_transportDone.load() < m_transportAsked.load()) state = m_askedState.load();
    if (m_mediaMissing && state == 1 && m_pausePending.load() == 0) return 2;
    return state;
}

int VidSubgraph::Run(float rate) {
    CCmdProc c;
    c.floatValue = rate;
    if (PostDeadline::Active() && m_created.load()) {
        // As for a stop: a clip starting during an output frame shows its
        // cued picture while its graph starts; the frame does not wait for
        // the graph, and the state says at once that the source plays.
        m_runPosted.store(1);
        PostTransport(kCmdRun, 0, 2, &c);
        return 0;
    }
    return CommandResult(PostTransport(kCmdRun, 1000, 2, &c));
}

int VidSubgraph::Pause() {
    if (!m_created.load()) return -1;
    // As for a stop: while an output frame is being built nothing waits for
    // the worker, and the state reads cued at once.
    PostTransport(kCmdPause, PostDeadline::Active() ? 0 : 1000, 1);
    return 0;
}

int VidSubgraph::Rewind() {
    PostTransport(kCmdRewind, 1000, 0);
    return 0;
}

int VidSubgraph::PostTransport(int code, int waitMs, int leaves, CCmdProc* cmd) {
    CCmdProc local;
    CCmdProc* c = cmd ? cmd : &local;
    {
        std::lock_guard<std::mutex> g(m_transportMutex);
        c->value2 = m_transportAsked.load() + 1;
        m_askedState.store(leaves);
        m_transportAsked.store(c->value2);
    }
    return PostWait(code, waitMs, c);
}

void VidSubgraph::TransportDone(const CCmdProc& c) {
    // Tickets may run out of order when two threads post at once: the
    // highest one run counts.
    int64_t done = m_transportDone.load();
    while (done < c.value2 && !m_transportDone.compare_exchange_weak(done, c.value2)) {}
}

int VidSubgraph::Stop() {
    if (!m_created.load()) return -1;
    if (PostDeadline::Active()) {
        // An output frame is being built: the clip has ended and nothing of
        // the frame needs the answer, while stopping a graph waits for its
        // streaming thread (on a loaded machine the frame's whole time).
        // The commands go in order ahead of any later one; the state says
        // at once that the source no longer plays, so the next pass does
        // not stop it again.
        // The state reads what the queued rewind leaves, stopped, so a
        // caller that wants the source cued (the kernel's stop) pauses it
        // next; read as cued, the source was rewound once the commands ran
        // and the paused pass stopped and sought it again on every pass.
        m_runPosted.store(0);
        PostTransport(kCmdPause, 0, 1);
        PostTransport(kCmdRewind, 0, 0);
        return 0;
    }
    const int paused = CommandResult(PostTransport(kCmdPause, 1000, 1));
    const int rewound = CommandResult(PostTransport(kCmdRewind, 1000, 0));
    return paused != 0 ? paused : rewound;
}

int VidSubgraph::Attach(CComponent* clip, CompPlayerBind* bind, double positionMs) {
    CCmdProc c;
    c.clip = clip;
    c.bind = bind;
    c.ms = positionMs;
    PostWait(kCmdAttach, static_cast<int>(hx::engineStartWaitMs(3000)), &c);
    return c.result;
}

int VidSubgraph::Seek(int64_t position, int waitMs, int mode, int flag) {
    if (!m_created.load()) return -1;
    CCmdProc c;
    c.value1 = position;
    c.intValue = mode;
    c.byte1 = static_cast<uint8_t>(flag);
    c.arg = m_shuttle.load();
    PostWait(kCmdSeek, waitMs, &c);
    return 0;
}

int VidSubgraph::GetPosition(int64_t* current, double* stop) {
    if (!m_created.load()) return -1;
    CCmdProc c;
    // A worker that does not answer in time (busy with a graph change) is
    // not at position 0: the caller gets the position read last and -2, and
    // a caller that would seek on a position far from its own does not
    // seek again on that.
    int64_t cur = m_cachedCurrent.load(), st = m_cachedStop.load();
    const int r = PostWait(kCmdPosition, 300, &c);
    if (r == 1) {
        cur = c.value1;
        st = c.value2;
    }
    if (current) *current = cur;
    if (stop) *stop = static_cast<double>(st);
    return r == -2 ? -2 : 0;
}

int VidSubgraph::SetLayerMode(int v) {
    // The worker takes 0 and 1 (below 0 as 0) and passes over the rest. Asked
    // on every frame for each playing clip's source, a mode the source has,
    // with none still queued, needs no command and no wake of the worker.
    if (v >= 2) return 0;
    if (m_layerModeQueued.load() == 0 && m_layerMode.load() == std::max(v, 0)) return 0;
    CCmdProc c;
    c.intValue = v;
    if (m_commands.IsOpen()) m_layerModeQueued.fetch_add(1);
    PostWait(kCmdLayerMode, 0, &c);
    return c.result;
}

// ---- commands (worker) ----

int VidSubgraph::OnCommand(CCmdProc& c) {
    switch (c.code) {
    case kCmdRewind:
        DoStop();
        TransportDone(c);
        return 1;
    case kCmdAttach: c.result = DoAttach(c.clip, c.bind, c.ms); return 1;
    case kCmdRun: {
        const int r = DoRun(c.floatValue) == 0 ? 1 : -1;
        TransportDone(c);
        return r;
    }
    case kCmdPause:
        DoPause();
        TransportDone(c);
        return 1;
    case kCmdSeek:
        m_shuttle.store(c.arg);
        DoSeek(c.value1, c.intValue);
        if (c.arg) hx::sleepMs(10);
        return 1;
    case kCmdPosition: DoPositions(c); return 1;
    case kCmdGetState: c.intValue = GetState(); return 1;
    case kCmdGetMode: c.intValue = m_inactive.load(); return 1;
    case kCmdSetInactive:
        if (c.value2 == m_inactiveWord.load() && m_inactive.load() != c.intValue)
            m_inactive.store(c.intValue);
        m_inactiveTaken.store(c.value2);
        return 1;
    case kCmdLayerMode:
        if (c.intValue < 2) m_layerMode = std::max(c.intValue, 0);
        m_layerModeQueued.fetch_sub(1);
        c.result = 0;
        return 1;
    case kCmdMediaRange:
        m_rangeStart = c.value1;
        m_rangeEnd = c.value2;
        return 1;
    case kCmdArgbPictures: ConvertReadiedPlanes(); return 1;
    default: return 0;
    }
}

int VidSubgraph::DoAttach(CComponent* clip, CompPlayerBind* bind, double positionMs) {
    m_seekInFlight.store(-1);
    m_presentation.store(0);
    m_samplePosition.store(0);
    m_stopPosition = -1;
    if (!clip || !bind) return -1;
    m_effects.Chain().CopyFrom(clip->effects);
    if (m_mediaMissing) {
        m_rate.store(clip->header.speed);
        CopyClipWindow(bind);
        return AttachPlaceholder();
    }
    EmptyRing();
    m_rate.store(clip->header.speed);
    m_pausePending.store(1);
    m_graphState.store(1);
    m_reverse = clip->header.reverse ? 1 : 0;
    CopyClipWindow(bind);
    if (!m_created.load() || !m_control || !m_seeking) return -1;
    m_clipAspectX = clip->header.aspectX;
    m_clipAspectY = clip->header.aspectY;
    m_mediaAspect = m_clipAspectY != 0 ? m_clipAspectX / m_clipAspectY : 0;
    SetReverseFlag(m_reverse);
    LoadEffectImage();
    m_seeking->SetRate(m_reverse ? -1.0 : 1.0);
    m_graphState.store(1);
    m_control->Pause();
    DoSeek(static_cast<int64_t>(SnapToFrame(positionMs * 10000)), 0);
    return 0;
}

HRESULT VidSubgraph::DoSeek(int64_t p, int mode) {
    if (!m_seeking) return E_FAIL;
    const bool flushing = !m_shuttle.load() && mode != -100 && !m_durationUnknown;
    // A paused graph still decoding the first picture of a flushing seek to
    // this very position is not sought again: the seek would flush that
    // picture and start it afresh, and a kernel asking on every pass while a
    // loaded machine decodes slower than it asks would never get one.
    if (flushing && m_awaitSegmentStart.load() && m_seekInFlight.load() == p &&
        m_graphState.load() == 1)
        return S_OK;
    m_seekInFlight.store(-1);
    if (!m_durationUnknown) PushCallbackOut(2, 20);
    // A flushing seek drops what the ring holds: a streaming thread waiting
    // for a slot then finds one at once and lets the flush through; the
    // first picture of the new position replaces everything anyway.
    if (flushing) {
        EmptyRing();
        m_awaitSegmentStart.store(true);
        m_seekInFlight.store(p);
    }
    const int64_t frame = static_cast<int64_t>(m_frameMs * 10000);
    const double r = Rate();
    if (r > 0 && r < 1) {
        const int64_t step = static_cast<int64_t>(double(frame) / r + 0.1);
        if (step > 0) p = p / step * step;
    }
    const int64_t e = static_cast<int64_t>(double(p) * r + 0.1);
    m_seekMedia.store(static_cast<double>(e));
    int64_t t;
    if (!m_reverse) {
        t = std::max<int64_t>(e, 0);
    } else {
        const double s = m_mediaIn * 10000;
        const double end = SnapToFrame((m_mediaOut / r + m_mediaIn) * 10000);
        t = std::max<int64_t>(0, static_cast<int64_t>((2 - r) * s + (end * r - double(e))));
    }
    m_presentation.store(double(t) / r);
    m_stopPosition = t + frame;
    m_samplePosition.store(t);
    if (m_durationUnknown || mode == -100) return S_OK;
    LONGLONG target = static_cast<LONGLONG>(SnapToFrame(static_cast<double>(t)));
    const DWORD flags = AM_SEEKING_AbsolutePositioning |
        (m_shuttle.load() ? static_cast<DWORD>(AM_SEEKING_NoFlush) : 0);
    return m_seeking->SetPositions(&target, flags, nullptr, AM_SEEKING_NoPositioning);
}

int VidSubgraph::DoRun(float rate) {
    m_seekInFlight.store(-1);
    m_rate.store(rate);
    if (!m_created.load()) {
        traceVideo("#######ERR ---------VidSubgraph Run Call Before Creation -- Source %s\r\r\n",
                   m_name, 10);
        return -1;
    }
    if (m_state.load() == 2)
        traceVideo("#######WRN ---------VidSubgraph Run Recall   -- Source %s\r\r\n", m_name, 40);
    m_state.store(2);
    m_runPosted.store(0);
    m_graphState.store(2);
    m_pausePending.store(0);
    if (!m_control) return 0;
    if (m_durationUnknown || m_mediaMissing || rate > 1) return FAILED(m_control->Pause()) ? -1 : 0;
    if (m_reverse && m_seeking) m_seeking->SetRate(-1.0);
    return FAILED(m_control->Run()) ? -1 : 0;
}

void VidSubgraph::DoPause() {
    m_runPosted.store(0);
    m_pausePending.store(1);
    m_graphState.store(1);
    if (m_control) m_control->Pause();
    m_state.store(1);
}

void VidSubgraph::DoStop() {
    m_seekInFlight.store(-1);
    if (!m_durationUnknown) PushCallbackOut(2, 20);
    EmptyRing();
    m_presentation.store(0);
    m_samplePosition.store(0);
    m_stopPosition = -1;
    m_pausePending.store(0);
    m_runPosted.store(0);
    m_graphState.store(0);
    m_state.store(0);
    if (m_control) m_control->Stop();
}

void VidSubgraph::DoPositions(CCmdProc& c) {
    const double r = Rate();
    if (m_seeking && !m_durationUnknown) {
        LONGLONG current = 0, duration = 0;
        m_seeking->GetCurrentPosition(&current);
        m_seeking->GetDuration(&duration);
        c.value1 = static_cast<int64_t>(double(current) / r);
        c.value2 = duration;
    } else if (m_frameMs != 0) {
        c.value1 = static_cast<int64_t>(m_presentation.load());
        c.value2 = static_cast<int64_t>(double(m_mediaDuration) / r);
    } else {
        c.status = E_FAIL;
        return;
    }
    m_cachedCurrent = c.value1;
    m_cachedStop = c.value2;
}

void VidSubgraph::LoadEffectImage() {
    m_effects.Chain().LoadEffectImage(*this, m_outWidth > 0 ? m_outWidth : 720,
                                      m_outHeight > 0 ? m_outHeight : 576, m_options.lut);
}

int VidSubgraph::ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) {
    if (!effect || !frame) return -1;
    const EffectContext ctx = m_effects.Context(*this, m_fieldOrder, m_frameMs);
    return m_effects.Chain().ApplyEffect(ctx, time, effect, frame);
}

int VidSubgraph::AttachPlaceholder() {
    LoadEffectImage();
    if (!m_created.load()) return -1;
    DoPause();
    try {
        DefaultClipPicture pic;
        if (!m_ring || !GetDefaultPicture(m_options, 8, &pic)) return 0;
        // The slots hold 720 x 576; the picture is scaled to that size.
        const MixFrame& f = m_ring->slots[0].frame;
        const int w = std::abs(f.sourceWidth), h = std::abs(f.sourceHeight);
        std::vector<uint8_t> argb(size_t(w) * h * 4);
        const tagPicProps sp{kTagARGB32, pic.width, -pic.height, 0};
        const tagPicProps dp{kTagARGB32, w, h, 0};
        CPixmill local;
        CPixmill* conv = Converter() ? Converter() : &local;
        if (conv->Img_Resize(pic.pixels.data(), argb.data(), &sp, &dp, nullptr, nullptr,
                             eResizeLinear, nullptr) != pixmill::kSOk)
            return 0;
        if (WritePicture(argb.data(), int64_t(argb.size()), -1, true) == 0) m_frameReady.set();
    } catch (...) {}
    return 0;
}
