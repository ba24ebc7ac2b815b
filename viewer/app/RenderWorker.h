// The viewer's render worker: one thread that owns the stage engine and its
// GL context, renders every 30 ms, hands the engine the camera, light, fog,
// 3D cursor and DMX universes, rebuilds the engine's scene when the
// document asks, and serves the window's requests (resize, render, pick).
// It never waits on the window thread: frames and finished image exports
// leave through callbacks that post.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/link/ExtBaseProcess.h"
#include "common/core/LockObj.h"
#include "viewer/document/SceneDescription.h"
#include "viewer/render/K3dTypes.h"

class C3dProject;
class CRender3DClient;
class DMX_DevViewer3d;
class ViewerCamera;
class ViewerCursor;
class ViewerSelection;

// One rendered picture: BGRA, rows bottom-up as GL reads them.
struct ViewerFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> bgra;
};

// Request codes of the worker.
enum : int { kRenderResize = 1, kRenderNow = 2, kRenderPick = 3 };

// A light's own channel levels (its fixtures' levels at the cue's start)
// into its universe of dmx: the universe, or -1 for an object that is no
// light.
int RenderLightLevels(const DMX_DevViewer3d& object, uint8_t (&dmx)[4][512]);

struct ViewerRoom {
    static K3D_LightData Light(const C3dProject* doc);
    static K3D_FogData Fog(const C3dProject* doc);
};

class ViewerRenderWorker : public ExtBaseProcess {
public:
    static constexpr int kPeriodMs = 30;
    static constexpr int kRequestWaitMs = 2000;

    ViewerRenderWorker(C3dProject* doc, ViewerCamera& camera, ViewerCursor& cursor,
                       ViewerSelection& selection, ViewerModelFolders folders);
    ~ViewerRenderWorker() override;

    // Starts the worker (and the engine on it) for a picture of w x h; waits
    // up to 1500 ms for the engine start. 0, or -1 when it did not report.
    int Start(int width, int height);
    void Stop();
    bool EngineReady() const { return m_ready.load(); }

    // Window thread: posted requests, each waited for up to 2000 ms.
    int RequestRender();
    // The size is kept even when the worker is not running yet (its engine
    // may take longer than Start waits): the engine takes the newest size
    // when it starts, at the request and at every tick, so none is lost.
    int RequestResize(int width, int height);
    int RequestPick(int x, int y, int mode);
    // How long a request waits (kRequestWaitMs unless set; 0 or less sets it
    // back). Only a caller that tells a hang from a slow machine sets more.
    void SetRequestWaitMs(int ms) { m_requestWaitMs = ms > 0 ? ms : kRequestWaitMs; }
    // The next tick copies its picture for an image export instead of
    // rendering a new one.
    void RequestExport() { m_exportPending = true; }
    bool ExportPending() const { return m_exportPending.load(); }

    void SetLight(const K3D_LightData& light);
    void SetFog(const K3D_FogData& fog);
    // The room light and fog the next tick hands the engine.
    K3D_LightData Light();
    K3D_FogData Fog();
    // Any thread: one universe (0..3) of 512 bytes.
    void StoreUniverse(int universe, const uint8_t* data);
    // The manual control's override: while on, each channel whose mask byte
    // is set takes the manual value in the universes handed to the engine.
    void SetManualDmx(bool on, const uint8_t (&values)[4][512], const uint8_t (&mask)[4][512]);
    // A universe as the engine is given it (received DMX under the override).
    std::vector<uint8_t> HandedUniverse(int universe);
    // Window thread: restarts the NDI inputs from their settings; -1 without
    // an engine. The inputs that have a receiver now.
    int UpdateNdi();
    int RunningNdiInputs();
    // Any thread: count bytes at byte offset of the four universes (what a
    // DMX datagram of the main program carried); -1 when they do not fit.
    int StoreDmxBytes(int offset, const uint8_t* data, int count);

    // Called on the worker thread; they must not wait on the window thread.
    std::function<void(std::shared_ptr<const ViewerFrame>)> onFrame;
    std::function<void(std::shared_ptr<const ViewerFrame>)> onExport;
    std::function<void()> onCursorChanged;
    std::function<void()> onSelectionChanged;
    std::function<void(const std::string&)> log;
    // Milliseconds of a steady clock for the camera animation (set before Start).
    std::function<int64_t()> clock;

    // The scene-update flags the worker used, oldest first (inspection).
    std::vector<int> SceneFlagsUsed() const;
    // A copy of one universe as the engine is given it.
    std::vector<uint8_t> Universe(int universe);
    int RenderedFrames() const { return m_frames.load(); }
    // The picture pixel (from the top left) where the engine's camera sees a
    // world point; false without an engine or for a point behind it.
    bool ProjectToPicture(float x, float y, float z, int* px, int* py);

    int Open() override;
    int Close() override;
    int Tick() override;
    void Stats(float tickRate, float processRate, double samples) override;
    int Process(CExtRequest* request) override;
    // The render tick: -1 without a ready engine.
    int RenderTick();

private:
    int UpdateScene(int flags);
    // The lights' own channel levels into the universes (before a full
    // rebuild, so the stage shows them until the main program sends DMX).
    void RenderOwnLevels();
    std::shared_ptr<ViewerFrame> CopyFrame();
    // Worker thread, engine lock held: resizes the engine to the newest
    // requested size when it differs from the engine's.
    void TakeWantedSize();
    static long SelChanged(void* data, int count, void* user);
    static long CursorPicked(void* data, int count, void* user);
    static long CursorMoved(void* data, int count, void* user);

    C3dProject* m_doc;
    ViewerCamera& m_camera;
    ViewerCursor& m_cursor;
    ViewerSelection& m_selection;
    ViewerModelFolders m_folders;

    CLockObj m_engineLock;
    std::unique_ptr<CRender3DClient> m_client;
    std::atomic<bool> m_ready{false};
    // The engine's picture size (worker thread once started).
    int m_width = 640, m_height = 360;
    // The newest size the window asked for.
    std::mutex m_wantedLock;
    int m_wantedWidth = 640, m_wantedHeight = 360;

    std::mutex m_roomLock;
    K3D_LightData m_light{};
    K3D_FogData m_fog{};

    CLockObj m_dmxLock;
    uint8_t m_dmx[4][512] = {};
    bool m_manualOn = false;
    uint8_t m_manualValues[4][512] = {};
    uint8_t m_manualMask[4][512] = {};

    std::atomic<int> m_requestWaitMs{kRequestWaitMs};
    std::atomic<bool> m_exportPending{false};
    std::atomic<int> m_frames{0};
    mutable std::mutex m_flagsLock;
    std::vector<int> m_flagsUsed;
};
