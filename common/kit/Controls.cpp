/*
 * Paints and drives the kit's small controls on top of their Qt base classes. The combo box and
 * the tree each install a delegate that calls back into the control: list rows and the selection
 * field share PaintItem, and label editors take their length limit and key filter from the tree.
 * The timecode label paints its public fields as they stand at that moment, and the image list
 * slices a bitmap into pixmaps after keying out the mask colour.
 */
#include "common/kit/Controls.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <cmath>

using namespace hx::kit;

namespace {
// Item data role that holds the swatch colour; an item without valid data here has no swatch.
constexpr int kSwatchRole = Qt::UserRole + 41;

// Sends the popup's rows through CVisualComboBox::PaintItem, so they look like the closed field.
// The combo is both parent and target, so the pointer stays good for the delegate's life.
class SwatchDelegate : public QStyledItemDelegate {
public:
    explicit SwatchDelegate(CVisualComboBox* combo) : QStyledItemDelegate(combo), m_combo(combo) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt,
               const QModelIndex& index) const override {
        m_combo->PaintItem(*p, opt.rect, index.row(), opt.state & QStyle::State_Selected,
                           opt.state & QStyle::State_Enabled, opt.state & QStyle::State_HasFocus);
    }
    QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(opt, index);
        // The width stays as Qt measures it; the height comes from the combo, which is why
        // SetRowHeight has to lay the view out again.
        s.setHeight(m_combo->RowHeight());
        return s;
    }

private:
    CVisualComboBox* m_combo;
};

// Adjusts the label editor as Qt creates it, since the tree has no editor of its own to configure
// beforehand.
class LimitDelegate : public QStyledItemDelegate {
public:
    LimitDelegate(CEditTreeCtrl* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& opt,
                          const QModelIndex& index) const override {
        QWidget* w = QStyledItemDelegate::createEditor(parent, opt, index);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // Read each time an editor opens, so a new limit applies from the next edit on. With 0
            // or less the line edit keeps Qt's own limit.
            if (m_tree->UserValue() > 0) edit->setMaxLength(m_tree->UserValue());
            // Keys typed during an edit go to the line edit, so the tree sees Insert through this
            // filter.
            edit->installEventFilter(m_tree);
        }
        return w;
    }

private:
    CEditTreeCtrl* m_tree;
};
}  // namespace

// ---------------------------------------------------------------- CVisualComboBox

CVisualComboBox::CVisualComboBox(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new SwatchDelegate(this));
}

void CVisualComboBox::SetImageWidth(int width) {
    m_nImageWidth = width < 0 ? 0 : width;
    update();
}

void CVisualComboBox::SetRowHeight(int height) {
    m_nRowHeight = height <= 0 ? 1 : height;
    setMinimumHeight(m_nRowHeight);
    // The view keeps the row positions it has worked out; without a new layout the old height
    // would stay in use.
    if (view() != nullptr) view()->doItemsLayout();
    update();
}

void CVisualComboBox::SetPointFont(int points, const char* face) {
    if (points <= 0) return;
    QFont f = font();
    if (face != nullptr && *face != '\0') f.setFamily(QString::fromUtf8(face));
    f.setPointSize(points);
    setFont(f);
    // PaintItem draws with the combo's font, while the base size hint measures with the view's, so
    // both must get the same one.
    if (view() != nullptr) view()->setFont(f);
}

void CVisualComboBox::SetItemColor(int index, hx::ColorRef colour, bool on) {
    if (index < 0 || index >= count()) return;
    // Switching off stores an invalid QVariant, which HasSwatch and PaintItem both read as no
    // swatch. A black swatch is still a valid QColor and counts as one.
    setItemData(index, on ? QVariant(toQColor(colour)) : QVariant(), kSwatchRole);
    update();
}

bool CVisualComboBox::HasSwatch(int index) const {
    return index >= 0 && index < count() && itemData(index, kSwatchRole).isValid();
}

// With an item at (0, 0), 18 high, and an image width of 24, the swatch is 16 by 14 at (4, 2). An
// image width of 8 leaves no columns after the inset, so the result is empty.
QRect CVisualComboBox::SwatchRect(const QRect& item, int imageWidth) {
    if (imageWidth <= 0) return QRect();
    const QRect area(item.left(), item.top(), imageWidth, item.height());
    const QRect sw = area.adjusted(4, 2, -4, -2);
    if (sw.width() <= 0 || sw.height() <= 0) return QRect();
    return sw;
}

