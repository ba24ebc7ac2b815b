// ThroughputBench: measures how fast the image converter moves and processes
// frames. Without arguments it opens its window; with --test it runs one
// test and prints the result line:
//   ThroughputBench --test <name> [--iter N] [--size WxH] [--readback] [--no-gpu]
// Test names: cpu-cpu, cpu-gpu-r-cpu, cpu-gpu-cpu, cpu-gpu-r, gpu-cpu,
// cpu-gpu, yuy2-rgb32, rgb32-yuy2, pip, swapxy, procamp, glow, bokeh, blur.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/aux-common/ToolSupport.h"
#include "tools/throughput-bench/BenchCore.h"
#include "tools/throughput-bench/BenchDialog.h"

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "ThroughputBench: %s\n", why);
    std::fprintf(stderr,
                 "usage: ThroughputBench --test <name> [--iter N] [--size WxH] [--readback] "
                 "[--no-gpu]\n");
    return 2;
}

int runCommandLine(int argc, char** argv) {
    std::optional<BenchTest> test;
    int iterations = 1000, width = 1920, height = 1080;
    bool readBack = false, gpu = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--test" && hasValue) {
            test = BenchTestByName(argv[++i]);
            if (!test) return usage("unknown test");
        } else if (a == "--iter" && hasValue) {
            iterations = std::atoi(argv[++i]);
            if (iterations <= 0 || iterations > 1000000) return usage("bad iteration count");
        } else if (a == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 ||
                height <= 0 || width > 16384 || height > 16384 || width % 2 != 0)
                return usage("bad frame size");
        } else if (a == "--readback") {
            readBack = true;
        } else if (a == "--no-gpu") {
            gpu = false;
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    if (!test) return usage("no test named");
    ThroughputBench bench(gpu);
    const BenchResult r = bench.Run(*test, iterations, width, height, readBack);
    std::printf("%s\n", r.Line().c_str());
    std::printf("setup=%.3fms passes=%.3fms converter=%s\n", r.setupSeconds * 1000.0,
                r.passSeconds * 1000.0, r.haveConverter ? "yes" : "no");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) return runCommandLine(argc, argv);
    QApplication app(argc, argv);
    hx::tool::SelectToolLanguage();
    ThroughputBench bench(true);
    BenchDialog dialog(&bench);
    dialog.exec();
    return 0;
}
