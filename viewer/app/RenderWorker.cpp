/*
 * Turns document state and window input into engine calls on one worker thread. Open creates the
 * engine client, Tick moves the camera and runs RenderTick, and Close destroys the client on that
 * same thread. Other threads leave values in members with small locks of their own (wanted size,
 * light and fog, DMX), and RenderTick collects them while it holds m_engineLock. That makes
 * m_engineLock the outer lock: code holding one of the small locks must not take it. A failed
 * start leaves m_client set but m_ready false, which is why the drawing paths test both.
 */
#include "viewer/app/RenderWorker.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/core/ProgramFolders.h"
#include "common/core/TraceLog.h"
#include "common/model/Component.h"
#include "common/model/Fixture.h"
#include "viewer/app/ViewerNavigation.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Render3DClient.h"
#include "viewer/render/NdiSurfaces.h"

namespace {
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
constexpr int kTagTick = 4, kTagNdi = 6, kTagPick = 10;
}  // namespace

// Ambient and diffuse scale linearly with the room light level: level 5 gives 0.4 and 0.095.
// Switched off, a faint ambient of 0.05 stays and diffuse is zero. Without a document the values
// equal level 1, switched on.
K3D_LightData ViewerRoom::Light(const C3dProject* doc) {
    K3D_LightData l{};
    l.ambient = 0.08f;
    l.diffuse = 0.019f;
    if (doc) {
        const C3dProjectHeader h = doc->GetHeader();
        const float level = static_cast<float>(h.roomLightLevel);
        l.ambient = h.roomLightOn ? level * 0.08f : 0.05f;
        l.diffuse = h.roomLightOn ? level * 0.019f : 0.0f;
    }
    l.posX = 1.0f, l.posY = 5.0f, l.posZ = -13.0f;
    l.red = 0.95f, l.green = 0.95f, l.blue = 0.9f;
    l.dirX = -0.3f, l.dirY = -0.5f, l.dirZ = 0.7f;
    return l;
}

// A density of 50 gives an amount of 0.4. Without a document the amount is that of density 100,
// but both switches stay 0.
K3D_FogData ViewerRoom::Fog(const C3dProject* doc) {
    K3D_FogData f{};
    f.amount = 0.8f;
    if (doc) {
        const C3dProjectHeader h = doc->GetHeader();
        f.fogOn = static_cast<int8_t>(h.hazeOn);
        f.beamsOn = static_cast<int8_t>(h.conesOn);
        f.amount = static_cast<float>(h.hazeDensity) * 0.8f / 100.0f;
    }
    f.values[0] = f.values[1] = f.values[2] = 1.0f;
    return f;
}

// Light and fog are read from the document once, here; later changes reach the engine only through
// SetLight and SetFog.
ViewerRenderWorker::ViewerRenderWorker(C3dProject* doc, ViewerCamera& camera, ViewerCursor& cursor,
                                       ViewerSelection& selection, ViewerModelFolders folders)
    : m_doc(doc),
      m_camera(camera),
      m_cursor(cursor),
      m_selection(selection),
      m_folders(std::move(folders)) {
    m_light = ViewerRoom::Light(doc);
    m_fog = ViewerRoom::Fog(doc);
    log = [](const std::string& text) { AddTrace(text, 1, 40); };
}

ViewerRenderWorker::~ViewerRenderWorker() {
    // Must happen here: the thread calls this class's overrides and uses its members, which are
    // gone once this destructor has finished.
    Stop();
}

int ViewerRenderWorker::Start(int width, int height) {
    m_width = width > 0 ? width : 640;
    m_height = height > 0 ? height : 360;
    {
        std::lock_guard g(m_wantedLock);
        m_wantedWidth = m_width;
        m_wantedHeight = m_height;
    }
    m_nPeriodMs = kPeriodMs;
    m_bStatistics = 1;
    m_fTickRate = m_fProcessRate = 0;
    return StartWorker(1500, 0);
}

void ViewerRenderWorker::Stop() {
    // The close slot releases the engine on the worker, which owns its context.
    StopWorker();
}

int ViewerRenderWorker::Open() {
    Render3DLibInit();
    m_client = std::make_unique<CRender3DClient>();
    {
        // A resize asked for since Start: the engine starts at that size.
        std::lock_guard g(m_wantedLock);
        m_width = m_wantedWidth;
        m_height = m_wantedHeight;
    }
    Render3DClientSetup s;
    s.width = m_width;
    s.height = m_height;
    s.flags = 0x18;
    s.showWindow = 0;  // the picture is read back into the window's render area
    s.aspectX = 16, s.aspectY = 9;
    s.userContext = this;
    s.selChanged = &SelChanged;
    s.cursorSel = &CursorPicked;
    s.cursorPos = &CursorMoved;
    // A failed start does not end the thread: Open still returns 0, and RenderTick then returns -1
    // without drawing.
    if (m_client->Init(&s) == 0 && m_client->Ready()) {
        m_ready = true;
    } else {
        log("ERROR: the 3D engine does not start; the stage is not drawn\r\n");
    }
    m_client->WinLoop();
    CLockGuard g(m_engineLock, kTagNdi);
    m_client->K3D_UpdateNdi();
    return 0;
}

