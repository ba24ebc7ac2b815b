// Behaviour of the kit's windows and controls at their edges: status bar
// texts from other threads, slider mapping and notifications, panel keys and
// closing, button attachment, tab right-clicks, window-less children.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <string>
#include <thread>

#include "common/kit/Bars.h"
#include "common/kit/BitmapSlider.h"
#include "common/kit/Buttons.h"
#include "common/kit/ChildFakeWin.h"
#include "common/kit/KitStyle.h"
#include "common/kit/KitWindows.h"
#include "common/kit/tests/KitTestSupport.h"

using namespace hx::kit;
using kittest::Recorder;

namespace {

// Calls kittest::app() before each test body, because Qt widgets need an application object. A
// derived fixture that overrides SetUp has to call this one, as SliderTest does.
class KitControls : public ::testing::Test {
protected:
    void SetUp() override { kittest::app(); }
};

// ---------------------------------------------------------------- status bar

TEST_F(KitControls, StatusBarTextsFromWorkerKeepTheLastAndApplyOnce) {
    CCustomStatusBar bar;
    bar.SetIndicators({300, 300, 300, 300});
    bool posted[3] = {};
    std::thread worker([&] {
        posted[0] = bar.SetPaneText(1, "first");
        posted[1] = bar.SetPaneText(1, "second");
        posted[2] = bar.SetPaneText(1, "third");
    });
    // Joining first means that all three texts are queued and no thread is still posting when the
    // counts are read. The UI thread has not run its events yet, so the pane still holds its
    // initial blank.
    worker.join();
    EXPECT_TRUE(posted[0] && posted[1] && posted[2]);
    // Nothing reaches the pane before the UI thread runs its queue.
    EXPECT_EQ(bar.GetPaneText(1), QStringLiteral(" "));
    EXPECT_EQ(bar.QueuedCount(), 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.GetPaneText(1), QStringLiteral("third"));
    EXPECT_EQ(bar.QueuedCount(), 0);
    // Three posts cause three passes: the first takes the whole queue and leaves "third" in the
    // pane, the other two find nothing, 1 + 2 = 3.
    EXPECT_EQ(bar.ApplyPasses(), 1);
    EXPECT_EQ(bar.EmptyPasses(), 2);
}

TEST_F(KitControls, StatusBarTextIsBoundedAndNullIsEmpty) {
    CCustomStatusBar bar;
    bar.SetIndicators({300, 300});
    const std::string longText(300, 'x');
    bar.SetPaneText(0, longText.c_str());
    // A null text gives an empty pane, which differs from the single blank a pane starts with.
    bar.SetPaneText(1, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.GetPaneText(0).size(), 259);
    EXPECT_EQ(bar.GetPaneText(1), QString());
    // A cut never splits a multi-byte character: 258 'a' + "é" is cut before it.
    std::string utf(258, 'a');
    // The two bytes of the last character would be bytes 259 and 260. The limit of 259 bytes falls
    // between them, so the whole character goes and 258 remain.
    utf += "\xC3\xA9tail";
    bar.SetPaneText(0, utf.c_str());
    // A pane that does not exist is ignored.
    bar.SetPaneText(7, "nowhere");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.GetPaneText(0), QString(258, QLatin1Char('a')));
}

TEST_F(KitControls, StatusBarManyWorkersLoseNothingAndOrderPerThread) {
    CCustomStatusBar bar;
    bar.SetIndicators({100, 100, 100, 100});
    std::vector<std::thread> workers;
    // Each worker writes to a pane of its own, 800 texts in all. Ending at "199" in every pane
    // shows that the order within a thread is kept; the order between threads is not tested.
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&bar, t] {
            for (int i = 0; i < 200; ++i) bar.SetPaneText(t, std::to_string(i).c_str());
        });
    for (auto& w : workers) w.join();
    QCoreApplication::processEvents();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bar.GetPaneText(t), QStringLiteral("199"));
}

// ---------------------------------------------------------------- bitmap slider

