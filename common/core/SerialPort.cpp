/*
 * Drives one serial line through hx::SerialPort and termios and, separately, lists the machine's
 * IPv4 addresses. Open turns a port number into a device path for OpenDevice; opening and SetState
 * both go through Apply, which configures the device and records the state that GetState hands
 * back. The platform object outlives Close and a failed open, so IsOpen, not the pointer, tells
 * whether I/O is possible. Opening and closing both reset the read mode to blocking, so another
 * mode has to be chosen after the port is open.
 */
#include "common/core/SerialPort.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <termios.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/Event.h"
#include "platform/core/LocalAddresses.h"
#include "platform/core/Log.h"
#include "platform/core/SerialPort.h"
#include "platform/registry/SettingsStore.h"

namespace {

// Gives GetError something to refer to while no port object exists.
const std::string kNoError;

// Flow codes 3, 4 and 5 have no field here; Apply deals with them.
bool ToSettings(const CSerialLineState& s, hx::SerialSettings* out) {
    static const hx::Parity kParity[5] = {hx::Parity::Even, hx::Parity::Mark, hx::Parity::None,
                                          hx::Parity::Odd, hx::Parity::Space};
    out->baud = s.baud > 0 ? static_cast<uint32_t>(s.baud) : 9600;
    out->dataBits = s.dataBits;
    // A parity outside 0 to 4 keeps the default of hx::SerialSettings, as does a stopBits value
    // other than 0, 1 or 2.
    if (s.parity >= 0 && s.parity <= 4) out->parity = kParity[s.parity];
    if (s.stopBits == 0)
        out->stopBits = hx::StopBits::One;
    else if (s.stopBits == 1 || s.stopBits == 2)
        out->stopBits = hx::StopBits::Two;
    out->rtsCts = s.flow == 1 || s.flow == 2;
    return true;
}

}  // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() {
    Close();
}

// The environment wins over the settings store, which wins over the fixed name; an empty entry
// counts as unset. Port 3 tries HALVEX_COM3, then the value COM3, then gives /dev/ttyS2. A port
// out of range gives an empty path.
std::string CSerialPort::DevicePathForPort(int port) {
    if (port < kMinPort || port > kMaxPort) return {};
    const std::string name = "COM" + std::to_string(port);
    if (const char* env = std::getenv(("HALVEX_" + name).c_str()); env != nullptr && *env != '\0')
        return env;
    if (auto configured =
            hx::SettingsStore::instance().getString("Software\\DmxHalvex\\SerialPorts", name);
        configured && !configured->empty())
        return *configured;
    return "/dev/ttyS" + std::to_string(port - 1);
}

void CSerialPort::Open(int port, int baud, int parity, int dataBits, int stopBits, int flow,
                       int overlapped) {
    // The old port is closed even when the new number turns out to be invalid.
    Close();
    const std::string path = DevicePathForPort(port);
    if (path.empty()) return;
    if (OpenDevice(path, baud, parity, dataBits, stopBits, flow)) m_nOverlapped = overlapped;
}

bool CSerialPort::OpenDevice(const std::string& devicePath, int baud, int parity, int dataBits,
                             int stopBits, int flow) {
    Close();
    CSerialLineState state;
    state.baud = baud;
    state.parity = parity;
    state.dataBits = dataBits;
    state.stopBits = stopBits;
    state.flow = flow;
    hx::SerialSettings settings;
    ToSettings(state, &settings);
    auto port = std::make_unique<hx::SerialPort>();
    if (!port->open(devicePath, settings)) {
        m_pPort = std::move(port);  // keeps the error text; IsOpen() is false
        return false;
    }
    m_pPort = std::move(port);
    m_State = state;
    m_nReadMode = 0;
    // Opening cannot pass on software flow control, so the state is applied once more.
    Apply(state);
    return true;
}

bool CSerialPort::Apply(const CSerialLineState& state) {
    if (!IsOpen()) return false;
    hx::SerialSettings settings;
    ToSettings(state, &settings);
    if (!m_pPort->configure(settings)) return false;
    // Software flow control is not part of the platform settings.
    termios t{};
    // Reads back what configure left and changes only the software flow control settings.
    if (tcgetattr(m_pPort->fd(), &t) == 0) {
        if (state.flow == 5) {
            t.c_iflag |= IXON | IXOFF;
            t.c_cc[VSTART] = 17;
            t.c_cc[VSTOP] = 19;
        } else {
            // Clears what an earlier flow 5 set; otherwise bytes 17 and 19 in binary data would be
            // taken as start and stop signals instead of reaching the reader.
            t.c_iflag &= ~(IXON | IXOFF | IXANY);
        }
        tcsetattr(m_pPort->fd(), TCSANOW, &t);
    }
    if (state.flow == 3 || state.flow == 4)
        hx::platformLog(hx::kLogWarning,
                        "serial port: DSR flow control is not available; running without");
    m_State = state;
    return true;
}

