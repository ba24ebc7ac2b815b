/*
 * Moves the AVI recode record between memory, the plug-in settings store and preset files, and
 * supplies the frame rate list. Load and save walk the same three tables, which tie a value name
 * to a record field, so a field left out of them, such as outputPath, is neither read nor written
 * there. Presets bypass the tables and hand over the whole record by its size.
 */
#include "plugins/Recode_MjpegAvi/AviRecodeSettings.h"

#include <string>

#include "common/core/ProgramFolders.h"
#include "plugins/ExportSettings/PresetFiles.h"
#include "plugins/framework/PluginSettings.h"

namespace {

using Rec = AviDeviceConfiguration;

// The member pointer lets one loop serve all the 32-bit fields. The name is the key in the store,
// so renaming it makes an already stored value read as missing.
struct IntValue {
    const char* name;
    int32_t Rec::*field;
    int32_t missing;  // read when the store lacks the value
};

// Every DWORD value of the record, with what a missing one reads as.
constexpr IntValue kInts[] = {
    {"iVideoLevel", &Rec::iVideoLevel, 64},
    {"iBlackLevel", &Rec::iBlackLevel, 128},
    {"iCromaLevel", &Rec::iCromaLevel, 64},
    {"iVideoQuality", &Rec::iVideoQuality, 5120},
    {"iCpuGpu", &Rec::iCpuGpu, 0},
    {"iAspect", &Rec::iAspect, 0},
    {"InAr", &Rec::InAr, 0},
    {"InCustomX", &Rec::InCustomX, 0},
    {"InCustomY", &Rec::InCustomY, 0},
    {"InInterlacing", &Rec::InInterlacing, 0},
    {"InCropY1", &Rec::InCropY1, 0},
    {"InCropY2", &Rec::InCropY2, 0},
    {"InCropX1", &Rec::InCropX1, 0},
    {"InCropX2", &Rec::InCropX2, 0},
    {"OutAr", &Rec::OutAr, 0},
    {"OutCustomX", &Rec::OutCustomX, 0},
    {"OutCustomY", &Rec::OutCustomY, 0},
    {"OutInterlacing", &Rec::OutInterlacing, 0},
    {"OutInterpolation", &Rec::OutInterpolation, 0},
    {"OutSetResize", &Rec::OutSetResize, 0},
    {"OutFieldProcess", &Rec::OutFieldProcess, 3},
    {"BandOn", &Rec::BandOn, 0},
    {"BlackOn", &Rec::BlackOn, 0},
    {"iAspectOn", &Rec::iAspectOn, 0},
    {"BlkY1", &Rec::BlkY1, 0},
    {"BlkY2", &Rec::BlkY2, 0},
    {"BlkX1", &Rec::BlkX1, 0},
    {"BlkX2", &Rec::BlkX2, 0},
    {"BlkNum", &Rec::BlkNum, 0},
    {"BandValue", &Rec::BandValue, 0},
    {"GlowSize", &Rec::GlowSize, 15},
    {"GlowVal", &Rec::GlowVal, 190},
    {"BlendVal", &Rec::BlendVal, 240},
    {"GainVal", &Rec::GainVal, 1000},
    {"Brightness", &Rec::Brightness, 0},
    {"Contrast", &Rec::Contrast, 0},
    {"BlackLev", &Rec::BlackLev, 0},
    {"WhiteLev", &Rec::WhiteLev, 1000},
    {"ChromaVal", &Rec::ChromaVal, 1000},
    {"ColYVal", &Rec::ColYVal, 0},
    {"ColUVal", &Rec::ColUVal, 0},
    {"ColVVal", &Rec::ColVVal, 0},
    {"EnableGlow", &Rec::EnableGlow, 0},
    {"EnableBC", &Rec::EnableBC, 0},
    {"EnableColors", &Rec::EnableColors, 0},
    {"Preallocate", &Rec::Preallocate, 1},
    {"UseDifferentPath", &Rec::UseDifferentPath, 0},
    {"m_cmbResX", &Rec::m_cmbResX, 0},
    {"m_cmbResY", &Rec::m_cmbResY, 0},
    {"m_GopSize", &Rec::m_GopSize, 64},
    {"iMP4QualityPreset", &Rec::iMP4QualityPreset, 0},
    {"iMP4VRateControlCtr", &Rec::iMP4VRateControlCtr, 1},
    {"iMP4VMeSplit", &Rec::iMP4VMeSplit, 0},
    {"iMP4VQualSpeed", &Rec::iMP4VQualSpeed, 0},
    {"iMP4TuningMode", &Rec::iMP4TuningMode, 0},
    {"ABitrate", &Rec::ABitrate, 3},
    {"ALayer", &Rec::ALayer, 2},
    {"AMode", &Rec::AMode, 0},
    {"AACBitrate", &Rec::AACBitrate, 2},
    {"AACFormat", &Rec::AACFormat, 0},
    {"AACProfile", &Rec::AACProfile, 0},
    {"AACNoise", &Rec::AACNoise, 0},
    {"iEnableAudio", &Rec::iEnableAudio, 1},
    {"iMP4VCodecDATA", &Rec::iMP4VCodecDATA, 0},
    {"iMP4ACodecDATA", &Rec::iMP4ACodecDATA, 0},
    {"FpsVal", &Rec::FpsVal, 25},
    {"FpsDeinterl", &Rec::FpsDeinterl, 0},
    {"m_VEncLevel", &Rec::m_VEncLevel, 2},
    {"m_VGopMode", &Rec::m_VGopMode, 1},
    {"m_VType", &Rec::m_VType, 0},
};

// One-byte fields, stored as DWORDs too. There is no default column: a missing value reads as 0.
struct ByteValue {
    const char* name;
    uint8_t Rec::*field;
};
constexpr ByteValue kBytes[] = {
    {"DvEncType", &Rec::DvEncType}, {"ForceFps", &Rec::ForceFps}, {"UseLut", &Rec::UseLut}};

// Text fields are arrays of different lengths, hence different types, so one table holds their
// byte offset and size instead of a member pointer.
struct TextValue {
    const char* name;
    size_t offset;
    size_t size;
    const char* missing;
};
constexpr TextValue kTexts[] = {
    {"m_Cmd", offsetof(Rec, m_Cmd), sizeof(Rec::m_Cmd), ""},
    {"sLutFile", offsetof(Rec, sLutFile), sizeof(Rec::sLutFile), "C:\\"},
    {"sDPSPath", offsetof(Rec, sDPSPath), sizeof(Rec::sDPSPath), "C:\\DPS\\Volume\\"},
    {"szReelName", offsetof(Rec, szReelName), sizeof(Rec::szReelName),
     "[HalvexConverter Reel Name]"},
};

// The offset counts bytes, so the record is viewed as char before it is added.
char* TextField(Rec* r, const TextValue& t) {
    return reinterpret_cast<char*>(r) + t.offset;
}

}  // namespace

