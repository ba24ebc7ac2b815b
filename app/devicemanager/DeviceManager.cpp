/*
 * Loads device and export plug-ins from shared libraries, sorts the devices they offer into lists
 * and fixed output slots, and builds, runs and releases their media graphs. Loading fills the
 * lists. The preview and trim pairs then run in the mode handed to them, while each live slot
 * picks its video device from the input list and looks for an audio partner. The devices belong to
 * the loaded plug-ins, so the lists and slots hold borrowed pointers that must be dropped before a
 * library is unloaded. listLock guards the lists, outputLock the output slots and library records,
 * and liveLock the live slots. Where they nest here, the order is liveLock, listLock, outputLock.
 */
#include "app/devicemanager/DeviceManager.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "common/core/ProgramFolders.h"
#include "common/core/Timecode.h"
#include "common/core/TraceLog.h"
#include "common/media/GraphHelpers.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/core/FixedText.h"
#include "platform/dshow/MediaTypes.h"
#include "platform/dshow/Uuids.h"
#include "plugins/framework/PluginExports.h"

namespace {

// A device of both media counts as video and as audio, so it passes this test and the next one.
bool IsVideo(const MixDevice* d) {
    return d->m_mediaKind == kDeviceMediaVideo || d->m_mediaKind == kDeviceMediaAudioVideo;
}
bool IsAudio(const MixDevice* d) {
    return d->m_mediaKind == kDeviceMediaAudio || d->m_mediaKind == kDeviceMediaAudioVideo;
}
// The direction must be input exactly. A device flagged for input and output appears in
// GetInputDevices, which tests a single bit, but is not a candidate here.
bool IsLiveVideoCandidate(const MixDevice* d) {
    return d->m_direction == kDeviceDirectionInput && IsVideo(d) && d->m_role == kDeviceRoleMain;
}

bool Contains(const MixDeviceList& list, const MixDevice* device) {
    for (const MixDevice* d : list)
        if (d == device) return true;
    return false;
}

}  // namespace

// One lock for the whole program, built on the first call. SetupOutputPair hands its address to
// the video device before the graph is built.
CLockObj& SharedOutputLock() {
    static CLockObj lock;
    return lock;
}

DeviceManager::DeviceManager(std::string pluginRoot) : m_pluginRoot(std::move(pluginRoot)) {}

DeviceManager::~DeviceManager() {
    ReleaseAll();
}

std::string DeviceManager::PluginFolder(const char* subFolder) const {
    return hx::plugins::PluginFolder(subFolder, m_pluginRoot);
}

int DeviceManager::Init() {
    if (g_pTrace.load()) AddTrace("DeviceManager initialized...\r\n", 1, 30);
    LoadDevicePlugins();
    LoadExportPlugins();
    return 0;
}

int DeviceManager::LoadDevicePlugins() {
    UnloadDevicePlugins();
    return LoadPlugins("MixDevices", "Device_*.so", false);
}

int DeviceManager::LoadExportPlugins() {
    return LoadExportPlugins("Export_*.so");
}

// The export plug-ins loaded before are unloaded first, so a second call with another pattern
// replaces the set and does not add to it.
int DeviceManager::LoadExportPlugins(const char* pattern) {
    UnloadExportPlugins();
    return LoadPlugins("ExpDevices", pattern, true);
}

// Puts a new device in one place at most: the secondary list, a trim or preview slot, or the
// general list. Only devices whose direction is output exactly can reach a slot. One flagged for
// both directions falls through to the general list.
void DeviceManager::SortDevice(MixDevice* d) {
    // First match wins; a later device that fills a slot replaces the earlier.
    if (d->m_secondary) {
        secondaryDevices.push_back(d);
        return;
    }
    if (d->m_direction == kDeviceDirectionOutput) {
        // These devices enter no list and no slot, so FindDevice does not know them, although
        // their library stays loaded.
        if ((d->m_mediaKind == kDeviceMediaVideo && d->m_role == 3) || d->m_role == 4) return;
        if (d->m_role == kDeviceRoleTrim) {
            CLockGuard g(outputLock, 0);
            if (d->m_mediaKind == kDeviceMediaVideo)
                trimVideo = d;
            else if (d->m_mediaKind == kDeviceMediaAudio)
                trimAudio = d;
            return;
        }
        // Video is tested before audio, so a preview device of both media takes the video slot and
        // leaves previewAudio as it was.
        if (d->m_role != kDeviceRoleMain && IsVideo(d)) {
            CLockGuard g(outputLock, 0);
            previewVideo = d;
            return;
        }
        if (d->m_role != kDeviceRoleMain && IsAudio(d)) {
            CLockGuard g(outputLock, 0);
            previewAudio = d;
            return;
        }
    }
    devices.push_back(d);
}

