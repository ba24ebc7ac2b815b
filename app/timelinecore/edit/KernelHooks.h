// Connects a clip editor to the play kernel: reloads after edits, clip
// rebinds, the play position, pauses and seeks, and the trim bindings of an
// in or out edit. kernel() is asked at every call (the program's kernel may
// come and go); without one nothing happens.
#pragma once

#include <functional>

class PlayKernel;

namespace hx::tl {
struct Hooks;

void InstallKernelHooks(Hooks& hooks, std::function<PlayKernel*()> kernel);

}  // namespace hx::tl
