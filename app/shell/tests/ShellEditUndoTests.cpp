// Timeline edits in the running program: each one, then one Ctrl+Z, leaves
// the saved project as it was before the edit, byte for byte. The edits go
// to the active timeline view as the program's menus send them, or as keys
// pressed on the focused control; the dialogs they open are answered as the
// operator would.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/clipui/ClipInfoDialog.h"
#include "app/clipui/ClipOptionDialogs.h"
#include "app/clipui/DmxValueDialogs.h"
#include "app/engine/AppPlayKernel.h"
#include "app/repository/Relink.h"
#include "app/repository/RepositoryFrame.h"
#include "app/repository/RepositoryView.h"
#include "app/shell/MainFrame.h"
#include "app/shell/tests/ModalAnswer.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "app/timeline/TimelineDialog.h"
#include "app/timeline/TimelineFrame.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineView.h"
#include "app/timeline/TimelineTabsView.h"
#include "app/timelinecore/arrange/MarkerFiles.h"
#include "app/timelinecore/edit/ClipEditor.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "common/model/FixtureKinds.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "platform/ui/QtCommands.h"

using namespace shelltest;

namespace {

class EditUndo : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(startWithGala());
        ASSERT_TRUE(View() && kernel());
        // Keys go where the operator works: the main window is the active
        // window and the timeline view has the focus.
        mainFrame()->show();
        mainFrame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrame()));
        FocusOn(View());
    }
    CTimelineView* View() {
        TimelineDialog* d =
            timelineFrame() ? timelineFrame()->View()->GetActiveTimelineDialog() : nullptr;
        return d ? d->View() : nullptr;
    }
    bool Send(int id) { return hx::CommandBus::instance().send(View(), id); }
    // The operator clicks into w: it takes the focus, its window becomes the
    // one the program's keys and menus address.
    static void FocusOn(QWidget* w) {
        ASSERT_NE(w, nullptr);
        // A modal dialog that just closed may have left no window active.
        w->window()->activateWindow();
        ASSERT_TRUE(waitFor([w] { return w->window()->isActiveWindow(); }));
        w->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitFor([w] { return QApplication::focusWidget() == w; }));
    }
    // A key pressed on the focused control, as the keyboard sends it.
    static void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, mods);
        QCoreApplication::processEvents();
    }
    // Ctrl+Z in the timeline view.
    void UndoKey() {
        FocusOn(View());
        Press(Qt::Key_Z, Qt::ControlModifier);
    }
    int ClipsOn(int track) { return Fetched()->tracks.GetAt(track)->clips.GetSize(); }

    std::unique_ptr<CTimeline> Fetched() {
        auto t = std::make_unique<CTimeline>();
        t->header.id = View()->timeline.header.id;
        project()->FetchTimeline(t.get());
        return t;
    }
    int TrackOfKind(int kind, int nth = 0) {
        auto t = Fetched();
        for (int i = 0; i < t->tracks.GetSize(); ++i)
            if (t->tracks.GetAt(i)->header.kind == kind && nth-- == 0) return i;
        return -1;
    }
    // Puts clips on the project's timeline and shows them.
    void Place(const std::vector<std::pair<int, CComponent*>>& clips) {
        auto t = Fetched();
        for (auto [track, c] : clips) {
            c->trackIndex = track;
            t->tracks.GetAt(track)->clips.Add(c);
        }
        project()->StoreTimeline(t.get());
        View()->ReloadFromProject();
        QCoreApplication::processEvents();
    }
    CComponent* Clip(int kind, double inMs, double outMs, const char* name) {
        auto* c = new CComponent();
        CComponentData& h = c->header;
        h.kind = kind;
        h.timelineStart = inMs;
        h.timelineEnd = outMs;
        h.mediaLength = outMs - inMs;
        h.fileDuration = 600000;
        h.speed = 1.0f;
        if (kind == kClipVideo) h.videoStreams = 1;
        std::snprintf(h.name, sizeof h.name, "%s", name);
        std::snprintf(h.mediaPath, sizeof h.mediaPath, "/nonexistent/%s.avi", name);
        c->EnsureDefaultLevels();
        return c;
    }
    const CComponent* Stored(ObjectId id, CTimeline& t) {
        for (const CTrack* track : t.tracks.RawArray())
            for (const CComponent* c : track->clips.RawArray())
                if (c->header.id == id) return c;
        return nullptr;
    }
    void Select(ObjectId id, int state = 2) { View()->SelectByIdOnAllTracks(id, state); }
    bool SeekPlayer(double ms) {
        kernel()->SeekFrames(ms / 40.0);
        return waitFor([this, ms] { return std::fabs(kernel()->GetPositionMs() - ms) < 1; });
    }

    // The project saved by the program's Save: its project, timeline and
    // repository files.
    std::map<std::string, std::string> Saved() {
        hx::CommandBus::instance().send(mainFrame(), 32808);
        EXPECT_TRUE(savesSettled());
        std::map<std::string, std::string> files;
        for (const std::string& folder : {project()->ProjectFolder(), project()->TimelineFolder(),
                                          project()->RepositoryFolder()})
            for (const auto& e : fs::directory_iterator(folder)) {
                const std::string ext = e.path().extension().string();
                if (ext != ".hxpj" && ext != ".Hxt" && ext != ".Hxr") continue;
                std::ifstream in(e.path(), std::ios::binary);
                files[e.path().filename().string()] =
                    std::string(std::istreambuf_iterator<char>(in), {});
            }
        return files;
    }
    // The Edit menu's Undo entry, as the program shows it in Italian, names
    // the edit in Italian too.
    void ExpectUndoEntryInItalian(const std::string& name) {
        const uint16_t was = g_nUiLanguage.load();
        g_nUiLanguage.store(hx::kLangItalian);
        const hx::CommandUi ui = hx::CommandBus::instance().queryUi(mainFrame(), 57643);
        g_nUiLanguage.store(was);
        ASSERT_TRUE(ui.text.has_value()) << name;
        EXPECT_NE(ui.text->find("Annulla "), std::string::npos) << *ui.text;
        EXPECT_EQ(ui.text->find(name), std::string::npos) << *ui.text << " is English";
    }
    // Runs the edit, checks it recorded one undo step named `name`, then
    // presses Ctrl+Z once: the saved project is the one saved before.
    void EditThenUndo(const char* name, const std::function<void()>& edit,
                      const std::function<void()>& check) {
        const auto before = Saved();
        ASSERT_FALSE(before.empty());
        const int steps = project()->UndoCount();
        edit();
        QCoreApplication::processEvents();
        check();
        EXPECT_EQ(project()->UndoCount(), steps + 1) << name;
        char last[100] = {};
        int tag = 0;
        ASSERT_TRUE(project()->PeekUndo(last, &tag));
        EXPECT_STREQ(last, name);
        ExpectUndoEntryInItalian(name);
        UndoKey();
        QCoreApplication::processEvents();
        const auto after = Saved();
        ASSERT_EQ(after.size(), before.size()) << name;
        for (const auto& [file, bytes] : before)
            EXPECT_TRUE(after.at(file) == bytes) << name << ": " << file << " differs";
    }
};

