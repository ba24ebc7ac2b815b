// The scene kernel behind the render engine: stage objects and their shared
// meshes, the DMX block, lights, fog, the 3D cursor, the pending pick and the
// frame passes (shadow, lighting, light beams, cursor, picking).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BeamHaze.h"
#include "FixtureAnimation.h"
#include "GroupedMesh.h"
#include "K3dTypes.h"
#include "Model3d.h"
#include "NdiSurfaces.h"
#include "StageMath.h"
#include "Techniques.h"
#include "TileMemory.h"
#include "common/core/LockObj.h"
#include "gpu-effects/GpuTypes.h"

// Time spent in each pass of the last frame (milliseconds, CPU side with the
// GL work finished at the end of each pass when timing is on).
struct StagePassTimes {
    double animate = 0, shadow = 0, lighting = 0, cones = 0, cursor = 0, resolve = 0, pick = 0,
           finish = 0;
};

class StageScene {
public:
    StageScene();
    ~StageScene();
    StageScene(const StageScene&) = delete;
    StageScene& operator=(const StageScene&) = delete;

    // Process-wide default render size (1920 x 1080 until the first render).
    static int DefaultWidth();
    static int DefaultHeight();

    void SetRenderSize(const RenderToWinParams* p);
    // First call: camera, lights, targets, techniques. Later calls: follow a
    // size change. -1 when the shadow target cannot be made.
    int Prepare();
    int Render();
    int CopyWindowToBuffer(GpuCpuBuffer* buffer);

    void QueuePick(int x, int y, int mode);
    void SetChangeSelCallback(K3D_Callback cb, void* user);
    void SetCursorSelCallback(K3D_Callback cb, void* user);
    void SetCursorPosCallback(K3D_Callback cb, void* user);

    int CopyDmx(const void* data, int length, int universe);
    // Turns every object to where the DMX block puts it, as the frames would
    // one step each (at most maxSteps steps): a still picture of the stage
    // needs no frames drawn while its heads turn. The number of steps taken.
    int SettleObjects(int maxSteps);
    int SetCamera(const K3D_CameraData* c);
    int SetMainLight(const K3D_LightData* l);
    int SetFog(const K3D_FogData* f);
    int SetCursor(const K3D_CursorData* c);
    int UpdateObjects(K3D_SceneData* data);
    int LoadScene(K3D_SceneData* data);
    void DeleteAllObjects();
    void Release();

