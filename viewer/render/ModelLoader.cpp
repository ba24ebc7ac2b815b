#include "ModelLoader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <list>

#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "viewer/model-data/LoaderMessages.h"

namespace {

// The loader's channels: it reads requests on descriptor 3 and writes its
// replies on 4 (its standard output stays free for what the library prints).
constexpr int kRequestFd = 3;
constexpr int kReplyFd = 4;
// Decoded models kept for their files, at most this many bytes of them.
constexpr size_t kKeptBytes = size_t(64) << 20;

// What identifies a file's content well enough to keep its model.
struct FileStamp {
    int64_t size = -1;
    int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

size_t BytesOf(const ImportedModel& m) {
    return (m.positions.size() + m.normals.size() + m.texCoords.size() + m.boneWeights.size()) *
        sizeof(float) +
        (m.indices.size() + m.boneIds.size()) * 4 + m.subMeshes.size() * sizeof(ImportedSubMesh) +
        m.materials.size() * sizeof(ImportedMaterial) + m.bones.size() * sizeof(ImportedBone);
}

// Writes all of bytes; false when the loader is gone.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class ReadResult { kDone, kClosed, kTimedOut };

// Reads exactly size bytes before the deadline (steady ms).
ReadResult ReadAll(int fd, uint8_t* out, size_t size, int64_t deadlineMs) {
    size_t done = 0;
    while (done < size) {
        const int64_t left = deadlineMs - hx::hiresNowNs() / 1000000;
        if (left <= 0) return ReadResult::kTimedOut;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ReadResult::kClosed;
        if (r == 0) continue;
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return ReadResult::kClosed;
        done += static_cast<size_t>(n);
    }
    return ReadResult::kDone;
}

std::string DefaultProgram() {
    const std::string beside = hx::executableDir() + "/OrvaneModelLoader";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    if (bin && *bin) return std::string(bin) + "/OrvaneModelLoader";
    return beside;
}

}  // namespace

struct ModelLoader::Impl {
    mutable std::mutex lock;
    std::string program = DefaultProgram();
    std::function<void(const std::string&, Failure, const std::string&)> notice;

    hx::Process child;
    int toChild = -1, fromChild = -1;
    int served = 0;  // requests the running loader answered
    int started = 0;

    struct Kept {
        std::string path;
        bool full;
        FileStamp stamp;
        std::shared_ptr<const ImportedModel> model;
        size_t bytes;
    };
    std::list<Kept> kept;  // newest first
    size_t keptBytes = 0;
    struct Refused {
        FileStamp stamp;
        Failure failure;
        std::string detail;
    };
    std::map<std::string, Refused> refused;

    bool Running() { return toChild >= 0 && child.running(); }

    bool Start(std::string* detail) {
        Stop();
        int requests[2] = {-1, -1}, replies[2] = {-1, -1};
        if (::pipe2(requests, O_CLOEXEC) != 0) return false;
        if (::pipe2(replies, O_CLOEXEC) != 0) {
            ::close(requests[0]);
            ::close(requests[1]);
            return false;
        }
        hx::SpawnOptions o;
        o.stdinPath = "/dev/null";
        o.stdoutPath = "/dev/null";
        o.handDown = {{requests[0], kRequestFd}, {replies[1], kReplyFd}};
        o.searchPath = false;
        const bool ok = child.start(
            {program, std::to_string(kMemoryBytes >> 20), std::to_string(kCpuSeconds)}, o);
        ::close(requests[0]);
        ::close(replies[1]);
        if (!ok) {
            ::close(requests[1]);
            ::close(replies[0]);
            *detail = child.error();
            return false;
        }
        toChild = requests[1];
        fromChild = replies[0];
        served = 0;
        ++started;
        return true;
    }

    // Ends the loader: its input closes (it ends by itself), and one that
    // does not end at once is killed.
    void Stop() {
        if (toChild >= 0) ::close(toChild);
        if (fromChild >= 0) ::close(fromChild);
        toChild = fromChild = -1;
        if (child.pid() > 0 && child.wait(200) != hx::WaitResult::Exited) {
            child.killTree();
            child.wait(5000);
        }
    }

