// CRegistryAccess: reads and writes single values of the per-user settings
// store. An object holds a root and a base key ("Software\"); every call names
// a sub-key below the base ("DmxHalvex\Configuration\Program") and one value.
// Reads never create anything and fall back to the caller's default; writes
// create the key path on demand. A default handed out because the value
// could not be read (another program holds the settings file) is never
// written back in its place: a write of that same value stores nothing and
// returns false, until a read or a write of the value gets through. Nothing is cached: every call sees what other
// programs wrote in between.
//
// The current user's store is rooted at "Software\", so a value written with
// base "Software\" and sub-key "DmxHalvex" lives under the store key
// "DmxHalvex", where the settings record and the plug-ins keep theirs too.
// Keys below another root than the current user's carry its name as the first
// component ("HKEY_LOCAL_MACHINE\...").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hx {
class Settings;
}

enum class RegistryRoot { CurrentUser, LocalMachine };

class CRegistryAccess {
public:
    // Class text given to every key that a write creates.
    static constexpr const char* kKeyClass = "Clipfold Data";

    CRegistryAccess() = default;
    // Uses store instead of the process-wide settings store (a store the
    // loading program handed a library, or a test's own); null: the
    // process-wide one.
    explicit CRegistryAccess(hx::Settings* store) : m_pStore(store) {}
    // The current user's "Software" root, where the programs keep their keys.
    static CRegistryAccess Software() {
        CRegistryAccess reg;
        reg.SetBaseKey("Software");
        return reg;
    }

    // Stores path with exactly one trailing '\' appended when missing.
    void SetBaseKey(RegistryRoot root, const std::string& path);
    void SetBaseKey(const std::string& path) { SetBaseKey(RegistryRoot::CurrentUser, path); }
    const std::string& GetBaseKey() const { return m_strBaseKey; }
    RegistryRoot GetRoot() const { return m_Root; }

    // basePath / root replace the object's own for one call when given.
    uint32_t ReadDword(const std::string& subKey, const std::string& valueName,
                       uint32_t defaultValue, const std::string* basePath = nullptr,
                       const RegistryRoot* root = nullptr) const;
    bool WriteDword(const std::string& subKey, const std::string& valueName, uint32_t value,
                    const std::string* basePath = nullptr,
                    const RegistryRoot* root = nullptr) const;
    void ReadString(const std::string& subKey, const std::string& valueName,
                    const std::string& defaultText, std::string* out,
                    const std::string* basePath = nullptr,
                    const RegistryRoot* root = nullptr) const;
    bool WriteString(const std::string& subKey, const std::string& valueName,
                     const std::string& text, const std::string* basePath = nullptr,
                     const RegistryRoot* root = nullptr) const;

    // The store key of a call: root prefix, base path, sub-key.
    std::string FullKey(const std::string& subKey, const std::string* basePath = nullptr,
                        const RegistryRoot* root = nullptr) const;

private:
    hx::Settings& Store() const;
    // Runs write (which stores the value and makes its key path) and gives
    // the keys it made the class text.
    bool WriteValue(const std::string& key, const std::string& valueName,
                    const std::function<bool()>& write) const;

    std::string m_strBaseKey;
    RegistryRoot m_Root = RegistryRoot::CurrentUser;
    hx::Settings* m_pStore = nullptr;
};
