// Timeline clip views over generated media: a video clip shows its first and
// last frame from the thumbnail cache, an audio clip its envelope from the
// waveform cache, and both say so while their entries are still being made.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>

#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "app/repository/tests/CacheTestSupport.h"
#include "app/timeline/ComponentBase.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timeline/TimelineLinks.h"
#include "common/core/Timecode.h"
#include "common/kit/KitTheme.h"
#include "common/media/tests/TestMedia.h"
#include "common/settings/ConfigStore.h"

namespace fs = std::filesystem;
using cache_test::scratch;

namespace {

class ClipViewPreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media() = scratch("clip-preview-media");
        // Two seconds of red, then two of blue: the first and the last frame differ.
        media_test::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=25:d=2", "-f", "lavfi",
                            "-i", "color=c=blue:s=160x120:r=25:d=2", "-filter_complex",
                            "[0][1]concat=n=2:v=1", "-c:v", "mjpeg", "-q:v", "2",
                            (media() / "redblue.avi").string()});
        cache_test::writeSineWav(media() / "tone.wav", 2.0, 1000, 30000, 30000);
    }
    static fs::path& media() {
        static fs::path p;
        return p;
    }
    void SetUp() override {
        tmp = scratch("clip-preview-cache");
        g_ConfigStore.mainConfig.iEnablePicons = 1;
        g_ConfigStore.mainConfig.iEnableWaveForm = 1;
        owner.resize(600, 60);
    }
    static void setClip(CComponentBase& view, int kind, const fs::path& file, double ms) {
        CComponent c;
        c.header.kind = kind;
        std::snprintf(c.header.mediaPath, sizeof c.header.mediaPath, "%s", file.c_str());
        std::snprintf(c.header.name, sizeof c.header.name, "%s", file.filename().c_str());
        c.header.mediaIn = 0;
        c.header.timelineStart = 0;
        c.header.timelineEnd = ms;
        c.header.mediaLength = ms;
        c.header.fileDuration = ms;
        c.header.speed = 1;
        view.SetComponent(&c);
        // 4 px per frame at 25 fps: the whole clip fills 100 px a second.
        view.SetScale(0, 4.0f);
        view.Place(0, 0, static_cast<int>(ms / 10), 60, 0);
        view.Show();
    }
    // Keeps a painted view for the eye (the test's scratch folder).
    static void keep(const QImage& image, const char* name) {
        const char* dir = std::getenv("HALVEX_TEST_TMP");
        image.save(QString::fromStdString((fs::path(dir ? dir : "/tmp") / name).string()));
    }
    QImage paint(CComponentBase& view) {
        QImage image(600, 60, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        view.PaintAt(&p);
        return image;
    }
    fs::path tmp;
    QWidget owner;
};

