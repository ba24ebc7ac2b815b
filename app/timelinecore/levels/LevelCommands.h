// The timeline view's commands on levels, fades, audio settings, DMX
// channels, presets, effect files and clip settings of the selected clips.
// They work through the view's clip editor: copies of the selected clips are
// changed, an undo entry is recorded, the copies go back to the project by
// object id and the working copy is fetched again. What they ask the
// operator (dialogs, file names, confirmations) comes through Prompts, so
// they run without windows (the program's dialogs are installed by
// hx::clipui::InstallLevelDialogs); InstallLevelCommands
// (app/timeline/LevelMenus.h) registers the commands and the level-drag
// notices on every CTimelineView. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/timelinecore/edit/ClipEditor.h"
#include "common/model/Component.h"

namespace hx::lv {

// Command ids.
enum : int {
    kCmdSetHandlesMute = 33447,
    kCmdSetHandlesDefault = 33027,
    kCmdSetAllHandlesFixed = 33366,
    kCmdClearAllHandles = 33025,
    kCmdDeleteAllHandles = 33365,
    kCmdSelectAllHandles = 32958,
    kCmdInvertHandles = 32961,
    kCmdDeleteSelectedHandles = 32959,
    kCmdHandleUp = 33309,
    kCmdHandleDown = 33310,
    kCmdSetHandlesValue = 32967,
    kCmdCopyHandleValue = 33024,
    kCmdPasteHandleValue = 33026,
    kCmdDmxFade = 33696,
    kCmdAudioFade = 33056,
    kCmdVideoFade = 33389,
    kCmdVideoFadeDefaults = 33391,
    kCmdAudioAutoFade = 33434,
    kCmdVideoFadeInOnly = 33454,
    kCmdVideoFadeOutOnly = 33455,
    kCmdAudioFadeInOnly = 33456,
    kCmdAudioFadeOutOnly = 33457,
    kCmdEndLevelMove = 32947,
    kCmdSpreadLevels = 33054,
    kCmdWaveformZoomNone = 33793,
    kCmdWaveformZoom5 = 33794,
    kCmdWaveformZoom10 = 33795,
    kCmdPasteClipGain = 33812,
    kCmdLinkLevelChannels = 33048,
    kCmdClipGain = 33624,
    kCmdEnableDisable = 33515,
    kCmdAudioPanning = 33325,
    kCmdAudioRouting = 33706,
    kCmdRefreshWaveform = 33719,
    kCmdDmxBaseChannels = 32966,
    kCmdGroupDmxChannel = 33791,
    kCmdFixtureSettings = 33720,
    kCmdChangeMainLevels = 33751,
    kCmdUpdateMainToFixture = 33756,
    kCmdWriteDmxPreset = 32964,
    kCmdExportEfx = 33004,
    kCmdSaveMacroEffects = 33439,
    kCmdImportEfx = 33005,
    kCmdLoadMacroEffects = 33437,
    kCmdAppendMacroEffects = 33441,
    kCmdNoEffects = 33103,
    kCmdSetClipDescription = 33844,
    kCmdClipSpeed = 33036,
    kCmdClipScale = 33185,
    kCmdReverse = 33038,
    kCmdPasteSpecial = 33757,
    kCmdPasteFixtureSettings = 33752,
    kCmdChangeLinearValue = 33371,
    kCmdChangeNearPoint = 33372,
    kCmdChangeNextPoint = 33380,
    kCmdChangePrevPoint = 33381,
    kCmdGoNextPoint = 33379,
    kCmdGoPrevPoint = 33378,
    kCmdSelectSameDescriptionInMarks = 33742,
    kCmdSelectSameFixtureFileInMarks = 33743,
    kCmdSelectSameChannelsInMarks = 33744,
    kCmdSelectSameChannels = 33745,
    kCmdSelectSameFixtureFile = 33746,
    kCmdSelectSameDescription = 33747,
};

// What the same-attribute selection compares.
enum class SameAttribute { Description, FixtureFile, Channels };

// Texts the commands show ("Object Collision" is hx::tl::kObjectCollision).
inline constexpr const char* kInvalidSelection = "Invalid Selection!";
inline constexpr const char* kFixtureSettingsNotFound = "Fixture Settings Not Found!";

// The lengths of a fade (whole milliseconds).
struct FadeChoice {
    int mode = 0;  // 0 audio, 1 DMX, 2 video
    int64_t inMs = 1000;
    int64_t outMs = 1000;
};

// The routing dialog's table.
struct RoutingChoice {
    int routing[16];  // output channel 0..15 per input channel, -1 none
    int inputs = 0;  // rows shown (1 means a mono clip)
    int outputs = 2;
};

struct PanChoice {
    int mute = 0;
    float pan = 50.0f;
};

// A file the operator chose in a save or open dialog.
struct FileChoice {
    std::string title;
    std::string filter;  // description
    std::string initialName;  // "*.Efx"
    std::string folder;
    std::string path;  // the answer
};

// The main level dialog's session: the dialog calls apply(percent) with
// every new slider position while it is open.
struct MainLevelSession {
    std::function<void(double percent)> apply;
};

struct Prompts {
    // Each returns IDOK (1) or another value for Cancel.
    std::function<int(float& value)> askValue;
    std::function<int(std::string& text)> askChannels;
    std::function<int(FadeChoice&)> askFade;
    // The stored default lengths, without showing the dialog.
    std::function<FadeChoice(int mode)> fadeDefaults;
    std::function<int(int& link)> askLevelLink;  // 0 unlink, 1 link
    std::function<int(float& gain)> askGain;
    std::function<int(int& disabled)> askEnable;
    std::function<int(PanChoice&)> askPanning;
    std::function<int(RoutingChoice&)> askRouting;
    std::function<int(MainLevelSession&)> runMainLevels;
    // The fixture editor on the clip; it may change the project meanwhile.
    std::function<int(CComponent& clip)> runFixtureEditor;
    std::function<int(std::string& text)> askDescription;
    // Scale mode 0..3 and aspect-ratio correction 0..2.
    std::function<int(int& scale, int& correction)> askScale;
    std::function<int(int& reversed)> askReverse;
    std::function<int(int& choice)> askPasteSpecial;
    std::function<int(FileChoice&)> askSaveFile;
    std::function<int(FileChoice&)> askOpenFile;
    // Asked before a file is replaced: true to go on.
    std::function<bool(const std::string& path)> confirmReplace;
    // The warning box over the main window.
    std::function<void(const std::string& text)> warn;
    // Drop the cached waveform of a media file and its files.
    std::function<void(const std::string& path)> removeWaveform;
    // The project's main output mode's audio channel count.
    std::function<int()> outputChannels;
};

// The clip the level view is dragging (copied by its view).
CComponent& EditedClipCopy();
// The last copied clip (the timeline's Copy fills it).
CComponent& CopySourceClip();
// Channels (with their envelopes) that Paste Fixture Settings pastes.
CKeyGroupList& FixtureSettingsClipboard();
// The clip last exported to or imported from an effect file.
CComponent& EffectFileClip();
// The clip last saved or loaded as a macro effect file.
CComponent& MacroEffectClip();
// Set by Select All Handles and Paste Handle Value: the audio view keeps its
// handle selection on the next click.
int& KeepLevelSelection();
// The DMX clip (object id, 0 none) and the value the point commands use:
// a step for the change commands, the level itself for the near point.
ObjectId& DmxLevelTargetClip();
int& DmxLevelTargetValue();
float& CopiedHandleValue();

// A typed gain in dB as an audio clip's level: -46 dB and below is 0 (mute),
// 0 dB is 80, +11 dB and above is 100.
float AudioLevelOfDecibels(float db);

// The channel text "1,11,21" parsed into a clip: channels 1..512, the first
// the base, at most 40 further ones; a text without a valid number keeps the
// base and clears the group; an empty text changes nothing.
void ParseDmxChannels(CComponent& clip, const std::string& text);
std::string DmxChannelText(const CComponent& clip);

// Scales the main level envelope of every DMX clip of work, rebuilt from
// saved, by (1 + percent / 100), within each list's bounds. True when a
// level point changed.
bool ScaleMainLevels(CComponentList& work, CComponentList& saved, double percent);

// The path an effect file export writes: the chosen path cut at the last
// '.' of its file name (not of a folder name) with ext appended.
std::string WithExtension(const std::string& path, const char* ext);

// Writes one clip record as the whole file (an existing file is replaced,
// never left with an old tail). 0 or -1.
int WriteClipFile(const std::string& path, CComponent& clip);
// Reads the first clip record of a file; -1 on a file that is missing,
// damaged, or announces more than it holds.
int ReadClipFile(const std::string& path, CComponent& clip);

class LevelCommands {
public:
    explicit LevelCommands(hx::tl::ClipEditor& editor) : m_Editor(editor) {}

