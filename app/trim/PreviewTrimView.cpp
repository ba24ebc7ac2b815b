/*
 * Shows the play kernel's picture in a black area with a transport bar below it. The view hands
 * its area to the kernel as output window, now or when one is attached later, and keeps the bar's
 * timeline up to date. The bar turns clicks and Space into kernel calls, while its own thread
 * polls the kernel and posts the timecode and button states to the UI thread. Both reach the
 * kernel only under the link's lock, so code that waits for the display thread must not hold that
 * lock.
 */
#include "app/trim/PreviewTrimView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>

#include "app/trim/AppKernelLink.h"
#include "app/trim/TransportIcons.h"
#include "app/trim/TrimMarks.h"
#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "common/core/Timecode.h"
#include "common/kit/KitMessages.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/StringTable.h"

CPreviewTool::CPreviewTool(QWidget* parent, const CTimeline* timeline,
                           std::shared_ptr<hx::clipui::AppKernelLink> kernel)
    : CChildDialog(157, parent), m_pLink(std::move(kernel)) {
    RegisterTrimTexts();
    m_bClosable = 0;
    if (timeline) m_Timeline.CopyFrom(*timeline);
}

CPreviewTool::~CPreviewTool() {
    StopDisplayThread();
}

// Runs fn on the calling thread with the link locked throughout, so the kernel can't be detached
// halfway. Returns false, without calling fn, when there is no link or no kernel.
bool CPreviewTool::WithKernel(const std::function<void(PlayKernel&)>& fn) const {
    if (!m_pLink) return false;
    return m_pLink->Use([&](PlayKernel* k) {
        if (!k) return false;
        fn(*k);
        return true;
    });
}

// Only an AppPlayKernel has the DMX output switch; for other kernels this reads 0 and SetDmxFlag
// does nothing.
int CPreviewTool::DmxFlag(PlayKernel& k) {
    if (auto* app = dynamic_cast<AppPlayKernel*>(&k)) return app->Dmx().OutputSwitch();
    return 0;
}
void CPreviewTool::SetDmxFlag(PlayKernel& k, int on) {
    if (auto* app = dynamic_cast<AppPlayKernel*>(&k)) app->Dmx().SetOutputSwitch(on);
}

// Updates the bar's copy and its Loop button but not the kernel, which gets the new loop flag and
// range with the next ApplyTimelineTo. A null timeline keeps the old copy.
void CPreviewTool::SetTimeline(const CTimeline* timeline) {
    if (!timeline) return;
    m_Timeline.CopyFrom(*timeline);
    if (m_pButtons[1]) m_pButtons[1]->SetPressed(m_Timeline.header.loop != 0);
}

void CPreviewTool::ApplyTimelineToKernel() {
    WithKernel([this](PlayKernel& k) { ApplyTimelineTo(k); });
}

void CPreviewTool::ApplyTimelineTo(PlayKernel& k) {
    k.SetLoop(m_Timeline.header.loop);
    k.SetPlayRange(0, m_Timeline.header.length);
}

// A newly attached kernel takes over the bar's state: the DMX switch follows the button, and loop
// and range follow the bar's timeline. Runs inside the link's listener call, so the lock is
// already held.
void CPreviewTool::KernelAttached(PlayKernel& k) {
    SetDmxFlag(k, DmxLatched() ? 1 : 0);
    ApplyTimelineTo(k);
}

