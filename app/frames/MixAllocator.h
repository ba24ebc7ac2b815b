#pragma once
// MixAllocator: what every clip source (and the video mixer) owns for its
// pictures: one image converter instance and the output geometry it was made
// for, and the image buffers hanging off its frame records. Also the two
// geometry steps of a source: preparing a frame from the media type its
// graph delivers, and fitting a picture of one aspect into an output of
// another. And the copy of a composed frame's description into an output
// queue entry.

#include <cstdint>

#include "common/media/MixFrame.h"
#include "platform/dshow/MediaTypes.h"

class CPixmill;

// Kinds of image buffer a frame holds: 10 and 13 keep a CPU copy sized for
// the larger of the frame's two sizes, 14 is sized wholly by the media, 11
// has no CPU copy, 12 and 0 keep a CPU copy of the output size.
enum : int {
    kBufferPlain = 0,
    kBufferLarger = 10,
    kBufferGpuOnly = 11,
    kBufferOutput = 12,
    kBufferCurrent = 13,
    kBufferInput = 14
};

// Aspect modes of FitAspect.
enum : int { kAspectNone = 0, kAspectCrop = 1, kAspectFit = 2 };

class MixAllocator {
public:
    MixAllocator() = default;
    ~MixAllocator() { ReleaseConverterInstance(); }
    MixAllocator(const MixAllocator&) = delete;
    MixAllocator& operator=(const MixAllocator&) = delete;

    // Takes an instance from the converter pool when there is none (the pool
    // may refuse: the pointer then stays null). Always 0.
    int CreateConverterInstance(int flags);
    void ReleaseConverterInstance();
    CPixmill* Converter() const { return m_converter; }

    // A new buffer in the slot (the old one freed), its CPU pixels zero.
    // -1 for a null frame or slot, -2 without a converter instance, else 0.
    int AllocBuffer(MixFrame* frame, GpuCpuBuffer** slot, int kind);
    // -1 for a null slot, 0 for an empty one, -2 without a converter instance.
    int FreeBuffer(GpuCpuBuffer** slot);
    static int ClearBuffer(GpuCpuBuffer* buffer);
    static uint8_t* BufferPixels(GpuCpuBuffer* buffer);
    // The current buffer's CPU pixels, or the frame's own buffer without them.
    static uint8_t* FramePixels(MixFrame* frame);
    // Frees the three image buffers and the frame's three plain blocks.
    int FreeFrameBuffers(MixFrame* frame);

    // Fills the frame's geometry from the media type (the owner's output size
    // wins when set) and allocates its input, current and second buffers
    // (black and transparent, as every new buffer). -1 for a null argument.
    int PrepareFrame(const AM_MEDIA_TYPE* mediaType, MixFrame* frame, int fieldOrder);
    // The source and destination rectangles of a picture of mediaAspect
    // (0: 16/9) shown in the output: mode 1 crops the source, mode 2 fits
    // into the destination; margins are even.
    int FitAspect(float mediaAspect, int aspectMode, RECT* srcRect, RECT* dstRect,
                  const MixFrame* frame) const;

    // Output geometry, set by the source manager.
    int m_option = 0;
    int m_fieldMode = 0;
    double m_frameQuantum = 0;  // output frame duration, 100 ns
    float m_aspectX = 16.0f;
    float m_aspectY = 9.0f;
    uint32_t m_pixelFormat = kTagARGB32;
    int m_outWidth = 0;  // 0 or less: 720 x 576
    int m_outHeight = 0;

private:
    CPixmill* m_converter = nullptr;
};

// Copies the fields a queue entry takes: for a video frame those marked video
// or both, for an audio frame those marked audio or both. Buffers and the lock
// never travel.
void CopyFrameToQueue(const MixFrame& src, MixFrame* dst);
