// Hands the project's output format to the recode tool through the settings
// store (HKEY_CURRENT_USER\Software\HALVEX\Converter_Mode).
#include <cstdint>

#include "app/model/Project.h"
#include "common/core/RegistryAccess.h"

int WriteRecodeFormatSettings(const CDeviceMode* mode) {
    if (!mode) return -1;
    CRegistryAccess reg;
    reg.SetBaseKey(RegistryRoot::CurrentUser, "Software");
    const std::string key = "HALVEX\\Converter_Mode";
    const CDeviceModeData& d = mode->data;
    reg.WriteDword(key, "iFrameDimX", static_cast<uint32_t>(d.width));
    reg.WriteDword(key, "iFrameDimY", static_cast<uint32_t>(d.height));
    reg.WriteDword(key, "iInterlacedMode", static_cast<uint32_t>(d.fieldOrder));
    reg.WriteDword(key, "iAspectRatioX", static_cast<uint32_t>(d.aspectX));
    reg.WriteDword(key, "iAspectRatioY", static_cast<uint32_t>(d.aspectY));
    // The frame duration (100-ns units) times 10000, kept to its low 32 bits;
    // out-of-range values (NaN, huge) write 0 rather than overflow.
    const double scaled = d.frameDurationB * 10000.0;
    uint32_t value = 0;
    if (scaled == scaled && scaled > -9.2e18 && scaled < 9.2e18)
        value = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)));
    reg.WriteDword(key, "fFramePerSec", value);
    return 0;
}
