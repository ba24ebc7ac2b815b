// Child of the save-interruption test: opens the project, stamps every file
// of its set with a generation, and saves it, killing itself with SIGKILL
// at the given step of the save. Exits 0 when the save ended before that
// step came.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/model/Project.h"
#include "app/model/ProjectFileIo.h"

namespace {
int g_killAt = 0;
void KillAtStep(int step) {
    if (step == g_killAt) std::raise(SIGKILL);
}
void Stamp(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const char* path = argv[1];
    g_killAt = std::atoi(argv[2]);
    const int generation = std::atoi(argv[3]);
    CProject project({}, KillAtStep);
    if (project.Open(path) != 0) {
        std::fprintf(stderr, "open: %s\n", project.GetLastError().c_str());
        return 2;
    }
    const std::string text = "generation " + std::to_string(generation);
    for (CTimeline* t : project.m_pTimelines->RawArray())
        Stamp(t->header.notes, sizeof t->header.notes, text);
    for (CRepository* r : project.m_pRepositories->RawArray())
        Stamp(r->header.notes, sizeof r->header.notes, text);
    project.m_Header.m_nActiveTimelineTab = generation;
    if (project.Save(path) != 0) {
        std::fprintf(stderr, "save: %s\n", project.GetLastError().c_str());
        return 3;
    }
    return 0;
}