// The callers unload the old plug-ins first, because clearing the lists here only forgets the
// pointers and frees nothing. listLock is held for the whole load, so the list getters wait until
// the new lists are complete.
int DeviceManager::LoadPlugins(const char* subFolder, const char* pattern, bool exports) {
    const std::string folder = PluginFolder(subFolder);
    std::list<LibraryLoader*>& records = exports ? exportPlugins : devicePlugins;
    CLockGuard lists(listLock, 0);
    if (exports) {
        exportDevices.clear();
    } else {
        devices.clear();
        secondaryDevices.clear();
    }
    // Only the program's own folder, by full path, in sorted order.
    for (const std::string& path : hx::findLibraries(folder, pattern)) {
        MixDeviceList added;
        std::unique_ptr<LibraryLoader> record = hx::plugins::LoadLibrary(path, !exports, &added);
        // A library that yields no record is skipped and the rest are still loaded. The return
        // value stays 0, so the lists are the only sign of what was found.
        if (!record) continue;
        for (MixDevice* d : added) {
            if (exports)
                exportDevices.push_back(d);
            else
                SortDevice(d);
        }
        CLockGuard g(outputLock, 0);
        // Ownership passes from the unique_ptr to the record list. UnloadPlugins deletes the
        // record later.
        records.push_back(record.release());
    }
    return 0;
}

// Each record leaves the list before its library is unloaded, so the list never holds a record
// that is being destroyed. The caller must already have cleared the device lists and slots that
// point into these libraries.
int DeviceManager::UnloadPlugins(std::list<LibraryLoader*>& plugins) {
    CLockGuard g(outputLock, 0);
    while (!plugins.empty()) {
        LibraryLoader* record = plugins.front();
        plugins.pop_front();
        hx::plugins::UnloadLibrary(*record);
        delete record;
    }
    return 0;
}

// Slots and lists are emptied before the libraries go, each under its own lock and in its own
// block, so outputLock is not held while listLock is taken. The live slots are not touched here:
// ReleaseLiveInput checks its pointers with FindDevice before using them.
int DeviceManager::UnloadDevicePlugins() {
    {
        CLockGuard g(outputLock, 0);
        previewVideo = previewAudio = trimVideo = trimAudio = nullptr;
    }
    {
        CLockGuard g(listLock, 0);
        devices.clear();
        secondaryDevices.clear();
    }
    return UnloadPlugins(devicePlugins);
}

int DeviceManager::UnloadExportPlugins() {
    {
        CLockGuard g(listLock, 0);
        exportDevices.clear();
    }
    return UnloadPlugins(exportPlugins);
}

// Appends to the caller's list without clearing it, as the other getters do. The pointers are
// borrowed and hold only until the plug-ins are unloaded.
int DeviceManager::GetOutputDevices(MixDeviceList* out) {
    if (!out) return -1;
    CLockGuard g(listLock, 0);
    for (MixDevice* d : devices)
        if (d->m_direction & kDeviceDirectionOutput) out->push_back(d);
    return 0;
}

int DeviceManager::GetInputDevices(MixDeviceList* out) {
    if (!out) return -1;
    CLockGuard g(listLock, 0);
    for (MixDevice* d : devices)
        if (d->m_direction & kDeviceDirectionInput) out->push_back(d);
    return 0;
}

int DeviceManager::GetSecondaryOutputDevices(MixDeviceList* out) {
    if (!out) return -1;
    CLockGuard g(listLock, 0);
    for (MixDevice* d : secondaryDevices)
        if (d->m_direction & kDeviceDirectionOutput) out->push_back(d);
    return 0;
}

