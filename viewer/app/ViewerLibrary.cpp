/*
 * Finds library items on disk and shows them in a scrolling grid. The free functions turn folders
 * into groups, file names and components; the view copies those components and gets its cell
 * rectangles from LayOut. Relayout runs after the items, the size or the scroll change, and
 * painting, hit tests and keys all read the layout it stores. The item list is guarded by
 * m_itemLock, which is not recursive, so a method must let go of it before calling another one
 * that takes it.
 */
#include "viewer/app/ViewerLibrary.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/fixtures/file/FixFile.h"
#include "common/model/Component.h"

namespace fs = std::filesystem;

namespace vlib {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The name must be longer than the extension, so a file called just ".fix" does not match ".FIX".
bool EndsWithNoCase(const std::string& name, const char* ext) {
    const std::string e = Lower(ext);
    return name.size() > e.size() && Lower(name.substr(name.size() - e.size())) == e;
}

}  // namespace

// One pass remembers the position after each "]" and stops at the first dot: "lib/[3]Par
// [x]Spot.v2.FIX" gives "Spot". A "]" after that dot has no effect.
std::string ItemName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t from = 0, i = 0;
    for (; i < file.size() && file[i] != '.'; ++i)
        if (file[i] == ']') from = i + 1;
    return file.substr(from, i - from);
}

std::vector<Group> ObjectGroups(const std::string& root) {
    std::vector<std::string> names;
    // With the error code, a folder that cannot be opened gives an empty result instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        if (!name.empty() && name[0] != '.' && e.is_directory(ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Group> groups;
    std::vector<Group> custom;
    for (const std::string& name : names) {
        // Set aside so that it can go last. Where the file system tells case apart, several
        // spellings may exist; only the first in byte order is listed.
        if (Lower(name) == "custom") {
            custom.push_back(Group{name, QStringLiteral("Custom")});
            continue;
        }
        // Sorting used the full folder name, so a prefix such as "[2]" in "[2]Effects" sets the
        // place in the list while only "Effects" is shown.
        const size_t bracket = name.find(']');
        const std::string shown = bracket == std::string::npos ? name : name.substr(bracket + 1);
        groups.push_back(Group{name, QString::fromStdString(shown)});
    }
    // So line n of the list is still group n.
    if (!custom.empty()) groups.push_back(custom.front());
    return groups;
}

std::vector<std::string> FilesWithExtension(const std::string& folder, const char* ext) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || !e.is_regular_file(ec)) continue;
        if (EndsWithNoCase(name, ext)) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::unique_ptr<CComponent> ReadObjectItem(const std::string& path) {
    auto clip = std::make_unique<CComponent>();
    if (hx::fixtures::ReadFixFile(path, clip.get()) != 0 || clip->header.kind != kObjectKind)
        return nullptr;
    // Name and path are taken from the file's present place and replace whatever the file itself
    // stored; snprintf cuts them to the field size.
    std::snprintf(clip->header.name, sizeof clip->header.name, "%s", ItemName(path).c_str());
    std::snprintf(clip->header.mediaPath, sizeof clip->header.mediaPath, "%s", path.c_str());
    return clip;
}

std::unique_ptr<CComponent> MakeStageItem(const std::string& path) {
    // A path that does not fit with its terminating zero is refused, since a cut one would name a
    // different file.
    if (!EndsWithNoCase(path, ".t3pj") || path.size() >= sizeof(CComponentData::mediaPath))
        return nullptr;
    auto clip = std::make_unique<CComponent>();
    clip->header.kind = kStageKind;
    clip->header.mediaIn = 0;
    clip->header.mediaLength = 10000.0;
    std::snprintf(clip->header.name, sizeof clip->header.name, "%s", ItemName(path).c_str());
    std::snprintf(clip->header.mediaPath, sizeof clip->header.mediaPath, "%s", path.c_str());
    return clip;
}

