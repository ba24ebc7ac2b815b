// Pin look-up shared by the framework's graph code.
#pragma once

#include "platform/dshow/Interfaces.h"

// The first pin of a direction, referenced (the caller releases it); null when none.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);
// Connects the first output pin of from straight to the first input pin of to.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to);
// Creates a filter by class id and adds it under name; *out is null when it
// could not be made (the failure HRESULT), else owned by the caller.
HRESULT CreateAndAdd(IGraphBuilder* graph, REFCLSID clsid, const char* name, IBaseFilter** out);
// The connected type of a frame grabber; -1 without one.
HRESULT GrabberType(IBaseFilter* grabber, AM_MEDIA_TYPE* out);

// Releases a held interface and clears the pointer.
template <class T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}
