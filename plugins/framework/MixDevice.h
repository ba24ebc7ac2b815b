// The device object: the one interface through which the host drives any
// output, input, preview, export or recode device of any plug-in. The host
// and every plug-in compile this header, so the field and virtual order is
// the contract between them; the host never creates or deletes a device.
#pragma once

#include <cstdint>
#include <vector>

#include "common/core/LockObj.h"
#include "common/model/DeviceMode.h"
#include "platform/dshow/Interfaces.h"

namespace hx {
class Event;
}

struct MixFrame;
class TapeDevice;
class BaseDeviceLib;

// A window of the host (a QWidget*), opaque to the framework.
using DeviceWindow = void*;
// One of the six synchronisation events of a device.
using DeviceEvent = hx::Event*;

// Host pull function, called on a device's streaming thread with the sample
// the grabber is about to pass on (null at the end of a stream). The host
// fills the sample's buffer in place: for audio, exactly the sample's actual
// data length, which is a whole number of sample frames of the connected type.
using DeviceFrameCallback = int64_t (*)(IMediaSample* sample, int mediaTypeChanged,
                                        void* hostContext);

struct LiveCallbackParams;
using LiveFrameCallback = int64_t (*)(IMediaSample* sample, int reserved, void* userData,
                                      LiveCallbackParams* record);

// Subscriber record of an input device; the device keeps its own copy.
struct LiveCallbackParams {
    int64_t value = 0;  // copied, never read
    void* userData = nullptr;  // also the subscriber key
    AM_MEDIA_TYPE* mediaType = nullptr;  // filled with the connected type on add (null: not filled)
    int liveSlot = 0;  // 0..3
    int firstSubscriber = 0;
    int lastSubscriber = 0;
    LiveFrameCallback callback = nullptr;
};

// Base of every device: the serial deck controllers it may own.
class TapeDeviceManager {
public:
    TapeDeviceManager() = default;
    virtual ~TapeDeviceManager();
    TapeDeviceManager(const TapeDeviceManager&) = delete;
    TapeDeviceManager& operator=(const TapeDeviceManager&) = delete;

    virtual int CreateTapeDevices() { return 0; }
    virtual int ReleaseTapeDevices() { return 0; }

protected:
    CLockObj m_tapeLock;
    std::vector<TapeDevice*> m_tapeDevices;  // owned by the device class that fills it
};

// Directions, media kinds and roles a device reports.
inline constexpr int kDeviceDirectionInput = 1;
inline constexpr int kDeviceDirectionOutput = 2;
inline constexpr int kDeviceMediaAudio = 1;
inline constexpr int kDeviceMediaVideo = 2;
inline constexpr int kDeviceMediaAudioVideo = 3;
inline constexpr int kDeviceRoleMain = 0;
inline constexpr int kDeviceRolePreview = 1;
inline constexpr int kDeviceRoleTrim = 5;

inline constexpr int kGraphBuilt = 2;
inline constexpr int kDeviceNameSize = 255;
inline constexpr int kDevicePathSize = 260;

class MixDevice : public TapeDeviceManager {
public:
    MixDevice();
    ~MixDevice() override;

    // Virtual operations, in the order every plug-in and the host share.
    int CreateTapeDevices() override { return 0; }
    int ReleaseTapeDevices() override { return 0; }
    virtual void SetSlotIndex(int slot);
    virtual int AddVideoLiveCallback(LiveCallbackParams* params);
    virtual int RemoveVideoLiveCallback(LiveCallbackParams* params);
    virtual int AddAudioLiveCallback(LiveCallbackParams* params);
    virtual int RemoveAudioLiveCallback(LiveCallbackParams* params);
    virtual int RemoveAllLiveCallbacks();
    virtual int GetAudioInputCount();
    virtual int GetVideoInputCount();
    virtual int GetAudioOutputCount();
    virtual int GetVideoOutputCount();
    virtual int ClosePartnerDevice();
    virtual void GetFileExtension(char* out);
    virtual int GetInfoText(char* out);
    virtual int HasDeviceSettings();
    virtual int ShowDeviceSettings(DeviceWindow parent);
    virtual int Reserved2();
    virtual int SetVideoCallback(DeviceFrameCallback callback, void* hostContext);
    virtual int SetAudioCallback(DeviceFrameCallback callback, void* hostContext);
    virtual HRESULT GetVideoMediaType(AM_MEDIA_TYPE* out);
    virtual HRESULT GetAudioMediaType(AM_MEDIA_TYPE* out);
    virtual int TakeOverDevice();
    virtual int BuildGraph(void* hostValue, void* hostContext) = 0;
    virtual int ReleaseGraph() = 0;
    virtual int CloseDevice(int how);
    virtual int OpenDevice();
    virtual int Reserved4(unsigned a, unsigned b, int64_t c, int d);
    virtual int Reserved5(unsigned a, unsigned b, int64_t c, int d);
    virtual int GetGraphState();
    virtual int Reserved6(unsigned a);
    virtual HRESULT Run();
    virtual int Reserved7();
    virtual HRESULT Pause();
    virtual int Reserved8(unsigned a);
    virtual HRESULT Stop();
    virtual int Reserved9();
    virtual HRESULT StopOutput();
    virtual int Reserved10();
    virtual HRESULT StartOutput();
    virtual int Reserved11(unsigned a);
    virtual int Reserved12();
    virtual int ShowExportSettings(DeviceWindow parent);
    virtual int Reserved13();
    virtual int Reserved14();
    virtual HRESULT GetPositions(int64_t* current, int64_t* duration);
    virtual HRESULT SetVolumeBalance(int left, int right);
    virtual int Reserved15();
    virtual int Reserved16();
    virtual int Reserved17();
    virtual int GetFrameDuration(int64_t* out);
    virtual int SetFrameDuration(int64_t duration);
    virtual int CreateSyncEvents();
    virtual int CloseSyncEvents();
    virtual int Reserved18();
    virtual int Reserved19();
    virtual DeviceEvent GetSyncEvent0();
    virtual DeviceEvent GetSyncEvent1();
    virtual DeviceEvent GetSyncEvent2();
    virtual DeviceEvent GetSyncEvent3();
    virtual DeviceEvent GetSyncEvent4();
    virtual DeviceEvent GetSyncEvent5();
    virtual int SetWindowSize(int width, int height);
    virtual int Reserved20();
    virtual int Reserved21();
    virtual int Reserved22();
    virtual void* GetBuildContext();
    virtual void* GetAuxPointer();
    virtual int ProcessFrame(MixFrame* frame, unsigned value, int waitMs);
    virtual bool SuggestAudioBuffer(IBaseFilter* filter, int bytesPerSampleFrame);
    virtual int Reserved23();
    virtual int FillAudioSample(IMediaSample* sample);

