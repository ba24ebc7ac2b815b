// The VU meter panels and view: titles, widths, gain texts, fader-to-channel
// wiring, the sampling decay and the display's choice of record, bars drawn
// from levels (also out of range), and the workers handing levels to the UI.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <cstdlib>
#include <map>
#include <mutex>

#include "app/vu/VuMeterView.h"
#include "app/vu/VuPanels.h"
#include "app/model/Project.h"
#include "common/kit/BitmapSlider.h"
#include "common/kit/KitMessages.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "vu_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A level source with fixed readings that records the gains it is given
// (the workers read it while the test changes it).
class MeterLevels : public VuLevelSource {
public:
    bool ReadTransport(VuTransport* out) override {
        std::lock_guard g(lock);
        *out = transport;
        return true;
    }
    int ReadTrackLevels(int32_t* levels, int tracks) override {
        std::lock_guard g(lock);
        int count = 0;
        for (const auto& [track, level] : trackLevels) {
            if (track >= tracks) continue;
            ++count;
            if (levels && level != 0) levels[track] = level;
        }
        return count;
    }
    bool ReadOutputLevels(int* levels, int channels, bool* saturated) override {
        std::lock_guard g(lock);
        for (int c = 0; c < channels; ++c) levels[c] = c < 16 ? outputLevels[c] : 0;
        *saturated = false;
        return true;
    }
    void ApplyGains(const int* values, int channels, bool) override {
        std::lock_guard g(lock);
        for (int c = 0; c < channels; ++c) gains[c] = values[c];
    }
    void SetTrackLevel(int track, int level) {
        std::lock_guard g(lock);
        trackLevels[track] = level;
    }
    void SetTransport(bool started, bool playing) {
        std::lock_guard g(lock);
        transport.started = started;
        transport.playing = playing;
    }

    std::mutex lock;
    VuTransport transport;
    std::map<int, int> trackLevels;
    std::map<int, int> gains;
    int outputLevels[16] = {};
};

class VuView : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        project = std::make_unique<CProject>();
        project->m_OutputMode.data.audioChannels = 2;
    }
    void TearDown() override { view.reset(); }
    // A timeline with the given track kinds, made the view's.
    void MakeView(std::initializer_list<int> kinds, int channels = 2) {
        project->m_OutputMode.data.audioChannels = static_cast<int8_t>(channels);
        auto* t = new CTimeline();
        for (int k : kinds) {
            auto* track = new CTrack();
            track->header.kind = k;
            track->header.volume = 20;
            t->tracks.Add(track);
        }
        project->AddTimeline(t);
        view = std::make_unique<CVUMeterView>(nullptr, project.get(), levels);
        view->resize(300, 220);
        view->show();
        view->OnInitialUpdate();
        view->SetTimeline(t);
    }
    std::unique_ptr<CProject> project;
    std::shared_ptr<MeterLevels> levels = std::make_shared<MeterLevels>();
    std::unique_ptr<CVUMeterView> view;
};

// The bar's pixels at column x from the bottom up: how many are lit (not
// the unlit half's black or dark red).
int LitHeight(const QImage& img, int x, const QRect& bar) {
    int lit = 0;
    for (int y = bar.bottom(); y >= bar.top(); --y) {
        const QColor c = img.pixelColor(x, y);
        if (c.green() > 60 || c.red() > 120) ++lit;
    }
    return lit;
}

}  // namespace

TEST_F(VuView, TwoChannelsWithoutAudioTracksShowOnePairPanel) {
    MakeView({1, 3});
    ASSERT_EQ(view->PairPanels().size(), 1u);
    EXPECT_EQ(view->PairPanels()[0]->Title(), QStringLiteral("M 1-2 "));
    EXPECT_TRUE(view->TrackPanels().empty());
    EXPECT_EQ(view->PreviewPanel(), nullptr);
    EXPECT_EQ(view->NaturalWidth(), 74);
    EXPECT_TRUE(view->ThreadsRunning());
}

TEST_F(VuView, ChannelCountsAreKeptWithinTwoAndSixteenAndTracksGetPanels) {
    MakeView({2, 1, 2}, 1);
    EXPECT_EQ(view->ChannelCount(), 2);
    ASSERT_EQ(view->TrackPanels().size(), 2u);
    EXPECT_EQ(view->TrackPanels()[1]->Title(), QStringLiteral("A2"));
    EXPECT_EQ(view->NaturalWidth(), 4 + 70 + 2 * 36);
    project->m_OutputMode.data.audioChannels = 40;
    view->ReloadFromProject(true);
    EXPECT_EQ(view->ChannelCount(), 16);
    EXPECT_EQ(view->PairPanels().size(), 8u);
}

TEST_F(VuView, PairFadersSetTheirOwnChannelsAndChangedGainsOnlyTheirs) {
    MakeView({}, 8);
    ASSERT_EQ(view->PairPanels().size(), 4u);
    // Pair 2's right fader moves: channel 5 follows, channel 4 keeps its gain.
    VUMeterDialog2C* pair = view->PairPanels()[2];
    pair->RightSlider()->SetPos(37);
    view->RebuildMeters(false);
    EXPECT_EQ(levels->gains[5], 37);
    EXPECT_EQ(levels->gains[4], 0);
    // The stored block keeps the sides after a reopen.
    view->ReloadFromProject(true);
    float l = -1, r = -1;
    view->PairPanels()[2]->GetGains(&l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 37);

    float gains[16] = {};
    int changed[16] = {};
    gains[5] = 64;
    gains[4] = 99;  // not flagged: must not be taken
    changed[5] = 1;
    EXPECT_EQ(view->SetChangedGains(gains, changed), 0);
    EXPECT_EQ(changed[5], 0);
    EXPECT_EQ(levels->gains[5], 64);
    EXPECT_EQ(levels->gains[4], 0);
    EXPECT_EQ(view->SetChangedGains(nullptr, changed), -1);
}

