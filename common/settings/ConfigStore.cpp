#include "common/settings/ConfigStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/SettingsStore.h"

// Defined ahead of g_known in this file, so its constructor runs before that map is constructed.
// The constructor must therefore keep to SetDefaults and plain clearing; a ReadRegistry or
// WriteRegistry call from it would use a map that does not exist yet.
alignas(8) ConfigStore g_ConfigStore;

namespace {

// A new section needs a case in sectionName and an entry in kSections as well. Both registry
// methods loop over kSections, so fields of a section left out of it would be neither read nor
// written.
enum class Section { Program, Player, Timeline, Dmx, Repository, Email, Advance };
// The kind fixes how many bytes the registry methods move: 4 for Int32, 1 for Int8, and up to the
// field's size for Text. Both integer kinds are stored as a DWORD, so an Int8 is widened on the
// way out and narrowed on the way in.
enum class FieldKind { Int32, Int8, Text };

// One row of kFields. The offset also serves as the field's identity in the sets of unknown and
// changed fields, so two rows must not share one.
struct Field {
    Section section;
    const char* name;
    // Must agree with the member's real width: the registry methods copy by kind, while sameField
    // and copyField use size. An Int32 row on a one-byte member would overwrite the three bytes
    // after it.
    FieldKind kind;
    size_t offset;
    // For a Text field this is the capacity of the array with its closing NUL, so a 260-byte field
    // holds at most 259 bytes of text.
    size_t size;
};

const char* sectionName(Section s) {
    switch (s) {
    case Section::Program: return "Program";
    case Section::Player: return "Player";
    case Section::Timeline: return "Timeline";
    case Section::Dmx: return "Dmx";
    case Section::Repository: return "Repository";
    case Section::Email: return "Email";
    case Section::Advance: return "Advance";
    }
    return "";
}

constexpr Section kSections[] = {Section::Program, Section::Player,     Section::Timeline,
                                 Section::Dmx,     Section::Repository, Section::Email,
                                 Section::Advance};

// Every registry value of the record: its section, value name and place.
const Field kFields[] = {
    {Section::Program, "iSaveBeforeMovie", FieldKind::Int32, offsetof(MainConfig, iSaveBeforeMovie),
     sizeof(MainConfig::iSaveBeforeMovie)},
    {Section::Program, "iAutoExTrimWinOnMovieOut", FieldKind::Int32,
     offsetof(MainConfig, iAutoExTrimWinOnMovieOut), sizeof(MainConfig::iAutoExTrimWinOnMovieOut)},
    {Section::Program, "sHvxEncoderPath", FieldKind::Text, offsetof(MainConfig, sHvxEncoderPath),
     sizeof(MainConfig::sHvxEncoderPath)},
    {Section::Program, "sHvxConverterPath", FieldKind::Text,
     offsetof(MainConfig, sHvxConverterPath), sizeof(MainConfig::sHvxConverterPath)},
    {Section::Program, "sFusionPath", FieldKind::Text, offsetof(MainConfig, sFusionPath),
     sizeof(MainConfig::sFusionPath)},
    {Section::Program, "iReleaseDeviceBeforeCall", FieldKind::Int8,
     offsetof(MainConfig, iReleaseDeviceBeforeCall), sizeof(MainConfig::iReleaseDeviceBeforeCall)},
    {Section::Player, "iScrubSize", FieldKind::Int32, offsetof(MainConfig, iScrubSize),
     sizeof(MainConfig::iScrubSize)},
    {Section::Player, "isScrubRepeat", FieldKind::Int8, offsetof(MainConfig, isScrubRepeat),
     sizeof(MainConfig::isScrubRepeat)},
    {Section::Player, "iDisableAudioPreview", FieldKind::Int8,
     offsetof(MainConfig, iDisableAudioPreview), sizeof(MainConfig::iDisableAudioPreview)},
    {Section::Player, "iUseFpsDecodingConversion", FieldKind::Int32,
     offsetof(MainConfig, iUseFpsDecodingConversion),
     sizeof(MainConfig::iUseFpsDecodingConversion)},
    {Section::Player, "iSingleImageExpMode", FieldKind::Int8,
     offsetof(MainConfig, iSingleImageExpMode), sizeof(MainConfig::iSingleImageExpMode)},
    {Section::Player, "iPreviewMode", FieldKind::Int8, offsetof(MainConfig, iPreviewMode),
     sizeof(MainConfig::iPreviewMode)},
    {Section::Player, "isScrubEnabled", FieldKind::Int8, offsetof(MainConfig, isScrubEnabled),
     sizeof(MainConfig::isScrubEnabled)},
    {Section::Player, "iDisableScreenSaver", FieldKind::Int8,
     offsetof(MainConfig, iDisableScreenSaver), sizeof(MainConfig::iDisableScreenSaver)},
    {Section::Player, "iUseMultiThreadMixer", FieldKind::Int8,
     offsetof(MainConfig, iUseMultiThreadMixer), sizeof(MainConfig::iUseMultiThreadMixer)},
    {Section::Player, "iDisableVideoPreview", FieldKind::Int8,
     offsetof(MainConfig, iDisableVideoPreview), sizeof(MainConfig::iDisableVideoPreview)},
    {Section::Player, "iPreviewAR", FieldKind::Int8, offsetof(MainConfig, iPreviewAR),
     sizeof(MainConfig::iPreviewAR)},
    {Section::Player, "iEnableFrameBorder", FieldKind::Int8,
     offsetof(MainConfig, iEnableFrameBorder), sizeof(MainConfig::iEnableFrameBorder)},
    {Section::Player, "iPauseScrubMode", FieldKind::Int8, offsetof(MainConfig, iPauseScrubMode),
     sizeof(MainConfig::iPauseScrubMode)},
    {Section::Player, "iUseDefaultDirectSoundDevice", FieldKind::Int8,
     offsetof(MainConfig, iUseDefaultDirectSoundDevice),
     sizeof(MainConfig::iUseDefaultDirectSoundDevice)},
    {Section::Player, "iPrebufferMode", FieldKind::Int8, offsetof(MainConfig, iPrebufferMode),
     sizeof(MainConfig::iPrebufferMode)},
    {Section::Player, "iPreviewUseLowRes", FieldKind::Int8, offsetof(MainConfig, iPreviewUseLowRes),
     sizeof(MainConfig::iPreviewUseLowRes)},
    {Section::Player, "iDisablePreviewInMovieOut", FieldKind::Int8,
     offsetof(MainConfig, iDisablePreviewInMovieOut),
     sizeof(MainConfig::iDisablePreviewInMovieOut)},
    {Section::Player, "iTCOverlay", FieldKind::Int8, offsetof(MainConfig, iTCOverlay),
     sizeof(MainConfig::iTCOverlay)},
    {Section::Player, "iPreviewVmrType", FieldKind::Int8, offsetof(MainConfig, iPreviewVmrType),
     sizeof(MainConfig::iPreviewVmrType)},
    {Section::Player, "iUseGpuAcc", FieldKind::Int8, offsetof(MainConfig, iUseGpuAcc),
     sizeof(MainConfig::iUseGpuAcc)},
    {Section::Player, "iStopPlayerOnFrameLost", FieldKind::Int8,
     offsetof(MainConfig, iStopPlayerOnFrameLost), sizeof(MainConfig::iStopPlayerOnFrameLost)},
    {Section::Player, "iTrimPreviewMode", FieldKind::Int8, offsetof(MainConfig, iTrimPreviewMode),
     sizeof(MainConfig::iTrimPreviewMode)},
    {Section::Player, "iTrimPreviewAR", FieldKind::Int8, offsetof(MainConfig, iTrimPreviewAR),
     sizeof(MainConfig::iTrimPreviewAR)},
    {Section::Player, "iUse32BitsMode", FieldKind::Int8, offsetof(MainConfig, iUse32BitsMode),
     sizeof(MainConfig::iUse32BitsMode)},
    {Section::Player, "iWaitForFullBuffering", FieldKind::Int8,
     offsetof(MainConfig, iWaitForFullBuffering), sizeof(MainConfig::iWaitForFullBuffering)},
    {Section::Player, "iTrimPreviewDevice", FieldKind::Int8,
     offsetof(MainConfig, iTrimPreviewDevice), sizeof(MainConfig::iTrimPreviewDevice)},
    {Section::Player, "iTrimScaleMode", FieldKind::Int8, offsetof(MainConfig, iTrimScaleMode),
     sizeof(MainConfig::iTrimScaleMode)},
    {Section::Player, "iTrimArCorrMode", FieldKind::Int8, offsetof(MainConfig, iTrimArCorrMode),
     sizeof(MainConfig::iTrimArCorrMode)},
    {Section::Player, "iEnableFrameInOverlay", FieldKind::Int8,
     offsetof(MainConfig, iEnableFrameInOverlay), sizeof(MainConfig::iEnableFrameInOverlay)},
    {Section::Player, "iOverlayPosX", FieldKind::Int32, offsetof(MainConfig, iOverlayPosX),
     sizeof(MainConfig::iOverlayPosX)},
    {Section::Player, "iOverlayPosY", FieldKind::Int32, offsetof(MainConfig, iOverlayPosY),
     sizeof(MainConfig::iOverlayPosY)},
    {Section::Player, "iShowSafeArea", FieldKind::Int8, offsetof(MainConfig, iShowSafeArea),
     sizeof(MainConfig::iShowSafeArea)},
    {Section::Player, "iShowSafeTitleArea", FieldKind::Int8,
     offsetof(MainConfig, iShowSafeTitleArea), sizeof(MainConfig::iShowSafeTitleArea)},
    {Section::Player, "iGotoFirstEffectFrame", FieldKind::Int8,
     offsetof(MainConfig, iGotoFirstEffectFrame), sizeof(MainConfig::iGotoFirstEffectFrame)},
    {Section::Timeline, "iAutoScrollSize", FieldKind::Int32, offsetof(MainConfig, iAutoScrollSize),
     sizeof(MainConfig::iAutoScrollSize)},
    {Section::Timeline, "isAutoScrollEnabled", FieldKind::Int32,
     offsetof(MainConfig, isAutoScrollEnabled), sizeof(MainConfig::isAutoScrollEnabled)},
    {Section::Timeline, "isAutoAudioDissolve", FieldKind::Int8,
     offsetof(MainConfig, isAutoAudioDissolve), sizeof(MainConfig::isAutoAudioDissolve)},
    {Section::Timeline, "iDefTrackAudioSizeY", FieldKind::Int32,
     offsetof(MainConfig, iDefTrackAudioSizeY), sizeof(MainConfig::iDefTrackAudioSizeY)},
    {Section::Timeline, "iDefTrackVideoSizeY", FieldKind::Int32,
     offsetof(MainConfig, iDefTrackVideoSizeY), sizeof(MainConfig::iDefTrackVideoSizeY)},
    {Section::Timeline, "iDefTrackEffectSizeY", FieldKind::Int32,
     offsetof(MainConfig, iDefTrackEffectSizeY), sizeof(MainConfig::iDefTrackEffectSizeY)},
    {Section::Timeline, "iAutoPlayHiRange", FieldKind::Int8, offsetof(MainConfig, iAutoPlayHiRange),
     sizeof(MainConfig::iAutoPlayHiRange)},
    {Section::Timeline, "sDefaultImageSize", FieldKind::Text,
     offsetof(MainConfig, sDefaultImageSize), sizeof(MainConfig::sDefaultImageSize)},
    {Section::Timeline, "iDisableOrizMove", FieldKind::Int8, offsetof(MainConfig, iDisableOrizMove),
     sizeof(MainConfig::iDisableOrizMove)},
    {Section::Timeline, "iNumVidTraks", FieldKind::Int8, offsetof(MainConfig, iNumVidTraks),
     sizeof(MainConfig::iNumVidTraks)},
    {Section::Timeline, "iNumAudTraks", FieldKind::Int8, offsetof(MainConfig, iNumAudTraks),
     sizeof(MainConfig::iNumAudTraks)},
    {Section::Timeline, "iEnableAutoDissolve", FieldKind::Int8,
     offsetof(MainConfig, iEnableAutoDissolve), sizeof(MainConfig::iEnableAutoDissolve)},
    {Section::Timeline, "iPlayMovieRange", FieldKind::Int8, offsetof(MainConfig, iPlayMovieRange),
     sizeof(MainConfig::iPlayMovieRange)},
    {Section::Timeline, "iUseShiftToUnlock", FieldKind::Int8,
     offsetof(MainConfig, iUseShiftToUnlock), sizeof(MainConfig::iUseShiftToUnlock)},
    {Section::Timeline, "iLinkChInClipMode", FieldKind::Int8,
     offsetof(MainConfig, iLinkChInClipMode), sizeof(MainConfig::iLinkChInClipMode)},
    {Section::Timeline, "iDefTimeZoom", FieldKind::Int8, offsetof(MainConfig, iDefTimeZoom),
     sizeof(MainConfig::iDefTimeZoom)},
    {Section::Timeline, "isShowVirtualClipWarning", FieldKind::Int8,
     offsetof(MainConfig, isShowVirtualClipWarning), sizeof(MainConfig::isShowVirtualClipWarning)},
    {Section::Timeline, "iMulticamMode", FieldKind::Int8, offsetof(MainConfig, iMulticamMode),
     sizeof(MainConfig::iMulticamMode)},
    {Section::Timeline, "iUseFrameScale", FieldKind::Int8, offsetof(MainConfig, iUseFrameScale),
     sizeof(MainConfig::iUseFrameScale)},
    {Section::Timeline, "iMarkoutOffsetSec", FieldKind::Int32,
     offsetof(MainConfig, iMarkoutOffsetSec), sizeof(MainConfig::iMarkoutOffsetSec)},
    {Section::Timeline, "iAudioMonoToStereo", FieldKind::Int8,
     offsetof(MainConfig, iAudioMonoToStereo), sizeof(MainConfig::iAudioMonoToStereo)},
    {Section::Timeline, "sDefaultTimelineLen", FieldKind::Text,
     offsetof(MainConfig, sDefaultTimelineLen), sizeof(MainConfig::sDefaultTimelineLen)},
    {Section::Timeline, "iLockLeftRightHandle", FieldKind::Int32,
     offsetof(MainConfig, iLockLeftRightHandle), sizeof(MainConfig::iLockLeftRightHandle)},
    {Section::Timeline, "iAutoResizeClip", FieldKind::Int8, offsetof(MainConfig, iAutoResizeClip),
     sizeof(MainConfig::iAutoResizeClip)},
    {Section::Timeline, "iPreservePosOnTrim", FieldKind::Int8,
     offsetof(MainConfig, iPreservePosOnTrim), sizeof(MainConfig::iPreservePosOnTrim)},
    {Section::Timeline, "iWaitCaptureEnd", FieldKind::Int8, offsetof(MainConfig, iWaitCaptureEnd),
     sizeof(MainConfig::iWaitCaptureEnd)},
    {Section::Timeline, "iEnableWaveForm", FieldKind::Int8, offsetof(MainConfig, iEnableWaveForm),
     sizeof(MainConfig::iEnableWaveForm)},
    {Section::Timeline, "iEnablePicons", FieldKind::Int8, offsetof(MainConfig, iEnablePicons),
     sizeof(MainConfig::iEnablePicons)},
    {Section::Timeline, "iAutoARResize", FieldKind::Int8, offsetof(MainConfig, iAutoARResize),
     sizeof(MainConfig::iAutoARResize)},
    {Section::Timeline, "iTrimWinPosX", FieldKind::Int32, offsetof(MainConfig, iTrimWinPosX),
     sizeof(MainConfig::iTrimWinPosX)},
    {Section::Timeline, "iTrimWinPosY", FieldKind::Int32, offsetof(MainConfig, iTrimWinPosY),
     sizeof(MainConfig::iTrimWinPosY)},
    {Section::Timeline, "iTrimWinDimX", FieldKind::Int32, offsetof(MainConfig, iTrimWinDimX),
     sizeof(MainConfig::iTrimWinDimX)},
    {Section::Timeline, "iTrimWinDimY", FieldKind::Int32, offsetof(MainConfig, iTrimWinDimY),
     sizeof(MainConfig::iTrimWinDimY)},
    {Section::Dmx, "iInterfaceType", FieldKind::Int32, offsetof(MainConfig, iInterfaceType),
     sizeof(MainConfig::iInterfaceType)},
    {Section::Dmx, "sLocalAddress", FieldKind::Text, offsetof(MainConfig, sLocalAddress),
     sizeof(MainConfig::sLocalAddress)},
    {Section::Dmx, "sRemoteAddress", FieldKind::Text, offsetof(MainConfig, sRemoteAddress),
     sizeof(MainConfig::sRemoteAddress)},
    {Section::Dmx, "iClearUnusedChannel", FieldKind::Int8,
     offsetof(MainConfig, iClearUnusedChannel), sizeof(MainConfig::iClearUnusedChannel)},
    {Section::Dmx, "iEnableExternalUsb", FieldKind::Int8, offsetof(MainConfig, iEnableExternalUsb),
     sizeof(MainConfig::iEnableExternalUsb)},
    {Section::Dmx, "iDmxDelayShift", FieldKind::Int32, offsetof(MainConfig, iDmxDelayShift),
     sizeof(MainConfig::iDmxDelayShift)},
    {Section::Repository, "iViewMode", FieldKind::Int32, offsetof(MainConfig, iViewMode),
     sizeof(MainConfig::iViewMode)},
    {Section::Repository, "iThumbSort", FieldKind::Int32, offsetof(MainConfig, iThumbSort),
     sizeof(MainConfig::iThumbSort)},
    {Section::Repository, "iThumbSize", FieldKind::Int32, offsetof(MainConfig, iThumbSize),
     sizeof(MainConfig::iThumbSize)},
    {Section::Repository, "sSystemDir", FieldKind::Text, offsetof(MainConfig, sSystemDir),
     sizeof(MainConfig::sSystemDir)},
    {Section::Repository, "sPrefDir", FieldKind::Text, offsetof(MainConfig, sPrefDir),
     sizeof(MainConfig::sPrefDir)},
    {Section::Repository, "iUseMp3Conversion", FieldKind::Int8,
     offsetof(MainConfig, iUseMp3Conversion), sizeof(MainConfig::iUseMp3Conversion)},
    {Section::Repository, "m_VideoConversion", FieldKind::Int8,
     offsetof(MainConfig, m_VideoConversion), sizeof(MainConfig::m_VideoConversion)},
    {Section::Email, "iEnableEmail", FieldKind::Int8, offsetof(MainConfig, iEnableEmail),
     sizeof(MainConfig::iEnableEmail)},
    {Section::Email, "isDiskFullNotif", FieldKind::Int8, offsetof(MainConfig, isDiskFullNotif),
     sizeof(MainConfig::isDiskFullNotif)},
    {Section::Email, "isFrameLostNotif", FieldKind::Int32, offsetof(MainConfig, isFrameLostNotif),
     sizeof(MainConfig::isFrameLostNotif)},
    {Section::Email, "sFrom", FieldKind::Text, offsetof(MainConfig, sFrom),
     sizeof(MainConfig::sFrom)},
    {Section::Email, "sTo", FieldKind::Text, offsetof(MainConfig, sTo), sizeof(MainConfig::sTo)},
    {Section::Email, "sCc1", FieldKind::Text, offsetof(MainConfig, sCc1), sizeof(MainConfig::sCc1)},
    {Section::Email, "sUser", FieldKind::Text, offsetof(MainConfig, sUser),
     sizeof(MainConfig::sUser)},
    {Section::Email, "sPasswd", FieldKind::Text, offsetof(MainConfig, sPasswd),
     sizeof(MainConfig::sPasswd)},
    {Section::Email, "sSmtpSrv", FieldKind::Text, offsetof(MainConfig, sSmtpSrv),
     sizeof(MainConfig::sSmtpSrv)},
    {Section::Email, "sStationID", FieldKind::Text, offsetof(MainConfig, sStationID),
     sizeof(MainConfig::sStationID)},
    {Section::Advance, "iUseMlMp4Mp4Splitter", FieldKind::Int32,
     offsetof(MainConfig, iUseMlMp4Mp4Splitter), sizeof(MainConfig::iUseMlMp4Mp4Splitter)},
    {Section::Advance, "iUseMlMp4MovSplitter", FieldKind::Int32,
     offsetof(MainConfig, iUseMlMp4MovSplitter), sizeof(MainConfig::iUseMlMp4MovSplitter)},
    {Section::Advance, "iScrubSeekDelay", FieldKind::Int32, offsetof(MainConfig, iScrubSeekDelay),
     sizeof(MainConfig::iScrubSeekDelay)},
    {Section::Advance, "iUseAviSplitter", FieldKind::Int8, offsetof(MainConfig, iUseAviSplitter),
     sizeof(MainConfig::iUseAviSplitter)},
    {Section::Advance, "iUseDvFilters", FieldKind::Int8, offsetof(MainConfig, iUseDvFilters),
     sizeof(MainConfig::iUseDvFilters)},
    {Section::Advance, "iUseWaveParser", FieldKind::Int8, offsetof(MainConfig, iUseWaveParser),
     sizeof(MainConfig::iUseWaveParser)},
    {Section::Advance, "iUseMpegDecoders", FieldKind::Int8, offsetof(MainConfig, iUseMpegDecoders),
     sizeof(MainConfig::iUseMpegDecoders)},
    {Section::Advance, "iEnableGraphSave", FieldKind::Int8, offsetof(MainConfig, iEnableGraphSave),
     sizeof(MainConfig::iEnableGraphSave)},
    {Section::Advance, "iUseDvEncoders", FieldKind::Int8, offsetof(MainConfig, iUseDvEncoders),
     sizeof(MainConfig::iUseDvEncoders)},
    {Section::Advance, "iUseMxfSourceFilter", FieldKind::Int8,
     offsetof(MainConfig, iUseMxfSourceFilter), sizeof(MainConfig::iUseMxfSourceFilter)},
    {Section::Advance, "iUseMpegIndex", FieldKind::Int8, offsetof(MainConfig, iUseMpegIndex),
     sizeof(MainConfig::iUseMpegIndex)},
    {Section::Advance, "iTrimGroupOnMinDuration", FieldKind::Int8,
     offsetof(MainConfig, iTrimGroupOnMinDuration), sizeof(MainConfig::iTrimGroupOnMinDuration)},
    {Section::Advance, "iDisableWatchFolder", FieldKind::Int8,
     offsetof(MainConfig, iDisableWatchFolder), sizeof(MainConfig::iDisableWatchFolder)},
    {Section::Advance, "iEnableAutoimportR1", FieldKind::Int8,
     offsetof(MainConfig, iEnableAutoimportR1), sizeof(MainConfig::iEnableAutoimportR1)},
    {Section::Advance, "iDefaultAutoImpSeconds", FieldKind::Int32,
     offsetof(MainConfig, iDefaultAutoImpSeconds), sizeof(MainConfig::iDefaultAutoImpSeconds)},
    {Section::Advance, "sExternalDir", FieldKind::Text, offsetof(MainConfig, sExternalDir),
     sizeof(MainConfig::sExternalDir)},
};

// The table loops compare names with this one to keep the password out of the ordinary reads and
// writes. Its row in kFields still matters, as WriteRegistry compares that field when it looks for
// changes.
constexpr const char* kPasswordField = "sPasswd";
// Keyring item of the mail password.
constexpr const char* kPasswordKey = "DmxHalvex\\Configuration\\Email\\sPasswd";

// The same string must come out for reading and for writing, since findValue looks values up by
// this full path plus the value name, and setValues stores under it.
std::string sectionKey(Section s) {
    return std::string(hx::kConfigKey) + "\\" + sectionName(s);
}

// Works on raw bytes so that one loop can serve fields of different types. The offset must come
// from kFields, and integers are then moved with memcpy instead of through a cast pointer, which
// avoids alignment and aliasing trouble.
uint8_t* at(MainConfig* c, size_t off) {
    return reinterpret_cast<uint8_t*>(c) + off;
}
const uint8_t* at(const MainConfig* c, size_t off) {
    return reinterpret_cast<const uint8_t*>(c) + off;
}

// The default of each field, as Load gives it when the value is missing.
struct Defaults {
    // Filled once by the constructor and then only read, so one static copy can serve all reads.
    MainConfig rec;
    Defaults() { rec.SetDefaults(); }
};

// The record's values as the store holds them, read at once, by
// "section\\name" in lower case.
using StoredValues = std::map<std::string, hx::SettingsValue>;

// Changes the letters A to Z alone, by adding 32: 'I' is 73 and becomes 'i', 105. No locale is
// asked, so the same name gives the same map key on any system, and the bytes of UTF-8 characters
// pass unchanged.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Returns a pointer into the map, or null when there is no such value. The map must outlive the
// pointer and the entry must stay in it.
const hx::SettingsValue* findValue(const StoredValues& stored, const std::string& key,
                                   const char* name) {
    // The key is folded to lower case here just as ReadRegistry folds it when filling the map; if
    // one side stopped doing so, lookups of names with capitals would fail and fields would
    // quietly take their defaults.
    const auto it = stored.find(lowerAscii(key + "\\" + name));
    return it == stored.end() ? nullptr : &it->second;
}

// A DWORD value read as the system's registry reads did: 4 bytes of any
// stored type, else the default.
uint32_t readDword(const StoredValues& stored, const std::string& key, const char* name,
                   uint32_t def) {
    const hx::SettingsValue* v = findValue(stored, key, name);
    if (v == nullptr) return def;
    if (v->type == hx::ValueType::Dword) return v->dword;
    // Four raw bytes are joined with the lowest first, whatever the byte order of the machine: 01
    // 02 00 00 gives 0x0201, which is 513. Binary data of another length, or a text value, falls
    // through to the default.
    if (v->type == hx::ValueType::Binary && v->bytes.size() == 4)
        return uint32_t(v->bytes[0]) | uint32_t(v->bytes[1]) << 8 | uint32_t(v->bytes[2]) << 16 |
            uint32_t(v->bytes[3]) << 24;
    return def;
}

// A text value up to its first NUL, whatever its stored type.
std::optional<std::string> readText(const StoredValues& stored, const std::string& key,
                                    const char* name) {
    const hx::SettingsValue* v = findValue(stored, key, name);
    // No result means that the value is missing or of a kind that holds no text. The caller tells
    // this from an empty stored text: the first gives the default, the second an empty field.
    if (v == nullptr) return std::nullopt;
    std::string text;
    if (v->type == hx::ValueType::String)
        text = v->text;
    else if (v->type == hx::ValueType::Binary)
        text.assign(v->bytes.begin(), v->bytes.end());
    else
        return std::nullopt;
    // Stored data may carry a closing NUL or bytes after one. Cutting there gives the text that a
    // C string reader would see: "abc", NUL, "x" becomes "abc".
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// What a settings file is known to hold of the record: the fields as last
// read from it or written to it, and the fields it could never be read for,
// which hold the default that stands in for them. A stand-in is never
// written back; a field the program changed since is.
struct KnownRecord {
    MainConfig values{};
    // An offset enters when the first read of a file fails. It leaves when the field is written
    // successfully, and the whole set is emptied by a read that succeeds.
    std::set<size_t> unknown;  // offsets of the stand-ins
};
// Guards g_known and the records in it. It is not held during setValues, so a slow write does not
// block other users of the map, and it is not nested with g_sessionMutex.
std::mutex g_knownMutex;
std::map<std::string, KnownRecord> g_known;  // by settings file

// Compares the whole range, for a text also the bytes after its NUL. This works because SetText
// fills the rest of a field with zeros; text written with leftovers behind it could look changed
// when it reads the same.
bool sameField(const MainConfig& a, const MainConfig& b, const Field& f) {
    return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + f.offset,
                       reinterpret_cast<const uint8_t*>(&b) + f.offset, f.size) == 0;
}

void copyField(MainConfig& to, const MainConfig& from, const Field& f) {
    std::memcpy(reinterpret_cast<uint8_t*>(&to) + f.offset,
                reinterpret_cast<const uint8_t*>(&from) + f.offset, f.size);
}

// Gives the home folder without a closing slash, so that callers can append their own part:
// "/home/user/" becomes "/home/user". The root folder "/" stays as it is, and an unset or empty
// HOME gives "/tmp", so the result is not empty.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    std::string h = (home != nullptr && *home != '\0') ? home : "/tmp";
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
}

