// The fixture manual control and the NDI input dialogs through the main
// window, and the texts of every panel in both languages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <numeric>

#include "ViewerTestSupport.h"
#include "app/fixtures/panels/FixturePanels.h"
#include "common/kit/TextFit.h"
#include "common/model/Fixture.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/UiLanguage.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/app/ViewerLibraryPanels.h"
#include "viewer/app/ViewerManualPanel.h"
#include "viewer/app/ViewerNdiDialogs.h"
#include "viewer/app/ViewerPanelHost.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/tests/NdiTestSender.h"

using namespace viewertest;
namespace fs = std::filesystem;

namespace {

// A light with one fixture of each kind given, selected in the window.
void AddSelectedLight(ViewerMainWindow& w, std::initializer_list<int> kinds) {
    auto o = std::make_unique<DMX_DevViewer3d>();
    o->SetId(100);
    std::snprintf(o->device.clipName, sizeof o->device.clipName, "Head");
    o->place.group = 1;
    int n = 0, slot = 0;
    for (int kind : kinds) {
        CFixture f;
        f.kind = kind;
        f.duration = 10000;
        std::snprintf(f.name, sizeof f.name, "F%d", ++n);
        // Kind 110 gets two channels, kinds from 122 on get kind - 120, and the others get one.
        // The kinds 1, 110 and 122 thus make 1 + 2 + 2 = 5 channels with offsets 1 to 5.
        const int channels = kind == 110 ? 2 : kind >= 122 ? kind - 120 : 1;
        for (int c = 0; c < channels; ++c) {
            f.AddChannel("CH", 0, 100, 0, 0, 0, 255);
            f.keyGroups.GetAt(c)->channelOffset = ++slot;  // the fixtures side by side
        }
        // f ends with this turn of the loop, so the object needs a fixture of its own.
        o->AddFixtureCopy(f);
    }
    {
        // The lock covers only the insertion and is released before the selection call, which
        // works on the same document.
        CLockGuard g(w.Document()->objects.lock, 0);
        w.Document()->objects.items.push_back(std::move(o));
    }
    K3D_SelEntry e{};
    e.id = 100;
    // The only entry is also the last one, the object whose data the selection shows.
    e.last = 1;
    w.Selection().OnSelectionChanged(&e, 1, w.Document(), w.Cursor());
}

// Zero means that no channel of the universe is raised, which is how the tests tell whether an
// override reaches the output.
int Sum(const std::vector<uint8_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0);
}

// Runs action on the modal dialog that opens next, once it shows.
void OnNextModal(std::function<void(QWidget*)> action) {
    // Has to be called before the command that opens the dialog, because that command blocks until
    // the dialog closes. The dialog's own event loop keeps timers running, so the poll every 10 ms
    // finds it there.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // Timer and action are captured by value, since this function has returned long before the
    // first tick.
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget* m = QApplication::activeModalWidget();
        if (!m || !m->isVisible()) return;
        // Stopped before the action runs: the action may open a further dialog with its own event
        // loop, and a timer still running would fire on that one too. Deletion is deferred because
        // this is the timer's own signal.
        timer->stop();
        timer->deleteLater();
        action(m);
    });
    timer->start();
}

// Writes to the stored settings directly, with no dialog involved. They outlive the window, so a
// test that enables an input has to put it back.
void SetInput(int input, const char* name, int enabled) {
    NdiSourceSettings s;
    std::snprintf(s.sStreamPath, sizeof s.sStreamPath, "%s", name);
    s.iStreamEnabled = enabled;
    WriteNdiInputSettings(&s, input);
}

std::string StoredName(int input) {
    NdiSourceSettings s;
    ReadNdiInputSettings(&s, input);
    return s.sStreamPath;
}

class ViewerPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        // The language is global and one test changes it, so every test starts by setting it to
        // English.
        g_nUiLanguage.store(hx::kLangEnglish);
    }
    hx::ScriptedDialogs dialogs;
};

}  // namespace

