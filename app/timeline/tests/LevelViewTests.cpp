// The audio, DMX, firework and effect-edit clip views: what they paint, read
// by pixel, and how the mouse edits their envelopes (offscreen).
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/media/WaveFormServer.h"
#include "app/timeline/ComponentAudio.h"
#include "app/timeline/ClipMenus.h"
#include "app/timeline/ComponentDmx.h"
#include "app/timeline/ComponentEffect.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "app/timelinecore/levels/LevelCommands.h"
#include "app/timelinecore/levels/LevelDrag.h"
#include "app/timeline/tests/TimelineTestSupport.h"
#include "common/core/ProgramFolders.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"

namespace {

using hx::lv::LevelDrag;

// Bases are constructed in the order they are listed, so naming this one before QWidget in Owner
// has the application running before the widget is made.
struct AppFirst {
    AppFirst() { tltest::app(); }
};

// The window that owns the views: it records the commands they send.
class Owner : private AppFirst, public QWidget, public hx::CommandTarget {
public:
    Owner() {
        // Only these ids reach sent, in the order they arrive; the tests compare whole lists, so a
        // missing, extra or swapped command among them fails.
        for (int id : {32943, 32944, 32945, 32946, 32947, 32951, 32952, 33054})
            onCommand(id, [this, id] { sent.push_back(id); });
        resize(800, 200);
    }
    std::vector<int> sent;
};

using tltest::SetEnvelope;

// Builds a placed and shown view on a fresh clip of the given kind and length, at one pixel a
// frame. The clip made here is freed on return, so tests change the view's own v->clip.
template <class View>
std::unique_ptr<View> MakeView(Owner* owner, int kind, double ms, int width, int height) {
    tltest::app();
    auto v = std::make_unique<View>(owner);
    std::unique_ptr<CComponent> clip(tltest::MakeClip(kind, 0, ms));
    clip->header.fileDuration = ms;
    // DMX levels run to 255, those of the other kinds to 100.
    clip->header.levelMaximum = kind == kClipDmx ? 255.0f : 100.0f;
    v->SetComponent(clip.get());
    v->Place(0, 0, width, height, 0);
    v->Show();
    v->SetScale(0, 1.0f);
    return v;
}

QImage Blank(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::black);
    return img;
}

// The first call creates the fixture and later calls add to that same one, so a clip gets one
// fixture with several channels. The group returned is the one just added.
CKeyGroup* AddChannel(CComponent& c, const char* name, float level) {
    if (c.fixtures.GetSize() == 0) c.fixtures.Add(new CFixture());
    CFixture* f = c.fixtures.GetAt(0);
    f->duration = 4000;
    f->AddChannel(name, 0.0f, 255.0f, level, level, 0, 255);
    return f->keyGroups.GetAt(f->keyGroups.GetSize() - 1);
}

// RGB and white levels appear as colour values directly, while CMY subtracts: 100 on all three
// gives black and 0 gives white. Muting replaces the channel colour with grey, and a switch counts
// as on from 127, so 126 and 127 test both sides of that limit.
TEST(DmxPreview, FixtureChannelsColourThePictureBox) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, float>> channels;
        bool muted;
        QRgb corner;  // inside the box, outside its dimmer square
    } cases[] = {
        {"rgb", {{"COLOR R", 100}, {"COLOR G", 50}, {"COLOR B", 0}}, false, qRgb(100, 50, 0)},
        {"rgb muted",
         {{"COLOR R", 100}, {"COLOR G", 50}, {"COLOR B", 0}},
         true,
         qRgb(118, 118, 118)},
        {"cmy full", {{"COLOR C", 100}, {"COLOR M", 100}, {"COLOR Y", 100}}, false, qRgb(0, 0, 0)},
        {"cmy none", {{"COLOR C", 0}, {"COLOR M", 0}, {"COLOR Y", 0}}, false, qRgb(255, 255, 255)},
        {"white", {{"COLOR W", 200}}, false, qRgb(200, 200, 200)},
        {"switch off", {{"SWITCH", 126}}, false, qRgb(160, 100, 120)},
        {"switch on", {{"SWITCH", 127}}, false, qRgb(100, 160, 120)},
    };
    Owner owner;
    for (const Case& c : cases) {
        auto v = MakeView<CComponentDmx>(&owner, kClipDmx, 4000, 300, 42);
        for (auto [name, level] : c.channels) AddChannel(v->clip, name, level);
        v->trackMuted = c.muted ? 1 : 0;
        QImage img = Blank(80, 50);
        QPainter p(&img);
        const int64_t t = 1000;
        v->PaintPictureArea(&p, QRect(0, 0, 64, 40), 2, &t);
        p.end();
        EXPECT_EQ(img.pixel(3, 3), c.corner) << c.what;
        // A switch also has a dot at the centre of the 64 by 40 box, (32, 20): red when off, green
        // when on.
        if (c.channels[0].first == std::string("SWITCH")) {
            const QRgb dot = c.channels[0].second < 127 ? qRgb(210, 0, 0) : qRgb(0, 210, 0);
            EXPECT_EQ(img.pixel(32, 20), dot) << c.what;
        }
    }
}

