/*
 * Runs an external detector on picture clips and loads the mark points it writes. PlanSceneJobs
 * turns a clip list into jobs, RunSceneTool handles one job and blocks until the child ends or is
 * given up, and ReadSceneMarkers loads a marker file into a clip. Reading must come after the run,
 * which deletes the older marker file first.
 */
#include "app/timelinecore/arrange/SceneMarkers.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/timelinecore/arrange/MarkerFiles.h"
#include "common/core/ProgramFolders.h"
#include "platform/core/Process.h"

namespace hx::tl {

std::vector<SceneJob> PlanSceneJobs(const CComponentList& list, std::vector<std::string>* refused) {
    std::vector<SceneJob> jobs;
    for (const CComponent* c : list.RawArray()) {
        if (!c || (c->header.kind != kClipVideo && c->header.kind != kClipImage)) continue;
        // The length is bounded by the field's size, so a path that fills it without a terminating
        // zero is still read correctly.
        const std::string media(c->header.mediaPath,
                                strnlen(c->header.mediaPath, sizeof c->header.mediaPath));
        const std::string markers = SceneMarkerPath(media);
        if (markers.empty()) {
            if (refused) refused->push_back(media);
            continue;
        }
        jobs.push_back({c->header.id, media, markers});
    }
    return jobs;
}

std::string SceneToolPath() {
    char folder[kPathBufferSize] = {};
    GetExtPlugBinFolder(folder, sizeof folder);
    return (std::filesystem::path(folder) / "SceeneMrk" / "RECODE.BIN").string();
}

int RunSceneTool(const std::string& tool, const SceneJob& job, uint32_t timeoutMs,
                 const std::atomic<bool>& cancel) {
    std::error_code ec;
    // Only a marker file beside the media, never the media itself.
    if (job.markers.empty() || job.markers == job.media) return -1;
    std::filesystem::remove(job.markers, ec);
    hx::Process child;
    hx::SpawnOptions options;
    options.searchPath = false;
    options.stdinPath = "/dev/null";
    if (!child.start({tool, job.media, job.markers}, options)) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Short waits let cancel and the deadline be looked at in between. A child found to have
        // exited reports its code even when cancel is set.
        const hx::WaitResult r = child.wait(100);
        if (r == hx::WaitResult::Exited) return child.exitCode();
        if (r == hx::WaitResult::Failed) return -1;
        if (cancel.load() || std::chrono::steady_clock::now() >= end) {
            child.terminate();
            if (child.wait(2000) != hx::WaitResult::Exited) {
                child.kill();
                child.wait(2000);
            }
            return -1;
        }
    }
}

bool ReadSceneMarkers(CComponent& clip, const std::string& markersPath) {
    FILE* f = std::fopen(markersPath.c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open, so a failed open leaves the old marks.
    clip.marks.RemoveAll();
    clip.marks.ReadMrkFile(f);
    std::fclose(f);
    // The header's count must follow the list.
    clip.header.markCount = clip.marks.GetSize();
    return true;
}

}  // namespace hx::tl
