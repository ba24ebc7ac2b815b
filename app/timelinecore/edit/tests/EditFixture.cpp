/*
 * Builds a project timeline and an editor whose hooks record into the fixture's members instead of
 * driving a kernel or windows. Add and Master work on the project's timeline while the editor
 * works on its own copy, so a test calls Build, then Add, then Sync before it edits.
 */
#include "EditFixture.h"

#include <cstring>

namespace hx::tl::test {

// The clip lists are the program's own; each editor keeps its own edit
// state, so a test starts idle.
void EditFixture::SetUp() {
    ResetClipLists();
}

void EditFixture::TearDown() {
    ResetClipLists();
}

void EditFixture::Build(const std::vector<int>& trackKinds, double lengthFrames) {
    auto* t = new CTimeline();
    t->header.length = Ms(lengthFrames);
    for (int kind : trackKinds) {
        auto* track = new CTrack();
        track->header.kind = kind;
        t->tracks.Add(track);
    }
    t->header.trackCount = static_cast<int32_t>(trackKinds.size());
    project.AddTimeline(t);
    master = t;
    // Only the id is set here; the tracks reach the working copy with the Sync() at the end.
    working.header.id = t->header.id;
    editor = std::make_unique<ClipEditor>(working, &project);
    // At one pixel a frame, pixel distances such as the snap tolerance read as frames in the
    // tests.
    editor->pixelsPerFrame = 1.0;
    editor->keyDown = [this](int vk) { return keys.count(vk) > 0; };
    Hooks& h = editor->hooks;
    h.warn = [this](const std::string& text) { warnings.push_back(text); };
    h.reloadKernel = [this] { ++reloads; };
    h.pauseKernel = [this] { ++pauses; };
    // Unlike the real kernel hook, this writes the position even when it reports no kernel.
    h.playPositionMs = [this](double* ms) {
        *ms = playMs;
        return hasKernel;
    };
    h.seekKernelMs = [this](double ms) { seeks.push_back(ms); };
    h.postToTabView = [this](int id) { posted.push_back(id); };
    Sync();
}

ObjectId EditFixture::Add(int track, int kind, double inFrame, double outFrame, const char* name,
                          ObjectId linkId) {
    auto* c = new CComponent();
    c->header.kind = kind;
    c->header.timelineStart = Ms(inFrame);
    c->header.timelineEnd = Ms(outFrame);
    c->header.mediaIn = 0;
    // At speed 1 the media is as long as the clip: frames 300 to 400 give 4000 ms.
    c->header.mediaLength = Ms(outFrame - inFrame);
    c->header.fileDuration = Ms(100000);
    c->header.speed = 1.0f;
    c->header.linkId = linkId;
    std::strncpy(c->header.name, name, sizeof c->header.name - 1);
    if (kind == kClipVideo || kind == kClipAudio) {
        c->header.videoStreams = 1;
        c->header.audioChannels = 2;
    }
    c->trackIndex = track;
    master->tracks.GetAt(track)->clips.Add(c);
    return c->header.id;
}

// Leaves *track untouched when the id is not found, which is how TrackOf comes to return its
// initial -1.
CComponent* EditFixture::Master(ObjectId id, int* track) {
    for (int i = 0; i < master->tracks.GetSize(); ++i)
        for (CComponent* c : master->tracks.GetAt(i)->clips.RawArray())
            if (c->header.id == id) {
                if (track) *track = i;
                return c;
            }
    return nullptr;
}

std::string EditFixture::LastUndo() {
    char name[100] = {};
    int tag = 0;
    // An empty string means that there is no undo entry.
    return project.PeekUndo(name, &tag) ? std::string(name) : std::string();
}

int EditFixture::ClipCount() {
    int n = 0;
    for (int i = 0; i < master->tracks.GetSize(); ++i)
        n += master->tracks.GetAt(i)->clips.GetSize();
    return n;
}

}  // namespace hx::tl::test
