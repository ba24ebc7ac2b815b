#include "app/engine/mixer/MultiGraphVideoMixer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/engine/MixSource.h"
#include "app/engine/sources/SourcePicture.h"
#include "common/settings/ConfigStore.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Clock.h"
#include "platform/core/StageTimes.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/dshow/Uuids.h"
#include "plugins/framework/MixDevice.h"

namespace {

// Overlay scale for timecode modes 1..3 (and their export twins 4..6).
float OverlayScale(int mode) {
    switch (mode) {
    case 1:
    case 4: return 0.2f;
    case 2:
    case 5: return 0.4f;
    case 3:
    case 6: return 0.7f;
    default: return 1.0f;
    }
}

void FullFrameLayer(MixLayersData* cmd, GpuCpuBuffer* source) {
    cmd->fScaleX = cmd->fScaleY = 1.0f;
    cmd->fOffsetX = cmd->fOffsetY = 0.0f;
    cmd->pLayerSource = source;
}

}  // namespace

VideoMixerSettings VideoMixerSettings::FromConfig() {
    const MainConfig& c = g_ConfigStore.mainConfig;
    VideoMixerSettings s;
    s.tcOverlay = c.iTCOverlay;
    s.overlayPosX = c.iOverlayPosX;
    s.overlayPosY = c.iOverlayPosY;
    s.prebufferMode = c.iPrebufferMode;
    if (const char* road = std::getenv("HALVEX_COMPOSE")) {
        if (std::strcmp(road, "gpu") == 0) s.composeRoad = kComposeOnGpu;
        if (std::strcmp(road, "cpu") == 0) s.composeRoad = kComposeOnCpu;
    }
    return s;
}

MultiGraphVideoMixer::MultiGraphVideoMixer() {
    m_mediaKind = 2;
}

MultiGraphVideoMixer::~MultiGraphVideoMixer() {
    ClearLayers();
    ReleaseBuffers();
    Close();
    ReleaseLayerCommands();
    ReleaseConverterInstance();
    for (MixFrame* f : {&m_composition, &m_transition, &m_overlay}) f->CloseLock();
}

MixLayersData* MultiGraphVideoMixer::GetLayerCommand(int index) const {
    return index >= 0 && index < kCommands ? m_commands[index] : nullptr;
}

int MultiGraphVideoMixer::Init() {
    const CDeviceModeData& m = m_mode.data;
    m_settings = VideoMixerSettings::FromConfig();
    m_frameQuantum = m.frameDurationA;
    m_outHeight = m.height;
    m_pixelFormat = kTagARGB32;
    m_fieldMode = m.fieldOrder;
    m_aspectX = static_cast<float>(m.aspectX);
    m_aspectY = static_cast<float>(m.aspectY);
    m_outWidth = m.width;
    CreateConverterInstance(kConverterFlags);
    CreateLayerCommand();
    m_rendered.store(0);
    m_fieldStep.store(0);
    return 0;
}

int MultiGraphVideoMixer::CreateLayerCommand() {
    CPixmill* c = Converter();
    if (!c || m_commands[0]) return c ? 0 : -1;
    auto* cmd = new MixLayersData{};
    cmd->fScaleX = cmd->fScaleY = 1.0f;
    cmd->bPackedOutput = m_mode.data.yuv422;
    cmd->iQueueBanks = 1;
    // The layer mixer keeps a GPU slot for each entry of the output's ring.
    const CDeviceModeData& m = m_mode.data;
    cmd->iFramesPerBank =
        m_trim ? 2 : VideoRingSize(m_settings.prebufferMode, m.width, m.height, m.frameDurationB);
    m_commands[0] = cmd;
    // Where frames are composed on the CPU the layer mixer is set up by the
    // first frame that needs the GPU (BeginGpuMix): asked for now, it would
    // set up the converter's GL engine, and load the driver, for nothing.
    if (!CpuRoadByDefault()) InitLayerMixer();
    return 0;
}

bool MultiGraphVideoMixer::InitLayerMixer() {
    // A converter whose engine is still starting refuses the set-up; until
    // it has taken it, the layer mixer has no queue slots to render into.
    if (!m_layersReady && m_commands[0] && Converter())
        m_layersReady =
            Converter()->Mix_InitMixerLayers(m_commands[0], m_mode.data.fieldOrder) == 0;
    return m_layersReady;
}

void MultiGraphVideoMixer::ReleaseLayerCommands() {
    for (MixLayersData*& cmd : m_commands) {
        if (cmd && Converter()) Converter()->Mix_ReleaseMixerLayers(cmd);
        delete cmd;
        cmd = nullptr;
    }
    m_layersReady = false;
}

int MultiGraphVideoMixer::Release() {
    ClearLayers();
    ReleaseBuffers();
    Close();
    return 0;
}

