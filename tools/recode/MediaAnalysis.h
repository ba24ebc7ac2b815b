// What the recode tool learns about a source from the analyser's report
// ("[STREAM]" and "[FORMAT]" sections of key=value lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MediaAnalysis {
    int32_t audioStreams = 0;
    int32_t videoStreams = 0;
    double videoDuration = 0;  // whole seconds
    int32_t fieldOrder = 0;  // 0 progressive or not stated, 1 top first, 2 bottom first
    int32_t width = 0, height = 0;
    int32_t aspectX = 0, aspectY = 0;
    float frameRate = 0;  // 0: a still picture
    std::string pixelFormat;
    std::string videoCodec;
    int32_t videoBitRate = 0;
    int32_t bitsPerPixel = 0, bitsPerComponent = 0, components = 0, alpha = 0;
    double audioDuration = 0;
    int32_t audioBitRate = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    std::string sampleFormat;
    std::string audioCodec;
    std::string formatName;  // "format_name=" of the container
    double formatDuration = 0;  // seconds, "duration=" of the container

    // How long the source plays (ms): the container's duration, else the
    // longest stream's; 0 when the analyser gave none.
    int64_t DurationMs() const;

    // A single picture: no frame rate, or a container that holds one image
    // (the analyser gives those its default rate).
    bool IsStill() const;
};

// Applies the analyser's report line by line to one MediaAnalysis.
class ProbeParser {
public:
    explicit ProbeParser(MediaAnalysis* target) : m_pTarget(target) {}
    void ParseLine(std::string_view line);

private:
    MediaAnalysis* m_pTarget;
    bool m_bInStream = false;
    bool m_bInFormat = false;
    int m_nKind = 0;  // 0 none, 1 audio, 2 video
    std::string m_strCodec;
};

// Bits per component, components and alpha of a pixel format; false for a
// name outside the table.
bool LookUpPixelFormat(std::string_view name, int32_t* components, int32_t* bits, int32_t* alpha);
// Bits per sample of a sample format; 0 for a name outside the table.
int32_t BitsPerSampleOf(std::string_view name);

// The media-information lines of the log ("Num Video File: ...").
std::vector<std::string> MediaInfoLines(const MediaAnalysis& media);