int DeviceManager::GetExportDevices(MixDeviceList* out) {
    if (!out) return -1;
    CLockGuard g(listLock, 0);
    for (MixDevice* d : exportDevices) {
        if (!(d->m_direction & kDeviceDirectionOutput)) continue;
        // One byte more than the name size, zero-filled, so that a name of full length still ends
        // in a zero.
        char name[kDeviceNameSize + 1] = {};
        d->GetName(name);
        const std::string n = name;
        bool hidden = false;
        // The search is case-sensitive and matches anywhere in the name: "XDCam HD" is hidden,
        // "XDCAM HD" is not. GetAllExportDevices returns the hidden ones too.
        for (const char* kind : {"MP4", "MP3", "FLV", "M2TS", "XDCam"})
            if (n.find(kind) != std::string::npos) hidden = true;
        if (!hidden) out->push_back(d);
    }
    return 0;
}

int DeviceManager::GetAllExportDevices(MixDeviceList* out) {
    if (!out) return -1;
    CLockGuard g(listLock, 0);
    for (MixDevice* d : exportDevices)
        if (d->m_direction & kDeviceDirectionOutput) out->push_back(d);
    return 0;
}

// Compares pointers only and never looks inside the device, so it can be asked about a pointer
// whose device may be gone. Callers use it as the check before they call into a device.
MixDevice* DeviceManager::FindDevice(MixDevice* device) {
    if (!device) return nullptr;
    {
        CLockGuard g(listLock, 0);
        if (Contains(devices, device)) return device;
    }
    // These change only while plug-ins are (re)loaded.
    if (Contains(exportDevices, device) || Contains(secondaryDevices, device)) return device;
    return nullptr;
}

// Name and index must both match, which tells apart two devices with the same name. When no loaded
// output fits, the name stored in the mode is returned instead.
std::string DeviceManager::ShownOutputName(const CDeviceModeData& mode) {
    CLockGuard g(listLock, 0);
    for (MixDevice* d : devices) {
        int index = -1;
        d->GetIndex(&index);
        if ((d->m_direction & kDeviceDirectionOutput) && index == mode.deviceIndex &&
            d->IsNamed(mode.deviceName, sizeof mode.deviceName)) {
            char name[kDeviceNameSize + 1] = {};
            d->GetName(name);
            return name;
        }
    }
    return hx::GetText(mode.deviceName);
}

// An unknown or null device gives -1. A known one gives 0 whether or not it had a graph to stop.
int DeviceManager::StopDevice(MixDevice* device) {
    if (!FindDevice(device)) return -1;
    if (device->GetGraphState() != 0) {
        device->Stop();
        device->ReleaseGraph();
    }
    return 0;
}

// A null mode changes nothing and returns -1, which SetupOutputPair relies on to keep the device's
// own mode. A frame duration of 0 leaves the default frame rate as it was.
int DeviceManager::ApplyDeviceMode(MixDevice* device, const CDeviceMode* mode) {
    if (!device || !mode) return -1;
    device->m_mode.data = mode->data;
    if (mode->data.frameDurationA != 0)
        SetDefaultFrameRateFromDuration(static_cast<int64_t>(mode->data.frameDurationA));
    return 0;
}

// The owner is stored even when null, and RestartPreviewOutputs then builds nothing. A null owner
// does not release graphs that are already running. The mode is remembered for later restarts only
// when one is given.
int DeviceManager::SetMainOutput(void* owner, void*, void*, const CDeviceMode* mode) {
    previewOwner = owner;
    if (mode) mainMode = *mode;
    if (owner) {
        ReleasePreviewOutputs();
        SetupOutputPair(previewVideo, previewAudio, owner, mode);
    }
    return 0;
}

int DeviceManager::SetTrimOutput(void* owner, const CDeviceMode* mode) {
    trimOwner = owner;
    if (mode) trimMode = *mode;
    if (owner) {
        ReleaseTrimOutputs();
        SetupOutputPair(trimVideo, trimAudio, owner, mode);
    }
    return 0;
}

