// The waveform cache: the audio envelope of a clip's media, one minimum and
// maximum per channel for every 64 sample frames. Envelopes live on disk, one
// .wfm file per media file in the project's WaveForm folder, and in memory
// while clip views hold them. Three builder threads load existing files or
// have the audio extraction graph write missing ones. Builders never draw:
// the UI thread draws entries and notices new ones by ModCount().
#pragma once

#include <QRect>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/CacheIndex.h"
#include "platform/core/Thread.h"

class QPainter;

#pragma pack(push, 1)
struct CWaveFormData {
    int32_t size = 744;
    int32_t state = 0;  // 0 empty, 1 requested, 2 in work, 3 ready
    int64_t key = -1;  // the caller's key for kind 1, else -1
    char path[260] = {};
    int32_t clipKind = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    char reserved3[260] = {};
    uint8_t reserved4[196] = {};
};

// The first 312 bytes of a .wfm file.
struct WaveFileHeader {
    char tag[4] = {'E', 'N', 'V', 'L'};
    int32_t headerSize = 312;
    int32_t channels = 0;
    int32_t bits = 0;
    float sampleRate = 0;  // the sink writes the rate as a float
    float framesPerPoint = 0;
    float pointsPerSecond = 0;
    uint8_t reserved1[12] = {};
    int64_t pointCount = 0;  // as the writer counted it; not read
    uint8_t reserved2[264] = {};
};
#pragma pack(pop)
static_assert(sizeof(CWaveFormData) == 744);
static_assert(sizeof(WaveFileHeader) == 312);

// What a clip view hands to the drawing.
struct WaveDrawParams {
    int grey = 0;  // draw in the grey text colour
    int reverse = 0;  // columns map to media time from right to left
    QPainter* painter = nullptr;
    QRect area;  // gives the height H and, with reverse, the width W
    QRect range;  // columns from range.left() up to range.left() + range.width()
    float pixelsPerSecond = 0;
    float speed = 1;
    float gain = 1;
    int64_t startMs = 0;  // media time of column offset 0
    int channel = 0;
    QRect clipBox;  // columns outside are computed but not drawn; empty: area
};

class CWaveForm : public CWaveFormData, public CacheEntryRefs {
public:
    // Whether a file with this header may be read: tag, channels 1-16, bits 8
    // or 16, a positive points-per-second.
    static bool HeaderUsable(const WaveFileHeader& header);

    // Data dropped, back to requested.
    void Reset();
    int PointCount() const;
    double DurationMs() const;
    // 0 drawn or nothing to draw; -1 for missing params or a zero duration.
    int Draw(const WaveDrawParams& params);
    bool HasData() const { return m_bHasData; }
    // Progress of a running build, 0-100 (read without a lock).
    std::atomic<int> progress{0};

    WaveFileHeader header;
    std::vector<int16_t> data;
    int dataBytes = 0;
    bool m_bHasData = false;
};

class WaveFormServer {
public:
    static constexpr int kBuilders = 3;
    static constexpr int kSweepLimit = 10;

    WaveFormServer();
    ~WaveFormServer();
    WaveFormServer(const WaveFormServer&) = delete;
    WaveFormServer& operator=(const WaveFormServer&) = delete;

    // 0. Once. Starts the builders unless startWorkers is false (the caller
    // then drives ProcessRequest and SweepUnused).
    int Init(bool startWorkers = true);
    int SetFolder(const char* folder) { return m_Index.SetFolder(folder); }
    int LoadIndex() { return m_Index.LoadIndex(); }
    int SaveIndex() { return m_Index.SaveIndex(); }
    std::string Folder() const { return m_Index.Folder(); }
    int EntryCount() const { return m_Index.EntryCount(); }

    // One reference for the caller; null before Init or for a null path.
    CWaveForm* GetWaveForm(const char* path, int64_t key, int clipKind);
    // 0 when the entry is in the cache (whatever the drawing gave); -1 when
    // not initialised, params is null or the entry left the cache.
    int DrawWaveForm(CWaveForm* entry, const WaveDrawParams* params);
    int GetWaveFormState(const CWaveForm* entry) const { return entry ? entry->state : 0; }
    // -1 for null; gives one reference back and clears *entry.
    int ReleaseWaveForm(CWaveForm** entry);
    // Every entry of the path is loaded or built again; with deleteFiles its
    // .wfm file is deleted first. -1 for null, else 0.
    int RemoveFile(const char* path, bool deleteFiles);

    void ProcessRequest();
    void SweepUnused();
    void StopWorkers();

    // The .wfm file of a media path; empty without a folder or path.
    std::string WaveFileName(const std::string& mediaPath) const;
    // A build that takes longer is stopped and its file discarded.
    void SetBuildLimitMs(int ms) { m_nBuildLimitMs = ms; }

    int ModCount() const { return m_nModCount.load(); }
    int CacheSize();
    bool InCache(const CWaveForm* entry);
    bool Initialised() const { return m_bInit; }

private:
    // 0 no file; 1 file handled (*out set when it was usable).
    int LoadWaveFile(const std::string& path, std::unique_ptr<CWaveForm>* out);
    bool BuildWaveFile(const std::string& path, CWaveForm* progressOf);
    void ClearCache();
    bool CheckInit() const;

    std::atomic<int> m_nModCount{0};
    std::atomic<int> m_nRequestCount{1};
    std::atomic<int> m_nServedCount{0};
    hx::Thread m_Builders[kBuilders];
    CacheEntryList<CWaveForm> m_Cache;
    CacheIndexFile m_Index;
    std::atomic<int> m_nBuildLimitMs{100000};
    std::atomic<bool> m_bStopping{false};
    bool m_bInit = false;
};
