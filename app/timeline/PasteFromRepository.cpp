#include "app/timeline/PasteFromRepository.h"

#include <QDropEvent>
#include <QMimeData>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/GestureCommands.h"
#include "app/timeline/TimelineView.h"
#include "app/timelinecore/arrange/RepositoryPaste.h"
#include "app/timelinecore/edit/ClipLists.h"

using hx::tl::RepositoryPaste;

namespace {

// Runs step on an engine over the view's editor, with the selection the
// rows show and the project open now.
template <class Step>
void WithEngine(CTimelineView& v, Step step) {
    v.SyncSelectionToWorking();
    hx::tl::ClipEditor& e = v.Editor();
    e.SetProject(v.Project());
    RepositoryPaste engine(e);
    engine.setPlayRange = [&v](double lengthMs) {
        if (AppPlayKernel* k = v.Kernel()) k->SetPlayRange(0, lengthMs);
    };
    engine.markMissing = [&v](CComponentList& clips) { v.MarkMissingMediaClips(&clips); };
    step(engine);
    v.ApplySelectionFromWorking();
}

// Clips dragged in from a repository: the drag drives the view's own
// pointer handling, as if the clips had been picked up in the view.
class ClipDropFilter : public QObject {
public:
    explicit ClipDropFilter(CTimelineView* view) : QObject(view), m_pView(view) {}

    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: break;
        case QEvent::DragLeave:
            if (hx::tl::MovedClipList().GetCount() > 0) {
                CLockGuard g(hx::tl::MovedClipList().m_LockA, 0);
                hx::tl::MovedClipList().RemoveAll();
            }
            m_pView->InvalidateContent(m_pView->rect());
            return false;
        default: return false;
        }
        auto* d = static_cast<QDropEvent*>(e);
        if (!d->mimeData()->hasFormat(QString::fromLatin1(kClipDragMimeType)) ||
            hx::tl::DragContext().externalSource == 0)
            return false;
        d->setDropAction(Qt::CopyAction);
        d->accept();
        if (e->type() == QEvent::DragEnter) return true;
        // The view's own pointer handlers, called directly: while a drag
        // runs, Qt's drag takes every mouse event on its way to any widget,
        // so a pointer event made here would never reach the view.
        const QPoint at = d->position().toPoint();
        const KitPoint pt{at.x(), at.y()};
        unsigned keys = 0;
        if (d->modifiers() & Qt::ShiftModifier) keys |= kMkShift;
        if (d->modifiers() & Qt::ControlModifier) keys |= kMkControl;
        // The release goes where the last move went: a drag that is let go
        // at once reports the drop with no move there before it.
        m_pView->OnMouseMove(keys | kMkLButton, pt);
        if (e->type() == QEvent::Drop) m_pView->OnLButtonUp(keys, pt);
        return true;
    }

private:
    CTimelineView* m_pView;
};

}  // namespace

void InstallPasteFromRepository(CTimelineView& view) {
    CTimelineView* v = &view;
    view.setAcceptDrops(true);
    view.installEventFilter(new ClipDropFilter(v));
    view.onCommand(hx::tl::kCmdRepositoryStartMoveBegin, [v] {
        v->UnselectAllClips();
        WithEngine(*v, [](RepositoryPaste& p) { p.StartMoveBegin(); });
    });
    // Both end the gesture that brought the clips in from outside.
    view.onCommand(hx::tl::cmd::kPasteFromRepository, [v] {
        WithEngine(*v, [](RepositoryPaste& p) { p.PasteDropped(); });
        hx::tl::DragContext().externalSource = 0;
    });
    view.onCommand(hx::tl::kCmdCopyFromRepository, [v] {
        WithEngine(*v, [](RepositoryPaste& p) { p.CopyFromRepository(); });
        hx::tl::DragContext().externalSource = 0;
    });
}
