/*
 * Publishes the host's pictures and sound through the NDI library and keeps the settings in the
 * registry. BuildGraph reloads the settings, builds the output graph and creates the sender, whose
 * buffers are sized from m_mode, so the mode must be set before it. ProcessFrame then hands blocks
 * to SendAudio or SendVideo, which convert them into member buffers and send them. ReleaseGraph
 * destroys the sender ahead of the graph. The plug-in object registers the two devices and owns
 * the modeless panel, which edits a record of its own; the devices see its changes only through
 * the registry.
 */
#include "plugins/Device_NdiSend/NdiSend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include <QApplication>

#include "common/media/MixFrame.h"
#include "common/core/RegistryAccess.h"
#include "platform/core/Clock.h"
#include "plugins/Device_NdiSend/NdiConfigDialog.h"
#include "plugins/framework/DeviceStrings.h"
#include "plugins/framework/PluginSettings.h"

namespace {

struct Rate {
    int n, d;
};
// Rows are matched by exact equality, so their order does not matter, but a duration has to be
// computed as 10000000.0 * d / n to hit one.
constexpr Rate kRates[] = {{60, 1}, {60000, 1001}, {50, 1}, {30, 1}, {30000, 1001}, {25, 1},
                           {24, 1}, {24000, 1001}, {20, 1}, {15, 1}, {10, 1},       {5, 1},
                           {4, 1},  {3, 1},        {2, 1},  {1, 1}};

}  // namespace

int LoadNdiSendSettings(NdiSendSettings* s, int index) {
    if (!s) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_NdiSend", index);
    const NdiSendSettings d;
    // Values pass through the registry as unsigned 32-bit words; the casts here and in the save
    // bring negative numbers back unchanged. A default-constructed record supplies the fallbacks.
    auto read = [&](const char* name, int32_t def) {
        return static_cast<int32_t>(reg.ReadDword(key, name, static_cast<uint32_t>(def)));
    };
    s->videoSource = read("VideoSource", d.videoSource);
    s->serialPort = read("SerialCom", d.serialPort);
    s->serialRate = read("SerialRate", d.serialRate);
    std::string name;
    reg.ReadString(key, "sStreamPath", d.sourceName, &name);
    std::memset(s->sourceName, 0, sizeof s->sourceName);
    // Copies at most 254 bytes into a cleared field, so a longer stored name is cut and still ends
    // in a zero.
    std::strncpy(s->sourceName, name.c_str(), sizeof s->sourceName - 1);
    s->previewVideoDelay = read("iPreviewVidDelay", d.previewVideoDelay);
    s->previewAudioDelay = read("iPreviewAudDelay", d.previewAudioDelay);
    s->videoPreviewOff = read("iDisableVidPreview", d.videoPreviewOff);
    s->audioPreviewOff = read("iDisableAudPreview", d.audioPreviewOff);
    return 0;
}

int SaveNdiSendSettings(const NdiSendSettings* s, int index) {
    if (!s) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    const std::string key = DeviceSettingsKey("Device_NdiSend", index);
    auto write = [&](const char* name, int32_t v) {
        reg.WriteDword(key, name, static_cast<uint32_t>(v));
    };
    write("VideoSource", s->videoSource);
    write("SerialCom", s->serialPort);
    write("SerialRate", s->serialRate);
    // The length is bounded by the field, so a name without a terminating zero is not read past
    // its end.
    reg.WriteString(key, "sStreamPath",
                    std::string(s->sourceName, strnlen(s->sourceName, sizeof s->sourceName)));
    write("iPreviewVidDelay", s->previewVideoDelay);
    write("iPreviewAudDelay", s->previewAudioDelay);
    write("iDisableVidPreview", s->videoPreviewOff);
    write("iDisableAudPreview", s->audioPreviewOff);
    return 0;
}

