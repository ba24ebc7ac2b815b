/*
 * Carries pictures and sound between processes over Unix stream sockets. A sender listens on a
 * socket file, then announces it with a .src file holding its source name; a finder scans the
 * folder for these and derives the socket path from the file name, and a receiver connects to that
 * path. A message is a packed Header followed by its payload, written by Broadcast and reassembled
 * by ReadMessage, which keeps its progress in the receiver between captures. A mutex guards a
 * sender's clients and scratch buffer; finders and receivers have none, so their callers must not
 * share one between threads at the same time.
 */
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/devices/ndi/NdiLib.h"

namespace {

constexpr uint32_t kMagic = 0x4E444C42;  // one message of the loopback
// The largest frames a receiver takes: 8K pictures, 64 channels of one
// second at 192 kHz. A message claiming more ends the connection.
constexpr int64_t kMaxVideoSide = 8192;
// Limits the area separately from the sides: 8192 x 8192 passes the side test but not this one.
// The largest BGRA picture is 141,557,760 bytes.
constexpr int64_t kMaxVideoPixels = 8192 * 4320;

// UYVY pictures carry two bytes a pixel, the RGB ones four.
constexpr uint64_t BytesPerPixel(uint32_t fourCC) {
    // Any code other than UYVY counts as four bytes. Sender and receiver both size pictures with
    // this function, so their payload sizes agree.
    return fourCC == kNdiFourCCUYVY ? 2 : 4;
}
constexpr int64_t kMaxAudioChannels = 64;
constexpr int64_t kMaxAudioSamples = 192000;
// A receiver's frame buffer grows with what arrives, from this size on, so
// a claim costs memory only once its bytes come.
constexpr size_t kFirstChunk = 1u << 20;

#pragma pack(push, 1)
// Sent as raw memory in the machine's own byte order, 64 bytes without padding. Both ends must
// share this exact layout, so changing a field breaks exchange with processes built before the
// change.
struct Header {
    uint32_t magic;
    uint32_t kind;  // 1 video, 2 audio
    int32_t xres, yres;
    uint32_t fourCC;
    int32_t rateN, rateD;
    float aspect;
    int32_t formatType;
    int64_t timecode;
    int32_t sampleRate, channels, samples;
    uint64_t payload;
};
#pragma pack(pop)

// The shared folder, made when missing. It must be this user's alone (a
// folder, not a link, owned by this user, that nobody else can write):
// otherwise another user could list sources or put sockets there, and the
// folder is not used (empty, with a log line the first time).
std::string Folder() {
    std::string dir;
    if (const char* d = std::getenv("HALVEX_NDI_DIR"); d && *d)
        dir = d;
    else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        dir = std::string(r) + "/halvex-ndi";
    else
        dir = "/tmp/halvex-ndi-" + std::to_string(getuid());
    ::mkdir(dir.c_str(), 0700);
    // The result of mkdir is ignored because the folder normally exists already; lstat judges
    // whatever is there now, and also catches a folder that could not be made.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            hx::platformLog(hx::kLogError,
                            "NDI: the folder " + dir +
                                " is not this user's alone; no source is "
                                "published or found there");
        return {};
    }
    return dir;
}

std::string MachineName() {
    // The last byte is kept out of the call and stays zero, so a truncated host name is still
    // terminated.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "LOCALHOST";
    std::string name = host;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Loops because a stream socket may take part of the data at a time. MSG_NOSIGNAL turns a vanished
// receiver into an error return instead of a SIGPIPE that would end the process; a send time-out
// also ends in false.
bool SendAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Uses the monotonic clock, so setting the system time does not shift a capture's deadline.
int64_t NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Tells apart the files of several senders in one process.
std::atomic<int> g_senderCount{0};

}  // namespace

// One published source. The mutex is held while a message goes out, so messages from different
// threads do not interleave on a socket.
struct NdiSender {
    std::mutex m;
    int listenFd = -1;
    std::vector<int> clients;
    std::string name;
    std::string socketPath;
    std::string announcePath;
    std::vector<uint8_t> scratch;

