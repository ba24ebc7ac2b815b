// The scene-change detector the clip commands run to find mark points:
//   RECODE.BIN <media file> <marker file>
// writes one mark per scene change of the media's video into the marker
// file, which must lie beside the media. Exit status: 0 written, 2 bad
// arguments or a marker path that is not allowed, 3 the media has no video
// that decodes or the file cannot be written (nothing is left behind), 1
// stopped by SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <vector>

#include "tools/scene-markers/SceneDetect.h"

namespace {
std::atomic<bool> g_Stop{false};
extern "C" void OnStop(int) {
    g_Stop = true;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || !hx::scene::IsAllowedMarkerPath(argv[1], argv[2])) {
        std::fprintf(stderr, "usage: RECODE.BIN <media file> <marker file beside it>\n");
        return 2;
    }
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    std::vector<int64_t> changes;
    if (hx::scene::DetectSceneChanges(argv[1], {}, g_Stop, &changes) != 0) return g_Stop ? 1 : 3;
    if (g_Stop) return 1;
    return hx::scene::WriteSceneMarkerFile(argv[2], changes) == 0 ? 0 : 3;
}