int ViewerRenderWorker::Close() {
    {
        // Waits for a caller inside UpdateNdi, RunningNdiInputs or ProjectToPicture to finish;
        // later callers find no client and return without touching the engine. The client has to
        // go before Render3DLibExit ends the library it uses.
        CLockGuard g(m_engineLock, kTagTick);
        m_ready = false;
        m_client.reset();
    }
    Render3DLibExit();
    return 0;
}

int ViewerRenderWorker::Tick() {
    m_camera.Advance(clock ? clock() : NowMs());
    if (m_client) m_client->WinLoop();
    RenderTick();
    return 0;
}

void ViewerRenderWorker::Stats(float tickRate, float processRate, double) {
    char line[96];
    std::snprintf(line, sizeof line, "Render at %2.2fFPS  Max %2.2fFPS\r\n", tickRate, processRate);
    if (log) log(line);
}

int ViewerRenderWorker::Process(CExtRequest* r) {
    if (!r) return 0;
    switch (r->data.group) {
    case kRenderResize: {
        // The newest size, not the request's: an older request served late
        // must not undo a newer one.
        CLockGuard g(m_engineLock, kTagTick);
        TakeWantedSize();
        break;
    }
    // Called without the engine lock, since RenderTick takes it itself and releases it before it
    // runs the callbacks.
    case kRenderNow: RenderTick(); break;
    case kRenderPick: {
        CLockGuard g(m_engineLock, kTagPick);
        if (m_client) m_client->Pick(r->data.arg1, r->data.arg2, r->data.code);
        break;
    }
    default: break;
    }
    return 0;
}

namespace {
int Post(ExtBaseProcess& w, int waitMs, int code, int a1, int a2, int a3) {
    CExtRequest r;
    r.data.group = code;
    r.data.arg1 = a1;
    r.data.arg2 = a2;
    r.data.code = a3;
    return w.PostRequest(&r, waitMs);
}
}  // namespace

int ViewerRenderWorker::RequestRender() {
    return Post(*this, m_requestWaitMs.load(), kRenderNow, 0, 0, 0);
}

int ViewerRenderWorker::RequestResize(int width, int height) {
    if (width <= 0 || height <= 0) return -1;
    {
        // Stored before the post, so the worker finds the new size whether a tick or the request
        // comes first. Process does not read the size carried in the request.
        std::lock_guard g(m_wantedLock);
        m_wantedWidth = width;
        m_wantedHeight = height;
    }
    // Not running yet: the engine starts at this size, or its first tick
    // takes it.
    if (!IsRunning()) return 0;
    return Post(*this, m_requestWaitMs.load(), kRenderResize, width, height, 0);
}

int ViewerRenderWorker::RequestPick(int x, int y, int mode) {
    return Post(*this, m_requestWaitMs.load(), kRenderPick, x, y, mode);
}

void ViewerRenderWorker::SetLight(const K3D_LightData& light) {
    std::lock_guard g(m_roomLock);
    m_light = light;
}

void ViewerRenderWorker::SetFog(const K3D_FogData& fog) {
    std::lock_guard g(m_roomLock);
    m_fog = fog;
}

K3D_LightData ViewerRenderWorker::Light() {
    std::lock_guard g(m_roomLock);
    return m_light;
}

K3D_FogData ViewerRenderWorker::Fog() {
    std::lock_guard g(m_roomLock);
    return m_fog;
}

void ViewerRenderWorker::StoreUniverse(int universe, const uint8_t* data) {
    if (universe < 0 || universe > 3 || !data) return;
    CLockGuard g(m_dmxLock, 0);
    std::memcpy(m_dmx[universe], data, 512);
}

void ViewerRenderWorker::SetManualDmx(bool on, const uint8_t (&values)[4][512],
                                      const uint8_t (&mask)[4][512]) {
    // Switch, values and mask change under one lock, so HandedUniverse cannot mix an old mask with
    // new values.
    CLockGuard g(m_dmxLock, 0);
    m_manualOn = on;
    std::memcpy(m_manualValues, values, sizeof m_manualValues);
    std::memcpy(m_manualMask, mask, sizeof m_manualMask);
}

