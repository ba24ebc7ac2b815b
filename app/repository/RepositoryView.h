// The clip browser of one repository: its clips as a details grid (one row
// per clip, twenty columns) or as a wall of picture cells, selection, sizes,
// view modes, the grid's column layout kept in the repository, and the ways
// clips come in (imports, adds) and go (removal). The browser works on its
// own copy of the repository and hands it to the project by object id.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <string>
#include <vector>

#include "app/repository/RepositoryParts.h"
#include "common/model/Timeline.h"
#include "platform/ui/CommandBus.h"

class QTableView;
class QListView;
class QStackedWidget;
class QAbstractItemView;
class CThumbnail;
class CWaveForm;

// The rows of a browser: one per clip that has a view of its kind.
class RepositoryClipModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 20;
    static constexpr QRgb kMissingRow = 0xFF7F282E;  // RGB(127, 40, 46)

    struct Row {
        CComponentData header{};
        CThumbnail* thumb = nullptr;
        CWaveForm* wave = nullptr;
    };

    // gridKinds: only the kinds the grid shows (1, 2, 3, 4, 5, 9, 13);
    // otherwise every kind that has a clip view. thumbnails, waveforms: the
    // caches the rows' pictures and envelopes come from (none: no pictures).
    RepositoryClipModel(bool gridKinds, ThumbnailServer* thumbnails, WaveFormServer* waveforms,
                        QObject* parent = nullptr);
    ~RepositoryClipModel() override;
    void SetClips(CComponentList& clips);
    // Takes the clips' new fields in place when the same clips are shown in
    // the same order (the selection stays); false, and nothing changed,
    // otherwise.
    bool UpdateClips(CComponentList& clips);
    static bool GridShowsKind(int kind);
    static bool HasViewKind(int kind);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    const Row& RowAt(int row) const { return m_Rows[static_cast<size_t>(row)]; }
    // The cached picture and envelope of a row, asked for on first use.
    CThumbnail* Thumb(int row) const;
    CWaveForm* Wave(int row) const;
    ThumbnailServer* Thumbnails() const { return m_pThumbnails; }
    WaveFormServer* Waveforms() const { return m_pWaveforms; }
    static QString CellText(const CComponentData& h, int column);

private:
    void ReleaseRow(Row& r);
    void ReleaseAll();
    bool m_bGridKinds;
    ThumbnailServer* m_pThumbnails;
    WaveFormServer* m_pWaveforms;
    mutable std::vector<Row> m_Rows;
};

// Draws a picture cell: the clip's picture (or envelope for audio), its
// title, and how far a picture or envelope still being made has come.
class ClipCellDelegate : public QStyledItemDelegate {
public:
    explicit ClipCellDelegate(const RepositoryClipModel* model, QObject* parent)
        : QStyledItemDelegate(parent), m_pModel(model) {}
    void paint(QPainter* p, const QStyleOptionViewItem& opt,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override;

private:
    const RepositoryClipModel* m_pModel;
};

class CRepositoryView : public QWidget, public hx::CommandTarget {
    Q_OBJECT
public:
    // parts: the project, caches and windows the browser works with (see
    // RepositoryParts); all outlive the view.
    CRepositoryView(const CRepository* source, int openMode, QWidget* parent,
                    const hx::repo::RepositoryParts& parts = {});
    ~CRepositoryView() override;

    // Cell size by the "iThumbSize" setting (0 small ... 3 extra large).
    static QSize CellSize(int thumbSize);

    // Fetches the copy from the project; with rebuild refills. -1 without a project.
    int Reload(bool rebuild);
    int RefreshList();
    void SaveColumnLayout();
    int StoreWithColumns();
    void ResetSearchState();
    void ApplyThumbSize();
    void InvalidateItems();

    // Imports files into the repository (progress and Cancel for several
    // files), stores and refills once at the end. The number imported.
    int ImportFiles(const std::vector<std::string>& paths, bool append = false);
    int ImportFileAndRefresh(const char* path);
    int SendAppendByFilename(const char* path);
    void SplitClipsAtMarks(CComponentList* clips);

