/*
 * Hands out small pictures for clips: requests are queued on the UI thread and served by a worker,
 * and drawing returns to the UI thread. GetThumbnail gives back a built-in entry or a cached one
 * in state 1 with a placeholder; ProcessRequest takes one such entry per call, makes its picture
 * with no lock held, stores it as state 3 and calls the ready hook. The request and served
 * counters let an idle worker skip the scan. The cache's lock guards both the cached and the
 * retired entries and is taken before an entry's own lock. Init must come before GetThumbnail and
 * DrawThumbnail, and the worker must end before the cache is freed.
 */
#include "app/media/ThumbnailServer.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "app/model/Project.h"
#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/media/MediaProbe.h"
#include "platform/core/FixedText.h"

namespace {

// The position of a row in kDefaults is the index DefaultEntry takes, and GetThumbnail,
// GetDefaultClipImage and ProcessRequest use those positions as bare numbers. Moving or inserting
// a row changes which picture they show.
struct DefaultPicture {
    int resource, width, height;
    // Null selects the drawn waveform instead of text.
    const char* lettering;
};
// Entry order of the default entries.
constexpr DefaultPicture kDefaults[ThumbnailServer::kDefaultEntries] = {
    {246, 260, 146, "PREVIEW"},
    {147, 340, 193, nullptr},
    {240, 260, 146, "FX"},
    {241, 260, 146, "TITLE PREVIEW"},
    {242, 260, 146, "DMX"},
    {312, 260, 146, "FIREWORK"},
    {306, 720, 576, "LIVE CLIP"},
    {243, 260, 146, "IMAGE PREVIEW"},
    {244, 260, 146, "VIDEO PREVIEW"},
    {301, 250, 142, "VIRTUAL CLIP"},
    {245, 720, 576, "VIRTUAL CLIP"},
};

const DefaultPicture* findResource(int resource) {
    for (const auto& d : kDefaults)
        if (d.resource == resource) return &d;
    return nullptr;
}

// A picture reduced to the cache's height, keeping its aspect.
QImage toThumbHeight(const QImage& image) {
    if (image.isNull()) return {};
    // A height of 0 would divide by zero, so such a picture counts as square. A 720x576 frame has
    // factor 1.25 and becomes 216x173, as 216.25 is cut to 216.
    const double factor =
        image.height() == 0 ? 1.0 : static_cast<double>(image.width()) / image.height();
    const int width = std::max(1, static_cast<int>(ThumbnailServer::kPictureHeight * factor));
    return image
        .scaled(width, ThumbnailServer::kPictureHeight, Qt::IgnoreAspectRatio,
                Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

// Gives a null image for a number that is not in kDefaults. Touches no server state, so
// DefaultEntry can run it for each entry in turn.
QImage MakeDefaultPicture(int resource) {
    const DefaultPicture* d = findResource(resource);
    if (!d) return {};
    QImage image(d->width, d->height, QImage::Format_RGB32);
    // A vertical gradient is one colour per row: filled row by row it costs
    // a fraction of the painter's per-pixel gradient (these pictures are
    // drawn at every start).
    for (int y = 0; y < d->height; ++y) {
        // Sampled at the middle of the row, so t stays strictly between 0 and 1. With 146 rows the
        // red part runs from 58 in the first row to 28 in the last.
        const double t = (y + 0.5) / d->height;
        const auto mix = [t](int top, int bottom) {
            return static_cast<int>(std::lround(top + (bottom - top) * t));
        };
        const QRgb colour = qRgb(mix(58, 28), mix(62, 30), mix(70, 34));
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::fill(row, row + d->width, colour);
    }
    QPainter p(&image);
    p.setPen(QColor(90, 96, 108));
    // drawRect with a one pixel pen covers one pixel more than the rectangle's width and height,
    // so without the adjustment the right and bottom edges would fall outside the image.
    p.drawRect(image.rect().adjusted(0, 0, -1, -1));
    if (!d->lettering) {
        // The audio picture: a drawn waveform.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(90, 90, 180), 2));
        const int mid = d->height / 2;
        for (int x = 4; x < d->width - 4; x += 3) {
            // The product of two sines lies between -1 and 1, so the half height h stays between 2
            // and mid - 8. For the 193 high picture mid is 96 and h at most 88, which keeps the
            // wave inside the frame.
            const double env = std::sin(x * 0.045) * std::sin(x * 0.011);
            const int h = static_cast<int>(std::abs(env) * (mid - 10)) + 2;
            p.drawLine(x, mid - h, x, mid + h);
        }
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Qt needs a QGuiApplication for fonts. Without one the picture keeps its gradient and
        // frame but gets no lettering.
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(std::max(12, d->height / 8));
        p.setFont(font);
        p.setPen(QColor(200, 204, 212));
        p.drawText(image.rect(), Qt::AlignCenter, QString::fromLatin1(d->lettering));
    }
    p.end();
    // Turned upside down after painting has ended, so the lettering is flipped along with the
    // background.
    if (resource == 245) image.mirror(false, true);
    return image;
}

// ---- entries ------------------------------------------------------------------

void CThumbnail::Reset() {
    // State 1 alone does not wake the worker: the caller must also raise m_nRequestCount, as
    // RemoveFile does, or ProcessRequest returns before it scans.
    std::lock_guard<std::mutex> l(lock);
    picture = QImage();
    greyPicture = QImage();
    grabTries = 0;
    state = 1;
}

bool CThumbnail::HasPicture() const {
    return !picture.isNull();
}

QImage CThumbnail::Picture() const {
    return picture;
}

// The wider shape decides which side is filled. A 216x173 picture (ratio about 1.25) in a 200x100
// rect (ratio 2) fills the height: dh is 100, dw 124 and dx 38, and it is drawn 125 wide because
// of the added pixel.
int CThumbnail::Draw(QPainter* painter, const QRect& rect, bool grey) {
    std::lock_guard<std::mutex> l(lock);
    if (picture.isNull()) return -1;
    const int w = rect.width(), h = rect.height();
    const double rectRatio = h == 0 ? 1.0 : static_cast<double>(w) / h;
    const double ratio =
        picture.height() == 0 ? 1.0 : static_cast<double>(picture.width()) / picture.height();
    int dw, dh, dx, dy;
    if (ratio >= rectRatio) {
        dw = w;
        dh = static_cast<int>(w / ratio);
        dx = 0;
        dy = static_cast<int>((h - dh) * 0.5);
    } else {
        dh = h;
        dw = static_cast<int>(h * ratio);
        dx = static_cast<int>((w - dw) * 0.5);
        dy = 0;
    }
    // The grey copy is kept for later draws, so whoever replaces picture must also clear
    // greyPicture, or grey drawing would go on showing the old one.
    if (grey && greyPicture.isNull())
        greyPicture = picture.convertToFormat(QImage::Format_Grayscale8);
    painter->drawImage(QRect(rect.left() + dx, rect.top() + dy, dw + 1, dh),
                       grey ? greyPicture : picture);
    return 0;
}

// ---- the cache -------------------------------------------------------------------

namespace {
// The record the index starts from: the bytes of a default CThumbnailData, with size 744 and frame
// -1, and zeros in whatever follows them.
CacheRecord thumbDefaults() {
    CacheRecord r{};
    CThumbnailData d;
    std::memcpy(r.data(), &d, sizeof d);
    return r;
}
}  // namespace

ThumbnailServer::ThumbnailServer() : m_Index("ThumbNail.tmb", thumbDefaults()) {
    // Built-in entries start as ready although their pictures are drawn later. They never enter
    // m_Cache, so the worker does not look at them and they carry no references.
    for (auto& d : m_Defaults) {
        d.isDefault = true;
        d.state = 3;
    }
}

ThumbnailServer::~ThumbnailServer() {
    // The worker has to end first, since it uses the entries that ClearCache deletes.
    StopWorker();
    ClearCache();
    m_bInit = false;
}

int ThumbnailServer::Init(int width, int height, bool startWorker) {
    // A second call returns 0 and changes nothing, not even the stored size.
    if (m_bInit) return 0;
    m_nWidth = width;
    m_nHeight = height;
    if (startWorker) {
        m_Worker.start(
            [this](hx::Event& stop) {
                RunCacheWorker(
                    stop, 10, [this] { ProcessRequest(); }, [this] { SweepUnused(); });
                // The worker empties the cache itself as it ends, so pointers still held elsewhere
                // dangle from then on. The destructor's own ClearCache covers a server run without
                // a worker.
                ClearCache();
            },
            "thumbnails");
    }
    m_bInit = true;
    return 0;
}

void ThumbnailServer::StopWorker() {
    // The worker may be inside a probe (bounded by the probe's own time-out):
    // wait for it rather than leave it touching a freed cache.
    m_Worker.finish(8000);
}

bool ThumbnailServer::CheckInit() const {
    if (m_bInit) return true;
    ShowProjectMessage("Server not initialized.\rInit Thumbnail Server first!",
                       "ThumbnailServer Error", 1);
    return false;
}

void ThumbnailServer::SetReadyHook(std::function<void()> hook) {
    // The worker copies the hook under this lock and calls the copy after letting go, so a
    // replaced hook may still run once more.
    std::lock_guard<std::mutex> l(m_HookLock);
    m_ReadyHook = std::move(hook);
}

CThumbnail* ThumbnailServer::GetThumbnail(const char* path, int64_t frame, int clipKind,
                                          bool missing) {
    if (!CheckInit()) return nullptr;
    // Drawn here, on the UI thread, before the worker may need one.
    (void)DefaultEntry(0);
    // These kinds need no file, so they are answered before path is checked and work with a null
    // path. The entries returned carry no reference, and ReleaseThumbnail ignores them.
    switch (clipKind) {
    case 0: return &DefaultEntry(0);
    case 2: return &DefaultEntry(1);
    case 9: return &DefaultEntry(6);
    case 13: return &DefaultEntry(2);
    case 11: return &DefaultEntry(5);
    default: break;
    }
    if (missing) return &DefaultEntry(9);
    if (!path) return nullptr;
    // Just kind 1 is told apart by frame. Frames 10 and 250 of one video are two entries, while a
    // still asked for with any frame shares the entry with key -1.
    const double key = clipKind == 1 ? static_cast<double>(frame) : -1.0;

    // These kinds have a ready-made JPEG named after the file, "a.b.fx" giving "a.b.jpg". It is
    // loaded right here, so the entry starts in state 3 and the worker passes it by. Each call
    // that finds the JPEG adds a new entry, without looking for an existing one.
    if (clipKind == 3 || clipKind == 6 || clipKind == 12) {
        char folder[kPathBufferSize] = {};
        GetEffectThumbsFolder(folder, sizeof folder);
        std::string stem = std::filesystem::path(path).filename().string();
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
        std::string file = folder;
        if (!file.empty() && file.back() != '/') file += '/';
        file += stem + ".jpg";
        QImage image;
        std::error_code ec;
        if (!stem.empty() && std::filesystem::is_regular_file(file, ec))
            image.load(QString::fromStdString(file));
        // Without a readable JPEG, kind 3 gets the FX picture and kinds 6 and 12 the DMX one.
        if (image.isNull()) return &DefaultEntry(clipKind == 3 ? 2 : 4);
        auto* entry = new CThumbnail;
        entry->frame = 0;
        entry->clipKind = clipKind;
        entry->picture = image;
        entry->state = 3;
        entry->refCount = 1;
        hx::CopyText(entry->path, path);
        ++m_nRequestCount;
        std::lock_guard<std::mutex> l(m_Cache.lock);
        m_Cache.items.push_back(entry);
        return entry;
    }

    // Held from the search to the insertion, so two callers cannot both miss and add the same path
    // and frame twice.
    std::lock_guard<std::mutex> l(m_Cache.lock);
    for (CThumbnail* e : m_Cache.items) {
        // Paths compare exactly: on this system two names differing in case
        // are two files.
        if (e->frame == key && std::strcmp(e->path, path) == 0) {
            ++m_nRequestCount;
            e->AddRef();
            return e;
        }
    }
    auto* entry = new CThumbnail;
    // A placeholder to show until the worker delivers. Kinds not named here have no picture until
    // then, and drawing them paints nothing.
    if (clipKind == 5)
        entry->picture = DefaultEntry(3).picture;
    else if (clipKind == 4)
        entry->picture = DefaultEntry(7).picture;
    else if (clipKind == 1)
        entry->picture = DefaultEntry(8).picture;
    entry->state = 1;
    entry->clipKind = clipKind;
    entry->frame = key;
    hx::CopyText(entry->path, path);
    entry->refCount = 1;
    // Raised under the cache's lock together with the insertion. ProcessRequest marks everything
    // as served under the same lock, so it cannot mark this request as done without having seen
    // the entry.
    ++m_nRequestCount;
    m_Cache.items.push_back(entry);
    return entry;
}

bool ThumbnailServer::InCache(const CThumbnail* entry) {
    return m_Cache.Contains(entry);
}

int ThumbnailServer::CacheSize() {
    return m_Cache.Size();
}

int ThumbnailServer::RetiredCount() {
    // m_Retired has no lock of its own; the cache's lock covers it.
    std::lock_guard<std::mutex> l(m_Cache.lock);
    return static_cast<int>(m_Retired.size());
}

int ThumbnailServer::DrawThumbnail(CThumbnail* entry, QPainter* painter, const QRect& rect,
                                   bool grey) {
    if (!CheckInit()) return -1;
    if (!entry || !painter) return -1;
    // Known by address: a holder may pass an entry the cache already freed.
    if (IsDefaultEntry(entry)) {
        entry->Draw(painter, rect, grey);
        return 0;
    }
    // Kept during the drawing, so that ReleaseThumbnail or RemoveFile on another thread cannot
    // delete the entry in the middle of it.
    std::lock_guard<std::mutex> l(m_Cache.lock);
    if (!m_Cache.ContainsLocked(entry)) return -1;
    entry->Draw(painter, rect, grey);
    return 0;
}

int ThumbnailServer::ReleaseThumbnail(CThumbnail** entry) {
    if (!entry) return -1;
    CThumbnail* e = *entry;
    *entry = nullptr;
    // Only an entry the cache still knows is read: after the cache was
    // cleared (its worker stopped) a late holder's pointer is dangling.
    if (!e || IsDefaultEntry(e)) return 0;
    std::lock_guard<std::mutex> l(m_Cache.lock);
    if (m_Cache.ContainsLocked(e)) {
        // The entry stays cached even at zero references, so a new request for it can reuse the
        // picture until the sweep takes it.
        e->Release();
    } else if (auto it = std::find(m_Retired.begin(), m_Retired.end(), e); it != m_Retired.end()) {
        // RemoveFile has already taken this entry out of the cache, so no sweep will find it and
        // the last holder frees it here.
        if (e->Release() == 0) {
            m_Retired.erase(it);
            delete e;
        }
    }
    return 0;
}

int ThumbnailServer::RemoveFile(const char* path, bool deleteFiles) {
    if (!path) return -1;
    int removed = 0;
    std::lock_guard<std::mutex> l(m_Cache.lock);
    for (auto it = m_Cache.items.begin(); it != m_Cache.items.end();) {
        CThumbnail* e = *it;
        if (std::strcmp(e->path, path) != 0) {
            ++it;
            continue;
        }
        // Done with or without deleteFiles: holders see no old picture, and an entry that stays
        // cached is in state 1 for the worker, woken by the counter below.
        e->Reset();
        ++m_nRequestCount;
        if (!deleteFiles) {
            ++it;
            continue;
        }
        std::error_code ec;
        std::filesystem::remove(GrabFileName(e->path, static_cast<int32_t>(e->frame)), ec);
        it = m_Cache.items.erase(it);
        ++removed;
        int refs;
        {
            // The braces matter: the entry's lock must be released before the delete below
            // destroys it along with the entry.
            std::lock_guard<std::mutex> el(e->lock);
            refs = e->refCount;
        }
        if (refs > 0)
            m_Retired.push_back(e);
        else
            delete e;
    }
    // Raised even when no entry matched the path.
    ++m_nModCount;
    return removed;
}

QImage ThumbnailServer::GetDefaultClipImage(int kind) const {
    // These kinds are numbered differently from GetThumbnail's: 5 here is index 7, IMAGE PREVIEW,
    // while there it starts as TITLE PREVIEW. Kind 10 and numbers out of range give a null image.
    static constexpr int kByKind[] = {0, 1, 2, 3, 4, 7, 8, 9, 10, 6};  // kinds 0..9
    if (kind == 12) return DefaultEntry(0).picture;
    if (kind == 11) return DefaultEntry(5).picture;
    if (kind < 0 || kind > 9) return {};
    return DefaultEntry(kByKind[kind]).picture;
}

std::string ThumbnailServer::GrabFileName(const std::string& mediaPath, int32_t frame) const {
    const std::string folder = m_Index.Folder();
    if (mediaPath.empty() || folder.empty()) return {};
    char tail[32];
    // Frame 250 gives "_0000000250.jpg" and key -1 gives "_-000000001.jpg". No separator is put
    // between folder and stem.
    std::snprintf(tail, sizeof tail, "_%010ld.jpg", static_cast<long>(frame));
    return folder + CacheFileStem(mediaPath) + tail;
}

QImage ThumbnailServer::MakePicture(const std::string& path, int kind, double frame,
                                    bool* timedOut) {
    *timedOut = false;
    std::error_code ec;
    // Stills are decoded straight to the cache's height, 1920x1080 becoming 307x173. If the reader
    // fails, the code falls through to the grab file and the probe. Kinds other than 1 and 4
    // return null, which ProcessRequest replaces by the VIRTUAL CLIP picture.
    if (kind == 4) {
        if (!std::filesystem::exists(path, ec)) return {};
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.width() > 0 && size.height() > 0) {
            const int width = std::max(1, kPictureHeight * size.width() / size.height());
            reader.setScaledSize(QSize(width, kPictureHeight));
            QImage image = reader.read();
            if (!image.isNull()) return image.convertToFormat(QImage::Format_RGB32);
        }
    } else if (kind != 1) {
        return {};
    }
    const std::string grab = GrabFileName(path, static_cast<int32_t>(frame));
    // A grab file that exists but cannot be read is passed over, and the new grab is then saved
    // under the same name.
    if (!grab.empty() && std::filesystem::exists(grab, ec)) {
        QImage image(QString::fromStdString(grab));
        if (!image.isNull()) return image;
    }
    MediaFileInfo info;
    CTimecode tc;
    // Stills carry the key -1, so the probe is asked for the time of frame 0.
    tc.SetFrame(frame < 0 ? 0 : frame);
    info.dFrameValue = tc.GetMs();
    if (ProbeMediaFile(path.c_str(), &info, 1, false) != 0) return {};
    // A time-out is reported just when the probe succeeded without delivering an image. A failed
    // probe is final and is not tried again.
    if (!info.pGrabbedImage) {
        *timedOut = info.iGrabTimedOut != 0;
        return {};
    }
    const GrabbedImage& g = *info.pGrabbedImage;
    // QImage does not know the buffer's length, so one shorter than stride times height must be
    // refused before it is read. 720x576 with a stride of 2880 needs 1658880 bytes.
    if (g.width <= 0 || g.height <= 0 || g.pixels.size() < static_cast<size_t>(g.stride) * g.height)
        return {};
    const QImage full(g.pixels.data(), g.width, g.height, g.stride, QImage::Format_RGB32);
    QImage picture = toThumbHeight(full);
    if (!grab.empty()) picture.save(QString::fromStdString(grab), "JPG", 100);
    return picture;
}

void ThumbnailServer::ProcessRequest() {
    // Served catches up with requested when a scan finds nothing left to do, so three waiting
    // entries take three calls, and a fourth settles the counters.
    if (m_nServedCount.load() == m_nRequestCount.load()) return;
    CThumbnail* taken = nullptr;
    std::string path;
    int kind = 0;
    double frame = -1;
    {
        std::lock_guard<std::mutex> l(m_Cache.lock);
        for (CThumbnail* e : m_Cache.items) {
            std::lock_guard<std::mutex> el(e->lock);
            if (e->state == 1) {
                // State 2 keeps the entry from being picked again. Path, kind and frame are copied
                // because the entry may be deleted while MakePicture runs without the lock.
                e->state = 2;
                taken = e;
                path = e->path;
                kind = e->clipKind;
                frame = e->frame;
                break;
            }
        }
        if (!taken) {
            m_nServedCount.store(m_nRequestCount.load());
            return;
        }
    }
    bool timedOut = false;
    QImage picture = MakePicture(path, kind, frame, &timedOut);
    {
        std::lock_guard<std::mutex> l(m_Cache.lock);
        // Checked by address, since the entry may have left the cache meanwhile; its picture is
        // then dropped.
        if (m_Cache.ContainsLocked(taken)) {
            std::lock_guard<std::mutex> el(taken->lock);
            // With a limit of 3, the first and second time-outs queue the entry again and the
            // third falls through to the VIRTUAL CLIP picture. A retry returns before the hook and
            // the change count, as nothing new can be shown.
            if (timedOut && ++taken->grabTries < kGrabTries) {
                // Back in the queue with the picture it shows now: a grab
                // that only ran out of time on a busy machine is no missing
                // picture.
                taken->state = 1;
                ++m_nRequestCount;
                return;
            }
            taken->picture = picture.isNull() ? DefaultEntry(9).picture : picture;
            taken->greyPicture = QImage();
            taken->state = 3;
        }
        ++m_nModCount;
    }
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> l(m_HookLock);
        hook = m_ReadyHook;
    }
    // Called with no lock held, so the hook may call back into the server.
    if (hook) hook();
}

CThumbnail& ThumbnailServer::DefaultEntry(int index) const {
    // The built-in pictures are drawn when first asked for, not at start:
    // a show without such clips never pays for them. The first asker is the
    // UI thread (GetThumbnail, GetDefaultClipImage); the worker only reaches
    // them for requests GetThumbnail queued, so it finds them made.
    std::call_once(m_DefaultsDrawn, [this] {
        for (int i = 0; i < kDefaultEntries; ++i)
            m_Defaults[i].picture = MakeDefaultPicture(kDefaults[i].resource);
    });
    // The index is not checked and must be 0 to 10.
    return m_Defaults[index];
}

bool ThumbnailServer::IsDefaultEntry(const CThumbnail* entry) const {
    // Compares addresses without reading the entry, so it also works for a pointer whose entry is
    // gone. The std function objects give a defined order for unrelated pointers, which the plain
    // operators do not.
    return std::greater_equal<const CThumbnail*>()(entry, &m_Defaults[0]) &&
        std::less<const CThumbnail*>()(entry, &m_Defaults[kDefaultEntries]);
}

void ThumbnailServer::SweepUnused() {
    m_Cache.Sweep(kSweepLimit);
}

void ThumbnailServer::ClearCache() {
    m_Cache.Clear();
    std::lock_guard<std::mutex> l(m_Cache.lock);
    // Freed even if still held. DrawThumbnail and ReleaseThumbnail look the address up first, so a
    // late holder's pointer is not read there.
    for (CThumbnail* e : m_Retired) delete e;
    m_Retired.clear();
}

int ThumbnailServer::SaveImageFile(const char* path, const void* pixels, int, int stride, int width,
                                   int height, int type) {
    if (!path || !pixels || width <= 0 || height <= 0 || stride < width * 4) return -1;
    std::string out = path;
    // A dot counts as an extension only after the last slash: "/a/pic.png" becomes "/a/pic", while
    // "/a.b/pic" stays whole.
    if (const size_t dot = out.rfind('.');
        dot != std::string::npos && out.find('/', dot) == std::string::npos)
        out.resize(dot);
    const char* ext = "bmp";
    switch (type) {
    case 1: ext = "jpg"; break;
    case 2: ext = "gif"; break;
    case 3: ext = "tif"; break;
    case 4: ext = "tga"; break;
    default: break;
    }
    out += std::string(".") + ext;
    // Qt's writers depend on the installed image plugins, so a known type can still give -1 here,
    // before any file is created.
    if (!QImageWriter::supportedImageFormats().contains(QByteArray(ext))) return -1;
    const QImage rows(static_cast<const uchar*>(pixels), width, height, stride,
                      QImage::Format_ARGB32);
    // The rows arrive bottom first, so they are flipped into a new image and the caller's buffer
    // stays as it was.
    QImage image = rows.mirrored(false, true);
    QImageWriter writer(QString::fromStdString(out), ext);
    writer.setQuality(100);
    return writer.write(image) ? 0 : -1;
}