class SliderTest : public KitControls {
protected:
    // A channel 100 pixels long and a thumb of 10 leave a travel of 90, so the thumb's centre
    // moves from pixel 5 to pixel 95. The pixel numbers in the tests below rest on these sizes and
    // on the range 0 to 100.
    void SetUp() override {
        KitControls::SetUp();
        slider = new CBitmapSlider(&parent);
        SetControlId(slider, 1234);
        QImage channel(100, 20, QImage::Format_ARGB32);
        channel.fill(Qt::darkGray);
        QImage thumb(10, 20, QImage::Format_ARGB32);
        thumb.fill(Qt::white);
        ASSERT_TRUE(slider->LoadChannelBitmaps(channel, QImage()));
        ASSERT_TRUE(slider->LoadThumbBitmaps(thumb, QImage()));
        slider->SetRange(0, 100);
        parent.resize(200, 50);
        parent.show();
    }
    void press(int x) { QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(x, 10)); }
    void release(int x) { QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(x, 10)); }
    // Runs the queue twice so that anything a handler posts in the first pass is also delivered
    // before parent.posted is read.
    void drain() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Receives the slider's notifications in posted. It is also the slider's Qt parent and deletes
    // it, so the raw pointer below needs no delete.
    Recorder parent;
    CBitmapSlider* slider = nullptr;
};

TEST_F(SliderTest, MapsPositionAndPixelAndClamps) {
    // Position 50 lies at 5 + 50 * 90 / 100 = 50, and pixel 50 maps back as (50 - 5) * 100 / 90 =
    // 50.
    EXPECT_EQ(slider->PositionToPixel(50), 50);
    EXPECT_EQ(slider->PixelToPosition(50), 50);
    EXPECT_EQ(slider->PositionToPixel(0), 5);
    EXPECT_EQ(slider->PositionToPixel(100), 95);
    slider->SetPos(150);
    EXPECT_EQ(slider->GetPos(), 100);
    slider->SetPos(-5);
    EXPECT_EQ(slider->GetPos(), 0);
    // An empty range maps to the near end instead of dividing by zero.
    slider->SetRange(10, 10);
    EXPECT_EQ(slider->PositionToPixel(10), 5);
    EXPECT_EQ(slider->PixelToPosition(50), 10);
}

TEST_F(SliderTest, VerticalWithMargins) {
    CBitmapSlider v(&parent);
    v.m_bVertical = 1;
    v.LoadChannelBitmaps(QImage(20, 102, QImage::Format_ARGB32), QImage());
    v.LoadThumbBitmaps(QImage(20, 10, QImage::Format_ARGB32), QImage());
    v.SetMargins(1, 1, 1, 1);
    v.SetRange(0, 100);
    // Travel 102 - 1 - 10 - 1 = 90 from 5 + 1.
    EXPECT_EQ(v.PositionToPixel(0), 6);
    EXPECT_EQ(v.PositionToPixel(100), 96);
    // Back from the pixel: (51 - 6) * 100 / 90 = 50.
    EXPECT_EQ(v.PixelToPosition(51), 50);
}

TEST_F(SliderTest, ClickOffTheThumbPostsOnlyTheRelease) {
    slider->SetPos(20);  // thumb centre at 23
    // The thumb reaches about 5 pixels to either side of its centre at 23, so pixel 80 misses it.
    // No drag starts and the position stays 20, but the release is still reported with that
    // position.
    press(80);
    release(80);
    drain();
    ASSERT_EQ(parent.posted.size(), 1u);
    EXPECT_EQ(parent.posted[0].message, kMsgSliderReleased);
    EXPECT_EQ(parent.posted[0].wParam, 1234);
    EXPECT_EQ(parent.posted[0].lParam, 20);
    EXPECT_EQ(slider->GetPos(), 20);
}

TEST_F(SliderTest, DraggingTheThumbPostsMovesThenRelease) {
    slider->SetPos(50);  // centre 50
    press(50);
    // Built by hand so that the left button counts as held during the move: no button caused the
    // event, yet the left one is in its button state.
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 10), slider->mapToGlobal(QPointF(70, 10)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &move);
    release(70);
    drain();
    ASSERT_EQ(parent.posted.size(), 2u);
    EXPECT_EQ(parent.posted[0].message, kMsgSliderMoving);
    EXPECT_EQ(parent.posted[0].lParam, slider->PixelToPosition(70));
    EXPECT_EQ(parent.posted[1].message, kMsgSliderReleased);
    // (70 - 5) * 100 / 90 = 72.2, cut to 72.
    EXPECT_EQ(slider->GetPos(), 72);
}

