/*
 * Keeps minimum/maximum audio envelopes in one shared list of entries, m_Cache, and paints them. A
 * request adds an entry in state 1 and raises m_nRequestCount. ProcessRequest, run by the builder
 * threads or by the caller, moves one entry to state 2, reads its .wfm file or has it built with
 * no lock held, then stores the result and sets state 3. m_nModCount goes up so that a view knows
 * to draw again. Where both locks are needed, the list lock is taken before the entry's own lock,
 * and new code must keep that order.
 */
#include "app/media/WaveFormServer.h"

#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/model/Project.h"
#include "common/kit/ThemeColors.h"
#include "common/media/AudioExtractGraph.h"
#include "common/media/MediaProbe.h"
#include "platform/core/FixedText.h"

namespace {
QColor qcolor(ThemeColor c) {
    const hx::ColorRef r = themeColor(c);
    return QColor(hx::redOf(r), hx::greenOf(r), hx::blueOf(r));
}

// Copies the bytes of a default CWaveFormData, so the index starts from the initialisers in the
// header. CacheRecord must be at least as large as that struct.
CacheRecord waveDefaults() {
    CacheRecord r{};
    CWaveFormData d;
    std::memcpy(r.data(), &d, sizeof d);
    return r;
}
}  // namespace

// ---- entries -------------------------------------------------------------------

bool CWaveForm::HeaderUsable(const WaveFileHeader& h) {
    // The later arithmetic rests on these limits: PointCount divides by channels, DurationMs
    // divides by pointsPerSecond, and Draw picks its full scale by bits.
    return std::memcmp(h.tag, "ENVL", 4) == 0 && h.channels >= 1 && h.channels <= 16 &&
        (h.bits == 8 || h.bits == 16) && std::isfinite(h.pointsPerSecond) &&
        h.pointsPerSecond > 0 && h.pointsPerSecond < 1e6f;
}

// Path, key and references stay, so pointers held by views remain valid. State 1 alone wakes no
// builder: m_nRequestCount must go up too, as RemoveFile does.
void CWaveForm::Reset() {
    std::lock_guard<std::mutex> l(lock);
    data.clear();
    data.shrink_to_fit();
    dataBytes = 0;
    header = WaveFileHeader{};
    m_bHasData = false;
    progress = 0;
    state = 1;
}

// A point takes 4 bytes per channel, a 16-bit minimum and a 16-bit maximum: 8000 bytes of stereo
// give 8000 / (2 * 4) = 1000 points. It takes no lock, because Draw calls it while holding the
// entry lock, which can't be locked twice.
int CWaveForm::PointCount() const {
    if (!m_bHasData || header.channels <= 0) return 0;
    return dataBytes / (header.channels * 4);
}

// 1000 points at 750 points per second last 1333.3 ms.
double CWaveForm::DurationMs() const {
    if (header.pointsPerSecond <= 0) return 0;
    return PointCount() / static_cast<double>(header.pointsPerSecond) * 1000.0;
}

