// CPixmill: set-up, the GPU worker thread and the posted GPU, mixer and
// window operations.
//
// Every engine call runs on the instance's worker, where the engine's GL
// context stays current. A posted command is a heap object shared by the
// poster and the worker: it holds copies of the arguments (parameter and
// mixer records included), so a poster that gives up after its time-out
// leaves nothing on its stack that the worker could still read. Commands
// queue in order, so two threads posting to one instance never overwrite
// each other's command; a command the worker has not taken when its poster
// times out is withdrawn and never runs. A command the worker has taken is
// waited out, however long it runs: it reads and writes the poster's
// pictures, which the poster's caller may free the moment the post returns.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "gpu-effects/GpuEfxKernel.h"
#include "gpu-effects/Shadewright.h"
#include "image-converter/Pixmill.h"
#include "image-converter/src/Convert.h"
#include "image-converter/src/Library.h"
#include "image-converter/src/Resample.h"
#include "image-converter/src/TestHooks.h"
#include "platform/core/Event.h"
#include "platform/core/Log.h"
#include "platform/core/Thread.h"

using namespace pixmill;

namespace {

constexpr uint32_t kCommandWaitMs = 3000;
constexpr uint32_t kSelfTestWaitMs = 15000;
constexpr uint32_t kInitWaitMs = 1000;
// The share-lists master compiles the whole shader set before it reports.
constexpr uint32_t kMasterInitWaitMs = 20000;
// An engine set up on its first command: the driver loads first, and the
// master (set up with the first engine) compiles the shader set.
constexpr uint32_t kLazyInitWaitMs = kMasterInitWaitMs + 10000;
// How long a poster waits for a master, and a worker for its master before it
// says in the log that it waits on (tests shorten it).
std::atomic<uint32_t> g_masterWaitMs{kMasterInitWaitMs};
std::atomic<int> g_masterWaitsRunOut{0};
constexpr uint32_t kStopWaitMs = 2000;
// An engine that draws into a window of its user's (a preview) is not let go
// while it may still touch that window: its user takes the window down next.
// It is waited for until its set-up (the driver making the window's surface)
// is done, within a bound far above an honest set-up on a loaded machine.
constexpr uint32_t kWindowStopWaitMs = 60000;
// A poster still waiting for its taken command after this long says so in the log.
constexpr uint32_t kLateNoticeMs = 10000;
constexpr int kNotReady = -2;

// Workers let go by their instance while still running (a stop that timed
// out, most often an engine still being set up on a loaded machine). The
// process must not end under them: its exit handlers and the GL driver's
// would free what the driver call they are in still reads (a use after free
// and a hang at exit were seen). The first worker let go registers an exit
// handler that waits for the ones still running; it runs before the
// runtime's and the libraries' own, which were registered earlier. Never
// freed, so a worker ending late never finds it gone.
struct LetGoWorkers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

LetGoWorkers& letGoWorkers() {
    static LetGoWorkers* const all = new LetGoWorkers;
    return *all;
}

void waitForLetGoWorkersAtExit() {
    LetGoWorkers& all = letGoWorkers();
    std::unique_lock<std::mutex> lock(all.mutex);
    if (all.running == 0) return;
    hx::platformLog(hx::kLogInfo,
                    "Pixmill: the program ends once " + std::to_string(all.running) +
                        " GPU engine(s) still being set up have stopped");
    while (!all.ended.wait_for(lock, std::chrono::seconds(10), [&] { return all.running == 0; }))
        hx::platformLog(hx::kLogWarning,
                        "Pixmill: still waiting for " + std::to_string(all.running) +
                            " GPU engine(s) to stop before the program ends");
}

// The engine set-ups of the process. A program that ends withdraws those not
// begun (their instances stay not ready) and waits for those under way, so
// none makes a surface in a window its user is taking down.
struct SetUpGate {
    std::mutex mutex;
    std::condition_variable ended;
    bool withdrawn = false;
    int running = 0;
};

SetUpGate& setUpGate() {
    static SetUpGate* const gate = new SetUpGate;  // lives to process end, as the workers may
    return *gate;
}

// One set-up under way, from its start to its end (the engine ready or failed).
class SetUpTicket {
public:
    SetUpTicket() {
        SetUpGate& g = setUpGate();
        std::lock_guard<std::mutex> lock(g.mutex);
        admitted_ = !g.withdrawn;
        if (admitted_) ++g.running;
    }
    ~SetUpTicket() { done(); }
    SetUpTicket(const SetUpTicket&) = delete;
    SetUpTicket& operator=(const SetUpTicket&) = delete;
    bool admitted() const { return admitted_; }
    void done() {
        if (!admitted_) return;
        admitted_ = false;
        SetUpGate& g = setUpGate();
        std::lock_guard<std::mutex> lock(g.mutex);
        --g.running;
        g.ended.notify_all();
    }

private:
    bool admitted_ = false;
};

std::mutex g_hookMutex;
std::function<void()> g_shareSetUpHook;  // tests only
std::function<void()> g_masterSetUpHook;  // tests only

struct Command {
    std::function<long(CShadewright&)> run;
    long result = 0;
    bool started = false;  // under Worker::queueMutex
    hx::Event done{true, false};
};

// State shared by an instance and its worker thread. The thread body holds
// its own reference, so a worker that outlives its instance (stop timed
// out) still finds everything it uses.
struct Worker {
    std::mutex queueMutex;
    std::deque<std::shared_ptr<Command>> queue;
    hx::Event commandEvent{false, false};
    hx::Event initEvent{true, false};

    std::mutex engineMutex;  // held for every engine call
    CShadewright* engine = nullptr;
    std::atomic<int> ready{0};
    std::string renderer;  // written once before ready is first set

    // Set-up copies read by the thread at start.
    int gpuRequest = 0;
    int pbo = 0;
    uint32_t flags = 0;
    RenderToWinParams win;
    void* hInstance = nullptr;
    int width = 0, height = 0;
    std::shared_ptr<Worker> share;  // the share-lists master's worker
    // Made while the program's start held the GPU probe back: the worker
    // waits for the probe's answer itself, and its maker did not wait.
    bool awaitsProbe = false;
    // Sets its engine up only once asked (go), by its first GPU command or
    // by an instance sharing its lists: where the GL is a software one, an
    // instance whose work all stays on the CPU never loads the driver.
    bool lazy = false;
    hx::Event go{true, false};
    // Under letGoWorkers().mutex: the instance let this worker go while it
    // still ran; the worker's body has ended.
    bool letGo = false;
    bool ended = false;

