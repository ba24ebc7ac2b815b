#include "viewer/app/ViewerLink.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/link/ViewerSyncBlock.h"
#include "common/core/BroadCast.h"
#include "common/core/TraceLog.h"
#include "common/model/Fixture.h"
#include "platform/core/Clock.h"
#include "platform/core/SharedMemory.h"

namespace {

constexpr uint16_t kTypeRequest = 10;
constexpr uint16_t kTypeAllUniverses = 80;
constexpr uint32_t kStartWaitMs = 4000;
constexpr char kBlockPrefix[] = "CMDREQ_SYNC_PRJ";

int ReceiveHandler(const char* data, int length, void* user) {
    return static_cast<ExtCliSync*>(user)->OnDatagram(data, length);
}

// The queued copy of a received request keeps the record as it arrived:
// the queue numbers its own copy, the acknowledgement echoes the original.
struct ReceivedRequest {
    ExtRequestData record;
};

// A device of the block as the link hands it on: the records copied, the
// level of every fixture's effect speed kept in range.
DMX_DevViewer* MakeDevice(const ViewerSyncDevice& in) {
    auto* d = new DMX_DevViewer();
    d->data = in.device;
    for (const ViewerSyncFixture& fx : in.fixtures) {
        auto* f = new CFixture();
        static_cast<CFixtureData&>(*f) = fx.fixture;
        f->effectBpm = ClampEffectBpm(fx.fixture.effectBpm);
        f->keyGroupCount = static_cast<int32_t>(fx.channels.size());
        for (const CKeyGroupData& channel : fx.channels) {
            auto* k = new CKeyGroup();
            static_cast<CKeyGroupData&>(*k) = channel;
            k->levelCount = 0;  // no level points travel with a hand-over
            f->keyGroups.Add(k);
        }
        d->fixtures.push_back(f);
    }
    return d;
}

}  // namespace

ExtCliSync::ExtCliSync() {
    m_clock = [] { return hx::timeGetTime(); };
}

ExtCliSync::~ExtCliSync() {
    StopWorker();
}

void ExtCliSync::SetRequestCallback(RequestCallback callback) {
    m_callback = std::move(callback);
}

int ExtCliSync::Start(int mode, int port) {
    if (port != 0) (mode == 1 ? m_nRecvPort : m_nSendPort) = port;
    return StartWorker(static_cast<int>(kStartWaitMs), 1);
}

void ExtCliSync::Stop() {
    StopWorker();
}

int ExtCliSync::Open() {
    if (!m_pSender) {
        m_pSender = std::make_unique<CBroadCast>(1, m_nSendPort, "127.0.0.1");
        m_pSender->SetDatagramSize(kDatagramSize);
        m_pSender->Start();
    }
    if (!m_pReceiver) {
        m_pReceiver = std::make_unique<CBroadCast>(2, m_nRecvPort, "127.0.0.1");
        m_pReceiver->SetDatagramSize(kDatagramSize);
        // Only its own user's programs on this machine drive the viewer.
        m_pReceiver->SetLocalOnly(true);
        m_pReceiver->SetReceiveCallback(ReceiveHandler, this);
        m_pReceiver->SetReceiveSocket(m_nReceiveSocket);
        m_nReceiveSocket = -1;  // the receiver's from here on
        if (m_pReceiver->Start() != 0)
            AddTrace("ERROR: the viewer cannot listen for the main program on port " +
                         std::to_string(CBroadCast::WirePort(m_nRecvPort)) + "\r\n",
                     1, 10);
    }
    return 0;
}

int ExtCliSync::Close() {
    m_pReceiver.reset();  // stops its thread
    m_pSender.reset();
    return 0;
}

bool ExtCliSync::IsListening() const {
    return m_pReceiver && m_pReceiver->IsReceiving();
}

uint16_t ExtCliSync::ReceiveWirePort() const {
    return m_pReceiver ? m_pReceiver->BoundWirePort() : 0;
}

