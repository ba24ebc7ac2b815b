// What the lighting pass left in each tile of the frame: a digest of
// everything the tile's draws were given. The frame is kept from one render
// to the next, so a tile whose draws are given the same again and whose
// shadow texels were not drawn again already holds the pixels drawing it would
// give, or had them saved before the beams were drawn over it: on the software
// GL the lighting pass is most of a frame, and a head that moves changes only
// the tiles its spot and its shadow reach.
#pragma once

#include <cstddef>
#include <cstdint>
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
