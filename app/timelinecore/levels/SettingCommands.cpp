// Clip settings: description and speed; fixture settings pasted onto DMX
// clips, by channel type or by replacing the clips.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/model/Project.h"
#include "app/timelinecore/edit/ClipLists.h"
#include "app/timelinecore/edit/ClipFields.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::lv {

namespace {

// text cut to at most bytes, never inside a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[n] is the first byte that would be cut off. While it is a continuation byte the cut
    // would split a character, so n steps back to the lead byte, which is then cut as well. With a
    // limit of 4, "abc" followed by a two-byte letter is cut to "abc".
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text;
}

// Paste Special's channel types, by choice.
bool ChannelOfChoice(std::string_view name, int choice) {
    switch (choice) {
    // This choice accepts the words anywhere in the name, while the others compare the whole name.
    case 0: return name.find("MAIN CHANNEL") != std::string_view::npos;
    case 1:
        return name == "COLOR R" || name == "COLOR G" || name == "COLOR B" || name == "COLOR C" ||
            name == "COLOR M" || name == "COLOR Y";
    case 2: return name == "COLOR W";
    case 3: return name == "AMBER";
    case 4: return name == "PAN" || name == "TILT";
    case 5: return name == "ZOOM";
    // PasteSpecial passes 0 to 6, so 6 ends here and takes every channel.
    default: return true;
    }
}

}  // namespace

void LevelCommands::SetClipDescription() {
    CComponentList l;
    if (Collect(l) == 0) return;
    // The dialog opens with the first clip's name unless a clip has selection 2; if several do,
    // the last one wins. The length limit keeps the read inside the field when no terminator is
    // found.
    std::string text(l.GetAt(0)->header.name, strnlen(l.GetAt(0)->header.name, 127));
    for (int i = 1; i < l.GetSize(); ++i)
        if (l.GetAt(i)->selection == 2)
            text.assign(l.GetAt(i)->header.name, strnlen(l.GetAt(i)->header.name, 127));
    if (!prompts.askDescription || !Ok(prompts.askDescription(text))) return;
    // The field keeps its terminator.
    text = CutUtf8(text, sizeof(CComponentData::name) - 1);
    RecordUndo("Set Clip Name");
    for (CComponent* c : l.RawArray())
        CopyFixedText(c->header.name, sizeof c->header.name, text.c_str());
    StoreTail(l);
}

