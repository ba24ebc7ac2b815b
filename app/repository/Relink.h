// Virtual clips: clips whose media file is missing, and relinking them to
// the folder that now holds their file. One run asks at most once per
// folder: every folder the operator confirms is tried first for the clips
// that follow, and is remembered in the settings ("lastVirtualClipPath").
// The repository browser and the timeline views share this.
#pragma once

#include <functional>
#include <string>

class CComponentList;

namespace hx::repo {

// What the "Restore Clip" dialog shows and gives back.
struct RestoreQuestion {
    enum Choice { kRetry = 0, kSkipThis = 1, kSkipAll = 2 };
    std::string currentPath;  // the missing file
    std::string folder;  // "Retry in Directory..."
    std::string fileName;  // "Filename"
    int choice = kRetry;
};
// Shows the question (edits it in place); 1 for "Ok", anything else cancels.
using RestoreAsker = std::function<int(RestoreQuestion& question)>;

// folder + name with exactly one separator between them ('\' read as '/').
std::string JoinFolderAndName(const std::string& folder, const std::string& name);
// The part of a stored path after its last '/' or '\'.
std::string FileNamePart(const std::string& path);
// A media file a clip may point to: an existing regular file (never a folder).
bool IsMediaFilePresent(const std::string& path);

// The remembered folder ("lastVirtualClipPath" under "DmxHalvex"; default the
// home folder, which stands where the old default drive root stood).
std::string LastVirtualClipFolder();
void SetLastVirtualClipFolder(const std::string& folder);

// Relinks the clips of in (under its lock A, dialogs included) and appends to
// out a copy of every clip that has, or now has, its file, in the order of
// in. A clip with an empty media path is passed over. -1 when a list is
// missing; otherwise the last dialog's result (1 "Ok"), 1 when none was
// needed. Only 1 lets a caller store anything: a cancel drops the whole run.
int RestoreClips(CComponentList* in, CComponentList* out, const RestoreAsker& ask);

// Sets mediaMissing of every video, audio and image clip of clips from the
// file's presence now; other kinds keep theirs. The number of clips marked.
int UpdateMissingFlags(CComponentList* clips);

}  // namespace hx::repo