// Works on numbers alone, without touching a widget. With base 292 x 200 the cell is 146 x 100; a
// client width of 480 gives (480 - 146 - 6) / 152 + 1 = 3 cells a row, the third ending at 3 + 2 *
// 152 + 146 = 453. Odd sizes round down: 495 becomes 247.
Layout LayOut(int clientWidth, int clientHeight, int baseWidth, int baseHeight, int count,
              int scroll) {
    Layout l;
    l.cellWidth = static_cast<int>(static_cast<float>(baseWidth) * 0.5f);
    l.cellHeight = static_cast<int>(static_cast<float>(baseHeight) * 0.5f);
    // As many cells as fit before the right edge (at least one a row).
    const int fit = (clientWidth - l.cellWidth - 6) / (l.cellWidth + 6) + 1;
    const int perRow = std::max(1, fit);
    int rows = 0;
    for (int i = 0; i < count; ++i) {
        const int row = i / perRow, col = i % perRow;
        rows = row + 1;
        // The scroll is already subtracted, so cells are in widget coordinates and can be compared
        // with mouse positions directly; rows scrolled off the top get a negative y.
        l.cells.emplace_back(3 + col * (l.cellWidth + 6), 11 - scroll + row * (l.cellHeight + 6),
                             l.cellWidth, l.cellHeight);
    }
    // The real row length, also when the items fill only part of a row
    // after the first (keyboard Up and Down step by it).
    l.itemsPerRow = count > perRow ? perRow : 0;
    // Seven items at three a row with cells 100 high give 100 + 9 + 2 * 106 = 321. An empty
    // library still counts as one row.
    l.contentHeight = l.cellHeight + 9 + std::max(0, rows - 1) * (l.cellHeight + 6);
    // The test avoids dividing by zero for a base height below 2.
    l.rowsPerPage = l.cellHeight > 0 ? std::max(1, clientHeight / l.cellHeight) : 1;
    l.pageHeight = l.rowsPerPage * l.cellHeight;
    return l;
}

}  // namespace vlib

struct ViewerLibraryView::Item {
    CComponent clip;
    int state = 0;
};

ViewerLibraryView::ViewerLibraryView(int baseWidth, int baseHeight, QWidget* parent)
    : QWidget(parent), m_baseWidth(baseWidth), m_baseHeight(baseHeight) {
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(baseWidth / 2 + 30, baseHeight / 2 + 20);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setSingleStep(10);
    m_scroll->setPageStep(10);
    connect(m_scroll, &QScrollBar::valueChanged, this, [this] { Relayout(); });
}

// Defined here, where Item is complete, because destroying the unique_ptr elements needs its full
// type.
ViewerLibraryView::~ViewerLibraryView() = default;

// Null entries and unsupported kinds are dropped, so an index in the view need not match the index
// in the caller's vector.
void ViewerLibraryView::SetItems(const std::vector<const CComponent*>& items) {
    {
        std::lock_guard<std::mutex> lock(m_itemLock);
        m_items.clear();
        for (const CComponent* c : items) {
            if (!c ||
                (c->header.kind != vlib::kObjectKind && c->header.kind != vlib::kStageKind &&
                 c->header.kind != 3 && c->header.kind != 4 && c->header.kind != 7))
                continue;  // kinds without a picture are not shown
            auto item = std::make_unique<Item>();
            item->clip.CopyFrom(*c);
            m_items.push_back(std::move(item));
        }
    }
    // setValue signals only when the value changes, so Relayout is called explicitly as well. Both
    // run outside the lock because Relayout takes it again through ItemCount.
    m_scroll->setValue(0);
    Relayout();
}

int ViewerLibraryView::ItemCount() const {
    std::lock_guard<std::mutex> lock(m_itemLock);
    return static_cast<int>(m_items.size());
}

int ViewerLibraryView::ItemState(int i) const {
    std::lock_guard<std::mutex> lock(m_itemLock);
    return i >= 0 && i < static_cast<int>(m_items.size()) ? m_items[static_cast<size_t>(i)]->state
                                                          : 0;
}

QString ViewerLibraryView::ItemText(int i) const {
    std::lock_guard<std::mutex> lock(m_itemLock);
    if (i < 0 || i >= static_cast<int>(m_items.size())) return {};
    return QString::fromUtf8(m_items[static_cast<size_t>(i)]->clip.header.name);
}

QRect ViewerLibraryView::ItemRect(int i) const {
    return i >= 0 && i < static_cast<int>(m_layout.cells.size())
        ? m_layout.cells[static_cast<size_t>(i)]
        : QRect();
}

