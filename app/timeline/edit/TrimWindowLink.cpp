/*
 * Keeps the installed opener and the last buffer passed to it.
 */
#include "app/timeline/edit/TrimWindowLink.h"

#include <utility>

namespace hx::tl {

namespace {
TrimWindowOpener& Opener() {
    static TrimWindowOpener opener;
    return opener;
}
const CComponent* g_pLastBuffer = nullptr;
}  // namespace

void SetTrimWindowOpener(TrimWindowOpener opener) {
    Opener() = std::move(opener);
}

bool OpenInTrimWindow(CComponent& buffer, bool play) {
    if (!Opener()) return false;
    // Noted before the opener runs, so it is already current during the call and stays so if that
    // returns false.
    g_pLastBuffer = &buffer;
    return Opener()(buffer, play);
}

const CComponent* LastTrimWindowBuffer() {
    return g_pLastBuffer;
}

}  // namespace hx::tl
