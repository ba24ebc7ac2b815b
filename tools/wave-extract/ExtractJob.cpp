/*
 * Builds and feeds the filter graph that turns a source's first audio stream into a WAV file.
 * Build settles what the splitter will read: a regular file is opened directly, while a pipe or
 * character device is first copied by Spool to a file named after the part file. It then adds the
 * filters and connects them from splitter to file writer. Both methods describe a failure in
 * *error, and the destructor discards the spooled copy once the graph is shut down.
 */
#include "tools/wave-extract/ExtractJob.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/media/GraphHelpers.h"
#include "filters/Resamplex/Resamplex.h"
#include "platform/core/Paths.h"
#include "platform/dshow/Uuids.h"
#include "tools/aux-common/ToolSupport.h"

using hx::ComPtr;

ExtractJob::~ExtractJob() {
    // The graph may still be reading the spooled file, so it is shut down before the file is
    // discarded.
    Shutdown();
    if (!m_spool.empty()) hx::tool::DiscardPartFile(m_spool);
}

bool ExtractJob::Spool(const std::string& spool, hx::Event& stop, std::string* error) {
    // Without O_NONBLOCK, opening a FIFO would block until a writer appears, and stop could not be
    // noticed meanwhile.
    const int in = ::open(m_source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        *error = "cannot open " + m_source + ": " + std::strerror(errno);
        return false;
    }
    const int out = ::open(spool.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        *error = "cannot write " + spool + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    // Remembered as soon as the file exists, so the destructor discards it even when the copying
    // fails halfway.
    m_spool = spool;
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    bool writerSeen = false;
    // How long a pipe may stay without a writer before the conversion gives up.
    constexpr int kFirstBytesMs = 60000;
    int waitedMs = 0;
    while (ok) {
        // A stop ends the copy with false but leaves *error as it was.
        if (stop.isSet()) {
            ok = false;
            break;
        }
        pollfd p{in, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stop check even when the source stays
        // silent.
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) {
            *error = std::string("cannot wait for the source: ") + std::strerror(errno);
            ok = false;
        }
        // Covers a timeout and an interrupted wait, which try again, and a failed poll, where ok
        // is already false and the loop ends.
        if (ready <= 0) continue;
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n > 0) {
            writerSeen = true;
            // write may take fewer bytes than offered, so the rest is offered again from done
            // onwards.
            for (ssize_t done = 0; done < n && ok;) {
                const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                if (w <= 0) {
                    *error = "cannot write " + spool + ": " + std::strerror(errno);
                    ok = false;
                } else {
                    done += w;
                }
            }
        } else if (n == 0) {
            // The end of the pipe; before any writer opened it a FIFO reads
            // as ended too, so wait for the first bytes, for a while.
            if (writerSeen) break;
            if (stop.wait(50)) continue;
            waitedMs += 50;
            if (waitedMs > kFirstBytesMs) {
                *error = "nothing arrived from " + m_source;
                ok = false;
            }
        } else if (errno != EAGAIN && errno != EINTR) {
            *error = "cannot read " + m_source + ": " + std::strerror(errno);
            ok = false;
        }
    }
    ::close(in);
    // Closing can report a write error that came late; an earlier failure keeps its own message.
    if (::close(out) != 0 && ok) {
        *error = "cannot write " + spool;
        ok = false;
    }
    return ok;
}

// Returns 0 when the graph is connected, -5 when the source or a filter is unusable, -6 when the
// pins do not connect, or the code of AddWavWriter unchanged.
int ExtractJob::Build(IGraphBuilder* graph, const std::string& part, hx::Event& stop,
                      std::string* error) {
    std::string media = m_source;
    struct stat st {};
    if (::stat(m_source.c_str(), &st) != 0) {
        *error = "cannot open " + m_source + ": " + std::strerror(errno);
        return -5;
    }
    if (!S_ISREG(st.st_mode)) {
        // Directories, sockets and block devices are refused here; FIFOs and character devices go
        // on to be spooled.
        if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
            *error = m_source + " is not a file";
            return -5;
        }
        const std::string spool = part + ".src";
        if (!Spool(spool, stop, error)) return -5;
        media = spool;
    }

    hx::ComPtr<IBaseFilter> wav, writer;
    if (const int r = AddWavWriter(graph, part, &wav, &writer, error); r != 0) return r;
    auto source = AddFilter(graph, CLSID_LAVSplitterSource, L"File Source", "splitter", error);
    if (!source) return -5;
    auto load = source.as<IFileSourceFilter>();
    // Loads media, which may be the spooled copy, while the message names the source the user
    // gave.
    if (!load || FAILED(load->Load(hx::toWide(media).c_str(), nullptr))) {
        *error = "cannot read " + m_source + " as media";
        return -5;
    }
    // The first audio pin in pin order wins; the search ends at the first index without a pin.
    IPin* audio = nullptr;
    for (int i = 0; IPin* pin = GetOutputPin(source.get(), i); ++i)
        if (IsAudioPin(pin)) {
            audio = pin;
            break;
        }
    if (!audio) {
        *error = m_source + " holds no audio";
        return -5;
    }
    auto resampler =
        AddFilter(graph, CLSID_AudioResampler, L"Audio Resampler", "audio resampler", error);
    if (!resampler) return -5;
    // A resampler without this interface keeps its own buffer size, and the build goes on.
    if (auto size = resampler.as<IAudioSampleSize>()) size->SetSampleSizeMs(kBufferMs);
    // The decoder goes in by intelligent connection.
    if (FAILED(graph->Connect(audio, GetInputPin(resampler.get(), 0))) ||
        FAILED(graph->Connect(GetOutputPin(resampler.get(), 0), GetInputPin(wav.get(), 0))) ||
        FAILED(graph->Connect(GetOutputPin(wav.get(), 0), GetInputPin(writer.get(), 0)))) {
        *error = "the audio of " + m_source + " cannot be decoded to PCM";
        return -6;
    }
    // The debugging copy of the graph, only where its folder was made for it.
    const std::string debugFolder = hx::mapWindowsPath("C:\\exp");
    std::error_code ec;
    // With ec passed, a missing folder just gives false instead of throwing. The result of the
    // save is ignored, so it cannot fail the conversion.
    if (std::filesystem::is_directory(debugFolder, ec))
        SaveGraphFile(graph, hx::toWide(debugFolder + "/WaveFormGenFile.grf").c_str());
    return 0;
}
