// RecodeDeviceSettings: the encoding settings of a recode target device as its
// own settings dialog keeps them in the per-user store, read into a local
// record before an encoder command line is built. The tool never writes them.
//
// A default-constructed record holds the tool's own settings defaults; a
// reader then sets every named value, from the store or from the reader's
// default when the value (or the whole key) is missing, so after a read the
// tool's defaults decide nothing. Only the fields between the named ones
// (output path, timecode, preset name and three spare numbers) keep them.
#pragma once

#include <cstdint>
#include <string>

struct RecodeDeviceSettings {
    static constexpr size_t kPathChars = 260;
    static constexpr size_t kCmdChars = 100;
    static constexpr size_t kTimecodeChars = 12;

    int32_t iVideoLevel = 64;
    int32_t iBlackLevel = 128;
    int32_t iCromaLevel = 64;
    int32_t iVideoQuality = 20;  // video bit rate, Mbit/s
    int32_t iCpuGpu = 0;
    char sOutPath[kPathChars] = {};  // no stored value fills it
    char sVIDPath[kPathChars] = {};
    int32_t iAspect = 0;
    int32_t InAr = 0;
    int32_t InCustomX = 0;
    int32_t InCustomY = 0;
    int32_t InInterlacing = 0;
    int32_t InCropY1 = 0;
    int32_t InCropY2 = 0;
    int32_t InCropX1 = 0;
    int32_t InCropX2 = 0;
    int32_t OutAr = 0;
    int32_t OutCustomX = 0;
    int32_t OutCustomY = 0;
    int32_t OutInterlacing = 0;
    int32_t OutInterpolation = 0;
    int32_t OutSetResize = 0;  // output size preset index
    int32_t OutFieldProcess = 0;
    int32_t BandOn = 0;
    int32_t BlackOn = 0;
    int32_t iAspectOn = 0;
    int32_t BlkY1 = 0;
    int32_t BlkY2 = 0;
    int32_t BlkX1 = 0;
    int32_t BlkX2 = 0;
    int32_t BlkNum = 0;
    int32_t BandValue = 0;
    int32_t GlowSize = 15;
    int32_t GlowVal = 190;
    int32_t BlendVal = 240;
    int32_t GainVal = 1000;
    int32_t Brightness = 0;
    int32_t Contrast = 0;
    int32_t BlackLev = 0;
    int32_t WhiteLev = 1000;
    int32_t ChromaVal = 1000;
    int32_t ColYVal = 0;
    int32_t ColUVal = 0;
    int32_t ColVVal = 0;
    int32_t EnableGlow = 0;
    int32_t EnableBC = 0;
    int32_t EnableColors = 0;
    char szTimecode[kTimecodeChars] = "00:00:00:00";  // no stored value fills it
    char m_Cmd[kCmdChars] = {};
    int32_t Preallocate = 1;
    int32_t iSpare1 = 0;  // no stored value fills it
    char szPresetName[kPathChars] = {};  // no stored value fills it
    char szReelName[kPathChars] = "[HalvexConverter Reel Name]";
    char sLutFile[kPathChars] = {};
    int32_t UseDifferentPath = 0;
    uint8_t DvEncType = 0;
    int32_t m_cmbResX = 0;
    int32_t m_cmbResY = 0;
    int32_t m_GopSize = 64;
    int32_t iMP4QualityPreset = 1;
    int32_t iMP4VRateControlCtr = 1;
    int32_t iMP4VMeSplit = 0;
    int32_t iMP4VQualSpeed = 3;
    int32_t iMP4TuningMode = 0;  // index of the encoder thread count
    int32_t iSpare2 = 1;  // no stored value fills it
    int32_t iSpare3 = 1;  // no stored value fills it
    int32_t ABitrate = 3;
    int32_t ALayer = 2;
    int32_t AMode = 0;
    int32_t AACBitrate = 2;
    int32_t AACFormat = 1;
    int32_t AACProfile = 0;
    int32_t AACNoise = 0;
    int32_t iEnableAudio = 1;  // audio mode: which phases run, audio in the video file
    int32_t iMP4VCodecDATA = 0;
    int32_t iMP4ACodecDATA = 0;
    uint8_t ForceFps = 0;
    int32_t FpsVal = 0;  // frame-rate choice
    int32_t FpsDeinterl = 0;
    int32_t m_VEncLevel = 2;
    int32_t m_VGopMode = 1;
    int32_t m_VType = 0;
    uint8_t UseLut = 0;
};

// Store keys below the current user's "Software" (compared without regard to
// case, so the AVI recode plug-in's "Halvex\DeviceRec_AviRecode" is the same).
inline constexpr const char* kAviRecodeSettingsKey = "HALVEX\\DeviceRec_AviRecode";
inline constexpr const char* kMpvRecodeSettingsKey = "HALVEX\\DeviceRec_MpvRecode";

// Read every named value into *settings. 0, or -1 for a null record (nothing
// is read). Missing values take the reader's defaults; a text longer than
// its field is cut, keeping the terminating zero. Nothing is created.
int ReadAviDeviceSettings(RecodeDeviceSettings* settings);
int ReadMpvDeviceSettings(RecodeDeviceSettings* settings);

// The text of a fixed field up to its terminator (never beyond the field).
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != 0) ++n;
    return std::string(field, n);
}
