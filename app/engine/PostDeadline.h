#pragma once
// A limit on how long the command posts of one thread wait for their workers.
// The output's video filler sets it to the end of the frame it is building:
// the clip sources it runs, stops and asks for pictures may be busy (a seek, a
// cue, a graph starting), and no one of them may hold the output back longer
// than that frame. A command cut short this way still runs when its worker
// gets to it (unless it borrows a clip or binding, as every timed-out post).

#include <cstdint>

class PostDeadline {
public:
    // Posts of this thread wait at most until untilNs (hx::hiresNowNs) while the
    // object lives; an enclosing deadline that ends sooner stays in force.
    explicit PostDeadline(int64_t untilNs);
    ~PostDeadline();
    PostDeadline(const PostDeadline&) = delete;
    PostDeadline& operator=(const PostDeadline&) = delete;

    // The wait a post of this thread may take instead of waitMs: waitMs itself
    // without a deadline (or for 0, no wait), else at most what is left of the
    // deadline, and never less than 1 ms. cut says whether it was shortened.
    static int WaitFor(int waitMs, bool* cut = nullptr);
    // Whether this thread works under a deadline now.
    static bool Active();

private:
    int64_t m_previous;
};
