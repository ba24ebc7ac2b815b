/*
 * Feeds the mixer with pictures and audio that a live input pushes in through callbacks on the
 * device's thread. Each callback puts its sample into records held here, signals that it is ready
 * and waits briefly until it is consumed; GetFrame and GetAudioBlock hand out those same records.
 * A control thread started by Open carries out the transport requests and answers them by events.
 * A successful GetFrame leaves m_frameLock held, so it must be paired with one ReleaseFrame before
 * the next capture can write. When the host has no input bound at opening, a default picture and
 * silence are served instead.
 */
#include "app/engine/sources/LiveSubgraph.h"
#include "app/engine/StartWaits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/engine/CompPlayerBind.h"
#include "app/engine/sources/SourcePicture.h"
#include "app/engine/sources/LiveInputHost.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/model/Component.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "plugins/framework/MixDevice.h"

std::atomic<int> LiveSubgraph::s_liveStarted{0};

namespace {

// One frame at the program's rate in whole milliseconds.
int frameMsNow() {
    CTimecode tc;
    tc.SetFrame(1);
    return static_cast<int>(tc.GetMs());
}

// The subscriber records: built on the stack for every call, the device
// keeps its own copy; the source is the key.
LiveCallbackParams record(LiveSubgraph* source, AM_MEDIA_TYPE* type, int slot, bool video) {
    LiveCallbackParams p;
    p.userData = source;
    p.mediaType = type;
    p.liveSlot = slot;
    p.callback = video ? &LiveSubgraph::LiveVideoCallback : &LiveSubgraph::LiveAudioCallback;
    return p;
}

}  // namespace

LiveSubgraph::LiveSubgraph(SourceOptions options) : m_options(std::move(options)) {
    m_sourceKind = 2;
    m_video.Reset();
}

// Close comes first because the control thread calls Unsubscribe as it ends, which uses the effect
// chain, the buffers and the media types. The frame lock is closed after FreeBuffers, which still
// takes it.
LiveSubgraph::~LiveSubgraph() {
    m_rewindRequest.set();
    Close();
    m_effects.Chain().ReleaseEffectImage(*this);
    FreeBuffers();
    m_video.CloseLock();
    m_frameLock.Close();
    FreeMediaType(m_videoType);
    FreeMediaType(m_audioType);
}

// The pointer went into the record as a LiveSubgraph, so it is cast back to that type before it is
// treated as a MixSource. Exceptions end here as -1 and do not travel into the device's thread.
int64_t LiveSubgraph::LiveVideoCallback(IMediaSample* sample, int value, void* source,
                                        LiveCallbackParams*) {
    if (!source) return 0;
    try {
        return static_cast<MixSource*>(static_cast<LiveSubgraph*>(source))
            ->OnVideoSample(sample, value);
    } catch (...) {
        return -1;
    }
}

int64_t LiveSubgraph::LiveAudioCallback(IMediaSample* sample, int value, void* source,
                                        LiveCallbackParams*) {
    if (!source) return 0;
    try {
        return static_cast<MixSource*>(static_cast<LiveSubgraph*>(source))
            ->OnAudioSample(sample, value);
    } catch (...) {
        return -1;
    }
}

// ---- opening, the control thread, closing ----

int LiveSubgraph::Open(const char* path, int inputIndex, int fieldOrder) {
    m_inputIndex = inputIndex;
    m_fieldMode = 0;
    m_video.fieldMode = fieldOrder;
    CreateConverterInstance(24);
    m_path = path ? path : "";
    // Cleared before the thread starts, since the control thread may answer before m_control.start
    // has even returned.
    m_answer.reset();
    m_seekDone.reset();
    const bool started = m_control.start([this](hx::Event& stop) { ControlLoop(stop); }, "live");
    if (!started) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "####ERROR: CANNOT START NEW THREAD Code=%d  TotStart=%d \r\n", -1,
                      s_liveStarted.load());
        AddTrace(line, 1, 10);
        return -1;
    }
    s_liveStarted.fetch_add(1);
    const uint32_t waitMs = hx::engineStartWaitMs(kStartWaitMs);
    if (!m_answer.wait(waitMs)) {
        char line[600];
        std::snprintf(line, sizeof line, "CreateFilterGraph TIMEOUT ERROR %dms  File%s\r\n",
                      static_cast<int>(waitMs), m_path.c_str());
        AddTrace(line, 1, 10);
        // The control thread goes on after a timeout and still uses this source; Close is what
        // ends it.
        return -2;
    }
    m_answer.reset();
    return 0;
}

void LiveSubgraph::Close() {
    // Cleared before the thread is stopped, so that Run, Pause, Stop, Seek and GetPosition refuse
    // instead of waiting for answers from a thread that is ending.
    m_created.store(0);
    // A late control thread still uses this source: it is waited for (and
    // traced), never left running into what the caller frees next.
    if (!m_control.finish(kWorkerStopMs))
        AddTrace("LiveSubgraph: control thread ended late\r\n", 1, 10);
}

// Runs on the control thread before m_created is set. The host is asked once here, and Attach,
// GetFrame and the audio methods go by m_noInput from then on. The stream count goes up for a host
// even when its slot is empty, which lets GetFrame serve the default picture; without a host it is
// not raised, and GetFrame refuses while it is zero.
void LiveSubgraph::Prepare() {
    std::lock_guard<std::mutex> l(m_prepare);
    m_stopPosition = -1;
    m_durationUnknown = 0;
    Unsubscribe();
    m_name.clear();
    m_subscribed.store(m_inputIndex);
    LiveInputHost* host = m_options.liveInputs.get();
    if (!host) {
        m_noInput.store(1);
    } else {
        m_noInput.store(host->HasLiveInput(m_inputIndex) ? 0 : 1);
        ++m_videoStreams;
        m_mediaMissing = 0;
    }
}

