// Numbered backups and version copies of a project.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/model/Project.h"
#include "app/model/ProjectFileIo.h"
#include "common/core/FileEntryList.h"
#include "common/core/ProgramFolders.h"
#include "platform/core/Paths.h"

namespace hp = hx::project;

// Only picks a name and creates nothing, so calling it again before the backup is written gives
// the same number. A null stem or out returns -1 with nothing stored; chosen may be null. The out
// buffer has to hold kPathBufferSize bytes.
int ChooseBackupFileName(const char* stem, char* out, int* chosen) {
    if (!stem || !out) return -1;
    const std::string s = hx::normalizeSeparators(stem);
    const int number = hp::ChooseBackupNumber(s);
    if (chosen) *chosen = number;
    CopyPathText(out, kPathBufferSize, hp::BackupPath(s, number));
    return 0;
}

int BackupFileWithCurrentNumber(const char* path, int number) {
    if (!path) return 0;
    const std::string p = path;
    const std::string backup = hp::BackupPath(hp::StemOf(p), number);
    // True when path already is the backup of that number: "P.Bk3" with number 3 has stem "P" and
    // gives "P.Bk3" again. KeepAsBackup would unlink its own source here, so this case is handled
    // apart.
    if (backup == p) {
        if (hp::IsRegularFile(p)) ::unlink(p.c_str());
        return 0;
    }
    hp::KeepAsBackup(p, backup);
    if (hp::IsRegularFile(p)) ::unlink(p.c_str());
    return 0;
}

// Returns the first gap, not the highest number plus one: with Version1 and Version3 present the
// result is 2.
int CProject::NextVersionNumber() {
    const std::string versions = VersionsFolder();
    for (int n = 1;; ++n)
        if (!hp::Exists(versions + "Version" + std::to_string(n) + "/")) return n;
}

namespace {
// Copies every file of from matching pattern into to (a folder with '/').
void CopyMatching(const std::string& from, const std::string& to, const char* pattern) {
    FileEntryObjList list;
    list.FillFromFolder(from.c_str(), pattern, 0, 0);
    // The lock stays held for the whole walk, because the loop reads the list's raw array
    // directly.
    CLockGuard g(list.m_LockA, 1002);
    for (const FileEntryObj* e : list.RawArray())
        if (e) CopyFileContents((to + e->m_szFileName).c_str(), e->m_szFullPath);
}

// IsRegularFile does not follow links, so folders and symbolic links that match the pattern stay.
void DeleteMatching(const std::string& folder, const char* pattern) {
    FileEntryObjList list;
    list.FillFromFolder(folder.c_str(), pattern, 0, 0);
    CLockGuard g(list.m_LockA, 1002);
    for (const FileEntryObj* e : list.RawArray())
        if (e && hp::IsRegularFile(e->m_szFullPath)) ::unlink(e->m_szFullPath);
}
}  // namespace

int ClearProjectVersion(CProject* project, const char* versionName) {
    // The name becomes part of a path below which files are deleted, so it is checked before any
    // path is built.
    if (!project || !versionName || !hx::isPlainName(versionName)) return 0;
    const std::string folder = project->VersionsFolder() + versionName + "/";
    if (!hp::IsFolder(folder)) return 0;
    // Only files with these suffixes go; the folders remain, ready for CreateProjectVersion to
    // fill again.
    DeleteMatching(folder, "*.hxpj");
    DeleteMatching(folder, "*.bk*");
    DeleteMatching(folder + "Database/Repository/", "*.hxr");
    DeleteMatching(folder + "Database/Repository/", "*.bk*");
    DeleteMatching(folder + "Database/Timeline/", "*.hxt");
    DeleteMatching(folder + "Database/Timeline/", "*.bk*");
    return 0;
}

int CreateProjectVersion(CProject* project) {
    if (!project) return 0;
    // The header field may be filled to its last byte without a closing zero, so strnlen bounds
    // the read.
    std::string name(
        project->m_Header.m_szVersionName,
        strnlen(project->m_Header.m_szVersionName, sizeof project->m_Header.m_szVersionName));
    // A generated name is stored back in the header, so the next call with the same project finds
    // it and refreshes that version instead of starting another.
    if (name.empty() || !hx::isPlainName(name)) {
        name = "Version" + std::to_string(project->NextVersionNumber());
        std::memset(project->m_Header.m_szVersionName, 0, sizeof project->m_Header.m_szVersionName);
        std::memcpy(project->m_Header.m_szVersionName, name.c_str(), name.size());
    }
    // Emptying an existing version first keeps files that the project no longer has from surviving
    // in the copy.
    ClearProjectVersion(project, name.c_str());
    ::mkdir(project->VersionsFolder().c_str(), 0755);
    // Each mkdir makes a single level, so parents are created before their subfolders and before
    // anything is copied into them.
    const std::string target = project->VersionsFolder() + name + "/";
    ::mkdir(target.c_str(), 0755);
    const std::string folder = project->ProjectFolder();
    CopyMatching(folder, target, "*.hxpj");
    CopyMatching(folder, target, "*.bk*");
    ::mkdir((target + "Database/").c_str(), 0755);
    ::mkdir((target + "Database/Repository/").c_str(), 0755);
    // The source folders come from the project, while the target layout is fixed and has to match
    // the one ClearProjectVersion empties.
    CopyMatching(project->RepositoryFolder(), target + "Database/Repository/", "*.hxr");
    CopyMatching(project->RepositoryFolder(), target + "Database/Repository/", "*.bk*");
    ::mkdir((target + "Database/Timeline/").c_str(), 0755);
    CopyMatching(project->TimelineFolder(), target + "Database/Timeline/", "*.hxt");
    CopyMatching(project->TimelineFolder(), target + "Database/Timeline/", "*.bk*");
    return 0;
}
