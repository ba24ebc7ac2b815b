// Selecting the DMX clips alike to the clicked one: same description, same
// fixture file or same channels, in the whole timeline or in the mark range.
#include <algorithm>
#include <cstring>
#include <string>

#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::lv {

namespace {

std::string AttributeOf(const CComponent& c, SameAttribute what) {
    const CComponentData& h = c.header;
    switch (what) {
    case SameAttribute::Description: return std::string(h.name, strnlen(h.name, sizeof h.name));
    case SameAttribute::FixtureFile:
        return std::string(h.mediaPath, strnlen(h.mediaPath, sizeof h.mediaPath));
    case SameAttribute::Channels: return DmxChannelText(c);
    }
    return {};
}

// Inside the range, spanning it, or with more than half its length in it.
bool InRange(double in, double out, double lo, double hi) {
    if (in >= lo && in < hi) {
        if (out > lo && out <= hi) return true;
        return out != in && (hi - in) / (out - in) > 0.5;
    }
    if (out > lo && out <= hi) return out != in && (out - lo) / (out - in) > 0.5;
    return in < lo && out > hi;
}

}  // namespace

void LevelCommands::SelectSame(SameAttribute what, bool inMarks) {
    double lo = 0, hi = 0;
    if (inMarks) {
        // The header is packed: its doubles are read by value.
        const double markIn = m_Editor.Working().header.markIn;
        const double markOut = m_Editor.Working().header.markOut;
        const int64_t a = hx::tl::MsToFrame(markIn), b = hx::tl::MsToFrame(markOut);
        lo = hx::tl::FrameToMs(static_cast<double>(std::min(a, b)));
        hi = hx::tl::FrameToMs(static_cast<double>(std::max(a, b)));
    }
    CComponent reference;
    if (!Clicked(reference) || reference.header.kind != kClipDmx) {
        Warn(kFixtureSettingsNotFound);
        return;
    }
    const std::string key = AttributeOf(reference, what);
    CComponentList all, kept;
    m_Editor.CollectAllClips(&all);
    for (CComponent* c : all.RawArray()) {
        if (!c || c->header.kind != kClipDmx || AttributeOf(*c, what) != key) continue;
        if (inMarks && !InRange(c->header.timelineStart, c->header.timelineEnd, lo, hi)) continue;
        auto* copy = new CComponent();
        copy->CopyFrom(*c);
        kept.Add(copy);
    }
    // The clicked clip alone changes nothing.
    if (kept.GetSize() <= 1) return;
    m_Editor.UnselectAllClips();
    m_Editor.ReselectClips(kept);
    Repaint();
}

}  // namespace hx::lv
