/*
 * Draws a code into test clips and reads it back from pictures. MakeCodedClip builds an ffmpeg
 * filter that paints the colour and the stripes; ReadCoded averages patches well inside those
 * areas and gives an invalid CodedFrame when a patch is unclear. Both rely on kBits and the same
 * layout, so they must change together.
 */
#include "app/shell/tests/CodedFrames.h"

#include <cmath>

namespace shelltest {

namespace {

// Nine bits count from 0 to 511, enough for the 500 frames of a 20-second clip at 25p.
constexpr int kBits = 9;

// The clip's colour as limited-range Y, Cb, Cr.
struct Ycc {
    int y, cb, cr;
};
Ycc YccOf(CodedColour c) {
    switch (c) {
    case CodedColour::Red: return {81, 90, 240};
    case CodedColour::Green: return {145, 54, 34};
    case CodedColour::Blue: return {41, 240, 110};
    case CodedColour::Unknown: break;
    }
    return {16, 128, 128};
}

const char* NameOf(CodedColour c) {
    switch (c) {
    case CodedColour::Red: return "red";
    case CodedColour::Green: return "green";
    case CodedColour::Blue: return "blue";
    case CodedColour::Unknown: break;
    }
    return "none";
}

// The mean of each colour channel (B, G, R in memory) over a rectangle.
void MeanOf(const Picture& p, int x0, int y0, int x1, int y1, double rgb[3]) {
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* px = p.At(x, y);
            // Memory holds B, G, R; the sums are kept as R, G, B so that an index matches the
            // CodedColour values.
            sum[0] += px[2];
            sum[1] += px[1];
            sum[2] += px[0];
            ++n;
        }
    for (int i = 0; i < 3; ++i) rgb[i] = n > 0 ? sum[i] / n : 0;
}

}  // namespace

fs::path MakeCodedClip(const std::string& name, CodedColour colour, int seconds) {
    const Ycc c = YccOf(colour);
    const std::string half = "lt(Y,H/2)";
    // Stripe k shows bit k of frame N as luma 16 or 235. At X=100 of 320, floor(9*100/320) is
    // stripe 2; for frame 5, floor(5/4) mod 2 is 1, so it is white.
    const std::string stripes =
        "16+219*mod(floor(N/pow(2,floor(" + std::to_string(kBits) + "*X/W))),2)";
    // The single quotes keep ffmpeg from taking the commas inside the expressions as filter
    // separators.
    const std::string filter = "nullsrc=s=320x180:r=25:d=" + std::to_string(seconds) +
        ",format=yuv420p,geq=lum='if(" + half + "," + std::to_string(c.y) + "," + stripes +
        ")':cb='if(" + half + "," + std::to_string(c.cb) + ",128)':cr='if(" + half + "," +
        std::to_string(c.cr) + ",128)'";
    return MakeMedia(name + ".mp4", {"-f", "lavfi", "-i", filter},
                     {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-g", "25",
                      "-pix_fmt", "yuv420p"});
}

CodedFrame ReadCoded(const Picture& p) {
    CodedFrame f;
    // At least four pixels per stripe leave two for its middle half.
    if (p.width < kBits * 4 || p.height < 16) return f;
    // The colour: the middle of the top half, its strongest channel well
    // above the other two.
    double rgb[3];
    MeanOf(p, p.width / 8, p.height / 8, p.width * 7 / 8, p.height * 3 / 8, rgb);
    int strongest = 0;
    for (int i = 1; i < 3; ++i)
        if (rgb[i] > rgb[strongest]) strongest = i;
    for (int i = 0; i < 3; ++i)
        if (i != strongest && rgb[strongest] - rgb[i] < 60) return f;
    // The number: the middle of each stripe, clearly black or white.
    int frame = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // For bit 2 at width 320 this reads columns 80 to 96 of a stripe spanning about 71 to 106,
        // away from blurred edges.
        const int x0 = (bit * 4 + 1) * p.width / (kBits * 4);
        const int x1 = (bit * 4 + 3) * p.width / (kBits * 4);
        MeanOf(p, x0, p.height * 5 / 8, x1, p.height * 7 / 8, rgb);
        const double level = (rgb[0] + rgb[1] + rgb[2]) / 3;
        // A blend of frames 3 and 4 turns the three lowest stripes mid-grey, so it is refused
        // rather than read as a wrong number.
        if (level > 80 && level < 175) return f;
        if (level >= 175) frame |= 1 << bit;
    }
    // The result is filled in last, so the early returns above hand back an invalid frame.
    f.colour = static_cast<CodedColour>(strongest);
    f.frame = frame;
    return f;
}

std::string ToString(const CodedFrame& f) {
    if (!f.Valid()) return "no coded frame";
    return std::string(NameOf(f.colour)) + " frame " + std::to_string(f.frame);
}

}  // namespace shelltest
