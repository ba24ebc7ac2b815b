// A show's cuts: a timeline of 720p25 clips on two video tracks, one after the
// other, with cuts and dissolves between them, played by the application
// kernel through the main output player to the generic renderer as a window
// output with its clock on; and what the output made of it: frames lost, the
// intervals between the frames the device took, and the filler's time for
// the frames around each clip start. Shared by the benchmark and its test.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/engine/AppPlayKernel.h"
#include "app/engine/ClipFields.h"
#include "app/engine/output/EngineWiring.h"
#include "app/engine/output/FrameQueue.h"
#include "app/engine/sources/EffectChain.h"
#include "common/model/Component.h"
#include "common/model/Fixture.h"
#include "common/model/Timeline.h"
#include "common/settings/ConfigStore.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"

namespace showcuts {

namespace fs = std::filesystem;

// The pictures the clips take turns with: 5 s of 1280x720 at 25 fps each.
inline const char* const kPatterns[] = {"testsrc2", "mandelbrot", "smptehdbars", "testsrc"};
constexpr int kPatternCount = 4;
constexpr double kFrameMs = 40.0;

// The files, made once with the ffmpeg program in a folder of their own under
// /tmp and kept for later runs (written under a temporary name first).
inline std::vector<fs::path> Media() {
    static const std::vector<fs::path> files = [] {
        const fs::path folder = fs::temp_directory_path() / "halvex-show-cuts-media";
        std::error_code ec;
        fs::create_directories(folder, ec);
        std::vector<fs::path> out;
        for (const char* pattern : kPatterns) {
            const fs::path file = folder / (std::string(pattern) + "-720p25.mp4");
            if (!fs::exists(file)) {
                // A part of this process's own: suites running at once make
                // the same file, and each renames only a whole one into place.
                const fs::path part =
                    folder / (std::string(pattern) + ".part" + std::to_string(::getpid()) + ".mp4");
                std::string output;
                hx::runProcess({"ffmpeg",     "-hide_banner",
                                "-loglevel",  "error",
                                "-nostdin",   "-y",
                                "-f",         "lavfi",
                                "-i",         std::string(pattern) + "=size=1280x720:rate=25",
                                "-frames:v",  "125",
                                "-c:v",       "libx264",
                                "-preset",    "veryfast",
                                "-g",         "25",
                                "-pix_fmt",   "yuv420p",
                                part.string()},
                               600000, &output);
                if (fs::file_size(part, ec) > 0 && !ec) fs::rename(part, file, ec);
            }
            out.push_back(file);
        }
        return out;
    }();
    return files;
}

// Where each clip starts on the timeline, and whether a dissolve leads into it.
struct ClipStart {
    double ms;
    bool dissolve;
};

// Builds the timeline: clips of segmentMs alternating between the lower and the
// upper video track; one change of clip in every dissolveEvery (the middle one)
// is a dissolve of half a segment on the effect track between them, the others
// are cuts. Each clip plays its file from a different point, so every start
// seeks. The last clip plays on for two seconds more, so the play ends after
// every change was shown. The timeline's length is set in its header.
inline std::vector<ClipStart> BuildTimeline(CTimeline& timeline, int changes, int dissolveEvery,
                                            double segmentMs) {
    const std::vector<fs::path> media = Media();
    CTrack* tracks[3];
    for (int i = 0; i < 3; ++i) {
        auto* t = new CTrack;
        t->header.kind = i == 1 ? kTrackEffect : kTrackVideo;
        timeline.tracks.Add(t);
        tracks[i] = t;
    }
    std::vector<ClipStart> starts;
    double at = 0;
    int64_t id = 1000;
    for (int i = 0; i <= changes; ++i) {
        const auto dissolveAt = [&](int k) {
            return k > 0 && k % dissolveEvery == dissolveEvery / 2;
        };
        const bool dissolveIn = dissolveAt(i);
        const bool dissolveOut = i < changes && dissolveAt(i + 1);
        const double overlap = segmentMs / 2;
        const double start = dissolveIn ? at - overlap : at;
        const double end =
            start + segmentMs + (dissolveIn ? overlap : 0) + (i == changes ? 2000 : 0);
        auto* c = new CComponent;
        c->header.id = ++id;
        c->header.kind = kClipVideo;
        c->header.timelineStart = start;
        c->header.timelineEnd = end;
        c->header.mediaIn = (i * 440) % 3000;
        c->header.mediaLength = end - start;
        c->header.speed = 1;
        c->header.videoStreams = 1;
        c->header.width = 1280;
        c->header.height = 720;
        std::snprintf(c->header.mediaPath, sizeof c->header.mediaPath, "%s",
                      media[size_t(i) % media.size()].string().c_str());
        tracks[i % 2 == 0 ? 0 : 2]->clips.Add(c);
        starts.push_back({start, dissolveIn});
        if (dissolveOut) {
            // Over the last half segment of this clip the next one comes in.
            auto* fx = new CComponent;
            fx->header.id = ++id;
            fx->header.kind = kClipGpuEffect;
            fx->header.timelineStart = end - overlap;
            fx->header.timelineEnd = end;
            fx->header.mediaLength = overlap;
            fx->header.speed = 1;
            auto* e = new CEffectDissolve;
            e->kind = 1;
            e->CreateChannels(static_cast<int64_t>(overlap));
            // A dissolve fades from the upper layer to the lower as its channel rises:
            // leaving the lower track it runs the other way.
            reinterpret_cast<uint8_t*>(static_cast<CEffectData*>(e))[effoff::kReverse] =
                i % 2 == 0 ? 1 : 0;
            fx->effects.Add(e);
            tracks[1]->clips.Add(fx);
        }
        at = end;
    }
    timeline.header.length = static_cast<int64_t>(at);
    return starts;
}

// Collects what the video queue did while a show played.
class Recorder : public VideoQueueObserver {
public:
    void Pulled(bool delivered) override {
        const int64_t now = hx::hiresNowNs();
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_on) return;
        if (!delivered) {
            ++m_lost;
            return;
        }
        if (m_lastNs) m_intervals.push_back(double(now - m_lastNs) / 1e6);
        m_lastNs = now;
    }
    void Filled(int64_t start, int64_t, int64_t ns) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_fills.push_back({double(start) / 1e4, double(ns) / 1e6});
    }
    void Start() {
        std::lock_guard<std::mutex> g(m_lock);
        m_on = true;
    }
    void Stop() {
        std::lock_guard<std::mutex> g(m_lock);
        m_on = false;
    }

    struct Figures {
        int lost = 0;
        size_t frames = 0;
        double p50 = 0, p99 = 0, max = 0;  // ms between frames taken by the device
        double cutStallMax = 0, cutStallMean = 0;  // ms, the slowest fill around each cut
        double dissolveStallMax = 0;
        std::vector<double> stalls;  // per clip start after the first
    };
    Figures Take(const std::vector<ClipStart>& starts) {
        std::lock_guard<std::mutex> g(m_lock);
        Figures f;
        f.lost = m_lost;
        f.frames = m_intervals.size() + 1;
        std::vector<double> sorted = m_intervals;
        std::sort(sorted.begin(), sorted.end());
        if (!sorted.empty()) {
            f.p50 = sorted[sorted.size() / 2];
            f.p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
            f.max = sorted.back();
        }
        int cuts = 0;
        double cutSum = 0;
        for (size_t i = 1; i < starts.size(); ++i) {
            // The frames from one before the clip's start to two after it.
            double worst = 0;
            for (const Fill& fill : m_fills)
                if (fill.startMs >= starts[i].ms - kFrameMs &&
                    fill.startMs < starts[i].ms + 3 * kFrameMs)
                    worst = std::max(worst, fill.ms);
            f.stalls.push_back(worst);
            if (starts[i].dissolve) {
                f.dissolveStallMax = std::max(f.dissolveStallMax, worst);
            } else {
                f.cutStallMax = std::max(f.cutStallMax, worst);
                cutSum += worst;
                ++cuts;
            }
        }
        f.cutStallMean = cuts ? cutSum / cuts : 0;
        return f;
    }

