#include "viewer/app/ViewerLibraryPictures.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "app/fixtures/file/FixFile.h"
#include "common/core/ProgramFolders.h"
#include "common/model/Component.h"
#include "common/model/DmxDevViewer.h"
#include "platform/core/Executor.h"
#include "platform/core/Paths.h"
#include "viewer/app/RenderWorker.h"
#include "viewer/document/StageProject.h"
#include "viewer/render/Render3DEngine.h"
#include "viewer/render/StageScene.h"

namespace fs = std::filesystem;

namespace {

// Bumped when pictures are drawn differently, so old cache files go unused.
constexpr const char* kPictureStyle = "2";
// Frames drawn for a picture once its heads are turned to their levels (the
// turn itself is worked out without drawing: on the software GL each frame
// of a stage costs a tenth of a second or more, many times that on a loaded
// machine).
constexpr int kStageFrames = 2;
constexpr int kObjectFrames = 3;
// A bound on the turn's steps: a pan across its whole range takes about a
// hundred.
constexpr int kSettleSteps = 1000;

uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The cache key of an item file as it is now; "" when it cannot be seen.
std::string KeyOf(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    const auto time = fs::last_write_time(path, ec);
    if (ec) return {};
    char key[40];
    std::snprintf(key, sizeof key, "%016llx",
                  static_cast<unsigned long long>(Fnv1a(
                      path + "|" + std::to_string(size) + "|" +
                      std::to_string(time.time_since_epoch().count()) + "|" + kPictureStyle)));
    return key;
}

bool IsStage(const std::string& path) {
    return hx::iendsWith(path, ".t3pj");
}

}  // namespace

struct ViewerLibraryPictures::State {
    Setup setup;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::map<std::string, QImage> pictures;  // by key
    std::set<std::string> pending, failed;
    std::function<void()> ready;
    std::atomic<int> rendered{0}, failures{0};
    // The worker's own.
    std::unique_ptr<CRender3DEngine> engine;
    bool engineTried = false;

    ~State() {
        if (engine) engine->Gpu_ReleaseEngine();
    }

    std::string CacheFileOf(const std::string& key) const {
        return setup.cacheFolder.empty() || key.empty() ? std::string()
                                                        : setup.cacheFolder + "/" + key + ".png";
    }

    bool EnsureEngine();
    QImage RenderScene(const std::vector<std::unique_ptr<Model3d>>& models,
                       const K3D_CameraData& camera, const C3dProject& room,
                       const uint8_t (&dmx)[4][512], int frames);
    QImage RenderObject(const std::string& path);
    QImage RenderStage(const std::string& path);
    void Render(const std::string& path, const std::string& key);
};

bool ViewerLibraryPictures::State::EnsureEngine() {
    if (engine || engineTried) return engine != nullptr;
    engineTried = true;
    auto e = std::make_unique<CRender3DEngine>();
    RenderToWinParams p;
    p.iWidth = kWidth;
    p.iHeight = kHeight;
    e->K3D_SetRenderParams(&p);
    if (e->Gpu_InitEngine(kWidth, kHeight, 0, nullptr) != 0) return false;
    engine = std::move(e);
    return true;
}

QImage
ViewerLibraryPictures::State::RenderScene(const std::vector<std::unique_ptr<Model3d>>& models,
                                          const K3D_CameraData& camera, const C3dProject& room,
                                          const uint8_t (&dmx)[4][512], int frames) {
    if (!EnsureEngine()) return {};
    K3D_SceneData data;
    FillSceneData(data, setup.folders, 0xC0, models);
    engine->K3D_LoadScene(&data);
    for (int u = 0; u < 4; ++u) engine->K3D_UpdateDmxData(dmx[u], 512, u);
    const K3D_CursorData hidden{};
    engine->K3D_SetCursor(&hidden);
    RenderToWinParams p;
    p.iWidth = kWidth;
    p.iHeight = kHeight;
    // The camera and the room light exist from the first frame on.
    engine->K3D_RenderSceneToWin(&p);
    engine->K3D_SetCamera(&camera);
    const K3D_LightData light = ViewerRoom::Light(&room);
    const K3D_FogData fog = ViewerRoom::Fog(&room);
    engine->K3D_SetPointLight(&light);
    engine->K3D_SetFog(&fog);
    if (StageScene* scene = engine->Scene()) scene->SettleObjects(kSettleSteps);
    for (int i = 0; i < frames; ++i) {
        if (stopping.load()) return {};
        engine->K3D_RenderSceneToWin(&p);
    }
    GpuCpuBuffer buffer;
    QImage picture;
    if (engine->K3D_CopyWinToBuff(&buffer) == 0 && buffer.pCpuPixels && buffer.iCpuWidth > 0 &&
        buffer.iCpuHeight > 0 &&
        buffer.iCpuBytes >= static_cast<int64_t>(buffer.iCpuWidth) * buffer.iCpuHeight * 4) {
        // Rows come bottom-up, BGRA.
        picture = QImage(buffer.pCpuPixels, buffer.iCpuWidth, buffer.iCpuHeight,
                         buffer.iCpuWidth * 4, QImage::Format_RGB32)
                      .mirrored();
    }
    void* block = buffer.pCpuPixels;
    if (block) FreeBuffers(&block);
    return picture;
}