    // The framebuffer that stands for the window's back buffer (resolved,
    // single-sampled) and its size; the kernel shows it on a window.
    unsigned int ResolvedFramebuffer() const { return m_resolveFbo; }
    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }

    // Inspection (tests, benchmarks).
    int ObjectCount() const { return static_cast<int>(m_objects.size()); }
    const Model3d* Object(int i) const { return m_objects[static_cast<size_t>(i)].get(); }
    Model3d* Object(int i) { return m_objects[static_cast<size_t>(i)].get(); }
    int CachedMeshCount() const { return static_cast<int>(m_meshCache.size()); }
    const StageLight& MainLight() const { return m_pointLight; }
    const SpotTable& Spots() const { return m_spots; }
    const uint8_t* DmxBlock() const { return m_dmx; }
    const StageCamera* Camera() const { return m_camera.get(); }
    bool Initialised() const { return m_initialised; }
    bool PickingAvailable() const { return m_picking.Complete(); }
    int NdiTextureRebuilds() const { return m_ndiRebuilds; }
    // Restarts the NDI receivers from the input settings; 0.
    int RestartNdiSources() { return m_ndi.Restart(); }
    StageNdiSurfaces& NdiSurfaces() { return m_ndi; }
    const StagePassTimes& PassTimes() const { return m_times; }
    // The process's CPU time in each pass of the last frame (every GL worker
    // thread counted): on a loaded machine it says what a pass costs where the
    // wall clock also counts the waits for a core.
    const StagePassTimes& PassCpuTimes() const { return m_cpuTimes; }
    void SetPassTiming(bool on) { m_timePasses = on; }
    void SetShadowMapSize(int size) { m_shadowSize = size; }
    // Samples per pixel of the frame (4 by default; 1 turns multisampling off),
    // from the next render on. FrameSamples is what the GL made of the frame
    // drawn last (0: not multisampled).
    void SetSamples(int samples) { m_samples = samples; }
    int FrameSamples() const { return m_frameSamplesMade; }
    // The lighting pass draws tile by tile with only the spots that may reach
    // each tile (on by default); off, every draw gets every spot.
    void SetSpotCulling(bool on) { m_spotCulling = on; }
    // Draws take the lighting programs made for their number of spots (on by
    // default); off, every draw takes the one program that loops over them.
    void SetFixedSpotPrograms(bool on) { m_fixedSpotPrograms = on; }
    // Meshes without specular materials take programs made without the
    // specular terms (on by default); off, they take the full ones.
    void SetMattePrograms(bool on) { m_mattePrograms = on; }
    // Draws take programs that work out the glow only of the spots whose glow
    // may reach their tile (the dearest of a spot's terms). On by default: the
    // more programs a frame then draws with cost the render thread a little
    // wall time, but the glows left out save the lighting's threads more CPU
    // than that (with ten moving heads about a sixth of the frame's CPU on
    // the software GL); off, every spot a draw is given glows.
    void SetGlowCulling(bool on) { m_glowCulling = on; }
    // Whether every lighting program the frames so far asked for was made. One
    // that cannot be (its text no longer compiles, or leaves a uniform the pass
    // sets unused) draws nothing, or the looping one draws in its place: either
    // way the frame gets cheaper, so a timing must not be taken from it.
    bool LightingProgramsMade() const { return m_loopingLitMade && !m_litProgramFailed; }
    // Spots handed to the lighting draws of the last frame, summed over draws,
    // and the number of those draws. LitGlowSum: those of them whose glow was
    // worked out (with glow culling, only those whose glow may reach their
    // draw's tile).
    int LitSpotSum() const { return m_litSpotSum; }
    int LitGlowSum() const { return m_litGlowSum; }
    // The tiles of the last lighting pass that drew tile by tile, while kept
    // (SetKeepLitTiles): the object, the tile and the spots its draw was given
    // (indices into Spots()), the first glows of them with their glow.
    struct LitTileSpots {
        int objectId = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::vector<int> spots;
        int glows = 0;
    };
    void SetKeepLitTiles(bool on) { m_keepLitTiles = on; }
    const std::vector<LitTileSpots>& LastLitTiles() const { return m_lastLitTiles; }
    int LightingDraws() const { return m_lightingDraws; }
    // The shadow map is cleared and drawn only under what the frame shows (on
    // by default); ShadowArea is the texels the last shadow pass covered.
    void SetShadowFootprint(bool on) { m_shadowFootprint = on; }
    int ShadowArea() const { return m_shadowArea; }
    // The shadow map is drawn again only when the main light, the part of the
    // map the frame reads or any object (or bone) moved (on by default); off,
    // every frame draws it. ShadowDraws counts the maps drawn.
    void SetShadowReuse(bool on) { m_reuseShadow = on, m_shadowKept = m_shadowKept && on; }
    int ShadowDraws() const { return m_shadowDraws; }
    // The frame is kept from one render to the next and the lighting pass
    // draws again only the tiles whose draws are given something new, whose
    // shadow texels were drawn again or that the cursor drew over; those the
    // beams were drawn over get their lit pixels back from a copy (on by
    // default). Off, every tile is drawn every frame. TilesDrawn is the
    // tiles the last lighting pass drew, of TileCount.
    void SetTileReuse(bool on) {
        m_tileReuse = on;
        if (!on) m_tileMemory.Forget();
    }
    int TilesDrawn() const { return m_tilesDrawn; }
    int TileCount() const { return static_cast<int>(m_tileMemory.Count()); }
    // Whether the beams read their haze from a texture drawn once a frame:
    // kHazeComputed, each beam pixel works it out; kHazeWhenCheaper (the
    // default), the texture is drawn when it has fewer texels than a quarter of
    // the pixels the beams' window rectangles hold (beams seen small from
    // afar work theirs out); kHazeTextured, whenever it can be.
    // HazeTextureBeams is the beams of the last frame that read it.
    enum HazeMode { kHazeComputed, kHazeWhenCheaper, kHazeTextured };
    void SetHazeTexture(HazeMode mode) { m_hazeMode = mode; }
    // The beams are drawn over the resolved frame, a sample a pixel, against
    // a resolved copy of the lighting's depth: their four samples a pixel
    // cost the software GL four depth tests and blends (with ten heads about
    // a fifth of the frame's CPU), and the multisampled frame keeps only lit
    // pixels (nothing is saved under the beams and put back). Inside a beam
    // the picture is the same; its outline and the edges of what stands in
    // front of it come out stepped (up to a third of the beam's light on a
    // close beam), so it is off by default: into the multisampled frame
    // before it is resolved.
    void SetBeamsAfterResolve(bool on) {
        if (on == m_beamsAfterResolve) return;
        m_beamsAfterResolve = on;
        m_tileMemory.Forget();
        m_resolveAll = true;
    }
    int HazeTextureBeams() const { return m_hazeBeams; }
    // Direction the shadow and the lighting take from the main light: the
    // light's own direction, or straight down when it has none.
    Vector3 MainLightDirection() const;
    Matrix4 LightView() const;

