// The settings window and its Program, Timeline and Trim Window pages: what
// they show, what they store at once, and what they ask the rest of the
// program to do.
#include <QKeyEvent>
#include <QLabel>
#include <memory>

#include <map>

#include "app/setup/SetupEmail.h"
#include "app/setup/SetupMainDialog.h"
#include "app/setup/SetupPages.h"
#include "app/setup/SetupProgram.h"
#include "app/setup/SetupTimeline.h"
#include "app/setup/SetupTrimWin.h"
#include "app/setup/tests/SetupTestSupport.h"
#include "common/kit/Bars.h"
#include "platform/ui/CommandIds.h"

using namespace setuptest;

namespace {

// Destroys the window through the program's own function instead of a plain delete, so each test
// also runs that teardown.
struct WindowDeleter {
    void operator()(SetupMainDialog* w) const { hx::setup::DestroySetupPages(w); }
};
using Window = std::unique_ptr<SetupMainDialog, WindowDeleter>;

class SetupWindowTest : public SetupFixture {
protected:
    // Creates the window and then shows it, as two steps. The window works with the fixture's
    // services, which live longer than a Window local to a test body.
    Window open() {
        Window w(hx::setup::CreateSetupPages(nullptr, &services));
        hx::setup::ShowSetupPages(w.get());
        return w;
    }
};

TEST_F(SetupWindowTest, TabsInOrderAndPagesShowOneAtATime) {
    Window w = open();
    ASSERT_TRUE(hx::setup::IsSetupPagesVisible(w.get()));
    EXPECT_EQ(w->windowTitle(), "Preferences");
    CCustomTabCtrl* tabs = w->TabCtrl();
    // An ASSERT, since the loops below index all six tabs and pages.
    ASSERT_EQ(tabs->count(), 6);
    const char* labels[] = {"Program", "Dmx Device", "Timeline", "Trim Window", "HotKey", "Email"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tabs->tabText(i), labels[i]);

    EXPECT_TRUE(w->Page(0)->isVisible());
    // Emitting the signal takes the same path as a tab change made by the user.
    emit tabs->SelChange(2);
    EXPECT_EQ(w->CurrentTab(), 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(w->Page(i)->isVisible(), i == 2) << i;
    // The page starts 24 pixels down, below the tab strip.
    EXPECT_EQ(w->Page(2)->pos(), QPoint(0, 24));

    // Hiding keeps the page; showing again shows the same page.
    hx::setup::HideSetupPages(w.get());
    EXPECT_FALSE(hx::setup::IsSetupPagesVisible(w.get()));
    hx::setup::ShowSetupPages(w.get());
    EXPECT_EQ(w->CurrentTab(), 2);
    EXPECT_TRUE(w->Page(2)->isVisible());
    w->ShowPage(9);  // no such tab: nothing shown
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(w->Page(i)->isVisible()) << i;
}

// Above its frame only, never above other programs' windows.
TEST_F(SetupWindowTest, IsAHiddenToolWindowOverItsFrameUntilShown) {
    // The frame is declared before the window, so the window is destroyed first. In the other
    // order the frame would delete its child and the unique_ptr would then destroy it again.
    QWidget frame;
    frame.show();
    Window w(hx::setup::CreateSetupPages(&frame));
    EXPECT_FALSE(w->isVisible());
    hx::setup::ShowSetupPages(w.get());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->parentWidget(), &frame);
    // A Qt::Tool window with a parent stays above that parent, so the stay-on-top flag is not
    // needed.
    EXPECT_EQ(w->windowType(), Qt::Tool);
    EXPECT_FALSE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    hx::setup::ShowSetupPages(nullptr);  // nothing for null
    hx::setup::DestroySetupPages(nullptr);
}

TEST_F(SetupWindowTest, ProgramPageOpensOnDefaultsAndOnWhatAnotherProgramStored) {
    Window w = open();
    // Nothing has been written to the store yet, so these are the defaults of the record.
    QWidget* p = w->ProgramPage();
    EXPECT_EQ(item<QComboBox>(p, 1004)->currentIndex(), 0);  // iPreviewAR 0
    EXPECT_EQ(item<QComboBox>(p, 567)->currentIndex(), 2);  // iPrebufferMode 2
    EXPECT_EQ(item<QComboBox>(p, 565)->currentIndex(), 1);  // iScrubSize 1
    EXPECT_EQ(item<QComboBox>(p, 566)->currentIndex(), 1);  // iPauseScrubMode 1
    EXPECT_TRUE(item<QAbstractButton>(p, 1260)->isChecked());  // iDisableScreenSaver 1
    EXPECT_EQ(item<QLineEdit>(p, 1120)->text(), "50");
    EXPECT_EQ(item<QLineEdit>(p, 1116)->text(), "93");
    ASSERT_EQ(item<QComboBox>(p, 1006)->count(), 4);
    EXPECT_EQ(item<QComboBox>(p, 1006)->itemText(3), "ExtraLarge");
    EXPECT_FALSE(item<QLabel>(p, 1393)->isVisible());

    // Another program changes the overlay; the page shows it when shown again.
    writeDword("Player", "iTCOverlay", 2);
    // The page has to be left and shown again, because it is showing a page that loads its
    // settings.
    w->ShowPage(2);
    w->ShowPage(0);
    EXPECT_EQ(item<QComboBox>(p, 1006)->currentIndex(), 2);
}

TEST_F(SetupWindowTest, AspectRatioIsStoredAtOnceRestartsPreviewOnceAndCancelKeepsIt) {
    Window w = open();
    choose(w->ProgramPage(), 1004, 2);
    // The value is in the store before any OK, and this is why Cancel has nothing to undo.
    EXPECT_EQ(stored().iPreviewAR, 2);
    EXPECT_EQ(posted(), std::vector<int>{hx::cmd::RESTART_PREVIEW});

    click(w.get(), 2);  // Cancel hides and undoes nothing
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(stored().iPreviewAR, 2);
    EXPECT_TRUE(posted().empty());
}

TEST_F(SetupWindowTest, ProgramPageControlsAndWhatFollowsTheirSave) {
    Window w = open();
    QWidget* p = w->ProgramPage();

    // Screen saver: off in the record turns it back on, and the other way.
    click(p, 1260);
    // The record holds a disable flag, so storing 0 makes the call "on" and storing 1 the call
    // "off".
    EXPECT_EQ(stored().iDisableScreenSaver, 0);
    click(p, 1260);
    EXPECT_EQ(stored().iDisableScreenSaver, 1);
    EXPECT_EQ(services.screenSaverCalls, (std::vector<std::string>{"on", "off"}));

    // Prebuffering: stored, then the restart warning with the stop icon.
    choose(p, 567, 4);
    EXPECT_EQ(stored().iPrebufferMode, 4);
    // Exactly one message also shows that the screen saver clicks raised none.
    ASSERT_EQ(dialogs.messages().size(), 1u);
    EXPECT_EQ(dialogs.messages()[0].text, "Need to restart program to take effect!");
    EXPECT_EQ(dialogs.messages()[0].caption, "Warning");
    // The type carries button flags as well, so it is masked down to the icon before comparing.
    EXPECT_EQ(dialogs.messages()[0].type & hx::mb::ICON_MASK, hx::mb::ICONERROR);

    // Only the preview settings restart the preview.
    choose(p, 1006, 3);
    choose(p, 565, 3);
    click(p, 1266);
    click(p, 1257);
    // The overlay, scrub size and position changes up to here are saved without a restart; each of
    // the next three changes posts one.
    type(p, 1120, "12");
    EXPECT_TRUE(posted().empty());
    click(p, 1254);
    choose(p, 1003, 1);
    choose(p, 566, 0);
    EXPECT_EQ(posted(),
              (std::vector<int>{hx::cmd::RESTART_PREVIEW, hx::cmd::RESTART_PREVIEW,
                                hx::cmd::RESTART_PREVIEW}));
    // The whole record is read once, after all the changes, so a later save that overwrote an
    // earlier value would show up here.
    const MainConfig c = stored();
    EXPECT_EQ(c.iTCOverlay, 3);
    EXPECT_EQ(c.iScrubSize, 3);
    EXPECT_EQ(c.iEnableFrameInOverlay, 0);
    EXPECT_EQ(c.isScrubEnabled, 1);
    EXPECT_EQ(c.iOverlayPosX, 12);
    EXPECT_EQ(c.iDisableAudioPreview, 1);
    EXPECT_EQ(c.iPreviewMode, 1);
    EXPECT_EQ(c.iPauseScrubMode, 0);
    // The playing sources are handed what was saved, not only the record.
    EXPECT_EQ(services.playSettings, std::make_pair(3, 0));

    // A field without a range still takes integers only.
    type(p, 1120, "x1");
    // "x1" is refused: the store keeps the 12 typed earlier, the message names no range, and the
    // field goes back to 12.
    EXPECT_EQ(stored().iOverlayPosX, 12);
    EXPECT_EQ(dialogs.messages().back().text, "Please enter an integer.");
    EXPECT_EQ(item<QLineEdit>(p, 1120)->text(), "12");

    // The spin steps the number and stores it.
    auto* spin = qobject_cast<hx::setup::SpinArrows*>(hx::kit::FindControl(p, 1233));
    ASSERT_NE(spin, nullptr);
    // The default of 93 plus one step gives 94.
    spin->Step(1);
    EXPECT_EQ(stored().iOverlayPosY, 94);
}

TEST_F(SetupWindowTest, AudioPreviewSetupOpensTheDeviceDialogOnlyWhenThereIsOne) {
    Window w = open();
    // The services have no device manager yet, so the click neither opens a dialog nor restarts
    // the preview.
    click(w->ProgramPage(), 1020);
    EXPECT_EQ(services.audioSettingsShown, 0);
    EXPECT_TRUE(posted().empty());

    // The services change while the page is open, so the page has to ask again at each click and
    // must not keep an answer from when it was created.
    services.deviceManager = true;
    services.previewAudio = true;
    // Result 0 means the dialog was shown, and the preview is restarted after it.
    services.audioSettingsResult = 0;
    click(w->ProgramPage(), 1020);
    EXPECT_EQ(services.audioSettingsShown, 1);
    EXPECT_EQ(posted(), std::vector<int>{hx::cmd::RESTART_PREVIEW});

    services.audioSettingsResult = -1;  // dialog not shown: no restart
    click(w->ProgramPage(), 1020);
    EXPECT_TRUE(posted().empty());
}

TEST_F(SetupWindowTest, OkSavesAndHides) {
    Window w = open();
    // No control knows of this change. It reaches the store only if OK writes the record as it
    // stands in memory; reading the store again first would lose it.
    g_ConfigStore.mainConfig.iUseGpuAcc = 0;  // set in memory by someone else
    click(w.get(), 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(stored().iUseGpuAcc, 0);
}

TEST_F(SetupWindowTest, EscapeOnAPageHidesTheWindowNotThePage) {
    Window w = open();
    w->ShowPage(2);
    // The key goes to the page, not to the window. If the page handled Escape as a dialog of its
    // own, it would hide itself and leave the window open without a page.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w->Page(2), &esc);
    EXPECT_FALSE(w->isVisible());
    hx::setup::ShowSetupPages(w.get());
    // The page was never hidden itself, so it is visible again together with its window.
    EXPECT_TRUE(w->Page(2)->isVisible());
}

// ---------------------------------------------------------------- Timeline

TEST_F(SetupWindowTest, TimelinePageDefaultsAndTrackCountsRaisedToTwo) {
    // Both counts are written before the window opens and lie below the minimum of two.
    writeDword("Timeline", "iNumVidTraks", 0);
    writeDword("Timeline", "iNumAudTraks", 1);
    Window w = open();
    w->ShowPage(2);
    QWidget* p = w->TimelinePage();
    EXPECT_EQ(item<QLineEdit>(p, 692)->text(), "00:10:00:00");
    EXPECT_EQ(item<QLineEdit>(p, 691)->text(), "00:00:10:00");
    EXPECT_EQ(item<QLineEdit>(p, 1113)->text(), "30");
    EXPECT_EQ(item<QComboBox>(p, 1004)->currentIndex(), 9);
    EXPECT_TRUE(item<QAbstractButton>(p, 1254)->isChecked());
    // Eleven entries, so index 10 below is the last one.
    EXPECT_EQ(item<QComboBox>(p, 1006)->count(), 11);
    EXPECT_EQ(item<QComboBox>(p, 1006)->itemText(10), "10 Sec");

    // A click on a different box saves the whole page, and with it the track counts raised from 0
    // and 1 to 2.
    click(p, 1367);
    const MainConfig c = stored();
    EXPECT_EQ(c.iUseFrameScale, 1);
    EXPECT_EQ(c.iNumVidTraks, 2);
    EXPECT_EQ(c.iNumAudTraks, 2);
    EXPECT_EQ(c.iDefTrackEffectSizeY, 20);  // hidden fields pass through
}

TEST_F(SetupWindowTest, TrackSizeNumbersAreCheckedAndARefusedNumberIsNotStored) {
    Window w = open();
    w->ShowPage(2);
    QWidget* p = w->TimelinePage();
    struct Case {
        const char* text;
        int stored;
        const char* message;  // null: none
    };
    // The cases build on each other: 150 stays stored through the three refused texts, then 2 and
    // 200 replace it. Both ends of the range are accepted, and blanks around a number are ignored.
    const Case cases[] = {
        {"150", 150, nullptr},
        {"500", 150, "Please enter an integer between 2 and 200."},
        {"1", 150, "Please enter an integer between 2 and 200."},
        {"abc", 150, "Please enter an integer between 2 and 200."},
        {"2", 2, nullptr},
        {" 200 ", 200, nullptr},
    };
    for (const Case& k : cases) {
        // Messages pile up over the loop, so each case compares with the count before its own
        // input.
        const size_t before = dialogs.messages().size();
        type(p, 1113, k.text);
        EXPECT_EQ(stored().iDefTrackVideoSizeY, k.stored) << k.text;
        if (k.message != nullptr) {
            ASSERT_EQ(dialogs.messages().size(), before + 1) << k.text;
            EXPECT_EQ(dialogs.messages().back().text, k.message);
            // The field shows the value that stays stored.
            EXPECT_EQ(item<QLineEdit>(p, 1113)->text(), QString::number(k.stored));
        } else {
            EXPECT_EQ(dialogs.messages().size(), before) << k.text;
        }
    }
    // A refused number never blocks another change of the page.
    item<QLineEdit>(p, 1116)->setText("900");
    click(p, 1259);
    const MainConfig c = stored();
    EXPECT_EQ(c.iEnableWaveForm, 0);
    EXPECT_EQ(c.iDefTrackAudioSizeY, 30);
}

TEST_F(SetupWindowTest, TimeTextsAreStoredAsTypedWithinTheirFields) {
    // Another program left a text longer than the field can hold.
    writeString("Timeline", "sDefaultImageSize", std::string(60, '7'));
    Window w = open();
    w->ShowPage(2);
    QWidget* p = w->TimelinePage();
    EXPECT_LE(item<QLineEdit>(p, 691)->text().size(), 29);

    type(p, 692, "01:00:00:00");
    // 40 letters make 80 bytes of UTF-8, far over the limit of 29. As 29 is odd, a plain byte cut
    // would end in the middle of the fifteenth letter.
    type(p, 691, QString(40, QChar(0x00E8)));  // 40 two-byte letters
    const MainConfig c = stored();
    EXPECT_EQ(hx::GetText(c.sDefaultTimelineLen), "01:00:00:00");
    const std::string image = hx::GetText(c.sDefaultImageSize);
    EXPECT_LE(image.size(), 29u);
    EXPECT_EQ(image.size() % 2, 0u);  // never half a letter
    // Size alone would not show damaged text, so the result is also compared with a run of the
    // same letter, half as many letters as there are bytes.
    EXPECT_EQ(QString::fromStdString(image),
              QString(static_cast<int>(image.size() / 2), QChar(0x00E8)));
}

TEST_F(SetupWindowTest, NoControlOfTheTimelineOrTrimPagePostsACommand) {
    Window w = open();
    for (int tab : {2, 3}) {
        w->ShowPage(tab);
        QWidget* p = w->Page(tab);
        // Buttons without a control id, such as the inner parts of other widgets, are skipped, and
        // so are hidden ones.
        for (QAbstractButton* b : p->findChildren<QAbstractButton*>())
            if (hx::kit::ControlId(b) != 0 && b->isVisible()) b->click();
        for (QComboBox* l : p->findChildren<QComboBox*>())
            if (l->count() > 1) {
                l->setCurrentIndex(1);
                // setCurrentIndex does not emit activated, so the signal is sent by hand to start
                // the page's save.
                emit l->activated(1);
            }
    }
    EXPECT_TRUE(posted().empty());
    // These two values show that the loops really changed and saved something; without them an
    // empty command queue would prove little.
    EXPECT_EQ(stored().iAutoResizeClip, 1);
    EXPECT_EQ(stored().iTrimPreviewMode, 1);
}

TEST_F(SetupWindowTest, DestroyingTheWindowWhileAFieldHasTheFocusIsSafe) {
    Window w = open();
    w->ShowPage(2);
    // A widget gets the keyboard focus only in the active window, so the window is made active
    // first.
    QApplication::setActiveWindow(w.get());
    auto* field = item<QLineEdit>(w->TimelinePage(), 692);
    field->setFocus();
    // The new text is not yet committed, so the loss of focus during destruction may still try to
    // save it.
    field->setText("00:20:00:00");
    ASSERT_TRUE(field->hasFocus());
    // Destroys the window at this point, inside the test body, while the field still has the
    // focus.
    w.reset();
    // Whether the last focus change still stored the text is not the point:
    // nothing touched a page that was gone (the sanitizers watch this).
    SUCCEED();
}

// ---------------------------------------------------------------- Trim window

TEST_F(SetupWindowTest, TrimPageListsVideoOutputsAndStoresMinusOneForAMissingIndex) {
    services.deviceManager = true;
    // Kinds 2 and 3 are listed and kind 1 is not, so "SDI 2" moves from third place to index 1.
    // The 250-character name is cut to 199.
    services.devices = {
        {"Monitor 1", 2}, {"Audio Out", 1}, {"SDI 2", 3}, {std::string(250, 'n'), 2}};
    // Index 5 is beyond the three listed devices, so nothing gets selected.
    writeDword("Player", "iTrimPreviewDevice", 5);
    writeDword("Player", "iTrimScaleMode", 2);
    Window w = open();
    w->ShowPage(3);
    auto* page = w->TrimPage();
    ASSERT_EQ(page->DeviceNames().size(), 3);
    EXPECT_EQ(page->DeviceNames()[0], "Monitor 1");
    EXPECT_EQ(page->DeviceNames()[1], "SDI 2");
    EXPECT_EQ(page->DeviceNames()[2].size(), 199);
    // Scale mode 2 is control 1249 + 2.
    EXPECT_TRUE(item<QAbstractButton>(page, 1251)->isChecked());

    // Any change saves the whole page. The scale mode comes back as it was loaded, while the
    // device list has no selection and so stores -1 over the 5.
    click(page, 1256);  // AR correction "Letter Box"
    const MainConfig c = stored();
    EXPECT_EQ(c.iTrimArCorrMode, 2);
    EXPECT_EQ(c.iTrimScaleMode, 2);
    EXPECT_EQ(c.iTrimPreviewDevice, -1);
}

TEST_F(SetupWindowTest, TrimPageWithoutDeviceManagerKeepsAnEmptyList) {
    // Even index 0 does not exist in an empty list, so the save below turns it into -1.
    writeDword("Player", "iTrimPreviewDevice", 0);
    Window w = open();
    w->ShowPage(3);
    EXPECT_TRUE(w->TrimPage()->DeviceNames().isEmpty());
    choose(w->TrimPage(), 1004, 6);
    EXPECT_EQ(stored().iTrimPreviewAR, 6);
    EXPECT_EQ(stored().iTrimPreviewDevice, -1);
}

// ---------------------------------------------------------------- Email

class FakeKeyring : public hx::SecretBackend {
public:
    // Being available and accepting a password are separate switches, because the page has to cope
    // with a keyring that is present but refuses.
    bool available() override { return up; }
    // A refused store leaves any earlier secret under the key in place.
    bool store(std::string_view key, std::string_view secret) override {
        if (!accept) return false;
        secrets[std::string(key)] = std::string(secret);
        return true;
    }
    // On a miss the caller's string is left untouched.
    bool lookup(std::string_view key, std::string* secret) override {
        auto it = secrets.find(std::string(key));
        if (it == secrets.end()) return false;
        *secret = it->second;
        return true;
    }
    // Clearing a key that is not there succeeds too.
    bool clear(std::string_view key) override {
        secrets.erase(std::string(key));
        return true;
    }
    bool up = true;
    bool accept = true;
    std::map<std::string, std::string> secrets;
};

class SetupEmailTest : public SetupWindowTest {
protected:
    // The keyring is set before any window opens. The session password lives outside the fixture,
    // so it is cleared here and again in TearDown, or one test's password would show up in the
    // next.
    void SetUp() override {
        SetupWindowTest::SetUp();
        services.keyring = &keyring;
        hx::resetSessionPassword();
    }
    void TearDown() override {
        hx::resetSessionPassword();
        SetupWindowTest::TearDown();
    }
    // No value of the settings store holds text.
    static bool storeHolds(const std::string& text) {
        // Searches the values under the Email key and answers true at the first that contains the
        // text, even as part of a longer one. Values that give no string are skipped.
        auto& store = hx::SettingsStore::instance();
        const std::string key = "DmxHalvex\\Configuration\\Email";
        for (const std::string& name : store.valueNames(key)) {
            auto v = store.getString(key, name);
            if (v && v->find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The services keep only a pointer to it, so it is a fixture member and outlives the windows
    // opened in the test bodies.
    FakeKeyring keyring;
};

TEST_F(SetupEmailTest, PasswordGoesToTheKeyringNeverToTheStoreAndThePageSaysWhere) {
    Window w = open();
    w->ShowPage(5);
    SetupEmail* page = w->EmailPage();
    EXPECT_EQ(page->PasswordStorageText(), "Password kept in the desktop keyring");
    EXPECT_EQ(item<QLineEdit>(page, 1605)->echoMode(), QLineEdit::Password);

    type(page, 1604, "operator");
    type(page, 1605, "s3cret-word");
    // Switches notifications on, which also saves the page; iEnableEmail is 1 afterwards.
    click(page, 1610);
    const MainConfig c = stored();
    EXPECT_EQ(hx::GetText(c.sUser), "operator");
    EXPECT_EQ(hx::GetText(c.sPasswd), "s3cret-word");  // read back through the keyring
    EXPECT_EQ(c.iEnableEmail, 1);
    // One entry, so the password was stored under a single key.
    EXPECT_EQ(keyring.secrets.size(), 1u);
    EXPECT_TRUE(storeHolds("operator"));  // the helper sees stored texts
    EXPECT_FALSE(storeHolds("s3cret-word"));
    EXPECT_FALSE(
        hx::SettingsStore::instance().valueExists("DmxHalvex\\Configuration\\Email", "sPasswd"));

    // A keyring that refuses the password: the page says it is kept for this
    // session only, and the store still never holds it.
    keyring.accept = false;
    type(page, 1605, "another-word");
    EXPECT_EQ(page->PasswordStorageText(), "Password kept for this session only");
    EXPECT_FALSE(storeHolds("another-word"));

    // The keyring is now absent instead of refusing. accept is set back to true, so the unchanged
    // page text can come only from up being false.
    keyring.up = false;
    keyring.accept = true;
    // Leaving the page and coming back makes it load again, so the password shown below does not
    // just remain from the typing.
    w->ShowPage(0);
    w->ShowPage(5);
    EXPECT_EQ(page->PasswordStorageText(), "Password kept for this session only");
    EXPECT_EQ(item<QLineEdit>(page, 1605)->text(), "another-word");  // the session copy
}

// What is notified can be chosen only while notifications are on; the
// choices are kept while they are off.
TEST_F(SetupEmailTest, NotifyBoxesFollowTheEnableBox) {
    Window w = open();
    w->ShowPage(5);
    SetupEmail* page = w->EmailPage();
    QWidget* enable = page->GetDlgItem(1610);
    QWidget* diskFull = page->GetDlgItem(1611);
    QWidget* frameLost = page->GetDlgItem(1612);
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(diskFull, nullptr);
    ASSERT_NE(frameLost, nullptr);
    // The test starts from whatever the default is and checks the notify boxes against it, so it
    // does not depend on that default.
    const bool on = qobject_cast<QAbstractButton*>(enable)->isChecked();
    EXPECT_EQ(diskFull->isEnabled(), on);
    EXPECT_EQ(frameLost->isEnabled(), on);
    // The first click reverses the state and the second brings it back, so both directions are
    // covered.
    click(page, 1610);
    EXPECT_EQ(diskFull->isEnabled(), !on);
    EXPECT_EQ(frameLost->isEnabled(), !on);
    click(page, 1610);
    EXPECT_EQ(diskFull->isEnabled(), on);
}

TEST_F(SetupEmailTest, MailTextsStayWithinTheirFields) {
    Window w = open();
    w->ShowPage(5);
    SetupEmail* page = w->EmailPage();
    // The length limit applies to setText as well, so 300 characters are cut to 254 in the field
    // itself.
    item<QLineEdit>(page, 1601)->setText(QString(300, 'a'));
    EXPECT_EQ(item<QLineEdit>(page, 1601)->text().size(), 254);
    type(page, 1606, QString(300, 'b'));
    // The stored text has the same 254 characters, so nothing more is lost between the field and
    // the store.
    EXPECT_EQ(hx::GetText(stored().sSmtpSrv), std::string(254, 'b'));
}

}  // namespace
