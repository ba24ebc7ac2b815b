// The thumbnail cache: one small picture per clip view of the timelines and
// the repositories. Pictures of media files are made by one worker thread
// (a frame of a video through the media probe, a reduced still image); a
// frame taken from a video is also written as a JPEG into the project's Tmp
// folder so later runs read it instead of opening the media. Entries are
// reference counted; entries nobody holds are destroyed by the worker's sweep.
// The worker never draws: the UI thread draws entries, and notices new
// pictures by ModCount() (or the ready hook, which it must post onward).
#pragma once

#include <QImage>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/media/CacheIndex.h"
#include "platform/core/Thread.h"

class QPainter;

#pragma pack(push, 1)
struct CThumbnailData {
    int32_t size = 744;
    int32_t state = 0;  // 0 empty, 1 requested, 2 in work, 3 ready
    double frame = -1;  // frame of the media, -1 when the picture is not of one frame
    char path[260] = {};
    int32_t clipKind = 0;
    int32_t reserved1 = 0;
    int32_t reserved2 = 0;
    char reserved3[260] = {};
    uint8_t reserved4[196] = {};
};
#pragma pack(pop)
static_assert(sizeof(CThumbnailData) == 744);

class CThumbnail : public CThumbnailData, public CacheEntryRefs {
public:
    // Picture dropped, back to requested.
    void Reset();
    // Fits the picture into rect keeping its aspect, centred. -1 without a picture.
    int Draw(QPainter* painter, const QRect& rect, bool grey);
    bool HasPicture() const;
    QImage Picture() const;

    QImage picture;
    QImage greyPicture;  // made on first grey drawing
    bool isDefault = false;
    int grabTries = 0;  // grabs that ran out of time (the worker asks again)
};

class ThumbnailServer {
public:
    static constexpr int kPictureHeight = 173;
    static constexpr int kDefaultEntries = 11;
    static constexpr int kSweepLimit = 10;
    // Grabs of one entry that may run out of time before it gets the VIRTUAL
    // CLIP picture: a busy machine gets more chances, a decoder that never
    // delivers does not hold the worker for ever.
    static constexpr int kGrabTries = 3;

    ThumbnailServer();
    ~ThumbnailServer();
    ThumbnailServer(const ThumbnailServer&) = delete;
    ThumbnailServer& operator=(const ThumbnailServer&) = delete;

    // 0. Once. Stores the size, draws the default pictures and starts the
    // worker (startWorker false: the caller drives ProcessRequest and
    // SweepUnused itself).
    int Init(int width, int height, bool startWorker = true);
    int SetFolder(const char* folder) { return m_Index.SetFolder(folder); }
    int LoadIndex() { return m_Index.LoadIndex(); }
    int SaveIndex() { return m_Index.SaveIndex(); }
    const std::string Folder() const { return m_Index.Folder(); }
    int EntryCount() const { return m_Index.EntryCount(); }
    CacheIndexFile& Index() { return m_Index; }

    // A returned entry that is not a default entry carries one reference.
    CThumbnail* GetThumbnail(const char* path, int64_t frame, int clipKind, bool missing);
    // 0 drawn (also without a picture); -1 not initialised, null argument,
    // or an entry that left the cache (drop the pointer).
    int DrawThumbnail(CThumbnail* entry, QPainter* painter, const QRect& rect, bool grey);
    int GetThumbnailState(const CThumbnail* entry) const { return entry ? entry->state : 0; }
    // -1 for null; gives one reference back and clears *entry.
    int ReleaseThumbnail(CThumbnail** entry);
    // -1 for null, else the number of entries removed (0 without deleteFiles).
    // Every entry of the path is made again; with deleteFiles its grab file is
    // deleted and it leaves the cache (it is freed once its holders release it).
    int RemoveFile(const char* path, bool deleteFiles);
    // The default picture by the playback engine's kind numbers; null otherwise.
    QImage GetDefaultClipImage(int kind) const;
    // Writes 32-bit ARGB rows (first row the bottom of the picture) with the
    // type's extension: 1 jpg, 2 gif, 3 tif, 4 tga, other bmp. 0 / -1.
    int SaveImageFile(const char* path, const void* pixels, int a, int stride, int width,
                      int height, int type);
    bool CanSaveImages() const { return true; }

    // One worker turn / one sweep (the worker runs them; public for tests).
    void ProcessRequest();
    void SweepUnused();
    void StopWorker();

    // Path of the grab file of a media path and frame in the Tmp folder; empty
    // without a folder or path.
    std::string GrabFileName(const std::string& mediaPath, int32_t frame) const;
    // Called by the worker after each stored picture (on the worker thread).
    void SetReadyHook(std::function<void()> hook);

    int ModCount() const { return m_nModCount.load(); }
    int CacheSize();
    int RetiredCount();
    bool InCache(const CThumbnail* entry);
    bool Initialised() const { return m_bInit; }
    int m_nWidth = 720, m_nHeight = 576;

private:
    // timedOut: the grab ran out of time (worth asking again), not a file
    // without that picture.
    QImage MakePicture(const std::string& path, int kind, double frame, bool* timedOut);
    bool IsDefaultEntry(const CThumbnail* entry) const;
    // A built-in entry, its picture drawn on the first call.
    CThumbnail& DefaultEntry(int index) const;
    void ClearCache();
    bool CheckInit() const;

    std::atomic<int> m_nModCount{0};
    std::atomic<int> m_nRequestCount{1};
    std::atomic<int> m_nServedCount{0};
    hx::Thread m_Worker;
    CacheEntryList<CThumbnail> m_Cache;
    // Entries taken out by RemoveFile with deletion while callers held them:
    // freed when the last holder releases them, or with the cache.
    std::vector<CThumbnail*> m_Retired;
    CacheIndexFile m_Index;
    mutable CThumbnail m_Defaults[kDefaultEntries];
    mutable std::once_flag m_DefaultsDrawn;
    bool m_bInit = false;
    std::mutex m_HookLock;
    std::function<void()> m_ReadyHook;
};

// Draws one of the built-in pictures by resource number (246 PREVIEW, 147
// audio, 240 FX, 241 TITLE, 242 DMX, 312 FIREWORK, 306 LIVE CLIP, 243 IMAGE,
// 244 VIDEO, 301 VIRTUAL CLIP, 245 VIRTUAL CLIP upside down).
QImage MakeDefaultPicture(int resource);
