/*
 * Converts a microsecond time to and from frame numbers and hh:mm:ss:ff text. ScanFields cuts text
 * into four numbers, which SetHmsf or ParseNominal turns into m_time; text output runs through
 * FormatWith, which adds m_offset, counts frames and splits the count by the whole NominalRate. At
 * 29.97 fps one hour is 107892 frames, so ToString gives 00:59:56:12 and ToNominalString
 * 01:00:00:00. With a zero offset, ParseNominal therefore reads back the text of ToString, and
 * Parse that of ToNominalString.
 */
#include "common/core/Timecode.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

double DefaultFrameRate = 25.0;

namespace {

using hx::timecode::RoundR;
using hx::timecode::Trunc64;

struct Fields {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
};

// Fields are two characters wide counted from the right; ':' and '.' are
// optional separators. Only the first 20 characters of the trimmed text count.
Fields ScanFields(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    char buf[21] = {};
    const size_t n = (e - b) < 20 ? (e - b) : 20;
    if (n > 0) std::memcpy(buf, text.data() + b, n);
    const int len = static_cast<int>(std::strlen(buf));

    Fields f;
    int* slots[4] = {&f.frames, &f.seconds, &f.minutes, &f.hours};
    int p = 0, g = 0;
    for (int i = len - 1; i >= 0; --i) {
        if (buf[i] == ':' || buf[i] == '.') {
            buf[i] = '\0';
            continue;
        }
        // The right character of a pair only sets p; the value is read at the left one. At i 0 a
        // lone character is a field of its own, so 1:02:03:04 gives 1 hour.
        if (p == 0 && i != 0) {
            p = 1;
            continue;
        }
        p = 0;
        const long v = std::strtol(buf + i, nullptr, 10);
        *slots[g] = (v > 1000000 || v < -1000000) ? 0 : static_cast<int>(v);
        if (g == 3) break;
        // Ends the next field here: in "1230" strtol would otherwise read 1230 for the seconds
        // instead of 12.
        buf[i] = '\0';
        ++g;
    }
    return f;
}

void TimeOfFrame(int64_t n, double fps, bool nonNegative, int64_t* time) {
    // Frame 1 at 29.97 fps lies at 33366.7 us and is stored as 33367. A zero rate gives infinity
    // or NaN, which Trunc64 turns into 0.
    const double us = static_cast<double>(n) / fps * 1000.0 * 1000.0;
    *time = nonNegative ? Trunc64(us + 0.499) : Trunc64(us - 0.499);
}

}  // namespace

void SetDefaultFrameRateFromDuration(int64_t frameDuration100ns, bool singlePrecision) {
    if (frameDuration100ns == 0) return;
    if (singlePrecision)
        DefaultFrameRate =
            static_cast<double>(10000000.0f / static_cast<float>(frameDuration100ns));
    else
        DefaultFrameRate = 10000000.0 / static_cast<double>(frameDuration100ns);
}

int CTimecode::NominalRate() const {
    // Adding 0.4 takes 23.976 to 24 and 29.97 to 30, while 25.5 stays at 25.
    const int64_t n = Trunc64(m_fps + 0.4);
    // A zero or negative rate would divide by zero while splitting.
    if (n < 1) return 1;
    return n > 100000 ? 100000 : static_cast<int>(n);
}

int CTimecode::SetFrame(double frames) {
    // The frame is made whole first, so the time falls on a frame start: 2.6 at 25 fps becomes
    // frame 3, 120000 us.
    TimeOfFrame(RoundR(frames), m_fps, frames >= 0, &m_time);
    return 0;
}

int CTimecode::SetHmsf(int h, int m, int s, float f) {
    int result = 0;
    if (h < 0 || h > 23) h = 0, result = -1;
    if (m < 0 || m > 59) m = 0, result = -1;
    if (s < 0 || s > 59) s = 0, result = -1;
    if (f > m_fps + 0.1) result = -1;
    if (f < 0) f = 0, result = -1;
    // Cut to whole milliseconds: frame 1 at 30 fps is stored as 33000 us, where SetFrame stores
    // 33333. GetFrame still rounds the resulting 0.99 to 1.
    const int64_t frameMs = Trunc64(static_cast<double>(f) * 1000.0 / m_fps);
    m_time = ((((static_cast<int64_t>(h) * 60 + m) * 60 + s) * 1000) + frameMs) * 1000;
    return result;
}

