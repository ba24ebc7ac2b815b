// Command identifiers. Windows talk to each other with integer commands; the
// internal ones carry the names of the hidden command menu, so logs and tests
// can name them. A name may belong to several ids (each window group has its
// own "STARTMOVE") and, rarely, an id to several names.
#pragma once

#include <string_view>
#include <vector>

namespace hx::cmd {

// Internal commands of the hidden command menu. Where a name repeats, the
// later id gets a suffix naming its group.
inline constexpr int DBLIST = 32771;
inline constexpr int ZoomChange = 32819;
inline constexpr int OPENRECENT = 32835;
inline constexpr int ChangeDuration = 32837;
inline constexpr int MarkChange = 32840;
inline constexpr int UpdateCursor = 32841;
// These six ids run start, end, update, and in each pair In is one below Out: 32843 and 32844,
// 32845 and 32846, 32847 and 32848.
inline constexpr int StartSetIn = 32843;
inline constexpr int StartSetOut = 32844;
inline constexpr int EndSetIn = 32845;
inline constexpr int EndSetOut = 32846;
inline constexpr int UpdateSetIn = 32847;
inline constexpr int UpdateSetOut = 32848;
// Numbered start, end, update, whereas STARTMOVE below runs start, update, end. An offset from the
// first id therefore means different things in the two groups.
inline constexpr int StartMove = 32849;
inline constexpr int EndMove = 32850;
inline constexpr int UpdateMove = 32851;
// Here update comes before end, again unlike StartMove. Use the names, not first id plus one or
// two.
inline constexpr int StartMultiSel = 32858;
inline constexpr int UpdateMultiSel = 32859;
inline constexpr int EndMultiSel = 32860;
// The suffix is needed because a C++ namespace cannot define StartMultiSel twice; the plain name
// is taken by 32858.
inline constexpr int StartMultiSel_REPOSITORY = 32874;
inline constexpr int UnselectSingle = 32877;
inline constexpr int UnselectAll = 32878;
inline constexpr int PASTEFROMREP = 32879;
inline constexpr int StartResizeTrack = 32890;
inline constexpr int EndResizeTrack = 32891;
inline constexpr int MoveResizeTrack = 32892;
inline constexpr int UpdateScissor = 32934;
inline constexpr int EndScissor = 32935;
inline constexpr int UpdateMoveGroup = 32936;
inline constexpr int EndMoveGroup = 32937;
inline constexpr int UpdateStartMove = 32942;
inline constexpr int ADDPOINT = 32943;
inline constexpr int REMOVEPOINT = 32944;
// Differs from StartMove (32849) only in letter case. Both are plain ints, so the compiler accepts
// either one, and a handler registered for one does not receive the other.
inline constexpr int STARTMOVE = 32945;
inline constexpr int UPDATEMOVE = 32946;
inline constexpr int ENDMOVE = 32947;
inline constexpr int STARTADDPOINT = 32951;
inline constexpr int STARTREMOVEPOINT = 32952;
inline constexpr int UpdateTimeline = 32968;
inline constexpr int UpdateParentSelection = 32989;
inline constexpr int UpdateMainEditEffect = 33006;
inline constexpr int EffectCurLevelChange = 33011;
inline constexpr int EffectKeyChange = 33012;
inline constexpr int EffectSelectChange = 33013;
inline constexpr int EffectChange = 33015;
inline constexpr int EffectMainSelChange = 33017;
inline constexpr int UpdateFromTrimClip = 33028;
// The six Var ids keep the order of StartSetIn to UpdateSetOut, each 186 higher: 32843 + 186 =
// 33029, and 32848 + 186 = 33034.
inline constexpr int StartSetVarIn = 33029;
inline constexpr int StartSetVarOut = 33030;
inline constexpr int EndSetVarIn = 33031;
inline constexpr int EndSetVarOut = 33032;
inline constexpr int UpdateSetVarIn = 33033;
inline constexpr int UpdateSetVarOut = 33034;
// Next is the lower number here, as with GOTONEXT and FoundNext, but GO_PREV_POINT is below
// GO_NEXT_POINT. The direction cannot be worked out from the numeric order.
inline constexpr int FrameNext = 33043;
inline constexpr int FramePrev = 33044;
inline constexpr int UPDATE_LINK_TRK = 33054;
inline constexpr int GoPagePrev = 33062;
inline constexpr int FocusToTimeline = 33077;
inline constexpr int INITIAL_CURSOR_POS = 33165;
inline constexpr int START_EXPORT_TOFILE = 33180;
inline constexpr int END_EXPORT_TOFILE = 33181;
inline constexpr int StartTitler = 33184;
inline constexpr int RESTART_PREVIEW = 33209;
inline constexpr int UpdateTimelineList = 33211;
inline constexpr int UpdateRepositoryList = 33213;
inline constexpr int AUTOSAVE = 33215;
inline constexpr int AUTOSAVE_TIMER = 33217;
inline constexpr int MoveClipNextFrame = 33219;
inline constexpr int MoveClipPrevFrame = 33220;
inline constexpr int DISABLE_OVR_KEEPER = 33224;
inline constexpr int ENABLE_OVR_KEEPER = 33226;
inline constexpr int SetRuleMarker = 33239;
// 33257 and 33258 are adjacent, but 33259 has no constant in this list, so a range up to
// REMOVEPOINT_MARKER would take in an unnamed id.
inline constexpr int STARTMOVE_MARKER = 33257;
inline constexpr int UPDATEMOVE_MARKER = 33258;
inline constexpr int REMOVEPOINT_MARKER = 33260;
inline constexpr int GOTONEXT = 33264;
inline constexpr int GOTOPREV = 33265;
// Consecutive in the order start, update, end, like STARTMOVE to ENDMOVE, so a range from
// RLSTARTMOVE to RLENDMOVE covers exactly these three.
inline constexpr int RLSTARTMOVE = 33275;
inline constexpr int RLUPDATEMOVE = 33276;
inline constexpr int RLENDMOVE = 33277;
inline constexpr int KeyEditorForceUpdate = 33281;
inline constexpr int CopyToRepository = 33284;
// The GLOBAL ids form two blocks, 33290 to 33291 and 33298 to 33303. One range over both would
// also catch the six numbers between them.
inline constexpr int GLOBAL_DEL_LEVEL = 33290;
inline constexpr int GLOBAL_ADD_LEVEL = 33291;
inline constexpr int GLOBAL_DEL_ALL_LEV = 33298;
inline constexpr int GLOBAL_CUT_LEVEL = 33299;
inline constexpr int GLOBAL_COPY_LEV = 33300;
inline constexpr int GLOBAL_PASTE_LEV = 33301;
inline constexpr int GLOBAL_UNDO_LEV = 33302;
inline constexpr int GLOBAL_REDO_ALL_LEV = 33303;
inline constexpr int REPOSITORY_START_MOVE_BEGIN = 33323;
inline constexpr int SetMarkIn = 33352;
inline constexpr int SetMarkOut = 33353;
inline constexpr int CHANGE_LINEAR_VALUE = 33371;
inline constexpr int CHANGE_NEAR_POINT = 33372;
// The pairs are mirrored: previous then next for GO, next then previous for CHANGE. Adding 2 to
// GO_PREV_POINT gives CHANGE_NEXT_POINT, not CHANGE_PREV_POINT.
inline constexpr int GO_PREV_POINT = 33378;
inline constexpr int GO_NEXT_POINT = 33379;
inline constexpr int CHANGE_NEXT_POINT = 33380;
inline constexpr int CHANGE_PREV_POINT = 33381;
inline constexpr int UpdateTimeBand = 33392;
inline constexpr int EffectForceReload = 33395;
inline constexpr int EffectTabSelChange = 33402;
inline constexpr int ClipVolumeChanged = 33411;
// The four HighLightSet ids are not adjacent. A range from 33421 to 33430 holds ten numbers, six
// of them outside this group, so register them singly.
inline constexpr int StartHighLightSet = 33421;
inline constexpr int EndHighLightSet = 33423;
inline constexpr int UpdateHighLightSet = 33427;
inline constexpr int ClearHighLightSet = 33430;
// In is one below Out, and each audio id is its video counterpart plus 2: 33454 + 2 = 33456 and
// 33455 + 2 = 33457.
inline constexpr int VideoFadeInOnly = 33454;
inline constexpr int VideoFadeOutOnly = 33455;
inline constexpr int AudioFadeInOnly = 33456;
inline constexpr int AudioFadeOutOnly = 33457;
inline constexpr int EndRepMove = 33468;
inline constexpr int UPDATE_RELATIVE_TC = 33471;
inline constexpr int OpenPrintToTape = 33481;
inline constexpr int PlayToNextMark = 33507;
inline constexpr int CenterTimelineCursor = 33544;
inline constexpr int TrimInonPlayhead = 33548;
inline constexpr int TrimOutonPlayhead = 33549;
inline constexpr int EndColResize = 33555;
inline constexpr int EDITPOINT = 33606;
inline constexpr int CopyFromRepository = 33610;
inline constexpr int MULTICAM_RELOAD_PRJ = 33644;
inline constexpr int EXPORT_VIRT_KEY = 33678;
inline constexpr int Restart_DMX = 33700;
inline constexpr int FoundNext = 33702;
inline constexpr int FoundPrev = 33703;
inline constexpr int UpdateSearchwin = 33704;
inline constexpr int FoundAll = 33705;
inline constexpr int DmxAddBaseFixture = 33711;
inline constexpr int UpdateMainFixtureEffect = 33724;
inline constexpr int UPDATE_MAIN_TO_FIXTURE = 33756;
inline constexpr int FIX_MANUAL_CONTROL = 33775;
inline constexpr int ChangeMainControllerVol = 33781;
inline constexpr int ID_TIM_FOUND_ALL = 33782;
inline constexpr int IMPORT_DMX = 33784;
inline constexpr int SWOWBACKUPTIME = 33788;
// The nine ids are consecutive, so number n is GOTOMARK1 + n - 1. For n = 9 that is 33797 + 8 =
// 33805. Keep them unbroken if a range handler or such arithmetic relies on them.
inline constexpr int GOTOMARK1 = 33797;
inline constexpr int GOTOMARK2 = 33798;
inline constexpr int GOTOMARK3 = 33799;
inline constexpr int GOTOMARK4 = 33800;
inline constexpr int GOTOMARK5 = 33801;
inline constexpr int GOTOMARK6 = 33802;
inline constexpr int GOTOMARK7 = 33803;
inline constexpr int GOTOMARK8 = 33804;
inline constexpr int GOTOMARK9 = 33805;
inline constexpr int GOTO_TIMELINE = 33833;
inline constexpr int ChangeMainVolumes = 33835;
inline constexpr int ID_ZOOM_SETVAL = 33837;
inline constexpr int AppendByFilename = 33841;

// Commands of the main menu and of the class-library range that the shell
// and the kit refer to by number.
inline constexpr int ID_CANCEL_KEY = 32768;  // Esc in the accelerator table
// 32810 falls between DBLIST and ZoomChange of the list above, so the two lists overlap in number.
// Check both before choosing a new id, because two constants with equal values compile without
// complaint.
inline constexpr int PREFERENCES = 32810;
inline constexpr int LANG_ENGLISH = 33850;
inline constexpr int LANG_ITALIAN = 33851;
// Every id in this header is above 32767 and needs more than a signed 16-bit integer: 57600 stored
// in one would read back as -7936.
inline constexpr int FILE_NEW = 57600;
inline constexpr int FILE_OPEN = 57601;
inline constexpr int FILE_CLOSE = 57602;
inline constexpr int FILE_SAVE = 57603;
// Both ends belong to the range, which makes 57631 - 57616 + 1 = 16 ids. Subtracting MRU_FIRST
// from an id gives an index from 0 to 15, and the pair fits onCommandRange as it stands.
inline constexpr int MRU_FIRST = 57616;
inline constexpr int MRU_LAST = 57631;
// The EDIT ids have gaps at 57636 and from 57638 to 57641, so they do not form a clean range.
inline constexpr int EDIT_COPY = 57634;
inline constexpr int EDIT_CUT = 57635;
inline constexpr int EDIT_PASTE = 57637;
inline constexpr int EDIT_SELECT_ALL = 57642;
inline constexpr int EDIT_UNDO = 57643;
inline constexpr int EDIT_REDO = 57644;
inline constexpr int APP_ABOUT = 57664;
inline constexpr int APP_EXIT = 57665;
inline constexpr int CONTEXT_HELP = 57669;
inline constexpr int HELP = 57670;
inline constexpr int NEXT_PANE = 57680;
// Window menu: bring a closed document frame back where the preset has it.
inline constexpr int SHOW_TIMELINE_FRAME = 34101;
// Lies above the hidden-menu ids and below FILE_NEW, so it collides with neither list.
inline constexpr int SHOW_REPOSITORY_FRAME = 34102;

}  // namespace hx::cmd

namespace hx {

// One pairing of id and name, so a name shared by several ids needs several rows. The text is not
// copied: name must point to storage that outlives the row, such as a literal.
struct CommandName {
    int id;
    const char* name;
};

// Every entry of the hidden command menu, sorted by id.
const std::vector<CommandName>& commandNames();
// First name of an id, empty when the id has none.
std::string_view commandName(int id);
// Every id carrying the name (exact, case-sensitive: "StartMove" and
// "STARTMOVE" are different commands). Sorted ascending.
std::vector<int> commandIdsByName(std::string_view name);

}  // namespace hx
