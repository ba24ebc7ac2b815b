/*
 * Runs the trim window: it edits a private copy of a clip, plays that copy through its own
 * TrimPlayKernel and writes the result back to the caller's clip when asked. LoadClip fills the
 * copy, the marks, the band and the player; mark edits then go from m_Marks into the copy and from
 * there to the band. A position thread polls the clock about every half frame, stops at the out
 * mark or the media end, steps the shuttle and follows the band's ruler. It seeks the kernel
 * directly but leaves widgets to the UI thread through Post.
 */
#include "app/trim/TrimWindowDlg.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/trim/AppKernelLink.h"
#include "app/trim/TrimObjEditBand.h"
#include "app/trim/TransportIcons.h"
#include "app/engine/AppPlayKernel.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineStrings.h"
#include "app/timeline/TimelineZoom.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/TrimWindowLink.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "common/core/Timecode.h"
#include "common/kit/KitMessages.h"
#include "common/kit/Buttons.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/ui/CommandBus.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/QtCommands.h"

namespace {

std::string Tr(const char* english) {
    return hx::translateText(english);
}
QString QTr(const char* english) {
    return QString::fromStdString(hx::translateText(english));
}

using Icon = TransportIcon;

// The id set here is how BuildControls finds the button again to connect it. Strong focus lets the
// button take the keyboard by click and by Tab, which StartPlay and OnPause use when they move the
// focus between the play and pause buttons.
GradientButton* MakeButton(QWidget* parent, int id, Icon icon, const char* tip) {
    auto* b = new GradientButton(parent);
    hx::kit::SetControlId(b, id);
    b->LoadStateBitmap(TransportIconStrip(icon));
    if (tip) b->setToolTip(QTr(tip));
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// The minimum width is measured from a full timecode in the edit's own font plus 16 pixels, so the
// text stays readable with another font size.
QLineEdit* MakeEdit(QWidget* parent, int id) {
    auto* e = new QLineEdit(QStringLiteral("00:00:00:00"), parent);
    hx::kit::SetControlId(e, id);
    const QFontMetrics fm(e->font());
    e->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("00:00:00:00")) + 16);
    return e;
}

int64_t NowMs() {
    return hx::hiresNowNs() / 1000000;
}

}  // namespace

// This text is also the lookup key of its Italian in RegisterTrimTexts, so the two strings have to
// stay identical, line break included.
const char* TrimWindowDlg::PlayerFailedText() {
    return "The trim output could not be started.\r\nCheck that the filter libraries "
           "(PolyreelFilters.so) lie beside the program and that an output device is set up.";
}

// Copies the clip and sets up the command handlers; no control or player exists yet. The controls
// come with OnInitDialog and the player with EnsurePlayer, which is why the handlers test the
// band, zoom and play pointers before they use them.
TrimWindowDlg::TrimWindowDlg(QWidget* parent, CComponent* clip, TrimWindowParts parts)
    : CChildDialog(102, parent),
      m_Kernel(std::move(parts.output)),
      m_pAppKernel(std::move(parts.appKernel)),
      m_pProject(parts.project),
      m_Shared(parts.timelines) {
    hx::markCommandWindow(this);
    RegisterTrimTexts();
    RegisterTimelineStrings();
    if (clip) m_WorkClip.CopyFrom(*clip);
    m_Timeline.header.zoomLevel = 7;
    m_Timeline.header.zoomPercent = 50;
    setWindowTitle(QStringLiteral("-----"));
    onCommand(kZoomChange, [this] { OnZoomChange(); });
    onCommand(CTrimObjEditBand::kUpdateCursor, [this] {
        ActivateOutputs();
        if (m_pPlay) m_pPlay->setFocus();
    });
    // The band edits its own copy of the clip, handed over by RebuildBand, so a mark changed there
    // has to be read back into the working clip.
    onCommand(CTrimObjEditBand::kUpdateFromMark, [this] {
        if (m_pBand) m_pBand->GetClip(&m_WorkClip);
    });
    onCommand(CTrimObjEditBand::kSendZoomIn, [this] {
        if (m_pZoom) hx::CommandBus::instance().post(m_pZoom, 1035);
    });
    onCommand(CTrimObjEditBand::kSendZoomOut, [this] {
        if (m_pZoom) hx::CommandBus::instance().post(m_pZoom, 1037);
    });
    // The id is captured by value, so each handler passes its own command on to OnMarkPoint.
    for (int id : {kSetClipMarker, kRemoveAllMarks, kAddMark, kRemoveMark})
        onCommand(id, [this, id] { OnMarkPoint(id); });
    onCommand(CEditBandBase::kEffectKeyChange, [] {});
    onCommand(kSendToTimeline, [this] { OnSendToTimeline(); });
}

// The position thread goes first, because it calls the kernel and reads the band. Outputs and
// player are then stopped before the player is released.
TrimWindowDlg::~TrimWindowDlg() {
    EndPositionThread();
    m_Kernel.StopOutputs();
    m_Kernel.StopPlayer(0);
    m_Kernel.ReleasePlayer();
}

// Lends the application's kernel to the trim kernel for the length of the call, so that it can be
// paused when both play to the same device. Without an application kernel the trim outputs are
// activated alone.
void TrimWindowDlg::ActivateOutputs() {
    if (!m_pAppKernel) {
        m_Kernel.ActivateOutputs(nullptr);
        return;
    }
    m_pAppKernel->Use([this](PlayKernel* k) { m_Kernel.ActivateOutputs(k); });
}

// Queues the call on the window's own thread, which is how the position thread reaches widgets. Qt
// drops calls still queued when the window is destroyed, so a lambda holding this does not run
// after it.
void TrimWindowDlg::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The length of a frame in milliseconds, 40 at 25 frames per second. A rate of zero or less counts
// as 25, so that the division holds.
double TrimWindowDlg::FrameMs() const {
    return 1000.0 / (DefaultFrameRate > 0 ? DefaultFrameRate : 25.0);
}

// With the origin the media's own start timecode is added, as for marks and positions; durations
// go without it. The origin is kept in milliseconds and passed on in microseconds: with an origin
// of 3600000 ms, a mark at 2000 ms reads 01:00:02:00 at 25 frames per second.
std::string TrimWindowDlg::Format(double ms, bool withOrigin) const {
    CTimecode tc;
    tc.SetMs(ms);
    if (withOrigin) {
        tc.SetOffsetUs(static_cast<int64_t>(m_WorkClip.header.mediaTimecode * 1000.0));
        return tc.ToString();
    }
    return tc.ToNominalString();
}

// The counterpart of Format: withOrigin has to be the same for both, or the media's start timecode
// would end up inside the mark. The offset is set before the text is parsed, since the parse is
// relative to it.
double TrimWindowDlg::Parse(const QString& text, bool withOrigin) const {
    CTimecode tc;
    const std::string s = text.trimmed().toStdString();
    if (withOrigin) {
        tc.SetOffsetUs(static_cast<int64_t>(m_WorkClip.header.mediaTimecode * 1000.0));
        tc.ParseRelative(s);
    } else {
        tc.ParseNominal(s);
    }
    return tc.GetMs();
}

