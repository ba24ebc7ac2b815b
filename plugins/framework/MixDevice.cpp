/*
 * Gives devices their common ground: fixed default answers for virtual operations, which derived
 * devices override, and working code for the state they share. The host installs a video and an
 * audio pull function; a derived device reaches them through CallVideoCallback and
 * CallAudioCallback, each under its own stream's lock. The sync events are made in the constructor
 * and deleted in the destructor unless closed earlier. Names, keys and mode lists serve to find a
 * device or a mode again, and GrabberType and FirstPin help devices that own a media graph.
 */
#include "plugins/framework/MixDevice.h"

#include <cstring>

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/core/Event.h"
#include "plugins/framework/GraphPins.h"

// Drops the pointers only; the derived class that created the controllers must have deleted them
// before, as MixDeviceAudioVideoIn does in ReleaseTapeDevices.
TapeDeviceManager::~TapeDeviceManager() {
    m_tapeDevices.clear();
    m_tapeLock.Close();
}

MixDevice::MixDevice() : m_frameDuration(static_cast<int64_t>(kDefaultFrameDuration)) {
    CreateSyncEvents();
}

// The derived destructor has already finished, so it must have stopped the graph: a streaming
// thread still running here could enter a closed lock or wait on a deleted event.
MixDevice::~MixDevice() {
    CloseSyncEvents();
    m_extraLock.Close();
    m_videoModes.RemoveAll();
    m_secondModes.RemoveAll();
    m_videoCallbackLock.Close();
    m_audioCallbackLock.Close();
    m_lockA.Close();
    m_lockB.Close();
}

void MixDevice::SetSlotIndex(int slot) {
    m_slotIndex = slot;
}
int MixDevice::AddVideoLiveCallback(LiveCallbackParams*) {
    return -1;
}
int MixDevice::RemoveVideoLiveCallback(LiveCallbackParams*) {
    return -1;
}
int MixDevice::AddAudioLiveCallback(LiveCallbackParams*) {
    return -1;
}
int MixDevice::RemoveAudioLiveCallback(LiveCallbackParams*) {
    return -1;
}
int MixDevice::RemoveAllLiveCallbacks() {
    return 1;
}
int MixDevice::GetAudioInputCount() {
    return 0;
}
int MixDevice::GetVideoInputCount() {
    return 0;
}
int MixDevice::GetAudioOutputCount() {
    return 0;
}
int MixDevice::GetVideoOutputCount() {
    return 0;
}
int MixDevice::ClosePartnerDevice() {
    return 0;
}
void MixDevice::GetFileExtension(char* out) {
    if (out) out[0] = '\0';
}
int MixDevice::GetInfoText(char* out) {
    if (out) out[0] = '\0';
    return 0;
}
int MixDevice::HasDeviceSettings() {
    return 0;
}
int MixDevice::ShowDeviceSettings(DeviceWindow) {
    return -1;
}
int MixDevice::Reserved2() {
    return -1;
}

int MixDevice::SetVideoCallback(DeviceFrameCallback callback, void* hostContext) {
    // The same lock the streaming thread holds around a pull: a callback is
    // never replaced (or its context freed) while it runs.
    CLockGuard g(m_videoCallbackLock, 0);
    // Function and context change together under the lock, so a pull never gets the new function
    // with the old context. A null callback uninstalls the pull, as CallVideoCallback then does
    // nothing.
    m_videoCallback = callback;
    m_videoContext = hostContext;
    return 0;
}

int MixDevice::SetAudioCallback(DeviceFrameCallback callback, void* hostContext) {
    CLockGuard g(m_audioCallbackLock, 0);
    m_audioCallback = callback;
    m_audioContext = hostContext;
    return 0;
}

void MixDevice::CallVideoCallback(IMediaSample* sample, int mediaTypeChanged) {
    CLockGuard g(m_videoCallbackLock, 0);
    if (m_videoCallback) m_videoCallback(sample, mediaTypeChanged, m_videoContext);
}

void MixDevice::CallAudioCallback(IMediaSample* sample, int mediaTypeChanged) {
    CLockGuard g(m_audioCallbackLock, 0);
    if (m_audioCallback) m_audioCallback(sample, mediaTypeChanged, m_audioContext);
}

