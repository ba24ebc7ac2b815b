// Italian of the VU meter window's texts.
#include <iterator>
#include <mutex>

#include "app/vu/VuPanels.h"
#include "platform/ui/StringTable.h"

// Repeated calls are harmless: call_once lets one caller register the pairs while others wait. The
// table is static, so it stays valid after the lambda returns.
void vu::RegisterTexts() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const hx::TextPair kTexts[] = {
            {"  Volume - Track Gain", "  Volume - guadagno traccia"},
            {"  Volume - Clip Gain", "  Volume - guadagno clip"},
            {"VU Meters", "Indicatori VU"},
            {"Preview", "Anteprima"},
        };
        hx::registerTextPairs(kTexts, std::size(kTexts));
    });
}
