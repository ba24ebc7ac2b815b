// Child program for the settings-store tests. Uses the store named by
// $HALVEX_REGISTRY (SettingsStore::instance()).
//   registry_helper set-dword <key> <name> <value>
//   registry_helper get-dword <key> <name>     prints the value; exit 1 when missing
//   registry_helper get-string <key> <name>    prints the value; exit 1 when missing
//   registry_helper loop <key> <values>        rewrites <values> DWORDs + a blob with one generation number, forever
//   registry_helper count <key> <n>            writes n values one transaction each; exit 1 on any failure
//   registry_helper hold <seconds>             holds the store's write lock (BEGIN EXCLUSIVE), prints
//                                              "held" and ends when told to (SIGTERM), when killed, or
//                                              after <seconds> at most (a test that hung)
//   registry_helper hold-all <seconds>         holds the store whole (exclusive locking mode): not
//                                              even a read gets through; as hold otherwise
#include <sqlite3.h>

#include <csignal>
#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/SettingsStore.h"

namespace {
// Another program holding the settings file, as the sqlite3 shell does with
// BEGIN EXCLUSIVE; whole, as one in exclusive locking mode does once it
// wrote (readers of a WAL file then find no shared index to read by).
int hold(int seconds, bool whole) {
    sqlite3* db = nullptr;
    const char* take = whole ? "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                               "CREATE TABLE IF NOT EXISTS held_by_test(x); "
                               "INSERT INTO held_by_test VALUES(1)"
                             : "BEGIN EXCLUSIVE";
    if (sqlite3_open(hx::SettingsStore::defaultPath().c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, take, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot hold: %s\n", sqlite3_errmsg(db));
        return 2;
    }
    // Held until the test ends it; the limit only ends a holder whose test
    // hung.
    sigset_t end;
    sigemptyset(&end);
    sigaddset(&end, SIGTERM);
    sigaddset(&end, SIGINT);
    sigprocmask(SIG_BLOCK, &end, nullptr);
    std::printf("held\n");
    std::fflush(stdout);
    const timespec limit{seconds, 0};
    sigtimedwait(&end, nullptr, &limit);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "hold") return hold(std::atoi(argv[2]), false);
    if (argc == 3 && std::string(argv[1]) == "hold-all") return hold(std::atoi(argv[2]), true);
    if (argc < 4) return 100;
    const std::string cmd = argv[1];
    hx::SettingsStore& store = hx::SettingsStore::instance();
    if (cmd == "set-dword" && argc >= 5)
        return store.setDword(argv[2], argv[3],
                              static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)))
            ? 0
            : 2;
    if (cmd == "get-dword") {
        const auto v = store.getDword(argv[2], argv[3]);
        if (!v) return 1;
        std::printf("%u", *v);
        return 0;
    }
    if (cmd == "get-string") {
        const auto v = store.getString(argv[2], argv[3]);
        if (!v) return 1;
        std::fwrite(v->data(), 1, v->size(), stdout);
        return 0;
    }
    if (cmd == "loop") {
        const int n = std::atoi(argv[3]);
        for (uint32_t gen = 1;; ++gen) {
            std::vector<hx::SettingsStore::Value> values;
            for (int i = 0; i < n; ++i)
                values.push_back(hx::SettingsStore::Value::ofDword("v" + std::to_string(i), gen));
            values.push_back(hx::SettingsStore::Value::ofBinary(
                "blob", std::vector<uint8_t>(8192, uint8_t(gen))));
            values.push_back(hx::SettingsStore::Value::ofDword("Gen", gen));
            if (!store.setValues(argv[2], values)) {
                std::fprintf(stderr, "write failed: %s\n", store.lastError().c_str());
                return 2;
            }
        }
    }
    if (cmd == "count") {
        const int n = std::atoi(argv[3]);
        const std::string prefix = std::to_string(::getpid());
        for (int i = 0; i < n; ++i)
            if (!store.setDword(argv[2], "p" + prefix + "_" + std::to_string(i),
                                static_cast<uint32_t>(i))) {
                std::fprintf(stderr, "write failed: %s\n", store.lastError().c_str());
                return 1;
            }
        return 0;
    }
    return 100;
}
