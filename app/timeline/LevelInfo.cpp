// The info-line texts of the level clip views: the clip's times, and while
// the pointer is over an envelope the level under it, the point's level and
// times, and the change of the drag under way.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/timeline/ComponentAudio.h"
#include "app/timeline/ComponentDmx.h"
#include "app/timeline/ComponentEffect.h"
#include "app/timelinecore/state/TimelineState.h"
#include "app/timeline/TimelineTool.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/levels/LevelDrag.h"

namespace {

// Captions and values are set as two separate strings whose columns depend on their spaces, so a
// change of spacing in one usually needs a matching change in the other.
constexpr const char* kPointCaption = "Level Value        Level Start        Timeline In    ";
constexpr const char* kDragCaption = "       LevelVar";
constexpr const char* kEffectCaption = "Efx. Start            Efx. Stop             Duration       "
                                       "      Timeline In        Timeline Out";

// The five times of a clip (media in and out, duration, timeline in and
// out), without the timeline's start offset.
void ShowClipTimes(const CComponent& clip, const char* caption) {
    // Loaded once into a local, so the null test and the later call use the same pointer. Without
    // a bar there is nothing to show.
    CTimelineTool* bar = TransportBarInstance.load();
    if (!bar) return;
    const auto& h = clip.header;
    const double duration = h.timelineEnd - h.timelineStart;
    // The media end is worked out from the length on the timeline: media-in 2000 and a clip from
    // 10000 to 15000 give a stop of 7000 and a duration of 5000.
    const std::string values = ClipTimecodeText(h.mediaIn, 0) + "  " +
        ClipTimecodeText(h.mediaIn + duration, 0) + "  " + ClipTimecodeText(duration, 0) + "  " +
        ClipTimecodeText(h.timelineStart, 0) + "  " + ClipTimecodeText(h.timelineEnd, 0);
    bar->SetInfoText(caption, values.c_str());
}

// An audio level as the operator reads it: 80 is 0, 100 is +11, 0 is -46.
int Decibels(float level) {
    // Both casts cut toward zero: 85.7 gives 5, then 2.87, then 2, and 79 gives -0.57 and shows as
    // 0.
    return static_cast<int>(static_cast<double>(static_cast<int>(level - 80.0f)) / 1.73913);
}
// A change of level on the same scale.
int DecibelChange(float change) {
    // A difference needs no offset of 80. It is cut on its own, so it can differ by one from the
    // two displayed levels: 85 reads 2 and 90 reads 5, but the change of 5 reads 2.
    return static_cast<int>(static_cast<double>(static_cast<int>(change)) / 1.73913);
}

bool Dragging(const hx::tl::TimelineState& shared) {
    return shared.editState.load() == hx::tl::kEditLevel;
}

int DragChange() {
    // Measured from the press, so the text shows the whole drag and not the last step.
    const auto& d = hx::lv::LevelDrag();
    return DecibelChange(d.levelCurrent - d.levelStart);
}

std::string Format(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The signed two-digit dB text: "+05", "-12", " 00", then pad.
std::string SignedDecibels(int db, const char* pad) {
    // The sign is part of the format and the digits come from the absolute value, so -5 gives
    // "-05"; a plain %02d would give "-5".
    const char* format = db > 0 ? "+%02d" : db < 0 ? "-%02d" : " %02d";
    return Format(format, std::abs(db)) + pad;
}

}  // namespace

void CLevelClipView::ShowLevelPointInfo(int index) {
    CTimelineTool* bar = TransportBarInstance.load();
    CLevelPointList* l = Envelope();
    if (!bar || !l) return;
    float level = 0;
    int64_t time = 0;
    {
        // Held just long enough to copy two numbers; the texts are built after it is released. The
        // index comes from an earlier hit test, so it is checked again against the list as it is
        // now.
        CLockGuard g(l->m_LockB, 0);
        const auto& points = l->RawArray();
        if (index < 0 || static_cast<size_t>(index) >= points.size() || !points[index]) return;
        level = points[static_cast<size_t>(index)]->level;
        time = points[static_cast<size_t>(index)]->time;
    }
    const std::string times = ClipTimecodeText(static_cast<double>(time), 0) + "  " +
        ClipTimecodeText(static_cast<double>(time) + clip.header.timelineStart, 0);
    std::string value, caption = kPointCaption;
    if (decibelTexts) {
        const int db = Decibels(level);
        value = SignedDecibels(db, db > 0 ? "              " : "               ") + times;
        if (Dragging(Shared())) {
            value += Format("   %d", DragChange());
            caption += kDragCaption;
        }
    } else {
        value = Format("%03d               ", static_cast<int>(level)) + times;
    }
    bar->SetInfoText(caption.c_str(), value.c_str());
}

void CLevelClipView::ShowLevelDragInfo() {
    CTimelineTool* bar = TransportBarInstance.load();
    if (!bar) return;
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // during the call. Outside a drag the value is blanked.
    bar->SetInfoText("LevelVar", Dragging(Shared()) ? Format("  %d", DragChange()).c_str() : "");
}

void CLevelClipView::ShowLevelValue(float level) {
    CTimelineTool* bar = TransportBarInstance.load();
    if (!bar) return;
    if (!decibelTexts) {
        // The fraction is dropped and the number padded to three digits: 7.9 shows as "007".
        bar->SetInfoText("Level Value", Format("%03d", static_cast<int>(level)).c_str());
        return;
    }
    std::string value = SignedDecibels(Decibels(level), "  ");
    std::string caption = "Level Value";
    if (Dragging(Shared())) {
        value += Format("   %d", DragChange());
        caption += kDragCaption;
    }
    bar->SetInfoText(caption.c_str(), value.c_str());
}

void CComponentAudio::ShowInfo() {
    ShowClipTimes(clip,
                  "Audio Start        Audio Stop        Duration             Timeline In  "
                  "       Timeline Out");
}

void CComponentDmx::ShowInfo() {
    // Fireworks share this view class, so the clip kind picks the headings; the times are worked
    // out the same way for both.
    if (clip.header.kind == kClipFirework)
        ShowClipTimes(clip,
                      " Ignition                End                       Duration       "
                      "      Timeline In         Timeline Out");
    else
        ShowClipTimes(clip,
                      "Dmx Start           Dmx Stop         Duration             Timeline "
                      "In         Timeline Out");
}

void CComponentEffect::ShowInfo() {
    ShowClipTimes(clip, kEffectCaption);
}

void CComponentEffectEdit::ShowInfo() {
    ShowClipTimes(clip, kEffectCaption);
}
