#include "StageScene.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>

#include "common/core/ProgramFolders.h"
#include "platform/core/Log.h"

namespace {

std::atomic<int> g_defaultWidth{1920};
std::atomic<int> g_defaultHeight{1080};

constexpr int kLockTag = 0x3D;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double NowMsExact() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double StagePassCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string FolderWithSlash(const char* text, size_t size) {
    std::string s(text, strnlen(text, size));
    for (char& c : s)
        if (c == '\\') c = '/';
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// A model name from a stage file becomes a file name only when it is a plain name.
bool PlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos &&
        name.find('\\') == std::string::npos && name != "." && name != "..";
}

void LocalLight(StageLight& l, const WorldPlacement& place) {
    l.localPos = place.WorldToLocalPoint(l.worldPos);
    l.localDirection = place.WorldToLocalDir(l.direction);
}

WorldPlacement PlacementOf(const Model3d& obj) {
    WorldPlacement p;
    p.SetPosition(obj.position.x, obj.position.y, obj.position.z);
    p.SetRotation(obj.rotation.x, obj.rotation.y, obj.rotation.z);
    return p;
}

// Window rectangle (pixels from the bottom left: x0, y0, x1, y1) of a box of
// model coordinates drawn with clip = vp * model; false when a corner lies
// behind the eye, so the box may cover any part of the window.
bool BoxRect(const Matrix4& clip, const stagereach::Box& box, int w, int h, float r[4]) {
    r[0] = r[1] = 1e30f;
    r[2] = r[3] = -1e30f;
    for (int i = 0; i < 8; ++i) {
        stagereach::WindowPoint at;
        if (!stagereach::ToWindow(clip, box.Corner(i), w, h, at)) return false;
        r[0] = std::min(r[0], at.x), r[2] = std::max(r[2], at.x);
        r[1] = std::min(r[1], at.y), r[3] = std::max(r[3], at.y);
    }
    return true;
}

// Widens u (x0, y0, x1, y1; empty as {1e30, 1e30, -1e30, -1e30}) to hold r.
void JoinRect(float u[4], const float r[4]) {
    u[0] = std::min(u[0], r[0]), u[1] = std::min(u[1], r[1]);
    u[2] = std::max(u[2], r[2]), u[3] = std::max(u[3], r[3]);
}

// The matrix that places a bone group of an object: its bone's, as the
// vertex shader takes it, after the object's placement.
Matrix4 GroupModel(const std::vector<Matrix4>& bones, const Matrix4& world, size_t bone) {
    return bone < bones.size() ? world * bones[bone] : world;
}
Matrix4 GroupModel(const Model3d& obj, const Matrix4& world, size_t bone) {
    return GroupModel(obj.nodeMatrices, world, bone);
}

// The texels of a shadow map sw x sh that a rectangle u (x0, y0, x1, y1,
// not empty) touches, two more on each side: the lighting pass filters one
// texel further than where it reads.
void ShadowTexels(const float u[4], int sw, int sh, int out[4]) {
    auto at = [](float v, int hi) {
        return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(hi)));
    };
    out[0] = at(std::floor(u[0]) - 2, sw);
    out[1] = at(std::floor(u[1]) - 2, sh);
    out[2] = std::max(out[0], at(std::ceil(u[2]) + 2, sw));
    out[3] = std::max(out[1], at(std::ceil(u[3]) + 2, sh));
}

struct ArrowPose {
    Vector3 rotation;
    float colour[4];
};

}  // namespace

int StageScene::DefaultWidth() {
    return g_defaultWidth.load();
}
int StageScene::DefaultHeight() {
    return g_defaultHeight.load();
}

StageScene::StageScene() {
    m_cursor.axis = 1;
    m_cursor.shown = 0;
    const float quarter = 0.25f;
    for (int off : {44, 48, 52})
        std::memcpy(reinterpret_cast<uint8_t*>(&m_cursor) + off, &quarter, sizeof quarter);
}

StageScene::~StageScene() {
    Release();
}

void StageScene::Release() {
    m_camera.reset();
    m_coneMesh.reset();
    m_cursorMesh.reset();
    m_width = m_height = 0;
    m_initialised = false;
    DeleteAllObjects();
    PurgeMeshCache();
    ReleaseFrameTargets();
    m_shadowMap.Release();
    m_haze.Release();
    m_shadowKept = false;
    m_picking.Release();
    for (auto& bySpots : m_litPrograms)
        for (auto& byGlows : bySpots)
            for (auto& program : byGlows) program.reset();
    m_loopingLitMade = m_litProgramFailed = false;
    m_ndi.DeleteTextures();
}

void StageScene::SetRenderSize(const RenderToWinParams* p) {
    if (!p) return;
    m_width = p->iWidth;
    m_height = p->iHeight;
    m_fieldChoice = p->iFieldChoice;
    m_background = p->iBlackBackground;
    m_show = p->iShowWindow;
    if (m_width > 0 && m_height > 0) {
        g_defaultWidth = m_width;
        g_defaultHeight = m_height;
    }
}

Vector3 StageScene::MainLightDirection() const {
    const Vector3& d = m_pointLight.direction;
    const float len = d.Length();
    if (!(len > 1e-6f) || !std::isfinite(len)) return {0, -1, 0};
    return d * (1 / len);
}

Matrix4 StageScene::LightView() const {
    const Vector3 dir = MainLightDirection();
    // Looking straight up or down: (0, 1, 0) cannot be the up vector.
    const Vector3 up = std::fabs(dir.y) > 0.999f ? Vector3(0, 0, 1) : Vector3(0, 1, 0);
    return Matrix4::Camera(m_pointLight.worldPos, dir, up);
}

int StageScene::Prepare() {
    const int w = m_width > 0 ? m_width : DefaultWidth();
    const int h = m_height > 0 ? m_height : DefaultHeight();
    if (!m_initialised) {
        if (!m_shadowMap.Init(m_shadowSize, m_shadowSize)) return -1;
        m_pointLight = StageLight{};
        m_pointLight.colour[0] = m_pointLight.colour[1] = m_pointLight.colour[2] = 0.8f;
        m_pointLight.ambient = 2.0f;
        m_pointLight.diffuse = 0.85f;
        m_pointLight.worldPos = {1, 3, -7};
        m_pointLight.direction = {-0.3f, -0.5f, 0.7f};
        m_spots.count = 0;
        m_shadowInfo = {100, static_cast<float>(m_shadowSize), static_cast<float>(m_shadowSize),
                        0.1f, 120};
        m_shadowProj = Matrix4::Perspective(m_shadowInfo);
        m_loopingLitMade = m_lighting.Init();
        if (!m_loopingLitMade) std::fprintf(stderr, "Error initializing the lighting technique\n");
        m_lighting.Enable();
        // The lighting program's samplers have their units from its Init
        // (LightingUnits).
        if (!m_cone.Init()) std::fprintf(stderr, "Error initializing the conelight technique\n");
        if (!m_shadowTech.Init())
            std::fprintf(stderr, "Error initializing the shadow mapping technique\n");
        m_picking.Init(w, h);
        if (!m_pickTech.Init())
            std::fprintf(stderr, "Error initializing m_pickingEffect technique\n");
        glUseProgram(0);
        m_camera = std::make_unique<StageCamera>(
            PerspectiveInfo{70, static_cast<float>(w), static_cast<float>(h), 0.1f, 150},
            Vector3(0, 1, -2), Vector3(0, -0.5f, 1), Vector3(0, 1, 0));
        m_lastWidth = w;
        m_lastHeight = h;
        m_initialised = true;
        ++m_ndiRebuilds;
        m_ndi.CreateTextures();
    } else if (w != m_lastWidth || h != m_lastHeight) {
        m_camera->SetWindowSize(w, h);
        m_picking.Init(w, h);
        m_lastWidth = w;
        m_lastHeight = h;
        ++m_ndiRebuilds;
        m_ndi.CreateTextures();
    }
    if (!m_cursorMesh && !m_modelsFolder.empty() && m_cursorTried != m_modelsFolder) {
        m_cursorTried = m_modelsFolder;
        auto mesh = std::make_shared<GroupedMesh>();
        if (mesh->LoadModel(m_modelsFolder + "CURSOR3D.dae")) m_cursorMesh = std::move(mesh);
    }
    return EnsureFrameTargets(w, h) ? 0 : -1;
}

bool StageScene::EnsureFrameTargets(int w, int h) {
    if (m_msFbo && w == m_frameWidth && h == m_frameHeight && m_samples == m_frameSamples)
        return true;
    ReleaseFrameTargets();
    m_frameWidth = w;
    m_frameHeight = h;
    m_frameSamples = m_samples;
    // One sample asked of a multisampled buffer gets the smallest count the GL
    // has, 4 on the software GL: a single-sampled frame is a plain one.
    auto storage = [&](GLenum format) {
        if (m_samples > 1)
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, m_samples, format, w, h);
        else
            glRenderbufferStorage(GL_RENDERBUFFER, format, w, h);
    };
    glGenFramebuffers(1, &m_msFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_msFbo);
    glGenRenderbuffers(1, &m_msColour);
    glBindRenderbuffer(GL_RENDERBUFFER, m_msColour);
    storage(GL_RGBA8);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &m_frameSamplesMade);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_msColour);
    glGenRenderbuffers(1, &m_msDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, m_msDepth);
    storage(GL_DEPTH24_STENCIL8);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              m_msDepth);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glGenFramebuffers(1, &m_resolveFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_resolveFbo);
    glGenTextures(1, &m_resolveColour);
    glBindTexture(GL_TEXTURE_2D, m_resolveColour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_resolveColour, 0);
    const GLenum status2 = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE || status2 != GL_FRAMEBUFFER_COMPLETE) {
        LogFramebufferStatus(status != GL_FRAMEBUFFER_COMPLETE ? status : status2);
        return false;
    }
    // A fresh frame reads black until the first render.
    glBindFramebuffer(GL_FRAMEBUFFER, m_resolveFbo);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_resolveAll = true;
    return true;
}