    // One request to a running (or started) loader.
    std::optional<ImportedModel> Ask(const LoaderRequest& request, Failure* failure,
                                     std::string* detail) {
        *failure = Failure::kNone;
        if (!Running() && !Start(detail)) {
            *failure = Failure::kNoLoader;
            if (detail->empty()) *detail = "the model loader cannot be started";
            return std::nullopt;
        }
        const int64_t deadline = hx::hiresNowNs() / 1000000 + kWaitMs;
        uint8_t header[kReplyHeaderBytes];
        ReadResult r = ReadResult::kClosed;
        if (WriteAll(toChild, EncodeRequest(request)))
            r = ReadAll(fromChild, header, sizeof header, deadline);
        std::optional<LoaderReply> reply;
        std::vector<uint8_t> body;
        if (r == ReadResult::kDone) {
            reply = DecodeReplyHeader(header);
            if (!reply) {
                *failure = Failure::kLoaderEnded;
                *detail = "the model loader answered nonsense";
                Stop();
                return std::nullopt;
            }
            body.resize(static_cast<size_t>(reply->length));
            r = ReadAll(fromChild, body.data(), body.size(), deadline);
        }
        if (r != ReadResult::kDone) {
            if (r == ReadResult::kTimedOut) {
                *failure = Failure::kTooSlow;
                *detail = "loading took longer than " + std::to_string(kWaitMs / 1000) + " s";
            } else {
                *failure = Failure::kLoaderEnded;
                *detail = "the model loader ended on the file";
            }
            Stop();
            if (child.signalled())
                *detail += " (signal " + std::to_string(child.termSignal()) + ")";
            return std::nullopt;
        }
        ++served;
        if (!reply->loaded) {
            const std::string text(body.begin(), body.end());
            *failure = text.find("larger than") != std::string::npos ||
                    text.find("more memory") != std::string::npos
                ? Failure::kTooLarge
                : Failure::kUnreadable;
            *detail = text;
            return std::nullopt;
        }
        std::string why;
        std::optional<ImportedModel> model = DecodeModel(body.data(), body.size(), &why);
        if (!model) {
            *failure = Failure::kLoaderEnded;
            *detail = "the model loader's answer was refused: " + why;
            Stop();
        }
        return model;
    }
};

ModelLoader::ModelLoader() : m_impl(std::make_unique<Impl>()) {}

ModelLoader& ModelLoader::Shared() {
    // Never freed: loads may come from threads that outlive static objects.
    // The loader ends with the process (its input closes).
    static ModelLoader* const shared = new ModelLoader;
    return *shared;
}

void ModelLoader::SetProgram(std::string path) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->Stop();
    m_impl->program = std::move(path);
}

void ModelLoader::SetFailureNotice(
    std::function<void(const std::string&, Failure, const std::string&)> notice) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->notice = std::move(notice);
}

int ModelLoader::LoadersStarted() const {
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->started;
}

std::optional<ImportedModel> ModelLoader::Load(const std::string& path, bool full, Failure* failure,
                                               std::string* detail) {
    Failure f = Failure::kNone;
    std::string why;
    std::function<void(const std::string&, Failure, const std::string&)> notice;
    std::optional<ImportedModel> model;
    {
        Impl& m = *m_impl;
        std::lock_guard<std::mutex> g(m.lock);
        const FileStamp stamp = StampOf(path);
        for (auto it = m.kept.begin(); it != m.kept.end(); ++it)
            if (it->path == path && it->full == full && it->stamp == stamp) {
                m.kept.splice(m.kept.begin(), m.kept, it);
                return *it->model;
            }
        if (auto it = m.refused.find(path); it != m.refused.end() && it->second.stamp == stamp) {
            if (failure) *failure = it->second.failure;
            if (detail) *detail = it->second.detail;
            return std::nullopt;
        }
        const LoaderRequest request{path, full};
        const int servedBefore = m.Running() ? m.served : 0;
        model = m.Ask(request, &f, &why);
        // A loader that had served other files may have ended for what
        // they left behind: the file gets a fresh one.
        if (!model && f == Failure::kLoaderEnded && servedBefore > 0)
            model = m.Ask(request, &f, &why);
        if (model) {
            const size_t bytes = BytesOf(*model);
            if (bytes <= kKeptBytes) {
                m.kept.push_front(
                    {path, full, stamp, std::make_shared<const ImportedModel>(*model), bytes});
                m.keptBytes += bytes;
                while (m.keptBytes > kKeptBytes) {
                    m.keptBytes -= m.kept.back().bytes;
                    m.kept.pop_back();
                }
            }
        } else {
            // A missing file is tried again when it appears, any file when
            // the loader could not be started; a model that could not be
            // loaded, when its file changes.
            if (stamp.size >= 0 && f != Failure::kNoLoader) m.refused[path] = {stamp, f, why};
            // A file that is not there is the stage's business (its object
            // is not drawn, as before); one that could not be loaded is told.
            if (stamp.size >= 0) notice = m.notice;
        }
    }
    if (failure) *failure = f;
    if (detail) *detail = why;
    if (notice) notice(path, f, why);
    return model;
}
