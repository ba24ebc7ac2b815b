// Shared set-up of the timeline window tests: one QApplication, a project on
// disk with timelines of given track kinds, and helpers that build clips.
#pragma once

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine/AppPlayKernel.h"
#include "app/model/Project.h"
#include "app/timeline/TimelineLinks.h"
#include "common/model/Component.h"
#include "common/model/Timeline.h"
#include "common/testing/WaitForEvents.h"
#include "platform/ui/Dialogs.h"

namespace tltest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "timeline_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

inline std::string FreshFolder() {
    static int n = 0;
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    const std::filesystem::path p = std::filesystem::path(tmp ? tmp : "/tmp") /
        ("tl" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::filesystem::create_directories(p);
    return p.string() + "/";
}

// A clip of kind from..to (ms) on its track.
inline CComponent* MakeClip(int kind, double fromMs, double toMs, const char* name = "Clip") {
    auto* c = new CComponent();
    c->header.kind = kind;
    c->header.timelineStart = fromMs;
    c->header.timelineEnd = toMs;
    c->header.mediaIn = 0;
    c->header.mediaLength = toMs - fromMs;
    c->header.speed = 1.0f;
    c->header.levelOffset = 20.0f;
    std::snprintf(c->header.name, sizeof c->header.name, "%s", name);
    return c;
}

// Anchors at 0 and the end at level, plus inner points (time, level).
inline void SetEnvelope(CLevelPointList& l, int64_t end, float level,
                        std::vector<std::pair<int64_t, float>> inner = {}) {
    l.RemoveAll();
    auto add = [&](int64_t t, float v, uint8_t anchor) {
        auto* p = new CLevelPoint();
        p->time = t;
        p->level = v;
        p->anchorKind = anchor;
        l.Add(p);
    };
    add(0, level, kAnchorStart);
    for (auto [t, v] : inner) add(t, v, kAnchorInner);
    add(end, level, kAnchorEnd);
}

inline CTimeline* MakeTimeline(const char* name, const std::vector<int>& kinds) {
    auto* t = new CTimeline();
    std::snprintf(t->header.name, sizeof t->header.name, "%s", name);
    t->header.length = 600000;
    t->header.zoomLevel = 8;
    t->header.zoomPercent = 0;
    for (int k : kinds) {
        auto* track = new CTrack();
        track->header.kind = k;
        t->tracks.Add(track);
    }
    t->header.trackCount = static_cast<int32_t>(kinds.size());
    return t;
}

// A project with the given timelines, saved to disk.
class ProjectFixture {
public:
    explicit ProjectFixture(const std::vector<std::vector<int>>& timelines) {
        base = FreshFolder();
        project = std::make_unique<CProject>();
        project->New(base.c_str(), "Show");
        project->m_pTimelines->RemoveAll();
        int n = 0;
        for (const auto& kinds : timelines) {
            const std::string name = "Timeline" + std::to_string(++n);
            project->AddTimeline(MakeTimeline(name.c_str(), kinds));
        }
        project->SaveAllTimelines(nullptr);
    }
    CTimeline* Timeline(int i) { return project->m_pTimelines->GetAt(i); }
    // What a window on the project is handed: the project, and the kernel
    // when one is given.
    hx::tl::TimelineLinks Links(AppPlayKernel* kernel = nullptr) const {
        hx::tl::TimelineLinks links;
        links.project = project.get();
        if (kernel) links.kernel = [kernel] { return kernel; };
        return links;
    }
    // A kernel playing the project (nothing started), which it steps through
    // (clip edges); it must go before the fixture.
    std::unique_ptr<AppPlayKernel> MakeKernel() const {
        return std::make_unique<AppPlayKernel>(KernelParts{.project = project.get()});
    }
    std::string base;
    std::unique_ptr<CProject> project;
};

// Links that reach only the given kernel.
inline hx::tl::TimelineLinks KernelLinks(AppPlayKernel* kernel) {
    hx::tl::TimelineLinks links;
    links.kernel = [kernel] { return kernel; };
    return links;
}

// Runs posted events until done() or the hang limit.
template <class F>
bool ProcessUntil(F done) {
    return hx::testing::WaitForEvents(done);
}

// The id of a packed header, as a value (no reference into the record).
inline ObjectId IdOf(const CTimeline* t) {
    const ObjectId id = t->header.id;
    return id;
}

inline void Flush() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace tltest