bool StageScene::EnsureResolveDepth() {
    if (m_resolveDepth) return true;
    if (!m_resolveFbo) return false;
    // The lighting's depth, resolved, for the beams drawn over the resolved
    // frame (the format of the multisampled one: a depth copy needs the
    // same); made once a frame draws them there.
    glGenRenderbuffers(1, &m_resolveDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, m_resolveDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, m_frameWidth, m_frameHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_resolveFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              m_resolveDepth);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    m_resolveAll = true;  // its depth, all of it, comes with the next resolve
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    LogFramebufferStatus(status);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glDeleteRenderbuffers(1, &m_resolveDepth);
    m_resolveDepth = 0;
    return false;
}

bool StageScene::EnsureLitCopy() {
    if (m_litFbo) return true;
    if (m_litCopyFailed || !m_msFbo) return false;
    // The lit pixels of the tiles the beams are drawn over, sample by sample:
    // as large as the frame, so made only once a frame keeps tiles.
    glGenFramebuffers(1, &m_litFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_litFbo);
    glGenRenderbuffers(1, &m_litColour);
    glBindRenderbuffer(GL_RENDERBUFFER, m_litColour);
    if (m_frameSamples > 1)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, m_frameSamples, GL_RGBA8, m_frameWidth,
                                         m_frameHeight);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, m_frameWidth, m_frameHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_litColour);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, m_msFbo);
    if (status == GL_FRAMEBUFFER_COMPLETE) return true;
    // Tiles the beams cover are then lit again each frame.
    LogFramebufferStatus(status);
    ReleaseLitCopy();
    m_litCopyFailed = true;
    return false;
}

void StageScene::ReleaseLitCopy() {
    if (m_litFbo) glDeleteFramebuffers(1, &m_litFbo);
    if (m_litColour) glDeleteRenderbuffers(1, &m_litColour);
    m_litFbo = m_litColour = 0;
}

void StageScene::ReleaseFrameTargets() {
    m_tileMemory.Forget();
    if (m_msFbo) glDeleteFramebuffers(1, &m_msFbo);
    if (m_msColour) glDeleteRenderbuffers(1, &m_msColour);
    if (m_msDepth) glDeleteRenderbuffers(1, &m_msDepth);
    if (m_resolveFbo) glDeleteFramebuffers(1, &m_resolveFbo);
    if (m_resolveColour) glDeleteTextures(1, &m_resolveColour);
    if (m_resolveDepth) glDeleteRenderbuffers(1, &m_resolveDepth);
    ReleaseLitCopy();
    m_litCopyFailed = false;
    m_msFbo = m_msColour = m_msDepth = m_resolveFbo = m_resolveColour = m_resolveDepth = 0;
}

void StageScene::SetLitBones(LightingTechnique& t, const std::vector<Matrix4>& matrices) {
    if (matrices.empty()) {
        t.SetBone(0, Matrix4::Identity());
        return;
    }
    for (size_t i = 0; i < matrices.size() && i < static_cast<size_t>(kMaxBones); ++i)
        t.SetBone(static_cast<int>(i), matrices[i]);
}

void StageScene::SetBones(const Model3d& obj, const std::vector<Matrix4>* matrices, int which) {
    const size_t n = matrices ? matrices->size() : 0;
    auto set = [&](int i, const Matrix4& m) {
        if (which == 0) m_shadowTech.SetBone(i, m);
        if (which == 1) m_lighting.SetBone(i, m);
        if (which == 2) m_pickTech.SetBone(i, m);
    };
    if (n == 0) {
        set(0, Matrix4::Identity());
        return;
    }
    (void)obj;
    for (size_t i = 0; i < n && i < static_cast<size_t>(kMaxBones); ++i)
        set(static_cast<int>(i), (*matrices)[i]);
}

int StageScene::Render() {
    std::lock_guard render(m_renderLock);
    if (!m_initialised) return -1;
    const int w = m_frameWidth, h = m_frameHeight;
    double t0 = NowMsExact(), cpu0 = m_timePasses ? StagePassCpuMs() : 0;
    auto lap = [&](double StagePassTimes::*slot) {
        if (!m_timePasses) return;
        glFinish();
        const double now = NowMsExact(), cpu = StagePassCpuMs();
        m_times.*slot = now - t0;
        m_cpuTimes.*slot = cpu - cpu0;
        t0 = now;
        cpu0 = cpu;
    };

    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glEnable(GL_MULTISAMPLE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glCullFace(GL_FRONT);
    glEnable(GL_CULL_FACE);

    ++m_frameCount;
    const int64_t now = NowMs();
    m_intervalMs = m_prevRenderMs ? now - m_prevRenderMs : 0;
    m_prevRenderMs = now;

    {
        std::lock_guard dmxLock(m_dmxLock);
        std::memcpy(m_frameDmx, m_dmx, sizeof m_frameDmx);
    }
    {
        CLockGuard lock(m_sceneLock, kLockTag);
        m_spots.count = 0;
        for (auto& obj : m_objects) {
            if (!obj->mesh || obj->mesh->Nodes().empty()) continue;
            AnimateObject(*obj, obj->mesh->Nodes(), m_frameDmx, m_pointLight.diffuse, m_spots);
        }
    }
    lap(&StagePassTimes::animate);
    ShadowPass();
    lap(&StagePassTimes::shadow);

    glBindFramebuffer(GL_FRAMEBUFFER, m_msFbo);
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glDepthMask(GL_TRUE);
    LightingPass(w, h);
    lap(&StagePassTimes::lighting);
    // Without a depth beside the resolved frame the beams go into the
    // multisampled one, from this frame on.
    if (m_beamsAfterResolve && !EnsureResolveDepth()) {
        SetBeamsAfterResolve(false);
        glBindFramebuffer(GL_FRAMEBUFFER, m_msFbo);
    }
    if (m_beamsAfterResolve) {
        // The lit frame resolved, then the beams and the cursor over it.
        Resolve(true);
        lap(&StagePassTimes::resolve);
        glBindFramebuffer(GL_FRAMEBUFFER, m_resolveFbo);
        glViewport(0, 0, w, h);
        m_beamTiles.assign(m_tileMemory.Count(), 0);
        if (m_conesShown) ConePass();
        lap(&StagePassTimes::cones);
        CursorPass();
        lap(&StagePassTimes::cursor);
    } else {
        if (m_conesShown) ConePass();
        lap(&StagePassTimes::cones);
        CursorPass();
        lap(&StagePassTimes::cursor);
        Resolve(false);
        lap(&StagePassTimes::resolve);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int unit : {0, 1, 6}) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);

    if (m_pickPending) {
        m_pickPending = false;
        if (m_pickMode == 0) {
            CLockGuard lock(m_sceneLock, kLockTag);
            for (auto& obj : m_objects) obj->selection = 0;
        } else {
            PickPass(m_pickMode);
            ApplyPick();
        }
    }
    lap(&StagePassTimes::pick);
    glFinish();
    lap(&StagePassTimes::finish);
    return 0;
}

