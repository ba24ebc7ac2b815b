/*
 * Builds the settings page for preview, overlay and audio options and keeps it in step with the
 * MainConfig record in g_ConfigStore. Values pass through the int members both ways: loading goes
 * from record to members to controls, saving from controls to members to record. There is no apply
 * step: a change made by the user saves the whole page, then runs the follow-up that control
 * needs. OnInitDialog has to run before a load or a save, since it creates the controls that
 * Exchange works on.
 */
#include "app/setup/SetupProgram.h"

#include <QApplication>
#include <QLabel>

#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"

namespace {
// The overlay position is a percentage of the picture.
constexpr int kOverlayMin = 0;
constexpr int kOverlayMax = 100;
}  // namespace

SetupProgram::SetupProgram(QWidget* parent, hx::setup::SetupServices& services)
    : CSetupPage(11104, parent, services) {}

void SetupProgram::OnInitDialog() {
    const QStringList ratios = {"Auto",   "16:9",   "4:3",   "Square Pixels",
                                "1.85:1", "2.35:1", "2.40:1"};
    AddLabel(0, "Preview Aspect Ratio", Du(8, 8, 90, 10));
    // A list's choice is kept as an int, not as its text, so inserting or reordering entries can
    // change what an already stored number selects.
    m_pPreviewAR = AddList(1004, ratios, Du(100, 6, 90, 14));
    AddLabel(0, "Video preview type", Du(8, 26, 90, 10));
    m_pPreviewMode = AddList(1003, {"Field 1", "Field 2"}, Du(100, 24, 90, 14));
    m_pDisableAudioPreview = AddCheck(1254, "Disable Audio Preview", Du(8, 44, 130, 12));
    AddButton(1020, "Audio Preview Setup", Du(150, 42, 90, 14));
    m_pDisableScreenSaver = AddCheck(1260, "Disable Screen Saver", Du(8, 60, 130, 12));

    AddLabel(0, "Timecode Overlay", Du(8, 80, 90, 10));
    m_pTCOverlay = AddList(1006, {}, Du(100, 78, 90, 14));
    AddLabel(0, "X", Du(8, 98, 10, 10));
    m_pOverlayX = AddEdit(1120, Du(20, 96, 30, 13), 6);
    // The arrows are tied to the edit field passed in, so the field is created first. They sit one
    // unit to its right: the field spans 20 to 50, the arrows start at 51.
    AddSpin(1231, m_pOverlayX, kOverlayMin, kOverlayMax, Du(51, 96, 9, 13));
    AddLabel(0, "Y", Du(70, 98, 10, 10));
    m_pOverlayY = AddEdit(1116, Du(82, 96, 30, 13), 6);
    AddSpin(1233, m_pOverlayY, kOverlayMin, kOverlayMax, Du(113, 96, 9, 13));
    m_pShowFrames = AddCheck(1266, "Show Frames", Du(140, 97, 100, 12));

    m_pScrub = AddCheck(1257, "Enable Audio Scrub", Du(8, 120, 130, 12));
    AddLabel(1393, "Prebuffering Size", Du(8, 140, 90, 10));
    m_pPrebuffer =
        AddList(567, {"Disabled", "Min", "Normal", "Large", "Max"}, Du(100, 138, 90, 14));
    AddLabel(0, "Scrub Size", Du(8, 158, 90, 10));
    m_pScrubSize = AddList(565, {"Short", "Normal", "Long", "Max"}, Du(100, 156, 90, 14));
    AddLabel(0, "Pause Video Mode", Du(8, 176, 90, 10));
    m_pPauseMode = AddList(566, {"Frame", "Field"}, Du(100, 174, 90, 14));

    // The template's list 1006 is refilled here; the label of the
    // prebuffering list starts hidden.
    m_pTCOverlay->clear();
    m_pTCOverlay->addItems({"Disabled", "Small", "Large", "ExtraLarge"});
    // This label has an id of its own, unlike those created with 0, so that it can be looked up
    // here.
    if (QWidget* l = GetDlgItem(1393)) l->hide();

    // Wraps a follow-up so that the save comes first. The order matters: OnScreenSaver reads the
    // stored record, and a preview restarted before the save could still find the old settings.
    // The returned slot holds its own copy of the follow-up, because it outlives this method's
    // local variables.
    auto saveThen = [this](auto after) {
        return [this, after] {
            SaveToSettings();
            after();
        };
    };
    auto restartPreview = [this] { PostToParent(hx::cmd::RESTART_PREVIEW); };
    auto nothing = [] {};
    // QComboBox::activated and QAbstractButton::clicked report user actions only. Filling the
    // controls from code during a load therefore does not trigger a save.
    connect(m_pPreviewAR, &QComboBox::activated, this, saveThen(restartPreview));
    connect(m_pPreviewMode, &QComboBox::activated, this, saveThen(restartPreview));
    connect(m_pDisableAudioPreview, &QAbstractButton::clicked, this, saveThen(restartPreview));
    connect(m_pPauseMode, &QComboBox::activated, this, saveThen(restartPreview));
    connect(m_pDisableScreenSaver, &QAbstractButton::clicked, this,
            saveThen([this] { OnScreenSaver(); }));
    // The restart notice appears once the new value is already stored, so dismissing it does not
    // undo the choice.
    connect(m_pPrebuffer, &QComboBox::activated, this, saveThen([this] { OnPrebuffer(); }));
    connect(m_pTCOverlay, &QComboBox::activated, this, saveThen(nothing));
    connect(m_pScrubSize, &QComboBox::activated, this, saveThen(nothing));
    connect(m_pShowFrames, &QAbstractButton::clicked, this, saveThen(nothing));
    connect(m_pScrub, &QAbstractButton::clicked, this, saveThen(nothing));
    OnFocusOut(m_pOverlayX, [this] { SaveToSettings(); });
    OnFocusOut(m_pOverlayY, [this] { SaveToSettings(); });
    // Each arrow step saves at once instead of waiting for the field to lose focus. The cast is
    // unchecked, so these ids must match the AddSpin calls above.
    for (int spin : {1231, 1233})
        connect(static_cast<hx::setup::SpinArrows*>(GetDlgItem(spin)),
                &hx::setup::SpinArrows::Stepped, this, [this] { SaveToSettings(); });
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(1020)))
        connect(b, &QAbstractButton::clicked, this, [this] { OnAudioPreviewSetup(); });
}

