/*
 * Looks for the media files of clips and gathers copies of the clips whose file was found.
 * RestoreClips tries the stored path first, then the file name in the remembered folder, and asks
 * only when both fail; a confirmed folder is stored and used for the clips that follow.
 * UpdateMissingFlags only sets flags, by the same presence test. Both hold the list's lock A for
 * the whole walk.
 */
#include "app/repository/Relink.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "common/core/ProgramFolders.h"
#include "common/core/RegistryAccess.h"
#include "common/model/Component.h"

namespace fs = std::filesystem;

namespace hx::repo {

namespace {
constexpr const char* kKey = "DmxHalvex";
constexpr const char* kValue = "lastVirtualClipPath";

void Append(CComponentList* out, const CComponent& clip) {
    auto* copy = new CComponent();
    copy->CopyFrom(clip);
    out->Add(copy);
}
}  // namespace

std::string JoinFolderAndName(const std::string& folder, const std::string& name) {
    std::string f = MapDefaultLocation(folder);
    std::string n = name;
    while (!n.empty() && (n.front() == '/' || n.front() == '\\')) n.erase(0, 1);
    if (f.empty()) return n;
    if (f.back() != '/') f += '/';
    return f + n;
}

// A path that ends in a separator gives an empty name, which RestoreClips uses to pass the clip
// over.
std::string FileNamePart(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsMediaFilePresent(const std::string& path) {
    if (path.empty()) return false;
    // With an error_code a failed lookup does not throw; it counts as not present.
    std::error_code ec;
    return fs::is_regular_file(MapDefaultLocation(path), ec);
}

std::string LastVirtualClipFolder() {
    const char* home = std::getenv("HOME");
    std::string out;
    CRegistryAccess::Software().ReadString(kKey, kValue, home ? std::string(home) + "/" : "/",
                                           &out);
    return out;
}

void SetLastVirtualClipFolder(const std::string& folder) {
    CRegistryAccess::Software().WriteString(kKey, kValue, folder);
}

int RestoreClips(CComponentList* in, CComponentList* out, const RestoreAsker& ask) {
    if (!in || !out) return -1;
    std::string folder = LastVirtualClipFolder();
    RestoreQuestion q;  // one dialog per run: the last choice stays
    int result = 1;
    CLockGuard a(in->m_LockA, 0);
    for (int i = 0; i < in->GetSize(); ++i) {
        CComponent* clip = in->GetAt(i);
        if (!clip) continue;
        CComponentData& h = clip->header;
        const std::string path = h.mediaPath;
        // A clip without a file name has nothing to look for: it must never
        // end up pointing at the folder itself.
        if (path.empty() || FileNamePart(path).empty()) continue;
        if (IsMediaFilePresent(path)) {
            Append(out, *clip);
            continue;
        }
        std::string name = FileNamePart(path);
        std::string candidate = JoinFolderAndName(folder, name);
        if (IsMediaFilePresent(candidate)) {
            // The path changes in the source clip itself, and before Append, so the copy carries
            // the new path too.
            CopyPathText(h.mediaPath, sizeof h.mediaPath, candidate);
            Append(out, *clip);
            continue;
        }
        bool stop = false;
        // Goes round again only for a retry that found nothing. The next question then starts from
        // the folder and name just entered, while currentPath still shows the stored path.
        for (;;) {
            q.currentPath = path;
            q.folder = folder;
            q.fileName = name;
            result = ask ? ask(q) : 2;
            // Without an asker the result is 2, which ends the run like a cancel. Clips appended
            // earlier stay in out, so the caller has to check the result before using it.
            if (result != 1) return result;
            folder = q.folder;
            name = q.fileName;
            SetLastVirtualClipFolder(folder);
            candidate = JoinFolderAndName(folder, name);
            // A file that is found wins over the choice: the clip is appended even when a skip was
            // chosen. Skip-all still ends the run after this clip, with result 1.
            if (!name.empty() && IsMediaFilePresent(candidate) &&
                CopyPathText(h.mediaPath, sizeof h.mediaPath, candidate)) {
                Append(out, *clip);
            } else if (q.choice == RestoreQuestion::kRetry) {
                continue;
            }
            stop = q.choice == RestoreQuestion::kSkipAll;
            break;
        }
        if (stop) break;
    }
    return result;
}

int UpdateMissingFlags(CComponentList* clips) {
    if (!clips) return 0;
    int marked = 0;
    CLockGuard a(clips->m_LockA, 0);
    for (int i = 0; i < clips->GetSize(); ++i) {
        CComponent* c = clips->GetAt(i);
        if (!c) continue;
        const int kind = c->header.kind;
        if (kind != kClipVideo && kind != kClipAudio && kind != kClipImage) continue;
        c->header.mediaMissing = IsMediaFilePresent(c->header.mediaPath) ? 0 : 1;
        marked += c->header.mediaMissing;
    }
    return marked;
}

}  // namespace hx::repo