    // The instance's stop timed out: the worker runs on alone, and the
    // process's end waits for it.
    void letGoRunning() {
        static std::once_flag registered;
        LetGoWorkers& all = letGoWorkers();
        std::lock_guard<std::mutex> g(all.mutex);
        if (ended || letGo) return;
        letGo = true;
        ++all.running;
        std::call_once(registered, [] { std::atexit(waitForLetGoWorkersAtExit); });
    }

    void bodyEnded() {
        LetGoWorkers& all = letGoWorkers();
        std::lock_guard<std::mutex> g(all.mutex);
        ended = true;
        if (letGo) {
            --all.running;
            all.ended.notify_all();
        }
    }
    // A window size given while the engine is not set up yet (the window is
    // laid out while the probe is held back): the engine takes it once set
    // up. Set and read under sizeMutex, which also orders it against ready.
    std::mutex sizeMutex;
    bool sizeHeld = false;
    int heldWidth = 0, heldHeight = 0;

    // The newest picture the instance was asked to show while the engine was
    // not set up yet: drawn as soon as it is, so that a window handed one
    // picture during the set-up (a parked preview, an output's first frames)
    // shows it instead of staying black. Under sizeMutex, like the held size.
    // The caller's picture is not kept: CPU pixels are copied, and a GPU
    // picture is held by its names (a copy of the target record, which the
    // caller may free; the texture lives in the pool's shared lists).
    bool pictureHeld = false;
    bool heldFromTarget = false;  // a GPU picture (or none: the background)
    bool heldTargetSet = false;
    GpuTarget heldTarget{};
    std::vector<uint8_t> heldPixels;
    int heldPictureWidth = 0, heldPictureHeight = 0;
    RenderToWinParams heldPictureWin;
    std::atomic<int> windowPictures{0};  // pictures drawn into the window

    // Keeps the picture while the engine is not ready; false once it is (the
    // caller then posts the picture as usual).
    bool holdPicture(const RenderToWinParams& rec, const GpuTarget* target, const uint8_t* pixels,
                     int pictureWidth, int pictureHeight) {
        std::lock_guard<std::mutex> g(sizeMutex);
        // Nor after a set-up that failed or was stopped: nothing would draw it.
        if (ready.load() || initEvent.isSet()) return false;
        pictureHeld = true;
        heldPictureWin = rec;
        heldPictureWin.pFrame = nullptr;
        heldFromTarget = !pixels;
        heldTargetSet = target != nullptr;
        if (target) heldTarget = *target;
        if (pixels) {
            heldPixels.assign(pixels,
                              pixels + static_cast<size_t>(pictureWidth) * pictureHeight * 4);
            heldPictureWidth = pictureWidth;
            heldPictureHeight = pictureHeight;
        } else {
            heldPixels.clear();
        }
        return true;
    }

    // The instance's user let it go: a picture held for it is not drawn.
    void forgetHeldPicture() {
        std::lock_guard<std::mutex> g(sizeMutex);
        pictureHeld = false;
        std::vector<uint8_t>().swap(heldPixels);
    }

    // Draws the held picture, if any, with the engine just set up.
    void drawHeldPicture(CShadewright* e) {
        std::unique_lock<std::mutex> g(sizeMutex);
        if (!pictureHeld) return;
        pictureHeld = false;
        RenderToWinParams rec = heldPictureWin;
        // The window's size is the engine's own from here on.
        rec.iWidth = win.iWidth;
        rec.iHeight = win.iHeight;
        GpuTarget target = heldTarget;
        std::vector<uint8_t> pixels = std::move(heldPixels);
        heldPixels.clear();
        const bool fromTarget = heldFromTarget;
        const int pw = heldPictureWidth, ph = heldPictureHeight;
        if (fromTarget && heldTargetSet) rec.pFrame = &target;
        g.unlock();
        std::lock_guard<std::mutex> engineLock(engineMutex);
        try {
            if (fromTarget)
                e->GPU_RenderToWin(&rec);
            else
                e->GPU_RenderPixelsToWin(&rec, pixels.data(), pw, ph);
            ++windowPictures;
        } catch (...) {}
    }

    // The held size into win, if any; true when there was one.
    bool takeHeldSize() {
        std::lock_guard<std::mutex> g(sizeMutex);
        if (!sizeHeld) return false;
        win.iWidth = heldWidth;
        win.iHeight = heldHeight;
        sizeHeld = false;
        return true;
    }

