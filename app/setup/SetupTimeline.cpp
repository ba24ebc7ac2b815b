/*
 * Builds the settings page for timeline behaviour and defaults and copies its values to and from
 * the MainConfig record in g_ConfigStore. The check boxes come from a table and are reached by
 * control id, while lists, numbers and texts have a member each. Loading fills the members from
 * the record and then the controls; saving goes the other way, and every user change saves the
 * whole page. OnInitDialog must run before the first load, and a load before the first save,
 * because some saved members have no control here and get their values only from loading.
 */
#include "app/setup/SetupTimeline.h"

#include <QLabel>

#include "common/kit/Buttons.h"
#include "common/kit/Controls.h"
#include "common/settings/ConfigStore.h"

namespace {

// One check box: its control id, its label and the position of its top left corner, in the units
// Du takes.
struct CheckRow {
    int id;
    const char* text;
    int x, y;
};
// The id is what links a row to its setting, so a new check box needs a row here plus a CheckValue
// line in both LoadFromSettings and SaveToSettings. Rows are 12 units apart and the boxes 11 high:
// the first is at 6, the eleventh at 6 + 10 * 12 = 126.
const CheckRow kChecks[] = {
    {1254, "Enable Autoscroll", 8, 6},
    {1257, "Auto playback highlighted range", 8, 18},
    {1258, "Playback In Active Area", 8, 30},
    {1407, "Show Virtual Clips Warning", 8, 42},
    {1366, "Use SHIFT to unlock Markers", 8, 54},
    {1259, "Enable Audio WaveForm", 8, 66},
    {1260, "Show Thumbnails (Begin-end)", 8, 78},
    {1264, "Audio Mono to Stereo", 8, 90},
    {464, "Preserve position on clip trimming", 8, 102},
    {1266, "Disable horizontal clip movement  <ALT> toggles", 8, 114},
    {1367, "Use Frame Scale", 8, 126},
};

// Field sizes of the two time texts (with their NUL).
constexpr int kImageSizeField = sizeof(MainConfig::sDefaultImageSize);
constexpr int kTimelineLenField = sizeof(MainConfig::sDefaultTimelineLen);

}  // namespace

SetupTimeline::SetupTimeline(QWidget* parent, hx::setup::SetupServices& services)
    : CSetupPage(11105, parent, services) {}

// Finds the value held for a check box by a linear search over the few rows. The result is a
// reference into m_Checks, so it can be read or assigned, but it must not be kept across a
// push_back, which may move the elements. An id without a row yields one shared int that belongs
// to no check box.
int& SetupTimeline::CheckValue(int id) {
    for (CheckState& c : m_Checks)
        if (c.id == id) return c.value;
    static int none = 0;
    return none;
}

