// Library-wide state read by the instances (kept by the pool module).
#pragma once

namespace pixmill {

bool libraryInitialised();
int libraryGpuRequest();
int libraryGpuAnswer();

}  // namespace pixmill