    void body(hx::Event& stop);
    void drain();
};

void Worker::body(hx::Event& stop) {
    CShadewright* e = nullptr;
    // Without a GPU (or stopped first) the instance stays as one made
    // without a worker: never ready.
    if (awaitsProbe && libraryAwaitGpuAnswer(stop) != 1) {
        ready = 0;
        initEvent.set();
        return;
    }
    if (lazy && hx::waitAny({&stop, &go}, hx::kInfinite) != 1) {
        ready = 0;
        initEvent.set();
        return;
    }
    // From here the set-up is under way: how long a window's first picture
    // waits for it, when it is asked for on the first picture.
    const auto setUpFrom = std::chrono::steady_clock::now();
    // A master made beside this worker may still be setting up its engine,
    // the source of the shared lists (a lazy one starts now). It is waited
    // for as long as it starts (it reports well or badly): an engine set up
    // before it would share nothing with the pool's other engines, so that
    // the pictures they hand this one (a mixer's frame shown in a preview)
    // stayed black, while it answered ready. Meanwhile the instance answers
    // not ready.
    if (share) {
        share->go.set();
        for (;;) {
            const int w = hx::waitAny({&stop, &share->initEvent}, g_masterWaitMs.load());
            if (w == 1) break;
            if (w == 0) {
                ready = 0;
                initEvent.set();
                return;
            }
            ++g_masterWaitsRunOut;
            hx::platformLog(hx::kLogWarning,
                            "Pixmill: the pool's master engine is still starting; this "
                            "instance waits for it before it sets up its own");
        }
    }
    if (flags & kConvFlagMaster) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(g_hookMutex);
            hook = g_masterSetUpHook;
        }
        if (hook) hook();
    }
    // Stopped while it waited (its instance gone, the program ending), or
    // set-ups withdrawn: no engine is set up for nobody.
    SetUpTicket ticket;
    if (stop.isSet() || !ticket.admitted()) {
        ready = 0;
        initEvent.set();
        return;
    }
    // A window with a parent is made 1 x 1 and takes its size from the first
    // size change: the size it was made with (or one given since, before the
    // set-up) is passed on after it. Its host may have given the size before
    // the instance was made, and gives none again until the window changes.
    bool resized = takeHeldSize() || (win.hParent && win.iWidth > 0 && win.iHeight > 0);
    try {
        e = new CShadewright(gpuRequest);
        e->Gpu_SetEnableBasePboBuffer(pbo);
        e->Win_SetRenderParams(&win);
        // Set-up reads the master's engine (its context is the share source),
        // so the master's lock is held until it is done: a master stopping
        // meanwhile keeps its engine until then.
        std::unique_lock<std::mutex> shareLock;
        if (share) {
            shareLock = std::unique_lock<std::mutex>(share->engineMutex);
            if (share->engine) {
                e->SetShareListsInstance(share->engine);
                std::function<void()> hook;
                {
                    std::lock_guard<std::mutex> g(g_hookMutex);
                    hook = g_shareSetUpHook;
                }
                if (hook) hook();
            } else {
                // The master failed: this engine works alone.
                shareLock.unlock();
                hx::platformLog(hx::kLogWarning,
                                "Pixmill: the pool's master has no engine; this instance "
                                "shares no pictures with the others");
            }
        }
        if (e->Gpu_InitEngine(width, height, 0, hInstance) < 0) {
            delete e;
            e = nullptr;
        }
    } catch (...) {
        delete e;
        e = nullptr;
    }
    // The set-up ends before its waiters hear of it: whoever sees the
    // instance answer also sees it counted as no longer under way.
    if (!e) {
        ready = 0;
        ticket.done();
        initEvent.set();
        return;
    }
    {
        std::lock_guard<std::mutex> g(engineMutex);
        engine = e;
        char name[128] = {};
        e->GetRendererName(name, sizeof name);
        renderer = name;
        if ((flags & kConvFlagMaster) && !stop.isSet()) {
            try {
                e->CreatePrecompiledAsm();
            } catch (...) {
                hx::platformLog(hx::kLogWarning, "Pixmill: shader set compile threw");
            }
            // The master's context is current nowhere, so every pooled
            // engine can share lists with it.
            e->ReleaseCurContext();
        }
    }
    // So is a size given while the engine was being set up; from here on a
    // size change is posted like any command.
    {
        std::lock_guard<std::mutex> g(sizeMutex);
        if (sizeHeld) {
            win.iWidth = heldWidth;
            win.iHeight = heldHeight;
            sizeHeld = false;
            resized = true;
        }
        ready = 1;
    }
    if (resized) {
        std::lock_guard<std::mutex> g(engineMutex);
        try {
            e->GPU_ChangeWinSize(&win);
        } catch (...) {}
    }
    // Before any picture posted since ready was set: those are newer.
    drawHeldPicture(e);
    if (win.hParent || win.iShowWindow) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - setUpFrom)
                            .count();
        hx::platformLog(hx::kLogInfo,
                        "Pixmill: window engine set up in " + std::to_string(ms) + " ms" +
                            (lazy ? " (on its first picture)" : ""));
    }
    ticket.done();
    initEvent.set();

    for (;;) {
        const int w = hx::waitAny({&stop, &commandEvent}, 10);
        if (w == 0) break;
        if (w == 1) drain();
        // The output window's events (the operator's click, Esc, the owner's
        // restacking) are answered after every pass, not only when no
        // command came for a while: a show that keeps this worker busy left
        // them waiting for as long as it played.
        std::lock_guard<std::mutex> g(engineMutex);
        try {
            e->Gpu_WinLoop();
        } catch (...) {}
    }
    ready = 0;
    {
        std::lock_guard<std::mutex> g(engineMutex);
        engine = nullptr;
    }
    // Commands still queued are dropped unrun; their posters learn at once
    // that there is no engine.
    {
        std::lock_guard<std::mutex> g(queueMutex);
        for (auto& cmd : queue) {
            cmd->started = true;
            cmd->result = kNotReady;
            cmd->done.set();
        }
        queue.clear();
    }
    try {
        delete e;
    } catch (...) {}
}

void Worker::drain() {
    for (;;) {
        std::shared_ptr<Command> cmd;
        {
            std::lock_guard<std::mutex> g(queueMutex);
            if (queue.empty()) return;
            cmd = std::move(queue.front());
            queue.pop_front();
            cmd->started = true;
        }
        {
            std::lock_guard<std::mutex> g(engineMutex);
            try {
                cmd->result = engine ? cmd->run(*engine) : kNotReady;
            } catch (...) {
                cmd->result = -1;
            }
        }
        cmd->done.set();
    }
}

// A copy of a caller's parameter record that lives inside the command.
template <class T>
struct Rec {
    static_assert(std::is_trivially_copyable_v<T>);
    bool has = false;
    T value{};
    explicit Rec(const void* p) : has(p != nullptr) {
        if (p) std::memcpy(static_cast<void*>(&value), p, sizeof(T));
    }
    T* get() { return has ? &value : nullptr; }
};

}  // namespace

struct CPixmill::Impl {
    std::shared_ptr<Worker> worker;
    hx::Thread thread;
    std::mutex winMutex;
    RenderToWinParams win;  // zero, aspect 16:9
    uint32_t flags = 0x3C;
    int pbo = 0;
    CPixmill* shareLists = nullptr;
    int setUp = 0;
    int userValue = 0;
    bool window = false;  // the engine draws into a window (its own or its user's)

    ~Impl() {
        if (worker) {
            // A worker stuck in an engine call is detached after the wait;
            // it cleans up through its own reference when the call returns,
            // and the process's end waits for that.
            if (!thread.stop(window ? kWindowStopWaitMs : kStopWaitMs)) worker->letGoRunning();
        }
    }

    bool ready() const { return worker && worker->ready.load(); }

    // Whether the engine is ready; a window's engine set up on its first
    // picture starts now, and the caller does not wait for it (the picture
    // is held meanwhile and drawn once the engine is ready).
    bool upWithoutWait() const {
        const std::shared_ptr<Worker> w = worker;
        if (!w) return false;
        if (w->ready.load()) return true;
        ask(*w);
        return false;
    }

    // Asks an engine set up on its first use to start; false when it needs
    // no asking or was asked before.
    static bool ask(Worker& w) {
        if (!w.lazy || w.go.isSet()) return false;
        w.go.set();
        // An engine made while the program held the GPU probe back sets up
        // only once the probe has answered: its asker needs the answer now,
        // so the probe begins (otherwise a wait for the engine runs out, a
        // whole start-up step later, and the engine is ready only after it).
        if (w.awaitsProbe) StartConverterGpuProbe();
        return true;
    }

    // Whether the engine is ready; one set up on its first command is set up
    // now, and that caller waits for it. Once asked, a set-up still running
    // (its master may take long on a loaded machine) answers not ready at
    // once, as an engine set up at start does: no frame's caller waits again.
    bool up() const {
        const std::shared_ptr<Worker> w = worker;
        if (!w) return false;
        if (w->ready.load()) return true;
        if (!ask(*w)) return false;
        w->initEvent.wait(kLazyInitWaitMs);
        return w->ready.load();
    }