// The session copy of the mail password when no keyring answers.
std::mutex g_sessionMutex;
// Read and written under g_sessionMutex. WriteRegistry refreshes it even when the keyring takes
// the password, so a later read still has a value if the keyring stops answering.
std::string g_sessionPassword;
// The keyring answered but refused the last save (locked, declined).
std::atomic<bool> g_keyringWriteFailed{false};

// Turns backslashes into slashes, because a POSIX system treats a backslash as an ordinary
// character of a file name: "prj\\a.cfg" becomes "prj/a.cfg". Nothing else changes, so a drive
// letter would stay in the path. The pointer must not be null.
std::string normalizePath(const char* p) {
    std::string s(p);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// Returns 0 when the path fits, else -1. The longest accepted path has 259 bytes, leaving one for
// the NUL; a longer one is refused, not cut, since a cut path would name another file.
int setPath(char (&field)[260], const char* path) {
    // Cleared before any check, so after a failure the field is empty and not left with the
    // earlier path. For the same reason the path passed in must not point into the field itself.
    std::memset(field, 0, sizeof field);
    if (path == nullptr) return -1;
    size_t len = std::strlen(path);
    if (len >= sizeof field) return -1;
    std::memcpy(field, path, len);
    return 0;
}

}  // namespace

namespace hx {

// Copies as much text as fits and returns true only if all of it went in. The field ends up with a
// NUL and zeros to its end, which the byte comparison in sameField relies on. With no field to
// write to, only an empty text counts as stored.
bool SetText(char* field, size_t size, std::string_view text) {
    if (field == nullptr || size == 0) return text.empty();
    // One byte is kept for the NUL. If the text is longer, text[n] is the first byte left out, and
    // the step back looks at that byte: with size 4 and "ab" plus a two-byte character, n starts
    // at 3, text[3] is a continuation byte, n drops to 2, and "ab" is stored with a false result.
    size_t n = std::min(text.size(), size - 1);
    // Step back over UTF-8 continuation bytes so no character is cut in two.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    // A NUL inside the text ends it, as it would for any reader.
    if (auto nul = text.substr(0, n).find('\0'); nul != std::string_view::npos) n = nul;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
    // Compared with the full length, so text cut by the size and text ended early by an embedded
    // NUL both report false.
    return n == text.size();
}

}  // namespace hx

