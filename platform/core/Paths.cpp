/*
 * Text helpers for names and paths, together with the lookups that ask the system: the
 * executable's link, the home and XDG folders, and a case-insensitive search on disk. The
 * splitting helpers accept both separators. homeDir falls back to /tmp rather than failing, so
 * xdgBase and mapWindowsPath append to it without a check. userFolder only composes a path;
 * makeUserFolder creates one, climbing with folderPart.
 */
#include "platform/core/Paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace hx {
namespace {
inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline bool isSep(char c) {
    return c == '/' || c == '\\';
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}
}  // namespace

std::string normalizeSeparators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

int icompare(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not plain char
        // is signed.
        const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool istartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

bool iendsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
        iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperAscii(c);
    return out;
}

bool wildcardMatch(std::string_view pattern, std::string_view name, bool caseInsensitive) {
    if (pattern == "*.*" || pattern == "*") return true;
    auto eq = [caseInsensitive](char a, char b) {
        return caseInsensitive ? lowerAscii(a) == lowerAscii(b) : a == b;
    };
    // Iterative match with back-tracking to the last '*'.
    size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    // On a mismatch the last '*' takes one more byte and matching resumes just after it. Pattern
    // "a*bc" on "abbc": '*' first takes nothing, 'c' fails against the second 'b', '*' then takes
    // the first 'b' and "bc" matches the rest. Earlier stars need no retry, so no recursion is
    // needed.
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || (pattern[p] != '*' && eq(pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Only stars may be left over once the name is used up, as they can match nothing; any other
    // leftover means the name was too short.
    return p == pattern.size();
}

std::string executablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts a long target silently and adds no NUL. A completely filled buffer may
        // therefore hold a cut path, and the loop retries with twice the room.
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string executableDir() {
    return folderPart(executablePath());
}

std::string homeDir() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* result = nullptr;
    // pw_dir points into buf, so it must become a std::string before buf goes away; the return
    // does that.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir)
        return result->pw_dir;
    return "/tmp";
}

namespace {

// An XDG variable's value when it is an absolute path, else home + fallback.
std::string xdgBase(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
    return homeDir() + fallback;
}

}  // namespace

std::string userFolder(UserFolder which) {
    constexpr const char* kName = "/DmxHalvex";
    switch (which) {
    case UserFolder::Config: return xdgBase("XDG_CONFIG_HOME", "/.config") + kName;
    case UserFolder::Data: return xdgBase("XDG_DATA_HOME", "/.local/share") + kName;
    case UserFolder::Cache: return xdgBase("XDG_CACHE_HOME", "/.cache") + kName;
    case UserFolder::State: return xdgBase("XDG_STATE_HOME", "/.local/state") + kName;
    case UserFolder::Runtime:
        if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/')
            return std::string(r) + kName;
        // /tmp is shared by all users, so the user id goes into the name to keep their folders
        // apart.
        return "/tmp/DmxHalvex-" + std::to_string(::getuid());
    }
    return {};
}

bool makeUserFolder(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    // stat follows links, so a link to a folder is accepted; an existing plain file gives false.
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = folderPart(path);
    // folderPart("/") is "/" again, and the comparison ends the recursion there. The result for
    // the parent is not needed: if it is missing, the mkdir below fails.
    if (!parent.empty() && parent != path) makeUserFolder(parent);
    // EEXIST is no failure here, since another process may have made the folder after the first
    // stat. The last stat decides whether it really is one.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

std::string fileNamePart(std::string_view path) {
    const size_t pos = path.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string folderPart(std::string_view path) {
    const size_t pos = path.find_last_of("/\\");
    if (pos == std::string_view::npos) return {};
    // "/etc" has the folder "/"; an empty result would look like a relative name without a folder.
    if (pos == 0) return "/";
    return std::string(path.substr(0, pos));
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    // Only '/' makes b absolute. A leading '\' is stripped below instead, so "a" and "\x" give
    // "a/x".
    if (b.front() == '/') return std::string(b);
    std::string out(a);
    while (!b.empty() && isSep(b.front())) b.remove_prefix(1);
    if (!isSep(out.back())) out += '/';
    out += b;
    return out;
}

std::string extensionPart(std::string_view path) {
    const std::string name = fileNamePart(path);
    const size_t dot = name.rfind('.');
    // A dot in front belongs to the name: ".profile" has no extension, while "a.tar.gz" gives
    // ".gz".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

std::string mapWindowsPath(std::string_view path) {
    std::string p = normalizeSeparators(path);
    const bool drive = p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    if (!drive) return p;
    // The slashes after the drive have to go, or joinPath would take the rest as absolute and drop
    // the home folder. "C:\Noname" becomes "/Noname", then "Noname", then home + "/Noname"; a bare
    // "C:\" gives the home folder itself.
    std::string rest = p.substr(2);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? homeDir() : joinPath(homeDir(), rest);
}

std::optional<std::string> findPathCaseInsensitive(std::string_view pathIn) {
    const std::string path = normalizeSeparators(pathIn);
    if (path.empty()) return std::nullopt;
    if (exists(path)) return path;
    // current is the part already resolved, in its spelling on disk. It stays empty for a relative
    // path until the first component is found, which is why "." is opened in that case.
    std::string current = path.front() == '/' ? "/" : "";
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        std::string exact = current.empty() ? part : joinPath(current, part);
        // ".." is appended without a lookup. An exact spelling is taken without reading the
        // folder, and there is no going back: if a later component fails under it, a sibling
        // differing only in case is not tried.
        if (part == ".." || exists(exact)) {
            current = exact;
            continue;
        }
        DIR* dir = ::opendir(current.empty() ? "." : current.c_str());
        if (dir == nullptr) return std::nullopt;
        std::vector<std::string> matches;
        while (dirent* e = ::readdir(dir))
            if (iequals(e->d_name, part)) matches.emplace_back(e->d_name);
        ::closedir(dir);
        if (matches.empty()) return std::nullopt;
        // readdir gives no useful order, so sorting makes the choice repeatable. The order is by
        // byte, capitals first: "README" wins over "Readme".
        std::sort(matches.begin(),
                  matches.end());  // stable choice when several differ only in case
        current = current.empty() ? matches.front() : joinPath(current, matches.front());
    }
    return current;
}

}  // namespace hx
