#include "app/timeline/RepositorySync.h"

namespace {
std::function<void()>& activeSync() {
    static std::function<void()> sync;
    return sync;
}
}  // namespace

void SetActiveRepositorySync(std::function<void()> sync) {
    activeSync() = std::move(sync);
}

void SyncActiveRepository() {
    if (activeSync()) activeSync()();
}
