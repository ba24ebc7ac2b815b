/*
 * Runs a small Art-Net node over one UDP socket: it builds and parses the wire packets, keeps a
 * list of nodes that answered a poll, and sends DMX to them. Incoming data goes from Read()
 * through Handle(), which either answers a poll or passes a reply on to be parsed, checked and
 * then listed. RawSendDmx() picks its targets from that same list. mutex_ guards the node list,
 * the asker table and the counters, while socketMutex_ guards calls on the socket; the two are not
 * held together, and handlers run with neither held. Start() must succeed before anything can be
 * polled, read or sent.
 */
#include "platform/devices/artnet/ArtnetNode.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/Clock.h"
#include "platform/core/LocalAddresses.h"
#include "platform/core/Log.h"
#include "platform/core/FixedText.h"

namespace hx::artnet {

namespace {

// The closing zero belongs to the id: all 8 bytes are written and compared.
constexpr char kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
// Refusals logged per discovery window; the rest are only counted.
constexpr int kRefusalsLoggedPerWindow = 8;
// Askers remembered by the poll-answer limit.
constexpr size_t kMaxAskers = 64;

// Stops at the first zero byte, so whatever follows the terminator is not judged. Only 0x20 to
// 0x7E passes, which also refuses accented and UTF-8 text.
bool Printable(const char* text, size_t size) {
    for (size_t i = 0; i < size && text[i]; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 ||
            static_cast<unsigned char>(text[i]) > 0x7E)
            return false;
    return true;
}

// The opcode goes out low byte first, unlike most other 16-bit fields here: 0x5000 becomes 00 50.
void PutHeader(std::vector<uint8_t>& b, uint16_t op) {
    for (const char c : kId) b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(op & 0xFF));
    b.push_back(static_cast<uint8_t>(op >> 8));
}

// High byte first: the bytes 01 02 give 0x0102.
uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

std::vector<uint8_t> BuildPoll(uint8_t flags) {
    std::vector<uint8_t> b;
    PutHeader(b, kOpPoll);
    b.push_back(0);
    b.push_back(kProtocolVersion);
    b.push_back(flags);
    b.push_back(0);  // diagnostics priority
    return b;
}

// Writes into the caller's buffer, which needs room for kDmxMaxSize bytes. The return value is
// header plus padded data: 3 channels go out as 4, giving 18 + 4 = 22 bytes.
int BuildDmxInto(uint8_t* out, uint8_t sequence, uint8_t physical, uint16_t portAddress,
                 const uint8_t* data, int length) {
    // The length on the wire is even and 2..512; an odd count is padded
    // with one zero channel.
    length = std::clamp(length, 2, 512);
    // Rounds up to the next even number: 511 becomes 512, while 512 stays as it is.
    const int wire = (length + 1) & ~1;
    std::memcpy(out, kId, 8);
    out[8] = kOpDmx & 0xFF;
    out[9] = kOpDmx >> 8;
    out[10] = 0;
    out[11] = kProtocolVersion;
    out[12] = sequence;
    out[13] = physical;
    // The port-address is split over two bytes, low part first: 0x0123 gives 0x23 here and 0x01 in
    // the next byte.
    out[14] = static_cast<uint8_t>(portAddress & 0xFF);  // SubUni
    out[15] = static_cast<uint8_t>((portAddress >> 8) & 0x7F);  // Net
    out[16] = static_cast<uint8_t>(wire >> 8);
    out[17] = static_cast<uint8_t>(wire & 0xFF);
    std::memcpy(out + kDmxHeaderSize, data, static_cast<size_t>(length));
    if (wire != length) out[kDmxHeaderSize + length] = 0;
    return kDmxHeaderSize + wire;
}

// Fields are appended strictly in wire order, so each push fixes the offset of all that follow.
// ParsePollReply() reads the same layout by fixed offsets: the IP at 10, the names at 26 and 44,
// the port count at 172, the MAC at 201. A change here must be matched there.
std::vector<uint8_t> BuildPollReply(const NodeEntry& e, uint8_t bindIndex) {
    std::vector<uint8_t> b;
    b.reserve(kPollReplySize);
    PutHeader(b, kOpPollReply);
    b.insert(b.end(), e.ip, e.ip + 4);
    b.push_back(kPort & 0xFF);
    b.push_back(kPort >> 8);
    b.push_back(static_cast<uint8_t>(e.ver >> 8));
    b.push_back(static_cast<uint8_t>(e.ver & 0xFF));
    b.push_back(static_cast<uint8_t>((e.sub >> 8) & 0x7F));  // NetSwitch
    b.push_back(static_cast<uint8_t>(e.sub & 0x0F));  // SubSwitch
    b.push_back(static_cast<uint8_t>(e.oem >> 8));
    b.push_back(static_cast<uint8_t>(e.oem & 0xFF));
    b.push_back(e.ubea);
    b.push_back(e.status);
    b.push_back(e.etsaman[0]);
    b.push_back(e.etsaman[1]);
    b.insert(b.end(), e.shortname, e.shortname + 18);
    b.insert(b.end(), e.longname, e.longname + 64);
    b.insert(b.end(), e.nodereport, e.nodereport + 64);
    b.push_back(static_cast<uint8_t>(e.numbports >> 8));
    b.push_back(static_cast<uint8_t>(e.numbports & 0xFF));
    b.insert(b.end(), e.porttypes, e.porttypes + 4);
    b.insert(b.end(), e.goodinput, e.goodinput + 4);
    b.insert(b.end(), e.goodoutput, e.goodoutput + 4);
    b.insert(b.end(), e.swin, e.swin + 4);
    b.insert(b.end(), e.swout, e.swout + 4);
    b.push_back(e.swvideo);
    b.push_back(e.swmacro);
    b.push_back(e.swremote);
    b.insert(b.end(), 3, 0);  // spare
    b.push_back(e.style);
    b.insert(b.end(), e.mac, e.mac + 6);
    b.insert(b.end(), e.ip, e.ip + 4);  // bind address
    b.push_back(bindIndex);
    b.push_back(0x08);  // status 2: 15-bit port-addresses
    // The fields above end after 213 bytes; zeros fill the rest up to the full 239.
    b.resize(kPollReplySize, 0);
    return b;
}

// Zero doubles as the "not Art-Net" answer. The 12-byte minimum is tested before the id is
// compared, so bytes 8 and 9 can be read afterwards.
uint16_t OpCodeOf(const uint8_t* data, size_t size) {
    if (!data || size < 12 || std::memcmp(data, kId, 8) != 0) return 0;
    return static_cast<uint16_t>(data[8] | (data[9] << 8));
}

bool ParsePollReply(const uint8_t* data, size_t size, NodeEntry* e) {
    if (OpCodeOf(data, size) != kOpPollReply || size < kPollReplyMinSize || !e) return false;
    // A short reply is read from a zeroed copy: what it leaves out is zero.
    uint8_t d[kPollReplySize] = {};
    // Copies at most 239 bytes, so a longer datagram is cut and a shorter one keeps its zeroed
    // tail. The fixed offsets below therefore stay inside d whatever size arrived.
    std::memcpy(d, data, std::min<size_t>(size, sizeof d));
    std::memset(e, 0, sizeof *e);
    std::memcpy(e->ip, d + 10, 4);
    e->ver = static_cast<int16_t>(Be16(d + 16));
    // Joins the net and sub-net switches into one number: net 1 and sub-net 2 give 0x0102.
    e->sub = static_cast<int16_t>(((d[18] & 0x7F) << 8) | (d[19] & 0x0F));
    e->oem = static_cast<int16_t>(Be16(d + 20));
    e->ubea = d[22];
    e->status = d[23];
    e->etsaman[0] = d[24];
    e->etsaman[1] = d[25];
    // One byte less than the field holds, here and for the next two texts. The entry was zeroed
    // first, so each text keeps a terminator even if the sender filled its field completely.
    std::memcpy(e->shortname, d + 26, 17);
    std::memcpy(e->longname, d + 44, 63);
    std::memcpy(e->nodereport, d + 108, 63);
    e->numbports = static_cast<int16_t>(Be16(d + 172));
    std::memcpy(e->porttypes, d + 174, 4);
    std::memcpy(e->goodinput, d + 178, 4);
    std::memcpy(e->goodoutput, d + 182, 4);
    std::memcpy(e->swin, d + 186, 4);
    std::memcpy(e->swout, d + 190, 4);
    e->swvideo = d[194];
    e->swmacro = d[195];
    e->swremote = d[196];
    e->style = d[200];
    std::memcpy(e->mac, d + 201, 6);
    return true;
}

// The first failing check decides the reason. HandleReply() lists nothing that gets a non-empty
// answer here.
std::string CheckPollReply(const NodeEntry& e, const SocketAddress& from) {
    // The count is stored signed, so a wire value of 65535 arrives as -1 and is caught by the
    // lower bound. The message casts it back to show the number that was sent.
    if (e.numbports < 0 || e.numbports > kMaxPortsPerBind)
        return "port count " + std::to_string(static_cast<uint16_t>(e.numbports)) +
            " beyond the 4 of one bind index";
    if (!Printable(e.shortname, sizeof e.shortname) || !Printable(e.longname, sizeof e.longname))
        return "a name that is not printable text";
    const uint32_t ip =
        (uint32_t{e.ip[0]} << 24) | (uint32_t{e.ip[1]} << 16) | (uint32_t{e.ip[2]} << 8) | e.ip[3];
    // 0.x.x.x is "this network", 224 and above multicast, reserved and
    // broadcast: no node lives there.
    if (e.ip[0] == 0 || e.ip[0] >= 224)
        return "IP field " + SocketAddress{ip, 0}.ipText() + " is not a unicast address";
    // Because of this test, HandleReply() can key a node by the sender's address and still mean
    // the IP its reply names.
    if (ip != from.ip)
        return "IP field " + SocketAddress{ip, 0}.ipText() + " differs from its sender";
    return {};
}

Node::Node(const char* ip, int verbose, NetworkConfig config)
    : config_(std::move(config)), verbose_(verbose) {
    // Reads config_, not the parameter, which has been moved from by now.
    bindIp_ = ip ? ip : config_.bindIp;
}

Node::~Node() {
    Stop();
}

void Node::SetShortName(const char* name) {
    hx::CopyText(shortName_, sizeof shortName_, name);
}

void Node::SetLongName(const char* name) {
    hx::CopyText(longName_, sizeof longName_, name);
}

// Kinds other than these two are ignored. The handlers are called from Read(), on the thread that
// runs it.
void Node::SetHandler(int kind, Handler handler) {
    if (kind == kReplyHandler)
        replyHandler_ = std::move(handler);
    else if (kind == kRecvHandler)
        recvHandler_ = std::move(handler);
}

// A second call on a started node changes nothing and reports success.
int Node::Start() {
    if (socket_) return 0;
    auto s = std::make_unique<UdpSocket>();
    if (!s->bind(bindIp_, config_.bindPort, true)) {
        error_ =
            "cannot bind " + bindIp_ + ":" + std::to_string(config_.bindPort) + ": " + s->error();
        return -1;
    }
    s->setBroadcast(true);
    boundIp_ = s->localAddress().ip;
    // The socket becomes the node's only after a successful bind, so a failed Start() leaves the
    // node stopped and able to try again.
    socket_ = std::move(s);
    ownAddresses_ = localIPv4Addresses(true);
    // A poll address that does not parse leaves broadcast_ unchanged.
    if (auto b = SocketAddress::parse(config_.pollIp, config_.nodePort)) broadcast_ = *b;
    // Targets are one address per node IP, or the single broadcast address, so this capacity
    // suffices and later sends need not grow the list.
    targets_.reserve(kMaxNodes);
    return 0;
}

// The port is compared first: another program on this machine, using a different port, is a
// genuine peer and must be heard.
bool Node::IsSelf(const SocketAddress& from) const {
    if (!socket_ || from.port != socket_->localPort()) return false;
    // Bound to one address, what we send leaves from it; another address of
    // this machine (127.0.1.5 beside our 127.0.0.1, say) may well use the
    // same port number, and its datagrams are not ours.
    if (boundIp_ != 0) return from.ip == boundIp_;
    // Bound to every address, a datagram of ours may show any local address as its source, so
    // loopback, zero and the addresses collected by Start() all count as ours.
    if (from.isLoopback() || from.ip == 0) return true;
    return std::any_of(ownAddresses_.begin(), ownAddresses_.end(),
                       [&](const LocalAddress& a) { return a.ip == from.ip; });
}

int Node::Stop() {
    socket_.reset();
    return 0;
}

int Node::Socket() const {
    return socket_ ? socket_->fd() : -1;
}

uint16_t Node::LocalPort() const {
    return socket_ ? socket_->localPort() : 0;
}

int Node::SendPoll(const char* ip, int) {
    if (!socket_) return -1;
    auto to = SocketAddress::parse(ip ? ip : config_.pollIp, config_.nodePort);
    if (!to) return -1;
    const auto poll = BuildPoll();
    if (!SendTo(poll.data(), poll.size(), *to)) return -1;
    // Debts rise only after the poll has gone out; a failed send must not bring nodes closer to
    // being dropped. The count rises for all listed nodes, even when ip names just one.
    std::lock_guard<std::mutex> g(mutex_);
    for (int& owed : unanswered_) ++owed;
    return 0;
}

// With polls = 3, a node goes once three polls were sent since its last reply. The removed entries
// are returned so that the caller can report them.
std::vector<NodeEntry> Node::DropSilent(int polls) {
    std::vector<NodeEntry> dropped;
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < nodes_.size();) {
        if (unanswered_[i] < polls) {
            ++i;
            continue;
        }
        dropped.push_back(nodes_[i]);
        // nodes_, nodeKeys_ and unanswered_ are parallel, so the same index leaves all three. i
        // stays put, because the next node has moved into this place.
        nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
        nodeKeys_.erase(nodeKeys_.begin() + static_cast<std::ptrdiff_t>(i));
        unanswered_.erase(unanswered_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return dropped;
}

int Node::Read(int timeoutMs, int maxDatagrams, uint32_t maxMs) {
    if (!socket_) return -1;
    // The wait runs without the socket lock, so a send on another thread
    // is never held up by it.
    pollfd p{socket_->fd(), POLLIN, 0};
    // Negative timeouts become 0, since poll() would take them as "wait forever".
    const int ready = ::poll(&p, 1, std::max(timeoutMs, 0));
    // A signal that interrupts the wait counts as a quiet pass, not as a socket error.
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    uint8_t buffer[1024];
    // The clock starts after the wait, so maxMs limits the handling alone. It is checked after
    // each datagram, and the unsigned difference stays right when the counter wraps.
    const uint32_t began = timeGetTime();
    int handled = 0;
    // Bounded both ways: a flood of datagrams ends the pass, it does not
    // keep the reader here.
    while (handled < maxDatagrams) {
        RecvResult r;
        {
            std::lock_guard<std::mutex> g(socketMutex_);
            // A zero timeout: the lock is held just to take what is already there, and is released
            // before Handle(), which may itself send and lock again.
            r = socket_->receive(buffer, sizeof buffer, 0);
        }
        if (r.status == RecvStatus::Timeout) break;
        // An error after some datagrams still reports those handled.
        if (r.status == RecvStatus::Error) return handled > 0 ? handled : -1;
        ++handled;
        // Other statuses count towards maxDatagrams but are not handled.
        if (r.status == RecvStatus::Ok) Handle(buffer, r.size, r.from);
        if (timeGetTime() - began >= maxMs) break;
    }
    return handled;
}

NodeEntry Node::SelfEntry() const {
    NodeEntry e{};
    auto local = SocketAddress::parse(bindIp_);
    uint32_t ip = local ? local->ip : 0;
    if (ip == 0) {
        uint32_t first = 0;
        if (localIPv4Addresses(&first, 1, false) == 1) ip = first;
    }
    // Highest byte first: 0x0A000005 is written as 10, 0, 0, 5.
    for (int i = 0; i < 4; ++i) e.ip[i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
    e.oem = 0x00FF;
    e.status = 0xE0;  // indicators normal, port-addresses set by network
    std::memcpy(e.shortname, shortName_, sizeof e.shortname);
    std::memcpy(e.longname, longName_, sizeof e.longname);
    std::snprintf(e.nodereport, sizeof e.nodereport, "#0001 [%04d] %s", 0, "Node ready");
    e.numbports = 0;
    e.style = type_ == kNodeRaw ? 0x01 : 0x00;  // a raw node controls, it has no ports
    return e;
}

void Node::Handle(const uint8_t* data, size_t size, const SocketAddress& from) {
    const uint16_t op = OpCodeOf(data, size);
    if (op == 0) return;
    // Must come before the opcode is acted on; otherwise the node would answer its own poll and
    // list itself.
    if (IsSelf(from)) return;  // our own broadcast poll, or our answer to it
    if (verbose_)
        platformLog(kLogInfo, "artnet: opcode " + std::to_string(op) + " from " + from.toString());
    if (op == kOpPoll && size >= 12) {
        if (MayAnswer(from.ip)) {
            const auto reply = BuildPollReply(SelfEntry());
            SendTo(reply.data(), reply.size(), from);
        }
    } else if (op == kOpPollReply) {
        HandleReply(data, size, from);
    }
    // Runs for each foreign Art-Net datagram, even a refused reply or an unanswered poll, and
    // after the reply handler.
    if (recvHandler_) recvHandler_(*this);
}

// A poll is 14 bytes and our answer 239: answers per asking address are
// limited, so a flood of polls with a forged sender is not amplified.
bool Node::MayAnswer(uint32_t ip) {
    // Limits work on whole seconds of the clock, not on a sliding window. With 2 answers allowed,
    // a third poll from one address in the same second is withheld, and the next second starts at
    // zero.
    const uint32_t second = timeGetTime() / 1000;
    std::lock_guard<std::mutex> g(mutex_);
    auto it =
        std::find_if(askers_.begin(), askers_.end(), [&](const Asker& a) { return a.ip == ip; });
    if (it == askers_.end()) {
        if (askers_.size() < kMaxAskers) {
            askers_.push_back({ip, second, 0});
        } else {
            // With the table full, an asker from another second gives up its place, as its count
            // no longer matters. If all 64 asked in this second, the newcomer gets no answer,
            // which also caps the answers across many addresses.
            it = std::find_if(askers_.begin(), askers_.end(),
                              [&](const Asker& a) { return a.second != second; });
            if (it == askers_.end()) {
                ++withheld_;
                return false;
            }
            *it = {ip, second, 0};
        }
        // Looked up again because the iterator does not point at the new entry after push_back().
        it = std::find_if(askers_.begin(), askers_.end(),
                          [&](const Asker& a) { return a.ip == ip; });
    }
    if (it->second != second) *it = {ip, second, 0};
    if (it->answers >= kPollAnswersPerSecond) {
        ++withheld_;
        return false;
    }
    ++it->answers;
    return true;
}

void Node::Refuse(const std::string& why, const SocketAddress& from) {
    bool log = false;
    {
        // The count and the decision to log are made under the lock, while the log call itself
        // waits until the lock is released. Refusals beyond the eighth in a window still raise
        // refused_.
        std::lock_guard<std::mutex> g(mutex_);
        ++refused_;
        log = refusalsLogged_ < kRefusalsLoggedPerWindow;
        if (log) ++refusalsLogged_;
    }
    if (log) platformLog(kLogWarning, "Art-Net reply from " + from.toString() + " refused: " + why);
}

void Node::HandleReply(const uint8_t* data, size_t size, const SocketAddress& from) {
    NodeEntry e;
    if (!ParsePollReply(data, size, &e)) {
        Refuse("short or malformed reply of " + std::to_string(size) + " bytes", from);
        return;
    }
    if (std::string why = CheckPollReply(e, from); !why.empty()) {
        Refuse(why, from);
        return;
    }
    bool full = false, logFull = false;
    {
        // One entry per node IP and bind index; the same node answering
        // again is updated.
        std::lock_guard<std::mutex> g(mutex_);
        // The index is present only from 212 bytes on; a shorter reply counts as index 0.
        const uint8_t bindIndex = size > kPollReplyBindIndex ? data[kPollReplyBindIndex] : 0;
        const NodeKey key{from.ip, bindIndex};
        auto it = std::find(nodeKeys_.begin(), nodeKeys_.end(), key);
        if (it != nodeKeys_.end()) {
            const auto at = static_cast<size_t>(it - nodeKeys_.begin());
            // The whole entry is replaced, so changed names or port counts take effect, and the
            // debt is cleared so DropSilent() keeps the node.
            nodes_[at] = e;
            unanswered_[at] = 0;
        } else if (nodes_.size() < kMaxNodes) {
            nodes_.push_back(e);
            nodeKeys_.push_back(key);
            unanswered_.push_back(0);
        } else {
            full = true;
            // Counted here rather than through Refuse(), because a full list is logged once per
            // window by its own flag. Known nodes are still updated when the list is full.
            ++refused_;
            logFull = !fullLogged_;
            fullLogged_ = true;
        }
    }
    if (full) {
        if (logFull)
            platformLog(kLogWarning,
                        "Art-Net node list full (" + std::to_string(kMaxNodes) +
                            " nodes): " + from.ipText() + " and any further new node refused");
        return;
    }
    // Called after the lock is released, so the handler may use Nodes() or NodeCount(), which take
    // the same mutex. It runs for updates as well as for new nodes.
    if (replyHandler_) replyHandler_(*this);
}

// The sequence numbers, packet buffer and target list are used without a lock, so only one thread
// at a time may call this.
int Node::RawSendDmx(int universe, int length, const uint8_t* data) {
    if (!socket_ || !data || universe < 0 || universe > 0x7FFF) return -1;
    uint8_t& seq = sequence_[static_cast<size_t>(universe)];
    // Runs 1 to 255 and then back to 1, separately for each universe. Zero is skipped because
    // Art-Net reads it as "sequence not used".
    seq = static_cast<uint8_t>(seq == 255 ? 1 : seq + 1);
    // Built in the node's own buffer and sent to a reused target list: a
    // send allocates nothing.
    const int size = BuildDmxInto(dmxPacket_, seq, static_cast<uint8_t>(universe & 0xFF),
                                  static_cast<uint16_t>(universe), data, length);
    targets_.clear();
    bool anyNode = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        anyNode = !nodeKeys_.empty();
        CollectTargets(universe, targets_);
    }
    // Broadcast is for an empty list only. If nodes are listed but none has a port for this
    // universe, nothing is sent and the result is 0.
    if (!anyNode) targets_.push_back(broadcast_);
    int result = 0;
    for (const SocketAddress& t : targets_)
        if (!SendTo(dmxPacket_, static_cast<size_t>(size), t)) result = -1;
    return result;
}

bool Node::SendTo(const void* data, size_t size, const SocketAddress& to) {
    std::lock_guard<std::mutex> g(socketMutex_);
    return socket_->sendTo(data, size, to);
}

int Node::NodeCount() const {
    std::lock_guard<std::mutex> g(mutex_);
    return static_cast<int>(nodes_.size());
}

std::vector<NodeEntry> Node::Nodes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return nodes_;
}

std::vector<SocketAddress> Node::Targets() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<SocketAddress> out;
    // A node with several bind indexes has several keys but one IP, so its address is added once.
    for (const NodeKey& k : nodeKeys_) {
        const SocketAddress to{k.ip, config_.nodePort};
        if (std::find(out.begin(), out.end(), to) == out.end()) out.push_back(to);
    }
    return out;
}

