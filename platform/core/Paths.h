// Path and name helpers. Paths use '/' separators; paths read from files may
// hold '\' and are normalised on read. Case-insensitive comparison where the
// system compares names so, but a path used for I/O keeps its case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx {

// '\' -> '/' (nothing else changes, case kept).
std::string normalizeSeparators(std::string_view path);

// ASCII case-insensitive comparison (UTF-8 bytes >= 0x80 compare as is).
bool iequals(std::string_view a, std::string_view b);
int icompare(std::string_view a, std::string_view b);  // <0, 0, >0
bool istartsWith(std::string_view text, std::string_view prefix);
bool iendsWith(std::string_view text, std::string_view suffix);
// Case-sensitive: does part occur anywhere in text?
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

// Wildcard match with '*' (any run) and '?' (one byte). Like Windows, "*.*"
// matches every name, also names without a dot.
bool wildcardMatch(std::string_view pattern, std::string_view name, bool caseInsensitive = true);

// Folder of the running executable (from /proc/self/exe), no trailing '/'.
std::string executableDir();
std::string executablePath();
// $HOME, else the passwd entry, else "/tmp".
std::string homeDir();

// The current user's own folders of the program, after the XDG base
// directories: Config ($XDG_CONFIG_HOME, else ~/.config), Data
// ($XDG_DATA_HOME, else ~/.local/share), Cache ($XDG_CACHE_HOME, else
// ~/.cache), State ($XDG_STATE_HOME, else ~/.local/state), each followed by
// "/DmxHalvex"; Runtime is $XDG_RUNTIME_DIR/DmxHalvex, else
// /tmp/DmxHalvex-<uid>. A variable that is not an absolute path is ignored,
// as the XDG rules say. Nothing is created here.
enum class UserFolder { Config, Data, Cache, State, Runtime };
std::string userFolder(UserFolder which);
// Creates the folder and its missing parents, new ones readable by the user
// only (0700). True when it is a folder afterwards.
bool makeUserFolder(const std::string& path);

// A name usable as a single file name: not empty, no '/' or '\', not "." or
// "..", no NUL byte.
bool isPlainName(std::string_view name);

// The last component after '/' or '\' (whole text when none).
std::string fileNamePart(std::string_view path);
// Everything before the last '/' or '\' (empty when none).
std::string folderPart(std::string_view path);
// a + '/' + b, without doubling the separator; b absolute -> b.
std::string joinPath(std::string_view a, std::string_view b);
// The extension with its dot (".avi"), or empty.
std::string extensionPart(std::string_view path);

// Maps a Windows-style path (a default location or one read from a file):
// separators normalised; a drive prefix ("C:\", "D:/") is replaced by the
// home folder, so "C:\Noname" -> "$HOME/Noname". Other paths only get their
// separators normalised.
std::string mapWindowsPath(std::string_view path);

// Finds an existing file or folder whose path matches path with each
// component compared case-insensitively (separators normalised first). The
// exact spelling wins when it exists. Returns the path as it is on disk, or
// nothing when no entry matches.
std::optional<std::string> findPathCaseInsensitive(std::string_view path);

}  // namespace hx
