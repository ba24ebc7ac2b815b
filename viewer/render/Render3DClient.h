// The render worker's handle on the stage engine: creates the engine on the
// worker thread, keeps its window settings and the three pick callbacks, and
// forwards every scene call with one result convention: -2 without a ready
// engine, -1 for a missing argument, else the engine's answer.
#pragma once

#include <cstdint>
#include <memory>

#include "K3dTypes.h"
#include "gpu-effects/GpuTypes.h"
#include "viewer/render/Render3DEngine.h"

// Library state: initialise before the first client, exit after the last.
int Render3DLibInit();
int Render3DLibReleasePool();
int Render3DLibExit();
bool Render3DLibEngineAvailable();

// The client's set-up: the window fields of the converter's instance record
// and, after them, the user context and the three callbacks.
struct Render3DClientSetup {
    int32_t width = 1920, height = 1080;
    int32_t posX = 0, posY = 0;
    int32_t showWindow = 0;
    int32_t topmost = 0;
    int32_t background = 0;
    uintptr_t parent = 0;
    float aspectX = 16.0f, aspectY = 9.0f;
    int32_t fieldChoice = 0;
    int32_t fieldMode = 0;
    void* hInstance = nullptr;
    int32_t flags = 60;
    int32_t extra = 0;
    void* userContext = nullptr;
    K3D_Callback selChanged = nullptr;
    K3D_Callback cursorSel = nullptr;
    K3D_Callback cursorPos = nullptr;
};

class CRender3DClient {
public:
    // requiredGlsl: handed to the engine Init makes.
    explicit CRender3DClient(int requiredGlsl = kRequiredGlsl);
    ~CRender3DClient();
    CRender3DClient(const CRender3DClient&) = delete;
    CRender3DClient& operator=(const CRender3DClient&) = delete;

    int Init(const Render3DClientSetup* setup);
    void DeleteEngine();
    void WinLoop();

    int K3D_RenderSceneToWin();
    int K3D_CopyWinToBuff(GpuCpuBuffer* buffer);
    int K3D_UpdateObjects(K3D_SceneData* data);
    int K3D_LoadScene(K3D_SceneData* data);
    int K3D_UpdateDmxData(const void* data, int length, int universe);
    int K3D_UpdateNdi();
    int K3D_SetCamera(const K3D_CameraData* c);
    int K3D_SetPointLight(const K3D_LightData* l);
    int K3D_SetFog(const K3D_FogData* f);
    int K3D_SetCursor(const K3D_CursorData* c);
    int Pick(int x, int y, int mode);
    int Resize(int width, int height);
    // The window pixel (from the top left) where the scene's camera sees a
    // world point; false without a scene camera or for a point behind it.
    bool ProjectToWindow(float x, float y, float z, int* px, int* py);

    bool Ready() const { return m_ready; }
    CRender3DEngine* Engine() { return m_engine.get(); }
    const RenderToWinParams& Params() const { return m_params; }

private:
    bool Usable() const { return m_engine && m_ready; }

    const int m_requiredGlsl;
    std::unique_ptr<CRender3DEngine> m_engine;
    bool m_ready = false;
    int m_flags = 60;
    int m_flagBit8 = 0;
    RenderToWinParams m_params;
    void* m_hInstance = nullptr;
    void* m_user = nullptr;
    K3D_Callback m_selChanged = nullptr, m_cursorSel = nullptr, m_cursorPos = nullptr;
    bool m_initialised = false;
    int m_extra = 0;
};
