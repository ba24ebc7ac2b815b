#pragma once
// The picture of a 3D look-up table: the external converter (ffmpeg) applies
// the table to the neutral 512 x 512 picture, and the result is cached in
// the temporary folder. The cache is keyed by the table's name and content,
// so an edited table gets a new picture and two different tables of one name
// never share one. The converter runs from an argument vector, is killed when
// it overruns its time, and writes into a private file that becomes the
// cached picture only when it finished and the picture is whole.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kLutPictureSize = 512;
inline constexpr uint32_t kLutConverterWaitMs = 3000;

struct LutPaths {
    std::string neutral;  // Data folder + "/neutral-lut.png"
    std::string workingCopy;  // the table copied into Tmp, blanks as underscores
    std::string filter;  // the converter's -vf argument
    std::string picture;  // the cached picture in Tmp
};

// Content key of a table: 16 hex digits (FNV-1a 64 of its bytes); empty when
// the file cannot be read.
std::string LutContentKey(const std::string& tablePath);
// The paths for a table with the given content key.
LutPaths LutPathsFor(const std::string& tablePath, const std::string& dataFolder,
                     const std::string& tmpFolder, const std::string& contentKey);
// "lut3d=file=<path>" escaped for the converter's filter parser (both the
// graph and the option level), so any path arrives as written.
std::string LutFilterArgument(const std::string& path);
// The converter's argument vector writing into output.
std::vector<std::string> LutCommand(const std::string& program, const LutPaths& paths,
                                    const std::string& output);

// The converter a source runs, as whoever made the source chose it.
struct LutConverter {
    // Empty: "<ExtPlugBin>/Converter/ffmpeg.bin" when present, else "ffmpeg"
    // from the search path.
    std::string program;
    // How long it may run before it is stopped.
    uint32_t waitMs = kLutConverterWaitMs;
};
// The program the converter runs.
std::string LutConverterProgram(const LutConverter& converter);

// Finds or makes the picture of the table; 0 with *picture set, -1 when the
// table is missing, the converter cannot start, overruns or fails, or its
// picture is not a whole 512 x 512 one.
int MakeLutPicture(const std::string& tablePath, const LutConverter& converter,
                   std::string* picture);
