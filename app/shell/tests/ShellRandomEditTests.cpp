// Random edits find what lists of cases miss: a seeded sequence of timeline
// edits (move, trim, split, delete, copy and paste, cut and paste, ripple
// delete, undo, redo, the razor left with and without a cut, the zoom tool,
// variable speed, an edge trim dragged and one given up) sent through the
// program's keys, commands and pointer to a show of three clips of distinct
// colours whose pictures spell their frame numbers. After every tenth edit
// the program's state is compared with its own timeline: the kernel's copy of
// the timeline and the clips it has bound hold what the project holds, no two
// clips of a track overlap, and the preview shows what an operator must see:
// parked, the decoded frame the timeline holds at the play position; playing,
// a frame at most the output's queue behind the position the timecode shows
// and never ahead of it, black in a gap. After every check the kernel holds a
// source for each clip under the play position. A question an edit asks (a
// clip dragged onto another asks how to replace it) is answered Cancel.
//
// The seeds run are HALVEX_EDIT_SEEDS (comma-separated; default 1), the
// steps per seed HALVEX_EDIT_STEPS (default 200): scripts/random-edits runs
// many; HALVEX_EDIT_VERBOSE set prints each edit. A failing seed is a
// reproduction: the report names the step and the edits that led there.
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/tests/CodedFrames.h"
#include "app/shell/tests/ModalAnswer.h"
#include "app/shell/tests/ShowPlaySupport.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/trim/PreviewTrimFrame.h"
#include "app/trim/PreviewTrimView.h"

using namespace shelltest;

namespace {

constexpr double kFrameMs = 40;
// How far behind the shown play position a picture may be while playing: the
// output's queue and the preview's own drawing, a few frames. A clip's first
// pictures are no excuse: its source is made and cued ahead of its start.
constexpr double kPlayingLagFrames = 7;

std::vector<unsigned> SeedsToRun() {
    std::vector<unsigned> seeds;
    const char* text = std::getenv("HALVEX_EDIT_SEEDS");
    std::stringstream in(text && *text ? text : "1");
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) seeds.push_back(static_cast<unsigned>(std::stoul(item)));
    return seeds;
}

int StepsToRun() {
    const char* text = std::getenv("HALVEX_EDIT_STEPS");
    return text && *text ? std::max(10, std::atoi(text)) : 200;
}

// A clip of the timeline as the checks need it.
struct Placed {
    ObjectId id = 0;
    int track = 0;
    double start = 0, end = 0, mediaIn = 0;
    float speed = 1;
    std::string path;
    bool operator==(const Placed& o) const {
        return id == o.id && track == o.track && std::fabs(start - o.start) < 0.5 &&
            std::fabs(end - o.end) < 0.5 && std::fabs(mediaIn - o.mediaIn) < 0.5 &&
            speed == o.speed && path == o.path;
    }
};

std::string Describe(const std::vector<Placed>& clips) {
    std::string s;
    for (const Placed& c : clips) {
        char line[400];
        std::snprintf(line, sizeof line, "  #%lld track %d %s %.0f..%.0f in %.0f\n",
                      static_cast<long long>(c.id), c.track, fs::path(c.path).stem().c_str(),
                      c.start, c.end, c.mediaIn);
        s += line;
    }
    return s.empty() ? "  (none)\n" : s;
}

std::vector<Placed> VideoClipsOf(const CTimeline& t) {
    std::vector<Placed> out;
    int index = -1;
    for (const CTrack* track : t.tracks.RawArray()) {
        ++index;
        if (track && track->header.kind == kTrackVideo)
            for (const CComponent* c : track->clips.RawArray())
                if (c)
                    out.push_back({c->header.id, index, c->header.timelineStart,
                                   c->header.timelineEnd, c->header.mediaIn,
                                   c->header.speed != 0 ? c->header.speed : 1.0f,
                                   c->header.mediaPath});
    }
    std::sort(out.begin(), out.end(), [](const Placed& a, const Placed& b) {
        return a.start < b.start || (a.start == b.start && a.id < b.id);
    });
    return out;
}

