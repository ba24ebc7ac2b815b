/*
 * Guards the start of the render library and wraps one engine per client. Render3DLibInit has to
 * come first, then Init, which turns the set-up into window parameters and keeps the engine only
 * if its GL start succeeds. The other calls test Usable and then go to the engine. Rendering and
 * resizing share the same stored parameters, so a new size from Resize also holds for the next
 * rendered frame.
 */
#include "Render3DClient.h"

#include <cmath>
#include <mutex>
#include <vector>

#include "Render3DEngine.h"
#include "StageScene.h"

namespace {
struct LibState {
    bool initialised = false;
    std::mutex lock;
    std::vector<CRender3DEngine*> pool;  // never filled by the viewer
    bool engineAvailable = false;
};
// A function-local static is built on first use, and the language makes that first construction
// thread-safe.
LibState& Lib() {
    static LibState state;
    return state;
}
}  // namespace

int Render3DLibInit() {
    LibState& lib = Lib();
    std::lock_guard lock(lib.lock);
    lib.initialised = true;
    lib.pool.clear();
    // Builds an engine and destroys it at once. No window or GL context is made, since that
    // happens only in Gpu_InitEngine.
    delete new CRender3DEngine;
    lib.engineAvailable = true;
    return 0;
}

int Render3DLibReleasePool() {
    LibState& lib = Lib();
    std::lock_guard lock(lib.lock);
    for (CRender3DEngine* e : lib.pool) delete e;
    lib.pool.clear();
    return -1;
}

int Render3DLibExit() {
    if (!Lib().initialised) return 0;
    // Called without holding the lock: the function takes it itself, and locking a std::mutex
    // twice on one thread is not allowed.
    Render3DLibReleasePool();
    Lib().initialised = false;
    return 0;
}

bool Render3DLibEngineAvailable() {
    return Lib().engineAvailable;
}

CRender3DClient::CRender3DClient(int requiredGlsl) : m_requiredGlsl(requiredGlsl) {}
CRender3DClient::~CRender3DClient() = default;

// Returns -1 for a null set-up, before Render3DLibInit, or when the engine does not start. On a
// client that is already initialised it returns 0 and ignores the new set-up; DeleteEngine has to
// come first for that to take effect.
int CRender3DClient::Init(const Render3DClientSetup* s) {
    if (!s || !Lib().initialised) return -1;
    if (m_initialised) return 0;
    m_params = RenderToWinParams{};
    m_params.iWidth = s->width;
    m_params.iHeight = s->height;
    m_params.iPosX = s->posX;
    m_params.iPosY = s->posY;
    m_params.iShowWindow = s->showWindow;
    m_params.iTopmost = s->topmost;
    m_params.iBlackBackground = s->background;
    m_params.hParent = s->parent;
    m_params.fAspectX = s->aspectX;
    m_params.fAspectY = s->aspectY;
    m_params.iFieldChoice = s->fieldChoice;
    m_params.iFieldMode = s->fieldMode;
    m_hInstance = s->hInstance;
    m_user = s->userContext;
    m_selChanged = s->selChanged;
    m_cursorSel = s->cursorSel;
    m_cursorPos = s->cursorPos;
    m_flags = s->flags;
    // Bit 8 has the value 256: the default flags of 60 give 0, while 316 (256 + 60) gives 1.
    m_flagBit8 = (s->flags >> 8) & 1;
    m_extra = s->extra;
    int result = 0;
    if (!m_engine) {
        auto engine = std::make_unique<CRender3DEngine>(m_requiredGlsl);
        // Has to precede Gpu_InitEngine, which passes these parameters to the kernel; the window
        // is made from them and not from the sizes in the next call.
        engine->K3D_SetRenderParams(&m_params);
        result = engine->Gpu_InitEngine(m_params.iWidth, m_params.iHeight, 0, m_hInstance);
        // The engine is still local, so returning destroys it. m_initialised stays false and Init
        // can be tried again.
        if (result < 0) {
            m_ready = false;
            return -1;
        }
        m_engine = std::move(engine);
        m_ready = true;
    }
    m_initialised = true;
    return result;
}

// The engine takes its scene's GL objects with it, so call this on the thread that holds the GL
// context or can take it. Init may follow again.
void CRender3DClient::DeleteEngine() {
    m_engine.reset();
    m_ready = false;
    m_initialised = false;
}

void CRender3DClient::WinLoop() {
    if (m_engine) m_engine->Gpu_WinLoop();
}

