// CSerialPort: a serial port by number ("COM3") with blocking reads and
// writes, for the relay modules' text protocol and serial deck control.
// GetLocalIpAddresses: the machine's IPv4 addresses for the Art-Net page.
//
// COM numbers map to device paths: the environment variable HALVEX_COM<n>,
// else the value "COM<n>" of the settings key
// "Software\DmxHalvex\SerialPorts", else /dev/ttyS<n-1>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace hx {
class SerialPort;
}

// Line settings in the codes Open takes.
struct CSerialLineState {
    int baud = 9600;
    int parity = 2;  // 0 even, 1 mark, 2 none, 3 odd, 4 space
    int dataBits = 8;
    int stopBits = 0;  // 0 one, 1 one and a half (two on this system), 2 two
    int flow = 0;  // 0 none, 1/2 CTS (RTS/DTR handshake), 3/4 DSR, 5 XON/XOFF
};

class CSerialPort {
public:
    static constexpr int kMinPort = 1;
    static constexpr int kMaxPort = 255;

    CSerialPort();
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // The device path of COM<port>; empty for a number outside 1..255.
    static std::string DevicePathForPort(int port);

    // Closes an open port first; opens COM<port> and applies the settings.
    // No result: IsOpen() tells. overlapped is kept but reads and writes are
    // blocking either way.
    void Open(int port, int baud, int parity, int dataBits, int stopBits, int flow, int overlapped);
    // The same on an explicit device path (tests, configured devices).
    bool OpenDevice(const std::string& devicePath, int baud, int parity, int dataBits, int stopBits,
                    int flow);
    void Close();
    bool IsOpen() const;

    // One read of at most count bytes (waiting as the read mode says); the
    // bytes read, 0 when closed or on error.
    int Read(void* buffer, int count);
    // The bytes written, 0 when closed or on error.
    int Write(const void* buffer, int count);

    void GetState(CSerialLineState* state) const;
    void SetState(const CSerialLineState* state);
    void PurgeTxAbort();
    void PurgeRxAbort();
    void PurgeTxClear();
    void PurgeRxClear();
    void SetDtr(bool on = true);
    void SetRts(bool on = true);
    // A read returns at once with what has arrived.
    void SetNonBlockingReads();
    // A read waits at most 2 ms for data.
    void SetShortReadTimeout();
    // The default after Open: a read waits until count bytes have arrived.
    void SetBlockingReads();

    int GetOverlapped() const { return m_nOverlapped; }
    const std::string& GetError() const;

private:
    bool Apply(const CSerialLineState& state);

    std::unique_ptr<hx::SerialPort> m_pPort;
    int m_nOverlapped = 0;
    CSerialLineState m_State;
    int m_nReadMode = 0;  // 0 blocking, 1 non-blocking, 2 short time-out
};

// One address of the local address table.
struct LocalIpEntry {
    uint32_t index;  // interface index
    char address[30];  // dotted text
    char mask[30];
    char broadcast[30];
    int loopback;  // 1 for "127.0.0.1"
    uint16_t type;
    uint32_t addressValue;  // network byte order
    uint32_t maskValue;
    uint32_t broadcastValue;
};

// The table the DMX setup page keeps: room for kCapacity entries.
struct LocalIpTable {
    static constexpr int kCapacity = 40;
    int count;
    LocalIpEntry entries[kCapacity];
};

// Fills at most capacity entries and sets *count; loopback rows only with
// withLoopback. 0, or -1 when an argument is null or the system table cannot
// be read (nothing is changed then).
int GetLocalIpAddresses(LocalIpEntry* entries, int capacity, int* count, int withLoopback);
int GetLocalIpAddresses(LocalIpTable* out, int withLoopback);
