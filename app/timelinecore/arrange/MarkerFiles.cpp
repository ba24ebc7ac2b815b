/*
 * Copies a timeline's markers into a list, writes such a list to disk, and derives marker file
 * names from a media path. The list filled by ChapterMarkers can go straight to WriteMarkerFile,
 * which leaves the text format to the list class. The two name functions work on the path alone
 * and open nothing.
 */
#include "app/timelinecore/arrange/MarkerFiles.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace hx::tl {

void ChapterMarkers(CTimeline& t, CMarkerPointList& out) {
    out.RemoveAll();
    const double start = t.header.activeAreaStart;
    const double end = start + t.header.activeAreaLength;
    CLockGuard g(t.marks.m_LockB, 0);
    for (const CMarkerPoint* m : t.marks.RawArray()) {
        if (!m || !m->showDescription) continue;
        const auto time = static_cast<double>(m->time);
        if (time < start - 7 || time > end + 7) continue;
        auto copy = std::make_unique<CMarkerPoint>(*m);
        // A marker in the slack before the area gets a negative time: start 1000 and marker 995
        // give -5.
        copy->time = static_cast<int64_t>(std::trunc(time - start));
        out.Add(copy.release());
    }
}

bool WriteMarkerFile(CMarkerPointList& marks, const std::string& path, bool dvd) {
    // "wb": an older, longer file leaves no tail behind the new content.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const int r = dvd ? marks.WriteChapterLine(f) : marks.WriteMrkFile(f);
    // fclose comes first in the test so that the file is closed even after a failed write, and an
    // error while flushing counts as failure.
    const bool ok = std::fclose(f) == 0 && r >= 0;
    return ok;
}

std::string ProposedMarkerName(const std::string& mediaPath) {
    // Either separator: the paths may come from a project made elsewhere.
    const size_t slash = mediaPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? mediaPath : mediaPath.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    return name.substr(0, dot) + ".MRK";
}

std::string SceneMarkerPath(const std::string& mediaPath) {
    const std::filesystem::path p(mediaPath);
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    // A name such as ".mov" has nothing before its dot and is refused too.
    if (name.empty() || dot == std::string::npos || dot == 0) return {};
    std::filesystem::path out = p.parent_path() / (name.substr(0, dot) + ".Mrk");
    if (out == p) return {};
    return out.string();
}

}  // namespace hx::tl
