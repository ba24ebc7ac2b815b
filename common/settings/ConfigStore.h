// The settings store of the main program: one global ConfigStore holding the
// program's settings record (MainConfig, kept in the settings store under
// "DmxHalvex\Configuration\<section>", one value per field) and the
// per-project block (PrjConfig, the file "PrjConfig.cfg" of the project).
//
// The layout is a binary interface: the host hands device and export
// plug-ins a pointer to the whole ConfigStore and they read fields at fixed
// byte offsets, so the records are packed, use fixed-width types only and
// every offset is pinned below. Do not add members to these structs.
//
// Text fields are NUL-terminated UTF-8 of at most the field size including
// the NUL; use SetText to fill them (bounded, never splits a character).
//
// The mail password sPasswd is never written to the settings store in the
// clear: it goes to the desktop keyring when one answers, else it lives for
// the session only (see passwordStorage()). The calls without a store and
// keyring use the process's settings store and the desktop keyring; a
// program or test with others hands them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hx {
class SettingsStore;
class SecretBackend;
// The desktop keyring (Secret Service) when this build has one, else a
// keyring that never answers.
SecretBackend& desktopKeyring();
// A keyring that never answers: the password stays with the session (what
// the desktop one is where no keyring runs; tests and helpers that must never
// reach the user's keyring take it).
SecretBackend& noKeyring();
}  // namespace hx

#pragma pack(push, 1)

struct MainConfig {
    int32_t iSaveBeforeMovie;
    uint8_t reserved4[800];
    int32_t iAutoExTrimWinOnMovieOut;
    int32_t iAutoScrollSize;
    int32_t isAutoScrollEnabled;
    int8_t isAutoAudioDissolve;
    uint8_t reserved817[3];
    int32_t iDefTrackAudioSizeY;
    int32_t iDefTrackVideoSizeY;
    int32_t iDefTrackEffectSizeY;
    int8_t iAutoPlayHiRange;
    char sDefaultImageSize[30];
    int8_t iDisableOrizMove;
    int8_t iNumVidTraks;
    int8_t iNumAudTraks;
    int8_t iEnableAutoDissolve;
    int8_t iPlayMovieRange;
    int8_t iUseShiftToUnlock;
    int8_t iLinkChInClipMode;
    int8_t iDefTimeZoom;
    int8_t isShowVirtualClipWarning;
    int8_t iMulticamMode;
    int8_t iUseFrameScale;
    uint8_t reserved874[2];
    int32_t iMarkoutOffsetSec;
    int8_t iAudioMonoToStereo;
    uint8_t reserved881[367];
    int32_t iViewMode;
    int32_t iThumbSort;
    int32_t iThumbSize;
    char sSystemDir[260];
    char sPrefDir[260];
    char sHvxEncoderPath[260];
    char sHvxConverterPath[260];
    char sFusionPath[260];
    char sDefaultTimelineLen[400];
    int32_t iScrubSize;
    int8_t isScrubRepeat;
    int8_t iDisableAudioPreview;
    uint8_t reserved2966[2];
    int32_t iReserved2968;
    int32_t iUseFpsDecodingConversion;
    int32_t iUseMlMp4Mp4Splitter;
    int32_t iUseMlMp4MovSplitter;
    int32_t iScrubSeekDelay;
    int8_t iSingleImageExpMode;
    uint8_t reserved2989[3];
    int32_t iLockLeftRightHandle;
    int8_t iPreviewMode;
    int8_t isScrubEnabled;
    int8_t iReleaseDeviceBeforeCall;
    int8_t iDisableScreenSaver;
    int8_t iUseMultiThreadMixer;
    int8_t iDisableVideoPreview;
    int8_t iPreviewAR;
    int8_t iEnableFrameBorder;
    int8_t iReserved3004;
    int8_t iPauseScrubMode;
    int8_t iUseDefaultDirectSoundDevice;
    int8_t iAutoResizeClip;
    int8_t iPreservePosOnTrim;
    uint8_t reserved3009[1];
    int8_t iWaitCaptureEnd;
    int8_t iEnableWaveForm;
    int8_t iPrebufferMode;
    int8_t iPreviewUseLowRes;
    int8_t iDisablePreviewInMovieOut;
    int8_t iTCOverlay;
    int8_t iEnablePicons;
    int8_t iPreviewVmrType;
    int8_t iUseGpuAcc;
    int8_t iStopPlayerOnFrameLost;
    int8_t iAutoARResize;
    int8_t iTrimPreviewMode;
    int8_t iTrimPreviewAR;
    int8_t iUse32BitsMode;
    int8_t iWaitForFullBuffering;
    int8_t iTrimPreviewDevice;
    int8_t iTrimScaleMode;
    int8_t iTrimArCorrMode;
    int8_t iEnableFrameInOverlay;
    uint8_t reserved3029[3];
    int32_t iOverlayPosX;
    int32_t iOverlayPosY;
    int8_t iShowSafeArea;
    int8_t iShowSafeTitleArea;
    int8_t iUseMp3Conversion;
    int8_t m_VideoConversion;
    int8_t iGotoFirstEffectFrame;
    uint8_t reserved3045[3];
    int32_t iTrimWinPosX;
    int32_t iTrimWinPosY;
    int32_t iTrimWinDimX;
    int32_t iTrimWinDimY;
    uint8_t reserved3064[368];
    int32_t iInterfaceType;
    char sLocalAddress[20];
    char sRemoteAddress[20];
    int8_t iClearUnusedChannel;
    int8_t iEnableExternalUsb;
    uint8_t reserved3478[2];
    int32_t iDmxDelayShift;
    uint8_t reserved3484[346];
    int8_t iUseAviSplitter;
    int8_t iUseDvFilters;
    int8_t iUseWaveParser;
    int8_t iUseMpegDecoders;
    int8_t iEnableGraphSave;
    int8_t iUseDvEncoders;
    int8_t iUseMxfSourceFilter;
    int8_t iUseMpegIndex;
    int8_t iTrimGroupOnMinDuration;
    int8_t iDisableWatchFolder;
    int8_t iEnableAutoimportR1;
    uint8_t reserved3841[3];
    int32_t iDefaultAutoImpSeconds;
    char sExternalDir[260];
    int8_t iEnableEmail;
    int8_t isDiskFullNotif;
    uint8_t reserved4110[2];
    int32_t isFrameLostNotif;
    char sFrom[255];
    char sTo[255];
    char sCc1[255];
    char sUser[255];
    char sPasswd[255];
    char sSmtpSrv[255];
    char sStationID[255];
    uint8_t reserved5901[3];

