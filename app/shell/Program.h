// hx::app::Program: what the running program is made of. The application
// object owns one for the whole run and builds the rest of the program from
// it at start: it owns the project, the play kernel, the two preview caches
// and the state the timeline windows share, and the parts made at start are
// handed the pieces they need from here (the main frame and the MIDI
// surfaces the timeline state, the surfaces the kernel through a play
// control, the DMX monitor the kernel's live DMX and the VU meters its
// levels through a source each, the preview and trim windows the kernel
// through a link, the kernel's DMX output and the timelines the viewer
// link) instead of reaching for process-wide pointers.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "app/trim/AppKernelLink.h"
#include "app/devices/link/ExtSrvSync.h"
#include "app/devices/midi/MidiController.h"
#include "app/engine/AppPlayKernel.h"
#include "app/engine/output/EngineWiring.h"
#include "app/model/Project.h"
#include "app/media/ThumbnailServer.h"
#include "app/media/WaveFormServer.h"
#include "app/shell/DeviceLiveInputs.h"
#include "app/shell/KernelLiveDmxSource.h"
#include "app/shell/KernelVuLevelSource.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/windows/ModalRunner.h"

namespace hx::app {

// The project's messages as the program shows them: in the log and, in the
// language in use, in a message box (posted when they come from another
// thread than the windows').
void ShowProjectMessageBox(const std::string& text, const std::string& caption, int kind);

class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // A kernel still here (a run that never ended) stays where it is: the
    // windows left over from such a run may still reach it.
    ~Program();

    // ---- the device manager
    // Makes the device manager and loads its plug-ins (once).
    DeviceManager& StartDevices();
    // Null before StartDevices and after DropDevices.
    DeviceManager* Devices() const { return m_pDevices.get(); }
    // Where the live clip sources reach the manager's live inputs; null
    // while there is no manager.
    LiveInputHost* LiveInputs() const { return m_pLiveInputs.get(); }
    // Releases every device and frees the manager, after the output side has
    // gone; a source still holding the live inputs finds no input from then
    // on.
    void DropDevices();

    // ---- the output side
    // Makes the output side over the device manager (once); the manager must
    // outlive it. report: where the queues and mixers send their lines. Its
    // sources read the live inputs and the play settings held here.
    OutputSide* StartOutputSide(DeviceManager& devices, EngineReport report);
    // The settings every clip source reads while it plays; a changed
    // preference is stored here.
    SourcePlaySettings& SourceSettings() { return *m_pSourceSettings; }
    // Null before StartOutputSide and after DropOutputSide.
    OutputSide* Output() const { return m_pOutput.get(); }
    // Takes the output side away, after the kernel has gone.
    void DropOutputSide();

    // ---- the play kernel
    // Null before StartKernel and after DropKernel.
    AppPlayKernel* Kernel() const { return m_pKernel; }
    // The kernel while it runs: from StartKernel to StopKernel. The windows
    // ask this one at each use, on the UI thread (their polling too), where
    // the kernel is stopped and freed, so none reaches a kernel being
    // stopped or freed.
    AppPlayKernel* RunningKernel() const { return m_pRunning.load(); }
    // Makes the kernel (once) with its parts over the program's project and
    // hands it to the surfaces' play control, the live-DMX source, the
    // meters' level source and the windows' kernel link.
    AppPlayKernel* StartKernel(KernelParts parts);
    // The kernel stops; the surfaces, the meters and the preview and trim
    // windows see no kernel from now on (it is still there for the other
    // windows until DropKernel).
    void StopKernel();
    // Frees the stopped kernel (the live-DMX source's subscribers come off
    // it first).
    void DropKernel();
    // What the MIDI surfaces play through: the kernel while it runs.
    std::shared_ptr<MidiPlayControl> SurfacePlayControl() const { return m_pSurfaceControl; }
    // What the DMX monitor shows: the kernel's render from StartKernel to
    // DropKernel; a window holding it may outlive both.
    std::shared_ptr<LiveDmxSource> LiveDmx() const { return m_pLiveDmx; }
    // What the VU meters read and set: the kernel from StartKernel to
    // StopKernel; a meter holding it may outlive both.
    std::shared_ptr<VuLevelSource> VuLevels() const { return m_pVuLevels; }
    // Where the preview and trim windows find the kernel: from StartKernel
    // to StopKernel; a window holding it may outlive both.
    std::shared_ptr<hx::clipui::AppKernelLink> AppKernel() const { return m_pAppKernel; }