MixDevice* MultiGraphVideoMixer::LookUpDevice(int tag) {
    CLockGuard g(m_lock, tag);
    return ListedDevice();
}

int MultiGraphVideoMixer::CloseDevice() {
    CLockGuard g(m_lock, 0);
    if (MixDevice* d = ListedDevice()) d->CloseDevice(0);
    return 0;
}

int MultiGraphVideoMixer::OpenDevice() {
    m_rendered.store(0);
    m_fieldStep.store(0);
    CLockGuard g(m_lock, 0);
    if (MixDevice* d = ListedDevice()) d->OpenDevice();
    return 0;
}

int MultiGraphVideoMixer::Run() {
    m_rendered.store(0);
    m_fieldStep.store(0);
    if (MixDevice* d = LookUpDevice(26)) d->Run();
    return 0;
}

int MultiGraphVideoMixer::Stop() {
    if (!DeviceHost()) return 0;
    if (MixDevice* d = LookUpDevice(626)) d->Stop();
    return 0;
}

int MultiGraphVideoMixer::StopOutput() {
    if (MixDevice* d = LookUpDevice(626)) d->StopOutput();
    return 0;
}

int MultiGraphVideoMixer::StartOutput() {
    m_rendered.store(0);
    m_fieldStep.store(0);
    if (MixDevice* d = LookUpDevice(26)) d->StartOutput();
    return 0;
}

int MultiGraphVideoMixer::Open(MixDevice* device, MixerQueueLink* queue) {
    Close();
    MixerDeviceHost* host = DeviceHost();
    if (!host) return -1;
    m_device.store(device);
    m_export.store(0);
    if (!ListedDevice()) return -1;
    // A close drops the layer command: a mixer reopened on another device
    // needs it again.
    CreateLayerCommand();
    CLockGuard g(m_lock, 22);
    if (device->m_export) m_export.store(1);
    if (device->m_graphBuilt == kGraphBuilt) {
        if (queue) queue->BindOutput(kQueueBindVideo, device, this);
        device->m_converter = Converter();
        CreateBuffers();
        return 0;
    }
    host->ApplyMode(device, m_mode);
    int r = device->BuildGraph(this, nullptr);
    if (r >= 0) {
        device->m_converter = Converter();
        r = CreateBuffers();
        if (r >= 0) {
            if (queue) queue->BindOutput(kQueueBindVideo, device, this);
            device->Run();
        }
    }
    return r < 0 ? r : 0;
}

int MultiGraphVideoMixer::Close() {
    if (!DeviceHost()) return -1;
    CLockGuard g(m_lock, 23);
    MixDevice* d = ListedDevice();
    m_device.store(nullptr);
    if (d) {
        d->Stop();
        d->SetVideoCallback(nullptr, nullptr);
        d->SetAudioCallback(nullptr, nullptr);
        d->m_converter = nullptr;
        ReleaseBuffers();
        {
            // Not while a composition still uses the command.
            CLockGuard b(m_bufferLock, 2);
            ReleaseLayerCommands();
        }
        d->ReleaseGraph();
    } else {
        ReleaseBuffers();
    }
    return 0;
}

int MultiGraphVideoMixer::CreateBuffers() {
    ReleaseBuffers();
    MixDevice* d = ListedDevice();
    if (!d) return -1;
    if (LayerCount() == 0) {
        if (MixerDeviceHost* host = DeviceHost())
            host->Message("Create Mixer layers first!", "Error");
        return -1;
    }
    AM_MEDIA_TYPE mt{};
    if (FAILED(d->GetVideoMediaType(&mt))) {
        FreeMediaType(mt);
        return -1;
    }
    const int r = SetupBuffers(&mt);
    FreeMediaType(mt);
    return r;
}

int MultiGraphVideoMixer::SetupBuffers(const AM_MEDIA_TYPE* mt) {
    if (!mt || !Converter()) return -1;
    CLockGuard g(m_bufferLock, 1);
    int r = 0;
    // The composition's second picture (where effect layers draw) and the
    // transition's picture (the mix below a transition on the GPU) are made
    // when a frame first needs them: a plain show, or one composed on the
    // CPU, never does. Pictures of an earlier set-up may be of another size.
    FreeBuffer(&m_composition.gpuBuffer2);
    FreeBuffer(&m_transition.gpuBuffer);
    if (SetupFrameRecord(mt, &m_composition, kBufferOutput, true) < 0) r = -1;
    if (SetupFrameRecord(mt, &m_transition, kBufferOutput, false) < 0) r = -1;
    m_overlay.pixelTag = m_overlay.gpuTag = kTagARGB32;
    m_overlay.fieldMode = 0;
    m_overlay.width = kOverlayWidth;
    m_overlay.height = kOverlayHeight;
    m_overlay.pitch = kOverlayWidth * 4;
    if (AllocBuffer(&m_overlay, &m_overlay.gpuBuffer, kBufferLarger) < 0) r = -1;
    return r;
}