    // Posts fn and waits. kNotReady without an engine; E_FAIL when the worker
    // has not taken the command within waitMs (it is withdrawn then). A taken
    // command is waited for until it returns, and its result is the answer.
    long post(std::function<long(CShadewright&)> fn, uint32_t waitMs = kCommandWaitMs) {
        // The poster co-owns the worker's state, so an instance destroyed
        // while it waits leaves it nothing freed to look at.
        const std::shared_ptr<Worker> w = worker;
        if (!w || !up()) return kNotReady;
        auto cmd = std::make_shared<Command>();
        cmd->run = std::move(fn);
        {
            std::lock_guard<std::mutex> g(w->queueMutex);
            w->queue.push_back(cmd);
        }
        w->commandEvent.set();
        if (cmd->done.wait(waitMs)) return cmd->result;
        {
            std::lock_guard<std::mutex> g(w->queueMutex);
            if (!cmd->started) {
                auto& q = w->queue;
                q.erase(std::remove(q.begin(), q.end(), cmd), q.end());
                return kEFail;
            }
        }
        if (!cmd->done.wait(kLateNoticeMs)) {
            hx::platformLog(hx::kLogWarning,
                            "Pixmill: a GPU command runs far past its poster's wait; "
                            "the poster waits for it, as it works on the poster's pictures");
            cmd->done.wait();
        }
        return cmd->result;
    }

    RenderToWinParams winCopy() {
        std::lock_guard<std::mutex> g(winMutex);
        return win;
    }
};

CPixmill::CPixmill() : impl_(std::make_shared<Impl>()) {}
CPixmill::~CPixmill() = default;
CPixmill::CPixmill(const CPixmill& other) = default;
CPixmill& CPixmill::operator=(const CPixmill& other) = default;

int CPixmill::Img_InitConverter(const ConvInstanceParams* p) {
    if (!p) return -1;
    Impl& m = *impl_;
    {
        std::lock_guard<std::mutex> g(m.winMutex);
        m.win.iWidth = p->iWidth;
        m.win.iHeight = p->iHeight;
        m.win.iPosX = p->iPosX;
        m.win.iPosY = p->iPosY;
        m.win.iShowWindow = p->iShowWindow;
        m.win.iTopmost = p->iTopmost;
        m.win.iBlackBackground = p->iBackground;
        m.win.hParent = reinterpret_cast<HxNativeWindow>(p->hParent);
        m.win.fAspectX = float(p->iAspectX);
        m.win.fAspectY = float(p->iAspectY);
        m.win.iFieldChoice = p->iFieldChoice;
        m.win.iFieldMode = p->iFieldMode;
        m.win.pFrame = nullptr;
        m.win.iManagedWindow = (p->dwFlags & kConvFlagManagedWindow) ? 1 : 0;
        m.win.hOwner = m.win.iManagedWindow ? reinterpret_cast<HxNativeWindow>(p->hOwner) : 0;
    }
    m.flags = p->dwFlags;
    m.pbo = (p->dwFlags & kConvFlagPbo) ? 1 : 0;
    m.userValue = p->iUserValue;

    if (!libraryInitialised()) return -1;
    if (m.setUp) return 0;
    int result = 0;
    const bool wantsGpu = (p->dwFlags & (kConvFlagGpu10 | kConvFlagGpu40 | kConvFlagMaster)) != 0;
    // While the program's start holds the probe back, the engine is set up
    // on the worker once the probe has answered: making an instance (a
    // preview window's, with the pool's master) does not wait for the driver.
    const bool early = wantsGpu && p->iMode == -2 && !m.worker && libraryProbeHeld();
    if (wantsGpu && p->iMode == -2 && !m.worker && (early || libraryGpuAnswer() == 1)) {
        auto w = std::make_shared<Worker>();
        w->awaitsProbe = early;
        // An output window is set up at once, as its user expects to see it;
        // so is everything where the GL may be a GPU. A window asked for on
        // its first picture (a preview) is set up then, with the pool's
        // master: a program that shows no picture yet (idle after its start)
        // has not loaded the software GL.
        const bool window = !(m.flags & kConvFlagMaster) && (p->iShowWindow || p->hParent);
        m.window = window;
        w->lazy =
            libraryLazyEngines() && (!window || (p->dwFlags & kConvFlagWindowOnFirstPicture) != 0);
        w->gpuRequest = libraryGpuRequest();
        w->pbo = m.pbo;
        w->flags = m.flags;
        w->win = m.winCopy();
        w->hInstance = p->hInstance;
        w->width = p->iWidth;
        w->height = p->iHeight;
        if (m.shareLists && m.shareLists != this && m.shareLists->impl_)
            w->share = m.shareLists->impl_->worker;
        m.worker = w;
        if (!m.thread.start(
                [w](hx::Event& stop) {
                    w->body(stop);
                    w->bodyEnded();
                },
                "PixmillGpu", hx::Thread::LateBody::Detach)) {
            m.worker.reset();
            result = -1;
        } else if (!early && !w->lazy) {
            // The worker reports when its engine is set up, well or badly;
            // an engine still starting after the wait answers -2 until ready.
            const uint32_t waitMs =
                (m.flags & kConvFlagMaster) ? g_masterWaitMs.load() : kInitWaitMs;
            w->initEvent.wait(waitMs);
        }
    }
    m.setUp = 1;
    return result;
}

int CPixmill::Img_InitConverter(int, int, void*, int, int, int, int) {
    return -1;
}

int CPixmill::isGpuEnabled() const {
    if (impl_->ready()) return 1;
    // An engine not asked for yet is there to be had once the probe said so.
    const std::shared_ptr<Worker> w = impl_->worker;
    return w && w->lazy && !w->initEvent.isSet() && libraryGpuAnswerNow() == 1 ? 1 : 0;
}

bool CPixmill::WaitGpuReady(uint32_t timeoutMs) const {
    const std::shared_ptr<Worker> w = impl_->worker;
    if (!w) return false;
    w->go.set();
    w->initEvent.wait(timeoutMs);
    return w->ready.load() != 0;
}

bool CPixmill::EngineNotAskedYet() const {
    const std::shared_ptr<Worker> w = impl_->worker;
    return w && w->lazy && !w->go.isSet();
}

int CPixmill::userValue() const {
    return impl_->userValue;
}

int CPixmill::SetShareListsInstance(CPixmill* master) {
    impl_->shareLists = master;
    return 0;
}