    // Zeroes the record and gives every field its start value.
    void SetDefaults();
    // Registry transfer through the given store (default: the process-wide
    // one), the password through the given keyring. A missing value gives
    // the field its default, a failed write keeps the old stored value.
    // A record the store could not be read for (another program holds the
    // file) keeps what is known of it (the values last read or written, the
    // defaults before that) and ReadRegistry returns -1; a default that only
    // stands in for a value not read is never written back: a write stores
    // the fields the program changed and those known. 0 otherwise.
    int ReadRegistry();
    int ReadRegistry(hx::SettingsStore& store, hx::SecretBackend& keyring = hx::desktopKeyring());
    int WriteRegistry() const;
    int WriteRegistry(hx::SettingsStore& store,
                      hx::SecretBackend& keyring = hx::desktopKeyring()) const;
};

struct PrjConfig {
    uint8_t data[800];
};

struct ConfigStore {
    char mainCfgPath[260];
    char prjCfgPath[260];
    uint8_t reservedFlag;  // always 0; start-up and project Save clear it
    uint8_t reserved521[3];
    MainConfig mainConfig;
    PrjConfig prjConfig;

    // Defaults in MainConfig, zero paths and project block.
    ConfigStore();

    // Copy the path into its field. A path that does not fit (260 bytes with
    // its NUL) is refused: the field is emptied and -1 returned, so no
    // shortened path is ever opened.
    int SetMainCfgPath(const char* path);
    int SetPrjCfgPath(const char* path);

    // 0; -1 when LoadMain failed (PrjConfig not attempted); -2 when LoadPrj
    // failed.
    int Load();
    int LoadMain();
    // 0 or -1. A missing file is created empty and refused; a length field
    // outside 1..800 or a block shorter than its length is refused and
    // PrjConfig stays as it was.
    int LoadPrj();
    // 0; -1 when SaveMain failed (PrjConfig not written); -2 when SavePrj
    // failed.
    int Save();
    int SaveMain();
    // Writes the 804-byte file (int32 800, then the block) to a temporary
    // file beside it and renames it over the old one, so a failed save never
    // leaves a half-written file. 0 or -1.
    int SavePrj();