// Also serves as the source of the fallbacks in ReadRegistry, through Defaults. A value set here
// is thus both the starting value of a new record and what a field gets when the store lacks it.
void MainConfig::SetDefaults() {
    // Clears the record bytewise, padding included, so a field without an assignment below starts
    // as 0 or as empty text. This needs MainConfig to stay a plain record: a member such as
    // std::string would be destroyed by it.
    std::memset(this, 0, sizeof *this);
    iReleaseDeviceBeforeCall = 1;

    iScrubSize = 1;
    isScrubRepeat = 1;
    iUseFpsDecodingConversion = 1;
    iSingleImageExpMode = 1;
    iDisableScreenSaver = 1;
    iUseMultiThreadMixer = 1;
    iEnableFrameBorder = 1;
    iPauseScrubMode = 1;
    iUseDefaultDirectSoundDevice = 1;
    iPrebufferMode = 2;
    iPreviewUseLowRes = 1;
    iDisablePreviewInMovieOut = 1;
    iUseGpuAcc = 1;
    iEnableFrameInOverlay = 1;
    iOverlayPosX = 50;
    iOverlayPosY = 93;

    iAutoScrollSize = 100;
    isAutoScrollEnabled = 1;
    isAutoAudioDissolve = 1;
    iDefTrackAudioSizeY = 30;
    iDefTrackVideoSizeY = 30;
    iDefTrackEffectSizeY = 20;
    iAutoPlayHiRange = 1;
    // Text defaults go through SetText, which keeps them within their arrays and zeroes the rest.
    hx::SetText(sDefaultImageSize, "00:00:10:00");
    iNumVidTraks = 6;
    iNumAudTraks = 8;
    iPlayMovieRange = 1;
    iUseShiftToUnlock = 1;
    iLinkChInClipMode = 1;
    iDefTimeZoom = 9;
    iMulticamMode = 1;
    hx::SetText(sDefaultTimelineLen, "00:10:00:00");
    iPreservePosOnTrim = 1;
    iWaitCaptureEnd = 1;
    iEnableWaveForm = 1;
    iEnablePicons = 1;
    iTrimWinPosX = 100;
    iTrimWinPosY = 100;
    iTrimWinDimX = 600;
    iTrimWinDimY = 600;

    // The network DMX unit and this machine on one private LAN.
    hx::SetText(sLocalAddress, "192.168.1.100");
    hx::SetText(sRemoteAddress, "192.168.1.200");

    iThumbSize = 1;
    // The drive roots of the original defaults are the home folder here.
    hx::SetText(sSystemDir, homeFolder() + "/");
    hx::SetText(sPrefDir, homeFolder() + "/");
    iUseMp3Conversion = 1;

    isDiskFullNotif = 1;
    isFrameLostNotif = 1;

    // In this group the Mp4, Mov and Avi splitter switches, the Mpeg decoders and the Dv encoders
    // stay at 1 only until a ReadRegistry succeeds, since that sets them to 0 at its end.
    iUseMlMp4Mp4Splitter = 1;
    iUseMlMp4MovSplitter = 1;
    iUseAviSplitter = 1;
    iUseDvFilters = 1;
    iUseWaveParser = 1;
    iUseMpegDecoders = 1;
    iUseDvEncoders = 1;
    iUseMxfSourceFilter = 1;
    iTrimGroupOnMinDuration = 1;
    iDefaultAutoImpSeconds = 40;
    hx::SetText(sExternalDir, homeFolder() + "/exp/");

    // Has no row in kFields, so the registry methods neither look it up in the store nor save it.
    iReserved2968 = 1;
}