void LevelCommands::ClipSpeed() {
    CComponentList s;
    if (Collect(s) == 0) return;
    CComponent clicked;
    // With no clicked clip, the first selected one supplies the values the dialog starts with.
    if (!Clicked(clicked)) clicked.CopyFrom(*s.GetAt(0));
    CComponentList u;
    m_Editor.CollectSelectedClips(&u, true);
    hx::tl::SpeedChoice choice;
    // A stored speed of zero or less is shown as 100 percent.
    const float speed = clicked.header.speed > 0 ? clicked.header.speed : 1.0f;
    choice.currentPercent = speed * 100.0;
    choice.percent = choice.currentPercent;
    choice.frameMode = clicked.header.fieldMode;
    choice.trimValue = SpeedTrimValue(clicked);
    const auto& ask = m_Editor.hooks.askSpeed;
    if (!ask || !Ok(ask(choice))) return;
    // The factor ends up between 0.01 and 200, so the division below never meets zero.
    const double v = std::clamp(choice.percent, 1.0, 20000.0) / 100.0;
    bool clamped = false;
    for (CComponent* c : s.RawArray()) {
        CComponentData& h = c->header;
        h.fieldMode = static_cast<uint8_t>(choice.frameMode);
        SetSpeedTrimValue(*c, choice.trimValue);
        // The old span and media length are read as whole frames before any of these fields is
        // overwritten.
        const int64_t in = hx::tl::MsToFrame(h.timelineStart);
        const int64_t out = hx::tl::MsToFrame(h.timelineEnd);
        const int64_t len = hx::tl::MsToFrame(h.fileDuration);
        const int64_t dur = hx::tl::MsToFrame(h.mediaLength);
        h.speed = static_cast<float>(v);
        // For example, 101 media frames at 200 percent give floor(50.5 + 0.4999) = 50 frames on
        // the timeline.
        if (!choice.keepDuration) {
            // The media part stays; the timeline length follows the speed
            // (a half frame rounds down).
            h.timelineEnd = hx::tl::FrameToMs(static_cast<double>(in) +
                                              std::floor(static_cast<double>(dur) / v + 0.4999));
        } else {
            // Here the timeline span stays and the media part follows the speed: 100 timeline
            // frames at 150 percent need 150 media frames. If the file has only 120, the part is
            // cut to 120 and the operator is warned at the end.
            auto f = static_cast<int64_t>(std::floor(static_cast<double>(out - in) * v + 0.4999));
            if (f > len) {
                f = len;
                clamped = true;
            }
            // At least one frame is kept, so the media length cannot become zero.
            h.mediaLength = hx::tl::FrameToMs(static_cast<double>(std::max<int64_t>(f, 1)));
        }
    }
    int64_t extend = 0;
    // The check needs the new end times, so it follows the loop. A collision does not stop the
    // command; it is only remembered for the warning.
    const bool collision = m_Editor.CheckOverlaps(&s, &u, &extend, false) != 0;
    m_Editor.RetimeClipsForPaste(&s, &u, false);
    // The entry must come before WriteBackClips, because its snapshot is the working copy, which
    // would otherwise already hold the new speed.
    RecordUndo("Speed change");
    m_Editor.WriteBackClips(s);
    m_Editor.SetEditState(0);
    if (!HasProject()) return;
    PlayerTail(s);
    // PlayerTail has fetched the working copy again, so the selection is set on the fetched clips.
    m_Editor.ReselectClips(s);
    if (collision || clamped) Warn(hx::tl::kObjectCollision);
}

void LevelCommands::PlayerTail(CComponentList& l) {
    StoreTail(l, true);
    // The kernel hears of the clips only after StoreTail has stored them and reloaded it; the
    // pause comes last.
    m_Editor.NotifyKernelOfClips(&l);
    if (m_Editor.hooks.pauseKernel) m_Editor.hooks.pauseKernel();
}

void LevelCommands::ClipScale() {
    CComponent clicked;
    if (!Clicked(clicked)) return;
    CComponentList s;
    Collect(s);
    int scale = AutoScale(clicked), correction = ArCorrection(clicked);
    // The dialog opens with the clicked clip's settings, but the answer goes to all selected
    // clips.
    if (!prompts.askScale || !Ok(prompts.askScale(scale, correction)) || s.IsEmpty()) return;
    for (CComponent* c : s.RawArray()) {
        // Clamping comes before the narrowing cast; otherwise 256 would wrap to 0 and -1 to 255.
        AutoScale(*c) = static_cast<uint8_t>(std::clamp(scale, 0, 3));
        ArCorrection(*c) = static_cast<uint8_t>(std::clamp(correction, 0, 2));
    }
    // Without a project the changed copies are simply dropped.
    if (!HasProject()) return;
    RecordUndo("Clip Scale");
    PlayerTail(s);
}

void LevelCommands::Reverse() {
    CComponentList s;
    Collect(s);
    CComponent clicked;  // without a clicked clip: a clip that plays forward
    const bool found = Clicked(clicked);
    if (!found && s.IsEmpty()) return;
    int reversed = found ? clicked.header.reverse : 0;
    if (!prompts.askReverse || !Ok(prompts.askReverse(reversed)) || s.IsEmpty()) return;
    // Any nonzero answer is stored as 1.
    for (CComponent* c : s.RawArray()) c->header.reverse = reversed != 0 ? 1 : 0;
    if (!HasProject()) return;
    RecordUndo("Reverse change");
    PlayerTail(s);
}

