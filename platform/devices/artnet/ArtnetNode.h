// A small Art-Net node: it polls for other nodes (ArtPoll), keeps the list of
// those that answer (ArtPollReply) until they leave polls unanswered,
// answers polls itself and sends DMX (ArtDmx). One UDP socket. The network is anyone's: every read is bounded in
// time and datagrams, every reply is checked field by field before its node
// is listed, DMX goes to the IP a node's reply names, on the node port, and
// poll answers are limited per asking address. Read() and RawSendDmx() may
// run on two threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/LocalAddresses.h"
#include "platform/core/UdpSocket.h"

namespace hx::artnet {

inline constexpr uint16_t kPort = 6454;
inline constexpr uint16_t kOpPoll = 0x2000, kOpPollReply = 0x2100, kOpDmx = 0x5000;
inline constexpr uint8_t kProtocolVersion = 14;
inline constexpr int kPollSize = 14, kPollReplySize = 239, kDmxHeaderSize = 18;
inline constexpr int kDmxMaxSize = kDmxHeaderSize + 512;
// Replies shorter than this (up to the MAC address) are refused. Older nodes
// end their replies there, before the bind address and index: fields a reply
// leaves out read as zero.
inline constexpr int kPollReplyMinSize = 207;
// Where the bind index sits (it tells a node's port groups apart).
inline constexpr int kPollReplyBindIndex = 211;
inline constexpr int kMaxNodes = 256;
// Ports one reply (one bind index) may describe.
inline constexpr int kMaxPortsPerBind = 4;
// One Read() handles at most this many datagrams, for at most this long.
inline constexpr int kReadMaxDatagrams = 256;
inline constexpr uint32_t kReadMaxMs = 20;
// Poll answers per asking address and second.
inline constexpr int kPollAnswersPerSecond = 2;

enum NodeType { kNodeServer = 0, kNodeRaw = 5 };
enum HandlerKind { kRecvHandler = 0, kReplyHandler = 3 };

#pragma pack(push, 1)
// One discovered node, in the layout the DMX settings page and the node list
// keep (192 bytes).
struct NodeEntry {
    uint8_t ip[4];
    int16_t ver;
    int16_t sub;
    int16_t oem;
    uint8_t ubea;
    uint8_t status;
    uint8_t etsaman[2];
    char shortname[18];
    char longname[64];
    char nodereport[64];
    int16_t numbports;
    uint8_t porttypes[4];
    uint8_t goodinput[4];
    uint8_t goodoutput[4];
    uint8_t swin[4];
    uint8_t swout[4];
    uint8_t swvideo;
    uint8_t swmacro;
    uint8_t swremote;
    uint8_t style;
    uint8_t mac[6];
};
#pragma pack(pop)
static_assert(sizeof(NodeEntry) == 192);

// Where the node listens and where it polls; tests move both to loopback.
struct NetworkConfig {
    std::string bindIp = "0.0.0.0";
    uint16_t bindPort = kPort;
    std::string pollIp = "255.255.255.255";
    uint16_t nodePort = kPort;  // port of the other nodes (polls, DMX)
};

// Wire helpers (public so tests and the node share one definition).
std::vector<uint8_t> BuildPoll(uint8_t flags = 0x02);
// Writes an ArtDmx into out (kDmxMaxSize bytes); its size.
int BuildDmxInto(uint8_t* out, uint8_t sequence, uint8_t physical, uint16_t portAddress,
                 const uint8_t* data, int length);
std::vector<uint8_t> BuildPollReply(const NodeEntry& self, uint8_t bindIndex = 1);
// The opcode of a datagram, or 0 when it is not Art-Net.
uint16_t OpCodeOf(const uint8_t* data, size_t size);
// Decodes a reply into an entry; false when it is too short or not a reply.
// Fields beyond the end of a short reply read as zero.
bool ParsePollReply(const uint8_t* data, size_t size, NodeEntry* out);
// Checks a decoded reply from `from` before its node may be listed: empty
// when it is sound, else why it is refused (a port count beyond one bind's
// four, a name that is not printable text, an IP field that is not a unicast
// address or differs from the sender's).
std::string CheckPollReply(const NodeEntry& entry, const SocketAddress& from);

class Node {
public:
    using Handler = std::function<int(Node&)>;

    // ip: the address to bind (null: the config's). verbose prints what the
    // node receives to the console.
    Node(const char* ip, int verbose, NetworkConfig config = {});
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    void SetShortName(const char* name);
    void SetLongName(const char* name);
    void SetNodeType(int type) { type_ = type; }
    void SetHandler(int kind, Handler handler);

