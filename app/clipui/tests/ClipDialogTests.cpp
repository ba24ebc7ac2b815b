// The clip dialogs driven through their widgets under the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QTimer>

#include "DialogClick.h"
#include "app/clipui/ClipDialogParts.h"
#include "app/clipui/ClipEditDialogs.h"
#include "app/clipui/ClipOptionDialogs.h"
#include "app/clipui/ClipTimingDialogs.h"
#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "common/core/RegistryAccess.h"
#include "platform/ui/Dialogs.h"

namespace hx::clipui {
namespace {

// Serves both as the marker written by SetUp and as the fallback of a failed read, so a reset
// value and a missing one look the same to the tests.
constexpr uint32_t kUnset = 0xFFFFFFFFu;

uint32_t Stored(const char* sub, const char* value) {
    return Settings().ReadDword(std::string(kConfigKey) + "\\" + sub, value, kUnset);
}

// Finds a control by its id. The result is null if the id is unknown or the widget has another
// type, and the tests dereference it directly, so a wrong id ends in a crash and not in a failed
// check.
template <class T>
T* Item(CCustomDialog& d, int id) {
    return qobject_cast<T*>(d.GetDlgItem(id));
}

// QApplication keeps references to argc and argv, so they are static like the application itself.
// Only one may exist at a time; it is created on first use, shared by all tests and not destroyed.
QApplication& App() {
    static int argc = 1;
    static char name[] = "clipui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Gives each test a running application, a settings store with the values it checks reset, and
// scripted message boxes. The store outlives a single test, so without the reset one test would
// see what another had saved.
class ClipDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // Every value a test reads back starts as "not stored".
        CRegistryAccess r = Settings();
        const std::string key = std::string(kConfigKey) + "\\";
        for (const char* v : {"iDefaultSpeedChange", "m_CurTrimVal", "m_VarSpeedMode", "m_KeepDur"})
            r.WriteDword(key + "SpeedDialog", v, kUnset);
        for (const char* sub : {"FadeDialog", "FadeDialogVid"})
            for (const char* v : {"iDefaultFadeInValue", "iDefaultFadeOutValue"})
                r.WriteDword(key + sub, v, kUnset);
        for (const char* v : {"iEffectOption", "m_ReplaceMode"})
            r.WriteDword(key + "ClipReplaceDialog", v, kUnset);
    }
    // Answers message boxes and file choosers in place of a user and records them for the checks.
    hx::ScriptedDialogs boxes;
};

TEST_F(ClipDialogs, SpeedOutsideItsRangeKeepsTheDialogOpen) {
    ClipSpeedDialog d(nullptr);
    d.show();
    // One value below the minimum of 1, one above the maximum of 20000 and one that is no number.
    // Each attempt shows one message, hence the three expected below.
    for (const char* bad : {"0.5", "20001", "fast"}) {
        Item<QLineEdit>(d, 1113)->setText(QString::fromUtf8(bad));
        Click(d, 1);
        EXPECT_TRUE(d.isVisible()) << bad;
    }
    EXPECT_EQ(boxes.messages().size(), 3u);
    // The upper limit itself is still accepted.
    Item<QLineEdit>(d, 1113)->setText(QStringLiteral("20000"));
    Click(d, 1);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), 1);
    EXPECT_EQ(d.m_fNewSpeed, 20000.0);
    // Save as Default was not checked: nothing stored.
    EXPECT_EQ(Stored("SpeedDialog", "iDefaultSpeedChange"), kUnset);
    EXPECT_EQ(Stored("SpeedDialog", "m_KeepDur"), kUnset);
}

TEST_F(ClipDialogs, SpeedDefaultsAreStoredOnlyWhenAskedAndUsedAtOneHundredPercent) {
    {
        ClipSpeedDialog d(nullptr);
        d.show();
        Item<QLineEdit>(d, 1113)->setText(QStringLiteral("150"));
        Item<QCheckBox>(d, 1252)->setChecked(true);
        Item<QRadioButton>(d, 1254)->setChecked(true);
        Item<QCheckBox>(d, 1253)->setChecked(true);
        Click(d, 1);
    }
    // The speed is stored in hundredths of a percent, so 150 becomes 15000. Mode 3 is the fourth
    // radio button, progressive.
    EXPECT_EQ(Stored("SpeedDialog", "iDefaultSpeedChange"), 15000u);
    EXPECT_EQ(Stored("SpeedDialog", "m_VarSpeedMode"), 3u);
    EXPECT_EQ(Stored("SpeedDialog", "m_KeepDur"), 1u);
    {
        ClipSpeedDialog d(nullptr);  // current speed 100: the saved defaults
        d.show();
        EXPECT_EQ(Item<QLineEdit>(d, 1113)->text(), QStringLiteral("150"));
        EXPECT_TRUE(Item<QRadioButton>(d, 1254)->isChecked());
        Click(d, 3);  // Reset
        // Reset goes to 100 percent and clears the keep-duration box, not back to the saved 150.
        EXPECT_EQ(Item<QLineEdit>(d, 1113)->text(), QStringLiteral("100"));
        EXPECT_FALSE(Item<QCheckBox>(d, 1252)->isChecked());
    }
    ClipSpeedDialog d(nullptr);
    // A clip that does not run at 100 percent shows its own speed, and the saved keep-duration
    // choice is ignored as well.
    d.m_fCurrentSpeed = 50;
    d.show();
    EXPECT_EQ(Item<QLineEdit>(d, 1113)->text(), QStringLiteral("50"));
    EXPECT_FALSE(Item<QCheckBox>(d, 1252)->isChecked());
}

