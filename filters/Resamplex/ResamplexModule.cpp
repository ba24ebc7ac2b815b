// Resamplex: the audio resampler and its About page, and the server exports.
// Registering also writes the default sample size into the settings store.
#include <iterator>

#include "filters/Resamplex/ResamplerFilter.h"
#include "platform/dshow/FilterServer.h"

namespace {

// A null subtype is DirectShow's wildcard, so this entry covers audio of every subtype, and both
// pins below share it.
const AMOVIESETUP_MEDIATYPE kAnyAudio = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, L"Output", 1, &kAnyAudio},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"Input", 1, &kAnyAudio},
};
// MERIT_DO_NOT_USE keeps automatic graph building from picking the resampler, so a host has to
// create it by class id. The 2 is the length of kPins and must change with it.
const AMOVIESETUP_FILTER kSetup = {&CLSID_AudioResampler, L"Audio Resampler", MERIT_DO_NOT_USE, 2,
                                   kPins};

const CFactoryTemplate g_Templates[] = {
    {L"Audio Resampler", &CLSID_AudioResampler, CResamplerFilter::CreateInstance, nullptr, &kSetup},
    {L"About", &CLSID_AudioResamplerAbout, CAResamplerPropAbout::CreateInstance, nullptr, nullptr},
};
constexpr int kCount = static_cast<int>(std::size(g_Templates));

// The address of a static in this library leads to the library's own path, which is what gets
// registered as the server of both classes.
HRESULT serverRegister(bool doRegister) {
    static int anchor;
    return hx::serverRegister(g_Templates, kCount, hx::modulePathOf(&anchor), doRegister);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID r,
                                                                            void** p) {
    return hx::serverGetClassObject(g_Templates, kCount, c, r, p);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return hx::serverCanUnloadNow();
}
// The default sample size is written whether or not registration succeeded, and the result handed
// back is that of registration alone.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    HRESULT hr = serverRegister(true);
    WriteDefaultSampleSize();
    return hr;
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return serverRegister(false);
}
HX_SERVER_SETTINGS_EXPORT