    void AddClips(CComponentList* clips);
    void RemoveClips(CComponentList* clips);
    void SyncScrollBar();
    int CollectClips(CComponentList* out, bool unselected);
    bool GetClickedClip(CComponent* out);

    // ---- clip exchange and selection services (the shown rows: the grid's
    // in list mode, the cells' otherwise). A row's state: 0 unselected, 1
    // selected, 2 clicked (selected and current).
    int SelectState(int row) const;
    void SetSelectState(int row, int state);
    int ItemCount() const;
    // Copies of every shown clip with its state; the number.
    int CollectAllItemClips(CComponentList* out);
    // Only row index selected, as the clicked one; -1 outside the rows.
    int SelectOnly(int index);
    int FirstSelectedIndex() const;
    int LastSelectedIndex() const;
    void UnselectAllItems();
    // The clicked row takes state (1 keeps it selected, 0 unselects it).
    void SetClickedState(int state);
    // Rows from clip a to clip b selected, all others not; a missing a ends
    // the range at the last row, a missing b starts it at the first.
    void SelectRange(ObjectId a, ObjectId b);
    // The clip's row becomes the clicked one (the old one stays selected);
    // its index, -1 for null or a clip not shown.
    int MarkClickedClip(const CComponent* clip);
    int ClickedIndex() const;
    // Rows of the listed clips selected; the others keep their state.
    void SelectClips(CComponentList* clips);
    // Scrolls the clicked row to the top (cells: once a row has filled).
    void ScrollToClicked();
    // The cached pictures of the listed clips' media are made again.
    void DropClipThumbnails(CComponentList* clips);
    // Cells in one full row; 0 while no row has filled.
    int ItemsPerRow() const;
    // Sorts the repository by a key (0 path, 1 name, 2 kind, 3 creation,
    // 4 in, 5 out, 6 duration, 7 reel, 9 timecode) and stores the order.
    void ApplySort(int code);
    // The clipboard's clips, moved to time 0, become new clips.
    void OnPaste();
    // The trim window's in point, duration and marks go into the clip.
    void OnUpdateFromTrimClip();

    int ListMode() const { return m_nListMode; }
    void SetListMode(int mode);
    QTableView* Grid() const { return m_pGrid; }
    QListView* Cells() const { return m_pCells; }
    RepositoryClipModel* GridModel() const { return m_pGridModel; }
    RepositoryClipModel* CellModel() const { return m_pCellModel; }
    CRepository m_Repository;
    int m_nOpenMode = 1;
    const hx::repo::RepositoryParts& Parts() const { return m_Parts; }
    // The project the browser fetches and stores its repository in (null:
    // none, the browser keeps its copy).
    CProject* Project() const { return m_Parts.project; }
    hx::repo::FixtureWindows* Fixtures() const { return m_Parts.fixtures; }
    hx::tl::TrimWindowLink* TrimWindow() const { return m_Parts.trim; }
    hx::tl::TimelineState* Timelines() const { return m_Parts.timelines; }

signals:
    // Repository-level commands go up to the tab view.
    void RepositoryCommand(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    hx::repo::RepositoryParts m_Parts;
    void InstallCommands();
    void InstallExchangeCommands();
    bool OnCellKey(int key);
    QAbstractItemView* ShownItems() const;
    RepositoryClipModel* ShownModel() const;
    int RowOf(ObjectId id) const;
    static bool RowSelected(const QAbstractItemView* view, int row);
    void ChooseAndImport(int id);
    void SelectWhere(const std::function<bool(const CComponentData&, bool)>& rule);
    void ApplyColumnWidths();
    void OnSectionResized();
    std::vector<ObjectId> SelectedIds() const;

    int m_nListMode = 0;
    int m_nLayoutThumbSize = -1;
    int m_nLastThumbMods = -1, m_nLastWaveMods = -1;
    bool m_bFilling = false;
    QStackedWidget* m_pStack = nullptr;
    QTableView* m_pGrid = nullptr;
    QListView* m_pCells = nullptr;
    RepositoryClipModel* m_pGridModel = nullptr;
    RepositoryClipModel* m_pCellModel = nullptr;
};
