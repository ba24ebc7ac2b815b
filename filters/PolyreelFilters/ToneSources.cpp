// The four tone sources of this library: the shared PCM source built for
// 2, 4, 8 and 16 channels, answering IToneSourceSettings on their pins.
#include "filters/PolyreelFilters/ToneSources.h"

#include <new>

namespace {

// The four builds carry the same settings interface id, so a host drives each source the same way;
// class id, channel count and name differ. The class id must agree with the class table row that
// creates the class.
constexpr ToneSourceBuild kCh2 = {&CLSID_ToneSource, &IID_IToneSourceSettings, 2,
                                  "Tone Source Filter Ch2"};
constexpr ToneSourceBuild kCh4 = {&CLSID_ToneSource4Ch, &IID_IToneSourceSettings, 4,
                                  "Tone Source Filter Ch4"};
constexpr ToneSourceBuild kCh8 = {&CLSID_ToneSource8Ch, &IID_IToneSourceSettings, 8,
                                  "Tone Source Filter Ch8"};
constexpr ToneSourceBuild kCh16 = {&CLSID_ToneSource16Ch, &IID_IToneSourceSettings, 16,
                                   "Tone Source Filter Ch16"};

// Running out of memory gives null with E_OUTOFMEMORY in phr. A failure the constructor reports
// through phr still returns the object, so the caller has to check phr as well as the pointer.
template <class T>
CUnknown* create(IUnknown* outer, HRESULT* phr) {
    auto* f = new (std::nothrow) T(outer, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
}

}  // namespace

// Each constructor only picks its build. The builds are constants with static storage, so they
// outlive the filter made from them.
CToneSource::CToneSource(IUnknown* outer, HRESULT* phr) : CToneSourceBase(kCh2, outer, phr) {}
CToneSource4Ch::CToneSource4Ch(IUnknown* outer, HRESULT* phr) : CToneSourceBase(kCh4, outer, phr) {}
CToneSource8Ch::CToneSource8Ch(IUnknown* outer, HRESULT* phr) : CToneSourceBase(kCh8, outer, phr) {}
CToneSource16Ch::CToneSource16Ch(IUnknown* outer, HRESULT* phr)
    : CToneSourceBase(kCh16, outer, phr) {}

CUnknown* CToneSource::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return create<CToneSource>(outer, phr);
}
CUnknown* CToneSource4Ch::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return create<CToneSource4Ch>(outer, phr);
}
CUnknown* CToneSource8Ch::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return create<CToneSource8Ch>(outer, phr);
}
CUnknown* CToneSource16Ch::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return create<CToneSource16Ch>(outer, phr);
}
