// Frames of the 3D viewer's stage renderer on the machine's GL (llvmpipe in
// CI): a floor and N moving heads at 1280 x 720 and 1920 x 1080, with the
// shadow map at 4096 and 2048. Each frame renders, answers a pick and is read
// back; the counters give frames per second and the milliseconds of each
// pass (shadow, lighting, cones, pick, read-back). The viewer's tick is 30 ms.
#include <benchmark/benchmark.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Under valgrind's callgrind the timed frames are counted on their own (the
// counts zeroed as the clock starts and written out as it stops): their
// instructions, whatever else runs on the machine. Elsewhere these do nothing.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "common/core/ProgramFolders.h"
#include "viewer/render/ModelLoader.h"
#include "viewer/render/Render3DEngine.h"
#include "viewer/render/StageScene.h"

namespace {

// The models come from the build's loader program.
const bool kLoaderSet = (ModelLoader::Shared().SetProgram(MODEL_LOADER), true);

// CPU time of the whole process (every GL worker thread included): on a
// loaded machine it says what a frame costs where the wall clock also counts
// the waits for a core.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the calling (render) thread alone: what the GL's driver and
// the scene's planning cost beside the rasteriser's threads.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

DmxToModelFlag Channel(const char* name, int channel) {
    DmxToModelFlag e;
    std::snprintf(e.name, sizeof e.name, "%s", name);
    e.channel = channel;
    return e;
}

// The file name of a row's last frame in a folder: kind and the row's
// arguments (empty when too long). Made with snprintf: string sums here make
// the optimiser warn of an overlap that cannot happen.
std::string FrameName(const char* dir, const benchmark::State& state, const char* kind) {
    char name[4096];
    int at = std::snprintf(name, sizeof name, "%s/%s", dir, kind);
    for (int i = 0; i < 6 && at > 0 && at < static_cast<int>(sizeof name); ++i)
        at += std::snprintf(name + at, sizeof name - static_cast<size_t>(at), "_%lld",
                            static_cast<long long>(state.range(i)));
    if (at <= 0 || at + 5 > static_cast<int>(sizeof name)) return {};
    std::snprintf(name + at, sizeof name - static_cast<size_t>(at), ".png");
    return name;
}

// The last frame, top row first, in RGBA.
std::vector<uint8_t> FrameRgba(const GpuCpuBuffer& buffer) {
    const int w = buffer.iCpuWidth, h = buffer.iCpuHeight;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Read back bottom row first, in BGRA.
            const uint8_t* p = buffer.pCpuPixels + (static_cast<size_t>(h - 1 - y) * w + x) * 4;
            uint8_t* q = rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
        }
    return rgba;
}

// The last frame as a PNG in $HALVEX_SHOT_DIR, when set, for a person to look
// at what was timed. With $HALVEX_REFERENCE_DIR set, the frame is set beside
// the one saved there under the same name (by an earlier build, say): the
// largest difference of a colour channel ("ref_most") and the pixels that
// differ by more than 2 ("ref_over2"); -1 when there is no such picture.
void SaveLastFrame(const GpuCpuBuffer& buffer, benchmark::State& state, const char* kind) {
    if (!buffer.pCpuPixels) return;
    const int w = buffer.iCpuWidth, h = buffer.iCpuHeight;
    const char* dir = std::getenv("HALVEX_SHOT_DIR");
    const char* refDir = std::getenv("HALVEX_REFERENCE_DIR");
    const bool save = dir && *dir, compare = refDir && *refDir;
    if (!save && !compare) return;
    const std::vector<uint8_t> rgba = FrameRgba(buffer);
    const std::string saveAs = save ? FrameName(dir, state, kind) : std::string();
    if (!saveAs.empty()) stbi_write_png(saveAs.c_str(), w, h, 4, rgba.data(), w * 4);
    if (!compare) return;
    int rw = 0, rh = 0, comp = 0;
    stbi_set_flip_vertically_on_load(0);
    uint8_t* ref = stbi_load(FrameName(refDir, state, kind).c_str(), &rw, &rh, &comp, 4);
    double most = -1, over2 = -1;
    if (ref && rw == w && rh == h) {
        most = over2 = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            int worst = 0;
            for (size_t c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(rgba[i + c] - ref[i + c]));
            most = std::max(most, static_cast<double>(worst));
            over2 += worst > 2;
        }
    }
    if (ref) stbi_image_free(ref);
    state.counters["ref_most"] = most;
    state.counters["ref_over2"] = over2;
}

