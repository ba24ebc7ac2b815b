// The level dialogs driven through their widgets, alone and through the
// level commands of a timeline (offscreen).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "DialogClick.h"
#include "app/clipui/AudioClipDialogs.h"
#include "app/clipui/DmxValueDialogs.h"
#include "app/clipui/LevelDialogs.h"
#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::clipui {
namespace {

void EnsureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "clipui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A project with an audio and a DMX track, the clip editor and the level
// commands with the program's dialogs, run by a scripted runner.
class LevelDialogs : public ::testing::Test {
protected:
    // The clip lists are shared between tests, hence the reset here and again in TearDown. The
    // timeline has the audio track at index 0 and the DMX track at index 1, the numbers that
    // AddClip takes.
    void SetUp() override {
        EnsureApp();
        hx::tl::ResetClipLists();
        auto* t = new CTimeline();
        t->header.length = 100000;
        for (int kind : {kTrackAudio, kTrackDmx}) {
            auto* track = new CTrack();
            track->header.kind = kind;
            t->tracks.Add(track);
        }
        t->header.trackCount = 2;
        project.AddTimeline(t);
        master = t;
        // Read after AddTimeline, so that an id given there is the one both timelines carry.
        working.header.id = t->header.id;
        editor = std::make_unique<hx::tl::ClipEditor>(working, &project);
        cmds = std::make_unique<hx::lv::LevelCommands>(*editor);
        // Shows the dialog without blocking, lets the script work its widgets and returns the
        // script's result to the command. With no script set the answer is 2, Cancel. The script
        // is looked up at each run, so a test can change it between two commands.
        InstallLevelDialogs(cmds->prompts, nullptr, [this](CCustomDialog& d, const std::string&) {
            d.show();
            const int r = script ? script(d) : 2;
            d.hide();
            return r;
        });
    }
    void TearDown() override { hx::tl::ResetClipLists(); }

    // Adds a clip of 4000 ms with a constant level: one anchor point at 0 and one at 4000, both
    // with the given value. The clip goes into the project's timeline, so the editor has to
    // refetch before the new id can be selected.
    CComponent* AddClip(int track, int kind, float level) {
        auto* c = new CComponent();
        c->header.kind = kind;
        c->header.timelineEnd = 4000;
        c->header.mediaLength = c->header.fileDuration = 4000;
        c->header.speed = 1;
        c->header.audioChannels = 2;
        for (uint8_t anchor : {kAnchorStart, kAnchorEnd}) {
            auto* p = new CLevelPoint();
            p->anchorKind = anchor;
            p->time = anchor == kAnchorEnd ? 4000 : 0;
            p->level = level;
            c->levels.Add(p);
        }
        master->tracks.GetAt(track)->clips.Add(c);
        editor->Refetch();
        editor->SetSelection(c->header.id, 2);
        return c;
    }

