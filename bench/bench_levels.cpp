// The level commands on a large DMX show, command to repainted view: 2,000
// DMX clips of 8 single-channel fixtures each (main channel first) on four
// DMX tracks, all selected, then
//  - Set All Handles To Fixed Value,
//  - Paste Special "Replace Clips And Settings" from a copied clip,
//  - DMX fade handles of one second in and out;
// each ends with the working copy fetched again and the repaint asked for.
// Beside them, one deep copy of the whole timeline (the unit the commands'
// undo snapshot, store and fetch are made of), and the repaint of 13 audio
// tracks of clip views with their envelopes at 1920 x 1080, without and
// with their waveforms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>
#include <vector>

#include "app/model/Project.h"
#include "app/media/WaveFormServer.h"
#include "app/timeline/ComponentAudio.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace {

constexpr int kDmxTracks = 4;
constexpr int kClips = 2000;
constexpr int kFixtures = 8;
constexpr double kClipMs = 4000, kPitchMs = 5000;
const char* const kChannelNames[kFixtures] = {"MAIN CHANNEL", "COLOR R", "COLOR G", "COLOR B",
                                              "COLOR W",      "AMBER",   "PAN",     "TILT"};

void AddFixtures(CComponent& c) {
    for (const char* name : kChannelNames) {
        auto* f = new CFixture();
        f->duration = static_cast<int64_t>(kClipMs);
        f->AddChannel(name, 0.0f, name[0] == 'M' ? 100.0f : 255.0f, 40.0f, 60.0f, 0, 255);
        for (int p = 1; p <= 4; ++p)
            f->keyGroups.GetAt(0)->levels.SetLevelNear(p * 800, static_cast<float>(p * 10));
        c.fixtures.Add(f);
    }
    c.header.fixtureCount = kFixtures;
}

struct DmxShow {
    CProject project;
    CTimeline working;
    std::unique_ptr<hx::tl::ClipEditor> editor;
    std::unique_ptr<hx::lv::LevelCommands> cmds;
    int repaints = 0;

    DmxShow() {
        auto* t = new CTimeline();
        t->header.length = kPitchMs * kClips;
        for (int i = 0; i < kDmxTracks; ++i) {
            auto* track = new CTrack();
            track->header.kind = kTrackDmx;
            for (int j = i; j < kClips; j += kDmxTracks) {
                auto* c = new CComponent();
                c->header.kind = kClipDmx;
                c->header.timelineStart = kPitchMs * j;
                c->header.timelineEnd = c->header.timelineStart + kClipMs;
                c->header.mediaLength = c->header.fileDuration = kClipMs;
                c->header.speed = 1;
                AddFixtures(*c);
                track->clips.Add(c);
            }
            t->tracks.Add(track);
        }
        project.AddTimeline(t);
        working.header.id = t->header.id;
        editor = std::make_unique<hx::tl::ClipEditor>(working, &project);
        editor->keyDown = [](int) { return false; };
        editor->hooks.repaint = [this] { ++repaints; };
        editor->Refetch();
        editor->SelectAll();
        cmds = std::make_unique<hx::lv::LevelCommands>(*editor);
        cmds->prompts.askValue = [](float& v) {
            v = 77;
            return 1;
        };
        cmds->prompts.askPasteSpecial = [](int& choice) {
            choice = 7;
            return 1;
        };
        cmds->prompts.askFade = [](hx::lv::FadeChoice& f) {
            f.inMs = f.outMs = 1000;
            return 1;
        };
        CComponent& source = hx::tl::ClipboardClickedClip();
        source.header.kind = kClipDmx;
        source.header.mediaLength = source.header.fileDuration = kClipMs;
        AddFixtures(source);
    }
};

DmxShow& TheShow() {
    static DmxShow* show = new DmxShow();
    return *show;
}

void Run(benchmark::State& state, int command) {
    DmxShow& show = TheShow();
    for (auto _ : state) {
        show.cmds->Handle(command);
        show.project.ClearUndo();
    }
    state.counters["clips"] = kClips;
}

void BM_SetAllHandlesFixed(benchmark::State& state) {
    Run(state, hx::lv::kCmdSetAllHandlesFixed);
}
BENCHMARK(BM_SetAllHandlesFixed)->Unit(benchmark::kMillisecond);

