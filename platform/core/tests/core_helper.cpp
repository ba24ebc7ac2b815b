// Child program for the core tests (spawned through hx::Process).
//   core_helper args <file>            writes each argument + '\n' after a length line
//   core_helper exit <code>            exits with code
//   core_helper sleep <ms>             sleeps, exits 0
//   core_helper pwd <file>             writes the working folder
//   core_helper env <name> <file>      writes the value of an environment variable
//   core_helper lock <name> <readyfile> <ms>  holds a SingleInstanceLock, writes readyfile, sleeps
//   core_helper trylock <name>         exits 0 when the lock was acquired, 1 when not
//   core_helper shm-write <name> <size> <text>  opens existing memory, writes text at offset 0
//   core_helper shm-read <name>        prints the text at offset 0 to stdout
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/core/Clock.h"
#include "platform/core/SharedMemory.h"
#include "platform/core/SingleInstance.h"

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string cmd = argv[1];
    if (cmd == "args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::binary);
        out << (argc - 3) << '\n';
        for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
        return 0;
    }
    if (cmd == "exit" && argc >= 3) return std::atoi(argv[2]);
    if (cmd == "sleep" && argc >= 3) {
        hx::sleepMs(static_cast<uint32_t>(std::atoi(argv[2])));
        return 0;
    }
    if (cmd == "pwd" && argc >= 3) {
        char buf[4096];
        if (getcwd(buf, sizeof buf) == nullptr) return 2;
        std::ofstream(argv[2]) << buf;
        return 0;
    }
    if (cmd == "env" && argc >= 4) {
        const char* v = std::getenv(argv[2]);
        std::ofstream(argv[3]) << (v ? v : "<unset>");
        return 0;
    }
    if (cmd == "lock" && argc >= 5) {
        hx::SingleInstanceLock lock;
        if (!lock.acquire(argv[2])) return 1;
        std::ofstream(argv[3]) << "locked";
        hx::sleepMs(static_cast<uint32_t>(std::atoi(argv[4])));
        return 0;
    }
    if (cmd == "trylock" && argc >= 3) {
        hx::SingleInstanceLock lock;
        return lock.acquire(argv[2]) ? 0 : 1;
    }
    if (cmd == "shm-write" && argc >= 5) {
        hx::SharedMemory shm;
        if (!shm.open(argv[2], static_cast<size_t>(std::atol(argv[3])))) return 1;
        const size_t n = std::strlen(argv[4]);
        if (n + 1 > shm.size()) return 2;
        std::memcpy(shm.data(), argv[4], n + 1);
        return 0;
    }
    if (cmd == "shm-read" && argc >= 3) {
        hx::SharedMemory shm;
        if (!shm.open(argv[2], 0, true)) return 1;
        const char* p = static_cast<const char*>(shm.data());
        std::fwrite(p, 1, strnlen(p, shm.size()), stdout);
        return 0;
    }
    return 100;
}
