/*
 * Exercises hx::SettingsStore, a tree of backslash-separated keys with typed values kept in an
 * SQLite file, from one process and from several. Tests get a directory of their own from freshDir
 * and open stores on paths inside it. Where a second process is needed, they start a helper
 * program and pass it the same file through HALVEX_REGISTRY. Some tests also open the file with
 * plain SQLite, to observe commits or check integrity without going through the store. Notices
 * travel through a process-wide sink, so a NoticeLog must exist before the call whose notice is
 * expected.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/registry/SettingsStore.h"
#include "common/testing/WaitFor.h"

namespace fs = std::filesystem;

namespace {

// Path of the helper executable; it goes first in the argument list wherever a child is started.
const std::string kHelper = HX_REGISTRY_HELPER;

// Builds <base>/reg-<name>-<pid>, so test processes running side by side do not share a directory.
// Within one process the same name gives the same path, and a second call wipes what the first one
// left there: a test that needs two stores at once must use two names.
std::string freshDir(const std::string& name) {
    const char* base = std::getenv("HALVEX_TEST_TMP");
    fs::path p = base && *base ? base : fs::temp_directory_path();
    p /= "reg-" + name + "-" + std::to_string(::getpid());
    // Clears leftovers of an earlier run that happened to have the same pid, as well as those of
    // an earlier call with this name.
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

// Runs the helper against the store at dbPath; returns its exit code, stdout in *out.
int helper(const std::string& dbPath, std::vector<std::string> args, std::string* out = nullptr) {
    hx::SpawnOptions o;
    // Points the child's SettingsStore::instance() at the store under test instead of the user's
    // own settings.
    o.extraEnv = {"HALVEX_REGISTRY=" + dbPath};
    args.insert(args.begin(), kHelper);
    return hx::runProcess(args, 30000, out, o);
}

TEST(SettingsStore, ValuesRoundTripWithCaseInsensitiveKeysAndNames) {
    const std::string db = freshDir("roundtrip") + "/registry.sqlite";
    hx::SettingsStore s(db);
    const std::string key = "DmxHalvex\\Configuration\\Program";
    ASSERT_TRUE(s.setDword(key, "iNumVidTraks", 8)) << s.lastError();
    ASSERT_TRUE(s.setString(key, "sDefaultTimelineLen", "00:10:00:00"));
    // Zero bytes inside and at the end would be lost if the blob were handled as C text anywhere
    // on the way.
    const std::vector<uint8_t> blob = {0, 1, 2, 255, 0};
    ASSERT_TRUE(s.setBinary(key, "Window", blob));
    ASSERT_TRUE(s.setString(key, "Empty", ""));
    // The top of the uint32_t range has the sign bit set, so it shows whether a value survives
    // storage without turning negative or being clipped.
    ASSERT_TRUE(s.setDword(key, "Max", 0xFFFFFFFFu));

    EXPECT_EQ(s.getDword("dmxhalvex\\CONFIGURATION\\program", "INUMVIDTRAKS"), 8u);
    // Leading, doubled and trailing backslashes add no empty path parts, so this spelling still
    // names the same key.
    EXPECT_EQ(s.getDword("\\DmxHalvex\\\\Configuration\\Program\\", "iNumVidTraks"), 8u);
    EXPECT_EQ(s.getString(key, "sdefaulttimelinelen"), "00:10:00:00");
    EXPECT_EQ(s.getBinary(key, "window"), blob);
    EXPECT_EQ(s.getString(key, "Empty"), "");
    EXPECT_EQ(s.getDword(key, "Max"), 0xFFFFFFFFu);
    // A value read as another type gives nothing.
    EXPECT_FALSE(s.getString(key, "iNumVidTraks").has_value());
    EXPECT_FALSE(s.getDword(key, "Window").has_value());
    EXPECT_EQ(s.valueType(key, "sDefaultTimelineLen"), hx::ValueType::String);

    // Overwrite through another spelling keeps one value (and the new spelling).
    ASSERT_TRUE(s.setDword(key, "INUMVIDTRAKS", 12));
    EXPECT_EQ(s.getDword(key, "iNumVidTraks"), 12u);
    // Names come back sorted without regard to case: in plain byte order "Window" would stand
    // before "sDefaultTimelineLen".
    EXPECT_EQ(s.valueNames(key),
              (std::vector<std::string>{"Empty", "INUMVIDTRAKS", "Max", "sDefaultTimelineLen",
                                        "Window"}));

    // Parents exist with their original case; sub-keys listed once.
    ASSERT_TRUE(s.setDword("HALVEX\\Device_SdiGlOut_DEVICE0", "Enabled", 1));
    // The parent is found as the existing "HALVEX" and keeps that spelling, unlike a value name,
    // which takes the spelling of the latest write.
    ASSERT_TRUE(s.setDword("halvex\\Device_NdiSend_DEVICE0", "Enabled", 1));
    EXPECT_TRUE(s.keyExists("DmxHalvex\\Configuration"));
    EXPECT_EQ(s.subKeys(""), (std::vector<std::string>{"DmxHalvex", "HALVEX"}));
    // Sorted by name, not by creation: the NdiSend key was made second and is listed first.
    EXPECT_EQ(s.subKeys("Halvex"),
              (std::vector<std::string>{"Device_NdiSend_DEVICE0", "Device_SdiGlOut_DEVICE0"}));

    ASSERT_TRUE(s.deleteValue(key, "EMPTY"));
    EXPECT_FALSE(s.getString(key, "Empty").has_value());
    // Deleting a value that is not there counts as success, so callers need not check for it
    // first.
    EXPECT_TRUE(s.deleteValue(key, "NeverThere"));
}

// Registrations are written again at every start: values stored as they are
// commit nothing, while any difference (data, type, the name's case, one
// more value) is written.
TEST(SettingsStore, RewritingStoredValuesCommitsNothing) {
    using V = hx::SettingsStore::Value;
    const std::string db = freshDir("rewrite") + "/registry.sqlite";
    hx::SettingsStore s(db);
    const std::string key = "CLSID\\{1}\\InprocServer32";
    const std::vector<V> stored = {V::ofString("", "/opt/x/Filters.so"),
                                   V::ofString("ThreadingModel", "Both"), V::ofDword("Merit", 7),
                                   V::ofBinary("FilterData", {1, 0, 2})};
    ASSERT_TRUE(s.setValues(key, stored)) << s.lastError();

    sqlite3* watch = nullptr;
    // The observer has to be a connection of its own: data_version reports commits made by other
    // connections and does not move for commits made on the connection that asks.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(db.c_str(), &watch, SQLITE_OPEN_READONLY, nullptr));
    // Numbers from data_version can be compared only when they come from the same connection, so
    // every reading goes through watch. Finalizing the statement ends its read, so the next call
    // looks at the file anew.
    auto version = [&] {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(watch, "PRAGMA data_version", -1, &q, nullptr);
        sqlite3_step(q);
        const int v = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        return v;
    };
    // Taken after the first setValues, so that commit is already counted and the two rewrites
    // below must leave the number alone.
    const int before = version();
    EXPECT_TRUE(s.setValues(key, stored));
    EXPECT_TRUE(s.setString(key, "ThreadingModel", "Both"));
    EXPECT_EQ(version(), before);

    // The sets build on one another. The second turns Merit from DWORD 7 into the string "7", so
    // the last one changes its type back besides adding Extra. The third differs from the stored
    // value in the name's case alone, the fourth drops the blob's last byte.
    const std::vector<std::vector<V>> changes = {
        {V::ofString("", "/opt/y/Filters.so")},           {V::ofString("Merit", "7")},
        {V::ofString("threadingmodel", "Both")},          {V::ofBinary("FilterData", {1, 0})},
        {V::ofDword("Merit", 7), V::ofDword("Extra", 1)},
    };
    // Moves along with the loop, so a set is compared with the state just before it; comparing
    // with the first reading would let a later set that wrote nothing pass.
    int last = before;
    for (size_t i = 0; i < changes.size(); ++i) {
        ASSERT_TRUE(s.setValues(key, changes[i])) << i;
        const int now = version();
        EXPECT_NE(now, last) << i;
        last = now;
    }
    EXPECT_EQ(s.getString(key, ""), "/opt/y/Filters.so");
    const std::vector<std::string> names = s.valueNames(key);
    // std::find compares exactly, which is the point here: a lookup through the store ignores case
    // and could not tell the new spelling from the old.
    EXPECT_NE(std::find(names.begin(), names.end(), "threadingmodel"), names.end());
    EXPECT_EQ(s.getDword(key, "Extra"), 1u);
    sqlite3_close_v2(watch);
}

TEST(SettingsStore, ReadsNeverCreateAnything) {
    const std::string dir = freshDir("readonly");
    // The file lies in a folder that does not exist yet, so creating either of them during a read
    // would show.
    const std::string db = dir + "/sub/registry.sqlite";
    hx::SettingsStore s(db);
    EXPECT_FALSE(s.getDword("DmxHalvex\\Configuration\\Program", "iNumVidTraks").has_value());
    EXPECT_FALSE(s.getString("A", "b").has_value());
    EXPECT_FALSE(s.getBinary("A", "b").has_value());
    EXPECT_FALSE(s.keyExists("A"));
    EXPECT_FALSE(s.keyClass("A").has_value());
    EXPECT_TRUE(s.subKeys("A").empty());
    EXPECT_TRUE(s.valueNames("A").empty());
    // With no store on disk there is nothing to delete, and both deletions report success without
    // creating one.
    EXPECT_TRUE(s.deleteValue("A", "b"));
    EXPECT_TRUE(s.deleteKey("A"));
    EXPECT_FALSE(fs::exists(dir + "/sub"));  // neither the file nor its folder

    // On an existing store, reading a missing value adds no key.
    ASSERT_TRUE(s.setDword("Other", "x", 1));
    // A write to this path would create the parent as well, so both levels are checked after the
    // read.
    EXPECT_FALSE(s.getDword("Missing\\Key", "v").has_value());
    EXPECT_FALSE(s.keyExists("Missing"));
    EXPECT_FALSE(s.keyExists("Missing\\Key"));
    EXPECT_EQ(s.subKeys(""), std::vector<std::string>{"Other"});

    struct stat st {};
    ASSERT_EQ(::stat(db.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries; 0600 leaves reading and writing
    // to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // per-user settings stay private
}

TEST(SettingsStore, KeysWithClassesAndDeletionOfWholeTrees) {
    hx::SettingsStore s(freshDir("keys") + "/registry.sqlite");
    // Creates Root and Root\A on the way. The class belongs to the last key, and the parents get
    // an empty one.
    ASSERT_TRUE(s.createKey("Root\\A\\B", "Clipfold Data"));
    EXPECT_EQ(s.keyClass("root\\a\\b"), "Clipfold Data");
    EXPECT_EQ(s.keyClass("Root\\A"), "");
    EXPECT_TRUE(s.createKey("ROOT\\A\\B"));  // exists: fine, class kept
    EXPECT_EQ(s.keyClass("Root\\A\\B"), "Clipfold Data");
    ASSERT_TRUE(s.setDword("Root\\A\\B\\C", "v", 1));
    ASSERT_TRUE(s.setDword("Root\\A\\BC", "v", 2));  // sibling sharing a prefix
    ASSERT_TRUE(s.setDword("Root\\A", "v", 3));

    // Takes B and B\C but must spare BC. Matching on the bare prefix "Root\A\B" would catch BC
    // too, so the match has to end at a separator.
    ASSERT_TRUE(s.deleteKey("root\\a\\b"));
    EXPECT_FALSE(s.keyExists("Root\\A\\B"));
    EXPECT_FALSE(s.keyExists("Root\\A\\B\\C"));
    EXPECT_FALSE(s.getDword("Root\\A\\B\\C", "v").has_value());
    EXPECT_EQ(s.getDword("Root\\A\\BC", "v"), 2u);
    EXPECT_EQ(s.getDword("Root\\A", "v"), 3u);
    EXPECT_EQ(s.subKeys("Root\\A"), std::vector<std::string>{"BC"});
    EXPECT_FALSE(s.deleteKey(""));  // the root stays
}

TEST(SettingsStore, ForwardSlashIsPartOfAName) {
    hx::SettingsStore s(freshDir("slash") + "/registry.sqlite");
    // Were the slash a separator, this would become "Device_Card 1" with a sub-key "2"; the checks
    // below rule that out.
    ASSERT_TRUE(s.setDword("HALVEX\\Device_Card 1/2", "Enabled", 1));
    EXPECT_EQ(s.subKeys("HALVEX"), std::vector<std::string>{"Device_Card 1/2"});
    EXPECT_FALSE(s.keyExists("HALVEX\\Device_Card 1"));
}

// The notices the stores raise while it lives (process-wide sink).
struct NoticeLog {
    NoticeLog() {
        // The sink holds a pointer to this object, so the log must stay where it was built.
        // Setting a sink is process-wide, which is why a test keeps one log at a time.
        hx::SettingsStore::setNoticeSink([this](const hx::SettingsNotice& n) {
            std::lock_guard g(lock);
            notices.push_back(n);
        });
    }
    // Runs before the members are destroyed, so a notice raised later cannot reach a log that is
    // gone.
    ~NoticeLog() { hx::SettingsStore::setNoticeSink({}); }
    // Returns a copy and clears nothing: the counts in the tests are totals since the log was
    // made.
    std::vector<hx::SettingsNotice> taken() {
        std::lock_guard g(lock);
        return notices;
    }
    std::mutex lock;
    std::vector<hx::SettingsNotice> notices;
};

// A file that cannot be opened reads as empty. The tests that poll a helper's output rely on this,
// as the output file may not exist at the first look.
std::string fileBytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// Returns void because ASSERT_NE leaves the function with a plain return. A failure is recorded,
// but it does not stop the calling test.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(SettingsStore, DamagedFileIsSetAsideOnceAndTheStoreStartsOnDefaults) {
    // Random bytes, and a real store cut in half.
    std::string noise(8192, '\0');
    uint32_t seed = 12345;
    // A fixed seed gives the same noise on every run. The top byte is taken because the low bits
    // of such a generator repeat after short periods.
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    std::string halved;
    {
        const std::string whole = freshDir("whole") + "/registry.sqlite";
        hx::SettingsStore w(whole);
        // 400 values of 200 characters are 80,000 bytes of text alone, well above the 40,000 the
        // size check below asks for.
        for (int i = 0; i < 400; ++i)
            ASSERT_TRUE(w.setString("K\\" + std::to_string(i), "v", std::string(200, 'x')));
        ::sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(whole.c_str(), &raw), SQLITE_OK);
        // Commits may still sit in the write-ahead log; the checkpoint moves them into the main
        // file, so the bytes read next hold the whole store.
        sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_close(raw);
        halved = fileBytes(whole);
        ASSERT_GT(halved.size(), 40000u);
        // The first half keeps the SQLite header but loses pages the database refers to, a
        // different kind of damage from noise, which has no valid header at all.
        halved.resize(halved.size() / 2);
    }
    // Both passes use the directory name "damaged", so the second starts without the file the
    // first one set aside.
    for (const std::string* damaged : {&noise, &halved}) {
        SCOPED_TRACE(damaged == &noise ? "random bytes" : "cut in half");
        const std::string db = freshDir("damaged") + "/registry.sqlite";
        writeBytes(db, *damaged);
        // Made before the store, so the notice raised when the damage is found is caught.
        NoticeLog log;
        {
            hx::SettingsStore s(db);
            EXPECT_FALSE(s.getDword("A", "b").has_value());
            EXPECT_TRUE(s.subKeys("").empty());
            // Moved aside whole, under its date; nothing made in its place by reading.
            const auto notices = log.taken();
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].kind, hx::SettingsNotice::Kind::SetAside);
            EXPECT_EQ(notices[0].path, db);
            // rfind with position 0 can match at the start only, so a result of 0 means the detail
            // begins with this prefix. For this kind of notice the detail is the path the file was
            // moved to.
            EXPECT_EQ(notices[0].detail.rfind(db + ".damaged-", 0), 0u) << notices[0].detail;
            EXPECT_EQ(fileBytes(notices[0].detail), *damaged);
            EXPECT_FALSE(fs::exists(db));
            // The store starts empty and keeps what is written.
            ASSERT_TRUE(s.setDword("A", "b", 7)) << s.lastError();
            EXPECT_EQ(s.getDword("A", "b"), 7u);
        }
        // Opened after the first store is closed, to show that the replacement is a sound file and
        // is not set aside in turn.
        hx::SettingsStore again(db);
        EXPECT_EQ(again.getDword("A", "b"), 7u);
        EXPECT_EQ(log.taken().size(), 1u);  // said once
    }
}

TEST(SettingsStore, AWriteTheOtherProgramHoldsBackIsReportedAndTheStoreWritesOnceFree) {
    const std::string dir = freshDir("held");
    const std::string db = dir + "/registry.sqlite";
    hx::SettingsStore s(db);
    // Gives the file a committed value before the lock is taken, for the read below to find.
    ASSERT_TRUE(s.setDword("DmxHalvex", "iLastOpenProjectCount", 1));
    NoticeLog log;
    hx::SpawnOptions o;
    o.extraEnv = {"HALVEX_REGISTRY=" + db};
    // Output goes to a file so it can be polled while the child is still running.
    o.stdoutPath = dir + "/holder.txt";
    hx::Process holder;
    // 600 is the helper's own limit in seconds, there for a hung test; normally the kill below
    // ends it much earlier.
    ASSERT_TRUE(holder.start({kHelper, "hold", "600"}, o));
    // Also stops when the holder exits, so a helper that could not take the lock fails the next
    // assertion at once instead of using up the wait.
    hx::testing::WaitFor([&] {
        return fileBytes(o.stdoutPath).find("held") != std::string::npos || !holder.running();
    });
    ASSERT_NE(fileBytes(o.stdoutPath).find("held"), std::string::npos);

    // Reads go on; the write gives up after its wait and says so, once.
    EXPECT_EQ(s.getDword("DmxHalvex", "iLastOpenProjectCount"), 1u);
    EXPECT_FALSE(s.setDword("DmxHalvex", "iLastOpenProjectCount", 2));
    EXPECT_FALSE(s.setDword("DmxHalvex", "iCurOpenProjectCount", 2));
    const auto notices = log.taken();
    // Two writes failed but one notice came, and its detail names the first setting refused, as
    // key, backslash and name in quotes.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, hx::SettingsNotice::Kind::Locked);
    EXPECT_EQ(notices[0].path, db);
    EXPECT_EQ(notices[0].detail, "\"DmxHalvex\\iLastOpenProjectCount\"");

    // The system drops a dead process's file locks, so nothing has to be released by hand before
    // the next write.
    ASSERT_TRUE(holder.kill());
    ASSERT_EQ(holder.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    EXPECT_TRUE(s.setDword("DmxHalvex", "iLastOpenProjectCount", 2)) << s.lastError();
    // Reading through a new store shows that the value reached the file and is not just remembered
    // by s.
    EXPECT_EQ(hx::SettingsStore(db).getDword("DmxHalvex", "iLastOpenProjectCount"), 2u);
    EXPECT_EQ(log.taken().size(), 1u);
}

// Another program holding the file whole, so that not even a read gets
// through: each call, whatever number of steps it takes, gives up within the
// documented wait and the next ones within the short one; a read that could
// not be made is told apart from a value not set and said, once, naming the
// setting, as the write is; freed, both go on.
TEST(SettingsStore, AFileHeldWholeIsReportedAndEveryCallKeepsTheBound) {
    const std::string dir = freshDir("held-whole");
    const std::string db = dir + "/registry.sqlite";
    {
        // This store is closed before the holder starts: exclusive locking mode needs the file to
        // itself, and a connection left open here could keep the holder from getting it.
        hx::SettingsStore w(db);
        ASSERT_TRUE(w.setDword("DmxHalvex\\Program", "iShown", 7));
        ASSERT_TRUE(w.setString("DmxHalvex\\Program\\Sub", "sName", "kept"));
    }
    hx::SettingsStore s(db);
    NoticeLog log;
    hx::SpawnOptions o;
    o.extraEnv = {"HALVEX_REGISTRY=" + db};
    o.stdoutPath = dir + "/holder.txt";
    hx::Process holder;
    ASSERT_TRUE(holder.start({kHelper, "hold-all", "600"}, o));
    hx::testing::WaitFor([&] {
        return fileBytes(o.stdoutPath).find("held") != std::string::npos || !holder.running();
    });
    ASSERT_NE(fileBytes(o.stdoutPath).find("held"), std::string::npos);

    // How long a call took, in ms. The waits are sleeps that end at their
    // deadline: a loaded machine makes them later by a scheduling slice,
    // never by another whole wait.
    const auto took = [](auto&& call) {
        // The steady clock does not jump when the system time is set, which would falsify the
        // measured wait.
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    constexpr int kSlackMs = 1500;
    // Starts with a value, so finding none afterwards proves the call itself returned nothing;
    // wrote starts as true for the same reason.
    std::optional<uint32_t> read = 1;
    EXPECT_LT(took([&] { read = s.getDword("DmxHalvex\\Program", "iShown"); }),
              hx::SettingsStore::kBusyTimeoutMs + kSlackMs);
    EXPECT_FALSE(read.has_value());
    EXPECT_TRUE(s.lastReadFailed());
    // The calls after it wait the short time, reads and writes alike.
    for (int i = 0; i < 3; ++i) {
        bool wrote = true;
        EXPECT_LT(took([&] { wrote = s.setDword("DmxHalvex\\Program", "iShown", 9); }),
                  hx::SettingsStore::kBusyRetryMs + kSlackMs);
        EXPECT_FALSE(wrote);
        std::optional<std::vector<std::pair<std::string, hx::SettingsStore::Value>>> all;
        EXPECT_LT(took([&] { all = s.valuesBelow("DmxHalvex"); }),
                  hx::SettingsStore::kBusyRetryMs + kSlackMs);
        EXPECT_FALSE(all.has_value());
        // False here means either "no such key" or "could not look"; lastReadFailed() is what
        // separates the two.
        EXPECT_FALSE(s.keyExists("DmxHalvex"));
        EXPECT_TRUE(s.lastReadFailed());
    }
    const auto notices = log.taken();
    // Ten calls have failed by now, the first read and three rounds of three, yet there are two
    // notices: one for reads and one for writes.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].kind, hx::SettingsNotice::Kind::NotRead);
    EXPECT_EQ(notices[0].detail, "\"DmxHalvex\\Program\\iShown\"");
    EXPECT_EQ(notices[1].kind, hx::SettingsNotice::Kind::Locked);
    EXPECT_EQ(notices[1].detail, "\"DmxHalvex\\Program\\iShown\"");

    // A fresh store on the held file: its first call waits the whole bound
    // once, not once per step (opening, checking, preparing, reading).
    {
        hx::SettingsStore fresh(db);
        // The write comes first this time, so it takes the long wait and the read after it the
        // short one. The notices below follow that order, the reverse of the first store's.
        EXPECT_LT(took([&] { EXPECT_FALSE(fresh.createKey("DmxHalvex\\New", "c")); }),
                  hx::SettingsStore::kBusyTimeoutMs + kSlackMs);
        EXPECT_LT(took([&] { EXPECT_FALSE(fresh.keyExists("DmxHalvex")); }),
                  hx::SettingsStore::kBusyRetryMs + kSlackMs);
    }
    // Said by that store too, once for its write and once for its read.
    ASSERT_EQ(log.taken().size(), 4u);
    EXPECT_EQ(log.taken()[2].kind, hx::SettingsNotice::Kind::Locked);
    // createKey has no value name to report, so the detail is the key alone.
    EXPECT_EQ(log.taken()[2].detail, "\"DmxHalvex\\New\"");
    EXPECT_EQ(log.taken()[3].kind, hx::SettingsNotice::Kind::NotRead);

    ASSERT_TRUE(holder.kill());
    ASSERT_EQ(holder.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
    // The same store object recovers without being reopened, and the successful read clears the
    // failure flag.
    EXPECT_EQ(s.getDword("DmxHalvex\\Program", "iShown"), 7u);
    EXPECT_FALSE(s.lastReadFailed());
    // A value not set is not a failed read.
    EXPECT_FALSE(s.getDword("DmxHalvex\\Program", "iMissing").has_value());
    EXPECT_FALSE(s.lastReadFailed());
    // Asked in lower case, the call still reports keys in their stored spelling, and it reaches
    // more than one level down.
    const auto all = s.valuesBelow("dmxhalvex");
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 2u);
    // Tells the two entries apart by name, so the test does not depend on their order.
    for (const auto& [key, value] : *all) {
        if (value.name == "iShown") {
            EXPECT_EQ(key, "DmxHalvex\\Program");
            EXPECT_EQ(value.dword, 7u);
        } else {
            EXPECT_EQ(key, "DmxHalvex\\Program\\Sub");
            EXPECT_EQ(value.text, "kept");
        }
    }
    EXPECT_TRUE(s.setDword("DmxHalvex\\Program", "iShown", 9)) << s.lastError();
    EXPECT_EQ(hx::SettingsStore(db).getDword("DmxHalvex\\Program", "iShown"), 9u);
    // The store of a file that is not there reads nothing, and no failure.
    hx::SettingsStore none(dir + "/none.sqlite");
    EXPECT_FALSE(none.getDword("A", "b").has_value());
    EXPECT_FALSE(none.lastReadFailed());
    EXPECT_EQ(log.taken().size(), 4u);
}

TEST(SettingsStore, InstanceFollowsTheEnvironment) {
    const std::string dir = freshDir("env");
    ::setenv("HALVEX_REGISTRY", (dir + "/explicit.sqlite").c_str(), 1);
    EXPECT_EQ(hx::SettingsStore::defaultPath(), dir + "/explicit.sqlite");
    // instance() keeps the store it has opened, so a changed variable takes effect for it only
    // after a reset, whereas defaultPath() follows the environment at once.
    hx::SettingsStore::resetInstance();
    ASSERT_TRUE(hx::SettingsStore::instance().setDword("K", "v", 5));
    EXPECT_TRUE(fs::exists(dir + "/explicit.sqlite"));

    // Copied into a string because the pointer from getenv need not stay valid once the variable
    // is unset.
    const std::string saved = std::getenv("HALVEX_REGISTRY");
    ::unsetenv("HALVEX_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    EXPECT_EQ(hx::SettingsStore::defaultPath(), dir + "/xdg/DmxHalvex/registry.sqlite");
    ::unsetenv("XDG_CONFIG_HOME");
    // Last step of the search: HALVEX_REGISTRY first, then XDG_CONFIG_HOME, then .config under
    // HOME. HOME must be set, as a null pointer cannot be made into a string.
    EXPECT_EQ(hx::SettingsStore::defaultPath(),
              std::string(std::getenv("HOME")) + "/.config/DmxHalvex/registry.sqlite");
    ::setenv("HALVEX_REGISTRY", saved.c_str(), 1);
    hx::SettingsStore::resetInstance();
}

TEST(SettingsStore, SecondProcessSeesWhatTheFirstWrote) {
    const std::string db = freshDir("xproc") + "/registry.sqlite";
    hx::SettingsStore s(db);
    ASSERT_TRUE(s.setDword("DmxHalvex\\Crash", "Counter1", 41));
    ASSERT_TRUE(s.setString("DmxHalvex\\Recent", "File1", "/shows/a b;c.hxp"));
    std::string out;
    EXPECT_EQ(helper(db, {"get-dword", "dmxhalvex\\crash", "counter1"}, &out), 0);
    // The helper prints the value without a newline, so the output can be compared exactly.
    EXPECT_EQ(out, "41");
    EXPECT_EQ(helper(db, {"get-string", "DmxHalvex\\Recent", "File1"}, &out), 0);
    EXPECT_EQ(out, "/shows/a b;c.hxp");
    EXPECT_EQ(helper(db, {"get-dword", "DmxHalvex\\Crash", "Counter2"}, &out), 1);

    // And the other way round, while this store's connection stays open.
    ASSERT_EQ(helper(db, {"set-dword", "DmxHalvex\\Crash", "Counter2", "42"}), 0);
    // The open connection has to pick up another process's commit, so a value kept in memory since
    // the first write would not do.
    EXPECT_EQ(s.getDword("DmxHalvex\\Crash", "Counter2"), 42u);
}

TEST(SettingsStore, ConcurrentWritersFromSeveralProcessesAndThreads) {
    const std::string db = freshDir("concurrent") + "/registry.sqlite";
    hx::SettingsStore s(db);
    std::vector<hx::Process> procs(3);
    hx::SpawnOptions o;
    o.extraEnv = {"HALVEX_REGISTRY=" + db};
    // Each child puts its pid into the value names, so the processes never write over one another
    // and a lost write shows up as a missing name.
    for (auto& p : procs) ASSERT_TRUE(p.start({kHelper, "count", "Shared", "100"}, o));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Both threads share the store s, so its calls must be usable from several threads at once.
    // The thread number t is copied into the lambda because the loop goes on changing it.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                if (!s.setDword("Shared", "t" + std::to_string(t) + "_" + std::to_string(i), 1))
                    ++failures;
        });
    for (auto& t : threads) t.join();
    for (auto& p : procs) {
        ASSERT_EQ(p.wait(60000), hx::WaitResult::Exited);
        EXPECT_EQ(p.exitCode(), 0);
    }
    EXPECT_EQ(failures.load(), 0);
    // 3 processes with 100 values and 2 threads with 100 make 500; fewer means a write was
    // reported as done but lost.
    EXPECT_EQ(s.valueNames("Shared").size(), 500u);
}

TEST(SettingsStore, KilledWriterLeavesOnlyWholeTransactions) {
    const std::string db = freshDir("kill") + "/registry.sqlite";
    const std::string key = "DmxHalvex\\Stress";
    const int kValues = 40;
    // The different delays move the kill to different points of the writer's loop. All three
    // passes use the same store, so later ones also start from what a killed writer left behind.
    for (uint32_t delayMs : {0u, 7u, 23u}) {
        // Each writer counts from 1 again in the store the last one was killed
        // in: its generation is cleared first, or the wait below would take the
        // last writer's count for this one's.
        ASSERT_TRUE(hx::SettingsStore(db).setDword(key, "Gen", 0));
        hx::SpawnOptions o;
        o.extraEnv = {"HALVEX_REGISTRY=" + db};
        hx::Process writer;
        ASSERT_TRUE(writer.start({kHelper, "loop", key, std::to_string(kValues)}, o));
        {
            // Wait until it has written a few generations, then kill it mid-loop.
            hx::SettingsStore watch(db);
            const uint32_t t0 = hx::timeGetTime();
            // A read that gives nothing counts as generation 0 and is tried again. If 30 seconds
            // pass without reaching 5, the check on gen below reports it.
            while (watch.getDword(key, "Gen").value_or(0) < 5 &&
                   hx::elapsedMs(t0, hx::timeGetTime()) < 30000)
                hx::sleepMs(2);
        }
        hx::sleepMs(delayMs);
        ASSERT_TRUE(writer.kill());
        ASSERT_EQ(writer.wait(hx::testing::kHangLimitMs), hx::WaitResult::Exited);
        // Shows that the writer died from the signal; one that stopped by itself after a failed
        // write would have exited with a code.
        ASSERT_TRUE(writer.signalled());

        hx::SettingsStore s(db);
        const auto gen = s.getDword(key, "Gen");
        ASSERT_TRUE(gen.has_value());
        EXPECT_GE(*gen, 5u);
        // The writer stores v0 to v39, the blob and Gen in one setValues call, so all must carry
        // the same number. Gen at 6 beside a v3 at 5 would mean that half a transaction was kept.
        for (int i = 0; i < kValues; ++i)
            EXPECT_EQ(s.getDword(key, "v" + std::to_string(i)), gen) << i;
        const auto blob = s.getBinary(key, "blob");
        ASSERT_TRUE(blob.has_value());
        EXPECT_EQ(blob->size(), 8192u);
        // The writer fills the blob with the low byte of the generation, so the comparison needs
        // the same cast: generation 300 gives bytes of 44.
        EXPECT_EQ(std::count(blob->begin(), blob->end(), uint8_t(*gen)), 8192);
        // The store is intact and writable again (no lock left behind).
        EXPECT_TRUE(s.setDword(key, "After", *gen)) << s.lastError();

        // Checks the file's structure apart from the store: integrity_check answers with a single
        // row "ok" when it finds no damage and with descriptions of the problems otherwise.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
        sqlite3_finalize(st);
        sqlite3_close(raw);
    }
}

}  // namespace