void CSerialPort::Close() {
    if (m_pPort) m_pPort->close();
    m_nReadMode = 0;
}

bool CSerialPort::IsOpen() const {
    return m_pPort && m_pPort->isOpen();
}

const std::string& CSerialPort::GetError() const {
    return m_pPort ? m_pPort->error() : kNoError;
}

// Mode 0 waits without limit for the full count; modes 1 and 2 may return fewer bytes. A result of
// 0 covers a closed port, an error and no data alike.
int CSerialPort::Read(void* buffer, int count) {
    if (!IsOpen() || buffer == nullptr || count <= 0) return 0;
    long got;
    switch (m_nReadMode) {
    case 1: got = m_pPort->read(buffer, static_cast<size_t>(count), 0); break;
    case 2: got = m_pPort->read(buffer, static_cast<size_t>(count), 2); break;
    default: got = m_pPort->readFully(buffer, static_cast<size_t>(count), hx::kInfinite); break;
    }
    return got > 0 ? static_cast<int>(got) : 0;
}

int CSerialPort::Write(const void* buffer, int count) {
    if (!IsOpen() || buffer == nullptr || count <= 0) return 0;
    const long put = m_pPort->write(buffer, static_cast<size_t>(count));
    return put > 0 ? static_cast<int>(put) : 0;
}

// Leaves *state untouched while the port is closed. The values are the last ones applied, not read
// from the device.
void CSerialPort::GetState(CSerialLineState* state) const {
    if (state != nullptr && IsOpen()) *state = m_State;
}

void CSerialPort::SetState(const CSerialLineState* state) {
    if (state != nullptr) Apply(*state);
}

// Drops output not yet transmitted, exactly as PurgeTxClear does.
void CSerialPort::PurgeTxAbort() {
    if (IsOpen()) tcflush(m_pPort->fd(), TCOFLUSH);
}
void CSerialPort::PurgeRxAbort() {
    if (IsOpen()) m_pPort->flushInput();
}
void CSerialPort::PurgeTxClear() {
    if (IsOpen()) tcflush(m_pPort->fd(), TCOFLUSH);
}
void CSerialPort::PurgeRxClear() {
    if (IsOpen()) m_pPort->flushInput();
}
void CSerialPort::SetDtr(bool on) {
    if (IsOpen()) m_pPort->setDtr(on);
}
void CSerialPort::SetRts(bool on) {
    if (IsOpen()) m_pPort->setRts(on);
}
void CSerialPort::SetNonBlockingReads() {
    m_nReadMode = 1;
}
void CSerialPort::SetShortReadTimeout() {
    m_nReadMode = 2;
}
void CSerialPort::SetBlockingReads() {
    m_nReadMode = 0;
}

int GetLocalIpAddresses(LocalIpEntry* entries, int capacity, int* count, int withLoopback) {
    if (entries == nullptr || count == nullptr || capacity < 0) return -1;
    ifaddrs* probe = nullptr;
    // The address list carries no error of its own, so this probe tells a failed query (-1, *count
    // unchanged) from an empty list.
    if (getifaddrs(&probe) != 0) return -1;
    freeifaddrs(probe);
    int n = 0;
    for (const hx::LocalAddress& a : hx::localIPv4Addresses(true)) {
        // Further addresses are dropped and the result is still 0.
        if (n >= capacity) break;  // the caller's room bounds the table
        // Addresses arrive in host byte order: 0x7F000001 is 127.0.0.1. The numeric fields below
        // are stored in network order.
        const bool loop = a.ip == 0x7F000001u;
        if (loop && !withLoopback) continue;
        LocalIpEntry& e = entries[n++];
        std::memset(&e, 0, sizeof e);
        e.index = if_nametoindex(a.interfaceName.c_str());
        auto dotted = [](uint32_t hostOrder, char* out, size_t size) {
            in_addr in{};
            in.s_addr = htonl(hostOrder);
            if (inet_ntop(AF_INET, &in, out, static_cast<socklen_t>(size)) == nullptr)
                out[0] = '\0';
        };
        dotted(a.ip, e.address, sizeof e.address);
        dotted(a.netmask, e.mask, sizeof e.mask);
        dotted(a.broadcast, e.broadcast, sizeof e.broadcast);
        e.loopback = loop ? 1 : 0;
        e.type = 1;
        e.addressValue = htonl(a.ip);
        e.maskValue = htonl(a.netmask);
        e.broadcastValue = htonl(a.broadcast);
    }
    *count = n;
    return 0;
}

int GetLocalIpAddresses(LocalIpTable* out, int withLoopback) {
    if (out == nullptr) return -1;
    return GetLocalIpAddresses(out->entries, LocalIpTable::kCapacity, &out->count, withLoopback);
}
