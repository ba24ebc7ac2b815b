/*
 * Chooses whether a tile's lit pixels stay, are restored or are drawn again. Begin sizes the grid,
 * and Need compares the tile's digest with the last one and, when they match, answers with the
 * mark from the frame before. EndLighting wipes those marks, so DrawnOver has to come after it.
 */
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
    m_over.assign(n, kKeep);
    m_known = false;
}

TileMemory::Work TileMemory::Need(size_t i, uint64_t digest, bool shadowChanged) {
    if (i >= m_digests.size()) return kDraw;
    const bool changed = !m_known || shadowChanged || m_digests[i] != digest;
    m_digests[i] = digest;
    return changed ? kDraw : static_cast<Work>(m_over[i]);
}

void TileMemory::EndLighting() {
    std::fill(m_over.begin(), m_over.end(), kKeep);
    m_known = !m_digests.empty();
}

void TileMemory::DrawnOver(size_t i, bool saved) {
    // The larger Work wins, so a tile once drawn over unsaved stays kDraw whatever later calls
    // say.
    if (i < m_over.size()) m_over[i] = std::max<uint8_t>(m_over[i], saved ? kRestore : kDraw);
}

void TileMemory::DrawnOverAll() {
    std::fill(m_over.begin(), m_over.end(), kDraw);
}