int MultiGraphVideoMixer::SetupFrameRecord(const AM_MEDIA_TYPE* mt, MixFrame* f, int kind,
                                           bool allocate) {
    int width = 0, height = 0;
    if ((mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_MPEGVideo) &&
        mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        width = v->bmiHeader.biWidth;
        height = v->bmiHeader.biHeight;
        f->frameDuration = v->AvgTimePerFrame;
    } else if (mt->formattype == FORMAT_VideoInfo2 && mt->pbFormat &&
               mt->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
        width = v->rcSource.right - v->rcSource.left;
        height = v->rcSource.bottom - v->rcSource.top;
        f->sourceWidth = v->bmiHeader.biWidth;
        f->sourceHeight = v->bmiHeader.biHeight;
        f->frameDuration = v->AvgTimePerFrame;
    }
    if (width == 0 || height == 0) return -1;
    f->width = width;
    f->height = height;
    f->pitch = std::abs(width) * 4;
    f->sourceTag = mt->subtype.Data1;
    f->spare3 = mt->bFixedSizeSamples ? static_cast<int32_t>(mt->lSampleSize) : 0;
    f->videoBytes = f->capacityBytes = std::abs(width) * std::abs(height) * 4;
    f->pixelTag = f->gpuTag = kTagARGB32;
    f->targetTag = m_mode.data.yuv422 ? kTagYUY2 : kTagARGB32;
    f->fieldMode = m_mode.data.fieldOrder;
    if (allocate && AllocBuffer(f, &f->gpuBuffer, kind) < 0) return -1;  // new buffers come zeroed
    return 0;
}

GpuCpuBuffer* MultiGraphVideoMixer::OnFirstUse(MixFrame* f, GpuCpuBuffer** slot) {
    // The record's geometry was set with the composition's; a record never
    // set up (no device yet) gets nothing.
    if (!*slot && f->width != 0 && f->height != 0) AllocBuffer(f, slot, kBufferOutput);
    return *slot;
}

int MultiGraphVideoMixer::ReleaseBuffers() {
    {
        CLockGuard g(m_bufferLock, 2);
        for (MixFrame* f : {&m_composition, &m_transition, &m_overlay}) FreeFrameBuffers(f);
    }
    if (m_readBack) ReleaseConvInstance(m_readBack);
    m_readBack = nullptr;
    return 0;
}

int MultiGraphVideoMixer::DrawOverlayLayer(MixFrame*, int64_t, int64_t, int) {
    return 0;
}

int MultiGraphVideoMixer::RenderFrame(MixFrame* entry, int, int64_t time, int64_t end) {
    if (!entry) {
        m_readBackTo = nullptr;
        return -1;
    }
    const int tc = m_settings.tcOverlay;
    if (tc > 0) {
        const int64_t ms = time / 10000;
        const int rendered = m_rendered.fetch_add(1);
        const int64_t frameValue = m_export.load() ? rendered : ms;
        if (tc >= 1 && tc <= 3)
            DrawOverlayLayer(&m_overlay, ms, frameValue, tc);
        else if (tc >= 4 && tc <= 6 && m_export.load())
            DrawOverlayLayer(&m_overlay, ms, frameValue, tc - 3);
    }
    CLockGuard g(m_bufferLock, 3);
    ComposeFrame(entry, time, end);
    m_readBackTo = nullptr;  // one frame only
    CopyFrameToQueue(m_composition, entry);
    entry->startTime = time;
    entry->stopTime = end;
    return 0;
}

int MultiGraphVideoMixer::ComposeFrame(MixFrame* entry, int64_t time, int64_t end) {
    return Compose(entry, time, end, false);
}

int MultiGraphVideoMixerHlvx::ComposeFrame(MixFrame* entry, int64_t time, int64_t end) {
    return Compose(entry, time, end, true);
}

