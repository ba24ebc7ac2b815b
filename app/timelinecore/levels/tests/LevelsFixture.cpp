/*
 * Sets up, for each test, a project with one timeline of five empty tracks, a clip editor on a
 * working copy and the level commands on that editor. Clips go in on the project's side through
 * Add, which refetches so that the working copy follows; Master and Working then find the same
 * clip by id on either side. Warnings are kept in a list, repaints and kernel reloads are counted.
 * The clip lists and two level values live outside the fixture, so they are reset between tests.
 */
#include "LevelsFixture.h"

#include <cstdlib>
#include <cstring>

#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"

namespace hx::lv::test {

void LevelsFixture::SetUp() {
    hx::tl::ResetClipLists();
    auto* t = new CTimeline();
    t->header.length = 600000;
    for (int kind : {kTrackVideo, kTrackAudio, kTrackAudio, kTrackDmx, kTrackDmx}) {
        auto* track = new CTrack();
        track->header.kind = kind;
        t->tracks.Add(track);
    }
    t->header.trackCount = 5;
    project.AddTimeline(t);
    master = t;
    // The id is read only after the timeline has joined the project, so both sides carry the same
    // one.
    working.header.id = t->header.id;
    editor = std::make_unique<hx::tl::ClipEditor>(working, &project);
    auto& h = editor->hooks;
    h.warn = [this](const std::string& text) { warnings.push_back(text); };
    h.repaint = [this] { ++repaints; };
    h.reloadKernel = [this] { ++reloads; };
    editor->Refetch();
    cmds = std::make_unique<LevelCommands>(*editor);
    cmds->prompts.warn = h.warn;
}

void LevelsFixture::TearDown() {
    hx::tl::ResetClipLists();
    KeepLevelSelection() = 0;
    CopiedHandleValue() = 0.0f;
}

ObjectId LevelsFixture::Add(int track, int kind, double inMs, double outMs, double mediaIn,
                            double fileMs) {
    auto* c = new CComponent();
    c->header.kind = kind;
    c->header.timelineStart = inMs;
    c->header.timelineEnd = outMs;
    c->header.mediaIn = mediaIn;
    c->header.mediaLength = outMs - inMs;
    // Without a file length the file ends where the clip does: in 1000, out 3000 and mediaIn 500
    // give 500 + 2000 = 2500. The end anchor below sits at this value, so the envelope spans the
    // file, not just the part in use.
    c->header.fileDuration = fileMs > 0 ? fileMs : mediaIn + (outMs - inMs);
    c->header.speed = 1.0f;
    c->header.audioChannels = kind == kClipAudio ? 2 : 0;
    c->header.levelMaximum = kind == kClipDmx ? 255.0f : 100.0f;
    const float level = kind == kClipAudio ? 80.0f : 0.0f;
    CLevelPoint* s = AddPoint(c->levels, 0, level, false);
    s->anchorKind = kAnchorStart;
    CLevelPoint* e =
        AddPoint(c->levels, static_cast<int64_t>(c->header.fileDuration), level, false);
    e->anchorKind = kAnchorEnd;
    c->trackIndex = track;
    master->tracks.GetAt(track)->clips.Add(c);
    editor->Refetch();
    return c->header.id;
}

// The first two points are appended as they come, so a new list must get its start anchor and then
// its end anchor, as Add does. The list holds the point afterwards; the returned pointer is for
// further setup only.
CLevelPoint* LevelsFixture::AddPoint(CLevelPointList& l, int64_t t, float level, bool selected) {
    auto* p = new CLevelPoint();
    p->time = t;
    p->level = level;
    Selected(*p) = selected ? 1 : 0;
    // Inner points go in time order before the end anchor.
    if (l.GetSize() >= 2)
        l.InsertSorted(std::unique_ptr<CLevelPoint>(p));
    else
        l.Add(p);
    return p;
}

// Nothing is refetched here, so the working copy doesn't get the fixture from this call.
void LevelsFixture::AddMainFixture(CComponent& c, float level) {
    auto* f = new CFixture();
    f->duration = static_cast<int64_t>(c.header.fileDuration);
    f->AddChannel("MAIN CHANNEL", 0.0f, 100.0f, level, level, 0, 255);
    c.fixtures.Add(f);
    c.header.fixtureCount = 1;
}

CComponent* LevelsFixture::Master(ObjectId id) {
    for (int i = 0; i < master->tracks.GetSize(); ++i)
        for (CComponent* c : master->tracks.GetAt(i)->clips.RawArray())
            if (c->header.id == id) return c;
    return nullptr;
}

CComponent* LevelsFixture::Working(ObjectId id) {
    for (int i = 0; i < working.tracks.GetSize(); ++i)
        for (CComponent* c : working.tracks.GetAt(i)->clips.RawArray())
            if (c->header.id == id) return c;
    return nullptr;
}

std::vector<std::string> LevelsFixture::TakeUndos() {
    std::vector<std::string> names;
    CUndoData entry;
    while (project.PopUndo(&entry)) names.emplace_back(entry.name);
    return names;
}

std::string LevelsFixture::Tmp(const std::string& name) const {
    const char* dir = std::getenv("HALVEX_TEST_TMP");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

}  // namespace hx::lv::test