// ---- building ----------------------------------------------------------------------------

void TrimWindowDlg::OnInitDialog() {
    BuildControls();
    RefreshTimesFromClip();
    RebuildBand();
    m_Timeline.header.zoomLevel = 7;
    m_Timeline.header.zoomPercent = 50;
    if (m_pZoom) m_pZoom->SetTimeline(&m_Timeline);
    OnZoomChange();
    UpdateLockButtons();
    if (m_pMute) m_pMute->SetPressed(m_bMute);
    setWindowTitle(QString::fromStdString(TrimMediaInfo(m_WorkClip, DefaultFrameRate)));
}

// Lays out the window from top to bottom and connects it. The buttons are connected at the end by
// looking up their ids, so a new button has to be made above that part.
void TrimWindowDlg::BuildControls() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(3);

    m_pPreview = new QWidget(this);
    hx::kit::SetControlId(m_pPreview, kPreview);
    // The output device draws into this widget, so it needs a native window of its own instead of
    // sharing its parent's.
    m_pPreview->setAttribute(Qt::WA_NativeWindow);
    m_pPreview->setAutoFillBackground(true);
    QPalette pal = m_pPreview->palette();
    pal.setColor(QPalette::Window, Qt::black);
    m_pPreview->setPalette(pal);
    m_pPreview->setMinimumSize(320, 180);
    m_pPreview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    root->addWidget(m_pPreview, 1);

    // The band with its scroll bar, and the zoom bar with the fit button.
    auto* bandRow = new QHBoxLayout;
    auto* bandColumn = new QVBoxLayout;
    m_pBand = new CTrimObjEditBand(this, &m_Timeline);
    m_pBand->UseSharedState(&m_Shared.Get());
    m_pBand->UseProject(m_pProject);
    m_pBand->setOwnerTarget(this);
    m_pBand->ShowInParent(this);
    m_pBand->setMinimumHeight(60);
    m_pBand->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bandColumn->addWidget(m_pBand);
    m_pScroll = new QScrollBar(Qt::Horizontal, this);
    hx::kit::SetControlId(m_pScroll, kScroll);
    // The bar keeps this fixed range whatever the clip and zoom. SetBandScroll turns its units
    // into band pixels with m_fScrollScale, which UpdateBandScrollRange works out.
    m_pScroll->setRange(0, 30000);
    connect(m_pScroll, &QScrollBar::valueChanged, this, [this](int v) { SetBandScroll(v); });
    bandColumn->addWidget(m_pScroll);
    bandRow->addLayout(bandColumn, 1);
    auto* zoomColumn = new QVBoxLayout;
    m_pZoom = new CTimelineZoom(this, &m_Timeline, 139, this, &m_Shared.Get());
    m_pZoom->ShowInParent(this);
    zoomColumn->addWidget(m_pZoom);
    zoomColumn->addWidget(MakeButton(this, kFitZoom, Icon::Fit, "Zoom to view size"), 0,
                          Qt::AlignLeft);
    bandRow->addLayout(zoomColumn);
    root->addLayout(bandRow);

    // Marks, locks, mute and the status line.
    auto* marks = new QHBoxLayout;
    auto addLabel = [&](QBoxLayout* l, const char* text) {
        auto* label = new QLabel(QTr(text), this);
        l->addWidget(label);
        return label;
    };
    addLabel(marks, "In:");
    m_pMarkIn = MakeEdit(this, kMarkInEdit);
    marks->addWidget(m_pMarkIn);
    marks->addWidget(MakeButton(this, kGoMarkIn, Icon::Go, "Go to Mark In"));
    addLabel(marks, "Out:");
    m_pMarkOut = MakeEdit(this, kMarkOutEdit);
    marks->addWidget(m_pMarkOut);
    marks->addWidget(MakeButton(this, kGoMarkOut, Icon::Go, "Go to Mark Out"));
    addLabel(marks, "Dur:");
    m_pDuration = MakeEdit(this, kDurationEdit);
    marks->addWidget(m_pDuration);
    addLabel(marks, "Tot:");
    m_pTotal = new QLabel(QStringLiteral("00:00:00:00"), this);
    hx::kit::SetControlId(m_pTotal, kTotal);
    marks->addWidget(m_pTotal);
    m_pLockIn = MakeButton(this, kLockIn, Icon::LockIn, "Lock Mark In Point");
    m_pLockOut = MakeButton(this, kLockOut, Icon::LockOut, "Lock Mark Out Point");
    m_pLockDuration = MakeButton(this, kLockDuration, Icon::LockDuration, "Lock Duration");
    m_pMute = MakeButton(this, kMute, Icon::Mute, "Mute Audio Scrub");
    for (QWidget* w : {static_cast<QWidget*>(m_pLockIn), static_cast<QWidget*>(m_pLockOut),
                       static_cast<QWidget*>(m_pLockDuration), static_cast<QWidget*>(m_pMute)})
        marks->addWidget(w);
    marks->addStretch(1);
    m_pStatus = new QLabel(QTr("Ready"), this);
    hx::kit::SetControlId(m_pStatus, kStatus);
    // Room for the shuttle speed, so that the label does not shrink and grow as the numbers
    // change.
    m_pStatus->setMinimumWidth(QFontMetrics(m_pStatus->font()).horizontalAdvance("000.00") + 8);
    marks->addWidget(m_pStatus);
    root->addLayout(marks);

    // Transport, position, go-to and the update buttons.
    auto* transport = new QHBoxLayout;
    transport->addWidget(MakeButton(this, kSetIn, Icon::SetIn, "Set Mark In"));
    transport->addWidget(MakeButton(this, kSetOut, Icon::SetOut, "Set Mark Out"));
    m_pPlay = MakeButton(this, kPlay, Icon::Play, "Play/Stop");
    m_pPause = MakeButton(this, kPause, Icon::Pause, "Play/Stop");
    // Play and pause sit side by side in the row and one of them is hidden at a time;
    // UpdateTransportButtons swaps them from the kernel's state.
    m_pPause->hide();
    transport->addWidget(m_pPlay);
    transport->addWidget(m_pPause);
    transport->addWidget(MakeButton(this, kPlayInOut, Icon::PlayInOut, "Play In-Out"));
    transport->addWidget(MakeButton(this, kToStart, Icon::ToStart, "Previous segment"));
    transport->addWidget(MakeButton(this, kBack, Icon::Back, "Back 1 Frame"));
    transport->addWidget(MakeButton(this, kForward, Icon::Forward, "Forward 1 Frame"));
    transport->addWidget(MakeButton(this, kToEnd, Icon::ToEnd, "Next segment"));
    transport->addWidget(MakeButton(this, kMarkPoint, Icon::MarkPoint, "Add/Remove Marker"));
    m_pPosition = new QLabel(QStringLiteral("00:00:00:00"), this);
    hx::kit::SetControlId(m_pPosition, kPosition);
    QFont big = m_pPosition->font();
    big.setBold(true);
    m_pPosition->setFont(big);
    transport->addWidget(m_pPosition);
    addLabel(transport, "Go to:");
    m_pGoto = MakeEdit(this, kGotoEdit);
    transport->addWidget(m_pGoto);
    transport->addWidget(MakeButton(this, kGoto, Icon::Go, "Go"));
    transport->addStretch(1);
    transport->addWidget(MakeButton(this, kUpdate, Icon::Update, "Update"));
    transport->addWidget(MakeButton(this, kUpdateExit, Icon::UpdateExit, "Update and Exit"));
    root->addLayout(transport);

    // The filter catches Enter in these edits before it can reach keyPressEvent, where it would
    // update the clip and close the window.
    for (QLineEdit* e : {m_pMarkIn, m_pMarkOut, m_pDuration, m_pGoto}) e->installEventFilter(this);
    connect(m_pMarkIn, &QLineEdit::editingFinished, this, [this] { OnMarkTyped(true); });
    connect(m_pMarkOut, &QLineEdit::editingFinished, this, [this] { OnMarkTyped(false); });
    connect(m_pDuration, &QLineEdit::editingFinished, this, [this] { OnDurationTyped(); });
    // Leaving the edit just rewrites the text as a timecode within the media, from 0 to the total.
    // The seek waits for the Go button.
    connect(m_pGoto, &QLineEdit::editingFinished, this, [this] {
        const double t = std::clamp(Parse(m_pGoto->text(), true), 0.0, m_Marks.total);
        m_pGoto->setText(QString::fromStdString(Format(t, true)));
    });

    // An id without a button is passed over silently, so a mistyped id shows up as a button that
    // does nothing.
    auto button = [this](int id, std::function<void()> fn) {
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
            connect(b, &QAbstractButton::clicked, this, std::move(fn));
    };
    button(kGoMarkIn, [this] { OnGoToMark(true); });
    button(kGoMarkOut, [this] { OnGoToMark(false); });
    button(kLockIn, [this] { OnLock(TrimMarks::kIn); });
    button(kLockOut, [this] { OnLock(TrimMarks::kOut); });
    button(kLockDuration, [this] { OnLock(TrimMarks::kDuration); });
    button(kMute, [this] { OnMute(); });
    button(kSetIn, [this] { OnSetMarkIn(); });
    button(kSetOut, [this] { OnSetMarkOut(); });
    button(kPlay, [this] { StartPlay(); });
    button(kPause, [this] { OnPause(); });
    button(kPlayInOut, [this] { OnPlayInOut(); });
    button(kToStart, [this] { OnToStart(); });
    button(kBack, [this] { OnStepFrame(-1); });
    button(kForward, [this] { OnStepFrame(+1); });
    button(kToEnd, [this] { OnToLastFrame(); });
    button(kMarkPoint, [this] { OnMarkPoint(kSetClipMarker); });
    button(kFitZoom, [this] { FitBandZoom(); });
    button(kUpdate, [this] { OnUpdate(false); });
    button(kUpdateExit, [this] { OnUpdate(true); });
    // The text is parsed and clamped again here, so the result does not depend on the edit having
    // been left first. Marks and typed times are in milliseconds and the kernel counts 100 ns
    // units, hence the factor: 2000 ms is sought as 20000000.
    button(kGoto, [this] {
        const double t = std::clamp(Parse(m_pGoto->text(), true), 0.0, m_Marks.total);
        PauseScrub(true);
        m_Kernel.SeekPlayer(static_cast<int64_t>(t * 10000));
        CenterBandOnPosition();
        UpdateTransportButtons();
    });
}

