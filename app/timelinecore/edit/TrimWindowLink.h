// The road from the timelines and the repository to the program's one trim
// window, which lives above them: the main frame owns the link over its trim
// window and hands it to the windows it makes; a test owns one over a fake.
// A caller hands over a clip buffer of its own and itself as the clip's
// owner; the trim window works on a copy and writes its result back into
// that buffer when the operator updates, then posts 33028
// "UpdateFromTrimClip" to that owner, which applies it to its clip. The
// owner is the window that holds the clip, whatever window is active then.
#pragma once

#include <cstdint>
#include <functional>

class CComponent;
namespace hx {
class CommandTarget;
}

namespace hx::tl {

// Opens buffer in the trim window for owner (load, show, fit the output, and
// play when play is set); false when there is no trim window.
using TrimWindowOpener =
    std::function<bool(CComponent& buffer, bool play, hx::CommandTarget* owner)>;
// Loads buffer into the trim window for owner and seeks it (100 ns): Match
// Frame. False when there is no trim window.
using TrimWindowMatcher =
    std::function<bool(CComponent& buffer, int64_t seek, hx::CommandTarget* owner)>;

class TrimWindowLink {
public:
    explicit TrimWindowLink(TrimWindowOpener opener = {}, TrimWindowMatcher matcher = {})
        : opener(std::move(opener)), matcher(std::move(matcher)) {}

    // Opens buffer through the opener; false without one.
    bool Open(CComponent& buffer, bool play, hx::CommandTarget* owner);
    // The buffer the trim window was last loaded with through Open or Match
    // (null before the first): a view applies 33028 only to its own buffer.
    const CComponent* LastBuffer() const { return m_pLastBuffer; }

    // Match Frame through the matcher; false without one.
    bool Match(CComponent& buffer, int64_t seek, hx::CommandTarget* owner);

    TrimWindowOpener opener;
    TrimWindowMatcher matcher;

private:
    const CComponent* m_pLastBuffer = nullptr;
};

// Opens through link; false without a link.
inline bool OpenInTrimWindow(TrimWindowLink* link, CComponent& buffer, bool play,
                             hx::CommandTarget* owner) {
    return link && link->Open(buffer, play, owner);
}

}  // namespace hx::tl