int MultiGraphVideoMixer::Compose(MixFrame* entry, int64_t time, int64_t end, bool mainOutput) {
    CPixmill* conv = Converter();
    if (!conv) return -1;
    MixLayersData* cmd = m_commands[0];
    if (m_mode.data.outputKind & 0x80) {
        hx::sleepMs(4);
    } else if (!cmd) {
        if (!mainOutput) return -1;
    } else if (m_composition.gpuBuffer) {  // no buffers before a device is opened
        CLockGuard g(m_layerLock, 28);
        GpuCpuBuffer* target = m_composition.gpuBuffer;
        // A caller that named a place for this frame's pixels gets them
        // there, with no copy out of the composition's own.
        uint8_t* own = target->pCpuPixels;
        const bool redirect = m_readBackTo && own && m_readBackBytes >= target->iCpuBytes;
        // The CPU road composes into the pixels the frame ends in; it hands
        // the frame to the GPU when a layer needs it (see ContinueOnGpu).
        CpuMix cpu;
        if (CpuRoadFor(entry)) {
            cpu.pixels = redirect ? m_readBackTo : own;
            cpu.count =
                size_t(std::abs(m_composition.width)) * size_t(std::abs(m_composition.height));
            cpu.converter = conv;
        }
        // A queue slot's frame is on the CPU road only while the converter's
        // engine was never asked for, and only as long as it draws nothing:
        // the first layer it shows goes to the GPU, as before.
        const bool blankOnly = cpu.pixels && entry->queueSlot >= 0;
        bool slots = false;
        auto onGpu = [&] {
            if (cpu.pixels) slots = ContinueOnGpu(cpu);
        };
        if (!cpu.pixels) slots = BeginGpuMix();
        // The composition buffer no longer names the mix once a transition or
        // an effect layer drew into it: it is handed back at the end.
        bool retarget = false;
        int shown = 0;
        bool anyShownFrame = false;
        MixSource* pending = nullptr;
        const int n = std::min<int>(m_activeLayers.load(), static_cast<int>(m_layers.size()));
        const bool planesWelcome = cpu.pixels != nullptr && !blankOnly;
        for (int li = 0; li < n; ++li) {
            MixerLayer* layer = m_layers[li];
            bool transitionSeen = false;
            {
                CLockGuard lg(layer->lock, 29);
                for (const MixerLayer::Entry& e : layer->sources) {
                    MixSource* s = e.source;
                    if (s->IsInactive()) {
                        s->SetPlanesWelcome(planesWelcome);
                        continue;
                    }
                    if (mainOutput) {
                        int mode = 0;
                        s->GetLayerMode(&mode);
                        if (mode >= 1) continue;
                    }
                    if (s->SourceKind() == 1) {
                        pending = s;
                        transitionSeen = true;
                        continue;
                    }
                    if (s->SourceKind() == 3) {
                        // An effect layer works on what the layers below made.
                        if (!layer->hidden && anyShownFrame) {
                            onGpu();
                            if (RenderEffectLayer(s, time, end) == 0) retarget = true;
                        }
                        continue;
                    }
                    if (s->PastClipEnd(time)) {
                        s->SetPlanesWelcome(planesWelcome);
                        continue;
                    }
                    // A source is never asked again for a frame while the mix holds one.
                    if (s == cpu.belowSource || s == cpu.aboveSource) SettleBelow(cpu);
                    MixFrame* frame = nullptr;
                    // The CPU mix takes pictures the source still holds as planes.
                    const tagPlanes420* planes = nullptr;
                    if (s->GetFrameOrPlanes(&frame, time, end,
                                            cpu.pixels && !blankOnly ? &planes : nullptr) != 0)
                        break;
                    bool held = false;
                    if (frame) {
                        m_composition.startTime = frame->startTime;
                        m_composition.stopTime = frame->stopTime;
                        if (!layer->hidden) {
                            const bool visible = !s->Flags().videoOff && !s->Flags().clipVideoOff;
                            if (cpu.pixels && (pending || visible) &&
                                (blankOnly ||
                                 !CpuLayer(cpu, pending, frame->gpuBuffer, s, frame, &held,
                                           planes)))
                                onGpu();
                            if (pending) {
                                if (!cpu.pixels) {
                                    ApplyTransition(pending, frame->gpuBuffer);
                                    retarget = true;
                                }
                                anyShownFrame = true;
                            } else if (visible) {
                                if (!cpu.pixels) {
                                    cmd->pMixTarget = target;
                                    cmd->iLayerIndex = shown;
                                    FullFrameLayer(cmd, frame->gpuBuffer);
                                    conv->Mix_AddMixLayer(cmd);
                                }
                                anyShownFrame = true;
                            }
                        }
                    }
                    if (!held) s->ReleaseFrame(frame);
                    if (frame) break;
                }
            }
            if (!transitionSeen) {
                pending = nullptr;
                ++shown;
            }
        }
        if (cpu.pixels) {
            // The caller's picture may keep the frame in a smaller form.
            const bool keep = redirect && m_readBackKeepWelcome && !m_export.load();
            if (!(keep && KeepPlanes(cpu))) SettleBelow(cpu);
            // Nothing drawn: the cleared mix, as the GPU leaves it (made when
            // shown where it is kept).
            if (!cpu.drawn) {
                if (keep)
                    m_readBackKept = KeptForm::Cleared;
                else
                    std::memset(cpu.pixels, 0, cpu.count * 4);
            }
            target->iQueueMode = 0;
            target->pQueueFrameA = target->pQueueFrameB = nullptr;
            if (redirect) {
                m_readBackDone = true;
            } else {
                target->iCpuSerial = ++target->iSerial;
                target->iState = 0;
            }
            m_cpuFrames.fetch_add(1);
        } else {
            cmd->pMixTarget = target;
            AddTimecodeLayer(shown);
            if (retarget) conv->Mix_GetMixLayer(cmd);
        }
        if (!cpu.pixels && entry) {
            const int depth = cmd->iFramesPerBank;
            target->iQueueBank = 0;
            target->iQueueReadBack = 1;
            target->iQueueSlot = entry->queueSlot;
            // Only slots the layer mixer can build take the frame; otherwise
            // the plain read-back fills the composition picture.
            target->iQueueMode = slots && entry->queueSlot >= 0 && entry->queueSlot < depth ? 1 : 0;
            if (redirect) target->pCpuPixels = m_readBackTo;
            const int ended = conv->Mix_EndMixLayer(cmd);
            if (redirect) {
                target->pCpuPixels = own;
                m_readBackDone = ended == 0;
            }
        }
    }
    HandOverToPartner();
    return 0;
}

