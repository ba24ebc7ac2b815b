// The stage render engine: a thin, defensive front over the GL kernel (the
// context, the output window and the scene kernel). Every K3D_ call checks
// the kernel and its scene and answers -1 without them.
#pragma once

#include <memory>
#include <mutex>

#include "K3dTypes.h"
#include "gpu-effects/GpuTypes.h"

namespace hx::gl {
class Context;
}
class StageScene;

// The lowest GLSL version (times 100) the stage's shaders need.
inline constexpr int kRequiredGlsl = 330;

class Render3DKernel {
public:
    // requiredGlsl: the lowest GLSL version (times 100) a context must
    // offer; a context below it is refused.
    explicit Render3DKernel(int requiredGlsl = kRequiredGlsl);
    virtual ~Render3DKernel();
    Render3DKernel(const Render3DKernel&) = delete;
    Render3DKernel& operator=(const Render3DKernel&) = delete;

    // Context (on an output window when the parameters show one, else
    // hidden), GL entry points and the GLSL 3.30 check. 0, or -1 with the
    // reason in ErrorText(); on success the context is current here.
    virtual int Init(void* hInstance);
    StageScene* GetScene();
    int MakeCurrent();
    int ReleaseCurrent();
    void DispatchOneMessage();
    int ChangeWindowSize(int width, int height);
    int ChangeWindowMode(float aspectX, float aspectY, int fieldMode, int fieldChoice);
    // Shows the scene's finished frame on the output window (when there is one).
    int PresentFrame();
    void ReleaseWindowAndContext();

    void SetParams(const RenderToWinParams& p) { m_params = p; }
    const RenderToWinParams& Params() const { return m_params; }
    bool HasWindow() const;
    const char* TestText() const { return m_testText; }
    const char* ErrorText() const { return m_errText; }

private:
    const int m_requiredGlsl;
    void* m_hInstance = nullptr;
    RenderToWinParams m_params;
    std::mutex m_contextLock;
    std::unique_ptr<StageScene> m_scene;
    char m_testText[260] = {};
    char m_errText[260] = {};
    std::mutex m_sceneLock;
    std::unique_ptr<hx::gl::Context> m_ctx;
    int m_initialised = 0;
};

class CRender3DEngine {
public:
    // requiredGlsl: handed to the kernel each start makes.
    explicit CRender3DEngine(int requiredGlsl = kRequiredGlsl);
    ~CRender3DEngine();
    CRender3DEngine(const CRender3DEngine&) = delete;
    CRender3DEngine& operator=(const CRender3DEngine&) = delete;

    void SetShareListsInstance(CRender3DEngine* master) { m_shareLists = master; }
    int K3D_SetRenderParams(const RenderToWinParams* p);
    int Gpu_InitEngine(int width, int height, int unused, void* hInstance);
    int Gpu_ReleaseEngine();
    void Gpu_WinLoop();
    int GetTestMsg(char* buffer, int length) const;
    int GetErrMsg(char* buffer, int length) const;
    int SelectCurContext();
    int ReleaseCurContext();
    int GPU_ChangeWinSize(const RenderToWinParams* p);
    int GPU_ChangeWinMode(const RenderToWinParams* p);
    int GPU_RenderToWin(const RenderToWinParams*) { return 0; }
    int MakeTest(int) { return 0; }

    int K3D_LoadScene(K3D_SceneData* data);
    int K3D_UpdateObjects(K3D_SceneData* data);
    int K3D_ReleaseScene(K3D_SceneData* data);
    int K3D_SetChangeSelCallback(K3D_Callback cb, void* user);
    int K3D_SetCursorSelCallback(K3D_Callback cb, void* user);
    int K3D_SetCursorPosCallback(K3D_Callback cb, void* user);
    int K3D_PickObjectAtXY(int x, int y, int mode);
    int K3D_UpdateDmxData(const void* data, int length, int universe);
    int K3D_UpdateNdi();
    int K3D_RenderSceneToWin(const RenderToWinParams* p);
    int K3D_CopyWinToBuff(GpuCpuBuffer* buffer);
    int K3D_SetPointLight(const K3D_LightData* l);
    int K3D_SetFog(const K3D_FogData* f);
    int K3D_SetCamera(const K3D_CameraData* c);
    int K3D_SetCursor(const K3D_CursorData* c);

    // The scene kernel (null without kernel); for inspection.
    StageScene* Scene();
    Render3DKernel* Kernel() { return m_kernel.get(); }

private:
    RenderToWinParams m_params;
    CRender3DEngine* m_shareLists = nullptr;
    const int m_requiredGlsl;
    std::unique_ptr<Render3DKernel> m_kernel;
    void* m_hInstance = nullptr;
};