// hazeTexture: the beams read their haze from the texture drawn once a frame
// (false: each beam pixel works it out, as the beams did before). glowCulling:
// each lighting draw works out only the glows that may reach its tile (false:
// every spot's glow it is given, as the draws did before). beamsAfterResolve:
// the beams are drawn a sample a pixel over the resolved frame (false, the
// default: into the multisampled frame).
void StageFrame(benchmark::State& state, bool hazeTexture, bool glowCulling = true,
                bool beamsAfterResolve = false) {
    const int w = static_cast<int>(state.range(0));
    const int h = w * 9 / 16;
    const int heads = static_cast<int>(state.range(1));
    const int shadow = static_cast<int>(state.range(2));

    CRender3DEngine engine;
    RenderToWinParams p;
    p.iWidth = w;
    p.iHeight = h;
    engine.K3D_SetRenderParams(&p);
    if (engine.Gpu_InitEngine(w, h, 0, nullptr) != 0) return state.SkipWithError("no GL");
    StageScene* scene = engine.Scene();
    scene->SetShadowMapSize(shadow);
    if (state.range(3) > 0) scene->SetSamples(static_cast<int>(state.range(3)));

    K3D_SceneData data;
    std::snprintf(data.modelsFolder, sizeof data.modelsFolder, "%s", STAGE_BENCH_MODELS);
    std::vector<std::unique_ptr<Model3d>> objects;
    auto floor = std::make_unique<Model3d>();
    floor->id = 100;
    std::snprintf(floor->modelFile, sizeof floor->modelFile, "floor.dae");
    floor->group = kGroupFloor;
    objects.push_back(std::move(floor));
    for (int i = 0; i < heads; ++i) {
        auto head = std::make_unique<Model3d>();
        head->id = 101 + i;
        std::snprintf(head->modelFile, sizeof head->modelFile, "head.dae");
        head->group = kGroupLight;
        head->position = {-4.5f + (i % 10), 3.0f, 1.0f + static_cast<float>(i / 10)};
        head->rotation = {90, 0, 0};
        head->baseChannel = i * 6;
        head->channels = {Channel("MAIN", 1),    Channel("COLOR R", 2), Channel("COLOR G", 3),
                          Channel("COLOR B", 4), Channel("TILT", 5),    Channel("PAN", 6)};
        objects.push_back(std::move(head));
    }
    for (auto& o : objects) data.objects.push_back(o.get());
    if (engine.K3D_LoadScene(&data) != 0) return state.SkipWithError("scene");
    uint8_t dmx[512] = {};
    for (int i = 0; i < heads; ++i) {
        dmx[i * 6] = 255;
        dmx[i * 6 + 1] = static_cast<uint8_t>(80 + i * 2);
        dmx[i * 6 + 2] = static_cast<uint8_t>(255 - i * 3);
        dmx[i * 6 + 3] = 120;
    }
    // A dark stage lit by its heads, as a show has it: under the main light
    // the viewer starts with, the floor is white wherever a spot or a beam
    // adds to it, and a saved frame shows none of them. The light's place and
    // direction, and so the shadow map, stay; it is set once the first frame
    // has made the scene's camera and lights.
    K3D_LightData light{};
    light.ambient = 0.05f;
    light.diffuse = 0.1f;
    light.red = light.green = light.blue = 0.95f;
    light.posX = 1, light.posY = 3, light.posZ = -7;
    light.dirX = -0.3f, light.dirY = -0.5f, light.dirZ = 0.7f;
    K3D_FogData fog{};
    fog.fogOn = 1;
    fog.beamsOn = 1;
    fog.amount = 0.4f;
    engine.K3D_SetFog(&fog);
    scene->SetPassTiming(true);
    // 0: the passes as they were before: every lighting draw takes the one
    // program that loops over its spots, the shadow map is drawn every frame
    // and so is every tile of the lighting pass.
    scene->SetFixedSpotPrograms(state.range(4) != 0);
    scene->SetShadowReuse(state.range(4) != 0);
    scene->SetTileReuse(state.range(4) != 0);
    scene->SetHazeTexture(hazeTexture ? StageScene::kHazeWhenCheaper : StageScene::kHazeComputed);
    scene->SetGlowCulling(glowCulling);
    scene->SetBeamsAfterResolve(beamsAfterResolve && state.range(4) != 0);
    // Frames to initialise, load and make the lighting programs the moving
    // heads need (made on first use) and the picking program before the clock
    // runs, each read back as the timed ones are: the first read-back
    // allocates the picture and has the GL make what its copy needs, once for
    // all the frames a viewer shows (timed, it read as 4 to 10 ms more CPU in
    // each of the four frames).
    struct Picture {
        GpuCpuBuffer buffer;
        ~Picture() {
            void* block = buffer.pCpuPixels;
            if (block) FreeBuffers(&block);
        }
    } picture;
    GpuCpuBuffer& buffer = picture.buffer;
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < heads; ++k)
            dmx[k * 6 + 4] = static_cast<uint8_t>((i * 7 + k * 13) & 255);
        engine.K3D_UpdateDmxData(dmx, 512, 0);
        engine.K3D_PickObjectAtXY(w / 2, h / 2, 1);
        engine.K3D_RenderSceneToWin(&p);
        if (i == 0 && engine.K3D_SetPointLight(&light) != 0) return state.SkipWithError("light");
        engine.K3D_CopyWinToBuff(&buffer);
    }
    // A lighting program that cannot be made draws nothing (or the looping one
    // draws instead): the figures would look like a faster stage.
    if (!scene->LightingProgramsMade())
        return state.SkipWithError("a lighting program cannot be made (see stderr)");
    const bool moving = state.range(5) != 0;
    // Heads told to hold still reach their place over some frames.
    for (int i = 0, drawn = -1; !moving && i < 400 && scene->ShadowDraws() != drawn; ++i) {
        drawn = scene->ShadowDraws();
        engine.K3D_RenderSceneToWin(&p);
    }

    StagePassTimes sum, cpu;
    double litSpots = 0, litGlows = 0, draws = 0, tilesDrawn = 0;
    double readBack = 0, readBackCpu = 0;
    int frame = 0;
    CALLGRIND_ZERO_STATS;
    const double cpu0 = ProcessCpuMs(), thread0 = ThreadCpuMs();
    const int shadows0 = scene->ShadowDraws();
    for (auto _ : state) {
        for (int i = 0; i < heads && moving; ++i)
            dmx[i * 6 + 4] = static_cast<uint8_t>((frame * 7 + i * 13) & 255);
        engine.K3D_UpdateDmxData(dmx, 512, 0);
        engine.K3D_PickObjectAtXY(w / 2, h / 2, 1);
        if (engine.K3D_RenderSceneToWin(&p) != 0) return state.SkipWithError("render");
        const StagePassTimes& t = scene->PassTimes();
        sum.animate += t.animate;
        sum.shadow += t.shadow;
        sum.lighting += t.lighting;
        sum.cones += t.cones;
        sum.resolve += t.resolve;
        sum.pick += t.pick;
        const StagePassTimes& c = scene->PassCpuTimes();
        cpu.shadow += c.shadow;
        cpu.lighting += c.lighting;
        cpu.cones += c.cones;
        cpu.resolve += c.resolve;
        litSpots += scene->LitSpotSum();
        litGlows += scene->LitGlowSum();
        draws += scene->LightingDraws();
        tilesDrawn += scene->TileCount() > 0
            ? static_cast<double>(scene->TilesDrawn()) / scene->TileCount()
            : 1;
        const auto r0 = std::chrono::steady_clock::now();
        const double rc0 = ProcessCpuMs();
        engine.K3D_CopyWinToBuff(&buffer);
        readBack += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0)
                        .count();
        readBackCpu += ProcessCpuMs() - rc0;
        ++frame;
    }
    CALLGRIND_DUMP_STATS_AT("timed frames");
    const double n = frame ? frame : 1;
    state.counters["cpu_ms"] = (ProcessCpuMs() - cpu0) / n;
    state.counters["render_thread_cpu"] = (ThreadCpuMs() - thread0) / n;
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frame), benchmark::Counter::kIsRate);
    state.counters["shadow_ms"] = sum.shadow / n;
    state.counters["light_ms"] = sum.lighting / n;
    state.counters["cones_ms"] = sum.cones / n;
    state.counters["resolve_ms"] = sum.resolve / n;
    state.counters["pick_ms"] = sum.pick / n;
    // CPU time of the heavy passes (all GL threads): steadier than their wall
    // time when other work shares the cores.
    state.counters["shadow_cpu"] = cpu.shadow / n;
    state.counters["light_cpu"] = cpu.lighting / n;
    state.counters["cones_cpu"] = cpu.cones / n;
    state.counters["resolve_cpu"] = cpu.resolve / n;
    state.counters["readback_ms"] = readBack / n;
    state.counters["readback_cpu"] = readBackCpu / n;
    state.counters["shadow_maps"] = (scene->ShadowDraws() - shadows0) / n;
    state.counters["anim_ms"] = sum.animate / n;
    // Samples the frame really has (0: single-sampled).
    state.counters["samples_made"] = scene->FrameSamples();
    // Spots each lighting draw is given, on average (the draws are scissored
    // tiles of each object).
    state.counters["spots_per_draw"] = draws > 0 ? litSpots / draws : 0;
    // Of those, the spots whose glow (the dearest term) each draw worked out.
    state.counters["glows_per_draw"] = draws > 0 ? litGlows / draws : 0;
    // Share of the frame's tiles the lighting pass drew (the others kept
    // what the frame before left there).
    state.counters["tiles_drawn"] = tilesDrawn / n;
    // Beams that read the haze texture in the last frame.
    state.counters["haze_beams"] = scene->HazeTextureBeams();
    SaveLastFrame(buffer, state,
                  !hazeTexture            ? "stage_computed_haze"
                      : !glowCulling      ? "stage_every_glow"
                      : beamsAfterResolve ? "stage_single_sampled_beams"
                                          : "stage");
}

