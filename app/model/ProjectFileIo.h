// File mechanics shared by the project's writers: whole files are built in
// memory, written to a temporary name beside their target and renamed over
// it, so a reader never meets a half-written file and a failed write leaves
// the previous file in place. A replaced file is kept as a numbered backup
// (a hard link, or a copy where links are not possible) before the rename.
//
// Because a backup may share its data with the file it was made from, files
// of a project set are always replaced by a rename, never rewritten in
// place: use SaveTimelineToFile / SaveRepositoryToFile (Project.h).
#pragma once

#include <cstdint>
#include <string>

class CMemFileStream;

namespace hx::project {

// Temporary name used while path is being written.
std::string TempPathFor(const std::string& path);

// Writes the stream's bytes to tmp (replacing a stale regular file there) and
// flushes them to disk. 0, or -1 with *error set.
int WriteStreamToTemp(const CMemFileStream& stream, const std::string& tmp, std::string* error);

// Makes backup a copy of the regular file at path (hard link when possible).
// A missing path is no error. An existing backup that is not a regular file
// is left alone and the backup is skipped. 0 or -1.
int KeepAsBackup(const std::string& path, const std::string& backup);

// Renames tmp over path. 0, or -1 with *error set (tmp is removed then).
int CommitTemp(const std::string& tmp, const std::string& path, std::string* error);

// Removes tmp when it is a regular file (cleanup after a failed set).
void DiscardTemp(const std::string& tmp);

// path cut at the last dot of its file name part (whole path when none).
std::string StemOf(const std::string& path);
// The extension of path's file name, with its dot; empty when none.
std::string SuffixOf(const std::string& path);

// Backup number for stem: the lowest 1..9 with no file "<stem>.Bk<n>",
// else the number of the oldest of them (by modification time).
int ChooseBackupNumber(const std::string& stem);
std::string BackupPath(const std::string& stem, int number);

bool IsRegularFile(const std::string& path);
bool Exists(const std::string& path);
bool IsFolder(const std::string& path);

}  // namespace hx::project