TEST_F(SliderTest, KeysPostEvenWithoutChange) {
    slider->setFocus();
    slider->SetPos(0);
    // Home at position 0 and Right at position 100 change nothing, yet each key has to post its
    // message, which makes four.
    QTest::keyClick(slider, Qt::Key_Home);
    QTest::keyClick(slider, Qt::Key_PageDown);
    QTest::keyClick(slider, Qt::Key_End);
    QTest::keyClick(slider, Qt::Key_Right);
    drain();
    ASSERT_EQ(parent.posted.size(), 4u);
    EXPECT_EQ(parent.posted[0].message, kMsgSliderMoving);
    EXPECT_EQ(parent.posted[0].lParam, 0);
    // Page Down moves from 0 to 20, a fifth of the range.
    EXPECT_EQ(parent.posted[1].lParam, 20);
    EXPECT_EQ(parent.posted[2].lParam, 100);
    EXPECT_EQ(parent.posted[3].lParam, 100);
}

// ---------------------------------------------------------------- panels

class TestPanel : public CChildDialog {
public:
    // withOk decides whether control 1 exists. The tests use that to see which of the remaining
    // buttons the panel attaches; without it ok stays null.
    explicit TestPanel(QWidget* parent, bool withOk = true)
        : CChildDialog(170, parent), m_withOk(withOk) {}
    int closes = 0;
    int inits = 0;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* abort = nullptr;
    using CChildDialog::m_Buttons;

protected:
    // Counts its calls so a test can tell a reused panel from a rebuilt one. The ids set here are
    // those that GetDlgItem is asked for later.
    void OnInitDialog() override {
        ++inits;
        auto* layout = new QVBoxLayout(this);
        if (m_withOk) {
            ok = new QPushButton("OK", this);
            SetControlId(ok, 1);
            layout->addWidget(ok);
        }
        abort = new QPushButton("Abort", this);
        SetControlId(abort, 3);
        layout->addWidget(abort);
        cancel = new QPushButton("Cancel", this);
        SetControlId(cancel, 2);
        layout->addWidget(cancel);
    }
    void OnPanelClose() override { ++closes; }

private:
    bool m_withOk;
};

TEST_F(KitControls, PanelNotClosableIgnoresEnterAndEscapeButHidesOnClose) {
    // The host is declared before the panel so that the panel is destroyed first. The other way
    // round, the host's destructor would delete its child, an object on the stack.
    QWidget host;
    host.resize(300, 200);
    host.show();
    TestPanel panel(&host);
    panel.m_bClosable = 0;
    panel.ShowInParent(&host);
    ASSERT_TRUE(panel.isVisible());
    QTest::keyClick(&panel, Qt::Key_Return);
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.IsShown());
    EXPECT_EQ(panel.closes, 0);  // swallowed before OK/Cancel
    // OK and Cancel still run the close hook but keep the panel.
    static_cast<QAbstractButton*>(panel.GetDlgItem(2))->click();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.closes, 1);
    // Closing the window itself hides the panel even when it is not closable and runs the hook a
    // second time. The panel stays created.
    panel.close();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.IsShown());
    EXPECT_TRUE(panel.IsCreated());
    EXPECT_EQ(panel.closes, 2);
}

TEST_F(KitControls, ClosablePanelHidesOnEscapeAndIsReused) {
    QWidget host;
    host.show();
    TestPanel panel(&host);
    panel.ShowInParent(&host);
    // Escape hides a closable panel without destroying it, so the next ShowInParent finds it built
    // and OnInitDialog does not run again.
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.IsShown());
    panel.ShowInParent(&host);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.inits, 1);  // created once
}

TEST_F(KitControls, ShowInParentCreatesUnderStoredParentThenMoves) {
    QWidget stored, other;
    TestPanel panel(&stored);
    EXPECT_FALSE(panel.IsCreated());
    // The panel is created under the parent given to the constructor and then moved to this one.
    // The stored parent is not changed by the move.
    panel.ShowInParent(&other);
    EXPECT_TRUE(panel.IsCreated());
    EXPECT_EQ(panel.parentWidget(), &other);
    EXPECT_EQ(panel.StoredParent(), &stored);
    // A null parent turns the panel into a top-level window.
    panel.ShowInParent(nullptr);
    EXPECT_TRUE(panel.isWindow());
    EXPECT_EQ(panel.parentWidget(), nullptr);
    panel.HidePanel();
}