// One object of the library as the stage would show it, framed from the
// front-right and a little above, its lamps at full.
QImage ViewerLibraryPictures::State::RenderObject(const std::string& path) {
    CComponent clip;
    if (hx::fixtures::ReadFixFile(path, &clip) != 0 || clip.header.kind != kClipDmx) return {};
    // The fixture file's own path names it, wherever it was read from.
    std::snprintf(clip.header.mediaPath, sizeof clip.header.mediaPath, "%s", path.c_str());
    DmxDevViewerList devices;
    {
        CComponentList one;
        auto* copy = new CComponent();
        copy->CopyFrom(clip);
        one.Add(copy);
        CLockGuard g(one.m_LockA, 0);
        one.CollectDmxDevices(&devices);
    }
    if (devices.entries.empty() || !devices.entries.front()) return {};
    const DMX_DevViewer& device = *devices.entries.front();
    auto object = std::make_unique<DMX_DevViewer3d>();
    object->AssignFromSync(device);
    object->SetId(kFirstObjectId);
    object->device.baseChannel = 0;
    object->device.universe = 0;
    object->place.scaleX = object->place.scaleY = object->place.scaleZ = 1.0f;
    object->place.group = devq::FixturesObjectGroup(device.fixtures);
    static const ModelCatalogue kNoModels;
    if (ChooseModel(*object, setup.folders, setup.catalogue ? *setup.catalogue : kNoModels) != 0)
        return {};

    // Frame the model by its extent.
    const std::string file(object->place.modelFile,
                           strnlen(object->place.modelFile, sizeof object->place.modelFile));
    Vector3 lo, hi;
    if (!ModelExtent(setup.folders, file, lo, hi)) return {};
    const Vector3 centre = (lo + hi) * 0.5f;
    const Vector3 extent = hi - lo;
    const float radius = std::max(
        0.05f, 0.5f * std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z));
    // A light is seen at its front (its beam leaves along +z), anything else
    // from the audience (towards +z); from the right, above.
    const bool light = object->place.group == kGroupLight;
    const Vector3 wanted = Vector3(-0.5f, -0.4f, light ? -0.75f : 0.75f).Normalised();
    float bestH = 0, bestV = 0, best = -2;
    Vector3 look;
    for (int h = 0; h < 360; h += 5)
        for (int v = -40; v <= 40; v += 5) {
            Vector3 t, up;
            DeriveViewVectors(static_cast<float>(h), static_cast<float>(v), t, up);
            const float d = Dot(t, wanted);
            if (d > best)
                best = d, bestH = static_cast<float>(h), bestV = static_cast<float>(v), look = t;
        }
    const Vector3 eye = centre - look * (radius * 2.6f);
    K3D_CameraData camera{};
    camera.posX = eye.x, camera.posY = eye.y, camera.posZ = eye.z;
    camera.angleH = bestH, camera.angleV = bestV;
    camera.fov = 50.0f;
    camera.upY = 1.0f;

    C3dProject doc;
    doc.EditHeader([](C3dProjectHeader& h) {
        h.roomLightOn = 1;
        h.roomLightLevel = 55;
        h.conesOn = 0;
    });
    {
        CLockGuard g(doc.objects.lock, 0);
        doc.objects.items.push_back(std::move(object));
    }
    const auto models = DescribeObjects(doc);
    uint8_t dmx[4][512] = {};
    for (const auto& m : models)
        for (const DmxToModelFlag& c : m->channels) {
            const std::string name(c.name, strnlen(c.name, sizeof c.name));
            const int at = c.channel - 1;
            if (at >= 0 && at < 512 &&
                (name.find("MAIN") != std::string::npos || name.find("COLOR") != std::string::npos))
                dmx[0][at] = 255;
        }
    return RenderScene(models, camera, doc, dmx, kObjectFrames);
}

