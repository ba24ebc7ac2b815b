// One PcmFeed library: the PCM source built for PCMFEED_CHANNELS channels
// (2, 4, 8 or 16), its class table and the server exports.
#include <iterator>

#include "filters/PcmFeed/PcmFeed.h"
#include "filters/ToneSource/ToneSource.h"
#include "platform/dshow/FilterServer.h"

#ifndef PCMFEED_CHANNELS
#error "PCMFEED_CHANNELS must be 2, 4, 8 or 16"
#endif

// The # and ## operators take their operands unexpanded, so the channel macro has to pass through
// an outer macro first. With 8 channels PCMFEED_CLSID then gives CLSID_PcmFeed8CH. The count must
// be a bare number, as 4+4 or (8) would not paste into a name.
#define PCMFEED_CAT2(a, b) a##b
#define PCMFEED_CAT3(a, b, c) a##b##c
#define PCMFEED_WIDE2(x) L##x
// The L lands on the first literal only; joining adjacent literals makes the whole name wide,
// L"AudioSource8CH" for 8 channels.
#define PCMFEED_WIDE(x) PCMFEED_WIDE2(x)
#define PCMFEED_STR2(x) #x
#define PCMFEED_STR(x) PCMFEED_STR2(x)

#define PCMFEED_CLSID(n) PCMFEED_CAT3(CLSID_PcmFeed, n, CH)
#define PCMFEED_IID(n) PCMFEED_CAT3(IID_IPcmFeed, n, CHSettings)
#define PCMFEED_CLASS(n) PCMFEED_CAT3(CPcmFeed, n, CH)
#define PCMFEED_NAME "AudioSource" PCMFEED_STR(PCMFEED_CHANNELS) "CH"

namespace {

constexpr ToneSourceBuild kBuild = {&PCMFEED_CLSID(PCMFEED_CHANNELS),
                                    &PCMFEED_IID(PCMFEED_CHANNELS), PCMFEED_CHANNELS, PCMFEED_NAME};

}  // namespace

class PCMFEED_CLASS(PCMFEED_CHANNELS) final : public CToneSourceBase {
public:
    // The macro expands to the class's own name, which makes this and the next line the
    // constructor.
    PCMFEED_CLASS(PCMFEED_CHANNELS)
    (IUnknown* outer, HRESULT* phr) : CToneSourceBase(kBuild, outer, phr) {}
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
        auto* f = new (std::nothrow) PCMFEED_CLASS(PCMFEED_CHANNELS)(outer, phr);
        // Only a failed allocation is reported here; an error the constructor leaves in phr is
        // returned along with the object.
        if (!f && phr) *phr = E_OUTOFMEMORY;
        return f;
    }
};

namespace {

const AMOVIESETUP_MEDIATYPE kPcmType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kPins[] = {
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 1, &kPcmType}};
const AMOVIESETUP_FILTER kSetup = {&PCMFEED_CLSID(PCMFEED_CHANNELS), PCMFEED_WIDE(PCMFEED_NAME),
                                   MERIT_DO_NOT_USE, 1, kPins};

// Name and class id come from the same macros as kBuild, so the registration and the filter cannot
// disagree.
const CFactoryTemplate g_Templates[] = {
    {PCMFEED_WIDE(PCMFEED_NAME), &PCMFEED_CLSID(PCMFEED_CHANNELS),
     PCMFEED_CLASS(PCMFEED_CHANNELS)::CreateInstance, nullptr, &kSetup},
};

}  // namespace

HX_FILTER_SERVER(g_Templates, std::size(g_Templates))