// Adds up the port groups: two bind indexes with 4 ports each make 8. It takes no lock itself, as
// its callers already hold mutex_, which is not recursive.
int Node::PortsOf(uint32_t ip) const {
    int ports = 0;
    for (size_t i = 0; i < nodeKeys_.size(); ++i)
        if (nodeKeys_[i].ip == ip) ports += std::max<int>(nodes_[i].numbports, 0);
    return ports;
}

void Node::CollectTargets(int universe, std::vector<SocketAddress>& out) const {
    for (const NodeKey& k : nodeKeys_) {
        const SocketAddress to{k.ip, config_.nodePort};
        if (std::find(out.begin(), out.end(), to) != out.end()) continue;
        // A node that names no port still takes the first universe.
        if (universe < std::max(PortsOf(k.ip), 1)) out.push_back(to);
    }
}

int Node::MostPorts() const {
    std::lock_guard<std::mutex> g(mutex_);
    int most = 0;
    for (const NodeKey& k : nodeKeys_) most = std::max(most, PortsOf(k.ip));
    return most;
}

int Node::RefusedReplies() const {
    std::lock_guard<std::mutex> g(mutex_);
    return refused_;
}

int Node::WithheldAnswers() const {
    std::lock_guard<std::mutex> g(mutex_);
    return withheld_;
}

// Resets only what limits logging; the totals behind RefusedReplies() and WithheldAnswers() carry
// on.
void Node::BeginWindow() {
    std::lock_guard<std::mutex> g(mutex_);
    refusalsLogged_ = 0;
    fullLogged_ = false;
}

}  // namespace hx::artnet
