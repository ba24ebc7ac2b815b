// The WAV export's settings record: the plug-in's own copy and the working
// copy shared by the dialogs and the device, the settings store's values of
// it ("HALVEX\Device_WAVExport") and its preset files (".WavPst").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#pragma pack(push, 1)
struct WavDeviceConfiguration {
    int32_t bitRate = 5120;  // stored as iVideoQuality, shown as "BitRate"
    char outputPath[260] = {};  // folder, file name and ".WAV" last shown by the modal dialog
    char dpsPath[260] = {};
    char timecode[12] = "00:00:00:00";
    uint8_t reserved1[12] = {};
    int32_t reserved2 = 0;
    int16_t reserved3 = 0;
    uint8_t reserved4[2] = {};
    int32_t preallocate = 1;
    int32_t reserved5 = 0;
    char presetName[260] = {};  // the file name a preset was listed under
    char reelName[260] = "[RevorUvodevavu Reel Name]";
    int32_t useDifferentPath = 0;
};
#pragma pack(pop)
static_assert(sizeof(WavDeviceConfiguration) == 1088);
static_assert(offsetof(WavDeviceConfiguration, dpsPath) == 264);
static_assert(offsetof(WavDeviceConfiguration, timecode) == 524);
static_assert(offsetof(WavDeviceConfiguration, preallocate) == 556);
static_assert(offsetof(WavDeviceConfiguration, presetName) == 564);
static_assert(offsetof(WavDeviceConfiguration, reelName) == 824);
static_assert(offsetof(WavDeviceConfiguration, useDifferentPath) == 1084);

inline constexpr const char* kWavExportKey = "HALVEX\\Device_WAVExport";
inline constexpr const char* kWavPresetExtension = ".WavPst";
inline constexpr int32_t kWavBitRateMin = 0;
inline constexpr int32_t kWavBitRateMax = 50000;

// 0, or -1 for a null record.
int LoadWaveSettings(WavDeviceConfiguration* record);
int SaveWaveSettings(const WavDeviceConfiguration* record);
// A preset at the file's position; false leaves *record as it was.
bool ReadWavePreset(WavDeviceConfiguration* record, FILE* file);
bool WriteWavePreset(const WavDeviceConfiguration* record, FILE* file);

// The working record of the loaded plug-in.
WavDeviceConfiguration& WavWorkingRecord();
// A default-initialised record.
inline const WavDeviceConfiguration kWavDefaults{};
