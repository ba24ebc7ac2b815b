// Graph glue of the preview devices: filters made by class id and added
// under a name, and pins joined in order.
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

template <class T>
void ReleaseInterface(T*& p) {
    if (p) p->Release();
    p = nullptr;
}