bool MultiGraphVideoMixer::SoftwareGl() {
    if (m_softwareGl < 0) {
        // Known from the machine without loading a driver; else the renderer
        // of the converter's engine tells (a GPU device may still be driven
        // by a software rasteriser).
        char name[128] = {};
        CPixmill* conv = Converter();
        if (IsConverterSoftwareGl())
            m_softwareGl = 1;
        else if (conv && conv->GetRendererName(name, sizeof name) == 0)
            m_softwareGl = CPixmill::IsSoftwareRenderer(name) ? 1 : 0;
    }
    return m_softwareGl == 1;
}

bool MultiGraphVideoMixer::CpuRoadByDefault() const {
    return m_settings.composeRoad == kComposeOnCpu ||
        (m_settings.composeRoad == kComposeByRenderer && IsConverterSoftwareGl());
}

bool MultiGraphVideoMixer::CpuRoadFor(const MixFrame* entry) {
    // Frames an output shows from a GPU queue slot, packed or field-split
    // output and the timecode layer (scaled and filtered) stay on the GPU.
    // A queue slot's frame starts on the CPU while the converter's engine
    // was never asked for (an empty show parked at start): a frame of
    // nothing then loads no driver, and its first shown layer hands it to
    // the GPU (ContinueOnGpu) as if it had started there.
    if (!entry) return false;
    if (entry->queueSlot >= 0) {
        const CPixmill* conv = Converter();
        if (!conv || !conv->EngineNotAskedYet()) return false;
    }
    if (m_mode.data.yuv422 || m_mode.data.fieldOrder != 0) return false;
    if (TimecodeLayerDrawn()) return false;
    const GpuCpuBuffer* target = m_composition.gpuBuffer;
    const int64_t pixels =
        int64_t(std::abs(m_composition.width)) * int64_t(std::abs(m_composition.height));
    if (!target || !target->pCpuPixels || pixels <= 0 || target->iCpuBytes < pixels * 4)
        return false;
    switch (m_settings.composeRoad) {
    case kComposeOnGpu: return false;
    case kComposeOnCpu: return true;
    default: return SoftwareGl();
    }
}

void MultiGraphVideoMixer::ReleaseBelow(CpuMix& cpu) {
    if (cpu.belowSource) cpu.belowSource->ReleaseFrame(cpu.belowFrame);
    if (cpu.aboveSource) cpu.aboveSource->ReleaseFrame(cpu.aboveFrame);
    cpu.abovePlanes = nullptr;
    cpu.aboveSource = nullptr;
    cpu.aboveFrame = nullptr;
    cpu.below = nullptr;
    cpu.belowPlanes = nullptr;
    cpu.belowOpaque = false;
    cpu.belowSource = nullptr;
    cpu.belowFrame = nullptr;
}

namespace {

// 4:2:0 planes of a width x height picture (height signed as its frame gives
// it) converted into the 32-bit mix; false when they could not be.
bool ConvertPlanesIntoMix(CPixmill* conv, const tagPlanes420& planes, int width, int height,
                          uint8_t* dst) {
    const hx::StageTimer timer(hx::Stage::Conversion);
    return ConvertPlanesToArgb(conv, planes, width, height, dst) == 0;
}

// Two such pictures dissolved and converted into the mix in one pass, the
// planes blended a row pair at a time as the conversion reads them.
bool DissolvePlanesIntoMix(CPixmill* conv, const tagPlanes420* a, const tagPlanes420* b,
                           float progress, int width, int height, uint8_t* dst) {
    const hx::StageTimer timer(hx::Stage::Conversion);
    if (!conv || !a || !b || width <= 0 || height == 0) return false;
    const tagPicProps sp{pixmill::kFmtI420, width, height, 0};
    const tagPicProps dp{pixmill::kFmtARGB32, width, std::abs(height), 0};
    const RECT r{0, 0, width, std::abs(height)};
    return conv->Img_ConvertDissolvePlanes2(a, b, progress, dst, &sp, &dp, &r, &r) == pixmill::kSOk;
}

}  // namespace

