/*
 * Drives a timeline's zoom bar on a private copy of the timeline header. A button, a command or
 * the slider first fetches the header, then changes the level or the percent, stores it in the
 * project and posts 32819 to the notify target. OnInitDialog builds the widgets, so the caption
 * and slider pointers are null until it has run. A scroll bar beside it sets and clears the
 * auto-scroll hold in the shared state. Without a project the same paths work on the bar's own
 * header.
 */
#include "app/timeline/TimelineZoom.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/model/Project.h"
#include "app/timeline/TimelineIcons.h"
#include "platform/ui/StringTable.h"
#include "common/kit/KitMessages.h"
#include "app/timeline/state/TimelineState.h"
#include "platform/ui/CommandBus.h"

CTimelineZoom* ActiveZoomBar = nullptr;

namespace {
// Indexed directly by level: entry 0 only fills the gap, so level 1 is "5 minutes" and level 16 "1
// frame".
const char* const kCaptions[17] = {"",           "5 minutes", "2 minutes", "1 minute", "20 seconds",
                                   "10 seconds", "4 seconds", "2 seconds", "1 second", "15 frames",
                                   "12 frames",  "10 frames", "8 frames",  "6 frames", "4 frames",
                                   "2 frames",   "1 frame"};
}

CTimelineZoom::CTimelineZoom(QWidget* parent, const CTimeline* t, int templateId,
                             hx::CommandTarget* notify, hx::tl::TimelineState* shared,
                             CProject* project)
    : CChildDialog(templateId, parent), m_pNotify(notify), m_Shared(shared), m_pProject(project) {
    m_bClosable = 0;
    if (t) timeline.header = t->header;
}

CTimelineZoom::~CTimelineZoom() {
    // Another bar may have become the active one, so only a pointer to this bar is cleared.
    if (ActiveZoomBar == this) ActiveZoomBar = nullptr;
}

// Gives the untranslated text, or null outside 1 to 16, which UpdateZoomCaption takes as "keep the
// present caption".
const char* CTimelineZoom::LevelCaption(int level) {
    return level >= 1 && level <= 16 ? kCaptions[level] : nullptr;
}

void CTimelineZoom::OnInitDialog() {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(2, 1, 2, 1);
    col->setSpacing(0);
    m_pCaption = new QLabel(QStringLiteral("10 frames"), this);
    m_pCaption->setAlignment(Qt::AlignCenter);
    hx::kit::SetControlId(m_pCaption, 1054);
    col->addWidget(m_pCaption);
    auto* row = new QHBoxLayout;
    row->setSpacing(1);
    m_pOut = new QToolButton(this);
    m_pOut->setIcon(hx::timeline::TimelineIcon("zoom-out"));
    m_pOut->setToolTip(QStringLiteral("Zoom Out"));
    m_pOut->setAutoRaise(true);
    hx::kit::SetControlId(m_pOut, 1037);
    m_pIn = new QToolButton(this);
    m_pIn->setIcon(hx::timeline::TimelineIcon("zoom-in"));
    m_pIn->setToolTip(QStringLiteral("Zoom In"));
    m_pIn->setAutoRaise(true);
    hx::kit::SetControlId(m_pIn, 1035);
    m_pSlider = new QSlider(Qt::Horizontal, this);
    m_pSlider->setRange(0, 100);
    m_pSlider->setPageStep(10);
    m_pSlider->setToolTip(QStringLiteral("Scale"));
    hx::kit::SetControlId(m_pSlider, 1042);
    row->addWidget(m_pOut);
    row->addWidget(m_pSlider, 1);
    row->addWidget(m_pIn);
    col->addLayout(row);
    connect(m_pOut, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(m_pIn, &QToolButton::clicked, this, [this] { Step(1); });
    connect(m_pSlider, &QSlider::sliderMoved, this, [this](int p) { SliderMoved(p); });
    // Keys and page steps arrive here instead of through sliderMoved. Qt has by then moved
    // sliderPosition() but not value(), so the position is read. SliderMove is left out because a
    // drag already reports through sliderMoved.
    connect(m_pSlider, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove) SliderMoved(m_pSlider->sliderPosition());
    });
    onCommand(1037, [this] { Step(-1); });
    onCommand(1035, [this] { Step(1); });
    onCommand(33837, [this] { SetRequestedLevel(); });
    // Fetched before the first caption update, so the bar opens with the project's zoom.
    if (m_pProject) Fetch();
    UpdateZoomCaption();
}

