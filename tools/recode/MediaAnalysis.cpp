/*
 * Reads the analyser's text report into a MediaAnalysis and derives from it the facts a conversion
 * needs. ProbeParser takes one line at a time and remembers which section it is in, the kind of
 * the current stream and the last codec name, so lines must arrive in report order. Number fields
 * go through IntAfter and RealAfter, which turn unusable text into 0, and format names are looked
 * up in two fixed tables. With several streams of one kind the stream counts add up, while a later
 * stream's values replace the earlier ones.
 */
#include "tools/recode/MediaAnalysis.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A line shorter than the key is no error: substr clamps the length and the comparison fails.
bool StartsWith(std::string_view s, std::string_view key) {
    return s.substr(0, key.size()) == key;
}

bool Contains(std::string_view s, std::string_view key) {
    return s.find(key) != std::string_view::npos;
}

// The analyser's numbers are the file's: each is read as wide as it comes
// and kept only when it fits its field, else it counts as not given (0).
// Leading digits count, as atoi reads them; the line is not terminated.
int32_t IntAfter(std::string_view line, size_t from) {
    if (from >= line.size()) return 0;
    const std::string text(line.substr(from, 64));
    errno = 0;
    // "N/A" has no leading digits and gives 0. "3000000000" parses as a long long but exceeds
    // INT32_MAX, so it gives 0 too instead of wrapping to a negative number.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int32_t>(v);
}

// A finite real of at most kMaxReal; 0 otherwise.
constexpr double kMaxReal = 1e12;
constexpr double kMaxFrameRate = 1e6;
double RealAfter(std::string_view line, size_t from) {
    if (from >= line.size()) return 0;
    const std::string text(line.substr(from, 64));
    const double v = std::strtod(text.c_str(), nullptr);
    // strtod also accepts "inf" and "nan"; isfinite keeps both out of the later arithmetic.
    return std::isfinite(v) && std::fabs(v) <= kMaxReal ? v : 0;
}

struct PixelRow {
    std::string_view name;
    int32_t components, bits, alpha;
};

// Columns are components, bits per component and alpha. The array size has to match the number of
// rows: a larger one would add rows with an empty name, which a lookup of an empty name would then
// match.
constexpr std::array<PixelRow, 45> kPixelFormats{{
    {"yuv420p", 3, 8, 0},
    {"rgb24", 3, 8, 0},
    {"bgr24", 3, 8, 0},
    {"yuv422p", 3, 8, 0},
    {"yuv444p", 3, 8, 0},
    {"yuv410p", 3, 8, 0},
    {"yuv411p", 3, 8, 0},
    {"yuvj420p", 3, 8, 0},
    {"yuvj422p", 3, 8, 0},
    {"yuvj444p", 3, 8, 0},
    {"rgb565", 3, 5, 0},
    {"rgb555", 3, 5, 0},
    {"bgr565", 3, 5, 0},
    {"bgr555", 3, 5, 0},
    {"rgb32", 4, 8, 1},
    {"bgr32", 4, 8, 1},
    {"pal8", 4, 8, 1},
    {"rgb32_1", 4, 8, 1},
    {"bgr32_1", 4, 8, 1},
    {"yuyv422", 1, 8, 0},
    {"uyvy422", 1, 8, 0},
    {"uyyvyy411", 1, 8, 0},
    {"gray", 1, 8, 0},
    {"bgr8", 1, 8, 0},
    {"bgr4_byte", 1, 8, 0},
    {"rgb8", 1, 8, 0},
    {"rgb4_byte", 1, 8, 0},
    {"monow", 1, 1, 0},
    {"monob", 1, 1, 0},
    {"bgr4", 1, 4, 0},
    {"rgb4", 1, 4, 0},
    {"gray16be", 1, 16, 0},
    {"gray16le", 1, 16, 0},
    {"nv12", 2, 8, 0},
    {"xvmcmc", 0, 0, 0},
    {"xvmcidct", 0, 0, 0},
    // Names the analyser prints today for the same layouts.
    {"rgba", 4, 8, 1},
    {"bgra", 4, 8, 1},
    {"argb", 4, 8, 1},
    {"abgr", 4, 8, 1},
    {"yuva420p", 4, 8, 1},
    {"yuvj411p", 3, 8, 0},
    {"nv21", 2, 8, 0},
    {"gray8", 1, 8, 0},
    {"yuv440p", 3, 8, 0},
}};

