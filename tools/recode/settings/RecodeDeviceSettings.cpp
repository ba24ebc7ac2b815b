/*
 * Copies a recode device's stored settings into a RecodeDeviceSettings record, one named value at
 * a time. The AVI and MPV readers differ only in the store key and the default for sVIDPath; both
 * go through ReadDeviceSettings, which takes numbers, byte flags and fixed texts through a
 * DeviceKeyReader. The values do not depend on each other, so the order of the reads is free. The
 * one failure reported is a null record.
 */
#include "tools/recode/settings/RecodeDeviceSettings.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/core/RegistryAccess.h"
#include "platform/registry/SettingsStore.h"

namespace {

// One reader's view of the store: the device key below "Software".
class DeviceKeyReader {
public:
    // Int asks the store by full key, while the registry reads take the key relative to this base,
    // so the base has to be set before the first read.
    explicit DeviceKeyReader(const char* key) : m_Key(key) { m_Reg.SetBaseKey("Software"); }

    // The stored type is looked up first and decides how the value is read; a name that is not
    // there gives def.
    int32_t Int(const char* name, int32_t def) const {
        hx::SettingsStore& store = hx::SettingsStore::instance();
        const std::string full = m_Reg.FullKey(m_Key);
        const std::optional<hx::ValueType> type = store.valueType(full, name);
        if (!type) return def;
        // The casts to unsigned and back keep the bits, so negative numbers survive: a stored
        // 0xFFFFFFFF arrives as -1.
        if (*type == hx::ValueType::Dword)
            return static_cast<int32_t>(m_Reg.ReadDword(m_Key, name, static_cast<uint32_t>(def)));
        // A value of another type is taken as it is: its first four bytes
        // (a string with its terminator), over the default's where shorter.
        std::vector<uint8_t> raw;
        if (*type == hx::ValueType::String) {
            const std::optional<std::string> s = store.getString(full, name);
            if (!s) return def;
            raw.assign(s->begin(), s->end());
            // The terminator counts as a byte of the value. The text "7" over a default of 500
            // (0x1F4) replaces the low byte with 0x37 and the next with 0, giving 55; without the
            // terminator it would be 0x137, or 311.
            raw.push_back(0);
        } else {
            std::optional<std::vector<uint8_t>> b = store.getBinary(full, name);
            if (!b) return def;
            raw = std::move(*b);
        }
        uint32_t v = static_cast<uint32_t>(def);
        // Byte i replaces bits 8*i to 8*i+7, lowest first, whatever the machine's byte order. A
        // single binary byte 05 over 500 (0x1F4) gives 0x105, or 261; bytes after the fourth are
        // ignored.
        for (size_t i = 0; i < std::min<size_t>(raw.size(), 4); ++i) {
            v &= ~(0xFFu << (8 * i));
            v |= static_cast<uint32_t>(raw[i]) << (8 * i);
        }
        return static_cast<int32_t>(v);
    }

    // Keeps the low eight bits only: a stored 0x1FF reads as 255 and 0x100 as 0.
    uint8_t Byte(const char* name, uint8_t def) const {
        return static_cast<uint8_t>(Int(name, def) & 0xFF);
    }

