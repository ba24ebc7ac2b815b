// STAND-IN services; see Services.h.
#include "app/standins/Services.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/core/BroadCast.h"
#include "common/core/TraceLog.h"

ExtSrvSync* g_pViewerLink = nullptr;
MidiControllerKernel* g_pMidiController[2] = {nullptr, nullptr};
ThumbnailServer* g_pThumbnailServer = nullptr;
WaveFormServer* g_pWaveFormServer = nullptr;
std::atomic<int> TimelineEditState{0};

// ---- play kernel --------------------------------------------------------------

// ---- viewer link ----------------------------------------------------------------

namespace {
int ReceiveThunk(const char* data, int length, void* user) {
    return static_cast<ExtSrvSync*>(user)->OnDatagram(data, length);
}
}  // namespace

ExtSrvSync::ExtSrvSync() = default;

ExtSrvSync::~ExtSrvSync() {
    if (m_pReceiver) m_pReceiver->StopReceiver();
}

int ExtSrvSync::SetRequestCallback(RequestCallback callback, void* user) {
    m_pCallback = callback;
    m_pUser = user;
    return 0;
}

int ExtSrvSync::Start(int mode, int port) {
    m_nMode = mode;
    if (port != 0) m_nPort = port;
    if (m_pReceiver) return 0;
    m_pReceiver = std::make_unique<CBroadCast>(2, m_nPort, "127.0.0.1");
    m_pReceiver->SetDatagramSize(kDatagramSize);
    // Local link: loopback senders only (the receiver's default, said again
    // here because the recode report names a file to import).
    m_pReceiver->SetLocalOnly(true);
    m_pReceiver->SetReceiveCallback(&ReceiveThunk, this);
    if (m_pReceiver->Start() != 0)
        AddTrace("Viewer link: port " + std::to_string(CBroadCast::WirePort(m_nPort)) +
                     " not available\r\n",
                 1, 30);
    return 0;
}

bool ExtSrvSync::IsListening() const {
    return m_pReceiver && m_pReceiver->IsReceiving();
}

int ExtSrvSync::OnDatagram(const char* data, int length) {
    // The receiver hands over whole datagrams only; anything else is dropped.
    if (!data || length != kDatagramSize) return -1;
    int16_t kind = 0;
    int32_t group = 0;
    std::memcpy(&kind, data, sizeof kind);
    std::memcpy(&group, data + 8, sizeof group);
    if (group != 10000 || !m_pCallback) return 0;
    m_pCallback(data, kind, m_pUser);
    return 0;
}

int ExtSrvSync::PostOpenViewer(const char* path) {
    AddTrace(std::string("Viewer link: open viewer on ") + (path ? path : "") + "\r\n", 1, 30);
    return 0;
}

int ExtSrvSync::PostShutdownRequest() {
    return 0;
}

// ---- MIDI -------------------------------------------------------------------------

MidiControllerKernel::MidiControllerKernel() {
    for (float& g : m_fGains) g = 100.0f;
}
MidiControllerKernel::~MidiControllerKernel() {
    m_bRunning = false;
}

int MidiControllerKernel::Start(int kind) {
    m_nKind = kind;
    m_bRunning = true;
    return 0;
}

int RequestMidiControllerScan() {
    AddTrace("Searching For External Midi Controllers....  Wait....\r\n", 1, 10);
    return 0;
}

// ---- caches -------------------------------------------------------------------------

PreviewCacheIndex::PreviewCacheIndex(const char* indexName)
    : m_strIndexName(indexName), m_strFolder("/tmp/") {}

int PreviewCacheIndex::SetFolder(const char* folder) {
    if (!folder) return -1;
    m_strFolder = folder;
    if (!m_strFolder.empty() && m_strFolder.back() != '/') m_strFolder += '/';
    return 0;
}

int PreviewCacheIndex::LoadIndex() {
    std::ifstream in(m_strFolder + m_strIndexName, std::ios::binary);
    char header[kHeaderSize] = {};
    if (!in || !in.read(header, kHeaderSize)) return -1;
    int32_t count = 0;
    std::memcpy(&count, header, sizeof count);
    m_nEntries = (count < 0 || count > kMaxEntries) ? 0 : count;
    return 0;
}

int PreviewCacheIndex::SaveIndex() {
    std::error_code ec;
    if (!std::filesystem::is_directory(m_strFolder, ec)) return -1;
    std::ofstream out(m_strFolder + m_strIndexName, std::ios::binary | std::ios::trunc);
    char header[kHeaderSize] = {};
    const int32_t count = m_nEntries;
    std::memcpy(header, &count, sizeof count);
    if (!out || !out.write(header, kHeaderSize)) return -1;
    return 0;
}

ThumbnailServer::ThumbnailServer() : PreviewCacheIndex("ThumbNail.tmb") {}

int ThumbnailServer::Init(int width, int height) {
    if (m_bInit) return 0;
    m_bInit = true;
    m_nWidth = width;
    m_nHeight = height;
    return 0;
}

int ThumbnailServer::SaveImageFile(const char*, const void*, int, int, int, int, int) {
    return -1;
}

WaveFormServer::WaveFormServer() : PreviewCacheIndex("waveforms.wft") {}

int WaveFormServer::Init() {
    m_bInit = true;
    return 0;
}

// ---- track header images ---------------------------------------------------------------

namespace {
std::atomic<bool> g_bTrackImages{false};
}
int LoadTrackHeaderImages() {
    g_bTrackImages = true;
    return 0;
}
void FreeTrackHeaderImages() {
    g_bTrackImages = false;
}
bool TrackHeaderImagesLoaded() {
    return g_bTrackImages;
}
