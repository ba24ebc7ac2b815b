/*
 * Builds and fills the two-column source list and runs the network search behind it on a caller's
 * thread. A process-wide flag under a mutex is set before that thread starts and cleared by the
 * worker, or by the starter when the thread fails to start. The worker doesn't touch widgets
 * itself: it queues both callbacks to the receiver's thread.
 */
#include "platform/devices/ndi/NdiSourceList.h"

#include <mutex>
#include <utility>

#include <QHeaderView>
#include <QMetaObject>
#include <QPointer>
#include <QTreeWidget>

namespace {

// One search at a time in the process, whichever dialog started it.
std::mutex g_searchLock;
bool g_searchRunning = false;

void EndSearchMark() {
    std::lock_guard<std::mutex> lock(g_searchLock);
    g_searchRunning = false;
}

void Post(const QPointer<QObject>& receiver, std::function<void()> work) {
    QObject* r = receiver.data();
    if (!r) return;
    QMetaObject::invokeMethod(
        r,
        [receiver, work = std::move(work)] {
            if (receiver) work();
        },
        Qt::QueuedConnection);
}

}  // namespace

QTreeWidget* MakeNdiSourceList(QWidget* parent, const QString& number, const QString& name) {
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(2);
    list->setHeaderLabels({number, name});
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(true);
    list->setMinimumHeight(list->fontMetrics().height() * 8);
    return list;
}

void FillNdiSourceList(QTreeWidget* list, const std::vector<NdiFoundSource>& found) {
    list->clear();
    for (size_t i = 0; i < found.size(); ++i) {
        auto* item = new QTreeWidgetItem(list);
        // Numbers count from 0, so number 0 is shown as 1.
        item->setText(0, QString::number(found[i].number + 1));
        item->setText(1, QString::fromStdString(found[i].name));
        // The index into found, not the shown number: found[1] with number 3 shows 4 but stores 1.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
}

NdiSearchStart StartNdiSourceSearch(hx::Thread& thread, QObject* receiver, uint32_t searchMs,
                                    NdiSearchCalls calls) {
    {
        // Test and set share one lock, so of two simultaneous callers just one gets past.
        std::lock_guard<std::mutex> lock(g_searchLock);
        if (g_searchRunning) return NdiSearchStart::Busy;
        g_searchRunning = true;
    }
    thread.join(0);
    QPointer<QObject> self(receiver);
    const bool started = thread.start(
        [self, searchMs, calls = std::move(calls)](hx::Event& stop) {
            std::vector<NdiFoundSource> found;
            const bool searched = SearchNdiSources(searchMs, stop, &found, [&] {
                Post(self, [busy = calls.busy] {
                    for (QWidget* w : busy) w->setEnabled(false);
                });
            });
            // Cleared before ended is posted, so that callback can start the next search without
            // meeting this one's mark as Busy.
            EndSearchMark();
            if (calls.ended)
                Post(self, [ended = calls.ended, searched, found = std::move(found)] {
                    ended(searched, found);
                });
        },
        "ndi-search");
    if (started) return NdiSearchStart::Started;
    // No worker will clear the mark here; left set, it would make later starts return Busy.
    EndSearchMark();
    return NdiSearchStart::Failed;
}

bool NdiSourceSearchRunning() {
    std::lock_guard<std::mutex> lock(g_searchLock);
    return g_searchRunning;
}
