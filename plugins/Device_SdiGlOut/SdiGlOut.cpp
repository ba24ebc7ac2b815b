/*
 * Sends the host's pictures and sound to DeckLink boards. Init lists the boards and makes a main
 * and a secondary SdiOutDevice for each, linked as partners because both drive the same board and
 * one must let go before the other takes it. OpenDevice claims the board, mode, frames and audio;
 * ProcessFrame then passes blocks to ShowPicture or WriteAudio until CloseDevice gives the board
 * up. Pictures run under the card lock and sound under the audio lock; code that needs both takes
 * the card lock first, and keeping that order avoids a deadlock.
 */
#include "plugins/Device_SdiGlOut/SdiGlOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QApplication>

#include "common/media/MixFrame.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "plugins/DeckControl/TapeDevice.h"
#include "plugins/Device_SdiGlOut/DeckLinkModes.h"
#include "plugins/Device_SdiGlOut/DeviceConfigDialog.h"
#include "plugins/framework/GraphPins.h"

namespace {

// The caller owns the returned reference and must release it. Null stands for both a null object
// and an interface the object does not offer.
template <class T>
T* Query(IUnknown* from, REFIID iid) {
    T* out = nullptr;
    if (!from || FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(&out)))) return nullptr;
    return out;
}

// Connection codes by the settings' connector index; -1 outside the list.
int64_t ConnectionFor(int connector) {
    // Settings 3 and 4, the two component variants, share one connection code. The bound of 6 in
    // the check below must follow the length of this table.
    constexpr BMDVideoConnection kCodes[] = {
        bmdVideoConnectionSDI,       bmdVideoConnectionHDMI,      bmdVideoConnectionComposite,
        bmdVideoConnectionComponent, bmdVideoConnectionComponent, bmdVideoConnectionSVideo};
    return connector >= 0 && connector < 6 ? kCodes[connector] : -1;
}

// Counts outside 1 to 16 fall back to stereo: 0 or 24 gives 2, while 8 stays 8.
int ModeChannels(const CDeviceModeData& mode) {
    return mode.audioChannels >= 1 && mode.audioChannels <= 16 ? mode.audioChannels : 2;
}

}  // namespace

// Init uses the position in this list as the board index, so a board whose model name cannot be
// read still gets an entry, " :", and the later ones keep their place. Without an iterator the
// list is empty.
std::vector<std::string> EnumerateDeckLinkBoards() {
    std::vector<std::string> names;
    IDeckLinkIterator* iterator = CreateDeckLinkIteratorInstance();
    if (!iterator) return names;
    IDeckLink* board = nullptr;
    while (iterator->Next(&board) == S_OK && board) {
        char model[256] = {};
        if (FAILED(board->GetModelName(model, sizeof model))) model[0] = '\0';
        ReleaseRef(board);
        names.push_back(std::string(model) + " :");
    }
    iterator->Release();
    return names;
}

// ---- device ----

SdiOutDevice::SdiOutDevice() {
    SetName(kSdiOutDeviceName);
}

SdiOutDevice::~SdiOutDevice() {
    SdiOutDevice::ReleaseGraph();
    // Clears the partner's pointer back to this device, so the survivor's ClosePartnerDevice does
    // not call into a deleted object.
    if (m_partner && m_partner->m_partner == this) m_partner->m_partner = nullptr;
    // The locks close last because ReleaseGraph calls CloseDevice, which takes both.
    m_audioLock.Close();
    m_cardLock.Close();
}

// Each call appends another controller, which is why RefreshDevices checks TapeDeviceCount first.
// The list owns them, and ReleaseTapeDevices closes and deletes them.
int SdiOutDevice::CreateTapeDevices() {
    CLockGuard g(m_tapeLock, 0);
    m_tapeDevices.push_back(new BvwTapeDevice());
    return 0;
}

int SdiOutDevice::ReleaseTapeDevices() {
    CLockGuard g(m_tapeLock, 0);
    for (TapeDevice* t : m_tapeDevices) {
        t->Close();
        delete t;
    }
    m_tapeDevices.clear();
    return 0;
}

int SdiOutDevice::TapeDeviceCount() {
    CLockGuard g(m_tapeLock, 0);
    return static_cast<int>(m_tapeDevices.size());
}