int CWaveForm::Draw(const WaveDrawParams& params) {
    std::lock_guard<std::mutex> l(lock);
    if (!m_bHasData) return 0;
    if (!params.painter || params.pixelsPerSecond <= 0) return -1;
    // The cast drops fractions, so an envelope shorter than one millisecond also counts as empty.
    if (static_cast<int64_t>(DurationMs()) <= 0) return -1;
    const int channels = header.channels;
    // Envelope points per column: 750 points per second at 100 pixels per second give 7.5.
    const double p = header.pointsPerSecond / params.pixelsPerSecond;
    // Index of the point at startMs: 2000 ms at 750 points per second is point 1500.
    const int64_t s = static_cast<int64_t>(params.startMs / 1000.0 * header.pointsPerSecond);
    const int64_t points = PointCount();
    // The values sit in 16-bit slots for both depths, but those of an 8-bit file are scaled
    // against 127 and -128.
    const double fullMax = header.bits == 16 ? 32767.0 : 127.0;
    const double fullMin = header.bits == 16 ? -32768.0 : -128.0;
    const int w = params.area.width(), h = params.area.height();
    const int half = h / 2;
    const QRect clip = params.clipBox.isEmpty() ? params.area : params.clipBox;
    const QColor colour =
        qcolor(params.grey ? ThemeColor::COLOR_GRAY_TEXT : ThemeColor::COLOR_WAVEFORM);
    const QColor dot = qcolor(ThemeColor::COLOR_WAVEFORM);
    QPainter& painter = *params.painter;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(colour, 1));
    const int64_t values = static_cast<int64_t>(data.size());
    const int first = params.range.left();
    const int last = params.range.left() + params.range.width();
    // In reverse, column x reads offset w - x: with a width of 200, column 0 reads offset 200 and
    // column 199 reads offset 1.
    int64_t b = params.reverse ? w - first : first;
    for (int x = first; x < last; ++x) {
        // With p = 7.5 and s = 1500, offset 3 gives p0 = 22 + 1500 = 1522 and p1 = 1529, so points
        // 1522 to 1528 are averaged.
        int64_t p0 = static_cast<int64_t>(b * p) + s;
        int64_t p1 = static_cast<int64_t>(p0 + p);
        // Stepped here, before the clip test further down can skip the rest of the pass, so
        // clipped columns still advance the media position.
        b += params.reverse ? -1 : 1;
        // Zoomed in, p is below 1 and both ends can fall on the same point. One point is still
        // read, and neighbouring columns may repeat it.
        if (p1 == p0) p1 = p0 + 1;
        p1 = std::min(p1, points);
        double sumMin = 0, sumMax = 0;
        int count = 0;
        for (int64_t pt = std::max<int64_t>(p0, 0); pt < p1; ++pt) {
            // Channels are interleaved within a point: in stereo, channel 1 of point 10 has its
            // minimum at 10 * 4 + 2 = 42 and its maximum at 43.
            const int64_t at = pt * 2 * channels + 2 * params.channel;
            if (at + 1 >= values) break;
            sumMin += data[static_cast<size_t>(at)];
            sumMax += data[static_cast<size_t>(at + 1)];
            ++count;
        }
        // Columns before the start or past the end of the media collect nothing. Dividing by 1
        // leaves both averages at 0, so they show a dot on the centre line.
        if (count == 0) count = 1;
        // A full-scale peak reaches 0.9 of the half height (times the gain);
        // negative peaks are drawn above the centre line.
        const int yMin =
            static_cast<int>((sumMin / count) / fullMin * -0.9 * params.gain * h * 0.5 + half);
        // With h = 100, gain 1 and 16 bits, an average maximum of 32767 gives 45 + 50 = 95, and an
        // average minimum of -32768 gives 5. The area's top is not added, so the painter's origin
        // must lie at the top of the area.
        const int yMax =
            static_cast<int>((sumMax / count) / fullMax * 0.9 * params.gain * h * 0.5 + half);
        if (x < clip.left() || x > clip.right()) continue;
        // The line branch shortens its end by one pixel and would go wrong at equal ends. The dot
        // keeps the waveform colour even when grey is set, so the line pen is put back afterwards.
        if (yMin == yMax) {
            painter.setPen(QPen(dot, 1));
            painter.drawPoint(x, yMin);
            painter.setPen(QPen(colour, 1));
        } else {
            // The end pixel is left out, as line drawing does.
            painter.drawLine(x, yMin, x, yMax + (yMax > yMin ? -1 : 1));
        }
    }
    painter.restore();
    return 0;
}

// ---- the cache -------------------------------------------------------------------

WaveFormServer::WaveFormServer() : m_Index("waveforms.wft", waveDefaults()) {}

// The builders are stopped first because they work on raw pointers to entries that ClearCache
// drops.
WaveFormServer::~WaveFormServer() {
    StopWorkers();
    ClearCache();
    m_bInit = false;
}

// A second call does nothing, so builders left out by a first call with false can't be started
// later.
int WaveFormServer::Init(bool startWorkers) {
    if (m_bInit) return 0;
    if (startWorkers) {
        for (int i = 0; i < kBuilders; ++i) {
            m_Builders[i].start(
                [this](hx::Event& stop) {
                    RunCacheWorker(
                        stop, 30, [this] { ProcessRequest(); }, [this] { SweepUnused(); });
                    ClearCache();
                },
                "waveforms" + std::to_string(i));
        }
    }
    m_bInit = true;
    return 0;
}

// BuildWaveFile polls m_bStopping between its waits. The flag is not lowered again, so a build
// begun afterwards gives up at once.
void WaveFormServer::StopWorkers() {
    m_bStopping = true;
    // Set every stop event first, so the builders wind down together; a build
    // in flight ends within its own limit.
    for (auto& b : m_Builders) b.stopEvent().set();
    for (int i = kBuilders - 1; i >= 0; --i) m_Builders[i].finish(4000);
}

bool WaveFormServer::CheckInit() const {
    if (m_bInit) return true;
    ShowProjectMessage("Server not initialized.\rInit WaveForm Server first!",
                       "WaveFormServer Error", 1);
    return false;
}