int CPixmill::Win_SetRenderParams(const RenderToWinParams* p) {
    if (!p) return -1;
    std::lock_guard<std::mutex> g(impl_->winMutex);
    impl_->win = *p;
    return 0;
}

int CPixmill::GetTestMsg(char* buffer, int length) {
    Worker* w = impl_->worker.get();
    if (!w) return -1;
    std::lock_guard<std::mutex> g(w->engineMutex);
    if (!w->engine) return -1;
    w->engine->GetTestMsg(buffer, length);
    return 0;
}

int CPixmill::GetRendererName(char* buffer, int length) const {
    const std::shared_ptr<Worker> w = impl_->worker;
    if (!w || !w->ready.load()) return -1;
    if (buffer && length > 0)
        std::snprintf(buffer, static_cast<size_t>(length), "%s", w->renderer.c_str());
    return 0;
}

bool CPixmill::IsSoftwareRenderer(const char* name) {
    if (!name) return false;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* soft :
         {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
        if (lower.find(soft) != std::string::npos) return true;
    return false;
}

int CPixmill::GetErrMsg(char* buffer, int length) {
    Worker* w = impl_->worker.get();
    if (!w) return -1;
    std::lock_guard<std::mutex> g(w->engineMutex);
    if (!w->engine) return -1;
    w->engine->GetErrMsg(buffer, length);
    return 0;
}

int CPixmill::MakeTest(int n) {
    return int(
        impl_->post([n](CShadewright& e) -> long { return e.MakeTest(n); }, kSelfTestWaitMs));
}

// ---- effects on one source ----
// The worker calls the engine only with a destination; without one the
// operation did nothing and says so (-1).
#define PIXMILL_ONE_SOURCE(Name, EngineOp, Params)                                                 \
    int CPixmill::Name(GpuCpuBuffer* src, int a, int, GpuCpuBuffer* dst, const void* params) {     \
        if (!impl_->up()) return kNotReady;                                                        \
        if (!dst) return -1;                                                                       \
        return int(impl_->post([src, a, dst, rec = Rec<Params>(params)](CShadewright& e) mutable   \
                               -> long { return e.EngineOp(src, a, dst, rec.get()); }));           \
    }

PIXMILL_ONE_SOURCE(GPU_SetAlphaARGB, GPU_SetAlphaARGB, SetAlphaParams)
PIXMILL_ONE_SOURCE(GPU_ProcAmpYUV, GPU_ProcAmpRGB, ProcAmpParams)
PIXMILL_ONE_SOURCE(GPU_BrightContr, GPU_BrightContrRGB, BrightContrParams)
PIXMILL_ONE_SOURCE(GPU_BorderCropARGB, GPU_BorderCropARGB, BorderCropParams)
PIXMILL_ONE_SOURCE(GPU_ColorCorrectionRGB, GPU_ColorCorrectionRGB, ColorCorrectionParams)
PIXMILL_ONE_SOURCE(GPU_SwapXY, GPU_SwapXY, SwapXYParams)
PIXMILL_ONE_SOURCE(GPU_OldMovie, GPU_OldMovie, OldMovieParams)
PIXMILL_ONE_SOURCE(GPU_HalfTone, GPU_HalfTone, HalfToneParams)
PIXMILL_ONE_SOURCE(GPU_Contour, GPU_MatEffect, MatEffectParams)
PIXMILL_ONE_SOURCE(GPU_Sharpen, GPU_MatEffect, MatEffectParams)
PIXMILL_ONE_SOURCE(GPU_Smooth, GPU_MatEffect, MatEffectParams)
PIXMILL_ONE_SOURCE(GPU_Shadow, GPU_Shadow, ShadowParams)
PIXMILL_ONE_SOURCE(GPU_Blur, GPU_Blur, BlurParams)
PIXMILL_ONE_SOURCE(GPU_ChromaKey, GPU_ChromaKey, ChromaKeyParams)
PIXMILL_ONE_SOURCE(GPU_Mosaic, GPU_Mosaic, MosaicParams)
PIXMILL_ONE_SOURCE(GPU_HueShift, GPU_HueShift, HueShiftParams)
PIXMILL_ONE_SOURCE(GPU_ColorTemp, GPU_ColorTemp, ColorTempParams)
PIXMILL_ONE_SOURCE(GPU_Vignette, GPU_Vignette, VignetteParams)
PIXMILL_ONE_SOURCE(GPU_Blear, GPU_Blear, BlearParams)
PIXMILL_ONE_SOURCE(GPU_LumaKey, GPU_LumaKey, LumaKeyParams)
PIXMILL_ONE_SOURCE(GPU_Beauty, GPU_Beauty, BeautyParams)
PIXMILL_ONE_SOURCE(GPU_LumaSet, GPU_LumaSet, LumaSetParams)
#undef PIXMILL_ONE_SOURCE

int CPixmill::GPU_Invert(GpuCpuBuffer* src, int a, int, GpuCpuBuffer* dst, int flags) {
    if (!impl_->up()) return kNotReady;
    if (!dst) return -1;
    return int(
        impl_->post([=](CShadewright& e) -> long { return e.GPU_Invert(src, a, dst, flags); }));
}

int CPixmill::GPU_ConvertAndScale(GpuCpuBuffer* src, int a, GpuCpuBuffer* dst, void* params) {
    if (!impl_->up()) return kNotReady;
    if (!dst) return -1;
    // The engine writes the source-format fields back into the record: run
    // on a copy and hand the copy back once the command has finished.
    auto rec = std::make_shared<Rec<ConvertAndScaleParams>>(params);
    const long r = impl_->post([src, a, dst, rec](CShadewright& e) -> long {
        return e.GPU_ConvertAndScale(src, a, dst, rec->get());
    });
    if (r != kEFail && r != kNotReady && params)
        std::memcpy(params, &rec->value, sizeof(ConvertAndScaleParams));
    return int(r);
}

#define PIXMILL_TWO_SOURCE(Name, Params)                                                           \
    int CPixmill::Name(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int, GpuCpuBuffer* dst,       \
                       const void* params) {                                                       \
        if (!impl_->up()) return kNotReady;                                                        \
        if (!dst) return -1;                                                                       \
        return int(impl_->post(                                                                    \
            [src, src2, a, dst, rec = Rec<Params>(params)](CShadewright& e) mutable -> long {      \
                return e.Name(src, src2, a, dst, rec.get());                                       \
            }));                                                                                   \
    }
PIXMILL_TWO_SOURCE(GPU_Mask, MaskParams)
PIXMILL_TWO_SOURCE(GPU_Lut, LutParams)
PIXMILL_TWO_SOURCE(GPU_HypMask, HypMaskParams)
#undef PIXMILL_TWO_SOURCE

int CPixmill::GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, int a, int, int c, GpuCpuBuffer* dst,
                                       const void* params) {
    return int(impl_->post(
        [src, a, c, dst, rec = Rec<PerspectiveParams>(params)](CShadewright& e) mutable -> long {
            return e.GPU_PerspectiveCoeffARGB(src, a, c, dst, rec.get());
        }));
}