// An index of -1, as with no current item, still fills the background and may draw the focus
// frame, but shows no swatch or text.
void CVisualComboBox::PaintItem(QPainter& p, const QRect& r, int index, bool selected, bool enabled,
                                bool focus) const {
    const QPalette& pal = palette();
    p.fillRect(r, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
    if (index >= 0 && index < count()) {
        const QVariant swatch = itemData(index, kSwatchRole);
        const QRect sr = SwatchRect(r, m_nImageWidth);
        if (swatch.isValid() && !sr.isEmpty()) {
            p.fillRect(sr, swatch.value<QColor>());
            p.setPen(selected ? pal.color(QPalette::HighlightedText) : QColor(80, 80, 80));
            p.setBrush(Qt::NoBrush);
            // A one-pixel outline reaches one pixel beyond the width and height given, so the
            // rectangle shrinks to keep the frame on the swatch. The focus frame below does the
            // same.
            p.drawRect(sr.adjusted(0, 0, -1, -1));
        }
        QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
        // Comes after the selection colour on purpose: a disabled item is grey even when selected.
        if (!enabled) text = pal.color(QPalette::Disabled, QPalette::Text);
        p.setPen(text);
        p.setFont(font());
        // For an item 100 wide at x 0 with image width 24, text starts at 27 and is 70 wide,
        // ending at column 96. A narrow item can make the width negative, hence the clamp before
        // eliding.
        const QRect tr(TextLeft(r, m_nImageWidth), r.top(),
                       r.right() - 2 - TextLeft(r, m_nImageWidth), r.height());
        p.drawText(
            tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            p.fontMetrics().elidedText(itemText(index), Qt::ElideRight, std::max(0, tr.width())));
    }
    if (focus) {
        p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void CVisualComboBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Text and icon are cleared so that the style draws the frame and arrow alone; PaintItem then
    // fills the edit field, and leftover text would not follow its layout.
    opt.currentText.clear();
    opt.currentIcon = QIcon();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    PaintItem(p, field, currentIndex(), false, isEnabled(), false);
}

// ---------------------------------------------------------------- CStaticTimecode

CStaticTimecode::CStaticTimecode(QWidget* parent)
    : QWidget(parent), m_TextColor(ThemeColors::get(ThemeColor::COLOR_FG_TEXT)) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

QFont CStaticTimecode::MakeFont() const {
    QFont f(m_strFaceName);
    // The stored height is a cell height; the em of the usual faces is about
    // 0.86 of it.
    const int pixel = std::max(1, static_cast<int>(std::lround(m_nFontHeight / 1.17)));
    // A height of 20 gives 20 / 1.17 = 17.09, so 17 pixels. The lower bound of 1 matters because
    // Qt rejects a pixel size of 0 or less.
    f.setPixelSize(pixel);
    f.setWeight(static_cast<QFont::Weight>(std::clamp(m_nFontWeight, 100, 900)));
    // The stretch compares the wanted width with 0.55 of the pixel size, taken as the natural
    // character width. Width 7 at 17 pixels gives 700 / 9.35, cut to 74 percent. A width of 0
    // leaves the face unstretched.
    if (m_nFontWidth > 0)
        f.setStretch(std::clamp(static_cast<int>(100.0 * m_nFontWidth / (0.55 * pixel)), 50, 200));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Centre wins over right and vertical centre over bottom when both bits are set. The default 37 is
// 32 + 4 + 1: centred both ways, with 32 left for paintEvent to read as single line.
Qt::Alignment CStaticTimecode::AlignmentOf(int format) {
    Qt::Alignment a =
        (format & 1) ? Qt::AlignHCenter : ((format & 2) ? Qt::AlignRight : Qt::AlignLeft);
    a |= (format & 4) ? Qt::AlignVCenter : ((format & 8) ? Qt::AlignBottom : Qt::AlignTop);
    return a;
}

void CStaticTimecode::paintEvent(QPaintEvent*) {
    if (m_nPaintState == 3) return;  // neither erases nor paints
    QPainter p(this);
    p.fillRect(rect(), theme(ThemeColor::COLOR_BK_TEXT));
    p.setFont(MakeFont());
    p.setPen(toQColor(m_TextColor));
    const int flags =
        AlignmentOf(m_nFormat) | ((m_nFormat & 32) ? Qt::TextSingleLine : Qt::TextWordWrap);
    p.drawText(rect(), flags, m_strText);
}

// ---------------------------------------------------------------- CCustomEdit

CCustomEdit::CCustomEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(true);
}

void CCustomEdit::paintEvent(QPaintEvent* e) {
    // The base class paints first, because its own background and frame would otherwise cover the
    // line. In a control 100 wide the extra frame runs from column 1 to column 98.
    QLineEdit::paintEvent(e);
    QPainter p(this);
    p.setPen(QPen(theme(ThemeColor::COLOR_GRAY_TEXT), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(1, 1, -2, -2));
}

// ---------------------------------------------------------------- slider and scroll bar

CCustomSliderCtrl::CCustomSliderCtrl(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground, true);
}

CCustomScrollBar::CCustomScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

// ---------------------------------------------------------------- CEditTreeCtrl

CEditTreeCtrl::CEditTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setItemDelegate(new LimitDelegate(this));
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    setHeaderHidden(true);
}

bool CEditTreeCtrl::eventFilter(QObject* watched, QEvent* e) {
    // Insert in the label editor ends the edit and keeps the text, as Enter.
    if (e->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched) != nullptr) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Insert) {
            auto* edit = static_cast<QWidget*>(watched);
            // Commit has to come before close: closing destroys the editor, and NoHint by itself
            // does not store the text. Returning true then keeps Insert from reaching the line
            // edit.
            emit itemDelegate()->commitData(edit);
            emit itemDelegate()->closeEditor(edit, QAbstractItemDelegate::NoHint);
            return true;
        }
    }
    return QTreeWidget::eventFilter(watched, e);
}