struct SampleRow {
    std::string_view name;
    int32_t bits;
};

constexpr std::array<SampleRow, 12> kSampleFormats{{
    {"u8", 8},
    {"u8p", 8},
    {"s16", 16},
    {"s16p", 16},
    {"s32", 32},
    {"s32p", 32},
    {"flt", 32},
    {"fltp", 32},
    {"dbl", 64},
    {"dblp", 64},
    {"s64", 64},
    {"s64p", 64},
}};

std::string Bounded(std::string_view text, size_t max) {
    return std::string(text.substr(0, max));
}

// Text past 599 bytes is cut. The arguments go straight to snprintf, so strings must be passed as
// c_str() and each type must fit its place in the format.
std::string Format(const char* fmt, auto... args) {
    char text[600];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

}  // namespace

// Names must match exactly, including case. On a miss the three outputs are left untouched, so the
// caller keeps what it had.
bool LookUpPixelFormat(std::string_view name, int32_t* components, int32_t* bits, int32_t* alpha) {
    for (const PixelRow& row : kPixelFormats)
        if (row.name == name) {
            *components = row.components;
            *bits = row.bits;
            *alpha = row.alpha;
            return true;
        }
    return false;
}

int32_t BitsPerSampleOf(std::string_view name) {
    for (const SampleRow& row : kSampleFormats)
        if (row.name == name) return row.bits;
    return 0;
}

// Container names such as "png_pipe" count as pictures by their ending, whatever frame rate was
// reported. A source with sound alone also keeps frame rate 0, so the result is true for it as
// well.
bool MediaAnalysis::IsStill() const {
    const std::string_view f = formatName;
    const bool imageContainer =
        f == "image2" || (f.size() > 5 && f.substr(f.size() - 5) == "_pipe");
    return frameRate == 0 || imageContainer;
}