// Moves values only between controls and members; CarryStored does the other half. A new setting
// needs a line here and an entry in CarryStored, or it will not survive a save and reload.
void SetupProgram::Exchange(bool save) {
    ExchangeList(save, m_pPreviewAR, m_nPreviewAR);
    ExchangeList(save, m_pPreviewMode, m_nPreviewMode);
    ExchangeCheck(save, m_pDisableAudioPreview, m_bDisableAudioPreview);
    ExchangeCheck(save, m_pDisableScreenSaver, m_bDisableScreenSaver);
    ExchangeList(save, m_pTCOverlay, m_nTCOverlay);
    ExchangeNumber(save, m_pOverlayX, m_nOverlayPosX, 1, 0);
    ExchangeNumber(save, m_pOverlayY, m_nOverlayPosY, 1, 0);
    ExchangeCheck(save, m_pShowFrames, m_bEnableFrameInOverlay);
    ExchangeCheck(save, m_pScrub, m_bScrubEnabled);
    ExchangeList(save, m_pPrebuffer, m_nPrebufferMode);
    ExchangeList(save, m_pScrubSize, m_nScrubSize);
    ExchangeList(save, m_pPauseMode, m_nPauseScrubMode);
}

// Storing narrows each int member in the table to one byte, so those settings must stay within
// -128 to 127; the overlay position and scrub size are copied separately at full width.
void SetupProgram::CarryStored(bool store) {
    // The one-byte fields go through one table so loading and storing list
    // them once; the record is packed, so its 32-bit fields are copied by
    // name rather than through pointers.
    struct ByteField {
        int SetupProgram::*member;
        int8_t MainConfig::*field;
    };
    // Pointers to the one-byte fields work even in a packed record, since a byte has no alignment
    // requirement. A new one-byte setting needs just one row here.
    static constexpr ByteField kBytes[] = {
        {&SetupProgram::m_nPreviewAR, &MainConfig::iPreviewAR},
        {&SetupProgram::m_nPreviewMode, &MainConfig::iPreviewMode},
        {&SetupProgram::m_bDisableAudioPreview, &MainConfig::iDisableAudioPreview},
        {&SetupProgram::m_bDisableScreenSaver, &MainConfig::iDisableScreenSaver},
        {&SetupProgram::m_nTCOverlay, &MainConfig::iTCOverlay},
        {&SetupProgram::m_bEnableFrameInOverlay, &MainConfig::iEnableFrameInOverlay},
        {&SetupProgram::m_bScrubEnabled, &MainConfig::isScrubEnabled},
        {&SetupProgram::m_nPrebufferMode, &MainConfig::iPrebufferMode},
        {&SetupProgram::m_nPauseScrubMode, &MainConfig::iPauseScrubMode},
    };
    MainConfig& c = g_ConfigStore.mainConfig;
    if (store) {
        CarryBytes(this, c, kBytes, true);
        c.iOverlayPosX = m_nOverlayPosX;
        c.iOverlayPosY = m_nOverlayPosY;
        c.iScrubSize = m_nScrubSize;
        return;
    }
    CarryBytes(this, c, kBytes, false);
    m_nOverlayPosX = c.iOverlayPosX;
    m_nOverlayPosY = c.iOverlayPosY;
    m_nScrubSize = c.iScrubSize;
}