void StageScene::ShadowPass() {
    const Matrix4 lightVp = m_shadowProj * LightView();
    m_shadowRedrawn.clear();
    m_shadowRedrawnAll = false;
    CLockGuard lock(m_sceneLock, kLockTag);
    const int area[4] = {0, 0, m_shadowMap.Width(), m_shadowMap.Height()};
    int used[4] = {area[0], area[1], area[2], area[3]};
    if (m_shadowFootprint) ShadowFootprint(lightVp, used);
    // What the map is drawn from: the light and the part of the map the frame
    // reads, and where every object and each of its bones is. The same as for
    // the map in hand: it holds this frame's shadows already.
    std::vector<float> view(lightVp.Data(), lightVp.Data() + 16);
    view.insert(view.end(), std::begin(used), std::end(used));
    std::vector<ShadowPose> poses;
    for (const auto& obj : m_objects)
        if (obj->mesh) poses.push_back({obj->id, obj->mesh.get(), obj->World(), obj->nodeMatrices});
    // With the same view and objects, only where objects (or bones) moved,
    // before and after, is drawn again: the rest of the map holds what a
    // whole drawing would give (each texel's depth is its own).
    std::vector<std::array<int, 4>> rects;
    const bool whole = !m_shadowKept || view != m_shadowView || !ShadowRects(lightVp, poses, rects);
    if (!whole) {
        rects.erase(std::remove_if(rects.begin(), rects.end(),
                                   [&](std::array<int, 4>& r) {
                                       r[0] = std::max(r[0], used[0]),
                                       r[1] = std::max(r[1], used[1]);
                                       r[2] = std::min(r[2], used[2]),
                                       r[3] = std::min(r[3], used[3]);
                                       return r[2] <= r[0] || r[3] <= r[1];
                                   }),
                    rects.end());
        if (rects.empty()) {
            m_shadowPoses = std::move(poses);
            return;
        }
    } else {
        rects.assign(1, {used[0], used[1], used[2], used[3]});
    }
    m_shadowView = std::move(view);
    m_shadowPoses = std::move(poses);
    m_shadowKept = m_reuseShadow;
    ++m_shadowDraws;

    m_shadowArea = 0;
    for (const auto& r : rects) m_shadowArea += (r[2] - r[0]) * (r[3] - r[1]);
    if (m_shadowArea <= 0) return;  // the frame shows nothing that casts or takes a shadow
    if (whole)
        m_shadowRedrawnAll = true;
    else
        m_shadowRedrawn = rects;
    // Where in the map each object may draw (its bone groups' boxes, two
    // texels around): a rectangle drawn again takes only the objects that may
    // reach it, not every object of the stage (ten heads moving each drew
    // all eleven objects into each of their ten rectangles).
    const int sw = m_shadowMap.Width(), sh = m_shadowMap.Height();
    std::vector<std::array<int, 4>> reach;
    reach.reserve(m_objects.size());
    for (const auto& obj : m_objects) {
        std::array<int, 4>& t = reach.emplace_back(std::array<int, 4>{0, 0, sw, sh});
        if (!obj->mesh || whole) continue;
        const Matrix4 world = obj->World();
        const std::vector<stagereach::Box>& boxes = obj->mesh->BoneBoxes();
        float u[4] = {1e30f, 1e30f, -1e30f, -1e30f};
        bool bounded = !boxes.empty();
        for (size_t b = 0; b < boxes.size() && bounded; ++b) {
            if (boxes[b].Empty()) continue;
            float q[4];
            bounded = BoxRect(lightVp * GroupModel(*obj, world, b), boxes[b], sw, sh, q);
            JoinRect(u, q);
        }
        if (bounded && u[0] <= u[2]) ShadowTexels(u, sw, sh, t.data());
    }
    glEnable(GL_DEPTH_TEST);
    m_shadowTech.Enable();
    m_shadowMap.BindForWriting();
    glDepthMask(GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    for (const auto& r : rects) {
        glScissor(r[0], r[1], r[2] - r[0], r[3] - r[1]);
        glClear(GL_DEPTH_BUFFER_BIT);
        for (size_t k = 0; k < m_objects.size(); ++k) {
            const auto& obj = m_objects[k];
            if (!obj->mesh) continue;
            const std::array<int, 4>& t = reach[k];
            if (t[2] <= r[0] || r[2] <= t[0] || t[3] <= r[1] || r[3] <= t[1]) continue;
            SetBones(*obj, &obj->nodeMatrices, 0);
            m_shadowTech.SetWVP(lightVp * obj->World());
            obj->mesh->RenderPlain();
        }
    }
    glDisable(GL_SCISSOR_TEST);
}

bool StageScene::ShadowRects(const Matrix4& lightVp, const std::vector<ShadowPose>& poses,
                             std::vector<std::array<int, 4>>& rects) const {
    if (poses.size() != m_shadowPoses.size()) return false;
    const int sw = m_shadowMap.Width(), sh = m_shadowMap.Height();
    auto same = [](const Matrix4& a, const Matrix4& b) {
        return std::equal(a.Data(), a.Data() + 16, b.Data());
    };
    for (size_t i = 0; i < poses.size(); ++i) {
        const ShadowPose &now = poses[i], &then = m_shadowPoses[i];
        if (now.id != then.id || now.mesh != then.mesh || now.bones.size() != then.bones.size())
            return false;
        const bool moved = !same(now.world, then.world);
        const std::vector<stagereach::Box>& boxes = now.mesh->BoneBoxes();
        float u[4] = {1e30f, 1e30f, -1e30f, -1e30f};
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].Empty()) continue;
            const bool bone = b < now.bones.size();
            if (!moved && (!bone || same(now.bones[b], then.bones[b]))) continue;
            // The bone group where it was and where it is.
            for (const ShadowPose* p : {&then, &now}) {
                float r[4];
                if (!BoxRect(lightVp * GroupModel(p->bones, p->world, b), boxes[b], sw, sh, r))
                    return false;
                JoinRect(u, r);
            }
        }
        if (u[0] > u[2]) continue;
        std::array<int, 4> texels;
        ShadowTexels(u, sw, sh, texels.data());
        rects.push_back(texels);
    }
    return true;
}

void StageScene::ShadowFootprint(const Matrix4& lightVp, int area[4]) const {
    // Only the part of the map under what the frame shows needs clearing and
    // drawing: the lighting pass reads nothing else (its filter one texel
    // further). Objects out of the frame still cast into that part.
    if (!m_camera) return;
    const Matrix4 vp = m_camera->Projection() * m_camera->View();
    const int w = m_frameWidth > 0 ? m_frameWidth : DefaultWidth();
    const int h = m_frameHeight > 0 ? m_frameHeight : DefaultHeight();
    const int sw = area[2], sh = area[3];
    float u[4] = {1e30f, 1e30f, -1e30f, -1e30f};
    for (const auto& obj : m_objects) {
        if (!obj->mesh) continue;
        const Matrix4 world = obj->World();
        const std::vector<stagereach::Box>& boxes = obj->mesh->BoneBoxes();
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].Empty()) continue;
            const Matrix4 model = GroupModel(*obj, world, b);
            float r[4];
            if (BoxRect(vp * model, boxes[b], w, h, r) &&
                (r[2] < 0 || r[3] < 0 || r[0] > w || r[1] > h))
                continue;  // not in the frame
            if (!BoxRect(lightVp * model, boxes[b], sw, sh, r)) return;  // may reach anywhere
            JoinRect(u, r);
        }
    }
    if (u[0] > u[2]) {
        area[2] = area[0], area[3] = area[1];
        return;
    }
    ShadowTexels(u, sw, sh, area);
}

LightingTechnique* StageScene::LitProgram(int spots, int glows, bool matte) {
    if (!m_fixedSpotPrograms) return &m_lighting;
    // Programs for a few sizes: a draw takes the smallest that holds its spots
    // (the rest filled dark) and more than the largest go to the looping one.
    // Of the glows likewise: the spots after a draw's glowing ones that fill
    // its glow slots add no glow there, exactly as when every spot glowed.
    static constexpr int kSlots[] = {0, 1, 2, 3, 4, 6, 8, 12, 16};
    static_assert(std::size(kSlots) == kLitProgramSizes);
    for (size_t i = 0; i < std::size(kSlots); ++i) {
        if (spots > kSlots[i]) continue;
        size_t g = 0;
        while (g < i && glows > kSlots[g]) ++g;
        std::unique_ptr<LightingTechnique>& p = m_litPrograms[matte ? 1 : 0][i][g];
        if (!p) {
            p = std::make_unique<LightingTechnique>(kSlots[i], matte, kSlots[g]);
            if (!p->Init()) {
                hx::platformLog(hx::kLogError,
                                std::string("stage: the ") + (matte ? "matte " : "") +
                                    "lighting program for " + std::to_string(kSlots[i]) +
                                    " spots (" + std::to_string(kSlots[g]) +
                                    " glowing) cannot be made; the looping one "
                                    "draws instead: " +
                                    p->ErrorText());
                m_fixedSpotPrograms = false;
                m_litProgramFailed = true;
                return &m_lighting;
            }
        }
        return p.get();
    }
    return &m_lighting;
}

namespace {

// Tiles of about 64 pixels: each pixel pays for every spot its tile is given.
// With ten heads at 1280 x 720, 160 x 120 tiles were given 2.8 spots a draw
// and these 2.1; 40-pixel tiles (1.8) cost more in draws of the object than
// they saved. The tiles lie on the software GL's own 64-pixel grid from the
// frame's corner: a draw's scissor then covers whole tiles of its rasteriser
// (a tile the surface covers is shaded without edge tests) instead of
// straddling two rows of them.
constexpr int kTilePixels = 64;
// The stage draws no stencil; clearing it with the depth lets the software GL
// fill each depth-stencil texel whole instead of masking the stencil byte out.
constexpr unsigned int kFrameClear =
    GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

// The extent of points over the world's x and y.
struct WorldSpan {
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    void Add(const Vector3& p) {
        lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
        lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
    }
};

bool ShowsVideo(const GroupedMesh& mesh) {
    return std::any_of(mesh.Materials().begin(), mesh.Materials().end(), [](const MeshMaterial& m) {
        return m.surfaceMode == kSurfaceVideo1 || m.surfaceMode == kSurfaceVideo2;
    });
}

}  // namespace

