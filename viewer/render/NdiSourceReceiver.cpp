/*
 * Feeds the viewer's surfaces with pictures from one NDI source, and keeps each input's source
 * choice in the registry. A background thread searches for a sender whose name fits the wanted
 * one, connects, and passes video frames through conversion into one fixed-size ARGB surface,
 * which subscribers receive by callback on that same thread. When the sender is lost, the thread
 * goes back to searching. The frame lock covers the buffers and frame record, and the subscriber
 * lock is taken inside it during delivery. The thread must have ended before the buffers are
 * released.
 */
#include "viewer/render/NdiSourceReceiver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/core/RegistryAccess.h"
#include "image-converter/Pixmill.h"
#include "platform/devices/ndi/NdiLib.h"

namespace {

// Bounds both sides of an accepted frame, so the largest buffer is 8192 * 8192 * 4 = 268435456
// bytes, which still fits the int32_t bufferSize.
constexpr int kMaxSide = 8192;

std::string SettingsKey(int index) {
    return "HALVEX\\OrvaneViewer_NdiIn_DEVICE" + std::to_string(index);
}

CRegistryAccess SettingsAccess() {
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    return reg;
}

// The converter's name of an NDI picture format; 0 for one it cannot read.
uint32_t PixmillFormat(uint32_t fourCC, int* bytesPerPixel) {
    *bytesPerPixel = 4;
    if (fourCC == kNdiFourCCUYVY) {
        *bytesPerPixel = 2;
        return pixmill::kFmtUYVY;
    }
    if (fourCC == kNdiFourCCBGRA) return pixmill::kFmtARGB32;
    if (fourCC == kNdiFourCCBGRX) return pixmill::kFmtRGB32;
    return 0;
}

}  // namespace

// Index 0 gives "VideoSource4001" and index 3 gives "VideoSource4004".
void DefaultNdiInputSource(char (&out)[256], int index) {
    std::snprintf(out, sizeof out, "VideoSource%d", 4001 + index);
}

int ReadNdiInputSettings(NdiSourceSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = SettingsAccess();
    const std::string key = SettingsKey(index);
    char fallback[256];
    DefaultNdiInputSource(fallback, index);
    std::string source;
    reg.ReadString(key, "sStreamPath", fallback, &source);
    // A stored name longer than the field is cut to fit and stays terminated.
    std::snprintf(settings->sStreamPath, sizeof settings->sStreamPath, "%s", source.c_str());
    settings->iStreamNum = static_cast<int32_t>(reg.ReadDword(key, "iStreamNum", 0));
    settings->iStreamEnabled = reg.ReadDword(key, "iStreamEnabled", 0) != 0 ? 1 : 0;
    return 0;
}

int WriteNdiInputSettings(const NdiSourceSettings* settings, int index) {
    if (!settings) return -1;
    const CRegistryAccess reg = SettingsAccess();
    const std::string key = SettingsKey(index);
    // The length is bounded by the field, so a name that fills it without a terminator is not read
    // past its end.
    reg.WriteString(key, "sStreamPath",
                    std::string(settings->sStreamPath,
                                strnlen(settings->sStreamPath, sizeof settings->sStreamPath)));
    reg.WriteDword(key, "iStreamNum", static_cast<uint32_t>(settings->iStreamNum));
    reg.WriteDword(key, "iStreamEnabled", static_cast<uint32_t>(settings->iStreamEnabled));
    return 0;
}

// The sender's name has to occur inside the wanted text, not the other way round: wanted "STUDIO
// (Cam 1)" accepts a sender called "Cam 1", while wanted "Cam 1" does not accept "STUDIO (Cam 1)".
// An empty wanted name matches nothing, because empty sender names are refused first.
bool NdiSourceMatches(const std::string& wanted, const char* sourceName) {
    return sourceName && *sourceName && wanted.find(sourceName) != std::string::npos;
}

NdiSourceReceiver::NdiSourceReceiver(const NdiReceiverTiming& timing)
    : m_timing(timing), m_converter(std::make_unique<CPixmill>()) {
    ConvInstanceParams p{};
    p.iMode = -2;  // CPU conversions only: no worker
    p.iHostValue = 4;
    p.iWidth = kNdiSurfaceWidth;
    p.iHeight = kNdiSurfaceHeight;
    p.dwFlags = 8;
    p.iAspectX = 16;
    p.iAspectY = 9;
    m_converter->Img_InitConverter(&p);
}

