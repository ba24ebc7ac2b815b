// hx::raiseThreadPriority: asks the system to run the calling thread ahead
// of ordinary work, for threads that keep a deadline (an output's frame
// clock) and do little on each wake-up. A fixed low real-time priority when
// the system grants it, else a higher nice value, else nothing: the thread
// then keeps its pace only as well as a loaded machine lets it. Threads it
// starts afterwards run at the ordinary priority.
#pragma once

namespace hx {

enum class ThreadPriority {
    Unchanged,  // refused: the thread runs as it did
    Nice,  // ahead of ordinary threads, still time-shared
    RealTime,  // scheduled first, at a low real-time priority
};

ThreadPriority raiseThreadPriority();

}  // namespace hx