    template <size_t N>
    void Text(const char* name, const char* def, char (&field)[N]) const {
        std::string text;
        m_Reg.ReadString(m_Key, name, def, &text);
        // N comes from the array itself, so the cut follows the field's size: 150 characters for
        // the 100-byte m_Cmd leave 99.
        const size_t n = std::min(text.size(), N - 1);
        std::memcpy(field, text.data(), n);
        // As n is at most N - 1, at least one zero is written. Clearing the whole tail also
        // removes what the record held before, such as its initial reel name.
        std::memset(field + n, 0, N - n);
    }

private:
    CRegistryAccess m_Reg;
    std::string m_Key;
};

// The value names are the link to whatever wrote the store: a corrected spelling here, of
// iCromaLevel for instance, would quietly return the default instead of the stored number.
int ReadDeviceSettings(RecodeDeviceSettings* s, const char* key, const char* vidPathDefault) {
    if (s == nullptr) return -1;
    const DeviceKeyReader r(key);
    s->iVideoLevel = r.Int("iVideoLevel", 64);
    s->iBlackLevel = r.Int("iBlackLevel", 128);
    s->iCromaLevel = r.Int("iCromaLevel", 64);
    // Some defaults here differ on purpose of the call from the record's own initial values: 500
    // against 20 here, and likewise for OutFieldProcess, iMP4QualityPreset, iMP4VQualSpeed,
    // AACFormat and FpsVal. Changing one list does not change the other.
    s->iVideoQuality = r.Int("iVideoQuality", 500);
    s->iCpuGpu = r.Int("iCpuGpu", 0);
    r.Text("sVIDPath", vidPathDefault, s->sVIDPath);
    s->iAspect = r.Int("iAspect", 0);
    s->InAr = r.Int("InAr", 0);
    s->InCustomX = r.Int("InCustomX", 0);
    s->InCustomY = r.Int("InCustomY", 0);
    s->InInterlacing = r.Int("InInterlacing", 0);
    s->InCropY1 = r.Int("InCropY1", 0);
    s->InCropY2 = r.Int("InCropY2", 0);
    s->InCropX1 = r.Int("InCropX1", 0);
    s->InCropX2 = r.Int("InCropX2", 0);
    s->OutAr = r.Int("OutAr", 0);
    s->OutCustomX = r.Int("OutCustomX", 0);
    s->OutCustomY = r.Int("OutCustomY", 0);
    s->OutInterlacing = r.Int("OutInterlacing", 0);
    s->OutInterpolation = r.Int("OutInterpolation", 0);
    s->OutSetResize = r.Int("OutSetResize", 0);
    s->OutFieldProcess = r.Int("OutFieldProcess", 3);
    s->BandOn = r.Int("BandOn", 0);
    s->BlackOn = r.Int("BlackOn", 0);
    s->iAspectOn = r.Int("iAspectOn", 0);
    s->BlkY1 = r.Int("BlkY1", 0);
    s->BlkY2 = r.Int("BlkY2", 0);
    s->BlkX1 = r.Int("BlkX1", 0);
    s->BlkX2 = r.Int("BlkX2", 0);
    s->BlkNum = r.Int("BlkNum", 0);
    s->BandValue = r.Int("BandValue", 0);
    s->GlowSize = r.Int("GlowSize", 15);
    s->GlowVal = r.Int("GlowVal", 190);
    s->BlendVal = r.Int("BlendVal", 240);
    s->GainVal = r.Int("GainVal", 1000);
    s->Brightness = r.Int("Brightness", 0);
    s->Contrast = r.Int("Contrast", 0);
    s->BlackLev = r.Int("BlackLev", 0);
    s->WhiteLev = r.Int("WhiteLev", 1000);
    s->ChromaVal = r.Int("ChromaVal", 1000);
    s->ColYVal = r.Int("ColYVal", 0);
    s->ColUVal = r.Int("ColUVal", 0);
    s->ColVVal = r.Int("ColVVal", 0);
    s->EnableGlow = r.Int("EnableGlow", 0);
    s->EnableBC = r.Int("EnableBC", 0);
    s->EnableColors = r.Int("EnableColors", 0);
    r.Text("m_Cmd", "", s->m_Cmd);
    s->Preallocate = r.Int("Preallocate", 1);
    r.Text("szReelName", "[RevorUvodevavu Reel Name]", s->szReelName);
    r.Text("sLutFile", "C:\\", s->sLutFile);
    s->UseDifferentPath = r.Int("UseDifferentPath", 0);
    s->DvEncType = r.Byte("DvEncType", 0);
    s->m_cmbResX = r.Int("m_cmbResX", 0);
    s->m_cmbResY = r.Int("m_cmbResY", 0);
    s->m_GopSize = r.Int("m_GopSize", 64);
    s->iMP4QualityPreset = r.Int("iMP4QualityPreset", 0);
    s->iMP4VRateControlCtr = r.Int("iMP4VRateControlCtr", 1);
    s->iMP4VMeSplit = r.Int("iMP4VMeSplit", 0);
    s->iMP4VQualSpeed = r.Int("iMP4VQualSpeed", 0);
    s->iMP4TuningMode = r.Int("iMP4TuningMode", 0);
    s->ABitrate = r.Int("ABitrate", 3);
    s->ALayer = r.Int("ALayer", 2);
    s->AMode = r.Int("AMode", 0);
    s->AACBitrate = r.Int("AACBitrate", 2);
    s->AACFormat = r.Int("AACFormat", 0);
    s->AACProfile = r.Int("AACProfile", 0);
    s->AACNoise = r.Int("AACNoise", 0);
    s->iEnableAudio = r.Int("iEnableAudio", 1);
    s->iMP4VCodecDATA = r.Int("iMP4VCodecDATA", 0);
    s->iMP4ACodecDATA = r.Int("iMP4ACodecDATA", 0);
    s->ForceFps = r.Byte("ForceFps", 0);
    // This is a choice number, not a rate: the command tests expect "25.00" for choice 25 as well
    // as for choice 7, but "5.00" for choice 1.
    s->FpsVal = r.Int("FpsVal", 25);
    s->FpsDeinterl = r.Int("FpsDeinterl", 0);
    s->m_VEncLevel = r.Int("m_VEncLevel", 2);
    s->m_VGopMode = r.Int("m_VGopMode", 1);
    s->m_VType = r.Int("m_VType", 0);
    s->UseLut = r.Byte("UseLut", 0);
    return 0;
}

}  // namespace

int ReadAviDeviceSettings(RecodeDeviceSettings* settings) {
    return ReadDeviceSettings(settings, kAviRecodeSettingsKey, "C:\\AVI\\Volume\\");
}

int ReadMpvDeviceSettings(RecodeDeviceSettings* settings) {
    return ReadDeviceSettings(settings, kMpvRecodeSettingsKey, "C:\\MPV\\Volume\\");
}
