// The program's live inputs as the live clip sources hold them: a source made
// through the output side's seams may outlive the device manager (a trim
// window's player goes after the program's end took the devices away); from
// then on it finds no input, never the freed manager (the address sanitizer
// would see a use).
#include <gtest/gtest.h>

#include <memory>

#include "app/engine/KernelPlayer.h"
#include "app/engine/output/EngineWiring.h"
#include "app/shell/Program.h"
#include "app/shell/tests/ShellTestSupport.h"
#include "common/model/Component.h"

TEST(ProgramLiveInputs, ALiveSourceOutlivingTheDevicesFindsNoInput) {
    shelltest::app();
    hx::app::Program program;
    DeviceManager& devices = program.StartDevices();
    OutputSide* side = program.StartOutputSide(devices, {});
    std::unique_ptr<SourceHost> sources = side->PlayerSeams().makeSources();
    CComponent clip;
    clip.header.kind = kClipLive;
    clip.header.speed = 1.0f;
    SourceKey key = kNoSource;
    ASSERT_GE(sources->CreateSource("Live Clip 1", &key, &clip, 0, 0, 0), 0);
    ASSERT_TRUE(sources->HasSource(key));

    program.DropOutputSide();
    program.DropDevices();
    // The source closes now, unsubscribing from the inputs it was handed.
    sources->ReleaseAll();
    sources.reset();
}