// The override is laid over a copy, and m_dmx keeps the received levels: with 10 received and a
// masked manual value of 200 the engine gets 200, and 10 again once the override is off. The
// result is empty only for an index outside 0 to 3.
std::vector<uint8_t> ViewerRenderWorker::HandedUniverse(int universe) {
    if (universe < 0 || universe > 3) return {};
    CLockGuard g(m_dmxLock, 0);
    std::vector<uint8_t> out(m_dmx[universe], m_dmx[universe] + 512);
    if (m_manualOn)
        for (size_t i = 0; i < out.size(); ++i)
            if (m_manualMask[universe][i]) out[i] = m_manualValues[universe][i];
    return out;
}

int ViewerRenderWorker::UpdateNdi() {
    CLockGuard g(m_engineLock, kTagNdi);
    if (!m_client || !m_ready) return -1;
    return m_client->K3D_UpdateNdi();
}

int ViewerRenderWorker::RunningNdiInputs() {
    CLockGuard g(m_engineLock, kTagNdi);
    return m_client && m_ready ? ::RunningNdiInputs(m_client->Engine()) : 0;
}

int ViewerRenderWorker::StoreDmxBytes(int offset, const uint8_t* data, int count) {
    // The four universes are addressed as one block of 2048 bytes, so a run may cross a border:
    // offset 1000 with 100 bytes fills channels 488 to 511 of universe 1 and 0 to 75 of universe
    // 2, counted from 0.
    if (!data || offset < 0 || count <= 0 || offset + count > static_cast<int>(sizeof m_dmx))
        return -1;
    CLockGuard g(m_dmxLock, 0);
    std::memcpy(&m_dmx[0][0] + offset, data, static_cast<size_t>(count));
    return 0;
}

bool ViewerRenderWorker::ProjectToPicture(float x, float y, float z, int* px, int* py) {
    CLockGuard g(m_engineLock, kTagTick);
    return m_client && m_ready && m_client->ProjectToWindow(x, y, z, px, py);
}

std::vector<int> ViewerRenderWorker::SceneFlagsUsed() const {
    std::lock_guard g(m_flagsLock);
    return m_flagsUsed;
}

int ViewerRenderWorker::UpdateScene(int flags) {
    if (!m_doc || !m_client) return -1;
    const auto models = DescribeObjects(*m_doc);
    K3D_SceneData data;
    FillSceneData(data, m_folders, flags, models);
    {
        std::lock_guard g(m_flagsLock);
        m_flagsUsed.push_back(flags);
    }
    return m_client->K3D_UpdateObjects(&data);
}

std::vector<uint8_t> ViewerRenderWorker::Universe(int universe) {
    if (universe < 0 || universe > 3) return {};
    CLockGuard g(m_dmxLock, 0);
    return std::vector<uint8_t>(m_dmx[universe], m_dmx[universe] + 512);
}

// Puts copies of the light's fixtures into a temporary DMX clip and lets the clip compute the
// channel values, so the document's own fixtures are not handed to it. Group 0 is accepted as a
// light too. A universe outside 0 to 3, such as 7, falls back to 0.
int RenderLightLevels(const DMX_DevViewer3d& o, uint8_t (&dmx)[4][512]) {
    if (o.place.group != 0 && o.place.group != kGroupLight) return -1;
    CComponent clip;
    clip.header.kind = kClipDmx;
    clip.header.dmxBaseChannel = o.device.baseChannel;
    const int universe = o.device.universe >= 0 && o.device.universe <= 3 ? o.device.universe : 0;
    for (const CFixture* f : o.fixtures) {
        if (!f) continue;
        auto* copy = new CFixture();
        copy->CopyFrom(*f);
        clip.fixtures.Add(copy);
    }
    uint8_t mask[512] = {};
    clip.RenderDmxValues(dmx[universe], mask, 512);
    return universe;
}

void ViewerRenderWorker::RenderOwnLevels() {
    if (!m_doc) return;
    CLockGuard g(m_doc->objects.lock, 0);
    for (const auto& o : m_doc->objects.items) {
        CLockGuard d(m_dmxLock, 0);
        RenderLightLevels(*o, m_dmx);
    }
}

// Returns null when the engine delivers no pixels. The caller holds the engine lock and has
// checked m_client. The pixels are copied into the frame because the engine's buffer is freed
// below, even when the copy call reported an error but left a buffer.
std::shared_ptr<ViewerFrame> ViewerRenderWorker::CopyFrame() {
    GpuCpuBuffer buffer;
    std::shared_ptr<ViewerFrame> frame;
    if (m_client->K3D_CopyWinToBuff(&buffer) == 0 && buffer.pCpuPixels) {
        frame = std::make_shared<ViewerFrame>();
        frame->width = buffer.iCpuWidth;
        frame->height = buffer.iCpuHeight;
        frame->bgra.assign(buffer.pCpuPixels, buffer.pCpuPixels + buffer.iCpuBytes);
    }
    void* block = buffer.pCpuPixels;
    if (block) FreeBuffers(&block);
    return frame;
}