// A trimmed clip with a mark set at the play position 4 s into the
// timeline: the split cuts there.
TEST_F(EditUndo, SplitOnMarkPointsOfATrimmedClip) {
    CComponent* c = Clip(kClipVideo, 0, 12000, "Trimmed");
    c->header.mediaIn = 2000;
    const ObjectId id = c->header.id;
    Place({{TrackOfKind(kTrackVideo), c}});
    Select(id);
    ASSERT_TRUE(SeekPlayer(4000));
    ASSERT_TRUE(Send(33241));  // '.': a mark at the play position
    Select(id);
    EditThenUndo(
        "Split on Mark Points", [&] { ASSERT_TRUE(Send(33484)); },
        [&] {
            auto t = Fetched();
            ASSERT_NE(Stored(id, *t), nullptr);
            EXPECT_DOUBLE_EQ(Stored(id, *t)->header.timelineEnd, 4000);
        });
}

// Two DMX clips, one bound to a main channel of 0..100: each takes the value
// asked within its own range.
TEST_F(EditUndo, SetAllHandlesToFixedValue) {
    CComponent* main = Clip(kClipDmx, 0, 4000, "Main");
    std::unique_ptr<CFixture> f = CreateFixtureOfKind(11);
    f->CreateChannels(4000);
    main->fixtures.Add(f.release());
    CComponent* plain = Clip(kClipDmx, 0, 4000, "Plain");
    const ObjectId a = main->header.id, b = plain->header.id;
    Place({{TrackOfKind(kTrackDmx), main}, {TrackOfKind(kTrackDmx, 1), plain}});
    Select(a);
    Select(b, 1);
    ModalAnswer<hx::clipui::DmxSetValDialog> answer([](auto& d) {
        d.m_fValue = 300;
        return 1;
    });
    EditThenUndo(
        "Change Value", [&] { ASSERT_TRUE(Send(33366)); },
        [&] {
            EXPECT_TRUE(answer.answered);
            auto t = Fetched();
            const CComponent* p = Stored(b, *t);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(const_cast<CComponent*>(p)->levels.GetAt(0)->level, 255.0f);
        });
}