int DeviceManager::SetupOutputPair(MixDevice* video, MixDevice* audio, void* owner,
                                   const CDeviceMode* mode) {
    CLockGuard g(outputLock, 0);
    // A null mode keeps the device's own current mode.
    if (video) {
        video->m_logWindow = g_pTrace.load();
        video->m_hostSettings = &g_ConfigStore.mainConfig;
        // Must come before m_videoOff is set below, which is read from the mode just copied. Both
        // must be in place before BuildGraph.
        ApplyDeviceMode(video, mode);
        video->m_hostPointer = &SharedOutputLock();
        video->m_videoOff = video->m_mode.data.videoOff;
        video->BuildGraph(this, owner);
        video->Run();
    }
    // A device that fills both places has been built and started as video, so it is not set up a
    // second time.
    if (audio && audio != video) {
        audio->m_hostSettings = &g_ConfigStore.mainConfig;
        audio->m_hostAudioPreviewOff =
            static_cast<uint8_t>(g_ConfigStore.mainConfig.iDisableAudioPreview);
        ApplyDeviceMode(audio, mode);
        audio->m_audioOff = audio->m_mode.data.audioOff != 0 ? 1 : 0;
        // The audio device gets no owner; only the video graph is tied to it.
        audio->BuildGraph(this, nullptr);
        audio->Run();
    }
    return 0;
}

int DeviceManager::ReleaseOutputPair(MixDevice* video, MixDevice* audio) {
    CLockGuard g(outputLock, 0);
    if (video) video->ReleaseGraph();
    if (audio && audio != video) audio->ReleaseGraph();
    return 0;
}

int DeviceManager::ReleasePreviewOutputs() {
    return ReleaseOutputPair(previewVideo, previewAudio);
}

int DeviceManager::ReleaseTrimOutputs() {
    return ReleaseOutputPair(trimVideo, trimAudio);
}

// The argument is a wait in milliseconds with two special values. 500 releases the pair, sleeps
// half a second and sets it up again; 0 or less does the same without a wait. 9998 skips both
// release and wait and only sets up again, and 9999 releases and stops there.
int DeviceManager::RestartPreviewOutputs(int ms) {
    if (ms != 9998) ReleasePreviewOutputs();
    if (ms == 9999) return 0;
    if (ms > 0 && ms != 9998) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (previewOwner) {
        const CDeviceMode mode = mainMode;
        SetupOutputPair(previewVideo, previewAudio, previewOwner, &mode);
    }
    return 0;
}

// Returns false and leaves the device alone when it is not in the lists or its graph is already
// built, so a running device is not built twice.
bool DeviceManager::BuildAndRun(MixDevice* device) {
    if (!FindDevice(device) || device->GetGraphState() == kGraphBuilt) return false;
    device->BuildGraph(this, nullptr);
    device->Run();
    return true;
}

// Returns -1 only for a bad slot or a null mode. A disabled input or a missing device gives 0 with
// the slot left empty, so HasLiveInput is the way to learn whether a device was taken.
int DeviceManager::SetupLiveInput(int slot, const CDeviceMode* mode) {
    if (slot >= kLiveSlots || slot < 0 || !mode) return -1;
    // The slot is released before the enable flag is read, so a mode with the input disabled
    // switches the slot off.
    ReleaseLiveInput(slot);
    if (mode->data.liveInputEnable == 0) return 0;
    MixDeviceList candidates;
    GetInputDevices(&candidates);
    MixDevice* chosen = nullptr;
    // Three passes, from strict to loose: the named device with the same index, then the first
    // that offers the mode, then the first video input. Each later pass runs only when the earlier
    // ones found nothing.
    for (MixDevice* d : candidates) {  // the device the mode names, in whatever language
        int index = -1;
        d->GetIndex(&index);
        if (d->IsNamed(mode->data.deviceName, sizeof mode->data.deviceName) &&
            index == mode->data.deviceIndex && IsLiveVideoCandidate(d)) {
            chosen = d;
            break;
        }
    }
    if (!chosen)  // one offering the mode
        for (MixDevice* d : candidates)
            if (IsLiveVideoCandidate(d) && d->FindMode(mode, 0)) {
                chosen = d;
                break;
            }
    if (!chosen)  // the first video input of any kind
        for (MixDevice* d : candidates)
            if (IsLiveVideoCandidate(d)) {
                chosen = d;
                break;
            }
    if (!chosen) return 0;

    MixDevice* partner = nullptr;
    MixDeviceList again;
    GetInputDevices(&again);
    int chosenIndex = 0;
    chosen->GetIndex(&chosenIndex);
    // The audio partner must have the same index and the same m_owner as the video device, so
    // sound is not taken from an unrelated input. Without a match the slot runs with video only.
    for (MixDevice* d : again) {
        int index = -1;
        d->GetIndex(&index);
        if (d->m_direction == kDeviceDirectionInput && IsAudio(d) && d->m_role == kDeviceRoleMain &&
            index == chosenIndex && d->m_owner == chosen->m_owner) {
            partner = d;
            break;
        }
    }

    // Live inputs take their mode in m_secondMode, not in m_mode as the outputs do. It has to be
    // set before BuildAndRun builds the graph.
    chosen->m_secondMode.data = mode->data;
    chosen->m_logWindow = g_pTrace.load();
    BuildAndRun(chosen);
    {
        CLockGuard g(liveLock, 0);
        liveVideo[slot] = chosen;
    }
    if (partner) {
        CLockGuard g(liveLock, 0);
        BuildAndRun(partner);  // a device of both media runs already
        liveAudio[slot] = partner;
    }
    return 0;
}