void LiveSubgraph::ControlLoop(hx::Event& stop) {
    m_answerCurrent.store(0);
    m_answerStop.store(0);
    m_state.store(0);
    m_presentation.store(0);
    m_samplePosition.store(0);
    Prepare();
    // Set after Prepare and before the answer, so a caller whose Open returned 0 finds the
    // transport calls accepted and m_noInput settled.
    m_created.store(1);
    m_answer.set();
    for (;;) {
        const int w = hx::waitAny({&stop, &m_rewindRequest, &m_pauseRequest, &m_runRequest,
                                   &m_seekRequest, &m_positionRequest},
                                  1000);
        // Index 0 is the stop event. For any other result, a timeout included, the requests are
        // all looked at in a fixed order: rewind, pause, run, seek, position. A pause and a run
        // pending together are both served in one pass and end in state 2.
        if (w == 0) break;
        hx::sleepMs(2);
        if (m_rewindRequest.isSet()) {
            m_rewindRequest.reset();
            m_samplePosition.store(0);
            m_presentation.store(0);
            // Releases callbacks that are waiting for their sample to be consumed. With m_cued and
            // m_transport at 0, GetFrame hands out nothing until a pause, an attach or a run.
            m_audioStop.set();
            m_videoStop.set();
            m_cued.store(0);
            m_transport.store(0);
            m_state.store(0);
        }
        if (m_pauseRequest.isSet()) {
            m_pauseRequest.reset();
            Resetting();
            m_state.store(1);
            m_pauseDone.set();
        }
        if (m_runRequest.isSet()) {
            m_runRequest.reset();
            // The rate becomes 1 here, whatever Run was given. Old seek, stop and consumed signals
            // are cleared with it, as a callback would otherwise return on a stale one instead of
            // waiting for its own sample to be taken.
            m_rate.store(1.0f);
            for (hx::Event* e : {&m_audioSeek, &m_videoSeek, &m_audioStop, &m_videoStop,
                                 &m_frameConsumed, &m_audioConsumed})
                e->reset();
            m_transport.store(2);
            m_cued.store(0);
            m_state.store(2);
            m_runDone.set();
        }
        if (m_seekRequest.isSet()) {
            m_seekRequest.reset();
            const int64_t p = m_seekPosition.load();
            m_samplePosition.store(p);
            m_presentation.store(double(p));
            // A live input cannot be repositioned: waiting callbacks are let go.
            m_audioSeek.set();
            m_videoSeek.set();
            m_seekDone.set();
        }
        if (m_positionRequest.isSet()) {
            m_positionRequest.reset();
            const double r = m_rate.load() > 0 ? m_rate.load() : 1.0;
            // Without a frame duration the earlier answers stay. Otherwise the stop answer is the
            // duration with the speed divided out: 10000000 at speed 2 gives 5000000.
            if (m_frameMs != 0) {
                m_answerCurrent.store(static_cast<int64_t>(m_presentation.load()));
                m_answerStop.store(static_cast<int64_t>(double(m_mediaDuration) / r));
            }
            m_answer.set();
        }
    }
    Unsubscribe();
}

// Puts the source into the cued state, in which GetFrame hands out the held picture without moving
// the presentation time. The seek events let waiting callbacks go, and the no-signal marks are
// cleared so that an earlier end of the stream no longer counts.
void LiveSubgraph::Resetting() {
    m_videoNoSignal.store(0);
    m_audioNoSignal.store(0);
    m_audioStop.reset();
    m_videoStop.reset();
    m_cued.store(1);
    m_audioSeek.set();
    m_videoSeek.set();
    m_transport.store(1);
}

void LiveSubgraph::Subscribe() {
    LiveInputHost* host = m_options.liveInputs.get();
    if (!host) return;
    // After Unsubscribe the stored slot is -1 and the input index is used again. The slot is kept
    // so that Unsubscribe removes the callbacks from the same slot they were added to.
    const int slot = m_subscribed.load() >= 0 ? m_subscribed.load() : m_inputIndex;
    m_subscribed.store(slot);
    LiveCallbackParams v = record(this, &m_videoType, slot, true);
    LiveCallbackParams a = record(this, &m_audioType, slot, false);
    host->AddLiveVideoCallback(&v);
    host->AddLiveAudioCallback(&a);
}

// Removes the callbacks before the buffers are freed, because they write into them. Setting the
// slot to -1 makes a second call skip the removal, so this can run both in Prepare and at the end
// of the control thread.
void LiveSubgraph::Unsubscribe() {
    m_stopPosition = -1;
    LiveInputHost* host = m_options.liveInputs.get();
    const int slot = m_subscribed.load();
    if (host && slot >= 0) {
        LiveCallbackParams v = record(this, &m_videoType, slot, true);
        LiveCallbackParams a = record(this, &m_audioType, slot, false);
        host->RemoveLiveVideoCallback(&v);
        host->RemoveLiveAudioCallback(&a);
        m_subscribed.store(-1);
    }
    try {
        m_effects.Chain().ReleaseEffectImage(*this);
    } catch (...) {}
    FreeBuffers();
}