// 0 dB typed on an audio handle stores 80, the level the views read as 0 dB.
TEST_F(EditUndo, SetValuesInDecibels) {
    CComponent* c = Clip(kClipAudio, 0, 4000, "Voice");
    hx::lv::Selected(*c->levels.GetAt(1)) = 1;
    c->levels.GetAt(1)->level = 50;
    const ObjectId id = c->header.id;
    Place({{TrackOfKind(kTrackAudio), c}});
    Select(id);
    ModalAnswer<hx::clipui::DmxSetValDialog> answer([](auto& d) {
        d.m_fValue = 0;
        return 1;
    });
    EditThenUndo(
        "Change Value", [&] { ASSERT_TRUE(Send(32967)); },
        [&] {
            EXPECT_TRUE(answer.answered);
            auto t = Fetched();
            const CComponent* p = Stored(id, *t);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(const_cast<CComponent*>(p)->levels.GetAt(1)->level, 80.0f);
        });
}

// Delete A, copy B, paste: one Ctrl+Z takes the paste back, A stays deleted.
// Then the other edits that recorded nothing before: Paste Handle Value, the
// nudges, the marker import and Remove Video under its own name.
TEST_F(EditUndo, EditsThatRecordedNoStepBefore) {
    const int video = TrackOfKind(kTrackVideo), audio = TrackOfKind(kTrackAudio);
    CComponent* a = Clip(kClipVideo, 0, 2000, "A");
    CComponent* b = Clip(kClipVideo, 4000, 6000, "B");
    CComponent* voice = Clip(kClipAudio, 8000, 12000, "Voice");
    hx::lv::Selected(*voice->levels.GetAt(1)) = 1;
    const ObjectId ia = a->header.id, ib = b->header.id, iv = voice->header.id;
    Place({{video, a}, {video, b}, {audio, voice}});
    Select(ia);
    ASSERT_TRUE(Send(32938));  // Delete
    Select(ib);
    ASSERT_TRUE(Send(57634));  // Copy
    hx::tl::DragContext().clickFrame = 20000 / 40.0;
    hx::tl::DragContext().startTrack = video;
    EditThenUndo(
        "Paste", [&] { ASSERT_TRUE(Send(57637)); },
        [&] {
            auto t = Fetched();
            EXPECT_EQ(t->tracks.GetAt(video)->clips.GetSize(), 2);
        });
    auto t = Fetched();
    EXPECT_EQ(Stored(ia, *t), nullptr);

    View()->UnselectAllClips();
    Select(iv);
    EditThenUndo(
        "Paste Handle Value", [&] { ASSERT_TRUE(Send(33026)); }, [] {});

    // The nudges: Ctrl+Right and Ctrl+Left on the timeline.
    View()->UnselectAllClips();
    Select(ib);
    EditThenUndo(
        "Move Clip Next Frame", [&] { Press(Qt::Key_Right, Qt::ControlModifier); },
        [&] {
            auto moved = Fetched();
            EXPECT_DOUBLE_EQ(Stored(ib, *moved)->header.timelineStart, 4040);
        });
    Select(ib);
    EditThenUndo(
        "Move Clip Previous Frame", [&] { Press(Qt::Key_Left, Qt::ControlModifier); },
        [&] {
            auto moved = Fetched();
            EXPECT_DOUBLE_EQ(Stored(ib, *moved)->header.timelineStart, 3960);
        });

    CMarkerPointList marks;
    auto m = std::make_unique<CMarkerPoint>();
    m->time = 500;
    m->number = 1;
    marks.InsertSorted(std::move(m));
    const std::string file = (tmp / "marks.MRK").string();
    ASSERT_TRUE(hx::tl::WriteMarkerFile(marks, file, false));
    dialogs->answerFile(file);
    Select(ib);
    EditThenUndo(
        "Import Markers", [&] { ASSERT_TRUE(Send(33272)); },
        [&] {
            auto withMarks = Fetched();
            EXPECT_EQ(const_cast<CComponent*>(Stored(ib, *withMarks))->marks.GetSize(), 1);
        });

    // The clip information dialog's edits.
    ModalAnswer<hx::clipui::ClipInfoDialog> info([](auto& d) {
        for (QLineEdit* e : d.template findChildren<QLineEdit*>())
            if (e->text() == QStringLiteral("B")) e->setText(QStringLiteral("Renamed"));
        if (auto* ok = qobject_cast<QAbstractButton*>(d.GetDlgItem(1))) ok->click();
        return 1;
    });
    View()->UnselectAllClips();
    Select(ib);
    EditThenUndo(
        "Clip Info", [&] { ASSERT_TRUE(Send(32925)); },
        [&] {
            EXPECT_TRUE(info.answered);
            auto renamed = Fetched();
            EXPECT_STREQ(Stored(ib, *renamed)->header.name, "Renamed");
        });

    b = Clip(kClipVideo, 14000, 16000, "Pair");
    b->header.audioChannels = 2;
    const ObjectId ip = b->header.id;
    Place({{video, b}});
    Select(ip);
    EditThenUndo(
        "Remove Video", [&] { ASSERT_TRUE(Send(33195)); },
        [&] {
            auto removed = Fetched();
            EXPECT_EQ(Stored(ip, *removed), nullptr);
        });
}

