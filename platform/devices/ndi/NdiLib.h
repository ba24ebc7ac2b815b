// The NDI runtime as the plug-ins and programs see it: senders that publish
// one source each, a finder that lists the sources of every process of this
// machine, and receivers. Behind it is a loopback between processes: each
// sender listens on a local socket announced in a shared folder
// (HALVEX_NDI_DIR, else $XDG_RUNTIME_DIR/halvex-ndi, else
// /tmp/halvex-ndi-<uid>), used only while it is this user's alone (owned by
// the user, writable by nobody else). Sends copy what they are given before
// they return. A capture never waits past its time-out, however a sender
// behaves; it takes frames of at most 8192 x 4320 pixels (no side above
// 8192) or 64 channels of 192000 samples. Pictures are BGRA (four bytes a
// pixel) or UYVY (two).
#pragma once

#include <cstdint>

constexpr uint32_t NdiFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
        (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
        (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
        (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr uint32_t kNdiFourCCBGRA = NdiFourCC('B', 'G', 'R', 'A');

inline constexpr int kNdiFrameInterleaved = 0;
inline constexpr int kNdiFrameProgressive = 1;
inline constexpr int kNdiFrameField0 = 2;  // the first field of an interlaced picture alone
inline constexpr int kNdiFrameField1 = 3;
inline constexpr uint32_t kNdiFourCCUYVY = NdiFourCC('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kNdiFourCCBGRX = NdiFourCC('B', 'G', 'R', 'X');

struct NdiSendCreate {
    const char* name = nullptr;  // the source name; the machine name is put before it
    const char* groups = nullptr;
    bool clockVideo = false;
    bool clockAudio = false;
};

struct NdiVideoFrame {
    int xres = 0;
    int yres = 0;
    uint32_t fourCC = kNdiFourCCBGRA;
    int frameRateN = 0;
    int frameRateD = 0;
    float pictureAspectRatio = 0.0f;
    int frameFormatType = kNdiFrameProgressive;
    int64_t timecode = 0;
    uint8_t* data = nullptr;
    int lineStrideBytes = 0;
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

struct NdiAudioFrame {
    int sampleRate = 0;
    int channels = 0;
    int samplesPerChannel = 0;
    int64_t timecode = 0;
    float* data = nullptr;  // planar: channel i starts at byte i x channelStrideBytes
    int channelStrideBytes = 0;
    const char* metadata = nullptr;
    int64_t timestamp = 0;
};

struct NdiSource {
    const char* name = nullptr;  // "<machine> (<source name>)"
    const char* address = nullptr;
};

enum class NdiFrameType { None = 0, Video = 1, Audio = 2, Error = 4 };

struct NdiSender;
struct NdiFinder;
struct NdiReceiver;

bool NDIlib_initialize();
void NDIlib_destroy();

// Null when the source cannot be published.
NdiSender* NDIlib_send_create(const NdiSendCreate* settings);
void NDIlib_send_destroy(NdiSender* sender);
void NDIlib_send_send_video_v2(NdiSender* sender, const NdiVideoFrame* frame);
void NDIlib_send_send_audio_v2(NdiSender* sender, const NdiAudioFrame* frame);
// The name the sender publishes ("<machine> (<name>)").
const char* NDIlib_send_get_source_name(NdiSender* sender);
// Receivers connected right now (a sender accepts them as it sends).
int NDIlib_send_get_no_connections(NdiSender* sender, uint32_t timeoutMs);

NdiFinder* NDIlib_find_create();
void NDIlib_find_destroy(NdiFinder* finder);
// Waits up to timeoutMs for at least one source; true when there is one.
bool NDIlib_find_wait_for_sources(NdiFinder* finder, uint32_t timeoutMs);
// The sources of the moment; valid until the next call or the finder's end.
const NdiSource* NDIlib_find_get_current_sources(NdiFinder* finder, uint32_t* count);

// Null when the source cannot be reached.
NdiReceiver* NDIlib_recv_create(const NdiSource* source);
void NDIlib_recv_destroy(NdiReceiver* receiver);
// Waits up to timeoutMs for the next frame and fills the one of its kind.
NdiFrameType NDIlib_recv_capture(NdiReceiver* receiver, NdiVideoFrame* video, NdiAudioFrame* audio,
                                 uint32_t timeoutMs);
void NDIlib_recv_free_video(NdiReceiver* receiver, const NdiVideoFrame* video);
void NDIlib_recv_free_audio(NdiReceiver* receiver, const NdiAudioFrame* audio);
