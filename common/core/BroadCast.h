// CBroadCast: the UDP endpoint of the local links between the programs and of
// the network DMX unit.
//
// Mode 1 (sender): a handle through which the owner sends datagrams (SendTo).
// A sender never binds the peer's port: datagrams to this machine leave from
// a free loopback port, and no socket of a sender listens on another
// interface.
// Other modes (receiver, owners use 2): a receive thread takes datagrams of
// exactly the configured size from the port and hands each to the callback.
//
// Port values are the owners' 32-bit numbers; only the low 16 bits reach the
// wire (77777 -> 12241, 88888 -> 23352, 77780 -> 12244).
//
// Receivers serve local links: they bind 127.0.0.1 and accept loopback
// senders of the same user only (the owner of the sending socket is looked
// up; another user's program may send to the same port), unless the owner
// explicitly allows other senders (SetLocalOnly(false)). Datagrams to this
// machine leave from one loopback socket per process that stays open, so
// the receiver can still look its owner up. A datagram of any other size than the configured one,
// shorter or longer, is dropped. The callback's buffer is followed by at
// least 10 zero bytes, so a text field whose terminator is missing still ends
// inside the buffer; ReadDatagramText reads such a field within bounds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/core/LockObj.h"

namespace hx {
class Thread;
class UdpSocket;
}  // namespace hx

class CBroadCast {
public:
    using ReceiveCallback = int (*)(const char* data, int length, void* user);

    static constexpr int kDefaultPort = 44444;
    // A port whose low 16 bits are 0: a receiver on it listens on a free
    // port the system picks (BoundWirePort), a sender sends nowhere.
    static constexpr int kAnyPort = 0x10000;
    static constexpr int kDefaultDatagramSize = 432;
    static constexpr int kLinkDatagramSize = 2052;
    // Private LAN host that a null address stands for; also the group of the
    // started sender's multicast membership request.
    static constexpr const char* kDefaultAddress = "192.168.0.100";
    static constexpr uint32_t kReceiveTimeoutMs = 100;
    static constexpr uint32_t kStopTimeoutMs = 4000;

    // Port 0 stands for 44444; a null address for kDefaultAddress (at most 15
    // characters are kept).
    CBroadCast(int mode, int port, const char* address);
    virtual ~CBroadCast();
    CBroadCast(const CBroadCast&) = delete;
    CBroadCast& operator=(const CBroadCast&) = delete;

    // Before Start.
    int SetReceiveCallback(ReceiveCallback callback, void* user);
    void SetDatagramSize(int size) { m_nDatagramSize = size; }
    int GetDatagramSize() const { return m_nDatagramSize; }
    void SetLocalOnly(bool localOnly) { m_bLocalOnly = localOnly; }
    // A receiver listens on this socket instead of binding its port: one
    // bound for it and handed down by the program that started this one
    // (adopted at StartReceiver; -1: none).
    void SetReceiveSocket(int fd) { m_nHandedSocket = fd; }

    // Mode 1: OpenSender; otherwise StartReceiver. Their result.
    int Start();
    // 0, or -1 when the socket cannot be made.
    int OpenSender();
    // 0 when the receiver listens (or already ran); -1 when its socket could
    // not be bound (the reason is traced; IsReceiving() stays false).
    int StartReceiver();
    // Stops the receive thread (bounded; a thread that does not end is
    // logged and left to end by itself). 0.
    int StopReceiver();
    bool IsReceiving() const { return m_bBound.load(); }
    // Datagrams a local receiver refused as another user's.
    unsigned RefusedCount() const { return m_nRefused.load(); }
    // The port the receiver listens on (as on the wire); 0 while it does not.
    uint16_t BoundWirePort() const { return m_bBound.load() ? m_nBoundPort.load() : 0; }

    // Sends one datagram to address:port (its low 16 bits). 0 when sent
    // whole; -1 when the address is not a dotted IPv4 address, the length is
    // not that of a datagram, the socket cannot be made or the send fails.
    int SendTo(const char* data, int length, const char* address, int port);

    int GetPort() const { return m_nPort; }
    uint16_t GetWirePort() const { return WirePort(m_nPort); }
    const char* GetAddress() const { return m_szAddress; }
    int GetMode() const { return m_nMode; }

    static uint16_t WirePort(int port) { return static_cast<uint16_t>(port & 0xFFFF); }

    // Copies the text field at [offset, offset + fieldSize) of a datagram of
    // length bytes up to its terminator; never reads past the field or the
    // datagram. Empty when the field lies outside the datagram.
    static std::string ReadDatagramText(const char* data, int length, int offset, int fieldSize);

private:
    int OpenReceiver();
    int ReceiveOne(char* buffer, size_t capacity);
    void CloseSender();

    CLockObj m_Lock;
    ReceiveCallback m_pCallback = nullptr;
    void* m_pUser = nullptr;
    std::unique_ptr<hx::Thread> m_pThread;
    int m_nPort;
    std::unique_ptr<hx::UdpSocket> m_pSender;
    int m_nMode;
    int m_nDatagramSize = kDefaultDatagramSize;
    char m_szAddress[16];
    std::unique_ptr<hx::UdpSocket> m_pReceiver;
    bool m_bLocalOnly = true;
    int m_nHandedSocket = -1;
    std::atomic<bool> m_bBound{false};
    std::atomic<uint16_t> m_nBoundPort{0};
    std::atomic<unsigned> m_nRefused{0};
};