TEST_F(ClipDialogs, FadeDialogOfADmxClipUsesTheAudioKeyAndResetClearsBoth) {
    // The two keys get different lengths, 4000 and 1000 ms, so the text in the edit shows which
    // one was read.
    Settings().WriteDword(std::string(kConfigKey) + "\\FadeDialogVid", "iDefaultFadeInValue", 4000);
    Settings().WriteDword(std::string(kConfigKey) + "\\FadeDialog", "iDefaultFadeInValue", 1000);
    ClipFadeDialog d(nullptr);
    d.m_nDmx = 1;
    // Both flags are set on purpose: the DMX flag has to win over the video flag, for the title as
    // well as for the key.
    d.m_nVideo = 1;
    d.show();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Dmx Fade In/Out"));
    EXPECT_EQ(Item<QLineEdit>(d, 1113)->text(), QStringLiteral("00:00:01:00"));
    Click(d, 3);
    EXPECT_EQ(Item<QLineEdit>(d, 1114)->text(), QStringLiteral("00:00:00:00"));
    Item<QLineEdit>(d, 1113)->setText(QStringLiteral("00:00:02:00"));
    Item<QCheckBox>(d, 1253)->setChecked(true);
    Click(d, 1);
    // Two seconds are stored as 2000 ms. The fade out keeps the 0 from Reset, and the video key
    // still holds its 4000.
    EXPECT_EQ(Stored("FadeDialog", "iDefaultFadeInValue"), 2000u);
    EXPECT_EQ(Stored("FadeDialog", "iDefaultFadeOutValue"), 0u);
    EXPECT_EQ(Stored("FadeDialogVid", "iDefaultFadeInValue"), 4000u);
}

TEST_F(ClipDialogs, InsertDialogPassesUnavailableModesOn) {
    ClipInsertDialog d(nullptr);
    // With the first four modes unavailable the selection has to land on the fifth.
    for (int& a : d.m_nAvailable) a = 0;
    d.show();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(d.Radio(0, i)->isEnabled()) << i;
    EXPECT_TRUE(d.Radio(0, 4)->isChecked());
    ClipInsertDialog some(nullptr);
    // Modes 0 and 2 are off, so the first one left is 1, and OK must return that number.
    some.m_nAvailable[0] = 0;
    some.m_nAvailable[2] = 0;
    some.show();
    EXPECT_TRUE(some.Radio(0, 1)->isChecked());
    Click(some, 1);
    EXPECT_EQ(some.m_nMode, 1);
}

TEST_F(ClipDialogs, ReplaceDialogFallsBackAndRemembersTheEffectsChoice) {
    struct Case {
        int source, target, stored, expected;
    };
    // In the first two cases the stored choice is unavailable and the other one is taken. In the
    // third neither is available, and row 0 stays checked although it is disabled.
    for (const Case c : {Case{0, 1, 0, 1}, Case{1, 0, 1, 0}, Case{0, 0, 0, 0}}) {
        Settings().WriteDword(std::string(kConfigKey) + "\\ClipReplaceDialog", "m_ReplaceMode",
                              static_cast<uint32_t>(c.stored));
        ClipReplaceDialog d(nullptr);
        d.m_nSourceAvailable = c.source;
        d.m_nTargetAvailable = c.target;
        d.show();
        EXPECT_TRUE(d.Radio(0, c.expected)->isChecked());
        EXPECT_EQ(d.Radio(0, 0)->isEnabled(), c.source != 0);
        EXPECT_EQ(d.Radio(0, 1)->isEnabled(), c.target != 0);
    }
    // Group 1 holds the effects choice. It starts from the stored 1, and the 2 picked here must be
    // written by OK.
    Settings().WriteDword(std::string(kConfigKey) + "\\ClipReplaceDialog", "iEffectOption", 1);
    {
        ClipReplaceDialog d(nullptr);
        d.show();
        EXPECT_TRUE(d.Radio(1, 1)->isChecked());
        d.Radio(1, 2)->setChecked(true);
        Click(d, 1);
    }
    // A new dialog can know the choice only from the store.
    ClipReplaceDialog next(nullptr);
    next.show();
    EXPECT_TRUE(next.Radio(1, 2)->isChecked());
}