    // Takes in all waiting receivers. The listening socket is non-blocking, so accept4 fails once
    // the queue is empty and ends the loop.
    void Accept() {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // Accepted sockets are blocking, so without this one-second limit a receiver that
            // stops reading could hold up the sender for good.
            timeval timeout{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            clients.push_back(fd);
        }
    }
    // Sends header and payload to every receiver; a receiver that does not
    // take a message within the time-out is dropped.
    void Broadcast(const Header& header, const void* payload) {
        // Accepting first lets a receiver that has just connected get this very message.
        Accept();
        for (size_t i = 0; i < clients.size();) {
            if (SendAll(clients[i], &header, sizeof header) &&
                SendAll(clients[i], payload, header.payload)) {
                ++i;
                continue;
            }
            ::close(clients[i]);
            // A receiver that got half a message could not find the start of the next, hence the
            // close. The index stays put, as the erase moves the next client into this place.
            clients.erase(clients.begin() + static_cast<long>(i));
        }
    }
};

// The sources entries point into the strings of names and addresses, so they hold only until the
// next Scan.
struct NdiFinder {
    std::vector<std::string> names, addresses;
    std::vector<NdiSource> sources;

    void Scan() {
        names.clear();
        addresses.clear();
        const std::string dir = Folder();
        if (DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string file = e->d_name;
                // Needs at least one character before ".src". The sender's temporary files end in
                // ".tmp" and are passed over here.
                if (file.size() < 5 || file.compare(file.size() - 4, 4, ".src") != 0) continue;
                // strtol stops at the dash: "4711-2.src" gives process 4711. Signal 0 sends
                // nothing and just tests that the process exists; EPERM means it does, under
                // another user.
                const long pid = std::strtol(file.c_str(), nullptr, 10);
                if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
                    continue;  // a sender that is gone
                std::ifstream in(dir + "/" + file);
                std::string name;
                if (!std::getline(in, name) || name.empty()) continue;
                names.push_back(name);
                // "4711-2.src" leads to "4711-2.sock" in the same folder, matching the names made
                // in NDIlib_send_create.
                addresses.push_back(dir + "/" + file.substr(0, file.size() - 4) + ".sock");
            }
            ::closedir(d);
        }
        // The pointers are taken only after both vectors are complete, because growing them could
        // move the strings.
        sources.clear();
        for (size_t i = 0; i < names.size(); ++i)
            sources.push_back(NdiSource{names[i].c_str(), addresses[i].c_str()});
    }
};

// One connection and its partly read message. got counts payload bytes received and capacity the
// bytes allocated, with got <= capacity <= header.payload while a payload is read.
struct NdiReceiver {
    int fd = -1;
    // The message being read; a capture that runs out of time leaves it
    // here and the next capture goes on with it.
    Header header{};
    size_t headerGot = 0;
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t got = 0;