void CPreviewTool::OnInitDialog() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 4, 2, 2);
    // The order matters: a row's index is its place in m_pButtons, and other methods use 0 for
    // DMX, 1 for Loop, 2 for Play and 3 for Pause.
    const struct {
        int id;
        TransportIcon glyph;
        const char* tip;
    } buttons[8] = {{kDmx, TransportIcon::Dmx, "DMX ON-OFF"},
                    {kLoop, TransportIcon::Loop, "Play Loop"},
                    {kPlay, TransportIcon::Play, "Play/Stop"},
                    {kPause, TransportIcon::Pause, "Play/Stop"},
                    {kPrevSegment, TransportIcon::ToStart, "Previous segment"},
                    {kNextSegment, TransportIcon::ToEnd, "Next segment"},
                    {kBack, TransportIcon::Back, "Back 1 Frame"},
                    {kForward, TransportIcon::Forward, "Forward 1 Frame"}};
    m_pTimecode = new QLabel(QStringLiteral("00:00:00:00"), this);
    hx::kit::SetControlId(m_pTimecode, kTimecode);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(20);
    f.setBold(true);
    m_pTimecode->setFont(f);
    QPalette pal = m_pTimecode->palette();
    pal.setColor(QPalette::WindowText, hx::kit::theme(ThemeColor::COLOR_BIG_TIMECODE));
    m_pTimecode->setPalette(pal);
    for (int i = 0; i < 8; ++i) {
        auto* b = new GradientButton(this);
        hx::kit::SetControlId(b, buttons[i].id);
        b->LoadStateBitmap(TransportIconStrip(buttons[i].glyph));
        b->setToolTip(QString::fromStdString(hx::translateText(buttons[i].tip)));
        m_pButtons[i] = b;
        row->addWidget(b);
        if (i == 0) row->addWidget(m_pTimecode);
        // Copied by value into the click handler, since the table is gone once this method
        // returns.
        const int id = buttons[i].id;
        connect(b, &QAbstractButton::clicked, this, [this, id] { Press(id); });
    }
    row->addStretch(1);
    m_pButtons[1]->SetPressed(m_Timeline.header.loop != 0);
    // Latched even without a kernel, so that KernelAttached switches DMX on when one arrives.
    m_pButtons[0]->SetPressed(true);
    WithKernel([this](PlayKernel& k) {
        SetDmxFlag(k, 1);
        ApplyTimelineTo(k);
    });
    // Started after the label and buttons exist, because each refresh leads to changes in them.
    // The loop ends once wait reports the stop event.
    m_Thread.start(
        [this](hx::Event& stop) {
            while (!stop.wait(30)) RefreshDisplay();
        },
        "PreviewBar");
    Press(kPause);
}

void CPreviewTool::OnPanelClose() {
    StopDisplayThread();
}

// Must not be called while holding the link's lock: the thread may be waiting for it in
// RefreshDisplay and could not end before the wait of 2000 runs out.
void CPreviewTool::StopDisplayThread() {
    m_Thread.finish(2000);
}

// Play and Pause take turns in the row, so exactly one of them shows after this call. Does nothing
// until the buttons are made.
void CPreviewTool::ShowPlay(bool play) {
    if (!m_pButtons[2]) return;
    m_pButtons[2]->setVisible(play);
    m_pButtons[3]->setVisible(!play);
}

bool CPreviewTool::PlayShown() const {
    // isHidden tells only whether the button itself was hidden; isVisible would also be false
    // whenever the window around it is not showing.
    return m_pButtons[2] && !m_pButtons[2]->isHidden();
}

bool CPreviewTool::DmxLatched() const {
    return m_pButtons[0] && m_pButtons[0]->IsPressedFlag();
}

QString CPreviewTool::TimecodeText() const {
    return m_pTimecode ? m_pTimecode->text() : QString();
}