void NdiFrameRate(double duration, int* numerator, int* denominator) {
    *numerator = *denominator = 0;
    // Written as a negation so that NaN is turned away along with zero and negative durations; the
    // result stays 0/0.
    if (!(duration > 0.0)) return;
    for (const Rate& r : kRates) {
        if (duration == 10000000.0 * r.d / r.n) {
            *numerator = r.n;
            *denominator = r.d;
            return;
        }
    }
    // Outside the table: the rate 1e7 / duration as an exact fraction, with
    // the NTSC-style denominators tried first (48000/1001, ...).
    for (const int d : {1, 1001, 1000}) {
        // Rounds to the nearest whole numerator and accepts it only if it gives the duration back
        // within one part in a million. For 800000 the denominators 1 and 1001 miss, 1000 gives
        // 12500/1000, and the gcd of 500 reduces that to 25/2.
        const double n = std::round(10000000.0 * d / duration);
        if (n >= 1.0 && n < 2e9 && std::fabs(10000000.0 * d / n - duration) < 1e-6 * duration) {
            const int64_t g = std::gcd(static_cast<int64_t>(n), static_cast<int64_t>(d));
            *numerator = static_cast<int>(static_cast<int64_t>(n) / g);
            *denominator = static_cast<int>(d / g);
            return;
        }
    }
    // Numerator and denominator are both scaled by 1000 to keep three decimals of the duration.
    // 345678 becomes 10000000000/345678000, and the gcd of 2000 leaves 5000000/172839. If either
    // part does not fit an int, the result stays 0/0.
    const int64_t hundredNs = std::llround(duration * 1000.0);  // in units of 0.1 ps
    const int64_t n = 10000000000LL;
    const int64_t g = std::gcd(n, hundredNs);
    if (hundredNs > 0 && n / g < INT32_MAX && hundredNs / g < INT32_MAX) {
        *numerator = static_cast<int>(n / g);
        *denominator = static_cast<int>(hundredNs / g);
    }
}

// ---- device ----

NdiSendDevice::NdiSendDevice() {
    StandardVideoModeTable(&m_videoModes, 66);
}

NdiSendDevice::~NdiSendDevice() {
    // Virtual calls in a destructor do not reach derived classes, so the version is named
    // outright. It runs while the members that DestroySender uses still exist.
    NdiSendDevice::ReleaseGraph();
}

int NdiSendDevice::ShowDeviceSettings(DeviceWindow parent) {
    // Widgets need a QApplication; in a host without one the call does nothing and still returns
    // 0.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    // The dialog works directly on m_settings and saves when it leaves this scope. A sender
    // already running keeps its old name until the next BuildGraph.
    NdiConfigDialog dialog(static_cast<QWidget*>(parent), &m_settings, m_index);
    dialog.exec();
    return 0;
}

int NdiSendDevice::BuildGraph(void* hostValue, void* hostContext) {
    // Reads the registry again so that a name saved since the last build, for example from the
    // panel, is used by the new sender.
    LoadNdiSendSettings(&m_settings, m_index);
    const int result = BuildOutputGraph(hostValue, hostContext, "Device_NdiSend");
    if (result != 0) return result;
    CreateSender();  // the graph runs without sending when there is no sender
    return 0;
}

int NdiSendDevice::ReleaseGraph() {
    DestroySender();
    return MixDeviceAudioVideoOut::ReleaseGraph();
}

HRESULT NdiSendDevice::Run() {
    return RunUnlessRunning();
}

HRESULT NdiSendDevice::Stop() {
    return StopInRounds();
}

