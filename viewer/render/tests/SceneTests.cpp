/*
 * Checks what the stage engine and its client answer and what state they leave behind, from calls
 * made before the start to scene updates and picking. Tests that take an engine from StartEngine
 * skip when it returns null. Scene data goes in through K3D_LoadScene or K3D_UpdateObjects, and
 * the outcome is read back through Scene(). The return codes carry the contract: the engine
 * answers -1 to a call it refuses, and the client answers -2 when it has no running engine to
 * forward to. Order matters too, since a camera is refused until a first frame has been rendered.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "StageTestUtil.h"
#include "viewer/render/Render3DClient.h"

using namespace stagetest;

namespace {

TEST(StageEngine, EveryCallBeforeInitAnswersMinusOne) {
    CRender3DEngine e;
    K3D_SceneData data;
    K3D_CameraData cam{};
    K3D_LightData light{};
    K3D_FogData fog{};
    K3D_CursorData cursor{};
    GpuCpuBuffer buffer;
    const RenderToWinParams p = HiddenParams(64, 64);
    uint8_t dmx[16] = {};
    // The data calls get valid pointers, so their -1 can only come from the missing start and not
    // from a null argument. The position in this list is the call number a failure prints, counted
    // from 0.
    const int results[] = {
        e.K3D_LoadScene(&data),
        e.K3D_UpdateObjects(&data),
        e.K3D_ReleaseScene(&data),
        e.K3D_SetChangeSelCallback(nullptr, nullptr),
        e.K3D_SetCursorSelCallback(nullptr, nullptr),
        e.K3D_SetCursorPosCallback(nullptr, nullptr),
        e.K3D_PickObjectAtXY(1, 1, 1),
        e.K3D_UpdateDmxData(dmx, 16, 0),
        e.K3D_UpdateNdi(),
        e.K3D_RenderSceneToWin(&p),
        e.K3D_CopyWinToBuff(&buffer),
        e.K3D_SetPointLight(&light),
        e.K3D_SetFog(&fog),
        e.K3D_SetCamera(&cam),
        e.K3D_SetCursor(&cursor),
        e.GPU_ChangeWinSize(&p),
        e.SelectCurContext(),
    };
    for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], -1) << "call " << i;
    // A refused copy must not allocate: the caller's buffer still has no pixels.
    EXPECT_EQ(buffer.pCpuPixels, nullptr);
}

TEST(StageEngine, DmxBoundsAndCameraAfterFirstRender) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    uint8_t data[600];
    // Values run from 1 to 251 and are never 0, so a copied byte can't be mistaken for an
    // untouched one. data[511] is 511 % 251 + 1 = 10 and data[10] is 11.
    for (int i = 0; i < 600; ++i) data[i] = static_cast<uint8_t>(i % 251 + 1);
    EXPECT_EQ(e->K3D_UpdateDmxData(data, 10, 4), -1);
    EXPECT_EQ(e->K3D_UpdateDmxData(data, 10, -1), -1);
    EXPECT_EQ(e->K3D_UpdateDmxData(data, 0, 0), -1);
    EXPECT_EQ(e->K3D_UpdateDmxData(nullptr, 10, 0), -1);
    // Fetched once and read after the later updates, so the block has to stay at the same address
    // while the engine runs.
    const uint8_t* block = e->Scene()->DmxBlock();
    // 600 bytes are offered to a universe of 512: the call succeeds and the surplus is dropped.
    // Universe 1 covers bytes 512 to 1023, so an overrun would show at 1024.
    EXPECT_EQ(e->K3D_UpdateDmxData(data, 600, 1), 0);
    EXPECT_EQ(block[512 + 511], data[511]);
    EXPECT_EQ(block[1024], 0);  // universe 2 untouched
    const uint8_t ten[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // A short update replaces just the bytes it brings. Byte 9 becomes 9, while byte 10 keeps the
    // 11 of the update before.
    EXPECT_EQ(e->K3D_UpdateDmxData(ten, 10, 1), 0);
    EXPECT_EQ(block[512 + 9], 9);
    EXPECT_EQ(block[512 + 10], data[10]);

    K3D_CameraData cam{};
    cam.angleH = 270;
    // Refused although the engine has started: the camera can be set only after a frame has been
    // rendered. The same call answers 0 below.
    EXPECT_EQ(e->K3D_SetCamera(&cam), -1);
    EXPECT_EQ(e->K3D_ReleaseScene(nullptr), 0);
    Render(*e, 64, 64);
    EXPECT_EQ(e->K3D_SetCamera(&cam), 0);
    EXPECT_EQ(e->K3D_SetCamera(nullptr), -1);
}

TEST(StageEngine, CopyAllocatesOncePerSize) {
    auto e = StartEngine(64, 48);
    if (!e) GTEST_SKIP() << "no GL context";
    // One buffer goes through all the copies, so that the engine can keep or replace the
    // allocation it finds there.
    Pixels px;
    // Before any render the default size holds.
    EXPECT_EQ(e->K3D_CopyWinToBuff(&px.buffer), 0);
    EXPECT_EQ(px.buffer.iCpuBytes, StageScene::DefaultWidth() * StageScene::DefaultHeight() * 4);
    Render(*e, 64, 48);
    EXPECT_EQ(e->K3D_CopyWinToBuff(&px.buffer), 0);
    uint8_t* first = px.buffer.pCpuPixels;
    EXPECT_EQ(px.buffer.iCpuBytes, 64 * 48 * 4);
    EXPECT_EQ(e->K3D_CopyWinToBuff(&px.buffer), 0);
    // An equal address shows that a second copy of the same size writes into the existing
    // allocation.
    EXPECT_EQ(px.buffer.pCpuPixels, first);
    Render(*e, 32, 24);
    EXPECT_EQ(e->K3D_CopyWinToBuff(&px.buffer), 0);
    // The smaller frame must bring the byte count down from 12288 to 3072; a count left at the old
    // size would mislead whoever reads the buffer.
    EXPECT_EQ(px.buffer.iCpuBytes, 32 * 24 * 4);
    EXPECT_EQ(px.buffer.iCpuWidth, 32);
    EXPECT_EQ(e->Scene()->NdiTextureRebuilds(), 2);  // first render and one resize
    Render(*e, 32, 24);
    EXPECT_EQ(e->Scene()->NdiTextureRebuilds(), 2);
}

TEST(StageEngine, SampleCountTakesEffectOnTheNextRender) {
    auto e = StartEngine(64, 48);
    if (!e) GTEST_SKIP() << "no GL context";
    Render(*e, 64, 48);
    // The engine starts out multisampled, which gives the switch to a plain frame below something
    // to change.
    EXPECT_GT(e->Scene()->FrameSamples(), 1);
    // One sample is a plain frame, not the GL's smallest multisampled one.
    e->Scene()->SetSamples(1);
    Render(*e, 64, 48);
    EXPECT_EQ(e->Scene()->FrameSamples(), 0);
    e->Scene()->SetSamples(4);
    Render(*e, 64, 48);
    EXPECT_EQ(e->Scene()->FrameSamples(), 4);
}

TEST(StageEngine, ARefusedDriverFailsTheStartAndTheClientAnswersMinusTwo) {
    // A driver that offers less than the engine asks for.
    constexpr int kBeyondAnyDriver = 9900;
    CRender3DEngine e(kBeyondAnyDriver);
    const RenderToWinParams p = HiddenParams(64, 64);
    e.K3D_SetRenderParams(&p);
    // A refused driver gives -2, which callers can tell from the -1 of a call on an engine that
    // isn't running.
    EXPECT_EQ(e.Gpu_InitEngine(64, 64, 0, nullptr), -2);
    char err[260] = {};
    EXPECT_EQ(e.GetErrMsg(err, sizeof err), 0);
    // The text has to name GLSL, which separates a refused shader version from a start that failed
    // for some other reason.
    EXPECT_NE(std::string(err).find("GLSL"), std::string::npos) << err;
    EXPECT_EQ(e.K3D_SetFog(nullptr), -1);

    ASSERT_EQ(Render3DLibInit(), 0);
    CRender3DClient client(kBeyondAnyDriver);
    Render3DClientSetup setup;
    setup.width = 64;
    setup.height = 64;
    // The client reports the failed start as -1, then answers -2 to forwarded calls because it is
    // not ready.
    EXPECT_EQ(client.Init(&setup), -1);
    EXPECT_FALSE(client.Ready());
    EXPECT_EQ(client.K3D_RenderSceneToWin(), -2);
    K3D_FogData fog{};
    EXPECT_EQ(client.K3D_SetFog(&fog), -2);
    Render3DLibExit();
}

TEST(StageEngine, ClientForwardsThroughTheRealEngine) {
    ASSERT_EQ(Render3DLibInit(), 0);
    CRender3DClient client;
    EXPECT_EQ(client.K3D_RenderSceneToWin(), -2);
    // The argument is checked before the engine: null gives -1 even with no engine, where a valid
    // fog would give -2.
    EXPECT_EQ(client.K3D_SetFog(nullptr), -1);
    Render3DClientSetup setup;
    setup.width = 64;
    setup.height = 64;
    const int started = client.Init(&setup);
    if (started < 0) GTEST_SKIP() << "no GL context";
    CRender3DEngine* engine = client.Engine();
    // A repeated Init answers 0 and keeps the running engine, so pointers taken from Engine() stay
    // good.
    EXPECT_EQ(client.Init(&setup), 0);
    EXPECT_EQ(client.Engine(), engine);  // no second engine
    EXPECT_EQ(client.K3D_RenderSceneToWin(), 0);
    EXPECT_EQ(client.K3D_UpdateDmxData(nullptr, 1, 0), -1);
    EXPECT_EQ(client.Pick(1, 1, 1), 0);
    EXPECT_EQ(client.K3D_RenderSceneToWin(), 0);
    // Deleting the engine puts the client back where it was before Init, with -2 as its answer.
    client.DeleteEngine();
    EXPECT_EQ(client.K3D_RenderSceneToWin(), -2);
    Render3DLibExit();
}

TEST(StageScene, SharedMeshesFallbackFolderAndRemoval) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    const std::string empty =
        std::string(std::getenv("HALVEX_TEST_TMP") ? std::getenv("HALVEX_TEST_TMP") : "/tmp") +
        "/stage-empty";
    std::filesystem::create_directories(empty);
    // The primary folder has no models: they come from the fallback.
    SceneBuilder b(empty, ModelsDir());
    b.Add(Object(100, "floor.dae", kGroupFloor))
        .Add(Object(101, "floor.dae", kGroupFloor, {0, 0, 30}));
    b.Add(Object(102, "missing.dae", kGroupObject));
    // A model file that can't be found does not fail the load; its object is kept and just has no
    // mesh.
    ASSERT_EQ(e->K3D_LoadScene(&b.data), 0);
    StageScene* s = e->Scene();
    ASSERT_EQ(s->ObjectCount(), 3);
    EXPECT_TRUE(s->Object(0)->mesh);
    EXPECT_EQ(s->Object(0)->mesh, s->Object(1)->mesh);
    EXPECT_FALSE(s->Object(2)->mesh);  // kept without a mesh
    // Two floors share one cached mesh, and the missing file adds no entry.
    EXPECT_EQ(s->CachedMeshCount(), 1);

    // Without 0x80 an omitted object stays.
    b.Remove(101);
    EXPECT_EQ(e->K3D_UpdateObjects(&b.data), 0);
    EXPECT_EQ(s->ObjectCount(), 3);
    // With 0x80 it goes; the mesh stays for the other floor.
    b.data.flags = kSceneRemoveMissing;
    EXPECT_EQ(e->K3D_UpdateObjects(&b.data), 0);
    EXPECT_EQ(s->ObjectCount(), 2);
    EXPECT_EQ(s->CachedMeshCount(), 1);
    b.Remove(100);
    EXPECT_EQ(e->K3D_UpdateObjects(&b.data), 0);
    EXPECT_EQ(s->ObjectCount(), 1);
    // The cached mesh goes with its last user. The object still in the scene is 102, which never
    // had one.
    EXPECT_EQ(s->CachedMeshCount(), 0);

    // A model name that is not a plain file name is never opened.
    SceneBuilder bad;
    bad.Add(Object(200, "../models/floor.dae", kGroupFloor));
    // The load still succeeds: a refused name costs the object its mesh, not the scene its load.
    EXPECT_EQ(e->K3D_LoadScene(&bad.data), 0);
    EXPECT_FALSE(s->Object(0)->mesh);
}

TEST(StageScene, NarrowUpdatesTouchOnlyTheirFields) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    SceneBuilder b;
    b.Add(Head(100));
    ASSERT_EQ(e->K3D_LoadScene(&b.data), 0);
    // Refers to the builder's own object, which data.objects points at, so changes made here reach
    // the engine with the next update.
    Model3d& d = *b.owned[0];
    d.position = {5, 6, 7};
    d.universe = 2;
    d.channels.clear();
    b.data.flags = kSceneTransformsOnly;
    ASSERT_EQ(e->K3D_UpdateObjects(&b.data), 0);
    const Model3d* o = e->Scene()->Object(0);
    EXPECT_EQ(o->position.y, 6.0f);
    // The scene works on its own copy: the builder's object already says 2, but a transforms-only
    // update leaves the scene's universe at 0 and its six channels in place.
    EXPECT_EQ(o->universe, 0);
    EXPECT_EQ(o->channels.size(), 6u);
    b.data.flags = kSceneDmxOnly;
    ASSERT_EQ(e->K3D_UpdateObjects(&b.data), 0);
    // With the DMX flag the same pending edits now arrive, including the empty channel list, which
    // clears the old one.
    EXPECT_EQ(o->universe, 2);
    EXPECT_TRUE(o->channels.empty());
}

TEST(StageTargets, IncompletePickingTargetIsLoggedAndAnswersNoHit) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    std::vector<std::string> lines;
    // The logger writes into the local `lines` by reference, so the previous one has to be put
    // back before this test ends.
    auto previous = hx::setPlatformLogger([&](int, const std::string& t) { lines.push_back(t); });
    PickingTarget t;
    EXPECT_FALSE(t.Init(0, 0));
    hx::setPlatformLogger(previous);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("FB error"), std::string::npos);
    // Index 0 and type 0 mean no hit, so a target that failed to build reads like empty
    // background.
    const PickInfo info = t.ReadPixel(0, 0);
    EXPECT_EQ(info.objectIndex, 0u);
    EXPECT_EQ(info.objectType, 0u);
    // A failed Init doesn't spoil the object; a usable size afterwards still builds it.
    EXPECT_TRUE(t.Init(16, 16));
}

}  // namespace
