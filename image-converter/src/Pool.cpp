// Library set-up, GPU probe and the process-wide instance pool.
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "gpu-effects/Shadewright.h"
#include "image-converter/Pixmill.h"
#include "image-converter/src/Library.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "platform/gl/GlContext.h"

using namespace pixmill;

namespace {

struct PoolSlot {
    int iInUse = 0;
    CPixmill* pInstance = nullptr;
};

struct Library {
    std::mutex lock;  // slot table, counts, master
    std::atomic<int> initialised{0};
    std::atomic<int> gpuRequest{0};
    std::atomic<int> gpuAnswer{0};
    // Every GL the process could open draws on the CPU (read at start from
    // the device nodes, no driver loaded): the probe loads no driver either,
    // and each instance sets its engine up on its first GPU command, so a
    // process that composes on the CPU never maps the software GL at all.
    std::atomic<int> softwareGl{0};
    std::atomic<int> softwareGlOverride{-1};  // tests: -1 read the machine
    std::array<PoolSlot, kMaxPoolInstances + 1> slots{};
    std::atomic<int> count{0};
    int reserved = 0;  // slots promised to GetConvInstance calls still building
    CPixmill* master = nullptr;
    int sharing = 1;  // cleared by ReleaseConverterLib until the library is started again
    // The GPU probe loads the graphics driver, which is the slowest step of a
    // program's start: it runs beside the caller, and the first reader of
    // its answer waits for it. Loading the driver holds the dynamic loader's
    // lock, which every new thread and every library load of the process
    // needs, so a program may hold the probe back until its own start is
    // over (InitConverterLibDeferred); a reader of the answer lets it go.
    hx::Thread probe;
    hx::Event probed{true, true};  // manual reset; set while no probe runs or waits
    hx::Event probeGo{true, true};  // manual reset; set once the probe may load the driver
    std::mutex gateLock;  // orders a reader's release of the probe after a new start
};

Library& lib() {
    static Library* l = new Library;  // lives to process end; instances may outlive statics
    return *l;
}

void destroy(CPixmill* p) {
    try {
        delete p;
    } catch (...) {}
}

// The GPU answer once the probe started by InitConverterLib has given it; a
// probe still held back is let go first. (Not under the pool lock: the
// master is made, and waits here, while the pool lock is held.)
int awaitGpuAnswer() {
    Library& l = lib();
    {
        std::lock_guard<std::mutex> g(l.gateLock);
        l.probeGo.set();
        if (l.probed.isSet()) return l.gpuAnswer.load();
    }
    l.probed.wait();
    return l.gpuAnswer.load();
}

int initLibrary(int gpuRequest, bool holdProbe) {
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    // A second call while initialised leaves the live pool alone.
    if (l.initialised.load()) return 0;
    l.gpuRequest = gpuRequest;
    // Started again after a release, the library is as it was at load: the
    // instances of this start share the lists of this start's master. (A
    // second program start in one process would otherwise draw its output
    // windows from textures they cannot see: black.) The table is left as it
    // is: a release emptied it, and instances handed out before the start
    // stay listed, so the next release still frees them.
    l.sharing = 1;
    l.gpuAnswer = 0;
    pixmill::reopenSetUps();
    const int forced = l.softwareGlOverride.load();
    const bool software = forced >= 0 ? forced != 0 : hx::gl::softwareOnly();
    l.softwareGl = software ? 1 : 0;
    l.probe.join();  // a probe of an earlier, released library
    {
        std::lock_guard<std::mutex> gate(l.gateLock);
        if (holdProbe)
            l.probeGo.reset();
        else
            l.probeGo.set();
        l.probed.reset();
    }
    const bool started = l.probe.start(
        [&l, gpuRequest, software](hx::Event& stop) {
            // Withdrawn (the library was released before anyone let it go):
            // no driver is loaded. Once let go it runs, release or not.
            hx::waitAny({&stop, &l.probeGo}, hx::kInfinite);
            if (!l.probeGo.isSet()) {
                l.probed.set();
                return;
            }
            int answer = 0;

            if (software) {
                answer = gpuRequest && hx::gl::displayOffered() ? 1 : 0;
            } else {
                try {
                    CShadewright probe(gpuRequest);
                    answer = probe.isGpuEnabled();
                } catch (...) {
                    answer = 0;
                }
            }
            l.gpuAnswer = answer;

            l.probed.set();
        },
        "pixmill-probe");
    if (!started) l.probed.set();  // no thread: the answer stays "no GPU"
    l.initialised = 1;
    return 0;
}

}  // namespace

namespace pixmill {
bool libraryInitialised() {
    return lib().initialised.load() != 0;
}
int libraryGpuRequest() {
    return lib().gpuRequest.load();
}
int libraryGpuAnswer() {
    return awaitGpuAnswer();
}
bool libraryProbeHeld() {
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.gateLock);
    return !l.probeGo.isSet();
}
bool libraryLazyEngines() {
    return lib().softwareGl.load() != 0;
}
int libraryGpuAnswerNow() {
    Library& l = lib();
    return l.probed.isSet() ? l.gpuAnswer.load() : 0;
}
int libraryAwaitGpuAnswer(hx::Event& stop) {
    Library& l = lib();
    if (hx::waitAny({&stop, &l.probed}, hx::kInfinite) != 1) return -1;
    return l.gpuAnswer.load();
}
}  // namespace pixmill

extern "C" PIXMILL_API int InitConverterLib(int gpuRequest) {
    return initLibrary(gpuRequest, false);
}

extern "C" PIXMILL_API int InitConverterLibDeferred(int gpuRequest) {
    return initLibrary(gpuRequest, true);
}