class RandomEdits : public ShowPlay, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        ShowPlay::SetUp();
        ASSERT_TRUE(StartHd());
        mainFrame()->show();
        mainFrame()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainFrame()));
        const std::pair<const char*, CodedColour> kinds[] = {{"edit-red", CodedColour::Red},
                                                             {"edit-green", CodedColour::Green},
                                                             {"edit-blue", CodedColour::Blue}};
        std::vector<std::string> files;
        for (const auto& [name, colour] : kinds) {
            const fs::path f = MakeCodedClip(name, colour, 8);
            ASSERT_TRUE(fs::exists(f)) << "ffmpeg made no clip";
            colours[f.string()] = colour;
            files.push_back(f.string());
        }
        CRepositoryView* r = Repository();
        ASSERT_TRUE(r && kernel());
        ASSERT_EQ(r->ImportFiles(files), 3);
        ASSERT_TRUE(waitFor([&] { return r->ItemCount() == 3; }));
        // Repository rows and the media: end to end from 0 s.
        double at = 0;
        for (const std::string& f : files) {
            ASSERT_TRUE(SendToTimelineAt(RowOf(f), at));
            at += 8000;
        }
        ASSERT_EQ(Model().size(), 3u);
        QWidget* area = mainFrame()->PreviewFrame()
            ? mainFrame()->PreviewFrame()->View()->PreviewArea()
            : nullptr;
        ASSERT_TRUE(area && area->isVisible() && area->width() > 16 && area->height() > 16);
        preview = area;
        // From here on the edits' questions (the show's making answered its own).
        questions = std::make_unique<CancelEveryQuestion>();
    }

    std::vector<Placed> Model() {
        CTimeline t;
        t.header.id = Timeline()->timeline.header.id;
        project()->FetchTimeline(&t);
        return VideoClipsOf(t);
    }
    std::vector<Placed> KernelCopy() {
        CLockGuard g(kernel()->m_Timeline.lock, 0);
        return VideoClipsOf(kernel()->m_Timeline);
    }

    // The timeline view takes the keys, as after a click into it.
    void FocusTimeline() {
        CTimelineView* v = Timeline();
        ASSERT_NE(v, nullptr);
        v->window()->activateWindow();
        ASSERT_TRUE(waitFor([v] { return v->window()->isActiveWindow(); }));
        v->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitFor([v] { return QApplication::focusWidget() == v; }));
    }
    // A key on the focused timeline view, through the program's shortcuts.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        FocusTimeline();
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        RunPosted();
    }
    // A command of the timeline's buttons, along the route they take.
    void Command(int id) {
        hx::CommandBus::instance().send(mainFrame(), id);
        RunPosted();
    }
    // Selects a clip, as a click on it does.
    bool SelectRandomClip(std::mt19937& rng, Placed* chosen) {
        const std::vector<Placed> clips = Model();
        if (clips.empty()) return false;
        *chosen = clips[std::uniform_int_distribution<size_t>(0, clips.size() - 1)(rng)];
        Timeline()->UnselectAllClips();
        Timeline()->SelectByIdOnAllTracks(chosen->id, 2);
        RunPosted();
        return true;
    }
    double RandomFrameTime(std::mt19937& rng, double from, double to) {
        const int a = static_cast<int>(std::ceil(from / kFrameMs));
        const int b = std::max(a, static_cast<int>(std::floor(to / kFrameMs)) - 1);
        return std::uniform_int_distribution<int>(a, b)(rng) * kFrameMs;
    }
    int EditState() { return Timeline()->Shared().editState.load(); }
    bool InState(int state) {
        return waitFor([&] {
            RunPosted();
            return EditState() == state;
        });
    }
    // A mode the edit left must be over: the timeline idle again. What is
    // wrong goes to editProblem, reported with the next check.
    void ExpectIdle(const char* after) {
        if (InState(hx::tl::kEditIdle) && Timeline()->Shared().varTrimMode.load() == 0) return;
        editProblem += std::string("after ") + after + " the timeline is still in mode " +
            std::to_string(EditState()) + "\n";
    }

    // A mouse event on the timeline view at x, y of the view.
    void Mouse(QEvent::Type type, int x, int y, Qt::MouseButtons buttons) {
        CTimelineView* v = Timeline();
        const QPoint at(x, y);
        QMouseEvent e(type, at, v->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(v, &e);
        RunPosted();
    }
    // The x of a timeline time on the view (-1 when out of sight).
    int XOf(double ms) {
        CTimelineView* v = Timeline();
        int x0 = 0;
        v->GetTrackScale(nullptr, &x0);
        const int x = v->FramesToX(ms / kFrameMs, 0) + 2;
        return x <= x0 + 40 || x >= v->width() - 40 ? -1 : x;
    }

    double ShowEnd() {
        double end = 0;
        for (const Placed& c : Model()) end = std::max(end, c.end);
        return end;
    }

    // One random edit; what it was. A show with fewer than two clips left
    // is mostly undone first, so that most edits have clips to work on; once
    // undo has nothing left (the show's making undone too), redone instead.
    std::string Edit(std::mt19937& rng) {
        Placed c;
        char what[160] = {};
        // move, trim in, trim out, slice, delete, copy+paste, cut+paste,
        // ripple delete, undo, redo, razor left without a cut, razor with a
        // cut, the zoom tool, variable speed, an edge dragged
        std::discrete_distribution<int> pick({3, 2, 2, 2, 1, 2, 2, 1, 2, 1, 2, 2, 1, 1, 1});
        int op = pick(rng);
        if (Model().size() < 2 && rng() % 4 != 0) op = undoneAll ? 9 : 8;
        if (op == 8) {
            const std::vector<Placed> before = Model();
            Key(Qt::Key_Z, Qt::ControlModifier);
            undoneAll = Model() == before && before.size() < 2;
            return "undo";
        }
        undoneAll = false;
        switch (op) {
        case 0: {  // move by frames
            if (!SelectRandomClip(rng, &c)) return "move: no clip";
            const int n = std::uniform_int_distribution<int>(1, 12)(rng);
            const bool right = rng() % 2;
            for (int i = 0; i < n; ++i)
                Key(right ? Qt::Key_Right : Qt::Key_Left, Qt::ControlModifier);
            std::snprintf(what, sizeof what, "move #%lld %d frames %s",
                          static_cast<long long>(c.id), n, right ? "right" : "left");
            break;
        }
        case 1:
        case 2: {  // trim in or out on the play head
            if (!SelectRandomClip(rng, &c)) return "trim: no clip";
            const double at = RandomFrameTime(rng, c.start + kFrameMs, c.end - kFrameMs);
            SeekTo(at);
            Command(op == 1 ? 33548 : 33549);
            std::snprintf(what, sizeof what, "trim %s #%lld at %.0f", op == 1 ? "in" : "out",
                          static_cast<long long>(c.id), at);
            break;
        }
        case 3: {  // slice the selected clip at the play head
            if (!SelectRandomClip(rng, &c)) return "slice: no clip";
            const double at = RandomFrameTime(rng, c.start + kFrameMs, c.end - kFrameMs);
            SeekTo(at);
            Key(Qt::Key_X, Qt::ShiftModifier);
            std::snprintf(what, sizeof what, "slice #%lld at %.0f", static_cast<long long>(c.id),
                          at);
            break;
        }
        case 4: {  // delete
            if (!SelectRandomClip(rng, &c)) return "delete: no clip";
            Key(Qt::Key_Delete);
            std::snprintf(what, sizeof what, "delete #%lld", static_cast<long long>(c.id));
            break;
        }
        case 5:
        case 6: {  // copy or cut, then paste at the play head
            if (!SelectRandomClip(rng, &c)) return "paste: no clip";
            Key(op == 5 ? Qt::Key_C : Qt::Key_X, Qt::ControlModifier);
            const double at = RandomFrameTime(rng, 0, ShowEnd() + 2000);
            SeekTo(at);
            Key(Qt::Key_V, Qt::ControlModifier);
            std::snprintf(what, sizeof what, "%s #%lld, paste at %.0f", op == 5 ? "copy" : "cut",
                          static_cast<long long>(c.id), at);
            break;
        }
        case 7: {  // ripple delete
            if (!SelectRandomClip(rng, &c)) return "ripple: no clip";
            Key(Qt::Key_Backspace);
            std::snprintf(what, sizeof what, "ripple delete #%lld", static_cast<long long>(c.id));
            break;
        }
        case 9: Key(Qt::Key_Y, Qt::ControlModifier); return "redo";
        case 10: {  // the razor on a selected clip, left without a cut
            if (!SelectRandomClip(rng, &c)) return "razor: no clip";
            SeekTo(RandomFrameTime(rng, c.start, c.end));
            Key(Qt::Key_X);
            if (!InState(hx::tl::kEditScissor)) {
                editProblem += "X on a selected clip gave no razor\n";
                return "razor: none";
            }
            const char* how = "Escape";
            switch (rng() % 3) {
            case 0: Key(Qt::Key_Escape); break;
            case 1:  // another tool, then out of that
                how = "the zoom tool, Z";
                Key(Qt::Key_Z);
                if (!InState(hx::tl::kEditZoomTool))
                    editProblem += "Z in the razor gave no zoom tool\n";
                Key(Qt::Key_Z);
                break;
            default:
                how = "the zoom tool, Escape";
                Key(Qt::Key_Z);
                Key(Qt::Key_Escape);
                break;
            }
            ExpectIdle("the razor's end");
            std::snprintf(what, sizeof what, "razor on #%lld, left by %s",
                          static_cast<long long>(c.id), how);
            break;
        }
        case 11: {  // the razor cuts the selected clip where it stands
            if (!SelectRandomClip(rng, &c)) return "razor cut: no clip";
            const size_t before = Model().size();
            SeekTo(RandomFrameTime(rng, c.start + kFrameMs, c.end - kFrameMs));
            Key(Qt::Key_X);
            if (!InState(hx::tl::kEditScissor)) {
                editProblem += "X on a selected clip gave no razor\n";
                return "razor cut: none";
            }
            // Return cuts where the razor stands: where the pointer was put
            // on the clip, or the edge of another clip it snaps to there.
            // The play position follows it.
            Key(Qt::Key_Return);
            waitFor([&] {
                RunPosted();
                return std::fabs(kernel()->GetPositionMs() - kernel()->m_fSeekTarget) < 1;
            });
            const double at = kernel()->GetPositionMs();
            // Inside the clip it cuts; on its edges there is nothing to cut.
            const bool inside = at > c.start + kFrameMs / 2 && at < c.end - kFrameMs / 2;
            const size_t want = inside ? before + 1 : before;
            if (!waitFor([&] {
                    RunPosted();
                    return Model().size() == want;
                }))
                editProblem += inside ? "the razor's Return inside a clip cut nothing\n"
                                      : "the razor's Return on a clip's edge cut it\n";
            Key(Qt::Key_Escape);
            ExpectIdle("the razor's cut and Escape");
            std::snprintf(what, sizeof what, "razor cut #%lld at %.0f",
                          static_cast<long long>(c.id), at);
            break;
        }
        case 12: {  // the zoom tool, in and out
            FocusTimeline();
            Key(Qt::Key_Z);
            if (!InState(hx::tl::kEditZoomTool)) editProblem += "Z gave no zoom tool\n";
            const bool escape = rng() % 2;
            Key(escape ? Qt::Key_Escape : Qt::Key_Z);
            ExpectIdle("the zoom tool");
            return escape ? "zoom tool, Escape" : "zoom tool, Z";
        }
        case 13: {  // variable speed on a selected clip, given up
            if (!SelectRandomClip(rng, &c)) return "variable speed: no clip";
            Command(32908);
            if (!waitFor([&] { return Timeline()->Shared().varTrimMode.load() == 1; }))
                editProblem += "the Variable Speed button gave no variable speed\n";
            Key(Qt::Key_Escape);
            ExpectIdle("variable speed and Escape");
            std::snprintf(what, sizeof what, "variable speed on #%lld, Escape",
                          static_cast<long long>(c.id));
            break;
        }
        default: {  // an edge of a clip dragged with the pointer, or given up
            if (!SelectRandomClip(rng, &c)) return "edge drag: no clip";
            const bool out = rng() % 2, escape = rng() % 2;
            const int dx = std::uniform_int_distribution<int>(8, 40)(rng) * (rng() % 2 ? 1 : -1);
            const int x = out ? XOf(c.end) - 5 : XOf(c.start) + 3;
            const int y = RowMiddle(kTrackVideo);
            if (x < 0 || y < 0 || XOf(c.end) - XOf(c.start) < 24) return "edge drag: out of sight";
            FocusTimeline();
            Mouse(QEvent::MouseMove, x, y, Qt::NoButton);
            Mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton);
            for (int i = 1; i <= 4; ++i)
                Mouse(QEvent::MouseMove, x + dx * i / 4, y, Qt::LeftButton);
            const int state = EditState();
            if (escape) Key(Qt::Key_Escape);
            Mouse(QEvent::MouseButtonRelease, x + dx, y, Qt::NoButton);
            ExpectIdle("an edge drag");
            std::snprintf(what, sizeof what, "%s edge of #%lld dragged %d px (mode %d)%s",
                          out ? "out" : "in", static_cast<long long>(c.id), dx, state,
                          escape ? ", Escape" : "");
            break;
        }
        }
        return what;
    }

    // The frame the timeline holds at ms (colour Unknown in a gap).
    CodedFrame Holds(const std::vector<Placed>& clips, double ms) {
        CodedFrame f;
        for (const Placed& c : clips)
            if (c.start <= ms + 0.5 && ms + 0.5 < c.end) {
                const auto it = colours.find(c.path);
                if (it == colours.end()) return f;
                f.colour = it->second;
                f.frame = static_cast<int>(
                    std::floor((c.mediaIn + (ms - c.start) * c.speed) / kFrameMs + 1e-3));
            }
        return f;
    }
    const Placed* ClipAt(const std::vector<Placed>& clips, double ms) {
        for (const Placed& c : clips)
            if (c.start <= ms + 0.5 && ms + 0.5 < c.end) return &c;
        return nullptr;
    }
    std::vector<Placed> ClipsAt(const std::vector<Placed>& clips, double ms) {
        std::vector<Placed> under;
        for (const Placed& c : clips)
            if (c.start <= ms + 0.5 && ms + 0.5 < c.end) under.push_back(c);
        return under;
    }

    QRect PreviewOnScreen() {
        const QRect shown = LetterboxIn(preview->width(), preview->height(), 16, 9);
        return QRect(preview->mapToGlobal(shown.topLeft()), shown.size());
    }

    // Empty when the program agrees with its timeline, else what differs.
    std::string CheckKernelCopy() {
        std::vector<Placed> model, copy;
        // The kernel takes the edited timeline as the edit's last act.
        waitFor(
            [&] {
                RunPosted();
                model = Model();
                copy = KernelCopy();
                return model == copy;
            },
            std::chrono::seconds(20));
        if (model != copy)
            return "the kernel plays another timeline than the project holds:\nproject\n" +
                Describe(model) + "kernel\n" + Describe(copy);
        // A track plays one clip at a time: clips of one track never overlap.
        std::string problem;
        for (size_t i = 0; i < model.size(); ++i)
            for (size_t j = i + 1; j < model.size(); ++j) {
                const Placed &a = model[i], &b = model[j];
                if (a.track == b.track && a.start + 0.5 < b.end && b.start + 0.5 < a.end) {
                    char line[200];
                    std::snprintf(line, sizeof line, "clips #%lld and #%lld overlap on track %d\n",
                                  static_cast<long long>(a.id), static_cast<long long>(b.id),
                                  a.track);
                    problem += line;
                }
            }
        return problem;
    }

    // Every clip under ms has a bound source, and every clip the kernel
    // counts as wanted is bound with the clip's times.
    std::string CheckBindings(double ms) {
        const std::vector<Placed> model = Model();
        const std::vector<Placed> under = ClipsAt(model, ms);
        std::string problem;
        waitFor(
            [&] {
                RunPosted();
                problem.clear();
                std::vector<bool> found(under.size(), false);
                CLockGuard g(kernel()->m_BindLock, 0);
                for (const CompPlayerBind* b : kernel()->m_Bindings) {
                    for (size_t i = 0; i < under.size(); ++i)
                        if (b->clipId == under[i].id && b->sourceKey) found[i] = true;
                    if (b->candidateIndex < 0) continue;
                    const auto same =
                        std::find_if(model.begin(), model.end(),
                                     [&](const Placed& c) { return c.id == b->clipId; });
                    char line[300];
                    if (same == model.end()) {
                        std::snprintf(line, sizeof line,
                                      "clip #%lld is bound but not on the timeline\n",
                                      static_cast<long long>(b->clipId));
                        problem += line;
                    } else if (std::fabs(same->start - b->start) > 0.5 ||
                               std::fabs(same->end - b->end) > 0.5 ||
                               std::fabs(same->mediaIn - b->inPoint) > 0.5) {
                        std::snprintf(line, sizeof line,
                                      "clip #%lld is bound at %.0f..%.0f in %.0f, the timeline has "
                                      "%.0f..%.0f in %.0f\n",
                                      static_cast<long long>(b->clipId), b->start, b->end,
                                      b->inPoint, same->start, same->end, same->mediaIn);
                        problem += line;
                    }
                }
                for (size_t i = 0; i < under.size(); ++i)
                    if (!found[i]) {
                        char line[200];
                        std::snprintf(
                            line, sizeof line,
                            "parked at %.0f inside clip #%lld, the kernel holds no source for it\n",
                            ms, static_cast<long long>(under[i].id));
                        problem += line;
                    }
                return problem.empty();
            },
            std::chrono::seconds(20));
        return problem;
    }

    // Parked at ms, the preview shows the decoded frame the timeline holds
    // there (black in a gap).
    std::string CheckParked(double ms) {
        if (!SeekTo(ms)) return "the play position did not reach " + std::to_string(ms);
        std::string problem = CheckBindings(ms);
        const std::vector<Placed> model = Model();
        const CodedFrame want = Holds(model, ms);
        const QRect onScreen = PreviewOnScreen();
        Picture expected;
        if (const Placed* c = ClipAt(model, ms))
            expected = DecodedFrame(c->path, c->mediaIn + (ms - c->start) * c->speed,
                                    onScreen.width(), onScreen.height());
        double difference = 255;
        CodedFrame seen;
        waitFor(
            [&] {
                RunPosted();
                const Picture shown = ScreenPixels(onScreen);
                seen = ReadCoded(shown);
                difference = want.Valid() ? MeanDifference(shown, expected) : MeanLevel(shown);
                return difference < 12;
            },
            std::chrono::seconds(20));
        if (difference >= 12) {
            char line[300];
            std::snprintf(line, sizeof line,
                          "parked at %.0f the preview shows %s, the timeline holds %s (mean "
                          "difference %.1f)\n",
                          ms, ToString(seen).c_str(), ToString(want).c_str(), difference);
            problem += line;
        }
        // The picture shown, the sources stay.
        if (problem.empty()) problem += CheckBindings(ms);
        return problem;
    }

    // Playing from ms for two seconds, each picture read is a frame the
    // timeline holds at most kPlayingLagFrames before the position the
    // timecode shows (read before the screen was) and none after that
    // position (read after), black in a gap: the output's queue lies between
    // the two. A late source shows its last picture, so a clip's picture late
    // at its start shows as another clip's or black, and fails. Play starts
    // straight after the seek, as an operator's key does: until the first
    // picture of the played stretch is shown, the preview may still show the
    // one it showed before the seek (on a loaded machine a seek's picture
    // takes a quarter of a second), but it must come. Paused again, the
    // kernel holds a source for each clip under the position.
    std::string CheckPlaying(double ms) {
        const QRect onScreen = PreviewOnScreen();
        const CodedFrame beforeSeek = ReadCoded(ScreenPixels(onScreen));
        if (!SeekTo(ms)) return "the play position did not reach " + std::to_string(ms);
        const std::vector<Placed> model = Model();
        kernel()->Play(1);
        std::string problem;
        int read = 0;
        bool playedShown = false;
        waitFor([&] {
            RunPosted();
            const double before = kernel()->GetShownPositionMs();
            const Picture shown = ScreenPixels(onScreen);
            const double after = kernel()->GetShownPositionMs();
            // The start of play left out; so is a read across the played
            // stretch's first picture reaching the screen (the position shown
            // went back from where it was parked while the screen was read).
            if (before < ms + 200 || after < before) return false;
            const CodedFrame seen = ReadCoded(shown);
            const bool black = MeanLevel(shown) < 12;
            bool held = false;
            double lag = 0;
            for (double t = after; t >= before - kPlayingLagFrames * kFrameMs && !held;
                 t -= kFrameMs / 2) {
                const CodedFrame want = Holds(model, t);
                held = want.Valid() ? seen == want : black;
                lag = (before - t) / kFrameMs;
            }
            if (held) {
                playedShown = true;
                worstLag = std::max(worstLag, lag);
            } else if (!playedShown && beforeSeek.Valid() && seen == beforeSeek) {
                return after >= ms + 2000 || kernel()->GetState() != kPlayPlaying;
            }
            ++read;
            if (!held && problem.empty()) {
                // How far from the position the picture is, when the
                // timeline holds it near.
                std::string where;
                for (double t = after - 60 * kFrameMs; t <= after + 60 * kFrameMs;
                     t += kFrameMs / 2)
                    if (seen.Valid() && Holds(model, t) == seen) {
                        where = ", the frame of " + std::to_string(int(std::lround(t))) + " ms";
                        break;
                    }
                char line[400];
                std::snprintf(line, sizeof line,
                              "playing at %.0f..%.0f (shown) the preview shows %s%s (mean level "
                              "%.1f), the timeline holds %s there\n",
                              before, after, ToString(seen).c_str(), where.c_str(),
                              MeanLevel(shown), ToString(Holds(model, before)).c_str());
                problem = line;
            }
            return after >= ms + 2000 || kernel()->GetState() != kPlayPlaying;
        });
        kernel()->Pause();
        waitFor([&] { return kernel()->GetState() != kPlayPlaying; });
        if (read == 0 || !playedShown)
            problem += "playing, the preview showed no picture of the played stretch\n";
        problem += CheckBindings(kernel()->GetPositionMs());
        return problem;
    }

    double worstLag = 0;
    // An edit may ask a question (a clip dropped on another asks how to
    // replace it): the test answers Cancel and goes on.
    std::unique_ptr<CancelEveryQuestion> questions;
    bool undoneAll = false;  // the last undo, on a show of under two clips, changed nothing
    std::string editProblem;
    std::map<std::string, CodedColour> colours;
    QWidget* preview = nullptr;
};

}  // namespace