    ~NdiReceiver() {
        delete[] data;
        if (fd >= 0) ::close(fd);
    }
    // Leaves fd at -1, by which a capture tells a dead connection from a time-out. There is no
    // reconnecting; a new receiver is needed.
    void Fail() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool HeaderIn() const { return headerGot == sizeof header; }
    // Whether a header describes a frame this receiver takes.
    bool Acceptable() const {
        const Header& h = header;
        if (h.magic != kMagic) return false;
        // The payload must match the dimensions exactly, since callers find their way in the
        // buffer by them: 1920 x 1080 UYVY needs 1920 x 2 x 1080 = 4,147,200 bytes. The side
        // limits come before the products, which keeps those small.
        if (h.kind == 1)
            return h.xres > 0 && h.yres > 0 && h.xres <= kMaxVideoSide && h.yres <= kMaxVideoSide &&
                int64_t{h.xres} * h.yres <= kMaxVideoPixels &&
                h.payload ==
                static_cast<uint64_t>(h.xres) * BytesPerPixel(h.fourCC) *
                    static_cast<uint64_t>(h.yres);
        // Four bytes per float sample: 2 channels of 1600 samples need 12,800 bytes.
        if (h.kind == 2)
            return h.channels > 0 && h.samples > 0 && h.channels <= kMaxAudioChannels &&
                h.samples <= kMaxAudioSamples &&
                h.payload ==
                static_cast<uint64_t>(h.channels) * 4 * static_cast<uint64_t>(h.samples);
        return false;
    }
    // Room for the next bytes of the payload: the buffer doubles up to the
    // payload's size.
    void Grow() {
        const size_t payload = header.payload;  // packed field: a copy, never a reference
        // A 1920 x 1080 BGRA picture of 8,294,400 bytes goes through 1,048,576, 2,097,152 and
        // 4,194,304 bytes, then stops at its exact size rather than the next doubling.
        const size_t want = std::min<size_t>(payload, capacity ? capacity * 2 : kFirstChunk);
        auto* bigger = new uint8_t[want];
        if (got) std::memcpy(bigger, data, got);
        delete[] data;
        data = bigger;
        capacity = want;
    }
    // Reads until a whole message is in (true) or the deadline passes or
    // the connection fails (false; fd is -1 after a failure). Always looks
    // at least once, even with the deadline already passed.
    bool ReadMessage(int64_t deadline) {
        for (bool first = true;; first = false) {
            // Tested before polling, so a finished message returns at once. A payload is never
            // empty here, as Acceptable demands positive dimensions.
            if (HeaderIn() && got == header.payload) return true;
            const int64_t left = deadline - NowMs();
            if (left <= 0 && !first) return false;
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left, 0)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                Fail();
                return false;
            }
            if (ready == 0) {
                // With time left, the loop goes round again and measures the deadline afresh.
                if (left <= 0) return false;
                continue;
            }
            void* to;
            size_t size;
            if (!HeaderIn()) {
                // The header may arrive in pieces too; headerGot marks where the next one goes.
                to = reinterpret_cast<uint8_t*>(&header) + headerGot;
                size = sizeof header - headerGot;
            } else {
                // Reached only with payload still to come, so Grow adds room and size is never
                // zero. A recv result of 0 therefore means the other end closed. The size also
                // never reaches past this message into the next header.
                if (got == capacity) Grow();
                to = data + got;
                size = capacity - got;
            }
            // The socket is blocking, so MSG_DONTWAIT keeps a readiness report that proves false
            // from stalling past the deadline.
            const ssize_t n = ::recv(fd, to, size, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                Fail();  // closed, or failed
                return false;
            }
            if (HeaderIn()) {
                got += static_cast<size_t>(n);
            } else {
                headerGot += static_cast<size_t>(n);
                // Checked once, at the moment the header completes and before any payload memory
                // is allocated.
                if (HeaderIn() && !Acceptable()) {
                    Fail();  // the stream cannot be followed any further
                    return false;
                }
            }
        }
    }
    // Hands the message's payload over (the caller frees it with delete[])
    // and starts on the next message.
    uint8_t* Take() {
        uint8_t* out = data;
        if (!out) out = new uint8_t[1];
        data = nullptr;
        // The old header bytes may stay, since headerGot at 0 makes the next message overwrite
        // them.
        capacity = got = headerGot = 0;
        return out;
    }
};

// Nothing needs setting up; senders, finders and receivers each prepare what they use.
bool NDIlib_initialize() {
    return true;
}

void NDIlib_destroy() {}

NdiSender* NDIlib_send_create(const NdiSendCreate* settings) {
    if (!settings || !settings->name || !*settings->name) return nullptr;
    const std::string folder = Folder();
    if (folder.empty()) return nullptr;
    auto* sender = new NdiSender;
    // On host "studio", the name "Program" becomes "STUDIO (Program)".
    sender->name = MachineName() + " (" + settings->name + ")";
    // Files are named by process and number, never by the operator's text.
    const std::string base =
        folder + "/" + std::to_string(getpid()) + "-" + std::to_string(++g_senderCount);
    sender->socketPath = base + ".sock";
    sender->announcePath = base + ".src";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating zero needs a byte; the strcpy below relies
    // on this.
    if (sender->socketPath.size() >= sizeof address.sun_path) {
        delete sender;
        return nullptr;
    }
    // The unlink removes a socket file left by an earlier process with the same number, which
    // would make bind fail.
    std::strcpy(address.sun_path, sender->socketPath.c_str());
    ::unlink(sender->socketPath.c_str());
    // Non-blocking for the sake of Accept, which runs until no connection is waiting.
    sender->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sender->listenFd < 0 ||
        ::bind(sender->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sender->listenFd, 8) != 0) {
        // Copes with a half-built sender: files that do not exist yet are simply not removed, and
        // a descriptor of -1 is not closed.
        NDIlib_send_destroy(sender);
        return nullptr;
    }
    // The name is written to a temporary file and renamed into place, so a finder never reads half
    // a name. This comes after listen, so a listed source can already be connected to.
    const std::string temp = sender->announcePath + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << sender->name << "\n";
    }
    if (std::rename(temp.c_str(), sender->announcePath.c_str()) != 0) {
        NDIlib_send_destroy(sender);
        return nullptr;
    }
    return sender;
}

