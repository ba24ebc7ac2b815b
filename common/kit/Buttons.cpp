/*
 * Implements self-painted buttons whose look comes from a few state flags. GradientButton draws
 * either a rounded caption button or one image of a four-part strip, and LoadStateBitmap()
 * switches it to the strip. Its event handlers update the hover, pressed and enabled flags and ask
 * for a repaint; CurrentFill() or CurrentImageIndex() then turns the flags into a colour or an
 * image. The check button leaves its checked state to QAbstractButton and decides how a click
 * changes it and how it is drawn.
 */
#include "common/kit/Buttons.h"

#include <QButtonGroup>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>

#include "common/kit/KitTheme.h"

using hx::kit::theme;

// ---------------------------------------------------------------- CToolTipButton

CToolTipButton::CToolTipButton(QWidget* parent) : QPushButton(parent) {}
CToolTipButton::CToolTipButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

// The text is remembered even when the tip is inactive, while Qt is given an empty one. Since
// m_bTipActive starts false, a tip set directly with setToolTip() does not show until this
// function has activated it.
void CToolTipButton::SetTooltipText(const QString* text, bool activate) {
    if (text == nullptr) return;
    m_strTip = *text;
    m_bTipActive = activate;
    setToolTip(activate ? m_strTip : QString());
}

bool CToolTipButton::event(QEvent* e) {
    // A deactivated tip keeps its text but never shows.
    if (e->type() == QEvent::ToolTip && !m_bTipActive) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QPushButton::event(e);
}

// ---------------------------------------------------------------- GradientButton

namespace {
QFont captionFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    return f;
}
}  // namespace

GradientButton::GradientButton(QWidget* parent) : CToolTipButton(parent) {
    init();
}
GradientButton::GradientButton(const QString& caption, QWidget* parent)
    : CToolTipButton(caption, parent) {
    init();
}

void GradientButton::init() {
    setFont(captionFont());
    setAttribute(Qt::WA_Hover, true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
}

QSize GradientButton::sizeHint() const {
    if (m_bBitmapMode) return QSize(m_nImageWidth, m_nImageHeight);
    const QFontMetrics fm(font());
    // A caption 40 pixels wide gives a width of 75 here but 60 in minimumSizeHint(), which has no
    // 75-pixel floor.
    return QSize(std::max(75, fm.horizontalAdvance(text()) + 20), std::max(23, fm.height() + 10));
}

QSize GradientButton::minimumSizeHint() const {
    if (m_bBitmapMode) return QSize(m_nImageWidth, m_nImageHeight);
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 20, std::max(23, fm.height() + 10));
}

int GradientButton::LoadStateBitmap(const QImage& strip) {
    if (strip.isNull() || strip.width() < 4) return 0;
    m_Strip = strip.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Integer division: an 82-pixel strip gives images 20 pixels wide, and its last two columns
    // are not drawn. A width below 4 would give zero, hence the test above, which runs before any
    // field changes.
    m_nImageWidth = strip.width() / 4;
    m_nImageHeight = strip.height();
    setFixedSize(m_nImageWidth, m_nImageHeight);
    m_bBitmapMode = true;
    update();
    return 1;
}

void GradientButton::EnableButton(bool enable) {
    m_bEnabled = enable;
    setEnabled(enable);
    repaint();
}

void GradientButton::SetPressed(bool pressed) {
    // The mouse handlers share this flag in painted mode and clear it on a left release; in image
    // mode only this function changes it.
    m_bPressed = pressed;
    repaint();
}

QColor GradientButton::CurrentFill() const {
    if (m_bSwatch) return hx::kit::toQColor(m_SwatchColor);
    if (!m_bEnabled) return DisabledColor();
    if (m_bPressed) return PressedColor();
    if (m_bHover) return HoverColor();
    return NormalColor();
}

// Qt's own down and checked states count here, so in image mode the mouse handlers need not touch
// m_bPressed; CurrentFill() looks only at the flags of this class. A button that is not visible
// reports the disabled image.
int GradientButton::CurrentImageIndex() const {
    if (!isVisible() || !m_bEnabled) return 3;
    if (isDown() || isChecked() || m_bPressed) return 1;
    if (m_bHover) return 2;
    return 0;
}

