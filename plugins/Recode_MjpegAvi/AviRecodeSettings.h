// The AVI recode target's settings record: the plug-in's own copy and the
// working copy shared by the dialogs and the device, its values in the
// settings store ("Halvex\DeviceRec_AviRecode", read by the recode tool) and
// its preset files (".AviRCp").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#pragma pack(push, 1)
struct AviDeviceConfiguration {
    int32_t iVideoLevel = 64;
    int32_t iBlackLevel = 128;
    int32_t iCromaLevel = 64;
    int32_t iVideoQuality = 80;  // video bit rate, Mbit/s
    int32_t iCpuGpu = 0;
    char outputPath[260] = {};  // folder, file name and ".AVI" last shown by the modal dialog
    char sDPSPath[260] = {};
    char sLutFile[260] = {};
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
    int32_t OutSetResize = 0;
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
    char timecode[12] = "00:00:00:00";
    uint8_t reserved1[18] = {};
    char m_Cmd[100] = {};
    uint8_t reserved2[2] = {};
    int32_t Preallocate = 1;
    int32_t reserved3 = 0;
    char presetName[260] = {};  // the file name a preset was listed under
    char szReelName[260] = "[HalvexConverter Reel Name]";
    int32_t UseDifferentPath = 0;
    uint8_t DvEncType = 0;
    uint8_t reserved4[3] = {};
    int32_t m_cmbResX = 0;
    int32_t m_cmbResY = 0;
    int32_t m_GopSize = 64;
    int32_t iMP4QualityPreset = 1;
    int32_t iMP4VRateControlCtr = 1;
    int32_t iMP4VMeSplit = 0;
    int32_t iMP4VQualSpeed = 3;
    int32_t iMP4TuningMode = 0;
    int32_t reserved5 = 1;
    int32_t reserved6 = 1;
    int32_t ABitrate = 3;
    int32_t ALayer = 2;
    int32_t AMode = 0;
    int32_t AACBitrate = 2;
    int32_t AACFormat = 1;
    int32_t AACProfile = 0;
    int32_t AACNoise = 0;
    int32_t iEnableAudio = 1;  // output type
    int32_t iMP4VCodecDATA = 0;
    int32_t iMP4ACodecDATA = 0;
    uint8_t ForceFps = 0;
    uint8_t reserved7[3] = {};
    int32_t FpsVal = 0;  // index into the frame-rate list, -1 for none
    int32_t FpsDeinterl = 0;
    int32_t m_VEncLevel = 2;
    int32_t m_VGopMode = 1;
    int32_t m_VType = 0;
    uint8_t UseLut = 0;
    uint8_t reserved8[3] = {};
};
#pragma pack(pop)
static_assert(sizeof(AviDeviceConfiguration) == 1736);
static_assert(offsetof(AviDeviceConfiguration, sDPSPath) == 280);
static_assert(offsetof(AviDeviceConfiguration, sLutFile) == 540);
static_assert(offsetof(AviDeviceConfiguration, iAspect) == 800);
static_assert(offsetof(AviDeviceConfiguration, OutSetResize) == 856);
static_assert(offsetof(AviDeviceConfiguration, EnableColors) == 956);
static_assert(offsetof(AviDeviceConfiguration, timecode) == 960);
static_assert(offsetof(AviDeviceConfiguration, m_Cmd) == 990);
static_assert(offsetof(AviDeviceConfiguration, Preallocate) == 1092);
static_assert(offsetof(AviDeviceConfiguration, presetName) == 1100);
static_assert(offsetof(AviDeviceConfiguration, szReelName) == 1360);
static_assert(offsetof(AviDeviceConfiguration, UseDifferentPath) == 1620);
static_assert(offsetof(AviDeviceConfiguration, DvEncType) == 1624);
static_assert(offsetof(AviDeviceConfiguration, m_cmbResX) == 1628);
static_assert(offsetof(AviDeviceConfiguration, iMP4TuningMode) == 1656);
static_assert(offsetof(AviDeviceConfiguration, ABitrate) == 1668);
static_assert(offsetof(AviDeviceConfiguration, iEnableAudio) == 1696);
static_assert(offsetof(AviDeviceConfiguration, ForceFps) == 1708);
static_assert(offsetof(AviDeviceConfiguration, FpsVal) == 1712);
static_assert(offsetof(AviDeviceConfiguration, UseLut) == 1732);

inline constexpr const char* kAviRecodeKey = "Halvex\\DeviceRec_AviRecode";
inline constexpr const char* kAviPresetExtension = ".AviRCp";
inline constexpr int32_t kAviBitRateMin = 1;
inline constexpr int32_t kAviBitRateMax = 500;
inline constexpr int kAviFrameRateCount = 15;

// 0, or -1 for a null record.
int LoadAviRecodeSettings(AviDeviceConfiguration* record);
int SaveAviRecodeSettings(const AviDeviceConfiguration* record);
// A preset at the file's position; false leaves *record as it was.
bool ReadAviPreset(AviDeviceConfiguration* record, FILE* file);
bool WriteAviPreset(const AviDeviceConfiguration* record, FILE* file);

// Entry 0 is 0 ("Same as Input"), entries 1 to 14 the frames per second of
// 5, 10, 15, 20, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60, 100 and 120.
void BuildAviFrameRates(double (&rates)[kAviFrameRateCount]);

// The working record of the loaded plug-in, and a default-initialised one.
AviDeviceConfiguration& AviWorkingRecord();
inline const AviDeviceConfiguration kAviDefaults{};
