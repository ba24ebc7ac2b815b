// CBitmapSlider: a fader drawn from images (channel and thumb, each with an
// optional "active" image), used for the gain faders. It posts its moves to
// the parent as kMsgSliderMoving (WM_USER + 9425) and every release as
// kMsgSliderReleased (WM_USER + 9426), wParam the control id, lParam the
// position (see KitMessages.h).
#pragma once

#include <QImage>
#include <QRgb>
#include <QWidget>

class CBitmapSlider : public QWidget {
    Q_OBJECT
public:
    // A transparent colour of this value means: take the colour of pixel (x, y).
    static constexpr QRgb kColorFromPixel = 0xFF000000u;

    explicit CBitmapSlider(QWidget* parent = nullptr);

    void SetRange(int minimum, int maximum, bool redraw = false);
    // Stored clamped to [minimum, maximum] (maximum first).
    void SetPos(int position);
    int GetPos() const { return m_nPos; }
    int GetRangeMin() const { return m_nMin; }
    int GetRangeMax() const { return m_nMax; }
    void SetPageSize(int page) { m_nPage = page; }
    void PlaceWindow(int x, int y, int cx, int cy);
    void SetMargins(int left, int top, int right, int bottom);
    void SetDrawFocusRect(bool draw, bool redraw);

    // A null channel image unloads the channel. Returns false (and drops the
    // images of this call) when an image cannot be used.
    bool LoadChannelBitmaps(const QImage& channel, const QImage& activeChannel,
                            bool transparent = false, QRgb transparentColor = kColorFromPixel,
                            int x = 0, int y = 0);
    bool LoadThumbBitmaps(const QImage& thumb, const QImage& activeThumb, bool transparent = false,
                          QRgb transparentColor = kColorFromPixel, int x = 0, int y = 0);

    // Thumb centre pixel of a position, and position of a pixel, along the
    // axis. A range with maximum <= minimum, or no room to travel, maps
    // everything to the near end (pixel) and to the minimum (position).
    int PositionToPixel(int position) const;
    int PixelToPosition(int pixel) const;

    bool IsDragging() const { return m_bDragging; }
    QSize sizeHint() const override;

    int m_bVertical = 0;  // set by the owner for a vertical slider (minimum at the top)

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool focusNextPrevChild(bool next) override;

private:
    int axisOf(const QPoint& p) const { return m_bVertical ? p.y() : p.x(); }
    int thumbSize() const { return m_bVertical ? m_nThumbHeight : m_nThumbWidth; }
    int length() const { return m_bVertical ? m_nHeight : m_nWidth; }
    int nearMargin() const { return m_bVertical ? m_nMarginTop : m_nMarginLeft; }
    int farMargin() const { return m_bVertical ? m_nMarginBottom : m_nMarginRight; }
    void moveTo(int axisPixel);
    void postToParent(unsigned message);
    static QImage applyTransparency(const QImage& image, QRgb colour, int x, int y);
    // Channel and thumb take their image pair the same way; false (all cleared) for a null image.
    static bool keyImagePair(const QImage& image, const QImage& active, bool transparent,
                             QRgb colour, int x, int y, QImage& outImage, QImage& outActive,
                             bool& hasActive);

    int m_nMax = 100, m_nMin = 0, m_nPos = 0, m_nPage = 20;
    int m_nWidth = 0, m_nHeight = 0;
    int m_nChannelWidth = 0, m_nChannelHeight = 0;
    int m_nThumbWidth = 0, m_nThumbHeight = 0;
    int m_nMarginLeft = 0, m_nMarginRight = 0, m_nMarginTop = 0, m_nMarginBottom = 0;
    int m_nDragOffset = 0;
    bool m_bChannelActive = false, m_bThumbActive = false;
    bool m_bChannelTransparent = false, m_bThumbTransparent = false;
    bool m_bThumbLoaded = false, m_bChannelLoaded = false;
    bool m_bDragging = false, m_bFocus = false, m_bDrawFocusRect = true, m_bPressedOnThumb = false;
    QImage m_Channel, m_ActiveChannel, m_Thumb, m_ActiveThumb;
};

namespace hx::kit {
// Images the program draws for its faders (no image files ship with it).
QImage MakeFaderChannelImage(int width, int height, bool vertical, bool active);
QImage MakeFaderThumbImage(int width, int height, bool vertical, bool active);
}  // namespace hx::kit