void GradientButton::paintPainted(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    // With an inset of 1.5 the one-pixel outline covers exactly the pixel from 1.0 to 2.0, so
    // antialiasing does not blur its straight edges.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(theme(ThemeColor::BORDER_HILINE), 1.0));
    p.setBrush(CurrentFill());
    p.drawRoundedRect(r, 6.0, 6.0);
    if (m_bSwatch) return;
    // Captions are at most 99 characters, ended with an ellipsis when too wide.
    const QString caption = text().left(99);
    const QRect tr = rect().adjusted(2, 2, -2, -2);
    p.setFont(font());
    p.setPen(theme(ThemeColor::COLOR_BK_TEXT_EDIT));
    const QString shown = QFontMetrics(font()).elidedText(caption, Qt::ElideRight, tr.width());
    p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

void GradientButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_bBitmapMode) {
        paintPainted(p);
        return;
    }
    const int index = CurrentImageIndex();
    p.drawImage(QPoint(0, 0), m_Strip,
                QRect(index * m_nImageWidth, 0, m_nImageWidth, m_nImageHeight));
}

void GradientButton::mousePressEvent(QMouseEvent* e) {
    CToolTipButton::mousePressEvent(e);
    if (!m_bBitmapMode && e->button() == Qt::LeftButton) {
        m_bPressed = true;
        repaint();
    }
}

// Qt delivers the second press of a fast pair as a double click, so it has to set the same flag as
// a press.
void GradientButton::mouseDoubleClickEvent(QMouseEvent* e) {
    CToolTipButton::mouseDoubleClickEvent(e);
    if (!m_bBitmapMode && e->button() == Qt::LeftButton) {
        m_bPressed = true;
        repaint();
    }
}

void GradientButton::mouseReleaseEvent(QMouseEvent* e) {
    const bool left = e->button() == Qt::LeftButton;
    // clicked() runs its receivers inside this call; one of them may delete
    // the button (a panel that rebuilds itself).
    const QPointer<GradientButton> alive(this);
    CToolTipButton::mouseReleaseEvent(e);
    // The pointer is tested first because reading a member of a deleted button would be invalid.
    // m_bPressed is cleared only after the clicked() receivers have run, so they still see it set
    // in painted mode.
    if (alive && !m_bBitmapMode && left) {
        m_bPressed = false;
        repaint();
    }
}

void GradientButton::enterEvent(QEnterEvent* e) {
    m_bHover = true;
    update();
    CToolTipButton::enterEvent(e);
}

void GradientButton::leaveEvent(QEvent* e) {
    m_bHover = false;
    update();
    CToolTipButton::leaveEvent(e);
}

void GradientButton::changeEvent(QEvent* e) {
    // setEnabled() from callers that do not use EnableButton keeps the flag true.
    if (e->type() == QEvent::EnabledChange) {
        // Qt also sends this event when a parent is disabled or enabled, so the button greys out
        // together with its panel.
        m_bEnabled = isEnabled();
        update();
    }
    CToolTipButton::changeEvent(e);
}

// ---------------------------------------------------------------- CCustomCheckButton

namespace {
constexpr int kBoxWidth = 15;

QFont labelFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    f.setWeight(QFont::Normal);
    return f;
}
}  // namespace

CCustomCheckButton::CCustomCheckButton(const QString& label, Kind kind, QWidget* parent)
    : QAbstractButton(parent), m_Kind(kind) {
    setText(label);
    setCheckable(true);
    setAutoExclusive(kind == RadioButton);
    setFont(labelFont());
    setFocusPolicy(Qt::StrongFocus);
}

void CCustomCheckButton::EnableButton(bool enable) {
    m_bEnabled = enable;
    setEnabled(enable);
    update();
}

void CCustomCheckButton::SetLeftText(bool left) {
    m_bLeftText = left;
    update();
}

