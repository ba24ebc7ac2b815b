// The remaining controls of the kit.
//   CVisualComboBox   combo box whose items may show a colour swatch
//   CStaticTimecode   one line of text (a timecode) in its own font
//   CCustomEdit       line edit with a thin frame of its own
//   CCustomSliderCtrl slider that never erases its background
//   CCustomScrollBar  scroll-bar base of the timeline's scroll bar
//   CEditTreeCtrl     tree with in-place label editing
//   CTCImageList      image list cut from one image strip
#pragma once

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QSlider>
#include <QTreeWidget>
#include <vector>

#include "common/kit/KitTheme.h"

class CVisualComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CVisualComboBox(QWidget* parent = nullptr);

    // Width of the swatch area left of each item's text (negative -> 0).
    void SetImageWidth(int width);
    // Height of every row and of the selection field (0 or less -> 1).
    void SetRowHeight(int height);
    // Font of the given point size; a non-empty face replaces the face.
    // Nothing for points <= 0.
    void SetPointFont(int points, const char* face);
    // Gives item index a swatch of colour (on) or none (off); nothing for a
    // negative or unknown index.
    void SetItemColor(int index, hx::ColorRef colour, bool on);
    bool HasSwatch(int index) const;

    int ImageWidth() const { return m_nImageWidth; }
    int RowHeight() const { return m_nRowHeight; }

    // The swatch inside an item rectangle: the swatch area (left to left +
    // imageWidth, full height) inset by 4 left/right and 2 top/bottom; empty
    // when that leaves no pixel.
    static QRect SwatchRect(const QRect& item, int imageWidth);
    // Left edge of the item text.
    static int TextLeft(const QRect& item, int imageWidth) { return item.left() + imageWidth + 3; }

    // Paints one item as the list and the selection field show it.
    void PaintItem(QPainter& p, const QRect& r, int index, bool selected, bool enabled,
                   bool focus) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    int m_nImageWidth = 24;
    int m_nRowHeight = 18;
};

class CStaticTimecode : public QWidget {
    Q_OBJECT
public:
    explicit CStaticTimecode(QWidget* parent = nullptr);

    // Owners set these, then call Refresh().
    QString m_strText;
    int m_nPaintState = 0;  // 3: paint nothing (the owner draws the time elsewhere)
    QString m_strFaceName = QStringLiteral("Arial");
    int m_nFontWidth = 7;
    int m_nFontHeight = 20;
    int m_nFontWeight = 400;
    int m_nFormat = 37;  // centred horizontally and vertically, one line
    hx::ColorRef m_TextColor;

    void Refresh() { repaint(); }
    QFont MakeFont() const;
    // Qt alignment for the text format bits (1 centre, 2 right, 4 vcentre,
    // 8 bottom).
    static Qt::Alignment AlignmentOf(int format);

protected:
    void paintEvent(QPaintEvent* e) override;
};

class CCustomEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CCustomEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};

class CCustomSliderCtrl : public QSlider {
    Q_OBJECT
public:
    explicit CCustomSliderCtrl(Qt::Orientation orientation = Qt::Horizontal,
                               QWidget* parent = nullptr);
    int BackgroundMode() const { return hx::kit::kBkNone; }
};

class CCustomScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit CCustomScrollBar(Qt::Orientation orientation = Qt::Horizontal,
                              QWidget* parent = nullptr);
};

class CEditTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CEditTreeCtrl(QWidget* parent = nullptr);
    // Most characters the label editor accepts; 0: no limit of ours.
    void SetUserValue(int limit) { m_nLimit = limit; }
    int UserValue() const { return m_nLimit; }
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    int m_nLimit = 0;
};

class CTCImageList {
public:
    // Cuts bitmap into images of cx by cy (left to right); pixels of the mask
    // colour become transparent. 0 when the bitmap is missing or the size is
    // not positive (the list is then empty).
    int CreateFromBitmap(const QImage& bitmap, int cx, int cy, QColor mask);
    // Divides the strip into imageCount images of equal width; 0 for a count
    // of 0 or less, a missing strip or one narrower than the count.
    int LoadStrip(const QImage& strip, int imageCount, QColor mask);

    int Count() const { return static_cast<int>(m_Images.size()); }
    const QPixmap& Image(int i) const { return m_Images.at(static_cast<size_t>(i)); }
    int ImageWidth() const { return m_nWidth; }
    int ImageHeight() const { return m_nHeight; }

private:
    std::vector<QPixmap> m_Images;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