void LiveSubgraph::FreeBuffers() {
    {
        // m_hasPicture is cleared under the same lock as the buffers. GetFrame tests both under
        // that lock and so cannot hand out a picture that was just freed.
        CLockGuard g(m_frameLock, 4);
        FreeFrameBuffers(&m_video);
        m_video.Reset();
        m_hasPicture.store(0);
    }
    for (MixFrame* f : {&m_gather, &m_output, &m_silence}) {
        CLockGuard g(f->lock, 4);
        // The audio data comes from new[] in SizeAudioBlock, not from the frame buffer functions,
        // and is freed here in the matching way under each record's own lock.
        delete[] f->data;
        f->data = nullptr;
        f->Reset();
    }
}

// ---- transport (callers' threads) ----

void LiveSubgraph::SetInactive(int v) {
    // Becoming active subscribes when the slot has an input; becoming inactive does not
    // unsubscribe. OnVideoSample passes 1 while it holds m_frameLock, so the path for 1 takes no
    // lock and makes no call to the host.
    if (v == m_inactive.load()) return;
    m_inactive.store(v);
    LiveInputHost* host = m_options.liveInputs.get();
    if (v == 0 && host && host->HasLiveInput(m_inputIndex)) Subscribe();
}

void LiveSubgraph::SetReverseFlag(int) {
    m_reverse = 0;  // a live input never plays reversed
    SetFieldSwap(m_fieldSwap);
}

int LiveSubgraph::SetMediaRange(int64_t start, int64_t end, int64_t) {
    m_rangeStart = start;
    m_rangeEnd = end;
    return 0;
}

int LiveSubgraph::GetState() {
    if (!m_created.load()) return 0;
    const int state = m_state.load();
    // Without an input, a paused state whose cue is already dropped counts as running: the run
    // step clears m_cued shortly before it stores state 2.
    if (m_noInput.load() && state == 1 && m_cued.load() == 0) return 2;
    return state;
}

// The format needs exactly one %s, which receives the source's name. The text ERR in the format
// selects 10 as the last trace argument, any other text 40.
void LiveSubgraph::TraceRunLine(const char* format) {
    char line[300];
    std::snprintf(line, sizeof line, format, m_name.c_str());
    AddTrace(line, 1, std::strstr(format, "ERR") ? 10 : 40);
}

// Returns without waiting; frames start to run when the control thread takes the request and sets
// m_transport to 2. A call while already running is traced and then carried out like the first.
int LiveSubgraph::Run(float rate) {
    m_rate.store(rate);
    if (!m_created.load()) {
        TraceRunLine(
            "#######ERR ---------LiveSubgraph Run Call Before Creation -- Source %s\r\r\n");
        return -1;
    }
    if (m_transport.load() == 2)
        TraceRunLine("#######WRN ---------LiveSubgraph Run Recall   -- Source %s\r\r\n");
    LiveInputHost* host = m_options.liveInputs.get();
    if (host && host->HasLiveInput(m_inputIndex)) Subscribe();
    m_runDone.reset();
    m_runRequest.set();
    return 0;
}

// Returns 0 after at most 80 ms, whether or not the control thread has taken the pause by then.
int LiveSubgraph::Pause() {
    if (!m_created.load()) return -1;
    m_pauseDone.reset();
    m_pauseRequest.set();
    m_pauseDone.wait(80);
    return 0;
}

int LiveSubgraph::Rewind() {
    m_rewindRequest.set();
    return 0;
}

// Asks for the same pause without waiting for it, and releases callbacks at once through the stop
// events, which Resetting clears again when the pause is taken.
int LiveSubgraph::Stop() {
    if (!m_created.load()) return -1;
    m_pauseRequest.set();
    m_audioStop.set();
    m_videoStop.set();
    return 0;
}

// The target is stored before the request is raised, since the control thread reads it on waking.
// With waitMs 0 the call returns at once; otherwise a timeout still gives 0.
int LiveSubgraph::Seek(int64_t position, int waitMs, int, int) {
    if (!m_created.load()) return -1;
    m_seekPosition.store(position);
    m_videoNoSignal.store(0);
    m_audioNoSignal.store(0);
    m_seekDone.reset();
    m_seekRequest.set();
    if (waitMs != 0) m_seekDone.wait(static_cast<uint32_t>(waitMs));
    return 0;
}

// Shares m_answer with Open. If the control thread does not reply within 8 ms, the answers of the
// previous request are returned, still with 0.
int LiveSubgraph::GetPosition(int64_t* current, double* stop) {
    if (!m_created.load()) return -1;
    m_answer.reset();
    m_positionRequest.set();
    m_answer.wait(8);
    if (current) *current = m_answerCurrent.load();
    if (stop) *stop = static_cast<double>(m_answerStop.load());
    return 0;
}