// The name depends on the media path and not on key or kind, so entries that differ in key share
// one file. No separator is put between folder and stem, so the folder text must end with one.
std::string WaveFormServer::WaveFileName(const std::string& mediaPath) const {
    const std::string folder = m_Index.Folder();
    if (mediaPath.empty() || folder.empty()) return {};
    return folder + CacheFileStem(mediaPath) + "_0000.wfm";
}

CWaveForm* WaveFormServer::GetWaveForm(const char* path, int64_t key, int clipKind) {
    if (!CheckInit() || !path) return nullptr;
    // Outside kind 1 the key is ignored, so such requests for the same path share an entry.
    key = clipKind == 1 ? key : -1;
    std::lock_guard<std::mutex> l(m_Cache.lock);
    for (CWaveForm* e : m_Cache.items) {
        if (e->key == key && std::strcmp(e->path, path) == 0) {
            ++m_nRequestCount;
            e->AddRef();
            return e;
        }
    }
    auto* entry = new CWaveForm;
    entry->state = 1;
    entry->key = key;
    entry->clipKind = clipKind;
    hx::CopyText(entry->path, path);
    entry->refCount = 1;
    // Raised under the list lock, the same lock under which ProcessRequest marks requests as
    // served, so a new entry can't be marked served unseen.
    ++m_nRequestCount;
    m_Cache.items.push_back(entry);
    return entry;
}

bool WaveFormServer::InCache(const CWaveForm* entry) {
    return m_Cache.Contains(entry);
}

int WaveFormServer::CacheSize() {
    return m_Cache.Size();
}

int WaveFormServer::DrawWaveForm(CWaveForm* entry, const WaveDrawParams* params) {
    if (!CheckInit() || !params) return -1;
    std::lock_guard<std::mutex> l(m_Cache.lock);
    // The pointer is looked up before it is followed, since the entry may have left the list. The
    // lock stays held while painting, so a builder can't swap the data halfway.
    if (!m_Cache.ContainsLocked(entry)) return -1;
    entry->Draw(*params);
    return 0;
}

int WaveFormServer::ReleaseWaveForm(CWaveForm** entry) {
    if (!entry) return -1;
    CWaveForm* e = *entry;
    *entry = nullptr;
    if (!e) return 0;
    std::lock_guard<std::mutex> l(m_Cache.lock);
    // The entry may already be gone from the list, and then there is no count left to give back.
    if (m_Cache.ContainsLocked(e)) e->Release();
    return 0;
}

int WaveFormServer::RemoveFile(const char* path, bool deleteFiles) {
    if (!path) return -1;
    std::lock_guard<std::mutex> l(m_Cache.lock);
    bool deleted = false;
    for (CWaveForm* e : m_Cache.items) {
        if (std::strcmp(e->path, path) != 0) continue;
        e->Reset();
        ++m_nRequestCount;
        // The entries of one path share a file, so one deletion is enough.
        if (deleteFiles && !deleted) {
            std::error_code ec;
            std::filesystem::remove(WaveFileName(e->path), ec);
            deleted = true;
        }
    }
    // No entry had this path, but an envelope from earlier use may still be on disk.
    if (deleteFiles && !deleted) {
        std::error_code ec;
        std::filesystem::remove(WaveFileName(path), ec);
    }
    ++m_nModCount;
    return 0;
}

// The result steers ProcessRequest: 0 makes it probe and build, 1 makes it go on with whatever
// *out holds.
int WaveFormServer::LoadWaveFile(const std::string& path, std::unique_ptr<CWaveForm>* out) {
    const std::string name = WaveFileName(path);
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(name, ec)) return 0;
    const auto size = std::filesystem::file_size(name, ec);
    FILE* f = ec ? nullptr : std::fopen(name.c_str(), "rb");
    // The file exists but can't be sized or opened. Returning 1 avoids building over it, and the
    // entry ends in state 3 without data.
    if (!f) return 1;
    WaveFileHeader header;
    const bool headerRead = std::fread(&header, sizeof header, 1, f) == 1;
    if (!headerRead || !CWaveForm::HeaderUsable(header)) {
        // A damaged or foreign file is not trusted: it is built again.
        std::fclose(f);
        // Closed before deleting, because Windows refuses to delete a file that is open this way.
        std::filesystem::remove(name, ec);
        return 0;
    }
    auto entry = std::make_unique<CWaveForm>();
    entry->header = header;
    const size_t body = size > sizeof header ? size - sizeof header : 0;
    entry->dataBytes = static_cast<int>(std::min<size_t>(body, 0x7fffffff));
    // Rounded up so that an odd last byte has room: 7 bytes get 4 values for the read, and the
    // later resize to 7 / 2 = 3 drops the incomplete one.
    entry->data.resize((body + 1) / 2);
    const size_t read = body ? std::fread(entry->data.data(), 1, body, f) : 0;
    std::fclose(f);
    entry->dataBytes = static_cast<int>(read);
    entry->data.resize(read / 2);
    entry->m_bHasData = true;
    *out = std::move(entry);
    return 1;
}

