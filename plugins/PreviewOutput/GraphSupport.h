// Graph glue of the preview devices: filters made by class id and added
// under a name, pins joined in order, and the system's audio renderers.
#pragma once

#include "platform/dshow/Interfaces.h"

// Creates the filter and adds it to the graph; *out null on failure. The
// creation's or the adding's failure code, else S_OK.
HRESULT CreateFilter(IGraphBuilder* graph, REFCLSID clsid, const char* name, IBaseFilter** out);
// Joins the first free output pin of from to the first free input pin of to.
HRESULT ConnectFree(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to);
// Removes the filter from the graph (when there is one) and releases it.
void RemoveFilter(IGraphBuilder* graph, IBaseFilter*& filter);
// Stops the graph, polling its state (100 ms) until it reports stopped or a
// call fails; pauseMs between polls.
void StopUntilStopped(IMediaControl* control, int pauseMs);
// Takes the graph off any reference clock.
void RemoveGraphClock(IGraphBuilder* graph);

// The count-th (0-based) device of the system's audio renderers whose
// friendly name contains name (case-sensitive), bound as a filter; null when
// there is none.
IBaseFilter* FindAudioRenderer(const char* name, int count);

template <class T>
void ReleaseInterface(T*& p) {
    if (p) p->Release();
    p = nullptr;
}
