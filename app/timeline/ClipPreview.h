// The cache pictures and the audio envelope a clip view shows. A view holds
// at most two pictures (first and last frame) and one envelope; each is
// asked once of the cache its owner hands in, drawn from the cache's memory on every paint and
// given back when the view goes or the clip's media or time changes. While
// an entry is still being made the box says so ("loading...", or how far an
// envelope has come), and the owner is repainted when the caches announce
// new work (the caches' workers never draw).
#pragma once

#include <QString>
#include <cstdint>
#include <string>

class QPainter;
class QRect;
class QWidget;
class QColor;
class CThumbnail;
class CWaveForm;
class ThumbnailServer;
class WaveFormServer;
struct WaveDrawParams;

class ClipPreview {
public:
    ClipPreview() = default;
    ~ClipPreview();
    ClipPreview(const ClipPreview&) = delete;
    ClipPreview& operator=(const ClipPreview&) = delete;

    // Gives every held entry back to the cache it came from.
    void Release();

    // Draws the picture of path at frame (project frames) from cache into box
    // through slot 0 or 1; the entry is asked for once and again only when
    // path, frame, kind or cache change. The entry's state (3 ready), 0
    // without a cache. Until the picture is ready the box shows the loading
    // text (noteColour). A cache handed here must outlive the entries held.
    int DrawPicture(ThumbnailServer* cache, int slot, const char* path, int64_t frame, int kind,
                    bool missing, QPainter* painter, const QRect& box, bool dimmed,
                    const QColor& noteColour);

    // Draws the envelope of path from cache into params' area; the entry is
    // asked for once per path and cache. While it is being made noteBox
    // shows how far it has come. The entry's state (3 ready), 0 without a
    // cache.
    int DrawWaveform(WaveFormServer* cache, const char* path, int kind,
                     const WaveDrawParams& params, const QRect& noteBox);

    CThumbnail* Picture(int slot) const { return m_pPicture[slot & 1]; }
    CWaveForm* Wave() const { return m_pWave; }

    // Texts of entries still being made, in the language in use.
    static QString LoadingText();
    // "N%" of an envelope build (the loading text while it has not begun).
    static QString WaveNote(const CWaveForm* entry);

    // Repaints owner once, on the UI thread, when either cache reports new
    // work after this call. Owners that go away are forgotten.
    static void RepaintWhenReady(QWidget* owner);

private:
    void ReleasePictures();

    // The caches the held entries came from (and go back to).
    ThumbnailServer* m_pPictureCache = nullptr;
    WaveFormServer* m_pWaveCache = nullptr;
    CThumbnail* m_pPicture[2] = {};
    std::string m_PicturePath[2];
    int64_t m_nPictureFrame[2] = {-1, -1};
    int m_nPictureKind[2] = {-1, -1};
    CWaveForm* m_pWave = nullptr;
    std::string m_WavePath;
};