void NDIlib_send_destroy(NdiSender* sender) {
    if (!sender) return;
    {
        // The announcement goes first, so that new scans stop listing the source before its socket
        // closes. The inner block releases the mutex before the delete destroys it; no other
        // thread may still be using the sender.
        std::lock_guard<std::mutex> lock(sender->m);
        if (!sender->announcePath.empty()) ::unlink(sender->announcePath.c_str());
        for (int fd : sender->clients) ::close(fd);
        if (sender->listenFd >= 0) {
            ::close(sender->listenFd);
            ::unlink(sender->socketPath.c_str());
        }
    }
    delete sender;
}

const char* NDIlib_send_get_source_name(NdiSender* sender) {
    // The pointer belongs to the sender and ends with it.
    return sender ? sender->name.c_str() : "";
}

int NDIlib_send_get_no_connections(NdiSender* sender, uint32_t timeoutMs) {
    if (!sender) return 0;
    // Time is counted in 10 ms sleeps: a time-out of 25 looks at 0, 10, 20 and 30, and 0 looks
    // once. The lock is released for the sleep, so other threads can go on sending.
    for (uint32_t waited = 0;; waited += 10) {
        {
            std::lock_guard<std::mutex> lock(sender->m);
            sender->Accept();
            if (!sender->clients.empty() || waited >= timeoutMs)
                return static_cast<int>(sender->clients.size());
        }
        ::usleep(10000);
    }
}

void NDIlib_send_send_video_v2(NdiSender* sender, const NdiVideoFrame* frame) {
    if (!sender || !frame || !frame->data || frame->xres <= 0 || frame->yres <= 0) return;
    // Bytes of picture in a row, without padding: 1920 pixels of UYVY make 3840. A stride below
    // that, negative ones included, is refused because rows would overlap or run backwards.
    const size_t row = static_cast<size_t>(frame->xres) * BytesPerPixel(frame->fourCC);
    if (frame->lineStrideBytes < static_cast<int>(row)) return;
    Header h{};
    h.magic = kMagic;
    h.kind = 1;
    h.xres = frame->xres;
    h.yres = frame->yres;
    h.fourCC = frame->fourCC;
    h.rateN = frame->frameRateN;
    h.rateD = frame->frameRateD;
    h.aspect = frame->pictureAspectRatio;
    h.formatType = frame->frameFormatType;
    h.timecode = frame->timecode;
    h.payload = row * static_cast<size_t>(frame->yres);
    // Taken before scratch is touched, as video and audio sends share that buffer.
    std::lock_guard<std::mutex> lock(sender->m);
    const uint8_t* payload = frame->data;
    // The header carries no stride, so padding is stripped: with rows of 3836 bytes at a stride of
    // 3840, the last 4 of each are left out. Tightly packed pictures go out straight from the
    // caller's memory.
    if (frame->lineStrideBytes != static_cast<int>(row)) {
        sender->scratch.resize(h.payload);
        for (int y = 0; y < frame->yres; ++y)
            std::memcpy(sender->scratch.data() + row * static_cast<size_t>(y),
                        frame->data + static_cast<size_t>(frame->lineStrideBytes) * y, row);
        payload = sender->scratch.data();
    }
    sender->Broadcast(h, payload);
}

void NDIlib_send_send_audio_v2(NdiSender* sender, const NdiAudioFrame* frame) {
    if (!sender || !frame || !frame->data || frame->channels <= 0 || frame->samplesPerChannel <= 0)
        return;
    // One channel's bytes: 1600 samples make 6400.
    const size_t plane = static_cast<size_t>(frame->samplesPerChannel) * sizeof(float);
    if (frame->channelStrideBytes < static_cast<int>(plane)) return;
    Header h{};
    h.magic = kMagic;
    h.kind = 2;
    h.sampleRate = frame->sampleRate;
    h.channels = frame->channels;
    h.samples = frame->samplesPerChannel;
    h.timecode = frame->timecode;
    h.payload = plane * static_cast<size_t>(frame->channels);
    std::lock_guard<std::mutex> lock(sender->m);
    // Puts the channels back to back, whatever the caller's stride: with planes of 6400 bytes,
    // channel 1 starts at byte 6400.
    sender->scratch.resize(h.payload);
    const auto* base = reinterpret_cast<const uint8_t*>(frame->data);
    for (int c = 0; c < frame->channels; ++c)
        std::memcpy(sender->scratch.data() + plane * static_cast<size_t>(c),
                    base + static_cast<size_t>(frame->channelStrideBytes) * c, plane);
    sender->Broadcast(h, sender->scratch.data());
}