    Prompts prompts;

    // Runs the command; false for an id this class does not handle.
    bool Handle(int id);

    // ---- level handles
    void SetHandlesMute();
    void SetHandlesDefault();
    void SetAllHandlesFixed();
    void ClearAllHandles();
    void SelectAllHandles();
    void InvertHandles();
    void DeleteSelectedHandles();
    void NudgeHandles(float step);
    void SetHandlesValue();
    void CopyHandleValue();
    void PasteHandleValue();

    // ---- fades
    void DmxFade();
    void AudioFade();
    void VideoFade(bool ask);
    void AudioAutoFade();
    void AudioFadeOnly(bool in);
    void VideoFadeOnly(bool in);
    void EndLevelMove();
    void SpreadLevelsToLinkedAudio();

    // ---- audio
    void SetWaveformZoom(int zoom);
    void PasteClipGain();
    void LinkLevelChannels();
    void ClipGainCommand();
    void EnableDisable();
    void AudioPanning();
    void AudioRouting();
    void RefreshSelectedWaveform();

    // ---- DMX
    void DmxBaseChannels();
    void GroupDmxChannel();
    void FixtureSettings();
    void ChangeMainLevels();
    void UpdateMainToFixture();

    // ---- files and effects
    void WriteDmxPreset();
    void ExportEfx();
    void SaveMacroEffects();
    void ImportEfx();
    void LoadMacroEffects();
    void NoEffects();