    // Non-virtual operations, compiled into the host as well.
    int GetIndex(int* out) const;  // 0, or 1 for a null out
    int GetName(char* out) const;  // 0, or 1 for a null out
    int SetName(const char* text);  // 0, or 1 for a null text (name kept)
    // The device's name in every language (the shown name when the plug-in
    // set none): what projects and settings store to find the device again,
    // whatever language the program speaks then.
    int GetKey(char* out) const;  // 0, or 1 for a null out
    int SetKey(const char* text);  // 0, or 1 for a null text (key kept)
    // Whether a stored name (compared within size bytes) names this device:
    // its key, or its shown name, which is what older projects stored.
    bool IsNamed(const char* stored, size_t size) const;
    // First mode of list 0 (video modes) or 1 (second list) equal in width,
    // height, aspect, frame duration A, field order and 3-D layout, preferring
    // one with the same segmented-frame (PsF) flag; null for another list
    // number or no match.
    CDeviceMode* FindMode(const CDeviceMode* mode, int list);
    int CopyModeList(CDeviceModeList* destination, int list);  // -1 for a null destination

    // Fields the host and the plug-in's Init write directly.
    void* m_hostPointer = nullptr;
    CLockObj m_videoCallbackLock;
    CLockObj m_audioCallbackLock;
    CLockObj m_lockA;
    CLockObj m_lockB;
    int m_frameShiftDelay = 0;  // read by the audio preview devices
    int m_reservedInt = 0;
    int m_audioOff = 0;
    int m_videoOff = 0;
    int m_slotIndex = 0;
    int m_secondary = 0;  // not 0 for a plug-in's second output
    void* m_buildContext = nullptr;
    void* m_auxPointer = nullptr;
    int m_handOverA = 0;
    int m_handOverB = 0;
    char m_fileName[kDevicePathSize] = {};
    char m_folder[kDevicePathSize] = {};
    int64_t m_exportIn = 0;
    int64_t m_exportOut = 0;
    int64_t m_exportReserved = 0;
    CDeviceMode m_mode;  // the current mode; every graph is built for it
    CDeviceMode m_secondMode;
    void* m_converter = nullptr;  // the host's converter instance (not read here)
    BaseDeviceLib* m_owner = nullptr;
    int64_t m_reserved64 = 0;
    int m_reservedA = 0;
    int m_reservedB = 0;
    char m_name[kDeviceNameSize] = {};
    int m_index = 0;
    void* m_hostValue = nullptr;
    int m_graphBuilt = 0;  // kGraphBuilt after BuildGraph, 0 after ReleaseGraph
    int m_direction = 0;
    int m_mediaKind = 0;
    int m_role = kDeviceRoleMain;
    int m_export = 0;
    int m_reservedC = 0;
    uint8_t m_hostAudioPreviewOff = 0;
    int m_reservedD = 0;
    int m_reservedE = 0;
    void* m_hostSettings = nullptr;  // the host's settings store (not read by every class)
    DeviceFrameCallback m_videoCallback = nullptr;
    DeviceFrameCallback m_audioCallback = nullptr;
    void* m_audioContext = nullptr;
    void* m_videoContext = nullptr;
    void* m_logWindow = nullptr;
    DeviceEvent m_events[6] = {};
    int64_t m_frameDuration = 0;
    CDeviceModeList m_videoModes;
    CDeviceModeList m_secondModes;
    CLockObj m_extraLock;
    char m_key[kDeviceNameSize] = {};  // empty: the shown name is the key

protected:
    // The installed pull of one stream, under that stream's callback lock.
    void CallVideoCallback(IMediaSample* sample, int mediaTypeChanged);
    void CallAudioCallback(IMediaSample* sample, int mediaTypeChanged);
};