// The whole switch runs inside WithKernel, so without a kernel a press changes nothing, not even
// the bar's own loop flag.
void CPreviewTool::Press(int id) {
    WithKernel([this, id](PlayKernel& k) {
        switch (id) {
        case kDmx:
            SetDmxFlag(k, !DmxFlag(k));
            // Read back from the kernel, so the button stays up on a kernel that has no DMX
            // switch.
            m_pButtons[0]->SetPressed(DmxFlag(k) != 0);
            ApplyTimelineTo(k);
            break;
        case kLoop:
            m_Timeline.header.loop = !m_Timeline.header.loop;
            m_pButtons[1]->SetPressed(m_Timeline.header.loop != 0);
            ApplyTimelineTo(k);
            break;
        case kPlay:
            ApplyTimelineTo(k);
            k.Play(0);
            ShowPlay(false);
            break;
        case kPause:
            ApplyTimelineTo(k);
            k.Pause();
            ShowPlay(true);
            break;
        case kPrevSegment:
            // Playback is paused before the jump, and the Play button comes back to match.
            k.Pause();
            k.GoToPrevEdit();
            ShowPlay(true);
            break;
        case kNextSegment:
            k.Pause();
            k.GoToNextEdit();
            ShowPlay(true);
            break;
        case kBack:
            ApplyTimelineTo(k);
            k.StepBackward(1);
            ShowPlay(true);
            break;
        case kForward:
            ApplyTimelineTo(k);
            k.StepForward(1);
            ShowPlay(true);
            break;
        default: break;
        }
    });
}

void CPreviewTool::keyPressEvent(QKeyEvent* e) {
    // Every key stops here; Space plays and pauses.
    if (e->key() == Qt::Key_Space) {
        WithKernel([this](PlayKernel& k) {
            PlayStatus s{};
            k.GetStatus(&s);
            // Space goes by the kernel's own state, not by the button shown, which may lag behind
            // until a later refresh.
            if (s.state == kPlayPlaying) {
                k.Pause();
                ShowPlay(true);
            } else {
                k.Play(0);
                ShowPlay(false);
            }
        });
    }
}

// Runs on the display thread. The lock covers only the reading of the kernel; the widget work is
// posted and not waited for, because the UI thread may itself be waiting for this thread to end.
void CPreviewTool::RefreshDisplay() {
    PlayStatus s{};
    double positionMs = 0;
    int dmx = 0;
    const bool any = WithKernel([&](PlayKernel& k) {
        k.GetStatus(&s);
        positionMs = k.GetShownPositionMs();
        dmx = DmxFlag(k);
    });
    if (!any) return;
    CTimecode tc;
    tc.SetMs(positionMs);
    // Milliseconds to microseconds: an offset of 40 becomes 40000.
    tc.SetOffsetUs(static_cast<int64_t>(m_Timeline.header.timecodeOffset * 1000.0));
    const QString text = QString::fromStdString(tc.ToString());
    // The timecode is compared on each refresh, the buttons only on every fifth: counts 5, 10, 15
    // and so on.
    const bool check = ++m_nRefreshes % 5 == 0;
    // The widgets change on the UI thread only.
    QMetaObject::invokeMethod(
        this,
        [this, text, check, state = s.state, loop = s.loopFlag, dmx] {
            if (text != m_strLastText && m_pTimecode) {
                m_pTimecode->setText(text);
                m_strLastText = text;
            }
            if (!check || !m_pButtons[2]) return;
            if (state == kPlayPlaying && PlayShown()) ShowPlay(false);
            // States above kPlayPlaying match neither test and leave the buttons as they are.
            if (state < kPlayPlaying && !PlayShown()) ShowPlay(true);
            m_pButtons[1]->SetPressed(loop != 0);
            m_pButtons[0]->SetPressed(dmx != 0);
        },
        Qt::QueuedConnection);
}

void CPreviewTool::paintEvent(QPaintEvent* e) {
    CChildDialog::paintEvent(e);
    QPainter p(this);
    p.setPen(hx::kit::theme(ThemeColor::BORDER_LOWLINE));
    p.drawLine(0, 0, width(), 0);
    p.setPen(hx::kit::theme(ThemeColor::BORDER_HILINE));
    p.drawLine(0, 1, width(), 1);
    // Forgetting the last text makes the next refresh set the label again, even if the timecode
    // has not moved.
    m_strLastText.clear();
}

// ---- view --------------------------------------------------------------------------------