void StageScene::LightingPass(int w, int h) {
    m_ndi.Upload(m_lighting);
    m_shadowMap.BindForReading(1);
    m_camera->Turn();  // the turn flags; angles set by SetCamera stay
    glDisable(GL_BLEND);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    const Matrix4 vp = m_camera->Projection() * m_camera->View();
    const Matrix4 lightVp = m_shadowProj * LightView();
    StageLight main = m_pointLight;
    main.direction = MainLightDirection();
    m_litSpotSum = m_litGlowSum = m_lightingDraws = 0;
    const int tilesX = std::max(1, (w + kTilePixels - 1) / kTilePixels);
    const int tilesY = std::max(1, (h + kTilePixels - 1) / kTilePixels);
    m_tileMemory.Begin(tilesX, tilesY);
    const size_t tileCount = m_tileMemory.Count();
    // The tiles draw only the spots that may reach them: without spots, or
    // without tiles, each object is one draw of the whole frame.
    const bool tiled = m_spotCulling && m_spots.count > 0;
    std::vector<uint8_t> shadowHit(tileCount, 0);
    // The spots' cones for the reach tests: the same for every object's tiles.
    std::vector<stagereach::SpotCone> cones;
    if (tiled)
        for (int i = 0; i < m_spots.count; ++i)
            cones.push_back(stagereach::ConeOf(m_spots.spots[i]));

    CLockGuard lock(m_sceneLock, kLockTag);
    std::vector<LitPlan> plans;
    plans.reserve(m_objects.size());
    for (auto& obj : m_objects) {
        if (!obj->mesh) continue;
        LitPlan& plan = plans.emplace_back();
        plan.obj = obj.get();
        const WorldPlacement place = PlacementOf(*obj);
        plan.main = main;
        LocalLight(plan.main, place);
        plan.spots.assign(m_spots.spots, m_spots.spots + m_spots.count);
        for (StageLight& s : plan.spots) LocalLight(s, place);
        plan.cameraLocal = place.WorldToLocalPoint(m_camera->Pos());
        plan.matte = m_mattePrograms && obj->mesh->Matte();
        if (tiled) PlanTiles(plan, vp, lightVp, w, h, cones, shadowHit);
    }
    m_lastLitTiles.clear();
    if (m_keepLitTiles)
        for (const LitPlan& plan : plans)
            for (const LitTile& t : plan.tiles) {
                LitTileSpots& kept = m_lastLitTiles.emplace_back();
                kept.objectId = plan.obj->id;
                kept.x0 = t.x0, kept.y0 = t.y0, kept.x1 = t.x1, kept.y1 = t.y1;
                const auto first = plan.picks.begin() + static_cast<std::ptrdiff_t>(t.first);
                kept.spots.assign(first, first + t.count);
                kept.glows = t.glows;
            }

    if (!tiled || !m_tileReuse) {
        glDisable(GL_SCISSOR_TEST);
        glClear(kFrameClear);
        for (LitPlan& plan : plans) DrawPlan(plan, vp, lightVp, w, h, nullptr);
        glDisable(GL_SCISSOR_TEST);
        m_tilesDrawn = static_cast<int>(tileCount);
        m_frameChangedAll = true;
        m_tileMemory.EndLighting();
        m_tileMemory.Forget();
        if (!m_tileReuse) ReleaseLitCopy();
        return;
    }

    // What every tile is given: the frame, then each object's draw of it in
    // the order the objects are drawn.
    TileMemory::Digest frame;
    frame.Add(vp);
    frame.Add(lightVp);
    frame.Add(m_camera->Pos());
    frame.Add(w), frame.Add(h);
    frame.Add(m_msFbo), frame.Add(m_frameSamplesMade);
    frame.Add(m_hazeOn ? m_density : 0.0f);
    frame.Add(m_sceneGeneration);
    frame.Add(m_ndiRebuilds);
    std::vector<TileMemory::Digest> digests(tileCount, frame);
    for (LitPlan& plan : plans) {
        const Model3d& obj = *plan.obj;
        TileMemory::Digest d;
        d.Add(obj.id);
        d.Add(obj.mesh.get());
        d.Add(obj.World());
        for (const Matrix4& m : obj.nodeMatrices) d.Add(m);
        d.Add(obj.selection);
        if (!obj.spots.empty()) d.Add(obj.spots.front().colour);  // its lamps' colour
        d.Add(plan.main);
        d.Add(plan.cameraLocal);
        if (ShowsVideo(*obj.mesh)) d.Add(m_frameCount);
        plan.digest = d.Value();
        for (const LitTile& t : plan.tiles) {
            TileMemory::Digest& td = digests[t.screenTile];
            td.Add(plan.digest);
            td.Add(t.program);
            td.Add(t.count), td.Add(t.glows), td.Add(t.left), td.Add(t.rest);
            for (int i = 0; i < t.count; ++i)
                td.Add(
                    plan.spots[static_cast<size_t>(plan.picks[t.first + static_cast<size_t>(i)])]);
        }
    }
    std::vector<uint8_t> must(tileCount, 0), restore(tileCount, 0);
    int drawn = 0;
    for (size_t i = 0; i < tileCount; ++i) {
        const TileMemory::Work work =
            m_tileMemory.Need(i, digests[i].Value(), m_shadowRedrawnAll || shadowHit[i]);
        must[i] = work == TileMemory::kDraw;
        restore[i] = work == TileMemory::kRestore;
        drawn += must[i];
    }
    m_frameChanged.assign(tileCount, 0);
    for (size_t i = 0; i < tileCount; ++i) m_frameChanged[i] = must[i] || restore[i];
    m_frameChangedAll = false;
    m_tileMemory.EndLighting();
    m_tilesDrawn = drawn;
    // Tiles the beams were drawn over get their lit pixels back (their depth
    // is still the lighting's: the beams do not write it).
    CopyTiles(m_litFbo, m_msFbo, restore);
    if (drawn == 0) return;
    // The tiles drawn again start clear: runs of them along each row, or the
    // whole frame at once.
    if (drawn == static_cast<int>(tileCount)) {
        glDisable(GL_SCISSOR_TEST);
        glClear(kFrameClear);
    } else {
        glEnable(GL_SCISSOR_TEST);
        ForEachTileRect(must, tilesX, tilesY, kTilePixels, w, h,
                        [](int x0, int y0, int x1, int y1) {
                            glScissor(x0, y0, x1 - x0, y1 - y0);
                            glClear(kFrameClear);
                        });
    }
    for (LitPlan& plan : plans) DrawPlan(plan, vp, lightVp, w, h, &must);
    glDisable(GL_SCISSOR_TEST);
}

void StageScene::Resolve(bool depth) {
    const int w = m_frameWidth, h = m_frameHeight;
    // The resolved frame is kept too: only the tiles that changed are
    // resolved again, and those something was drawn over after the last
    // resolve.
    if (m_frameChangedAll || m_resolveAll) {
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_msFbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_resolveFbo);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h,
                          GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT : 0), GL_NEAREST);
        m_resolveAll = false;
        return;
    }
    // Beams cover few tiles and only the lit ones have a new depth.
    if (depth) CopyTiles(m_msFbo, m_resolveFbo, m_frameChanged, true);
    std::vector<uint8_t> colour = m_frameChanged;
    for (size_t i = 0; i < colour.size() && i < m_beamTiles.size(); ++i)
        colour[i] = colour[i] || m_beamTiles[i];
    CopyTiles(m_msFbo, m_resolveFbo, colour);
}

void StageScene::CopyTiles(unsigned int from, unsigned int to, const std::vector<uint8_t>& which,
                           bool depth) {
    if (std::find(which.begin(), which.end(), 1) == which.end()) return;
    const int tilesX = m_tileMemory.TilesX(), tilesY = m_tileMemory.TilesY();
    const int w = m_frameWidth, h = m_frameHeight;
    // Unscissored and unscaled: between buffers of one format and sample
    // count the GL copies the samples as they are, into a single-sampled one
    // it resolves them.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    const GLbitfield mask = depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
    ForEachTileRect(which, tilesX, tilesY, kTilePixels, w, h, [&](int x0, int y0, int x1, int y1) {
        glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, mask, GL_NEAREST);
    });
    glBindFramebuffer(GL_FRAMEBUFFER, m_msFbo);
}

void StageScene::PrepareLit(LightingTechnique& t, const LitPlan& plan, const Matrix4& vp,
                            const Matrix4& lightVp, int w, int h) {
    const Model3d& obj = *plan.obj;
    const Matrix4 world = obj.World();
    t.Enable();
    std::copy(std::begin(m_lighting.ndiTexture), std::end(m_lighting.ndiTexture), t.ndiTexture);
    t.SetFogAmount(m_hazeOn ? m_density : 0.0f);
    t.SetCameraWorldPos(m_camera->Pos());
    t.SetResolution(static_cast<float>(w), static_cast<float>(h));
    SetLitBones(t, obj.nodeMatrices);
    t.SetSelection(obj.selection);
    t.SetWVP(vp * world);
    t.SetWorld(world);
    t.SetCameraLocalPos(plan.cameraLocal);
    t.SetLightWVP(lightVp * world);
    t.SetDirectionalLight(plan.main, true);
}

