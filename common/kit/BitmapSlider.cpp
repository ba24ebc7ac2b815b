/*
 * Maps a position to a pixel along one axis and back, and draws a channel and a thumb image from
 * that mapping. Painting, hit testing and dragging all start from PositionToPixel() and the same
 * size, margin and thumb fields, so they agree on where the thumb is. Mouse events go through
 * moveTo(), keys go straight to SetPos(), and the input handlers, not SetPos(), post to the
 * parent. Two free functions at the end paint stock channel and thumb images.
 */
#include "common/kit/BitmapSlider.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "common/kit/KitMessages.h"
#include "common/kit/KitTheme.h"

using namespace hx::kit;

namespace {
int half(int v) {
    return v / 2;
}

// Double to int dropping the fraction, without undefined behaviour for values
// outside the int range.
int truncToInt(double v) {
    // NaN is the one value that differs from itself; it would fail both range tests below and
    // reach the cast.
    if (!(v == v)) return 0;  // NaN
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(v);
}
}  // namespace

CBitmapSlider::CBitmapSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize CBitmapSlider::sizeHint() const {
    if (m_nWidth > 0 && m_nHeight > 0) return QSize(m_nWidth, m_nHeight);
    return QWidget::sizeHint();
}

void CBitmapSlider::SetRange(int minimum, int maximum, bool redraw) {
    m_nMin = minimum;
    m_nMax = maximum;
    if (redraw) update();
}

void CBitmapSlider::SetPos(int position) {
    // With a reversed range the second test wins: for limits 10 to 5, position 7 becomes 5 and
    // then 10. Nothing is posted to the parent from here.
    if (position > m_nMax) position = m_nMax;
    if (position < m_nMin) position = m_nMin;
    m_nPos = position;
    update();
}

// A vertical slider takes the size given; a horizontal one uses cx or cy only for a dimension that
// is still zero. m_bVertical must therefore be set before this call.
void CBitmapSlider::PlaceWindow(int x, int y, int cx, int cy) {
    if (m_bVertical) {
        m_nWidth = cx;
        m_nHeight = cy;
        setGeometry(x, y, cx, cy);
    } else {
        setGeometry(x, y, m_nWidth > 0 ? m_nWidth : cx, m_nHeight > 0 ? m_nHeight : cy);
    }
    show();
}

void CBitmapSlider::SetMargins(int left, int top, int right, int bottom) {
    m_nMarginLeft = left;
    m_nMarginTop = top;
    m_nMarginRight = right;
    m_nMarginBottom = bottom;
}

void CBitmapSlider::SetDrawFocusRect(bool draw, bool redraw) {
    m_bDrawFocusRect = draw;
    if (redraw) update();
}

QImage CBitmapSlider::applyTransparency(const QImage& image, QRgb colour, int x, int y) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    QRgb key = colour;
    // kColorFromPixel has the value of opaque black, so black itself is requested as 0x00000000:
    // that skips this branch and gets its alpha bits below.
    if (colour == kColorFromPixel) {
        if (x < 0 || y < 0 || x >= out.width() || y >= out.height())
            return out;  // no such pixel: nothing keyed
        key = out.pixel(x, y);
    }
    // Alpha is forced to opaque on both sides of the comparison, so only red, green and blue
    // decide a match.
    key |= 0xFF000000u;
    for (int j = 0; j < out.height(); ++j) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(j));
        for (int i = 0; i < out.width(); ++i)
            if ((line[i] | 0xFF000000u) == key) line[i] = 0;
    }
    return out;
}

bool CBitmapSlider::keyImagePair(const QImage& image, const QImage& active, bool transparent,
                                 QRgb colour, int x, int y, QImage& outImage, QImage& outActive,
                                 bool& hasActive) {
    if (image.isNull()) {
        outImage = QImage();
        outActive = QImage();
        hasActive = false;
        return false;
    }
    // With kColorFromPixel each image reads its own pixel at (x, y), so the plain and active
    // images may have different background colours.
    outImage = transparent ? applyTransparency(image, colour, x, y) : image;
    hasActive = !active.isNull();
    outActive = !hasActive ? QImage()
        : transparent      ? applyTransparency(active, colour, x, y)
                           : active;
    return true;
}

