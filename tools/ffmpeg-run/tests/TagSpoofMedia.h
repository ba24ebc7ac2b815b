// Clips whose tags pose as ffmpeg's own log lines: a tag key holding a line
// break, whose second line ffmpeg prints at column 0 where its own duration
// and status lines stand. The tools that run ffmpeg are tested with them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/Process.h"

namespace spooftest {

struct TagSpoof {
    const char* name;
    const char* extension;  // the container
    std::string key;  // the tag's key, line break included
};

// A duration of 40 ms (the bar would fill at the first status line) and a
// status line at 99 hours (it would fill at once).
inline std::vector<TagSpoof> TagSpoofs() {
    return {
        {"NUT key posing as the duration", ".nut", "x\n  Duration: 00:00:00.04"},
        {"MOV key posing as a status line", ".mov",
         "y\nframe=    1 fps=0.0 q=0.0 size=       0kB time=99:00:00.00 bitrate=   0.0kbits/s "
         "speed=   1x"},
    };
}

// Writes a clip of seconds of 1280x720 video at 25 frames a second (a few
// seconds of encoding for the tools) with the spoof's tag, under
// folder/<name><extension>; its path, or empty when ffmpeg failed.
inline std::filesystem::path MakeTagSpoofClip(const std::filesystem::path& folder,
                                              const std::string& name, const TagSpoof& spoof,
                                              int seconds) {
    // The key reaches the file through an ffmetadata file, whose escapes let
    // it hold a line break and '='.
    std::string key;
    for (char c : spoof.key) {
        if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') key += '\\';
        key += c;
    }
    const std::filesystem::path meta = folder / (name + ".ffmeta");
    std::ofstream(meta, std::ios::binary) << ";FFMETADATA1\n" << key << "=tag\n";
    const std::filesystem::path clip = folder / (name + spoof.extension);
    std::vector<std::string> args = {"ffmpeg",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=1280x720:rate=25:duration=" +
                                         std::to_string(seconds),
                                     "-i",
                                     meta.string(),
                                     "-map",
                                     "0",
                                     "-map_metadata",
                                     "1",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast"};
    if (std::string(spoof.extension) == ".mov")
        args.insert(args.end(), {"-movflags", "use_metadata_tags"});
    args.push_back(clip.string());
    return hx::runProcess(args, 300000) == 0 ? clip : std::filesystem::path();
}

// One value a tool's progress bar took, and whether the encoded file had
// its final name by then (after the encoder ended well).
struct BarValue {
    int percent;
    bool written;
};

// What is wrong with the values a bar took during one encode; empty when
// it followed the encode: it moved on the way, and was full only once the
// file was written.
inline std::string BarFaults(const std::vector<BarValue>& shown) {
    std::string faults, values;
    bool between = false, full = false;
    for (const BarValue& v : shown) {
        values += " " + std::to_string(v.percent) + (v.written ? "w" : "");
        if (v.percent == 100 && !v.written) faults += "full before the file was written; ";
        if (v.percent == 100) full = true;
        if (!full && v.percent > 0 && v.percent < 100) between = true;
    }
    if (!between) faults += "no value on the way; ";
    if (!full) faults += "never full; ";
    return faults.empty() ? faults : faults + "values:" + values;
}

}  // namespace spooftest
