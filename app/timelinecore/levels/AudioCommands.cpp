// Audio settings of the selected clips: waveform zoom, clip gain, the link
// of the channels' level handles, enable/disable, pan and mute, routing to
// output channels and the refresh of cached waveforms.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::lv {

// Changes the audio settings and the on/off state of the selected clips. A command collects the
// selection into a list, asks through a prompt where the user must choose, edits the clips in that
// list and hands it to StoreTail, with RecordUndo called before the store. A cancelled prompt, or
// one that is not installed, ends the command before a clip is edited. RefreshSelectedWaveform
// stands apart: it drops cached waveforms and writes the clips back without an undo step.
void LevelCommands::SetWaveformZoom(int zoom) {
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Set Default Values");
    for (CComponent* c : l.RawArray()) WaveformZoom(*c) = static_cast<uint8_t>(zoom);
    StoreTail(l);
}

void LevelCommands::PasteClipGain() {
    // Gain exists to paste only if the copied clip is audio; other kinds end the command before an
    // undo step is taken.
    if (CopySourceClip().header.kind != kClipAudio) return;
    CComponentList l;
    if (Collect(l) == 0) return;
    RecordUndo("Paste Clip Gain");
    const float gain = ClipGain(CopySourceClip());
    for (CComponent* c : l.RawArray())
        if (c->header.kind == kClipAudio) SetClipGain(*c, gain);
    StoreTail(l);
}

void LevelCommands::LinkLevelChannels() {
    CComponent clicked;
    if (!Clicked(clicked)) return;
    CComponentList l;
    Collect(l);
    // The prompt works with "linked" while the clip stores "unlinked", so the value is inverted
    // here and again on writing. A stored 1 is shown as 0; answering 1 stores 0.
    int link = 1 - clicked.header.levelsUnlinked;
    if (!prompts.askLevelLink || !Ok(prompts.askLevelLink(link)) || l.IsEmpty()) return;
    for (CComponent* c : l.RawArray()) c->header.levelsUnlinked = static_cast<uint8_t>(1 - link);
    RecordUndo("Link levels change");
    StoreTail(l);
}

void LevelCommands::ClipGainCommand() {
    CComponent clicked;
    if (!Clicked(clicked)) return;
    CComponentList l;
    Collect(l);
    // The gain offered at first is the clicked clip's own, unless it carries a link: then the head
    // of its link group supplies it. If no head turns up, the clicked clip's value stays.
    float gain = ClipGain(clicked);
    if (clicked.header.linkId) {
        // The head of the link group (the clip without a link of its own).
        CComponentList linked;
        m_Editor.CollectLinkedClips(clicked.header.id, clicked.header.linkId, clicked.header.kind,
                                    &linked, false);
        for (CComponent* c : linked.RawArray())
            if (c && c->header.linkId == 0) {
                gain = ClipGain(*c);
                break;
            }
    }
    if (!prompts.askGain || !Ok(prompts.askGain(gain)) || l.IsEmpty()) return;
    for (CComponent* c : l.RawArray()) SetClipGain(*c, gain);
    RecordUndo("Clip Volume Change");
    StoreTail(l);
    // The kernel is told after the store, so the new gain is already in the project by then.
    m_Editor.NotifyKernelOfClips(&l);
}

void LevelCommands::EnableDisable() {
    CComponent clicked;
    if (!Clicked(clicked)) return;
    CComponentList l;
    Collect(l);
    const int kind = clicked.header.kind;
    // The kind of the clicked clip decides which of three fields holds its current state.
    int state = kind == kClipAudio ? AudioMuted(clicked)
        : kind == kClipDmx         ? DmxDisabled(clicked)
                                   : ClipDisabled(clicked);
    if (!prompts.askEnable || !Ok(prompts.askEnable(state)) || l.IsEmpty()) return;
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind != kind) continue;
        const auto v = static_cast<uint8_t>(state);
        // The state goes into all three fields, so they agree whichever one is read for this kind
        // later.
        AudioMuted(*c) = v;
        ClipDisabled(*c) = v;
        DmxDisabled(*c) = v;
    }
    RecordUndo("Disable Clip change");
    StoreTail(l);
    m_Editor.NotifyKernelOfClips(&l);
}

void LevelCommands::AudioPanning() {
    CComponent clicked;
    if (!Clicked(clicked)) return;
    CComponentList l;
    Collect(l);
    if (clicked.header.kind != kClipAudio) return;
    PanChoice pan;
    pan.mute = AudioMuted(clicked);
    // Without a pan set earlier, the default follows the channel index: even channels get 0, odd
    // ones 100. Channel 0 thus starts at 0 and channel 1 at 100.
    if (PanSet(clicked) == 1)
        pan.pan = clicked.header.pan;
    else
        pan.pan = (clicked.header.audioChannelIndex % 2) ? 100.0f : 0.0f;
    if (!prompts.askPanning || !Ok(prompts.askPanning(pan)) || l.IsEmpty()) return;
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind != kClipAudio) continue;
        // Apart from the clicked clip itself, audio clips that are not split are left as they
        // were.
        if (c->header.id != clicked.header.id && SplitAudio(*c) == 0) continue;
        AudioMuted(*c) = static_cast<uint8_t>(pan.mute);
        c->header.pan = pan.pan;
        // Marks the pan as chosen, so the next call offers this value and not the default by
        // channel.
        PanSet(*c) = 1;
    }
    RecordUndo("Panning change");
    StoreTail(l, false);
}

