/*
 * Paints the meter bars and runs the faders of the track and channel-pair panels. Before
 * OnInitDialog has made the controls, both panel types answer from plain fields; afterwards the
 * gain getters read the slider positions. Levels travel through atomics: a setter stores them and
 * queues a repaint of the bar area, and paintEvent loads them on the UI thread. A fader move
 * arrives as a kit message, refreshes the gain text and posts a command to the parent, which must
 * read the gains back because the command carries none.
 */
#include "app/vu/VuPanels.h"

#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <algorithm>

#include "common/kit/BitmapSlider.h"
#include "common/kit/Buttons.h"
#include "common/kit/KitMessages.h"
#include "common/kit/KitTheme.h"
#include "platform/ui/CommandBus.h"

namespace vu {

// The art is painted on the first call and shared by later ones; C++ makes that initialisation of
// a local static thread-safe.
const QImage& BarImage() {
    static const QImage img = [] {
        QImage b(14, 153, QImage::Format_RGB32);
        QPainter p(&b);
        QLinearGradient lit(0, 0, 0, 153);
        lit.setColorAt(0.0, QColor(230, 20, 10));
        lit.setColorAt(0.12, QColor(250, 120, 0));
        lit.setColorAt(0.30, QColor(250, 220, 0));
        lit.setColorAt(0.36, QColor(40, 210, 40));
        lit.setColorAt(0.90, QColor(20, 170, 30));
        lit.setColorAt(1.0, QColor(10, 100, 20));
        p.fillRect(0, 0, 7, 153, lit);
        p.fillRect(7, 0, 7, 153, QColor(0, 0, 0));
        // 18 of 153 rows is about 0.12, the gradient stop where the lit half has turned from red
        // to orange, so both halves mark the same top zone.
        p.fillRect(7, 0, 7, 18, QColor(70, 0, 0));
        // Segment gaps make the bar read as a meter.
        for (int y = 2; y < 153; y += 3) {
            // Rows 2, 5, ... 152 are darkened, which gives 51 segments of two bright rows. The pen
            // is translucent, so the colour below still shows through.
            p.setPen(QColor(0, 0, 0, 110));
            p.drawLine(0, y, 13, y);
        }
        return b;
    }();
    return img;
}

// The lit strip is cut from the bottom of the art in the same proportion as it covers r, so each
// colour keeps its height on the bar instead of the whole gradient being squeezed into the strip.
// On a 100 px bar at level 50, lit is 50 px and src is 76 of the 153 rows, taken from row 77 down.
void DrawBar(QPainter& p, const QRect& r, float level) {
    if (r.width() <= 0 || r.height() <= 0) return;
    const QImage& img = BarImage();
    const int half = img.width() / 2;
    p.drawImage(r, img, QRect(half, 0, half, img.height()));
    const float l = std::clamp(level, 0.0f, 100.0f);
    const int lit = static_cast<int>(r.height() * l / 100.0f);
    const int src = static_cast<int>(img.height() * l / 100.0f);
    // Truncation can leave no row to draw: level 0.5 on a 100 px bar gives 0, and only the unlit
    // half remains.
    if (lit <= 0 || src <= 0) return;
    // QRect::bottom() is top + height - 1, so the added 1 makes the strip end exactly on the last
    // row of r.
    p.drawImage(QRect(r.left(), r.bottom() + 1 - lit, r.width(), lit), img,
                QRect(0, img.height() - src, half, src));
}

// The bar's height is divided into 53 units, one per step of the scale. On a bar 166 px high
// starting at y 37, the label -6 lies 18 px down (6 * 166 / 53, truncated); its 10 px box starts
// at 45 and so ends at that mark.
void DrawScale(QPainter& p, const QRect& bar, const QColor& colour) {
    const int step = bar.height() > 400 ? 3 : 6;
    QFont f = p.font();
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(colour);
    const double unit = bar.height() / 53.0;
    for (int n = step; n < 53; n += step) {
        const int top = bar.top() - 10 + static_cast<int>(n * unit);
        p.drawText(QRect(bar.right() - 20, top, 20, 10), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(-n));
    }
}

namespace {
// Positions run from 0 to 100 for both panel types; the panels turn them into the numbers shown,
// so a change of range here also changes the gain texts.
void SetupSlider(CBitmapSlider* s, int pos) {
    s->m_bVertical = 1;
    s->LoadChannelBitmaps(hx::kit::MakeFaderChannelImage(16, 162, true, false),
                          hx::kit::MakeFaderChannelImage(16, 162, true, false));
    s->LoadThumbBitmaps(hx::kit::MakeFaderThumbImage(12, 29, true, false),
                        hx::kit::MakeFaderThumbImage(12, 29, true, true));
    s->SetDrawFocusRect(false, false);
    s->SetMargins(1, 1, 1, 1);
    s->SetRange(0, 100, false);
    s->SetPos(pos);
}

// The link button's four states: a chain of two rings.
QImage LinkStrip() {
    // Four 16 x 16 cells side by side, one per button state; the two rings overlap by 2 px in each
    // cell. A new QImage has undefined pixels, hence the transparent fill.
    QImage strip(64, 16, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[4] = {QColor(170, 170, 170), QColor(255, 182, 50), QColor(220, 220, 220),
                               QColor(90, 90, 90)};
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(colours[i], 2));
        p.drawEllipse(QRectF(i * 16 + 2, 5, 7, 6));
        p.drawEllipse(QRectF(i * 16 + 7, 5, 7, 6));
    }
    return strip;
}

// Works only when the direct parent widget is a CommandTarget; with another parent, or none, the
// fader move is not reported.
void PostChangeVolume(QWidget* panel) {
    if (auto* t = dynamic_cast<hx::CommandTarget*>(panel->parentWidget()))
        hx::CommandBus::instance().post(t, kChangeVolume);
}
}  // namespace
}  // namespace vu