void MultiGraphVideoMixer::SettleBelow(CpuMix& cpu) {
    if (cpu.belowPlanes) {
        // A picture from YUV is opaque: converted, it is the whole mix; so
        // is a dissolve of two.
        const int w = int(cpu.count / size_t(std::max(1, std::abs(cpu.planesHeight))));
        const bool converted = cpu.abovePlanes
            ? DissolvePlanesIntoMix(cpu.converter, cpu.belowPlanes, cpu.abovePlanes,
                                    cpu.aboveProgress, w, cpu.planesHeight, cpu.pixels)
            : ConvertPlanesIntoMix(cpu.converter, *cpu.belowPlanes, w, cpu.planesHeight,
                                   cpu.pixels);
        if (!converted) std::memset(cpu.pixels, 0, cpu.count * 4);
        cpu.opaque = true;
        ReleaseBelow(cpu);
        return;
    }
    if (!cpu.below) return;
    const hx::StageTimer timer(hx::Stage::Mix);
    CPixmill::Img_LayerOverARGB(cpu.below, cpu.pixels, cpu.count, true,
                                cpu.belowOpaque ? CPixmill::kKnownOpaqueA : 0);
    cpu.opaque = cpu.belowOpaque;
    ReleaseBelow(cpu);
}

bool MultiGraphVideoMixer::CpuLayer(CpuMix& cpu, MixSource* transition, GpuCpuBuffer* picture,
                                    MixSource* source, MixFrame* frame, bool* held,
                                    const tagPlanes420* planes) {
    const GpuCpuBuffer* b = picture;
    const int w = std::abs(m_composition.width), h = std::abs(m_composition.height);
    if (planes) {
        // Planes of the output's size are taken as they are by a first layer
        // (held for the layer above) and by a plain dissolve of two such
        // pictures, whose bytes blend as the pictures' would (the conversion
        // is linear) and are converted once. Everything else works on the
        // 32-bit picture, made now.
        const int64_t planeBytes = PictureBytes(pixmill::kFmtI420, w, h);
        const bool fits = frame && std::abs(frame->sourceWidth) == w &&
            std::abs(frame->sourceHeight) == h && planeBytes % 4 == 0;
        float progress = 0;
        if (fits && !transition && !cpu.drawn && held && source) {
            SettleBelow(cpu);
            cpu.belowPlanes = planes;
            cpu.planesHeight = frame->sourceHeight;
            cpu.belowSource = source;
            cpu.belowFrame = frame;
            cpu.drawn = true;
            *held = true;
            return true;
        }
        if (fits && transition && cpu.belowPlanes && !cpu.abovePlanes && source && held &&
            transition->PlainDissolve(&progress) > 0 && progress >= 0.f && progress <= 1.f) {
            // A plain weighed blend of every byte of the planes, made when
            // the mix settles (converted as it is made) or kept as planes by
            // the frame's end; the incoming frame is held until then.
            cpu.abovePlanes = planes;
            cpu.aboveProgress = progress;
            cpu.aboveSource = source;
            cpu.aboveFrame = frame;
            *held = true;
            transition->GetFrame(nullptr, 0, 0, 0);  // its clock moves once a frame
            cpu.drawn = true;
            return true;
        }
        if (!source || source->MakeArgbPicture(frame) != 0) {
            SettleBelow(cpu);
            return false;
        }
    }
    // What follows reads the layer below from pixels or from a 32-bit picture.
    if (cpu.belowPlanes) SettleBelow(cpu);
    // Only a whole picture of the output's size whose CPU pixels are current.
    if (!b || !b->pCpuPixels || b->iState != 0 || b->iCpuSerial != b->iSerial || b->iCpuFloat ||
        b->iFieldMode != 0 || b->iWidth != w || b->iHeight != h ||
        int64_t(b->iCpuBytes) < int64_t(w) * h * 4)
        return false;
    // Pictures their writer marked opaque are composed without a search for
    // translucent pixels.
    const bool opaque = CpuPixelsOpaque(*b);
    const unsigned known = opaque ? CPixmill::kKnownOpaqueA : 0;
    if (!transition) {
        if (!cpu.drawn && source && frame && held) {
            // The first layer: kept where it is until the layer above says
            // whether a dissolve reads it from there.
            cpu.below = b->pCpuPixels;
            cpu.belowOpaque = opaque;
            cpu.belowSource = source;
            cpu.belowFrame = frame;
            *held = true;
        } else {
            SettleBelow(cpu);
            const hx::StageTimer timer(hx::Stage::Mix);
            CPixmill::Img_LayerOverARGB(b->pCpuPixels, cpu.pixels, cpu.count, !cpu.drawn, known);
            // An opaque layer covers all; a translucent one over an opaque
            // mix keeps alpha 255 only where it is opaque itself.
            cpu.opaque = opaque;
        }
        cpu.drawn = true;
        return true;
    }
    float progress = 0;
    const int plain = transition->PlainDissolve(&progress);
    if (plain == 0) return false;
    const unsigned incoming = opaque ? CPixmill::kKnownOpaqueB : 0;
    if (plain > 0 && cpu.below) {
        // The first layer dissolved straight from its own picture.
        const hx::StageTimer timer(hx::Stage::Mix);
        CPixmill::Img_LayerDissolveARGB(cpu.below, b->pCpuPixels, cpu.pixels, cpu.count, progress,
                                        (cpu.belowOpaque ? CPixmill::kKnownOpaqueA : 0) | incoming);
        ReleaseBelow(cpu);
        cpu.opaque = true;  // a dissolve's result is opaque
    } else if (plain > 0) {
        // The layers below, or the cleared mix when there are none.
        const hx::StageTimer timer(hx::Stage::Mix);
        if (!cpu.drawn) {
            std::memset(cpu.pixels, 0, cpu.count * 4);
            cpu.opaque = false;
        }
        CPixmill::Img_DissolveARGB(cpu.pixels, b->pCpuPixels, cpu.pixels, cpu.count, progress,
                                   (cpu.opaque ? CPixmill::kKnownOpaqueA : 0) | incoming);
        cpu.opaque = true;
    } else {
        // A transition that cannot draw cuts to the incoming picture.
        SettleBelow(cpu);
        const hx::StageTimer timer(hx::Stage::Mix);
        CPixmill::Img_LayerOverARGB(b->pCpuPixels, cpu.pixels, cpu.count, !cpu.drawn, known);
        cpu.opaque = opaque;
    }
    transition->GetFrame(nullptr, 0, 0, 0);  // its clock moves once a frame
    cpu.drawn = true;
    return true;
}

