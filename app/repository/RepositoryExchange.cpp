// The browser's clip exchange (paste, the trim window's update), the
// selection services the search and the folder import use, sorting and the
// keyboard of the picture cells.
#include <QAbstractItemView>
#include <QEvent>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>

#include "app/model/Project.h"
#include "app/repository/RepositoryState.h"
#include "app/repository/RepositoryView.h"
#include "app/repository/media/ThumbnailServer.h"
#include "app/timeline/edit/ClipLists.h"
#include "common/settings/ConfigStore.h"

// One clip for the whole process, created on the first call and returned by reference. Its id
// decides which repository clip OnUpdateFromTrimClip changes, so it has to be filled before
// command 33028 runs.
CComponent& RepositoryTrimClip() {
    static CComponent clip;
    return clip;
}

namespace {

// Sort commands and the key each sorts by.
struct SortCommand {
    int id, code;
};
// The codes cannot be computed from the ids: 33084 is absent, and 33086 gives 7 while 33713 gives
// 9.
constexpr SortCommand kSortCommands[] = {{33078, 0}, {33079, 1}, {33080, 2}, {33081, 3}, {33082, 4},
                                         {33083, 5}, {33085, 6}, {33086, 7}, {33713, 9}};

}  // namespace

// ShownItems and ShownModel must test the mode alike, because a row number from one is used on the
// other.
QAbstractItemView* CRepositoryView::ShownItems() const {
    return m_nListMode == 1 ? static_cast<QAbstractItemView*>(m_pGrid) : m_pCells;
}

RepositoryClipModel* CRepositoryView::ShownModel() const {
    return m_nListMode == 1 ? m_pGridModel : m_pCellModel;
}

int CRepositoryView::ItemCount() const {
    return ShownModel()->rowCount();
}

// Rows change with sorting and reloading while ids stay, so callers holding a clip look its row up
// here. -1 when the clip is not displayed.
int CRepositoryView::RowOf(ObjectId id) const {
    const RepositoryClipModel* model = ShownModel();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->RowAt(r).header.id == id) return r;
    return -1;
}

// 0 is unselected, 1 selected, 2 selected and current, which means clicked. A view has a single
// current index, so at most one row is in state 2. A row outside the display counts as 0.
int CRepositoryView::SelectState(int row) const {
    QAbstractItemView* view = ShownItems();
    if (row < 0 || row >= ItemCount()) return 0;
    if (!RowSelected(view, row)) return 0;
    return view->selectionModel()->currentIndex().row() == row ? 2 : 1;
}

// Other rows stay selected. Giving a row state 2 moves the current index to it, so the row clicked
// before falls back to 1.
void CRepositoryView::SetSelectState(int row, int state) {
    QAbstractItemView* view = ShownItems();
    const RepositoryClipModel* model = ShownModel();
    if (row < 0 || row >= model->rowCount()) return;
    QItemSelectionModel* selection = view->selectionModel();
    const QItemSelection whole(model->index(row, 0),
                               model->index(row, RepositoryClipModel::kColumns - 1));
    const bool current = selection->currentIndex().row() == row;
    if (state == 2) {
        selection->setCurrentIndex(model->index(row, 0), QItemSelectionModel::NoUpdate);
        selection->select(whole, QItemSelectionModel::Select);
        return;
    }
    // For states 0 and 1 the current index must leave the row, otherwise a row set to 1 would
    // still read as 2.
    if (current) selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    selection->select(whole,
                      state == 1 ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

// Empties out first, then returns the number of copies added, or -1 for a null list. Each copy
// carries its row's select state in selection.
int CRepositoryView::CollectAllItemClips(CComponentList* out) {
    if (!out) return -1;
    const RepositoryClipModel* model = ShownModel();
    CLockGuard a(out->m_LockA, 0);
    out->RemoveAll();
    for (int r = 0; r < model->rowCount(); ++r) {
        const CComponent* c = m_Repository.clips.FindById(model->RowAt(r).header.id);
        if (!c) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        copy->selection = SelectState(r);
        out->Add(copy);
    }
    return out->GetSize();
}

// An index outside the display returns -1 before the selection is touched; the Right key relies on
// this at the last cell.
int CRepositoryView::SelectOnly(int index) {
    if (index < 0 || index >= ItemCount()) return -1;
    ShownItems()->selectionModel()->clearSelection();
    SetSelectState(index, 2);
    InvalidateItems();
    return 0;
}

int CRepositoryView::FirstSelectedIndex() const {
    for (int r = 0; r < ItemCount(); ++r)
        if (SelectState(r) > 0) return r;
    return -1;
}

int CRepositoryView::LastSelectedIndex() const {
    for (int r = ItemCount() - 1; r >= 0; --r)
        if (SelectState(r) > 0) return r;
    return -1;
}

// Clears both views, not just the one shown. Qt keeps the current index here, but an unselected
// row reads as state 0, so no clip counts as clicked.
void CRepositoryView::UnselectAllItems() {
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_pGrid), static_cast<QAbstractItemView*>(m_pCells)})
        view->selectionModel()->clearSelection();
    {
        // The clip list shared with the timeline code is emptied too; the block releases its lock
        // before the views are redrawn.
        CComponentList& dragged = hx::tl::SelectedClipList();
        CLockGuard a(dragged.m_LockA, 0);
        dragged.RemoveAll();
    }
    InvalidateItems();
}