void TrimWindowDlg::EnsurePlayer() {
    // The output player is the dearest part of the window (mixers, output
    // graphs, frame buffers): the program makes the window hidden at start,
    // so the player waits for the first clip, show or play. One attempt: a
    // failure is reported once, and the window works on without a player.
    if (m_bPlayerTried || !IsCreated()) return;
    // Set before the attempt, so that a failed build, or a call arriving while its message is
    // shown, does not start another one.
    m_bPlayerTried = true;
    BuildPlayer();
}

// Creates the kernel's player on the preview widget; EnsurePlayer sees to it that this runs once,
// after the controls exist. On failure the window goes on without a player, and m_bPlayerMade
// keeps its value.
void TrimWindowDlg::BuildPlayer() {
    // The trim output: the first secondary output device in the window's
    // mode, with the aspect of the trim settings.
    CDeviceMode mode = m_TrimMode;
    // The setting overrides the aspect of the trim mode as a ratio of two whole numbers, so 1.85
    // to 1 is written 185 to 100. A value outside 1 to 6 leaves the mode's own aspect.
    switch (g_ConfigStore.mainConfig.iTrimPreviewAR) {
    case 1: mode.data.aspectX = 16, mode.data.aspectY = 9; break;
    case 2: mode.data.aspectX = 4, mode.data.aspectY = 3; break;
    case 3: mode.data.aspectX = -1, mode.data.aspectY = -1; break;
    case 4: mode.data.aspectX = 185, mode.data.aspectY = 100; break;
    case 5: mode.data.aspectX = 235, mode.data.aspectY = 100; break;
    case 6: mode.data.aspectX = 240, mode.data.aspectY = 100; break;
    default: break;
    }
    // The mode names its device, so that the player takes that one and the
    // application kernel knows when both play to it.
    g_ConfigStore.mainConfig.iTrimPreviewDevice = 0;
    m_Kernel.ChooseTrimDevice(mode, g_ConfigStore.mainConfig.iTrimPreviewDevice);
    m_TrimMode = mode;
    // The output device takes the preview widget itself as its host window.
    const int64_t window = reinterpret_cast<int64_t>(m_pPreview);
    if (m_Kernel.CreatePlayer(window, m_TrimMode) != 0) {
        hx::messageBox(this, Tr(PlayerFailedText()), Tr("Trim Window"));
        return;
    }
    m_bPlayerMade = true;
}

// ---- clip and marks ---------------------------------------------------------------------

int TrimWindowDlg::LoadClip(CComponent* clip, hx::CommandTarget* owner) {
    m_pCaller = clip;
    // The owner is kept by serial number instead of by pointer, so that a window closed in the
    // meantime can be recognised when OnUpdate looks it up.
    m_nClipOwner = owner ? owner->serial() : 0;
    m_bPlayToOut = 0;
    int result = 0;
    if (clip) {
        // The working clip keeps its own id, which the copy would replace with the caller's. It
        // also drops the effects and starts at 0, because the window trims the bare media.
        const ObjectId own = m_WorkClip.header.id;
        m_WorkClip.CopyFrom(*clip);
        m_WorkClip.header.id = own;
        m_WorkClip.effects.RemoveAll();
        m_WorkClip.header.effectCount = 0;
        m_WorkClip.header.timelineStart = 0;
        m_WorkClip.header.timelineEnd = m_WorkClip.header.mediaLength;
    }
    // EnsurePlayer does nothing until the window is created, and the player needs the preview
    // widget, so the hidden window comes first.
    if (!IsCreated()) CreateHidden(StoredParent());
    EnsurePlayer();
    // The marks are the clip's before its media opens: opening starts the
    // position thread, which plays to the out mark it reads, and an out mark
    // still the last clip's (0 in a new window) sent the new clip there.
    RefreshTimesFromClip();
    if (clip) result = OpenMedia();
    // The band needs the new clip and length before the fit, which measures how far the band
    // overflows.
    RebuildBand();
    FitBandZoom();
    // The pause comes before the seek, so that the window shows the frame at the in mark and stays
    // there.
    PauseScrub(true);
    m_Kernel.SeekPlayer(static_cast<int64_t>(m_Marks.in * 10000));
    m_Kernel.RestartOutputs();
    setWindowTitle(QString::fromStdString(TrimMediaInfo(m_WorkClip, DefaultFrameRate)));
    UpdateTransportButtons();
    return result;
}

