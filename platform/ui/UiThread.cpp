/*
 * Gets work run on the one thread that may touch widgets, by one of two routes picked anew at each
 * call: the event loop of the QCoreApplication if there is one, else a mutex-guarded queue shared
 * by the whole process. A caller that waits uses the same posting path and then sleeps on a
 * completion flag. Work in the shared queue runs in posting order, and only when it is drained.
 */
#include "platform/ui/UiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace hx {

namespace {

// mutex guards queue, haveThread and uiThread. haveThread is separate because a default thread id
// names no thread.
struct Fallback {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::condition_variable queued;
    bool haveThread = false;
    std::thread::id uiThread;
};

Fallback& fallback() {
    static Fallback* f = new Fallback;  // used from threads that may outlive statics
    return *f;
}

// The fallback's UI thread: the one that set it, else the first caller.
std::thread::id fallbackUiThread() {
    Fallback& f = fallback();
    std::lock_guard lock(f.mutex);
    if (!f.haveThread) {
        f.haveThread = true;
        f.uiThread = std::this_thread::get_id();
    }
    return f.uiThread;
}

}  // namespace

bool isUiThread() {
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == fallbackUiThread();
}

void setUiThread() {
    Fallback& f = fallback();
    std::lock_guard lock(f.mutex);
    f.haveThread = true;
    f.uiThread = std::this_thread::get_id();
}

void postToUiThread(std::function<void()> fn) {
    if (!fn) return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
        return;
    }
    Fallback& f = fallback();
    {
        std::lock_guard lock(f.mutex);
        f.queue.push_back(std::move(fn));
    }
    f.queued.notify_all();
}

bool runOnUiThread(std::function<void()> fn, int timeoutMs) {
    if (!fn) return true;
    // Needed against deadlock: a UI thread that queued fn and then waited would block the very
    // thread that has to run it.
    if (isUiThread()) {
        fn();
        return true;
    }
    // Shared with the queued call, which may run after a timed-out wait.
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    postToUiThread([fn = std::move(fn), done] {
        fn();
        {
            std::lock_guard lock(done->mutex);
            done->done = true;
        }
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    if (timeoutMs < 0) {
        // The predicate also covers work that finished before this wait began: done is already
        // true, so the call returns without sleeping.
        done->cv.wait(lock, [&] { return done->done; });
        return true;
    }
    return done->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return done->done; });
}

int drainUiQueue() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::sendPostedEvents();
    Fallback& f = fallback();
    int ran = 0;
    for (;;) {
        // Taken out under the lock but run without it, so fn may itself post here; such an item
        // runs in this same loop and is counted.
        std::function<void()> fn;
        {
            std::lock_guard lock(f.mutex);
            if (f.queue.empty()) break;
            fn = std::move(f.queue.front());
            f.queue.pop_front();
        }
        fn();
        ++ran;
    }
    return ran;
}

}  // namespace hx
