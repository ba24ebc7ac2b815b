// What the application kernel is handed when it is made: the project it
// plays, the makers of its main player and of the DMX interface players, the
// DMX output hooks (relay modules, viewer link) and where its lines go. The program builds it at
// start; a test builds one with its fakes. The kernel keeps its copy for
// its whole life.
#pragma once

#include <functional>

#include "app/engine/DmxPlayer.h"
#include "app/engine/EngineReport.h"
#include "app/engine/KernelPlayer.h"

class CProject;

struct KernelParts {
    // The project whose timelines the kernel takes again on a change and
    // steps through (clip edges, markers); it outlives the kernel. Null: no
    // project (the kernel plays only the timeline copy it is given).
    CProject* project = nullptr;
    // Makes the main player (null: the kernel plays without outputs).
    KernelPlayerFactory playerFactory;
    // Makes the player of a DMX interface kind (null: no interface is found).
    DmxPlayerFactory dmxFactory;
    DmxOutputHooks dmxHooks;
    EngineReport report;
    // Whether the operator holds Ctrl as a play starts, which turns the
    // setting's wait for a full buffer round (null: never).
    std::function<bool()> controlHeld;
};