private:
    struct Fill {
        double startMs, ms;
    };
    std::mutex m_lock;
    bool m_on = false;
    int m_lost = 0;
    int64_t m_lastNs = 0;
    std::vector<double> m_intervals;
    std::vector<Fill> m_fills;
};

// Plays the timeline from its start to 1.5 s before its end on the
// main output in the mode, recording from the first frame shown; false when
// the play stopped short of it or did not get there within the hang limit
// (reached: the output position it got to, ms; ratio: the ms of timeline the
// output played per ms of wall time, from the first position seen past 1 s
// to the last seen, each with the time it was seen).
inline bool PlayShow(AppPlayKernel& kernel, OutputSide& side, CTimeline& timeline,
                     CDeviceMode& mode, Recorder& recorder, double* reached = nullptr,
                     double* ratio = nullptr) {
    PlayKernelModeSet set;
    set.modes[0] = &mode;
    if (kernel.SetTimeline(&timeline) != 0 || kernel.SetDeviceModes(&set) != 0) return false;
    // Lost frames are counted, not a reason to stop the show.
    g_ConfigStore.mainConfig.iStopPlayerOnFrameLost = 0;
    side.SetVideoQueueObserver(&recorder);
    kernel.Seek(0, 1);
    kernel.Cue();
    kernel.Play(1);
    const double endMs = static_cast<double>(timeline.header.length) - 1500;
    bool started = false, ended = false;
    int64_t t0 = 0, t1 = 0;
    double p0 = 0, p1 = 0;
    const int64_t giveUp = hx::hiresNowNs() + int64_t(timeline.header.length + 120000) * 1000000;
    while (hx::hiresNowNs() < giveUp) {
        const int64_t now = hx::hiresNowNs();
        PlayStatus s{};
        kernel.GetStatus(&s);
        if (!t0 && s.videoOutputPosition >= 1000) {
            t0 = now;
            p0 = s.videoOutputPosition;
        }
        t1 = now;
        p1 = s.videoOutputPosition;
        if (!started && s.videoOutputPosition > kFrameMs) {
            recorder.Start();
            started = true;
        }
        if (reached) *reached = s.videoOutputPosition;
        if (s.videoOutputPosition >= endMs) {
            ended = true;
            break;
        }
        if (started && s.state != kPlayPlaying) break;  // it ended before the frames got there
        hx::sleepMs(5);
    }
    recorder.Stop();
    kernel.StopAll();
    side.SetVideoQueueObserver(nullptr);
    if (ratio) *ratio = t0 && t1 > t0 ? (p1 - p0) / (double(t1 - t0) / 1e6) : 0;
    return ended;
}

}  // namespace showcuts
