// The NDI input plug-in: four input devices, each receiving the NDI source
// its settings name. A receiver thread finds the source, converts every
// picture to UYVY at the size of the live clip's mode and keeps the newest;
// the device's graph re-emits that picture at the mode's rate (frame source
// -> grabber -> null renderer) and fills its audio from the audio route.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>

#include "image-converter/Pixmill.h"
#include "platform/core/Event.h"
#include "platform/core/Thread.h"
#include "plugins/Device_NdiReceive/AudioRoute.h"
#include "plugins/Device_NdiReceive/NdiSourceSettings.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoIn.h"

struct NdiVideoFrame;
struct NdiAudioFrame;

inline constexpr const char* kNdiInputDeviceName = "NDI In Device v1.3.403 (A/V)";
inline constexpr int kNdiInputDevices = 4;

// The newest received picture, converted (under the device's picture lock).
struct NdiPicture {
    std::vector<uint8_t> picture;  // UYVY at the mode's size
    std::vector<uint8_t> scratch;  // the resize's ARGB picture
    int modeWidth = 0;
    int modeHeight = 0;
    int stride = 0;  // bytes
    int fieldMode = 0;  // 0 progressive, 1 first field first, 2 second field first
    int sourceWidth = 0;
    int sourceHeight = 0;
    int sourceStride = 0;
    uint32_t sourceFourCC = 0;
    int64_t frameDuration = 0;
    int allocations = 0;  // buffer (re)allocations of this receiver run
};

// What the receiver and the video stream did since the graph was built.
struct NdiReceiveStats {
    int64_t converted = 0;  // pictures received and converted
    int64_t convertCpuNs = 0;  // receiver-thread CPU time spent on them
    int64_t samplesNew = 0;  // samples that carried a picture not sent before
    int64_t samplesRepeated = 0;  // samples that repeated the last picture
};

class NdiInputDevice : public MixDeviceAudioVideoIn {
public:
    NdiInputDevice();
    ~NdiInputDevice() override;

    int ShowDeviceSettings(DeviceWindow parent) override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    // Stops the graph and the receiver and takes the frame source out (a
    // stand-in renderer takes its place); the graph stays.
    int CloseDevice(int how) override;
    // Puts a new frame source back, connects it and runs again.
    int OpenDevice() override;
    HRESULT Run() override;
    HRESULT Stop() override;

    // The one automatic mode.
    int RefreshModes();
    // Starts the receiver looking for source (the running one takes the
    // name at its next search). 0, -1 for null, or the start's failure.
    int StartReceiver(const char* source);
    // Ends the receiver and frees the pictures; 0.
    int StopReceiver();
    bool ReceiverRunning() const { return m_receiver.running(); }

    // Receiver thread: one NDI picture or audio frame. 0, or -1 when dropped.
    int OnNdiVideoFrame(const NdiVideoFrame* frame);
    int OnNdiAudioFrame(const NdiAudioFrame* frame);

    // A copy of the picture record (for inspection).
    NdiPicture PictureCopy();
    std::shared_ptr<AudioRoute> Route();
    NdiReceiveStats Stats() const;

    NdiSourceSettings m_settings;

private:
    static HRESULT OnNdiVideoSample(IMediaSample* sample, int typeChanged, void* device);
    static HRESULT OnNdiAudioSample(IMediaSample* sample, int typeChanged, void* device);
    void ReceiverLoop(hx::Event& stop);
    void CreateAudioRoute(int channels);
    // Creates the frame source for the current mode and adds it to the graph.
    HRESULT AddFrameSource();
    std::string SourceName();
    int ConvertPicture(const NdiVideoFrame& frame);

    std::mutex m_sourceLock;
    std::string m_sourceName;
    hx::Thread m_receiver;
    hx::Event m_pictureReady{true, false};
    hx::Event m_audioReady{true, false};
    std::mutex m_pictureLock;
    NdiPicture m_picture;
    std::mutex m_audioLock;
    std::shared_ptr<AudioRoute> m_route;
    CPixmill m_converter;
    std::atomic<int64_t> m_converted{0}, m_convertCpuNs{0}, m_samplesNew{0}, m_samplesRepeated{0};
};

class NdiSourceDialog;

class Device_NdiReceive : public BaseDeviceLib {
public:
    Device_NdiReceive();
    ~Device_NdiReceive() override;

    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int Init(unsigned hostValue) override;
    int Release() override;
    int HasTapeControl() override { return 1; }
    int RefreshDevices(unsigned) override { return 0; }

    QPointer<NdiSourceDialog> m_panel;
    NdiSourceSettings m_settings;
};