void CEditTreeCtrl::keyPressEvent(QKeyEvent* e) {
    // Accepting the event keeps the key from the base view's own handling and also stops Qt from
    // passing it on to the parent widget.
    if (!IsEditing() && (e->key() == Qt::Key_Space || e->key() == Qt::Key_Delete)) {
        e->accept();  // swallowed
        return;
    }
    QTreeWidget::keyPressEvent(e);
}

void CEditTreeCtrl::mousePressEvent(QMouseEvent* e) {
    // A right click moves the current item without calling the base class, so it cannot start an
    // edit or a drag. On empty space it leaves nothing selected and no current item.
    if (e->button() == Qt::RightButton) {
        QTreeWidgetItem* item = itemAt(e->position().toPoint());
        if (item != nullptr) {
            setCurrentItem(item);
        } else {
            clearSelection();
            setCurrentItem(nullptr);
        }
        e->accept();
        return;
    }
    QTreeWidget::mousePressEvent(e);
}

void CEditTreeCtrl::contextMenuEvent(QContextMenuEvent* e) {
    // An ignored context menu event would travel on to the parent widget, which might open its own
    // menu.
    e->accept();
}

// ---------------------------------------------------------------- CTCImageList

int CTCImageList::CreateFromBitmap(const QImage& bitmap, int cx, int cy, QColor mask) {
    // Cleared before the checks, so a failed call leaves an empty list and not the previous
    // images.
    m_nWidth = 0;
    m_nHeight = 0;
    m_Images.clear();
    if (cx <= 0 || cy <= 0 || bitmap.isNull()) return 0;
    QImage img = bitmap.convertToFormat(QImage::Format_ARGB32);
    if (mask.isValid()) {
        // Alpha is forced to opaque on both sides of the comparison, so a pixel matches by its
        // red, green and blue alone. An invalid mask colour skips the keying.
        const QRgb key = mask.rgb() | 0xFF000000u;
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if ((line[x] | 0xFF000000u) == key) line[x] = 0;
        }
    }
    // Only whole images are cut: a bitmap 100 wide with cx 32 gives three, and the last 4 columns
    // are dropped. One narrower than cx gives an empty list although the call returns 1.
    for (int x = 0; x + cx <= img.width(); x += cx)
        m_Images.push_back(QPixmap::fromImage(img.copy(x, 0, cx, cy)));
    m_nWidth = cx;
    m_nHeight = cy;
    return 1;
}

int CTCImageList::LoadStrip(const QImage& strip, int imageCount, QColor mask) {
    // These early returns leave the current images in place, unlike a failure inside
    // CreateFromBitmap.
    if (imageCount <= 0 || strip.isNull()) return 0;
    const int cx = strip.width() / imageCount;
    if (cx <= 0) return 0;
    return CreateFromBitmap(strip, cx, strip.height(), mask);
}

#include "moc_Controls.cpp"