void StageScene::DrawPlan(LitPlan& plan, const Matrix4& vp, const Matrix4& lightVp, int w, int h,
                          const std::vector<uint8_t>* must) {
    const Model3d& obj = *plan.obj;
    GroupedMesh& mesh = *obj.mesh;
    if (!obj.spots.empty()) {
        const StageLight& s = obj.spots.front();
        mesh.lampColour[0] = s.colour[0], mesh.lampColour[1] = s.colour[1];
        mesh.lampColour[2] = s.colour[2], mesh.lampColour[3] = 1;
    } else {
        std::fill(std::begin(mesh.lampColour), std::end(mesh.lampColour), 0.0f);
    }
    const float noFill[3] = {0, 0, 0};
    if (!m_spotCulling || m_spots.count == 0) {
        glDisable(GL_SCISSOR_TEST);
        LightingTechnique& t = *LitProgram(m_spots.count, m_spots.count, plan.matte);
        PrepareLit(t, plan, vp, lightVp, w, h);
        t.SetSpotLights(m_spots.count, plan.spots.data(), true);
        t.SetSpotRest(noFill, 0);
        mesh.Render(&t);
        m_litSpotSum += m_spots.count;
        m_litGlowSum += m_spots.count;
        ++m_lightingDraws;
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    StageLight picked[kMaxLitSpots];
    const LightingTechnique* ready = nullptr;
    auto sameDraw = [&](const LitTile& a, const LitTile& b) {
        if (a.program != b.program || a.count != b.count || a.glows != b.glows ||
            a.left != b.left || !std::equal(std::begin(a.rest), std::end(a.rest), b.rest))
            return false;
        const auto first = plan.picks.begin();
        return std::equal(first + static_cast<std::ptrdiff_t>(a.first),
                          first + static_cast<std::ptrdiff_t>(a.first) + a.count,
                          first + static_cast<std::ptrdiff_t>(b.first));
    };
    for (size_t k = 0; k < plan.tiles.size(); ++k) {
        const LitTile& t = plan.tiles[k];
        if (must && !(*must)[t.screenTile]) continue;
        if (t.program != ready) {
            PrepareLit(*t.program, plan, vp, lightVp, w, h);
            ready = t.program;
        }
        // The tiles next to it along the row given the same are one draw with
        // it: the GL sets up each draw, whatever it covers.
        int x1 = t.x1;
        while (k + 1 < plan.tiles.size()) {
            const LitTile& next = plan.tiles[k + 1];
            if (next.x0 != x1 || next.y0 != t.y0 || next.y1 != t.y1 ||
                (must && !(*must)[next.screenTile]) || !sameDraw(t, next))
                break;
            x1 = next.x1;
            ++k;
        }
        for (int i = 0; i < t.count; ++i)
            picked[i] =
                plan.spots[static_cast<size_t>(plan.picks[t.first + static_cast<size_t>(i)])];
        glScissor(t.x0, t.y0, x1 - t.x0, t.y1 - t.y0);
        t.program->SetSpotLights(t.count, picked, true);
        t.program->SetSpotRest(t.rest, t.left);
        mesh.Render(t.program);
        m_litSpotSum += t.count;
        m_litGlowSum += m_glowCulling ? t.glows : t.count;
        ++m_lightingDraws;
    }
}

void StageScene::PlanTiles(LitPlan& plan, const Matrix4& vp, const Matrix4& lightVp, int w, int h,
                           const std::vector<stagereach::SpotCone>& cones,
                           std::vector<uint8_t>& shadowHit) {
    const Model3d& obj = *plan.obj;
    const GroupedMesh& mesh = *obj.mesh;
    // Each bone group of the mesh where the frame shows it: the model matrix
    // that places it, and its window rectangle (conservative).
    struct Group {
        const stagereach::Box* box;
        Matrix4 model;
        float x0, y0, x1, y1;
        GroupReach* kept;
    };
    const Matrix4 world = obj.World();
    const std::vector<stagereach::Box>& boxes = mesh.BoneBoxes();
    std::vector<Group> groups;
    const size_t tileCount = m_tileMemory.Count();
    if (m_groupReachGeneration != m_sceneGeneration) {
        m_groupReach.clear();
        m_groupReachGeneration = m_sceneGeneration;
    }
    for (size_t b = 0; b < boxes.size(); ++b) {
        if (boxes[b].Empty()) continue;
        Group g{&boxes[b], GroupModel(obj, world, b), 0, 0, 0, 0, &m_groupReach[{obj.id, b}]};
        TileMemory::Digest key;
        key.Add(&mesh), key.Add(boxes[b]), key.Add(g.model), key.Add(world), key.Add(vp);
        key.Add(w), key.Add(h);
        if (g.kept->key != key.Value() || g.kept->tiles.size() != tileCount) {
            g.kept->key = key.Value();
            g.kept->tiles.assign(tileCount, {});
            g.kept->cells.clear();
        }
        float r[4];
        if (BoxRect(vp * g.model, boxes[b], w, h, r))
            g.x0 = r[0], g.y0 = r[1], g.x1 = r[2], g.y1 = r[3];
        else
            g.x0 = g.y0 = -1e30f, g.x1 = g.y1 = 1e30f;
        groups.push_back(g);
    }
    // The tiles that show the object, each with the spots that may reach it
    // and the constant fill of the others.
    const int tilesX = m_tileMemory.TilesX(), tilesY = m_tileMemory.TilesY();
    const int sw = m_shadowMap.Width(), sh = m_shadowMap.Height();
    // Only part of the shadow map drawn again: which tiles read from it.
    const bool shadowParts = !m_shadowRedrawnAll && !m_shadowRedrawn.empty();
    std::vector<LitTile>& tiles = plan.tiles;
    std::vector<int>& picks = plan.picks;
    std::vector<stagereach::Reach> reaches;
    std::vector<Vector3> centres;
    std::vector<int> lightOnly;
    std::vector<stagereach::ReachCell> cells, groupCells;
    for (int ty = 0; ty < tilesY; ++ty) {
        const int y0 = std::min(h, ty * kTilePixels), y1 = std::min(h, (ty + 1) * kTilePixels);
        for (int tx = 0; tx < tilesX; ++tx) {
            const int x0 = std::min(w, tx * kTilePixels), x1 = std::min(w, (tx + 1) * kTilePixels);
            if (x1 <= x0 || y1 <= y0) continue;
            const size_t screenTile =
                static_cast<size_t>(ty) * static_cast<size_t>(tilesX) + static_cast<size_t>(tx);
            stagereach::Plane tile[6];
            bool planesMade = false;
            reaches.clear();
            cells.clear();
            for (const Group& g : groups) {
                if (g.x1 < x0 - 1 || g.x0 > x1 + 1 || g.y1 < y0 - 1 || g.y0 > y1 + 1) continue;
                GroupReach::Entry& e = g.kept->tiles[screenTile];
                if (e.state == 0) {
                    if (!planesMade) {
                        stagereach::TilePlanes(vp, w, h, x0, y0, x1, y1, tile);
                        planesMade = true;
                    }
                    stagereach::Plane local[6];
                    for (int i = 0; i < 6; ++i) local[i] = stagereach::ToModel(tile[i], g.model);
                    stagereach::Box hull;
                    e.state = stagereach::ClipBox(*g.box, local, 6, e.reach, &hull) ? 2 : 1;
                    if (e.state == 2) {
                        stagereach::ReachCells(hull, local, 6, world, groupCells);
                        e.firstCell = g.kept->cells.size();
                        e.cellCount = groupCells.size();
                        g.kept->cells.insert(g.kept->cells.end(), groupCells.begin(),
                                             groupCells.end());
                    }
                }
                if (e.state != 2) continue;
                const stagereach::Reach& r = e.reach;
                reaches.push_back(r);
                const auto first = g.kept->cells.begin() + static_cast<std::ptrdiff_t>(e.firstCell);
                cells.insert(cells.end(), first, first + static_cast<std::ptrdiff_t>(e.cellCount));
                if (shadowParts && !shadowHit[screenTile]) {
                    // The texels the group's part in the tile reads (its
                    // filter one texel around), against those drawn again.
                    stagereach::Box around;
                    const Vector3 extent(r.radius, r.radius, r.radius);
                    around.Add(r.centre - extent);
                    around.Add(r.centre + extent);
                    float u[4];
                    if (!BoxRect(lightVp * g.model, around, sw, sh, u)) {
                        shadowHit[screenTile] = 1;
                        continue;
                    }
                    int texels[4];
                    ShadowTexels(u, sw, sh, texels);
                    for (const auto& d : m_shadowRedrawn)
                        if (texels[0] < d[2] && d[0] < texels[2] && texels[1] < d[3] &&
                            d[1] < texels[3])
                            shadowHit[screenTile] = 1;
                }
            }
            if (reaches.empty()) continue;
            centres.clear();
            for (const stagereach::Reach& r : reaches)
                centres.push_back(world.TransformPoint(r.centre));
            const float rayZ = stagereach::TileRayZ(w, h, x0, y0, x1, y1);
            LitTile t{x0, y0, x1, y1, screenTile, picks.size(), 0, 0, 0, {0, 0, 0}, nullptr};
            lightOnly.clear();
            for (int i = 0; i < m_spots.count; ++i) {
                const stagereach::SpotCone& s = cones[static_cast<size_t>(i)];
                stagereach::SpotReach reach;
                for (size_t k = 0; k < reaches.size() && !(reach.light && reach.glow); ++k) {
                    const stagereach::SpotReach r = stagereach::SpotReaches(
                        s, centres[k], reaches[k].centre.z, reaches[k].radius, rayZ);
                    reach.light = reach.light || r.light;
                    reach.glow = reach.glow || r.glow;
                }
                // A part's one sphere is wide: its cells say more closely
                // where the light and the glow go.
                if (reach.light)
                    reach.light = std::any_of(cells.begin(), cells.end(), [&](const auto& c) {
                        return stagereach::LightMayReach(s, c.centreWorld, c.radius);
                    });
                if (reach.glow)
                    reach.glow = std::any_of(cells.begin(), cells.end(), [&](const auto& c) {
                        return stagereach::GlowMayReach(s, c.centreWorld, c.localZ, c.radius, rayZ);
                    });
                if (reach.glow) {
                    picks.push_back(i);
                    ++t.glows;
                } else if (reach.light) {
                    lightOnly.push_back(i);
                } else {
                    float f[3];
                    stagereach::ConstantFill(m_spots.spots[i], f);
                    for (int c = 0; c < 3; ++c) t.rest[c] += f[c];
                    ++t.left;
                }
            }
            // The glowing spots first: the program glows only its first slots.
            picks.insert(picks.end(), lightOnly.begin(), lightOnly.end());
            t.count = t.glows + static_cast<int>(lightOnly.size());
            t.program = LitProgram(t.count, m_glowCulling ? t.glows : t.count, plan.matte);
            tiles.push_back(t);
        }
    }
    // The tiles do not overlap: drawn program by program, each program made
    // ready for the object once.
    std::stable_sort(tiles.begin(), tiles.end(),
                     [](const LitTile& a, const LitTile& b) { return a.program < b.program; });
}

void StageScene::ConePass() {
    if (!m_coneMesh && !m_modelsFolder.empty() && m_coneTried != m_modelsFolder) {
        m_coneTried = m_modelsFolder;
        auto mesh = std::make_shared<GroupedMesh>();
        if (mesh->LoadModel(m_modelsFolder + "lightcone.dae")) {
            // Its corners, each once (a mesh repeats a position for each
            // normal it meets with): what the beams' boxes and outlines are
            // made of, every frame.
            m_conePoints.clear();
            for (const Vector3& p : mesh->Positions())
                if (std::none_of(m_conePoints.begin(), m_conePoints.end(), [&](const Vector3& q) {
                        return q.x == p.x && q.y == p.y && q.z == p.z;
                    }))
                    m_conePoints.push_back(p);
            m_coneMesh = std::move(mesh);
        }
    }
    if (!m_coneMesh) return;
    struct Beam {
        Matrix4 world;
        float angle, lamp, colour[3], time;
        stagereach::Box box;  // the beam model as the beam program places it
        // Where it lands in the window (when no point of it is behind the eye).
        std::vector<stagereach::WindowPoint> outline;
        bool outlined = false;
        // A point of the cone model as the beam program places it: the
        // lamp's end (z above 1.9) opened by the beam's angle, the other by
        // its length.
        Vector3 Placed(const Vector3& p) const {
            const float k = p.z > 1.9f ? angle : lamp;
            return Vector3(p.x * k, p.y * k, p.z);
        }
    };
    std::vector<Beam> beams;
    {
        CLockGuard lock(m_sceneLock, kLockTag);
        for (auto& obj : m_objects) {
            for (size_t i = 0; i < obj->spots.size(); ++i) {
                const StageLight& s = obj->spots[i];
                if (!(s.ColourSum() > 0.001f)) continue;
                WorldPlacement place;
                place.SetPosition(s.worldPos.x, s.worldPos.y, s.worldPos.z);
                place.SetRotations(obj->rotation.x, obj->rotation.y, obj->rotation.z, obj->tilt,
                                   obj->pan, obj->roll);
                Beam b{place.World(), s.cutoff * 0.17f, 0, {}, obj->conePhase, {}};
                b.lamp = s.coneLength * 2.2f / (b.angle * 0.3f + 1);
                for (const Vector3& p : m_conePoints) b.box.Add(b.Placed(p));
                for (int c = 0; c < 3; ++c) b.colour[c] = std::min(s.colour[c], 1.0f);
                if (i == 0) obj->conePhase += 0.005f;
                beams.push_back(b);
            }
        }
    }
    const int w = m_frameWidth, h = m_frameHeight;
    const Matrix4 vp = m_camera->Projection() * m_camera->View();
    // The beams are drawn over the lit frame: the tiles they may cover are
    // saved first and put back next frame. A beam crosses the frame at a
    // slant, so each tile (a pixel wider on each side) is tested against its
    // box, not the box's window rectangle; and a tile its box may meet
    // against the outline in the window of the beam's part that can show: a
    // long beam's box reaches over many tiles beside it near a corner of the
    // frame, and down through the floor (the benchmark's one head had 55 to
    // 87 tiles drawn again or resolved a frame for a beam that shows in a
    // few, and 33 to 46 with the outline; ten heads 122 to 200, then 71 to 94).
    // The beam program leaves every pixel of the beam at or below the world's
    // y -0.3 as it is: the outline is of the part above (the points there, and
    // where the lines between one there and one below cross that height),
    // taken from a tenth lower still: a pixel at the edge of a triangle reads
    // the beam's place a little beyond the triangle.
    constexpr float kBeamFloor = -0.3f - 0.1f;
    std::vector<Vector3> points, above, below;
    for (Beam& b : beams) {
        above.clear(), below.clear();
        for (const Vector3& p : m_conePoints) {
            const Vector3 world = b.world.TransformPoint(b.Placed(p));
            (world.y > kBeamFloor ? above : below).push_back(world);
        }
        points = above;
        for (const Vector3& a : above)
            for (const Vector3& d : below) {
                const float t = (a.y - kBeamFloor) / (a.y - d.y);
                points.push_back(a + (d - a) * t);
            }
        b.outlined = stagereach::WindowHull(vp, points, w, h, b.outline);
    }
    if (!beams.empty()) {
        // A frame that lit every tile (the camera moves, say) likely has the
        // next one light them all again too: nothing is saved.
        const bool save = !m_beamsAfterResolve && m_tileMemory.Known() &&
            m_tilesDrawn < TileCount() && EnsureLitCopy();
        const int tilesX = m_tileMemory.TilesX(), tilesY = m_tileMemory.TilesY();
        std::vector<std::array<stagereach::Plane, 6>> tilePlanes;
        for (int ty = 0; ty < tilesY; ++ty)
            for (int tx = 0; tx < tilesX; ++tx)
                stagereach::TilePlanes(vp, w, h, tx * kTilePixels - 1, ty * kTilePixels - 1,
                                       (tx + 1) * kTilePixels + 1, (ty + 1) * kTilePixels + 1,
                                       tilePlanes.emplace_back().data());
        for (const Beam& b : beams)
            for (size_t i = 0; i < tilePlanes.size(); ++i) {
                stagereach::Plane local[6];
                for (int k = 0; k < 6; ++k)
                    local[k] = stagereach::ToModel(tilePlanes[i][k], b.world);
                if (!stagereach::BoxMayMeet(b.box, local, 6)) continue;
                const int tx = static_cast<int>(i) % tilesX, ty = static_cast<int>(i) / tilesX;
                if (b.outlined &&
                    !stagereach::HullMayMeetRect(b.outline,
                                                 static_cast<float>(tx * kTilePixels - 1),
                                                 static_cast<float>(ty * kTilePixels - 1),
                                                 static_cast<float>((tx + 1) * kTilePixels + 1),
                                                 static_cast<float>((ty + 1) * kTilePixels + 1)))
                    continue;
                if (m_beamsAfterResolve) {
                    // Resolved again next frame: the lit tiles stay as they are.
                    if (i < m_beamTiles.size()) m_beamTiles[i] = 1;
                    continue;
                }
                m_tileMemory.DrawnOver(i, save);
                if (i < m_frameChanged.size()) m_frameChanged[i] = 1;
            }
        // Their lit pixels, to put back next frame instead of lighting them again.
        if (save) {
            std::vector<uint8_t> saved(tilePlanes.size(), 0);
            for (size_t i = 0; i < saved.size(); ++i) saved[i] = m_tileMemory.WillSave(i);
            CopyTiles(m_msFbo, m_litFbo, saved);
        }
    }
    // The haze of the time most beams share, over the world those beams
    // reach (their vertices as the beam program places them). A beam of
    // another time (a head dark for a while lags behind) works its haze out.
    m_hazeBeams = 0;
    bool haze = false;
    float hazeTime = 0;
    if (m_hazeMode != kHazeComputed && !beams.empty()) {
        size_t most = 0;
        for (const Beam& a : beams) {
            const size_t n = static_cast<size_t>(std::count_if(
                beams.begin(), beams.end(), [&](const Beam& b) { return b.time == a.time; }));
            if (n > most) most = n, hazeTime = a.time;
        }
        double pixels = 0;  // window rectangles of those beams, in the frame
        m_haze.Begin();
        stagereach::Plane frame[6];
        stagereach::TilePlanes(vp, w, h, 0, 0, w, h, frame);
        for (const Beam& b : beams) {
            if (b.time != hazeTime) continue;
            // Only what the frame shows of the beam reads the haze: heads hung
            // above the frame show the lower part of their beams.
            stagereach::Plane local[6];
            for (int k = 0; k < 6; ++k) local[k] = stagereach::ToModel(frame[k], b.world);
            stagereach::Reach seen;
            stagereach::Box part;
            if (stagereach::ClipBox(b.box, local, 6, seen, &part)) {
                // The world x, y the seen part spans, within the beam's own.
                WorldSpan seenPart, whole;
                for (int i = 0; i < 8; ++i) seenPart.Add(b.world.TransformPoint(part.Corner(i)));
                for (const Vector3& p : m_conePoints)
                    whole.Add(b.world.TransformPoint(b.Placed(p)));
                float lo[2], hi[2];
                for (int i = 0; i < 2; ++i)
                    lo[i] = std::max(seenPart.lo[i], whole.lo[i]),
                    hi[i] = std::min(seenPart.hi[i], whole.hi[i]);
                if (lo[0] <= hi[0] && lo[1] <= hi[1]) {
                    m_haze.Cover(lo[0], lo[1]);
                    m_haze.Cover(hi[0], hi[1]);
                }
            }
            float r[4];
            if (!BoxRect(vp * b.world, b.box, w, h, r)) {
                pixels += static_cast<double>(w) * h;
                continue;
            }
            const double rw = std::clamp(r[2], 0.0f, static_cast<float>(w)) -
                std::clamp(r[0], 0.0f, static_cast<float>(w));
            const double rh = std::clamp(r[3], 0.0f, static_cast<float>(h)) -
                std::clamp(r[1], 0.0f, static_cast<float>(h));
            pixels += std::max(0.0, rw) * std::max(0.0, rh);
        }
        const long texels = m_haze.Texels();
        if (texels > 0 && (m_hazeMode == kHazeTextured || texels * 4.0 < pixels)) {
            haze = m_haze.Draw(hazeTime);
            glBindFramebuffer(GL_FRAMEBUFFER, m_beamsAfterResolve ? m_resolveFbo : m_msFbo);
            glViewport(0, 0, w, h);
        }
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glBlendEquation(GL_FUNC_ADD);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    const float fog = (1.1f - m_pointLight.diffuse / 2.5f) * m_density;
    LighConeTechnique* t = &m_cone;
    int program = -1;  // 0: the haze worked out per pixel, 1: read from its texture
    for (const Beam& b : beams) {
        const bool fromHaze = haze && b.time == hazeTime;
        if (program != (fromHaze ? 1 : 0)) {
            program = fromHaze ? 1 : 0;
            t = fromHaze ? &m_haze.UseTexture() : &m_cone;
            t->Enable();
            t->SetRenderMode(1);
            t->SetFogValue(fog);
        }
        t->SetConeAngle(b.angle);
        t->SetLampScale(b.lamp);
        t->SetColour(b.colour[0], b.colour[1], b.colour[2], 1);
        t->SetWVP(vp * b.world);
        t->SetWorld(b.world);
        t->SetFogTime(b.time);
        m_coneMesh->Render(t);
        m_hazeBeams += program;
    }
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_cone.Enable();
    m_cone.SetConeAngle(1);
    m_cone.SetLampScale(1);
    m_cone.SetRenderMode(0);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    if (haze) {
        glActiveTexture(GL_TEXTURE0 + LighConeTechnique::kHazeUnit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
    }
}

void StageScene::DrawCursorArrows(bool picking) {
    const Vector3 pos(m_cursor.posX, m_cursor.posY, m_cursor.posZ);
    const int axis = m_cursor.axis;
    const float b = m_blinkLevel;
    const ArrowPose arrows[3] = {
        {axis == -1 ? Vector3(0, 180, 0) : Vector3(0, 0, 0),
         {std::abs(axis) == 1 ? 0.5f : 0.6f, std::abs(axis) == 1 ? 0.5f : 0.6f,
          std::abs(axis) == 1 ? b : 1.0f, 1}},
        {axis == -3 ? Vector3(0, 90, 0) : Vector3(0, 270, 0),
         {std::abs(axis) == 3 ? 0.5f : 0.6f, std::abs(axis) == 3 ? b : 1.0f,
          std::abs(axis) == 3 ? 0.5f : 0.6f, 1}},
        {axis == -2 ? Vector3(0, 0, 270) : Vector3(0, 0, 90),
         {std::abs(axis) == 2 ? b : 1.0f, std::abs(axis) == 2 ? 0.5f : 0.6f,
          std::abs(axis) == 2 ? 0.5f : 0.6f, 1}},
    };
    const Matrix4 vp = m_camera->Projection() * m_camera->View();
    for (int i = 0; i < 3; ++i) {
        WorldPlacement place;
        place.SetPosition(pos.x, pos.y, pos.z);
        place.SetRotation(arrows[i].rotation.x, arrows[i].rotation.y, arrows[i].rotation.z);
        const Matrix4 world = place.World();
        if (picking) {
            m_pickTech.SetIdentityBone();
            m_pickTech.SetWVP(vp * world);
            m_pickTech.SetObjectIndex(static_cast<uint32_t>(20 + i));
            m_pickTech.SetObjectType(0);
            m_cursorMesh->Render(&m_pickTech);
        } else {
            m_cone.SetWVP(vp * world);
            m_cone.SetWorld(world);
            m_cone.SetSelect(3);
            m_cone.SetColour(arrows[i].colour[0], arrows[i].colour[1], arrows[i].colour[2],
                             arrows[i].colour[3]);
            m_cursorMesh->Render(&m_cone);
        }
    }
}

void StageScene::CursorPass() {
    if (m_blinkDir == 1)
        m_blinkLevel -= 0.05f;
    else
        m_blinkLevel += 0.05f;
    if (m_blinkLevel > 1.0f) m_blinkLevel = 1.0f, m_blinkDir = 1;
    if (m_blinkLevel < 0.6f) m_blinkLevel = 0.6f, m_blinkDir = 0;
    if (m_cursor.shown != 1 || !m_cursorMesh || m_cursor.hidden) return;
    if (m_beamsAfterResolve) {
        m_resolveAll = true;  // over the resolved frame, anywhere
    } else {
        m_tileMemory.DrawnOverAll();
        m_frameChangedAll = true;
    }
    m_cone.Enable();
    m_cone.SetRenderMode(0);
    glLineWidth(0.5f);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glDisable(GL_DEPTH_TEST);
    DrawCursorArrows(false);
    m_cone.SetSelect(0);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
}

void StageScene::PickPass(int mode) {
    if (!m_picking.Complete()) return;
    m_picking.EnableWriting();
    glViewport(0, 0, m_picking.Width(), m_picking.Height());
    // Only the pixel the pick reads is drawn.
    glEnable(GL_SCISSOR_TEST);
    glScissor(m_pickX, m_picking.Height() - m_pickY - 1, 1, 1);
    const GLuint zero[4] = {0, 0, 0, 0};
    glClearBufferuiv(GL_COLOR, 0, zero);
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    m_pickTech.Enable();
    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
    const Matrix4 vp = m_camera->Projection() * m_camera->View();
    {
        CLockGuard lock(m_sceneLock, kLockTag);
        for (auto& obj : m_objects) {
            if (!obj->mesh) continue;
            if (mode == 4 && obj->group != kGroupFloor) continue;
            SetBones(*obj, &obj->nodeMatrices, 2);
            m_pickTech.SetWVP(vp * obj->World());
            m_pickTech.SetObjectIndex(static_cast<uint32_t>(obj->id));
            m_pickTech.SetObjectType(mode == 4 ? 4u : static_cast<uint32_t>(obj->group));
            obj->mesh->Render(&m_pickTech);
        }
    }
    if (mode != 4 && m_cursor.shown == 1 && m_cursorMesh && !m_cursor.hidden) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_DEPTH_TEST);
        DrawCursorArrows(true);
        glEnable(GL_DEPTH_TEST);
    }
    glDisable(GL_SCISSOR_TEST);
    m_picking.DisableWriting(0);
    glUseProgram(0);
}

void StageScene::ApplyPick() {
    const PickInfo px = m_picking.ReadPixel(m_pickX, m_picking.Height() - m_pickY - 1);
    if (m_pickMode == 4) {
        int32_t pos[3] = {static_cast<int32_t>(px.objectIndex) - 100000,
                          static_cast<int32_t>(px.drawIndex) - 100000,
                          static_cast<int32_t>(px.objectType) - 100000};
        if (pos[0] < -50000 || pos[0] > 50000 || pos[2] < -50000 || pos[2] > 50000) {
            pos[0] = pos[1] = pos[2] = 0;
        } else if (pos[1] < 0) {
            pos[1] = 0;
        }
        {
            CLockGuard lock(m_sceneLock, kLockTag);
            for (auto& obj : m_objects) obj->selection = 0;
        }
        if (m_cursorPos) m_cursorPos(pos, 1, m_user);
        return;
    }
    const int id = static_cast<int>(px.objectIndex);
    if (id == 0) {
        if (m_pickMode == 1) {
            CLockGuard lock(m_sceneLock, kLockTag);
            for (auto& obj : m_objects) obj->selection = 0;
        }
    } else {
        m_lastPickId = id;
        m_lastPickType = static_cast<int>(px.objectType);
        if (id >= 20 && id <= 22) {
            int32_t arrow = id;
            if (m_cursorSel) m_cursorSel(&arrow, 1, m_user);
        } else if (id >= 100 && px.objectType != kGroupFloor && px.objectType != kGroupWall) {
            ChangeSelection(id, m_pickMode);
        } else if (m_pickMode == 1) {
            CLockGuard lock(m_sceneLock, kLockTag);
            for (auto& obj : m_objects) obj->selection = 0;
        }
    }
    CallSelectionChanged();
}

void StageScene::ChangeSelection(int id, int mode) {
    CLockGuard lock(m_sceneLock, kLockTag);
    for (auto& obj : m_objects)
        if (obj->selection) obj->selection = 1;
    for (auto& obj : m_objects) {
        const bool hit = obj->id == id;
        if (mode == 1) {
            obj->selection = hit ? 2 : 0;
        } else if (mode == 2) {
            if (hit) obj->selection = 2;
        } else if (hit) {
            obj->selection = obj->selection ? 0 : 2;
        }
    }
}

void StageScene::CallSelectionChanged() {
    if (!m_selChanged) return;
    std::vector<K3D_SelEntry> entries;
    {
        CLockGuard lock(m_sceneLock, kLockTag);
        for (auto& obj : m_objects) {
            if (!obj->selection) continue;
            K3D_SelEntry e{};
            e.id = obj->id;
            e.last = obj->selection == 2 ? 1 : 0;
            entries.push_back(e);
        }
    }
    m_selChanged(entries.empty() ? nullptr : entries.data(), static_cast<int>(entries.size()),
                 m_user);
}

int StageScene::CopyWindowToBuffer(GpuCpuBuffer* buffer) {
    if (!buffer) return -1;
    std::lock_guard render(m_renderLock);
    int w = m_width, h = m_height;
    if (w <= 0 || h <= 0) w = DefaultWidth(), h = DefaultHeight();
    const int bytes = w * h * 4;
    if (buffer->pCpuPixels && buffer->iCpuBytes != bytes) {
        void* block = buffer->pCpuPixels;
        FreeBuffers(&block);
        buffer->pCpuPixels = nullptr;
        buffer->iCpuBytes = 0;
    }
    if (!buffer->pCpuPixels) {
        buffer->pCpuPixels = static_cast<uint8_t*>(AllocBuffers(1, bytes, 0, 32, this));
        if (!buffer->pCpuPixels) return -1;
        buffer->iCpuBytes = bytes;
        buffer->iCpuWidth = w;
        buffer->iCpuHeight = h;
    }
    if (!m_resolveFbo || w != m_frameWidth || h != m_frameHeight) {
        std::memset(buffer->pCpuPixels, 0, static_cast<size_t>(bytes));
        return 0;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_resolveFbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, buffer->pCpuPixels);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 0;
}

void StageScene::QueuePick(int x, int y, int mode) {
    m_pickPending = true;
    m_pickX = x;
    m_pickY = y;
    m_pickMode = mode;
    m_lastPickId = m_lastPickType = 0;
}

void StageScene::SetChangeSelCallback(K3D_Callback cb, void* user) {
    m_selChanged = cb, m_user = user;
}
void StageScene::SetCursorSelCallback(K3D_Callback cb, void* user) {
    m_cursorSel = cb, m_user = user;
}
void StageScene::SetCursorPosCallback(K3D_Callback cb, void* user) {
    m_cursorPos = cb, m_user = user;
}

int StageScene::CopyDmx(const void* data, int length, int universe) {
    if (!data || universe < 0 || universe >= kSceneUniverses || length <= 0) return -1;
    std::lock_guard lock(m_dmxLock);
    std::memcpy(m_dmx + universe * kSceneUniverseSize, data,
                static_cast<size_t>(std::min(length, kSceneUniverseSize)));
    return 0;
}

int StageScene::SettleObjects(int maxSteps) {
    uint8_t dmx[kSceneUniverses * kSceneUniverseSize];
    {
        std::lock_guard lock(m_dmxLock);
        std::memcpy(dmx, m_dmx, sizeof dmx);
    }
    CLockGuard lock(m_sceneLock, kLockTag);
    int steps = 0;
    for (bool moved = true; moved && steps < maxSteps; ++steps) {
        moved = false;
        SpotTable spots;  // the frames drawn next light the spots
        for (auto& obj : m_objects) {
            if (!obj->mesh || obj->mesh->Nodes().empty()) continue;
            const float pan = obj->pan, tilt = obj->tilt;
            AnimateObject(*obj, obj->mesh->Nodes(), dmx, m_pointLight.diffuse, spots);
            moved = moved || obj->pan != pan || obj->tilt != tilt;
        }
    }
    return steps;
}

int StageScene::SetCamera(const K3D_CameraData* c) {
    if (!c || !m_camera) return -1;
    m_camera->SetPosition(c->posX, c->posY, c->posZ);
    m_camera->SetAngles(c->angleH, c->angleV);
    return 0;
}

int StageScene::SetMainLight(const K3D_LightData* l) {
    if (!l || !m_camera) return -1;
    m_pointLight.colour[0] = l->red;
    m_pointLight.colour[1] = l->green;
    m_pointLight.colour[2] = l->blue;
    m_pointLight.ambient = l->ambient;
    m_pointLight.diffuse = l->diffuse;
    m_pointLight.worldPos = {l->posX, l->posY, l->posZ};
    m_pointLight.direction = {l->dirX, l->dirY, l->dirZ};
    return 0;
}

int StageScene::SetFog(const K3D_FogData* f) {
    if (!f) return -1;
    m_hazeOn = f->fogOn;
    m_conesShown = f->beamsOn;
    m_density = f->amount;
    std::copy(std::begin(f->values), std::end(f->values), m_fogColour);
    return 0;
}

int StageScene::SetCursor(const K3D_CursorData* c) {
    if (!c) return -1;
    m_cursor = *c;
    return 0;
}

std::shared_ptr<GroupedMesh> StageScene::LoadMesh(const std::string& file) {
    for (const CachedMesh& c : m_meshCache)
        if (c.file == file) return c.mesh;
    if (!PlainName(file)) return nullptr;
    std::string path = m_modelsFolder + file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !m_fallbackFolder.empty())
        path = m_fallbackFolder + file;
    auto mesh = std::make_shared<GroupedMesh>();
    if (!mesh->LoadModel(path)) return nullptr;
    m_meshCache.push_back({mesh, file});
    return mesh;
}

