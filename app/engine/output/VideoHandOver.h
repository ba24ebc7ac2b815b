// What the video mixer does around a composition: draws the timecode
// overlay over the frame, hands the composed frame to the output device
// when the device pulls it (on the device's streaming thread), passes it to
// the preview and auxiliary outputs, and grabs one delivered picture for the
// still-image export. The video mixer owns one VideoHandOver and gives it the
// output's mode values; the read-back from the GPU and the device manager's
// outputs are reached through the seams below.
//
// Pictures are 32-bit BGRA rows, bottom-up (the last row is the top of the
// picture), as composed frames travel through the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <string>

#include "common/media/MixFrame.h"
#include "platform/core/Event.h"
#include "platform/dshow/Interfaces.h"

class MixDevice;

// The overlay text and box of one frame, in picture coordinates (top-down).
struct OverlayBox {
    int left = 0, top = 0, width = 0, height = 0;
    int fontPx = 0;
    std::string text;
};

// Where the overlay goes: the size code (2 and 3 larger), the position
// settings in percent of the picture, the frame number shown or not.
OverlayBox ComputeOverlayBox(int width, int height, int size, int posX, int posY, bool withFrame,
                             const std::string& timecode, int64_t frame);

class VideoHandOver {
public:
    struct Seams {
        // Reads the composed picture of the frame back into dst (BGRA rows of
        // pitch bytes, bottom-up); 0 on success.
        std::function<int(const MixFrame& frame, uint8_t* dst, int pitch, int width, int height)>
            readBack;
        // Converts a BGRA picture into the device's pixel format; 0 on success.
        std::function<int(const uint8_t* src, int width, int height, uint32_t dstTag, uint8_t* dst,
                          int dstBytes)>
            convert;
        // Puts the frame's picture into the sample without a copy (the sample
        // takes the picture's buffer); false when it cannot, nothing changed.
        // Asked only for a frame that is not delivered again.
        std::function<bool(MixFrame& frame, IMediaSample* sample)> trade;
        // Whether the device manager still lists the device.
        std::function<bool(MixDevice*)> deviceKnown;
        // The device manager's auxiliary, preview and trim preview outputs (null: none).
        std::function<MixDevice*()> auxOutput, previewOutput, trimPreviewOutput;
        bool deviceManager = false;  // a device manager exists
    };

    VideoHandOver();
    ~VideoHandOver();
    VideoHandOver(const VideoHandOver&) = delete;
    VideoHandOver& operator=(const VideoHandOver&) = delete;

    Seams seams;

    // Output configuration (set by the mixer when it opens its device).
    MixDevice* output = nullptr;
    uint8_t outputKind = 0;  // the mode's (kOutputKindWindow, kOutputFeedMask)
    uint8_t yuv422 = 0;
    uint32_t deviceTag = kTagARGB32;  // the device's media subtype tag
    int width = 0, height = 0;  // the output picture
    std::atomic<int> fieldStep{0};  // 0 whole frame, 1 or 2 one field line-doubled
    int exportOutput = 0;
    int noAuxiliary = 0;
    int trim = 0;
    std::atomic<int> previewEnabled{1};
    std::atomic<int> overlayOff{0};
    int64_t timelineOriginMs = 0;

    // Sets the output picture size and makes the read-back buffers.
    void SetOutputSize(int w, int h);

    // On the device's streaming thread: puts the frame into the sample or
    // hands it to the device. 0, or -1 on a missing argument, buffer or
    // read-back. last: the frame is not delivered again, so its picture may
    // be traded into the sample instead of copied.
    int DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned value, bool last = false);
    // Whether DeliverFrame would put the frame's whole picture, as it is,
    // straight into this sample (no grab, field or device conversion): a
    // caller that makes the picture at delivery may then make it there.
    bool TakesWholePicture(IMediaSample* sample) const;
    // Whether DeliverFrame would put one field of the frame, line-doubled,
    // into this sample (a paused or stepped frame of a window output): a
    // caller that makes the whole picture there first has it doubled by
    // DoubleFieldInSample.
    bool TakesDoubledField(IMediaSample* sample) const;
    // Line-doubles the field of the step in a whole picture made in the
    // sample, as DeliverFrame does with the picture it reads back there.
    void DoubleFieldInSample(uint8_t* picture) const;
    // Hands the frame to the auxiliary and preview outputs; 0.
    int PushPreview(MixFrame* frame, IMediaSample* sample, unsigned value);
    // A copy of the next delivered picture, valid until the next grab: it is
    // written only while a grab is served, never by the frames that follow.
    // 0, or -1 when no frame was delivered within the grab wait (1000 ms).
    int GrabFrame(int** pixels, int* bytes, int* pitch, unsigned* w, unsigned* h, int value,
                  int keepAlpha);
    // Bytes of picture the hand-over holds of its own (the read-back buffer
    // of a grab or of a picture worked on before it goes into the sample).
    size_t OwnPictureBytes() const { return m_ReadBack.capacity(); }
    // How long a grab waits for a frame. A caller whose device may run late (a loaded
    // machine under test) hands a longer wait instead of the output's 1000 ms.
    void SetGrabWaitMs(uint32_t ms) { m_grabWaitMs = ms; }

    // Draws the timecode box over a bottom-up BGRA picture; 0, -1 for a
    // missing picture. Nothing while the overlay is off.
    int DrawOverlay(uint8_t* pixels, int w, int h, double timeMs, int64_t frameNumber, int size);

    // Draws the timecode into the overlay layer picture (690 x 90, bottom-up,
    // cleared to transparent first); 0 for size 0, -1 for a missing picture.
    int DrawOverlayLayer(uint8_t* pixels, int w, int h, double timeMs, int64_t frameNumber,
                         int size);

private:
    void DrawBox(uint8_t* pixels, int w, int h, const OverlayBox& box);
    // Whether the frame's picture goes straight into the sample (a window
    // output's whole 32-bit picture, or one field of it line-doubled).
    bool IntoSample(IMediaSample* sample, bool grab, bool fieldDoubled) const;
    // Whether a frame of this field step shows one field line-doubled (a
    // paused or stepped frame).
    bool DoublesField(int step) const;
    void CopyToSample(const uint8_t* pixels, IMediaSample* sample);

    std::vector<uint8_t> m_ReadBack, m_Grab;
    std::atomic<int> m_nGrabRequest{0};
    std::atomic<int> m_nGrabValue{0};
    hx::Event m_GrabDone{true, false};
    std::atomic<uint32_t> m_grabWaitMs{1000};
};
