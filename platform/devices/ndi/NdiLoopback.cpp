#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

#include "platform/devices/ndi/NdiLib.h"

namespace {

constexpr uint32_t kMagic = 0x4E444C42;  // one message of the loopback
constexpr uint64_t kMaxPayload = 512ull << 20;

#pragma pack(push, 1)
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

std::string Folder() {
    std::string dir;
    if (const char* d = std::getenv("HALVEX_NDI_DIR"); d && *d)
        dir = d;
    else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        dir = std::string(r) + "/halvex-ndi";
    else
        dir = "/tmp/halvex-ndi-" + std::to_string(getuid());
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::string MachineName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "LOCALHOST";
    std::string name = host;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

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

bool RecvAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, MSG_WAITALL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::atomic<int> g_senderCount{0};

}  // namespace

struct NdiSender {
    std::mutex m;
    int listenFd = -1;
    std::vector<int> clients;
    std::string name;
    std::string socketPath;
    std::string announcePath;
    std::vector<uint8_t> scratch;

    void Accept() {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval timeout{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            clients.push_back(fd);
        }
    }
    // Sends header and payload to every receiver; a receiver that does not
    // take a message within the time-out is dropped.
    void Broadcast(const Header& header, const void* payload) {
        Accept();
        for (size_t i = 0; i < clients.size();) {
            if (SendAll(clients[i], &header, sizeof header) &&
                SendAll(clients[i], payload, header.payload)) {
                ++i;
                continue;
            }
            ::close(clients[i]);
            clients.erase(clients.begin() + static_cast<long>(i));
        }
    }
};

struct NdiFinder {
    std::vector<std::string> names, addresses;
    std::vector<NdiSource> sources;

    void Scan() {
        names.clear();
        addresses.clear();
        const std::string dir = Folder();
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string file = e->d_name;
                if (file.size() < 5 || file.compare(file.size() - 4, 4, ".src") != 0) continue;
                const long pid = std::strtol(file.c_str(), nullptr, 10);
                if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
                    continue;  // a sender that is gone
                std::ifstream in(dir + "/" + file);
                std::string name;
                if (!std::getline(in, name) || name.empty()) continue;
                names.push_back(name);
                addresses.push_back(dir + "/" + file.substr(0, file.size() - 4) + ".sock");
            }
            ::closedir(d);
        }
        sources.clear();
        for (size_t i = 0; i < names.size(); ++i)
            sources.push_back(NdiSource{names[i].c_str(), addresses[i].c_str()});
    }
};

struct NdiReceiver {
    int fd = -1;
};

bool NDIlib_initialize() {
    return true;
}

void NDIlib_destroy() {}

NdiSender* NDIlib_send_create(const NdiSendCreate* settings) {
    if (!settings || !settings->name || !*settings->name) return nullptr;
    auto* sender = new NdiSender;
    sender->name = MachineName() + " (" + settings->name + ")";
    // Files are named by process and number, never by the operator's text.
    const std::string base =
        Folder() + "/" + std::to_string(getpid()) + "-" + std::to_string(++g_senderCount);
    sender->socketPath = base + ".sock";
    sender->announcePath = base + ".src";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (sender->socketPath.size() >= sizeof address.sun_path) {
        delete sender;
        return nullptr;
    }
    std::strcpy(address.sun_path, sender->socketPath.c_str());
    ::unlink(sender->socketPath.c_str());
    sender->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sender->listenFd < 0 ||
        ::bind(sender->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sender->listenFd, 8) != 0) {
        NDIlib_send_destroy(sender);
        return nullptr;
    }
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
    return sender ? sender->name.c_str() : "";
}

int NDIlib_send_get_no_connections(NdiSender* sender, uint32_t timeoutMs) {
    if (!sender) return 0;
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
    const size_t row = static_cast<size_t>(frame->xres) * 4;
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
    std::lock_guard<std::mutex> lock(sender->m);
    const uint8_t* payload = frame->data;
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
        finder->Scan();
        if (!finder->sources.empty()) return true;
        if (waited >= timeoutMs) return false;
        ::usleep(20000);
    }
}

const NdiSource* NDIlib_find_get_current_sources(NdiFinder* finder, uint32_t* count) {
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
    if (!receiver) return;
    if (receiver->fd >= 0) ::close(receiver->fd);
    delete receiver;
}

NdiFrameType NDIlib_recv_capture(NdiReceiver* receiver, NdiVideoFrame* video, NdiAudioFrame* audio,
                                 uint32_t timeoutMs) {
    if (!receiver || receiver->fd < 0) return NdiFrameType::Error;
    for (;;) {
        pollfd p{receiver->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs));
        if (ready == 0) return NdiFrameType::None;
        if (ready < 0) return NdiFrameType::Error;
        Header h{};
        if (!RecvAll(receiver->fd, &h, sizeof h) || h.magic != kMagic || h.payload > kMaxPayload)
            return NdiFrameType::Error;
        const bool isVideo = h.kind == 1 && h.xres > 0 && h.yres > 0 &&
            h.payload == static_cast<uint64_t>(h.xres) * 4 * static_cast<uint64_t>(h.yres);
        const bool isAudio = h.kind == 2 && h.channels > 0 && h.samples > 0 &&
            h.payload == static_cast<uint64_t>(h.channels) * 4 * static_cast<uint64_t>(h.samples);
        if (!isVideo && !isAudio) return NdiFrameType::Error;
        auto* data = new uint8_t[h.payload];
        if (!RecvAll(receiver->fd, data, h.payload)) {
            delete[] data;
            return NdiFrameType::Error;
        }
        if (isVideo && video) {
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
            video->lineStrideBytes = h.xres * 4;
            return NdiFrameType::Video;
        }
        if (isAudio && audio) {
            *audio = NdiAudioFrame{};
            audio->sampleRate = h.sampleRate;
            audio->channels = h.channels;
            audio->samplesPerChannel = h.samples;
            audio->timecode = h.timecode;
            audio->data = reinterpret_cast<float*>(data);
            audio->channelStrideBytes = h.samples * 4;
            return NdiFrameType::Audio;
        }
        delete[] data;  // a kind the caller did not ask for
    }
}

void NDIlib_recv_free_video(NdiReceiver*, const NdiVideoFrame* video) {
    if (video) delete[] video->data;
}

void NDIlib_recv_free_audio(NdiReceiver*, const NdiAudioFrame* audio) {
    if (audio) delete[] reinterpret_cast<uint8_t*>(audio->data);
}