    // ---- clip settings
    void SetClipDescription();
    void ClipSpeed();
    void ClipScale();
    void Reverse();
    void PasteSpecial();
    void PasteFixtureSettings();
    // Selects every DMX clip whose attribute equals the clicked clip's (in
    // the mark range: lying in it, spanning it or more than half in it);
    // the selection stays when only the clicked clip matches.
    void SelectSame(SameAttribute what, bool inMarks);

    // ---- DMX level points at the play position (the target clip's own list)
    enum class PointChange { Linear, Near, Next, Prev };
    void ChangeTargetPoint(PointChange how);
    void GoToTargetPoint(bool next);

    // The lists the main level dialog works on.
    CComponentList mainLevelWork, mainLevelSaved;

private:
    // Selected clips (copies) into l; their number.
    int Collect(CComponentList& l);
    bool Clicked(CComponent& out);
    void RecordUndo(const char* name);
    // Store, fetch, reload, VU, write back, repaint.
    void StoreTail(CComponentList& l, bool vu = true);
    // StoreTail, then the player binds the changed clips again and pauses.
    void PlayerTail(CComponentList& l);
    void Reload(bool vu);
    bool HasProject() const { return m_Editor.Project() != nullptr; }
    int Ok(int result) const { return result == 1; }
    void Warn(const std::string& text);
    void Repaint();
    void ApplyFade(const FadeChoice& f, int kind);
    void ExportEffectFile(bool macro);
    // The target clip made the clicked one, copied into c, with the media
    // time of the play position; false when there is nothing to work on.
    bool TargetAtPlayPosition(CComponent& c, int64_t* t, bool record);

    hx::tl::ClipEditor& m_Editor;
};

}  // namespace hx::lv
