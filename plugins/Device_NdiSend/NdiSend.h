// The NDI output plug-in: a main and a secondary output device, each
// publishing the played pictures and sound as one NDI source under the name
// the operator sets. The device's graph only paces the host; ProcessFrame
// sends each composed frame and audio block, copied before it returns.
#pragma once

#include <cstdint>
#include <vector>

#include <QPointer>

#include "platform/devices/ndi/NdiLib.h"
#include "plugins/framework/BaseDeviceLib.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

inline constexpr int kNdiSourceNameSize = 255;

struct NdiSendSettings {
    int32_t videoSource = 0;
    int32_t serialPort = 0;
    int32_t serialRate = 9600;
    char sourceName[kNdiSourceNameSize] = "NDISource";
    int32_t previewVideoDelay = 0;
    int32_t previewAudioDelay = 0;
    int32_t videoPreviewOff = 0;
    int32_t audioPreviewOff = 0;
};

// Under HALVEX\Device_NdiSend_DEVICE<index>; 0, or -1 for a null record.
int LoadNdiSendSettings(NdiSendSettings* settings, int index);
int SaveNdiSendSettings(const NdiSendSettings* settings, int index);

// NDI frame rate of a frame duration (100 ns): the rows of the rate table
// by exact equality, else the exact rational of the duration.
void NdiFrameRate(double frameDuration, int* numerator, int* denominator);

class NdiSendDevice : public MixDeviceAudioVideoOut {
public:
    NdiSendDevice();
    ~NdiSendDevice() override;

    int HasDeviceSettings() override { return 1; }
    int ShowDeviceSettings(DeviceWindow parent) override;
    int BuildGraph(void* hostValue, void* hostContext) override;
    int ReleaseGraph() override;
    HRESULT Run() override;
    HRESULT Stop() override;
    int ProcessFrame(MixFrame* frame, unsigned value, int waitMs) override;

    bool HasSender() const { return m_sender != nullptr; }
    const char* SourceName() const { return NDIlib_send_get_source_name(m_sender); }

    NdiSendSettings m_settings;

private:
    int CreateSender();
    void DestroySender();
    // Size, layout, aspect and frame rate of the mode into the video description.
    void DescribeVideo();
    void SendAudio(const MixFrame& frame, double rate);
    void SendVideo(const MixFrame& frame);

    NdiSender* m_sender = nullptr;
    bool m_created = false;
    char m_senderName[260] = {};
    NdiSendCreate m_create;
    NdiVideoFrame m_video;
    NdiAudioFrame m_audio;
    std::vector<uint8_t> m_picture;  // width x height x 4, the picture turned upside down
    std::vector<float> m_planar;  // planar samples; grows to the largest block
    int64_t m_audioBase = 0;  // M: the audio buffer size the mode asks for
    int64_t m_pictureBytes = 0;
    int m_channels = 0;
};

class NdiConfigDialog;

class Device_NdiSend : public BaseDeviceLib {
public:
    Device_NdiSend() = default;
    ~Device_NdiSend() override;

    // Creates the panel once, moves it to (x, y), shows it with the record reloaded.
    int OpenSettingsDialog(DeviceWindow parent, int x = 0, int y = 0) override;
    int HideSettingsDialog() override;
    int Init(unsigned hostValue) override;
    int Release() override;

    QPointer<NdiConfigDialog> m_panel;
    NdiSendSettings m_settings;
};