TEST_F(KitControls, DataExchangeAttachesEachButtonOnce) {
    QWidget host;
    TestPanel panel(&host);
    panel.CreateHidden(&host);
    ASSERT_EQ(panel.m_Buttons.size(), 2u);  // OK (not Abort) and Cancel
    GradientButton* ok = qobject_cast<GradientButton*>(panel.GetDlgItem(1));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->m_nControlId, 1);
    EXPECT_EQ(qobject_cast<GradientButton*>(panel.GetDlgItem(3)), nullptr);
    panel.UpdateData();
    EXPECT_EQ(panel.m_Buttons.size(), 2u);
    EXPECT_EQ(panel.AttachGradientButton(1), ok);
    EXPECT_EQ(panel.AttachGradientButton(999), nullptr);
    // The stand-in forwards clicks to the original button.
    QSignalSpy spy(panel.ok, &QAbstractButton::clicked);
    ok->click();
    EXPECT_EQ(spy.count(), 1);
    // Disabling the original disables its stand-in.
    panel.ok->setEnabled(false);
    EXPECT_EQ(ok->CurrentFill(), GradientButton::DisabledColor());

    // With no control 1 on the panel, control 3 is attached, which was left alone above.
    TestPanel noOk(&host, false);
    noOk.CreateHidden(&host);
    EXPECT_NE(qobject_cast<GradientButton*>(noOk.GetDlgItem(3)), nullptr);
}

TEST_F(KitControls, MenuCommandsReachThePanelThenItsOwner) {
    QWidget host;
    TestPanel panel(&host);
    hx::CommandTarget owner;
    panel.setOwnerTarget(&owner);
    int mine = 0, owners = 0;
    // Command 33001 has its handler on the panel and 33002 only on the owner, so the second count
    // shows that an unhandled command is passed on.
    panel.onCommand(33001, [&] { ++mine; });
    owner.onCommand(33002, [&] { ++owners; });
    DispatchMenuCommand(&panel, 33001);
    DispatchMenuCommand(&panel, 33002);
    DispatchMenuCommand(&panel, 0);  // no command chosen
    // The sum covers both counters at once: no handler may run before the event queue does.
    EXPECT_EQ(mine + owners, 0);  // posted, not sent
    QCoreApplication::processEvents();
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(owners, 1);
}

class TestDialog : public CCustomDialog {
public:
    explicit TestDialog(bool withOk) : CCustomDialog(200), m_withOk(withOk) {}
    using CCustomDialog::m_Buttons;

protected:
    void OnInitDialog() override {
        auto* layout = new QVBoxLayout(this);
        // Id 0 stands for the left-out OK button and is skipped, so the dialog gets controls 1, 3,
        // 2 or just 3, 2.
        for (int id : {m_withOk ? 1 : 0, 3, 2}) {
            if (id == 0) continue;
            auto* b = new QPushButton(QStringLiteral("Button %1").arg(id), this);
            SetControlId(b, id);
            layout->addWidget(b);
        }
    }

private:
    bool m_withOk;
};

TEST_F(KitControls, ModalDialogEndsWithOkOrCancel) {
    TestDialog dlg(true);
    // DoModal blocks in its own event loop, so the click has to be scheduled beforehand. The
    // button is looked up when the timer fires, with the dialog already running.
    QTimer::singleShot(0, &dlg,
                       [&dlg] { static_cast<QAbstractButton*>(dlg.GetDlgItem(1))->click(); });
    EXPECT_EQ(dlg.DoModal(), 1);
    ASSERT_EQ(dlg.m_Buttons.size(), 2u);  // OK and Cancel; control 3 left alone
    EXPECT_EQ(qobject_cast<GradientButton*>(dlg.GetDlgItem(3)), nullptr);
    QTimer::singleShot(0, &dlg, [&dlg] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), 2);
    // The second run of the same dialog must not attach its buttons again.
    EXPECT_EQ(dlg.m_Buttons.size(), 2u);

    TestDialog noOk(false);
    QTimer::singleShot(0, &noOk,
                       [&noOk] { static_cast<QAbstractButton*>(noOk.GetDlgItem(2))->click(); });
    EXPECT_EQ(noOk.DoModal(), 2);
    EXPECT_NE(qobject_cast<GradientButton*>(noOk.GetDlgItem(3)), nullptr);
}