// ---- one track ----------------------------------------------------------------------

VUMeterDialog1C::VUMeterDialog1C(QWidget* parent) : CChildDialog(158, parent) {
    m_bClosable = 0;
}
VUMeterDialog1C::~VUMeterDialog1C() = default;

void VUMeterDialog1C::OnInitDialog() {
    m_pTitle = new QLabel(m_strTitle, this);
    m_pTitle->setAlignment(Qt::AlignCenter);
    m_pSlider = new CBitmapSlider(this);
    hx::kit::SetControlId(m_pSlider, 1118);
    vu::SetupSlider(m_pSlider, 0);
    Layout();
    UpdateGainText();
}

void VUMeterDialog1C::SetTitle(const QString& title) {
    m_strTitle = title;
    if (m_pTitle) m_pTitle->setText(title);
}

// The binding is stored before the text is refreshed because the text depends on it. The slider
// takes whole positions, so 37.9 becomes 37, and that is what GetGain then returns.
void VUMeterDialog1C::SetGain(float gain, int64_t binding) {
    m_fGain = gain;
    m_nBinding = binding;
    if (m_pSlider) {
        m_pSlider->SetPos(static_cast<int>(gain));
        UpdateGainText();
    }
}

// A drag moves the slider without touching m_fGain, so the field is used only while there is no
// slider. Either pointer may be null.
void VUMeterDialog1C::GetGain(float* gain, int64_t* binding) const {
    if (gain) *gain = m_pSlider ? static_cast<float>(m_pSlider->GetPos()) : m_fGain;
    if (binding) *binding = m_nBinding;
}

void VUMeterDialog1C::SetLevel(float level) {
    m_fLevel = level;
    // An unchanged level costs no repaint. The field starts at -1, so a first level of 0 still
    // gets one.
    if (m_fLastDrawn.exchange(level) == level) return;
    // The lambda runs in the panel's own thread, so m_rcBar is read there without a lock. Qt drops
    // the queued call if the panel is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { update(m_rcBar); }, Qt::QueuedConnection);
}

void VUMeterDialog1C::UpdateGainText() {
    if (!m_pSlider) return;
    // Position 0 reads 020, 20 reads 000 and 99 reads -79. The bottom, 100, gives -80, shown as
    // dashes unless a binding is set.
    const int v = 20 - m_pSlider->GetPos();
    m_strGainText =
        v == -80 && m_nBinding == 0 ? QStringLiteral("---") : QString::asprintf("%03d", v);
    update(m_rcGainText);
}

void VUMeterDialog1C::OnKitMessage(unsigned message, intptr_t wParam, intptr_t lParam) {
    // The id must match the one given to the slider in OnInitDialog; other messages go on to the
    // base class.
    if (message == hx::kit::kMsgSliderMoving && wParam == 1118) {
        UpdateGainText();
        vu::PostChangeVolume(this);
        return;
    }
    CChildDialog::OnKitMessage(message, wParam, lParam);
}

