/*
 * Turns a press and move on a browser's item views into a Qt drag of the selected clips. A filter
 * on each viewport arms on a left press over an item, holds back the moves until the drag distance
 * is reached, then sends the start-move command and runs the drag to its end. The drag's own data
 * is empty; it goes ahead only when the shared selected clip list holds something after the
 * command. An ignored drop puts the shared drag context back.
 */
#include "app/repository/RepositoryClipDrag.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QListView>
#include <QMouseEvent>
#include <QTableView>

#include "app/repository/RepositoryView.h"
#include "app/timeline/PasteFromRepository.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "platform/ui/CommandBus.h"

namespace {

constexpr int kStartMove = 32849;

class ClipDragFilter : public QObject {
public:
    ClipDragFilter(CRepositoryView* view, QAbstractItemView* items)
        : QObject(items), m_pView(view), m_pItems(items) {}

    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* m = static_cast<QMouseEvent*>(e);
            const QPoint at = m->position().toPoint();
            // A press on empty space does not arm, so the view's own sweep selection still works
            // there.
            m_bArmed = m->button() == Qt::LeftButton && m_pItems->indexAt(at).isValid();
            m_Press = at;
            return false;
        }
        if (e->type() == QEvent::MouseButtonRelease) {
            m_bArmed = false;
            return false;
        }
        if (e->type() != QEvent::MouseMove || !m_bArmed) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        // The release may have gone elsewhere, so a move without the left button disarms too.
        if (!(m->buttons() & Qt::LeftButton)) {
            m_bArmed = false;
            return false;
        }
        // Short of the drag distance the move is the drag's, not a sweep
        // that would select only the clips under it.
        if ((m->position().toPoint() - m_Press).manhattanLength() <
            QApplication::startDragDistance())
            return true;
        // Disarmed first, because QDrag::exec runs its own event loop and a later move must not
        // start a second drag.
        m_bArmed = false;
        Run();
        return true;
    }

private:
    void Run() {
        CComponentList selected;
        if (m_pView->CollectClips(&selected, false) <= 0) return;
        hx::CommandBus::instance().send(m_pView, kStartMove);
        if (hx::tl::SelectedClipList().GetSize() == 0) return;
        auto* drag = new QDrag(m_pItems->viewport());
        auto* data = new QMimeData();
        data->setData(QString::fromLatin1(kClipDragMimeType), QByteArray());
        drag->setMimeData(data);
        const Qt::DropAction done = ClipDragRunner()(*drag);
        drag->deleteLater();
        if (done != Qt::IgnoreAction) return;
        // Released where nothing takes clips: the timelines stop waiting.
        hx::tl::TimelineDragContext& ctx = hx::tl::DragContext();
        hx::tl::TimelineState* timelines = m_pView->Timelines();
        if (timelines && ctx.externalSource != 0 && timelines->editState == hx::tl::kEditMove)
            timelines->editState = hx::tl::kEditIdle;
        // Cleared after the test above, which needs the source to tell that a drag from outside
        // was pending.
        ctx.externalSource = 0;
    }

    CRepositoryView* m_pView;
    QAbstractItemView* m_pItems;
    QPoint m_Press;
    bool m_bArmed = false;
};

}  // namespace

std::function<Qt::DropAction(QDrag&)>& ClipDragRunner() {
    static std::function<Qt::DropAction(QDrag&)> runner = [](QDrag& d) {
        return d.exec(Qt::CopyAction);
    };
    return runner;
}

void InstallClipDrag(CRepositoryView& view) {
    for (QAbstractItemView* items : {static_cast<QAbstractItemView*>(view.Cells()),
                                     static_cast<QAbstractItemView*>(view.Grid())}) {
        if (!items) continue;
        // A press on one of several selected clips keeps them all selected,
        // so that they can be dragged together.
        items->setDragEnabled(true);
        // Mouse events of an item view arrive at its viewport, so the filter sits there; items
        // owns it and deletes it.
        items->viewport()->installEventFilter(new ClipDragFilter(&view, items));
    }
}
