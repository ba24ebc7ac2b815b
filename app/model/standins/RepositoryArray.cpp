// Stand-in (see RepositoryArray.h).
#include "app/model/standins/RepositoryArray.h"

#include <vector>

#include "common/model/Timeline.h"

void FreeRepositoryArray(CRepositoryList* list) {
    if (!list) return;
    // The pointers are swapped out under the lock and deleted after its release, so the list is
    // already empty by then.
    std::vector<CRepository*> old;
    {
        CLockGuard g(list->m_LockB, 0);
        old.swap(list->RawArray());
    }
    for (CRepository* r : old) delete r;
    list->IncrementModCount();
}
