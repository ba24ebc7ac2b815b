/*
 * Computes track heights and writes them into a timeline's track headers. EndResize writes the
 * height as given, so the limits have to come from ResizedHeight beforehand. The presets work from
 * a DefaultHeights, which ConfiguredHeights can fill from the settings. Both writers hold the
 * track list's m_LockA and skip null entries.
 */
#include "app/timelinecore/arrange/TrackHeights.h"

#include <algorithm>

#include "common/settings/ConfigStore.h"

namespace hx::tl {

int ResizedHeight(int startHeight, int deltaY) {
    // From 40, a drag of -50 gives 5 and one of 300 gives 270.
    return std::clamp(startHeight + deltaY, kMinTrackHeight, kMaxTrackHeight);
}

void EndResize(CTimeline& t, int index, int height, bool ctrl, bool shift) {
    CLockGuard g(t.tracks.m_LockA, 0);
    auto& tracks = t.tracks.RawArray();
    if (index < 0 || index >= static_cast<int>(tracks.size()) || !tracks[index]) return;
    const int kind = tracks[index]->header.kind;
    for (size_t i = 0; i < tracks.size(); ++i) {
        CTrack* tr = tracks[i];
        if (!tr) continue;
        // CTRL wins over SHIFT. With SHIFT the dragged track itself changes only if it is a DMX
        // track.
        const bool takes = ctrl ? tr->header.kind == kind
            : shift             ? tr->header.kind == kTrackDmx
                                : static_cast<int>(i) == index;
        if (takes) tr->header.height = height;
    }
}

void ApplyHeightPreset(CTimeline& t, HeightPreset preset, const DefaultHeights& d) {
    CLockGuard g(t.tracks.m_LockA, 0);
    for (CTrack* tr : t.tracks.RawArray()) {
        if (!tr) continue;
        // The header is packed: the height is read and written by value.
        int h = tr->header.height;
        const int kind = tr->header.kind;
        // Stays -1 for other kinds, which ExpandAll and ResetDefault then leave alone.
        int def = -1;
        if (kind == kTrackVideo) def = d.video;
        if (kind == kTrackAudio || kind == kTrackDmx) def = d.audio;
        if (kind == kTrackEffect) def = d.effect;
        switch (preset) {
        case HeightPreset::CollapseAudio:
            if (kind == kTrackAudio) h = kMinTrackHeight;
            break;
        case HeightPreset::CollapseVideo:
            if (kind == kTrackVideo) h = kMinTrackHeight;
            break;
        case HeightPreset::CollapseAll: h = kMinTrackHeight; break;
        case HeightPreset::ExpandAll:
            // Never shrinks a track: with a default of 40, 5 becomes 40 and 100 stays, while
            // ResetDefault gives 40 for both.
            if (def > 0) h = std::max(h, def);
            break;
        case HeightPreset::ResetDefault:
            if (def > 0) h = def;
            break;
        }
        tr->header.height = h;
    }
}

DefaultHeights ConfiguredHeights() {
    const MainConfig& c = g_ConfigStore.mainConfig;
    DefaultHeights d;
    // A setting of 0 or less keeps the built-in size.
    if (c.iDefTrackVideoSizeY > 0) d.video = c.iDefTrackVideoSizeY;
    if (c.iDefTrackAudioSizeY > 0) d.audio = c.iDefTrackAudioSizeY;
    if (c.iDefTrackEffectSizeY > 0) d.effect = c.iDefTrackEffectSizeY;
    return d;
}

}  // namespace hx::tl