NdiSourceReceiver::~NdiSourceReceiver() {
    // The thread's function captures this, so it has to end while the members still exist.
    Shutdown();
}

int NdiSourceReceiver::LoadSettings() {
    ReadNdiInputSettings(&m_settings, m_index);
    m_state = 2;
    return 0;
}

// Subscribers are told apart by their user pointer alone. Adding the same user again returns 0 and
// keeps the first entry, even if the new callback differs.
int NdiSourceReceiver::AddSubscriber(const NdiCallbackParams* params) {
    if (!params) return -1;
    std::lock_guard<std::mutex> lock(m_subscriberLock);
    for (const NdiCallbackParams& s : m_subscribers)
        if (s.user == params->user) return 0;
    m_subscribers.push_back(*params);
    return 0;
}

// Delivery holds the same lock, so no callback is running once this returns. Calling it from
// inside a callback would deadlock.
void NdiSourceReceiver::RemoveSubscribers() {
    std::lock_guard<std::mutex> lock(m_subscriberLock);
    m_subscribers.clear();
}

int NdiSourceReceiver::SubscriberCount() const {
    std::lock_guard<std::mutex> lock(m_subscriberLock);
    return static_cast<int>(m_subscribers.size());
}

std::string NdiSourceReceiver::WantedName() {
    std::lock_guard<std::mutex> lock(m_nameLock);
    return m_wanted;
}

// The name is stored before the running check, so calling this on a running receiver changes what
// the next search looks for; a connection already made is kept. A null name becomes empty, and
// longer names are cut to 259 characters.
int NdiSourceReceiver::Start(const char* sourceName) {
    {
        std::lock_guard<std::mutex> lock(m_nameLock);
        m_wanted = sourceName ? std::string(sourceName, strnlen(sourceName, 259)) : std::string();
    }
    if (m_thread.running()) return 0;
    return m_thread.start([this](hx::Event& stop) { Loop(stop); }, "ndi-surface") ? 0 : -1;
}

// Takes the name from m_settings, so LoadSettings has to run first for the stored choice to count.
// iStreamEnabled is not consulted here.
int NdiSourceReceiver::StartWithSettings() {
    return Start(m_settings.sStreamPath);
}

int NdiSourceReceiver::Stop() {
    // The loop uses this receiver: it has ended before the buffers go.
    m_thread.finish(6000);
    std::lock_guard<std::mutex> lock(m_frameLock);
    m_frameBuffer = {};
    m_workBuffer = {};
    // The record points into the two buffers just released, so it is cleared with them. The next
    // frame finds empty buffers, and EnsureBuffers fills the record again.
    m_frame = NdiFrameInfo{};
    return 0;
}

void NdiSourceReceiver::Shutdown() {
    Stop();
    RemoveSubscribers();
    m_state = 0;
}

// The counters change outside m_waitLock. Taking it briefly here means a waiter has either not yet
// tested its condition or is already asleep, so the wake-up cannot fall between the two.
void NdiSourceReceiver::Notify() {
    { std::lock_guard<std::mutex> lock(m_waitLock); }
    m_waitCv.notify_all();
}

// The count is a running total that Stop does not reset, so a total already reached returns true
// at once. False means the time ran out.
bool NdiSourceReceiver::WaitForConnections(int64_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    return m_waitCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_connections.load() >= count; });
}

bool NdiSourceReceiver::WaitForDelivered(int64_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    return m_waitCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_delivered.load() >= count; });
}

