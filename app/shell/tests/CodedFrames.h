// Clips whose every picture says which clip and which frame it is, so a test
// can read what a window shows without decoding anything: the top half is a
// flat colour naming the clip (red, green or blue), the bottom half nine
// stripes, each black or white, that spell the frame's number in binary
// (lowest bit on the left). The code survives scaling, colour conversion and
// compression: each stripe is read at its middle, each colour by its
// strongest channel.
#pragma once

#include <string>

#include "app/shell/tests/ShowPlaySupport.h"

namespace shelltest {

enum class CodedColour { Unknown = -1, Red = 0, Green = 1, Blue = 2 };

// A 320x180 25p H.264 clip of `seconds` (at most 20) in that colour, made once
// by the ffmpeg program.
fs::path MakeCodedClip(const std::string& name, CodedColour colour, int seconds);

// What a picture of a coded clip says; colour Unknown when the picture is no
// such frame (black, grey, a mix of two frames).
struct CodedFrame {
    CodedColour colour = CodedColour::Unknown;
    int frame = -1;
    bool Valid() const { return colour != CodedColour::Unknown && frame >= 0; }
    bool operator==(const CodedFrame& o) const { return colour == o.colour && frame == o.frame; }
};
CodedFrame ReadCoded(const Picture& p);
std::string ToString(const CodedFrame& f);

}  // namespace shelltest