// The null checks let this run before the controls exist. At the usual width of 36 the fader
// stands at x 18 and the bar takes the 18 px to its left.
void VUMeterDialog1C::Layout() {
    const int w = width(), h = height();
    int barRight = w;
    if (m_pSlider) {
        const int x = w - 16 - 2;
        m_pSlider->PlaceWindow(x, vu::kBandTop, 16, std::max(1, h - vu::kBandTop));
        barRight = x;
    }
    if (m_pTitle) m_pTitle->setGeometry(0, 0, w, 19);
    m_rcGainText = QRect(0, 19, w, 16);
    m_rcBar = QRect(0, vu::kBandTop, std::max(0, barRight), std::max(0, h - vu::kBandTop));
}

void VUMeterDialog1C::resizeEvent(QResizeEvent* e) {
    CChildDialog::resizeEvent(e);
    Layout();
}

void VUMeterDialog1C::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    vu::DrawBar(p, m_rcBar, m_fLevel.load());
    vu::DrawScale(p, m_rcBar, hx::kit::theme(ThemeColor::COLOR_VUMETER_TEXT));
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(hx::kit::theme(ThemeColor::COLOR_FG_TEXT));
    p.drawText(m_rcGainText, Qt::AlignCenter, m_strGainText);
}

// ---- a pair of output channels ---------------------------------------------------------

VUMeterDialog2C::VUMeterDialog2C(QWidget* parent) : CChildDialog(159, parent) {
    m_bClosable = 0;
}
VUMeterDialog2C::~VUMeterDialog2C() = default;

// Gains and link state set earlier are applied to the new controls here. The ids 1118 (right) and
// 1158 (left) are how OnKitMessage tells the faders apart.
void VUMeterDialog2C::OnInitDialog() {
    m_pTitle = new QLabel(m_strTitle, this);
    m_pLeftText = new QLabel(this);
    m_pRightText = new QLabel(this);
    for (QLabel* l : {m_pLeftText, m_pRightText}) l->setAlignment(Qt::AlignCenter);
    hx::kit::SetControlId(m_pLeftText, 1157);
    hx::kit::SetControlId(m_pRightText, 1126);
    m_pRight = new CBitmapSlider(this);
    hx::kit::SetControlId(m_pRight, 1118);
    m_pLeft = new CBitmapSlider(this);
    hx::kit::SetControlId(m_pLeft, 1158);
    vu::SetupSlider(m_pLeft, static_cast<int>(m_fLeftGain));
    vu::SetupSlider(m_pRight, static_cast<int>(m_fRightGain));
    m_pLink = new GradientButton(this);
    hx::kit::SetControlId(m_pLink, 1059);
    m_pLink->LoadStateBitmap(vu::LinkStrip());
    m_pLink->setFixedSize(16, 16);
    m_pLink->SetPressed(m_nLinked != 0);
    // The toggle starts from m_nLinked, not from the button's look, so SetLinked stays the one
    // place that changes both.
    connect(m_pLink, &QAbstractButton::clicked, this, [this] { SetLinked(!m_nLinked); });
    Layout();
    UpdateGainTexts();
}

void VUMeterDialog2C::SetTitle(const QString& title) {
    m_strTitle = title;
    if (m_pTitle) m_pTitle->setText(title);
}

// Linking does not align the faders; they keep their positions until one of them moves and the
// other takes over its value.
void VUMeterDialog2C::SetLinked(bool linked) {
    m_nLinked = linked ? 1 : 0;
    if (m_pLink) {
        m_pLink->SetPressed(linked);
        m_pLink->repaint();
    }
}

void VUMeterDialog2C::SetGains(float left, float right) {
    m_fLeftGain = left;
    m_fRightGain = right;
    if (m_pLeft) m_pLeft->SetPos(static_cast<int>(left));
    if (m_pRight) m_pRight->SetPos(static_cast<int>(right));
    UpdateGainTexts();
}

void VUMeterDialog2C::GetGains(float* left, float* right) const {
    if (left) *left = m_pLeft ? static_cast<float>(m_pLeft->GetPos()) : m_fLeftGain;
    if (right) *right = m_pRight ? static_cast<float>(m_pRight->GetPos()) : m_fRightGain;
}

void VUMeterDialog2C::SetLevels(float left, float right, int saturated) {
    m_fLeft = left;
    m_fRight = right;
    if (m_fLastLeft.load() == left && m_fLastRight.load() == right) return;
    m_fLastLeft = left;
    m_fLastRight = right;
    m_nSaturated = saturated;
    QMetaObject::invokeMethod(
        this, [this] { update(m_rcBar); }, Qt::QueuedConnection);
}