int CTimecode::Parse(std::string_view text) {
    const Fields f = ScanFields(text);
    return SetHmsf(f.hours, f.minutes, f.seconds, static_cast<float>(f.frames));
}

int CTimecode::ParseRelative(std::string_view text) {
    const int result = Parse(text);
    m_time -= m_offset;
    if (m_time < 0) m_time += 216000000000LL;  // 60 hours
    return result;
}

int CTimecode::ParseNominal(std::string_view text) {
    Fields f = ScanFields(text);
    if (f.hours < 0 || f.hours > 23) f.hours = 0;
    if (f.minutes < 0 || f.minutes > 59) f.minutes = 0;
    if (f.seconds < 0 || f.seconds > 59) f.seconds = 0;
    if (f.frames < 0) f.frames = 0;
    const int n = NominalRate();
    const int64_t ms = (static_cast<int64_t>(f.hours) * 3600 + f.minutes * 60 + f.seconds) * 1000 +
        Trunc64(f.frames * 1000.0 / n);
    // The count is taken at the nominal rate but placed at the exact one: 00:01:00:00 at 29.97 fps
    // is frame 1800, stored as 60.06 s. Adding 0.499 recovers the frame when the millisecond cut
    // above left it just short.
    const int64_t count = Trunc64(static_cast<double>(ms) * 1000.0 / (1000000.0 / n) + 0.499);
    TimeOfFrame(count, m_fps, true, &m_time);
    return 0;
}

std::string CTimecode::FormatWith(double countRate) const {
    const int n = NominalRate();
    const int64_t total =
        Trunc64(static_cast<double>(m_time + m_offset) / (1000000.0 / countRate) + 0.499);
    const int64_t perHour = static_cast<int64_t>(n) * 3600;
    const int64_t hoursRaw = total / perHour;
    int64_t rest = total - hoursRaw * perHour;
    // A negative total ends as 00:00:00:00, through this clamp and the one on hours. Large totals
    // wrap by the day, so 25 hours shows as 01.
    if (rest < 0) rest = 0;
    int64_t hours = hoursRaw >= 24 ? hoursRaw % 24 : hoursRaw;
    int64_t minutes = rest / (static_cast<int64_t>(n) * 60);
    if (minutes >= 60) minutes = 0;
    rest -= minutes * n * 60;
    int64_t seconds = rest / n;
    if (seconds >= 60) seconds = 0;
    rest -= seconds * n;
    if (rest < 0) rest = 0;
    int64_t frames = rest >= n ? 0 : rest;
    if (hours < 0) hours = 0;
    if (minutes < 0) minutes = 0;
    if (seconds < 0) seconds = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%02d", static_cast<int>(hours),
                  static_cast<int>(minutes), static_cast<int>(seconds), static_cast<int>(frames));
    return buf;
}

std::string CTimecode::ToString() const {
    // A zero or negative rate counts at the nominal rate instead of dividing by zero.
    return FormatWith(m_fps > 0 ? m_fps : NominalRate());
}

std::string CTimecode::ToNominalString() const {
    return FormatWith(NominalRate());
}

int CTimecode::Format(std::string* out) const {
    if (out == nullptr) return -1;
    *out = ToString();
    return 0;
}

int CTimecode::FormatNominal(std::string* out) const {
    if (out == nullptr) return -1;
    *out = ToNominalString();
    return 0;
}

int CTimecode::FormatText(char* out, size_t outSize) const {
    if (out == nullptr || outSize == 0) return -1;
    // A short buffer receives cut but terminated text, and the result is still 0.
    std::snprintf(out, outSize, "%s", ToString().c_str());
    return 0;
}

int CTimecode::FormatNominalText(char* out, size_t outSize) const {
    if (out == nullptr || outSize == 0) return -1;
    std::snprintf(out, outSize, "%s", ToNominalString().c_str());
    return 0;
}
