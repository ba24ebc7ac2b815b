/*
 * Forwards to the two callbacks and notes the buffer before each call, so LastBuffer() names it
 * even when the callback returns false.
 */
#include "app/timelinecore/edit/TrimWindowLink.h"

namespace hx::tl {

bool TrimWindowLink::Open(CComponent& buffer, bool play, hx::CommandTarget* owner) {
    if (!opener) return false;
    m_pLastBuffer = &buffer;
    return opener(buffer, play, owner);
}

bool TrimWindowLink::Match(CComponent& buffer, int64_t seek, hx::CommandTarget* owner) {
    if (!matcher) return false;
    m_pLastBuffer = &buffer;
    return matcher(buffer, seek, owner);
}

}  // namespace hx::tl
