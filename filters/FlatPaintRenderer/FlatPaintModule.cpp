// FlatPaintRenderer: the video renderer's class table and the server exports.
#include <iterator>

#include "filters/FlatPaintRenderer/FlatPaintRender.h"
#include "platform/dshow/FilterServer.h"

namespace {

// The null subtype registers the pin for video in general; CheckMediaType narrows it to RGB32.
const AMOVIESETUP_MEDIATYPE kVideo = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {L"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 1, &kVideo}};
// This merit keeps the filter out of automatic graph building, so a program has to add it by name
// or class id.
const AMOVIESETUP_FILTER kSetup = {&CLSID_FlatPaintRender, L"Direct2D Video Renderer",
                                   MERIT_DO_NOT_USE, 1, kPins};

const CFactoryTemplate g_Templates[] = {
    {L"Direct2D Video Renderer", &CLSID_FlatPaintRender, CFlatPaintRender::CreateInstance, nullptr,
     &kSetup},
};

}  // namespace

HX_FILTER_SERVER(g_Templates, std::size(g_Templates))