extern "C" PIXMILL_API int StartConverterGpuProbe() {
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.gateLock);
    l.probeGo.set();
    return 0;
}

extern "C" PIXMILL_API int WithdrawConverterSetUps(uint32_t waitMs) {
    Library& l = lib();
    {
        // A probe still held back is withdrawn too: nothing is left to answer.
        std::lock_guard<std::mutex> gate(l.gateLock);
        if (!l.probeGo.isSet()) l.probe.stopEvent().set();
    }
    return pixmill::withdrawSetUps(waitMs);
}

extern "C" PIXMILL_API int IsConverterGpuEnabled() {
    return awaitGpuAnswer();
}

extern "C" PIXMILL_API int IsConverterSoftwareGl() {
    return lib().softwareGl.load();
}

extern "C" PIXMILL_API CPixmill* GetConvInstance(const ConvInstanceParams* params) {
    if (!params) return nullptr;
    Library& l = lib();
    CPixmill* master = nullptr;
    {
        std::lock_guard<std::mutex> g(l.lock);
        // The master is only made for an initialised library: made earlier it
        // could never start its worker, and later instances would share
        // with an engine that does not exist.
        if (!l.master && l.initialised.load()) {
            ConvInstanceParams mp = *params;
            mp.dwFlags = kConvFlagMaster;
            mp.iShowWindow = 0;
            auto* m = new CPixmill;
            m->Img_InitConverter(&mp);
            l.master = m;
        }
        // Reserve the slot at the limit test, so concurrent callers cannot
        // together put more than the limit into the table.
        if (l.count.load() + l.reserved >= kMaxPoolInstances) return nullptr;
        ++l.reserved;
        if (l.sharing) master = l.master;
    }
    CPixmill* p = nullptr;
    try {
        p = new CPixmill;
        if (master) p->SetShareListsInstance(master);
        p->Img_InitConverter(params);
    } catch (...) {
        delete p;
        p = nullptr;
    }
    std::lock_guard<std::mutex> g(l.lock);
    --l.reserved;
    if (!p) return nullptr;
    const int n = l.count.load();
    l.slots[size_t(n)] = PoolSlot{1, p};
    l.count = n + 1;
    return p;
}

extern "C" PIXMILL_API int ReleaseConvInstance(CPixmill* instance) {
    if (!instance) return 0;
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    const int n = l.count.load();
    for (int i = 0; i < n; ++i) {
        if (l.slots[size_t(i)].pInstance == instance) {
            // Its window is nobody's now: a picture given while its engine
            // was still being set up is not drawn once it is, and an engine
            // drawing into its user's window ends before the user can take
            // that window down (under the lock: no release of the unused
            // frees the instance meanwhile).
            pixmill::forgetHeldPicture(*instance);
            pixmill::endWindowEngine(*instance);
            l.slots[size_t(i)].iInUse = 0;
            break;
        }
    }
    return 0;
}

extern "C" PIXMILL_API int ConverterPoolReleaseUnused() {
    Library& l = lib();
    for (int pass = 0; pass < kMaxPoolInstances; ++pass) {
        CPixmill* victim = nullptr;
        {
            std::lock_guard<std::mutex> g(l.lock);
            // The first pass spares slot 0 while instances share lists with
            // the master: it is kept when it is the only free one.
            const int start = (pass == 0 && l.sharing) ? 1 : 0;
            const int n = l.count.load();
            int found = -1;
            for (int i = start; i < n; ++i) {
                if (l.slots[size_t(i)].pInstance && l.slots[size_t(i)].iInUse == 0) {
                    found = i;
                    break;
                }
            }
            if (found < 0) return 0;
            victim = l.slots[size_t(found)].pInstance;
            for (int i = found; i < n; ++i) l.slots[size_t(i)] = l.slots[size_t(i) + 1];
            l.slots[size_t(n)] = PoolSlot{};
            l.count = n - 1;
        }
        destroy(victim);
    }
    return 0;
}

extern "C" PIXMILL_API int ReleaseConverterLib() {
    Library& l = lib();
    std::vector<CPixmill*> doomed;
    {
        std::lock_guard<std::mutex> g(l.lock);
        if (!l.initialised.load()) return 0;
        // A probe still held back is withdrawn; one under way ends first (its
        // engine goes before the library does).
        l.probe.stopEvent().set();
        l.probed.wait();
        const int n = l.count.load();
        for (int i = 0; i < n; ++i)
            if (l.slots[size_t(i)].pInstance) doomed.push_back(l.slots[size_t(i)].pInstance);
        if (l.master) doomed.push_back(l.master);  // after the instances sharing with it
        l.master = nullptr;
        l.count = 0;
        l.sharing = 0;
        l.slots.fill(PoolSlot{});
        l.initialised = 0;
    }
    for (CPixmill* p : doomed) destroy(p);
    return 0;
}

extern "C" PIXMILL_API int GetCurNumInstances() {
    return lib().count.load();
}

extern "C" PIXMILL_API int GetCurInUseInstances() {
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    int inUse = 0;
    for (int i = 0; i < l.count.load(); ++i)
        if (l.slots[size_t(i)].iInUse) ++inUse;
    return inUse;
}

#include "image-converter/src/TestHooks.h"

namespace pixmill::testing {
PIXMILL_API void setSoftwareGl(int software) {
    lib().softwareGlOverride = software;
}

PIXMILL_API int pooledGpuReadyInstances() {
    Library& l = lib();
    std::lock_guard<std::mutex> g(l.lock);
    int ready = 0;
    for (int i = 0; i < l.count.load(); ++i)
        if (l.slots[size_t(i)].iInUse && l.slots[size_t(i)].pInstance->isGpuEnabled()) ++ready;
    return ready;
}
}  // namespace pixmill::testing
