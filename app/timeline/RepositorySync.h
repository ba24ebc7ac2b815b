// The timelines tell the repository windows that clips were added, removed
// or replaced, so the active browser marks again which of its clips the
// timelines use. The repository window registers itself; without one the
// call does nothing. UI thread only.
#pragma once

#include <functional>

void SetActiveRepositorySync(std::function<void()> sync);
void SyncActiveRepository();