// Opens the working clip's media in the kernel and starts the position thread; -1 when there is
// nothing to open or the kernel refuses. It also arms m_bPlayToOut, so a first play ends at the
// out mark. OnPause clears that flag, and a play resumed after it runs on to the end of the media.
int TrimWindowDlg::OpenMedia() {
    if (!m_pCaller && m_WorkClip.header.mediaPath[0] == 0) return -1;
    m_bPlayToOut = 1;
    m_strMediaPath = m_WorkClip.header.mediaPath;
    const int scale = g_ConfigStore.mainConfig.iTrimScaleMode;
    const int correction = g_ConfigStore.mainConfig.iTrimArCorrMode;
    if (m_Kernel.HasPlayer()) {
        // The clip shows, and goes on to a timeline, with the trim settings'
        // scale and aspect correction.
        hx::lv::AutoScale(m_WorkClip) = static_cast<uint8_t>(scale);
        hx::lv::ArCorrection(m_WorkClip) = static_cast<uint8_t>(correction);
    }
    if (m_Kernel.OpenMedia(&m_WorkClip, scale, correction) != 0) return -1;
    // The mute button's state belongs to the window, so it is handed to the newly opened source
    // here.
    m_Kernel.SetAudioMute(m_bMute);
    StartPositionThread();
    return 0;
}

// The total is the file's duration when it is known. Otherwise the marks have to bound it: with an
// in point of 1000 ms, a length of 4000 ms and no file duration, out and total both become 5000
// ms.
void TrimWindowDlg::RefreshTimesFromClip() {
    m_Marks.in = m_WorkClip.header.mediaIn;
    m_Marks.out = m_WorkClip.header.mediaIn + m_WorkClip.header.mediaLength;
    m_Marks.total = m_WorkClip.header.fileDuration > 0
        ? m_WorkClip.header.fileDuration
        : m_WorkClip.header.mediaIn + m_WorkClip.header.mediaLength;
    UpdateTexts();
}

void TrimWindowDlg::UpdateTexts() {
    // The position thread reads this copy of the out mark and not m_Marks, which belongs to the UI
    // thread. It is set before the test for controls, so it is right even while none exist.
    m_fMarkOutMs = m_Marks.out;
    if (!m_pMarkIn) return;
    m_pMarkIn->setText(QString::fromStdString(Format(m_Marks.in, true)));
    m_pMarkOut->setText(QString::fromStdString(Format(m_Marks.out, true)));
    m_pTotal->setText(QString::fromStdString(Format(m_Marks.total, true)));
    UpdateDurationText();
}

void TrimWindowDlg::UpdateDurationText() {
    if (m_pDuration)
        m_pDuration->setText(QString::fromStdString(Format(m_Marks.Duration(), false)));
}

// Moves the marks into the working clip, which RebuildBand, OnUpdate and OnSendToTimeline read.
// The old length has to be taken before it is overwritten, since the level times are stretched
// from it to the new one: from 4000 to 2000 ms, a level point at 3000 moves to 1500.
void TrimWindowDlg::StoreMarksInClip() {
    CComponentData& h = m_WorkClip.header;
    const double oldDuration = h.mediaLength;
    h.mediaIn = m_Marks.in;
    h.mediaLength = m_Marks.Duration();
    h.timelineStart = 0;
    h.timelineEnd = h.mediaLength;
    m_WorkClip.levels.ScaleTimes(static_cast<int64_t>(oldDuration),
                                 static_cast<int64_t>(h.mediaLength));
    m_fMarkOutMs = m_Marks.out;
}

// Gives the band and the zoom bar the timeline and clip as they now stand. It reads the marks from
// the working clip, so StoreMarksInClip has to run before it after a change.
void TrimWindowDlg::RebuildBand() {
    m_Timeline.header.timecodeOffset = m_WorkClip.header.mediaTimecode;
    m_Timeline.header.length = m_Marks.total;
    m_Timeline.header.activeAreaLength = m_Marks.total;
    m_Timeline.header.activeAreaStart = 0;
    if (!m_pBand) return;
    // The band's timeline is the whole media, so the clip is placed at its in point there, while
    // the working clip itself starts at 0. With an in point of 1000 and a length of 4000 ms it
    // spans 1000 to 5000. The copy is local, so SetClip must not keep its address.
    CComponent shown;
    shown.CopyFrom(m_WorkClip);
    shown.header.timelineStart = m_WorkClip.header.mediaIn;
    shown.header.timelineEnd = m_WorkClip.header.mediaIn + m_WorkClip.header.mediaLength;
    m_pBand->SetClip(&shown);
    m_pBand->SetTimeline(&m_Timeline);
    if (m_pZoom) m_pZoom->SetTimeline(&m_Timeline);
}

void TrimWindowDlg::ShowLockedMessage() {
    hx::messageBox(this, Tr("Cannot change locked mark points!"), Tr(" Warning.."),
                   hx::mb::OK | hx::mb::ICONERROR);
}

void TrimWindowDlg::OnSetMarkOut() {
    // The position is cut down to a whole millisecond: 12345678 units of 100 ns give 1234 ms.
    // OnSetMarkIn does the same.
    const double p = std::floor(static_cast<double>(Position()) / 10000.0);
    if (m_Marks.SetOut(p) == TrimMarks::kLocked) {
        ShowLockedMessage();
        return;
    }
    // The order matters here and in the other mark handlers: the texts show m_Marks, the store
    // carries it into the clip, and the band is then built from the clip.
    UpdateTexts();
    StoreMarksInClip();
    RebuildBand();
}

void TrimWindowDlg::OnSetMarkIn() {
    const double p = std::floor(static_cast<double>(Position()) / 10000.0);
    if (m_Marks.SetIn(p) == TrimMarks::kLocked) {
        ShowLockedMessage();
        return;
    }
    UpdateTexts();
    StoreMarksInClip();
    RebuildBand();
}

// Pressing the active lock again releases it. The lock is one value, so choosing another replaces
// the current one and two can never be held together.
void TrimWindowDlg::OnLock(int mode) {
    m_Marks.lock = m_Marks.lock == mode ? TrimMarks::kNone : mode;
    UpdateLockButtons();
}