    // ---- the MIDI surfaces
    // Makes the two surfaces (once), shows them to the timeline windows and
    // starts them; what they ask of the program goes to post.
    void StartSurfaces(const MidiCommandPoster& post);
    // Hides the surfaces from the timeline windows and frees them.
    void DropSurfaces();
    // Surface i (0 or 1); null before StartSurfaces and after DropSurfaces.
    MidiControllerKernel* Surface(int i) const { return m_Surfaces[i].get(); }

    // ---- the viewer link
    // Makes the link to the 3D viewer and the recode tool (once), hands what
    // they ask to callback and starts it.
    ExtSrvSync* StartViewerLink(ExtSrvSync::RequestCallback callback, void* user,
                                ExtSrvSync::ProblemNotice notice = {});
    // Null before StartViewerLink and after DropViewerLink.
    ExtSrvSync* ViewerLink() const {
        std::lock_guard<std::mutex> g(m_viewerLinkLock);
        return m_pViewerLink.get();
    }
    // Asks the viewer to end and frees the link. The kernel's DMX output may
    // still run and feed it: a call it is making keeps the link until that
    // call returns.
    void DropViewerLink();
    // What the kernel's DMX output feeds the viewer through: the link while
    // there is one, nothing before and after.
    DmxOutputHooks ViewerLinkHooks() const;

    // Its messages (a timeline cut to the track limits) reach the operator.
    CProject project{ShowProjectMessageBox};
    ThumbnailServer thumbnails;
    WaveFormServer waveforms;
    hx::tl::TimelineState timelines;
    // What runs the windows' modal dialogs (and ends them all at a quit).
    ModalRunner modals;

private:
    // Before the output side: it goes after it.
    std::unique_ptr<DeviceManager> m_pDevices;
    std::shared_ptr<DeviceLiveInputs> m_pLiveInputs;
    std::shared_ptr<SourcePlaySettings> m_pSourceSettings = std::make_shared<SourcePlaySettings>();
    std::unique_ptr<OutputSide> m_pOutput;
    AppPlayKernel* m_pKernel = nullptr;
    std::atomic<AppPlayKernel*> m_pRunning{nullptr};
    std::shared_ptr<KernelPlayControl> m_pSurfaceControl = std::make_shared<KernelPlayControl>();
    std::shared_ptr<KernelLiveDmxSource> m_pLiveDmx = std::make_shared<KernelLiveDmxSource>();
    std::shared_ptr<KernelVuLevelSource> m_pVuLevels = std::make_shared<KernelVuLevelSource>();
    std::shared_ptr<hx::clipui::AppKernelLink> m_pAppKernel =
        std::make_shared<hx::clipui::AppKernelLink>();
    // After timelines: they go before the state they hold.
    std::array<std::unique_ptr<MidiControllerKernel>, 2> m_Surfaces;
    // The link while it is in use on the kernel's DMX thread: each hook
    // call holds a share of it for that call.
    std::shared_ptr<ExtSrvSync> SharedViewerLink() const {
        std::lock_guard<std::mutex> g(m_viewerLinkLock);
        return m_pViewerLink;
    }
    mutable std::mutex m_viewerLinkLock;
    std::shared_ptr<ExtSrvSync> m_pViewerLink;
};

}  // namespace hx::app
