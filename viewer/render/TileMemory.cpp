#include "TileMemory.h"

#include <algorithm>

void TileMemory::Digest::Add(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        m_hash ^= p[i];
        m_hash *= 1099511628211ull;
    }
}

void TileMemory::Begin(int tilesX, int tilesY) {
    tilesX = std::max(0, tilesX);
    tilesY = std::max(0, tilesY);
    if (tilesX == m_tilesX && tilesY == m_tilesY) return;
    m_tilesX = tilesX;
    m_tilesY = tilesY;
    const size_t n = static_cast<size_t>(m_tilesX) * static_cast<size_t>(m_tilesY);
    m_digests.assign(n, 0);
    m_over.assign(n, 0);
    m_known = false;
}

bool TileMemory::MustDraw(size_t i, uint64_t digest, bool shadowChanged) {
    if (i >= m_digests.size()) return true;
    const bool must = !m_known || m_over[i] || shadowChanged || m_digests[i] != digest;
    m_digests[i] = digest;
    return must;
}

void TileMemory::EndLighting() {
    std::fill(m_over.begin(), m_over.end(), 0);
    m_known = !m_digests.empty();
}

void TileMemory::DrawnOver(size_t i) {
    if (i < m_over.size()) m_over[i] = 1;
}

void TileMemory::DrawnOverAll() {
    std::fill(m_over.begin(), m_over.end(), 1);
}