// At most one item has state 2, as SelectItem resets all the others, so the first match is the
// answer. A null out just asks whether there is one.
bool ViewerLibraryView::GetClickedClip(CComponent* out) const {
    std::lock_guard<std::mutex> lock(m_itemLock);
    for (const auto& item : m_items)
        if (item->state == 2) {
            if (out) out->CopyFrom(item->clip);
            return true;
        }
    return false;
}

void ViewerLibraryView::UnselectAll() {
    {
        std::lock_guard<std::mutex> lock(m_itemLock);
        for (auto& item : m_items) item->state = 0;
    }
    update();
}

// An index outside the list returns before any state changes, so the present selection survives;
// callers rely on this instead of checking the range themselves.
void ViewerLibraryView::SelectItem(int i) {
    {
        std::lock_guard<std::mutex> lock(m_itemLock);
        if (i < 0 || i >= static_cast<int>(m_items.size())) return;
        for (size_t k = 0; k < m_items.size(); ++k)
            m_items[k]->state = static_cast<int>(k) == i ? 2 : 0;
    }
    // Keep the chosen item in sight.
    const QRect r = ItemRect(i);
    // The rectangle is relative to the current scroll, so adding the scroll gives the place in the
    // content, and taking off 11 puts the row at its usual top margin. At scroll 106 the first row
    // has top -95, and 106 - 95 - 11 = 0.
    if (r.isValid() && (r.top() < 0 || r.bottom() > height()))
        ScrollTo(ScrollPosition() + r.top() - 11);
    update();
}

int ViewerLibraryView::ScrollPosition() const {
    return m_scroll->value();
}

void ViewerLibraryView::ScrollTo(int y) {
    m_scroll->setValue(std::clamp(y, 0, m_scroll->maximum()));
    Relayout();
}

// The bar's width is taken off first, so cells never run under it. The layout must come before the
// range, which depends on its content height.
void ViewerLibraryView::Relayout() {
    const int barWidth = m_scroll->sizeHint().width();
    const int clientWidth = width() - barWidth;
    m_scroll->setGeometry(clientWidth, 0, barWidth, height());
    m_layout = vlib::LayOut(clientWidth, height(), m_baseWidth, m_baseHeight, ItemCount(),
                            m_scroll->value());
    // A new range can clamp the bar's value; with signals on, that would call Relayout from inside
    // itself.
    m_scroll->blockSignals(true);
    m_scroll->setRange(0, std::max(0, m_layout.contentHeight - height()));
    m_scroll->blockSignals(false);
    update();
}

// The gaps between cells belong to no item and give -1.
int ViewerLibraryView::HitTest(QPoint p) const {
    for (size_t i = 0; i < m_layout.cells.size(); ++i)
        if (m_layout.cells[i].contains(p)) return static_cast<int>(i);
    return -1;
}