// Only the partner's hold on the board ends. Its m_built flag stays as it was, and its pictures
// and sound are dropped because m_open is 0.
int SdiOutDevice::ClosePartnerDevice() {
    if (m_partner) m_partner->CloseDevice(1);
    return 0;
}

// Widgets need a QApplication; with a plain QCoreApplication or none, nothing is shown. The dialog
// edits m_settings directly, and a new connector or key mode reaches the board when OpenDevice
// next opens it from closed.
int SdiOutDevice::ShowDeviceSettings(DeviceWindow parent) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    DeviceConfigDialog dialog(static_cast<QWidget*>(parent), &m_settings, m_index);
    dialog.exec();
    return 0;
}

int SdiOutDevice::TakeOverDevice() {
    ClosePartnerDevice();
    OpenDevice();
    return 0;
}

// The partner lets go of the board first, then this device's old graph goes. ReleaseGraph raises
// m_stopping if there was a graph, so it is cleared again before the build. m_built is set only
// after the build returns, so ProcessFrame drops blocks that arrive during it.
int SdiOutDevice::BuildGraph(void* hostValue, void* hostContext) {
    ClosePartnerDevice();
    ReleaseGraph();
    m_stopping = 0;
    LoadDeckLinkOutSettings(&m_settings, m_index);
    // The board's graph is never written to a graph file (no name).
    const int result = BuildOutputGraph(hostValue, hostContext, nullptr);
    m_stopping = 0;
    m_built = m_graphBuilt;
    return result;
}

// The flags change before the teardown, so blocks that still arrive are dropped by ProcessFrame.
// The board is closed last, once the graph is gone.
int SdiOutDevice::ReleaseGraph() {
    m_built = 0;
    if (m_graph) m_stopping = 1;
    MixDeviceAudioVideoOut::ReleaseGraph();
    CloseDevice(0);
    return 0;
}

// Clearing m_stopping lets ProcessFrame accept blocks again after a Stop.
HRESULT SdiOutDevice::Run() {
    m_stopping = 0;
    if (!m_control) return E_UNEXPECTED;
    return m_control->Run();
}

HRESULT SdiOutDevice::Pause() {
    m_stopping = 0;
    if (!m_control) return E_UNEXPECTED;
    return m_control->Pause();
}

HRESULT SdiOutDevice::Stop() {
    if (!m_control) return E_UNEXPECTED;
    m_stopping = 1;
    HRESULT hr = m_control->Stop();
    if (FAILED(hr)) return hr;
    // Stopping can finish after the call returns, so the state is polled. Each of the 100 rounds
    // waits up to 100 ms in GetState and sleeps 50 ms, about 15 seconds at most; after that the
    // last GetState result is returned.
    for (int round = 0; round < 100; ++round) {
        OAFilterState s = State_Running;
        hr = m_control->GetState(100, &s);
        if (FAILED(hr) || s == State_Stopped) return hr;
        hx::sleepMs(50);
    }
    return hr;
}

// OpenDevice calls this with the card lock held, the same lock under which GetInfoText copies the
// text.
void SdiOutDevice::Report(const std::string& text) {
    m_info = text;
    hx::platformLog(hx::kLogError, text);
}

// The buffer must hold kDeviceNameSize bytes, since the last one is always written. Longer text is
// cut to kDeviceNameSize - 1 characters.
int SdiOutDevice::GetInfoText(char* out) {
    if (!out) return 0;
    CLockGuard g(m_cardLock, 0);
    std::memcpy(out, m_info.c_str(), std::min<size_t>(m_info.size() + 1, kDeviceNameSize));
    out[kDeviceNameSize - 1] = '\0';
    return 0;
}

