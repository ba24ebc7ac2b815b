// hx::SettingsStore: the per-user settings store standing in for the
// registry. One SQLite database shared by every program and plug-in (WAL mode,
// busy time-out), at $HALVEX_REGISTRY, else
// $XDG_CONFIG_HOME/DmxHalvex/registry.sqlite (XDG_CONFIG_HOME defaults to
// ~/.config).
//
// Keys are backslash paths ("DmxHalvex\\Configuration\\Program",
// "HALVEX\\Device_SdiGlOut_DEVICE0"); leading/trailing/doubled backslashes
// are ignored, and '/' is an ordinary name character as in the registry. Keys and value names compare case-insensitively (ASCII) and
// keep the case they were created with. Values are REG_DWORD (uint32),
// REG_SZ (UTF-8 string) or REG_BINARY (bytes); a key may carry a class string.
// Writing a value creates its key and every parent key. Reads never create
// anything (not even the database file). Every write is one transaction.
// All methods are thread-safe; failures return false / nothing (lastError()).
// A read that could not be made returns nothing as an unset value does: the
// caller tells them apart with lastReadFailed() and never stores a default
// in the place of a value it could not read.
//
// The file is checked when it is first opened: a damaged one is renamed
// aside with the date and time ("registry.sqlite.damaged-20250307-140509")
// and the store starts empty, so the programs run on their defaults. A read
// or a write waits a bounded time for a file another program holds (see
// kBusyTimeoutMs). Each is told to the operator through the notice sink (see
// setNoticeSink): nothing is lost without a word.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/Settings.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hx {

// What the store tells the operator about its file.
struct SettingsNotice {
    enum class Kind {
        SetAside,  // the file was damaged; detail: where it was moved
        Unusable,  // the file is damaged and could not be moved; detail: why
        Locked,  // a write gave up waiting for another program; detail: what was not saved
        NotSaved,  // a write failed otherwise; detail: what was not saved and why
        NotRead,  // a read could not be made; detail: the setting (and why, unless held)
    };
    Kind kind = Kind::NotSaved;
    std::string path;  // the settings file
    std::string detail;
};
// Called on the thread that met the trouble, with the store busy: hand the
// notice on (to the UI thread), never call back into the store.
using SettingsNoticeSink = std::function<void(const SettingsNotice&)>;

class SettingsStore final : public Settings {
public:
    // One call, a read or a write, waits at most this long in all for a
    // file another program holds, however many steps it takes; once a call
    // gave up, later calls wait kBusyRetryMs while the file stays held, so a
    // run of them does not hold their caller for long.
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr int kBusyRetryMs = 250;

    // Where every store's notices go (process-wide; empty: nowhere but the
    // platform log). Notices raised before a sink is installed are held (the
    // first few) and handed to it when it is.
    static void setNoticeSink(SettingsNoticeSink sink);

    // The process-wide store at defaultPath() (resolved on first use).
    static SettingsStore& instance();
    // Closes the process-wide store so the next instance() resolves the path
    // again (tests that change HALVEX_REGISTRY). Not safe while it is in use.
    static void resetInstance();
    // The process-wide store as a library the program loads is handed it:
    // every call goes to instance() as it is at that moment, so a library
    // that outlives a reset of the store (tests point it at another file)
    // never holds the store that was replaced. Lives to the end of the
    // process.
    static Settings& forwarding();
    // $HALVEX_REGISTRY, else $XDG_CONFIG_HOME/DmxHalvex/registry.sqlite,
    // else $HOME/.config/DmxHalvex/registry.sqlite.
    static std::string defaultPath();

    // A store on an explicit database file (tests). Nothing is opened yet.
    explicit SettingsStore(std::string databasePath);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const std::string& path() const { return path_; }