int ExtCliSync::Send(const ExtSyncPacket& packet) {
    if (!m_pSender) return -1;
    return m_pSender->SendTo(reinterpret_cast<const char*>(&packet), kDatagramSize, "127.0.0.1",
                             m_nSendPort);
}

void ExtCliSync::Heartbeat() {
    const uint32_t now = m_clock();
    if (m_heartbeatSent && hx::elapsedMs(m_lastHeartbeat, now) <= kHeartbeatMs) return;
    CExtRequest r;
    r.data.group = kExtGroupCommand;
    r.data.code = kExtCodeHeartbeat;
    // Where this viewer listens: a program on the fixed port may hear a
    // viewer it did not start (one an earlier program left, or one started
    // by hand) and feeds the viewer it hears.
    r.data.arg1 = ReceiveWirePort();
    ExtSyncPacket packet;
    BuildRequestPacket(&packet, r.data);
    if (m_pSender) {
        ++m_nHeartbeats;
        Send(packet);
    }
    m_lastHeartbeat = now;
    m_heartbeatSent = true;
}

int ExtCliSync::Tick() {
    Heartbeat();
    return 0;
}

int ExtCliSync::StoreUniverse(const void* data, int universe) {
    if (!data) return -1;
    if (universe < 0 || universe >= kUniverses) universe = 0;
    CLockGuard g(m_lock, 0);
    std::memcpy(m_dmx + universe * kUniverseSize, data, kUniverseSize);
    return 0;
}

std::vector<uint8_t> ExtCliSync::DmxBlock() const {
    CLockGuard g(m_lock, 0);
    return std::vector<uint8_t>(m_dmx, m_dmx + sizeof m_dmx);
}

void ExtCliSync::QueueDmx(int offset, int count, int universe) {
    CExtRequest r;
    r.data.group = kExtGroupDmx;
    r.data.code = kExtCodeDmxFrame;
    r.data.arg1 = count;
    r.data.arg2 = universe;
    r.data.reserved12 = offset;
    PostRequest(&r, 0);
}

int ExtCliSync::OnDatagram(const char* data, int length) {
    if (!data || length != kDatagramSize) return -1;
    uint16_t type;
    int16_t size;  // signed on the wire's reading: a "negative" length is refused
    std::memcpy(&type, data, sizeof type);
    std::memcpy(&size, data + 2, sizeof size);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(data) + 4;
    if (type == kTypeAllUniverses) {
        if (size <= 0) return -1;
        const int n = std::min<int>(size, sizeof m_dmx);
        {
            CLockGuard g(m_lock, 0);
            std::memcpy(m_dmx, payload, static_cast<size_t>(n));
        }
        QueueDmx(0, n, -1);
        return 0;
    }
    if (type >= 1 && type <= kUniverses) {
        if (size <= 0) return -1;
        const int u = type - 1;
        const int n = std::min<int>(size, kUniverseSize);
        {
            CLockGuard g(m_lock, 0);
            std::memcpy(m_dmx + u * kUniverseSize, payload, static_cast<size_t>(n));
        }
        QueueDmx(u * kUniverseSize, n, u);
        return 0;
    }
    if (type == kTypeRequest) {
        if (size < static_cast<int>(sizeof(ExtRequestData))) return -1;
        auto received = std::make_shared<ReceivedRequest>();
        std::memcpy(&received->record, payload, sizeof received->record);
        CExtRequest r(received->record);
        r.owned = received;
        PostRequest(&r, 0);
        return 0;
    }
    return -1;
}