TEST_F(ViewerPanelTest, ManualControlTabsFollowTheFixtureKinds) {
    using namespace hx::fix;
    struct Case {
        std::initializer_list<int> kinds;
        int tabs;
    };
    // Tabs are not simply one per fixture: 1, 110 and 122 get three, while 1, 102 and 110 share a
    // single one.
    for (const Case& c : {Case{{1, 110, 122}, 3}, Case{{11}, 1}, Case{{1, 102, 110}, 1}}) {
        ViewerMainWindow w(Options(Tmp("manual-kinds.t3pj"), false));
        AddSelectedLight(w, c.kinds);
        w.OnCommand(vcmd::kObjectSettings);
        ViewerManualPanel* panel = w.Panels()->ManualPanel();
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(panel->TabCount(), c.tabs);
        EXPECT_NE(dynamic_cast<FixtureEf1CH*>(panel->Panel(0)), nullptr);
        if (c.tabs == 3) {
            EXPECT_NE(dynamic_cast<FixtureEfPanTilt*>(panel->Panel(1)), nullptr);
            auto* macro = dynamic_cast<FixtureEfMacro4CH*>(panel->Panel(2));
            ASSERT_NE(macro, nullptr);
            // The panel class for four channels also serves kind 122, which has 122 - 120 = 2.
            EXPECT_EQ(macro->m_ChannelCount, 2);
            EXPECT_EQ(panel->SelectTab(3), 0);  // one past the last: accepted, nothing shown
            EXPECT_EQ(panel->SelectTab(4), -1);
        }
        EXPECT_EQ(panel->Panel(0)->m_HostMode, ViewerManualPanel::kPanelUsage);
        EXPECT_TRUE(panel->windowTitle().contains("Head"));
    }
}

// The manual values lie over the received DMX until Exit; Escape only hides
// the panel; Save stores the values in the object before the override ends.
TEST_F(ViewerPanelTest, ManualOverrideKeptByEscapeDroppedByExitStoredBySave) {
    ViewerMainWindow w(Options(Tmp("manual.t3pj"), false));
    w.show();
    AddSelectedLight(w, {1, 110});
    ViewerPanelHost& host = *w.Panels();
    ViewerRenderWorker& worker = *w.Worker();
    // The panel is fetched on each call because a reopened one need not be the same object. The
    // level is set and then announced, and the wait is needed because the render worker takes it
    // over in its own time.
    auto change = [&](float level) {
        ViewerManualPanel* panel = host.ManualPanel();
        panel->Panel(0)->SetChannelLevel(0, 0, level);
        panel->Panel(0)->NotifyLevelChange(0);
        return WaitFor([&] { return Sum(worker.HandedUniverse(0)) > 0; });
    };

    w.OnCommand(vcmd::kObjectSettingsButton);
    ASSERT_TRUE(WaitFor([&] { return host.ManualActive(); }));
    // Opening the panel makes the override active but raises nothing; only a changed level does.
    EXPECT_EQ(Sum(worker.HandedUniverse(0)), 0);
    ASSERT_TRUE(change(100));
    ViewerManualPanel* panel = host.ManualPanel();
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    // Lets whatever the key press queued run first, so that an override ended late by Escape would
    // be noticed.
    QApplication::processEvents();
    EXPECT_TRUE(host.ManualActive());
    EXPECT_GT(Sum(worker.HandedUniverse(0)), 0);

    // Reopened where it stood; Exit gives the stage back to the received DMX.
    panel->show();
    // Moved by an uneven amount, so the position checked after reopening cannot be the default one
    // by chance.
    panel->move(panel->pos() + QPoint(23, 11));
    const QPoint stood = panel->pos();
    w.OnCommand(vcmd::kObjectSettings);
    ASSERT_NE(host.ManualPanel(), nullptr);
    EXPECT_EQ(host.ManualPanel()->pos(), stood);
    ASSERT_TRUE(change(100));
    // No DMX is sent in this test, so once the override ends the universe is back to all zeros.
    host.ManualPanel()->Exit();
    ASSERT_TRUE(WaitFor([&] { return !host.ManualActive(); }));
    EXPECT_EQ(Sum(worker.HandedUniverse(0)), 0);

    // Save: "SAVE_MANUAL_CHANGE" before "CLEAR_MANUAL_CHANGE"; the object
    // keeps the level.
    w.OnCommand(vcmd::kObjectSettings);
    ASSERT_TRUE(change(100));
    // Messages from the earlier steps are in the list too; remembering its length leaves just
    // those that Save posts.
    const size_t from = host.Posted().size();
    host.ManualPanel()->Save();
    const std::vector<int> posted(host.Posted().begin() + static_cast<long>(from),
                                  host.Posted().end());
    ASSERT_GE(posted.size(), 2u);
    // In the opposite order the override would be gone before its values were stored.
    EXPECT_EQ(posted[0], vpanel::kSaveManualChange);
    EXPECT_EQ(posted[1], vpanel::kClearManualChange);
    ASSERT_TRUE(WaitFor([&] { return !host.ManualActive(); }));
    // The level is checked as output: the object's fixtures are copied into a DMX clip of their
    // own and rendered. Copying happens under the lock, rendering after it, and the clip holds
    // none of the document's own fixtures.
    CComponent stored;
    stored.header.kind = kClipDmx;
    {
        CLockGuard g(w.Document()->objects.lock, 0);
        for (const CFixture* f : w.Document()->objects.items.back()->fixtures) {
            auto* copy = new CFixture();
            copy->CopyFrom(*f);
            stored.fixtures.Add(copy);
        }
    }
    uint8_t values[512] = {}, mask[512] = {};
    stored.RenderDmxValues(values, mask, 512);
    // Offset 1 is index 0 of the universe, and the level of 100 comes out as the full 255.
    EXPECT_EQ(values[0], 255);
    // Of everything done above, only Save leaves an undo step; the override itself and Exit leave
    // none.
    EXPECT_EQ(w.Document()->UndoCount(), 1);
}

