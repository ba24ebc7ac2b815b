#include "app/engine/output/VideoHandOver.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/core/Timecode.h"
#include "common/model/DeviceMode.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/StageTimes.h"
#include "plugins/framework/MixDevice.h"

namespace {

const MainConfig& Cfg() {
    return g_ConfigStore.mainConfig;
}

// One field of a picture (field 1: the lines from the buffer's start, field
// 2: the others) written into dst twice over, a line pair at a time, for the
// first rows lines; dst may be the picture itself. A last line without a
// partner is not written.
void DoubleField(const uint8_t* src, uint8_t* dst, size_t pitch, int rows, int field) {
    for (int y = 0; y + 1 < rows; y += 2) {
        const uint8_t* line = src + static_cast<size_t>(y + (field == 2 ? 1 : 0)) * pitch;
        for (uint8_t* to :
             {dst + static_cast<size_t>(y) * pitch, dst + static_cast<size_t>(y + 1) * pitch})
            if (to != line) std::memcpy(to, line, pitch);
    }
}

// One field (every second line from line 1) stretched back to full height: an
// odd last line repeats the one above it.
void LineDoubleField(uint8_t* pixels, int width, int height) {
    const size_t pitch = static_cast<size_t>(width) * 4;
    DoubleField(pixels, pixels, pitch, height, 2);
    if (height > 1 && height % 2 == 1)
        std::memcpy(pixels + static_cast<size_t>(height - 1) * pitch,
                    pixels + static_cast<size_t>(height - 2) * pitch, pitch);
}

}  // namespace

OverlayBox ComputeOverlayBox(int width, int height, int size, int posX, int posY, bool withFrame,
                             const std::string& timecode, int64_t frame) {
    OverlayBox box;
    const int s = size == 2 ? 36 : size == 3 ? 62 : 24;
    box.fontPx = s;
    // The box lies at the position settings (percent), its left edge a
    // little before the point and 5 font sizes left of it; the text starts
    // with the frame number when it is shown.
    const double x0 = posX / 100.0 * width - (withFrame ? 0 : -2.0 * s);
    const double w = withFrame ? s * 10.75 : s * 6.42;
    const double h = s * 1.16;
    box.width = static_cast<int>(w);
    box.height = static_cast<int>(h);
    box.left = static_cast<int>(x0 - w * 0.034) - 5 * s;
    box.top = static_cast<int>(posY / 100.0 * height + 1.25 * box.height) - 2 * s;
    char text[64];
    if (withFrame)
        std::snprintf(text, sizeof text, " %07lld %s ",
                      static_cast<long long>(std::max<int64_t>(frame, 0)), timecode.c_str());
    else
        std::snprintf(text, sizeof text, " %s ", timecode.c_str());
    box.text = text;
    return box;
}

VideoHandOver::VideoHandOver() = default;
VideoHandOver::~VideoHandOver() = default;

void VideoHandOver::SetOutputSize(int w, int h) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    // Made when a frame first needs it (a grab, a picture worked on before it
    // goes into the sample): a window output's usual frame goes straight
    // into the sample, and an 8 MB picture nobody reads is not kept.
    m_ReadBack.clear();
    m_ReadBack.shrink_to_fit();
}

int VideoHandOver::DrawOverlay(uint8_t* pixels, int w, int h, double timeMs, int64_t frameNumber,
                               int size) {
    if (overlayOff) return 0;
    if (!pixels || w <= 0 || h <= 0) return -1;
    CTimecode tc;
    tc.SetMs(timeMs);
    tc.SetOffsetUs(timelineOriginMs * 1000);
    const OverlayBox box =
        ComputeOverlayBox(w, h, size, Cfg().iOverlayPosX, Cfg().iOverlayPosY,
                          Cfg().iEnableFrameInOverlay != 0, tc.ToString(), frameNumber);
    DrawBox(pixels, w, h, box);
    return 0;
}

int VideoHandOver::DrawOverlayLayer(uint8_t* pixels, int w, int h, double timeMs,
                                    int64_t frameNumber, int size) {
    if (size == 0) return 0;
    if (!pixels || w <= 0 || h <= 0) return -1;
    std::memset(pixels, 0, static_cast<size_t>(w) * h * 4);
    CTimecode tc;
    tc.SetMs(timeMs);
    tc.SetOffsetUs(timelineOriginMs * 1000);
    const bool withFrame = Cfg().iEnableFrameInOverlay != 0;
    OverlayBox box = ComputeOverlayBox(w, h, 3, 0, 0, withFrame, tc.ToString(), frameNumber);
    // A fixed box in the layer: 62-pixel text, 71 rows high, centred.
    box.fontPx = 62;
    box.width = withFrame ? 666 : 398;
    box.height = 71;
    box.left = (withFrame ? -22 : 110) + w / 2 - 310;
    box.top = h - 124 + 44;
    DrawBox(pixels, w, h, box);
    return 0;
}

