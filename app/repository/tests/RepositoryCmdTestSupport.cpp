/*
 * Gives the repository command tests an emptied scratch folder, small files on disk and clips
 * built in memory, each clip held by a unique_ptr until Add hands its raw pointer to a list.
 */
#include "RepositoryCmdTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace repo_test {

fs::path Scratch(const std::string& name) {
    const char* root = std::getenv("HALVEX_TEST_TMP");
    const fs::path dir = fs::path(root ? root : "/tmp") / ("repo-cmd-" + name);
    // Files left by an earlier run of the same test would otherwise still be found.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void Touch(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::unique_ptr<CComponent> Clip(int kind, const std::string& name, const std::string& path,
                                 double start, double end) {
    auto c = std::make_unique<CComponent>();
    c->header.kind = kind;
    std::snprintf(c->header.name, sizeof c->header.name, "%s", name.c_str());
    std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s", path.c_str());
    c->header.timelineStart = start;
    c->header.timelineEnd = end;
    // A clip from 7000 to 9000 gets a media length of 2000.
    c->header.mediaLength = end - start;
    return c;
}

CComponent* Add(CComponentList& list, std::unique_ptr<CComponent> clip) {
    // The unique_ptr must let go first, or it would delete the clip the list now holds.
    CComponent* raw = clip.release();
    list.Add(raw);
    return raw;
}

}  // namespace repo_test