    CProject project;
    CTimeline* master = nullptr;
    CTimeline working;
    // Members are destroyed in reverse order: the commands go before the editor they were built
    // on, and the editor before the timeline and project it works on. Keep this order.
    std::unique_ptr<hx::tl::ClipEditor> editor;
    std::unique_ptr<hx::lv::LevelCommands> cmds;
    std::function<int(CCustomDialog&)> script;
};

TEST_F(LevelDialogs, MainLevelSliderScalesLiveWithoutCompoundingAndCancelRestores) {
    CComponent* clip = AddClip(1, kClipDmx, 100);
    const ObjectId id = clip->header.id;
    // Looks the clip up by id at each call instead of trusting the old pointer. The -1 for a clip
    // that is not found can't be mistaken for an expected level.
    auto level = [&] {
        for (CComponent* c : master->tracks.GetAt(1)->clips.RawArray())
            if (c->header.id == id) return c->levels.RawArray()[0]->level;
        return -1.0f;
    };
    // Cancel comes first and must bring back 100, so that the second pass, ending with Apply,
    // starts from the same level and expects the same numbers.
    for (int button : {2, 1}) {
        std::vector<float> seen;
        std::vector<QString> texts;
        script = [&](CCustomDialog& d) {
            auto& m = dynamic_cast<DmxSetMainDialog&>(d);
            // The expected levels follow position / 5000 times the level at opening: 10000 gives
            // 100 x 2 = 200, 7500 gives 150 and 0 gives 0. The last 10000 must reach 200 again,
            // which fails if scaling starts from the current level, as 0 would stay 0.
            for (int pos : {10000, 10000, 7500, 0, 10000}) {
                m.Slider()->setValue(pos);
                // Called by hand so that the level read on the next line already belongs to this
                // position.
                m.Tick();
                seen.push_back(level());
                texts.push_back(qobject_cast<QLabel*>(d.GetDlgItem(1523))->text());
            }
            Click(d, button);
            return d.result();
        };
        cmds->Handle(hx::lv::kCmdChangeMainLevels);
        // Far right doubles up to the bound of 255; a repeated move does not compound.
        EXPECT_EQ(seen, (std::vector<float>{200, 200, 150, 0, 200}));
        EXPECT_EQ(texts.front(), QStringLiteral("+100.0%"));
        EXPECT_EQ(texts[3], QStringLiteral("-100.0%"));
        EXPECT_EQ(level(), button == 1 ? 200 : 100);
    }
}

TEST_F(LevelDialogs, RoutingOfAStereoPairShowsTwoRowsAndStoresTheChosenOutput) {
    AddClip(0, kClipAudio, 80);
    CComponent* right = AddClip(0, kClipAudio, 80);
    right->header.audioChannelIndex = 1;
    right->header.timelineStart = 5000;
    right->header.timelineEnd = 9000;
    editor->Refetch();
    // AddClip left the right clip as the selection, so it is made anew with both clips of the
    // pair.
    editor->SetSelection(master->tracks.GetAt(0)->clips.GetAt(0)->header.id, 2);
    editor->SetSelection(right->header.id, 1);
    cmds->prompts.outputChannels = [] { return 8; };
    // Stays at -1 if the command never opens the dialog, which the check for two rows then
    // catches.
    int rowsShown = -1;
    QStringList items;
    script = [&](CCustomDialog& d) {
        auto& r = dynamic_cast<AudioRoutingDialog&>(d);
        rowsShown = 0;
        // Visibility has to be counted inside the script, since the runner hides the dialog
        // afterwards and isVisible would then be false for every row.
        for (int i = 0; i < 16; ++i) rowsShown += r.Combo(i)->isVisible() ? 1 : 0;
        for (int i = 0; i < r.Combo(0)->count(); ++i) items << r.Combo(0)->itemText(i);
        r.Combo(0)->setCurrentIndex(3);
        Click(d, 1);
        return d.result();
    };
    cmds->Handle(hx::lv::kCmdAudioRouting);
    EXPECT_EQ(rowsShown, 2);
    EXPECT_EQ(items.size(), 8);
    EXPECT_EQ(items.back(), QStringLiteral("Channel 8"));
    // The route counts from 1 while the box counts from 0: index 3 is stored as 4. The second row
    // was not touched and keeps output 2.
    EXPECT_EQ(hx::lv::AudioRoute(*master->tracks.GetAt(0)->clips.GetAt(0)), 4);
    EXPECT_EQ(hx::lv::AudioRoute(*master->tracks.GetAt(0)->clips.GetAt(1)), 2);
}

TEST_F(LevelDialogs, RoutingRowsFollowTheSourceChannelsAndMonoOffersNone) {
    auto visibleRows = [](AudioRoutingDialog& d) {
        int n = 0;
        for (int i = 0; i < 16; ++i) n += d.Combo(i)->isVisible() ? 1 : 0;
        return n;
    };
    // These dialogs are filled and shown directly, without a command, so the channel counts must
    // be set before show.
    AudioRoutingDialog stereo(nullptr), full(nullptr), mono(nullptr);
    stereo.m_nSourceChannels = 2;
    stereo.m_nOutputChannels = 8;
    full.m_nSourceChannels = 16;
    full.m_nOutputChannels = 8;
    mono.m_nSourceChannels = 1;
    mono.m_nOutputChannels = 2;
    mono.m_nRouting[0] = 1;
    for (AudioRoutingDialog* d : {&stereo, &full, &mono}) d->show();
    EXPECT_EQ(visibleRows(stereo), 2);
    EXPECT_EQ(visibleRows(full), 16);
    EXPECT_LT(stereo.height(), full.height());
    // Shorter by exactly the fourteen rows it does not show: no room is kept
    // for them, and the buttons sit right under the second row.
    const int pitch = full.Combo(1)->y() - full.Combo(0)->y();
    EXPECT_GT(pitch, 0);
    EXPECT_EQ(full.height() - stereo.height(), 14 * pitch);
    EXPECT_EQ(stereo.Combo(1)->y() - stereo.Combo(0)->y(), pitch);
    // A mono source still gets a second row, which starts at the extra entry "None". Applying
    // stores that entry as -1, while the first row keeps its index 1.
    EXPECT_EQ(visibleRows(mono), 2);
    EXPECT_EQ(mono.Combo(1)->itemText(mono.Combo(1)->count() - 1), QStringLiteral("None"));
    EXPECT_EQ(mono.Combo(1)->currentText(), QStringLiteral("None"));
    EXPECT_EQ(mono.Combo(0)->currentIndex(), 1);
    Click(mono, 1);
    EXPECT_EQ(mono.m_nRouting[0], 1);
    EXPECT_EQ(mono.m_nRouting[1], -1);
    Click(stereo, 3);  // Reset
    // Reset gives the second row the second output.
    EXPECT_EQ(stereo.Combo(1)->currentIndex(), 1);
}

TEST_F(LevelDialogs, PanSnapsToTheCentreUnlessCtrlIsHeld) {
    // The ctrlDown function replaces the real keyboard state. With a pan of 20 the left side reads
    // 100 - 20 = 80. Moving to 48 is near enough to the centre to become 50, unless Ctrl is
    // reported as held.
    for (bool ctrl : {false, true}) {
        ClipPanningDialog d(nullptr);
        d.ctrlDown = [ctrl] { return ctrl; };
        d.m_fPan = 20;
        d.show();
        EXPECT_EQ(d.LeftText(), QStringLiteral("080"));
        d.Slider()->setValue(48);
        EXPECT_EQ(d.m_fPan, ctrl ? 48.0f : 50.0f);
        // The snap moves the slider as well, so handle, value and label agree.
        EXPECT_EQ(d.Slider()->value(), ctrl ? 48 : 50);
        EXPECT_EQ(qobject_cast<QLabel*>(d.GetDlgItem(1141))->text(),
                  ctrl ? QStringLiteral("048") : QStringLiteral("050"));
    }
}

TEST_F(LevelDialogs, GainShowsTwentyMinusTheValueAndClearShowsZero) {
    ClipVolumeDialog d(nullptr);
    d.m_fGain = 0;
    d.show();
    auto* text = qobject_cast<QLabel*>(d.GetDlgItem(1113));
    EXPECT_EQ(text->text(), QStringLiteral("020"));
    // The label shows 20 minus the slider position: 20 - 100 = -80. Clear therefore sets the value
    // to 20, which reads as 000.
    d.Slider()->setValue(100);
    EXPECT_EQ(text->text(), QStringLiteral("-80"));
    Click(d, 3);
    EXPECT_EQ(text->text(), QStringLiteral("000"));
    EXPECT_EQ(d.m_fGain, 20.0f);
}

TEST_F(LevelDialogs, SetValueAndChannelDialogsReachTheClips) {
    CComponent* clip = AddClip(1, kClipDmx, 0);
    const ObjectId id = clip->header.id;
    // A clip without channels of its own opens with "1" in the field.
    script = [](CCustomDialog& d) {
        auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(1086));
        EXPECT_EQ(edit->text(), QStringLiteral("1"));
        edit->setText(QStringLiteral("1,11,21"));
        Click(d, 1);
        return d.result();
    };
    cmds->Handle(hx::lv::kCmdDmxBaseChannels);
    script = [](CCustomDialog& d) {
        qobject_cast<QLineEdit*>(d.GetDlgItem(1158))->setText(QStringLiteral("300"));
        Click(d, 1);
        return d.result();
    };
    cmds->Handle(hx::lv::kCmdSetAllHandlesFixed);
    // The clip is fetched again from the project's timeline, and its id is checked, before the
    // results are read from it.
    CComponent* m = master->tracks.GetAt(1)->clips.GetAt(0);
    ASSERT_EQ(+m->header.id, id);
    EXPECT_EQ(hx::lv::DmxChannelText(*m), "1,11,21");
    // The 300 entered above is limited to 255, the highest DMX value.
    EXPECT_EQ(m->levels.RawArray()[0]->level, 255);
}

}  // namespace
}  // namespace hx::clipui