TEST(DmxPreview, PanAndTiltAtTheMiddlePutTheDotInTheCentre) {
    Owner owner;
    // 127 is the middle of 0 to 255. The run with 255 is the counter-case: the dot must have left
    // the centre, which shows that the pixel checked does depend on tilt.
    for (float tilt : {127.0f, 255.0f}) {
        auto v = MakeView<CComponentDmx>(&owner, kClipDmx, 4000, 300, 42);
        AddChannel(v->clip, "PAN", 127);
        AddChannel(v->clip, "TILT", tilt);
        QImage img = Blank(80, 50);
        QPainter p(&img);
        v->PaintPictureArea(&p, QRect(0, 0, 60, 40), 0, nullptr);
        p.end();
        // Beside the cross lines, inside the dot when it is centred.
        const QRgb beside = img.pixel(30 + 2, 20 + 2);
        // Comparing the two truths covers both runs: grey is required at 127 and forbidden at 255.
        EXPECT_EQ(beside == qRgb(64, 64, 64), tilt == 127.0f) << tilt;
    }
}

TEST(DmxView, ARunningDimmerEffectIsDrawnOverTheEnvelope) {
    Owner owner;
    // The run without the effect shows that the wave colour hardly occurs in the plain envelope,
    // so the count in the other run comes from the effect.
    for (bool on : {false, true}) {
        auto v = MakeView<CComponentDmx>(&owner, kClipDmx, 4000, 400, 60);
        auto* f = new CFixture();
        f->kind = 11;
        f->effectOn = on ? 1 : 0;
        f->effectBpm = 60;  // one cycle a second: four across the clip
        f->effectShape = 1;  // square
        f->duration = 4000;
        f->AddChannel("MAIN CHANNEL", 0.0f, 100.0f, 100.0f, 100.0f, 0, 255);
        v->clip.fixtures.Add(f);
        QImage img = Blank(400, 60);
        QPainter p(&img);
        v->PaintLevels(&p);
        p.end();
        int wave = 0;
        for (int x = 0; x < 400; ++x)
            for (int y = 0; y < 60; ++y) wave += img.pixel(x, y) == qRgb(219, 219, 219) ? 1 : 0;
        // The limit of 100 pixels leaves room for stray matches and does not tie the test to the
        // exact shape of the wave.
        EXPECT_EQ(wave > 100, on) << wave;
    }
}

TEST(FireworkView, TheIgnitionLineLiesTheDelayRightOfTheEdge) {
    Owner owner;
    auto v = MakeView<CComponentFirework>(&owner, kClipFirework, 10000, 400, 40);
    hx::lv::SetFireworkIgnitionDelay(v->clip, 2.0f);
    v->SetScale(0, 0.5f);
    QImage img = Blank(400, 40);
    QPainter p(&img);
    v->PaintLevels(&p);
    p.end();
    // 2 s = 50 frames at 25 fps, half a pixel each, after the one-pixel edge.
    EXPECT_EQ(img.pixel(26, 20), qRgb(255, 90, 90));
    // Four pixels further right is still black, so what was found is a narrow line and not a
    // filled area.
    EXPECT_EQ(img.pixel(30, 20), qRgb(0, 0, 0));
}

class AudioView : public ::testing::Test {
protected:
    void SetUp() override {
        // The drag record and the keep-selection flag outlive a view, so they are reset here;
        // otherwise one test's drag would carry over into the next.
        LevelDrag() = {};
        hx::lv::KeepLevelSelection() = 0;
        // 100 frames over 400 px; the envelope axis 98 px high.
        view = MakeView<CComponentAudio>(&owner, kClipAudio, 4000, 400, 100);
        view->SetScale(0, 4.0f);
        view->SetSelectState(1);
    }
    CLevelPointList& Points() { return view->clip.levels; }

    // Declared before view, so it is destroyed after it: the view was built with a pointer to this
    // owner.
    Owner owner;
    std::unique_ptr<CComponentAudio> view;
};

