// A filter library for the registration tests, built like the system's own.
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/tests/TestFilters.h"

namespace {

// {5A1E7C00-0000-4000-8000-0000000000B1}
constexpr CLSID CLSID_ServerRenderer = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB1}};
constexpr CLSID CLSID_ServerSource = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB2}};

// Leaves major at its default GUID_NULL, so the renderer is not tied to one major type.
CUnknown* createRenderer(IUnknown* outer, HRESULT* phr) {
    return new CRecordingRenderer(outer, phr);
}
// Takes the defaults of 10 frames of 400000 units (40 ms) each, 0.4 seconds in all.
CUnknown* createSource(IUnknown* outer, HRESULT* phr) {
    return new CTestSource(outer, phr);
}

const AMOVIESETUP_MEDIATYPE kVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const AMOVIESETUP_PIN kRendererPins[] = {
    {L"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 1, &kVideo}};
const AMOVIESETUP_PIN kSourcePins[] = {
    {L"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 1, &kVideo}};
// MERIT_DO_NOT_USE keeps automatic graph building from picking these filters while they are
// registered.
const AMOVIESETUP_FILTER kRenderer = {&CLSID_ServerRenderer, L"Server Renderer", MERIT_DO_NOT_USE,
                                      1, kRendererPins};
const AMOVIESETUP_FILTER kSource = {&CLSID_ServerSource, L"Server Source", MERIT_DO_NOT_USE, 1,
                                    kSourcePins};

// The leading space makes the COM name differ from the filter name in kRenderer, so the
// registration test can tell which name was stored where.
CFactoryTemplate g_Templates[] = {
    {L" Server Renderer", &CLSID_ServerRenderer, createRenderer, nullptr, &kRenderer},
    {L"Server Source", &CLSID_ServerSource, createSource, nullptr, &kSource},
};

}  // namespace

HX_FILTER_SERVER(g_Templates, std::size(g_Templates))