int MainConfig::ReadRegistry() {
    return ReadRegistry(hx::SettingsStore::instance());
}

// Returns 0 when the store could be read, even if single values were missing, and -1 when it could
// not. After -1 the record is still usable: its table fields hold the last known values or
// defaults, and the password is left alone.
int MainConfig::ReadRegistry(hx::SettingsStore& store, hx::SecretBackend& keyring) {
    // Built on the first call and shared by later ones; C++ makes this initialization thread-safe.
    // HOME is looked up at that moment, so a later change of it does not move the default folders
    // used here.
    static const Defaults defaults;
    const MainConfig& def = defaults.rec;
    // The whole record at once: one wait when another program holds the
    // file, not one per field.
    const auto below = store.valuesBelow(hx::kConfigKey);
    if (!below) {
        // Not read: what is known stays, the defaults stand in for the rest
        // (and are never stored in their place).
        std::lock_guard lock(g_knownMutex);
        // first is true only when this settings file has no entry yet; the defaults then go in and
        // are marked as unknown. On a later failure the entry exists already, and its values
        // replace those in this record, including edits that were not saved.
        auto [known, first] = g_known.try_emplace(store.path());
        for (const Field& f : kFields) {
            if (std::strcmp(f.name, kPasswordField) == 0) continue;
            if (first) {
                copyField(known->second.values, def, f);
                known->second.unknown.insert(f.offset);
            }
            copyField(*this, known->second.values, f);
        }
        return -1;
    }
    StoredValues stored;
    for (auto& [key, value] : *below) {
        // The name must be joined before the value is handed on, because it uses value.name. Keys
        // from the store are taken as full paths, matching what sectionKey builds. If two names
        // differ only in case, emplace keeps the first one.
        std::string name = lowerAscii(key + "\\" + value.name);
        stored.emplace(std::move(name), std::move(value));
    }
    for (Section s : kSections) {
        const std::string key = sectionKey(s);
        for (const Field& f : kFields) {
            if (f.section != s) continue;
            if (std::strcmp(f.name, kPasswordField) == 0) continue;  // kept apart, see below
            switch (f.kind) {
            case FieldKind::Int32: {
                int32_t d;
                std::memcpy(&d, at(&def, f.offset), 4);
                // The default travels as its bit pattern, so a negative number survives the trip
                // through the unsigned type and back into the field.
                uint32_t v = readDword(stored, key, f.name, static_cast<uint32_t>(d));
                std::memcpy(at(this, f.offset), &v, 4);
                break;
            }
            case FieldKind::Int8: {
                int8_t d = static_cast<int8_t>(*at(&def, f.offset));
                // Only the low byte of the stored DWORD is kept. A default of -1 is widened to
                // 0xFFFFFFFF and comes back as 0xFF, the same signed byte; a stored 256 would
                // become 0.
                uint32_t v =
                    readDword(stored, key, f.name, static_cast<uint32_t>(static_cast<int32_t>(d)));
                *at(this, f.offset) = static_cast<uint8_t>(v & 0xFF);
                break;
            }
            case FieldKind::Text: {
                auto text = readText(stored, key, f.name);
                // The view borrows from the text just read or from the static defaults, and both
                // live until SetText has copied it. strnlen bounds the default by the field size,
                // so a field filled to its end would not be overrun.
                std::string_view value = text
                    ? std::string_view(*text)
                    : std::string_view(
                          reinterpret_cast<const char*>(at(&def, f.offset)),
                          strnlen(reinterpret_cast<const char*>(at(&def, f.offset)), f.size));
                hx::SetText(reinterpret_cast<char*>(at(this, f.offset)), f.size, value);
                break;
            }
            }
        }
    }

    // The mail password: from the keyring when one answers, else the copy
    // this session holds. A password an older version left in the clear is
    // taken over and moved to the keyring (or dropped from the store at the
    // next save when there is none).
    const std::string emailKey = sectionKey(Section::Email);
    std::string password;
    auto legacy = readText(stored, emailKey, kPasswordField);
    // Asked once, so taking over an old password and the lookup after it act on the same answer.
    const bool haveKeyring = keyring.available();
    if (haveKeyring && legacy && !legacy->empty()) {
        // The stored copy is deleted only after the keyring has accepted the password. In the
        // other order, a keyring that refused would leave no copy of it.
        if (keyring.store(kPasswordKey, *legacy)) store.deleteValue(emailKey, kPasswordField);
    }
    // The session copy is used both when there is no keyring and when the keyring has no answer
    // for this item. A stored password fills that copy only while it is empty, so one saved
    // earlier in this session wins over the old text.
    if (!haveKeyring || !keyring.lookup(kPasswordKey, &password)) {
        std::lock_guard lock(g_sessionMutex);
        if (g_sessionPassword.empty() && legacy) g_sessionPassword = *legacy;
        password = g_sessionPassword;
    }
    hx::SetText(sPasswd, password);

    // Switches this build never turns on, whatever is stored.
    iUseAviSplitter = 0;
    iUseMpegIndex = 0;
    iUseMlMp4Mp4Splitter = 0;
    iUseMlMp4MovSplitter = 0;
    iUseMpegDecoders = 0;
    iUseDvEncoders = 0;
    {
        std::lock_guard lock(g_knownMutex);
        KnownRecord& known = g_known[store.path()];
        known.values = *this;
        known.unknown.clear();
    }
    return 0;
}

