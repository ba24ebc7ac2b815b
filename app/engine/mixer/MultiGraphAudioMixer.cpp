/*
 * Turns the layers' sound into output PCM in two stages. RenderFrame mixes one block into m_output
 * and copies it into a queue entry; DeliverFrame takes a block, applies the master gains to a
 * private copy and passes that on, and PushPreview gives the same copy to the preview. Open binds
 * the device and sizes the blocks from its audio format, and until blocks exist MixAllSources
 * returns -1. m_bufferLock keeps the blocks from being freed during a render, while m_levels
 * carries the master gains in and the meter readings out.
 */
#include "app/engine/mixer/MultiGraphAudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/engine/MixSource.h"
#include "image-converter/Pixmill.h"
#include "platform/dshow/MediaTypes.h"
#include "plugins/framework/MixDevice.h"

// The process-wide count of blocks that clipped (the kernel traces it).
extern std::atomic<int> AudioSaturationCount;

namespace {

// base^exp by squaring; a negative exponent divides.
double PowInt(double base, int exp) {
    // The exponent is widened before it is negated, because negating the smallest int would
    // overflow. The loop then walks the bits: for 5 (binary 101) it multiplies in b, skips b^2 and
    // multiplies in b^4.
    const bool negative = exp < 0;
    unsigned e = static_cast<unsigned>(negative ? -static_cast<int64_t>(exp) : exp);
    double result = 1.0, b = base;
    while (e) {
        if (e & 1) result *= b;
        b *= b;
        e >>= 1;
    }
    return negative ? 1.0 / result : result;
}

int16_t* Samples(MixFrame& f) {
    return reinterpret_cast<int16_t*>(f.data);
}

// A peak-hold decay that falls towards the floor, never up to 0.
float Decay(float hold) {
    // Only the distance to the floor shrinks: a hold 50 above the floor drops to 45 above it, then
    // to 40.5.
    return kMeterFloor + (hold - kMeterFloor) * 0.9f;
}

}  // namespace

float MultiGraphAudioMixer::SourceGainFactor(int g) {
    // Gain 40 gives 0.5 * 0.908^40, about 0.0105. Above 80 the exponent turns negative and the
    // factor exceeds 1: gain 100 gives 1.25 * 0.908^-20, about 8.6, which is why the mix has to
    // clamp.
    return static_cast<float>(g / 80.0 * PowInt(0.908, 80 - g));
}

float MultiGraphAudioMixer::MasterGainFactor(int g) {
    // This scale runs the other way from the source gain, as an attenuation: 10 gives 0.9 *
    // 0.908^10, about 0.34.
    return static_cast<float>((100 - g) / 100.0 * PowInt(0.908, g));
}

MultiGraphAudioMixer::MultiGraphAudioMixer() {
    m_mediaKind = 1;
}

MultiGraphAudioMixer::~MultiGraphAudioMixer() {
    ClearLayers();
    // Close returns early when there is no device host, before it reaches its own call to free the
    // blocks, so they are freed here first.
    FreeAudioBlocks();
    Close();
}

int MultiGraphAudioMixer::Release() {
    ClearLayers();
    FreeAudioBlocks();
    Close();
    return 0;
}

int MultiGraphAudioMixer::CloseDevice() {
    CLockGuard g(m_lock, 0);
    if (MixDevice* d = ListedDevice()) d->CloseDevice(0);
    return 0;
}

int MultiGraphAudioMixer::OpenDevice() {
    // A nonzero m_step makes MixAllSources fade both ends of the block; opening the device,
    // running it and starting its output each return to unfaded sound.
    m_step.store(0);
    CLockGuard g(m_lock, 0);
    if (MixDevice* d = ListedDevice()) d->OpenDevice();
    return 0;
}

int MultiGraphAudioMixer::Run() {
    m_step.store(0);
    MixDevice* d;
    {
        // m_lock covers just the lookup. The device call comes after it is released, so a slow
        // device does not hold up others waiting for the lock; Stop, StopOutput and StartOutput do
        // the same.
        CLockGuard g(m_lock, 26);
        d = ListedDevice();
    }
    if (d) d->Run();
    return 0;
}