CPreviewTrimView::CPreviewTrimView(QWidget* parent,
                                   std::shared_ptr<hx::clipui::AppKernelLink> kernel,
                                   const CProject* project)
    : CCustomFormView(154, parent), m_pLink(std::move(kernel)), m_pProject(project) {
    m_pArea = new QWidget(this);
    m_pArea->setAttribute(Qt::WA_NativeWindow);
    m_pArea->setAutoFillBackground(true);
    QPalette pal = m_pArea->palette();
    pal.setColor(QPalette::Window, Qt::black);
    m_pArea->setPalette(pal);
}

// Forget comes first, so no later Attach can call into a view that is going away. The kernel loses
// its window only if it still holds this view's area, as another window may have taken over. The
// bar is deleted after Use has released the lock, since its destructor waits for the display
// thread.
CPreviewTrimView::~CPreviewTrimView() {
    if (m_pLink) {
        m_pLink->Forget(this);
        m_pLink->Use([this](PlayKernel* k) {
            if (k && k->m_nOwnerA == reinterpret_cast<int64_t>(m_pArea)) k->SetPreviewWindow(0);
        });
    }
    delete m_pTool;
}

// Gives both window and size, as no Layout need follow when a kernel arrives later.
void CPreviewTrimView::HandAreaTo(PlayKernel& k) {
    k.SetPreviewWindow(reinterpret_cast<int64_t>(m_pArea));
    k.SetPreviewWindowRect(0, 0, m_pArea->width() + 2, m_pArea->height() + 2);
}

// Without a project, a timeline list or a first timeline the earlier copy stays.
void CPreviewTrimView::CopyFirstTimeline() {
    if (m_pProject && m_pProject->m_pTimelines)
        if (CTimeline* t = m_pProject->m_pTimelines->GetAt(0)) m_Timeline.CopyFrom(*t);
}

void CPreviewTrimView::OnInitialUpdate() {
    CopyFirstTimeline();
    // A repeated call builds a new bar; Listen then replaces this view's listener instead of
    // adding a second.
    delete m_pTool;
    m_pTool = new CPreviewTool(this, &m_Timeline, m_pLink);
    if (m_pLink) {
        // The kernel's preview output takes the area widget as its host
        // window; Layout below gives it the area's size.
        m_pLink->Use([this](PlayKernel* k) {
            if (k) k->SetPreviewWindow(reinterpret_cast<int64_t>(m_pArea));
        });
        // A kernel attached later (or a new one) shows here too and plays
        // what the bar says.
        m_pLink->Listen(this, [this](PlayKernel* k) {
            HandAreaTo(*k);
            if (m_pTool) m_pTool->KernelAttached(*k);
        });
    }
    m_pTool->ShowInParent(this);
    Layout();
}

// Refreshes only the view's copy; FollowTimeline is the one that also passes it to the bar.
void CPreviewTrimView::OnUpdate() {
    CopyFirstTimeline();
}

void CPreviewTrimView::FollowTimeline(const CTimeline& timeline) {
    m_Timeline.CopyFrom(timeline);
    if (m_pTool) m_pTool->SetTimeline(&m_Timeline);
}

void CPreviewTrimView::Layout() {
    const int cx = width(), cy = height();
    const int h = m_pTool ? m_pTool->sizeHint().height() : 0;
    // The picture keeps at least 100 pixels of height. With a bar of 40, a view of 300 gives it
    // 260; a view of 120 gives 100 rather than 80, and the bar then starts at 100 and runs past
    // the lower edge.
    const int bottom = std::max(100, cy - h);
    m_pArea->setGeometry(0, 0, cx, bottom);
    if (m_pLink)
        m_pLink->Use([&](PlayKernel* k) {
            if (k) k->SetPreviewWindowRect(0, 0, cx + 2, bottom + 2);
        });
    if (m_pTool) m_pTool->setGeometry(0, bottom, cx, h);
}

void CPreviewTrimView::resizeEvent(QResizeEvent* e) {
    CCustomFormView::resizeEvent(e);
    Layout();
}

#include "moc_PreviewTrimView.cpp"
