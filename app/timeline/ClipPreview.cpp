/*
 * Keeps the pictures and the audio envelope a clip view has borrowed from the caches and draws
 * them, or a note while they are still being made. Both draw calls run the same steps: give back
 * an entry that no longer matches the request, ask for one if none is held, then draw it or its
 * progress. The path, time and kind stored beside an entry decide whether it still matches.
 * Callers pass their owner to RepaintWhenReady when the returned state shows unfinished work, and
 * a shared timer then brings them back to paint again.
 */
#include "app/timeline/ClipPreview.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

namespace {

// Compares primary languages only, so a regional variant of Italian counts as Italian too.
bool italian() {
    return hx::primaryLanguage(g_nUiLanguage.load()) == hx::primaryLanguage(hx::kLangItalian);
}

void drawNote(QPainter* painter, const QRect& box, const QString& text, const QColor& colour) {
    painter->save();
    painter->setPen(colour);
    painter->drawText(box.adjusted(0, 0, 0, -2),
                      Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, text);
    painter->restore();
}

// The owners waiting for a picture or an envelope. A paint that still shows
// a loading entry puts its owner here again, so owners are repainted a few
// times a second while something they show is being made (an envelope's
// progress moves before anything is stored). UI thread only.
struct RepaintQueue {
    std::vector<QPointer<QWidget>> owners;
    QTimer* timer = nullptr;

    void add(QWidget* owner) {
        if (!owner || !QCoreApplication::instance()) return;
        if (std::find(owners.begin(), owners.end(), owner) == owners.end())
            owners.emplace_back(owner);
        if (!timer) {
            timer = new QTimer(QCoreApplication::instance());
            timer->setInterval(150);
            QObject::connect(timer, &QTimer::timeout, [this] { tick(); });
            // The application owns the timer while this queue is static and may outlive it.
            // Clearing the pointer keeps tick and add from touching a deleted timer.
            QObject::connect(timer, &QObject::destroyed, [this] {
                timer = nullptr;
                owners.clear();
            });
        }
        if (!timer->isActive()) timer->start();
    }
    void tick() {
        std::vector<QPointer<QWidget>> due;
        due.swap(owners);
        // update() only schedules a paint, so the list is normally still empty below and the timer
        // stops. A paint that finds its entry unfinished calls add, which starts the next 150 ms
        // wait.
        for (const QPointer<QWidget>& o : due)
            if (o) o->update();
        if (owners.empty() && timer) timer->stop();
    }
};

RepaintQueue& repaintQueue() {
    static RepaintQueue queue;
    return queue;
}

}  // namespace

ClipPreview::~ClipPreview() {
    Release();
}

// Must run while m_pPictureCache still names the cache the entries came from, so DrawPicture calls
// it before storing a new one.
void ClipPreview::ReleasePictures() {
    for (int slot = 0; slot < 2; ++slot) {
        if (m_pPicture[slot] && m_pPictureCache)
            m_pPictureCache->ReleaseThumbnail(&m_pPicture[slot]);
        m_pPicture[slot] = nullptr;
        m_PicturePath[slot].clear();
        m_nPictureFrame[slot] = -1;
        m_nPictureKind[slot] = -1;
    }
    m_pPictureCache = nullptr;
}

void ClipPreview::Release() {
    ReleasePictures();
    if (m_pWave && m_pWaveCache) m_pWaveCache->ReleaseWaveForm(&m_pWave);
    m_pWave = nullptr;
    m_pWaveCache = nullptr;
    m_WavePath.clear();
}

QString ClipPreview::LoadingText() {
    return QString::fromUtf8(italian() ? " caricamento..." : " loading...");
}

QString ClipPreview::WaveNote(const CWaveForm* entry) {
    const int percent = entry ? entry->progress.load() : 0;
    // Progress 0 gives the loading text, 37 gives " 37%", and anything above 100 is shown as 100.
    if (percent <= 0) return LoadingText();
    return QStringLiteral(" %1%").arg(std::min(percent, 100));
}

void ClipPreview::RepaintWhenReady(QWidget* owner) {
    repaintQueue().add(owner);
}

int ClipPreview::DrawPicture(ThumbnailServer* cache, int slot, const char* path, int64_t frame,
                             int kind, bool missing, QPainter* painter, const QRect& box,
                             bool dimmed, const QColor& noteColour) {
    slot &= 1;
    if (!cache || !cache->Initialised() || !painter || !path) return 0;
    // An entry goes back only to the cache that handed it out.
    if (m_pPictureCache != cache) ReleasePictures();
    m_pPictureCache = cache;
    // The cache keeps a time only for video; other kinds share one entry per file.
    const int64_t key = kind == 1 ? frame : -1;
    // For kind 1 a move from frame 250 to 251 changes the key and gives the entry back; for other
    // kinds the key stays -1 and the entry is kept. The test below relies on the release clearing
    // the pointer.
    if (m_pPicture[slot] &&
        (m_PicturePath[slot] != path || m_nPictureFrame[slot] != key ||
         m_nPictureKind[slot] != kind))
        cache->ReleaseThumbnail(&m_pPicture[slot]);
    if (!m_pPicture[slot]) {
        m_pPicture[slot] = cache->GetThumbnail(path, std::max<int64_t>(frame, 0), kind, missing);
        m_PicturePath[slot] = path;
        m_nPictureFrame[slot] = key;
        m_nPictureKind[slot] = kind;
        if (!m_pPicture[slot]) return 0;
    }
    if (cache->DrawThumbnail(m_pPicture[slot], painter, box, dimmed) != 0) {
        // The entry left the cache: give it back and ask again next time.
        cache->ReleaseThumbnail(&m_pPicture[slot]);
        return 0;
    }
    const int state = cache->GetThumbnailState(m_pPicture[slot]);
    if (state < 3) drawNote(painter, box, LoadingText(), noteColour);
    return state;
}

int ClipPreview::DrawWaveform(WaveFormServer* cache, const char* path, int kind,
                              const WaveDrawParams& params, const QRect& noteBox) {
    if (!cache || !cache->Initialised() || !params.painter || !path) return 0;
    // The old entry has to go back before m_pWaveCache is overwritten, or it would be returned to
    // the wrong cache.
    if (m_pWave && m_pWaveCache != cache) m_pWaveCache->ReleaseWaveForm(&m_pWave);
    m_pWaveCache = cache;
    if (m_pWave && m_WavePath != path) cache->ReleaseWaveForm(&m_pWave);
    if (!m_pWave) {
        m_pWave = cache->GetWaveForm(path, 0, kind);
        m_WavePath = path;
        if (!m_pWave) return 0;
    }
    const int state = cache->GetWaveFormState(m_pWave);
    if (state >= 3) {
        // A failed draw gives the entry back, so the next paint asks for it afresh.
        if (cache->DrawWaveForm(m_pWave, &params) != 0) cache->ReleaseWaveForm(&m_pWave);
        return state;
    }
    drawNote(params.painter, noteBox, WaveNote(m_pWave),
             hx::kit::theme(ThemeColor::COLOR_WAVEFORM));
    return state;
}