namespace {

int ChannelCount(CComponent& c) {
    // A split clip counts as one channel, whatever its audioChannels says.
    return SplitAudio(c) > 0 ? 1 : c.header.audioChannels;
}

uint8_t RouteOf(int index) {
    // Turns a zero-based output into the one-based stored form, at most 16: 3 becomes 4, and -1
    // (no output) becomes 0.
    return static_cast<uint8_t>(std::min(index + 1, 16));
}

}  // namespace

void LevelCommands::AudioRouting() {
    CComponent clicked;
    if (!Clicked(clicked)) return;
    CComponentList l;
    Collect(l);
    if (clicked.header.kind != kClipAudio || l.IsEmpty()) return;
    const int channels = ChannelCount(clicked);
    // One routing table has to fit all the audio clips, so a selection with differing channel
    // counts is refused before the prompt.
    for (CComponent* c : l.RawArray())
        if (c->header.kind == kClipAudio && ChannelCount(*c) != channels) {
            Warn(kInvalidSelection);
            return;
        }
    RoutingChoice r;
    // -1 marks a slot that no clip has filled yet, and later a missing second output.
    for (int& v : r.routing) v = -1;
    const bool single = l.GetSize() == 1;
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind != kClipAudio) continue;
        // Unsplit clips need a row up to their highest channel index: indices 0 and 1 give 2
        // inputs. A split clip has one input.
        r.inputs = SplitAudio(*c) > 0 ? 1 : std::max(r.inputs, c->header.audioChannelIndex + 1);
    }
    r.inputs = std::clamp(r.inputs, 1, 16);
    const int outputs = prompts.outputChannels ? prompts.outputChannels() : 2;
    r.outputs = outputs < 1 || outputs > 16 ? 2 : outputs;
    for (CComponent* c : l.RawArray()) {
        const int s = c->header.audioChannelIndex;
        // The channel index selects a routing slot below, so it must lie in 0..15.
        if (c->header.kind != kClipAudio || s < 0 || s > 15) continue;
        auto own = [&](int fallback) {
            // Stored routes are one-based and 0 means none: 3 gives output 2, 0 gives the
            // fallback, and 17 gives 16, which is out of range and turns into 0.
            const int v = AudioRoute(*c) >= 1 ? AudioRoute(*c) - 1 : fallback;
            return v >= 16 ? 0 : v;
        };
        auto second = [&] {
            const int v = AudioRoute2(*c) - 1;
            return v >= 0 && v <= 15 ? v : -1;
        };
        if (SplitAudio(*c) == 0) {
            // With several clips on one channel, the first in the list supplies the value shown.
            if (r.routing[s] != -1) continue;
            r.routing[s] = own(s);
            // Slot 1 can carry the second output only for a single clip; with more clips it
            // belongs to channel 1.
            if (single) r.routing[1] = second();
        } else if (r.routing[0] == -1) {
            r.routing[0] = own(s);
            r.routing[1] = second();
        }
    }
    if (!prompts.askRouting || !Ok(prompts.askRouting(r))) return;
    for (CComponent* c : l.RawArray()) {
        const int s = c->header.audioChannelIndex;
        if (c->header.kind != kClipAudio || s < 0 || s > 15) continue;
        // The slots are read back in the layout they were filled in: by channel for unsplit clips,
        // slots 0 and 1 for split ones.
        if (SplitAudio(*c) == 0) {
            AudioRoute(*c) = RouteOf(r.routing[s]);
            if (single) AudioRoute2(*c) = RouteOf(r.routing[1]);
        } else {
            AudioRoute(*c) = RouteOf(r.routing[0]);
            AudioRoute2(*c) = RouteOf(r.routing[1]);
        }
    }
    RecordUndo("Audio Routing change");
    StoreTail(l, false);
}

void LevelCommands::RefreshSelectedWaveform() {
    CComponentList l;
    if (Collect(l) == 0) return;
    std::set<std::string> done;
    for (CComponent* c : l.RawArray()) {
        if (c->header.kind != kClipAudio) continue;
        // The path is a fixed array, so the length is bounded by its size in case no terminator is
        // found.
        const std::string path(c->header.mediaPath,
                               strnlen(c->header.mediaPath, sizeof c->header.mediaPath));
        // Clips that share a media file share the path, and its waveform is removed once.
        if (!done.insert(path).second) continue;
        if (prompts.removeWaveform) prompts.removeWaveform(path);
    }
    // The views of the whole selection ask for their waveforms again.
    m_Editor.WriteBackClips(l);
    Repaint();
}

}  // namespace hx::lv
