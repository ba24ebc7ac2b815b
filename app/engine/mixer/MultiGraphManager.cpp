/*
 * Creates playback sources for clips, hands out number handles for them, connects them to the
 * listed mixers and takes both down again. CreateSource picks a class from the maker table by clip
 * kind, opens the source and lists it; later calls find it by handle and hold a shared reference
 * while they use it. ReleaseSource detaches a source from the mixers, unlists it and lets a thread
 * close it, and Release waits for those threads before it drops mixers and sources. The source
 * list, mixer list and close list each have their own lock, which is not held while a source
 * closes or a mixer is called.
 */
#include "app/engine/mixer/MultiGraphManager.h"

#include <malloc.h>
#include <algorithm>
#include <filesystem>
#include <map>

#include "app/engine/sources/AudSubgraph.h"
#include "app/engine/MixSource.h"
#include "app/engine/mixer/MultiGraphMixer.h"
#include "app/engine/sources/EffectSubgraph.h"
#include "app/engine/sources/ExfLayerSubgraph.h"
#include "app/engine/sources/LiveSubgraph.h"
#include "app/engine/sources/TitleSubgraph.h"
#include "app/engine/sources/VidSubgraph.h"
#include "common/model/Component.h"
#include "image-converter/Pixmill.h"
#include "platform/core/Log.h"
#include "platform/core/Thread.h"
#include "platform/dshow/Interfaces.h"