bool MultiGraphVideoMixer::KeepPlanes(CpuMix& cpu) {
    if (!cpu.belowPlanes || !cpu.converter) return false;
    const int w = std::abs(m_composition.width), h = std::abs(m_composition.height);
    if (w <= 0 || h <= 0 || std::abs(cpu.planesHeight) != h ||
        PictureBytes(pixmill::kFmtI420, w, h) > m_readBackBytes)
        return false;
    // Planes in, planes out: the layers (a dissolve's two pictures blended)
    // composed into the kept frame are the mix; the conversion comes when
    // the frame is shown.
    const hx::StageTimer timer(hx::Stage::Mix);
    const tagPicProps p{pixmill::kFmtI420, w, h, 0};
    const RECT r{0, 0, w, h};
    const HRESULT hr = cpu.abovePlanes
        ? cpu.converter->Img_ConvertDissolvePlanes2(cpu.belowPlanes, cpu.abovePlanes,
                                                    cpu.aboveProgress, cpu.pixels, &p, &p, &r, &r)
        : cpu.converter->Img_ConvertPlanes2(cpu.belowPlanes, cpu.pixels, &p, &p, &r, &r);
    if (hr != pixmill::kSOk) return false;  // settled as a 32-bit picture instead
    ReleaseBelow(cpu);
    cpu.opaque = true;
    m_readBackKept = KeptForm::Planes;
    return true;
}

int64_t MultiGraphVideoMixer::KeptBytes(KeptForm form) const {
    const int w = std::abs(m_composition.width), h = std::abs(m_composition.height);
    switch (form) {
    case KeptForm::Planes: return PictureBytes(pixmill::kFmtI420, w, h);
    case KeptForm::Cleared: return 0;
    default: return int64_t(w) * h * 4;
    }
}

int MultiGraphVideoMixer::MakeKeptPicture(KeptForm form, const uint8_t* kept, uint8_t* dst) {
    const int w = std::abs(m_composition.width), h = std::abs(m_composition.height);
    if (!dst || w <= 0 || h <= 0) return -1;
    if (form == KeptForm::Cleared) {
        std::memset(dst, 0, size_t(w) * size_t(h) * 4);
        return 0;
    }
    if (form != KeptForm::Planes) return -1;
    CPixmill* conv = Converter();
    if (!kept || !conv) return -1;
    const tagPicProps sp{pixmill::kFmtI420, w, h, 0};
    const tagPicProps dp{pixmill::kFmtARGB32, w, h, 0};
    const RECT r{0, 0, w, h};
    // The planes as the kept picture lays them out: Y, then U, then V.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* u = kept + size_t(w) * size_t(h);
    const tagPlanes420 p{{kept, u, u + size_t(cw) * size_t(ch)}, {w, cw, cw}};
    return conv->Img_ConvertPlanesToShow2(&p, dst, &sp, &dp, &r, &r) == pixmill::kSOk ? 0 : -1;
}