void TrimWindowDlg::UpdateLockButtons() {
    if (!m_pMarkIn) return;
    const int l = m_Marks.lock;
    m_pMarkIn->setEnabled(l != TrimMarks::kIn);
    m_pMarkOut->setEnabled(l != TrimMarks::kOut);
    m_pDuration->setEnabled(l != TrimMarks::kDuration);
    m_pLockIn->SetPressed(l == TrimMarks::kIn);
    m_pLockOut->SetPressed(l == TrimMarks::kOut);
    m_pLockDuration->SetPressed(l == TrimMarks::kDuration);
}

// The typed value is written to the mark as parsed and then brought into range by ClampTyped, so
// the text is set again afterwards to show what was accepted. A locked mark does not get here by
// typing, because UpdateLockButtons disables its edit.
void TrimWindowDlg::OnMarkTyped(bool in) {
    QLineEdit* e = in ? m_pMarkIn : m_pMarkOut;
    if (!e) return;
    (in ? m_Marks.in : m_Marks.out) = Parse(e->text(), true);
    m_Marks.ClampTyped(DefaultFrameRate);
    UpdateTexts();
    StoreMarksInClip();
    RebuildBand();
}

void TrimWindowDlg::OnDurationTyped() {
    if (!m_pDuration) return;
    // A refused duration leaves the marks alone and puts the old text back without a message.
    if (m_Marks.SetDuration(Parse(m_pDuration->text(), false)) != TrimMarks::kDone) {
        UpdateDurationText();
        return;
    }
    UpdateTexts();
    StoreMarksInClip();
    RebuildBand();
}

// Adds, removes or toggles a marker at the position. The marks belong to the working clip and
// reach the caller's clip through OnUpdate.
void TrimWindowDlg::OnMarkPoint(int command) {
    m_Shared.Get().editState = 0;
    // Markers are kept in media time multiplied by the clip's speed, with a speed of 0 read as 1.
    // Adding 0.499 before the cut rounds to the nearest millisecond: 1007 ms at speed 1.1 is
    // 1107.7, which becomes 1108, while 1003 gives 1103.3 and stays 1103. A negative product is
    // held at 0.
    const double t =
        std::max(0.0,
                 std::floor(static_cast<double>(Position()) / 10000.0) *
                         (m_WorkClip.header.speed != 0 ? m_WorkClip.header.speed : 1.0f) +
                     0.499);
    const int64_t time = static_cast<int64_t>(t);
    CMarkerPointList& marks = m_WorkClip.marks;
    // A marker already at this frame is kept and no second one is added. A new one takes the
    // highest number plus one, so it cannot clash with a number in use, and passes into the list's
    // ownership.
    auto add = [&] {
        if (marks.FindAtFrame(time)) return;
        auto mark = std::make_unique<CMarkerPoint>();
        mark->time = time;
        mark->number = marks.MaxNumber() + 1;
        marks.InsertSorted(std::move(mark));
    };
    auto remove = [&] {
        if (CMarkerPoint* m = marks.FindAtFrame(time)) marks.RemoveNumber(m->number);
    };
    switch (command) {
    case kAddMark: add(); break;
    case kRemoveMark: remove(); break;
    case kRemoveAllMarks: marks.RemoveAll(); break;
    default:
        if (marks.FindAtFrame(time))
            remove();
        else
            add();
        break;
    }
    // The header carries its own count of the markers, which has to be kept in step with the list.
    m_WorkClip.header.markCount = marks.GetSize();
    RebuildBand();
}

// Writes the in point, length, timeline span and markers back to the caller's clip and tells its
// holder. The rest of that clip, such as the effects that LoadClip took out of the copy, stays as
// it was.
void TrimWindowDlg::OnUpdate(bool exit) {
    if (!m_pCaller) return;
    StoreMarksInClip();
    CComponentData& c = m_pCaller->header;
    c.mediaIn = m_WorkClip.header.mediaIn;
    // The caller's levels are stretched from its own old length, so this has to come before the
    // new length is stored below.
    m_pCaller->levels.ScaleTimes(static_cast<int64_t>(c.mediaLength),
                                 static_cast<int64_t>(m_WorkClip.header.mediaLength));
    c.mediaLength = m_WorkClip.header.mediaLength;
    c.timelineStart = m_WorkClip.header.timelineStart;
    c.timelineEnd = m_WorkClip.header.timelineEnd;
    m_pCaller->marks.CopyFrom(m_WorkClip.marks);
    c.markCount = m_WorkClip.marks.GetSize();
    // Straight to the window that holds the clip: routed from the main frame
    // the notice would reach the active window, this one while it is open.
    // A holder closed meanwhile gets nothing.
    hx::CommandTarget* owner = m_nClipOwner != 0 ? hx::CommandTarget::fromSerial(m_nClipOwner)
                                                 : dynamic_cast<hx::CommandTarget*>(StoredParent());
    if (owner) hx::CommandBus::instance().post(owner, kUpdateFromTrimClip);
    if (exit) CloseWindow();
}

// Puts a copy of the working clip on the shared drag list and asks the parent window to take it
// in. The list is emptied and filled under its lock, which is released before the command is
// posted.
void TrimWindowDlg::OnSendToTimeline() {
    if (!m_pCaller) return;
    RebuildBand();
    CComponentList& dragged = hx::tl::SelectedClipList();
    {
        CLockGuard a(dragged.m_LockA, 0);
        dragged.RemoveAll();
        auto* copy = new CComponent();
        copy->CopyFrom(m_WorkClip);
        dragged.Add(copy);
        dragged.ExpandStreams(0);
    }
    // The clips come from outside the timeline, as a repository drag's do.
    hx::tl::DragContext().externalSource = 1;
    auto* owner = dynamic_cast<hx::CommandTarget*>(StoredParent());
    hx::CommandBus::instance().post(owner, kCopyFromRepository);
}

// Makes the function through which other code opens a clip here. The weak pointer turns null when
// the window is destroyed, and the opener then returns false. It returns true even if the media
// failed to open, but play starts only after a successful open.
hx::tl::TrimWindowOpener TrimWindowDlgOpener(QPointer<TrimWindowDlg> window) {
    return [window](CComponent& buffer, bool play, hx::CommandTarget* owner) {
        TrimWindowDlg* w = window.data();
        if (!w) return false;
        const int opened = w->LoadClip(&buffer, owner);
        // The window is shown before the preview is resized, so that the output gets the size the
        // layout has given it.
        w->ShowInParent(nullptr);
        w->ResizePreviewOutput();
        if (play && opened == 0) w->StartPlay();
        return true;
    };
}

// ---- transport ------------------------------------------------------------------------------

void TrimWindowDlg::PauseScrub(bool scrub) {
    m_Kernel.PauseScrub(scrub, g_ConfigStore.mainConfig.iPauseScrubMode);
    m_Kernel.SetAudioMute(m_bMute);
}