// The operator's hands on the timeline: Delete, Ctrl+Z and Ctrl+Y, the Edit
// menu's Undo, Ctrl+C and Ctrl+V, the razor's Esc, all pressed on the
// focused timeline view.
TEST_F(EditUndo, TimelineKeysReachTheActiveView) {
    const int video = TrackOfKind(kTrackVideo);
    CComponent* a = Clip(kClipVideo, 0, 2000, "A");
    const ObjectId ia = a->header.id;
    Place({{video, a}});
    FocusOn(View());
    ASSERT_EQ(mainFrame()->ActiveCommandWindow(), timelineFrame());

    Select(ia);
    Press(Qt::Key_Delete);
    EXPECT_EQ(ClipsOn(video), 0);
    QAction* undo = menuItem(57643);
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(undo->text().contains(QStringLiteral("Delete"))) << undo->text().toStdString();
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ClipsOn(video), 1);
    QAction* redo = menuItem(57644);
    ASSERT_NE(redo, nullptr);
    EXPECT_TRUE(redo->isEnabled());
    Press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(ClipsOn(video), 0);
    Press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(ClipsOn(video), 1);

    // Copy and paste at the clicked place.
    View()->ReloadFromProject();
    Select(ia);
    Press(Qt::Key_C, Qt::ControlModifier);
    hx::tl::DragContext().clickFrame = 10000 / 40.0;
    hx::tl::DragContext().startTrack = video;
    Press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ClipsOn(video), 2);

    // X starts the razor on the selected clip; Esc ends it.
    View()->UnselectAllClips();
    Select(ia);
    Press(Qt::Key_X);
    EXPECT_EQ(View()->Shared().editState.load(), hx::tl::kEditScissor);
    Press(Qt::Key_Escape);
    EXPECT_EQ(View()->Shared().editState.load(), hx::tl::kEditIdle);
}

