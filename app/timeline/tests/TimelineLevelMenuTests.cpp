// The level, fade, audio, DMX, effect and clip-setting commands as the
// timeline window reaches them: the real view, its rows and clip views,
// their context menus, the tab view's forwarding of the program's keys, the
// program's dialogs (scripted) and the project behind them (offscreen).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <functional>
#include <vector>

#include "app/clipui/ClipTimingDialogs.h"
#include "app/timeline/ComponentAudio.h"
#include "app/timeline/ClipMenus.h"
#include "app/timeline/LevelMenus.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/state/TimelineState.h"
#include "app/timeline/TimelineTool.h"
#include "app/timeline/TimelineBaseTrack.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/tests/ShownTimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timeline/edit/ClipLists.h"
#include "app/timeline/edit/ClipFields.h"
#include "app/timeline/levels/LevelCommands.h"
#include "app/timeline/tests/TimelineTestSupport.h"
#include "common/core/Timecode.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"

using namespace tltest;

namespace {

std::vector<float> Levels(const CComponent* c) {
    std::vector<float> out;
    for (const CLevelPoint* p : const_cast<CComponent*>(c)->levels.RawArray())
        out.push_back(p->level);
    return out;
}

QAction* FindAction(QMenu* menu, int id) {
    for (QAction* a : menu->actions()) {
        if (a->menu())
            if (QAction* inner = FindAction(a->menu(), id)) return inner;
        if (a->data().toInt() == id) return a;
    }
    return nullptr;
}

void Click(CCustomDialog& d, int id) {
    auto* b = qobject_cast<QAbstractButton*>(d.GetDlgItem(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

// A shown view on a timeline with two audio rows, a DMX row and a video row
// (30 px each), the level dialogs run by a script.
class LevelMenus : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        DefaultFrameRate = 25.0;
        hx::tl::ResetClipLists();
        fx = std::make_unique<ProjectFixture>(
            std::vector<std::vector<int>>{{kTrackAudio, kTrackAudio, kTrackDmx, kTrackVideo}});
        levelDialogs = [this](CCustomDialog& d, const std::string& name) {
            dialogs.push_back(name);
            d.show();
            const int r = script ? script(d) : 2;
            d.hide();
            return r;
        };
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        view.reset();
        fx.reset();
        hx::tl::ResetClipLists();
    }
    // A clip of 4 s at 2 s on track, its envelope at level (anchors only).
    CComponent* Add(int track, int kind, float level) {
        CComponent* c = MakeClip(kind, 2000, 6000);
        c->header.fileDuration = 4000;
        c->header.audioChannels = 2;
        c->header.levelMaximum = kind == kClipDmx ? 255.0f : 100.0f;
        SetEnvelope(c->levels, 4000, level);
        fx->Timeline(0)->tracks.GetAt(track)->clips.Add(c);
        return c;
    }
    void Show() {
        hx::tl::TimelineLinks links = fx->Links();
        links.state = &timelines;
        view = ShowTimelineView(fx->Timeline(0), handled, links);
        ASSERT_TRUE(view);
        view->UseLevelDialogRunner(levelDialogs);
        handled.clear();
    }
    const CComponent* Master(ObjectId id) {
        for (CTrack* t : fx->project->m_pTimelines->GetAt(0)->tracks.RawArray())
            for (CComponent* c : t->clips.RawArray())
                if (c->header.id == id) return c;
        return nullptr;
    }
    CComponentBase* ViewOf(ObjectId id) {
        for (int r = 0; r < view->RowCount(); ++r) {
            CTimelineBaseTrack* row = view->RowAt(r);
            for (int i = 0; i < row->ClipViewCount(); ++i)
                if (row->ClipViewAt(i)->GetObjectId() == id) return row->ClipViewAt(i);
        }
        return nullptr;
    }
    // A point of the clip's body in view coordinates: x at a share of its
    // width, halfway down (away from envelopes near the top or bottom).
    QPoint BodyPoint(ObjectId id, double share = 0.1) {
        const KitRect& r = ViewOf(id)->Rect();
        return QPoint(r.left + static_cast<int>(r.width() * share), r.top + r.height() / 2);
    }
    // Where the clip view shows its level point index (view coordinates).
    QPoint PointOf(ObjectId id, int index) {
        auto* v = dynamic_cast<CLevelClipView*>(ViewOf(id));
        if (!v) return {-1, -1};
        const KitRect& r = v->Rect();
        for (int y = 0; y <= r.height(); ++y)
            for (int x = 0; x <= r.width(); ++x) {
                float level = 0;
                if (v->HitTestLevelPoint(0, KitPoint{x, y}, &level) == index)
                    return QPoint(r.left + x, r.top + y);
            }
        return {-1, -1};
    }
    void Mouse(QPoint p, bool press, Qt::KeyboardModifiers m = Qt::NoModifier,
               Qt::MouseButton b = Qt::LeftButton) {
        if (press)
            QTest::mousePress(view.get(), b, m, p);
        else
            QTest::mouseRelease(view.get(), b, m, p);
        Flush();
    }
    // The pointer moved over the view with no button down (QTest moves only
    // the desktop pointer then, which the offscreen platform does not report).
    void Hover(QPoint p) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(view->mapToGlobal(p)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &e);
        Flush();
    }
    // Press, move in steps with the button down, release.
    void Drag(QPoint from, QPoint to) {
        Mouse(from, true);
        for (int i = 1; i <= 8; ++i) {
            QTest::mouseMove(view.get(), from + (to - from) * i / 8);
            Flush();
        }
        Mouse(to, false);
    }
    void ClickAt(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
        Mouse(p, true, m);
        Mouse(p, false, m);
    }
    // A point of the body away from the envelope line and its handles (a
    // right click on the line of a selected clip opens no menu).
    QPoint OffLinePoint(ObjectId id, double share = 0.1) {
        const QPoint p = BodyPoint(id, share);
        auto* v = dynamic_cast<CLevelClipView*>(ViewOf(id));
        if (!v) return p;
        const KitRect& r = v->Rect();
        for (int dy = 0; dy <= r.height() / 2; ++dy)
            for (int y : {p.y() + dy, p.y() - dy}) {
                const KitPoint at{p.x() - r.left, y - r.top};
                float level = 0;
                int64_t t = 0;
                if (!v->HitTestEnvelope(0, at, &level, &t) &&
                    v->HitTestLevelPoint(0, at, &level) < 0)
                    return QPoint(p.x(), y);
            }
        return p;
    }
    // Where the clip's envelope line is halfway along it (view coordinates).
    QPoint LinePoint(ObjectId id) {
        auto* v = dynamic_cast<CLevelClipView*>(ViewOf(id));
        if (!v) return {-1, -1};
        const KitRect& r = v->Rect();
        for (int y = 0; y <= r.height(); ++y) {
            float level = 0;
            int64_t t = 0;
            if (v->HitTestEnvelope(0, KitPoint{r.width() / 2, y}, &level, &t))
                return QPoint(r.left + r.width() / 2, r.top + y);
        }
        return {-1, -1};
    }
    // A right click; the menu it opened, null for none.
    QMenu* RightClick(QPoint p) {
        Mouse(p, true, Qt::NoModifier, Qt::RightButton);
        Mouse(p, false, Qt::NoModifier, Qt::RightButton);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Opens the clip's context menu and chooses id; true when the view ran it.
    bool Choose(ObjectId id, int command) {
        const QPoint p = OffLinePoint(id);
        Mouse(p, true, Qt::NoModifier, Qt::RightButton);
        Mouse(p, false, Qt::NoModifier, Qt::RightButton);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        QAction* a = FindAction(menu, command);
        EXPECT_NE(a, nullptr) << command;
        if (!a) return false;
        a->trigger();
        menu->close();
        return ProcessUntil([&] { return Count(command) == 1; });
    }
    int Count(int id) { return static_cast<int>(std::count(handled.begin(), handled.end(), id)); }
    std::string LastUndo() {
        char name[120] = {};
        int tag = 0;
        return fx->project->PeekUndo(name, &tag) ? name : "";
    }

    std::unique_ptr<ProjectFixture> fx;
    hx::tl::TimelineState timelines;
    std::unique_ptr<CTimelineView> view;
    CTimelineView::LevelDialogRunner levelDialogs;
    std::vector<int> handled;
    std::vector<std::string> dialogs;
    std::function<int(CCustomDialog&)> script;
    // Two linked audio channels with a level point at 2 s, both selected
    // in the shown view: a is the left channel, b the right one.
    void ShowLinkedPairSelected(ObjectId* a, ObjectId* b) {
        CComponent* left = Add(0, kClipAudio, 80);
        CComponent* right = Add(1, kClipAudio, 80);
        SetEnvelope(left->levels, 4000, 80, {{2000, 50}});
        SetEnvelope(right->levels, 4000, 80, {{2000, 50}});
        right->header.linkId = left->header.id;
        left->header.linkId = left->header.id;
        right->header.audioChannelIndex = 1;
        *a = left->header.id;
        *b = right->header.id;
        Show();
        ClickAt(BodyPoint(*a));
        if (ViewOf(*b)->selectState == 0) ClickAt(BodyPoint(*b), Qt::ControlModifier);
        ASSERT_NE(ViewOf(*b)->selectState, 0);
    }
};

// One command of each family, chosen from the clip's own context menu.
TEST_F(LevelMenus, ClipMenusRunTheLevelCommandsWithTheirDialogs) {
    struct Case {
        const char* what;
        int track, kind, command;
        const char* dialog;  // the dialog the command shows, or null
        std::function<int(CCustomDialog&)> script;
        std::function<void(const CComponent&)> check;
    };
    auto ok = [](std::function<void(CCustomDialog&)> fill) {
        return [fill](CCustomDialog& d) {
            fill(d);
            Click(d, 1);
            return d.result();
        };
    };
    const Case cases[] = {
        {"clear all handles", 0, kClipAudio, hx::lv::kCmdClearAllHandles, nullptr, nullptr,
         [](const CComponent& c) {
             EXPECT_EQ(Levels(&c), (std::vector<float>{80, 80}));
         }},
        {"audio fade", 0, kClipAudio, hx::lv::kCmdAudioFade, "ClipFadeDialog",
         ok([](CCustomDialog& d) {
             qobject_cast<QLineEdit*>(d.GetDlgItem(1113))->setText("00:00:01:00");
             qobject_cast<QLineEdit*>(d.GetDlgItem(1114))->setText("00:00:00:00");
         }),
         [](const CComponent& c) {
             const std::vector<float> l = Levels(&c);
             ASSERT_GE(l.size(), 3u);
             EXPECT_EQ(l.front(), 0.0f);
             EXPECT_EQ(l[1], 100.0f);
         }},
        // OK taken by a real click of the mouse, not by Return.
        {"video fade", 3, kClipVideo, hx::lv::kCmdVideoFade, "ClipFadeDialog",
         [](CCustomDialog& d) {
             qobject_cast<QLineEdit*>(d.GetDlgItem(1113))->setText("00:00:01:00");
             auto* ok = qobject_cast<QAbstractButton*>(d.GetDlgItem(1));
             EXPECT_NE(ok, nullptr);
             if (ok) QTest::mouseClick(ok, Qt::LeftButton);
             return d.result();
         },
         [](const CComponent& c) {
             const CEffect* dissolve = nullptr;
             for (const CEffect* e : const_cast<CComponent&>(c).effects.RawArray())
                 if (e->kind == 1) dissolve = e;
             ASSERT_NE(dissolve, nullptr);
             std::vector<float> l;
             for (const CLevelPoint* p :
                  const_cast<CEffect*>(dissolve)->keyGroups.GetAt(0)->levels.RawArray())
                 l.push_back(p->level);
             ASSERT_GE(l.size(), 3u);
             EXPECT_EQ(l.front(), 0.0f);
         }},
        {"waveform zoom", 0, kClipAudio, hx::lv::kCmdWaveformZoom10, nullptr, nullptr,
         [](const CComponent& c) {
             CComponent copy;
             copy.CopyFrom(c);
             EXPECT_EQ(hx::lv::WaveformZoom(copy), 2);
         }},
        {"DMX channels", 2, kClipDmx, hx::lv::kCmdDmxBaseChannels, "DmxSetChDialog",
         ok([](CCustomDialog& d) {
             qobject_cast<QLineEdit*>(d.GetDlgItem(1086))->setText("1,11,21");
         }),
         [](const CComponent& c) { EXPECT_EQ(hx::lv::DmxChannelText(c), "1,11,21"); }},
        {"fixed DMX value", 2, kClipDmx, hx::lv::kCmdSetAllHandlesFixed, "DmxSetValDialog",
         ok([](CCustomDialog& d) { qobject_cast<QLineEdit*>(d.GetDlgItem(1158))->setText("300"); }),
         [](const CComponent& c) {
             EXPECT_EQ(Levels(&c), (std::vector<float>{255, 255}));
         }},
        {"no effects", 3, kClipVideo, hx::lv::kCmdNoEffects, nullptr, nullptr,
         [](const CComponent& c) { EXPECT_EQ(const_cast<CComponent&>(c).effects.GetSize(), 0); }},
        {"clip scale", 3, kClipVideo, hx::lv::kCmdClipScale, "ClipScaleDialog",
         ok([](CCustomDialog& d) {
             qobject_cast<QAbstractButton*>(d.GetDlgItem(1251))->setChecked(true);  // Linear
             qobject_cast<QAbstractButton*>(d.GetDlgItem(1256))->setChecked(true);  // Letter Box
         }),
         [](const CComponent& c) {
             CComponent copy;
             copy.CopyFrom(c);
             EXPECT_EQ(hx::lv::AutoScale(copy), 2);
             EXPECT_EQ(hx::lv::ArCorrection(copy), 2);
         }},
        {"description", 0, kClipAudio, hx::lv::kCmdSetClipDescription, "ClipSetDescDialog",
         ok([](CCustomDialog& d) {
             auto* edit = d.findChild<QLineEdit*>();
             ASSERT_NE(edit, nullptr);
             edit->setText("Front fill");
         }),
         [](const CComponent& c) { EXPECT_STREQ(c.header.name, "Front fill"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fx = std::make_unique<ProjectFixture>(
            std::vector<std::vector<int>>{{kTrackAudio, kTrackAudio, kTrackDmx, kTrackVideo}});
        CComponent* c = Add(k.track, k.kind, k.kind == kClipDmx ? 0.0f : 100.0f);
        if (k.kind == kClipAudio) SetEnvelope(c->levels, 4000, 100, {{2000, 40}});
        if (k.kind == kClipVideo) c->effects.Add(new CEffect());
        const ObjectId id = c->header.id;
        Show();
        dialogs.clear();
        script = k.script;
        ClickAt(BodyPoint(id));
        ASSERT_TRUE(Choose(id, k.command));
        EXPECT_EQ(dialogs,
                  k.dialog ? std::vector<std::string>{k.dialog} : std::vector<std::string>{});
        const CComponent* m = Master(id);
        ASSERT_NE(m, nullptr);
        k.check(*m);
        // The row shows the stored clip.
        CComponent shown;
        ViewOf(id)->GetComponent(&shown);
        EXPECT_EQ(Levels(&shown), Levels(m));
        view.reset();
    }
}

TEST_F(LevelMenus, CancelledDialogsChangeNothingAndRecordNoUndo) {
    CComponent* c = Add(0, kClipAudio, 80);
    const ObjectId id = c->header.id;
    Show();
    ClickAt(BodyPoint(id));
    const std::string before = LastUndo();
    script = [](CCustomDialog& d) {
        Click(d, 2);
        return d.result();
    };
    for (int command : {hx::lv::kCmdAudioFade, hx::lv::kCmdSetClipDescription}) {
        handled.clear();
        ASSERT_TRUE(Choose(id, command)) << command;
    }
    EXPECT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(Levels(Master(id)), (std::vector<float>{80, 80}));
    EXPECT_STREQ(Master(id)->header.name, "Clip");
    EXPECT_EQ(LastUndo(), before);
}

// A handle picked with the mouse is what the handle commands change.
TEST_F(LevelMenus, HandlesPickedInTheViewAreTheOnesTheCommandsChange) {
    CComponent* c = Add(0, kClipAudio, 80);
    SetEnvelope(c->levels, 4000, 80, {{1000, 30}, {3000, 60}});
    const ObjectId id = c->header.id;
    Show();
    ClickAt(BodyPoint(id));
    const QPoint p = PointOf(id, 2);
    ASSERT_GE(p.x(), 0);
    ClickAt(p);
    ASSERT_TRUE(ProcessUntil([&] { return timelines.editState == 0 && Count(32947) >= 1; }));
    handled.clear();
    ASSERT_TRUE(Choose(id, hx::lv::kCmdInvertHandles));
    // Only the picked point is inverted about 0 dB (80 - 60).
    EXPECT_EQ(Levels(Master(id)), (std::vector<float>{80, 30, 20, 80}));
    EXPECT_EQ(LastUndo(), "Invert Values");
}

// A right click on a handle of a selected audio clip opens the handle menu
// for that handle alone; elsewhere on the body the clip's menu opens.
TEST_F(LevelMenus, ARightClickOnAHandleOpensTheHandleMenuForIt) {
    CComponent* c = Add(0, kClipAudio, 80);
    SetEnvelope(c->levels, 4000, 80, {{1000, 30}, {3000, 60}});
    const ObjectId id = c->header.id;
    Show();
    ClickAt(BodyPoint(id));
    ClickAt(PointOf(id, 1));  // picked before: the right click moves the pick
    ASSERT_TRUE(ProcessUntil([&] { return timelines.editState == 0 && Count(32947) >= 1; }));
    const QPoint handle = PointOf(id, 2);
    ASSERT_GE(handle.x(), 0);
    handled.clear();
    QMenu* menu = RightClick(handle);
    ASSERT_NE(menu, nullptr);
    for (int own : {33447, 33027, 33327, 32925, 33515})
        EXPECT_NE(FindAction(menu, own), nullptr) << own;
    EXPECT_EQ(FindAction(menu, 33618), nullptr) << "Ripple Delete is the clip menu's";
    QAction* mute = FindAction(menu, hx::lv::kCmdSetHandlesMute);
    ASSERT_NE(mute, nullptr);
    mute->trigger();
    menu->close();
    ASSERT_TRUE(ProcessUntil([&] { return Count(hx::lv::kCmdSetHandlesMute) == 1; }));
    EXPECT_EQ(Levels(Master(id)), (std::vector<float>{80, 30, 0, 80}));
    EXPECT_EQ(LastUndo(), "Set Default Values");

    menu = RightClick(BodyPoint(id, 0.5));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(FindAction(menu, 33618), nullptr);
    EXPECT_EQ(FindAction(menu, 33447), nullptr);
    menu->close();
}

// A right click on the envelope line between two handles of a selected audio
// clip opens no menu and keeps the selection; on an unselected clip the same
// spot is the clip's body and opens the clip's menu.
TEST_F(LevelMenus, ARightClickOnTheLineBetweenHandlesOpensNoMenu) {
    CComponent* c = Add(0, kClipAudio, 80);
    SetEnvelope(c->levels, 4000, 80, {{1000, 30}, {3000, 60}});
    const ObjectId id = c->header.id;
    Show();
    // Halfway between the handles at 1 s and 3 s, on the line.
    const QPoint onLine = LinePoint(id);
    ASSERT_GE(onLine.x(), 0);

    QMenu* menu = RightClick(onLine);
    ASSERT_NE(menu, nullptr) << "an unselected clip: its menu";
    EXPECT_NE(FindAction(menu, 33618), nullptr);
    menu->close();
    Flush();

    ClickAt(BodyPoint(id));
    ASSERT_NE(ViewOf(id)->selectState, 0);
    const KitRect& r = ViewOf(id)->Rect();
    float level = 0;
    ASSERT_LT(dynamic_cast<CLevelClipView*>(ViewOf(id))
                  ->HitTestLevelPoint(0, KitPoint{onLine.x() - r.left, onLine.y() - r.top}, &level),
              0);
    handled.clear();
    EXPECT_EQ(RightClick(onLine), nullptr);
    EXPECT_NE(ViewOf(id)->selectState, 0);
    EXPECT_TRUE(handled.empty());
}

// Every entry of the handle menu has its Italian text.
TEST(HandleMenu, SpeaksItalian) {
    app();
    auto texts = [] {
        std::unique_ptr<QMenu> menu(CreateLevelClipMenu(156, nullptr));
        std::vector<QString> out;
        std::function<void(QMenu*)> walk = [&](QMenu* m) {
            for (QAction* a : m->actions()) {
                if (a->isSeparator()) continue;
                out.push_back(a->text());
                if (a->menu()) walk(a->menu());
            }
        };
        walk(menu.get());
        return out;
    };
    const uint16_t before = g_nUiLanguage.load();
    g_nUiLanguage = hx::kLangEnglish;
    const std::vector<QString> english = texts();
    g_nUiLanguage = hx::kLangItalian;
    const std::vector<QString> italian = texts();
    g_nUiLanguage = before;
    ASSERT_EQ(english.size(), italian.size());
    ASSERT_GE(english.size(), 20u);
    for (size_t i = 0; i < english.size(); ++i)
        EXPECT_NE(english[i], italian[i]) << english[i].toStdString();
}

// The drag of a point: its undo entry, the stored point and the linked
// channel that follows it.
TEST_F(LevelMenus, DraggingAPointStoresItAndTheLinkedChannelFollows) {
    ObjectId a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(ShowLinkedPairSelected(&a, &b));
    const QPoint p = PointOf(a, 1);
    ASSERT_GE(p.x(), 0);
    const int steps = fx->project->UndoCount();
    Mouse(p, true);
    EXPECT_EQ(timelines.editState, hx::tl::kEditLevel);
    EXPECT_EQ(LastUndo(), "Change Level");
    for (int dy = 2; dy <= 8; dy += 2) {
        QTest::mouseMove(view.get(), p - QPoint(0, dy));
        Flush();
    }
    Mouse(p - QPoint(0, 8), false);
    ASSERT_TRUE(ProcessUntil([&] { return Levels(Master(b))[1] != 50.0f; }));
    EXPECT_EQ(timelines.editState, 0);
    const float dragged = Levels(Master(a))[1];
    EXPECT_GT(dragged, 50.0f);
    EXPECT_EQ(Levels(Master(b)), Levels(Master(a)));
    // The drag and the linked channel's following are one step.
    EXPECT_EQ(fx->project->UndoCount(), steps + 1);
    EXPECT_EQ(LastUndo(), "Change Level");
    // The rows show what was stored.
    CComponent shown;
    ViewOf(a)->GetComponent(&shown);
    EXPECT_EQ(Levels(&shown)[1], dragged);
}

// A drag whose release never came (the button went up outside the
// program): the next press ends it as its release would, so the linked
// channel follows it, and the new drag starts from that finished state.
TEST_F(LevelMenus, APressDuringADragEndsTheDragFirst) {
    ObjectId a = 0, b = 0;
    ASSERT_NO_FATAL_FAILURE(ShowLinkedPairSelected(&a, &b));
    const QPoint p = PointOf(a, 1);
    ASSERT_GE(p.x(), 0);
    const int steps = fx->project->UndoCount();
    Mouse(p, true);
    for (int dy = 2; dy <= 8; dy += 2) {
        QTest::mouseMove(view.get(), p - QPoint(0, dy));
        Flush();
    }
    ASSERT_EQ(timelines.editState, hx::tl::kEditLevel);
    // The release is lost; the next press on the dragged point.
    const QPoint q = PointOf(a, 1);
    ASSERT_GE(q.x(), 0);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(q), QPointF(view->mapToGlobal(q)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &press);
    Flush();
    EXPECT_EQ(timelines.editState, hx::tl::kEditLevel);
    const float dragged = Levels(Master(a))[1];
    EXPECT_GT(dragged, 50.0f);
    EXPECT_EQ(Levels(Master(b)), Levels(Master(a)));
    // One step for each drag, the first holding the clips before it.
    EXPECT_EQ(fx->project->UndoCount(), steps + 2);
    Mouse(q, false);
    EXPECT_TRUE(ProcessUntil([this] { return timelines.editState == 0; }));
}

TEST_F(LevelMenus, ADoubleClickOnTheLineAddsAPointWithItsUndoEntry) {
    const ObjectId id = Add(0, kClipAudio, 80)->header.id;
    Show();
    ClickAt(BodyPoint(id));
    // The line at level 80 of 100, halfway along the clip.
    const QPoint onLine = LinePoint(id);
    ASSERT_GE(onLine.x(), 0);
    QTest::mouseDClick(view.get(), Qt::LeftButton, Qt::NoModifier, onLine);
    Flush();
    Mouse(onLine, false);
    ASSERT_TRUE(ProcessUntil([&] { return Levels(Master(id)).size() == 3; }));
    EXPECT_EQ(Count(32951), 1);
    EXPECT_EQ(Count(32943), 1);
    // Its undo entry holds the clip without the point.
    bool found = false;
    CUndoData entry;
    while (!found && fx->project->PopUndo(&entry)) {
        if (std::string(entry.name) != "Add Level") continue;
        found = true;
        for (CTrack* t : entry.snapshot.tracks.RawArray())
            for (CComponent* m : t->clips.RawArray())
                if (m->header.id == id) {
                    EXPECT_EQ(Levels(m).size(), 2u);
                }
    }
    EXPECT_TRUE(found);
}

// The program's keys reach the tab view, which passes the level commands on
// to the active timeline view.
TEST(LevelKeys, TheTabViewPassesTheLevelCommandsToTheActiveView) {
    ProjectFixture project(std::vector<std::vector<int>>{{kTrackAudio}});
    CComponent* c = MakeClip(kClipAudio, 0, 4000);
    c->header.fileDuration = 4000;
    SetEnvelope(c->levels, 4000, 80, {{2000, 30}});
    project.Timeline(0)->tracks.GetAt(0)->clips.Add(c);
    const ObjectId id = c->header.id;
    hx::CommandTarget frame;
    CTimelineTabsView tabs(nullptr, &frame, project.Links());
    tabs.resize(900, 300);
    tabs.OnInitialUpdate();
    tabs.show();
    tabs.ActivateTimeline(0);
    CTimelineView* v = tabs.DialogOfTab(0)->View();
    ASSERT_NE(v, nullptr);
    v->SelectByIdOnAllTracks(id, 2);
    for (int command : LevelCommandIds()) {
        EXPECT_TRUE(hx::CommandBus::instance().queryUi(&tabs, command).enabled) << command;
    }
    // Alt+A selects every handle, Alt+I inverts them (key table 194).
    EXPECT_TRUE(hx::CommandBus::instance().send(&tabs, hx::lv::kCmdSelectAllHandles));
    EXPECT_TRUE(hx::CommandBus::instance().send(&tabs, hx::lv::kCmdInvertHandles));
    std::vector<float> levels;
    for (CComponent* m : project.project->m_pTimelines->GetAt(0)->tracks.GetAt(0)->clips.RawArray())
        if (m->header.id == id) levels = Levels(m);
    EXPECT_EQ(levels, (std::vector<float>{0, 50, 0}));
}

}  // namespace

namespace {

// The pointer over an audio envelope reads the level in dB (0 at 80) in the
// transport bar's info line; a DMX envelope reads it plain.
TEST_F(LevelMenus, TheInfoLineReadsTheLevelUnderThePointer) {
    CTimelineTool bar(nullptr, nullptr, nullptr);
    bar.ShowInParent(nullptr);
    bar.StopPolling();
    TransportBarInstance = &bar;
    CComponent* audio = Add(0, kClipAudio, 80);
    SetEnvelope(audio->levels, 4000, 80, {{2000, 100}});
    CComponent* dmx = Add(2, kClipDmx, 0);
    SetEnvelope(dmx->levels, 4000, 0, {{2000, 128}});
    const ObjectId a = audio->header.id, d = dmx->header.id;
    Show();
    struct Case {
        ObjectId id;
        int point;
        const char* caption;
        const char* valueStart;
    };
    const Case cases[] = {
        {a, 1, "Level Value        Level Start        Timeline In    ", "+11              "},
        {a, 0, "Level Value        Level Start        Timeline In    ", " 00               "},
        {d, 1, "Level Value        Level Start        Timeline In    ", "128               "},
    };
    for (const Case& k : cases) {
        ClickAt(BodyPoint(k.id));
        const QPoint p = PointOf(k.id, k.point);
        ASSERT_GE(p.x(), 0);
        Hover(p);
        EXPECT_EQ(bar.InfoCaption().toStdString(), k.caption);
        EXPECT_TRUE(bar.InfoValues().startsWith(QString::fromLatin1(k.valueStart)))
            << bar.InfoValues().toStdString();
    }
    // Over the line between the points: the level there.
    ClickAt(BodyPoint(a));
    auto* v = dynamic_cast<CLevelClipView*>(ViewOf(a));
    const KitRect& r = v->Rect();
    for (int y = 0; y <= r.height(); ++y) {
        float level = 0;
        int64_t t = 0;
        if (v->HitTestEnvelope(0, KitPoint{r.width() / 8, y}, &level, &t) &&
            v->HitTestLevelPoint(0, KitPoint{r.width() / 8, y}, &level) < 0) {
            Hover(QPoint(r.left + r.width() / 8, r.top + y));
            break;
        }
    }
    EXPECT_EQ(bar.InfoCaption().toStdString(), "Level Value");
    EXPECT_TRUE(bar.InfoValues().startsWith(QStringLiteral("+0")) ||
                bar.InfoValues().startsWith(QStringLiteral(" 00")))
        << bar.InfoValues().toStdString();
    TransportBarInstance = nullptr;
}

// A row built while a gesture runs (a view rebuilt, another window's band)
// leaves the shared edit state alone.
TEST(TrackRows, BuildingARowLeavesTheEditStateAlone) {
    app();
    for (int state : {int(hx::tl::kEditLevel), int(hx::tl::kEditMove)}) {
        hx::tl::TimelineState timelines;
        timelines.editState = state;
        {
            CTimelineAudioTrack audio(nullptr);
            CTimelineDmxTrack dmx(nullptr);
            audio.UseSharedState(&timelines);
            dmx.UseSharedState(&timelines);
            audio.BuildClipViews();
            dmx.BuildClipViews();
        }
        EXPECT_EQ(timelines.editState, state);
    }
}

// The clip settings the commands write are where the clip record keeps
// them, and a stored clip reads them back.
TEST(ClipSettingFields, AStoredClipReadsItsSettingsBack) {
    CComponent c;
    hx::lv::AutoScale(c) = 3;
    hx::lv::ArCorrection(c) = 1;
    hx::lv::SetSpeedTrimValue(c, 77);
    c.header.fieldMode = 2;
    hx::lv::WaveformZoom(c) = 2;
    hx::lv::AudioRoute(c) = 4;
    hx::lv::AudioRoute2(c) = 9;
    hx::lv::SetClipGain(c, 35.0f);
    c.header.fireworkPresent = 1;
    hx::lv::SetFireworkIgnitionDelay(c, 2.5f);
    const std::string path = FreshFolder() + "clip.Efx";
    ASSERT_EQ(hx::lv::WriteClipFile(path, c), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 4u + 1002u);
    // After the record's size: scale mode at 940, correction at 962.
    EXPECT_EQ(bytes[4 + 940], 3);
    EXPECT_EQ(bytes[4 + 962], 1);
    CComponent back;
    ASSERT_EQ(hx::lv::ReadClipFile(path, back), 0);
    EXPECT_EQ(hx::lv::AutoScale(back), 3);
    EXPECT_EQ(hx::lv::ArCorrection(back), 1);
    EXPECT_EQ(hx::lv::SpeedTrimValue(back), 77);
    EXPECT_EQ(back.header.fieldMode, 2);
    EXPECT_EQ(hx::lv::WaveformZoom(back), 2);
    EXPECT_EQ(hx::lv::AudioRoute(back), 4);
    EXPECT_EQ(hx::lv::AudioRoute2(back), 9);
    EXPECT_EQ(hx::lv::ClipGain(back), 35.0f);
    EXPECT_EQ(hx::lv::FireworkIgnitionDelay(back), 2.5f);
}

// A firework's ignition point is a snap target: of the firework moved by
// it, and of another clip's edge trimmed near it.
TEST_F(LevelMenus, FireworksSnapByTheirIgnitionPoint) {
    constexpr double kFrame = 40.0;
    auto x = [](double frame) { return 138 + static_cast<int>(frame * 1.6); };
    // Moved: grabbed at frame 110, the cue (frame 150) dropped 2 frames past
    // the video clip at 300; its edges find nothing within 7 px.
    {
        CComponent* fw = MakeClip(kClipFirework, 100 * kFrame, 200 * kFrame);
        hx::lv::SetFireworkIgnitionDelay(*fw, 2.0f);
        fx->Timeline(0)->tracks.GetAt(2)->clips.Add(fw);
        CComponent* v = MakeClip(kClipVideo, 300 * kFrame, 400 * kFrame);
        v->header.fileDuration = 1e7;
        fx->Timeline(0)->tracks.GetAt(3)->clips.Add(v);
        const ObjectId id = fw->header.id;
        Show();
        Drag(QPoint(x(110), 75), QPoint(x(262), 75));
        EXPECT_DOUBLE_EQ(Master(id)->header.timelineStart, 250 * kFrame);
        view.reset();
    }
    // Trimmed: a video clip's out point dragged 2 frames past the cue.
    fx = std::make_unique<ProjectFixture>(
        std::vector<std::vector<int>>{{kTrackAudio, kTrackAudio, kTrackDmx, kTrackVideo}});
    CComponent* fw = MakeClip(kClipFirework, 100 * kFrame, 200 * kFrame);
    hx::lv::SetFireworkIgnitionDelay(*fw, 2.0f);
    fx->Timeline(0)->tracks.GetAt(2)->clips.Add(fw);
    CComponent* v = MakeClip(kClipVideo, 20 * kFrame, 120 * kFrame);
    v->header.fileDuration = 1e7;
    fx->Timeline(0)->tracks.GetAt(3)->clips.Add(v);
    const ObjectId id = v->header.id;
    Show();
    Drag(QPoint(x(120) - 2, 105), QPoint(x(152), 105));
    EXPECT_DOUBLE_EQ(Master(id)->header.timelineEnd, 150 * kFrame);
}

}  // namespace
