// The viewer's NDI inputs: the per-input settings, and the receiver that
// finds its configured source on the network, takes its video frames,
// converts each to a 1024 x 576 ARGB32 picture and hands it to its
// subscribers (the scene's video surfaces) on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Thread.h"
#include "viewer/render/NdiSearchTime.h"

class CPixmill;
struct NdiVideoFrame;

inline constexpr int kNdiInputs = 2;
inline constexpr int kNdiSurfaceWidth = 1024;
inline constexpr int kNdiSurfaceHeight = 576;
inline constexpr int kNdiSurfaceStride = kNdiSurfaceWidth * 4;
inline constexpr int kNdiSurfaceBytes = kNdiSurfaceStride * kNdiSurfaceHeight;  // 2359296
// The first 32 bits of the ARGB32 media subtype: the format of a converted frame.
inline constexpr uint32_t kNdiArgb32Format = 0x773C9AC0;

// One input's settings (settings store key "HALVEX\OrvaneViewer_NdiIn_DEVICE<n>").
struct NdiSourceSettings {
    char sStreamPath[256] = {};  // the source name the receiver looks for
    int32_t iStreamNum = 0;  // its place in the list of the last search
    int32_t iStreamEnabled = 0;
};

// "VideoSource<4001 + index>".
void DefaultNdiInputSource(char (&out)[256], int index);
// Every value, or its default when missing. 0, or -1 for a null record.
int ReadNdiInputSettings(NdiSourceSettings* settings, int index);
int WriteNdiInputSettings(const NdiSourceSettings* settings, int index);

// Whether a source (its NDI name, "MACHINE (NAME)") is the one wanted: the
// wanted text contains the source's whole name.
bool NdiSourceMatches(const std::string& wanted, const char* sourceName);

// A converted frame as the subscribers see it.
struct NdiFrameInfo {
    int32_t width = 0;  // of the received frame; 1024 after conversion
    int32_t height = 0;  // 576 after conversion
    int32_t stride = 0;  // bytes; 4096 after conversion
    int32_t field = 0;  // 0 progressive, 1 first field, 2 second field
    uint32_t format = 0;  // the NDI FourCC (BGRA as ARGB32); ARGB32 after conversion
    int32_t outputWidth = kNdiSurfaceWidth;
    int32_t outputHeight = kNdiSurfaceHeight;
    int32_t outputStride = kNdiSurfaceStride;
    int32_t outputSize = kNdiSurfaceBytes;
    uint32_t intermediateFormat = 0;  // UYVY
    uint32_t outputFormat = kNdiArgb32Format;
    int32_t bufferSize = 0;  // bytes of each of the two buffers
    uint8_t* frameBuffer = nullptr;  // the converted picture, rows top first
    uint8_t* workBuffer = nullptr;
};

struct NdiCallbackParams;
using NdiFrameCallback = int (*)(NdiFrameInfo* frame, void* user, NdiCallbackParams* params);

struct NdiCallbackParams {
    int64_t inputIndex = 0;
    void* user = nullptr;
    uint8_t values[64] = {};
    NdiFrameCallback callback = nullptr;
};

// The receiving loop's waits. Tests shorten them; a lost source is one that
// sent nothing for (lostAfter + 1) captures in a row.
struct NdiReceiverTiming {
    uint32_t captureMs = 500;
    int lostAfter = 15;
    uint32_t sourceWaitMs = 1000;
};

class NdiSourceReceiver {
public:
    explicit NdiSourceReceiver(const NdiReceiverTiming& timing = {});
    ~NdiSourceReceiver();  // shuts down
    NdiSourceReceiver(const NdiSourceReceiver&) = delete;
    NdiSourceReceiver& operator=(const NdiSourceReceiver&) = delete;

    void SetIndex(int index) { m_index = index; }
    int Index() const { return m_index; }
    // Reads the settings of its input; state 2.
    int LoadSettings();
    int State() const { return m_state; }
    const NdiSourceSettings& Settings() const { return m_settings; }

    // -1 for null; a second subscriber with the same user pointer is not added.
    int AddSubscriber(const NdiCallbackParams* params);
    void RemoveSubscribers();
    int SubscriberCount() const;

    // Looks for the named source (a running receiver takes the name at its
    // next search). 0, or -1 when the thread cannot start.
    int Start(const char* sourceName);
    int StartWithSettings();
    // Ends the thread and frees the buffers; 0.
    int Stop();
    // Stop, no subscribers, state 0.
    void Shutdown();
    bool Running() const { return m_thread.running(); }

    // One received frame (the receiving thread; tests call it directly):
    // converted and delivered. 0, or -1 when it cannot be read.
    int ProcessVideoFrame(const NdiVideoFrame& frame);

    // Times a source was connected, frames delivered; and a wait for either.
    int64_t Connections() const { return m_connections.load(); }
    int64_t Delivered() const { return m_delivered.load(); }
    bool WaitForConnections(int64_t count, uint32_t timeoutMs);
    bool WaitForDelivered(int64_t count, uint32_t timeoutMs);
    // Buffer (re)allocations of this run.
    int Allocations() const { return m_allocations; }
    // The frame record (the frame lock is not taken: for a stopped receiver).
    const NdiFrameInfo& Frame() const { return m_frame; }

private:
    void Loop(hx::Event& stop);
    std::string WantedName();
    bool EnsureBuffers(size_t bytes);
    int Convert(const NdiVideoFrame& frame, int bytesPerPixel, uint32_t format);
    void Notify();

    int m_index = 0;
    const NdiReceiverTiming m_timing;
    int m_state = 0;
    NdiSourceSettings m_settings;
    std::mutex m_nameLock;
    std::string m_wanted;
    hx::Thread m_thread;

    std::mutex m_frameLock;
    NdiFrameInfo m_frame;
    std::vector<uint8_t> m_frameBuffer, m_workBuffer;
    int m_allocations = 0;
    std::unique_ptr<CPixmill> m_converter;

    mutable std::mutex m_subscriberLock;
    std::vector<NdiCallbackParams> m_subscribers;

    std::atomic<int64_t> m_connections{0}, m_delivered{0};
    std::mutex m_waitLock;
    std::condition_variable m_waitCv;
};