// Stops and releases both devices of the slot, then empties it. A pointer that FindDevice no
// longer knows is only set to null, with no call into the device. For a device of both media, the
// graph state test spares the second round once the graph is gone.
int DeviceManager::ReleaseLiveInput(int slot) {
    if (slot >= kLiveSlots || slot < 0) return -1;
    CLockGuard g(liveLock, 0);
    for (MixDevice** d : {&liveVideo[slot], &liveAudio[slot]}) {
        if (*d && FindDevice(*d) && (*d)->GetGraphState() != 0) {
            (*d)->Stop();
            (*d)->ReleaseGraph();
        }
        *d = nullptr;
    }
    return 0;
}

int DeviceManager::HasLiveInput(int slot) {
    if (slot >= kLiveSlots || slot < 0) return 0;
    CLockGuard g(liveLock, 0);
    return liveVideo[slot] ? 1 : 0;
}

// Returns null for an empty slot or one out of range. The pointer is borrowed and holds only until
// the slot is released or the plug-ins are unloaded.
MixDevice* DeviceManager::LiveVideo(int slot) const {
    return slot >= 0 && slot < kLiveSlots ? liveVideo[slot] : nullptr;
}

MixDevice* DeviceManager::LiveAudio(int slot) const {
    return slot >= 0 && slot < kLiveSlots ? liveAudio[slot] : nullptr;
}

namespace {
// Shared body of the four callback methods. The lock is held while the device is called, so
// ReleaseLiveInput cannot empty the slot in between. Null params, a slot out of range and an empty
// slot all give -1.
template <class Op>
int ForwardLive(CLockObj& lock, MixDevice* const* slots, LiveCallbackParams* params, Op op) {
    if (!params || params->liveSlot >= DeviceManager::kLiveSlots || params->liveSlot < 0) return -1;
    CLockGuard g(lock, 0);
    MixDevice* d = slots[params->liveSlot];
    if (!d) return -1;
    op(d, params);
    return 0;
}
}  // namespace

int DeviceManager::AddLiveVideoCallback(LiveCallbackParams* params) {
    return ForwardLive(liveLock, liveVideo, params,
                       [](MixDevice* d, LiveCallbackParams* p) { d->AddVideoLiveCallback(p); });
}
int DeviceManager::RemoveLiveVideoCallback(LiveCallbackParams* params) {
    return ForwardLive(liveLock, liveVideo, params,
                       [](MixDevice* d, LiveCallbackParams* p) { d->RemoveVideoLiveCallback(p); });
}
int DeviceManager::AddLiveAudioCallback(LiveCallbackParams* params) {
    return ForwardLive(liveLock, liveAudio, params,
                       [](MixDevice* d, LiveCallbackParams* p) { d->AddAudioLiveCallback(p); });
}
int DeviceManager::RemoveLiveAudioCallback(LiveCallbackParams* params) {
    return ForwardLive(liveLock, liveAudio, params,
                       [](MixDevice* d, LiveCallbackParams* p) { d->RemoveAudioLiveCallback(p); });
}

