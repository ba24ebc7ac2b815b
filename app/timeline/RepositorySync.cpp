/*
 * Keeps two program-wide callbacks, one that refreshes the active repository and one that adds
 * clips to it. Setting one replaces the last, and setting an empty function turns its calls into
 * no-ops.
 */
#include "app/timeline/RepositorySync.h"

namespace {
std::function<void()>& activeSync() {
    static std::function<void()> sync;
    return sync;
}
std::function<void(CComponentList&)>& activeAdder() {
    static std::function<void(CComponentList&)> add;
    return add;
}
}  // namespace

void SetActiveRepositoryAdder(std::function<void(CComponentList&)> add) {
    activeAdder() = std::move(add);
}

bool AddToActiveRepository(CComponentList& clips) {
    if (!activeAdder()) return false;
    activeAdder()(clips);
    return true;
}

void SetActiveRepositorySync(std::function<void()> sync) {
    activeSync() = std::move(sync);
}

void SyncActiveRepository() {
    if (activeSync()) activeSync()();
}