    // Opens the socket; 0, or -1 with StrError() telling why.
    int Start();
    int Stop();
    const char* StrError() const { return error_.c_str(); }
    int Socket() const;
    // The bound UDP port (0 when not started).
    uint16_t LocalPort() const;

    // Sends an ArtPoll to ip (null: the configured poll address); 0 or -1.
    // Every listed node owes an answer to it: a reply settles a node's debt.
    int SendPoll(const char* ip, int talkToMe);
    // Takes the nodes that left the last `polls` polls unanswered off the
    // list (a node that went away, or stopped answering); what was taken.
    std::vector<NodeEntry> DropSilent(int polls);
    // Waits up to timeoutMs for a datagram, then handles what is waiting:
    // at most maxDatagrams, for at most maxMs. The number handled, or -1 on
    // a socket error.
    int Read(int timeoutMs, int maxDatagrams = kReadMaxDatagrams, uint32_t maxMs = kReadMaxMs);
    // Sends one universe to every node found that has a port for it, at the
    // IP its reply named and the node port (broadcast when no node is
    // known); 0 or -1. A node's ports, over all its port groups, carry
    // universes 0, 1, ... in order; a node that names no port takes
    // universe 0.
    int RawSendDmx(int universe, int length, const uint8_t* data);

    int NodeCount() const;
    std::vector<NodeEntry> Nodes() const;
    // Where DMX goes: one address per node IP.
    std::vector<SocketAddress> Targets() const;
    // The most ports any one node IP has (over its port groups); 0 when no
    // node is listed.
    int MostPorts() const;
    // Replies refused (checks failed, list full) and poll answers withheld
    // (rate limit) since the node started.
    int RefusedReplies() const;
    int WithheldAnswers() const;
    // A new discovery window: refusals are logged again (the first few of
    // each window, so a flood does not flood the log).
    void BeginWindow();

private:
    void Handle(const uint8_t* data, size_t size, const SocketAddress& from);
    void HandleReply(const uint8_t* data, size_t size, const SocketAddress& from);
    bool MayAnswer(uint32_t ip);
    void Refuse(const std::string& why, const SocketAddress& from);
    // The socket is read on one thread and written on another: each call on
    // it runs under socketMutex_ (the wait for data does not).
    bool SendTo(const void* data, size_t size, const SocketAddress& to);
    std::mutex socketMutex_;
    // A datagram this node sent itself (broadcasts come back).
    bool IsSelf(const SocketAddress& from) const;
    NodeEntry SelfEntry() const;

    NetworkConfig config_;
    std::string bindIp_;
    int verbose_;
    int type_ = kNodeServer;
    char shortName_[18] = {};
    char longName_[64] = {};
    Handler recvHandler_, replyHandler_;
    std::unique_ptr<UdpSocket> socket_;
    std::string error_;
    mutable std::mutex mutex_;
    std::vector<NodeEntry> nodes_;
    // A node is the IP its reply names and the bind index of the reply.
    struct NodeKey {
        uint32_t ip;
        uint8_t bindIndex;
        bool operator==(const NodeKey&) const = default;
    };
    std::vector<NodeKey> nodeKeys_;
    // Polls each node has left unanswered since its last reply.
    std::vector<int> unanswered_;
    // Appends the addresses of the nodes with a port for universe to out
    // (under mutex_).
    void CollectTargets(int universe, std::vector<SocketAddress>& out) const;
    // Ports of the node at ip over all its port groups (under mutex_).
    int PortsOf(uint32_t ip) const;
    // Refusals logged in this window, refusals in all, poll answers withheld.
    int refusalsLogged_ = 0, refused_ = 0, withheld_ = 0;
    bool fullLogged_ = false;
    // Poll answers per asking address in the current second (read thread).
    struct Asker {
        uint32_t ip;
        uint32_t second;
        int answers;
    };
    std::vector<Asker> askers_;
    std::vector<LocalAddress> ownAddresses_;
    uint32_t boundIp_ = 0;  // 0: bound to every address
    SocketAddress broadcast_;
    std::vector<SocketAddress> targets_;
    uint8_t dmxPacket_[kDmxMaxSize] = {};
    // Last sequence number sent per port-address (1..255, 0 = none yet).
    std::vector<uint8_t> sequence_ = std::vector<uint8_t>(32768, 0);
};

}  // namespace hx::artnet
