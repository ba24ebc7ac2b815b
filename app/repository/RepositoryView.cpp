/*
 * Shows a private copy of the project's repository in two views, picture cells and a column grid,
 * each fed by its own model holding copies of the clip headers. Imports, additions and removals
 * follow one path: fetch the project's repository into the copy, change it, store it back with the
 * column layout, refill the models. Without a project they change the copy and show it directly.
 * Pictures and waveforms are requested while painting and come from caches whose counters a timer
 * watches to trigger repaints. Selections leave the view as ids or clip copies.
 */
#include "app/repository/RepositoryView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/model/Project.h"
#include "app/media/MediaImport.h"
#include "app/repository/RepositoryCommandsUi.h"
#include "app/repository/RepositoryState.h"
#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "app/windows/LanguageText.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "common/core/Timecode.h"
#include "common/kit/FileChoosers.h"
#include "common/kit/KitTheme.h"
#include "common/settings/ConfigStore.h"
#include "platform/ui/Dialogs.h"

RepositorySearchState RepositorySearchStatus;
char RepositorySearchText[100] = {};

// currentMatch counts from 0, hence the + 1: 12 clips, currentMatch 0 and 3 matches give "012
// 01/03", and without matches the last two numbers are both 00. The text is cut to size,
// terminator included.
void FormatSearchStatus(const RepositorySearchState& s, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%03d    %02d/%02d", s.clipCount,
                  s.matchCount > 0 ? s.currentMatch + 1 : 0, s.matchCount);
}

void ResetTimelinePositions(CComponentList* clips) {
    if (!clips) return;
    CLockGuard g(clips->m_LockA, 0);
    for (int i = 0; i < clips->GetSize(); ++i) {
        CComponent* c = clips->GetAt(i);
        // Clips that start at or before 0 stay as they are, negative starts included.
        if (!c || c->header.timelineStart <= 0) continue;
        // The end must be moved before the start is cleared, as it needs the old start: 4000 to
        // 10000 becomes 0 to 6000. An end that lies before the start is held at 0.
        c->header.timelineEnd = std::max(0.0, c->header.timelineEnd - c->header.timelineStart);
        c->header.timelineStart = 0;
    }
}

namespace {

// Indexed by column like kTitles and CellText(), so a new column needs its place in all three and
// in centred(). Width 0 keeps columns 0 and 1 out of sight by default.
constexpr int kDefaultWidths[RepositoryClipModel::kColumns] = {
    0, 0, 220, 90, 90, 90, 60, 90, 240, 60, 60, 60, 90, 60, 90, 100, 60, 160, 300, 600};
const char* const kTitles[RepositoryClipModel::kColumns][2] = {
    {"", ""},
    {"Icon", "Icona"},
    {"Title", "Titolo"},
    {"Trim In", "Trim In"},
    {"Trim Out", "Trim Out"},
    {"Duration", "Durata"},
    {"Frames", "Fotogrammi"},
    {"File Duration", "Durata file"},
    {"Reel Name", "Nome bobina"},
    {"Used", "Usata"},
    {"Type", "Tipo"},
    {"FPS", "FPS"},
    {"Dim XY", "Dim XY"},
    {"AR", "AR"},
    {"Interl.", "Interl."},
    {"Bitrate", "Bitrate"},
    {"Depth", "Profondità"},
    {"Audio Type", "Tipo audio"},
    {"Notes", "Note"},
    {"File Path", "Percorso file"},
};

bool centred(int column) {
    return column == 1 || (column >= 3 && column <= 7) || (column >= 9 && column <= 14) ||
        column == 16;
}

// Formats a time as hh:mm:ss:ff by way of its frame number. At 25 frames per second, frame 1530 is
// 61 whole seconds and 5 frames, so "00:01:01:05". A rate below 1 is raised to 1 to keep the
// divisions valid.
QString timeText(double ms) {
    CTimecode tc;
    tc.SetMs(ms);
    const int64_t frames = tc.GetFrame();
    const int rate = std::max(1, tc.NominalRate());
    const int64_t secs = frames / rate;
    return QString::asprintf("%02d:%02d:%02d:%02d", static_cast<int>(secs / 3600),
                             static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                             static_cast<int>(frames % rate));
}

// The length of one frame at the rate CTimecode works with, for example 40 ms at 25 frames per
// second. Dividing milliseconds by it gives a frame number.
double frameMs() {
    CTimecode tc;
    tc.SetFrame(1);
    return tc.GetMs();
}

// The header's texts are fixed-size arrays; strnlen stops at the end of the array if there is no
// terminator, so a completely filled field is read within its bounds.
QString fieldText(const char* text, size_t size) {
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, size)));
}

}  // namespace

// ---- model --------------------------------------------------------------------

RepositoryClipModel::RepositoryClipModel(bool gridKinds, ThumbnailServer* thumbnails,
                                         WaveFormServer* waveforms, QObject* parent)
    : QAbstractTableModel(parent),
      m_bGridKinds(gridKinds),
      m_pThumbnails(thumbnails),
      m_pWaveforms(waveforms) {}

