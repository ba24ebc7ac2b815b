// What the lighting pass left in each tile of the frame: a digest of
// everything the tile's draws were given. The frame is kept from one render
// to the next, so a tile whose draws are given the same again and whose
// shadow texels were not drawn again already holds the pixels drawing it would
// give, or had them saved before the beams were drawn over it: on the software
// GL the lighting pass is most of a frame, and a head that moves changes only
// the tiles its spot and its shadow reach.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class TileMemory {
public:
    // 64-bit FNV-1a over the bytes it is given.
    class Digest {
    public:
        void Add(const void* data, size_t size);
        template <class T>
        void Add(const T& value) {
            Add(&value, sizeof value);
        }
        uint64_t Value() const { return m_hash; }

    private:
        uint64_t m_hash = 14695981039346656037ull;
    };

    // What a tile needs this frame.
    enum Work : uint8_t {
        kKeep,  // it holds its lit pixels
        kRestore,  // its lit pixels were saved before something was drawn over it
        kDraw,  // it is cleared and lit
    };

    // A frame of tilesX x tilesY tiles (row by row from the bottom left): a
    // new grid forgets every tile.
    void Begin(int tilesX, int tilesY);
    // Forgets every tile: each is drawn again on its next lighting pass.
    void Forget() { m_known = false; }
    bool Known() const { return m_known; }
    int TilesX() const { return m_tilesX; }
    int TilesY() const { return m_tilesY; }
    size_t Count() const { return m_digests.size(); }

    // What tile i needs, given the digest of what it is given now
    // (remembered for the next frame) and whether its shadow texels changed.
    Work Need(size_t i, uint64_t digest, bool shadowChanged);
    // The lighting of the frame is decided: what the frame draws over it from
    // now on is marked for the next one.
    void EndLighting();
    // Something other than the lighting is drawn over tile i: once its lit
    // pixels are saved (WillSave) they are put back next frame, unsaved it is
    // drawn again.
    void DrawnOver(size_t i, bool saved);
    bool WillSave(size_t i) const { return i < m_over.size() && m_over[i] == kRestore; }
    // Something was drawn over every tile, nothing saved: each is drawn again.
    void DrawnOverAll();

private:
    int m_tilesX = 0, m_tilesY = 0;
    bool m_known = false;
    std::vector<uint64_t> m_digests;
    std::vector<uint8_t> m_over;  // Work the tile needs for what was drawn over it
};

// Calls rect(x0, y0, x1, y1) for rectangles that cover the marked tiles of a
// grid of tilesX x tilesY tiles of tileSize pixels (marked: by tile, row by row
// from the bottom left) and nothing else, clipped to a frame of w x h: each
// run of marked tiles along a row, made one with the same run (from the same
// tile to the same tile) of the rows below. Each clear or blit costs the
// software GL a pass over the frame's bins of its own, and the beams mark
// columns of tiles.
template <class Rect>
void ForEachTileRect(const std::vector<uint8_t>& marked, int tilesX, int tilesY, int tileSize,
                     int w, int h, Rect&& rect) {
    const auto at = [&](int tx, int ty) {
        const size_t i =
            static_cast<size_t>(ty) * static_cast<size_t>(tilesX) + static_cast<size_t>(tx);
        return i < marked.size() && marked[i] != 0;
    };
    // Runs still growing upwards (tiles tx0 to tx1 from row ty0), by tx0.
    struct Open {
        int tx0, tx1, ty0;
    };
    std::vector<Open> open, next;
    const auto close = [&](const Open& o, int tyEnd) {
        const int x0 = o.tx0 * tileSize, y0 = o.ty0 * tileSize;
        const int x1 = std::min(w, o.tx1 * tileSize), y1 = std::min(h, tyEnd * tileSize);
        if (x1 > x0 && y1 > y0) rect(x0, y0, x1, y1);
    };
    for (int ty = 0; ty < tilesY; ++ty) {
        next.clear();
        size_t k = 0;
        for (int tx = 0; tx < tilesX;) {
            if (!at(tx, ty)) {
                ++tx;
                continue;
            }
            int end = tx + 1;
            while (end < tilesX && at(end, ty)) ++end;
            while (k < open.size() && open[k].tx0 < tx) close(open[k++], ty);
            if (k < open.size() && open[k].tx0 == tx && open[k].tx1 == end)
                next.push_back(open[k++]);
            else
                next.push_back({tx, end, ty});
            tx = end;
        }
        while (k < open.size()) close(open[k++], ty);
        std::swap(open, next);
    }
    for (const Open& o : open) close(o, tilesY);
}
