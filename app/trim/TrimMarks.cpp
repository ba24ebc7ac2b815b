/*
 * Keeps a mark in and a mark out consistent when either one, or the distance between them, is set,
 * and builds the caption text for a clip's media. SetIn and SetOut refuse when their own mark is
 * locked; otherwise they first settle the other mark and then store the new one. ClampTyped
 * compares in whole frames, while the marks themselves stay in milliseconds.
 */
#include "app/trim/TrimMarks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/model/Component.h"
#include "platform/ui/StringTable.h"

TrimMarks::Result TrimMarks::SetOut(double p) {
    if (lock == kOut) return kLocked;
    if (lock == kDuration) {
        // The duration of the marks as they were.
        const double d = out - in;
        // With in 2000 and out 5000, p 1000 would put mark in at -2000; the marks become 0 and
        // 3000 instead, keeping the duration.
        if (p - d < 0) {
            in = 0;
            p = d;
        } else {
            in = p - d;
        }
    } else if (in >= p) {
        in = 0;
    }
    out = p;
    return kDone;
}

TrimMarks::Result TrimMarks::SetIn(double p) {
    if (lock == kIn) return kLocked;
    if (lock == kDuration) {
        // Mark out follows at the old distance, never past the media's end.
        const double e = out + p - in;
        out = std::min(e, total);
        // Example: marks 2000 and 5000, total 10000, p 8000. e is 11000, so out stops at 10000 and
        // p goes back to 7000.
        if (e > total) p -= e - total;
    } else if (p >= out) {
        out = total;
    }
    in = std::max(0.0, p);
    return kDone;
}

void TrimMarks::ClampTyped(double fps) {
    if (fps <= 0) fps = 25.0;
    const double frame = 1000.0 / fps;
    // The small addend keeps a mark on a frame boundary from dropping a frame through rounding. At
    // 25 fps, marks 1010 and 1030 both fall in frame 25, so mark in moves to 960.
    const double inF = std::floor(in / frame + 1e-6);
    double outF = std::floor(out / frame + 1e-6);
    const double totalF = std::floor(total / frame + 1e-6);
    if (outF > totalF) {
        outF = totalF;
        out = total;
    }
    if (inF >= outF) {
        // One frame before mark out, but a mark in never lies before the media.
        in = std::max(0.0, (outF - 1) * frame);
        // Mark out lies in the first frame, so no earlier frame is left for mark in: out moves to
        // the end of that frame, or to the total if shorter.
        if (outF < 1) out = std::min(total, frame);
    }
}

TrimMarks::Result TrimMarks::SetDuration(double d) {
    if (d <= 0) return kIgnored;
    if (lock == kOut)
        in = std::max(0.0, out - d);
    else
        out = std::min(in + d, total);
    return kDone;
}

std::string TrimMediaInfo(const CComponent& clip, double fps) {
    RegisterTrimTexts();
    const CComponentData& h = clip.header;
    std::string s;
    char buf[128];
    if (h.width > 0 && h.height > 0) {
        std::snprintf(buf, sizeof buf, "%dx%d ", h.width, h.height);
        s += buf;
    }
    // Frame durations count in units of 100 ns: 400000 gives 25.00.
    const double rate = h.frameDuration > 0 ? 1e7 / h.frameDuration : fps;
    std::snprintf(buf, sizeof buf, "%2.2f ", rate);
    s += buf;
    switch (h.fieldOrder) {
    case 1: s += hx::translateText("Field1 - "); break;
    case 2: s += hx::translateText("Field2 - "); break;
    default: s += hx::translateText("Progr. - "); break;
    }
    if (h.aspectX && h.aspectY) {
        std::snprintf(buf, sizeof buf, "AR:%d/%d - ", h.aspectX, h.aspectY);
        s += buf;
    }
    if (h.depth > 0) {
        std::snprintf(buf, sizeof buf, "Bits:%d - ", h.depth);
        s += buf;
    }
    if (h.audioChannels > 0) {
        std::snprintf(buf, sizeof buf, "Audio:%2.1f kHz,Channel %d,Bits %d", h.sampleRate / 1000.0,
                      h.audioChannels, h.audioBits);
        s += buf;
    }
    return s;
}
