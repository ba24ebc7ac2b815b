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
#include <functional>
#include <string>
#include <vector>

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

// ---- a set of files that lands whole
//
// Every file of a set is first written and flushed under TempPathFor(path).
// Then a small commit record naming the set is written and flushed in the
// set's folder (the project folder); from that moment the set counts as
// saved. The staged files are renamed over their targets, each replaced file
// kept as a numbered backup first where asked, and the record goes. A
// process that dies before the record leaves the old set (its temporary
// files are cleared by the next open); one that dies after it leaves a
// record that the next open completes, so the set is always the old one or
// the new one, never a mix.

struct SetFile {
    std::string path;  // target; its staged file is TempPathFor(path)
    int keepNumber;  // replaced file kept as backup <keepNumber> first; -1 none
};

// The commit record of folder.
std::string CommitRecordPath(const std::string& folder);

// Flushes the staged files' folders, writes the record, renames every staged
// file into place (backups first) and removes the record. Files outside
// folder cannot be named by the record and are committed without one. At a
// rename that fails: -1 with *error, and the record and the staged files
// that are left stay for the next open to complete.
// steps (may be null) is told of each step.
struct SaveSteps;
int CommitSet(const std::string& folder, const std::vector<SetFile>& files, std::string* error,
              SaveSteps* steps = nullptr);

// Run by an open before it reads folder: completes a save whose record it
// finds, then clears temporary files a killed save or backup left in folder
// and its timeline and repository folders. 1 when a save was completed, 0
// when there was none, -1 when a record could not be carried out (it is
// kept; *note says why).
int RecoverInterruptedSave(const std::string& folder, std::string* note);

// The steps of one set save: after each staged file, the record, each
// backup, each rename and the record's removal. hook(n) runs at the n-th
// (from 1); tests stop or change a save there.
using SaveStepHook = std::function<void(int step)>;
struct SaveSteps {
    explicit SaveSteps(const SaveStepHook& hook) : hook_(hook) {}
    void note() {
        if (hook_) hook_(++count_);
    }

private:
    const SaveStepHook& hook_;
    int count_ = 0;
};

// Flushes a folder's entries (new, renamed and removed names) to disk.
void SyncFolder(const std::string& folder);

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
