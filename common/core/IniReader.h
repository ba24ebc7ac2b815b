// CIniReader: reads single values from small INI-style text files (theme
// colours, interface parameters). Reads the whole file again for every value;
// never writes.
#pragma once

#include <string>

class CIniReader {
public:
    // Files larger than this are refused (they are a few kilobytes).
    static constexpr long kMaxFileBytes = 4 * 1024 * 1024;

    CIniReader() = default;
    explicit CIniReader(std::string path) : m_strPath(std::move(path)) {}

    void SetPath(const std::string& path) { m_strPath = path; }
    const std::string& GetPath() const { return m_strPath; }

    // The value, or defaultValue when the file, section or key is missing or
    // the value is empty. The text stays valid until the next successful read.
    const char* GetString(const char* section, const char* key, const char* defaultValue);
    // The value text (possibly empty), or null.
    const char* ReadValue(const char* section, const char* key);

private:
    std::string m_strValue;
    bool m_bHasValue = false;
    std::string m_strPath = "Config.ini";
};
