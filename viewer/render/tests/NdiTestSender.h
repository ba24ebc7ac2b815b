// A loopback NDI sender for the viewer's tests: publishes one source, may
// show it under another NDI name than "MACHINE (name)", and sends solid
// pictures.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/ndi/NdiLib.h"

namespace nditest {

// The folder the loopback announces its sources in.
inline std::string AnnounceFolder() {
    if (const char* d = std::getenv("HALVEX_NDI_DIR"); d && *d) return d;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
        return std::string(r) + "/halvex-ndi";
    return "/tmp/halvex-ndi-" + std::to_string(getuid());
}

// Solid pictures: UYVY from one Y, U, V; BGRA from B, G, R.
inline std::vector<uint8_t> Uyvy(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * static_cast<size_t>(h) * 2);
    for (size_t i = 0; i + 3 < p.size(); i += 4) p[i] = u, p[i + 1] = y, p[i + 2] = v, p[i + 3] = y;
    return p;
}
inline std::vector<uint8_t> RedUyvy(int w, int h) {
    return Uyvy(w, h, 81, 90, 240);
}
inline std::vector<uint8_t> GreenUyvy(int w, int h) {
    return Uyvy(w, h, 145, 54, 34);
}

class Sender {
public:
    explicit Sender(const char* name) {
        NdiSendCreate create;
        create.name = name;
        m_sender = NDIlib_send_create(&create);
    }
    ~Sender() { NDIlib_send_destroy(m_sender); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    bool Ok() const { return m_sender != nullptr; }
    std::string Name() const { return NDIlib_send_get_source_name(m_sender); }

    // Publishes the source under ndiName instead (the name finders list).
    bool Rename(const std::string& ndiName) {
        namespace fs = std::filesystem;
        const std::string prefix = std::to_string(getpid()) + "-";
        for (const auto& e : fs::directory_iterator(AnnounceFolder())) {
            const std::string file = e.path().filename().string();
            if (file.rfind(prefix, 0) != 0 || e.path().extension() != ".src") continue;
            std::string line;
            std::ifstream in(e.path());
            std::getline(in, line);
            if (line != Name()) continue;
            const fs::path temp = e.path().string() + ".tmp";
            std::ofstream(temp, std::ios::trunc) << ndiName << "\n";
            fs::rename(temp, e.path());
            return true;
        }
        return false;
    }

    void Send(int w, int h, uint32_t fourCC, std::vector<uint8_t>& picture) {
        NdiVideoFrame f;
        f.xres = w;
        f.yres = h;
        f.fourCC = fourCC;
        f.frameRateN = 25;
        f.frameRateD = 1;
        f.data = picture.data();
        f.lineStrideBytes = w * (fourCC == kNdiFourCCUYVY ? 2 : 4);
        NDIlib_send_send_video_v2(m_sender, &f);
    }

private:
    NdiSender* m_sender = nullptr;
};

}  // namespace nditest
