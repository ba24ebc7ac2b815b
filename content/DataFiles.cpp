/*
 * Draws the test pictures in memory and saves them as BMP files, then builds the dimmer presets as
 * clips through DimmerPreset and MakeClip and writes those. WriteDataFiles makes the folder first
 * and stops at the first failure; files written before it stay. The pictures are put together from
 * rectangles with half-open ranges, so neighbours that share an edge value leave no gap and no
 * overlap.
 */
#include "DataFiles.h"

#include <QImage>
#include <QImageWriter>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "GenericFixtures.h"
#include "app/fixtures/file/FixFile.h"
#include "common/model/Component.h"

namespace fs = std::filesystem;

namespace content {

namespace {

// Returns false in every case, so a caller can report and fail in one expression.
bool Fail(const std::string& what) {
    std::fprintf(stderr, "MakeContent: %s\n", what.c_str());
    return false;
}

struct Rgb {
    int r, g, b;
};

// Fills columns [x0, x1) of rows [y0, y1).
void Fill(QImage& image, int x0, int x1, int y0, int y1, Rgb c) {
    // Nothing is clipped: the ranges must lie inside an image of three bytes a pixel. Rows are
    // fetched one by one because QImage pads them to 32 bits.
    for (int y = y0; y < y1; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = x0; x < x1; ++x) {
            line[x * 3] = static_cast<uchar>(c.r);
            line[x * 3 + 1] = static_cast<uchar>(c.g);
            line[x * 3 + 2] = static_cast<uchar>(c.b);
        }
    }
}

// Colour bars in the broadcast layout: seven 75 % bars over two thirds of
// the height, the reversed blue row, then -I, white, +Q and the black-level
// set beside black.
QImage ColourBars(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    const Rgb black{0, 0, 0};
    // Rounds each edge from the full width, so errors don't add up: at 1440 wide, edges 1 and 2
    // fall at 206 and 411, and edge 7 at exactly 1440.
    auto at = [width](double bars) { return static_cast<int>(bars * width / 7.0 + 0.5); };
    const int top = height * 2 / 3, middle = height * 3 / 4;
    const Rgb bars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                         {191, 0, 191},   {191, 0, 0},   {0, 0, 191}};
    const Rgb reversed[7] = {{0, 0, 191},   black, {191, 0, 191},  black,
                             {0, 191, 191}, black, {191, 191, 191}};
    for (int i = 0; i < 7; ++i) {
        Fill(image, at(i), at(i + 1), 0, top, bars[i]);
        Fill(image, at(i), at(i + 1), top, middle, reversed[i]);
    }
    // The bottom row: four parts of 5/4 of a bar, three narrow black-level
    // steps of a third of a bar, and black to the end.
    const Rgb bottom[4] = {{0, 33, 76}, {255, 255, 255}, {50, 0, 106}, black};
    for (int i = 0; i < 4; ++i)
        Fill(image, at(i * 1.25), at((i + 1) * 1.25), middle, height, bottom[i]);
    const Rgb steps[3] = {black, {10, 10, 10}, {20, 20, 20}};
    // The four parts above end at bar 5 and these steps fill bar 5 to 6. At 1920 wide their edges
    // are 1371, 1463, 1554 and 1646.
    for (int i = 0; i < 3; ++i)
        Fill(image, at(5 + i / 3.0), at(5 + (i + 1) / 3.0), middle, height, steps[i]);
    Fill(image, at(6), width, middle, height, black);
    return image;
}

QImage Plain(int width, int height, Rgb c) {
    QImage image(width, height, QImage::Format_RGB888);
    Fill(image, 0, width, 0, height, c);
    return image;
}

bool WritePicture(const QImage& image, const std::string& path) {
    QImageWriter writer(QString::fromStdString(path), "bmp");
    return writer.write(image) || Fail("cannot write " + path);
}

}  // namespace

bool WriteDataFiles(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return Fail("cannot make " + folder + ": " + ec.message());
    const std::string at = folder + "/";
    if (!WritePicture(Plain(1920, 1080, {0, 0, 0}), at + "Black.BMP") ||
        !WritePicture(Plain(1920, 1080, {255, 255, 255}), at + "White.BMP") ||
        !WritePicture(ColourBars(1440, 1080), at + "SMPTE_Color_Bars.BMP") ||
        !WritePicture(ColourBars(1920, 1080), at + "SMPTE_Color_Bars_16x9.BMP"))
        return false;
    // Equal levels hold for the whole clip; different ones fade from the first to the second.
    struct Preset {
        const char* file;
        const char* title;
        float from, to;
    };
    const Preset presets[] = {
        {"ZeroVals.dmx", "Fixed Zero Values", 0, 0}, {"Middle.dmx", "Fixed Middle Values", 50, 50},
        {"Full.dmx", "Fixed Full Values", 100, 100}, {"FadeIN.dmx", "Fade In", 0, 100},
        {"FadeOut.dmx", "Fade Out", 100, 0},
    };
    for (const Preset& p : presets) {
        const std::string path = at + p.file;
        // The temporary clip lives until the whole condition is evaluated, so the reference holds
        // during the write. 0 means success.
        if (hx::fixtures::WriteFixFile(*MakeClip(DimmerPreset(p.title, p.from, p.to)), path) != 0)
            return Fail("cannot write " + path);
    }
    return true;
}

}  // namespace content