NdiFinder* NDIlib_find_create() {
    return new NdiFinder;
}

void NDIlib_find_destroy(NdiFinder* finder) {
    delete finder;
}

bool NDIlib_find_wait_for_sources(NdiFinder* finder, uint32_t timeoutMs) {
    if (!finder) return false;
    for (uint32_t waited = 0;; waited += 20) {
        // Scans before the first sleep, so a time-out of 0 still looks once.
        finder->Scan();
        if (!finder->sources.empty()) return true;
        if (waited >= timeoutMs) return false;
        ::usleep(20000);
    }
}

const NdiSource* NDIlib_find_get_current_sources(NdiFinder* finder, uint32_t* count) {
    // The count is cleared first, so it is 0 even when there is no finder.
    if (count) *count = 0;
    if (!finder) return nullptr;
    finder->Scan();
    if (count) *count = static_cast<uint32_t>(finder->sources.size());
    return finder->sources.empty() ? nullptr : finder->sources.data();
}

NdiReceiver* NDIlib_recv_create(const NdiSource* source) {
    if (!source || !source->address) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(source->address) >= sizeof address.sun_path) return nullptr;
    std::strcpy(address.sun_path, source->address);
    // connect needs the sender to be listening, not to have called Accept: the connection waits in
    // the queue until the sender next sends or counts its connections.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* receiver = new NdiReceiver;
    receiver->fd = fd;
    return receiver;
}

void NDIlib_recv_destroy(NdiReceiver* receiver) {
    delete receiver;
}

NdiFrameType NDIlib_recv_capture(NdiReceiver* receiver, NdiVideoFrame* video, NdiAudioFrame* audio,
                                 uint32_t timeoutMs) {
    // After a failed connection this returns at once, without waiting out the time-out.
    if (!receiver || receiver->fd < 0) return NdiFrameType::Error;
    // One deadline for the whole call, however many messages arrive.
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        if (!receiver->ReadMessage(deadline))
            return receiver->fd < 0 ? NdiFrameType::Error : NdiFrameType::None;
        const Header h = receiver->header;
        // From here the buffer belongs to this call; it goes to the caller with the frame or is
        // deleted below.
        uint8_t* data = receiver->Take();
        if (h.kind == 1 && video) {
            *video = NdiVideoFrame{};
            video->xres = h.xres;
            video->yres = h.yres;
            video->fourCC = h.fourCC;
            video->frameRateN = h.rateN;
            video->frameRateD = h.rateD;
            video->pictureAspectRatio = h.aspect;
            video->frameFormatType = h.formatType;
            video->timecode = h.timecode;
            video->data = data;
            // Rows arrive without padding, so the stride is just width times pixel size.
            video->lineStrideBytes = h.xres * static_cast<int>(BytesPerPixel(h.fourCC));
            return NdiFrameType::Video;
        }
        if (h.kind == 2 && audio) {
            *audio = NdiAudioFrame{};
            audio->sampleRate = h.sampleRate;
            audio->channels = h.channels;
            audio->samplesPerChannel = h.samples;
            audio->timecode = h.timecode;
            // The caller must return the buffer through NDIlib_recv_free_audio, which restores the
            // type it was allocated with.
            audio->data = reinterpret_cast<float*>(data);
            audio->channelStrideBytes = h.samples * 4;
            return NdiFrameType::Audio;
        }
        delete[] data;  // a kind the caller did not ask for
        // ReadMessage looks once even after the deadline, so without this test a steady flow of
        // unwanted frames could keep the call going.
        if (NowMs() >= deadline) return NdiFrameType::None;
    }
}

void NDIlib_recv_free_video(NdiReceiver*, const NdiVideoFrame* video) {
    // The receiver is not used, so a frame may be freed after its receiver is gone. The frame's
    // pointer is not cleared; free it once.
    if (video) delete[] video->data;
}

void NDIlib_recv_free_audio(NdiReceiver*, const NdiAudioFrame* audio) {
    // Cast back because the memory was allocated as an array of uint8_t, and delete[] must see
    // that type.
    if (audio) delete[] reinterpret_cast<uint8_t*>(audio->data);
}