TEST_F(AudioView, DoubleClickOnTheLineAddsAPointAndGrabsIt) {
    SetEnvelope(Points(), 4000, 50);
    // The envelope's axis has level 0 at y 98 and 100 at y 0, so level 50 lies at 98 - 49 = 49.
    const int y = static_cast<int>(98 - 98 / 100.0 * 50);
    view->OnLButtonDblClk(0, {200, y});
    ASSERT_EQ(Points().GetSize(), 3);
    const CLevelPoint* added = Points().GetAt(1);
    // x 200 at 4 pixels a frame is frame 50, or 2000 ms at 25 fps. The tolerance of 80 ms is two
    // frames.
    EXPECT_NEAR(added->time, 2000, 80);
    EXPECT_NEAR(added->level, 50, 2);
    EXPECT_TRUE(IsLevelPointSelected(*added));
    EXPECT_EQ(owner.sent, (std::vector<int>{32951, 32943, 33054, 32945}));
    // The copy of the clip being edited must hold the new point as well, not just the view's clip.
    EXPECT_EQ(hx::lv::EditedClipCopy().levels.GetSize(), 3);
}

TEST_F(AudioView, DoubleClickOnAnAnchorKeepsIt) {
    SetEnvelope(Points(), 4000, 50);
    const int y = static_cast<int>(98 - 98 / 100.0 * 50);
    // x 2 falls on the handle of the start anchor, so no point is added, and the commands differ
    // from those of an added point: 32952 and 32944, without 32945.
    view->OnLButtonDblClk(0, {2, y});
    EXPECT_EQ(Points().GetSize(), 2);
    EXPECT_EQ(owner.sent, (std::vector<int>{32952, 32944, 33054}));
}

// The point at 1000 ms is asked to go 35 frames, or 1400 ms, to 2400 ms. Its neighbour at 2000 ms
// stops it one frame of 40 ms earlier, at 1960 ms. The level still moves by the full 20, from 50
// to 70.
TEST_F(AudioView, DraggedPointsStopAFrameBeforeTheirNeighboursAndAltKeepsTheTime) {
    SetEnvelope(Points(), 4000, 50, {{1000, 50}, {2000, 50}});
    // Marks the point as selected; index 0 is the start anchor, so index 1 is the point at 1000
    // ms.
    Points().GetAt(1)->runtimeByte = 1;
    auto& drag = LevelDrag();
    drag.anchorFrame = 25;
    drag.cursorFrame = 60;  // 35 frames right: past the neighbour at 2000 ms
    drag.levelStart = 50;
    drag.levelCurrent = 70;
    view->MoveSelectedLevelPoints();
    EXPECT_EQ(Points().GetAt(1)->time, 2000 - 40);
    EXPECT_FLOAT_EQ(Points().GetAt(1)->level, 70);
    // Alt held: a move in the drag takes the level only.
    view->Shared().editState.store(hx::tl::kEditLevel);
    // No button press began this drag, so the test sets up the edit state and the edited copy
    // itself.
    hx::lv::EditedClipCopy().CopyFrom(view->clip);
    view->OnMouseMove(hx::lv::kMkAlt, {10, 10});
    EXPECT_EQ(drag.cursorFrame, 60);
    // y 10 stands for a level of about 90, (98 - 10) / 0.98, so the level followed the mouse while
    // the frame stayed at 60.
    EXPECT_GT(drag.levelCurrent, 80);
}

TEST_F(AudioView, TheEnvelopeIsDrawnWithHandlesOverTheBody) {
    SetEnvelope(Points(), 4000, 80, {{2000, 20}});
    QImage img = Blank(400, 100);
    QPainter p(&img);
    view->PaintLevels(&p);
    p.end();
    const QRgb line = hx::kit::theme(ThemeColor::SFONDO_WINDOW_LOW).rgb();
    // Halfway down the first segment, and the green start handle.
    const int y80 = static_cast<int>(98 - 98 / 100.0 * 80),
              y20 = static_cast<int>(98 - 98 / 100.0 * 20);
    // Level 80 lies at y 19 and level 20 at y 78, so the line passes about y 48 halfway along the
    // first segment, near x 100.
    const int mid = (y80 + y20) / 2;
    bool onLine = false;
    // Searching five rows allows for rounding and for the slope of the line.
    for (int y = mid - 2; y <= mid + 2; ++y) onLine = onLine || img.pixel(101, y) == line;
    EXPECT_TRUE(onLine);
    EXPECT_EQ(img.pixel(2, y80), qRgb(90, 255, 90));
}

