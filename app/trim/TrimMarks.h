// The trim window's marks: mark in and mark out in milliseconds of media
// time, their locks, and what setting or typing a mark does to the other;
// and the caption that describes a clip's media. No UI here.
#pragma once

#include <string>

class CComponent;

struct TrimMarks {
    enum Lock : int { kNone = 0, kIn = 1, kOut = 2, kDuration = 3 };
    enum Result : int { kDone = 0, kLocked = 1, kIgnored = 2 };

    double in = 0, out = 0;  // ms
    double total = 0;  // the media duration (ms)
    int lock = kNone;

    // Mark out at p (ms, whole): a mark in at or after it moves to 0; with the
    // duration locked mark in follows at the old distance, never below 0.
    Result SetOut(double p);
    // Mark in at p: a mark out at or before it moves to the media's end; with
    // the duration locked mark out follows, never past the end (mark in then
    // moves back by the excess).
    Result SetIn(double p);
    // After a typed mark: mark out at most the total, mark in before mark out
    // (one frame before it when it is not), counted in frames of fps; mark in
    // never goes below 0.
    void ClampTyped(double fps);
    // A typed duration (ms): 0 or less changes nothing; with mark out locked
    // mark in moves (never below 0), else mark out (never past the total).
    Result SetDuration(double d);
    double Duration() const { return out - in; }
};

// "1920x1080 25.00 Progr. - AR:16/9 - Bits:24 - Audio:48.0 kHz,Channel 2,Bits 16"
// fps is used when the clip has no frame duration.
std::string TrimMediaInfo(const CComponent& clip, double fps);
// The Italian of the trim window's and the preview bar's texts (once per process).
void RegisterTrimTexts();