// Each seed on a show of its own, made afresh: a failing seed is a
// reproduction.
TEST_P(RandomEdits, ThePreviewAndTheKernelFollowTheTimeline) {
    const unsigned seed = GetParam();
    const int steps = StepsToRun();
    std::mt19937 rng(seed);
    std::vector<std::string> done;
    int changed = 0;
    for (int step = 1; step <= steps; ++step) {
        const std::vector<Placed> before = Model();
        done.push_back(std::to_string(step) + ": " + Edit(rng));
        if (const std::string asked = questions->Take(); !asked.empty())
            done.back() += " (asked \"" + asked + "\", cancelled)";
        if (Model() != before) ++changed;
        if (std::getenv("HALVEX_EDIT_VERBOSE"))
            std::fprintf(stderr, "%s%s\n%s", done.back().c_str(),
                         Model() != before ? "" : " (no change)", Describe(Model()).c_str());
        if (step % 10 != 0 && editProblem.empty()) continue;
        std::string problem = editProblem + CheckKernelCopy();
        editProblem.clear();
        const std::vector<Placed> model = Model();
        if (problem.empty() && !model.empty()) {
            // Parked in a random clip and at a random time of the show;
            // playing from a second before a random clip's start.
            const Placed& c =
                model[std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng)];
            const double inClip = RandomFrameTime(rng, c.start, c.end);
            const double inShow = RandomFrameTime(rng, 0, ShowEnd() + 1000);
            const double playFrom =
                std::max(0.0, std::round((c.start - 1000) / kFrameMs) * kFrameMs);
            if (std::getenv("HALVEX_EDIT_VERBOSE"))
                std::fprintf(stderr, "parked at %.0f and %.0f, playing from %.0f\n", inClip, inShow,
                             playFrom);
            problem += CheckParked(inClip);
            problem += CheckParked(inShow);
            problem += CheckPlaying(playFrom);
            if (!problem.empty())
                problem += "checked: parked at " + std::to_string(int(inClip)) + " and at " +
                    std::to_string(int(inShow)) + ", played from " + std::to_string(int(playFrom)) +
                    "\n";
        }
        if (!problem.empty()) {
            std::string trail;
            for (size_t i = done.size() > 12 ? done.size() - 12 : 0; i < done.size(); ++i)
                trail += "  " + done[i] + "\n";
            LeaveScreenshot("random-edits-seed-" + std::to_string(seed));
            FAIL() << "seed " << seed << ", after step " << step << ":\n"
                   << problem << "the timeline:\n"
                   << Describe(Model()) << "the last edits:\n"
                   << trail;
        }
    }
    std::fprintf(stderr,
                 "seed %u: %d edits (%d changed the timeline), the program followed it; playing, "
                 "the picture was at most %.1f frames behind the position\n",
                 seed, steps, changed, worstLag);
    // Most edits change something; a sequence that changed nothing tested nothing.
    EXPECT_GT(changed, steps / 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEdits, ::testing::ValuesIn(SeedsToRun()));
