/*
 * Starts and ends the long-lived parts of the program: devices, output side, play kernel, control
 * surfaces and viewer link. Each start makes its part once and reuses it on later calls. The
 * output side is built on the device manager and its live inputs, so devices start before it and
 * go after it. Project messages are logged and shown here too.
 */
#include "app/shell/Program.h"

#include <QGuiApplication>
#include <QThread>
#include <chrono>
#include <thread>

#include "app/shell/ShellStrings.h"
#include "common/core/TraceLog.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiThread.h"

namespace hx::app {

// The log gets the untranslated text, the box the localized one. Off the UI thread the box is
// posted, so the caller goes on before the operator has answered.
void ShowProjectMessageBox(const std::string& text, const std::string& caption, int kind) {
    AddTrace(caption + ": " + text + "\r\n", 1, kind == 1 ? 10 : 30);
    const std::string shown = LocalizeProjectMessage(text);
    const std::string title = caption == "Error" ? Tr("Error", "Errore") : caption;
    const unsigned icon = kind == 1 ? hx::mb::ICONERROR : hx::mb::ICONINFORMATION;
    if (hx::isUiThread())
        hx::messageBox(nullptr, shown, title, hx::mb::OK | icon);
    else
        hx::postToUiThread(
            [shown, title, icon] { hx::messageBox(nullptr, shown, title, hx::mb::OK | icon); });
}

namespace {

// Ctrl as of the last input event the windows handled. Qt's key state may be
// read on the window thread only; a play started elsewhere (a control
// surface's thread) sees no key held.
bool ControlHeldAtTheKeyboard() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return false;
    return QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
}

}  // namespace

DeviceManager& Program::StartDevices() {
    if (!m_pDevices) {
        auto devices = std::make_unique<DeviceManager>();
        devices->Init();
        m_pLiveInputs = std::make_shared<DeviceLiveInputs>(*devices);
        // Moving the unique_ptr leaves the manager at the same address, so the reference
        // m_pLiveInputs was made with stays good.
        m_pDevices = std::move(devices);
    }
    return *m_pDevices;
}

// The output side may still share m_pLiveInputs, so it is detached before the manager is freed.
void Program::DropDevices() {
    if (m_pLiveInputs) m_pLiveInputs->Detach();
    m_pLiveInputs.reset();
    m_pDevices.reset();  // releases every device first
}

Program::~Program() {
    DropViewerLink();
}

OutputSide* Program::StartOutputSide(DeviceManager& devices, EngineReport report) {
    if (!m_pOutput) {
        SourceOptions sources;
        sources.liveInputs = m_pLiveInputs;
        sources.playSettings = m_pSourceSettings;
        m_pOutput = std::make_unique<OutputSide>(devices, std::move(report), std::move(sources));
    }
    return m_pOutput.get();
}

void Program::DropOutputSide() {
    m_pOutput.reset();
}

// On a second call the existing kernel is kept and parts goes unused; only the attachments and
// m_pRunning are renewed, which brings a kernel back after StopKernel.
AppPlayKernel* Program::StartKernel(KernelParts parts) {
    if (!parts.controlHeld) parts.controlHeld = ControlHeldAtTheKeyboard;
    parts.project = &project;
    if (!m_pKernel) m_pKernel = new AppPlayKernel(std::move(parts), &timelines.editState);
    m_pSurfaceControl->Attach(m_pKernel);
    m_pLiveDmx->Attach(m_pKernel);
    m_pVuLevels->Attach(m_pKernel);
    m_pAppKernel->Attach(m_pKernel);
    m_pRunning = m_pKernel;
    return m_pKernel;
}

// The kernel is detached from its users before it stops. The kernel itself and m_pLiveDmx's
// attachment stay until DropKernel.
void Program::StopKernel() {
    m_pRunning = nullptr;
    m_pSurfaceControl->Detach();
    m_pVuLevels->Detach();
    m_pAppKernel->Detach();
    if (m_pKernel) m_pKernel->StopAll();
}

void Program::DropKernel() {
    m_pSurfaceControl->Detach();
    m_pLiveDmx->Detach();
    m_pVuLevels->Detach();
    m_pAppKernel->Detach();
    delete m_pKernel;
    m_pKernel = nullptr;
}

void Program::StartSurfaces(const MidiCommandPoster& post) {
    for (int i = 0; i < 2; ++i) {
        if (!m_Surfaces[i])
            m_Surfaces[i] =
                std::make_unique<MidiControllerKernel>(&timelines, m_pSurfaceControl, post);
        timelines.surfaces[i] = m_Surfaces[i].get();
        m_Surfaces[i]->Start(i + 1);
    }
}

// timelines.surfaces holds plain pointers to these objects, so it is cleared before they go.
void Program::DropSurfaces() {
    timelines.surfaces = {};
    for (auto& s : m_Surfaces) s.reset();
}

ExtSrvSync* Program::StartViewerLink(ExtSrvSync::RequestCallback callback, void* user,
                                     ExtSrvSync::ProblemNotice notice) {
    std::shared_ptr<ExtSrvSync> link = SharedViewerLink();
    if (!link) {
        link = std::make_shared<ExtSrvSync>();
        std::lock_guard<std::mutex> g(m_viewerLinkLock);
        m_pViewerLink = link;
    }
    link->SetRequestCallback(callback, user);
    link->SetProblemNotice(std::move(notice));
    link->Start(0, 0);
    return link.get();
}

// The swap empties the member under the lock, so later hook calls find no link, and the lock is
// free again before the wait of at most 400 times 5 ms, about two seconds.
void Program::DropViewerLink() {
    std::shared_ptr<ExtSrvSync> link;
    {
        std::lock_guard<std::mutex> g(m_viewerLinkLock);
        link.swap(m_pViewerLink);
    }
    if (!link) return;
    link->PostShutdownRequest();
    // A DMX tick inside a hook holds the link for that one call: the link's
    // worker is ended here once that call returned, not on the tick's
    // thread. Should the tick not return in time, its share frees the link.
    for (int i = 0; i < 400 && link.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    link.reset();
}

// Each hook takes its own share for one call, so the link cannot be freed under it; with no link,
// viewerAlive is false and the others do nothing. The hooks capture this, so the Program must
// outlive them.
DmxOutputHooks Program::ViewerLinkHooks() const {
    DmxOutputHooks h;
    h.viewerAlive = [this] {
        const std::shared_ptr<ExtSrvSync> link = SharedViewerLink();
        return link && link->ViewerAlive();
    };
    h.storeViewerUniverse = [this](const void* src, int universe) {
        if (const std::shared_ptr<ExtSrvSync> link = SharedViewerLink())
            link->StoreDmxUniverse(src, universe);
    };
    h.postViewerFrame = [this] {
        if (const std::shared_ptr<ExtSrvSync> link = SharedViewerLink()) link->PostDmxFrame();
    };
    return h;
}

}  // namespace hx::app
