// A project with one timeline (tracks: video, audio A1, audio A2, DMX, DMX),
// a clip editor on a working copy and the level commands on it, with
// scripted prompts. Times in ms; 25 fps (40 ms a frame).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::lv::test {

enum Track { kV = 0, kA1 = 1, kA2 = 2, kD1 = 3, kD2 = 4 };

class LevelsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A clip on the project's timeline (synced into the working copy), with
    // its envelope's anchors at 0 and at its media length.
    ObjectId Add(int track, int kind, double inMs, double outMs, double mediaIn = 0,
                 double fileMs = 0);
    CComponent* Master(ObjectId id);
    CComponent* Working(ObjectId id);
    void Select(ObjectId id, int state = 1) { editor->SetSelection(id, state); }
    // Every undo name, newest first (empties the undo list).
    std::vector<std::string> TakeUndos();
    // A main-channel fixture (0..100) on a DMX clip of the project.
    static void AddMainFixture(CComponent& c, float level = 50.0f);
    static CLevelPoint* AddPoint(CLevelPointList& l, int64_t t, float level, bool selected);
    std::string Tmp(const std::string& name) const;

    CProject project;
    CTimeline* master = nullptr;
    CTimeline working;
    std::unique_ptr<hx::tl::ClipEditor> editor;
    std::unique_ptr<LevelCommands> cmds;
    std::vector<std::string> warnings;
    int repaints = 0, reloads = 0;
};

}  // namespace hx::lv::test