// A key pressed in the media repository stays there: Down with a level
// handle selected on the timeline would change its value, but moves the
// repository's selection instead and the timeline records nothing.
TEST_F(EditUndo, RepositoryKeysStayInTheRepository) {
    const int audio = TrackOfKind(kTrackAudio);
    CComponent* voice = Clip(kClipAudio, 0, 4000, "Voice");
    hx::lv::Selected(*voice->levels.GetAt(1)) = 1;
    const ObjectId iv = voice->header.id;
    Place({{audio, voice}});
    Select(iv);
    ASSERT_NE(repositoryFrame(), nullptr);
    RepositoryDialog* d = repositoryFrame()->View()->GetActiveDialog();
    ASSERT_TRUE(d && d->view);
    QWidget* grid =
        d->view->Cells()->isVisible() ? static_cast<QWidget*>(d->view->Cells()) : d->view->Grid();
    FocusOn(grid);
    EXPECT_EQ(mainFrame()->ActiveCommandWindow(), repositoryFrame());
    const int steps = project()->UndoCount();
    auto handle = [&] {
        auto t = Fetched();
        return const_cast<CComponent*>(Stored(iv, *t))->levels.GetAt(1)->level;
    };
    const float before = handle();
    Press(Qt::Key_Down);
    Press(Qt::Key_Up);
    EXPECT_EQ(project()->UndoCount(), steps);
    EXPECT_EQ(handle(), before);
    // Edit > Undo asks the repository's chain, which has no undo of its own.
    QAction* undo = menuItem(57643);
    ASSERT_NE(undo, nullptr);
    EXPECT_FALSE(undo->isEnabled());
    // Back on the timeline the same key edits the timeline.
    FocusOn(View());
    Select(iv);
    Press(Qt::Key_Down);
    EXPECT_EQ(project()->UndoCount(), steps + 1);
}

// Restore All of the timeline's Virtual Clip menu: a clip whose file now
// lies in the remembered folder points there, asked nothing, in one step.
TEST_F(EditUndo, RestoreAllRelinksAClipWhoseFileMoved) {
    const fs::path moved = tmp / "moved";
    fs::create_directories(moved);
    std::ofstream(moved / "Gone.avi") << "media";
    hx::repo::SetLastVirtualClipFolder(moved.string() + "/");
    CComponent* c = Clip(kClipVideo, 0, 2000, "Gone");
    const ObjectId id = c->header.id;
    Place({{TrackOfKind(kTrackVideo), c}});
    EditThenUndo(
        "Restore Virtual Clip", [&] { ASSERT_TRUE(Send(33190)); },
        [&] {
            auto t = Fetched();
            ASSERT_NE(Stored(id, *t), nullptr);
            EXPECT_EQ(std::string(Stored(id, *t)->header.mediaPath), (moved / "Gone.avi").string());
        });
    EXPECT_EQ(unexpected, "");
}

// A clip dropped on another takes the target's effects: their envelopes
// follow the dropped clip's media.
TEST_F(EditUndo, ReplaceDropReTimesTheTargetsEffects) {
    const int video = TrackOfKind(kTrackVideo);
    CComponent* target = Clip(kClipVideo, 0, 4000, "Target");
    auto* e = new CEffect();
    e->kind = 5;
    e->duration = 4000;
    e->AddChannel("LEVEL", 0, 100, 0, 0);
    auto peak = std::make_unique<CLevelPoint>();
    peak->time = 2000;
    peak->level = 100;
    e->keyGroups.GetAt(0)->levels.InsertSorted(std::move(peak));
    target->effects.Add(e);
    CComponent* source = Clip(kClipVideo, 8000, 12000, "Source");
    source->header.mediaIn = 10000;
    const ObjectId it = target->header.id, is = source->header.id;
    Place({{video, target}, {video, source}});
    ModalAnswer<hx::clipui::ClipReplaceDialog> answer([](auto& d) {
        d.m_nDurationMode = 0;
        d.m_nEffectsOption = 0;  // the target's effects
        return 1;
    });
    EditThenUndo(
        "Move",
        [&] {
            // The drag of the source onto the target, as the rows post it:
            // the press, the start, the drop on the clip (replace).
            Select(is);
            View()->Editor().PressClip(is, 8000 / 40.0, video, false);
            ASSERT_TRUE(Send(32849));
            hx::tl::DragContext().dropMode = 2;
            hx::tl::DragContext().replaceTargetId = it;
            View()->Shared().editState = hx::tl::kEditIdle;
            ASSERT_TRUE(Send(32850));
            View()->ReloadFromProject();
        },
        [&] {
            EXPECT_TRUE(answer.answered);
            auto t = Fetched();
            auto* placed = const_cast<CComponent*>(Stored(is, *t));
            ASSERT_NE(placed, nullptr);
            EXPECT_EQ(Stored(it, *t), nullptr);
            ASSERT_EQ(placed->effects.GetSize(), 1);
            EXPECT_FLOAT_EQ(placed->effects.GetAt(0)->keyGroups.GetAt(0)->levels.LevelAt(12000),
                            100.0f);
        });
}

}  // namespace