// Fields that the device's formats do not supply keep what the caller put there, so the structure
// should be initialised before the call. An empty audio slot, for instance, leaves sampleRate,
// channels and bitsPerSample untouched.
int DeviceManager::GetLiveInputFormat(int slot, LiveInputFormat* out) {
    if (!out || slot >= kLiveSlots || slot < 0) return -1;
    CLockGuard g(liveLock, 0);
    auto defaults = [out] {
        out->hasVideo = 1;
        out->fieldOrder = 1;
        out->width = 720;
        out->height = 576;
        // Frame duration counts units of 100 ns: 400000 is 40 ms, or 25 frames a second.
        out->frameDuration = 400000;
    };
    if (MixDevice* video = liveVideo[slot]) {
        AM_MEDIA_TYPE mt{};
        if (FAILED(video->GetVideoMediaType(&mt))) {
            defaults();
        } else {
            out->hasVideo = 1;
            out->fieldOrder = GetMediaTypeFieldOrder(&mt);
            // The helper works on unsigned values, so the caller's ratio is copied in and back. If
            // the helper writes nothing, that ratio stays.
            unsigned ax = static_cast<unsigned>(out->aspectX),
                     ay = static_cast<unsigned>(out->aspectY);
            GetMediaTypeAspectRatio(&mt, &ax, &ay);
            out->aspectX = static_cast<int>(ax);
            out->aspectY = static_cast<int>(ay);
            const BITMAPINFOHEADER* bmi = nullptr;
            REFERENCE_TIME avg = 0;
            const bool v1 = mt.formattype == FORMAT_VideoInfo ||
                mt.formattype == FORMAT_MPEGStreams || mt.formattype == FORMAT_MPEGVideo ||
                mt.formattype == FORMAT_MPEG2Video;
            // Read only what the format block really holds.
            if (v1 && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
                const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
                bmi = &vih->bmiHeader;
                avg = vih->AvgTimePerFrame;
            } else if (mt.formattype == FORMAT_VideoInfo2 && mt.pbFormat &&
                       mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
                const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
                bmi = &vih->bmiHeader;
                avg = vih->AvgTimePerFrame;
            }
            // Stays null when the format block is of another kind or too short, and then size,
            // duration and bit depth remain as the caller set them. The height is copied with its
            // sign, which is negative for a top-down bitmap.
            if (bmi) {
                out->width = bmi->biWidth;
                out->height = bmi->biHeight;
                out->frameDuration = avg;
                out->bitDepth = bmi->biBitCount;
            }
            // bmi points into the format block of mt, so the block may be freed only after the
            // last read.
            FreeMediaType(mt);
        }
    } else {
        defaults();
        out->bitDepth = 32;
    }
    if (MixDevice* audio = liveAudio[slot]) {
        AM_MEDIA_TYPE mt{};
        if (SUCCEEDED(audio->GetAudioMediaType(&mt))) {
            // The trailing cbSize may be missing, as it is not read here. With the usual 18-byte
            // structure, a 16-byte PCM block is still accepted.
            if (mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat &&
                mt.cbFormat >= sizeof(WAVEFORMATEX) - sizeof(WORD)) {
                const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
                out->sampleRate = static_cast<int>(wf->nSamplesPerSec);
                out->channels = wf->nChannels;
                out->bitsPerSample = wf->wBitsPerSample;
            }
            FreeMediaType(mt);
        }
    }
    return 0;
}

// outputLock guards the record lists, which LoadPlugins and UnloadPlugins change under the same
// lock. Records without a module are left out.
std::vector<std::string> DeviceManager::LoadedLibraries() {
    std::vector<std::string> paths;
    CLockGuard g(outputLock, 0);
    for (auto* list : {&devicePlugins, &exportPlugins})
        for (const LibraryLoader* r : *list)
            if (r->module) paths.push_back(r->module->path());
    return paths;
}

// The order matters. Callbacks go first, so none is still registered while the graphs are taken
// down. The live slots follow while the devices are still listed, because ReleaseLiveInput stops
// only devices that FindDevice knows; after the unload it would merely clear the pointers.
int DeviceManager::ReleaseAll() {
    {
        CLockGuard g(liveLock, 0);
        for (MixDevice* d : liveVideo)
            if (d) d->RemoveAllLiveCallbacks();
        for (MixDevice* d : liveAudio)
            if (d) d->RemoveAllLiveCallbacks();
    }
    for (int slot = 0; slot < kLiveSlots; ++slot) ReleaseLiveInput(slot);
    UnloadDevicePlugins();
    UnloadExportPlugins();
    ReleasePreviewOutputs();
    ReleaseTrimOutputs();
    return 0;
}