QString VUMeterDialog2C::LeftText() const {
    return m_pLeftText ? m_pLeftText->text() : QString();
}
QString VUMeterDialog2C::RightText() const {
    return m_pRightText ? m_pRightText->text() : QString();
}

void VUMeterDialog2C::UpdateGainTexts() {
    auto text = [this](CBitmapSlider* s) {
        // An output pair only attenuates: positions 0 to 100 read 000 to -100. Otherwise the scale
        // is the track panel's, 020 down to -80.
        const int v = m_nOutputPair ? -s->GetPos() : 20 - s->GetPos();
        return QString::asprintf("%03d", v);
    };
    if (m_pLeft && m_pLeftText) m_pLeftText->setText(text(m_pLeft));
    if (m_pRight && m_pRightText) m_pRightText->setText(text(m_pRight));
}

void VUMeterDialog2C::OnKitMessage(unsigned message, intptr_t wParam, intptr_t lParam) {
    // A release is consumed here without a command, as the moves have already reported the gains.
    if (message == hx::kit::kMsgSliderReleased) return;
    if (message == hx::kit::kMsgSliderMoving) {
        if (wParam == 1118) {
            // The linked fader follows before the texts are refreshed and the command is posted,
            // so a reader of the gains finds both sides equal.
            if (m_nLinked && m_pLeft && m_pRight) m_pLeft->SetPos(m_pRight->GetPos());
        } else if (wParam == 1158) {
            if (m_nLinked && m_pLeft && m_pRight) m_pRight->SetPos(m_pLeft->GetPos());
        } else {
            return;
        }
        UpdateGainTexts();
        vu::PostChangeVolume(this);
        return;
    }
    CChildDialog::OnKitMessage(message, wParam, lParam);
}

void VUMeterDialog2C::Layout() {
    const int w = width(), h = height();
    const int sh = std::max(1, h - vu::kBandTop);
    int barRight = w;
    if (m_pRight) {
        barRight = w - 16 - 2;
        m_pRight->PlaceWindow(barRight, vu::kBandTop, 16, sh);
    }
    if (m_pLeft) {
        // The left fader's edge replaces the right one's as the end of the bars: at width 70 the
        // faders stand at 52 and 35, leaving 35 px for the bars.
        barRight = w - 2 * 16 - 3;
        m_pLeft->PlaceWindow(barRight, vu::kBandTop, 16, sh);
    }
    if (m_pLink) m_pLink->move(w - 17, 1);
    if (m_pTitle) m_pTitle->setGeometry(0, 0, std::max(0, w - 10), 19);
    if (m_pLeftText) m_pLeftText->setGeometry(0, 19, w / 2, 16);
    if (m_pRightText) m_pRightText->setGeometry(w / 2, 19, w / 2, 16);
    m_rcBar = QRect(0, vu::kBandTop, std::max(0, barRight), sh);
}

void VUMeterDialog2C::resizeEvent(QResizeEvent* e) {
    CChildDialog::resizeEvent(e);
    Layout();
}

void VUMeterDialog2C::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), hx::kit::theme(ThemeColor::SFONDO_WINDOW));
    const QRect left(m_rcBar.left(), m_rcBar.top(), m_rcBar.width() / 2, m_rcBar.height());
    // The right bar takes the odd pixel: 35 px split into 17 and 18, with no gap between them.
    const QRect right(left.right() + 1, m_rcBar.top(), m_rcBar.width() - left.width(),
                      m_rcBar.height());
    const bool sat = m_nSaturated.load() != 0;
    if (sat) {
        const QRect mark(m_rcBar.left() + 2, m_rcBar.top() + 2, m_rcBar.width() - 3, 10);
        p.fillRect(mark, QColor(250, 50, 0));
    }
    vu::DrawBar(p, left, m_fLeft.load());
    vu::DrawBar(p, right, m_fRight.load());
    if (sat) {
        const QRect mark(m_rcBar.left() + 2, m_rcBar.top() + 2, m_rcBar.width() - 3, 10);
        p.fillRect(mark, QColor(250, 50, 0));
        QFont f = font();
        f.setPixelSize(9);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(mark, Qt::AlignCenter, QStringLiteral("---SAT---"));
    }
    // The labels come last because DrawBar fills its whole rectangle and would cover them.
    vu::DrawScale(p, m_rcBar,
                  sat ? QColor(255, 0, 0) : hx::kit::theme(ThemeColor::COLOR_VUMETER_TEXT));
}

#include "moc_VuPanels.cpp"
