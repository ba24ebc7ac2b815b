// STAND-IN services; see Services.h.
#include "app/standins/Services.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/core/BroadCast.h"
#include "common/core/TraceLog.h"

ThumbnailServer* g_pThumbnailServer = nullptr;
WaveFormServer* g_pWaveFormServer = nullptr;

// ---- play kernel --------------------------------------------------------------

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