    // Same operations on an explicit settings store and keyring (tests,
    // tools, the settings window).
    int Load(hx::SettingsStore& store, hx::SecretBackend& keyring = hx::desktopKeyring());
    int LoadMain(hx::SettingsStore& store, hx::SecretBackend& keyring = hx::desktopKeyring());
    int Save(hx::SettingsStore& store, hx::SecretBackend& keyring = hx::desktopKeyring());
    int SaveMain(hx::SettingsStore& store, hx::SecretBackend& keyring = hx::desktopKeyring());
};

#pragma pack(pop)

static_assert(sizeof(MainConfig) == 5904);
static_assert(sizeof(PrjConfig) == 800);
static_assert(sizeof(ConfigStore) == 7228);
static_assert(offsetof(ConfigStore, prjCfgPath) == 260);
static_assert(offsetof(ConfigStore, reservedFlag) == 520);
static_assert(offsetof(ConfigStore, mainConfig) == 524);
static_assert(offsetof(ConfigStore, prjConfig) == 6428);
// Fields the plug-ins read through the pointer they are given.
static_assert(offsetof(ConfigStore, mainConfig) + offsetof(MainConfig, iPreviewMode) == 3520);
static_assert(offsetof(ConfigStore, mainConfig) + offsetof(MainConfig, iPreviewAR) == 3526);
static_assert(offsetof(ConfigStore, mainConfig) +
                  offsetof(MainConfig, iUseDefaultDirectSoundDevice) ==
              3530);
