// Stand-ins for what the mixers and the manager talk to: clip sources that
// hand out solid pictures or fixed audio blocks, an output device that builds
// no graph, and a device manager that lists it.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/engine/MixSource.h"
#include "app/engine/mixer/MultiGraphMixer.h"
#include "gpu-effects/GpuTypes.h"
#include "image-converter/Pixmill.h"
#include "platform/com/Com.h"
#include "platform/core/Clock.h"
#include "platform/core/Event.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/dshow/Uuids.h"
#include "plugins/framework/MixDevice.h"

namespace mixertest {

// What a fake source reports after it is gone.
struct SourceLog {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> deletes{0};
    // The thread of the last close, and a word when a close begins.
    std::atomic<std::thread::id> closer{};
    hx::Event closing{true, false};
};

// A BGRA picture held in CPU memory, as a clip source hands it on.
struct Picture {
    std::vector<uint8_t> pixels;
    GpuCpuBuffer buf;
    Picture(int w, int h, uint32_t bgra = 0) : pixels(size_t(w) * h * 4) {
        Fill(bgra);
        buf.iKind = kGpuBufPreferCpu;
        buf.iWidth = buf.iCpuWidth = w;
        buf.iHeight = buf.iCpuHeight = h;
        buf.iCpuBytes = int(pixels.size());
        buf.iFormatTag = buf.iCpuFormatTag = int(kTagARGB32);
        buf.pCpuPixels = pixels.data();
    }
    void Fill(uint32_t bgra) {
        for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], &bgra, 4);
        ++buf.iSerial;
        buf.iCpuSerial = buf.iSerial;
    }
};

class FakeSource : public MixSource {
public:
    explicit FakeSource(int kindMarker = 0, std::shared_ptr<SourceLog> log = nullptr)
        : log_(log ? std::move(log) : std::make_shared<SourceLog>()) {
        m_sourceKind = kindMarker;
        m_videoStreams = 1;
        m_inactive.store(0);
    }
    ~FakeSource() override { log_->deletes.fetch_add(1); }

    int Open(const char* path, int option, int field) override {
        openPath = path ? path : "<null>";
        openOption = option;
        openField = field;
        log_->opens.fetch_add(1);
        return openResult;
    }
    void Close() override {
        // A close held by the test, then a slow one; the gate's wait is only
        // a limit on a hang.
        log_->closer.store(std::this_thread::get_id());
        log_->closing.set();
        if (closeGate) closeGate->wait(30000);
        if (closeDelayMs) hx::sleepMs(closeDelayMs);
        log_->closes.fetch_add(1);
    }
    int AudioStreamCount() override { return audioStreams; }
    int GetFrame(MixFrame** out, int64_t, int64_t, int64_t) override {
        frameCalls.fetch_add(1);
        if (!out) return 0;
        *out = nullptr;
        if (frameResult != 0) return frameResult;
        if (!picture) return 0;
        // A new frame each time, as a playing source gives.
        if (refill)
            picture->Fill(colour);
        else
            picture->buf.iCpuSerial = ++picture->buf.iSerial;
        frame.gpuBuffer = &picture->buf;
        *out = &frame;
        return 0;
    }
    int ReleaseFrame(MixFrame*) override {
        releases.fetch_add(1);
        return 0;
    }
    int GetAudioBlock(MixFrame** out, int64_t, int64_t) override {
        blockCalls.fetch_add(1);
        if (!out) return -1;
        *out = samples.empty() ? nullptr : &block;
        return 0;
    }
    int RenderOnto(MixFrame* target, int64_t) override {
        renderOntoCalls.fetch_add(1);
        return renderOnto ? renderOnto(target) : -1;
    }
    int RenderTransition(GpuCpuBuffer* below, GpuCpuBuffer* incoming, GpuCpuBuffer* out) override {
        return transition ? transition(below, incoming, out) : -1;
    }
    int PlainDissolve(float* progress) override {
        if (plainAnswer > 0) *progress = plainProgress;
        return plainAnswer;
    }

