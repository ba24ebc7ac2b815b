// A child for the runner's tests: "exit N", "line N" (N characters and a line
// feed), "silent", "pause MS" (a line, MS of silence, a line), "forever" (a
// line every 50 ms), "status" (two lines ended by a carriage return alone, as
// ffmpeg's status lines, then silence), "args ..." (each argument in brackets on its own line),
// "channel" (a line on its output, two on descriptor 3).
// Its sleeps are the behaviour under test (silence between lines, a child
// that runs until it is killed), not waits of the tests.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "exit") {
        std::printf("exiting\n");
        return argc > 2 ? std::atoi(argv[2]) : 0;
    }
    if (mode == "line") {
        const std::string line(static_cast<size_t>(std::atoi(argv[2])), 'x');
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    if (mode == "silent") {
        ::sleep(60);
        return 0;
    }
    if (mode == "pause") {
        std::printf("first\n");
        std::fflush(stdout);
        ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
        std::fprintf(stderr, "second\n");
        return 0;
    }
    if (mode == "forever") {
        for (;;) {
            std::printf("tick\n");
            std::fflush(stdout);
            ::usleep(50000);
        }
    }
    if (mode == "status") {
        std::printf("frame=    1 time=00:00:01.00 x\rframe=    2 time=00:00:02.00 x\r");
        std::fflush(stdout);
        ::sleep(60);
        return 0;
    }
    if (mode == "channel") {
        std::printf("log\n");
        std::fflush(stdout);
        const char lines[] = "out_time_us=1000000\nprogress=continue\n";
        return ::write(3, lines, sizeof lines - 1) == sizeof lines - 1 ? 0 : 1;
    }
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
        return 0;
    }
    return 2;
}
