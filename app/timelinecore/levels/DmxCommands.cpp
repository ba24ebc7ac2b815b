// DMX addressing and fixtures of the selected clips: base and group
// channels, the fixture editor, and the live main level scaling.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "app/model/Project.h"
#include "app/timelinecore/levels/LevelCommands.h"

namespace hx::lv {

// Addresses the selected clips' DMX channels, runs the fixture editor on the clicked clip and
// scales main levels while a dialog is open. Typed channel text reaches a clip through
// ParseDmxChannels, where empty text changes nothing. The scaling session shares two member lists:
// mainLevelSaved keeps the levels as collected, and mainLevelWork is rebuilt from it at each
// change. When the session ends, one of the two is stored as the result.
void ParseDmxChannels(CComponent& clip, const std::string& text) {
    if (text.empty()) return;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    clip.ParseDmxChannels(buf.data());
}

std::string DmxChannelText(const CComponent& clip) {
    char out[400];
    clip.DmxChannelText(out, sizeof out, 0);
    return out;
}

bool ScaleMainLevels(CComponentList& work, CComponentList& saved, double percent) {
    // Starting again from the saved levels keeps percentages from adding up: +50 followed by +20
    // gives 1.2 times the saved level, not 1.8.
    work.CopyFrom(saved);
    bool changed = false;
    // The percentage is relative: 0 keeps the levels, 50 multiplies by 1.5 and -100 gives 0.
    const double factor = percent / 100.0 + 1.0;
    for (CComponent* c : work.RawArray()) {
        if (!c || c->header.kind != kClipDmx) continue;
        float mx = 255.0f, mn = 0.0f;
        CLevelPointList* l = c->GetMainLevelList(&mx, &mn, false);
        if (!l) continue;
        // A list that reports an empty or reversed range is held to 0..255, since clamp needs its
        // lower bound not above the upper one.
        if (mx <= mn) mx = 255.0f, mn = 0.0f;
        CLockGuard g(l->m_LockB, 0);
        for (CLevelPoint* p : l->RawArray()) {
            if (!p) continue;
            // With the range 0..255, a level of 200 at +50 percent comes to 300 and is held at
            // 255.
            p->level = std::clamp(static_cast<float>(factor * p->level), mn, mx);
            changed = true;
        }
    }
    return changed;
}

void LevelCommands::DmxBaseChannels() {
    CComponentList l;
    if (Collect(l) == 0) return;
    // The prompt starts with the first clip's channels, unless a clip has selection state 2; the
    // last such clip then supplies the text.
    std::string text = DmxChannelText(*l.GetAt(0));
    for (int i = 1; i < l.GetSize(); ++i)
        if (l.GetAt(i)->selection == 2) text = DmxChannelText(*l.GetAt(i));
    if (!prompts.askChannels || !Ok(prompts.askChannels(text))) return;
    RecordUndo("Set DMX Channel");
    for (CComponent* c : l.RawArray()) ParseDmxChannels(*c, text);
    StoreTail(l);
}

void LevelCommands::GroupDmxChannel() {
    CComponentList l;
    if (Collect(l) == 0) return;
    int topTrack = INT_MAX, lowest = INT_MAX;
    for (CComponent* c : l.RawArray()) {
        topTrack = std::min(topTrack, +c->trackIndex);
        lowest = std::min(lowest, +c->header.dmxBaseChannel);
    }
    std::string text = std::to_string(lowest + 1);
    if (!prompts.askChannels || !Ok(prompts.askChannels(text))) return;
    // Channels run 1..512: zero-based 0..511, whatever was typed.
    const long typed = std::strtol(text.c_str(), nullptr, 10);
    // Text that is no number parses as 0 and ends at base 0; typing 600 ends at 511.
    const int base = static_cast<int>(std::clamp<long>(typed - 1, 0, kDmxUniverseSize - 1));
    RecordUndo("Set Group DMX Channels");
    // Clips keep their track distance from the topmost selected one. Typing 10 gives base 9, so a
    // clip two tracks further down gets 11. Clips on one track share a channel, and none goes
    // beyond 511.
    for (CComponent* c : l.RawArray())
        c->header.dmxBaseChannel =
            std::min(base + (c->trackIndex - topTrack), kDmxUniverseSize - 1);
    StoreTail(l);
}

void LevelCommands::FixtureSettings() {
    CComponent clicked;
    if (!Clicked(clicked) || clicked.header.kind != kClipDmx) return;
    // Without fixtures there is nothing for the editor to show, so the command turns into the
    // channel prompt.
    if (clicked.fixtures.GetSize() == 0) {
        DmxBaseChannels();
        return;
    }
    CComponent edited, before;
    // The editor works on one copy while the other keeps the clip as it was for a cancel.
    edited.CopyFrom(clicked);
    before.CopyFrom(clicked);
    const int result = prompts.runFixtureEditor ? prompts.runFixtureEditor(edited) : 0;
    CProject* p = m_Editor.Project();
    if (Ok(result)) {
        RecordUndo("Fixture Change");
        if (p) p->StoreClip(&edited);
    } else if (p) {
        // Whatever the editor changed while it was open goes back.
        p->StoreClip(&before);
    }
    m_Editor.Refetch();
    Reload(true);
    // After a cancel the kernel also gets the earlier clip, in case it was sent changes during
    // editing.
    if (!Ok(result)) {
        CComponentList one;
        auto* c = new CComponent();
        c->CopyFrom(before);
        one.Add(c);
        m_Editor.NotifyKernelOfClips(&one);
    }
    Repaint();
}

void LevelCommands::ChangeMainLevels() {
    mainLevelWork.RemoveAll();
    mainLevelSaved.RemoveAll();
    CComponentList l;
    if (Collect(l) == 0) {
        Warn(kFixtureSettingsNotFound);
        return;
    }
    // The undo step has to precede the dialog, because the session stores its changes in the
    // project while it runs.
    RecordUndo("Main Levels Change");
    mainLevelWork.CopyFrom(l);
    mainLevelSaved.CopyFrom(l);
    MainLevelSession session;
    session.apply = [this](double percent) {
        if (ScaleMainLevels(mainLevelWork, mainLevelSaved, percent)) UpdateMainToFixture();
    };
    const int result = prompts.runMainLevels ? prompts.runMainLevels(session) : 0;
    // A cancel stores the saved levels, which replaces what the live updates had put into the
    // project.
    CComponentList& chosen = Ok(result) ? mainLevelWork : mainLevelSaved;
    if (CProject* p = m_Editor.Project()) {
        p->StoreClips(&chosen, false);
        m_Editor.Refetch();
    }
    Reload(false);
    m_Editor.WriteBackClips(chosen);
    Repaint();
}

void LevelCommands::UpdateMainToFixture() {
    CProject* p = m_Editor.Project();
    if (!p) return;
    // The project takes the scaled clips first; the refetch and reload after it then pick up the
    // new levels.
    p->StoreClips(&mainLevelWork, false);
    m_Editor.Refetch();
    Reload(false);
    m_Editor.WriteBackClips(mainLevelWork);
    // The live change shows in the view while the dialog is still open.
    Repaint();
}

}  // namespace hx::lv