// Cues the source on a clip. Without an input it goes to AttachPlaceholder; otherwise it sets the
// media range and the start position and leaves the picture to the next capture. When the control
// thread is not ready, those values are already stored although -1 is returned.
int LiveSubgraph::Attach(CComponent* clip, CompPlayerBind* bind, double) {
    if (!clip || !bind) return -1;
    if (m_noInput.load()) {
        m_rate.store(clip->header.speed);
        CopyClipWindow(bind);
        return AttachPlaceholder();
    }
    m_stopPosition = -1;
    m_videoNoSignal.store(0);
    m_audioNoSignal.store(0);
    const double r = clip->header.speed > 0 ? clip->header.speed : 1.0;
    m_rate.store(clip->header.speed);
    CopyClipWindow(bind);
    // Milliseconds become units of 100 ns: an inPoint of 1000 gives 10000000, and a clip from 2000
    // to 5000 then ends at 40000000, each before snapping to a frame.
    m_rangeStart = static_cast<int64_t>(SnapToFrame(bind->inPoint * 10000));
    m_rangeEnd =
        static_cast<int64_t>(SnapToFrame((bind->end - bind->start + bind->inPoint) * 10000));
    m_cued.store(1);
    m_transport.store(1);
    m_presentation.store(double(m_rangeStart));
    // The sample position carries the speed while the presentation time does not: a range start of
    // 10000000 at speed 0.5 gives 5000000.
    m_samplePosition.store(static_cast<int64_t>(double(m_rangeStart) * r));
    if (!m_created.load()) return -1;
    LoadEffectImage();
    m_frameConsumed.reset();
    m_audioConsumed.reset();
    const float ax = clip->header.aspectX, ay = clip->header.aspectY;
    // An aspect of 0 stands for unknown; ConvertPicture then neither crops nor adds margins.
    m_mediaAspect = ay != 0 ? ax / ay : 0;
    SetReverseFlag(0);
    m_rate.store(clip->header.speed);
    return 0;
}

void LiveSubgraph::LoadEffectImage() {
    m_effects.Chain().LoadEffectImage(*this, m_outWidth > 0 ? m_outWidth : 720,
                                      m_outHeight > 0 ? m_outHeight : 576, m_options.lut);
}

int LiveSubgraph::ApplyEffect(int64_t time, CEffect* effect, MixFrame* frame) {
    if (!effect || !frame) return -1;
    const EffectContext ctx = m_effects.Context(*this, m_video.fieldMode, m_frameMs);
    return m_effects.Chain().ApplyEffect(ctx, time, effect, frame);
}

// Tells ConvertPicture whether an active effect of kind 3 is in the chain; one that is switched
// off does not count. The chain's lock is held so that the list stays the same during the walk.
bool LiveSubgraph::HasPerspective() {
    EffectChain& chain = m_effects.Chain();
    CLockGuard g(chain.OwnerLock(), 30);
    for (int i = 0; i < chain.List().GetSize(); ++i)
        if (CEffect* e = chain.List().GetAt(i);
            e && EffectField<int32_t>(*e, effoff::kKind) == 3 && !EffectSwitchedOff(*e))
            return true;
    return false;
}

// Builds the default picture at the output size, or 720 by 576 when none is set. Where no picture
// or buffer can be had it still returns 0, but m_hasPicture stays 0 and GetFrame then hands out
// nothing.
int LiveSubgraph::AttachPlaceholder() {
    LoadEffectImage();
    if (!m_created.load()) return -1;
    Resetting();
    const int w = m_outWidth > 0 ? m_outWidth : 720, h = m_outHeight > 0 ? m_outHeight : 576;
    CLockGuard g(m_frameLock, 3);
    FreeFrameBuffers(&m_video);
    m_video.Reset();
    m_hasPicture.store(0);
    DefaultClipPicture pic;
    if (!GetDefaultPicture(m_options, 9, &pic)) return 0;
    m_video.width = m_video.sourceWidth = w;
    m_video.height = m_video.sourceHeight = h;
    // Four bytes a pixel: at 720 by 576 the pitch is 2880 and the picture takes 1658880 bytes.
    m_video.pitch = m_video.pitch2 = w * 4;
    m_video.videoBytes = m_video.capacityBytes = w * h * 4;
    m_video.pixelTag = m_video.sourceTag = m_video.gpuTag = kTagARGB32;
    AllocBuffer(&m_video, &m_video.gpuBuffer, kBufferLarger);
    AllocBuffer(&m_video, &m_video.gpuBuffer2, kBufferLarger);
    AllocBuffer(&m_video, &m_video.gpuBuffer3, kBufferLarger);
    if (!m_video.gpuBuffer || !m_video.gpuBuffer3) return 0;
    const tagPicProps sp{kTagARGB32, pic.width, -pic.height, 0};
    const tagPicProps dp{kTagARGB32, w, h, 0};
    CPixmill local;
    CPixmill* conv = Converter() ? Converter() : &local;
    if (conv->Img_Resize(pic.pixels.data(), m_video.gpuBuffer->pCpuPixels, &sp, &dp, nullptr,
                         nullptr, eResizeNearest, nullptr) != pixmill::kSOk)
        return 0;
    // Keeps a second copy of the picture, from which GetFrame restores the first buffer before
    // each run of the effects.
    std::memcpy(m_video.gpuBuffer3->pCpuPixels, m_video.gpuBuffer->pCpuPixels, size_t(w) * h * 4);
    MarkCpuChanged(m_video.gpuBuffer);
    m_hasPicture.store(1);
    return 0;
}

// ---- video (the input device's thread) ----

