#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "tools/aux-common/tests/ToolTestSupport.h"
#include "tools/throughput-bench/BenchCore.h"

namespace {

const std::regex
    kLine(R"(Dim=(\d+)x(\d+)  FPS=([0-9.]+)  FT:([0-9.]+)ms  Band=([0-9.]+)MB  Err=(\d+)\n)");

std::smatch lineOf(const std::string& output) {
    std::smatch m;
    std::regex_search(output, m, kLine);
    return m;
}

}  // namespace

// The command line prints the result line of one test: CPU tests and, on a
// GPU engine (llvmpipe here), GPU tests without errors; without the GPU every
// pass of a GPU test is an error.
TEST(ThroughputBench, CommandLinePrintsTheResultLine) {
    struct Case {
        std::vector<std::string> args;
        int errors;
    };
    const Case cases[] = {
        {{"--test", "cpu-cpu", "--iter", "100", "--size", "720x576"}, 0},
        {{"--test", "yuy2-rgb32", "--iter", "20", "--size", "720x576"}, 0},
        {{"--test", "rgb32-yuy2", "--iter", "20", "--size", "720x576"}, 0},
        {{"--test", "cpu-gpu-r-cpu", "--iter", "20", "--size", "720x576"}, 0},
        {{"--test", "blur", "--iter", "10", "--size", "720x576", "--readback"}, 0},
        {{"--test", "cpu-gpu", "--iter", "10", "--size", "720x576", "--no-gpu"}, 10},
        {{"--test", "glow", "--iter", "7", "--size", "720x576", "--no-gpu"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const auto run = tooltest::runTool("ThroughputBench", c.args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const std::smatch m = lineOf(run.output);
        ASSERT_FALSE(m.empty()) << run.output;
        EXPECT_EQ(m[1], "720");
        EXPECT_EQ(m[2], "576");
        EXPECT_EQ(std::stoi(m[6]), c.errors) << run.output;
        // 4 bytes a pixel at the measured rate.
        EXPECT_NEAR(std::stod(m[5]), 720.0 * 576 * 4 * std::stod(m[3]) / 1e6,
                    0.01 + 1e-4 * std::stod(m[5]));
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--test", "warp"},
                                                {"--iter", "100"},
                                                {"--test", "cpu-cpu", "--size", "0x576"},
                                                {"--test", "cpu-cpu", "--iter", "-3"}}) {
        EXPECT_EQ(tooltest::runTool("ThroughputBench", bad).exitCode, 2) << bad[0];
    }
}

// A run the clock cannot see prints the bound its resolution gives, never
// an infinite rate.
TEST(ThroughputBench, RunBelowTheClockShowsABound) {
    BenchResult r;
    r.width = 720;
    r.height = 576;
    r.iterations = 100;
    r.frameBytes = 720 * 576 * 4;
    r.clockResolution = 1e-6;
    r.belowResolution = true;
    EXPECT_EQ(r.Line(), "Dim=720x576  FPS>100000000.000  FT<0.00ms  Band>165888000.00MB  Err=0");
    r.belowResolution = false;
    r.passSeconds = 0.5;
    EXPECT_EQ(r.Line(), "Dim=720x576  FPS=200.000  FT:5.00ms  Band=331.78MB  Err=0");
}

TEST(ThroughputBench, ChoicesAndTheSharedInstance) {
    EXPECT_EQ(IterationsOfChoice(8), 1000);
    EXPECT_EQ(IterationsOfChoice(11), 4000);
    EXPECT_EQ(IterationsOfChoice(12), 1000);
    EXPECT_EQ(FrameSizeOfChoice(2).width, 1920);
    EXPECT_EQ(FrameSizeOfChoice(9).width, 720);

    // The first test makes the instance; a later one at another size uses
    // it with buffers of its own size.
    ThroughputBench bench(true);
    const BenchResult small = bench.Run(BenchTest::CpuCpu, 3, 720, 576);
    ASSERT_TRUE(small.haveConverter);
    EXPECT_EQ(small.errors, 0);
    const BenchResult big = bench.Run(BenchTest::Rgb32ToYuy2, 2, 1920, 1080);
    EXPECT_EQ(big.errors, 0);
    EXPECT_EQ(big.frameBytes, 1920 * 1080 * 4);
    const BenchResult none = bench.Run(BenchTest::CpuCpu, 0, 64, 64);
    EXPECT_EQ(none.iterations, 100);
}