// The rows hold cache entries that are given back here, so both servers must still exist when the
// model is destroyed.
RepositoryClipModel::~RepositoryClipModel() {
    ReleaseAll();
}

// The kinds the grid lists, a subset of HasViewKind(): 6, 7 and 11 appear as cells but not in the
// grid. The two models can therefore differ in row count, and a row number of one must not be used
// with the other.
bool RepositoryClipModel::GridShowsKind(int kind) {
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 9:
    case 13: return true;
    default: return false;
    }
}

bool RepositoryClipModel::HasViewKind(int kind) {
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 11:
    case 13: return true;
    default: return false;
    }
}

// Gives the row's cache entries back. The servers get the address of the row's pointer, not its
// value; Thumb() and Wave() request a new entry when they find that pointer null.
void RepositoryClipModel::ReleaseRow(Row& r) {
    if (r.thumb && m_pThumbnails) m_pThumbnails->ReleaseThumbnail(&r.thumb);
    if (r.wave && m_pWaveforms) m_pWaveforms->ReleaseWaveForm(&r.wave);
}

void RepositoryClipModel::ReleaseAll() {
    for (Row& r : m_Rows) ReleaseRow(r);
}

// Refills the model with the clips of its kinds, copying each header so that painting needs
// neither the clip nor the lock. The cache entries must be released before the rows are cleared,
// since the rows hold the pointers to them. The model reset also drops the selection in the
// attached view.
void RepositoryClipModel::SetClips(CComponentList& clips) {
    beginResetModel();
    ReleaseAll();
    m_Rows.clear();
    {
        CLockGuard a(clips.m_LockA, 0);
        for (int i = 0; i < clips.GetSize(); ++i) {
            const CComponent* c = clips.GetAt(i);
            if (!c) continue;
            const int kind = c->header.kind;
            if (m_bGridKinds ? !GridShowsKind(kind) : !HasViewKind(kind)) continue;
            Row r;
            r.header = c->header;
            m_Rows.push_back(r);
        }
    }
    endResetModel();
}

// Refreshes the headers without a model reset, which preserves the selection. This works if the
// shown clips have the same ids in the same order as the rows; otherwise it returns false with no
// row touched, and the caller has to refill.
bool RepositoryClipModel::UpdateClips(CComponentList& clips) {
    std::vector<const CComponent*> shown;
    {
        // The lock is held until the headers are copied, because shown points at clips inside the
        // list.
        CLockGuard a(clips.m_LockA, 0);
        for (int i = 0; i < clips.GetSize(); ++i) {
            const CComponent* c = clips.GetAt(i);
            if (c && (m_bGridKinds ? GridShowsKind(c->header.kind) : HasViewKind(c->header.kind)))
                shown.push_back(c);
        }
        if (shown.size() != m_Rows.size()) return false;
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i]->header.id != m_Rows[i].header.id) return false;
        for (size_t i = 0; i < shown.size(); ++i) {
            Row& r = m_Rows[i];
            const CComponentData& h = shown[i]->header;
            // Another file or frame: the picture and envelope are asked for again.
            if (std::strncmp(h.mediaPath, r.header.mediaPath, sizeof h.mediaPath) != 0 ||
                h.mediaIn != r.header.mediaIn || h.kind != r.header.kind)
                ReleaseRow(r);
            r.header = h;
        }
    }
    // An empty model has no last row to name in the signal.
    if (!m_Rows.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(m_Rows.size()) - 1, kColumns - 1));
    return true;
}

int RepositoryClipModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_Rows.size());
}

int RepositoryClipModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QString RepositoryClipModel::CellText(const CComponentData& h, int column) {
    switch (column) {
    case 2: return fieldText(h.name, sizeof h.name);
    // Trim times count from the file's own timecode: with mediaTimecode 3600000, mediaIn 2000 and
    // mediaLength 5000 the two columns show 01:00:02:00 and 01:00:07:00.
    case 3: return timeText(h.mediaTimecode + h.mediaIn);
    case 4: return timeText(h.mediaLength + h.mediaIn + h.mediaTimecode);
    case 5: return timeText(h.mediaLength);
    // Whole frames, with the rest cut off: 1000 ms at 40 ms a frame gives "0025".
    case 6: return QString::asprintf("%04d", static_cast<int>(h.mediaLength / frameMs()));
    case 7: return timeText(h.fileDuration);
    case 8: return fieldText(h.reelName, sizeof h.reelName);
    case 9:
        return h.used ? QString::fromUtf8(Tr("Used", "Usata"))
                      : QString::fromUtf8(Tr("Unused", "Non usata"));
    case 10: {
        const QString path = fieldText(h.mediaPath, sizeof h.mediaPath);
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? path.mid(dot + 1) : QString();
    }
    case 11:
        // frameDuration counts units of which ten million make a second, so 400000 gives "25.00".
        // Testing for 0 first avoids the division and leaves the cell empty.
        if (h.frameDuration != 0 && 10000000.0 / h.frameDuration > 0)
            return QString::asprintf("%2.2f", 10000000.0 / h.frameDuration);
        return {};
    case 12:
        return h.width > 0 && h.height > 0 ? QString::asprintf("%d x %d", h.width, h.height)
                                           : QString();
    case 13:
        return h.aspectX && h.aspectY ? QString::asprintf("%d/%d", h.aspectX, h.aspectY)
                                      : QString();
    case 14:
        switch (h.fieldOrder) {
        case 0: return QStringLiteral("Progr.");
        case 1: return QStringLiteral("Field1");
        case 2: return QStringLiteral("Field2");
        default: return {};
        }
    case 15: return h.bitrate > 0 ? QString::number(h.bitrate) : QString();
    case 16: return h.depth > 0 ? QString::number(h.depth) : QString();
    case 17:
        // 48000 Hz with 2 channels and 16 bits reads "48.0 kHz,Channel 2,Bits 16".
        return h.audioChannels > 0
            ? QString::asprintf("%2.1f kHz,Channel %d,Bits %d", h.sampleRate / 1000.0,
                                h.audioChannels, h.audioBits)
            : QString();
    case 18: return fieldText(h.notes, sizeof h.notes);
    case 19: return fieldText(h.mediaPath, sizeof h.mediaPath);
    default: return {};
    }
}