int MultiGraphAudioMixer::Stop() {
    MixDevice* d;
    {
        CLockGuard g(m_lock, 626);
        d = ListedDevice();
    }
    if (d) d->Stop();
    return 0;
}

int MultiGraphAudioMixer::StopOutput() {
    MixDevice* d;
    {
        CLockGuard g(m_lock, 626);
        d = ListedDevice();
    }
    if (d) d->StopOutput();
    return 0;
}

int MultiGraphAudioMixer::StartOutput() {
    m_step.store(0);
    MixDevice* d;
    {
        CLockGuard g(m_lock, 26);
        d = ListedDevice();
    }
    if (d) d->StartOutput();
    return 0;
}

// Any earlier device is closed first. Returns -1 without a host or when the device is not listed,
// otherwise BuildGraph's result, or 0 for a graph that already stood. Failing to size the blocks
// does not fail the open.
int MultiGraphAudioMixer::Open(MixDevice* device, MixerQueueLink* queue) {
    Close();
    MixerDeviceHost* host = DeviceHost();
    if (!host) return -1;
    m_device.store(device);
    m_export.store(0);
    if (!ListedDevice()) return -1;
    CLockGuard g(m_lock, 0);
    if (device->m_export) m_export.store(1);
    // A device whose graph is already built is only bound and given blocks; it is neither given
    // the mode again nor run from here.
    if (device->m_graphBuilt == kGraphBuilt) {
        if (queue) queue->BindOutput(kQueueBindAudio, device, this);
        CreateAudioBlocks();
        return 0;
    }
    // The mode goes in before the graph is built, and the blocks are sized after it, since their
    // size comes from the audio format the device then reports. The device runs only once both are
    // done.
    host->ApplyMode(device, m_mode);
    const int r = device->BuildGraph(this, nullptr);
    if (r >= 0) {
        if (queue) queue->BindOutput(kQueueBindAudio, device, this);
        CreateAudioBlocks();
        device->Run();
    }
    return r;
}

int MultiGraphAudioMixer::Close() {
    if (!DeviceHost()) return -1;
    CLockGuard g(m_lock, 0);
    // The device is looked up before m_device is cleared, because the teardown below still needs
    // it.
    MixDevice* d = ListedDevice();
    m_device.store(nullptr);
    if (d) {
        // Stopping the device and removing its callbacks come before the blocks and the graph go,
        // so the teardown does not pull them from under a running device.
        d->Stop();
        d->SetVideoCallback(nullptr, nullptr);
        d->SetAudioCallback(nullptr, nullptr);
        FreeAudioBlocks();
        d->ReleaseGraph();
    } else {
        FreeAudioBlocks();
    }
    return 0;
}

int MultiGraphAudioMixer::SetStereoGains(int left, int right) {
    m_levels[0].gain = left;
    m_levels[1].gain = right;
    return 0;
}

int MultiGraphAudioMixer::SetChannelGain(unsigned channel, int gain) {
    if (channel >= kLevels) return -1;
    CLockGuard g(m_levelLock, 0);
    // DeliverFrame reads this gain for the next block it handles, and the change also restarts
    // that channel's peak hold.
    m_levels[channel].gain = gain;
    return 0;
}

// Each pointer may be null to skip that value. The overload count comes from the first channel
// alone, and the holds lose their fraction in the conversion to int.
int MultiGraphAudioMixer::GetMasterLevels(int* holdL, int* holdR, int* overL) {
    CLockGuard g(m_levelLock, 0);
    if (holdL) *holdL = static_cast<int>(m_levels[0].peakHold);
    if (holdR) *holdR = static_cast<int>(m_levels[1].peakHold);
    if (overL) *overL = m_levels[0].overloads;
    return 0;
}

int MultiGraphAudioMixer::GetChannelLevels(unsigned channel, int* hold, int* over) {
    if (channel >= kLevels) return -1;
    CLockGuard g(m_levelLock, 0);
    if (hold) *hold = static_cast<int>(m_levels[channel].peakHold);
    if (over) *over = m_levels[channel].overloads;
    return 0;
}

