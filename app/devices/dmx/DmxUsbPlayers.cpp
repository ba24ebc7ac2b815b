/*
 * Drives one DMX universe out of a USB serial adapter, with one player for FTDI devices and one
 * for USB-485 adapters. Start, in the base class, calls Open and then runs SendLoop on the send
 * thread. Each pass copies universe 0, signals a break and a mark, writes the frame, pauses and
 * counts it. The thread uses the device handle without a lock, so Close has to stop the thread
 * before it gives the handle back.
 */
#include "app/devices/dmx/DmxUsbPlayers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/core/IniReader.h"
#include "common/core/ProgramFolders.h"
#include "common/core/TraceLog.h"

namespace {

constexpr int kDefaultDelayMs = 5;
constexpr int kSlabBaud = 256000;
constexpr uint16_t kSlabLine = 0x0802;
constexpr int kSlabPauseMs = 30;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Accepts 1 to 1000 ms and falls back to 5 otherwise: "0", "abc" and "2000" all give 5, while
// "12ms" gives 12 because parsing stops at the first non-digit.
int ReadDelayTime(const std::string& file) {
    CIniReader ini(file);
    const char* text = ini.GetString("DMX", "DelayTime", "5");
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || v <= 0 || v > 1000) return kDefaultDelayMs;
    return static_cast<int>(v);
}

std::string DefaultParamsFile() {
    char folder[1024] = {};
    GetProgramFolder(folder, sizeof folder);
    return std::string(folder) + "/DmxParams.ini";
}

}  // namespace

// ---- FTDI -------------------------------------------------------------------

DmxFtdiPlayer::DmxFtdiPlayer(const std::string& paramsFile, DmxErrorNotifier notifyError,
                             std::shared_ptr<hx::ftdi::Backend> backend)
    : m_NotifyError(std::move(notifyError)),
      m_pBackend(backend ? std::move(backend) : hx::ftdi::MakeLibftdiBackend()) {
    m_nFrameDelayMs = ReadDelayTime(paramsFile.empty() ? DefaultParamsFile() : paramsFile);
}

// Stopping here matters: by the time the base destructor runs, the backend and handle that
// SendLoop uses are already destroyed.
DmxFtdiPlayer::~DmxFtdiPlayer() {
    Stop();
    Close();
}

int DmxFtdiPlayer::Enumerate() {
    ClearDevices();
    if (!m_pBackend) return 0;
    const auto devices = m_pBackend->List();
    const int count = std::min<int>(static_cast<int>(devices.size()), kDmxMaxDevices);
    for (int i = 0; i < count; ++i) {
        m_nLocations[i] = static_cast<int>(devices[i].location);
        // The longest result just fits the 64 bytes: 50 characters of description, "_L", up to 11
        // for the number and the terminator. Location 5 ends in "_L05".
        std::snprintf(m_szDeviceNames[i], kDmxDeviceNameSize, "%.50s_L%02d",
                      devices[i].description.c_str(), m_nLocations[i]);
    }
    m_nDeviceCount = count;
    return count;
}

int DmxFtdiPlayer::Open(int location) {
    if (m_bOpen) return 0;
    if (!m_pBackend) return -1;
    uint32_t where = static_cast<uint32_t>(location);
    // Location 0 means the first listed device. The device index starts at 0, so a Start without
    // an earlier Reopen lands here.
    if (location == 0) {
        const auto devices = m_pBackend->List();
        if (devices.empty()) {
            AddTrace("ERROR: DMX FTDI interface: no device to open\r\n", 1, 10);
            return -1;
        }
        where = devices[0].location;
    }
    const hx::ftdi::Handle h = m_pBackend->OpenByLocation(where);
    if (h == hx::ftdi::kInvalidHandle) {
        AddTrace("ERROR: DMX FTDI interface: the device at location " + std::to_string(where) +
                     " does not open\r\n",
                 1, 10);
        return -1;
    }
    hx::ftdi::LineSettings line;
    if (m_pBackend->GetLine(h, &line)) {
        line.baud = 250000;
        line.dataBits = 8;
        line.stopBits = 2;
        line.parity = 'N';
        // The handle is not yet stored in m_hDevice, so Close could not release it; it has to be
        // closed here on failure.
        if (!m_pBackend->SetLine(h, line)) {
            m_pBackend->Close(h);
            NotifyDmxError(m_NotifyError, "Set device baud rate error!", "Error");
            return -2;
        }
    }
    m_pBackend->Purge(h);
    SleepMs(200);
    // Set last, so a failed Open leaves the player marked closed and can be tried again.
    m_hDevice = h;
    m_bOpen = true;
    return 0;
}

int DmxFtdiPlayer::Close() {
    if (!m_bOpen) return 0;
    // Waits for the send thread to end, so no write can reach the handle closed next.
    Stop();
    if (m_hDevice != hx::ftdi::kInvalidHandle) m_pBackend->Close(m_hDevice);
    m_hDevice = hx::ftdi::kInvalidHandle;
    m_bOpen = false;
    return 0;
}