bool CBitmapSlider::LoadChannelBitmaps(const QImage& channel, const QImage& activeChannel,
                                       bool transparent, QRgb transparentColor, int x, int y) {
    if (!keyImagePair(channel, activeChannel, transparent, transparentColor, x, y, m_Channel,
                      m_ActiveChannel, m_bChannelActive)) {
        m_bChannelLoaded = false;
        update();
        return true;
    }
    // The channel size is kept apart from the control size because resizeEvent() later overwrites
    // m_nWidth and m_nHeight, and paintEvent() needs the ratio of the two.
    m_nWidth = m_nChannelWidth = channel.width();
    m_nHeight = m_nChannelHeight = channel.height();
    resize(m_nWidth, m_nHeight);
    m_bChannelTransparent = transparent;
    m_bChannelLoaded = true;
    update();
    return true;
}

bool CBitmapSlider::LoadThumbBitmaps(const QImage& thumb, const QImage& activeThumb,
                                     bool transparent, QRgb transparentColor, int x, int y) {
    if (!keyImagePair(thumb, activeThumb, transparent, transparentColor, x, y, m_Thumb,
                      m_ActiveThumb, m_bThumbActive)) {
        m_bThumbLoaded = false;
        update();
        return true;
    }
    m_nThumbWidth = thumb.width();
    m_nThumbHeight = thumb.height();
    if (!m_bChannelLoaded) {
        m_nWidth = width();
        m_nHeight = height();
    }
    m_bThumbTransparent = transparent;
    m_bThumbLoaded = true;
    update();
    return true;
}

int CBitmapSlider::PositionToPixel(int position) const {
    // The travel is what remains after both margins and the thumb itself. With length 200, thumb
    // 20, no margins and range 0 to 100 it is 180, so position 50 gives 10 + 90 = 100 and position
    // 33 gives 10 + 59 = 69. Doubles keep the difference of extreme limits from overflowing an
    // int.
    const int ts = thumbSize();
    const double travel = static_cast<double>(length()) - farMargin() - ts - nearMargin();
    // An empty range has no position to map: the thumb sits at the near end.
    const double fraction = m_nMax > m_nMin
        ? (static_cast<double>(position) - m_nMin) / (static_cast<double>(m_nMax) - m_nMin)
        : 0.0;
    return half(ts) + nearMargin() + truncToInt(fraction * travel);
}

int CBitmapSlider::PixelToPosition(int pixel) const {
    const int ts = thumbSize();
    const double travel = static_cast<double>(length()) - farMargin() - nearMargin() - ts;
    if (travel <= 0.0) return m_nMin;  // no room to travel: nothing to divide by
    // Both directions drop fractions, so a round trip can lose a step: with the numbers in
    // PositionToPixel(), pixel 69 gives 32.8 and so 32, not 33. The result is not clamped to the
    // range; SetPos() does that.
    const double v = (static_cast<double>(pixel) - half(ts) - nearMargin()) / travel *
            (static_cast<double>(m_nMax) - m_nMin) +
        m_nMin;
    return truncToInt(v);
}

void CBitmapSlider::postToParent(unsigned message) {
    // Reads m_nPos at the time of the call, so callers must store the new position first.
    PostKitMessage(parentWidget(), message, ControlId(this), m_nPos);
}