// An open board returns 0 at once and does not pick up changed settings. Otherwise the steps build
// on each other: board, keyer and connector, output, display mode, frames, audio. The flag ok
// follows the board, output, mode and frames; if it ends false, whatever was acquired is released
// and -1 returned.
int SdiOutDevice::OpenDevice() {
    CLockGuard card(m_cardLock, 0);
    CLockGuard audio(m_audioLock, 0);
    if (m_open) return 0;
    m_info.clear();

    if (!m_board) m_board = GetDeckLinkBoard(m_index);
    bool ok = m_board != nullptr;
    if (m_board) {
        // Keying: "Internal Key" keys internally, "External Key" externally.
        bool keying = false;
        if (auto* attributes = Query<IDeckLinkAttributes>(m_board, IID_IDeckLinkAttributes)) {
            if (FAILED(attributes->GetFlag(BMDDeckLinkSupportsExternalKeying, &keying)))
                keying = false;
            attributes->Release();
        }
        if (keying) {
            if (auto* keyer = Query<IDeckLinkKeyer>(m_board, IID_IDeckLinkKeyer)) {
                // Enable takes TRUE for external keying, so mode 2 passes TRUE and mode 1 FALSE.
                // Disable is called explicitly to end keying that an earlier opening may have left
                // on.
                if (m_settings.iKeyOutMode != kKeyDisabled) {
                    keyer->SetLevel(255);
                    keyer->Enable(m_settings.iKeyOutMode == kKeyExternal ? TRUE : FALSE);
                } else {
                    keyer->Disable();
                }
                keyer->Release();
            }
        }
        if (auto* config = Query<IDeckLinkConfiguration>(m_board, IID_IDeckLinkConfiguration)) {
            // A stored connector outside the list leaves the board's own choice.
            if (const int64_t code = ConnectionFor(m_settings.iAnalogOutFormat); code >= 0)
                config->SetVideoOutputFormat(static_cast<BMDVideoConnection>(code));
            config->EnableFieldFlickerRemovalWhenPaused(TRUE);
            config->Release();
        }
        if (!m_output) m_output = Query<IDeckLinkOutput>(m_board, IID_IDeckLinkOutput);
        ok = m_output != nullptr;
    }

    if (m_output) {
        IDeckLinkDisplayModeIterator* iterator = nullptr;
        if (SUCCEEDED(m_output->GetDisplayModeIterator(&iterator)) && iterator) {
            IDeckLinkDisplayMode* display = nullptr;
            // The first matching mode wins and its reference is kept until ReleaseBoard; those
            // passed over are released on the way.
            while (!m_displayMode && iterator->Next(&display) == S_OK && display) {
                if (DeckLinkModeMatches(m_mode.data, display))
                    m_displayMode = display;
                else
                    ReleaseRef(display);
            }
            iterator->Release();
        }
        ok = m_displayMode != nullptr &&
            SUCCEEDED(m_output->EnableVideoOutput(m_displayMode->GetDisplayMode(),
                                                  bmdVideoOutputFlagDefault));
        // Makes the two frames that ShowPicture alternates between. A BGRA pixel takes 4 bytes, so
        // a 1920-pixel row is 7680 bytes. Testing ok first keeps the body from using a null
        // m_displayMode.
        for (int i = 0; ok && i < 2; ++i) {
            IDeckLinkMutableVideoFrame* frame = nullptr;
            const long width = m_displayMode->GetWidth();
            const long height = m_displayMode->GetHeight();
            ok = SUCCEEDED(m_output->CreateVideoFrame(
                     static_cast<int32_t>(width), static_cast<int32_t>(height),
                     static_cast<int32_t>(width * 4), bmdFormat8BitBGRA, bmdFrameFlagFlipVertical,
                     &frame)) &&
                frame;
            if (frame) m_frames.push_back(frame);
        }

        const int channels = ModeChannels(m_mode.data);
        // Sound is optional: a refusal leaves ok alone, so pictures still go out, and a channel
        // count of 0 makes WriteAudio return early.
        if (SUCCEEDED(m_output->EnableAudioOutput(
                bmdAudioSampleRate48kHz, bmdAudioSampleType16bitInteger,
                static_cast<uint32_t>(channels), bmdAudioOutputStreamContinuous))) {
            m_audioChannels = channels;
        } else {
            m_audioChannels = 0;
            Report("DeckLink output: the board cannot take " + std::to_string(channels) +
                   " audio channels; no audio is sent");
        }
    }

    if (!ok) {
        if (!m_board)
            Report("DeckLink output: board " + std::to_string(m_index) + " cannot be reached");
        else if (m_info.empty())
            Report("DeckLink output: the board cannot show the mode " +
                   std::string(m_mode.data.id));
        // CloseDevice would not do here: m_open is still 0, so it would return without releasing
        // anything.
        ReleaseBoard();
        return -1;
    }
    m_open = 1;
    return 0;
}