// Creates the controls and fills m_Checks, so it has to run once and before LoadFromSettings:
// until then CheckValue finds no rows and loaded check states would reach no box.
void SetupTimeline::OnInitDialog() {
    for (const CheckRow& r : kChecks)
        m_Checks.push_back({r.id, AddCheck(r.id, r.text, Du(r.x, r.y, 140, 11)), 0});

    AddLabel(0, "Auto scale clip:", Du(150, 6, 76, 10));
    m_pAutoResizeClip = AddList(1003, {"No scale", "Fast", "Linear", "Cubic"}, Du(228, 4, 66, 14));
    AddLabel(0, "Auto AR correction", Du(150, 24, 76, 10));
    m_pAutoAR = AddList(1005, {"None", "Crop", "Letter Box"}, Du(228, 22, 66, 14));
    AddLabel(0, "Def. Timeline Zoom", Du(150, 42, 76, 10));
    m_pTimeZoom = AddList(1004,
                          {"1 Frame", "2 Frame", "4 Frame", "6 Frame", "8 Frame", "10 Frame",
                           "12 Frame", "15 Frame", "1 Second", "2 Seconds", "4 Seconds",
                           "10 Seconds", "20 Seconds", "1 Minute", "2 Minutes", "5 Minutes"},
                          Du(228, 40, 66, 14));
    QStringList markout;
    // Rows count from 0, so the row number equals the seconds shown: row 0 reads "0 Sec" and row
    // 10 reads "10 Sec". Starting the list at another value would break that match.
    for (int s = 0; s <= 10; ++s) markout << QString("%1 Sec").arg(s);
    AddLabel(0, "Markout offset", Du(150, 60, 76, 10));
    m_pMarkout = AddList(1006, markout, Du(228, 58, 66, 14));

    AddLabel(0, "Video track size", Du(150, 80, 76, 10));
    m_pVideoSize = AddEdit(1113, Du(228, 78, 30, 13), 6);
    // The arrows use the same limits that Exchange applies to typed numbers, 2 to 200, so stepping
    // cannot produce a value that a save refuses.
    AddSpin(1231, m_pVideoSize, kTrackSizeMin, kTrackSizeMax, Du(259, 78, 9, 13));
    AddLabel(0, "Audio track size", Du(150, 96, 76, 10));
    m_pAudioSize = AddEdit(1116, Du(228, 94, 30, 13), 6);
    AddSpin(1232, m_pAudioSize, kTrackSizeMin, kTrackSizeMax, Du(259, 94, 9, 13));

    // The texts are held to their fields' sizes while typed; the copy into
    // the record is bounded as well.
    AddLabel(0, "Def. Timeline Duration", Du(8, 150, 90, 10));
    // One character less than the field, which leaves room for the terminating NUL.
    m_pTimelineLen = AddEdit(692, Du(100, 148, 70, 13), kTimelineLenField - 1);
    AddLabel(0, "Def. file Duration", Du(8, 166, 90, 10));
    m_pImageSize = AddEdit(691, Du(100, 164, 70, 13), kImageSizeField - 1);

    // Captures only this, so the copies held by the connections stay valid after the method
    // returns.
    auto save = [this] { SaveToSettings(); };
    for (CheckState& c : m_Checks) connect(c.box, &QAbstractButton::clicked, this, save);
    for (QComboBox* l :
         {static_cast<QComboBox*>(m_pAutoResizeClip), static_cast<QComboBox*>(m_pAutoAR),
          static_cast<QComboBox*>(m_pTimeZoom), static_cast<QComboBox*>(m_pMarkout)})
        connect(l, &QComboBox::activated, this, save);
    for (QWidget* e : {static_cast<QWidget*>(m_pVideoSize), static_cast<QWidget*>(m_pAudioSize),
                       static_cast<QWidget*>(m_pTimelineLen), static_cast<QWidget*>(m_pImageSize)})
        OnFocusOut(e, save);
    // These ids must be the ones given to AddSpin above, as the cast to SpinArrows is not checked.
    for (int spin : {1231, 1232})
        connect(static_cast<hx::setup::SpinArrows*>(GetDlgItem(spin)),
                &hx::setup::SpinArrows::Stepped, this, save);
}

// Covers only the settings that have a control on this page; the track counts, effect track size
// and dissolve flags are absent and keep what LoadFromSettings gave them.
void SetupTimeline::Exchange(bool save) {
    // A refused number keeps its stored value, and the other controls are
    // still taken, so a change made elsewhere on the page is never lost.
    for (CheckState& c : m_Checks) ExchangeCheck(save, c.box, c.value);
    ExchangeNumber(save, m_pVideoSize, m_nDefTrackVideoSizeY, kTrackSizeMin, kTrackSizeMax);
    ExchangeNumber(save, m_pAudioSize, m_nDefTrackAudioSizeY, kTrackSizeMin, kTrackSizeMax);
    ExchangeText(save, m_pImageSize, m_strDefaultImageSize);
    ExchangeText(save, m_pTimelineLen, m_strDefaultTimelineLen);
    ExchangeList(save, m_pAutoResizeClip, m_nAutoResizeClip);
    ExchangeList(save, m_pAutoAR, m_nAutoARResize);
    ExchangeList(save, m_pTimeZoom, m_nDefTimeZoom);
    ExchangeList(save, m_pMarkout, m_nMarkoutOffsetSec);
}