int MainConfig::WriteRegistry() const {
    return WriteRegistry(hx::SettingsStore::instance());
}

int MainConfig::WriteRegistry(hx::SettingsStore& store, hx::SecretBackend& keyring) const {
    // The defaults that only stand in for values the store could not be
    // read for stay out of it.
    // The fields changed since the record was last read or written go first
    // in their section's batch: a file another program holds is told about
    // with the setting the operator changed.
    std::set<size_t> standIns, changed;
    {
        std::lock_guard lock(g_knownMutex);
        if (auto it = g_known.find(store.path()); it != g_known.end())
            for (const Field& f : kFields) {
                const bool same = sameField(*this, it->second.values, f);
                if (it->second.unknown.count(f.offset) && same) standIns.insert(f.offset);
                if (!same) changed.insert(f.offset);
            }
    }
    // Every key along the path carries the class text: given once the
    // values are stored (a key a write made has none), so a file another
    // program holds is told about with the setting that was not saved.
    const auto giveClass = [&store](const std::string& key) {
        const std::optional<std::string> cls = store.keyClass(key);
        if (cls && cls->empty()) store.createKey(key, hx::kKeyClass);
    };
    // Set after the first section that is stored, so the two parent keys are looked at once per
    // save, and not at all if no section could be written.
    bool pathClassed = false;
    // The sections with a changed field first, for the same reason.
    std::vector<Section> order(std::begin(kSections), std::end(kSections));
    // The partition is stable, so sections keep their usual order within each half. If only
    // iThumbSize changed, the order is Repository, Program, Player, Timeline, Dmx, Email, Advance.
    std::stable_partition(order.begin(), order.end(), [&](Section s) {
        for (const Field& f : kFields)
            if (f.section == s && changed.count(f.offset)) return true;
        return false;
    });
    for (Section s : order) {
        const std::string key = sectionKey(s);
        std::vector<hx::SettingsStore::Value> values;
        std::vector<const Field*> fields;
        for (const Field& f : kFields) {
            if (f.section != s) continue;
            if (std::strcmp(f.name, kPasswordField) == 0) continue;
            if (standIns.count(f.offset)) continue;
            // Kept next to values because a store value carries only a name. The list leads back
            // from that name to the offset, and after a good write it tells which fields are now
            // known.
            fields.push_back(&f);
            switch (f.kind) {
            case FieldKind::Int32: {
                uint32_t v;
                std::memcpy(&v, at(this, f.offset), 4);
                values.push_back(hx::SettingsStore::Value::ofDword(f.name, v));
                break;
            }
            case FieldKind::Int8: {
                // Widened with its sign: a byte holding 255 is stored as 0xFFFFFFFF.
                int8_t b = static_cast<int8_t>(*at(this, f.offset));
                values.push_back(hx::SettingsStore::Value::ofDword(
                    f.name, static_cast<uint32_t>(static_cast<int32_t>(b))));
                break;
            }
            case FieldKind::Text: {
                const char* p = reinterpret_cast<const char*>(at(this, f.offset));
                // strnlen stops at the field's end, so a text without a closing NUL does not pull
                // in the bytes of the next member.
                values.push_back(
                    hx::SettingsStore::Value::ofString(f.name, std::string(p, strnlen(p, f.size))));
                break;
            }
            }
        }
        if (values.empty()) continue;
        // Moves changed fields to the front of the batch, matching by name within this section.
        // fields itself keeps the table order, which is fine as it is searched and not indexed
        // alongside values.
        std::stable_partition(values.begin(), values.end(), [&](const hx::SettingsValue& v) {
            for (const Field* f : fields)
                if (v.name == f->name) return changed.count(f->offset) != 0;
            return false;
        });
        // On failure the entry in g_known is not updated either, so the fields still count as
        // changed at the next save, and the remaining sections are still tried.
        if (!store.setValues(key, values)) continue;  // a failed write keeps the old values
        {
            // Only a record read once is known (the rest of it from there).
            std::lock_guard lock(g_knownMutex);
            if (auto it = g_known.find(store.path()); it != g_known.end())
                for (const Field* f : fields) {
                    copyField(it->second.values, *this, *f);
                    it->second.unknown.erase(f->offset);
                }
        }
        if (!pathClassed) {
            giveClass("DmxHalvex");
            giveClass(std::string(hx::kConfigKey));
            pathClassed = true;
        }
        giveClass(key);
    }

    // The password never goes to the settings store in the clear.
    const std::string password = hx::GetText(sPasswd);
    const std::string emailKey = sectionKey(Section::Email);
    bool kept = false;
    // An empty password removes the keyring item instead of storing an empty one. kept stays false
    // without a keyring, which is why the flag set next asks for availability again: no keyring is
    // not the same as a refused save.
    if (keyring.available())
        kept =
            password.empty() ? keyring.clear(kPasswordKey) : keyring.store(kPasswordKey, password);
    g_keyringWriteFailed = !kept && keyring.available();
    {
        std::lock_guard lock(g_sessionMutex);
        // Done whatever the keyring answered, so that a ReadRegistry later in this session can
        // give the password back if the keyring refused it.
        g_sessionPassword = password;
    }
    // Asks for the value first, so the store is not told to delete something it does not hold. The
    // deletion does not depend on kept: without a keyring, the password lasts for this session
    // only.
    if (store.valueType(emailKey, kPasswordField)) store.deleteValue(emailKey, kPasswordField);
    return 0;
}

