// CTimecode: the time value of the whole program. Converts between
// milliseconds, frame numbers at a frame rate and "hh:mm:ss:ff" text.
// Constructed on the stack wherever a conversion is needed, so construction
// copies one global and clears two integers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Frame rate a new CTimecode takes (25.0 at start). Replaced whenever an
// output mode is applied; existing objects keep the rate they were built with.
extern double DefaultFrameRate;

// Sets DefaultFrameRate from a frame duration in 100-ns units (0 changes
// nothing). singlePrecision: the division is done in float, as the
// application does when a project's output mode is applied.
void SetDefaultFrameRateFromDuration(int64_t frameDuration100ns, bool singlePrecision = false);

namespace hx::timecode {
// Integer part toward zero, without undefined behaviour for NaN or values
// outside int64 (a zero or absurd frame rate must not crash a conversion).
inline int64_t Trunc64(double x) {
    if (!std::isfinite(x)) return 0;
    if (x >= 9.2e18) return INT64_MAX;
    if (x <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(x);
}

// Rounds half toward zero: 2.5 -> 2, 2.501 -> 3, -2.5 -> -2.
inline int64_t RoundR(double x) {
    return x >= 0 ? Trunc64(x + 0.499) : Trunc64(x - 0.499);
}
}  // namespace hx::timecode

class CTimecode {
public:
    CTimecode() : m_fps(DefaultFrameRate), m_time(0), m_offset(0) {}

    void SetFps(double fps) { m_fps = fps; }
    double GetFps() const { return m_fps; }
    // Integer frames per second used to split a count into fields.
    int NominalRate() const;

    int64_t GetTimeUs() const { return m_time; }
    void SetTimeUs(int64_t us) { m_time = us; }
    int64_t GetOffsetUs() const { return m_offset; }
    void SetOffsetUs(int64_t us) { m_offset = us; }

    double GetMs() const { return static_cast<double>(m_time) / 1000.0; }
    // Inline, as the edits of a long timeline convert every clip's times.
    int SetMs(double ms) {
        m_time = hx::timecode::Trunc64(ms * 1000.0);
        return 0;
    }
    int64_t GetFrame() const { return hx::timecode::RoundR(GetFrameExact()); }
    double GetFrameExact() const { return static_cast<double>(m_time) / 1000.0 / 1000.0 * m_fps; }
    // The whole frame a time in milliseconds falls on at the default rate.
    static int64_t FrameOfMs(double ms) {
        CTimecode tc;
        tc.SetMs(ms);
        return tc.GetFrame();
    }
    int SetFrame(double frames);
    // 0, or -1 when a field was out of range (it is then replaced by 0; an
    // over-large frame field is still used).
    int SetHmsf(int hours, int minutes, int seconds, float frames);

    // "hh:mm:ss:ff" at the exact rate; 0 or -1 (see SetHmsf).
    int Parse(std::string_view text);
    int ParseText(const char* text) { return text ? Parse(text) : Parse(std::string_view()); }
    // Parse, then relative to the offset (wrapping by 60 hours when negative).
    int ParseRelative(std::string_view text);
    // "hh:mm:ss:ff" at the nominal rate; always 0.
    int ParseNominal(std::string_view text);
    int ParseNominalText(const char* text) {
        return text ? ParseNominal(text) : ParseNominal(std::string_view());
    }

    // Text of (time + offset), frame count at the exact rate, split with the
    // nominal rate. -1 when out is null. The buffer forms write at most
    // outSize bytes including the terminator (12 is always enough for
    // rates below 100 fps).
    int Format(std::string* out) const;
    int FormatText(char* out, size_t outSize) const;
    // The same with the frame count at the nominal rate (the clock time).
    int FormatNominal(std::string* out) const;
    int FormatNominalText(char* out, size_t outSize) const;

    // Conveniences returning the text.
    std::string ToString() const;
    std::string ToNominalString() const;

private:
    std::string FormatWith(double countRate) const;

    double m_fps;
    int64_t m_time;  // microseconds
    int64_t m_offset;  // display origin, microseconds
};
