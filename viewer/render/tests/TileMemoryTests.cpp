// The rectangles the frame's marked tiles are cleared and copied in: every
// marked pixel once, nothing else, and a column of tiles in one piece.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/render/TileMemory.h"

namespace {

constexpr int kTilesX = 5, kTilesY = 4, kTile = 10;

struct Case {
    const char* what;
    // Rows from the top of the grid down ('#' marked), as the frame shows them.
    std::vector<std::string> rows;
    int rects;
};

TEST(StageTiles, RectanglesCoverTheMarkedTilesOnceAndJoinRunsOfTheRowsBelow) {
    // A frame 45 pixels wide: the last column of tiles is cut at 5 pixels.
    constexpr int kW = 45, kH = kTilesY * kTile;
    const Case cases[] = {
        {"nothing", {".....", ".....", ".....", "....."}, 0},
        {"everything", {"#####", "#####", "#####", "#####"}, 1},
        {"a beam's column", {".#...", ".#...", ".#...", ".#..."}, 1},
        {"two columns and a gap", {"#..##", "#..##", ".....", "#..##"}, 4},
        {"a run that narrows and widens", {".###.", ".#...", ".###.", ".###."}, 3},
        {"runs from one tile to different ones", {"##...", "###..", "##...", "....."}, 3},
        {"staggered", {"...##", "..##.", ".##..", "##..."}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> marked(kTilesX * kTilesY, 0);
        for (int ty = 0; ty < kTilesY; ++ty)
            for (int tx = 0; tx < kTilesX; ++tx)
                marked[ty * kTilesX + tx] = c.rows[kTilesY - 1 - ty][tx] == '#';
        std::vector<int> covered(kW * kH, 0);
        int rects = 0;
        ForEachTileRect(marked, kTilesX, kTilesY, kTile, kW, kH,
                        [&](int x0, int y0, int x1, int y1) {
                            ++rects;
                            ASSERT_TRUE(0 <= x0 && x0 < x1 && x1 <= kW);
                            ASSERT_TRUE(0 <= y0 && y0 < y1 && y1 <= kH);
                            for (int y = y0; y < y1; ++y)
                                for (int x = x0; x < x1; ++x) ++covered[y * kW + x];
                        });
        EXPECT_EQ(rects, c.rects);
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                wrong += covered[y * kW + x] != marked[(y / kTile) * kTilesX + x / kTile];
        EXPECT_EQ(wrong, 0);
    }
}

TEST(StageTiles, MarksPastTheGridOrMissingAreNotDrawn) {
    // A mark list shorter than the grid: the tiles it does not reach are not marked.
    const std::vector<uint8_t> marked = {1, 1, 1, 1, 1, 1, 1};
    int area = 0;
    ForEachTileRect(marked, kTilesX, kTilesY, kTile, kTilesX * kTile, kTilesY * kTile,
                    [&](int x0, int y0, int x1, int y1) { area += (x1 - x0) * (y1 - y0); });
    EXPECT_EQ(area, 7 * kTile * kTile);
}

}  // namespace