// Leaves both paths empty, so LoadPrj and SavePrj return -1 until SetPrjCfgPath has succeeded. The
// settings record starts with its defaults and is usable without a load.
ConfigStore::ConfigStore() {
    std::memset(mainCfgPath, 0, sizeof mainCfgPath);
    std::memset(prjCfgPath, 0, sizeof prjCfgPath);
    reservedFlag = 0;
    std::memset(reserved521, 0, sizeof reserved521);
    mainConfig.SetDefaults();
    std::memset(&prjConfig, 0, sizeof prjConfig);
}

int ConfigStore::SetMainCfgPath(const char* path) {
    return setPath(mainCfgPath, path);
}
// Must succeed before LoadPrj or SavePrj can do anything. A refused path empties the earlier one,
// so the old project file is not written by mistake.
int ConfigStore::SetPrjCfgPath(const char* path) {
    return setPath(prjCfgPath, path);
}

int ConfigStore::Load() {
    return Load(hx::SettingsStore::instance());
}
int ConfigStore::LoadMain() {
    return LoadMain(hx::SettingsStore::instance());
}
int ConfigStore::Save() {
    return Save(hx::SettingsStore::instance());
}
int ConfigStore::SaveMain() {
    return SaveMain(hx::SettingsStore::instance());
}