TEST(EffectEditView, APressOnASelectedPointKeepsTheOthersAndTheMenuIsTheEnvelopes) {
    Owner owner;
    auto v = MakeView<CComponentEffectEdit>(&owner, kClipEditableEffect, 4000, 400, 100);
    v->SetScale(0, 4.0f);
    v->SetSelectState(1);
    SetEnvelope(v->clip.levels, 4000, 50, {{1000, 50}, {2000, 50}});
    v->clip.levels.GetAt(1)->runtimeByte = 1;
    v->clip.levels.GetAt(2)->runtimeByte = 1;
    const int y = static_cast<int>(98 - 98 / 100.0 * 50);
    // The point at 1000 ms is frame 25, so x 100; two pixels more is still on its handle. As it is
    // already selected, the press must not reduce the selection to this point alone.
    v->OnLButtonDown(0, {100 + 2, y});
    EXPECT_TRUE(IsLevelPointSelected(*v->clip.levels.GetAt(1)));
    EXPECT_TRUE(IsLevelPointSelected(*v->clip.levels.GetAt(2)));
    EXPECT_EQ(owner.sent, std::vector<int>{32945});
    // Owned by the test although it gets a parent: the menu is destroyed before owner, and Qt then
    // takes it off the parent's list.
    std::unique_ptr<QMenu> menu(v->CreateContextMenu(&owner));
    std::vector<int> ids;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) ids.push_back(a->data().toInt());
    // The order counts as well as the ids; separators carry no command and were skipped.
    EXPECT_EQ(ids, (std::vector<int>{32958, 32967, 32961, 32959}));
}

// A 2 s tone that swells and fades, as the waveform cache holds it: 100
// min/max points a second.
void FillToneWaveform(CWaveForm& w) {
    w.header.channels = 1;
    w.header.bits = 16;
    w.header.pointsPerSecond = 100;
    // 400 pairs at 100 a second last 4 s, the length of the fixture's clip. The swell is greatest
    // at pair 200, and the ripple stays between 0.5 and 1, so a peak never exceeds 32000 and fits
    // 16 bits.
    for (int i = 0; i < 400; ++i) {
        const double swell = std::sin(3.14159 * i / 400.0);
        const double ripple = 0.75 + 0.25 * std::sin(i * 0.9);
        const auto peak = static_cast<int16_t>(32000 * swell * ripple);
        w.data.push_back(static_cast<int16_t>(-peak));
        w.data.push_back(peak);
    }
    // Each value takes two bytes: 400 pairs are 800 values, so 1600 bytes.
    w.dataBytes = static_cast<int>(w.data.size() * 2);
    w.m_bHasData = true;
}

TEST_F(AudioView, TheEnvelopeLiesOverTheWaveformOfATone) {
    view->clip.header.fileDuration = view->clip.header.mediaLength = 4000;
    SetEnvelope(Points(), 4000, 80, {{1000, 100}, {3000, 30}});
    Points().GetAt(1)->runtimeByte = 1;
    QImage img(400, 100, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    // The order of painting is what is tested: body first, then the waveform, then the envelope,
    // each over the one before.
    view->PaintAt(&p);
    CWaveForm tone;
    FillToneWaveform(tone);
    WaveDrawParams w;
    w.painter = &p;
    w.area = QRect(0, 0, 400, 100);
    w.range = QRect(0, 0, 400, 100);
    // One waveform point falls on each pixel, so x 200 shows pair 200, where the tone is loudest.
    w.pixelsPerSecond = 100;  // 4 px a frame at 25 fps
    ASSERT_EQ(tone.Draw(w), 0);
    view->PaintLevels(&p);
    p.end();
    const QRgb wave = hx::kit::theme(ThemeColor::COLOR_WAVEFORM).rgb();
    const QRgb line = hx::kit::theme(ThemeColor::SFONDO_WINDOW_LOW).rgb();
    // The tone's peak in the middle; the envelope crosses it on its segment
    // from 100 at 1 s down to 30 at 3 s.
    EXPECT_EQ(img.pixel(200, 50), wave);
    // 2 s is halfway between 100 at 1 s and 30 at 3 s, so the level there is 65 and y is 34.
    const int y = static_cast<int>(98 - 98 / 100.0 * 65);
    bool onLine = false;
    for (int dy = -2; dy <= 2; ++dy) onLine = onLine || img.pixel(202, y + dy) == line;
    EXPECT_TRUE(onLine);
    // The selected handle at 1 s is ringed in red.
    bool ringed = false;
    // The point at level 100 sits at y 0, so its ring is looked for three rows below, across x 96
    // to 108.
    for (int dx = -6; dx <= 6; ++dx)
        ringed = ringed || img.pixel(102 + dx, 0 + 3) == qRgb(255, 90, 90);
    EXPECT_TRUE(ringed);
    // With this variable set, the picture is also saved, at twice the size, for looking at; no
    // check depends on it. The folder is created first because saving an image does not create
    // one.
    if (const char* shots = std::getenv("HALVEX_SHOTS")) {
        QDir().mkpath(QString::fromUtf8(shots));
        img.scaled(800, 200).save(QString::fromUtf8(shots) + QStringLiteral("/levels-audio.png"));
    }
}

}  // namespace