QColor CCustomCheckButton::LabelColor() const {
    // Both must be true: m_bEnabled follows EnableButton() alone, while isEnabled() also covers
    // setEnabled() and a disabled parent.
    return m_bEnabled && isEnabled() ? QColor(245, 245, 245) : QColor(80, 80, 86);
}

QSize CCustomCheckButton::sizeHint() const {
    const QFontMetrics fm(font());
    // A label 50 pixels wide asks for 69; paintEvent() reserves 15 for the box and leaves 54 for
    // the label, so the 4 spare pixels keep it from being elided.
    return QSize(kBoxWidth + 4 + fm.horizontalAdvance(text()), std::max(16, fm.height() + 2));
}

void CCustomCheckButton::checkStateSet() {
    update();
}

// A click on a radio button that is already on changes nothing: either there is no group, or the
// group still names this button as the checked one.
void CCustomCheckButton::nextCheckState() {
    if (m_Kind != RadioButton) {
        setChecked(!isChecked());
        return;
    }
    // A click only ever switches a radio button on. Its exclusive group asks
    // the button it replaces for the next state too, having already made the
    // new one its checked button: that one goes off.
    const QButtonGroup* g = group();
    if (!isChecked())
        setChecked(true);
    else if (g && g->exclusive() && g->checkedButton() != this)
        setChecked(false);
}

void CCustomCheckButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, QColor(40, 40, 46));
    p.setRenderHint(QPainter::Antialiasing, true);

    // The box (or circle) with its mark.
    const int boxSize = 11;
    // For a width of 100 the box starts at 86 on the right, clear of the label rectangle that ends
    // at 84, or at 1 on the left, where the label starts at 15. The 0.5 added below puts the thin
    // frame on pixel centres.
    const int bx = m_bLeftText ? r.right() - kBoxWidth + 2 : r.left() + 1;
    const QRectF box(bx + 0.5, r.top() + (r.height() - boxSize) / 2 + 0.5, boxSize, boxSize);
    const QColor frame =
        isEnabled() ? theme(ThemeColor::BORDER_HILINE) : theme(ThemeColor::COLOR_GRAY_TEXT);
    p.setPen(QPen(frame, 1.0));
    p.setBrush(theme(ThemeColor::COLOR_BK_TEXT_EDIT));
    if (m_Kind == RadioButton) {
        p.drawEllipse(box);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(isEnabled() ? GradientButton::NormalColor() : frame);
            p.drawEllipse(box.adjusted(3, 3, -3, -3));
        }
    } else {
        p.drawRect(box);
        if (isChecked()) {
            QPen mark(isEnabled() ? GradientButton::NormalColor() : frame, 2.0);
            p.setPen(mark);
            p.drawLine(QPointF(box.left() + 2.5, box.center().y()),
                       QPointF(box.left() + 4.5, box.bottom() - 2.5));
            p.drawLine(QPointF(box.left() + 4.5, box.bottom() - 2.5),
                       QPointF(box.right() - 2, box.top() + 2.5));
        }
    }
    if (hasFocus()) {
        p.setPen(QPen(theme(ThemeColor::GRAY_HILINE), 1.0, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(-1.5, -1.5, 1.5, 1.5));
    }

    // The label, left-aligned, one line, ended with an ellipsis when too long.
    p.setRenderHint(QPainter::Antialiasing, false);
    const int offset = m_bLeftText ? 0 : kBoxWidth;
    // The label gets everything except the 15 pixels of the box column, on whichever side that is;
    // the text stays left-aligned in both cases.
    QRect tr = m_bLeftText ? QRect(r.left(), r.top(), r.width() - kBoxWidth, r.height())
                           : QRect(r.left() + offset, r.top(), r.width() - offset, r.height());
    if (m_Kind == CheckBox) tr.adjust(0, 0, 0, -1);
    p.setFont(font());
    p.setPen(LabelColor());
    const QString label = text().left(99);
    p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(font()).elidedText(label, Qt::ElideRight, tr.width()));
}

#include "moc_Buttons.cpp"