// A source found twice in one search is listed once; "Set Default" shows and
// saves the input's default source even when the dialog then closes without
// Ok.
TEST_F(ViewerPanelTest, SourceDialogListsEachSourceOnceAndSetsTheDefault) {
    // Two senders share a name, so three senders have to give two rows.
    nditest::Sender a("CAM"), b("CAM"), c("DECK");
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    NdiSourceSettings record;
    SetInput(1, "OLD", 1);
    {
        ViewerNdiSourceDialog d(nullptr, &record, 1, 600);
        EXPECT_EQ(d.SourceEdit()->text(), "OLD");
        d.show();
        // An empty list alone would not tell a search still under way from one without results, so
        // both conditions are awaited.
        ASSERT_TRUE(
            WaitFor([&] { return !d.Searching() && d.SourceList()->topLevelItemCount() > 0; }));
        ASSERT_EQ(d.SourceList()->topLevelItemCount(), 2);
        std::vector<QString> names;
        for (int i = 0; i < 2; ++i) names.push_back(d.SourceList()->topLevelItem(i)->text(1));
        // The order in which sources are found is not fixed, so names are counted and not expected
        // in a certain row. For the same reason the row picked below is compared with names[1].
        EXPECT_EQ(std::count(names.begin(), names.end(), QString::fromStdString(a.Name())), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), QString::fromStdString(c.Name())), 1);
        EXPECT_TRUE(d.Status()->text().contains("2"));
        d.Pick(1);
        EXPECT_EQ(d.SourceEdit()->text(), names[1]);

        d.SetDefault();
        EXPECT_EQ(d.SourceEdit()->text(), "VideoSource4002");
        EXPECT_EQ(d.Number(), 0);
        // Closed without Ok on purpose: the stored name checked below can only come from
        // SetDefault.
        d.reject();
    }
    EXPECT_EQ(StoredName(1), "VideoSource4002");
}

// "NDI Video Inputs": Cancel keeps both inputs as they were (also after a
// cancelled Setup); Start saves them and starts the enabled input's receiver.
TEST_F(ViewerPanelTest, NdiInputsCancelKeepsStartSavesAndRestarts) {
    // Both inputs start disabled, so a receiver found running later was started by the dialog.
    SetInput(0, "STAGE (CAM)", 0);
    SetInput(1, "VideoSource4002", 0);
    ViewerMainWindow::Options options = Options(Tmp("ndi.t3pj"));
    options.ndiSearchMs = 50;
    ViewerMainWindow w(options);
    w.show();
    // The last part counts running receivers in the worker, which needs its engine up first.
    ASSERT_TRUE(WaitFor([&] { return w.Worker()->EngineReady(); })) << "no engine";

    // Setup on input 2 cancelled, then Cancel.
    OnNextModal([](QWidget* m) {
        auto* d = qobject_cast<ViewerNdiInputsDialog*>(m);
        ASSERT_NE(d, nullptr);
        d->NameEdit(0)->setText("CHANGED");
        // Armed before Setup, which does not return until the source dialog is closed. The inner
        // timer gets its first tick in that dialog's event loop, so it finds the source dialog and
        // not the inputs dialog behind it.
        OnNextModal([](QWidget* source) {
            auto* s = qobject_cast<ViewerNdiSourceDialog*>(source);
            ASSERT_NE(s, nullptr);
            s->SourceEdit()->setText("ELSEWHERE");
            s->reject();
        });
        // Returns once the source dialog is rejected; the name typed there must not appear in the
        // row for input 2.
        d->Setup(1);
        EXPECT_EQ(d->NameEdit(1)->text(), "VideoSource4002");
        d->reject();
    });
    // Returns only after the dialog has closed, so the stored names can be checked right away.
    w.OnCommand(vcmd::kNdiInputs);
    EXPECT_EQ(StoredName(0), "STAGE (CAM)");
    EXPECT_EQ(StoredName(1), "VideoSource4002");

    // Start with input 1 enabled.
    OnNextModal([](QWidget* m) {
        auto* d = qobject_cast<ViewerNdiInputsDialog*>(m);
        ASSERT_NE(d, nullptr);
        // Only the first input is enabled, hence exactly one running receiver below. No sender
        // exists in this test; the receiver counts as running without one.
        d->EnabledCheck(0)->setChecked(true);
        d->accept();
    });
    w.OnCommand(vcmd::kNdiInputs);
    NdiSourceSettings s;
    ReadNdiInputSettings(&s, 0);
    EXPECT_EQ(s.iStreamEnabled, 1);
    EXPECT_EQ(w.Worker()->RunningNdiInputs(), 1);
    // The setting outlives this window, so the input is disabled again to keep later windows from
    // starting its receiver.
    SetInput(0, "STAGE (CAM)", 0);
}