void MultiGraphAudioMixer::FreeAudioBlocks() {
    // RenderFrame holds the same lock from mix to copy, so the blocks cannot disappear halfway
    // through a frame.
    CLockGuard g(m_bufferLock, 11);
    for (MixFrame* f : {&m_output, &m_scratch}) {
        delete[] f->data;
        f->Reset();
    }
    m_blockBytes = 0;
    m_outputDirty = 0;
}

int MultiGraphAudioMixer::CreateAudioBlocks() {
    FreeAudioBlocks();
    MixDevice* d = ListedDevice();
    if (!d) return -1;
    const CDeviceModeData mode = d->m_mode.data;
    // Durations are in 100 ns units, so 400000 gives 25 frames a second. The device's own duration
    // is preferred, then the mixer's mode, then a plain 25.
    double fps = mode.frameDurationB > 0 ? 1e7 / mode.frameDurationB : 0;
    if (fps <= 0 && m_mode.data.frameDurationA > 0) fps = 1e7 / m_mode.data.frameDurationA;
    if (fps <= 0) fps = 25;
    AM_MEDIA_TYPE mt{};
    if (FAILED(d->GetAudioMediaType(&mt)) || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < sizeof(WAVEFORMATEX)) {
        FreeMediaType(mt);
        return -1;
    }
    WAVEFORMATEX w;
    // The wave format is copied out before FreeMediaType releases the memory it lies in.
    std::memcpy(&w, mt.pbFormat, sizeof w);
    FreeMediaType(mt);
    MixPcmFormat f{w.wFormatTag,      w.nChannels,   w.nSamplesPerSec,
                   w.nAvgBytesPerSec, w.nBlockAlign, w.wBitsPerSample};
    return CreateAudioBlocks(f, fps);
}

int MultiGraphAudioMixer::CreateAudioBlocks(const MixPcmFormat& format, double fps) {
    FreeAudioBlocks();
    if (fps <= 0) return -1;
    // For 48000 Hz, 16 bits and two channels this is 192000 bytes, which becomes the capacity of
    // each block.
    const int bytesPerSecond =
        static_cast<int>(format.samplesPerSec) * (format.bitsPerSample / 8) * format.channels;
    if (bytesPerSecond <= 0) return -1;
    // The small addend keeps a quotient that rounding left just under a whole number from losing a
    // byte: 192000 / 25 gives 7680.
    int block = static_cast<int>(std::trunc(format.avgBytesPerSec / fps + 0.0001));
    // At 29.97 frames a second 192000 bytes divide to 6406, which is not a whole number of 4-byte
    // stereo frames; 6408 is exactly 1602 of them.
    if (std::abs(block - 6408) < 4) block = 6408;
    CLockGuard g(m_bufferLock, 10);
    for (MixFrame* f : {&m_output, &m_scratch}) {
        f->data = new uint8_t[static_cast<size_t>(bytesPerSecond)]();
        f->dataCapacity = bytesPerSecond;
        f->audioCapacity = bytesPerSecond;
        f->videoBytes = bytesPerSecond;
        f->audioFormat = format;
        f->audioBytes = std::min(block, bytesPerSecond);
        f->isAudio = 1;
    }
    // The cap matters below one frame a second, where a frame's worth of sound would exceed the
    // one-second buffer.
    m_blockBytes = std::min(block, bytesPerSecond);
    return 0;
}

int MultiGraphAudioMixer::RenderFrame(MixFrame* entry, int, int64_t time, int64_t end) {
    if (!entry) return -1;
    // Held across both the mix and the copy, so the entry gets one complete block. The mix result
    // is not checked: without blocks the call still returns 0 and copies no samples.
    CLockGuard g(m_bufferLock, 3);
    MixAllSources(&m_output, time, end);
    CopyFrameToQueue(m_output, entry);
    if (entry->data && m_output.data) {
        const int64_t bytes = std::min<int64_t>(m_output.audioBytes, entry->dataCapacity);
        if (bytes > 0) std::memcpy(entry->data, m_output.data, static_cast<size_t>(bytes));
    }
    return 0;
}