int LiveSubgraph::ConvertPicture(const uint8_t* data, int64_t length, bool perspective) {
    // Called with m_frameLock held. Equal sizes, or m_scaling 0, convert straight into gpuBuffer.
    // Any other sample is first turned into ARGB at its own size in gpuBuffer2 and then scaled
    // into gpuBuffer. Each path checks the buffer's capacity before writing and gives -1 when it
    // is too small.
    MixFrame& f = m_video;
    const uint32_t format = f.sourceTag;
    const int mw = std::abs(f.sourceWidth), mh = f.sourceHeight;
    const int ow = std::abs(f.width), oh = std::abs(f.height);
    GpuCpuBuffer* cur = f.gpuBuffer;
    if (!cur || !cur->pCpuPixels) return -1;
    CPixmill* conv = Converter();
    const bool sameSize = mw == ow && std::abs(mh) == oh;
    if (m_scaling == 0 || sameSize) {
        // With a perspective effect active the picture keeps the input's size on this path: a 1280
        // by 720 input stays so even for an output of 1920 by 1080.
        const int dw = perspective ? mw : ow, dh = perspective ? std::abs(mh) : oh;
        if (int64_t(dw) * dh * 4 > cur->iCpuBytes) return -1;
        return ConvertPictureToArgb(conv, data, length, format, mw, mh, cur->pCpuPixels, dw, dh);
    }
    GpuCpuBuffer* second = f.gpuBuffer2;
    if (!second || !second->pCpuPixels || int64_t(mw) * std::abs(mh) * 4 > second->iCpuBytes)
        return -1;
    if (ConvertPictureToArgb(conv, data, length, format, mw, mh, second->pCpuPixels, mw,
                             std::abs(mh)) != 0)
        return -1;
    // Crop or fit by aspect; a margin is never negative, never more than
    // half its side, and even.
    const double out = m_aspectY != 0 ? double(m_aspectX) / m_aspectY : 16.0 / 9.0;
    int mode = m_aspectMode;
    // Mode 0 maps the whole picture onto the whole output. It is also taken for an unknown aspect
    // and for a small difference: 1.85 against 16:9 differs by about 0.07 and gets no margins.
    if (m_mediaAspect == 0 || std::fabs(m_mediaAspect - out) < 0.1) mode = 0;
    auto margin = [](double m, int side) {
        if (m < 0 || m > side / 2.0) return 0;
        const int v = static_cast<int>(m);
        return v - v % 2;
    };
    RECT src{0, 0, mw, std::abs(mh)}, dst{0, 0, ow, oh};
    if (mode == 1) {
        // Mode 1 cuts the source to the output's shape. A 720 by 480 picture with a 4:3 aspect on
        // a 16:9 output needs 405 rows; half of the other 75 is 37.5, which becomes 36, so rows 36
        // to 444 are used.
        if (m_mediaAspect <= out) {
            const int m = margin((std::abs(mh) - mw / out) * 0.5, std::abs(mh));
            src.top += m;
            src.bottom -= m;
        } else {
            const int m = margin((mw - std::abs(mh) * out) * 0.5, mw);
            src.left += m;
            src.right -= m;
        }
    } else if (mode == 2) {
        // Mode 2 keeps the whole source and narrows the target instead. An aspect of 1.25 on 1920
        // by 1080 fills 1350 columns; half of the remaining 570 is 285, made even as 284, so the
        // picture lies in columns 284 to 1636.
        if (out <= m_mediaAspect) {
            const int m = margin((oh - ow / m_mediaAspect) * 0.5, oh);
            dst.top += m;
            dst.bottom -= m;
        } else {
            const int m = margin((ow - m_mediaAspect * oh) * 0.5, ow);
            dst.left += m;
            dst.right -= m;
        }
    }
    const tagPicProps sp{kTagARGB32, mw, std::abs(mh), 0};
    const tagPicProps dp{kTagARGB32, ow, oh, 0};
    if (int64_t(ow) * oh * 4 > cur->iCpuBytes) return -1;
    CPixmill local;
    CPixmill* c = conv ? conv : &local;
    return c->Img_ResizeARGB(second->pCpuPixels, cur->pCpuPixels, &sp, &dp, &src, &dst,
                             f.fieldMode != 0, 2) == pixmill::kSOk
        ? 0
        : -1;
}