void ProbeParser::ParseLine(std::string_view line) {
    // The closing marker has a slash after the bracket, so it does not match the opening one and
    // the two tests cannot both fire on one plain marker line.
    if (Contains(line, "[FORMAT]")) m_bInFormat = true;
    if (Contains(line, "[/FORMAT]")) m_bInFormat = false;
    if (m_bInFormat && m_pTarget && StartsWith(line, "format_name="))
        m_pTarget->formatName = Bounded(line.substr(12), 100);
    // A negative duration becomes 0, which DurationMs reads as not given.
    if (m_bInFormat && m_pTarget && StartsWith(line, "duration="))
        m_pTarget->formatDuration = std::max(0.0, RealAfter(line, 9));
    if (Contains(line, "[STREAM]")) {
        // Forgotten at the start of a stream, so that one without a codec_name line does not
        // inherit the name of the stream before.
        m_strCodec.clear();
        m_bInStream = true;
    }
    if (Contains(line, "[/STREAM]")) m_bInStream = false;
    // Placed after the section tracking, so the state stays right even without a target. Format
    // lines end here, since they lie outside a stream.
    if (!m_bInStream || m_pTarget == nullptr) return;
    MediaAnalysis& m = *m_pTarget;

    if (Contains(line, "codec_type=")) {
        if (Contains(line, "codec_type=audio")) {
            ++m.audioStreams;
            m_nKind = 1;
            // The codec name is taken from the line already seen: the report has to give
            // codec_name before codec_type, or the name stays empty.
            m.audioCodec = m_strCodec;
        } else if (Contains(line, "codec_type=video")) {
            ++m.videoStreams;
            m_nKind = 2;
            m.videoCodec = m_strCodec;
        }
    }
    if (StartsWith(line, "codec_name=")) m_strCodec = Bounded(line.substr(11), 100);

    if (m_nKind == 1) {
        if (StartsWith(line, "channels="))
            m.channels = IntAfter(line, 9);
        else if (StartsWith(line, "bit_rate="))
            m.audioBitRate = IntAfter(line, 9);
        else if (StartsWith(line, "sample_rate="))
            m.sampleRate = IntAfter(line, 12);
        else if (StartsWith(line, "sample_fmt=")) {
            m.sampleFormat = Bounded(line.substr(11), 19);
            // A sample format outside the table leaves bitsPerSample as it was instead of setting
            // it to 0.
            if (const int32_t bits = BitsPerSampleOf(m.sampleFormat); bits != 0)
                m.bitsPerSample = bits;
        } else if (StartsWith(line, "duration="))
            m.audioDuration = RealAfter(line, 9);
    } else if (m_nKind == 2) {
        if (StartsWith(line, "width="))
            m.width = IntAfter(line, 6);
        else if (StartsWith(line, "height="))
            m.height = IntAfter(line, 7);
        else if (StartsWith(line, "display_aspect_ratio=")) {
            // For "display_aspect_ratio=16:9" the first read stops at the colon and gives 16; the
            // second starts after it and gives 9. With "N/A" there is no colon, so aspectX becomes
            // 0 and aspectY is left alone.
            m.aspectX = IntAfter(line, 21);
            if (const size_t colon = line.find(':'); colon != std::string_view::npos)
                m.aspectY = IntAfter(line, colon + 1);
        } else if (StartsWith(line, "pix_fmt=")) {
            // The name is cut to 19 characters before the lookup. bitsPerPixel is components times
            // bits per component, so yuv420p gives 3 * 8 = 24 and nv12 gives 2 * 8 = 16; chroma
            // subsampling is not taken into account.
            m.pixelFormat = Bounded(line.substr(8), 19);
            if (LookUpPixelFormat(m.pixelFormat, &m.components, &m.bitsPerComponent, &m.alpha))
                m.bitsPerPixel = m.components * m.bitsPerComponent;
        } else if (StartsWith(line, "avg_frame_rate=")) {
            // The rate comes as a fraction: "30000/1001" gives about 29.97. "0/0" has no usable
            // denominator and leaves frameRate unchanged, so a stream without a rate stays at 0
            // and counts as a still.
            if (const size_t slash = line.find('/'); slash != std::string_view::npos) {
                const double num = RealAfter(line, 15);
                const double den = RealAfter(line, slash + 1);
                // Within a float's range once divided: at most 1e12 / 1e-300
                // is still far too much, so the quotient is checked too.
                const double rate = den != 0 ? num / den : 0;
                if (den != 0 && std::isfinite(rate) && std::fabs(rate) <= kMaxFrameRate)
                    m.frameRate = static_cast<float>(rate);
            } else {
                m.frameRate = static_cast<float>(IntAfter(line, 15));
            }
        } else if (StartsWith(line, "duration="))
            m.videoDuration = std::trunc(RealAfter(line, 9));
        else if (StartsWith(line, "bit_rate="))
            m.videoBitRate = IntAfter(line, 9);
        else if (StartsWith(line, "field_order=")) {
            // Only "tt" and "bb" set a field order; "progressive", "tb" and "bt" stay at 0.
            m.fieldOrder = 0;
            if (Contains(line, "tt")) m.fieldOrder = 1;
            if (Contains(line, "bb")) m.fieldOrder = 2;
        }
    }
}

// The log shows these lines in this order, each with its own line end. The bit rate is printed in
// millions, so 8000000 appears as 8.000000.
std::vector<std::string> MediaInfoLines(const MediaAnalysis& m) {
    return {
        Format("Num Video File: %d\r\n", m.videoStreams),
        Format("Vid Duration: %2.2fs\r\n", m.videoDuration),
        Format("iDimFrameX:%d,iDimFrameY:%d  FPS:%2.2f  iInterlaced:%d\r\n", m.width, m.height,
               static_cast<double>(m.frameRate), m.fieldOrder),
        Format("codec:%s  Bits:%d  FourCC:%s  VidRate:%f MBits \r\n", m.videoCodec.c_str(),
               m.bitsPerPixel, m.pixelFormat.c_str(), m.videoBitRate / 1000000.0),
        Format("Num Audio File: %d  Num AChannel:%d\r\n", m.audioStreams, m.channels),
        Format("Aud Duration: %2.2fs\r\n", m.audioDuration),
        Format("codec:%s  Bits:%d  Format:%s  SampleRate:%d \r\n", m.audioCodec.c_str(),
               m.bitsPerSample, m.sampleFormat.c_str(), m.sampleRate),
        "##### MEDIA INFO END ######\r\n",
    };
}

int64_t MediaAnalysis::DurationMs() const {
    // The container's duration wins when it is above 0; the streams' values are a fallback, of
    // which the longer counts. The result is cut to whole milliseconds: 12.5 s gives 12500.
    // RealAfter's limit of 1e12 seconds keeps the product well inside an int64_t.
    const double seconds =
        formatDuration > 0 ? formatDuration : std::max({videoDuration, audioDuration, 0.0});
    return static_cast<int64_t>(seconds * 1000.0);
}