// A prebuilt stage as the viewer opens it: its camera, room and own levels.
QImage ViewerLibraryPictures::State::RenderStage(const std::string& path) {
    C3dProject doc;
    if (doc.Load(path.c_str()) != 0) return {};
    uint8_t dmx[4][512] = {};
    {
        CLockGuard g(doc.objects.lock, 0);
        for (const auto& o : doc.objects.items) RenderLightLevels(*o, dmx);
    }
    const auto models = DescribeObjects(doc);
    return RenderScene(models, doc.GetHeader().currentCamera, doc, dmx, kStageFrames);
}

void ViewerLibraryPictures::State::Render(const std::string& path, const std::string& key) {
    if (stopping.load()) return;
    QImage picture = IsStage(path) ? RenderStage(path) : RenderObject(path);
    if (stopping.load()) return;
    if (!picture.isNull()) {
        const std::string file = CacheFileOf(key);
        if (!file.empty()) {
            std::error_code ec;
            fs::create_directories(setup.cacheFolder, ec);
            // Written aside and renamed: a reader never sees half a picture.
            const std::string part = file + ".part";
            if (picture.save(QString::fromStdString(part), "PNG"))
                fs::rename(part, file, ec);
            else
                fs::remove(part, ec);
        }
    }
    std::function<void()> hook;
    {
        std::lock_guard g(lock);
        pending.erase(key);
        if (picture.isNull())
            failed.insert(key);
        else
            pictures[key] = picture;
        hook = ready;
    }
    // Counted once the picture can be asked for.
    ++(picture.isNull() ? failures : rendered);
    if (hook) hook();
}

ViewerLibraryPictures::ViewerLibraryPictures(Setup setup)
    : m_state(std::make_shared<State>()), m_worker(std::make_unique<hx::Executor>("libpictures")) {
    m_state->setup = std::move(setup);
}

ViewerLibraryPictures::~ViewerLibraryPictures() {
    m_state->stopping = true;
    {
        std::lock_guard g(m_state->lock);
        m_state->ready = nullptr;
    }
    // The engine ends on the thread that made it; a job still running holds
    // the state, so nothing it uses goes before it does.
    std::shared_ptr<State> state = m_state;
    m_worker->post([state] {
        if (state->engine) state->engine->Gpu_ReleaseEngine();
        state->engine.reset();
    });
    m_worker->shutdown(10000);
}

void ViewerLibraryPictures::SetReadyHook(std::function<void()> hook) {
    std::lock_guard g(m_state->lock);
    m_state->ready = std::move(hook);
}

int ViewerLibraryPictures::RenderedCount() const {
    return m_state->rendered.load();
}

int ViewerLibraryPictures::FailedCount() const {
    return m_state->failures.load();
}

std::string ViewerLibraryPictures::CacheFile(const std::string& itemPath) const {
    return m_state->CacheFileOf(KeyOf(itemPath));
}

QImage ViewerLibraryPictures::Picture(const std::string& itemPath) {
    const std::string key = KeyOf(itemPath);
    if (key.empty()) return {};
    {
        std::lock_guard g(m_state->lock);
        if (auto it = m_state->pictures.find(key); it != m_state->pictures.end()) return it->second;
        if (m_state->failed.count(key) || m_state->pending.count(key)) return {};
    }
    const std::string file = m_state->CacheFileOf(key);
    QImage cached;
    if (!file.empty() && cached.load(QString::fromStdString(file), "PNG")) {
        std::lock_guard g(m_state->lock);
        m_state->pictures[key] = cached;
        return cached;
    }
    {
        std::lock_guard g(m_state->lock);
        if (!m_state->pending.insert(key).second) return {};
    }
    std::shared_ptr<State> state = m_state;
    if (!m_worker->post([state, itemPath, key] { state->Render(itemPath, key); })) {
        std::lock_guard g(m_state->lock);
        m_state->pending.erase(key);
        m_state->failed.insert(key);
    }
    return {};
}