HRESULT MixDevice::GetVideoMediaType(AM_MEDIA_TYPE*) {
    return -1;
}
HRESULT MixDevice::GetAudioMediaType(AM_MEDIA_TYPE*) {
    return -1;
}
int MixDevice::TakeOverDevice() {
    return 0;
}
int MixDevice::CloseDevice(int) {
    return -1;
}
int MixDevice::OpenDevice() {
    return -1;
}
int MixDevice::Reserved4(unsigned, unsigned, int64_t, int) {
    return -1;
}
int MixDevice::Reserved5(unsigned, unsigned, int64_t, int) {
    return -1;
}
int MixDevice::GetGraphState() {
    return 0;
}
int MixDevice::Reserved6(unsigned) {
    return -1;
}
HRESULT MixDevice::Run() {
    return 0;
}
int MixDevice::Reserved7() {
    return -1;
}
HRESULT MixDevice::Pause() {
    return 0;
}
int MixDevice::Reserved8(unsigned) {
    return -1;
}
HRESULT MixDevice::Stop() {
    return 0;
}
int MixDevice::Reserved9() {
    return -1;
}
HRESULT MixDevice::StopOutput() {
    return 0;
}
int MixDevice::Reserved10() {
    return -1;
}
HRESULT MixDevice::StartOutput() {
    return 0;
}
int MixDevice::Reserved11(unsigned) {
    return -1;
}
int MixDevice::Reserved12() {
    return -1;
}
int MixDevice::ShowExportSettings(DeviceWindow) {
    return 0;
}
int MixDevice::Reserved13() {
    return 0;
}
int MixDevice::Reserved14() {
    return 0;
}
HRESULT MixDevice::GetPositions(int64_t*, int64_t*) {
    return 0;
}
HRESULT MixDevice::SetVolumeBalance(int, int) {
    return 0;
}
int MixDevice::Reserved15() {
    return 0;
}
int MixDevice::Reserved16() {
    return 0;
}
int MixDevice::Reserved17() {
    return 0;
}

int MixDevice::GetFrameDuration(int64_t* out) {
    if (out) *out = m_frameDuration;
    return 0;
}

int MixDevice::SetFrameDuration(int64_t duration) {
    m_frameDuration = duration;
    return 0;
}

int MixDevice::CreateSyncEvents() {
    // Fills only empty slots, so a repeated call leaks nothing and pointers handed out earlier
    // stay valid.
    for (auto& e : m_events)
        if (!e) e = new hx::Event(true, false);
    return 0;
}

// Nulling each slot makes a second call harmless and lets CreateSyncEvents fill it again. Nobody
// may still be waiting on an event got from the GetSyncEvent methods.
int MixDevice::CloseSyncEvents() {
    for (auto& e : m_events) {
        delete e;
        e = nullptr;
    }
    return 0;
}

int MixDevice::Reserved18() {
    return -1;
}
int MixDevice::Reserved19() {
    return -1;
}
DeviceEvent MixDevice::GetSyncEvent0() {
    return m_events[0];
}
DeviceEvent MixDevice::GetSyncEvent1() {
    return m_events[1];
}
DeviceEvent MixDevice::GetSyncEvent2() {
    return m_events[2];
}
DeviceEvent MixDevice::GetSyncEvent3() {
    return m_events[3];
}
DeviceEvent MixDevice::GetSyncEvent4() {
    return m_events[4];
}
DeviceEvent MixDevice::GetSyncEvent5() {
    return m_events[5];
}
int MixDevice::SetWindowSize(int, int) {
    return 0;
}
int MixDevice::Reserved20() {
    return 0;
}
int MixDevice::Reserved21() {
    return 0;
}
int MixDevice::Reserved22() {
    return 0;
}
void* MixDevice::GetBuildContext() {
    return m_buildContext;
}
void* MixDevice::GetAuxPointer() {
    return m_auxPointer;
}
int MixDevice::ProcessFrame(MixFrame*, unsigned, int) {
    return 0;
}

// Suggests a buffer of one frame of sound to the filter's first output pin. Call it before
// connecting that pin, since the allocator is settled then. The result is true on every path, even
// when no suggestion was made.
bool MixDevice::SuggestAudioBuffer(IBaseFilter* filter, int bytesPerSampleFrame) {
    IPin* output = FirstPin(filter, PINDIR_OUTPUT);
    if (!output) return true;
    IAMBufferNegotiation* negotiation = nullptr;
    if (SUCCEEDED(output->QueryInterface(IID_IAMBufferNegotiation,
                                         reinterpret_cast<void**>(&negotiation))) &&
        negotiation) {
        // One frame of 48 kHz audio at the rate of the mode's audio duration,
        // in single precision as the devices have always sized it.
        const float rate = 10000000.0f / static_cast<float>(m_mode.data.frameDurationC);
        ALLOCATOR_PROPERTIES props{};
        props.cBuffers = 0;
        // With frameDurationC 400000 the rate is 25, so 48000 / 25 gives 1920 sample frames, and
        // at 4 bytes each the buffer is 7680 bytes. The cast drops any fraction of a byte.
        props.cbBuffer =
            static_cast<LONG>(48000.0f / rate * static_cast<float>(bytesPerSampleFrame));
        props.cbAlign = 4;
        props.cbPrefix = 0;
        negotiation->SuggestAllocatorProperties(&props);
        negotiation->Release();
    }
    output->Release();
    return true;
}

int MixDevice::Reserved23() {
    return 0;
}
int MixDevice::FillAudioSample(IMediaSample*) {
    return 0;
}

