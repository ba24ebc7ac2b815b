// PairSplitFilters: the channel pair splitter's class table and the server
// exports.
#include <iterator>

#include "filters/PairSplitFilters/PairSplitter.h"
#include "platform/dshow/FilterServer.h"

namespace {

const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// One input and eight outputs, in the order the filter's GetPin numbers them: entry 0 is the
// input, entries 1 to 8 the outputs.
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output2", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output3", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output4", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output5", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output6", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output7", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
    {L"Output8", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, L"", 1, &kPcm},
};
// The 9 is the length of kPins and must change with it, as must the splitter's kOutputs, from
// which GetPinCount gets 1 + 8. The merit keeps automatic graph building from choosing this
// filter, so an application has to add it by its class id.
const AMOVIESETUP_FILTER kSetup = {&CLSID_AudioMixN2, L"AudioMixN2", MERIT_DO_NOT_USE, 9, kPins};

const CFactoryTemplate g_Templates[] = {
    {L"AudioMixN2", &CLSID_AudioMixN2, CAudioMixN2Sample::CreateInstance, nullptr, &kSetup},
};

}  // namespace

HX_FILTER_SERVER(g_Templates, std::size(g_Templates))