void NdiSourceReceiver::Loop(hx::Event& stop) {
    if (!NDIlib_initialize()) return;
    while (!stop.isSet()) {
        const NdiReceiverTiming& timing = m_timing;
        NdiFinder* finder = NDIlib_find_create();
        NdiReceiver* receiver = nullptr;
        while (!receiver && finder) {
            if (stop.wait(40)) break;
            NDIlib_find_wait_for_sources(finder, timing.sourceWaitMs);
            uint32_t count = 0;
            const NdiSource* sources = NDIlib_find_get_current_sources(finder, &count);
            // Read again on each pass, so a name given to Start during the search takes effect
            // without a restart.
            const std::string wanted = WantedName();
            for (uint32_t i = 0; sources && i < count && !receiver; ++i)
                if (NdiSourceMatches(wanted, sources[i].name))
                    receiver = NDIlib_recv_create(&sources[i]);
        }
        // Destroyed only after the receiver was created, because the chosen source comes from the
        // finder's list.
        if (finder) NDIlib_find_destroy(finder);
        // Without a finder the search loop is skipped, so this pause keeps the outer loop from
        // spinning while creation keeps failing.
        if (!finder && stop.wait(40)) break;
        if (receiver) {
            m_connections.fetch_add(1);
            Notify();
        }
        int idle = 0;
        while (receiver && !stop.isSet()) {
            NdiVideoFrame video;
            NdiAudioFrame audio;
            const NdiFrameType type =
                NDIlib_recv_capture(receiver, &video, &audio, timing.captureMs);
            if (type == NdiFrameType::Video) {
                // Conversion and callbacks finish before the frame is freed, and subscribers see
                // only this receiver's own buffer, never the library's.
                ProcessVideoFrame(video);
                NDIlib_recv_free_video(receiver, &video);
            } else if (type == NdiFrameType::Audio) {
                NDIlib_recv_free_audio(receiver, &audio);  // the surfaces show no sound
            } else if (type == NdiFrameType::Error) {
                break;  // the sender went away: search again
            }
            if (type == NdiFrameType::None) {
                // Only consecutive empty captures count, since any frame resets idle. With
                // lostAfter at 10, the eleventh empty capture in a row ends the connection.
                if (++idle > timing.lostAfter) break;  // lost: search again
            } else {
                idle = 0;
            }
            if (stop.wait(1)) break;
        }
        if (receiver) NDIlib_recv_destroy(receiver);
    }
    NDIlib_destroy();
}

bool NdiSourceReceiver::EnsureBuffers(size_t bytes) {
    // The output is always a full surface, so a small source still needs at least that much room.
    // Buffers grow but do not shrink before Stop.
    bytes = std::max(bytes, static_cast<size_t>(kNdiSurfaceBytes));
    if (m_frameBuffer.size() >= bytes) return true;
    // A frame larger than every one before gets larger buffers.
    m_frameBuffer.assign(bytes, 0);
    m_workBuffer.assign(bytes, 0);
    ++m_allocations;
    m_frame.bufferSize = static_cast<int32_t>(bytes);
    // Growing may move the storage, so the pointers are set again. A subscriber should not keep
    // frameBuffer beyond its callback.
    m_frame.frameBuffer = m_frameBuffer.data();
    m_frame.workBuffer = m_workBuffer.data();
    m_frame.outputWidth = kNdiSurfaceWidth;
    m_frame.outputHeight = kNdiSurfaceHeight;
    m_frame.outputStride = kNdiSurfaceStride;
    m_frame.outputSize = kNdiSurfaceBytes;
    m_frame.intermediateFormat = kNdiFourCCUYVY;
    m_frame.outputFormat = kNdiArgb32Format;
    return true;
}