void BM_StageFrame(benchmark::State& state) {
    StageFrame(state, true);
}
void BM_StageFrameComputedHaze(benchmark::State& state) {
    StageFrame(state, false);
}
void BM_StageFrameEveryGlow(benchmark::State& state) {
    StageFrame(state, true, false);
}
void BM_StageFrameSingleSampledBeams(benchmark::State& state) {
    StageFrame(state, true, true, true);
}

// Every row: four frames timed, in milliseconds of wall time, or as many as
// $HALVEX_STAGE_FRAMES says (a profile of the timed frames wants more of
// them than of the frames that set the scene up).
int TimedFrames() {
    const char* n = std::getenv("HALVEX_STAGE_FRAMES");
    const int frames = n ? std::atoi(n) : 0;
    return frames > 0 ? frames : 4;
}
void StageRows(benchmark::internal::Benchmark* b) {
    b->ArgNames({"width", "heads", "shadow", "samples", "new", "moving"})
        ->Iterations(TimedFrames())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
void StageArgs(benchmark::internal::Benchmark* b) {
    for (int w : {1280, 1920})
        for (int n : {1, 10, 40, 80})
            for (int shadow : {4096, 2048}) b->Args({w, n, shadow, 4, 1, 1});
}
// One and ten moving heads at 1280x720, 4 samples.
void MovingHeads(benchmark::internal::Benchmark* b) {
    b->Args({1280, 1, 2048, 4, 1, 1})->Args({1280, 10, 2048, 4, 1, 1});
}
BENCHMARK(BM_StageFrame)->Apply(StageArgs)->Apply(StageRows);

// The same frames without multisampling: what the 4 samples cost on this GL
// ("samples_made" 0: a plain frame).
BENCHMARK(BM_StageFrame)
    ->Args({1280, 1, 2048, 1, 1, 1})
    ->Args({1280, 10, 2048, 1, 1, 1})
    ->Args({1920, 10, 2048, 1, 1, 1})
    ->Apply(StageRows);

// Heads that hold still (the stage between cues): the shadow map is kept.
BENCHMARK(BM_StageFrame)
    ->Args({1280, 10, 2048, 4, 1, 0})
    ->Args({1280, 10, 2048, 4, 0, 0})
    ->Apply(StageRows);

// The beams working out their haze at each pixel, as they did before the haze
// texture: the beams pass ("cones_cpu") to set beside BM_StageFrame's.
BENCHMARK(BM_StageFrameComputedHaze)->Apply(MovingHeads)->Apply(StageRows);

// Each lighting draw working out the glow of every spot it is given, as before
// the glows were culled ("glows_per_draw" equals "spots_per_draw"): fewer
// programs for the render thread, more glows for the lighting's threads. At
// 4096 too, the shadow map the viewer draws with.
BENCHMARK(BM_StageFrameEveryGlow)
    ->Apply(MovingHeads)
    ->Args({1280, 1, 4096, 4, 1, 1})
    ->Args({1280, 10, 4096, 4, 1, 1})
    ->Apply(StageRows);

// The beams drawn a sample a pixel over the resolved frame: "cones_cpu" and
// "resolve_cpu" to set beside BM_StageFrame's, at the viewer's shadow map too.
// With $HALVEX_REFERENCE_DIR holding BM_StageFrame's frames under this row's
// name, "ref_most" says how far its picture is from theirs.
BENCHMARK(BM_StageFrameSingleSampledBeams)
    ->Apply(MovingHeads)
    ->Args({1280, 1, 4096, 4, 1, 1})
    ->Args({1280, 10, 4096, 4, 1, 1})
    ->Args({1280, 10, 2048, 4, 1, 0})
    ->Apply(StageRows);

// The frames as the lighting pass drew them before, every draw with the
// program that loops over its spots: the figure to set beside the others.
BENCHMARK(BM_StageFrame)
    ->Args({1280, 1, 2048, 4, 0, 1})
    ->Args({1280, 10, 2048, 4, 0, 1})
    ->Apply(StageRows);

}  // namespace