// Overwrites each field listed in the tables, with its default where the store has no value, and
// leaves the others as they were. Null gives -1.
int LoadAviRecodeSettings(AviDeviceConfiguration* r) {
    if (!r) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    // Negative values survive the unsigned store: -1 is written as 0xFFFFFFFF and cast back to -1
    // here.
    for (const IntValue& v : kInts)
        r->*v.field = static_cast<int32_t>(
            reg.ReadDword(kAviRecodeKey, v.name, static_cast<uint32_t>(v.missing)));
    // Only the low 8 bits are kept: a stored 257 loads as 1.
    for (const ByteValue& v : kBytes)
        r->*v.field = static_cast<uint8_t>(reg.ReadDword(kAviRecodeKey, v.name, 0) & 0xFF);
    for (const TextValue& t : kTexts) {
        std::string text;
        reg.ReadString(kAviRecodeKey, t.name, t.missing, &text);
        CopyPathText(TextField(r, t), t.size, text);  // cut to the field, terminator kept
    }
    return 0;
}

int SaveAviRecodeSettings(const AviDeviceConfiguration* r) {
    if (!r) return -1;
    const CRegistryAccess reg = PluginSettingsAccess();
    for (const IntValue& v : kInts)
        reg.WriteDword(kAviRecodeKey, v.name, static_cast<uint32_t>(r->*v.field));
    for (const ByteValue& v : kBytes) reg.WriteDword(kAviRecodeKey, v.name, r->*v.field);
    // The caller's record is const, so the terminators are set in a copy.
    Rec copy = *r;
    for (const TextValue& t : kTexts) {
        char* field = TextField(&copy, t);
        // A field filled to its last byte has no terminator, and WriteString would read on into
        // the next field. The last byte is given up for it, so a field of n bytes saves at most n
        // - 1 characters.
        field[t.size - 1] = '\0';
        reg.WriteString(kAviRecodeKey, t.name, field);
    }
    return 0;
}

// A null record gives false before the file is touched. The defaults passed on are the ones the
// dialog gives its base.
bool ReadAviPreset(AviDeviceConfiguration* record, FILE* file) {
    return record && ReadPresetRecord(file, record, sizeof *record, &kAviDefaults);
}

bool WriteAviPreset(const AviDeviceConfiguration* record, FILE* file) {
    return record && WritePresetRecord(file, record, sizeof *record);
}

// Turns frame durations into frames per second, shifted by one because entry 0 is "Same as Input":
// duration 400000 is kDurations[6] and gives rates[7] = 25. FpsVal stores this index, so
// reordering or inserting durations changes what saved settings mean.
void BuildAviFrameRates(double (&rates)[kAviFrameRateCount]) {
    // Frame durations in 100-ns units.
    static constexpr double kDurations[kAviFrameRateCount - 1] = {
        2000000, 1000000, 666667, 500000, 417083, 416667, 400000,
        333667,  333333,  200000, 166833, 166667, 100000, 83333};
    rates[0] = 0;
    for (int i = 1; i < kAviFrameRateCount; ++i) rates[i] = 10000000.0 / kDurations[i - 1];
}

// One record for the whole process, made on the first call with the type's own initial values;
// nothing is loaded into it here. Callers share it by reference, and only its creation is guarded
// against concurrent threads, not later access to its fields.
AviDeviceConfiguration& AviWorkingRecord() {
    static AviDeviceConfiguration record;
    return record;
}