// The frame record first describes the source, and Convert reads its field value; after conversion
// it is rewritten to describe the surface. A refused frame returns -1 with the source's values
// left in it, and no subscriber is called.
int NdiSourceReceiver::ProcessVideoFrame(const NdiVideoFrame& frame) {
    std::lock_guard<std::mutex> lock(m_frameLock);
    NdiFrameInfo& f = m_frame;
    f.width = frame.xres;
    f.height = frame.yres;
    f.stride = frame.lineStrideBytes;
    if (frame.frameFormatType == kNdiFrameProgressive)
        f.field = 0;
    else if (frame.frameFormatType == kNdiFrameField0)
        f.field = 1;
    else if (frame.frameFormatType == kNdiFrameField1)
        f.field = 2;
    f.format = frame.fourCC == kNdiFourCCBGRA ? kNdiArgb32Format : frame.fourCC;

    int bytesPerPixel = 4;
    const uint32_t format = PixmillFormat(frame.fourCC, &bytesPerPixel);
    const int w = frame.xres, h = frame.yres;
    if (!frame.data || format == 0 || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return -1;
    // Stride 0: packed rows. A stride shorter than a row cannot be read.
    const int64_t row = static_cast<int64_t>(w) * bytesPerPixel;
    // A UYVY row 1920 pixels wide takes 3840 bytes, so strides of 0, 3840 or 4096 pass and 3000 is
    // refused. Negative strides fail the same test.
    if (frame.lineStrideBytes != 0 && frame.lineStrideBytes < row) return -1;
    // Four bytes per pixel whatever the source format, because the work buffer may hold the whole
    // source as ARGB: 3840 x 2160 needs 33177600 bytes.
    EnsureBuffers(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);

    Convert(frame, bytesPerPixel, format);  // a failed conversion keeps the last picture
    f.width = kNdiSurfaceWidth;
    f.height = kNdiSurfaceHeight;
    f.format = kNdiArgb32Format;
    f.stride = kNdiSurfaceStride;
    {
        std::lock_guard<std::mutex> subscribers(m_subscriberLock);
        // Callbacks run with the frame and subscriber locks held, so they must not call Stop or
        // the subscriber methods, and a slow one delays the next capture.
        for (NdiCallbackParams& s : m_subscribers)
            if (s.callback) s.callback(&f, s.user, &s);
    }
    // Counted after the callbacks, so WaitForDelivered wakes once the subscribers have had the
    // frame.
    m_delivered.fetch_add(1);
    Notify();
    return 0;
}

int NdiSourceReceiver::Convert(const NdiVideoFrame& frame, int bytesPerPixel, uint32_t format) {
    const int w = frame.xres, h = frame.yres;
    const size_t row = static_cast<size_t>(w) * static_cast<size_t>(bytesPerPixel);
    const size_t stride = frame.lineStrideBytes ? static_cast<size_t>(frame.lineStrideBytes) : row;
    // The converter is given its stride in pixels: a UYVY stride of 4096 bytes becomes 2048.
    const int stridePixels = static_cast<int>(stride / static_cast<size_t>(bytesPerPixel));
    const bool surfaceSize = w == kNdiSurfaceWidth && h == kNdiSurfaceHeight;
    uint8_t* out = m_frameBuffer.data();
    uint8_t* work = m_workBuffer.data();
    // NDI pictures are top-down: the RGB ones take negative heights.
    const tagPicProps surface{pixmill::kFmtARGB32, kNdiSurfaceWidth, -kNdiSurfaceHeight, 0};
    const RECT sr{0, 0, w, h}, dr{0, 0, kNdiSurfaceWidth, kNdiSurfaceHeight};
    const int fieldFlag = m_frame.field != 0 ? 1 : 0;
    HRESULT hr = 0;
    // Four cases follow: ARGB at surface size is copied, ARGB of another size is scaled, other
    // formats at surface size are converted straight into the output, and the rest take two steps
    // through the work buffer.
    if (format == pixmill::kFmtARGB32 && surfaceSize) {
        // Row by row: a padded stride never shifts the picture or reads past it.
        for (int y = 0; y < h; ++y)
            std::memcpy(out + static_cast<size_t>(kNdiSurfaceStride) * static_cast<size_t>(y),
                        frame.data + stride * static_cast<size_t>(y), row);
    } else {
        // YUV pictures take a positive height, top-down RGB ones a negative one.
        const tagPicProps src{format, w, format == pixmill::kFmtUYVY ? h : -h, stridePixels};
        if (format == pixmill::kFmtARGB32) {
            hr = m_converter->Img_ResizeARGB(frame.data, out, &src, &surface, &sr, &dr, fieldFlag,
                                             2);
        } else if (surfaceSize) {
            hr = m_converter->Img_Convert2(frame.data, out, &src, &surface, nullptr, nullptr, true,
                                           nullptr);
        } else {
            // Converted at the source size first, then scaled.
            const tagPicProps argb{pixmill::kFmtARGB32, w, -h, 0};
            hr = m_converter->Img_Convert2(frame.data, work, &src, &argb, nullptr, nullptr, true,
                                           nullptr);
            // Scaling runs only if the conversion succeeded; otherwise the work buffer's contents
            // would overwrite the last good picture.
            if (hr >= 0)
                hr =
                    m_converter->Img_ResizeARGB(work, out, &argb, &surface, &sr, &dr, fieldFlag, 2);
        }
    }
    return hr >= 0 ? 0 : -1;
}
