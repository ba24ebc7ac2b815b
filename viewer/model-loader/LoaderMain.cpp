// OrvaneModelLoader: imports the 3D viewer's model files for it, in a
// process of its own, so that a file that makes the model library crash,
// loop or take all memory ends this process and never the viewer.
//   OrvaneModelLoader <memory MB> <processor seconds per model>
// Requests come on descriptor 3, replies go out on descriptor 4
// (viewer/model-data/LoaderMessages.h); it ends when its requests end. Its
// address space is limited to the memory given, and each model may take the
// processor seconds given: past either the system ends it (or the library's
// allocation fails, which is answered).
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "viewer/model-data/LoaderMessages.h"
#include "viewer/model-loader/ModelImport.h"

namespace {

constexpr int kRequests = 3;
constexpr int kReplies = 4;
constexpr const char* kNeedsTooMuch = "the model needs more memory than a model may take";

bool ReadAll(int fd, void* out, size_t size) {
    auto* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Reply(bool loaded, const std::vector<uint8_t>& body) {
    const std::vector<uint8_t> header = EncodeReplyHeader({loaded, body.size()});
    return WriteAll(kReplies, header.data(), header.size()) &&
        WriteAll(kReplies, body.data(), body.size());
}

bool Refuse(std::string why) {
    if (why.size() > kMaxReplyText) why.resize(kMaxReplyText);
    return Reply(false, std::vector<uint8_t>(why.begin(), why.end()));
}

void Limit(int resource, rlim_t value) {
    rlimit r{};
    ::getrlimit(resource, &r);
    r.rlim_cur = value;
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < value) r.rlim_cur = r.rlim_max;
    ::setrlimit(resource, &r);
}

// The processor time this process has used, in whole seconds (rounded up).
rlim_t CpuSecondsUsed() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<rlim_t>(u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Ends with the viewer, whatever way the viewer ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const long memoryMb = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    const long cpuSeconds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (memoryMb <= 0 || memoryMb > (1L << 20) || cpuSeconds <= 0 || cpuSeconds > 3600) return 2;
    Limit(RLIMIT_AS, static_cast<rlim_t>(memoryMb) << 20);
    Limit(RLIMIT_CORE, 0);
    // It writes no file; a write the library tries fails (rather than
    // ending the process, as what it prints to a standard error that is a
    // file would).
    Limit(RLIMIT_FSIZE, 0);
    ::signal(SIGXFSZ, SIG_IGN);
    for (;;) {
        uint8_t header[kRequestHeaderBytes];
        if (!ReadAll(kRequests, header, sizeof header)) return 0;  // no more requests
        bool full = false;
        const std::optional<uint32_t> length = RequestPathLength(header, &full);
        if (!length) return 3;
        std::string path(*length, '\0');
        if (!ReadAll(kRequests, path.data(), path.size())) return 3;
        // Each model has its own share of processor time.
        Limit(RLIMIT_CPU, CpuSecondsUsed() + static_cast<rlim_t>(cpuSeconds));
        bool answered = false;
        try {
            ImportedModel model;
            std::string error;
            if (!ImportModelFile(path, full, &model, &error)) {
                // The library answers an allocation its limit refused with
                // the exception's name.
                answered =
                    Refuse(error.find("bad_alloc") != std::string::npos ? kNeedsTooMuch : error);
            } else {
                const std::vector<uint8_t> bytes = EncodeModel(model);
                model = ImportedModel{};
                answered = Reply(true, bytes);
            }
        } catch (const std::bad_alloc&) {
            answered = Refuse(kNeedsTooMuch);
        }
        if (!answered) return 4;  // the viewer is gone
    }
}