void LevelCommands::PasteFixtureSettings() {
    CComponentList l;
    if (Collect(l) == 0 || FixtureSettingsClipboard().IsEmpty()) return;
    // The editor changes the copies in l; when it reports false, nothing is stored.
    if (!m_Editor.PasteFixtureSettings(&l, &FixtureSettingsClipboard())) return;
    StoreTail(l, false);
}

void LevelCommands::PasteSpecial() {
    CComponent q;
    q.CopyFrom(CopySourceClip());
    if (q.header.kind != kClipDmx) return;
    CComponentList l;
    if (Collect(l) == 0) return;
    int choice = 0;
    if (!prompts.askPasteSpecial || !Ok(prompts.askPasteSpecial(choice))) return;
    // Choices 0 to 6 paste channels of one type, or all of them, through the fixture settings
    // clipboard. Any other choice replaces the selected DMX clips, and 8 also keeps their
    // envelopes.
    if (choice >= 0 && choice <= 6) {
        // Emptied before the fixture check, so a source without fixtures leaves no older channels
        // behind to paste.
        FixtureSettingsClipboard().RemoveAll();
        hx::tl::FixtureSettingsSourceClip().CopyFrom(q);
        if (q.fixtures.GetSize() == 0) {
            Warn(kFixtureSettingsNotFound);
            return;
        }
        CKeyGroupList picked;
        {
            CLockGuard g(q.fixtures.m_Lock, 0);
            for (CFixture* f : q.fixtures.RawArray()) {
                if (!f || f->disabled) continue;
                for (CKeyGroup* k : f->keyGroups.RawArray()) {
                    if (!k || k->disabled || !ChannelOfChoice(k->Name(), choice)) continue;
                    auto* copy = new CKeyGroup();
                    copy->CopyFrom(*k);
                    picked.Add(copy);
                }
            }
        }
        RecordUndo("Paste Special");
        FixtureSettingsClipboard().CopyFrom(picked);
        // Reads the clipboard just filled and collects the selection anew; if no channel matched,
        // it returns without storing.
        PasteFixtureSettings();
        return;
    }
    // Replace: the copied clip takes each selected DMX clip's identity and place.
    CComponentList replaced;
    for (CComponent* r : l.RawArray()) {
        if (r->header.kind != kClipDmx) continue;
        auto* n = new CComponent();
        n->CopyFrom(q);
        CComponentData& h = n->header;
        // Clips are stored by object id, so keeping the old id makes the copy take the old clip's
        // place instead of becoming another clip.
        h.id = r->header.id;
        h.mediaIn = r->header.mediaIn;
        h.mediaLength = r->header.mediaLength;
        h.speed = r->header.speed;
        h.timelineStart = r->header.timelineStart;
        h.timelineEnd = r->header.timelineEnd;
        n->trackIndex = r->trackIndex;
        n->selection = r->selection;
        if (choice == 8) {
            // The replaced clip's envelopes stay where they were, on every
            // channel of the same settings.
            CLockGuard g(n->fixtures.m_Lock, 0);
            CLockGuard gr(r->fixtures.m_Lock, 0);
            // Each new channel is compared with every old one; if several have the same settings,
            // the last one's envelope stays. A null fixture yields an empty vector, so its loop
            // does nothing.
            for (CFixture* f : n->fixtures.RawArray())
                for (CKeyGroup* k : f ? f->keyGroups.RawArray() : std::vector<CKeyGroup*>{})
                    for (CFixture* rf : r->fixtures.RawArray())
                        for (CKeyGroup* rk :
                             rf ? rf->keyGroups.RawArray() : std::vector<CKeyGroup*>{})
                            if (k && rk && k->SameSettings(rk)) k->levels.CopyFrom(rk->levels);
        }
        replaced.Add(n);
    }
    // Reached when no DMX clip was selected; returning here avoids an undo entry for no change.
    if (replaced.IsEmpty()) return;
    RecordUndo("Replace Fixtures");
    StoreTail(replaced, false);
}

}  // namespace hx::lv
