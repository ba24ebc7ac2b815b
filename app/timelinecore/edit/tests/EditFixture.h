// A project with one timeline and a clip editor on a working copy of it;
// times in frames at 25 fps (40 ms a frame).
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipEditor.h"

namespace hx::tl::test {

// Virtual-key code of the control key, for tests that hold it down.
inline constexpr int kCtrl = 0x11;

inline double Ms(double frames) {
    return frames * 40.0;
}

class EditFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Tracks of the given kinds on a timeline of lengthFrames.
    void Build(const std::vector<int>& trackKinds, double lengthFrames = 10000);
    // A clip on a track of the project's timeline (not yet in the working
    // copy: call Sync). Returns its id.
    ObjectId Add(int track, int kind, double inFrame, double outFrame, const char* name = "",
                 ObjectId linkId = 0);
    // The working copy fetched from the project.
    void Sync() { editor->Refetch(); }
    // The project's clip with that id (null when gone) and its track.
    CComponent* Master(ObjectId id, int* track = nullptr);
    double InFrame(ObjectId id) {
        const CComponent* c = Master(id);
        return c ? c->header.timelineStart / 40.0 : -1;
    }
    int TrackOf(ObjectId id) {
        int t = -1;
        Master(id, &t);
        return t;
    }
    void Select(ObjectId id, int state = 1) { editor->SetSelection(id, state); }
    std::string LastUndo();
    int ClipCount();

    CProject project;
    CTimeline* master = nullptr;
    CTimeline working;
    std::unique_ptr<ClipEditor> editor;
    std::vector<std::string> warnings;
    std::set<int> keys;
    std::vector<int> posted;
    int reloads = 0;
    int pauses = 0;
    bool hasKernel = false;
    double playMs = 0;
    std::vector<double> seeks;
};

}  // namespace hx::tl::test
