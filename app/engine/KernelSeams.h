// The kernel's inner parts shared by its own units: its threads with the
// events they wait on, and the clip sources asked of the source maker. (Its
// outside seams come with the constructor: KernelParts.)
#pragma once

#include <atomic>
#include <memory>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/DmxPlayer.h"
#include "app/engine/KernelPlayer.h"
#include "platform/core/Executor.h"

// The kernel's three threads, the worker of DMX restarts asked for by the
// window, and the events they wait on.
struct AppPlayKernel::Threads {
    hx::Thread control, scheduler, status;
    hx::Executor dmxRestart{"DmxRestart"};
    // Makes clip sources for the scheduler, one after another.
    hx::Executor sourceMaker{"SourceMaker"};
    hx::Event endEvent{true, false};
    hx::Event rangeEndEvent{true, false};
    hx::Event request{true, false};
    hx::Event updateDone{true, false};
    hx::Event playlistUpdated{true, false};
};

// A clip source asked of the maker. The maker writes key before its task is done; the
// scheduler reads it only then. shape and lateLogged are read under m_PendingLock.
struct AppPlayKernel::PendingSource {
    std::unique_ptr<CComponent> clip;  // the maker's own copy of the clip
    CompPlayerBind* binding = nullptr;  // the request's until it joins
    CompPlayerBind shape{};  // the binding as asked for: clip id, kind, window
    double position = 0;
    int timelineKind = 0;
    SourceKey key = kNoSource;
    hx::Executor::TaskPtr task;
    std::atomic<bool> waitedOut{false};  // the update went on: the maker asks for another
    bool lateLogged = false;
};