QString CTimelineZoom::Caption() const {
    return m_pCaption ? m_pCaption->text() : QString();
}

void CTimelineZoom::Fetch() {
    if (m_pProject) m_pProject->FetchTimelineHeaders(&timeline);
}

void CTimelineZoom::UpdateZoomCaption() {
    if (!m_pCaption) return;
    if (const char* c = LevelCaption(timeline.header.zoomLevel))
        m_pCaption->setText(QString::fromStdString(hx::translateText(c)));
    // The slider shows what it stores: position p is percent 4p.
    const QSignalBlocker block(m_pSlider);
    // Whole-number division: 100 percent shows at position 25, and 50 at 12. The blocker keeps
    // this update from sending the slider's signals.
    m_pSlider->setValue(timeline.header.zoomPercent / 4);
}

void CTimelineZoom::Refresh(bool withCaption) {
    if (!m_pProject) return;
    Fetch();
    if (withCaption) UpdateZoomCaption();
}

int CTimelineZoom::SetTimeline(const CTimeline* source) {
    if (!source) return -1;
    timeline.header = source->header;
    return 0;
}

int CTimelineZoom::GetTimeline(CTimeline* out) {
    if (!out) return -1;
    out->header = timeline.header;
    return 0;
}

// The header is stored before 32819 is posted, so whoever handles the command can already fetch
// the new zoom.
void CTimelineZoom::StoreAndNotify() {
    if (m_pProject) m_pProject->StoreTimelineHeader(&timeline);
    UpdateZoomCaption();
    if (m_pNotify) hx::CommandBus::instance().post(m_pNotify, 32819);
}

// Fetching first makes the step count from the project's present level. The end tests look at the
// level before the step, so d must be -1 or 1. At either end nothing is stored or posted.
void CTimelineZoom::Step(int d) {
    if (m_pSlider) m_pSlider->setFocus();
    Fetch();
    int& level = timeline.header.zoomLevel;
    if (d < 0 && level <= 1) {
        level = 1;
        return;
    }
    if (d > 0 && level >= 16) {
        level = 16;
        return;
    }
    {
        // The lock covers only the change and is released before StoreAndNotify runs.
        CLockGuard g(timeline.lock, 0);
        level += d;
    }
    StoreAndNotify();
}

void CTimelineZoom::SetRequestedLevel() {
    if (m_pSlider) m_pSlider->setFocus();
    Fetch();
    // The clamped value is also written back to the shared state: a request of 20 becomes 16, and
    // -1 becomes 1.
    const int want = std::clamp(m_Shared.Get().requestedZoomLevel.load(), 1, 16);
    m_Shared.Get().requestedZoomLevel = want;
    if (timeline.header.zoomLevel == want) return;
    {
        CLockGuard g(timeline.lock, 0);
        timeline.header.zoomLevel = want;
    }
    StoreAndNotify();
}

// Unlike a level change this leaves caption and slider alone, as the slider already stands where
// the user put it. Position 25 stores 100 percent, and the range ends at 400.
void CTimelineZoom::SliderMoved(int position) {
    Fetch();
    timeline.header.zoomPercent = 4 * position;
    if (m_pProject) m_pProject->StoreTimelineHeader(&timeline);
    if (m_pNotify) hx::CommandBus::instance().post(m_pNotify, 32819);
}

void CTimelineZoom::keyPressEvent(QKeyEvent* e) {
    // Escape resets the shared edit state, and the base class still gets the key.
    if (e->key() == Qt::Key_Escape) m_Shared.Get().editState = 0;
    CChildDialog::keyPressEvent(e);
}

TimeLineScrollBar::TimeLineScrollBar(QWidget* parent, hx::tl::TimelineState* shared)
    : QScrollBar(Qt::Horizontal, parent), m_Shared(shared) {}

void TimeLineScrollBar::mousePressEvent(QMouseEvent* e) {
    // Set before the base class handles the press, so the hold is in place when the bar starts to
    // scroll.
    if (e->button() == Qt::LeftButton) m_Shared.Get().autoScrollHoldCount = 5;
    QScrollBar::mousePressEvent(e);
}

void TimeLineScrollBar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_Shared.Get().autoScrollHoldCount = 0;
    QScrollBar::mouseReleaseEvent(e);
}

#include "moc_TimelineZoom.cpp"