int NdiSendDevice::CreateSender() {
    // Makes a repeated build start from nothing, without leaking the previous sender or its
    // library initialization.
    DestroySender();
    m_create = NdiSendCreate{};
    m_video = NdiVideoFrame{};
    m_audio = NdiAudioFrame{};
    std::memset(m_senderName, 0, sizeof m_senderName);
    // The stored name may fill its whole field: at most its first
    // kNdiSourceNameSize - 1 characters are taken.
    const char* name = m_settings.sourceName[0] ? m_settings.sourceName : "NDISource";
    std::memcpy(m_senderName, name, strnlen(name, kNdiSourceNameSize - 1));
    // Points at the device's own copy, because the dialog may rewrite m_settings.sourceName while
    // the sender exists.
    m_create.name = m_senderName;
    NDIlib_initialize();
    m_sender = NDIlib_send_create(&m_create);
    if (!m_sender) {
        // Balances NDIlib_initialize on the failure path, since DestroySender does nothing while
        // m_created is false.
        NDIlib_destroy();
        return -1;
    }

    const CDeviceModeData& mode = m_mode.data;
    DescribeVideo();
    // Widened to 64 bits before multiplying, with negative sizes taken as 0. 1280 x 720 gives
    // 3686400 bytes; a result of 0 makes SendVideo skip its pictures.
    m_pictureBytes = static_cast<int64_t>(std::max(mode.width, 0)) * std::max(mode.height, 0) * 4;
    m_picture.assign(static_cast<size_t>(m_pictureBytes), 0);

    m_channels = mode.audioChannels >= 1 && mode.audioChannels <= 16 ? mode.audioChannels : 2;
    const double d = mode.frameDurationB;
    if (d <= 0.0) {
        m_audioBase = 7680;
    } else {
        // Bytes of one frame of 48 kHz audio at four bytes a sample, rounded up to a multiple of
        // 4. Two channels at 400000 (25 frames a second) give 15360; at 30000/1001 the 12812.8
        // becomes 12813, then 12816.
        int64_t n = static_cast<int64_t>(48000.0 * m_channels * 4 * d / 10000000.0 + 0.499);
        if (n <= 0) n = 15360;
        m_audioBase = (n + 3) / 4 * 4;
    }
    // One and a half times the base, counted in floats: 15360 bytes make 5760 floats.
    m_planar.assign(static_cast<size_t>(m_audioBase * 3 / 2 / 4), 0.0f);
    m_created = true;
    return 0;
}

// Runs when the sender is created and again before each picture, so the description follows the
// current m_mode. A zero aspectY yields 0 instead of a division by zero.
void NdiSendDevice::DescribeVideo() {
    const CDeviceModeData& mode = m_mode.data;
    m_video.xres = mode.width;
    m_video.yres = mode.height;
    m_video.fourCC = kNdiFourCCBGRA;
    m_video.lineStrideBytes = mode.width * 4;
    m_video.pictureAspectRatio = mode.aspectY != 0
        ? static_cast<float>(mode.aspectX) / static_cast<float>(mode.aspectY)
        : 0.0f;
    NdiFrameRate(mode.frameDurationA, &m_video.frameRateN, &m_video.frameRateD);
}

void NdiSendDevice::DestroySender() {
    // m_created is set only once CreateSender has fully succeeded, so repeated calls, or one after
    // a failed creation, stop here. Below, the sender must go before the library is shut down.
    if (!m_created) return;
    m_picture = {};
    m_planar = {};
    NDIlib_send_destroy(m_sender);
    m_sender = nullptr;
    NDIlib_destroy();
    m_created = false;
}

int NdiSendDevice::ProcessFrame(MixFrame* frame, unsigned, int) {
    if (!frame) return -1;
    const double duration = m_mode.data.frameDurationC;
    const double rate = duration != 0.0 ? 10000000.0 / duration : 29.97;
    // Without a sender the frame counts as handled, so playback goes on; only a null frame returns
    // -1.
    if (!m_sender) return 0;
    if (frame->isAudio)
        SendAudio(*frame, rate);
    else
        SendVideo(*frame);
    return 0;
}