void VideoHandOver::DrawBox(uint8_t* pixels, int w, int h, const OverlayBox& box) {
    QImage image(pixels, w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    if (!painter.isActive()) return;
    // Rows are bottom-up: draw in picture coordinates through a flip.
    painter.setTransform(QTransform(1, 0, 0, -1, 0, h));
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QRect rect(box.left, box.top, box.width, box.height);
    painter.fillRect(rect, QColor::fromRgba(0x96505064));
    // The boxes are sized for Arial's widths; Liberation Sans has the same
    // ones. A wider stand-in face is made smaller until the text fits, so no
    // digit falls outside the box.
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    font.setBold(true);
    const QString text = QString::fromUtf8(box.text.c_str());
    for (int px = box.fontPx; px >= 6; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(text) <= box.width) break;
    }
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(0xD2FFFFFF));
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

void VideoHandOver::CopyToSample(const uint8_t* pixels, IMediaSample* sample) {
    BYTE* dst = nullptr;
    if (FAILED(sample->GetPointer(&dst)) || !dst) return;
    const int capacity = static_cast<int>(sample->GetSize());
    const int bytes = width * height * 4;
    if (deviceTag != kTagARGB32 && deviceTag != kTagRGB32) {
        if (seams.convert) seams.convert(pixels, width, height, deviceTag, dst, capacity);
        return;
    }
    const int mode = exportOutput ? 0 : fieldStep.load();
    if (mode == 0) {
        std::memcpy(dst, pixels, static_cast<size_t>(std::min(capacity, bytes)));
    } else if (mode == 1 || mode == 2) {
        // One field line-doubled (a paused or stepped interlaced picture),
        // as many line pairs as the sample holds.
        const size_t pitch = static_cast<size_t>(width) * 4;
        const int h = yuv422 ? height / 2 : height;
        if (pitch > 0)
            DoubleField(pixels, dst, pitch, std::min(h, static_cast<int>(capacity / pitch)), mode);
    }
}

namespace {

// One pass of the hand-over, and of the read-back it makes, for the stage
// times: the read-back of the composed picture counts as read-back, the rest
// (copies, conversion, the device's own work) as hand-over.
class HandOverTimes {
public:
    HandOverTimes() : m_start(hx::stageTimesEnabled() ? hx::hiresNowNs() : 0) {}
    ~HandOverTimes() {
        if (!m_start) return;
        if (m_readNs >= 0) hx::stageAdd(hx::Stage::ReadBack, m_readNs);
        hx::stageAdd(hx::Stage::HandOver,
                     hx::hiresNowNs() - m_start - std::max<int64_t>(m_readNs, 0));
    }
    // Runs the read-back seam; it counts as read-back when the picture comes
    // from the GPU, as hand-over when it is a copy of a picture read before.
    template <class F>
    int ReadBack(const MixFrame& frame, F&& read) {
        const bool gpu = frame.queueMode && frame.queueFrameA;
        const int64_t t = m_start && gpu ? hx::hiresNowNs() : 0;
        const int r = read();
        if (t) m_readNs = hx::hiresNowNs() - t;
        return r;
    }

private:
    int64_t m_start;
    int64_t m_readNs = -1;
};

}  // namespace

bool VideoHandOver::TakesWholePicture(IMediaSample* sample) const {
    return IntoSample(sample, m_nGrabRequest.load() != 0, false);
}

bool VideoHandOver::TakesDoubledField(IMediaSample* sample) const {
    return DoublesField(fieldStep.load()) && IntoSample(sample, m_nGrabRequest.load() != 0, true);
}

void VideoHandOver::DoubleFieldInSample(uint8_t* picture) const {
    const int step = fieldStep.load();
    if (picture && DoublesField(step))
        DoubleField(picture, picture, static_cast<size_t>(width) * 4, height, step);
}

bool VideoHandOver::DoublesField(int step) const {
    return !exportOutput && !yuv422 && (step == 1 || step == 2);
}

bool VideoHandOver::IntoSample(IMediaSample* sample, bool grab, bool fieldDoubled) const {
    const bool window = (outputKind & kOutputKindWindow) != 0;
    const bool frameDevice = (outputKind & kOutputFeedMask) == kOutputFeedProcessFrame;
    const int64_t bytes = static_cast<int64_t>(width) * height * 4;
    return sample && window && !grab && !frameDevice &&
        (exportOutput || fieldStep.load() == 0 || fieldDoubled) &&
        (deviceTag == kTagARGB32 || deviceTag == kTagRGB32) && bytes > 0 &&
        sample->GetSize() >= bytes;
}