int ExtCliSync::Process(CExtRequest* request) {
    if (!request) return -1;
    const ExtRequestData& r = request->data;
    if (r.group == kExtGroupDmx) {
        if (r.code == kExtCodeDmxFrame) {
            ++m_nDmxRequests;
            const int offset = r.reserved12, count = r.arg1;
            if (m_callback && offset >= 0 && count > 0 &&
                offset + count <= static_cast<int>(sizeof m_dmx)) {
                ViewerDmxUpdate update;
                update.offset = offset;
                update.count = count;
                update.universe = r.arg2;
                {
                    CLockGuard g(m_lock, 0);
                    std::memcpy(update.bytes, m_dmx + offset, static_cast<size_t>(count));
                }
                m_callback(&update, kExtCodeDmxFrame);
            }
        }
        Heartbeat();
        return 0;
    }
    if (r.group != kExtGroupCommand) return -1;
    switch (r.code) {
    case kExtCodeSyncProject:
    case kExtCodeSyncTimeline: RunSync(*request); return 0;
    case kExtCodeShow:
        if (m_callback) m_callback(nullptr, kExtCodeShow);
        return 0;
    default: return 0;
    }
}

bool ExtCliSync::IsSyncBlockName(const char* name, size_t field) {
    if (!name) return false;
    const size_t n = strnlen(name, field);
    if (n == field) return false;  // no end inside the field
    const size_t prefix = sizeof kBlockPrefix - 1;
    if (n < prefix || std::memcmp(name, kBlockPrefix, prefix) != 0) return false;
    size_t at = prefix, digits = 0;
    while (at < n && std::isdigit(static_cast<unsigned char>(name[at]))) ++at, ++digits;
    if (digits < 3) return false;
    if (at == n) return true;
    // The main program adds a token that other users cannot guess.
    if (name[at] != '_' || at + 1 == n || n - at - 1 > 32) return false;
    for (++at; at < n; ++at)
        if (!std::isxdigit(static_cast<unsigned char>(name[at]))) return false;
    return true;
}

int ExtCliSync::ReadSyncBlock(const char* name, size_t nameField, DmxDevViewerList* list) {
    if (!list) return -1;
    FreeDmxDevViewerList(list);
    if (!IsSyncBlockName(name, nameField)) {
        AddTrace("ERROR: a device hand-over names no block of the main program\r\n", 1, 10);
        return -1;
    }
    hx::SharedMemory block;
    // The whole object is mapped: its size is what the system says it is,
    // whatever the request claims.
    if (!block.open(name, 0, true)) {
        AddTrace("ERROR: the device hand-over block cannot be opened: " + block.error() + "\r\n", 1,
                 10);
        return -1;
    }
    if (block.size() > kViewerSyncMaxSize) return -1;
    // The main program may still write: the counts are read from a copy.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(block.data()),
                               static_cast<const uint8_t*>(block.data()) + block.size());
    block.close();
    std::vector<ViewerSyncDevice> devices;
    if (ReadViewerSyncBlock(bytes.data(), bytes.size(), &devices) != 0) {
        AddTrace("ERROR: the device hand-over block is damaged\r\n", 1, 10);
        return -1;
    }
    for (const ViewerSyncDevice& d : devices) list->entries.push_back(MakeDevice(d));
    return 0;
}

void ExtCliSync::RunSync(const CExtRequest& request) {
    // The record as it arrived (the queue renumbered its own copy).
    ExtRequestData record = request.data;
    if (auto received = std::static_pointer_cast<ReceivedRequest>(request.owned))
        record = received->record;
    ViewerSyncList list;
    list.code = record.code;
    list.mode = record.arg2;
    // A negative size is no block of the main program's.
    const bool read =
        record.arg1 >= 0 && ReadSyncBlock(record.text, sizeof record.text, &list.devices) == 0;
    if (!read) {
        // No acknowledgement: the main program must not take the hand-over
        // as done.
        ++m_nRefused;
        ++m_nSyncsDone;
        return;
    }
    ExtRequestData ack = record;
    ack.code = kExtCodeSyncAck;
    ExtSyncPacket packet;
    BuildRequestPacket(&packet, ack);
    if (m_pSender) {
        ++m_nAcks;
        Send(packet);
    }
    if (m_callback) m_callback(&list, list.code);
    ++m_nSyncsDone;
}