// Starts or resumes play and returns 0, also when it is already playing. From the stopped state,
// as after a close, the media is opened again first; from pause the open sources are used. Without
// a caller's clip or openable media it shows a message and returns -1.
int TrimWindowDlg::StartPlay() {
    EnsurePlayer();
    if (m_Kernel.PlayerState() == TrimPlayKernel::kPlaying) return 0;
    if (m_Kernel.PlayerState() == TrimPlayKernel::kStopped) {
        if (!m_pCaller || OpenMedia() != 0) {
            hx::messageBox(this, Tr("Please enter a valid media file name."),
                           Tr("Error opening media file!"));
            return -1;
        }
    }
    m_Kernel.StartPlay();
    ActivateOutputs();
    StartPositionThread();
    UpdateTransportButtons();
    if (m_pPause) m_pPause->setFocus();
    SetStatus(QTr("Play"));
    return 0;
}

void TrimWindowDlg::OnPlayInOut() {
    m_Kernel.SeekPlayer(static_cast<int64_t>(m_Marks.in * 10000));
    // Set before the start for a clip that is already playing, and again after it, because the
    // position thread may have cleared the flag if it still saw the old position beyond the out
    // mark.
    m_bPlayToOut = 1;
    if (m_Kernel.PlayerState() != TrimPlayKernel::kPlaying) {
        if (StartPlay() != 0) return;
        m_bPlayToOut = 1;
    }
}

void TrimWindowDlg::OnPause() {
    PauseScrub(true);
    m_nShuttle = 0;
    m_bPlayToOut = 0;
    UpdateTransportButtons();
    ActivateOutputs();
    if (m_pPlay) m_pPlay->setFocus();
    SetStatus(QTr("Pause"));
}

// One frame is 400000 units at 25 frames per second. A step forward stops at the media's length
// and a step back at 0.
void TrimWindowDlg::OnStepFrame(int direction) {
    const int64_t frame = static_cast<int64_t>(1e7 / DefaultFrameRate);
    int64_t t = Position() + direction * frame;
    if (direction > 0) t = std::min(t, m_Kernel.MediaLength());
    PauseScrub(true);
    m_Kernel.SeekPlayer(std::max<int64_t>(0, t));
    UpdateTransportButtons();
}

void TrimWindowDlg::OnToStart() {
    PauseScrub(true);
    m_Kernel.SeekPlayer(0);
    UpdateTransportButtons();
}

// Counts the frames in the media's length and seeks the one before the end: 10 s at 25 frames per
// second gives 250, so frame 249 at 9.96 s is shown. Media without a length goes to frame 0.
void TrimWindowDlg::OnToLastFrame() {
    CTimecode tc;
    tc.SetMs(static_cast<double>(m_Kernel.MediaLength() / 10000));
    const int64_t last = std::max<int64_t>(0, tc.GetFrame() - 1);
    PauseScrub(true);
    m_Kernel.SeekPlayer(static_cast<int64_t>(static_cast<double>(last) * 1e7 / DefaultFrameRate));
    UpdateTransportButtons();
}

void TrimWindowDlg::OnGoToMark(bool in) {
    // A jump to a mark is made without audio scrub, unlike the other seeks from the transport.
    PauseScrub(false);
    m_Kernel.SeekPlayer(static_cast<int64_t>((in ? m_Marks.in : m_Marks.out) * 10000));
    CenterBandOnPosition();
    UpdateTransportButtons();
}

void TrimWindowDlg::SeekTo(int64_t t) {
    PauseScrub(true);
    m_Kernel.SeekPlayer(std::max<int64_t>(0, t));
    UpdateTransportButtons();
}

void TrimWindowDlg::OnMute() {
    m_bMute = !m_bMute;
    if (m_pMute) m_pMute->SetPressed(m_bMute);
    if (m_Kernel.HasPlayer()) PauseScrub(true);
}

// Changes the shuttle by one step, within -10 to 10; a delta of 0, or a step that lands on 0,
// pauses. The clip is not played while shuttling: it is held paused and the position thread seeks
// it along in ShuttleStepPass.
void TrimWindowDlg::OnShuttle(int delta) {
    int step = delta == 0 ? 0 : std::clamp(m_nShuttle.load() + delta, -10, 10);
    m_nShuttle = step;
    if (step != 0)
        PauseScrub(true);
    else
        OnPause();
    ShowShuttleText();
}

// Shows twice the step's speed factor with two decimals, so a factor of 0.5 reads 1.00.
void TrimWindowDlg::ShowShuttleText() {
    const int step = m_nShuttle.load();
    SetStatus(step == 0 ? QTr("Pause")
                        : QString::asprintf("%2.2f", ShuttleSpeedForStep(step) * 2.0f));
}

void TrimWindowDlg::UpdateTransportButtons() {
    if (!m_pPlay) return;
    const bool playing = m_Kernel.PlayerState() == TrimPlayKernel::kPlaying;
    m_pPlay->setVisible(!playing);
    m_pPause->setVisible(playing);
}

// Asks whether the button was hidden on purpose instead of whether it is visible, so the answer
// also holds while the window itself is hidden.
bool TrimWindowDlg::PlayShown() const {
    return m_pPlay && !m_pPlay->isHidden();
}

void TrimWindowDlg::SetStatus(const QString& text) {
    if (m_pStatus) m_pStatus->setText(text);
}

QString TrimWindowDlg::StatusText() const {
    return m_pStatus ? m_pStatus->text() : QString();
}

QString TrimWindowDlg::EditText(int id) const {
    if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(id))) return e->text();
    if (auto* l = qobject_cast<QLabel*>(GetDlgItem(id))) return l->text();
    return {};
}

void TrimWindowDlg::SetEditText(int id, const QString& text) {
    if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(id))) e->setText(text);
}

void TrimWindowDlg::ShowPosition(int64_t t) {
    if (m_pPosition)
        m_pPosition->setText(
            QString::fromStdString(Format(static_cast<double>(t) / 10000.0, true)));
}

void TrimWindowDlg::ShowUpdated() {
    if (m_pPlay) m_pPlay->setFocus();
    SetStatus(QTr("Updated"));
}

void TrimWindowDlg::ResizePreviewOutput() {
    if (m_pPreview) m_Kernel.ResizePreview(m_pPreview->width(), m_pPreview->height());
}

// ---- band scrolling and zoom --------------------------------------------------------------

void TrimWindowDlg::SetBandScroll(int units) {
    m_nBandScroll = static_cast<int>(units * m_fScrollScale);
    if (m_pBand) m_pBand->SetScrollX(m_nBandScroll);
}

// Fits the bar's fixed range to the band's overflow plus 100 pixels. With an overflow of 2900
// pixels the scale is 3000 / 30000 = 0.1, so the end of the bar scrolls to 3000 and a single step
// of 1000 units moves 100 pixels. Without overflow the scale is 1, which also keeps the divisions
// valid, and the bar is disabled.
void TrimWindowDlg::UpdateBandScrollRange() {
    if (!m_pBand || !m_pScroll) return;
    const int overflow = m_pBand->GetScrollOffset();
    m_fScrollScale = overflow > 0 ? static_cast<float>(overflow + 100) / 30000.0f : 1.0f;
    m_pScroll->setPageStep(std::max(330, static_cast<int>(100 / m_fScrollScale)));
    m_pScroll->setSingleStep(static_cast<int>(100 / m_fScrollScale));
    m_pScroll->setEnabled(overflow > 0);
}

