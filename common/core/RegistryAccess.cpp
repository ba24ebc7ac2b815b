#include "common/core/RegistryAccess.h"

#include <cstring>
#include <strings.h>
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

bool CRegistryAccess::CreateKeyPath(const std::string& key) const {
    // Every missing key along the path gets the class text.
    hx::Settings& store = Store();
    const std::string norm = hx::SettingsStore::normalizeKey(key);
    if (norm.empty()) return false;
    size_t pos = 0;
    for (;;) {
        const size_t sep = norm.find('\\', pos);
        const std::string prefix = sep == std::string::npos ? norm : norm.substr(0, sep);
        if (!store.keyExists(prefix) && !store.createKey(prefix, kKeyClass)) return false;
        if (sep == std::string::npos) return true;
        pos = sep + 1;
    }
}

namespace {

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
    if (!store.keyExists(key)) return defaultValue;
    const std::optional<std::vector<uint8_t>> raw = RawValue(store, key, valueName);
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
    if (!CreateKeyPath(key)) return false;
    return Store().setDword(key, valueName, value);
}

void CRegistryAccess::ReadString(const std::string& subKey, const std::string& valueName,
                                 const std::string& defaultText, std::string* out,
                                 const std::string* basePath, const RegistryRoot* root) const {
    if (out == nullptr) return;
    *out = defaultText;
    const std::string key = FullKey(subKey, basePath, root);
    hx::Settings& store = Store();
    if (!store.keyExists(key)) return;
    const std::optional<std::vector<uint8_t>> raw = RawValue(store, key, valueName);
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
    if (!CreateKeyPath(key)) return false;
    return Store().setString(key, valueName, text);
}
