/*
 * Stores typed values under backslash-separated keys in one SQLite file, in a keys table and a
 * vals table that are both looked up by lower-cased name. A typical call locks mutex_, sets one
 * time budget with beginCall, opens the file if needed, runs cached statements and ends in
 * reportRead or reportWrite. Those two turn the first failure of a run into a notice and later
 * ones into log lines, until a call gets through again. Reading does not create the file; writing
 * creates the folders, the file and the tables. A file found damaged at the first open is renamed
 * aside. Notices travel through a process-wide channel that holds a few until a sink is installed.
 */
#include "platform/registry/SettingsStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/core/Log.h"

namespace hx {
namespace {

// Folds A to Z only, whatever the locale: 'A' (65) becomes 'a' (97). Bytes of multi-byte UTF-8
// characters pass unchanged, so names that differ in the case of a non-ASCII letter stay different
// names.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// Bytes are compared as unsigned, so those from 0x80 up sort after ASCII instead of before it.
// When one name is a prefix of the other, the shorter comes first: "ab" before "ABC".
int icompareAscii(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void sortNames(std::vector<std::string>& v) {
    std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
        // Names equal but for case fall back to a byte comparison, which keeps the order the same
        // from run to run.
        const int c = icompareAscii(a, b);
        return c != 0 ? c < 0 : a < b;
    });
}

// A stat that fails for whatever reason, such as a folder that may not be searched, counts as
// absent.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Creates each prefix in turn, open to the user alone. For "/a/b" the prefixes are "", "/a" and
// "/a/b"; the empty one before the leading slash is skipped. EEXIST is accepted, so existing
// folders, and ones another process makes at the same moment, do no harm.
bool makeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    std::string cur;
    size_t pos = 0;
    while (pos <= folder.size()) {
        size_t end = folder.find('/', pos);
        if (end == std::string::npos) end = folder.size();
        cur = folder.substr(0, end);
        pos = end + 1;
        if (cur.empty()) continue;
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// A prepared statement from the store's cache, reset on scope exit so no
// read snapshot or lock outlives the call.
class Stmt {
public:
    // Borrows the statement: the store's cache owns it and finalizes it. The pointer may be null
    // when preparing failed, hence ok().
    explicit Stmt(sqlite3_stmt* cached) : s_(cached) {}
    ~Stmt() {
        if (s_ != nullptr) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return s_ != nullptr; }
    Stmt& text(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so callers can pass temporaries
        // such as lower(name).
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& integer(int i, int64_t v) {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    Stmt& blob(int i, const void* p, size_t n) {
        // Binding a null pointer would store SQL NULL, and the data() of an empty vector may be
        // null. The "" stands in for it, so an empty value is stored as a zero-length blob.
        sqlite3_bind_blob64(s_, i, n ? p : "", n, SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& null(int i) {
        sqlite3_bind_null(s_, i);
        return *this;
    }
    // A null statement answers SQLITE_ERROR, so a caller that only tests for SQLITE_DONE takes it
    // as a failure.
    int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    sqlite3_stmt* get() const { return s_; }
    std::string columnText(int i) const {
        // The text is fetched before its byte count, because the count refers to the form the last
        // fetch produced. The explicit length keeps embedded zero bytes; NULL becomes an empty
        // string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, i))) : std::string();
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Both strings have the same length, since lowering works byte by byte. ensureKey relies on this
// when it cuts them at the same offset.
struct KeyPath {
    std::string path;  // normalised, original case
    std::string lc;  // lower-case
};

KeyPath makeKey(std::string_view key) {
    KeyPath k;
    k.path = SettingsStore::normalizeKey(key);
    k.lc = lower(k.path);
    return k;
}

// The first of values not stored under the key with this name, type and
// data (values.size() when every one is; 0 when they cannot be read). query:
// "SELECT name, type, data" of one value by key and name.
size_t firstNotHeld(sqlite3_stmt* query, std::string_view keyLc,
                    const std::vector<SettingsStore::Value>& values) {
    Stmt q(query);
    if (!q.ok()) return 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const SettingsStore::Value& v = values[i];
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        sqlite3_reset(q.get());
        q.text(1, keyLc).text(2, lower(v.name));
        const int rc = q.step();
        // No row means value i is new. Any other code means the comparison cannot be trusted, and
        // 0 sends writeValues on to a real write.
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? i : 0;
        // The row was found by lower-cased name, but the spelling is compared exactly: writing
        // "gain" over "Gain" counts as a change and updates the stored name.
        if (q.columnText(0) != v.name || sqlite3_column_int(q.get(), 1) != static_cast<int>(v.type))
            return i;
        if (v.type == ValueType::Dword) {
            // Compared in 64 bits, as it was stored: 0xFFFFFFFF is held as 4294967295, not as -1.
            if (sqlite3_column_int64(q.get(), 2) != static_cast<int64_t>(v.dword)) return i;
            continue;
        }
        // SQLite returns a null pointer for a zero-length blob, so the comparisons below test n ==
        // 0 before they reach memcmp.
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(q.get(), 2));
        const size_t n = static_cast<size_t>(sqlite3_column_bytes(q.get(), 2));
        const bool same = v.type == ValueType::String
            ? n == v.text.size() && (n == 0 || std::memcmp(p, v.text.data(), n) == 0)
            : n == v.bytes.size() && (n == 0 || std::memcmp(p, v.bytes.data(), n) == 0);
        if (!same) return i;
    }
    return values.size();
}

// Whether SQLite's code says another connection holds the file.
bool heldCode(int code) {
    // The low byte is the primary result code; extended codes add detail above it.
    // SQLITE_BUSY_SNAPSHOT, 517, becomes 5, which is SQLITE_BUSY.
    code &= 0xFF;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// A statement that could not be prepared or run for want of the file (held,
// unreadable), rather than for want of a table a fresh file does not have
// yet (SQLITE_ERROR).
bool readTroubleCode(int code) {
    code &= 0xFF;
    return code != SQLITE_OK && code != SQLITE_ERROR && code != SQLITE_ROW && code != SQLITE_DONE;
}

// Whether the last read this thread made could not be made.
thread_local bool t_lastReadFailed = false;

// "a\b\c" gives "a\b". A top-level key gives the empty string, which is the path of the root, so
// listing the sub-keys of "" finds the top-level keys.
std::string parentOf(const std::string& path) {
    const size_t pos = path.rfind('\\');
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string leafOf(const std::string& path) {
    const size_t pos = path.rfind('\\');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// OR IGNORE leaves an existing row untouched, so a key keeps its first spelling and its class when
// it is created again in another case.
const char* const kInsertKey =
    "INSERT OR IGNORE INTO keys(path_lc, path, parent_lc, name) VALUES(?1, ?2, ?3, ?4)";

// The data column has no declared type, so SQLite keeps integers and blobs as they were bound. IF
// NOT EXISTS lets every process run the whole text on a file that already has the tables.
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " path_lc TEXT PRIMARY KEY, path TEXT NOT NULL, parent_lc TEXT NOT NULL, name TEXT NOT NULL, "
    "class TEXT)"
    " WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent_lc);"
    "CREATE TABLE IF NOT EXISTS vals("
    " key_lc TEXT NOT NULL, name_lc TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL, data,"
    " PRIMARY KEY(key_lc, name_lc)) WITHOUT ROWID;";

// Runs one write transaction; rolls back when body fails.
template <class Body>
bool inTransaction(sqlite3* db, Body&& body) {
    // IMMEDIATE takes the write lock up front. The wait for another writer then happens here,
    // before any work, and not midway when a read lock would have to be upgraded.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (!body()) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A COMMIT that fails can leave the transaction open, and the next BEGIN on this
        // connection would then be refused.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

// Inserts the key and every missing parent (caller is in a transaction).
bool ensureKey(sqlite3_stmt* insertKey, const KeyPath& k) {
    // The root has no row of its own, so there is nothing to insert.
    if (k.path.empty()) return true;
    Stmt ins(insertKey);
    if (!ins.ok()) return false;
    size_t pos = 0;
    // Walks from the top down. For "A\B" it inserts "a" (parent "", name "A") and then "a\b"
    // (parent "a", name "B"). The path must be normalised, or an empty segment would become a key.
    for (;;) {
        const size_t end = k.path.find('\\', pos);
        const size_t len = end == std::string::npos ? k.path.size() : end;
        const std::string path = k.path.substr(0, len);
        const std::string lc = k.lc.substr(0, len);
        sqlite3_reset(ins.get());
        ins.text(1, lc).text(2, path).text(3, lower(parentOf(path))).text(4, leafOf(path));
        if (ins.step() != SQLITE_DONE) return false;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return true;
}

// ---- notices ---------------------------------------------------------------------

struct NoticeChannel {
    std::mutex lock;
    SettingsNoticeSink sink;
    // Filled only while sink is empty; setNoticeSink hands these to the first sink installed.
    std::vector<SettingsNotice> held;
};

NoticeChannel& noticeChannel() {
    static auto* channel = new NoticeChannel;  // stores may report past static teardown
    return *channel;
}

// Notices held while no sink is installed: the first ones of a start are
// what the operator needs to read; later ones reach the log only.
constexpr size_t kHeldNotices = 8;

// The meaning of detail depends on the kind: the new file name for SetAside, the reason for
// Unusable, and the quoted setting, perhaps with an error text, for the others. NotSaved leaves
// the switch and uses the last return.
std::string noticeLogText(const SettingsNotice& n) {
    switch (n.kind) {
    case SettingsNotice::Kind::SetAside:
        return "The settings file " + n.path + " was damaged; it was moved to " + n.detail +
            " and the settings start from their defaults.";
    case SettingsNotice::Kind::Unusable:
        return "The settings file " + n.path + " is damaged and could not be moved aside (" +
            n.detail + "); the settings stay at their defaults and are not saved.";
    case SettingsNotice::Kind::Locked:
        return "The settings file " + n.path + " is held by another program: " + n.detail +
            " was not saved.";
    case SettingsNotice::Kind::NotRead:
        return "The settings file " + n.path + " could not be read: " + n.detail +
            " stays unknown; its default is used and not stored.";
    case SettingsNotice::Kind::NotSaved: break;
    }
    return "The settings file " + n.path + ": " + n.detail + " was not saved.";
}

// Logs first, so the text is written even when no sink takes the notice. The sink is copied and
// called after the channel's lock is released, so it may install another sink without a deadlock.
// The store that reports still holds its own mutex_ then, which matters to a sink that wants to
// call back into that store.
void raiseNotice(const SettingsNotice& notice) {
    platformLog(kLogWarning, noticeLogText(notice));
    SettingsNoticeSink sink;
    {
        NoticeChannel& c = noticeChannel();
        std::lock_guard g(c.lock);
        if (!c.sink) {
            if (c.held.size() < kHeldNotices) c.held.push_back(notice);
            return;
        }
        sink = c.sink;
    }
    sink(notice);
}

// Why the file just opened is not a sound database; nothing when it is, or
// when it cannot be read now (another program holds it: no damage).
std::optional<std::string> damageOf(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    // The argument 1 stops the check at the first problem. A sound file yields one row that reads
    // "ok"; otherwise the row describes the problem.
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &s, nullptr);
    std::string result;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            result = text != nullptr ? text : "";
        }
    }
    // Copied before sqlite3_finalize, which may change the connection's message.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(s);
    if (rc == SQLITE_ROW) return result == "ok" ? std::nullopt : std::optional(result);
    // A file that is no database at all, or is too broken for the check to run, gives an error
    // code instead of a row. Other codes, such as busy, are not taken as damage, so the file is
    // not moved for them.
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return message;
    return std::nullopt;
}

// path + ".damaged-YYYYMMDD-HHMMSS", with "-2", "-3" ... when that is taken.
std::string asideName(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // Stays "unknown" when the local time cannot be worked out.
    char stamp[32] = "unknown";
    if (localtime_r(&now, &t) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &t);
    const std::string base = path + ".damaged-" + stamp;
    std::string name = base;
    for (int n = 2; fileExists(name) && n < 1000; ++n) name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace

// Held notices are delivered on the calling thread after the lock is released, so a notice raised
// meanwhile by another thread can reach the sink before them or at the same time. An empty sink
// turns delivery off and leaves the held ones where they are.
void SettingsStore::setNoticeSink(SettingsNoticeSink sink) {
    std::vector<SettingsNotice> held;
    {
        NoticeChannel& c = noticeChannel();
        std::lock_guard g(c.lock);
        c.sink = sink;
        if (sink) held.swap(c.held);
    }
    for (const SettingsNotice& n : held) sink(n);
}

// One stored value as read: integer is filled for a Dword, bytes for the other types.
struct SettingsStore::Row {
    int type = 0;
    int64_t integer = 0;
    std::vector<uint8_t> bytes;
};

namespace {
// Guards the creation and the destruction of the process's store, not the calls made on it; those
// lock the store's own mutex_.
std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<SettingsStore>& instancePtr() {
    static std::unique_ptr<SettingsStore> p;
    return p;
}
}  // namespace

// The path is worked out when the store is first needed, so the environment variables must be set
// before that. The reference holds until resetInstance.
SettingsStore& SettingsStore::instance() {
    std::lock_guard lock(instanceMutex());
    auto& p = instancePtr();
    if (!p) p = std::make_unique<SettingsStore>(defaultPath());
    return *p;
}

namespace {
// Looks the store up anew on each call and keeps no pointer to it. A holder of this object can
// thus go on using it after resetInstance, when instance() makes a new store.
class ForwardingSettings final : public Settings {
public:
    std::optional<uint32_t> getDword(std::string_view k, std::string_view n) override {
        return store().getDword(k, n);
    }
    bool setDword(std::string_view k, std::string_view n, uint32_t v) override {
        return store().setDword(k, n, v);
    }
    std::optional<ValueType> valueType(std::string_view k, std::string_view n) override {
        return store().valueType(k, n);
    }
    std::optional<std::string> getString(std::string_view k, std::string_view n) override {
        return store().getString(k, n);
    }
    bool setString(std::string_view k, std::string_view n, std::string_view v) override {
        return store().setString(k, n, v);
    }
    std::optional<std::vector<uint8_t>> getBinary(std::string_view k, std::string_view n) override {
        return store().getBinary(k, n);
    }
    bool setValues(std::string_view k, const std::vector<Value>& values) override {
        return store().setValues(k, values);
    }
    bool deleteKey(std::string_view k) override { return store().deleteKey(k); }
    bool keyExists(std::string_view k) override { return store().keyExists(k); }
    bool createKey(std::string_view k, std::string_view className) override {
        return store().createKey(k, className);
    }
    std::vector<std::string> subKeys(std::string_view k) override { return store().subKeys(k); }
    std::vector<std::string> valueNames(std::string_view k) override {
        return store().valueNames(k);
    }
    bool lastReadFailed() const override { return store().lastReadFailed(); }

private:
    static SettingsStore& store() { return SettingsStore::instance(); }
};
}  // namespace

Settings& SettingsStore::forwarding() {
    static auto* settings = new ForwardingSettings;  // libraries may use it past static teardown
    return *settings;
}

// Destroys the store, so references obtained from instance() end here. The next instance() reads
// the environment again and may open another path.
void SettingsStore::resetInstance() {
    std::lock_guard lock(instanceMutex());
    instancePtr().reset();
}

std::string SettingsStore::defaultPath() {
    if (const char* p = std::getenv("HALVEX_REGISTRY"); p != nullptr && *p != '\0') return p;
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask. With HOME
    // missing too, the path becomes "/tmp/.config/DmxHalvex/registry.sqlite".
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
        base = x;
    } else {
        const char* h = std::getenv("HOME");
        base = std::string(h != nullptr && *h != '\0' ? h : "/tmp") + "/.config";
    }
    return base + "/DmxHalvex/registry.sqlite";
}

// Drops leading, doubled and trailing backslashes but keeps the case: "\A\\B\" becomes "A\B". The
// root comes out as the empty string.
std::string SettingsStore::normalizeKey(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        // Only '\\' separates keys; '/' is an ordinary name character.
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Touches no file; opening waits for the first call that needs it.
SettingsStore::SettingsStore(std::string databasePath) : path_(std::move(databasePath)) {}

SettingsStore::~SettingsStore() {
    // The statements go before the connection, because SQLite keeps a connection alive while
    // unfinalized statements remain on it.
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Needs an open db_. The cache keeps ownership, and the same text returns the same statement, so
// two Stmt objects over one text must not be alive together: they would share its bindings and its
// position.
sqlite3_stmt* SettingsStore::statement(const char* sql) {
    for (auto& [text, stmt] : statements_)
        if (text == sql) return stmt;
    sqlite3_stmt* stmt = nullptr;
    // Not cached on failure (e.g. the tables do not exist yet): tried again next time.
    if (const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        rc != SQLITE_OK) {
        // Reading the schema needs the file as any read does.
        if (readTroubleCode(rc)) readFailure("prepare", rc);
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace_back(sql, stmt);
    return stmt;
}

// Returns false in every case, so callers can write "return fail(...)" or "ok || fail(...)".
bool SettingsStore::fail(const char* what) {
    error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
    return false;
}

// The flag belongs to the thread and is shared by all stores it uses. Ask on the thread that read,
// before it reads anything else. Writes leave the flag alone.
bool SettingsStore::lastReadFailed() const {
    return t_lastReadFailed;
}

std::string SettingsStore::lastError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool SettingsStore::openForRead() {
    if (db_ != nullptr) return true;
    // A missing file is not a read failure: readFailed_ stays false, and callers see values that
    // are simply not set.
    if (unusable_ || !fileExists(path_)) return false;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a read cannot bring a file into being. NOMUTEX turns off SQLite's
    // own locking of the connection, so its use depends on the caller holding mutex_.
    int rc =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK && ::access(path_.c_str(), W_OK) != 0) {
        // A store we may only read (e.g. a shared, write-protected one).
        sqlite3_close_v2(db);
        db = nullptr;
        rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    }
    if (rc != SQLITE_OK) {
        // SQLite hands back a connection even when opening fails, so that its message can be read;
        // it is null only when memory ran out.
        error_ = "open " + path_ + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        lastCode_ = rc;
        readFailed_ = true;
        sqlite3_close_v2(db);
        return false;
    }
    // Every step of a call shares the call's one wait (beginCall).
    sqlite3_busy_handler(db, &SettingsStore::onBusy, this);
    // The file is checked once per store. The busy handler is already in place, so the check too
    // waits for another program within the call's deadline.
    if (!checked_) {
        checked_ = true;
        if (const std::optional<std::string> damage = damageOf(db)) {
            sqlite3_close_v2(db);
            setAside(*damage);
            return false;  // moved: the store starts empty (or stays unusable)
        }
    }
    // Set only once the file has passed, so after an earlier return the next call starts again
    // from the top.
    db_ = db;
    return true;
}

// The caller has closed its connection first. The main file moves before its companions, because
// only that rename shows whether this process is the one moving it.
void SettingsStore::setAside(const std::string& why) {
    const std::string aside = asideName(path_);
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
        // Another process moved it first: the next write starts a new file.
        if (errno == ENOENT) return;
        // openForRead refuses from now on, and openForWrite with it, so nothing is written into
        // the damaged file.
        unusable_ = true;
        error_ = "the settings file " + path_ + " is damaged (" + why +
            ") and cannot be moved aside: " + std::strerror(errno);
        raiseNotice({SettingsNotice::Kind::Unusable, path_, why + "; " + std::strerror(errno)});
        return;
    }
    // The journal belongs to the damaged file: it goes with it.
    const std::string wal = path_ + "-wal";
    // A journal left under the old name would be taken for that of the new file created at path_.
    // Under the aside name it still matches its database. The "-shm" file is only an index that
    // SQLite can rebuild from the journal, so it is deleted.
    if (fileExists(wal)) ::rename(wal.c_str(), (aside + "-wal").c_str());
    ::unlink((path_ + "-shm").c_str());
    // The reason is logged here because the notice carries only the new file name.
    platformLog(kLogWarning, "The settings file " + path_ + " is damaged: " + why + ".");
    raiseNotice({SettingsNotice::Kind::SetAside, path_, aside});
}

// Run once at the start of a call, with mutex_ held. The deadline is a point in time, so opening,
// preparing and stepping all draw on the same budget instead of waiting afresh each time.
void SettingsStore::beginCall() {
    readFailed_ = false;
    // Held for good, perhaps: once a call gave up, the next ones wait only
    // briefly until one gets through.
    const int ms = writeHeld_ || readHeld_ ? kBusyRetryMs : kBusyTimeoutMs;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// SQLite calls this on the thread that is making the call. Returning 0 gives up with SQLITE_BUSY;
// returning 1 tries the lock again.
int SettingsStore::onBusy(void* store, int count) {
    const auto* self = static_cast<const SettingsStore*>(store);
    const auto left = self->deadline_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Short sleeps first: most holds are another program's quick write.
    const auto step = std::chrono::milliseconds(count < 10 ? 1 : (count < 30 ? 5 : 20));
    // Counts 0 to 9 sleep 1 ms each and 10 to 29 sleep 5 ms, about 110 ms in all, then 20 ms a
    // time. Taking the smaller of the two keeps the last sleep from running past the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, step));
    return 1;
}

// Only records the failure; reportRead announces it at the end of the call. statement() also comes
// here during writes, where the flag simply lapses at the next beginCall.
void SettingsStore::readFailure(const char* what, int code) {
    readFailed_ = true;
    lastCode_ = code;
    error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
}

namespace {
// "key\name" in quotes, as the notices name a setting. Appended piece by
// piece: GCC 12 at -O3 warns (wrongly) about the overlap of
// `"..." + std::string&&`.
std::string settingName(std::string_view key, std::string_view name) {
    std::string what(1, '"');
    what += SettingsStore::normalizeKey(key);
    // Calls about a whole key pass no name. Key "\A\B\" with name "Gain" gives "A\B\Gain" in
    // quotes; without a name it gives "A\B".
    if (!name.empty()) {
        what += '\\';
        what += name;
    }
    what += '"';
    return what;
}
}  // namespace

// Ends each read with mutex_ held. The first failure raises a notice, further ones are only
// logged, and the first success clears the state and says so in the log.
void SettingsStore::reportRead(std::string_view key, std::string_view name) {
    // Set on success as well, so an earlier failure does not stick to the thread.
    t_lastReadFailed = readFailed_;
    if (!readFailed_) {
        if (readTrouble_) {
            readTrouble_ = readHeld_ = false;
            platformLog(kLogInfo, "The settings file " + path_ + " is read again.");
        }
        return;
    }
    const bool locked = heldCode(lastCode_);
    // Once set, this shortens the wait of the following calls (see beginCall) until a read
    // succeeds.
    readHeld_ = readHeld_ || locked;
    const std::string what = settingName(key, name);
    // Said already: this trouble, or the damaged file that is not read.
    if (readTrouble_ || unusable_) {
        platformLog(kLogWarning,
                    "The settings file " + path_ + ": " + what + " could not be read (" + error_ +
                        ").");
        return;
    }
    readTrouble_ = true;
    raiseNotice({SettingsNotice::Kind::NotRead, path_, locked ? what : what + " (" + error_ + ")"});
}

// The counterpart of reportRead for writes. It returns the result it was given, so callers can end
// with it.
bool SettingsStore::reportWrite(bool ok, std::string_view key, std::string_view name) {
    if (ok) {
        if (writeTrouble_) {
            writeTrouble_ = writeHeld_ = false;
            platformLog(kLogInfo, "The settings file " + path_ + " is written again.");
        }
        return true;
    }
    // Without a connection, as when the folder or file could not be created, there is no SQLite
    // code. The failure then counts as NotSaved, with the reason taken from error_.
    const int code = db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_OK;
    const bool locked = heldCode(code);
    const std::string what = settingName(key, name);
    if (locked) writeHeld_ = true;
    // Said already: this trouble, or the damaged file that is not written.
    if (writeTrouble_ || unusable_) {
        platformLog(kLogWarning,
                    "The settings file " + path_ + ": " + what + " was not saved (" + error_ +
                        ").");
        return false;
    }
    writeTrouble_ = true;
    raiseNotice({locked ? SettingsNotice::Kind::Locked : SettingsNotice::Kind::NotSaved, path_,
                 locked ? what : what + " (" + error_ + ")"});
    return false;
}

bool SettingsStore::openForWrite() {
    if (db_ == nullptr) {
        const size_t slash = path_.rfind('/');
        // makeFolders runs only for a path with a slash; a bare file name lives in the working
        // directory and needs no folder.
        if (slash != std::string::npos && !makeFolders(path_.substr(0, slash))) {
            error_ = "cannot create the folder of " + path_ + ": " + std::strerror(errno);
            return false;
        }
        // Create the file ourselves so it is private to the user (0600).
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error_ = "cannot create " + path_ + ": " + std::strerror(errno);
            return false;
        }
        ::close(fd);
        // A damaged file found here is moved aside: the write goes to a new
        // one in its place.
        const bool firstLook = !checked_;
        if (!openForRead() && !(firstLook && !unusable_ && openForWrite())) return false;
    }
    if (schemaReady_) return true;
    // WAL lets readers and one writer of several processes work at once.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // With WAL, NORMAL does not sync at each commit: a power cut may lose the latest commits but
    // does not corrupt the file. This setting belongs to the connection, whereas the journal mode
    // stays in the file.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // One transaction, so another process sees both tables or neither.
    if (!inTransaction(db_, [&] {
            return sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
        }))
        return fail("create schema");
    // Set only on success, so a later write tries again after a failure.
    schemaReady_ = true;
    return true;
}

// Returns nothing both for a value that is not there and for a read that failed; readFailed_ tells
// the two apart. Needs mutex_ held and beginCall done.
std::optional<SettingsStore::Row> SettingsStore::readValue(std::string_view key,
                                                           std::string_view name) {
    if (!openForRead()) return std::nullopt;
    const KeyPath k = makeKey(key);
    Stmt q(statement("SELECT type, data FROM vals WHERE key_lc = ?1 AND name_lc = ?2"));
    if (!q.ok()) return std::nullopt;  // e.g. a fresh file without tables yet
    q.text(1, k.lc).text(2, lower(name));
    if (const int rc = q.step(); rc != SQLITE_ROW) {
        // SQLITE_DONE just means there is no such value; only other codes are failures.
        if (rc != SQLITE_DONE) readFailure("read", rc);
        return std::nullopt;
    }
    Row r;
    r.type = sqlite3_column_int(q.get(), 0);
    if (r.type == static_cast<int>(ValueType::Dword)) {
        r.integer = sqlite3_column_int64(q.get(), 1);
    } else {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(q.get(), 1));
        const int n = sqlite3_column_bytes(q.get(), 1);
        // Copied now, because SQLite's pointer is valid only until the statement is reset, which
        // happens when q goes out of scope.
        if (p != nullptr && n > 0) r.bytes.assign(p, p + n);
    }
    return r;
}

std::optional<uint32_t> SettingsStore::getDword(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    beginCall();
    const auto r = readValue(key, name);
    reportRead(key, name);
    // The read was already reported as made, so a value of another type comes back as nothing
    // while lastReadFailed() stays false.
    if (!r || r->type != static_cast<int>(ValueType::Dword)) return std::nullopt;
    return static_cast<uint32_t>(r->integer);
}

std::optional<std::string> SettingsStore::getString(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    beginCall();
    const auto r = readValue(key, name);
    reportRead(key, name);
    if (!r || r->type != static_cast<int>(ValueType::String)) return std::nullopt;
    return std::string(r->bytes.begin(), r->bytes.end());
}

std::optional<std::vector<uint8_t>> SettingsStore::getBinary(std::string_view key,
                                                             std::string_view name) {
    std::lock_guard lock(mutex_);
    beginCall();
    auto r = readValue(key, name);
    reportRead(key, name);
    if (!r || r->type != static_cast<int>(ValueType::Binary)) return std::nullopt;
    // Moves the bytes out of the row; this is why r is not const here, unlike in the other
    // getters.
    return std::move(r->bytes);
}

std::optional<ValueType> SettingsStore::valueType(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    beginCall();
    const auto r = readValue(key, name);
    reportRead(key, name);
    if (!r) return std::nullopt;
    // The stored number is passed on without a check against the known types.
    return static_cast<ValueType>(r->type);
}

// Shared by all setters, with mutex_ held and beginCall done. If a batch {a, b} finds a stored
// already and b different, changed is 1 and a notice names b; the transaction still writes both.
bool SettingsStore::writeValues(std::string_view key, const std::vector<Value>& values) {
    const KeyPath k = makeKey(key);
    // Values stored as they are already need no transaction: programs write
    // their registrations again at every start, and a commit may have to
    // wait for the disk.
    // A value that changes names the write in a notice: the setting the
    // operator changed, not the first of its batch.
    size_t changed = 0;
    // Opened for reading first, so the comparison creates nothing.
    if (openForRead()) {
        changed = firstNotHeld(
            statement("SELECT name, type, data FROM vals WHERE key_lc = ?1 AND name_lc = ?2"), k.lc,
            values);
        // An empty batch would also satisfy changed == size (0 == 0), but it must go on so that
        // the key itself gets created.
        if (!values.empty() && changed == values.size()) return true;
    }
    const std::string_view first =
        changed < values.size() ? std::string_view(values[changed].name) : std::string_view();
    if (!openForWrite()) return reportWrite(false, key, first);
    // The key, its parents and all values are committed together; if one step fails, none of them
    // stay.
    const bool ok = inTransaction(db_, [&] {
        if (!ensureKey(statement(kInsertKey), k)) return false;
        // REPLACE matches on the lower-cased key and name, so a name written in another case
        // replaces the old row and its spelling.
        Stmt ins(statement("INSERT OR REPLACE INTO vals(key_lc, name_lc, name, type, data) "
                           "VALUES(?1, ?2, ?3, ?4, ?5)"));
        if (!ins.ok()) return false;
        for (const Value& v : values) {
            sqlite3_reset(ins.get());
            ins.text(1, k.lc)
                .text(2, lower(v.name))
                .text(3, v.name)
                .integer(4, static_cast<int>(v.type));
            switch (v.type) {
            case ValueType::Dword: ins.integer(5, v.dword); break;
            // Strings are bound as blobs like binary data, so SQLite keeps their bytes and length
            // as given; the type column tells the two apart when reading.
            case ValueType::String: ins.blob(5, v.text.data(), v.text.size()); break;
            case ValueType::Binary: ins.blob(5, v.bytes.data(), v.bytes.size()); break;
            }
            if (ins.step() != SQLITE_DONE) return false;
        }
        return true;
    });
    return reportWrite(ok || fail("write"), key, first);
}

bool SettingsStore::setDword(std::string_view key, std::string_view name, uint32_t value) {
    std::lock_guard lock(mutex_);
    beginCall();
    return writeValues(key, {Value::ofDword(std::string(name), value)});
}

bool SettingsStore::setString(std::string_view key, std::string_view name, std::string_view value) {
    std::lock_guard lock(mutex_);
    beginCall();
    return writeValues(key, {Value::ofString(std::string(name), std::string(value))});
}

bool SettingsStore::setBinary(std::string_view key, std::string_view name, const void* data,
                              size_t size) {
    std::lock_guard lock(mutex_);
    beginCall();
    const auto* p = static_cast<const uint8_t*>(data);
    // With null data the range runs from p to p + 0, so an empty value is stored whatever size
    // says.
    return writeValues(
        key, {Value::ofBinary(std::string(name), std::vector<uint8_t>(p, p + (p ? size : 0)))});
}

bool SettingsStore::setValues(std::string_view key, const std::vector<Value>& values) {
    std::lock_guard lock(mutex_);
    beginCall();
    return writeValues(key, values);
}

bool SettingsStore::keyExists(std::string_view key) {
    std::lock_guard lock(mutex_);
    beginCall();
    const KeyPath k = makeKey(key);
    bool found = false;
    if (openForRead()) {
        Stmt q(statement("SELECT 1 FROM keys WHERE path_lc = ?1"));
        if (q.ok()) {
            q.text(1, k.lc);
            const int rc = q.step();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) readFailure("read", rc);
            found = rc == SQLITE_ROW;
        }
    }
    reportRead(key, {});
    // The root has no row, so it counts as existing once the database is open and the read went
    // through. Without a file even the root does not exist.
    return found || (k.path.empty() && !readFailed_ && db_ != nullptr);
}

bool SettingsStore::createKey(std::string_view key, std::string_view className) {
    std::lock_guard lock(mutex_);
    beginCall();
    const KeyPath k = makeKey(key);
    // The root needs no row, so this succeeds without touching the file.
    if (k.path.empty()) return true;
    if (!openForWrite()) return reportWrite(false, key, {});
    const bool ok = inTransaction(db_, [&] {
        if (!ensureKey(statement(kInsertKey), k)) return false;
        // An empty className leaves a class stored earlier in place; a non-empty one replaces it.
        if (className.empty()) return true;
        Stmt u(statement("UPDATE keys SET class = ?2 WHERE path_lc = ?1"));
        // No ok() test is needed: SQLite refuses to bind on a null statement and step() then
        // answers SQLITE_ERROR, which rolls the transaction back.
        u.text(1, k.lc).text(2, className);
        return u.step() == SQLITE_DONE;
    });
    return reportWrite(ok || fail("create key"), key, {});
}

// A key without a class gives an empty string, because its column is NULL; a key that does not
// exist gives nothing.
std::optional<std::string> SettingsStore::keyClass(std::string_view key) {
    std::lock_guard lock(mutex_);
    beginCall();
    const KeyPath k = makeKey(key);
    std::optional<std::string> found;
    if (openForRead()) {
        Stmt q(statement("SELECT class FROM keys WHERE path_lc = ?1"));
        if (q.ok()) {
            q.text(1, k.lc);
            const int rc = q.step();
            if (rc == SQLITE_ROW)
                found = q.columnText(0);
            else if (rc != SQLITE_DONE)
                readFailure("read", rc);
        }
    }
    reportRead(key, {});
    return found;
}

bool SettingsStore::deleteValue(std::string_view key, std::string_view name) {
    std::lock_guard lock(mutex_);
    beginCall();
    if (!fileExists(path_) && db_ == nullptr) return true;  // nothing to delete, create nothing
    if (!openForWrite()) return reportWrite(false, key, name);
    const KeyPath k = makeKey(key);
    const bool ok = inTransaction(db_, [&] {
        Stmt d(statement("DELETE FROM vals WHERE key_lc = ?1 AND name_lc = ?2"));
        d.text(1, k.lc).text(2, lower(name));
        // Deleting a value that is not there also ends in SQLITE_DONE, so it counts as success.
        // The key stays even when its last value goes.
        return d.step() == SQLITE_DONE;
    });
    return reportWrite(ok || fail("delete value"), key, name);
}

bool SettingsStore::deleteKey(std::string_view key) {
    std::lock_guard lock(mutex_);
    beginCall();
    if (!fileExists(path_) && db_ == nullptr) return true;
    if (!openForWrite()) return reportWrite(false, key, {});
    const KeyPath k = makeKey(key);
    // Refused without a notice, since this is a caller's mistake and not trouble with the file;
    // the reason is left in error_.
    if (k.path.empty()) {
        error_ = "the root key cannot be deleted";
        return false;
    }
    // Every key below k sorts between "k\" and "k]" (']' follows '\').
    const std::string lo = k.lc + "\\";
    // For "a\b" the range runs from "a\b\" up to but not including "a\b]". "a\b\c" falls inside,
    // while "a\bc" sorts after it and "a\b 2" before it, so siblings with the same beginning
    // survive.
    const std::string hi = k.lc + "]";
    // Values and keys go in one transaction, so no reader finds values whose key is gone.
    const bool ok = inTransaction(db_, [&] {
        Stmt dv(statement("DELETE FROM vals WHERE key_lc = ?1 OR (key_lc >= ?2 AND key_lc < ?3)"));
        dv.text(1, k.lc).text(2, lo).text(3, hi);
        if (dv.step() != SQLITE_DONE) return false;
        Stmt dk(
            statement("DELETE FROM keys WHERE path_lc = ?1 OR (path_lc >= ?2 AND path_lc < ?3)"));
        dk.text(1, k.lc).text(2, lo).text(3, hi);
        return dk.step() == SQLITE_DONE;
    });
    return reportWrite(ok || fail("delete key"), key, {});
}

std::vector<std::string> SettingsStore::subKeys(std::string_view key) {
    // parent_lc matches direct children only, and the name column returns them in their original
    // case.
    return namesBelow("SELECT name FROM keys WHERE parent_lc = ?1", key);
}

std::vector<std::string> SettingsStore::valueNames(std::string_view key) {
    return namesBelow("SELECT name FROM vals WHERE key_lc = ?1", key);
}

// The names one query lists for a key, sorted; none when the read failed
// (which is reported, never taken as an empty key).
std::vector<std::string> SettingsStore::namesBelow(const char* sql, std::string_view key) {
    std::lock_guard lock(mutex_);
    beginCall();
    std::vector<std::string> out;
    if (openForRead()) {
        const KeyPath k = makeKey(key);
        Stmt q(statement(sql));
        if (q.ok()) {
            q.text(1, k.lc);
            int rc = SQLITE_ROW;
            while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.columnText(0));
            if (rc != SQLITE_DONE) {
                readFailure("read", rc);
                // Part of a list would look like the whole, so the names read before the failure
                // are dropped.
                out.clear();
            }
        }
    }
    reportRead(key, {});
    sortNames(out);
    return out;
}

// Returns the values of the key and of everything below it, each with its key's path in original
// case. The query sets no order. Nothing is returned when the read failed, while a missing file
// gives an empty list.
std::optional<std::vector<std::pair<std::string, SettingsStore::Value>>>
SettingsStore::valuesBelow(std::string_view key) {
    std::lock_guard lock(mutex_);
    beginCall();
    std::vector<std::pair<std::string, Value>> out;
    if (openForRead()) {
        const KeyPath k = makeKey(key);
        // Every key below k sorts between "k\" and "k]" (']' follows '\').
        Stmt q(statement("SELECT k.path, v.name, v.type, v.data FROM vals v JOIN keys k ON "
                         "k.path_lc = v.key_lc WHERE v.key_lc = ?1 OR (v.key_lc >= ?2 AND "
                         "v.key_lc < ?3)"));
        if (q.ok()) {
            q.text(1, k.lc).text(2, k.lc + "\\").text(3, k.lc + "]");
            int rc = SQLITE_ROW;
            while ((rc = q.step()) == SQLITE_ROW) {
                Value v;
                v.name = q.columnText(1);
                v.type = static_cast<ValueType>(sqlite3_column_int(q.get(), 2));
                if (v.type == ValueType::Dword) {
                    v.dword = static_cast<uint32_t>(sqlite3_column_int64(q.get(), 3));
                } else {
                    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(q.get(), 3));
                    const int n = sqlite3_column_bytes(q.get(), 3);
                    if (v.type == ValueType::String)
                        v.text.assign(reinterpret_cast<const char*>(p), p ? n : 0);
                    else if (p != nullptr && n > 0)
                        v.bytes.assign(p, p + n);
                }
                // The path is copied out of the row here, before the next step invalidates
                // SQLite's pointers.
                out.emplace_back(q.columnText(0), std::move(v));
            }
            if (rc != SQLITE_DONE) readFailure("read", rc);
        }
    }
    reportRead(key, {});
    // Also discards rows gathered before the failure, so a caller does not take a partial set for
    // the whole.
    if (readFailed_) return std::nullopt;
    return out;
}

}  // namespace hx

// Hands out the store itself and not the forwarding object, so the pointer is good only until
// resetInstance.
extern "C" __attribute__((visibility("hidden"))) hx::Settings* hxProcessSettings() {
    return &hx::SettingsStore::instance();
}