// Scrolls the band until the cursor is in its middle; with the bar disabled it all fits and
// nothing moves. Scrolled by 500, with the cursor at 900 in a band 800 wide, the new offset is 500
// + 900 - 400 = 1000.
void TrimWindowDlg::CenterBandOnPosition() {
    if (!m_pBand || !m_pScroll || !m_pScroll->isEnabled()) return;
    m_pBand->m_fCurrent = static_cast<double>(Position()) / 10000.0;
    const int offset = std::max(0, m_nBandScroll + m_pBand->CursorX() - m_pBand->width() / 2);
    m_pScroll->setValue(static_cast<int>(offset / m_fScrollScale));
    // The bar signals a change of value and not a repeated one. The direct call covers the case
    // where the value stays but the scale has changed.
    SetBandScroll(m_pScroll->value());
}

void TrimWindowDlg::OnZoomChange() {
    if (m_pZoom) {
        m_Timeline.header.zoomLevel = m_pZoom->Level();
        m_Timeline.header.zoomPercent = m_pZoom->Percent();
    }
    if (m_pBand) m_pBand->SetZoom(m_Timeline.header.zoomLevel, m_Timeline.header.zoomPercent);
    if (m_pZoom) m_pZoom->UpdateZoomCaption();
    // The range comes first, since centring divides by its scale and asks whether the bar is
    // enabled.
    UpdateBandScrollRange();
    CenterBandOnPosition();
}

// Finds the largest zoom at which the clip still fits. It tries the levels upwards, each with its
// fine steps from 1 to 99, until the band overflows, and goes back one fine step: an overflow
// first seen at level 5, step 20 gives level 5, step 19. An overflow at step 1 keeps that step,
// and with none up to level 15 the result is level 16, step 99.
void TrimWindowDlg::FitBandZoom() {
    if (m_pScroll) m_pScroll->setValue(0);
    SetBandScroll(0);
    if (!m_pBand) return;
    int level = 16, fine = 99;
    bool found = false;
    for (int l = 1; l <= 15 && !found; ++l) {
        for (int f = 1; f <= 99; ++f) {
            m_pBand->SetZoom(l, f);
            if (m_pBand->GetScrollOffset() > 0) {
                level = l;
                fine = f > 1 ? f - 1 : 1;
                found = true;
                break;
            }
        }
    }
    m_Timeline.header.zoomLevel = level;
    m_Timeline.header.zoomPercent = fine;
    if (m_pZoom) m_pZoom->SetTimeline(&m_Timeline);
    m_pBand->SetZoom(level, fine);
    if (m_pZoom) m_pZoom->UpdateZoomCaption();
    UpdateBandScrollRange();
}

// ---- showing and closing ------------------------------------------------------------------

void TrimWindowDlg::ShowInParent(QWidget* parent) {
    // The player takes the preview while the window is still hidden, as it
    // would have when made with the window.
    if (!IsCreated()) CreateHidden(StoredParent());
    EnsurePlayer();
    CChildDialog::ShowInParent(parent);
    OnZoomChange();
    ActivateOutputs();
    if (m_pPlay) m_pPlay->setFocus();
    // A lock does not outlive a showing: the window opens with the marks free.
    m_Marks.lock = TrimMarks::kNone;
    UpdateLockButtons();
    if (m_pMute) m_pMute->SetPressed(m_bMute);
    setWindowTitle(QString::fromStdString(TrimMediaInfo(m_WorkClip, DefaultFrameRate)));
    m_Shared.Get().editState = 0;
    m_Kernel.RestartOutputs();
}

void TrimWindowDlg::CloseWindow() {
    OnPanelClose();
    HidePanel();
}

// Keeps the current marks in the working clip and stops play, but leaves the caller's clip alone,
// since that is written by OnUpdate. The player stays for the next showing; as it is now stopped,
// the next StartPlay opens the media again.
void TrimWindowDlg::OnPanelClose() {
    UpdateDurationText();
    StoreMarksInClip();
    m_Kernel.StopPlayer(g_ConfigStore.mainConfig.iPauseScrubMode);
    m_Kernel.StopOutputs();
    EndPositionThread();
    UpdateTransportButtons();
}

// A resize can arrive before the controls are built; both calls test for that themselves.
void TrimWindowDlg::resizeEvent(QResizeEvent* e) {
    CChildDialog::resizeEvent(e);
    ResizePreviewOutput();
    UpdateBandScrollRange();
}

void TrimWindowDlg::focusInEvent(QFocusEvent* e) {
    CChildDialog::focusInEvent(e);
    ActivateOutputs();
}

// ---- keys -------------------------------------------------------------------------------

bool TrimWindowDlg::eventFilter(QObject* watched, QEvent* e) {
    // Keys typed into the edits stay there; Enter applies the text.
    if (e->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            // Taking the focus away makes the edit report that editing has finished, which runs
            // the handler connected in BuildControls. The key is then swallowed so that it does
            // not close the window.
            static_cast<QLineEdit*>(watched)->clearFocus();
            if (m_pPlay) m_pPlay->setFocus();
            return true;
        }
    }
    return CChildDialog::eventFilter(watched, e);
}

void TrimWindowDlg::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    switch (e->key()) {
    case Qt::Key_Left:
        if (ctrl && m_pScroll)
            m_pScroll->setValue(m_pScroll->value() - static_cast<int>(100 / m_fScrollScale));
        else
            OnStepFrame(-1);
        return;
    case Qt::Key_Right:
        if (ctrl && m_pScroll)
            m_pScroll->setValue(m_pScroll->value() + static_cast<int>(100 / m_fScrollScale));
        else
            OnStepFrame(+1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: OnUpdate(true); return;
    case Qt::Key_Period: OnMarkPoint(kSetClipMarker); return;
    case Qt::Key_I:
        if (shift && ctrl)
            OnGoToMark(true);
        else if (!shift && !ctrl)
            OnSetMarkIn();
        return;
    case Qt::Key_O:
        if (shift && ctrl)
            OnGoToMark(false);
        else if (!shift && !ctrl)
            OnSetMarkOut();
        return;
    case Qt::Key_F:
        if (!shift && !ctrl) OnSendToTimeline();
        return;
    case Qt::Key_Home: OnToStart(); return;
    case Qt::Key_End: OnToLastFrame(); return;
    case Qt::Key_J: OnShuttle(-1); return;
    case Qt::Key_K: OnShuttle(0); return;
    case Qt::Key_L: OnShuttle(+1); return;
    case Qt::Key_Space:
        if (m_Kernel.PlayerState() == TrimPlayKernel::kPlaying)
            OnPause();
        else
            StartPlay();
        return;
    case Qt::Key_Escape: CloseWindow(); return;
    default: break;
    }
    CChildDialog::keyPressEvent(e);
}

// ---- position thread ---------------------------------------------------------------------

