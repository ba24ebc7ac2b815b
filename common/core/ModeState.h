// A mode value shared by windows and threads (which gesture or tool runs),
// with the one thing a mode may hold outside itself: the release of what it
// bound elsewhere (clips tied in the play engine). Whoever stores another
// value ends the mode, and the release runs then, once, on the storing
// thread; so does ending the holder, a second hold, or the holder's end.
// A mode that binds nothing is a plain atomic value.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace hx {

class ModeState {
public:
    explicit ModeState(int value = 0) : m_Value(value) {}
    ModeState(const ModeState&) = delete;
    ModeState& operator=(const ModeState&) = delete;
    ~ModeState() { Release(); }

    int load() const { return m_Value.load(); }
    operator int() const { return load(); }
    // Another value than the held mode's lets its binding go.
    void store(int value);
    ModeState& operator=(int value) {
        store(value);
        return *this;
    }

    // Binds for mode on behalf of owner: a binding held before is released
    // first, then bind runs, then release is kept until the mode ends. A
    // mode no longer running binds nothing; one that ends while bind runs
    // releases at once.
    void Hold(int mode, const void* owner, const std::function<void()>& bind,
              std::function<void()> release);
    bool Holding() const;
    // Runs the held release now (nothing when none is held).
    void Release();
    // Ends the mode owner holds a binding for: the idle value is stored and
    // the binding released (nothing when owner holds none). For an owner
    // that goes (a window closed) or an edit that replaces what the mode
    // works on (a project opened, an undo).
    void EndHeldBy(const void* owner, int idle = 0);
    // The same whoever holds it.
    void EndHeld(int idle = 0);

private:
    // The release to run, taken out under the lock (run outside it).
    std::function<void()> TakeRelease();

    std::atomic<int> m_Value;
    std::atomic<bool> m_bHeld{false};
    mutable std::mutex m_Lock;
    int m_nHeldMode = 0;
    const void* m_pOwner = nullptr;
    std::function<void()> m_Release;
};

}  // namespace hx
