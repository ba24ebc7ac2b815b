// MultiGraphAudioMixer: once per output frame mixes the audio block of the
// first eligible source of every layer into one block of 16-bit PCM (gain,
// pan, routing and mutes per channel, clipping counted), meters the source
// channels and its own outputs, and applies the master gains when the device
// pulls the block.
#pragma once

#include <vector>

#include "app/engine/mixer/MultiGraphMixer.h"

class MultiGraphAudioMixer : public MultiGraphMixer {
public:
    MultiGraphAudioMixer();
    ~MultiGraphAudioMixer() override;

    int Release() override;
    int CloseDevice() override;
    int OpenDevice() override;
    int Run() override;
    int Stop() override;
    int StopOutput() override;
    int StartOutput() override;
    int Open(MixDevice* device, MixerQueueLink* queue) override;
    int Close() override;
    int SetStereoGains(int left, int right) override;
    int SetChannelGain(unsigned channel, int gain) override;
    int GetMasterLevels(int* holdL, int* holdR, int* overL) override;
    int GetChannelLevels(unsigned channel, int* hold, int* over) override;
    int RenderFrame(MixFrame* entry, int value, int64_t time, int64_t end) override;
    int DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned value) override;
    int PushPreview(MixFrame* frame, IMediaSample* sample, unsigned value) override;

    // Sizes the output and scratch blocks (one second each) from the
    // device's audio format; -1 without a listed device or a wave format.
    int CreateAudioBlocks();
    // Sizes them from a format directly (what CreateAudioBlocks does once it
    // knows the device's format); framesPerSecond > 0.
    int CreateAudioBlocks(const MixPcmFormat& format, double framesPerSecond);
    void FreeAudioBlocks();
    // Mixes every layer's block into output; 0, -1 without blocks.
    int MixAllSources(MixFrame* output, int64_t time, int64_t end);
    // Step fade: the first and last 40 sample frames ramp; -1 without data.
    static int FadeBlock(MixFrame* block);
    // The gain factor of a source channel: 80 unity, 0 silence.
    static float SourceGainFactor(int gain);
    // The master gain factor of an output channel: 0 unity, 100 silence.
    static float MasterGainFactor(int gain);

    MixFrame& OutputBlock() { return m_output; }
    int BlockBytes() const { return m_blockBytes; }

private:
    void MixSourceBlock(MixFrame* block, MixSource* source, int layerIndex);
    // Copies a block about to be delivered (at least `available` bytes) into the delivery
    // record, which the master gains then change; on the device's streaming thread only.
    MixFrame* DeliveryCopy(const MixFrame* frame, int available);

    MixFrame m_output;
    MixFrame m_scratch;
    int m_blockBytes = 0;
    // Bytes of m_output the mix may have written since it was last cleared
    // (its capacity holds a second of sound, a block a frame's worth).
    int64_t m_outputDirty = 0;
    MixFrame m_delivery;
    std::vector<uint8_t> m_deliveryBytes;
    const MixFrame* m_deliveredFrom = nullptr;
};