void BM_ReplaceFixtures(benchmark::State& state) {
    Run(state, hx::lv::kCmdPasteSpecial);
}
BENCHMARK(BM_ReplaceFixtures)->Unit(benchmark::kMillisecond);

void BM_DmxFadeHandles(benchmark::State& state) {
    Run(state, hx::lv::kCmdDmxFade);
}
BENCHMARK(BM_DmxFadeHandles)->Unit(benchmark::kMillisecond);

// The floor every command above stands on: one deep copy of the whole
// timeline (an undo snapshot or a fetch of the working copy).
void BM_CopyWholeTimeline(benchmark::State& state) {
    DmxShow& show = TheShow();
    for (auto _ : state) {
        CTimeline copy;
        copy.CopyFrom(show.working);
        benchmark::DoNotOptimize(copy.tracks.GetSize());
    }
}
BENCHMARK(BM_CopyWholeTimeline)->Unit(benchmark::kMillisecond);

// 13 audio rows of 80 px, each with the clips in 1920 px: twelve 160-px
// clips with an envelope of eight points.
std::vector<std::unique_ptr<CComponentAudio>> AudioRows() {
    static int argc = 1;
    static char name[] = "bench_levels";
    static char* argv[] = {name, nullptr};
    // Painted offscreen: the run needs no display (without it the program
    // stopped here where none was).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    std::vector<std::unique_ptr<CComponentAudio>> views;
    for (int row = 0; row < 13; ++row)
        for (int i = 0; i < 12; ++i) {
            auto v = std::make_unique<CComponentAudio>();
            CComponent c;
            c.header.kind = kClipAudio;
            c.header.timelineStart = i * 6400.0;
            c.header.timelineEnd = c.header.timelineStart + 6400.0;
            c.header.mediaLength = c.header.fileDuration = 6400.0;
            c.header.speed = 1;
            c.header.levelMaximum = 100;
            c.EnsureDefaultLevels();
            for (int p = 1; p <= 6; ++p) c.levels.SetLevelNear(p * 900, static_cast<float>(p * 12));
            v->SetComponent(&c);
            v->Place(i * 160, row * 83, 160, 80, 0);
            v->SetScale(0, 1.0f);
            v->Show();
            views.push_back(std::move(v));
        }
    return views;
}

void BM_RepaintAudioTracks(benchmark::State& state) {
    std::vector<std::unique_ptr<CComponentAudio>> views = AudioRows();
    QImage frame(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&frame);
        for (auto& v : views) v->PaintAt(&p);
        p.end();
        benchmark::DoNotOptimize(frame.bits());
    }
    state.counters["views"] = static_cast<double>(views.size());
}
BENCHMARK(BM_RepaintAudioTracks)->Unit(benchmark::kMillisecond);

// The same with the waveform of each clip drawn into its body, as the cache
// hands it over: 6.4 s of stereo sound at 100 min/max points a second.
void BM_RepaintAudioTracksWithWaveforms(benchmark::State& state) {
    std::vector<std::unique_ptr<CComponentAudio>> views = AudioRows();
    CWaveForm wave;
    wave.header.channels = 2;
    wave.header.bits = 16;
    wave.header.pointsPerSecond = 100;
    for (int i = 0; i < 640 * 2; ++i) {
        const auto peak = static_cast<int16_t>(20000 + 12000 * std::sin(i * 0.37));
        wave.data.push_back(static_cast<int16_t>(-peak));
        wave.data.push_back(peak);
    }
    wave.dataBytes = static_cast<int>(wave.data.size() * 2);
    wave.m_bHasData = true;
    QImage frame(1920, 1080, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&frame);
        for (auto& v : views) {
            v->PaintAt(&p);
            const KitRect& r = v->Rect();
            WaveDrawParams w;
            w.painter = &p;
            w.area = QRect(r.left + 1, r.top + 14, r.width() - 2, r.height() - 16);
            w.range = w.area;
            w.pixelsPerSecond = 25.0f;  // 160 px for 6.4 s
            wave.Draw(w);
        }
        p.end();
        benchmark::DoNotOptimize(frame.bits());
    }
    state.counters["views"] = static_cast<double>(views.size());
}
BENCHMARK(BM_RepaintAudioTracksWithWaveforms)->Unit(benchmark::kMillisecond);

}  // namespace