static_assert(offsetof(ConfigStore, mainConfig) + offsetof(MainConfig, iShowSafeArea) == 3564);
static_assert(offsetof(ConfigStore, mainConfig) + offsetof(MainConfig, iShowSafeTitleArea) == 3565);
static_assert(offsetof(ConfigStore, mainConfig) + offsetof(MainConfig, iEnableGraphSave) == 4358);
static_assert(offsetof(ConfigStore, mainConfig) + offsetof(MainConfig, sExternalDir) == 4372);
// Every other field where the record puts it (the advanced-settings tool and
// stored records depend on them too).
static_assert(offsetof(MainConfig, iSaveBeforeMovie) == 0);
static_assert(offsetof(MainConfig, iAutoExTrimWinOnMovieOut) == 804);
static_assert(offsetof(MainConfig, iAutoScrollSize) == 808);
static_assert(offsetof(MainConfig, isAutoScrollEnabled) == 812);
static_assert(offsetof(MainConfig, isAutoAudioDissolve) == 816);
static_assert(offsetof(MainConfig, iDefTrackAudioSizeY) == 820);
static_assert(offsetof(MainConfig, iDefTrackVideoSizeY) == 824);
static_assert(offsetof(MainConfig, iDefTrackEffectSizeY) == 828);
static_assert(offsetof(MainConfig, iAutoPlayHiRange) == 832);
static_assert(offsetof(MainConfig, sDefaultImageSize) == 833);
static_assert(offsetof(MainConfig, iDisableOrizMove) == 863);
static_assert(offsetof(MainConfig, iNumVidTraks) == 864);
static_assert(offsetof(MainConfig, iNumAudTraks) == 865);
static_assert(offsetof(MainConfig, iEnableAutoDissolve) == 866);
static_assert(offsetof(MainConfig, iPlayMovieRange) == 867);
static_assert(offsetof(MainConfig, iUseShiftToUnlock) == 868);
static_assert(offsetof(MainConfig, iLinkChInClipMode) == 869);
static_assert(offsetof(MainConfig, iDefTimeZoom) == 870);
static_assert(offsetof(MainConfig, isShowVirtualClipWarning) == 871);
static_assert(offsetof(MainConfig, iMulticamMode) == 872);
static_assert(offsetof(MainConfig, iUseFrameScale) == 873);
static_assert(offsetof(MainConfig, iMarkoutOffsetSec) == 876);
static_assert(offsetof(MainConfig, iAudioMonoToStereo) == 880);
static_assert(offsetof(MainConfig, iViewMode) == 1248);
static_assert(offsetof(MainConfig, iThumbSort) == 1252);
static_assert(offsetof(MainConfig, iThumbSize) == 1256);
static_assert(offsetof(MainConfig, sSystemDir) == 1260);
static_assert(offsetof(MainConfig, sPrefDir) == 1520);
static_assert(offsetof(MainConfig, sHvxEncoderPath) == 1780);
static_assert(offsetof(MainConfig, sHvxConverterPath) == 2040);
static_assert(offsetof(MainConfig, sFusionPath) == 2300);
static_assert(offsetof(MainConfig, sDefaultTimelineLen) == 2560);
static_assert(offsetof(MainConfig, iScrubSize) == 2960);
static_assert(offsetof(MainConfig, isScrubRepeat) == 2964);
static_assert(offsetof(MainConfig, iDisableAudioPreview) == 2965);
static_assert(offsetof(MainConfig, iReserved2968) == 2968);
static_assert(offsetof(MainConfig, iUseFpsDecodingConversion) == 2972);
static_assert(offsetof(MainConfig, iUseMlMp4Mp4Splitter) == 2976);
static_assert(offsetof(MainConfig, iUseMlMp4MovSplitter) == 2980);
static_assert(offsetof(MainConfig, iScrubSeekDelay) == 2984);
static_assert(offsetof(MainConfig, iSingleImageExpMode) == 2988);
static_assert(offsetof(MainConfig, iLockLeftRightHandle) == 2992);
static_assert(offsetof(MainConfig, iPreviewMode) == 2996);
static_assert(offsetof(MainConfig, isScrubEnabled) == 2997);
static_assert(offsetof(MainConfig, iReleaseDeviceBeforeCall) == 2998);
static_assert(offsetof(MainConfig, iDisableScreenSaver) == 2999);
static_assert(offsetof(MainConfig, iUseMultiThreadMixer) == 3000);
static_assert(offsetof(MainConfig, iDisableVideoPreview) == 3001);
static_assert(offsetof(MainConfig, iPreviewAR) == 3002);
static_assert(offsetof(MainConfig, iEnableFrameBorder) == 3003);
static_assert(offsetof(MainConfig, iReserved3004) == 3004);
static_assert(offsetof(MainConfig, iPauseScrubMode) == 3005);
static_assert(offsetof(MainConfig, iUseDefaultDirectSoundDevice) == 3006);
static_assert(offsetof(MainConfig, iAutoResizeClip) == 3007);
static_assert(offsetof(MainConfig, iPreservePosOnTrim) == 3008);
static_assert(offsetof(MainConfig, iWaitCaptureEnd) == 3010);
static_assert(offsetof(MainConfig, iEnableWaveForm) == 3011);
static_assert(offsetof(MainConfig, iPrebufferMode) == 3012);
static_assert(offsetof(MainConfig, iPreviewUseLowRes) == 3013);
static_assert(offsetof(MainConfig, iDisablePreviewInMovieOut) == 3014);
static_assert(offsetof(MainConfig, iTCOverlay) == 3015);
static_assert(offsetof(MainConfig, iEnablePicons) == 3016);
static_assert(offsetof(MainConfig, iPreviewVmrType) == 3017);
static_assert(offsetof(MainConfig, iUseGpuAcc) == 3018);
static_assert(offsetof(MainConfig, iStopPlayerOnFrameLost) == 3019);
static_assert(offsetof(MainConfig, iAutoARResize) == 3020);
static_assert(offsetof(MainConfig, iTrimPreviewMode) == 3021);
static_assert(offsetof(MainConfig, iTrimPreviewAR) == 3022);
static_assert(offsetof(MainConfig, iUse32BitsMode) == 3023);
static_assert(offsetof(MainConfig, iWaitForFullBuffering) == 3024);
static_assert(offsetof(MainConfig, iTrimPreviewDevice) == 3025);
static_assert(offsetof(MainConfig, iTrimScaleMode) == 3026);
static_assert(offsetof(MainConfig, iTrimArCorrMode) == 3027);
static_assert(offsetof(MainConfig, iEnableFrameInOverlay) == 3028);
static_assert(offsetof(MainConfig, iOverlayPosX) == 3032);
static_assert(offsetof(MainConfig, iOverlayPosY) == 3036);
static_assert(offsetof(MainConfig, iShowSafeArea) == 3040);
static_assert(offsetof(MainConfig, iShowSafeTitleArea) == 3041);
static_assert(offsetof(MainConfig, iUseMp3Conversion) == 3042);
static_assert(offsetof(MainConfig, m_VideoConversion) == 3043);
static_assert(offsetof(MainConfig, iGotoFirstEffectFrame) == 3044);
static_assert(offsetof(MainConfig, iTrimWinPosX) == 3048);
static_assert(offsetof(MainConfig, iTrimWinPosY) == 3052);
static_assert(offsetof(MainConfig, iTrimWinDimX) == 3056);
static_assert(offsetof(MainConfig, iTrimWinDimY) == 3060);
static_assert(offsetof(MainConfig, iInterfaceType) == 3432);
static_assert(offsetof(MainConfig, sLocalAddress) == 3436);
static_assert(offsetof(MainConfig, sRemoteAddress) == 3456);
static_assert(offsetof(MainConfig, iClearUnusedChannel) == 3476);
static_assert(offsetof(MainConfig, iEnableExternalUsb) == 3477);
static_assert(offsetof(MainConfig, iDmxDelayShift) == 3480);
static_assert(offsetof(MainConfig, iUseAviSplitter) == 3830);
static_assert(offsetof(MainConfig, iUseDvFilters) == 3831);
static_assert(offsetof(MainConfig, iUseWaveParser) == 3832);
static_assert(offsetof(MainConfig, iUseMpegDecoders) == 3833);
static_assert(offsetof(MainConfig, iEnableGraphSave) == 3834);
static_assert(offsetof(MainConfig, iUseDvEncoders) == 3835);
static_assert(offsetof(MainConfig, iUseMxfSourceFilter) == 3836);
static_assert(offsetof(MainConfig, iUseMpegIndex) == 3837);
static_assert(offsetof(MainConfig, iTrimGroupOnMinDuration) == 3838);
static_assert(offsetof(MainConfig, iDisableWatchFolder) == 3839);
static_assert(offsetof(MainConfig, iEnableAutoimportR1) == 3840);
static_assert(offsetof(MainConfig, iDefaultAutoImpSeconds) == 3844);
static_assert(offsetof(MainConfig, sExternalDir) == 3848);
static_assert(offsetof(MainConfig, iEnableEmail) == 4108);
static_assert(offsetof(MainConfig, isDiskFullNotif) == 4109);
static_assert(offsetof(MainConfig, isFrameLostNotif) == 4112);
static_assert(offsetof(MainConfig, sFrom) == 4116);
static_assert(offsetof(MainConfig, sTo) == 4371);
static_assert(offsetof(MainConfig, sCc1) == 4626);
static_assert(offsetof(MainConfig, sUser) == 4881);
static_assert(offsetof(MainConfig, sPasswd) == 5136);
static_assert(offsetof(MainConfig, sSmtpSrv) == 5391);
static_assert(offsetof(MainConfig, sStationID) == 5646);