int CPixmill::GPU_PerspectiveCoeffARGB(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int, int c,
                                       GpuCpuBuffer* dst, const void* params) {
    return int(impl_->post([src, src2, a, c, dst,
                            rec = Rec<PerspectiveParams>(params)](CShadewright& e) mutable -> long {
        if (!src2) return e.GPU_PerspectiveCoeffARGB(src, a, c, dst, rec.get());
        return e.GPU_PerspectiveCoeffARGB(src, src2, a, c, dst, rec.get());
    }));
}

int CPixmill::GPU_PageCurlARGB(GpuCpuBuffer* src, int a, int b, GpuCpuBuffer* dst,
                               const void* params) {
    return int(impl_->post(
        [src, a, b, dst, rec = Rec<PageCurlParams>(params)](CShadewright& e) mutable -> long {
            return e.GPU_PageCurlARGB(src, a, b, dst, rec.get());
        }));
}

int CPixmill::GPU_PageCurlARGB(GpuCpuBuffer* src, GpuCpuBuffer* src2, int a, int b,
                               GpuCpuBuffer* dst, const void* params) {
    return int(impl_->post(
        [src, src2, a, b, dst, rec = Rec<PageCurlParams>(params)](CShadewright& e) mutable -> long {
            if (!src2) return e.GPU_PageCurlARGB(src, a, b, dst, rec.get());
            return e.GPU_PageCurlARGB(src, src2, a, b, dst, rec.get());
        }));
}

int CPixmill::GPU_ConstMixARGB(GpuCpuBuffer* first, GpuCpuBuffer* second, int fieldMode,
                               GpuCpuBuffer* dst, float alpha, int mode) {
    return int(impl_->post([=](CShadewright& e) -> long {
        return e.GPU_ConstMixARGB(first, second, fieldMode, dst, alpha, mode);
    }));
}

int CPixmill::GPU_AlphaWipeARGB(GpuCpuBuffer* first, GpuCpuBuffer* second, GpuCpuBuffer* mask,
                                int fieldMode, GpuCpuBuffer* dst, const void* params, int) {
    return int(impl_->post([first, second, mask, fieldMode, dst,
                            rec = Rec<AlphaWipeParams>(params)](CShadewright& e) mutable -> long {
        return e.GPU_MixAlphaWipeARGB(first, second, mask, fieldMode, dst, rec.get());
    }));
}

// ---- effects whose parameters come as numbers ----
#define PIXMILL_NUMERIC(Name, Params, EngineOp, Build)                                             \
    {                                                                                              \
        if (!impl_->up()) return kNotReady;                                                        \
        if (!dst) return -1;                                                                       \
        Params rec{};                                                                              \
        Build;                                                                                     \
        return int(impl_->post([src, dst, f, rec](CShadewright& e) mutable -> long {               \
            return e.EngineOp(src, f, dst, &rec);                                                  \
        }));                                                                                       \
    }

int CPixmill::GPU_GlowRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, double v1, double v2, double v3,
                            int, int f)
    PIXMILL_NUMERIC(GlowRGB32, GlowParams, GPU_GlowARGB,
                    (rec.fSpread = float(v3), rec.fLevel = float(v1), rec.fBlend = float(v2)));

int CPixmill::GPU_BokehRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, double v1, double, double v3,
                             int, int f)
    PIXMILL_NUMERIC(BokehRGB32, BokehParams, GPU_BokehARGB,
                    (rec.fSize = float(v3), rec.fAmount = float(v1)));

int CPixmill::GPU_CrosshRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, double v1, double, double v3,
                              int, int f)
    PIXMILL_NUMERIC(CrosshRGB32, CrosshParams, GPU_CrosshARGB,
                    (rec.fDensity = float(v1 * 2.0 + 5.0), rec.fLineSize = float(v3 * 0.125)));

int CPixmill::GPU_ActBackRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, int type, double v1, double v2,
                               double, int, int f)
    PIXMILL_NUMERIC(ActBackRGB32, ActBackParams, GPU_ActBackARGB,
                    (rec.iType = type, rec.dTime1 = v1, rec.dTime2 = f ? v2 : v1));

int CPixmill::GPU_InstagramRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, int type, double v1, double,
                                 int, int f)
    PIXMILL_NUMERIC(InstagramRGB32, InstagramParams, GPU_InstagramARGB,
                    (rec.iLook = type, rec.dTime = v1));

int CPixmill::GPU_FishEyeRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, float v0, double v1, double,
                               int, int f)
    PIXMILL_NUMERIC(FishEyeRGB32, FishEyeParams, GPU_FishEyeARGB,
                    (rec.fAmount = v0, rec.dTime = v1));

int CPixmill::GPU_DebandRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, float v0, double v1, double,
                              int, int f)
    PIXMILL_NUMERIC(DebandRGB32, DebandParams, GPU_DebandARGB, (rec.fAmount = v0, rec.dTime = v1));

int CPixmill::GPU_DenoiseRGB32(GpuCpuBuffer* src, GpuCpuBuffer* dst, float v0, double v1, double,
                               int, int f)
    PIXMILL_NUMERIC(DenoiseRGB32, DenoiseParams, GPU_DenoiseARGB,
                    (rec.fAmount = v0, rec.dTime = v1));
#undef PIXMILL_NUMERIC

// ---- layer mixer ----
// Each posts a copy of the caller's record.
int CPixmill::Mix_InitMixerLayers(MixLayersData* data, int fieldMode) {
    if (!data) return -1;
    return int(impl_->post([rec = *data, fieldMode](CShadewright& e) mutable -> long {
        return e.Mix_InitMixerLayers(&rec, fieldMode);
    }));
}

int CPixmill::Mix_BeginMixLayer(MixLayersData* data, int fieldMode) {
    if (!data) return -1;
    return int(impl_->post([rec = *data, fieldMode](CShadewright& e) mutable -> long {
        return e.Mix_BeginMixLayer(&rec, fieldMode);
    }));
}

#define PIXMILL_MIX1(Name)                                                                         \
    int CPixmill::Name(MixLayersData* data) {                                                      \
        if (!data) return -1;                                                                      \
        return int(                                                                                \
            impl_->post([rec = *data](CShadewright& e) mutable -> long { return e.Name(&rec); })); \
    }