// Runs the graph that writes the .wfm file and returns true only when it ran to its end. On other
// results the file is deleted, so a later LoadWaveFile doesn't take a partial envelope for a whole
// one.
bool WaveFormServer::BuildWaveFile(const std::string& path, CWaveForm* progressOf) {
    const std::string name = WaveFileName(path);
    if (name.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ec);
    AudioExtractGraph graph;
    if (graph.Build(path.c_str(), name.c_str()) < 0 || !graph.Graph() || !graph.Run()) {
        graph.Release();
        std::filesystem::remove(name, ec);
        return false;
    }
    auto seeking = hx::ComPtr<IGraphBuilder>(graph.Graph()).as<IMediaSeeking>();
    LONGLONG duration = 0;
    if (seeking) seeking->GetDuration(&duration);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nBuildLimitMs.load());
    bool complete = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || m_bStopping.load()) break;
        // Waits at most 200 ms at a time, so that the stop flag, the time limit and the progress
        // are looked at between waits.
        if (graph.WaitForCompletion(static_cast<int>(std::min<long long>(left, 200))) == S_OK) {
            complete = true;
            break;
        }
        LONGLONG position = 0;
        // A position of 30 s in 120 s gives 25. The value is held at 99 because ProcessRequest
        // sets 100 once the entry is filled. A duration of 0 skips the division.
        if (seeking && duration > 0 && SUCCEEDED(seeking->GetCurrentPosition(&position)))
            progressOf->progress =
                static_cast<int>(std::clamp<LONGLONG>(position * 100 / duration, 0, 99));
    }
    graph.Close();
    // A build stopped by its limit holds only the start of the media: it is
    // not kept as if it were the whole envelope.
    if (!complete) std::filesystem::remove(name, ec);
    return complete;
}

// Serves at most one entry per call, in three steps: pick it under the locks, load or build
// without them so that views can go on drawing, then lock again to store the result.
void WaveFormServer::ProcessRequest() {
    if (m_nServedCount.load() == m_nRequestCount.load()) return;
    CWaveForm* taken = nullptr;
    std::string path;
    int kind = 0;
    {
        std::lock_guard<std::mutex> l(m_Cache.lock);
        for (CWaveForm* e : m_Cache.items) {
            std::lock_guard<std::mutex> el(e->lock);
            if (e->state != 1) continue;
            std::error_code ec;
            // Missing media ends in state 3 without data, and the search goes on to the next
            // entry.
            if (!std::filesystem::exists(e->path, ec)) {
                e->state = 3;
                continue;
            }
            // Set while still locked, so another builder passes over this entry. Path and kind are
            // copied because the entry may leave the list during the work.
            e->state = 2;
            taken = e;
            path = e->path;
            kind = e->clipKind;
            break;
        }
        if (!taken) {
            // Reached only after a full pass without work. Until then the counts differ, and later
            // calls keep searching.
            m_nServedCount.store(m_nRequestCount.load());
            ++m_nModCount;
            return;
        }
    }
    std::unique_ptr<CWaveForm> loaded;
    // Other kinds skip loading and are marked ready without data.
    if (kind == 1 || kind == 2) {
        if (LoadWaveFile(path, &loaded) == 0) {
            MediaFileInfo info;
            if (ProbeMediaFile(path.c_str(), &info, 0, false) == 0 && info.iHasAudio > 0 &&
                BuildWaveFile(path, taken))
                LoadWaveFile(path, &loaded);
        }
    }
    std::lock_guard<std::mutex> l(m_Cache.lock);
    // The entry may have been dropped during the build, so it is looked up again before it is
    // touched.
    if (m_Cache.ContainsLocked(taken)) {
        std::lock_guard<std::mutex> el(taken->lock);
        if (loaded) {
            taken->header = loaded->header;
            taken->data = std::move(loaded->data);
            taken->dataBytes = loaded->dataBytes;
            taken->m_bHasData = true;
        }
        taken->progress = 100;
        // Also set when loading or building failed, so the same media isn't tried again until
        // RemoveFile resets the entry. HasData tells the two outcomes apart.
        taken->state = 3;
    }
    ++m_nModCount;
}

void WaveFormServer::SweepUnused() {
    m_Cache.Sweep(kSweepLimit);
}

void WaveFormServer::ClearCache() {
    m_Cache.Clear();
}
