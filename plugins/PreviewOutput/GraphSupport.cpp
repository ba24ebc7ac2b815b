/*
 * Builds and takes apart DirectShow graphs while keeping the COM reference counts balanced.
 * CreateFilter hands its caller an owned filter that RemoveFilter later detaches and releases.
 * ConnectFree borrows two pins through FreePin and drops them again after joining them.
 */
#include "plugins/PreviewOutput/GraphSupport.h"

#include "platform/core/Clock.h"
#include "platform/dshow/FilterServer.h"

namespace {
IPin* FreePin(IBaseFilter* filter, PIN_DIRECTION direction) {
    if (!filter) return nullptr;
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d{};
        IPin* peer = nullptr;
        // A code other than S_OK from ConnectedTo counts as free; a connected pin yields its peer
        // with a reference, released below.
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction &&
            pin->ConnectedTo(&peer) != S_OK) {
            // Skips the release below, so the pin's reference passes to the caller; the loop
            // condition then ends the search.
            found = pin;
            continue;
        }
        if (peer) peer->Release();
        pin->Release();
    }
    pins->Release();
    return found;
}
}  // namespace

HRESULT CreateFilter(IGraphBuilder* graph, REFCLSID clsid, const char* name, IBaseFilter** out) {
    *out = nullptr;
    if (!graph) return E_POINTER;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(out));
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = graph->AddFilter(*out, hx::toWide(name).c_str());
    if (FAILED(hr)) ReleaseInterface(*out);
    return hr;
}

HRESULT ConnectFree(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
    IPin* out = FreePin(from, PINDIR_OUTPUT);
    IPin* in = FreePin(to, PINDIR_INPUT);
    // The null media type leaves the choice of format to the two pins, and ConnectDirect puts no
    // converting filter between them. A missing graph, filter or free pin gives E_POINTER.
    const HRESULT hr = (graph && out && in) ? graph->ConnectDirect(out, in, nullptr) : E_POINTER;
    if (out) out->Release();
    if (in) in->Release();
    return hr;
}

void RemoveFilter(IGraphBuilder* graph, IBaseFilter*& filter) {
    if (!filter) return;
    if (graph) graph->RemoveFilter(filter);
    ReleaseInterface(filter);
}

void StopUntilStopped(IMediaControl* control, int pauseMs) {
    if (!control) return;
    // Bounded: 100 rounds of up to 100 ms each, about 10 s plus the pauses, after which it returns
    // whatever the state.
    for (int round = 0; round < 100; ++round) {
        control->Stop();
        OAFilterState state = State_Running;
        if (FAILED(control->GetState(100, &state)) || state == State_Stopped) return;
        hx::sleepMs(static_cast<uint32_t>(pauseMs));
    }
}

void RemoveGraphClock(IGraphBuilder* graph) {
    IMediaFilter* filter = nullptr;
    if (graph &&
        SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))) &&
        filter) {
        // With no clock the filters do not hold samples back for their presentation times.
        filter->SetSyncSource(nullptr);
        filter->Release();
    }
}