int MultiGraphAudioMixer::MixAllSources(MixFrame* output, int64_t time, int64_t end) {
    // Without blocks (no device format yet) there is nothing to mix into.
    if (!output || !output->data || !m_scratch.data) return -1;
    {
        // Locks nest in the order m_layerLock, the layer's lock, the block's lock. Code that takes
        // more than one of them must keep that order or risk a deadlock.
        CLockGuard g(m_layerLock, 555);
        // The output block is cleared as far as a mix wrote it or a block
        // reaches, not over the whole second it can hold.
        int64_t clear = output->dataCapacity;
        // With 7680-byte blocks this clears 7680 bytes instead of 192000. Taking the larger of the
        // two extents also removes the tail of an earlier, longer mix.
        if (output == &m_output)
            clear = std::min(clear, std::max<int64_t>(m_outputDirty, output->audioBytes));
        if (clear > 0) std::memset(output->data, 0, static_cast<size_t>(clear));
        if (output == &m_output) m_outputDirty = 0;
        const int n = std::min<int>(m_activeLayers.load(), static_cast<int>(m_layers.size()));
        for (int li = 0; li < n; ++li) {
            MixerLayer* layer = m_layers[li];
            CLockGuard lg(layer->lock, 0);
            for (const MixerLayer::Entry& e : layer->sources) {
                MixSource* s = e.source;
                // Inactive sources, sources with their audio switched off and those playing at any
                // speed but 1 are passed over, and the next source of the layer gets its chance.
                if (s->IsInactive() || s->PlayRate() != 1.0f || s->Flags().audioOff ||
                    s->Flags().audioOff2)
                    continue;
                MixFrame* block = nullptr;
                // A source that has no block for this time does not silence its layer either: the
                // search goes on.
                if (s->GetAudioBlock(&block, time, end) != 0 || !block) continue;
                {
                    CLockGuard bg(block->lock, 0);
                    // Each mixed layer overwrites the times, so the output ends up with those of
                    // the last layer that had sound.
                    output->startTime = block->startTime;
                    output->stopTime = block->stopTime;
                    MixSourceBlock(block, s, li);
                }
                break;  // one source per layer
            }
        }
    }
    // The fade runs once on the finished sum, after the layer lock is released, rather than on
    // each layer.
    if (m_step.load()) FadeBlock(output);
    HandOverToPartner();
    return 0;
}