// ---------------------------------------------------------------- buttons

TEST_F(KitControls, GradientButtonStatesAndStrip) {
    // The steps pile up on one button without undoing the earlier ones, which shows the
    // precedence: pressed beats hover, disabled beats pressed, and a swatch colour beats even
    // disabled.
    GradientButton b("OK");
    EXPECT_EQ(b.CurrentFill(), GradientButton::NormalColor());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&b, &enter);
    EXPECT_EQ(b.CurrentFill(), GradientButton::HoverColor());
    b.SetPressed(true);
    EXPECT_EQ(b.CurrentFill(), GradientButton::PressedColor());
    b.EnableButton(false);
    EXPECT_EQ(b.CurrentFill(), GradientButton::DisabledColor());
    b.m_bSwatch = true;
    b.m_SwatchColor = hx::rgb(1, 2, 3);
    EXPECT_EQ(b.CurrentFill(), QColor(1, 2, 3));

    GradientButton s;
    EXPECT_EQ(s.LoadStateBitmap(QImage()), 0);
    EXPECT_FALSE(s.IsBitmapMode());
    // The strip holds four images side by side: 203 / 4 gives 50 pixels each, and the 3 columns
    // left over are ignored.
    EXPECT_EQ(s.LoadStateBitmap(QImage(203, 20, QImage::Format_ARGB32)), 1);
    EXPECT_EQ(s.ImageWidth(), 50);
    s.show();
    s.setCheckable(true);
    // A checked button shows image 1, and disabling it gives image 3 although it is still checked.
    s.setChecked(true);
    EXPECT_EQ(s.CurrentImageIndex(), 1);
    s.EnableButton(false);
    EXPECT_EQ(s.CurrentImageIndex(), 3);
}

TEST_F(KitControls, CheckButtonLabelColours) {
    CCustomCheckButton box(QStringLiteral("A rather long label that cannot fit"),
                           CCustomCheckButton::CheckBox);
    EXPECT_EQ(box.LabelColor(), QColor(245, 245, 245));
    box.EnableButton(false);
    EXPECT_EQ(box.LabelColor(), QColor(80, 80, 86));
    CCustomCheckButton radio(QStringLiteral("Normal"), CCustomCheckButton::RadioButton);
    radio.click();
    radio.click();  // a radio stays on
    EXPECT_TRUE(radio.isChecked());
    // click() does nothing on a disabled button. Without this line the box would stay unchecked
    // and the last check would pass without testing anything.
    box.EnableButton(true);
    box.click();
    box.click();
    EXPECT_FALSE(box.isChecked());
}

// Radio buttons of an exclusive group, as the setup pages make them: a click
// moves the choice, the one before goes off, and clicking it again takes the
// choice back (one checked button, one notice per click).
TEST_F(KitControls, RadiosOfAGroupFollowEveryClickBothWays) {
    QWidget host;
    auto* box = new QVBoxLayout(&host);
    QButtonGroup group;
    CCustomCheckButton* radios[3];
    for (int i = 0; i < 3; ++i) {
        radios[i] = new CCustomCheckButton(QStringLiteral("Choice %1").arg(i),
                                           CCustomCheckButton::RadioButton, &host);
        box->addWidget(radios[i]);
        // The group id equals the index, so checkedId() can be compared with target directly.
        group.addButton(radios[i], i);
    }
    radios[0]->setChecked(true);
    host.show();
    QSignalSpy clicked(&group, &QButtonGroup::idClicked);
    // Starting from 0, the clicks go away and back, on to the third radio, onto the one already
    // checked, and back again. The repeated 2 must keep its radio on and still count as a click,
    // hence five notices.
    for (int target : {1, 0, 2, 2, 1}) {
        QTest::mouseClick(radios[target], Qt::LeftButton, {}, radios[target]->rect().center());
        EXPECT_EQ(group.checkedId(), target);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(radios[i]->isChecked(), i == target) << target;
    }
    EXPECT_EQ(clicked.count(), 5);
}

// ---------------------------------------------------------------- tabs

