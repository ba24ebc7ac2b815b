// The timelines tell the repository windows that clips were added, removed
// or replaced, so the active browser marks again which of its clips the
// timelines use. The repository window registers itself; without one the
// call does nothing. UI thread only.
#pragma once

#include <functional>

class CComponentList;

void SetActiveRepositorySync(std::function<void()> sync);
void SyncActiveRepository();

// Appends copies of clips to the active repository browser, which stores
// its repository; false (nothing done) without one.
void SetActiveRepositoryAdder(std::function<void(CComponentList&)> add);
bool AddToActiveRepository(CComponentList& clips);