// Adds one source block to m_output. Channels are taken in left and right pairs; each pair gets
// its gain, mutes, route and pan, and is summed into the samples that earlier layers left there.
// The source's meters are updated at the end.
void MultiGraphAudioMixer::MixSourceBlock(MixFrame* block, MixSource* src, int layerIndex) {
    // The limit of 16 matches the sum, peak and clips arrays below; a count outside 1 to 16 is
    // read as stereo.
    const int C = block->audioFormat.channels >= 1 && block->audioFormat.channels <= 16
        ? block->audioFormat.channels
        : 2;
    // The output block has the connected channel count (the next larger PCM build above the
    // mode's count), so frames are strided by it; outputs past the mode's own count stay silent.
    const int modeChannels = m_mode.data.audioChannels;
    const int connected = m_output.audioFormat.channels;
    const int stride = connected >= 1 && connected <= 16 ? connected
        : modeChannels >= 1 && modeChannels <= 16        ? modeChannels
                                                         : 2;
    // With 8 connected channels and a mode of 6, frames are 8 samples apart and outputs 6 and 7
    // are not written.
    const int O = modeChannels >= 1 && modeChannels <= stride ? modeChannels : stride;
    // Blocks are 16-bit PCM; anything else would be read past its end.
    const int bits = block->audioFormat.bitsPerSample;
    // A bit count of 0 is accepted and read as 16-bit.
    if (!block->data || block->audioBytes <= 0 || (bits != 16 && bits != 0)) return;
    const int bytesPerSample = 2;
    const int copy = static_cast<int>(std::min<int64_t>(block->audioBytes, m_scratch.dataCapacity));
    std::memcpy(m_scratch.data, block->data, static_cast<size_t>(copy));
    // Whole sample frames only: 7680 stereo bytes make 1920, and a trailing partial frame is
    // dropped.
    const int n = copy / C / bytesPerSample;
    const int outFrames = static_cast<int>(m_output.dataCapacity / (stride * 2));
    const int frames = std::min(n, outFrames);
    const int16_t* in = Samples(m_scratch);
    int16_t* out = Samples(m_output);
    // The furthest write of any layer counts, because the next clear relies on it.
    m_outputDirty = std::max<int64_t>(m_outputDirty, int64_t(frames) * stride * 2);

    auto layerHidden = [&](int index) {
        // An index beyond the last layer counts as not hidden, so the look-ahead below is harmless
        // on the bottom layers.
        return index >= 0 && index < static_cast<int>(m_layers.size()) && m_layers[index]->hidden;
    };
    const int r = src->Flags().routing;
    double sum[16] = {};
    float peak[16] = {};
    int clips[16] = {};

    for (int c = 0; c < C; c += 2) {
        // A routing above 0 picks a single channel, counted from 1: 4 leaves only the pair
        // starting at channel 2, and being even it selects the right one, channel 3.
        if (r > 0 && (r - 1) / 2 != c / 2) continue;
        const bool selLeft = r > 0 && (r % 2) == 1;
        const bool selRight = r > 0 && (r % 2) == 0;
        const bool hasRight = c + 1 < C;
        // Each further channel of a source answers to the hidden flag of a layer further down: on
        // layer 3, channels 2 and 3 follow layers 5 and 6.
        const bool layerMuteL = layerHidden(layerIndex + c);
        const bool layerMuteR = layerHidden(layerIndex + c + 1);

        int gL = 0, gR = 0;
        // These defaults stand for the right side of an unpaired last channel: muted, unpanned and
        // at gain 0.
        char muteL = 0, muteR = 1, panOnL = 0, panOnR = 0;
        float pL = 0, pR = 0;
        int routeL = 0, routeR = 0, secondL = 0, secondR = 0;
        src->GetChannelGain(c, &gL);
        src->GetChannelMix(c, &muteL, &panOnL, &pL);
        src->GetChannelRoute(c, &routeL, &secondL);
        if (hasRight) {
            src->GetChannelGain(c + 1, &gR);
            src->GetChannelMix(c + 1, &muteR, &panOnR, &pR);
            src->GetChannelRoute(c + 1, &routeR, &secondR);
        }
        bool mL = muteL != 0, mR = muteR != 0 || !hasRight;
        // Normally each side has its own layer mute. With a single channel picked, the left
        // layer's flag silences both sides and the right layer's is ignored.
        if (r <= 0) {
            mL = mL || layerMuteL;
            mR = mR || layerMuteR;
        } else if (layerMuteL) {
            mL = mR = true;
        }
        const float fL = SourceGainFactor(gL), fR = hasRight ? SourceGainFactor(gR) : 0.f;
        // Routes count from 1, and 0 keeps the channel at its own position.
        int outL = routeL > 0 ? routeL - 1 : c;
        int outR = routeR > 0 ? routeR - 1 : c + 1;
        // A picked channel feeds a second output as well. A second route of 0 becomes -1, which
        // the range check below rejects, so it then plays on one output.
        if (selLeft) outR = secondL - 1;
        if (selRight) outL = secondR - 1;
        const bool okL = outL >= 0 && outL < O, okR = outR >= 0 && outR < O;

        for (int i = 0; i < frames; ++i) {
            const float inL = in[i * C + c];
            const float inR = hasRight ? in[i * C + c + 1] : 0.f;
            float sL = mL ? 0.f : std::trunc(inL * fL);
            float sR = mR ? 0.f : std::trunc(inR * fR);
            if (selLeft) sR = sL;
            if (selRight) sL = sR;
            // Pan moves a share across to the other side: with the right silent, a left sample of
            // 1000 at pan 0.25 gives 750 left and 250 right. With pan off, each side passes whole
            // to its own output.
            const float toL = (panOnL ? sL * (1 - pL) : sL) + (panOnR ? sR * (1 - pR) : 0.f);
            const float toR = (panOnL ? sL * pL : 0.f) + (panOnR ? sR * pR : sR);
            auto put = [&](int o, float contribution, int inChannel, float s, bool meter) {
                int16_t& dst = out[i * stride + o];
                // The sum is clamped after every layer, so layer order matters once it clips:
                // 30000 + 5000 becomes 32767, and a following -10000 leaves 22767, not 25000.
                float v = std::trunc(static_cast<float>(dst) + contribution);
                if (v > 32767.f) {
                    v = 32767.f;
                    ++clips[inChannel];
                } else if (v < -32768.f) {
                    v = -32768.f;
                    ++clips[inChannel];
                }
                if (meter) {
                    sum[inChannel] += std::fabs(s);
                    peak[inChannel] = std::max(peak[inChannel], std::fabs(s));
                }
                dst = static_cast<int16_t>(v);
            };
            if (okL) put(outL, toL, c, sL, true);
            // A mono channel reaches the right output only through its pan.
            if (okR && hasRight) put(outR, toR, c + 1, sR, true);
            // The sample is metered here only when the left output did not take it, or it would
            // count twice.
            if (okR && !hasRight && panOnL) put(outR, toR, c, sL, !okL);
        }
    }

    for (int j = 0; j < C; ++j) {
        SourceChannel& ch = src->Channel(j);
        int gain = 0;
        src->GetChannelGain(j, &gain);
        if (n > 0) {
            const float level = MeterLevel(std::fabs(sum[j] / n));
            // reserved2 holds the gain of the previous block. When it differs, the peak meter
            // drops to the floor for this block, so a reading made under the old gain does not
            // linger.
            const bool gainChanged = ch.reserved2 != gain;
            ch.reserved2 = gain;
            ch.reserved0 = static_cast<int>(level);
            ch.meter = gainChanged ? kMeterFloor : MeterLevel(peak[j] * 0.5);
            // Ten clipped samples in a block are tolerated; the eleventh makes it one overload,
            // for the channel and for the process.
            if (clips[j] > 10) {
                ++ch.overloads;
                AudioSaturationCount.fetch_add(1);
            }
        } else {
            ch.reserved0 = 0;
            ch.meter = 0;
        }
    }
}

