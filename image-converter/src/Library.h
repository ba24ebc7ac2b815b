// Library-wide state read by the instances (kept by the pool module).
#pragma once

#include <cstdint>

class CPixmill;

namespace hx {
class Event;
}

namespace pixmill {

bool libraryInitialised();
int libraryGpuRequest();
int libraryGpuAnswer();
// True while the probe is held back and nobody has let it go yet.
bool libraryProbeHeld();
// True when instances set their engines up on their first GPU command only
// (every GL the process could open draws on the CPU).
bool libraryLazyEngines();
// The GPU answer if the probe has given it, else 0; lets nothing go, waits for nothing.
int libraryGpuAnswerNow();
// The GPU answer without letting a held-back probe go; -1 when stop is set first.
int libraryAwaitGpuAnswer(hx::Event& stop);

// Kept by the instance module: the engine of an instance that draws into a
// window ends (an engine still being set up first done): its user let it go
// and may take the window down next.
void endWindowEngine(CPixmill& instance);

// Kept by the instance module: engine set-ups not begun are refused from now
// on, and those under way are waited for up to waitMs; how many still run.
int withdrawSetUps(uint32_t waitMs);
// A new start of the library admits set-ups again.
void reopenSetUps();

// Kept by the instance module: a picture the instance holds for its window
// until its engine is set up is dropped (the pool's user let it go).
void forgetHeldPicture(CPixmill& instance);

}  // namespace pixmill
