// hx::Settings: the settings store as code outside the registry layer sees
// it — typed values under backslash keys. SettingsStore is the one
// implementation. A filter library registers itself through the Settings of
// the program that loaded it, so it carries no store and no database library
// of its own (see platform/com/Server.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx {

enum class ValueType : int { Dword = 4, String = 1, Binary = 3 };  // REG_* numbers

// One value of a batch write (setValues).
struct SettingsValue {
    std::string name;
    ValueType type = ValueType::Dword;
    uint32_t dword = 0;
    std::string text;
    std::vector<uint8_t> bytes;

    static SettingsValue ofDword(std::string name, uint32_t v) {
        SettingsValue x;
        x.name = std::move(name);
        x.dword = v;
        return x;
    }
    static SettingsValue ofString(std::string name, std::string v) {
        SettingsValue x;
        x.name = std::move(name);
        x.type = ValueType::String;
        x.text = std::move(v);
        return x;
    }
    static SettingsValue ofBinary(std::string name, std::vector<uint8_t> v) {
        SettingsValue x;
        x.name = std::move(name);
        x.type = ValueType::Binary;
        x.bytes = std::move(v);
        return x;
    }
};

class Settings {
public:
    using Value = SettingsValue;
    virtual ~Settings() = default;

    virtual std::optional<uint32_t> getDword(std::string_view key, std::string_view name) = 0;
    virtual bool setDword(std::string_view key, std::string_view name, uint32_t value) = 0;
    virtual std::optional<ValueType> valueType(std::string_view key, std::string_view name) = 0;
    virtual std::optional<std::string> getString(std::string_view key, std::string_view name) = 0;
    virtual bool setString(std::string_view key, std::string_view name, std::string_view value) = 0;
    virtual std::optional<std::vector<uint8_t>> getBinary(std::string_view key,
                                                          std::string_view name) = 0;
    // All values in one transaction; creates key and its parents.
    virtual bool setValues(std::string_view key, const std::vector<Value>& values) = 0;
    // Removes key with its values and sub-keys (true when it did not exist).
    virtual bool deleteKey(std::string_view key) = 0;
    virtual bool keyExists(std::string_view key) = 0;
    // Creates key and its parents (true when it exists already); a non-empty
    // className is stored on the key.
    virtual bool createKey(std::string_view key, std::string_view className) = 0;
    virtual std::vector<std::string> subKeys(std::string_view key) = 0;
    virtual std::vector<std::string> valueNames(std::string_view key) = 0;
    // Whether the last read this thread made could not be made (the file
    // held by another program, unreadable): its "nothing" then means "not
    // known", never "not set", and no default is stored in its place.
    virtual bool lastReadFailed() const = 0;
};

}  // namespace hx

// The process's own settings store, defined where the registry layer is
// linked in (weak, hidden: a library without the registry layer sees null
// and uses what its loader hands it).
extern "C" __attribute__((weak, visibility("hidden"))) hx::Settings* hxProcessSettings();