    std::optional<uint32_t> getDword(std::string_view key, std::string_view name) override;
    bool setDword(std::string_view key, std::string_view name, uint32_t value) override;
    std::optional<std::string> getString(std::string_view key, std::string_view name) override;
    bool setString(std::string_view key, std::string_view name, std::string_view value) override;
    std::optional<std::vector<uint8_t>> getBinary(std::string_view key,
                                                  std::string_view name) override;
    bool setBinary(std::string_view key, std::string_view name, const void* data, size_t size);
    bool setBinary(std::string_view key, std::string_view name, const std::vector<uint8_t>& data) {
        return setBinary(key, name, data.data(), data.size());
    }
    // Type of a value, nothing when it does not exist.
    std::optional<ValueType> valueType(std::string_view key, std::string_view name) override;
    bool valueExists(std::string_view key, std::string_view name) {
        return valueType(key, name).has_value();
    }

    // Writes several values of one key in one transaction.
    bool setValues(std::string_view key, const std::vector<Value>& values) override;

    bool keyExists(std::string_view key) override;
    // Creates key and its parents (true when it already exists). A non-empty
    // className is stored on the key (replacing an earlier one).
    bool createKey(std::string_view key, std::string_view className = {}) override;
    // Class string of an existing key.
    std::optional<std::string> keyClass(std::string_view key);
    // True when the value was removed or was not there; false on error.
    bool deleteValue(std::string_view key, std::string_view name);
    // Removes the key with all its sub-keys and values. True when removed or
    // not there; false on error.
    bool deleteKey(std::string_view key) override;
    // Names (original case) of the direct sub-keys / values, sorted
    // case-insensitively. Empty when the key does not exist.
    std::vector<std::string> subKeys(std::string_view key) override;
    std::vector<std::string> valueNames(std::string_view key) override;

    // Every value of key and of the keys below it, each with its key's path
    // (original case), read at once: one wait for a held file, not one per
    // value. Nothing when the values could not be read; empty when there
    // are none.
    std::optional<std::vector<std::pair<std::string, Value>>> valuesBelow(std::string_view key);

    bool lastReadFailed() const override;
    std::string lastError() const;

    // Key path as stored: separators normalised, no empty components.
    static std::string normalizeKey(std::string_view key);

private:
    struct Row;
    bool openForRead();  // false when the database does not exist (yet)
    bool openForWrite();  // creates the file and schema when needed
    std::optional<Row> readValue(std::string_view key, std::string_view name);
    bool writeValues(std::string_view key, const std::vector<Value>& values);
    bool fail(const char* what);
    void setAside(const std::string& why);
    // Starts a call: its waits for a held file end together, kBusyTimeoutMs
    // from now (kBusyRetryMs while the file is known to be held).
    void beginCall();
    static int onBusy(void* store, int count);
    // Notes a read that could not be made (readFailed_, error_).
    void readFailure(const char* what, int code);
    // Says, once while the trouble lasts, that a write was not kept; ok ends
    // the trouble.
    bool reportWrite(bool ok, std::string_view key, std::string_view name);
    // Ends a read call: says, once while the trouble lasts, that a read
    // could not be made; a read made ends the trouble. Sets the calling
    // thread's lastReadFailed().
    void reportRead(std::string_view key, std::string_view name);
    std::vector<std::string> namesBelow(const char* sql, std::string_view key);
    // Prepared once per connection, keyed by the SQL literal's address.
    sqlite3_stmt* statement(const char* sql);

    std::string path_;
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
    bool schemaReady_ = false;
    bool checked_ = false;  // the file was looked at once
    bool unusable_ = false;  // damaged and still in place: not read or written
    bool writeTrouble_ = false;  // the last write was not kept (and said so)
    bool writeHeld_ = false;  // ... because another program held the file
    bool readTrouble_ = false;  // the last read could not be made (and said so)
    bool readHeld_ = false;  // ... because another program held the file
    bool readFailed_ = false;  // the read call under way could not be made
    int lastCode_ = 0;  // SQLite's code of the last failure
    std::chrono::steady_clock::time_point deadline_;
    std::string error_;
};

}  // namespace hx