void CRepositoryView::SetClickedState(int state) {
    const int clicked = ClickedIndex();
    if (clicked >= 0) SetSelectState(clicked, state);
}

// Replaces the selection with the rows from a to b in either order: a at row 7 and b at row 3
// select 3 to 7. If a is not displayed the last row stands in for it, and for b the first. The
// rows get state 1, so no clip is clicked afterwards.
void CRepositoryView::SelectRange(ObjectId a, ObjectId b) {
    UnselectAllItems();
    const int count = ItemCount();
    if (count == 0) return;
    int from = RowOf(a), to = RowOf(b);
    if (from < 0) from = count - 1;
    if (to < 0) to = 0;
    if (from > to) std::swap(from, to);
    for (int r = from; r <= to; ++r) SetSelectState(r, 1);
    InvalidateItems();
}

// The clip clicked before stays selected but loses its clicked state, even when clip is null or
// not displayed. Returns the new row or -1.
int CRepositoryView::MarkClickedClip(const CComponent* clip) {
    SetClickedState(1);
    if (!clip) return -1;
    const int row = RowOf(clip->header.id);
    if (row >= 0) SetSelectState(row, 2);
    InvalidateItems();
    return row;
}

// Without a current index Qt reports row -1, which also gives -1 here.
int CRepositoryView::ClickedIndex() const {
    const int current = ShownItems()->selectionModel()->currentIndex().row();
    return current >= 0 && SelectState(current) == 2 ? current : -1;
}

void CRepositoryView::SelectClips(CComponentList* clips) {
    if (!clips) return;
    std::vector<ObjectId> ids;
    {
        // The ids are gathered first so the lock is released before selection changes notify their
        // listeners.
        CLockGuard a(clips->m_LockA, 0);
        for (int i = 0; i < clips->GetSize(); ++i)
            if (const CComponent* c = clips->GetAt(i)) ids.push_back(ObjectId{c->header.id});
    }
    const RepositoryClipModel* model = ShownModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        const ObjectId id = model->RowAt(r).header.id;
        // Adds to the selection. Rows already selected are skipped, since setting the clicked row
        // to 1 would take its clicked state away.
        if (std::find(ids.begin(), ids.end(), id) != ids.end() && SelectState(r) == 0)
            SetSelectState(r, 1);
    }
    InvalidateItems();
}

// Counts the cells that share the first cell's top edge, so it follows the real layout. 0 means
// there are no cells or the only row is not full; callers then have no row step to use.
int CRepositoryView::ItemsPerRow() const {
    const int count = m_pCellModel->rowCount();
    if (count == 0) return 0;
    const int top = m_pCells->visualRect(m_pCellModel->index(0, 0)).top();
    int perRow = 0;
    while (perRow < count && m_pCells->visualRect(m_pCellModel->index(perRow, 0)).top() == top)
        ++perRow;
    if (perRow < count) return perRow;
    // One row so far: it is full when another cell would not fit beside it.
    const QRect last = m_pCells->visualRect(m_pCellModel->index(count - 1, 0));
    // With a grid width of 100 and a viewport of 350, three cells ending at pixel 299 need 400 for
    // one more, so the row is full and 3 is returned. Two cells ending at 199 need only 300, which
    // gives 0.
    return last.right() + 1 + m_pCells->gridSize().width() > m_pCells->viewport()->width() ? perRow
                                                                                           : 0;
}

void CRepositoryView::ScrollToClicked() {
    const int clicked = ClickedIndex();
    if (clicked < 0) return;
    if (m_nListMode == 1) {
        m_pGrid->scrollTo(m_pGridModel->index(clicked, 0), QAbstractItemView::PositionAtTop);
        return;
    }
    const int perRow = ItemsPerRow();
    const int cellHeight = m_pCells->gridSize().height();
    // Also keeps the divisions by row length and cell height away from zero.
    if (perRow == 0 || cellHeight <= 0 || m_pCells->viewport()->height() / cellHeight == 0) return;
    // With 4 cells per row and a height of 90, clicked cell 9 is in row 2, so the bar goes to 180.
    m_pCells->verticalScrollBar()->setValue(cellHeight * (clicked / perRow));
}

void CRepositoryView::DropClipThumbnails(CComponentList* clips) {
    if (!clips || !m_Parts.thumbnails) return;
    CLockGuard a(clips->m_LockA, 0);
    // Thumbnails are removed by media path, not by clip id.
    for (int i = 0; i < clips->GetSize(); ++i)
        if (const CComponent* c = clips->GetAt(i))
            m_Parts.thumbnails->RemoveFile(c->header.mediaPath, false);
    InvalidateItems();
}

