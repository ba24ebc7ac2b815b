// The repository browser's clip commands that do not need a window: the
// clipboard layout, the drag filters and drop order, the description and DMX
// channel texts, handing a clip's file to the desktop, the search, the clip
// use listing, the manual control filter and the scene-marker file name.
// RepositoryCommandsUi wires them to the browser's command ids.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/repository/RepositoryState.h"
#include "common/core/ObjectId.h"

class CComponent;
class CComponentList;
class CTimelineList;

namespace hx::repo {

// Copy: the clips end to end in list order from 0, each edge on a whole
// frame of the current rate.
void LayOutEndToEnd(CComponentList* clips);

// Shift-drag keeps the picture of each clip with both picture and sound
// (kind video), Ctrl-drag its sound (kind audio); every other clip is dropped.
void KeepPictureOfAvClips(CComponentList* clips);
void KeepSoundOfAvClips(CComponentList* clips);

// A drag inside the browser released on the clip target: the moved clips
// leave their places and go, in their order and with their ids, before the
// target (after it with after), or to the end when the target was one of
// them. 0, or -1 when nothing moved.
int MoveClipsToDrop(CComponentList* clips, const std::vector<ObjectId>& moved, ObjectId target,
                    bool after);

// Field limits of the texts the browser's dialogs write.
inline constexpr size_t kDescriptionChars = 127;  // the clip name field, terminated
inline constexpr size_t kDmxTextChars = 239;  // the channel text work buffer, terminated
// text cut to at most n bytes without splitting a UTF-8 character.
std::string CutToField(const std::string& text, size_t n);
// "Set Clip Description": every clip's name := the text, cut to its field.
void SetClipDescription(CComponentList* clips, const std::string& text);
// "Set DMX Base Channel": parses the text (cut to its buffer) into every clip.
void ApplyDmxChannelText(CComponentList* clips, const std::string& text);

// What the desktop may be handed: an existing regular file that is not
// executable (a program is never started this way). False with *why otherwise.
bool IsDesktopSafeFile(const std::string& path, std::string* why);
// "Open with external App" and "Find Target" for a clip; nothing for an
// effect layer (kind 13). False with *error when nothing was handed on.
using DesktopOpener = std::function<bool(const std::string& path, std::string* error)>;
bool OpenClipWithDesktop(const CComponent& clip, std::string* error,
                         const DesktopOpener& open = {});
bool ShowClipInFileManager(const CComponent& clip, std::string* error,
                           const DesktopOpener& show = {});

// The search over the clips in display order: a clip matches when its name
// (its first 127 characters) contains text, both upper-cased; text is
// upper-cased in place. FindMatch forwards takes the first match after
// current, backwards the last one before it; no wrap. The index found or
// -1; status gets the match count and the found match's place.
int FindMatch(CComponentList* clips, int current, std::string& text, bool backwards,
              CComponent* out, RepositorySearchState& status);
// Every match appended to out; the number, -1 when there are no clips.
int FindAllMatches(CComponentList* clips, std::string& text, CComponentList* out,
                   RepositorySearchState& status);

// "Copy to Repository" of timeline clips: a copy with a new id of every clip
// that leads its media (a partner of a synced pair is skipped unless it was
// unsynced), placed at 0 and as long as its trimmed length. The number added.
int ClipsForRepository(CComponentList* timelineClips, CComponentList* out);

// "Show Clip Use...": where mediaPath is used on the timelines, per timeline
// sorted by start, ending " TOT FOUND :%03d".
std::string ClipUseText(CTimelineList* timelines, const std::string& mediaPath);

// Manual control filtered to one group of channels: keeps the fixtures that
// have a channel matching the command's rule. The number kept (the clip is
// unchanged when 0); every fixture is kept for "All Channels" (33766).
int FilterFixturesForCommand(CComponent* clip, int commandId);

// The scene-marker file of a media file: its name with the extension
// replaced by ".Mrk" in the same folder. Empty when no such name differs
// from the media file (no extension is added to a name without one).
std::string SceneMarkerPath(const std::string& mediaPath);

// What the operator set in "Sequence Settings" for an imported image
// sequence: texts as typed, the Format combo's index.
struct SequenceSettings {
    std::string tape, tapeTimecodeIn, frames, aspectX, aspectY;
    int format = 0;
};
// The frame rate of a Format entry (0..10); 0 for an index outside the list.
double SequenceFormatRate(int format);
// Applies the settings to the clip an image sequence was imported as: the
// format's frame rate and field order (the two interlaced entries first),
// its length from the frame count when the count is a number from 1 to
// sequenceFrames (the frames the sequence has; else that many), the aspect when both sides are 1..255, the tape
// timecode as the media timecode and the tape text as the reel name (cut to
// its field). Values that do not read are left as the import found them.
void ApplySequenceSettings(CComponent& clip, const SequenceSettings& settings, long sequenceFrames);

}  // namespace hx::repo