TEST_F(VuView, PausedSamplesDecayByAQuarterAndNeverStartedTakeNone) {
    MakeView({2});
    levels->SetTrackLevel(0, 80);
    view->DestroyMeters();  // the test runs the passes itself
    levels->SetTransport(false, false);
    view->SampleOnce();
    EXPECT_EQ(view->Queue().Count(), 0);
    levels->SetTransport(true, false);
    view->SampleOnce();
    EXPECT_EQ(view->Working().level[0], 80);
    levels->SetTrackLevel(0, 0);  // no new reading
    const int expected[] = {60, 45, 33, 24};
    for (int e : expected) {
        view->SampleOnce();
        EXPECT_EQ(view->Working().level[0], e);
    }
}

TEST_F(VuView, PlayingShowsTheRecordOfTheOutputFrameAndDropsOlderOnes) {
    MakeView({2});
    view->DestroyMeters();  // the test runs the passes itself
    levels->SetTransport(true, true);  // at frame 0, shown as frame 0
    VuLevelRecord old, now;
    old.position = -5;
    old.level[0] = 90;
    now.position = 0;
    now.level[0] = 30;
    view->Queue().Push(old);
    view->Queue().Push(now);
    view->DisplayOnce();
    EXPECT_EQ(view->Queue().Count(), 1);  // the chosen record stays queued
    VuLevelRecord head;
    ASSERT_TRUE(view->Queue().Peek(&head));
    EXPECT_EQ(head.level[0], 30);
}

TEST_F(VuView, WorkersHandLevelsToThePanelsOnTheUiThread) {
    MakeView({2});
    levels->SetTrackLevel(0, 55);
    {
        std::lock_guard g(levels->lock);
        levels->outputLevels[0] = 40;
        levels->outputLevels[1] = 70;
    }
    levels->SetTransport(true, false);
    view->RequestUpdate();
    QElapsedTimer t;
    t.start();
    // Wait for the display worker to deliver (a limit that only catches a hang).
    while (view->TrackPanels()[0]->Level() != 55.0f && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(view->TrackPanels()[0]->Level(), 55.0f);
    // What the operator sees, left in the test's output folder.
    QApplication::processEvents();
    if (const char* out = std::getenv("HALVEX_TEST_TMP"))
        view->grab().save(QString::fromLocal8Bit(out) + QStringLiteral("/trim-vu.png"));
    view->DestroyMeters();
}

TEST(VuPanels, GainTextsFollowTheFaderAndLinkedFadersMoveTogether) {
    App();
    QWidget parent;
    VUMeterDialog1C track(&parent);
    track.ShowInParent(&parent);
    const std::pair<int, const char*> cases[] = {
        {100, "---"}, {99, "-79"}, {20, "000"}, {0, "020"}};
    for (const auto& [pos, text] : cases) {
        track.SetGain(static_cast<float>(pos), 0);
        EXPECT_EQ(track.GainText(), QString::fromLatin1(text)) << pos;
    }
    track.SetGain(100, 7);  // a binding: the bottom shows its number
    EXPECT_EQ(track.GainText(), QStringLiteral("-80"));

    VUMeterDialog2C pair(&parent);
    pair.m_nOutputPair = 1;
    pair.ShowInParent(&parent);
    pair.SetGains(0, 100);
    EXPECT_EQ(pair.LeftText(), QStringLiteral("000"));
    EXPECT_EQ(pair.RightText(), QStringLiteral("-100"));
    pair.SetLinked(true);
    pair.RightSlider()->SetPos(42);
    QApplication::sendPostedEvents();  // the fader's move message
    hx::kit::PostKitMessage(&pair, hx::kit::kMsgSliderMoving, 1118, 42);
    QApplication::sendPostedEvents();
    float l = 0, r = 0;
    pair.GetGains(&l, &r);
    EXPECT_EQ(l, 42);
    EXPECT_EQ(r, 42);
}

TEST(VuPanels, BarsDrawTheirLevelAndClampLevelsOutOfRange) {
    App();
    // The bar in the middle of a white picture: nothing may be drawn outside it.
    const QRect bar(0, 50, 20, 100);
    auto draw = [&](float level, bool* outside = nullptr) {
        QImage img(20, 200, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        vu::DrawBar(p, bar, level);
        p.end();
        if (outside) {
            *outside = false;
            for (int y = 0; y < 200; ++y)
                if (!bar.contains(3, y) && img.pixel(3, y) != qRgb(255, 255, 255)) *outside = true;
        }
        return LitHeight(img, 3, bar);
    };
    EXPECT_EQ(draw(0), draw(-40));
    EXPECT_LT(draw(0), 20);  // only the unlit bar's dark red top
    EXPECT_NEAR(draw(50), 50 + draw(0) / 2, 20);
    EXPECT_GE(draw(100), 95);  // full but for the segment gaps
    bool outside = true;
    EXPECT_EQ(draw(250, &outside), draw(100));
    EXPECT_FALSE(outside);  // never past the bar
}