TEST_F(ClipDialogs, SmallChoicesBehaveAsTheirButtonsSay) {
    ClipReverseDialog reverse(nullptr);
    reverse.m_nDirection = 1;
    reverse.show();
    // Button 3 resets the direction to row 0 without closing the dialog.
    Click(reverse, 3);
    EXPECT_TRUE(reverse.isVisible());
    EXPECT_TRUE(reverse.Radio(0, 0)->isChecked());

    ClipRestoreDialog restore(nullptr);
    restore.m_strDirectory = "/media/old/";
    restore.show();
    // A cancelled chooser must leave the directory as it was.
    boxes.answerCancel();
    Click(restore, 1359);
    EXPECT_EQ(Item<QLineEdit>(restore, 1114)->text(), QStringLiteral("/media/old/"));
    // The answer has no trailing slash; the dialog is expected to add one.
    boxes.answerFile("/media/new");
    Click(restore, 1359);
    ASSERT_EQ(boxes.fileRequests().size(), 2u);
    EXPECT_EQ(boxes.fileRequests()[0].title, "Object Directory");
    EXPECT_EQ(boxes.fileRequests()[0].folder, "/media/old/");
    EXPECT_EQ(Item<QLineEdit>(restore, 1114)->text(), QStringLiteral("/media/new/"));

    MovieEditDialog area(nullptr);
    area.m_strStart = "00:00:10:00";
    area.m_strDuration = "00:00:05:00";
    area.show();
    Item<QLineEdit>(area, 1092)->setText(QStringLiteral("00:00:08:00"));
    // Called directly, because setText does not move the focus. The duration stays at 5 seconds,
    // so a stop at 8 seconds puts the start at 3 and replaces the preset 10.
    area.OnStopChanged();
    EXPECT_EQ(Item<QLineEdit>(area, 1086)->text(), QStringLiteral("00:00:03:00"));
}

// The insert dialog as a drop opens it, over the main window.
TEST_F(ClipDialogs, AnInsertDropAsksThroughTheInsertDialogOverTheMainWindow) {
    CProject project;
    auto* t = new CTimeline();
    t->header.length = 400000;
    auto* track = new CTrack();
    track->header.kind = kTrackVideo;
    t->tracks.Add(track);
    // Takes positions in frames and stores them in milliseconds, at 40 ms per frame.
    auto clip = [&](double in, double out) {
        auto* c = new CComponent();
        c->header.kind = kClipVideo;
        c->header.timelineStart = in * 40;
        c->header.timelineEnd = out * 40;
        c->header.mediaLength = (out - in) * 40;
        c->header.fileDuration = 1e7;
        track->clips.Add(c);
        return c->header.id;
    };
    clip(0, 100);  // ends just before the gap: no room for earlier modes
    // Leaves a gap of 50 frames, from 100 to 150. The clip to be moved is 100 frames long and does
    // not fit into it.
    const ObjectId after = clip(150, 250);
    const ObjectId moved = clip(400, 500);
    project.AddTimeline(t);
    CTimeline working;
    working.header.id = t->header.id;
    hx::tl::ClipEditor editor(working, &project);
    // Reports every key as held, so the outcome does not depend on a real keyboard.
    editor.keyDown = [](int) { return true; };
    editor.Refetch();

    QMainWindow main;
    main.setGeometry(100, 100, 1000, 700);
    main.show();
    std::string shown;
    bool over = false;
    // Stands in for the modal run, which would wait for a user: it shows the dialog, checks it,
    // clicks OK and hands the result back to the drop.
    InstallClipDialogs(editor.hooks, &main, [&](CCustomDialog& d, const std::string& name) {
        shown = name;
        d.show();
        const QRect frame(main.mapToGlobal(QPoint(0, 0)), main.size());
        // Both rectangles are in screen coordinates; otherwise the position of the dialog could
        // not be compared with the main window.
        over = frame.contains(QRect(d.mapToGlobal(QPoint(0, 0)), d.size()));
        // The cast is unchecked and relies on this drop opening no other dialog; the name is only
        // compared at the end.
        auto& insert = static_cast<ClipInsertDialog&>(d);
        EXPECT_FALSE(insert.Radio(0, 1)->isEnabled());
        EXPECT_TRUE(insert.Radio(0, 0)->isChecked());
        Click(d, 1);
        return d.result();
    });
    editor.SetSelection(moved, 2);
    editor.PressClip(moved, 400, 0, false);
    editor.StartMove();
    // The drag context is shared state outside the editor. The test fills in the drop mode and the
    // gap itself, and this has to happen before EndMove.
    hx::tl::TimelineDragContext& ctx = hx::tl::DragContext();
    ctx.dropMode = 1;
    ctx.gapStartFrame = 100;
    ctx.gapEndFrame = 150;
    editor.SetEditState(hx::tl::kEditIdle);
    editor.EndMove();
    EXPECT_EQ(shown, "ClipInsertDialog");
    EXPECT_TRUE(over);
    // The moved clip takes frames 100 to 200, so the clip that began at 150 is pushed to 200.
    EXPECT_EQ(+track->clips.FindById(after)->header.timelineStart, 200 * 40);
    EXPECT_EQ(+track->clips.FindById(moved)->header.timelineStart, 100 * 40);
    hx::tl::ResetClipLists();
}

}  // namespace
}  // namespace hx::clipui