int CRender3DClient::K3D_RenderSceneToWin() {
    if (!Usable()) return -2;
    return m_engine->K3D_RenderSceneToWin(&m_params);
}

int CRender3DClient::K3D_CopyWinToBuff(GpuCpuBuffer* buffer) {
    if (!Usable()) return -2;
    if (!buffer) return -1;
    return m_engine->K3D_CopyWinToBuff(buffer);
}

int CRender3DClient::K3D_UpdateObjects(K3D_SceneData* data) {
    if (!Usable()) return -2;
    if (!data) return -1;
    return m_engine->K3D_UpdateObjects(data);
}

int CRender3DClient::K3D_LoadScene(K3D_SceneData* data) {
    if (!Usable()) return -2;
    if (!data) return -1;
    return m_engine->K3D_LoadScene(data);
}

int CRender3DClient::K3D_UpdateDmxData(const void* data, int length, int universe) {
    if (!Usable()) return -2;
    if (!data) return -1;
    return m_engine->K3D_UpdateDmxData(data, length, universe);
}

int CRender3DClient::K3D_UpdateNdi() {
    if (!Usable()) return -2;
    return m_engine->K3D_UpdateNdi();
}

// The setters from here to K3D_SetCursor test the argument first: null without an engine gives -1,
// where K3D_LoadScene would give -2.
int CRender3DClient::K3D_SetCamera(const K3D_CameraData* c) {
    if (!c) return -1;
    if (!Usable()) return -2;
    return m_engine->K3D_SetCamera(c);
}

int CRender3DClient::K3D_SetPointLight(const K3D_LightData* l) {
    if (!l) return -1;
    if (!Usable()) return -2;
    return m_engine->K3D_SetPointLight(l);
}

int CRender3DClient::K3D_SetFog(const K3D_FogData* f) {
    // A missing record is refused before the engine is asked.
    if (!f) return -1;
    if (!Usable()) return -2;
    return m_engine->K3D_SetFog(f);
}

int CRender3DClient::K3D_SetCursor(const K3D_CursorData* c) {
    if (!c) return -1;
    if (!Usable()) return -2;
    return m_engine->K3D_SetCursor(c);
}

// Hands the callbacks over before each pick, so the scene has them when it works on the request.
// The pick is only queued: 0 does not mean that an object was hit.
int CRender3DClient::Pick(int x, int y, int mode) {
    if (!Usable()) return -2;
    m_engine->K3D_SetChangeSelCallback(m_selChanged, m_user);
    m_engine->K3D_SetCursorSelCallback(m_cursorSel, m_user);
    m_engine->K3D_SetCursorPosCallback(m_cursorPos, m_user);
    return m_engine->K3D_PickObjectAtXY(x, y, mode);
}

bool CRender3DClient::ProjectToWindow(float x, float y, float z, int* px, int* py) {
    if (!Usable() || !m_engine->Scene() || !m_engine->Scene()->Camera()) return false;
    const StageCamera* cam = m_engine->Scene()->Camera();
    const Matrix4 vp = cam->Projection() * cam->View();
    const float in[4] = {x, y, z, 1};
    float c[4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) c[i] += vp.m[i][j] * in[j];
    // A w of zero or less means the point is level with the camera or behind it, and the division
    // below would give a meaningless or mirrored position.
    if (c[3] <= 0) return false;
    // Maps -1..1 to the window width: 0.5 in a 1920 wide window gives 0.75 * 1920 = 1440. floor
    // keeps points just left of the window negative, where a plain cast would round them to 0. The
    // result may lie outside the window.
    if (px) *px = static_cast<int>(std::floor((c[0] / c[3] * 0.5f + 0.5f) * m_params.iWidth));
    // GL counts rows from the bottom, the window from the top: 0.5 at a height of 1080 gives row
    // 810 from below, so 1080 - 1 - 810 = 269.
    if (py)
        *py = m_params.iHeight - 1 -
            static_cast<int>(std::floor((c[1] / c[3] * 0.5f + 0.5f) * m_params.iHeight));
    return true;
}

// The size is stored before the engine is asked, so it reaches the next render even when no window
// is shown and the kernel has nothing to resize.
int CRender3DClient::Resize(int width, int height) {
    if (!Usable()) return -2;
    m_params.iWidth = width;
    m_params.iHeight = height;
    return m_engine->GPU_ChangeWinSize(&m_params);
}