int DmxFtdiPlayer::SendLoop() {
    uint8_t frame[kDmxFrameSize];
    while (!m_bSendStop) {
        CopyOutput(frame + 1, 0);
        // Slot 0 is the DMX start code, zero for dimmer data; the channels follow from slot 1.
        frame[0] = 0;
        m_pBackend->SetBreak(m_hDevice, true);
        SpinWaitMicroseconds(kDmxBreakUs);
        m_pBackend->SetBreak(m_hDevice, false);
        SpinWaitMicroseconds(kDmxMarkAfterBreakUs);
        m_pBackend->Write(m_hDevice, frame, kDmxFrameSize);
        SleepMs(m_nFrameDelayMs);
        // Counted after the pause, so WaitFrameOut wakes only once the frame's delay has passed
        // too.
        CountFrameSent();
    }
    return m_nFramesSent;
}

// ---- USB-485 ----------------------------------------------------------------

DmxSlabPlayer::DmxSlabPlayer(std::shared_ptr<hx::usbxpress::Backend> backend)
    : m_pBackend(backend ? std::move(backend) : hx::usbxpress::MakeLibusbBackend()) {}

DmxSlabPlayer::~DmxSlabPlayer() {
    Stop();
    Close();
}

// An adapter that is listed but gives no serial number is skipped: if 0 is silent and 1 answers,
// the result is 1. Without a backend the count is -1 and the loop never runs.
int DmxSlabPlayer::FirstAnsweringDevice() {
    const int n = m_pBackend ? m_pBackend->GetNumDevices() : -1;
    std::string serial;
    for (int i = 0; i < n; ++i)
        if (m_pBackend->GetSerialNumber(i, &serial)) return i;
    return -1;
}

int DmxSlabPlayer::Enumerate() {
    ClearDevices();
    if (FirstAnsweringDevice() < 0) return 0;
    m_nDeviceCount = 1;
    return 1;
}

int DmxSlabPlayer::Open(int) {
    if (m_bOpen) return 0;
    // Looked up afresh at each Open, whatever device number was passed, so an index from an
    // earlier Enumerate is never reused.
    const int index = FirstAnsweringDevice();
    if (index < 0) {
        AddTrace("ERROR: DMX USB-485 adapter: no device to open\r\n", 1, 10);
        return -1;
    }
    const hx::usbxpress::Handle h = m_pBackend->Open(index);
    if (h == 0) {
        AddTrace("ERROR: DMX USB-485 adapter: device " + std::to_string(index) +
                     " does not open\r\n",
                 1, 10);
        return -1;
    }
    // An adapter that takes the handle but refuses its line settings would
    // put garbage on the line: it counts as not opened.
    if (!m_pBackend->FlushBuffers(h) || !m_pBackend->SetBaudRate(h, kSlabBaud) ||
        !m_pBackend->SetLineControl(h, kSlabLine)) {
        m_pBackend->Close(h);
        AddTrace("ERROR: DMX USB-485 adapter: line settings refused\r\n", 1, 10);
        return -1;
    }
    SleepMs(200);
    m_hDevice = h;
    m_bOpen = true;
    return 0;
}

int DmxSlabPlayer::Close() {
    if (!m_bOpen) return 0;
    Stop();
    if (m_hDevice != 0) m_pBackend->Close(m_hDevice);
    m_hDevice = 0;
    m_bOpen = false;
    return 0;
}

int DmxSlabPlayer::SendLoop() {
    using hx::usbxpress::HandshakeLines;
    // Runs once on entry, before the first frame; the last mode set, FirmwareControlled, stays in
    // force while frames go out.
    for (HandshakeLines lines : {HandshakeLines::HeldInactive, HandshakeLines::HeldActive,
                                 HandshakeLines::FirmwareControlled}) {
        if (m_hDevice != 0) m_pBackend->SetFlowControl(m_hDevice, lines);
        SpinWaitMicroseconds(10.0f);
    }
    uint8_t frame[kDmxFrameSize];
    while (!m_bSendStop) {
        CopyOutput(frame + 1, 0);
        frame[0] = 0;
        if (m_hDevice != 0) {
            m_pBackend->SetBreak(m_hDevice, true);
            SpinWaitMicroseconds(kDmxBreakUs);
            m_pBackend->SetBreak(m_hDevice, false);
            SpinWaitMicroseconds(kDmxMarkAfterBreakUs);
            m_pBackend->Write(m_hDevice, frame, kDmxFrameSize);
        }
        // This pause is fixed; the DelayTime setting affects only the FTDI player.
        SleepMs(kSlabPauseMs);
        CountFrameSent();
    }
    return m_nFramesSent;
}