// The one settings object of the main program. Aligned so that every int32
// field sits on a 4-byte boundary: the engine's threads read and write
// single fields while the program runs.
alignas(8) extern ConfigStore g_ConfigStore;

namespace hx {

// Copies text into a fixed text field: at most size - 1 bytes, cut back to a
// whole UTF-8 character, always NUL-terminated (the rest of the field is
// zeroed). Returns false when the text had to be shortened.
bool SetText(char* field, size_t size, std::string_view text);
template <size_t N>
bool SetText(char (&field)[N], std::string_view text) {
    return SetText(field, N, text);
}
// The text of a field, never reading past its end.
template <size_t N>
std::string GetText(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// Key of the settings record and of its sections.
inline constexpr std::string_view kConfigKey = "DmxHalvex\\Configuration";
// Class text of every key the programs create.
inline constexpr std::string_view kKeyClass = "Clipfold Data";

// Where the mail password is kept.
enum class PasswordStorage {
    Keyring,  // the desktop keyring (Secret Service) stores it
    SessionOnly,  // no keyring answered: kept in memory until the program ends
};
// For the setup page: Keyring when keyring answers (the desktop one is asked
// once per process) and did not refuse the last save; SessionOnly otherwise.
PasswordStorage passwordStorage(SecretBackend& keyring);

// Where the mail password is kept: the desktop keyring, or what a test hands
// the record's load and save instead (both paths without a desktop session).
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual bool available() = 0;
    virtual bool store(std::string_view key, std::string_view secret) = 0;
    // Empty optional-like: ok=false when not found or on error.
    virtual bool lookup(std::string_view key, std::string* secret) = 0;
    virtual bool clear(std::string_view key) = 0;
};
// Forgets the session copy of the password (tests).
void resetSessionPassword();

}  // namespace hx