// Callers hold both locks. The frames and the display mode go before the output they came from,
// and the output before its board.
void SdiOutDevice::ReleaseBoard() {
    for (IDeckLinkMutableVideoFrame* frame : m_frames) frame->Release();
    m_frames.clear();
    ReleaseRef(m_displayMode);
    ReleaseRef(m_output);
    ReleaseRef(m_board);
    m_audioChannels = 0;
}

int SdiOutDevice::CloseDevice(int) {
    // Both locks: neither a picture nor an audio block meets a half-closed board.
    CLockGuard card(m_cardLock, 0);
    // Same lock order as OpenDevice.
    CLockGuard audio(m_audioLock, 0);
    if (!m_open) return 0;
    if (m_output) m_output->DisableAudioOutput();
    ReleaseBoard();
    m_open = 0;
    return 0;
}

// Blocks that arrive without a built graph or while stopping are dropped and still return 0; only
// a null frame gives -1.
int SdiOutDevice::ProcessFrame(MixFrame* frame, unsigned, int) {
    if (!frame) return -1;
    if (!m_built || m_stopping) return 0;
    if (frame->isAudio)
        WriteAudio(*frame);
    else
        ShowPicture(*frame);
    return 0;
}

void SdiOutDevice::ShowPicture(const MixFrame& frame) {
    CLockGuard g(m_cardLock, 0);
    if (!m_open || !frame.data || m_frames.empty()) return;
    // The front frame moves to the back, so the two take turns and the one last handed to the
    // board is not the next one overwritten.
    IDeckLinkMutableVideoFrame* target = m_frames.front();
    m_frames.pop_front();
    m_frames.push_back(target);
    void* bytes = nullptr;
    if (FAILED(target->GetBytes(&bytes)) || !bytes) return;
    // The size is videoBytes, or audioBytes when that is not set, capped by the source's capacity
    // if known and then by the target. A 1920 by 1080 target has room for 7680 * 1080 = 8294400
    // bytes.
    int64_t size = frame.videoBytes > 0 ? frame.videoBytes : frame.audioBytes;
    if (frame.dataCapacity > 0) size = std::min(size, frame.dataCapacity);
    const int64_t room = static_cast<int64_t>(target->GetRowBytes()) * target->GetHeight();
    size = std::clamp<int64_t>(size, 0, room);
    std::memcpy(bytes, frame.data, static_cast<size_t>(size));
    // The call returns once the frame has been displayed, and the card lock is held until then, so
    // CloseDevice waits for it.
    m_output->DisplayVideoFrameSync(target);
}

void SdiOutDevice::WriteAudio(const MixFrame& frame) {
    CLockGuard g(m_audioLock, 0);
    const int boardChannels = m_audioChannels;
    if (!m_open || !m_output || !frame.data || boardChannels == 0) return;
    // Estimates the block size for frames that do not give one. The duration counts 100 ns units:
    // 400000 gives 25 frames per second, and 192000 bytes per second then make 7680 bytes. A zero
    // duration counts as 29.97.
    const double duration = m_mode.data.frameDurationC;
    const double rate = duration != 0.0 ? 10000000.0 / duration : 29.97;
    int64_t bytes = static_cast<int64_t>(frame.audioFormat.avgBytesPerSec / rate + 0.0001);
    // At 29.97, 192000 bytes per second give 6406, which is not a whole number of 4-byte sample
    // frames; 6408 is exactly 1602 of them.
    if (std::abs(bytes - 6408) < 4) bytes = 6408;
    // A block that says how much it holds is written whole and no further:
    // 1601 or 1602 sample frames at 29.97, as the mixer made them.
    if (frame.audioBytes > 0) bytes = frame.audioBytes;
    if (frame.audioCapacity > 0) bytes = std::min<int64_t>(bytes, frame.audioCapacity);
    if (frame.dataCapacity > 0) bytes = std::min(bytes, frame.dataCapacity);
    const int frameBytes = frame.audioFormat.bitsPerSample * frame.audioFormat.channels / 8;
    if (frameBytes <= 0 || bytes <= 0) return;
    // The smaller count of the two layouts is sent, so the board does not read past the block.
    // 6408 bytes of 16-bit stereo hold 1602 sample frames, but a board opened with 8 channels
    // reads 16 bytes for each, which leaves 400.
    int64_t sampleFrames = bytes / frameBytes;
    // The board reads its own channel count per sample frame.
    sampleFrames = std::min<int64_t>(sampleFrames, bytes / (boardChannels * 2));
    uint32_t written = 0;
    m_output->WriteAudioSamplesSync(frame.data, static_cast<uint32_t>(sampleFrames), &written);
}