bool MultiGraphVideoMixer::BeginGpuMix() {
    const bool slots = InitLayerMixer();
    m_commands[0]->pMixTarget = m_composition.gpuBuffer;
    Converter()->Mix_BeginMixLayer(m_commands[0], m_mode.data.fieldOrder);
    return slots;
}

bool MultiGraphVideoMixer::ContinueOnGpu(CpuMix& cpu) {
    SettleBelow(cpu);
    const bool slots = BeginGpuMix();
    if (cpu.drawn) {
        // What the CPU composed so far becomes the GPU mix as it is.
        const GpuCpuBuffer* c = m_composition.gpuBuffer;
        GpuCpuBuffer sofar;
        sofar.iWidth = sofar.iCpuWidth = std::abs(m_composition.width);
        sofar.iHeight = sofar.iCpuHeight = std::abs(m_composition.height);
        sofar.iFormatTag = sofar.iCpuFormatTag = c->iFormatTag;
        sofar.iCpuBytes = int(cpu.count * 4);
        sofar.pCpuPixels = cpu.pixels;
        sofar.iSerial = sofar.iCpuSerial = 1;
        MixLayersData* cmd = m_commands[0];
        cmd->pMixTarget = m_composition.gpuBuffer;
        cmd->iLayerIndex = 0;
        FullFrameLayer(cmd, &sofar);
        cmd->iReplaceMix = 1;
        Converter()->Mix_AddMixLayer(cmd);
        cmd->iReplaceMix = 0;
        cmd->pLayerSource = nullptr;
    }
    cpu.pixels = nullptr;
    return slots;
}

int MultiGraphVideoMixer::ApplyTransition(MixSource* transition, GpuCpuBuffer* incoming) {
    CPixmill* conv = Converter();
    MixLayersData* cmd = m_commands[0];
    GpuCpuBuffer* below = OnFirstUse(&m_transition, &m_transition.gpuBuffer);
    GpuCpuBuffer* out = m_composition.gpuBuffer;
    cmd->pMixTarget = below;
    while (m_transitionFlush < 2) {
        conv->Mix_EndMixTransition(cmd);
        conv->Mix_EndMixLayer(cmd);
        ++m_transitionFlush;
    }
    // The transition picture names what the layers below composed.
    conv->Mix_GetMixLayer(cmd);
    // A transition the GPU could not draw cuts to the incoming picture instead of showing
    // whatever its target held before.
    const bool drawn = transition->RenderTransition(below, incoming, out) == 0;
    transition->GetFrame(nullptr, 0, 0, 0);
    FullFrameLayer(cmd, drawn || !incoming ? out : incoming);
    return conv->Mix_AddMixLayer(cmd);
}

int MultiGraphVideoMixer::RenderEffectLayer(MixSource* layer, int64_t time, int64_t end) {
    CPixmill* conv = Converter();
    MixLayersData* cmd = m_commands[0];
    GpuCpuBuffer* target = m_composition.gpuBuffer;
    cmd->pMixTarget = target;
    conv->Mix_GetMixLayer(cmd);  // the composition picture now names the mix so far
    if (!OnFirstUse(&m_composition, &m_composition.gpuBuffer2)) return -1;
    if (layer->RenderOnto(&m_composition, time) != 0) return -1;
    m_composition.startTime = time;
    m_composition.stopTime = end;
    FullFrameLayer(cmd, target);
    return conv->Mix_AddMixLayer(cmd) < 0 ? -1 : 0;
}

bool MultiGraphVideoMixer::TimecodeLayerDrawn() const {
    const int tc = m_settings.tcOverlay;
    const bool draw = (tc >= 1 && tc <= 3) || (tc >= 4 && tc <= 6 && m_export.load());
    return draw && !m_overlayOff && m_overlay.gpuBuffer;
}

void MultiGraphVideoMixer::AddTimecodeLayer(int shownLayers) {
    if (!TimecodeLayerDrawn()) return;
    const int tc = m_settings.tcOverlay;
    MixLayersData* cmd = m_commands[0];
    cmd->iLayerIndex = shownLayers;
    const float sx = OverlayScale(tc);
    const float sy = sx * 0.24f;
    cmd->fScaleX = sx;
    cmd->fScaleY = sy;
    cmd->fOffsetX = (m_settings.overlayPosX / 50.0f - 1.0f) / sx;
    // The setting counts down from the top of the picture, as the hand-over's
    // own overlay does; the mix's y axis points up.
    cmd->fOffsetY = (1.0f - m_settings.overlayPosY / 50.0f) / sy;
    cmd->pLayerSource = m_overlay.gpuBuffer;
    Converter()->Mix_AddTcLayer(cmd);
}
