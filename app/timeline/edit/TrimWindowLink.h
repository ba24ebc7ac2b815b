// The road from the timelines and the repository to the program's one trim
// window, which lives above them: the window installs an opener here when it
// is created, and the callers go through it. A caller hands over a clip
// buffer of its own; the trim window works on a copy and writes its result
// back into that buffer when the operator updates, then posts 33028
// "UpdateFromTrimClip" to its owner, which routes it to the active view.
#pragma once

#include <functional>

class CComponent;

namespace hx::tl {

// Opens buffer in the trim window (load, show, fit the output, and play when
// play is set); false when there is no trim window.
using TrimWindowOpener = std::function<bool(CComponent& buffer, bool play)>;
void SetTrimWindowOpener(TrimWindowOpener opener);
bool OpenInTrimWindow(CComponent& buffer, bool play);
// The buffer the trim window was last opened on through OpenInTrimWindow
// (null before the first): a view applies 33028 only to its own buffer.
const CComponent* LastTrimWindowBuffer();

}  // namespace hx::tl