// Returns 0 if both parts loaded, -1 if the settings failed and -2 if only the project block
// failed. When both fail the result is -1, so that value says nothing about the project block.
int ConfigStore::Load(hx::SettingsStore& store, hx::SecretBackend& keyring) {
    // The project's block loads whatever became of the settings file's.
    const int main = LoadMain(store, keyring);
    const int prj = LoadPrj();
    return main != 0 ? -1 : (prj != 0 ? -2 : 0);
}

int ConfigStore::LoadMain(hx::SettingsStore& store, hx::SecretBackend& keyring) {
    return mainConfig.ReadRegistry(store, keyring);
}

// Unlike Load, this stops at the first part that reports a failure: after -1 the project file has
// not been touched, while -2 means that the settings part had already reported success.
int ConfigStore::Save(hx::SettingsStore& store, hx::SecretBackend& keyring) {
    if (SaveMain(store, keyring) != 0) return -1;
    if (SavePrj() != 0) return -2;
    return 0;
}

int ConfigStore::SaveMain(hx::SettingsStore& store, hx::SecretBackend& keyring) {
    return mainConfig.WriteRegistry(store, keyring);
}

namespace {

// Reads exactly n bytes at offset; false on a short read or an error.
bool readAt(int fd, void* buf, size_t n, off_t offset) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        // pread takes the position from its argument, so the file offset of fd is neither used nor
        // moved. After a part read both pointer and position move on: with 4 of 10 bytes done, the
        // next call asks for 6 bytes at offset + 4.
        ssize_t r = ::pread(fd, p + done, n - done, offset + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 is the end of the file. It counts as a failure, because the caller asked
        // for exactly n bytes, and going on would loop forever.
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Writes on from the current file position until all n bytes are out, since write may take fewer
// than asked: if 6 of 10 go through, the next call sends the last 4. An interrupted call is
// repeated; an error or a result of 0 gives false.
bool writeAll(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// Reads a file made of a 4-byte length, lowest byte first, and then that many bytes of data. Any
// failure returns -1 and leaves prjConfig as it was.
int ConfigStore::LoadPrj() {
    if (prjCfgPath[0] == '\0') return -1;
    const std::string path = normalizePath(hx::GetText(prjCfgPath).c_str());
    // A missing file is created empty, so the project folder shows where the
    // block belongs; it is then refused like any file without a block.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A file that may be read but not written fails the first open. This second try still loads
    // it, and without O_CREAT it makes nothing.
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    uint8_t lenBytes[4];
    if (!readAt(fd, lenBytes, 4, 0)) {
        ::close(fd);
        return -1;
    }
    // Put together byte by byte, so the result does not depend on the machine's byte order: 00 01
    // 00 00 is 256.
    const int32_t length =
        static_cast<int32_t>(uint32_t(lenBytes[0]) | uint32_t(lenBytes[1]) << 8 |
                             uint32_t(lenBytes[2]) << 16 | uint32_t(lenBytes[3]) << 24);
    // The range check must come before the read below, as length is the number of bytes put into
    // block. A length with its top bit set turns negative here and is refused as less than 1.
    if (length < 1 || length > static_cast<int32_t>(sizeof(PrjConfig))) {
        ::close(fd);
        return -1;
    }
    PrjConfig block;
    // A valid length may be less than the full size. The bytes after it then stay 0 instead of
    // holding whatever was on the stack.
    std::memset(&block, 0, sizeof block);
    // A block shorter than its length field is a damaged file: refused, so a
    // half block never replaces a good one.
    const bool ok = readAt(fd, block.data, static_cast<size_t>(length), 4);
    ::close(fd);
    if (!ok) return -1;
    // Assigned only after the complete read, so a damaged file cannot leave a mixture of old and
    // new bytes in the block.
    prjConfig = block;
    return 0;
}

// Writes a new file beside the old one and renames it into place. A reader sees either the old
// block or the complete new one, and a save that fails leaves the old file as it was.
int ConfigStore::SavePrj() {
    if (prjCfgPath[0] == '\0') return -1;
    const std::string path = normalizePath(hx::GetText(prjCfgPath).c_str());
    // The temporary file sits in the same folder because rename cannot move a file between file
    // systems. The process id keeps two programs saving the same project from writing to one
    // temporary file.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    uint8_t out[4 + sizeof(PrjConfig)];
    // The full size is written each time, even if the block was loaded from a shorter one. It is
    // also the greatest length LoadPrj accepts, so the two must change together.
    const uint32_t len = sizeof(PrjConfig);
    out[0] = static_cast<uint8_t>(len);
    out[1] = static_cast<uint8_t>(len >> 8);
    out[2] = static_cast<uint8_t>(len >> 16);
    out[3] = static_cast<uint8_t>(len >> 24);
    std::memcpy(out + 4, prjConfig.data, sizeof(PrjConfig));
    // fsync comes before the rename so that the data has been pushed to disk before the new file
    // takes the old name; otherwise a crash could leave that name on an incomplete file.
    bool ok = writeAll(fd, out, sizeof out) && ::fsync(fd) == 0;
    // A write error can show up as late as close, so its result counts too and stops the rename.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return 0;
    ::unlink(tmp.c_str());
    return -1;
}

namespace hx {
// Clears the session state only; an item in the keyring stays and is found again by the next
// ReadRegistry. Dropping the flag lets passwordStorage go by the keyring's availability again.
void resetSessionPassword() {
    std::lock_guard lock(g_sessionMutex);
    g_sessionPassword.clear();
    g_keyringWriteFailed = false;
}

PasswordStorage passwordStorage(SecretBackend& keyring) {
    // A keyring that answers but refused the last save counts as session only, since the current
    // password did not reach it. The flag is worked out anew at each WriteRegistry, so a later
    // save that succeeds changes this answer.
    if (!keyring.available() || g_keyringWriteFailed) return PasswordStorage::SessionOnly;
    return PasswordStorage::Keyring;
}
}  // namespace hx