namespace {

// Gives every source class the same creating function, so that the table can hold them side by
// side.
template <class Source>
MixSource* madeAs(const SourceOptions& options) {
    return new Source(options);
}

bool FileExists(const char* path) {
    // The error_code form reports a missing or unreachable path as false instead of throwing.
    std::error_code ec;
    return path && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

MixSourceMakers EngineSourceMakers() {
    return {{kClipAudio, madeAs<AudSubgraph>},        {kClipTitle, madeAs<TitleSubgraph>},
            {kClipGpuEffect, madeAs<EffectSubgraph>}, {kClipEffectLayer, madeAs<ExfLayerSubgraph>},
            {kClipVideo, madeAs<VidSubgraph>},        {kClipImage, madeAs<VidSubgraph>},
            {kClipLive, madeAs<LiveSubgraph>}};
}

MultiGraphManager::MultiGraphManager(SourceOptions options, MixSourceMakers makers)
    : m_options(std::move(options)), m_makers(std::move(makers)) {}

// Returns null for a kind without a maker. The caller owns the bare pointer until Share wraps it.
MixSource* MultiGraphManager::MakeSource(int kind) const {
    auto it = m_makers.find(kind);
    return it != m_makers.end() && it->second ? it->second(m_options) : nullptr;
}

bool MultiGraphManager::HasSourceClass(int kind) const {
    auto it = m_makers.find(kind);
    return it != m_makers.end() && it->second;
}

MultiGraphManager::~MultiGraphManager() {
    // Release waits for the closing threads too, but those that overran its limit went back on the
    // list; the wait below is their second chance.
    Release();
    // Nothing the sources closing in the background use may go before them.
    WaitForCloses(kCloseWaitMs);
    ConverterPoolReleaseUnused();
    ReturnFreedMemory();
}

int MultiGraphManager::Release() {
    try {
        WaitForCloses(kCloseWaitMs);
        // Mixers go first, so none is left to pull from a source that is being closed.
        ReleaseAllMixers();
        ReleaseAllSources();
    } catch (long v) {
        return static_cast<int>(v);
    }
    return 0;
}

// A return of 0 does not prove that a source exists: a null clip and a kind without a class also
// give 0. The handle is written on success and, as kNoSource, when a long is thrown; other
// failures leave it untouched, so callers should preset it.
int MultiGraphManager::CreateSource(const char* path, SourceKey* handleOut, const CComponent* clip,
                                    int videoOff, int audioOff, int exportMode) {
    if (!clip) return 0;
    const CComponentData& h = clip->header;
    const int kind = h.kind;
    const int option = h.reserved911;
    const int fieldSwap = h.fieldOrder;
    const int layerOption = h.reserved916;
    const int clipVideoOff = h.pictureMute;
    const int routing = h.splitChannel;

    bool needsPath = true, checkFile = false;
    switch (kind) {
    case kClipEffectLayer:
    case kClipGpuEffect: needsPath = false; break;
    case kClipLive:
    case kClipTitle: break;
    case kClipAudio:
    case kClipVideo:
    case kClipImage: checkFile = true; break;
    default: return 0;
    }
    // Checked ahead of the path, so a kind this manager cannot make returns 0 even when its path
    // is null.
    if (!HasSourceClass(kind)) return 0;
    if (needsPath && !path) return E_POINTER;

    MixSource* s = nullptr;
    int result = 0;
    try {
        s = MakeSource(kind);
        if (!s) return -1;
        {
            std::lock_guard<std::mutex> g(m_transportMutex);
            // A source made during playback starts in the current transport state; the mutex keeps
            // that state from changing while it is read.
            s->SetTransportState(m_transportState);
        }
        MixSource::OutputFlags& f = s->Flags();
        int openOption = option, openField = fieldSwap;
        switch (kind) {
        case kClipEffectLayer:
            f.clipVideoOff = clipVideoOff;
            f.routing = 0;
            f.videoOff = videoOff;
            f.audioOff = 1;
            openOption = layerOption;
            // An effect layer takes its field order from the main mode, where the other kinds use
            // the clip's own.
            openField = m_mainMode.data.fieldOrder;
            break;
        case kClipLive:
        case kClipTitle:
            f.clipVideoOff = clipVideoOff;
            f.routing = routing;
            f.videoOff = videoOff;
            f.audioOff = audioOff;
            if (kind == kClipLive) openOption = layerOption;
            break;
        // These flags stay as the source's constructor set them, apart from the export mode below.
        case kClipGpuEffect: break;
        case kClipAudio:
            f.audioOff2 = 0;
            f.routing = routing;
            f.videoOff = 1;
            f.audioOff = audioOff;
            s->SetFieldSwap(fieldSwap);
            break;
        default:  // video and still pictures
            f.clipVideoOff = clipVideoOff;
            f.routing = routing;
            f.videoOff = videoOff;
            // Picture sources always have audio off, whatever the caller passed, so the audio
            // mixer passes over them. Sound needs a source of the audio kind.
            f.audioOff = 1;
            s->SetFieldSwap(fieldSwap);
            break;
        }
        f.exportMode = exportMode;
        // The picture and live sources keep their own copies of these.
        if (auto* v = dynamic_cast<VidSubgraph*>(s)) {
            v->SetVideoOff(f.videoOff);
            v->SetExportMode(exportMode);
        } else if (auto* l = dynamic_cast<LiveSubgraph*>(s)) {
            l->SetAudioOff(f.audioOff);
        }
        const CDeviceModeData& m = m_mainMode.data;
        s->m_outWidth = m.width;
        s->m_outHeight = m.height;
        s->m_fieldMode = m.fieldOrder;
        s->m_frameQuantum = m.frameDurationA;
        s->SetFrameQuantum(m.frameDurationA);
        s->m_aspectX = static_cast<float>(m.aspectX);
        s->m_aspectY = static_cast<float>(m.aspectY);
        s->m_pixelFormat = kTagARGB32;
        result = s->Open(path, openOption, openField);
        if (result < 0) {
            // An open that timed out may still be building its graph: the source is left to
            // its worker, so this call ends within the open's own limit.
            MixSource::AbandonFailedOpen(s);
            return -1;
        }
    } catch (long v) {
        MixSource::AbandonFailedOpen(s);
        if (handleOut) *handleOut = kNoSource;
        return static_cast<int>(v);
    }
    // The atomic counter gives simultaneous calls different handles without a lock.
    const SourceKey handle{m_nextHandle.fetch_add(1)};
    if (handleOut) *handleOut = handle;
    {
        CLockGuard g(m_sourceLock, 12);
        // From here on the source is shared, and whoever drops the last reference closes it
        // through Share's deleter.
        m_sources.push_back({Share(s), handle});
    }
    // The source is already listed at this point. A missing file turns the result into -1, yet the
    // handle is valid and still has to be released.
    if (checkFile && !FileExists(path)) return -1;
    return result;
}

int MultiGraphManager::RefreshSourceEffects(const SourceKey* handle, const CComponent* clip) {
    // The shared pointer keeps the source alive through the call even if another thread releases
    // the handle meanwhile. An unknown or null handle is ignored and still returns 0.
    if (auto s = handle ? FindSource(*handle) : nullptr) s->CopyEffects(clip);
    return 0;
}

int MultiGraphManager::RefreshSourceFixtures(const SourceKey* handle, const CComponent* clip) {
    if (auto s = handle ? FindSource(*handle) : nullptr) s->CopyFixtures(clip);
    return 0;
}

int MultiGraphManager::UpdateSourceEffects(SourceKey handle, const CComponent* clip) {
    RefreshSourceEffects(&handle, clip);
    return RefreshSourceFixtures(&handle, clip);
}

int MultiGraphManager::UpdateSourceParams(SourceKey handle, const CComponent* clip) {
    if (auto s = FindSource(handle)) s->SetClipTimes(clip);
    return UpdateSourceEffects(handle, clip);
}

std::shared_ptr<MixSource> MultiGraphManager::Share(MixSource* source) {
    // Whoever lets go of a source last closes it: the close thread normally,
    // or a caller that was still using it when it was released.
    return std::shared_ptr<MixSource>(source, [](MixSource* s) {
        // The deleter runs from a reset or a destructor, where an escaping exception would end the
        // process, so a thrown long stops here.
        try {
            MixSource::CloseAndDelete(s);
        } catch (long) {}
        ReturnFreedMemory();
    });
}

void MultiGraphManager::ReturnFreedMemory() {
    // A source's pictures were allocated on its graph's and its converter's
    // threads, so they sit in those threads' malloc arenas, which keep what
    // is freed for the next allocation there: play after play, the process
    // would keep the largest set of pictures it ever had. The whole free
    // pages go back to the system here, off the output's road.
    malloc_trim(0);
}

std::shared_ptr<MixSource> MultiGraphManager::FindSource(SourceKey handle) {
    // The reference is copied under the lock, so the source cannot be closed between being found
    // and being used.
    CLockGuard g(m_sourceLock, 15);
    for (const Listed& l : m_sources)
        if (l.handle == handle) return l.source;
    return nullptr;
}

SourceKey MultiGraphManager::HandleOf(MixSource* source) {
    CLockGuard g(m_sourceLock, 16);
    // Only addresses are compared, so the argument is never dereferenced and may point to a source
    // that is gone.
    for (const Listed& l : m_sources)
        if (l.source.get() == source) return l.handle;
    return kNoSource;
}

int MultiGraphManager::SourceCount() {
    CLockGuard g(m_sourceLock, 17);
    return static_cast<int>(m_sources.size());
}

int MultiGraphManager::AttachSource(SourceKey handle, const MixerBinding* binding) {
    if (!handle || !binding) return -1;
    const std::shared_ptr<MixSource> s = FindSource(handle);
    if (!s) return 0;
    m_mixerLock.Lock(1);
    const bool listed =
        std::find(m_mixers.begin(), m_mixers.end(), binding->mixer) != m_mixers.end();
    if (listed) {
        // The mixer is called with the lock released, and the lock is taken again afterwards only
        // to balance the Unlock below. An unlisted mixer or source changes nothing and returns 0.
        m_mixerLock.Unlock();
        binding->mixer->AttachToLayer(s.get(), handle, binding->layer);
        m_mixerLock.Lock(111);
    }
    m_mixerLock.Unlock();
    return 0;
}

int MultiGraphManager::DetachSource(SourceKey handle) {
    m_mixerLock.Lock(2);
    // Copy the list: the lock is dropped around each mixer call.
    const std::vector<MultiGraphMixer*> mixers(m_mixers.begin(), m_mixers.end());
    m_mixerLock.Unlock();
    for (MultiGraphMixer* m : mixers) {
        // A mixer may have been closed and deleted since the list was copied, so each is looked up
        // again just before its call.
        if (!FindMixer(m)) continue;
        m->DetachFromLayers(handle);
    }
    return 0;
}

int MultiGraphManager::ReleaseSource(SourceKey handle) {
    // Detaching comes first, so the mixers have let go of the source before its close can begin.
    DetachSource(handle);
    std::shared_ptr<MixSource> s;
    {
        CLockGuard g(m_sourceLock, 0);
        auto it = std::find_if(m_sources.begin(), m_sources.end(),
                               [&](const Listed& l) { return l.handle == handle; });
        if (it == m_sources.end()) return -1;
        // The reference is moved out under the lock but dropped later, so the close does not run
        // with the source list locked. A second release of the same handle finds nothing and
        // returns -1.
        s = std::move(it->source);
        m_sources.erase(it);
    }
    ReapCloses();
    // The close thread takes the manager's reference over: had the caller
    // kept a copy until after the start, a thread that ran first would leave
    // the last reference, and with it the whole close, to the caller.
    auto handedOver = std::make_shared<std::shared_ptr<MixSource>>(std::move(s));
    auto t = std::make_unique<hx::Thread>();
    const bool started = t->start([handedOver](hx::Event&) { handedOver->reset(); }, "SourceClose",
                                  hx::Thread::LateBody::Detach);
    if (!started) {
        // Without a thread to spare it closes here (when this was the last use).
        handedOver->reset();
        return 0;
    }
    CloseStarted(handle);
    std::lock_guard<std::mutex> g(m_closeMutex);
    // The thread is kept so that WaitForCloses can join it and ReapCloses can discard it once it
    // has ended.
    m_closes.push_back(std::move(t));
    return 0;
}

void MultiGraphManager::ReapCloses() {
    // Declared outside the locked scope, so the collected threads are destroyed after the mutex is
    // free.
    std::list<std::unique_ptr<hx::Thread>> done;
    {
        std::lock_guard<std::mutex> g(m_closeMutex);
        for (auto it = m_closes.begin(); it != m_closes.end();) {
            if (!(*it)->running()) {
                done.push_back(std::move(*it));
                it = m_closes.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock (they have ended).
}

bool MultiGraphManager::WaitForCloses(uint32_t ms) {
    std::list<std::unique_ptr<hx::Thread>> closes;
    {
        std::lock_guard<std::mutex> g(m_closeMutex);
        // Taking the whole list at once leaves the mutex free during the joins, so sources can
        // still be released meanwhile.
        closes.swap(m_closes);
    }
    bool all = true;
    for (auto& t : closes) {
        // The limit applies to each thread, not to the whole wait: three stuck closes with a limit
        // of 1000 ms take 3 seconds.
        if (!t->join(ms)) {
            hx::platformLog(hx::kLogWarning, "Source close still running at release");
            all = false;
            // Kept: its thread still runs; the next wait tries again.
            std::lock_guard<std::mutex> g(m_closeMutex);
            m_closes.push_back(std::move(t));
        }
    }
    return all;
}

int MultiGraphManager::PendingCloses() {
    // Ended threads are cleared out first, so only closes that still run are counted.
    ReapCloses();
    std::lock_guard<std::mutex> g(m_closeMutex);
    return static_cast<int>(m_closes.size());
}

int MultiGraphManager::ReleaseAllSources() {
    int result = 0;
    std::vector<Listed> sources;
    {
        CLockGuard g(m_sourceLock, 14);
        // Once swapped out, the sources can no longer be found by handle, and their closing
        // happens without the list's lock.
        sources.swap(m_sources);
    }
    for (Listed& l : sources) {
        DetachSource(l.handle);
        try {
            l.source->Rewind();
        } catch (long v) {
            // An error from one source does not stop the rest from closing; the last one is
            // returned.
            result = static_cast<int>(v);
        }
        // Closes it here, unless a caller still uses it: its last use does.
        l.source.reset();
    }
    return result;
}

MultiGraphMixer* MultiGraphManager::FindMixer(MultiGraphMixer* mixer) {
    CLockGuard g(m_mixerLock, 3);
    // Only the address is compared, so it can be asked about a mixer that has already been
    // deleted.
    return std::find(m_mixers.begin(), m_mixers.end(), mixer) != m_mixers.end() ? mixer : nullptr;
}

// The manager takes ownership: ReleaseAllMixers deletes every listed mixer, so it must come from
// new. Adding the same one twice keeps a single entry and returns 0, which prevents a double
// delete.
int MultiGraphManager::AddMixer(MultiGraphMixer* mixer) {
    if (!mixer) return -1;
    if (FindMixer(mixer)) return 0;
    CLockGuard g(m_mixerLock, 4);
    m_mixers.push_back(mixer);
    return 0;
}

int MultiGraphManager::ReleaseAllMixers() {
    int result = 0;
    m_mixerLock.Lock(6);
    while (!m_mixers.empty()) {
        MultiGraphMixer* m = m_mixers.front();
        // Unlisted before the lock is released, so FindMixer stops vouching for the mixer before
        // it is closed and deleted. The loop then reads the front again, as the list may have
        // changed meanwhile.
        m_mixers.remove(m);
        m_mixerLock.Unlock();
        try {
            m->Close();
            delete m;
        } catch (long v) {
            result = static_cast<int>(v);
        }
        m_mixerLock.Lock(600);
    }
    m_mixerLock.Unlock();
    return result;
}

int MultiGraphManager::GetSourceChannelPeak(SourceKey handle, int channel, int* level, int* over) {
    const std::shared_ptr<MixSource> s = FindSource(handle);
    // An unknown handle and a failed reading both zero the outputs, so a meter shows silence
    // rather than its last value.
    if (!s || s->GetChannelPeak(channel, level, over) < 0) {
        if (level) *level = 0;
        if (over) *over = 0;
        return -1;
    }
    return 0;
}