PIXMILL_MIX1(Mix_AddMixLayer);
PIXMILL_MIX1(Mix_GetMixLayer);
PIXMILL_MIX1(Mix_AddTcLayer);
PIXMILL_MIX1(Mix_EndMixLayer);
PIXMILL_MIX1(Mix_EndMixTransition);
#undef PIXMILL_MIX1

int CPixmill::Mix_ReleaseMixerLayers(MixLayersData* data) {
    if (!data) return -1;
    // An engine never asked for holds no layers: releasing them sets none up.
    const std::shared_ptr<Worker> w = impl_->worker;
    if (w && w->lazy && !w->go.isSet()) return 0;
    return int(impl_->post(
        [rec = *data](CShadewright& e) mutable -> long { return e.Mix_ReleaseMixerLayers(&rec); }));
}

int CPixmill::Mix_MultiLayer(MixLayersData* data) {
    if (!data) return -1;
    return int(impl_->post([](CShadewright&) -> long { return -1; }));
}

int CPixmill::Mix_LastFrameToBuff(GpuCpuBuffer* buffer) {
    if (!impl_->up()) return kNotReady;
    if (!buffer) return -1;
    MixLayersData rec;  // all zero but the scale (1, 1) and offset (0, 0)
    rec.pMixTarget = buffer;
    return int(impl_->post(
        [rec](CShadewright& e) mutable -> long { return e.Mix_LastFrameToBuff(&rec); }));
}

// ---- output window ----
namespace {
// Whether the picture shows nothing: all zero (black), with no guides to
// draw over it. Until its first picture of something a window set up on its
// first picture shows its user's black background (the letterbox bars the
// engine would draw beside the black come with that first picture).
bool looksLikeBackground(const RenderToWinParams& win, const uint8_t* pixels, int width,
                         int height) {
    if (win.iSafeAreas) return false;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // Compared a word at a time; the first lit pixel ends it.
    const uint8_t* p = pixels;
    const uint8_t* end = pixels + bytes;
    for (; p + sizeof(uint64_t) <= end; p += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word) return false;
    }
    for (; p < end; ++p)
        if (*p) return false;
    return true;
}
}  // namespace

// A picture given while the engine is still being set up is kept by the
// worker and drawn once it is ready; the answer stays "not ready" (it was not
// drawn yet).
int CPixmill::Win_UpdateFromBuffer(void* frame) {
    const bool up = impl_->window ? impl_->upWithoutWait() : impl_->up();
    RenderToWinParams rec;
    {
        std::lock_guard<std::mutex> g(impl_->winMutex);
        impl_->win.pFrame = static_cast<GpuTarget*>(frame);
        rec = impl_->win;
    }
    if (!up) {
        if (const std::shared_ptr<Worker> w = impl_->worker;
            w && w->holdPicture(rec, static_cast<const GpuTarget*>(frame), nullptr, 0, 0))
            return kNotReady;
        if (!impl_->up()) return kNotReady;
    }
    // The worker runs the command while its thread holds it.
    Worker* w = impl_->worker.get();
    return int(impl_->post([rec, w](CShadewright& e) mutable -> long {
        const long r = e.GPU_RenderToWin(&rec);
        ++w->windowPictures;
        return r;
    }));
}

int CPixmill::Win_UpdateFromPixels(const uint8_t* pixels, int width, int height) {
    if (!impl_->worker) return kNotReady;
    if (!pixels || width <= 0 || height <= 0) return -1;
    RenderToWinParams rec;
    {
        std::lock_guard<std::mutex> g(impl_->winMutex);
        impl_->win.pFrame = nullptr;
        rec = impl_->win;
    }
    // A window set up on its first picture shows its user's black background
    // until then: a picture of nothing (the cleared mix of an empty show,
    // parked at start) sets nothing up and loads no driver.
    if ((impl_->flags & kConvFlagWindowOnFirstPicture) && EngineNotAskedYet() &&
        looksLikeBackground(rec, pixels, width, height))
        return kNotReady;
    const bool up = impl_->window ? impl_->upWithoutWait() : impl_->up();
    if (!up) {
        if (impl_->worker->holdPicture(rec, nullptr, pixels, width, height)) return kNotReady;
        if (!impl_->up()) return kNotReady;
    }
    // The post waits for the draw (or withdraws it), so the pixels are read
    // while the caller still holds them.
    Worker* w = impl_->worker.get();
    return int(impl_->post([rec, pixels, width, height, w](CShadewright& e) mutable -> long {
        const long r = e.GPU_RenderPixelsToWin(&rec, pixels, width, height);
        ++w->windowPictures;
        return r;
    }));
}

int CPixmill::Win_ChangeWindowSize(int width, int height) {
    RenderToWinParams rec;
    {
        std::lock_guard<std::mutex> g(impl_->winMutex);
        impl_->win.iWidth = width;
        impl_->win.iHeight = height;
        rec = impl_->win;
    }
    const std::shared_ptr<Worker> w = impl_->worker;
    if (!w) return kNotReady;
    {
        // An engine not set up yet (waiting for the GPU probe, or starting)
        // takes the size when it is; dropped, the window would keep the size
        // it had when the instance was made.
        std::lock_guard<std::mutex> g(w->sizeMutex);
        if (!w->ready.load()) {
            w->sizeHeld = true;
            w->heldWidth = width;
            w->heldHeight = height;
            return kNotReady;
        }
    }
    return int(
        impl_->post([rec](CShadewright& e) mutable -> long { return e.GPU_ChangeWinSize(&rec); }));
}

int CPixmill::Win_FboToBuff(void* frame, GpuCpuBuffer* dst) {
    if (!impl_->up()) return kNotReady;
    RenderToWinParams rec;
    {
        std::lock_guard<std::mutex> g(impl_->winMutex);
        impl_->win.pFrame = static_cast<GpuTarget*>(frame);
        rec = impl_->win;
    }
    return int(impl_->post(
        [rec, dst](CShadewright& e) mutable -> long { return e.GPU_FboToBuff(&rec, dst); }));
}

int CPixmill::Win_SetWindowMode(float aspectX, float aspectY, int fieldMode, int fieldChoice,
                                int topmost) {
    std::lock_guard<std::mutex> g(impl_->winMutex);
    impl_->win.fAspectX = aspectX;
    impl_->win.fAspectY = aspectY;
    impl_->win.iFieldMode = fieldMode;
    impl_->win.iFieldChoice = fieldChoice;
    impl_->win.iTopmost = topmost;
    return 0;
}

int CPixmill::Win_SetSafeArea(int mode) {
    std::lock_guard<std::mutex> g(impl_->winMutex);
    impl_->win.iSafeAreas = mode;
    return 0;
}

