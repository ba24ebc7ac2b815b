#pragma once
// MixFrame: the record in which one picture or one block of audio travels
// through the playback engine, from the clip sources through the mixers and
// the output queues to the output devices. The plug-ins are built against the
// same declaration, so the order and the widths of the fields are binding.
// A frame owns its CPU buffers, refers to GPU image buffers, and carries its
// own lock for the hand-over between a producer and a consumer thread.

#include <cstddef>
#include <cstdint>

#include "common/core/LockObj.h"

struct GpuCpuBuffer;

// The PCM format of an audio frame in the layout of PCMWAVEFORMAT.
#pragma pack(push, 1)
struct MixPcmFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
};
#pragma pack(pop)
static_assert(sizeof(MixPcmFormat) == 16);

// Pixel format tags: the first 32-bit word of the media subtype.
inline constexpr uint32_t kTagRGB32 = 0xE436EB7E;
inline constexpr uint32_t kTagARGB32 = 0x773C9AC0;
inline constexpr uint32_t kTagYUY2 = 0x32595559;
// 4:2:0 planes (Y, U, V) in one buffer: an output queue's entry whose mix
// is kept that way until it is shown; no device is handed one.
inline constexpr uint32_t kTagI420 = 0x30323449;
// An output queue's entry whose mix is the cleared picture (transparent
// black), made only when it is shown: its buffer holds nothing.
inline constexpr uint32_t kTagClearedMix = 0x4C43584D;

// Every field but the lock: plain data, so a reset is one assignment.
struct MixFrameFields {
    uint8_t* data = nullptr;  // pixels or PCM samples; page-allocated, owned
    uint8_t* data2 = nullptr;  // second CPU buffer, owned
    int64_t dataCapacity = 0;  // bytes of data
    int64_t keep[2] = {};  // left untouched by Reset
    uint8_t* data3 = nullptr;  // third CPU buffer, owned
    GpuCpuBuffer* gpuBuffer = nullptr;  // layer picture the video mixer adds
    GpuCpuBuffer* gpuBuffer2 = nullptr;  // work picture (resize, effects)
    GpuCpuBuffer* gpuBuffer3 = nullptr;  // input picture at its source size
    int32_t audioBytes = 0;  // valid bytes of an audio frame (video: the picture size)
    uint32_t targetTag = 0;  // pixel format the consumer wants
    int32_t capacityBytes = 0;  // capacity of the destination picture buffer
    int32_t videoBytes = 0;  // picture bytes in data (audio: bytes allocated)
    uint32_t pixelTag = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int32_t fieldMode = 0;  // non-zero: processed as two fields
    int32_t pitch2 = 0;  // bytes per line of the source picture
    uint32_t sourceTag = 0;
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    uint8_t flag0 = 0;
    uint8_t floatPixels = 0;  // 1: 32-bit float RGBA on the GPU
    uint8_t additive = 0;  // the layer's additive flag
    uint8_t flag3 = 0;
    uint8_t flag4 = 0;
    uint8_t flag5 = 0;
    uint8_t isAudio = 0;  // 1: an audio frame; video devices ignore it
    uint32_t gpuTag = 0;  // pixel format of the GPU buffers
    uint32_t spare1[3] = {};
    int64_t frameDuration = 0;  // 100 ns
    uint32_t spare2 = 0;
    int32_t spare3 = 0;
    uint32_t spare4 = 0;
    int64_t spare5 = 0;
    MixPcmFormat audioFormat = {};
    int64_t startTime = 0;  // clip sources: timeline ms; live inputs: stream time (100 ns)
    int64_t stopTime = 0;
    int64_t spare6[2] = {};
    int32_t audioCapacity = 0;  // bytes allocated for an audio frame's data
    int32_t audioFill = 0;  // bytes not yet handed on
    uint32_t spare7 = 0;
    int64_t spare8 = 0;
    int64_t spare9[2] = {};
    int64_t requestStart = 0;  // the video mixer's last frame request
    int64_t requestStop = 0;
    int32_t queueMode = 0;  // non-zero: the picture lies in the GPU frame queue
    int32_t queueBank = 0;  // 1: second bank; left untouched by Reset
    int32_t queueSlot = 0;
    int32_t queueReadBack = 0;
    void* queueFrameA = nullptr;
    void* queueFrameB = nullptr;
    int32_t formatChanged = 0;  // first sample after the stream's type was set
};
static_assert(offsetof(MixFrameFields, audioBytes) == 72);
static_assert(offsetof(MixFrameFields, flag0) == 124);
static_assert(offsetof(MixFrameFields, gpuTag) == 132);
static_assert(offsetof(MixFrameFields, audioFormat) == 184);
static_assert(offsetof(MixFrameFields, queueMode) == 288);

struct MixFrame : MixFrameFields {
    CLockObj lock;

    // Zeroes every field but the two kept words, queueBank and the lock.
    // Buffers are not freed: release them through their owner first.
    void Reset();
    // Closes the lock's semaphore when there is one; 0.
    int CloseLock();
};

// trunc(time / q + 0.4999) x q with the frame duration q (100 ns); the time
// unchanged when q is 0.
double QuantizeTime(double time, double frameDuration);