void TrimWindowDlg::StartPositionThread() {
    if (m_Thread.running()) return;
    m_Wake.reset();
    m_Thread.start(
        [this](hx::Event& stop) {
            const int h = static_cast<int>(FrameMs() * 0.5);
            for (int pass = 0;; ++pass) {
                // Waits for half a frame plus 5 ms, 25 ms at 25 frames per second, unless an event
                // ends the wait sooner. A result of 0 stands for the stop event, first in the
                // list; anything else runs a pass.
                if (hx::waitAny({&stop, &m_Wake}, static_cast<uint32_t>(h + 5)) == 0) return;
                PositionPass(pass);
            }
        },
        "TrimPosition");
}

void TrimWindowDlg::EndPositionThread() {
    // The thread only seeks and posts; a late end is logged by the thread itself.
    m_Thread.finish(1000);
}

// One round of the position thread: out mark, shuttle, ruler request, end of media and, every
// third time, the display. It runs beside the UI thread, so it calls the kernel directly and posts
// what touches buttons and labels.
void TrimWindowDlg::PositionPass(int pass) {
    const int64_t h = static_cast<int64_t>(FrameMs() * 0.5);
    const int64_t pos = Position();
    // Read once: the out mark the position was compared with is the one sought.
    const int64_t out = static_cast<int64_t>(m_fMarkOutMs.load() * 10000);
    // The stop comes half a frame early, because the clock moves in whole frames and might
    // otherwise step past the mark. With an out mark at 4000 ms and 25 frames per second it
    // triggers from 3980 ms, and the seek then lands on the mark itself. Clearing the flag keeps
    // the next pass from doing it again.
    if (m_bPlayToOut && pos >= out - h * 10000) {
        m_Kernel.PauseScrub(true, g_ConfigStore.mainConfig.iPauseScrubMode);
        m_Kernel.SeekPlayer(out);
        m_bPlayToOut = 0;
        Post([this] {
            UpdateTransportButtons();
            SetStatus(QTr("Pause"));
        });
    }
    if (m_nShuttle != 0) ShuttleStepPass();
    FollowBandCursor();
    if (m_Kernel.PlayerState() == TrimPlayKernel::kPlaying) CheckEndOfMedia();
    if (pass % 3 == 0) {
        // Read again, since the steps above may have moved the position.
        const int64_t now = Position();
        if (m_pBand) {
            // The band shows the position; a ruler request that came in since
            // the last follow (held back by the follow interval) stays
            // pending instead of being overwritten by it.
            const double shown = static_cast<double>(now) / 10000.0;
            double last = m_fLastRequest.load();
            // The exchange succeeds while the band still holds the value last answered. If the
            // ruler has asked for another time, it fails and m_fLastRequest stays as it was, so
            // FollowBandCursor still sees the difference.
            if (m_pBand->m_fRequested.compare_exchange_strong(last, shown)) {
                m_pBand->m_fCurrent = shown;
                m_fLastRequest = shown;
            }
        }
        Post([this, now] {
            if (m_pBand) m_pBand->RefreshCursor(true);
            ShowPosition(now);
        });
    }
}

// Moves a paused clip on by one frame times the step's speed factor: a factor of 0.5 at 25 frames
// per second is 200000 units, or 20 ms, each pass. A target before 0 or beyond the media is held
// at that end and stops the shuttle.
void TrimWindowDlg::ShuttleStepPass() {
    const int64_t frame = static_cast<int64_t>(1e7 / DefaultFrameRate);
    const int step = m_nShuttle.load();
    int64_t t = Position() + static_cast<int64_t>(frame * ShuttleSpeedForStep(step));
    const int64_t length = m_Kernel.MediaLength();
    bool limit = false;
    if (t < 0) {
        t = 0;
        limit = true;
    } else if (t > length) {
        t = length;
        limit = true;
    }
    // Cleared before the text is posted: ShowShuttleText reads the step when it runs on the UI
    // thread and then shows the pause text.
    if (limit) m_nShuttle = 0;
    m_Kernel.PauseScrub(true, g_ConfigStore.mainConfig.iPauseScrubMode);
    m_Kernel.SeekPlayer(t);
    if (limit) {
        m_bPlayToOut = 0;
        Post([this] {
            UpdateTransportButtons();
            ShowShuttleText();
        });
    }
}

void TrimWindowDlg::FollowBandCursor() {
    if (!m_pBand) return;
    // A follow answers a new request from the ruler; the position the
    // window itself shows is never taken for one.
    const double requested = m_pBand->m_fRequested.load();
    if (requested == m_fLastRequest.load()) return;
    const int64_t now = NowMs();
    // At most one seek per 100 ms while the ruler is dragged. Leaving here does not mark the
    // request as answered, so the latest one is taken up by a later pass.
    if (now - m_nLastFollowMs.load() < 100) return;
    m_nLastFollowMs = now;
    int64_t t = std::clamp<int64_t>(static_cast<int64_t>(requested * 10000), 0,
                                    std::max<int64_t>(0, m_Kernel.MediaLength()));
    if (m_Kernel.PlayerState() == TrimPlayKernel::kPlaying) {
        m_Kernel.PauseScrub(true, g_ConfigStore.mainConfig.iPauseScrubMode);
        Post([this] { UpdateTransportButtons(); });
    }
    // Rounds to the nearest frame: at 25 frames per second a request for 103 ms is 2.575 frames,
    // so frame 3 at 120 ms is sought.
    const double frame = 1e7 / DefaultFrameRate;
    t = static_cast<int64_t>(std::round(static_cast<double>(t) / frame) * frame);
    m_Kernel.SeekPlayer(t);
    // The band takes the frame reached unless a new request came in since it
    // was read (the seek has already moved the position the ruler's user
    // sees): that one stays pending for the next follow.
    const double reached = static_cast<double>(t) / 10000.0;
    // A failed exchange overwrites its expected value, so it works on a copy and leaves requested
    // intact for the line that records what was answered.
    double expected = requested;
    m_pBand->m_fCurrent = reached;
    m_fLastRequest =
        m_pBand->m_fRequested.compare_exchange_strong(expected, reached) ? reached : requested;
    Post([this] {
        if (m_pBand) m_pBand->RefreshCursor(true);
    });
}

// Called while playing; pauses at the end of the media before the clock runs past it. The test
// looks one frame and 0.1 ms ahead: for 10 s at 25 frames per second it triggers from a position
// of 9959.9 ms and seeks to the full length. It also ends the shuttle and the play to the out
// mark, as neither has anywhere left to go.
void TrimWindowDlg::CheckEndOfMedia() {
    const int64_t frame = static_cast<int64_t>(1e7 / DefaultFrameRate);
    const int64_t t = Position() + frame + 1000;
    const int64_t length = m_Kernel.MediaLength();
    int64_t target;
    if (t >= length)
        target = length;
    else if (t <= 0)
        target = 0;
    else
        return;
    m_nShuttle = 0;
    m_Kernel.PauseScrub(true, g_ConfigStore.mainConfig.iPauseScrubMode);
    m_Kernel.SeekPlayer(target);
    m_bPlayToOut = 0;
    Post([this] {
        UpdateTransportButtons();
        SetStatus(QTr("Pause"));
    });
}

#include "moc_TrimWindowDlg.cpp"
