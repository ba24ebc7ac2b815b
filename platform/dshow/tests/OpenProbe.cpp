// Renders one media file in a fresh process and reports what that cost, so a
// test can see the peak memory of an open apart from everything else it ran.
// Output: "open: <HRESULT in hex> <growth of the peak resident size in KB>".
#include <sys/resource.h>

#include <cstdio>

#include "platform/dshow/FilterServer.h"

namespace {
long peakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <media file>\n", argv[0]);
        return 2;
    }
    hx::ComPtr<IGraphBuilder> graph;
    if (FAILED(hx::createInstance(CLSID_FilterGraph, graph))) return 3;
    const long before = peakKb();
    const HRESULT hr = graph->RenderFile(hx::toWide(argv[1]).c_str(), nullptr);
    const long after = peakKb();
    std::printf("open: %08X %ld\n", static_cast<unsigned>(hr), after - before);
    return 0;
}