QVariant RepositoryClipModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const CComponentData& h = m_Rows[static_cast<size_t>(index.row())].header;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return CellText(h, index.column());
    case Qt::TextAlignmentRole:
        return centred(index.column()) ? QVariant(Qt::AlignCenter)
                                       : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // A clip with missing media is tinted from Title to Notes; the icon and file path columns
        // keep the normal background.
        if (h.mediaMissing && index.column() >= 2 && index.column() <= 18)
            return QColor::fromRgb(kMissingRow);
        return QColor(40, 40, 46);
    case Qt::ForegroundRole: return QColor(245, 245, 245);
    default: return {};
    }
}

QVariant RepositoryClipModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || section < 0 || section >= kColumns) return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(Tr(kTitles[section][0], kTitles[section][1]));
    if (role == Qt::TextAlignmentRole && centred(section)) return QVariant(Qt::AlignCenter);
    return {};
}

// Asks the cache when a row is first painted, not when the model is filled, so rows that are never
// shown request nothing. The entry stays in the row; a null result, as before the server is
// initialised, is tried again at the next paint.
CThumbnail* RepositoryClipModel::Thumb(int row) const {
    Row& r = m_Rows[static_cast<size_t>(row)];
    if (!r.thumb && m_pThumbnails && m_pThumbnails->Initialised()) {
        // Rounds to the nearest frame: at 40 ms a frame, 1020 ms is 25.5 and becomes frame 26,
        // while 1019 ms becomes 25.
        const int64_t frame = static_cast<int64_t>(r.header.mediaIn / frameMs() + 0.5);
        r.thumb = m_pThumbnails->GetThumbnail(r.header.mediaPath, frame, r.header.kind,
                                              r.header.mediaMissing != 0);
    }
    return r.thumb;
}

// Works like Thumb(), but requests an entry just for audio clips whose media is present. For other
// rows the pointer stays null and paint() draws no envelope.
CWaveForm* RepositoryClipModel::Wave(int row) const {
    Row& r = m_Rows[static_cast<size_t>(row)];
    if (!r.wave && r.header.kind == kClipAudio && !r.header.mediaMissing && m_pWaveforms &&
        m_pWaveforms->Initialised())
        r.wave = m_pWaveforms->GetWaveForm(r.header.mediaPath, 0, r.header.kind);
    return r.wave;
}

// ---- picture cells -------------------------------------------------------------

QSize ClipCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The same sizes as the grid step set in ApplyThumbSize(), so items and grid agree.
    return CRepositoryView::CellSize(g_ConfigStore.mainConfig.iThumbSize);
}

