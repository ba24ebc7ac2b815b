#include "common/core/RegistryAccess.h"

#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/registry/SettingsStore.h"

void CRegistryAccess::SetBaseKey(RegistryRoot root, const std::string& path) {
    m_strBaseKey = path;
    if (m_strBaseKey.empty() || m_strBaseKey.back() != '\\') m_strBaseKey += '\\';
    m_Root = root;
}

hx::Settings& CRegistryAccess::Store() const {
    return m_pStore != nullptr ? *m_pStore : hx::SettingsStore::instance();
}

std::string CRegistryAccess::FullKey(const std::string& subKey, const std::string* basePath,
                                     const RegistryRoot* root) const {
    const RegistryRoot r = root != nullptr ? *root : m_Root;
    std::string key = r == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE\\" : "";
    std::string path = basePath != nullptr ? *basePath : m_strBaseKey;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += subKey;
    // The current user's store is rooted at "Software": every program keeps
    // its keys there ("DmxHalvex\Configuration\Program", "HALVEX\..."),
    // so the settings record and single values meet under one key.
    static constexpr const char kSoftware[] = "Software\\";
    constexpr size_t kSoftwareLen = sizeof(kSoftware) - 1;
    if (r == RegistryRoot::CurrentUser && path.size() >= kSoftwareLen &&
        strncasecmp(path.c_str(), kSoftware, kSoftwareLen) == 0)
        path.erase(0, kSoftwareLen);
    key += path;
    return key;
}

namespace {

// The keys along key's path the store does not have (shortest first);
// nothing known when it could not be read.
std::optional<std::vector<std::string>> MissingKeys(hx::Settings& store, const std::string& key) {
    std::vector<std::string> missing;
    const std::string norm = hx::SettingsStore::normalizeKey(key);
    if (store.keyExists(norm)) return missing;
    if (store.lastReadFailed()) return std::nullopt;
    size_t pos = 0;
    for (;;) {
        const size_t sep = norm.find('\\', pos);
        const std::string prefix = sep == std::string::npos ? norm : norm.substr(0, sep);
        if (!store.keyExists(prefix)) {
            if (store.lastReadFailed()) return std::nullopt;
            missing.push_back(prefix);
        }
        if (sep == std::string::npos) return missing;
        pos = sep + 1;
    }
}

// The values a read could not be made for, by store, key and name, with the
// default the caller was handed instead: written back unchanged, such a
// default would take the place of the value that could not be read.
struct StandIn {
    hx::Settings* store;
    std::string key;  // key and name, lower case
    bool operator<(const StandIn& o) const {
        return store != o.store ? store < o.store : key < o.key;
    }
};
std::mutex g_standInMutex;
std::map<StandIn, std::vector<uint8_t>> g_standIns;

StandIn StandInOf(hx::Settings* store, const std::string& key, const std::string& name) {
    std::string k = hx::SettingsStore::normalizeKey(key) + "\\" + name;
    for (char& c : k)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return {store, std::move(k)};
}

// After a read: a failed one leaves its default as a stand-in, one made
// forgets it.
void NoteRead(hx::Settings& store, const std::string& key, const std::string& name,
              std::vector<uint8_t> handedOut) {
    const bool failed = store.lastReadFailed();
    std::lock_guard lock(g_standInMutex);
    if (failed)
        g_standIns[StandInOf(&store, key, name)] = std::move(handedOut);
    else
        g_standIns.erase(StandInOf(&store, key, name));
}

// Whether value is only the stand-in for one that could not be read.
bool IsStandIn(hx::Settings& store, const std::string& key, const std::string& name,
               const std::vector<uint8_t>& value) {
    std::lock_guard lock(g_standInMutex);
    const auto it = g_standIns.find(StandInOf(&store, key, name));
    return it != g_standIns.end() && it->second == value;
}

void ForgetStandIn(hx::Settings& store, const std::string& key, const std::string& name) {
    std::lock_guard lock(g_standInMutex);
    g_standIns.erase(StandInOf(&store, key, name));
}

std::vector<uint8_t> DwordBytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The raw bytes of a value of any type, as the registry would hand them out
// (a string with its terminator, a number as 4 little-endian bytes).
std::optional<std::vector<uint8_t>> RawValue(hx::Settings& store, const std::string& key,
                                             const std::string& name) {
    const std::optional<hx::ValueType> type = store.valueType(key, name);
    if (!type) return std::nullopt;
    switch (*type) {
    case hx::ValueType::Dword: {
        const std::optional<uint32_t> v = store.getDword(key, name);
        if (!v) return std::nullopt;
        std::vector<uint8_t> bytes(4);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(*v >> (8 * i));
        return bytes;
    }
    case hx::ValueType::String: {
        const std::optional<std::string> s = store.getString(key, name);
        if (!s) return std::nullopt;
        std::vector<uint8_t> bytes(s->begin(), s->end());
        bytes.push_back(0);
        return bytes;
    }
    case hx::ValueType::Binary: return store.getBinary(key, name);
    }
    return std::nullopt;
}

}  // namespace