// The -1 for a null grabber is a negative HRESULT, so FAILED() in FillType catches it like any
// other error. A query that succeeds without a pointer becomes E_NOINTERFACE.
HRESULT GrabberType(IBaseFilter* grabber, AM_MEDIA_TYPE* out) {
    if (!grabber) return -1;
    IFrameGrabberSample* grab = nullptr;
    HRESULT hr = grabber->QueryInterface(IID_IFrameGrabberSample, reinterpret_cast<void**>(&grab));
    if (FAILED(hr) || !grab) return FAILED(hr) ? hr : E_NOINTERFACE;
    hr = grab->GetConnectedMediaType(out);
    grab->Release();
    return hr;
}

// The pin comes back with a reference that the caller must release; null means no filter, no
// enumerator or no pin of that direction.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    if (!filter) return nullptr;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    // Next hands over a reference with each pin: the match keeps it for the caller, and a pin of
    // the other direction gives it back at once.
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir = PINDIR_INPUT;
        pin->QueryDirection(&dir);
        if (dir == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

int MixDevice::GetIndex(int* out) const {
    if (!out) return 1;
    *out = m_index;
    return 0;
}

int MixDevice::GetName(char* out) const {
    if (!out) return 1;
    std::memcpy(out, m_name, std::strlen(m_name) + 1);
    return 0;
}

namespace {
// A name field takes text cut to its size, always ended; 1 for a null text.
int SetNameField(char (&field)[kDeviceNameSize], const char* text) {
    if (!text) return 1;
    // strncpy writes no terminator when the text fills the count, hence the next line. A
    // 300-character text keeps its first 254 characters, with the terminator at index 254.
    std::strncpy(field, text, kDeviceNameSize - 1);
    field[kDeviceNameSize - 1] = '\0';
    return 0;
}
}  // namespace

int MixDevice::SetName(const char* text) {
    return SetNameField(m_name, text);
}

int MixDevice::GetKey(char* out) const {
    if (!out) return 1;
    const char* key = m_key[0] ? m_key : m_name;
    std::memcpy(out, key, std::strlen(key) + 1);
    return 0;
}

// An empty text is accepted and makes the shown name the key again.
int MixDevice::SetKey(const char* text) {
    return SetNameField(m_key, text);
}

bool MixDevice::IsNamed(const char* stored, size_t size) const {
    // These must not reach strncmp: an empty stored name would match a device with an empty name,
    // and size 0 would match every device.
    if (!stored || size == 0 || stored[0] == '\0') return false;
    const char* key = m_key[0] ? m_key : m_name;
    // The size must include the stored terminator for a whole-name match: "Deck" with size 4 also
    // matches "Deck 2", with size 5 it does not.
    return std::strncmp(stored, key, size) == 0 || std::strncmp(stored, m_name, size) == 0;
}

namespace {
bool SameFormat(const CDeviceModeData& a, const CDeviceModeData& b) {
    return a.width == b.width && a.height == b.height && a.aspectX == b.aspectX &&
        a.aspectY == b.aspectY && a.frameDurationA == b.frameDurationA &&
        a.fieldOrder == b.fieldOrder && a.layout3D == b.layout3D;
}
}  // namespace

// The result points into the device's own list and the lock is released on return, so use it only
// while that list stays unchanged.
CDeviceMode* MixDevice::FindMode(const CDeviceMode* mode, int list) {
    if (!mode) return nullptr;
    CDeviceModeList* modes = list == 0 ? &m_videoModes : list == 1 ? &m_secondModes : nullptr;
    if (!modes) return nullptr;
    CLockGuard g(modes->lockA, 0);
    // A progressive and a segmented-frame row can agree in every other value:
    // the row with the asked PsF flag wins, else the first row of that format
    // (a list without segmented-frame rows still finds its progressive one).
    CDeviceMode* sameFormat = nullptr;
    const int count = modes->GetCount();
    for (int i = 0; i < count; ++i) {
        CDeviceMode* m = modes->GetAt(i);
        if (!m || !SameFormat(m->data, mode->data)) continue;
        // If row 3 is progressive and row 4 is the same format with the flag set, asking for the
        // flag remembers row 3 and returns row 4; without row 4 the answer is row 3.
        if ((m->data.segmentedFrame != 0) == (mode->data.segmentedFrame != 0)) return m;
        if (!sameFormat) sameFormat = m;
    }
    return sameFormat;
}

int MixDevice::CopyModeList(CDeviceModeList* destination, int list) {
    if (!destination) return -1;
    CDeviceModeList* modes = list == 0 ? &m_videoModes : list == 1 ? &m_secondModes : nullptr;
    if (!modes) {
        // An unknown list number counts as an empty list: the destination loses its old rows and
        // the call still succeeds.
        destination->RemoveAll();
        return 0;
    }
    CLockGuard g(modes->lockA, 0);
    destination->CopyFrom(*modes);
    return 0;
}