// Draws from back to front: background, picture, envelope, note, title, frame. Its calls to
// Thumb() and Wave() are what starts the loading; the view's timer repaints once the caches have
// changed.
void ClipCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& opt,
                             const QModelIndex& index) const {
    const auto& row = m_pModel->RowAt(index.row());
    const QRect cell = opt.rect.adjusted(2, 2, -2, -2);
    const bool selected = opt.state & QStyle::State_Selected;
    p->save();
    p->fillRect(cell,
                row.header.mediaMissing ? QColor::fromRgb(RepositoryClipModel::kMissingRow)
                                        : QColor(40, 40, 46));
    const int textHeight = opt.fontMetrics.height() + 2;
    const QRect picture = cell.adjusted(4, 4, -4, -textHeight - 2);
    QString note;
    if (CThumbnail* t = m_pModel->Thumb(index.row())) {
        // Nothing drawn and a state below 3 count as still loading. From 3 on there is no note,
        // even if nothing was drawn.
        if (m_pModel->Thumbnails()->DrawThumbnail(t, p, picture, false) == 0 &&
            m_pModel->Thumbnails()->GetThumbnailState(t) < 3)
            note = QString::fromUtf8(Tr(" loading...", " caricamento..."));
    }
    // An unfinished waveform replaces the picture's loading note with its own progress.
    if (CWaveForm* w = m_pModel->Wave(index.row())) {
        if (m_pModel->Waveforms()->GetWaveFormState(w) < 3) {
            note =
                QString::fromUtf8(Tr("waveform %1%", "forma d'onda %1%")).arg(w->progress.load());
        } else {
            p->fillRect(picture, QColor(24, 24, 28));
            // DrawWaveForm() gets an area that starts at 0,0, so the painter is moved to the
            // picture. It must be moved back afterwards, or the title and frame would be drawn out
            // of place.
            p->translate(picture.topLeft());
            WaveDrawParams params;
            params.painter = p;
            params.area = QRect(0, 0, picture.width(), picture.height());
            params.range = params.area;
            // The floor of 0.04 s prevents a division by zero for a clip of length 0. A picture
            // 128 pixels wide over a 4000 ms clip gives 32 pixels per second, so the trimmed part,
            // starting at mediaIn, fills the width.
            const double seconds = std::max(0.04, row.header.mediaLength / 1000.0);
            params.pixelsPerSecond = static_cast<float>(picture.width() / seconds);
            params.startMs = static_cast<int64_t>(row.header.mediaIn);
            m_pModel->Waveforms()->DrawWaveForm(w, &params);
            p->translate(-picture.topLeft());
        }
    }
    if (!note.isEmpty()) {
        p->setPen(hx::kit::theme(ThemeColor::COLOR_GRAY_TEXT));
        p->drawText(picture, Qt::AlignCenter, note);
    }
    p->setPen(QColor(245, 245, 245));
    const QRect title(cell.left() + 4, cell.bottom() - textHeight, cell.width() - 8, textHeight);
    p->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                opt.fontMetrics.elidedText(RepositoryClipModel::CellText(row.header, 2),
                                           Qt::ElideRight, title.width()));
    p->setPen(QPen(selected ? hx::kit::theme(ThemeColor::COLOR_TIM_CURSOR) : QColor(70, 70, 80),
                   selected ? 2 : 1));
    p->drawRect(cell.adjusted(0, 0, -1, -1));
    p->restore();
}

// ---- the browser -----------------------------------------------------------------

bool CRepositoryView::RowSelected(const QAbstractItemView* view, int row) {
    // The cells show column 0 only, and a click selects just that index: the
    // row counts as selected by its first column (the grid selects whole rows).
    return view->selectionModel()->isSelected(view->model()->index(row, 0));
}

// Size 1 and unknown values share the default of 140 x 95, so an odd setting still gives a usable
// layout.
QSize CRepositoryView::CellSize(int thumbSize) {
    switch (thumbSize) {
    case 0: return {119, 82};
    case 2: return {175, 108};
    case 3: return {210, 129};
    default: return {140, 95};
    }
}

// Builds both views and shows one of them through the stack, so changing the mode needs no refill.
// A null source leaves the repository copy as constructed. The views must exist before
// RefreshList() at the end, which sets column widths, mode and cell size on them.
CRepositoryView::CRepositoryView(const CRepository* source, int openMode, QWidget* parent,
                                 const hx::repo::RepositoryParts& parts)
    : QWidget(parent), m_nOpenMode(openMode), m_Parts(parts) {
    if (source) m_Repository.CopyFrom(*source);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pStack = new QStackedWidget(this);
    layout->addWidget(m_pStack);

    m_pCellModel = new RepositoryClipModel(false, parts.thumbnails, parts.waveforms, this);
    m_pCells = new QListView(m_pStack);
    m_pCells->setModel(m_pCellModel);
    m_pCells->setViewMode(QListView::IconMode);
    m_pCells->setResizeMode(QListView::Adjust);
    m_pCells->setMovement(QListView::Static);
    m_pCells->setUniformItemSizes(true);
    m_pCells->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pCells->setSelectionRectVisible(true);
    m_pCells->setItemDelegate(new ClipCellDelegate(m_pCellModel, m_pCells));
    m_pCells->setStyleSheet(QStringLiteral("QListView { background: rgb(30, 30, 34); }"));
    m_pStack->addWidget(m_pCells);

    m_pGridModel = new RepositoryClipModel(true, parts.thumbnails, parts.waveforms, this);
    m_pGrid = new QTableView(m_pStack);
    m_pGrid->setModel(m_pGridModel);
    m_pGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pGrid->verticalHeader()->setDefaultSectionSize(32);
    m_pGrid->verticalHeader()->hide();
    m_pGrid->horizontalHeader()->setFixedHeight(28);
    // Lets the columns of width 0 close fully; a larger minimum would keep them open.
    m_pGrid->horizontalHeader()->setMinimumSectionSize(0);
    m_pGrid->setWordWrap(false);
    m_pStack->addWidget(m_pGrid);
    connect(m_pGrid->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { OnSectionResized(); });

    // Pictures and envelopes arrive from the cache workers: the UI thread
    // looks at the caches' counters and repaints; the workers never draw.
    auto* refresh = new QTimer(this);
    // Repaints when a counter differs from the last one seen, so an idle cache causes no drawing.
    // A null server counts as 0.
    connect(refresh, &QTimer::timeout, this, [this] {
        const int t = m_Parts.thumbnails ? m_Parts.thumbnails->ModCount() : 0;
        const int w = m_Parts.waveforms ? m_Parts.waveforms->ModCount() : 0;
        if (t != m_nLastThumbMods || w != m_nLastWaveMods) {
            m_nLastThumbMods = t;
            m_nLastWaveMods = w;
            InvalidateItems();
        }
    });
    refresh->start(280);
    InstallCommands();
    InstallExchangeCommands();
    hx::repo::InstallRepositoryCommands(*this);
    m_nListMode = m_Repository.header.savedListMode ? 1 : 0;
    RefreshList();
}