int CPixmill::Win_SetForceAlpha(int on) {
    std::lock_guard<std::mutex> g(impl_->winMutex);
    impl_->win.iForceAlpha = on;
    return 0;
}

int CPixmill::Win_SetTimecode(int a, int b, int c, int d, int64_t e, int64_t f) {
    std::lock_guard<std::mutex> g(impl_->winMutex);
    impl_->win.iTcValues[0] = a;
    impl_->win.iTcValues[1] = b;
    impl_->win.iTcValues[2] = c;
    impl_->win.iTcValues[3] = d;
    impl_->win.iTcTimes[0] = f;
    impl_->win.iTcTimes[1] = e;
    return 0;
}

// ---- CPU operations that forward to the conversion and resize code ----
HRESULT CPixmill::Img_Convert2(const uint8_t* src, uint8_t* dst, const tagPicProps* sp,
                               const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect,
                               bool, uint8_t* scratch) {
    // The source is only ever read, so keep-source needs no copy.
    return convertPicture(src, dst, sp, dp, srcRect, dstRect, scratch);
}

namespace {
// The weight Img_DissolveARGB gives b for a progress within 0..1; false for
// any other progress.
bool dissolveWeight(float progress, int& weight) {
    if (!std::isfinite(progress) || progress < 0.f || progress > 1.f) return false;
    weight = int(std::lround(progress * 256.f));
    return true;
}
}  // namespace

HRESULT CPixmill::Img_ConvertDissolve2(const uint8_t* srcA, const uint8_t* srcB, float progress,
                                       uint8_t* dst, const tagPicProps* sp, const tagPicProps* dp,
                                       const RECT* srcRect, const RECT* dstRect) {
    int weight = 0;
    if (!srcB || !dissolveWeight(progress, weight)) return kEInvalidArg;
    return convertPicture(srcA, dst, sp, dp, srcRect, dstRect, nullptr, srcB, weight);
}

// The conversion refuses planes for anything but a 4:2:0 source.
HRESULT CPixmill::Img_ConvertPlanes2(const tagPlanes420* src, uint8_t* dst, const tagPicProps* sp,
                                     const tagPicProps* dp, const RECT* srcRect,
                                     const RECT* dstRect) {
    if (!src) return kEInvalidArg;
    return convertPicture(nullptr, dst, sp, dp, srcRect, dstRect, nullptr, nullptr, 0, src);
}

HRESULT CPixmill::Img_ConvertPlanesToShow2(const tagPlanes420* src, uint8_t* dst,
                                           const tagPicProps* sp, const tagPicProps* dp,
                                           const RECT* srcRect, const RECT* dstRect) {
    if (!src) return kEInvalidArg;
    return convertPicture(nullptr, dst, sp, dp, srcRect, dstRect, nullptr, nullptr, 0, src, nullptr,
                          true);
}

HRESULT CPixmill::Img_ConvertDissolvePlanes2(const tagPlanes420* srcA, const tagPlanes420* srcB,
                                             float progress, uint8_t* dst, const tagPicProps* sp,
                                             const tagPicProps* dp, const RECT* srcRect,
                                             const RECT* dstRect) {
    int weight = 0;
    if (!srcA || !srcB || !dissolveWeight(progress, weight)) return kEInvalidArg;
    return convertPicture(nullptr, dst, sp, dp, srcRect, dstRect, nullptr, nullptr, weight, srcA,
                          srcB);
}

HRESULT CPixmill::Img_Resize(const uint8_t* src, uint8_t* dst, const tagPicProps* sp,
                             const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect,
                             int quality, uint8_t* scratch, int) {
    return resizePicture(src, dst, sp, dp, srcRect, dstRect, quality, scratch);
}

HRESULT CPixmill::Img_ResizeARGB(const uint8_t* src, uint8_t* dst, const tagPicProps* sp,
                                 const tagPicProps* dp, const RECT* srcRect, const RECT* dstRect,
                                 int fieldMode, int) {
    return resizeArgb(src, dst, sp, dp, srcRect, dstRect, fieldMode);
}

struct PixmillAccess {
    static CPixmill::Impl& impl(CPixmill& c) { return *c.impl_; }
};

namespace pixmill {
void forgetHeldPicture(CPixmill& instance) {
    if (const std::shared_ptr<Worker> w = PixmillAccess::impl(instance).worker)
        w->forgetHeldPicture();
}

void endWindowEngine(CPixmill& instance) {
    CPixmill::Impl& m = PixmillAccess::impl(instance);
    if (!m.window || !m.worker || !m.thread.running()) return;
    // The worker's end deletes the engine with its surface and window; a
    // set-up under way ends first. The instance stays, answering not ready.
    if (!m.thread.stop(kWindowStopWaitMs)) m.worker->letGoRunning();
}

int withdrawSetUps(uint32_t waitMs) {
    SetUpGate& g = setUpGate();
    std::unique_lock<std::mutex> lock(g.mutex);
    g.withdrawn = true;
    g.ended.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return g.running == 0; });
    return g.running;
}

void reopenSetUps() {
    SetUpGate& g = setUpGate();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.withdrawn = false;
}
}  // namespace pixmill

namespace pixmill::testing {
PIXMILL_API void setShareSetUpHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_shareSetUpHook = std::move(hook);
}

PIXMILL_API void setMasterSetUpHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_masterSetUpHook = std::move(hook);
}

PIXMILL_API void setMasterWaitMs(uint32_t ms) {
    g_masterWaitMs = ms ? ms : kMasterInitWaitMs;
}

PIXMILL_API int masterWaitsRunOut() {
    return g_masterWaitsRunOut.load();
}

PIXMILL_API long postJob(CPixmill& instance, std::function<long()> job, uint32_t waitMs) {
    return PixmillAccess::impl(instance).post(
        [job = std::move(job)](CShadewright&) { return job(); }, waitMs);
}

PIXMILL_API bool engineWindowSize(CPixmill& instance, int* width, int* height) {
    return PixmillAccess::impl(instance).post([width, height](CShadewright& e) -> long {
        if (!e.kernel()) return -1;
        *width = e.kernel()->Params().iWidth;
        *height = e.kernel()->Params().iHeight;
        return 0;
    }) == 0;
}

PIXMILL_API int windowPictures(CPixmill& instance) {
    const std::shared_ptr<Worker> w = PixmillAccess::impl(instance).worker;
    return w ? w->windowPictures.load() : 0;
}

PIXMILL_API int letGoWorkersRunning() {
    LetGoWorkers& all = letGoWorkers();
    std::lock_guard<std::mutex> g(all.mutex);
    return all.running;
}

PIXMILL_API bool probeHeld() {
    return libraryProbeHeld();
}
}  // namespace pixmill::testing
