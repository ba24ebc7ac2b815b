// PairMixFilters: the stereo pair extractor and the re-sync filter, which
// share nothing but this library's class table and server exports.
#include <iterator>

#include "filters/PairMixFilters/PairExtractor.h"
#include "filters/PairMixFilters/ReSync.h"
#include "platform/dshow/FilterServer.h"

namespace {

// Shared by all pin entries below; it names only the major type and subtype, and the filters' own
// checks decide the rest.
const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN kMixPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
};
// Listed in the order of CReSyncSample::GetPin: both inputs, then both outputs.
const AMOVIESETUP_PIN kReSyncPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
};
// This merit keeps the filter out of automatic graph building, so a host has to create it by its
// CLSID.
const AMOVIESETUP_FILTER kMix = {&CLSID_AudioMix22, L"AudioMix22", MERIT_DO_NOT_USE, 2, kMixPins};
const AMOVIESETUP_FILTER kReSync = {&CLSID_ReSync22, L"ReSync22", MERIT_DO_NOT_USE, 4, kReSyncPins};

// Each entry ties a CLSID to the function that creates the object; the null is the optional init
// routine.
const CFactoryTemplate g_Templates[] = {
    {L"AudioMix22", &CLSID_AudioMix22, CAudioMixSample::CreateInstance, nullptr, &kMix},
    {L"ReSync22", &CLSID_ReSync22, CReSyncSample::CreateInstance, nullptr, &kReSync},
};

}  // namespace

HX_FILTER_SERVER(g_Templates, std::size(g_Templates))
