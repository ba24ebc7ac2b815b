#include "app/timelinecore/edit/TrimWindowLink.h"

namespace hx::tl {

bool TrimWindowLink::Open(CComponent& buffer, bool play) {
    if (!opener) return false;
    m_pLastBuffer = &buffer;
    return opener(buffer, play);
}

}  // namespace hx::tl