// Runs on the device's thread: converts the sample into m_video under m_frameLock, applies the
// effects, signals m_frameReady and then waits for the mixer. While the mixer holds a frame from
// GetFrame, the lock below makes the device wait. Samples that cannot be used, and a stop during
// the wait, return -1.
int LiveSubgraph::OnVideoSample(IMediaSample* sample, int value) {
    const int q = frameMsNow();
    REFERENCE_TIME s = 0, e = 0;
    if (sample) {
        if (FAILED(sample->GetTime(&s, &e))) s = e = 0;
        // A sample that lies wholly before time zero is skipped without counting as an error.
        if (s < 0 && e < 1) return 0;
    }
    m_frameLock.Lock(1);
    if (!sample) {
        // The device's stream has ended.
        m_videoNoSignal.store(100);
        // The mark just set lets GetFrame go on without waiting for a new picture, so the last one
        // keeps being handed out. With no picture yet, or with the audio ended as well, the source
        // turns inactive and asks the control thread for a rewind.
        if (!m_hasPicture.load() || m_audioNoSignal.load()) {
            SetInactive(1);
            m_video.requestStart = m_video.requestStop = 0;
            m_frameLock.Unlock();
            m_frameReady.set();
            hx::sleepMs(5);
            m_rewindRequest.set();
            return -1;
        }
        m_frameLock.Unlock();
        m_frameReady.set();
        hx::waitAny({&m_frameConsumed, &m_videoSeek, &m_videoStop}, 5);
        m_frameConsumed.reset();
        m_frameReady.set();
        return 0;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG size = sample->GetSize();
    const LONG length = std::min(sample->GetActualDataLength(), size);
    if (!data || size < 1) {
        m_frameLock.Unlock();
        return -1;
    }
    // The buffers are made on the first sample, and again after FreeBuffers, from m_videoType, to
    // which the subscription record points. The effect image is loaded along with them.
    if (!m_video.gpuBuffer) {
        PrepareFrame(&m_videoType, &m_video, m_video.fieldMode);
        LoadEffectImage();
    }
    m_video.startTime = s;
    m_video.stopTime = e;
    m_video.spare3 = value;
    if (m_video.sourceWidth == 0 && m_video.sourceHeight == 0) {
        m_frameLock.Unlock();
        return -1;
    }
    // Effects follow the presentation time, which GetFrame moves on, and not the time stamps of
    // the sample.
    const int64_t effectTime = m_frameMs != 0 ? static_cast<int64_t>(m_presentation.load()) : 0;
    const bool perspective = HasPerspective();
    // A sample shorter than its picture is refused; nothing past its data is read.
    if (length <
            PictureBytes(m_video.sourceTag, std::abs(m_video.sourceWidth), m_video.sourceHeight) ||
        ConvertPicture(data, length, perspective) != 0) {
        m_refused.fetch_add(1);
        m_frameLock.Unlock();
        return -1;
    }
    MarkCpuChanged(m_video.gpuBuffer);
    m_hasPicture.store(1);
    Transparency(m_video) = 0;
    LayerOption(m_video) = 0;
    {
        const EffectContext ctx = m_effects.Context(*this, m_video.fieldMode, m_frameMs);
        if (m_effects.Chain().ApplyAll(ctx, effectTime, &m_video, true) > 0)
            MarkHeldOnGpu(m_video.gpuBuffer3);
    }
    // Only a release of this picture counts as its consumption: a release of
    // the previous one (handed out again) must not let the next capture
    // overwrite this one unseen.
    m_frameConsumed.reset();
    m_frameLock.Unlock();
    // Signalled after the unlock, so that the mixer it wakes does not run straight into a lock
    // still held here.
    m_frameReady.set();
    // Pace: the mixer takes the picture, or three quarters of a frame pass.
    const int w = hx::waitAny({&m_frameConsumed, &m_videoSeek, &m_videoStop},
                              static_cast<uint32_t>(std::max(1, q - q / 4)));
    // With a frame of 40 ms the wait above lasts at most 30 ms. Only a picture that was taken
    // moves the sample position, by 400000 for those 40 ms; after a timeout it stays and the next
    // sample replaces this picture.
    if (w == 0) {
        m_frameConsumed.reset();
        if (m_frameMs != 0) m_samplePosition.fetch_add(static_cast<int64_t>(m_frameMs * 10000));
    } else if (w == 1) {
        m_videoSeek.reset();
    } else if (w == 2) {
        return -1;
    }
    return 0;
}

// ---- frames (the mixer's thread) ----

int LiveSubgraph::GetFrame(MixFrame** out, int64_t time, int64_t end, int64_t flag) {
    // Hands out m_video itself, not a copy. On 0 the caller holds m_frameLock and must call
    // ReleaseFrame; the paths that return -1 have let the lock go or have not taken it.
    if (out) *out = nullptr;
    if (m_videoStreams == 0 || !out) {
        m_frameReady.reset();
        return -1;
    }
    m_frameLock.Lock(2);
    m_video.requestStart = time;
    m_video.requestStop = end;
    EffectBypass(m_video) = static_cast<uint8_t>(flag);
    m_frameLock.Unlock();
    if (m_noInput.load() && m_frameMs != 0) {
        // The default live picture with the clip's effects.
        m_frameLock.Lock(3);
        if (m_video.gpuBuffer && m_video.gpuBuffer3 && m_video.gpuBuffer->pCpuPixels &&
            m_video.gpuBuffer3->pCpuPixels) {
            // The effects start from the unprocessed picture for each frame; without this copy
            // they would be applied on top of their own earlier result.
            std::memcpy(
                m_video.gpuBuffer->pCpuPixels, m_video.gpuBuffer3->pCpuPixels,
                size_t(std::min(m_video.gpuBuffer->iCpuBytes, m_video.gpuBuffer3->iCpuBytes)));
            MarkCpuChanged(m_video.gpuBuffer);
            Transparency(m_video) = 0;
            const EffectContext ctx = m_effects.Context(*this, m_video.fieldMode, m_frameMs);
            m_effects.Chain().ApplyAll(ctx, static_cast<int64_t>(m_presentation.load()), &m_video,
                                       true);
        }
        m_frameLock.Unlock();
        // No capture signals a new picture here, so the time is moved on by the request itself:
        // 400000 for a frame of 40 ms. While cued it stands still.
        if (!m_cued.load()) m_presentation.store(m_presentation.load() + m_frameMs * 10000);
    }
    if (m_transport.load() == 2) {
        // Waits up to 2 ms for a new picture. If none comes, the held one is handed out again and
        // the presentation time stays; a new picture, or a stream that has ended, moves it on by
        // one frame.
        if (!m_videoNoSignal.load() && !m_frameReady.wait(2)) {
            m_frameReady.reset();
            m_frameLock.Lock(7);
        } else {
            m_frameReady.reset();
            m_frameLock.Lock(6);
            if (m_frameMs != 0) m_presentation.store(m_presentation.load() + m_frameMs * 10000);
        }
        // Before the first picture there is nothing to hand out.
        if (!m_hasPicture.load() || !m_video.gpuBuffer) {
            m_frameLock.Unlock();
            return -1;
        }
        *out = &m_video;
        return 0;
    }
    m_frameReady.reset();
    m_frameLock.Lock(9);
    // When not running, a picture is handed out only in the cued state, and its time is not moved.
    if (!m_cued.load() || !m_hasPicture.load() || !m_video.gpuBuffer) {
        m_frameLock.Unlock();
        return -1;
    }
    *out = &m_video;
    return 0;
}

// Must follow a GetFrame that returned 0, since it gives back the lock taken there. Unlocking
// before the signal lets the waiting callback go on without meeting a lock still held.
int LiveSubgraph::ReleaseFrame(MixFrame*) {
    m_frameLock.Unlock();
    m_frameConsumed.set();
    return 0;
}

// ---- audio ----

int LiveSubgraph::AudioBytesPerFrame() const {
    // The format block is read as a wave format only when it is large enough for one; otherwise
    // two channels are assumed.
    const WAVEFORMATEX* w = m_audioType.formattype == FORMAT_WaveFormatEx && m_audioType.pbFormat &&
            m_audioType.cbFormat >= sizeof(WAVEFORMATEX)
        ? reinterpret_cast<const WAVEFORMATEX*>(m_audioType.pbFormat)
        : nullptr;
    const int channels = w && w->nChannels ? w->nChannels : 2;
    const int64_t frame = static_cast<int64_t>(m_frameQuantum);
    // Counts 96000 bytes a second for each channel, with the frame length in units of 100 ns. A
    // frame of 400000 with two channels gives 7680; one of 333667 gives 6406, which is rounded up
    // to 6408 so that the size stays a multiple of four.
    int bytes = static_cast<int>(double(frame) * channels * 96000 / 10000000.0 + 0.499);
    if (bytes <= 0) bytes = 7680;
    return (bytes + 3) / 4 * 4;
}

// Called with the block's lock held, as the data may move to a new allocation. The block grows
// when needed and is not shrunk here.
int LiveSubgraph::SizeAudioBlock(MixFrame* block, int bytes) {
    if (m_audioType.formattype != FORMAT_WaveFormatEx && m_audioType.subtype == MEDIASUBTYPE_PCM)
        return -1;
    const int perFrame = AudioBytesPerFrame();
    m_audioFrameBytesLive.store(perFrame);
    m_audioFrameBytes = perFrame;
    // Room for three frames or three requests, whichever is more: with 7680 bytes a frame and
    // 10000 requested, 30000 are allocated.
    const int need = std::max(3 * perFrame, 3 * bytes);
    if (block->audioCapacity < need || !block->data) {
        auto* data = new uint8_t[size_t(need)]();
        if (block->data && block->audioBytes > 0)
            std::memcpy(data, block->data, size_t(std::min(block->audioBytes, need)));
        delete[] block->data;
        block->data = data;
        block->audioCapacity = need;
        block->dataCapacity = need;
        block->videoBytes = bytes;  // the last requested byte count
        if (const WAVEFORMATEX* w =
                m_audioType.pbFormat && m_audioType.cbFormat >= sizeof(WAVEFORMATEX)
                ? reinterpret_cast<const WAVEFORMATEX*>(m_audioType.pbFormat)
                : nullptr)
            block->audioFormat =
                MixPcmFormat{w->wFormatTag,      w->nChannels,   w->nSamplesPerSec,
                             w->nAvgBytesPerSec, w->nBlockAlign, w->wBitsPerSample};
        block->audioBytes = 0;
    }
    block->isAudio = 1;
    return 0;
}

// The caller holds the block's lock. The bytes are zeroed as well as the count, so a reader that
// still has the pointer finds silence.
void LiveSubgraph::EmptyAudio(MixFrame* block) {
    block->audioBytes = 0;
    if (block->data && block->audioCapacity > 0)
        std::memset(block->data, 0, size_t(block->audioCapacity));
}

// Collects samples in m_gather until at least one video frame's worth of audio is there, then
// copies it frame by frame into m_output and waits up to 5 ms for each to be taken. Where both
// locks are needed, m_gather's is taken before m_output's.
int LiveSubgraph::OnAudioSample(IMediaSample* sample, int value) {
    m_rate.store(1.0f);
    if (m_audioOff || m_noInput.load()) return 0;
    if (!sample) {
        m_audioNoSignal.store(100);
        m_audioReady.set();
        hx::waitAny({&m_audioSeek, &m_audioStop, &m_audioConsumed}, 5);
        m_audioSeek.reset();
        m_audioConsumed.reset();
        return 0;
    }
    REFERENCE_TIME s = 0, e = 0;
    if (FAILED(sample->GetTime(&s, &e))) s = e = 0;
    if (s < 0 && e < 1) return 0;
    LONGLONG ms = 0, me = 0;
    if (FAILED(sample->GetMediaTime(&ms, &me))) ms = me = 0;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    int size = sample->GetSize();
    const int n = std::min(sample->GetActualDataLength(), size);
    if (!data || size < 1 || n < 0) return -1;
    // Time per byte, used below to date audio by its place in the block. An empty sample gives 0
    // and avoids the division.
    const double dt = n ? double(e - s) / n : 0, dm = n ? double(me - ms) / n : 0;
    // A device buffer filled to less than a quarter would make the blocks needlessly large: 1920
    // bytes in a buffer of 192000 are sized as 1920.
    if (int64_t(n) * 4 < size && n > 0) size = n;

    {
        CLockGuard sil(m_silence.lock, 1);
        if (SizeAudioBlock(&m_silence, size) != 0) {
            m_silence.audioBytes = 0;
            return -1;
        }
    }
    m_gather.lock.Lock(1);
    if (SizeAudioBlock(&m_gather, size) != 0) {
        m_gather.audioBytes = 0;
        m_gather.lock.Unlock();
        return -1;
    }
    const int frameBytes = m_audioFrameBytesLive.load();
    if (frameBytes <= 0) {
        m_gather.audioBytes = 0;
        m_gather.lock.Unlock();
        return -1;
    }
    // The rest left after whole frames were cut is dropped (it would put the
    // audio behind the picture); audio still being gathered is kept, so a
    // device that delivers blocks shorter than a frame is heard too.
    if (m_gatherLeftover && m_gather.audioBytes > 0 && m_gather.audioBytes < frameBytes)
        m_gather.audioBytes = 0;
    m_gatherLeftover = false;
    // A sample that does not fit is dropped together with what was gathered, so that the next one
    // starts on an empty block.
    if (m_gather.audioBytes + n > m_gather.audioCapacity) {
        m_gather.audioBytes = 0;
        m_gather.lock.Unlock();
        m_droppedAudio.fetch_add(1);
        return -1;
    }
    // After a break in the stream the older audio is cleared, as it would otherwise be joined to
    // sound that does not follow it.
    if (sample->IsDiscontinuity() == S_OK) {
        EmptyAudio(&m_gather);
        CLockGuard o(m_output.lock, 1);
        EmptyAudio(&m_output);
    }
    std::memcpy(m_gather.data + m_gather.audioBytes, data, size_t(n));
    m_gather.audioFill = frameBytes;
    m_gather.spare3 = value;
    // Moves the start back by the audio already gathered: at 50 units a byte, 2000 bytes waiting
    // turn a start of 1000000 into 900000. The result is held at 0 or above.
    const int64_t t0 = std::max<int64_t>(0, s - static_cast<int64_t>(m_gather.audioBytes * dt));
    const int64_t m0 = std::max<int64_t>(0, ms - static_cast<int64_t>(m_gather.audioBytes * dm));
    m_gather.startTime = t0;
    m_gather.audioBytes += n;
    if (m_gather.audioBytes < frameBytes) {
        m_gather.lock.Unlock();
        return 0;
    }
    // Only whole frames are cut: 20000 bytes at 7680 a frame give two blocks and leave 4640, which
    // m_gatherLeftover marks to be dropped when the next sample comes.
    const int k = m_gather.audioBytes / frameBytes;
    m_gather.lock.Unlock();
    for (int i = 0; i < k; ++i) {
        if (i >= 50) {
            CLockGuard g(m_gather.lock, 1);
            EmptyAudio(&m_gather);
            CLockGuard o(m_output.lock, 1);
            EmptyAudio(&m_output);
            return -1;
        }
        m_gather.lock.Lock(1);
        // Checked again in each round because the lock was free during the wait, and FreeBuffers
        // may have emptied the block meanwhile.
        if (m_gather.audioBytes < frameBytes) {
            m_gather.audioBytes = 0;
            m_gather.lock.Unlock();
            return -1;
        }
        m_output.lock.Lock(1);
        if (SizeAudioBlock(&m_output, frameBytes) != 0) {
            m_output.audioBytes = 0;
            m_output.lock.Unlock();
            m_gather.lock.Unlock();
            return 0;
        }
        m_output.audioBytes = m_output.audioFill = frameBytes;
        m_output.spare3 = value;
        m_output.startTime = t0;
        m_output.stopTime = t0 + static_cast<int64_t>(frameBytes * dt);
        m_output.spare6[0] = m0;
        m_output.spare6[1] = m0 + static_cast<int64_t>(frameBytes * dm);
        std::memcpy(m_output.data, m_gather.data, size_t(frameBytes));
        m_output.lock.Unlock();
        m_gather.audioBytes -= frameBytes;
        // Moves the rest to the front, so the next frame is again cut from the start of the block.
        // The ranges can overlap, which rules out memcpy.
        std::memmove(m_gather.data, m_gather.data + frameBytes, size_t(m_gather.audioBytes));
        m_gatherLeftover = m_gather.audioBytes > 0;
        m_gather.lock.Unlock();
        m_audioReady.set();
        const int w = hx::waitAny({&m_audioConsumed, &m_audioSeek, &m_audioStop}, 5);
        if (w == 0) {
            m_audioConsumed.reset();
            continue;
        }
        // The block was not taken: after a timeout, a seek or a stop the rest of the gathered
        // audio is dropped, so that it does not pile up behind the picture. Only a stop returns
        // -1.
        CLockGuard g(m_gather.lock, 1);
        m_gather.audioBytes = 0;
        if (w == 2) {
            m_audioStop.reset();
            return -1;
        }
        if (w == 1) m_audioSeek.reset();
        return 0;
    }
    return 0;
}

// Returns with no lock held, unlike GetFrame, and needs no release. With audio off or no input it
// gives the silence record with a byte count of 0.
int LiveSubgraph::GetAudioBlock(MixFrame** out, int64_t, int64_t) {
    if (!out) return -1;
    if (m_audioOff || m_noInput.load()) {
        m_audioReady.reset();
        CLockGuard g(m_silence.lock, 2);
        if (m_silence.data && m_silence.audioCapacity > 0)
            std::memset(m_silence.data, 0, size_t(m_silence.audioCapacity));
        m_silence.audioBytes = 0;
        *out = &m_silence;
        return 0;
    }
    if (m_videoStreams == 0) {
        m_audioReady.reset();
        return -1;
    }
    // If no new block comes within 20 ms, m_output is handed out as it stands and the call still
    // returns 0.
    if (m_audioReady.wait(20)) {
        m_audioReady.reset();
        // Lets a capture callback holding more gathered audio cut the next block.
        m_audioConsumed.set();
    }
    *out = &m_output;
    return 0;
}
