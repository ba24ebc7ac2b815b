// The analyser's and encoder's argument vectors, and the names of the files
// a conversion writes.
#pragma once

#include <string>
#include <vector>

#include "tools/ffmpeg-run/FfmpegText.h"

// The settings of the target device that decide the encoder's options.
struct RecodeEncodeSettings {
    int iEnableAudio = 1;  // 0 video only, 1 PCM audio in the AVI, 2 AVI and a WAV, 3 WAV only
    int iVideoQuality = 20;  // Mbit/s
    int OutSetResize = 0;  // size preset; 1 the custom size
    int OutCustomX = 0;
    int OutCustomY = 0;
    int FpsVal = 0;  // frame-rate choice
    int iMP4TuningMode = 0;  // encoder-thread choice
};

// " -r" value of a frame-rate choice ("25.00"); empty for 0 (no option).
std::string FrameRateText(int fpsVal);
// Encoder threads of a tuning choice; 0 for none.
int ThreadCountOf(int tuningMode);
// "-vf scale=W:H -aspect W:H" as arguments; empty for the source size or a
// size that is not known.
std::vector<std::string> SizeArguments(const RecodeEncodeSettings& s);

std::vector<std::string> ProbeArguments(const std::string& analyser, const std::string& source);
std::vector<std::string> WavArguments(const std::string& encoder, const std::string& source,
                                      const std::string& output);
// The AVI encoding (still = false) or the still picture's PNG.
std::vector<std::string> EncodeArguments(const std::string& encoder, const std::string& source,
                                         const std::string& output, const RecodeEncodeSettings& s,
                                         bool still);

// folder + "/" + fileName cut at the file name's last dot (a leading dot does
// not count) + extension.
std::string OutputPathFor(const std::string& folder, const std::string& fileName,
                          const std::string& extension);
// The name a run writes before the finished file is renamed to path: a
// hidden file beside it with the same extension.
std::string TemporaryOutputPath(const std::string& path);