CRepositoryView::~CRepositoryView() = default;

void CRepositoryView::SetListMode(int mode) {
    m_nListMode = mode ? 1 : 0;
    m_pStack->setCurrentWidget(m_nListMode ? static_cast<QWidget*>(m_pGrid) : m_pCells);
}

// Replaces the working copy with the project's, so changes not yet stored are lost: callers must
// store before they reload. Without a project it returns -1 and skips the refill even if rebuild
// is set, which is why callers that support that case use RefreshList() directly.
int CRepositoryView::Reload(bool rebuild) {
    if (!m_Parts.project) return -1;
    m_Parts.project->FetchRepository(&m_Repository);
    m_nListMode = m_Repository.header.savedListMode ? 1 : 0;
    if (rebuild) RefreshList();
    return 0;
}

void CRepositoryView::ApplyColumnWidths() {
    const auto& h = m_Repository.header;
    for (int c = 0; c < RepositoryClipModel::kColumns; ++c)
        m_pGrid->setColumnWidth(c, h.columnCount > 0 ? h.columnWidths[c] : kDefaultWidths[c]);
}

// Fills both models from the working copy and applies widths, mode and cell size again. m_bFilling
// must cover the whole run: setting a width makes the header report a resize, and
// OnSectionResized() would otherwise store the repository in the middle of the filling.
int CRepositoryView::RefreshList() {
    m_bFilling = true;
    auto& h = m_Repository.header;
    // The arrays get the defaults but columnCount stays 0, so the defaults remain in force until
    // SaveColumnLayout() records the grid's own widths.
    if (h.columnCount == 0)
        for (int c = 0; c < RepositoryClipModel::kColumns; ++c) {
            h.columnWidths[c] = kDefaultWidths[c];
            h.columnOrder[c] = static_cast<uint8_t>(c);
            h.columnVisible[c] = 1;
        }
    RepositorySearchStatus.clipCount = m_Repository.clips.GetSize();
    m_pGridModel->SetClips(m_Repository.clips);
    m_pCellModel->SetClips(m_Repository.clips);
    ApplyColumnWidths();
    SetListMode(m_nListMode);
    ApplyThumbSize();
    m_bFilling = false;
    emit RepositoryCommand(33704);
    return 0;
}

// RefreshList() calls this on every refill, so an unchanged size returns before the costly layout
// pass.
void CRepositoryView::ApplyThumbSize() {
    const int size = g_ConfigStore.mainConfig.iThumbSize;
    if (size == m_nLayoutThumbSize) return;
    m_nLayoutThumbSize = size;
    m_pCells->setGridSize(CellSize(size));
    m_pCells->doItemsLayout();
}

void CRepositoryView::InvalidateItems() {
    m_pCells->viewport()->update();
    m_pGrid->viewport()->update();
}

// The mode is saved from either view, the widths just from the grid, so a store while the cells
// are shown keeps the widths saved earlier.
void CRepositoryView::SaveColumnLayout() {
    auto& h = m_Repository.header;
    h.savedListMode = static_cast<uint8_t>(m_nListMode);
    if (m_nListMode != 1) return;
    h.columnCount = RepositoryClipModel::kColumns;
    for (int c = 0; c < RepositoryClipModel::kColumns; ++c) {
        h.columnWidths[c] = m_pGrid->columnWidth(c);
        h.columnOrder[c] = static_cast<uint8_t>(c);
        h.columnVisible[c] = 1;
    }
}

int CRepositoryView::StoreWithColumns() {
    SaveColumnLayout();
    if (!m_Parts.project) return -1;
    m_Parts.project->StoreRepository(&m_Repository);
    return 0;
}

void CRepositoryView::OnSectionResized() {
    if (m_bFilling || m_nListMode != 1 || !m_Parts.project) return;
    // The widths live in the repository: they come back when it is opened again.
    StoreWithColumns();
}