// The order is fixed: the record is read into the members before the members are shown in the
// controls.
void SetupProgram::LoadFromSettings() {
    LoadStored();
    CarryStored(false);
    Exchange(false);
}

// The reverse of loading, with the members updated from the controls before they are copied into
// the record. SaveMainStored follows once the record is complete.
void SetupProgram::SaveToSettings() {
    Exchange(true);
    CarryStored(true);
    SaveMainStored();
    const MainConfig& c = g_ConfigStore.mainConfig;
    // Called on every save of this page, whichever control caused it, with the values as they now
    // stand in the record.
    m_Services.PlaySettingsSaved(c.iScrubSize, c.iPauseScrubMode);
}

void SetupProgram::OnAudioPreviewSetup() {
    auto& s = m_Services;
    // The device is asked for only when a manager exists. With the base SetupServices both answers
    // are false, so the button does nothing.
    if (!s.HasDeviceManager() || !s.HasPreviewAudioDevice()) return;
    // Qt keeps override cursors on a stack, so this call must be matched by exactly one restore,
    // made here before the result is looked at.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int r = s.ShowPreviewAudioSettings(this);
    QApplication::restoreOverrideCursor();
    // Only 0, meaning the dialog was shown, restarts the preview; -1 leaves it running as it was.
    if (r == 0) PostToParent(hx::cmd::RESTART_PREVIEW);
}

// Decides from the stored record rather than the check box, so it must run after SaveToSettings,
// as saveThen arranges.
void SetupProgram::OnScreenSaver() {
    if (g_ConfigStore.mainConfig.iDisableScreenSaver != 0)
        m_Services.DisableScreenSaver();
    else
        m_Services.EnableScreenSaver();
}

void SetupProgram::OnPrebuffer() {
    hx::messageBox(this, hx::loadString(hx::str::RESTART_TO_TAKE_EFFECT),
                   hx::loadString(hx::setup::kStrWarningCaption), hx::mb::OK | hx::mb::ICONERROR);
}

#include "moc_SetupProgram.cpp"
