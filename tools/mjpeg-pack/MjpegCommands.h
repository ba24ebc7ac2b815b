#pragma once
// What the MJPEG transcoder hands to ffmpeg and reads back from it: the
// argument vectors of the AVI encode, the WAV extraction and the media
// listing, and the destination names the shortcut buttons derive.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ffmpeg-run/FfmpegText.h"

struct MjpegOptions {
    int noAudio = 0;
    int report = 0;
    int gpu = 0;  // stored and restored only
    int profile = 0;  // stored and restored only
    int quality = 0;  // index of the quality list, 0..14
    int resize = 0;  // index of the resize list, 0 none, 1..14
    int fps = 0;  // index of the frame-rate list, 0 none, 1..8
};

inline constexpr int kQualityChoices = 15;
inline constexpr const char* kResizeChoices[] = {"No Resize", "320x240",   "640x480",  "720x486",
                                                 "720x576",   "800x600",   "1024x600", "1024x768",
                                                 "1280x720",  "1280x768",  "1280x800", "1440x1080",
                                                 "1920x1080", "1920x1200", "3840x2160"};
inline constexpr const char* kFpsChoices[] = {"None", "23.98", "24",    "25", "29.97",
                                              "30",   "50",    "59.94", "60"};

// The " -q:v" value of a quality index (45 for an index off the list).
int QualityValue(int index);

// ffmpeg's arguments (program first). The output goes to the given file with
// its format named, so a temporary name works.
std::vector<std::string> AviEncodeArgs(const std::string& ffmpeg, const std::string& source,
                                       const std::string& output, const MjpegOptions& options);
std::vector<std::string> WavExtractArgs(const std::string& ffmpeg, const std::string& source,
                                        const std::string& output);
std::vector<std::string> MediaInfoArgs(const std::string& ffmpeg, const std::string& path);

// The folder part of path (up to its last '/' or '\'), or empty when none.
std::string FolderOf(const std::string& path);
// path without the extension of its file name (dots in folder names do not
// count); unchanged when the name has none.
std::string CutExtension(const std::string& path);
// The shortcut buttons: "VID" folder + "/VIDEO.AVI", "AVI" name + ".AVI",
// "WAV" name + ".WAV", "AUD" folder + "/AUDIO.WAV". A source without a
// folder (VID, AUD) or an extension (AVI, WAV) is returned unchanged.
std::string VidDestination(const std::string& source);
std::string AviDestination(const std::string& source);
std::string WavDestination(const std::string& source);
std::string AudDestination(const std::string& source);
// The WAV file the extraction writes for a destination: "VIDEO.H264" and
// what follows become "AUDIO.WAV", else the extension becomes ".WAV".
std::string WavFileOf(const std::string& destination);
// Whether two paths name one file (same text, or the same existing file).
bool SameFile(const std::string& a, const std::string& b);

// The analyser's arguments that print the source's duration alone (in
// seconds, on one line); the file's tags are not printed.
std::vector<std::string> DurationArgs(const std::string& analyser, const std::string& path);