int MultiGraphAudioMixer::FadeBlock(MixFrame* block) {
    if (!block || !block->data) return -1;
    const int C = block->audioFormat.channels;
    if (C <= 0) return 0;
    int16_t* s = reinterpret_cast<int16_t*>(block->data);
    const int n = block->audioBytes / (C * 2);
    for (int i = 0; i < n; ++i) {
        double f = 1.0;
        // The ramp runs 0, 0.025 up to 0.975 at frame 39, and falls from 0.975 to 0.025 over the
        // last 39 frames. In blocks under 79 frames the ramps overlap and the closing one wins.
        if (i < 40) f = i * 0.025;
        if (i > n - 40) f = (n - i) * 0.025;
        if (f == 1.0) continue;
        for (int c = 0; c < C; ++c)
            s[i * C + c] = static_cast<int16_t>(std::trunc(s[i * C + c] * f));
    }
    return 0;
}

int MultiGraphAudioMixer::DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned value) {
    if (!frame || !sample) return -1;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const int actual = sample->GetActualDataLength();
    const int C = std::clamp<int>(frame->audioFormat.channels, 1, kLevels);
    // Bounded by both the device's sample length and the block. A block without data gives 0
    // frames, so the loops below never touch its null pointer.
    const int available =
        static_cast<int>(std::min<int64_t>(actual, frame->data ? frame->dataCapacity : 0));
    const int frames = available > 0 ? available / (C * 2) : 0;
    // The master gains go into a delivery copy, never into the queue's block: a held
    // queue hands the same block over again, and it must sound the same the second time.
    MixFrame* delivered = DeliveryCopy(frame, available);
    {
        CLockGuard g(m_levelLock, 0);
        int16_t* s = reinterpret_cast<int16_t*>(delivered->data);
        for (int k = 0; k < C; ++k) {
            MixerLevel& lv = m_levels[k];
            // Every sample is a whole number within 16 bits after the gain, so
            // integer sums give the meter exactly what sums of doubles gave, at a
            // fraction of the cost (each double add waited for the one before).
            int64_t sum = 0;
            int peakInt = 0;
            // Unity gain leaves the samples alone and only measures them.
            if (lv.gain == 0) {
                for (int i = 0; i < frames; ++i) {
                    const int a = std::abs(int(s[i * C + k]));
                    sum += a;
                    peakInt = std::max(peakInt, a);
                }
            } else {
                const float factor = MasterGainFactor(lv.gain);
                for (int i = 0; i < frames; ++i) {
                    int16_t& x = s[i * C + k];
                    // The clamp matters for negative gains, where the factor exceeds 1.
                    const float v = std::clamp(std::trunc(float(x) * factor), -32768.f, 32767.f);
                    x = static_cast<int16_t>(v);
                    const int a = std::abs(int(v));
                    sum += a;
                    peakInt = std::max(peakInt, a);
                }
            }
            const float peak = float(peakInt);
            if (frames > 0) lv.level = MeterLevel(std::fabs(double(sum) / frames));
            // The hold decays once per delivered block. A changed gain restarts it from the floor,
            // and a louder peak in this block lifts it at once.
            float hold = lv.lastGain != lv.gain ? kMeterFloor : Decay(lv.peakHold);
            lv.lastGain = lv.gain;
            lv.peakHold = std::max(hold, MeterLevel(peak * 0.5));
        }
    }
    // With no feed bits set the samples go into the device's buffer; in process-frame mode the
    // device is handed the delivery copy itself. Any other feed delivers nothing, though the
    // meters have moved.
    const int feed = m_mode.data.outputKind & kOutputFeedMask;
    if (feed == 0) {
        if (buffer && delivered->data && available > 0) Fmemcpy(buffer, delivered->data, available);
    } else if (feed == kOutputFeedProcessFrame) {
        delivered->isAudio = 1;
        if (MixDevice* d = ListedDevice()) d->ProcessFrame(delivered, value, 10);
    }
    return 0;
}