private:
    struct CachedMesh {
        std::shared_ptr<GroupedMesh> mesh;
        std::string file;
    };

    std::shared_ptr<GroupedMesh> LoadMesh(const std::string& file);
    void AddObject(const Model3d& src);
    void PurgeMeshCache();
    void ApplyPick();
    void ChangeSelection(int id, int mode);
    void CallSelectionChanged();
    bool EnsureFrameTargets(int w, int h);
    // The depth beside the resolved frame (false when it cannot be made).
    bool EnsureResolveDepth();
    void ReleaseFrameTargets();
    // The copy of the lit tiles the beams are drawn over (false when it cannot
    // be made: those tiles are lit again instead).
    bool EnsureLitCopy();
    void ReleaseLitCopy();
    // Where an object and its bones were when the shadow map was drawn.
    struct ShadowPose {
        int id;
        const GroupedMesh* mesh;
        Matrix4 world;
        std::vector<Matrix4> bones;
    };
    void ShadowPass();
    // The texel rectangles (x0, y0, x1, y1) of the map that objects moved in
    // since it was drawn, where they were and where they are; false when the
    // whole map must be drawn (other objects, or one seen from behind the
    // light).
    bool ShadowRects(const Matrix4& lightVp, const std::vector<ShadowPose>& poses,
                     std::vector<std::array<int, 4>>& rects) const;
    // Texel rectangle (x0, y0, x1, y1; given the whole map) of the shadow map
    // under the objects the frame shows.
    void ShadowFootprint(const Matrix4& lightVp, int area[4]) const;
    // One object's lighting draws of a frame: scissored tiles of the frame,
    // each with the spots that may reach it (indices into m_spots; the glows
    // first of them are those whose glow may reach it), or one draw of the
    // whole object.
    struct LitTile {
        int x0, y0, x1, y1;
        size_t screenTile;
        size_t first;
        int count, glows, left;
        float rest[3];
        LightingTechnique* program;
    };
    struct LitPlan {
        Model3d* obj = nullptr;
        StageLight main;
        std::vector<StageLight> spots;  // in the object's space
        Vector3 cameraLocal;
        bool matte = false;
        std::vector<LitTile> tiles;
        std::vector<int> picks;
        uint64_t digest = 0;  // what the object's draws are given besides their spots
    };
    // One bone group of an object clipped to the tiles of the frame: what
    // the tiles' reach tests start from, kept while the group, the object's
    // placement, the camera and the frame stay as they were (a floor under a
    // still camera is never clipped again). By frame tile: 0 not clipped yet,
    // 1 not shown there, 2 shown there (its part's sphere and cells).
    struct GroupReach {
        uint64_t key = 0;
        struct Entry {
            uint8_t state = 0;
            stagereach::Reach reach;
            size_t firstCell = 0, cellCount = 0;
        };
        std::vector<Entry> tiles;
        std::vector<stagereach::ReachCell> cells;
    };
    void LightingPass(int w, int h);
    // The tiles that show the object; shadowHit marks the frame's tiles whose
    // shadow texels the shadow pass drew again; cones are the frame's spots'
    // (ConeOf), in their order.
    void PlanTiles(LitPlan& plan, const Matrix4& vp, const Matrix4& lightVp, int w, int h,
                   const std::vector<stagereach::SpotCone>& cones, std::vector<uint8_t>& shadowHit);
    // Copies (or resolves) the colour, or the depth, of the frame's tiles
    // marked in which (by tile) from one frame-sized framebuffer to another;
    // the multisampled frame's is bound after.
    void CopyTiles(unsigned int from, unsigned int to, const std::vector<uint8_t>& which,
                   bool depth = false);
    // Resolves the tiles of the frame that changed into the single-sampled
    // frame (and, with depth, the lighting's depth of the tiles it drew).
    void Resolve(bool depth);
    void PrepareLit(LightingTechnique& t, const LitPlan& plan, const Matrix4& vp,
                    const Matrix4& lightVp, int w, int h);
    // The object's draws; must (by frame tile) says which tiles to draw, all when null.
    void DrawPlan(LitPlan& plan, const Matrix4& vp, const Matrix4& lightVp, int w, int h,
                  const std::vector<uint8_t>* must);
    // The lighting program for a draw given that many spots, the first glows
    // of them glowing, for a mesh with or without specular materials (made on
    // first use).
    LightingTechnique* LitProgram(int spots, int glows, bool matte);
    void SetLitBones(LightingTechnique& t, const std::vector<Matrix4>& matrices);
    void ConePass();
    void CursorPass();
    void PickPass(int mode);
    void DrawCursorArrows(bool picking);
    void SetBones(const Model3d& obj, const std::vector<Matrix4>* matrices, int which);

    // Render settings of the last call.
    int m_width = 0, m_height = 0, m_fieldChoice = 0, m_background = 0, m_show = 0;
    int m_lastWidth = 0, m_lastHeight = 0;

    K3D_CursorData m_cursor{};
    std::shared_ptr<GroupedMesh> m_cursorMesh, m_coneMesh;
    std::string m_cursorTried, m_coneTried;
    std::vector<Vector3> m_conePoints;  // the cone mesh's distinct positions
    float m_blinkLevel = 0.2f;
    int m_blinkDir = 0;

    int m_hazeOn = 0, m_conesShown = 1;
    float m_density = 0;
    float m_fogColour[3] = {1, 1, 1};

    std::unique_ptr<StageCamera> m_camera;
    PerspectiveInfo m_shadowInfo;
    Matrix4 m_shadowProj;
    bool m_initialised = false;
    int m_shadowSize = 4096;
    int m_samples = 4;
    bool m_spotCulling = true;
    int m_litSpotSum = 0, m_litGlowSum = 0, m_lightingDraws = 0;
    bool m_keepLitTiles = false;
    // By object id and bone group.
    std::map<std::pair<int, size_t>, GroupReach> m_groupReach;
    uint64_t m_groupReachGeneration = 0;
    std::vector<LitTileSpots> m_lastLitTiles;
    bool m_shadowFootprint = true;
    int m_shadowArea = 0;
    bool m_reuseShadow = true, m_shadowKept = false;
    int m_shadowDraws = 0;
    std::vector<float> m_shadowView;
    std::vector<ShadowPose> m_shadowPoses;
    // The texel rectangles of the shadow map drawn this frame (all of it when
    // m_shadowRedrawnAll).
    std::vector<std::array<int, 4>> m_shadowRedrawn;
    bool m_shadowRedrawnAll = false;
    TileMemory m_tileMemory;
    bool m_tileReuse = true;
    // The tiles of the frame drawn into this frame (by tile; all of them when
    // m_frameChangedAll): the others need no resolving.
    std::vector<uint8_t> m_frameChanged;
    bool m_frameChangedAll = true;
    bool m_beamsAfterResolve = false;
    // Drawn over the resolved frame last render (beams after the resolve):
    // the tiles the beams covered (by tile), or anywhere (the cursor).
    std::vector<uint8_t> m_beamTiles;
    bool m_resolveAll = true;
    int m_tilesDrawn = 0;
    // Counts changes of the object list: a tile drawn before one holds
    // nothing to keep.
    uint64_t m_sceneGeneration = 0;
    // Frames rendered: surfaces that show video change every frame.
    uint64_t m_frameCount = 0;

    // The looping lighting program (any number of spots) and those made for
    // a fixed number, which the software GL runs many times faster.
    LightingTechnique m_lighting;
    static constexpr size_t kLitProgramSizes = 9;
    // [matte][spots size][glows size]: glows no larger than the spots.
    std::unique_ptr<LightingTechnique> m_litPrograms[2][kLitProgramSizes][kLitProgramSizes];
    bool m_fixedSpotPrograms = true;
    bool m_mattePrograms = true;
    bool m_glowCulling = true;
    bool m_loopingLitMade = false, m_litProgramFailed = false;
    LighConeTechnique m_cone;
    BeamHaze m_haze;
    HazeMode m_hazeMode = kHazeWhenCheaper;
    int m_hazeBeams = 0;
    PickingTechnique m_pickTech;
    ShadowMappingTechnique m_shadowTech;
    ShadowMapTarget m_shadowMap;
    PickingTarget m_picking;

    StageLight m_pointLight;
    SpotTable m_spots;

    bool m_pickPending = false;
    int m_pickX = 0, m_pickY = 0, m_pickMode = 0;
    int m_lastPickId = 0, m_lastPickType = 0;

    K3D_Callback m_selChanged = nullptr, m_cursorSel = nullptr, m_cursorPos = nullptr;
    void* m_user = nullptr;

    int64_t m_prevRenderMs = 0, m_intervalMs = 0;

    std::string m_modelsFolder, m_fallbackFolder;
    std::vector<CachedMesh> m_meshCache;
    CLockObj m_cacheLock;
    CLockObj m_sceneLock;
    std::vector<std::unique_ptr<Model3d>> m_objects;
    // Written by the link thread, read once per frame: each frame animates
    // from one whole copy.
    std::mutex m_dmxLock;
    uint8_t m_dmx[kSceneUniverses * kSceneUniverseSize] = {};
    uint8_t m_frameDmx[kSceneUniverses * kSceneUniverseSize] = {};
    std::mutex m_renderLock;
    int m_ndiRebuilds = 0;

    // The frame: a 4-sample framebuffer drawn into, resolved into a
    // single-sampled one that is read back or shown.
    unsigned int m_msFbo = 0, m_msColour = 0, m_msDepth = 0;
    unsigned int m_resolveFbo = 0, m_resolveColour = 0, m_resolveDepth = 0;
    // The lit pixels of the tiles drawn over, as the frame holds them (made
    // on first use: only frames that keep tiles save them).
    unsigned int m_litFbo = 0, m_litColour = 0;
    bool m_litCopyFailed = false;
    int m_frameWidth = 0, m_frameHeight = 0, m_frameSamples = 0, m_frameSamplesMade = 0;

    bool m_timePasses = false;
    StagePassTimes m_times;
    StagePassTimes m_cpuTimes;

    // Last: its receivers end first when the scene goes.
    StageNdiSurfaces m_ndi;
};
