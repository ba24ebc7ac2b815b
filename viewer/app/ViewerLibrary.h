// The viewer's libraries: the 3D objects (".FIX" files in group folders
// below Fixtures3D) and the prebuilt stages (".t3pj" files in Stage3D), and
// the view that shows a library's items as a grid of thumbnails with
// scrolling, mouse selection and keyboard navigation.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CComponent;
class QScrollBar;

namespace vlib {

inline constexpr int kObjectKind = 6;  // a DMX clip read from a .FIX file
inline constexpr int kStageKind = 12;  // a stage project file

// A library item's name from its file: the file name without folder, cut at
// its first ".", without everything up to the last "]" before that point.
std::string ItemName(const std::string& path);

// One group of the object library: its folder name and the text listed.
struct Group {
    std::string folder;
    QString shown;
};
// The sub-folders of root in byte order, listed by the text after their
// first "]"; a folder named "Custom" (any case) comes last, as "Custom".
std::vector<Group> ObjectGroups(const std::string& root);
// The plain, not hidden files of folder whose extension is ext (any case),
// in byte order of their names.
std::vector<std::string> FilesWithExtension(const std::string& folder, const char* ext);

// The object read from a .FIX file (kind 6, named by ItemName, media path
// the file); null when the file is not a fixture file.
std::unique_ptr<CComponent> ReadObjectItem(const std::string& path);
// A stage item (kind 12, length 10000 ms) for a ".t3pj" file (any case);
// null for another file. The file is not read.
std::unique_ptr<CComponent> MakeStageItem(const std::string& path);

// Where a library view puts its items. The cell is half the base size; rows
// start at x 3, y 11 (minus the scroll) and keep 6 pixels between cells.
struct Layout {
    int cellWidth = 0, cellHeight = 0;
    std::vector<QRect> cells;
    int itemsPerRow = 0;  // 0 until a row is full
    int rowsPerPage = 1;
    int pageHeight = 0;
    int contentHeight = 0;
};
Layout LayOut(int clientWidth, int clientHeight, int baseWidth, int baseHeight, int count,
              int scroll);

}  // namespace vlib

// The thumbnail grid of one library. Owns copies of its items; the owning
// panel replaces them with SetItems and reads the clicked one.
class ViewerLibraryView : public QWidget {
    Q_OBJECT
public:
    // base: the cell base size (292 x 200 objects, 495 x 310 stages).
    ViewerLibraryView(int baseWidth, int baseHeight, QWidget* parent = nullptr);
    ~ViewerLibraryView() override;

    // Copies of items replace the shown ones; the scroll goes to the top.
    void SetItems(const std::vector<const CComponent*>& items);
    int ItemCount() const;
    // 0 none, 1 selected, 2 clicked.
    int ItemState(int i) const;
    QString ItemText(int i) const;
    QRect ItemRect(int i) const;
    // A copy of the clicked item; false when none is clicked.
    bool GetClickedClip(CComponent* out) const;
    void UnselectAll();
    // Selects item i alone as the clicked one; nothing for an index outside.
    void SelectItem(int i);
    const vlib::Layout& CurrentLayout() const { return m_layout; }
    int ScrollPosition() const;
    void Relayout();

    // A double click on an item (after it became the clicked one).
    std::function<void()> onItemDoubleClicked;
    // The picture of an item file (null while there is none yet); the view
    // asks on every paint.
    using PictureSource = std::function<QImage(const std::string& path)>;
    void SetPictureSource(PictureSource source) { m_pictures = std::move(source); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    int HitTest(QPoint p) const;
    void ScrollTo(int y);

    struct Item;
    int m_baseWidth, m_baseHeight;
    mutable std::mutex m_itemLock;
    std::vector<std::unique_ptr<Item>> m_items;
    vlib::Layout m_layout;
    QScrollBar* m_scroll = nullptr;
    PictureSource m_pictures;
};