// The counters are written before the signal, so a directly connected receiver already reads the
// new ones.
void CRepositoryView::ResetSearchState() {
    RepositorySearchStatus.matchCount = 0;
    RepositorySearchStatus.currentMatch = 0;
    RepositorySearchStatus.clipCount = m_Repository.clips.GetSize();
    emit RepositoryCommand(33704);
}

// Imports the files in order and returns how many succeeded. The project's repository is fetched
// first, so the store at the end does not overwrite changes made elsewhere. A refused file does
// not stop the others; the messages are collected and shown in one box after the list has been
// refilled.
int CRepositoryView::ImportFiles(const std::vector<std::string>& paths, bool append) {
    if (paths.empty()) return 0;
    if (m_Parts.project) Reload(false);
    std::unique_ptr<QProgressDialog> progress;
    if (paths.size() > 1) {
        progress = std::make_unique<QProgressDialog>(
            QString::fromUtf8(Tr("Importing media...", "Importazione dei media...")),
            QString::fromUtf8(Tr("Cancel", "Annulla")), 0, static_cast<int>(paths.size()),
            window());
        progress->setWindowTitle(QStringLiteral("DmxHalvex"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setValue(0);
        progress->show();
    }
    int imported = 0;
    std::string refused;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (progress) {
            progress->setLabelText(
                QString::fromUtf8(Tr("Importing %1 (%2 of %3)", "Importazione di %1 (%2 di %3)"))
                    .arg(
                        QString::fromStdString(std::filesystem::path(paths[i]).filename().string()))
                    .arg(i + 1)
                    .arg(paths.size()));
            progress->setValue(static_cast<int>(i));
            // The loop occupies the UI thread, so events are handled here to let the dialog
            // repaint and Cancel arrive. Breaking off keeps the files imported so far; they are
            // stored below as after a full run.
            QCoreApplication::processEvents();
            if (progress->wasCanceled()) break;
        }
        const ImportResult r = ImportMediaFile(&m_Repository, paths[i].c_str(), m_Parts.project,
                                               m_Parts.tools.waveExtract, append);
        if (r.status == 0)
            ++imported;
        else
            refused += r.message + "\n";
    }
    if (progress) progress->setValue(static_cast<int>(paths.size()));
    if (m_Parts.project) {
        StoreWithColumns();
        Reload(true);
    } else {
        RefreshList();
    }
    if (!refused.empty())
        hx::messageBox(this, refused, " Invalid Format File", hx::mb::OK | hx::mb::ICONWARNING);
    return imported;
}

// Returns 0 for any path that is not null, even if the file is refused; the message box of
// ImportFiles() reports that.
int CRepositoryView::ImportFileAndRefresh(const char* path) {
    if (!path) return -1;
    ImportFiles({path});
    return 0;
}

int CRepositoryView::SendAppendByFilename(const char* path) {
    // Paths of 260 bytes or more are refused, so an accepted one fits a 260-byte buffer with its
    // terminator.
    if (!path || std::strlen(path) >= 260) return -1;
    if (!m_Parts.project) return 0;
    ImportFiles({path}, true);
    return 0;
}

namespace {
// The object ids of a list's clips, read under its lock A.
std::vector<ObjectId> idsOf(CComponentList* clips) {
    std::vector<ObjectId> ids;
    if (!clips) return ids;
    CLockGuard a(clips->m_LockA, 0);
    for (int i = 0; i < clips->GetSize(); ++i)
        if (const CComponent* c = clips->GetAt(i)) ids.push_back(ObjectId{c->header.id});
    return ids;
}
}  // namespace

// Names the clips by id rather than by pointer, so the list need not hold the repository's own
// objects. The :: before the call selects the free function, as the plain name would find this
// method.
void CRepositoryView::SplitClipsAtMarks(CComponentList* clips) {
    const std::vector<ObjectId> ids = idsOf(clips);
    if (ids.empty()) return;
    ::SplitClipsAtMarks(&m_Repository, ids);
    if (m_Parts.project) StoreWithColumns();
    Reload(true);
}

void CRepositoryView::AddClips(CComponentList* clips) {
    if (!clips) return;
    CLockGuard a(clips->m_LockA, 0);
    if (clips->GetSize() == 0) return;
    if (m_Parts.project) Reload(false);
    for (int i = 0; i < clips->GetSize(); ++i) {
        const CComponent* c = clips->GetAt(i);
        // Clips with a link id or a link reference are passed over, so linked clips do not enter
        // the repository by this route.
        if (!c || c->header.linkId != 0 || c->header.linkRef != 0) continue;
        auto* copy = new CComponent();
        // CopyFrom() would replace the id too, so the one the new clip got at construction is
        // saved and put back. With a shared id, RemoveClips() would remove both clips when asked
        // for one.
        const ObjectId id = copy->header.id;
        copy->CopyFrom(*c);
        copy->header.id = id;
        m_Repository.clips.Add(copy);
    }
    if (m_Parts.project) {
        StoreWithColumns();
        Reload(true);
    } else {
        RefreshList();
    }
}

void CRepositoryView::RemoveClips(CComponentList* clips) {
    const std::vector<ObjectId> ids = idsOf(clips);
    if (ids.empty()) return;
    // The master first: edits stored since this copy was fetched (an import
    // from another route, the used marks) are kept.
    if (m_Parts.project) m_Parts.project->FetchRepository(&m_Repository);
    // RemoveAt() moves the following clips down one place, so the index advances only when nothing
    // was removed. Advancing every time would skip the clip after a removed one.
    for (int i = 0; i < m_Repository.clips.GetSize();) {
        const CComponent* c = m_Repository.clips.GetAt(i);
        if (c && std::find(ids.begin(), ids.end(), ObjectId{c->header.id}) != ids.end())
            m_Repository.clips.RemoveAt(i);
        else
            ++i;
    }
    if (m_Parts.project) {
        StoreWithColumns();
        Reload(true);
    } else {
        RefreshList();
    }
}

// Fetches the repository, renews its used marks, stores it and then shows it. It stores directly
// and not through StoreWithColumns(), so the saved mode and column widths go back as they were
// fetched.
void CRepositoryView::SyncScrollBar() {
    if (!m_Parts.project) return;
    m_Parts.project->FetchRepository(&m_Repository);
    m_Parts.project->MarkRepositoryClipsUsed(&m_Repository);
    m_Parts.project->StoreRepository(&m_Repository);
    // The rows take the new marks in place, so the selection survives the
    // timeline's edits; a changed clip list is filled again.
    const bool inPlace = m_pGridModel->UpdateClips(m_Repository.clips) &&
        m_pCellModel->UpdateClips(m_Repository.clips);
    // If the grid's update fails, the cells' update is not tried at all; the refill covers both
    // models, at the price of the selection.
    if (!inPlace) RefreshList();
    InvalidateItems();
}

// Reads the view that is currently shown, in row order. The other view has a selection of its own
// that is ignored here.
std::vector<ObjectId> CRepositoryView::SelectedIds() const {
    std::vector<ObjectId> ids;
    const bool grid = m_nListMode == 1;
    const RepositoryClipModel* model = grid ? m_pGridModel : m_pCellModel;
    QAbstractItemView* view = grid ? static_cast<QAbstractItemView*>(m_pGrid) : m_pCells;
    for (int r = 0; r < model->rowCount(); ++r)
        if (RowSelected(view, r)) ids.push_back(ObjectId{model->RowAt(r).header.id});
    return ids;
}

// Replaces the contents of out with copies of the selected clips, or of the others if unselected
// is true, and returns their number. The clips are looked up by id in the working copy, because a
// row holds no more than the header; an id that is not found there is skipped.
int CRepositoryView::CollectClips(CComponentList* out, bool unselected) {
    if (!out) return -1;
    const std::vector<ObjectId> selected = SelectedIds();
    const bool grid = m_nListMode == 1;
    const RepositoryClipModel* model = grid ? m_pGridModel : m_pCellModel;
    QAbstractItemView* view = grid ? static_cast<QAbstractItemView*>(m_pGrid) : m_pCells;
    const QModelIndex current = view->currentIndex();
    CLockGuard a(out->m_LockA, 0);
    out->RemoveAll();
    bool first = true;
    for (int r = 0; r < model->rowCount(); ++r) {
        const ObjectId id = model->RowAt(r).header.id;
        const bool isSelected = std::find(selected.begin(), selected.end(), id) != selected.end();
        if (isSelected == unselected) continue;
        const CComponent* c = m_Repository.clips.FindById(id);
        if (!c) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        // The grid's first selected row, the cells' current cell, is the clicked one.
        const bool clicked = isSelected && (grid ? first : current.row() == r);
        // 2 marks the clicked clip, 1 the other selected ones, 0 the unselected. With grid rows 3
        // and 5 selected, row 3 gets 2 and row 5 gets 1; in the cells, with row 5 current, it is
        // the other way round.
        copy->selection = isSelected ? (clicked ? 2 : 1) : 0;
        if (isSelected) first = false;
        out->Add(copy);
    }
    return out->GetSize();
}

// Looks for the copy that CollectClips() marked with 2. In the cells there may be none although
// clips are selected, if the current cell is not among them; out is then left untouched.
bool CRepositoryView::GetClickedClip(CComponent* out) {
    if (!out) return false;
    CComponentList selected;
    CollectClips(&selected, false);
    for (int i = 0; i < selected.GetSize(); ++i) {
        if (selected.GetAt(i)->selection == 2) {
            out->CopyFrom(*selected.GetAt(i));
            return true;
        }
    }
    return false;
}

// Applies the rule to both views, so the selection also fits after a change of mode. The second
// argument is the row's state in the view being handled. The new selection is built completely
// before it replaces the old one, so an inverting rule reads the state from before the command.
void CRepositoryView::SelectWhere(const std::function<bool(const CComponentData&, bool)>& rule) {
    for (auto [view, model] :
         {std::pair<QAbstractItemView*, RepositoryClipModel*>{m_pGrid, m_pGridModel},
          {m_pCells, m_pCellModel}}) {
        QItemSelection selection;
        for (int r = 0; r < model->rowCount(); ++r) {
            const bool was = RowSelected(view, r);
            if (rule(model->RowAt(r).header, was))
                selection.select(model->index(r, 0),
                                 model->index(r, RepositoryClipModel::kColumns - 1));
        }
        view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    InvalidateItems();
}

// The command id picks the start folder: 32888 the project's, 32889 sPrefDir, and 32895 sSystemDir
// if Ctrl is held, otherwise none.
void CRepositoryView::ChooseAndImport(int id) {
    if (!m_Parts.project) return;
    char folder[260] = {};
    if (id == 32888) {
        m_Parts.project->GetAvInFolder(folder);
    } else if (id == 32889) {
        std::snprintf(folder, sizeof folder, "%s", g_ConfigStore.mainConfig.sPrefDir);
    } else if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
        std::snprintf(folder, sizeof folder, "%s", g_ConfigStore.mainConfig.sSystemDir);
    }
    const std::vector<std::string> chosen = ChooseFilesOfKind(
        this, CXFileDialog::kAllMedia, Tr("Add media files", "Aggiungi file multimediali"), folder);
    update();
    if (chosen.empty()) return;
    // Remembers the folder of the first chosen file, which the next 32895 with Ctrl held starts
    // from.
    if (id == 32895) {
        const std::string first =
            std::filesystem::path(chosen.front()).parent_path().string() + "/";
        std::snprintf(g_ConfigStore.mainConfig.sSystemDir,
                      sizeof g_ConfigStore.mainConfig.sSystemDir, "%s", first.c_str());
    }
    ImportFiles(chosen);
}

void CRepositoryView::InstallCommands() {
    for (int id : {32888, 32889, 32895}) onCommand(id, [this, id] { ChooseAndImport(id); });
    // The selection commands also end whatever drag was under way.
    auto selectAndEndDrag = [this](bool (*rule)(const CComponentData&, bool)) {
        return [this, rule] {
            SelectWhere(rule);
            hx::tl::DragContext() = hx::tl::TimelineDragContext{};
            if (m_Parts.timelines) m_Parts.timelines->editState = 0;
        };
    };
    onCommand(57642, selectAndEndDrag([](const CComponentData&, bool) { return true; }));
    onCommand(33383, selectAndEndDrag([](const CComponentData& h, bool) { return h.used != 0; }));
    onCommand(33385, selectAndEndDrag([](const CComponentData& h, bool) { return h.used == 0; }));
    onCommand(33387, selectAndEndDrag([](const CComponentData&, bool was) { return !was; }));
    onCommand(33193, [this] {
        SelectWhere([](const CComponentData& h, bool) { return h.mediaMissing != 0; });
    });
    // The position in this array is the iThumbSize that CellSize() expects: 33839 stands for 3 and
    // gives 210 x 129.
    const int sizes[] = {33087, 33088, 33089, 33839};
    for (int i = 0; i < 4; ++i)
        onCommand(sizes[i], [this, i] {
            g_ConfigStore.mainConfig.iThumbSize = i;
            Reload(true);
            // Needed without a project, when Reload() returns early; after a full reload the size
            // is already applied and this returns at once.
            ApplyThumbSize();
        });
    // Commands 33090 to 33093 set view modes 0 to 3, of which 2 and 3 show the grid.
    for (int i = 0; i < 4; ++i)
        onCommand(33090 + i, [this, i] {
            g_ConfigStore.mainConfig.iViewMode = i;
            // Must be set before the store: SaveColumnLayout() writes it into the header and
            // Reload() reads it back from there, so a later assignment would bring the former mode
            // back.
            m_nListMode = i >= 2 ? 1 : 0;
            if (m_Parts.project) StoreWithColumns();
            Reload(true);
            SetListMode(i >= 2 ? 1 : 0);
        });
    onCommand(33555, [this] {
        if (m_Parts.project) StoreWithColumns();
    });
    onCommand(33719, [this] {
        // Refresh selected waveform: the envelope files go and are built again.
        CComponentList selected;
        CollectClips(&selected, false);
        for (int i = 0; i < selected.GetSize(); ++i)
            if (m_Parts.waveforms)
                m_Parts.waveforms->RemoveFile(selected.GetAt(i)->header.mediaPath, true);
        InvalidateItems();
    });
    // These commands are not carried out here but passed on through the signal.
    for (int id : {32868, 32793, 32862, 32863, 32794, 32796})
        onCommand(id, [this, id] { emit RepositoryCommand(id); });
}

void CRepositoryView::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

// Addresses that are not local files are dropped from the list. If none remains the drop is not
// accepted, although dragEnterEvent() lets in anything with addresses.
void CRepositoryView::dropEvent(QDropEvent* e) {
    std::vector<std::string> paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    if (paths.empty()) return;
    e->acceptProposedAction();
    ImportFiles(paths);
}

#include "moc_RepositoryView.cpp"