    // Interleaved 16-bit audio of the given channel count.
    void SetSamples(std::vector<int16_t> s, int channels) {
        samples = std::move(s);
        block.Reset();
        block.isAudio = 1;
        block.data = reinterpret_cast<uint8_t*>(samples.data());
        block.dataCapacity = int64_t(samples.size() * 2);
        block.audioBytes = int32_t(samples.size() * 2);
        block.audioFormat = {
            1, uint16_t(channels), 48000, uint32_t(48000 * 2 * channels), uint16_t(2 * channels),
            16};
    }
    void SetRate(float r) { m_rate.store(r); }
    void SetVideoStreams(int n) { m_videoStreams = n; }

    std::shared_ptr<SourceLog> log_;
    std::string openPath;
    int openOption = -1, openField = -1, openResult = 0;
    uint32_t closeDelayMs = 0;
    std::shared_ptr<hx::Event> closeGate;  // set: closes may end
    int audioStreams = 1;
    int frameResult = 0;
    uint32_t colour = 0xFF000000;
    bool refill = true;  // false: the pixels stay, only the frame is new
    Picture* picture = nullptr;
    MixFrame frame;
    std::vector<int16_t> samples;
    MixFrame block;
    std::function<int(MixFrame*)> renderOnto;
    std::function<int(GpuCpuBuffer*, GpuCpuBuffer*, GpuCpuBuffer*)> transition;
    int plainAnswer = 0;  // what PlainDissolve answers, with plainProgress
    float plainProgress = 0;
    std::atomic<int> frameCalls{0}, releases{0}, blockCalls{0}, renderOntoCalls{0};
};

// An output device without a graph: its picture and sound formats are fixed.
class FakeDevice : public MixDevice {
public:
    FakeDevice(int w, int h) : width(w), height(h) {}
    int BuildGraph(void*, void*) override {
        ++builds;
        m_graphBuilt = kGraphBuilt;
        return 0;
    }
    int ReleaseGraph() override {
        ++releases;
        m_graphBuilt = 0;
        return 0;
    }
    HRESULT Run() override {
        ++runs;
        return S_OK;
    }
    HRESULT Stop() override { return S_OK; }
    HRESULT GetVideoMediaType(AM_MEDIA_TYPE* mt) override {
        *mt = AM_MEDIA_TYPE{};
        mt->majortype = MEDIATYPE_Video;
        mt->subtype = MEDIASUBTYPE_ARGB32;
        mt->formattype = FORMAT_VideoInfo;
        mt->cbFormat = sizeof(VIDEOINFOHEADER);
        mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
        auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        *v = VIDEOINFOHEADER{};
        v->AvgTimePerFrame = 400000;
        v->bmiHeader.biWidth = width;
        v->bmiHeader.biHeight = height;
        v->bmiHeader.biBitCount = 32;
        v->bmiHeader.biPlanes = 1;
        return S_OK;
    }
    HRESULT GetAudioMediaType(AM_MEDIA_TYPE* mt) override {
        *mt = AM_MEDIA_TYPE{};
        mt->majortype = MEDIATYPE_Audio;
        mt->formattype = FORMAT_WaveFormatEx;
        mt->cbFormat = sizeof(WAVEFORMATEX);
        mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
        auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
        *w = WAVEFORMATEX{1, 2, 48000, 192000, 4, 16, 0};
        return S_OK;
    }
    int ProcessFrame(MixFrame*, unsigned, int) override {
        ++processed;
        return 0;
    }
    int width, height;
    int builds = 0, releases = 0, runs = 0, processed = 0;
};

class FakeHost : public MixerDeviceHost {
public:
    // What a mixer is handed to use this host.
    MixerHostLookup Lookup() {
        return [this]() -> MixerDeviceHost* { return this; };
    }
    bool IsListed(MixDevice* d) override {
        for (MixDevice* x : listed)
            if (x == d) return true;
        return false;
    }
    MixDevice* PreviewAudioOutput(bool) override { return nullptr; }
    void Message(const char* text, const char*) override { messages.push_back(text); }
    std::vector<MixDevice*> listed;
    std::vector<std::string> messages;
};

}  // namespace mixertest