void StageScene::AddObject(const Model3d& src) {
    auto obj = std::make_unique<Model3d>();
    obj->id = src.id;
    std::memcpy(obj->modelFile, src.modelFile, sizeof obj->modelFile);
    std::memcpy(obj->name, src.name, sizeof obj->name);
    obj->modelFile[sizeof obj->modelFile - 1] = 0;
    obj->name[sizeof obj->name - 1] = 0;
    obj->selection = src.selection;
    obj->group = src.group;
    obj->position = src.position;
    obj->rotation = src.rotation;
    std::copy(std::begin(src.scale), std::end(src.scale), obj->scale);
    obj->conePhase = src.conePhase;
    obj->universe = src.universe;
    obj->baseChannel = src.baseChannel;
    obj->pan = src.pan;
    obj->tilt = src.tilt;
    obj->roll = src.roll;
    obj->speedFactor = src.speedFactor;
    obj->channels = src.channels;
    obj->present = 1;
    {
        CLockGuard lock(m_cacheLock, kLockTag);
        obj->mesh = LoadMesh(obj->modelFile);
    }
    // An object whose model cannot be loaded stays in the scene without a
    // mesh: not drawn, not animated, not pickable.
    m_objects.push_back(std::move(obj));
}

void StageScene::PurgeMeshCache() {
    CLockGuard lock(m_cacheLock, kLockTag);
    std::erase_if(m_meshCache, [](const CachedMesh& c) { return c.mesh.use_count() <= 1; });
}