void ViewerLibraryView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x28, 0x28, 0x2E));
    std::lock_guard<std::mutex> lock(m_itemLock);
    // Both sizes are checked because the items are replaced before the layout is worked out again.
    for (size_t i = 0; i < m_items.size() && i < m_layout.cells.size(); ++i) {
        const QRect r = m_layout.cells[i];
        const Item& item = *m_items[i];
        p.fillRect(r, QColor(0x3C, 0x3C, 0x44));
        // The item's picture over the cell's upper part; until it is
        // rendered, the outline of a stage or an object.
        const QRect pic = r.adjusted(4, 4, -4, -r.height() / 5);
        // The length is bounded by the field, so a path that fills it without a terminating zero
        // is not read past its end.
        const std::string path(
            item.clip.header.mediaPath,
            strnlen(item.clip.header.mediaPath, sizeof item.clip.header.mediaPath));
        // The source runs while m_itemLock is held, so it must not call back into view methods
        // that take the lock. It is also asked on each paint, so it should return quickly.
        const QImage picture = m_pictures ? m_pictures(path) : QImage();
        if (!picture.isNull()) {
            // The largest size of the same proportions that fits, centred: a 400 x 300 picture in
            // a 138 x 76 area becomes 101 x 76 and starts 18 pixels in.
            const QSize fit = picture.size().scaled(pic.size(), Qt::KeepAspectRatio);
            const QRect at(pic.x() + (pic.width() - fit.width()) / 2,
                           pic.y() + (pic.height() - fit.height()) / 2, fit.width(), fit.height());
            p.drawImage(at, picture);
        } else {
            p.setPen(QColor(0x90, 0x90, 0xA0));
            if (item.clip.header.kind == vlib::kStageKind) {
                p.drawRect(pic);
                p.drawLine(pic.bottomLeft(), pic.center());
                p.drawLine(pic.bottomRight(), pic.center());
            } else {
                p.drawEllipse(pic.center(), pic.height() / 3, pic.height() / 3);
            }
        }
        p.setPen(QColor(245, 245, 245));
        const QRect text(r.left() + 4, pic.bottom() + 2, r.width() - 8,
                         r.bottom() - pic.bottom() - 2);
        p.drawText(text, Qt::AlignCenter,
                   p.fontMetrics().elidedText(QString::fromUtf8(item.clip.header.name),
                                              Qt::ElideRight, text.width()));
        if (item.state > 0) {
            p.setPen(QPen(item.state == 2 ? QColor(255, 200, 0) : QColor(160, 160, 0), 2));
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
    }
}

void ViewerLibraryView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Relayout();
}

void ViewerLibraryView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    // Cleared first because SelectItem ignores -1: a click on empty space thus leaves nothing
    // selected.
    UnselectAll();
    SelectItem(HitTest(e->position().toPoint()));
    setFocus();
}

void ViewerLibraryView::mouseDoubleClickEvent(QMouseEvent* e) {
    const int hit = HitTest(e->position().toPoint());
    if (e->button() != Qt::LeftButton || hit < 0) return QWidget::mouseDoubleClickEvent(e);
    // Selected before the callback, which can then read the item through GetClickedClip.
    SelectItem(hit);
    if (onItemDoubleClicked) onItemDoubleClicked();
}

void ViewerLibraryView::wheelEvent(QWheelEvent* e) {
    // A usual wheel notch of 120 moves 30 pixels; turning away from the user is positive and
    // scrolls up.
    ScrollTo(ScrollPosition() - e->angleDelta().y() / 4);
}

// Left and Up step from the first selected item, Right and Down from the last; with none selected
// they go to item 0. The lock is released before the switch because SelectItem takes it.
void ViewerLibraryView::keyPressEvent(QKeyEvent* e) {
    int first = -1, last = -1;
    {
        std::lock_guard<std::mutex> lock(m_itemLock);
        for (size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i]->state > 0) {
                if (first < 0) first = static_cast<int>(i);
                last = static_cast<int>(i);
            }
    }
    const int count = ItemCount();
    const int row = m_layout.itemsPerRow;
    switch (e->key()) {
    case Qt::Key_Left: return SelectItem(first < 0 ? 0 : std::max(0, first - 1));
    // One past the end is ignored by SelectItem, so the last item stays selected.
    case Qt::Key_Right: return SelectItem(last < 0 ? 0 : last + 1);
    case Qt::Key_Up:
        if (row > 0) SelectItem(first < 0 ? 0 : std::max(0, first - row));
        return;
    case Qt::Key_Down:
        // Clamped to the last item, so a short last row can be reached: with 7 items at 3 a row,
        // Down from 5 gives 8 and lands on 6.
        if (row > 0) SelectItem(last < 0 ? 0 : std::min(count - 1, last + row));
        return;
    case Qt::Key_Home: return ScrollTo(0);
    // Larger than the bar's range; ScrollTo clamps it to the maximum.
    case Qt::Key_End: return ScrollTo(m_layout.contentHeight);
    case Qt::Key_PageUp: return ScrollTo(ScrollPosition() - m_layout.pageHeight);
    case Qt::Key_PageDown: return ScrollTo(ScrollPosition() + m_layout.pageHeight);
    // Swallowed here, so it does not travel on to the parent widget.
    case Qt::Key_Space: return;
    default: QWidget::keyPressEvent(e);
    }
}

#include "moc_ViewerLibrary.cpp"