void NdiSendDevice::SendAudio(const MixFrame& frame, double rate) {
    const int channels = frame.audioFormat.channels;
    if (frame.audioBytes <= 0 || !frame.data || channels <= 0 || m_planar.empty()) return;
    // Bytes of 16-bit sound per video frame; the small addend keeps a quotient just under a whole
    // number from losing a byte. 192000 bytes a second at 30000/1001 gives 6406, which the next
    // line lifts to 6408, or 1602 stereo samples.
    int64_t b = static_cast<int64_t>(frame.audioFormat.avgBytesPerSec / rate + 0.0001);
    if (std::abs(b - 6408) < 4) b = 6408;
    b = std::min(b, m_audioBase);
    // Never read past the block the host handed over.
    b = std::min<int64_t>(b, frame.audioBytes);
    // Whole samples per channel; a remainder is dropped. 100 stereo bytes give 25, while 6 bytes
    // for 6 channels give 0 and nothing is sent.
    const int samples = static_cast<int>((b / 2) / channels);
    if (samples <= 0) return;
    // Sized from the block: a block with more channels than the mode asked
    // for makes the buffer grow once instead of writing past it.
    const size_t needed = static_cast<size_t>(samples) * static_cast<size_t>(channels);
    if (m_planar.size() < needed) m_planar.resize(needed);
    const auto* in = reinterpret_cast<const int16_t*>(frame.data);
    // Turns interleaved samples into one run per channel, channel i starting at i * samples, which
    // is why the stride below is samples * 4 bytes. Scaling maps -32768 to -1.0 and 16384 to 0.5.
    for (int j = 0; j < samples; ++j)
        for (int i = 0; i < channels; ++i)
            m_planar[static_cast<size_t>(j) + static_cast<size_t>(i) * samples] =
                static_cast<float>(in[static_cast<size_t>(j) * channels + i]) * (1.0f / 32768.0f);
    m_audio.sampleRate = static_cast<int>(frame.audioFormat.samplesPerSec);
    m_audio.channels = channels;
    m_audio.samplesPerChannel = samples;
    m_audio.channelStrideBytes = samples * 4;
    // Set for every block, because a resize may have moved the buffer.
    m_audio.data = m_planar.data();
    NDIlib_send_send_audio_v2(m_sender, &m_audio);
}

void NdiSendDevice::SendVideo(const MixFrame& frame) {
    const int64_t size = frame.videoBytes > 0 ? frame.videoBytes : frame.audioBytes;
    // The copy below reads a full picture of the mode's size, so a shorter block is dropped whole.
    if (!frame.data || m_pictureBytes <= 0 || size < m_pictureBytes) return;
    const CDeviceModeData& mode = m_mode.data;
    DescribeVideo();
    m_video.frameFormatType = mode.fieldOrder == 0 ? kNdiFrameProgressive : kNdiFrameInterleaved;
    // The host's picture is bottom-up: its last row goes out first.
    const size_t row = static_cast<size_t>(mode.width) * 4;
    for (int i = 0; i < mode.height; ++i)
        std::memcpy(m_picture.data() + row * static_cast<size_t>(mode.height - 1 - i),
                    frame.data + row * static_cast<size_t>(i), row);
    m_video.data = m_picture.data();
    NDIlib_send_send_video_v2(m_sender, &m_video);
}

// ---- plug-in object ----

Device_NdiSend::~Device_NdiSend() {
    // The panel holds a pointer to m_settings and writes through it, so it has to go before the
    // members do. If a parent window has already deleted it, the QPointer is null and the delete
    // does nothing.
    delete m_panel.data();  // saves the record
    Device_NdiSend::Release();
}

int Device_NdiSend::OpenSettingsDialog(DeviceWindow parent, int x, int y) {
    if (!m_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_panel = new NdiConfigDialog(static_cast<QWidget*>(parent), &m_settings, 0, true);
        m_panel->hide();
    }
    if (m_panel) {
        m_panel->move(x, y);
        m_panel->show();
    }
    // Reloading after the panel is shown throws away text left from a cancelled edit. Index 0 is
    // the main device's record.
    LoadNdiSendSettings(&m_settings, 0);
    if (m_panel) m_panel->ShowRecord();
    return 1;
}

int Device_NdiSend::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

int Device_NdiSend::Init(unsigned) {
    // Drops devices from an earlier Init, so that calling it again does not register them twice.
    Release();
    LoadNdiSendSettings(&m_settings, 0);
    auto name = [](unsigned id, const char* fallback) {
        const std::string text = DeviceString(id);
        return text.empty() ? std::string(fallback) : text;
    };
    // Shown in the program's language, found again by the English name.
    AddDevice(new NdiSendDevice(), name(59034, "NDI Main Out Device").c_str(), 0, 0,
              "NDI Main Out Device");
    // This device gets index 1, so its settings live under a key apart from the main device's.
    AddDevice(new NdiSendDevice(), name(59035, "NDI Secondary Out Device").c_str(), 1, 1,
              "NDI Secondary Out Device");
    return 1;
}

int Device_NdiSend::Release() {
    return ReleaseDevices();
}