TEST_F(ViewerPanelTest, EveryPanelFitsItsTextsInBothLanguagesOverTheMainWindow) {
    const std::string objects = Tmp("walk-objects");
    // The number in brackets is not part of the name shown: the list has "Moving Heads", or its
    // translation. The custom folder comes after it.
    fs::create_directories(objects + "/[01]Moving Heads");
    fs::create_directories(objects + "/custom");
    for (uint16_t lang : {hx::kLangEnglish, hx::kLangItalian}) {
        // Set before the window is built, so that window and panels get their texts in this
        // language from the start.
        g_nUiLanguage.store(lang);
        ViewerMainWindow::Options options = Options(Tmp("walk.t3pj"), false);
        options.ndiSearchMs = 50;
        ViewerMainWindow w(options);
        w.Panels()->SetLibraryFolders(objects, Tmp("walk-stages"));
        w.show();
        // These kinds give the manual panel three tabs, so the texts of several fixture panels are
        // there to be measured.
        AddSelectedLight(w, {1, 110, 122});
        w.OnCommand(vcmd::kAddObject);
        w.OnCommand(vcmd::kOpenStages);
        w.OnCommand(vcmd::kObjectSettings);
        // Pending layout work has to be done before positions and text widths mean anything.
        QApplication::processEvents();
        const std::vector<QWidget*> panels = {w.Panels()->ObjectPanel(), w.Panels()->StagePanel(),
                                              w.Panels()->ManualPanel()};
        for (QWidget* p : panels) {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(p->isVisible());
            EXPECT_TRUE(w.frameGeometry().intersects(p->frameGeometry())) << lang;
            // Collects the texts that do not fit their widgets; the first one is printed with the
            // language on failure.
            const auto cut = hx::kit::FindCutTexts(p);
            EXPECT_TRUE(cut.empty()) << lang << ": " << (cut.empty() ? "" : cut[0].toStdString());
        }
        if (lang == hx::kLangItalian) {
            EXPECT_EQ(w.Panels()->ObjectPanel()->windowTitle(), "Selezione oggetti 3D");
            EXPECT_EQ(w.Panels()->ObjectPanel()->GroupList()->item(0)->text(), "Teste mobili");
            EXPECT_EQ(w.Panels()->ObjectPanel()->GroupList()->item(1)->text(), "Personalizzati");
        } else {
            EXPECT_EQ(w.Panels()->ObjectPanel()->GroupList()->item(0)->text(), "Moving Heads");
        }
        // The first round checks the inputs dialog alone; the second opens the source dialog from
        // it, checks that, and then the inputs dialog again.
        for (int which = 0; which < 2; ++which) {
            OnNextModal([&, which, lang](QWidget* m) {
                if (which == 1) {
                    auto* d = qobject_cast<ViewerNdiInputsDialog*>(m);
                    OnNextModal([&, lang](QWidget* s) {
                        EXPECT_TRUE(w.frameGeometry().intersects(s->frameGeometry()));
                        const auto cut = hx::kit::FindCutTexts(s);
                        EXPECT_TRUE(cut.empty())
                            << lang << ": " << (cut.empty() ? "" : cut[0].toStdString());
                        // The texts are measured right after opening; the dialog is closed only
                        // when its search has ended.
                        WaitFor(
                            [&] { return !static_cast<ViewerNdiSourceDialog*>(s)->Searching(); });
                        static_cast<QDialog*>(s)->reject();
                    });
                    // The handler for the source dialog is already armed. This call blocks until
                    // that handler rejects the dialog, so the checks below see the inputs dialog
                    // on top again.
                    d->Setup(0);
                }
                EXPECT_TRUE(w.frameGeometry().intersects(m->frameGeometry()));
                const auto cut = hx::kit::FindCutTexts(m);
                EXPECT_TRUE(cut.empty())
                    << lang << ": " << (cut.empty() ? "" : cut[0].toStdString());
                // Rejected, so neither round changes the stored inputs.
                static_cast<QDialog*>(m)->reject();
            });
            w.OnCommand(vcmd::kNdiInputs);
        }
    }
    g_nUiLanguage.store(hx::kLangEnglish);
}