void ViewerRenderWorker::TakeWantedSize() {
    int width, height;
    {
        // Released before Resize, so a thread storing a new size is not held up by the engine. If
        // 800 x 600 and then 1024 x 768 were stored since the last look, only the second is
        // applied.
        std::lock_guard g(m_wantedLock);
        width = m_wantedWidth;
        height = m_wantedHeight;
    }
    if (!m_client || !m_ready || (width == m_width && height == m_height)) return;
    // One try per size, as a refused size would be refused again each tick.
    m_width = width;
    m_height = height;
    if (m_client->Resize(width, height) != 0 && log)
        log("ERROR: the 3D engine did not take the new picture size\r\n");
}

// Hands over the state and draws or copies one picture under the engine lock, then runs its
// callbacks after releasing it, so they may call methods that take that lock.
int ViewerRenderWorker::RenderTick() {
    std::shared_ptr<ViewerFrame> exported, shown;
    bool cursorChanged = false, didExport = false;
    {
        CLockGuard g(m_engineLock, kTagTick);
        if (!m_client || !m_ready) return -1;
        TakeWantedSize();
        for (int u = 0; u < 4; ++u) {
            const std::vector<uint8_t> universe = HandedUniverse(u);
            m_client->K3D_UpdateDmxData(universe.data(), 512, u);
        }
        if (m_doc) {
            if (m_doc->sceneUpdates.load() != 0) {
                // Reads and clears the mode in one step; several updates asked for since the last
                // tick are served by one. Mode 0 gives 0x80, a mode with bit 0x10 gives 0x90, any
                // other 0xC0: 0x30 becomes 0x90 and 0x20 becomes 0xC0.
                const int mode = m_doc->updateMode.exchange(0);
                m_doc->sceneUpdates = 0;
                const int flags = mode == 0 ? 0x80 : (mode & 0x10) ? 0x90 : 0xC0;
                // The universes went to the engine above, so these levels reach it with the next
                // tick.
                if (flags == 0xC0) RenderOwnLevels();
                UpdateScene(flags);
            }
            // A change that arrives after the exchange counts from 0 again and is served at the
            // next tick.
            if (m_doc->transformChanges.exchange(0) != 0) UpdateScene(0xA0);
        }
        const K3D_CameraData camera = m_camera.Current();
        m_client->K3D_SetCamera(&camera);
        K3D_LightData light;
        K3D_FogData fog;
        {
            std::lock_guard r(m_roomLock);
            light = m_light;
            fog = m_fog;
        }
        m_client->K3D_SetPointLight(&light);
        m_client->K3D_SetFog(&fog);
        if (m_exportPending.load()) {
            didExport = true;
            // A failed copy leaves this null; onExport is still called with it, so the receiver
            // must expect null.
            exported = CopyFrame();
        } else {
            m_client->K3D_RenderSceneToWin();
            ++m_frames;
            if (onFrame) shown = CopyFrame();
        }
        // Applied after the drawing, so a moved cursor shows in the next picture.
        if (m_cursor.Changed()) {
            const K3D_CursorData c = m_cursor.Snapshot();
            m_cursor.MarkApplied(c.changeCounter);
            m_client->K3D_SetCursor(&c);
            cursorChanged = true;
        }
    }
    if (shown && onFrame) onFrame(shown);
    if (cursorChanged && onCursorChanged) onCursorChanged();
    if (didExport) {
        // Cleared before the callback, so an export requested from within onExport stays pending
        // for the next tick.
        m_exportPending = false;
        if (onExport) onExport(exported);
    }
    return 0;
}

// Null data or a count of 0 goes on to the selection, unlike in the two cursor callbacks, which
// refuse them.
long ViewerRenderWorker::SelChanged(void* data, int count, void* user) {
    auto* w = static_cast<ViewerRenderWorker*>(user);
    if (!w) return -1;
    const int r = w->m_selection.OnSelectionChanged(static_cast<const K3D_SelEntry*>(data), count,
                                                    w->m_doc, w->m_cursor);
    if (w->onSelectionChanged) w->onSelectionChanged();
    return r;
}

long ViewerRenderWorker::CursorPicked(void* data, int count, void* user) {
    auto* w = static_cast<ViewerRenderWorker*>(user);
    if (!w || !data || count < 1) return -1;
    w->m_cursor.Grab(*static_cast<const int32_t*>(data), w->m_doc);
    return 0;
}

long ViewerRenderWorker::CursorMoved(void* data, int count, void* user) {
    auto* w = static_cast<ViewerRenderWorker*>(user);
    if (!w || !data || count < 1) return -1;
    const auto* p = static_cast<const int32_t*>(data);
    w->m_cursor.SetPositionHundredths(p[0], p[1], p[2]);
    return 0;
}
