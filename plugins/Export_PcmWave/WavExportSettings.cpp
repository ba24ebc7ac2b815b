/*
 * Moves the WAV export's settings record between memory, the settings store and preset files. The
 * store holds five of its values one by one, while a preset holds the whole record as bytes, so
 * changing the field layout changes the preset format.
 */
#include "plugins/Export_PcmWave/WavExportSettings.h"

#include <string>

#include "common/core/ProgramFolders.h"
#include "plugins/ExportSettings/PresetFiles.h"
#include "plugins/framework/PluginSettings.h"

// Sets only the five stored fields; the output path, timecode and preset name keep what they held.
int LoadWaveSettings(WavDeviceConfiguration* r) {
    if (!r) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    r->bitRate = static_cast<int32_t>(reg.ReadDword(kWavExportKey, "iVideoQuality", 5120));
    std::string text;
    reg.ReadString(kWavExportKey, "sDPSPath", "C:\\DPS\\Volume\\", &text);
    CopyPathText(r->dpsPath, sizeof r->dpsPath, text);
    reg.ReadString(kWavExportKey, "szReelName", "[RevorUvodevavu Reel Name]", &text);
    CopyPathText(r->reelName, sizeof r->reelName, text);
    r->preallocate = static_cast<int32_t>(reg.ReadDword(kWavExportKey, "Preallocate", 1));
    r->useDifferentPath = static_cast<int32_t>(reg.ReadDword(kWavExportKey, "UseDifferentPath", 0));
    return 0;
}

int SaveWaveSettings(const WavDeviceConfiguration* r) {
    if (!r) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    reg.WriteDword(kWavExportKey, "iVideoQuality", static_cast<uint32_t>(r->bitRate));
    // Fixed fields are read up to their size at most, since one filled from a preset file may lack
    // a terminator.
    reg.WriteString(kWavExportKey, "sDPSPath", RecordFieldText(r->dpsPath));
    reg.WriteString(kWavExportKey, "szReelName", RecordFieldText(r->reelName));
    reg.WriteDword(kWavExportKey, "Preallocate", static_cast<uint32_t>(r->preallocate));
    reg.WriteDword(kWavExportKey, "UseDifferentPath", static_cast<uint32_t>(r->useDifferentPath));
    return 0;
}

bool ReadWavePreset(WavDeviceConfiguration* record, FILE* file) {
    const WavDeviceConfiguration defaults;
    return record && ReadPresetRecord(file, record, sizeof *record, &defaults);
}

bool WriteWavePreset(const WavDeviceConfiguration* record, FILE* file) {
    return record && WritePresetRecord(file, record, sizeof *record);
}

// Created on the first call and the same object from then on, so changes by a dialog are seen by
// the device.
WavDeviceConfiguration& WavWorkingRecord() {
    static WavDeviceConfiguration record;
    return record;
}