uint32_t CRegistryAccess::ReadDword(const std::string& subKey, const std::string& valueName,
                                    uint32_t defaultValue, const std::string* basePath,
                                    const RegistryRoot* root) const {
    const std::string key = FullKey(subKey, basePath, root);
    hx::Settings& store = Store();
    const bool keyThere = store.keyExists(key);
    const std::optional<std::vector<uint8_t>> raw =
        keyThere ? RawValue(store, key, valueName) : std::nullopt;
    NoteRead(store, key, valueName, DwordBytes(defaultValue));
    // Data longer than 4 bytes does not fit: the default stays.
    if (!raw || raw->size() > 4) return defaultValue;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(defaultValue >> (8 * i));
    std::memcpy(bytes, raw->data(), raw->size());
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

bool CRegistryAccess::WriteDword(const std::string& subKey, const std::string& valueName,
                                 uint32_t value, const std::string* basePath,
                                 const RegistryRoot* root) const {
    const std::string key = FullKey(subKey, basePath, root);
    hx::Settings& store = Store();
    if (IsStandIn(store, key, valueName, DwordBytes(value))) return false;
    return WriteValue(key, valueName, [&] { return store.setDword(key, valueName, value); });
}

void CRegistryAccess::ReadString(const std::string& subKey, const std::string& valueName,
                                 const std::string& defaultText, std::string* out,
                                 const std::string* basePath, const RegistryRoot* root) const {
    if (out == nullptr) return;
    *out = defaultText;
    const std::string key = FullKey(subKey, basePath, root);
    hx::Settings& store = Store();
    const bool keyThere = store.keyExists(key);
    const std::optional<std::vector<uint8_t>> raw =
        keyThere ? RawValue(store, key, valueName) : std::nullopt;
    NoteRead(store, key, valueName, std::vector<uint8_t>(defaultText.begin(), defaultText.end()));
    if (!raw) return;
    // The text up to the first NUL, never beyond the data.
    size_t n = 0;
    while (n < raw->size() && (*raw)[n] != 0) ++n;
    out->assign(reinterpret_cast<const char*>(raw->data()), n);
}

bool CRegistryAccess::WriteString(const std::string& subKey, const std::string& valueName,
                                  const std::string& text, const std::string* basePath,
                                  const RegistryRoot* root) const {
    const std::string key = FullKey(subKey, basePath, root);
    hx::Settings& store = Store();
    if (IsStandIn(store, key, valueName, std::vector<uint8_t>(text.begin(), text.end())))
        return false;
    return WriteValue(key, valueName, [&] { return store.setString(key, valueName, text); });
}

bool CRegistryAccess::WriteValue(const std::string& key, const std::string& valueName,
                                 const std::function<bool()>& write) const {
    hx::Settings& store = Store();
    // The value first: it makes its key path, and a file another program
    // holds is told about with the setting that was not saved. Then every
    // key the write made gets the class text.
    const std::optional<std::vector<std::string>> missing = MissingKeys(store, key);
    if (!write()) return false;
    ForgetStandIn(store, key, valueName);
    if (missing)
        for (const std::string& k : *missing) store.createKey(k, kKeyClass);
    return true;
}