MixFrame* MultiGraphAudioMixer::DeliveryCopy(const MixFrame* frame, int available) {
    const int64_t bytes = frame->data
        ? std::min<int64_t>(frame->dataCapacity,
                            std::max<int64_t>(available, std::max(frame->audioBytes, 0)))
        : 0;
    // The buffer only grows, so steady playback stops allocating after the first blocks. A resize
    // may move it, which is why the data pointer is set again on each call.
    if (static_cast<int64_t>(m_deliveryBytes.size()) < bytes)
        m_deliveryBytes.resize(static_cast<size_t>(bytes));
    // This copies the queue block's data pointer too, so the next line must replace it before any
    // gain is applied.
    static_cast<MixFrameFields&>(m_delivery) = *frame;
    m_delivery.data = bytes > 0 ? m_deliveryBytes.data() : nullptr;
    m_delivery.dataCapacity = bytes;
    if (bytes > 0) std::memcpy(m_delivery.data, frame->data, static_cast<size_t>(bytes));
    m_deliveredFrom = frame;
    return &m_delivery;
}

int MultiGraphAudioMixer::PushPreview(MixFrame* frame, IMediaSample*, unsigned value) {
    // The preview hears the block as the output did, master gains included.
    MixFrame* heard = frame && frame == m_deliveredFrom ? &m_delivery : frame;
    // The match holds for one call and is dropped even when the preview is off, so a queue block
    // reused at the same address is not mistaken for the one last delivered.
    m_deliveredFrom = nullptr;
    if (!m_previewEnabled.load() || m_export.load()) return 0;
    MixerDeviceHost* host = DeviceHost();
    if (!host) return 0;
    MixDevice* preview = host->PreviewAudioOutput(m_trim != 0);
    if (preview && heard) preview->ProcessFrame(heard, value, 8);
    return 0;
}