// The table comes first because it empties the list, the preview values are then set on its rows,
// and the filter runs last. If the board cannot be had the list ends up empty, which
// RefreshDevices takes as the sign to try again.
void SdiOutDevice::RebuildModes() {
    LoadDeckLinkOutSettings(&m_settings, m_index);
    BuildDeckLinkModeTable(this);
    SetVideoPreviewAll(&m_videoModes, m_settings.iPreviewVidDelay, m_settings.iDisableVidPreview);
    SetAudioPreviewAll(&m_videoModes, m_settings.iPreviewAudDelay, m_settings.iDisableAudPreview);
    FilterModesByBoard(this);
}

// ---- plug-in object ----

Device_SdiGlOut::Device_SdiGlOut() = default;

Device_SdiGlOut::~Device_SdiGlOut() {
    // Must happen while m_settings still exists, because the panel's destructor writes that
    // record. Deleting a null pointer does nothing, so a panel that was never opened needs no
    // test.
    delete m_panel.data();  // saves the record
    Device_SdiGlOut::Release();
}

// Creates the panel once and leaves it hidden. It is tied to board index 0, so it edits the
// settings key that board's two devices also load.
int Device_SdiGlOut::OpenSettingsDialog(DeviceWindow parent, int, int) {
    if (!m_panel && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_panel = new DeviceConfigDialog(static_cast<QWidget*>(parent), &m_settings, 0, true);
        m_panel->hide();
    }
    return 1;
}

int Device_SdiGlOut::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

// Existing devices are released first, so a repeated call does not list a board twice.
int Device_SdiGlOut::Init(unsigned) {
    Release();
    LoadDeckLinkOutSettings(&m_settings, 0);
    const std::vector<std::string> names = EnumerateDeckLinkBoards();
    for (size_t i = 0; i < names.size(); ++i) {
        const int index = static_cast<int>(i);
        const std::string name = names[i] + " (A/V)";
        auto* main = new SdiOutDevice();
        main->m_index = index;
        // Needs m_index set beforehand, since both the settings key and the board are looked up by
        // it.
        main->RebuildModes();
        AddDevice(main, name.c_str(), index, 0);
        main->CreateTapeDevices();
        auto* secondary = new SdiOutDevice();
        secondary->m_index = index;
        secondary->m_secondary = 1;
        secondary->RebuildModes();
        AddDevice(secondary, name.c_str(), index, 1);
        secondary->CreateTapeDevices();
        // Linked in both directions, so whichever of the two builds its graph can close the other.
        main->m_partner = secondary;
        secondary->m_partner = main;
    }
    return 1;
}

int Device_SdiGlOut::Release() {
    return ReleaseDevices();
}

// Returns 1 when existing devices were checked and 0 when there were none and Init ran. The inner
// block ends the device lock before Init is called.
int Device_SdiGlOut::RefreshDevices(unsigned hostValue) {
    {
        CLockGuard g(m_deviceLock, 0);
        if (!m_devices.empty()) {
            LoadDeckLinkOutSettings(&m_settings, 0);
            for (MixDevice* d : m_devices) {
                auto* device = static_cast<SdiOutDevice*>(d);
                CDeviceModeList scratch;
                device->CopyModeList(&scratch, 0);
                // A device that has modes is left alone, because RebuildModes would release its
                // graph through FilterModesByBoard. Only those with an empty list are probed
                // again.
                if (scratch.GetCount() != 0) continue;
                device->RebuildModes();
                // A device keeps its one deck controller however often it is probed.
                if (device->TapeDeviceCount() == 0) device->CreateTapeDevices();
            }
            return 1;
        }
    }
    Init(hostValue);
    return 0;
}