void CBitmapSlider::moveTo(int p) {
    if (!m_bDragging) return;
    const int ts = thumbSize();
    const int c = PositionToPixel(m_nPos);
    int q = p - m_nDragOffset;
    if (m_bVertical) {
        q = std::min(q, m_nHeight - m_nMarginBottom - half(m_nThumbHeight));
        q = std::max(q, m_nMarginTop + half(m_nThumbHeight));
    } else {
        q = std::max(q, m_nMarginLeft + half(m_nThumbWidth));
        q = std::min(q, m_nWidth - m_nMarginRight - half(m_nThumbWidth));
    }
    // A drag that began on the thumb follows the pointer however far it jumps; one that began on
    // the channel acts only while the pointer is within the thumb's current span. The q != c test
    // matters because of rounding: position 33 may be drawn at 69, which maps back to 32, so a
    // press without movement would change the value.
    const int lo = c - half(ts);
    const bool onThumb = q >= lo && q <= lo + ts;
    // A press on the channel away from the thumb does not move it; the thumb
    // follows once the pointer reaches it.
    if ((onThumb || m_bPressedOnThumb) && q != c) {
        SetPos(PixelToPosition(q));
        postToParent(kMsgSliderMoving);
    }
}

void CBitmapSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // moveTo() does nothing unless m_bDragging is set and also reads the offset and
    // m_bPressedOnThumb, so all three are set before it runs.
    m_bDragging = true;
    m_bPressedOnThumb = false;
    const int ts = thumbSize();
    const int c = PositionToPixel(m_nPos);
    const int p = axisOf(e->position().toPoint());
    // Remembers where the thumb was grabbed so that its centre does not jump to the pointer: with
    // the centre at 100 and a press at 104 the offset is 4, and moving to 114 puts the centre at
    // 110.
    m_nDragOffset = std::abs(p - c) <= half(ts) ? p - c : 0;
    const int lo = c - half(ts);
    m_bPressedOnThumb = p >= lo && p <= lo + ts;
    moveTo(p);
    update();
    e->accept();
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!m_bDragging) return;
    moveTo(axisOf(e->position().toPoint()));
    e->accept();
}

void CBitmapSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    m_bDragging = false;
    m_bPressedOnThumb = false;
    update();
    postToParent(kMsgSliderReleased);
    e->accept();
}

void CBitmapSlider::keyPressEvent(QKeyEvent* e) {
    // Works on a copy and leaves the limits to SetPos(): with the default range and page, Page
    // Down at 95 gives 115, stored as 100.
    int pos = m_nPos;
    switch (e->key()) {
    case Qt::Key_PageUp: pos -= m_nPage; break;
    case Qt::Key_PageDown: pos += m_nPage; break;
    case Qt::Key_End: pos = m_nMax; break;
    case Qt::Key_Home: pos = m_nMin; break;
    case Qt::Key_Left:
    case Qt::Key_Up: pos -= 1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: pos += 1; break;
    default: QWidget::keyPressEvent(e); return;
    }
    SetPos(pos);
    // Posted even when the position did not change (Home at the minimum).
    postToParent(kMsgSliderMoving);
    e->accept();
}

bool CBitmapSlider::focusNextPrevChild(bool next) {
    // Tab keeps moving the focus on; every other key belongs to the slider.
    return QWidget::focusNextPrevChild(next);
}

void CBitmapSlider::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    m_bFocus = true;
    update();
}

void CBitmapSlider::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    m_bFocus = false;
    update();
}

void CBitmapSlider::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    m_nWidth = width();
    m_nHeight = height();
}

void CBitmapSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = m_nWidth, h = m_nHeight;
    const int c = PositionToPixel(m_nPos);
    if (m_bChannelLoaded) {
        if (m_bChannelActive) {
            // Minimum end to the thumb's centre from the active image, the rest
            // from the plain one, each scaled from the control to the image size.
            const double sx = m_nChannelWidth / static_cast<double>(std::max(1, w));
            const double sy = m_nChannelHeight / static_cast<double>(std::max(1, h));
            // Converts a rectangle of the control to image pixels: a 200-pixel image on a
            // 100-pixel control has a scale of 2, so target 0 to 50 reads 0 to 100. A part can be
            // empty when the thumb centre is at an edge.
            auto part = [&](const QImage& img, const QRect& target) {
                if (target.isEmpty()) return;
                const QRectF src(target.x() * sx, target.y() * sy, target.width() * sx,
                                 target.height() * sy);
                p.drawImage(QRectF(target), img, src);
            };
            if (m_bVertical) {
                part(m_ActiveChannel, QRect(0, 0, w, c));
                part(m_Channel, QRect(0, c, w, h - c));
            } else {
                part(m_ActiveChannel, QRect(0, 0, c, h));
                part(m_Channel, QRect(c, 0, w - c, h));
            }
        } else {
            p.drawImage(QPoint(0, 0), m_Channel);
        }
    }
    if (m_bThumbLoaded) {
        const QImage& img = m_bDragging && m_bThumbActive ? m_ActiveThumb : m_Thumb;
        const QPoint at = m_bVertical ? QPoint(m_nMarginLeft, c - half(m_nThumbHeight))
                                      : QPoint(c - half(m_nThumbWidth), m_nMarginTop);
        p.drawImage(at, img);
    }
    if (m_bDrawFocusRect && m_bFocus) {
        p.setPen(QPen(theme(ThemeColor::GRAY_HILINE), 1, Qt::DotLine));
        // drawRect() with a one-pixel pen covers one pixel more than the rectangle's width and
        // height; the adjustment keeps the right and bottom edges inside.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

namespace hx::kit {

QImage MakeFaderChannelImage(int width, int height, bool vertical, bool active) {
    QImage img(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    DrawGradientRect(p, img.rect(), theme(ThemeColor::TOOLBAR_BK_HI),
                     theme(ThemeColor::TOOLBAR_BK_LOW), !vertical);
    // The slot the thumb runs in.
    const int slot = 6;
    QRect r = vertical ? QRect((img.width() - slot) / 2, 4, slot, img.height() - 8)
                       : QRect(4, (img.height() - slot) / 2, img.width() - 8, slot);
    p.fillRect(r, active ? QColor(255, 182, 50) : theme(ThemeColor::SFONDO_WINDOW_LOW));
    p.setPen(theme(ThemeColor::BORDER_LOWLINE));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    // Scale ticks on both sides.
    p.setPen(theme(ThemeColor::COLOR_GRAY_TEXT));
    for (int i = 0; i <= 10; ++i) {
        if (vertical) {
            // Multiplying before dividing puts the first tick on 4 and the last on height - 5, the
            // two ends of the slot; for a height of 109 the ticks are ten pixels apart.
            const int y = 4 + i * (img.height() - 9) / 10;
            p.drawLine(1, y, r.left() - 3, y);
            p.drawLine(r.right() + 3, y, img.width() - 2, y);
        } else {
            const int x = 4 + i * (img.width() - 9) / 10;
            p.drawLine(x, 1, x, r.top() - 3);
            p.drawLine(x, r.bottom() + 3, x, img.height() - 2);
        }
    }
    return img;
}

QImage MakeFaderThumbImage(int width, int height, bool vertical, bool active) {
    QImage img(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the rounded corners are not painted over.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Half a pixel in, the one-pixel outline lies on whole pixels and its straight edges stay
    // sharp with antialiasing.
    const QRectF r = QRectF(img.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), vertical ? r.bottomLeft() : r.topRight());
    g.setColorAt(0.0, active ? QColor(255, 223, 170) : QColor(200, 200, 205));
    g.setColorAt(1.0, active ? QColor(255, 182, 50) : QColor(110, 110, 116));
    p.setPen(theme(ThemeColor::BORDER_LOWLINE));
    p.setBrush(g);
    p.drawRoundedRect(r, 2, 2);
    p.setPen(QPen(theme(ThemeColor::COLOR_BK_TEXT_EDIT), 1));
    if (vertical)
        p.drawLine(QPointF(2, img.height() / 2.0), QPointF(img.width() - 2, img.height() / 2.0));
    else
        p.drawLine(QPointF(img.width() / 2.0, 2), QPointF(img.width() / 2.0, img.height() - 2));
    return img;
}

}  // namespace hx::kit

#include "moc_BitmapSlider.cpp"