void StageScene::DeleteAllObjects() {
    CLockGuard lock(m_sceneLock, kLockTag);
    ++m_sceneGeneration;
    m_objects.clear();
}

int StageScene::LoadScene(K3D_SceneData* data) {
    if (!data) return -1;
    DeleteAllObjects();
    PurgeMeshCache();
    return UpdateObjects(data);
}

int StageScene::UpdateObjects(K3D_SceneData* data) {
    if (!data) return -1;
    m_modelsFolder = FolderWithSlash(data->modelsFolder, sizeof data->modelsFolder);
    m_fallbackFolder = FolderWithSlash(data->fallbackFolder, sizeof data->fallbackFolder);
    if (data->flags & kSceneReleaseFirst) {
        DeleteAllObjects();
        PurgeMeshCache();
    }
    CLockGuard lock(m_sceneLock, kLockTag);
    CLockGuard dataLock(data->lock, kLockTag);
    // Each object's tiles already hold its world matrix and the spots it
    // carries: a link that sends transforms every tick must not have every
    // tile lit again when nothing moved.
    if (data->flags & kSceneTransformsOnly) {
        for (const Model3d* d : data->objects)
            for (auto& obj : m_objects)
                if (d && obj->id == d->id) obj->position = d->position, obj->rotation = d->rotation;
        return 0;
    }
    ++m_sceneGeneration;
    if (data->flags & kSceneDmxOnly) {
        for (const Model3d* d : data->objects)
            for (auto& obj : m_objects)
                if (d && obj->id == d->id) {
                    obj->baseChannel = d->baseChannel;
                    obj->universe = d->universe;
                    obj->channels = d->channels;
                }
        return 0;
    }
    if (data->flags & kSceneRemoveMissing)
        for (auto& obj : m_objects) obj->present = 0;
    std::vector<const Model3d*> added;
    for (Model3d* d : data->objects) {
        if (!d) continue;
        d->present = 0;
        for (auto& obj : m_objects) {
            if (obj->id != d->id) continue;
            obj->present = d->present = 1;
            obj->selection = d->selection;
        }
        if (!d->present) added.push_back(d);
    }
    for (const Model3d* d : added) AddObject(*d);
    std::erase_if(m_objects, [](const std::unique_ptr<Model3d>& o) { return o->present == 0; });
    {
        CLockGuard cache(m_cacheLock, kLockTag);
        std::erase_if(m_meshCache, [](const CachedMesh& c) { return c.mesh.use_count() <= 1; });
    }
    return 0;
}
