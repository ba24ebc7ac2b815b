// The clip information dialog and its two small dialogs, through their widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>

#include "app/clipui/ClipInfoDialog.h"
#include "common/core/Timecode.h"

namespace hx::clipui {
namespace {

// The suite's other tests may have made the application already.
void EnsureInfoApp() {
    // QApplication keeps references to argc and argv for its whole life, so both are static. The
    // application object is never deleted and stays for the tests that follow.
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "clipui_info_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Each test starts from this video clip, lying from 4000 to 14000 ms on the timeline. At 25 frames
// per second that is 10 seconds or 250 frames, the numbers the tests expect to see.
struct InfoFixture : ::testing::Test {
    void SetUp() override {
        EnsureInfoApp();
        DefaultFrameRate = 25.0;
        clip.header.kind = kClipVideo;
        std::snprintf(clip.header.mediaPath, sizeof clip.header.mediaPath, "%s",
                      "/media/show 1/intro.final.mov");
        std::snprintf(clip.header.name, sizeof clip.header.name, "%s", "Intro");
        clip.header.timelineStart = 4000;
        clip.header.timelineEnd = 14000;
        // One frame before the start of the media (40 ms at 25 frames per second), so that the
        // handling of a negative trim in is exercised.
        clip.header.mediaIn = -40;
        clip.header.mediaLength = 10000;
        clip.header.speed = 1.0f;
        clip.header.width = 1920;
        clip.header.height = 1080;
    }
    // Null when the id belongs to something other than a line edit; the tests use the result
    // unchecked, so pass ids of edit fields.
    static QLineEdit* Edit(ClipInfoDialog& d, int id) {
        return qobject_cast<QLineEdit*>(d.GetDlgItem(id));
    }
    CComponent clip;
};

TEST_F(InfoFixture, ShowsTheClipAndWritesOnlyTheEditsBack) {
    ClipInfoDialog d(nullptr, &clip);
    // One hour: the start is shown as 4000 + 3600000 = 3604000 ms, which is 01:00:04:00.
    d.m_nReferenceMs = 3600000;
    d.show();
    EXPECT_EQ(d.Value(1117), "MOV");
    EXPECT_EQ(d.Value(1158), "1920 x 1080");
    EXPECT_EQ(d.Value(1169), "00:00:00:00");  // a negative trim in is shown as 0
    EXPECT_EQ(d.Value(1175), "01:00:04:00");  // start moves with the reference time
    EXPECT_EQ(d.Value(1033), "00:00:10:00");  // the duration does not
    EXPECT_EQ(d.Value(1178), "250");
    EXPECT_EQ(d.Value(1142), "--");
    Edit(d, 1160)->setText(QStringLiteral("Opening"));
    Edit(d, 1162)->setText(QString(150, QLatin1Char('t')));
    qobject_cast<QAbstractButton*>(d.GetDlgItem(1))->click();
    EXPECT_STREQ(clip.header.name, "Opening");
    EXPECT_EQ(std::strlen(clip.header.reelName), 99u);  // cut to the field
    EXPECT_DOUBLE_EQ(clip.header.mediaIn, 0);  // written back as 0
    // The hour of reference time belongs to the display and must not be added to the stored start.
    EXPECT_DOUBLE_EQ(clip.header.timelineStart, 4000);
}

TEST_F(InfoFixture, CancelLeavesTheClipAlone) {
    ClipInfoDialog d(nullptr, &clip);
    d.show();
    Edit(d, 1160)->setText(QStringLiteral("Other"));
    qobject_cast<QAbstractButton*>(d.GetDlgItem(2))->click();
    EXPECT_STREQ(clip.header.name, "Intro");
}

TEST_F(InfoFixture, AspectRatioWithAZeroSideIsCleared) {
    ClipInfoDialog d(nullptr, &clip);
    struct Case {
        int x, y;
        const char* shown;
    } cases[] = {{16, 9, "16/9"}, {16, 0, "--"}};
    // The order matters: 16/9 first stores a real ratio, so the zeros checked after the loop prove
    // that 16/0 cleared it.
    for (const Case& c : cases) {
        // Stands in for running the inner dialog: it sets the values a user would enter and
        // returns 1, the result for OK.
        d.runModal = [&](CCustomDialog& inner, const std::string& name) {
            EXPECT_EQ(name, "clip-aspect-ratio");
            auto* a = dynamic_cast<ClipAspectRatioDialog*>(&inner);
            a->m_nX = c.x;
            a->m_nY = c.y;
            return 1;
        };
        d.OnAspectRatio();
        EXPECT_EQ(d.Value(1142), c.shown) << c.x << "/" << c.y;
    }
    // The unary plus makes a plain int of the field, so the macro compares a value and does not
    // bind a reference to the field itself.
    EXPECT_EQ(+d.m_Clip.header.aspectX, 0);
    EXPECT_EQ(+d.m_Clip.header.aspectY, 0);
}

TEST_F(InfoFixture, GoToRevealsThePathAsOneArgumentExceptForEffectLayers) {
    std::vector<std::string> revealed;
    auto saved = RevealFileHook();
    RevealFileHook() = [&](const std::string& p) {
        revealed.push_back(p);
        return true;
    };
    {
        ClipInfoDialog d(nullptr, &clip);
        d.show();
        qobject_cast<QAbstractButton*>(d.GetDlgItem(3))->click();
    }
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], "/media/show 1/intro.final.mov");
    // The same click on an effect layer must reveal nothing, so the count stays at the one path
    // from before.
    clip.header.kind = kClipEffectLayer;
    ClipInfoDialog layer(nullptr, &clip);
    layer.show();
    qobject_cast<QAbstractButton*>(layer.GetDlgItem(3))->click();
    EXPECT_EQ(revealed.size(), 1u);
    for (int id : {1164, 1158, 1141, 1142}) EXPECT_EQ(layer.Value(id), "As Project") << id;
    // The lambda refers to the local vector, so the earlier hook is put back before that vector
    // goes.
    RevealFileHook() = saved;
}

TEST_F(InfoFixture, ClipWithoutMediaKeepsItsTitleAndShowsNoType) {
    clip.header.kind = kClipDmx;
    clip.header.mediaPath[0] = 0;
    ClipInfoDialog d(nullptr, &clip);
    d.show();
    EXPECT_EQ(d.Value(1117), "");
    EXPECT_EQ(d.Value(1160), "Intro");
    // OK writes the fields back even though nothing was edited, so the title has to survive the
    // round trip.
    qobject_cast<QAbstractButton*>(d.GetDlgItem(1))->click();
    EXPECT_STREQ(clip.header.name, "Intro");
}

}  // namespace
}  // namespace hx::clipui