// The sort key is remembered even without a project. With one, the master copy is fetched before
// sorting, so the store at the end does not write an outdated list back.
void CRepositoryView::ApplySort(int code) {
    g_ConfigStore.mainConfig.iThumbSort = code;
    if (!m_Parts.project) return;
    // Read before the list is rebuilt and put back afterwards, so the operator keeps the place.
    const int scroll = ShownItems()->verticalScrollBar()->value();
    m_Parts.project->FetchRepository(&m_Repository);
    m_nListMode = m_Repository.header.savedListMode ? 1 : 0;
    m_Repository.clips.SortBy(code, 0);
    RefreshList();
    ShownItems()->verticalScrollBar()->setValue(scroll);
    StoreWithColumns();
}

void CRepositoryView::OnPaste() {
    CComponentList& clipboard = hx::tl::ClipClipboard();
    if (clipboard.GetSize() == 0) return;
    // Works on the shared clipboard itself, so a later paste finds the positions reset as well.
    ResetTimelinePositions(&clipboard);
    AddClips(&clipboard);
}

void CRepositoryView::OnUpdateFromTrimClip() {
    if (m_Parts.project) {
        m_Parts.project->FetchRepository(&m_Repository);
        m_nListMode = m_Repository.header.savedListMode ? 1 : 0;
    }
    const CComponent& trim = RepositoryTrimClip();
    CComponent* clip = m_Repository.clips.FindById(trim.header.id);
    // If the clip has left the repository, nothing is stored.
    if (!clip) return;
    // Only the trim and the marks are taken over; other fields keep the repository's values. The
    // clip is placed at 0 with its trimmed length: media in 50 and length 100 give a timeline span
    // of 0 to 100.
    clip->header.mediaIn = trim.header.mediaIn;
    clip->header.mediaLength = trim.header.mediaLength;
    clip->marks.CopyFrom(trim.marks);
    clip->header.timelineStart = 0;
    clip->header.timelineEnd = trim.header.mediaLength;
    const int scroll = ShownItems()->verticalScrollBar()->value();
    if (m_Parts.project) {
        StoreWithColumns();
        m_Parts.project->FetchRepository(&m_Repository);
        m_nListMode = m_Repository.header.savedListMode ? 1 : 0;
    }
    RefreshList();
    ShownItems()->verticalScrollBar()->setValue(scroll);
}

void CRepositoryView::InstallExchangeCommands() {
    onCommand(57637, [this] { OnPaste(); });
    onCommand(33028, [this] { OnUpdateFromTrimClip(); });
    onCommand(32877, [this] { SetClickedState(1); });
    onCommand(32878, [this] { UnselectAllItems(); });
    for (const SortCommand& s : kSortCommands)
        onCommand(s.id, [this, code = s.code] { ApplySort(code); });
    // The views receive the keys before the browser does, so it has to filter their events to act
    // first.
    m_pCells->installEventFilter(this);
    m_pGrid->installEventFilter(this);
    // A double click opens the clip under the mouse (trim window, fixture
    // editor), whichever handler the clip commands installed.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_pCells), static_cast<QAbstractItemView*>(m_pGrid)})
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
            handleCommand({42769, 0});
        });
}

// Returning true keeps the key from the view. Space is taken in both views, the other keys only in
// the cells, so the grid keeps Qt's own table navigation.
bool CRepositoryView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == m_pCells || watched == m_pGrid)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space) {
            // Opens the clicked clip, as its double click does.
            handleCommand({33720, 0});
            return true;
        }
        if (watched == m_pCells && OnCellKey(key)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Home, End and the page keys only scroll; the arrows move the selection. A handled key returns
// true even when nothing moves.
bool CRepositoryView::OnCellKey(int key) {
    QScrollBar* bar = m_pCells->verticalScrollBar();
    // An unset grid size has no positive height, so 1 is the floor that keeps the next division
    // valid.
    const int cellHeight = std::max(1, m_pCells->gridSize().height());
    // A page is a whole number of cell rows: a viewport of 500 with cells of 120 scrolls by 480.
    const int page = cellHeight * (m_pCells->viewport()->height() / cellHeight);
    const int perRow = ItemsPerRow();
    switch (key) {
    case Qt::Key_Home: bar->setValue(0); return true;
    case Qt::Key_End: bar->setValue(bar->maximum()); return true;
    case Qt::Key_PageUp: bar->setValue(std::max(0, bar->value() - page)); return true;
    case Qt::Key_PageDown:
        bar->setValue(std::min(bar->maximum(), bar->value() + page));
        return true;
    case Qt::Key_Left: SelectOnly(std::max(0, FirstSelectedIndex() - 1)); return true;
    // With nothing selected this is -1 + 1, so the first cell is chosen.
    case Qt::Key_Right: SelectOnly(LastSelectedIndex() + 1); return true;
    case Qt::Key_Up:
        if (perRow > 0) SelectOnly(std::max(0, FirstSelectedIndex() - perRow));
        return true;
    case Qt::Key_Down:
        // Stops at the last cell: from cell 9 of 12 with 4 per row, 13 becomes 11.
        if (perRow > 0) SelectOnly(std::min(LastSelectedIndex() + perRow, ItemCount() - 1));
        return true;
    default: return false;
    }
}