// Exchange(false) comes last because it shows what the members hold, so they must all be filled by
// then.
void SetupTimeline::LoadFromSettings() {
    LoadStored();
    const MainConfig& c = g_ConfigStore.mainConfig;
    CheckValue(1254) = c.isAutoScrollEnabled;
    CheckValue(1257) = c.iAutoPlayHiRange;
    CheckValue(1258) = c.iPlayMovieRange;
    CheckValue(1407) = c.isShowVirtualClipWarning;
    CheckValue(1366) = c.iUseShiftToUnlock;
    CheckValue(1259) = c.iEnableWaveForm;
    CheckValue(1260) = c.iEnablePicons;
    CheckValue(1264) = c.iAudioMonoToStereo;
    CheckValue(464) = c.iPreservePosOnTrim;
    CheckValue(1266) = c.iDisableOrizMove;
    CheckValue(1367) = c.iUseFrameScale;
    m_nAutoResizeClip = c.iAutoResizeClip;
    m_nAutoARResize = c.iAutoARResize;
    m_nDefTrackVideoSizeY = c.iDefTrackVideoSizeY;
    m_nDefTrackAudioSizeY = c.iDefTrackAudioSizeY;
    m_nDefTimeZoom = c.iDefTimeZoom;
    m_nMarkoutOffsetSec = c.iMarkoutOffsetSec;
    m_strDefaultTimelineLen = QString::fromStdString(hx::GetText(c.sDefaultTimelineLen));
    m_strDefaultImageSize = QString::fromStdString(hx::GetText(c.sDefaultImageSize));
    // From here on the values have no control on this page. They are held so that SaveToSettings
    // can write them back.
    m_nDefTrackEffectSizeY = c.iDefTrackEffectSizeY;
    // Track counts below the minimum are raised as they are read: a stored 0 or 1 becomes 2, while
    // 5 stays 5.
    m_nNumVidTraks = c.iNumVidTraks < kMinTracks ? kMinTracks : c.iNumVidTraks;
    m_nNumAudTraks = c.iNumAudTraks < kMinTracks ? kMinTracks : c.iNumAudTraks;
    m_bAutoAudioDissolve = c.isAutoAudioDissolve;
    m_bEnableAutoDissolve = c.iEnableAutoDissolve;
    Exchange(false);
}

// Rewrites all of the page's fields, not just the one that changed. Without an earlier load the
// members that have no control would still be 0 and would replace the stored values.
void SetupTimeline::SaveToSettings() {
    Exchange(true);
    // Repeats the lower limit applied on loading, so a count still at its initial 0 is written as
    // 2.
    if (m_nNumVidTraks < kMinTracks) m_nNumVidTraks = kMinTracks;
    if (m_nNumAudTraks < kMinTracks) m_nNumAudTraks = kMinTracks;
    MainConfig& c = g_ConfigStore.mainConfig;
    c.isAutoScrollEnabled = CheckValue(1254);
    // The casts make the narrowing to a one-byte field explicit. The list choices fit easily: the
    // longest list cast this way, the timeline zoom, has 16 entries, so its last row is 15.
    c.iAutoPlayHiRange = static_cast<int8_t>(CheckValue(1257));
    c.iPlayMovieRange = static_cast<int8_t>(CheckValue(1258));
    c.isShowVirtualClipWarning = static_cast<int8_t>(CheckValue(1407));
    c.iUseShiftToUnlock = static_cast<int8_t>(CheckValue(1366));
    c.iEnableWaveForm = static_cast<int8_t>(CheckValue(1259));
    c.iEnablePicons = static_cast<int8_t>(CheckValue(1260));
    c.iAudioMonoToStereo = static_cast<int8_t>(CheckValue(1264));
    c.iPreservePosOnTrim = static_cast<int8_t>(CheckValue(464));
    c.iDisableOrizMove = static_cast<int8_t>(CheckValue(1266));
    c.iUseFrameScale = static_cast<int8_t>(CheckValue(1367));
    c.iAutoResizeClip = static_cast<int8_t>(m_nAutoResizeClip);
    c.iAutoARResize = static_cast<int8_t>(m_nAutoARResize);
    c.iDefTrackVideoSizeY = m_nDefTrackVideoSizeY;
    c.iDefTrackAudioSizeY = m_nDefTrackAudioSizeY;
    c.iDefTimeZoom = static_cast<int8_t>(m_nDefTimeZoom);
    c.iMarkoutOffsetSec = m_nMarkoutOffsetSec;
    hx::SetText(c.sDefaultTimelineLen, m_strDefaultTimelineLen.toStdString());
    hx::SetText(c.sDefaultImageSize, m_strDefaultImageSize.toStdString());
    c.iDefTrackEffectSizeY = m_nDefTrackEffectSizeY;
    c.iNumVidTraks = static_cast<int8_t>(m_nNumVidTraks);
    c.iNumAudTraks = static_cast<int8_t>(m_nNumAudTraks);
    c.isAutoAudioDissolve = static_cast<int8_t>(m_bAutoAudioDissolve);
    c.iEnableAutoDissolve = static_cast<int8_t>(m_bEnableAutoDissolve);
    // Stays last, after every field of the record has been set, so that no setting from this page
    // is left out of the save.
    SaveMainStored();
}

#include "moc_SetupTimeline.cpp"