int VideoHandOver::DeliverFrame(MixFrame* frame, IMediaSample* sample, unsigned value, bool last) {
    BYTE* buffer = nullptr;
    if (!frame || !sample || FAILED(sample->GetPointer(&buffer)) || !buffer) return -1;
    HandOverTimes times;
    const bool window = (outputKind & kOutputKindWindow) != 0;
    const bool frameDevice = (outputKind & kOutputFeedMask) == kOutputFeedProcessFrame;
    const bool grab = m_nGrabRequest.load() != 0;
    const int64_t bytes = static_cast<int64_t>(width) * height * 4;
    const int step = fieldStep.load();
    // The usual frame of a window output: the picture goes straight into the
    // device's sample, with no stop in the hand-over's own buffer. So does a
    // paused or stepped frame, one field line-doubled in the sample itself:
    // a pause before a play then leaves no picture of the hand-over's own
    // resident through the play.
    const bool doubled = DoublesField(step);
    if (IntoSample(sample, grab, doubled)) {
        if (!frame->queueFrameA && !frame->data) return -1;
        // A doubled field is read back: the frame keeps its whole picture
        // for the previews.
        if (!doubled && last && frame->data && seams.trade && seams.trade(*frame, sample)) return 0;
        if (!seams.readBack || times.ReadBack(*frame, [&] {
                return seams.readBack(*frame, buffer, width * 4, width, height);
            }) != 0)
            return -1;
        if (doubled) DoubleField(buffer, buffer, static_cast<size_t>(width) * 4, height, step);
        return 0;
    }
    // The hand-over's own buffer is needed for a grab and for a window
    // output's picture worked on before it goes into the sample; a frame
    // device takes the frame's own picture.
    bool readBack = false;
    if ((grab || (window && !frameDevice)) && bytes > 0) {
        if (m_ReadBack.size() != static_cast<size_t>(bytes))
            m_ReadBack.assign(static_cast<size_t>(bytes), 0);
        if (!frame->queueFrameA && !frame->data) return -1;
        if (!seams.readBack || times.ReadBack(*frame, [&] {
                return seams.readBack(*frame, m_ReadBack.data(), width * 4, width, height);
            }) != 0)
            return -1;
        readBack = true;
    }
    if (grab && readBack) {
        const int mode = Cfg().iSingleImageExpMode;
        const bool interlaced = frame->fieldMode != 0;
        if (mode == 1 || (mode == 3 && interlaced))
            LineDoubleField(m_ReadBack.data(), width, height);
        // The grab gets its own copy: later frames overwrite the read-back
        // buffer, never what the grab handed out.
        m_Grab = m_ReadBack;
        m_nGrabRequest = 0;
        m_GrabDone.set();
        return 0;
    }
    if (frameDevice) {
        if (output && (!seams.deviceKnown || seams.deviceKnown(output)))
            output->ProcessFrame(frame, value, 10);
        return 0;
    }
    if (!window || !readBack) return 0;
    CopyToSample(m_ReadBack.data(), sample);
    return 0;
}

int VideoHandOver::PushPreview(MixFrame* frame, IMediaSample*, unsigned value) {
    if (previewEnabled <= 0 || !seams.deviceManager) return 0;
    if (!noAuxiliary && seams.auxOutput)
        if (MixDevice* aux = seams.auxOutput()) aux->ProcessFrame(frame, value, 2);
    if (Cfg().iDisableVideoPreview) return 0;
    if (exportOutput && Cfg().iDisablePreviewInMovieOut) return 0;
    const auto& which = trim ? seams.trimPreviewOutput : seams.previewOutput;
    if (which)
        if (MixDevice* preview = which()) preview->ProcessFrame(frame, value, exportOutput ? 4 : 8);
    return 0;
}

int VideoHandOver::GrabFrame(int** pixels, int* bytes, int* pitch, unsigned* w, unsigned* h,
                             int value, int keepAlpha) {
    m_GrabDone.reset();
    m_nGrabValue = value;
    m_nGrabRequest = 1;
    const bool done = m_GrabDone.wait(m_grabWaitMs.load());
    m_GrabDone.reset();
    if (!done) return -1;
    if (!keepAlpha)
        for (size_t i = 3; i < m_Grab.size(); i += 4) m_Grab[i] = 0xFF;
    if (pixels) *pixels = reinterpret_cast<int*>(m_Grab.data());
    if (bytes) *bytes = static_cast<int>(m_Grab.size());
    if (pitch) *pitch = width * 4;
    if (w) *w = static_cast<unsigned>(width);
    if (h) *h = static_cast<unsigned>(height);
    return 0;
}
