// PolyreelFilters: the class table, the setup records written into the
// filter category, and the server exports.
#include <iterator>

#include "filters/PolyreelFilters/CustomClock.h"
#include "filters/PolyreelFilters/FieldSwap.h"
#include "filters/PolyreelFilters/FrameGrabber.h"
#include "filters/PolyreelFilters/FrameShift.h"
#include "filters/PolyreelFilters/FrameSource.h"
#include "filters/PolyreelFilters/ToneSources.h"
#include "filters/PolyreelFilters/WaveForm.h"
#include "platform/dshow/FilterServer.h"

namespace {

// The eight video types, in registration order.
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_ARGB32}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},   {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},  {&MEDIATYPE_Video, &MEDIASUBTYPE_HDYC},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_v210},   {&MEDIATYPE_Video, &MEDIASUBTYPE_r210},
};
// One PCM entry serves both the tone pins and the wave form pin, so those records pass its address
// with a count of 1 where the video records pass an array.
const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};

// The 8 has to equal the number of entries in kVideoTypes, because the record carries a bare
// pointer and its reader relies on this count. Adding a video type means raising it here and in
// both field swap pins.
const AMOVIESETUP_PIN kFrameSourcePins[] = {
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 8, kVideoTypes}};
// Shared by the four tone sources: a setup record has no place for a channel count, so in the
// registration it shows only in the filter names.
const AMOVIESETUP_PIN kTonePins[] = {
    {L"Audio", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 1, &kPcm}};
const AMOVIESETUP_PIN kFieldSwapPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 8, kVideoTypes},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 8, kVideoTypes}};
// No media types are listed for the grabber and the frame shift. What they take is settled at
// connection time by the accepted type or the latched subtype, so a fixed list here could
// contradict it.
const AMOVIESETUP_PIN kPassPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 0, nullptr},
    {L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 0, nullptr}};
const AMOVIESETUP_PIN kWaveFormPins[] = {
    {L"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, L"Output", 1, &kPcm}};

// MERIT_DO_NOT_USE, here and in the records below, keeps automatic graph building from picking
// these filters, so a host has to ask for them by class id. The number after the merit is the
// length of the pin array that follows it.
const AMOVIESETUP_FILTER kFrameSource = {&CLSID_FrameSource, L"Frame Source", MERIT_DO_NOT_USE, 1,
                                         kFrameSourcePins};
const AMOVIESETUP_FILTER kTone2 = {&CLSID_ToneSource, L"Tone Source Filter Ch2", MERIT_DO_NOT_USE,
                                   1, kTonePins};
const AMOVIESETUP_FILTER kTone4 = {&CLSID_ToneSource4Ch, L"Tone Source Filter Ch4",
                                   MERIT_DO_NOT_USE, 1, kTonePins};
const AMOVIESETUP_FILTER kTone8 = {&CLSID_ToneSource8Ch, L"Tone Source Filter Ch8",
                                   MERIT_DO_NOT_USE, 1, kTonePins};
const AMOVIESETUP_FILTER kTone16 = {&CLSID_ToneSource16Ch, L"Tone Source Filter Ch16",
                                    MERIT_DO_NOT_USE, 1, kTonePins};
const AMOVIESETUP_FILTER kFieldSwap = {&CLSID_FrameSwapFields, L"PAL Field Swap", MERIT_DO_NOT_USE,
                                       2, kFieldSwapPins};
const AMOVIESETUP_FILTER kGrabber = {&CLSID_SampleFrameGrabber, L"SampleFrameGrabber",
                                     MERIT_DO_NOT_USE, 2, kPassPins};
const AMOVIESETUP_FILTER kShift = {&CLSID_SampleFrameShift, L"SampleFrameShift", MERIT_DO_NOT_USE,
                                   2, kPassPins};
// Registered without pins, hence the count of 0 together with a null array.
const AMOVIESETUP_FILTER kClock = {&CLSID_CustomClockFilter, L"CustomClock Filter",
                                   MERIT_DO_NOT_USE, 0, nullptr};
const AMOVIESETUP_FILTER kWaveForm = {&CLSID_WaveForm, L"WaveForm", MERIT_DO_NOT_USE, 1,
                                      kWaveFormPins};

// COM names differ from the filter names for three classes; both are kept as
// they are (the frame source's COM name starts with a blank).
const CFactoryTemplate g_Templates[] = {
    {L" Frame Source", &CLSID_FrameSource, CFrameSource::CreateInstance, nullptr, &kFrameSource},
    {L"Tone Source Filter Ch2", &CLSID_ToneSource, CToneSource::CreateInstance, nullptr, &kTone2},
    {L"Tone Source Filter Ch4", &CLSID_ToneSource4Ch, CToneSource4Ch::CreateInstance, nullptr,
     &kTone4},
    {L"Tone Source Filter Ch8", &CLSID_ToneSource8Ch, CToneSource8Ch::CreateInstance, nullptr,
     &kTone8},
    {L"Tone Source Filter Ch16", &CLSID_ToneSource16Ch, CToneSource16Ch::CreateInstance, nullptr,
     &kTone16},
    {L"PAL Field Swap", &CLSID_FrameSwapFields, CFrameSwapFields::CreateInstance, nullptr,
     &kFieldSwap},
    {L"Sample FrameGrabber", &CLSID_SampleFrameGrabber, CSampleFrameGrabber::CreateInstance,
     nullptr, &kGrabber},
    {L"Sample FrameShift", &CLSID_SampleFrameShift, CSampleFrameShift::CreateInstance, nullptr,
     &kShift},
    {L"CustomClock Filter", &CLSID_CustomClockFilter, CCustomClockFilter::CreateInstance, nullptr,
     &kClock},
    {L"WaveForm", &CLSID_WaveForm, CWaveForm::CreateInstance, nullptr, &kWaveForm},
};

}  // namespace

// std::size takes the row count from the table itself, so a new row needs no second edit here. The
// rows point at setup records, which point at pins and types; these are namespace-scope constants
// and stay valid while the module is loaded.
HX_FILTER_SERVER(g_Templates, std::size(g_Templates))