TEST_F(ClipViewPreview, VideoClipOnATrackShowsItsFirstAndLastFramesAndGivesThemBack) {
    ThumbnailServer thumbs;
    thumbs.SetFolder(tmp.string().c_str());
    ASSERT_EQ(thumbs.Init(720, 576, false), 0);  // the test drives the worker
    DefaultFrameRate = 25.0;
    // A video track row over the owner, with the clip from 0 to 4 s.
    hx::tl::TimelineLinks links;
    links.thumbnails = &thumbs;
    auto row = std::make_unique<CTimelineVideoTrack>(&owner);
    row->UseLinks(&links);
    CTrack track;
    track.header.kind = 1;
    CComponent clip;
    CComponentBase* view = nullptr;
    {
        auto probe = CreateClipView(kClipVideo, nullptr);
        setClip(*probe, kClipVideo, media() / "redblue.avi", 4000);
        probe->GetComponent(&clip);
    }
    auto* copy = new CComponent();
    copy->CopyFrom(clip);
    track.clips.Add(copy);
    row->Place(0, 0, 600, 60, 0);
    row->Show();
    row->SetTrackData(&track, true);
    row->SetZoom(8, 0);
    ASSERT_EQ(row->ClipViewCount(), 1);
    view = row->ClipViewAt(0);
    auto paintRow = [&] {
        QImage image(600, 60, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        row->Paint(&p, nullptr, nullptr);
        return image;
    };
    paintRow();
    CThumbnail* first = view->preview.Picture(0);
    CThumbnail* last = view->preview.Picture(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(first, last);  // two frames of a video, two entries
    for (int i = 0;
         i < 20 && (thumbs.GetThumbnailState(first) != 3 || thumbs.GetThumbnailState(last) != 3);
         ++i)
        thumbs.ProcessRequest();
    ASSERT_EQ(thumbs.GetThumbnailState(first), 3);
    ASSERT_EQ(thumbs.GetThumbnailState(last), 3);
    QImage image;
    for (int i = 0; i < 3; ++i) image = paintRow();
    // Painting again asks for nothing new: one reference each.
    EXPECT_EQ(view->preview.Picture(0), first);
    EXPECT_EQ(first->refCount, 1);
    EXPECT_EQ(last->refCount, 1);
    // The first box sits at the clip's left end, the second at its right end.
    const KitRect r = view->Rect();
    const int pw = (r.height()) * 280 / 162;
    const int y = r.top + r.height() / 2;
    const QColor left = image.pixelColor(r.left + 2 + pw / 2, y);
    const QColor right = image.pixelColor(r.right - pw / 2, y);
    EXPECT_GT(left.red(), 180) << left.name().toStdString();
    EXPECT_LT(left.blue(), 80) << left.name().toStdString();
    EXPECT_GT(right.blue(), 180) << right.name().toStdString();
    EXPECT_LT(right.red(), 80) << right.name().toStdString();
    keep(image, "timeline-video-clip.png");

    // A trim moves the first box to another frame: the old entry is given back.
    clip.header.mediaIn = 2400;
    clip.header.timelineEnd = 1600;
    view->SetComponent(&clip);
    paintRow();
    EXPECT_NE(view->preview.Picture(0), first);
    EXPECT_EQ(first->refCount, 0);
    row.reset();
    EXPECT_EQ(last->refCount, 0);
}

TEST_F(ClipViewPreview, AudioClipShowsTheBuildProgressThenItsEnvelope) {
    WaveFormServer waves;
    waves.SetFolder(tmp.string().c_str());
    ASSERT_EQ(waves.Init(false), 0);  // the test drives the builds
    hx::tl::TimelineLinks links;
    links.waveforms = &waves;
    auto view = CreateClipView(kClipAudio, &owner);
    view->UseLinks(&links);
    setClip(*view, kClipAudio, media() / "tone.wav", 2000);
    const QColor wave = hx::kit::theme(ThemeColor::COLOR_WAVEFORM);
    auto count = [&](const QImage& image, int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < 60; ++y)
                if (image.pixelColor(x, y) == wave) ++n;
        return n;
    };
    const QImage loading = paint(*view);
    CWaveForm* entry = view->preview.Wave();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ClipPreview::WaveNote(entry), ClipPreview::LoadingText());
    entry->progress = 42;
    EXPECT_EQ(ClipPreview::WaveNote(entry), " 42%");
    const QImage building = paint(*view);
    EXPECT_GT(count(building, 0, 60), 0);  // the percentage, in the envelope colour
    EXPECT_NE(building, loading);

    for (int i = 0; i < 20 && waves.GetWaveFormState(entry) != 3; ++i) waves.ProcessRequest();
    ASSERT_EQ(waves.GetWaveFormState(entry), 3);
    const QImage drawn = paint(*view);
    // A full-scale tone: every column of the clip spans most of the height.
    int columns = 0;
    for (int x = 20; x < 180; ++x) {
        int n = 0;
        for (int y = 0; y < 60; ++y)
            if (drawn.pixelColor(x, y) == wave) ++n;
        if (n > 25) ++columns;
    }
    EXPECT_GT(columns, 140);
    keep(building, "timeline-audio-clip-building.png");
    keep(drawn, "timeline-audio-clip.png");
    EXPECT_EQ(count(drawn, 200, 600), 0);  // nothing beyond the clip

    // Handed another cache, the view gives its entry back to the one it
    // came from and asks the new one.
    WaveFormServer other;
    other.SetFolder(tmp.string().c_str());
    ASSERT_EQ(other.Init(false), 0);
    links.waveforms = &other;
    paint(*view);
    EXPECT_EQ(entry->refCount, 0);
    EXPECT_NE(view->preview.Wave(), nullptr);
    EXPECT_NE(view->preview.Wave(), entry);
    view.reset();
}

}  // namespace
