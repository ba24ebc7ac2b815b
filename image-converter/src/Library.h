// Library-wide state read by the instances (kept by the pool module).
#pragma once

namespace hx {
class Event;
}

namespace pixmill {

bool libraryInitialised();
int libraryGpuRequest();
int libraryGpuAnswer();
// True while the probe is held back and nobody has let it go yet.
bool libraryProbeHeld();
// The GPU answer without letting a held-back probe go; -1 when stop is set first.
int libraryAwaitGpuAnswer(hx::Event& stop);

}  // namespace pixmill