TEST_F(KitControls, TabRightPressSelectsAndAlwaysNotifies) {
    QWidget host;
    CCustomTabCtrl tabs(&host);
    for (int i = 0; i < 5; ++i) tabs.addTab(QStringLiteral("Tab %1").arg(i));
    // Wide enough to leave an empty stretch to the right of the five tabs, which the press beyond
    // the last tab needs.
    tabs.resize(600, 30);
    host.show();
    QSignalSpy sel(&tabs, &CCustomTabCtrl::SelChange);
    QSignalSpy up(&tabs, &CCustomTabCtrl::RightButtonUp);
    const QRect third = tabs.tabRect(2);
    QTest::mousePress(&tabs, Qt::RightButton, {}, QPoint(third.center().x(), 2));
    EXPECT_EQ(tabs.currentIndex(), 2);
    // The press alone selects the tab and sends SelChange; RightButtonUp comes with the release.
    ASSERT_EQ(sel.count(), 1);
    EXPECT_EQ(sel.at(0).at(0).toInt(), 2);
    QTest::mouseRelease(&tabs, Qt::RightButton, {}, QPoint(third.center().x(), 2));
    EXPECT_EQ(up.count(), 1);
    // Right of the last tab: selection kept, the parent still hears of it.
    QTest::mousePress(&tabs, Qt::RightButton, {}, QPoint(tabs.tabRect(4).right() + 20, 5));
    EXPECT_EQ(tabs.currentIndex(), 2);
    EXPECT_EQ(sel.count(), 2);

    // With no tabs there is no selection to report, so the press sends nothing.
    CCustomTabCtrl empty;
    QSignalSpy none(&empty, &CCustomTabCtrl::SelChange);
    QTest::mousePress(&empty, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(none.count(), 0);
}

// ---------------------------------------------------------------- window-less child and frame border

TEST_F(KitControls, FakeWinHitTestAndPlacement) {
    CChildFakeWin w(nullptr);
    // Left 10, top 20, width 30, height 40 and tag 7, so the right edge is at 40 and the bottom at
    // 60. The point (40, 60) is still inside and (41, 60) is not.
    w.Place(10, 20, 30, 40, 7);
    EXPECT_EQ(w.HitTest(40, 60, nullptr), 0);  // hidden
    w.Show();
    KitPoint local;
    EXPECT_EQ(w.HitTest(40, 60, &local), 1);  // right and bottom edges count
    EXPECT_EQ(local.x, 30);
    EXPECT_EQ(local.y, 40);
    EXPECT_EQ(w.HitTest(41, 60, nullptr), 0);
    KitWindowPlacement wp;
    // Any value but 0 will do: the check for 0 afterwards shows that the call overwrote the field.
    wp.length = 99;
    EXPECT_EQ(w.GetWindowPlacement(&wp), 1);
    EXPECT_EQ(wp.length, 0u);
    EXPECT_EQ(wp.normalPosition.right, 40);
    EXPECT_EQ(wp.normalPosition.bottom, 60);
    EXPECT_EQ(w.GetWindowPlacement(nullptr), 0);
    KitRect r;
    EXPECT_EQ(w.GetWindowRect(&r), 1);  // no owner: origin (0, 0)
    EXPECT_EQ(r.left, 10);
    w.Invalidate();  // no owner: nothing
    EXPECT_EQ(w.Tag(), 7);
}

TEST_F(KitControls, FrameBorderBand) {
    // A QRect's last pixel is left + width - 1, so this one covers 100 to 299 and 100 to 249. The
    // band is four pixels deep: x = 103 still belongs to the left border and 104 does not.
    const QRect r(100, 100, 200, 150);
    // Within both the left and the top band the corner is reported, 2, not a single side; the
    // bottom right corner below gives 7 in the same way.
    EXPECT_EQ(ChildFrameHitTestBorder(r, QPoint(103, 102)), 2);
    EXPECT_EQ(ChildFrameHitTestBorder(r, QPoint(104, 150)), 0);
    EXPECT_EQ(ChildFrameHitTestBorder(r, QPoint(103, 150)), 4);
    EXPECT_EQ(ChildFrameHitTestBorder(r, QPoint(299, 249)), 7);
    EXPECT_EQ(ChildFrameHitTestBorder(r, QPoint(200, 249)), 8);
    // Six pixels wide, columns 0 to 5: x = 3 lies within four pixels of both the left and the
    // right edge.
    EXPECT_EQ(ChildFrameHitTestBorder(QRect(0, 0, 6, 100), QPoint(3, 50)), 4);  // narrow: left wins
}

}  // namespace
