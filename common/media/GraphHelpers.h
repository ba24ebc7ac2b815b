#pragma once
// Stateless helpers every graph builder uses: pins by direction and index,
// media-type tests on pins, filters by name, renderers by the major type of
// their input, taking a graph apart, graph dumps, and aspect and field order
// of video types.
//
// A "borrowed" pin is returned without a reference: it stays valid while its
// filter lives.

#include "platform/dshow/Interfaces.h"

enum : int { kPinInput = 0, kPinOutput = 1 };

HRESULT GetFilterPin(IBaseFilter* filter, int direction, int index, IPin** out);
IPin* GetInputPin(IBaseFilter* filter, int index);  // borrowed, null when missing
IPin* GetOutputPin(IBaseFilter* filter, int index);  // borrowed, null when missing
HRESULT CountFilterPins(IBaseFilter* filter, int* inputs, int* outputs);

// The first media type the pin offers has that major type.
bool IsAudioPin(IPin* pin);
bool IsVideoPin(IPin* pin);

// Tests of a pin's first offered type (0 / false when it offers none).
int GetPinPcmChannels(IPin* pin);  // PCM with a WAVEFORMATEX: its channel count
int GetPinDvKind(IPin* pin);  // 1 interleaved DV, 2 DV video subtype, else 0
bool IsPinXvid(IPin* pin);
bool IsPinMjpeg(IPin* pin);
bool IsPinUncompressedVideo(IPin* pin);

// With a reference, or null. Names compare exactly (case counts).
IBaseFilter* FindFilterByName(IFilterGraph* graph, const char* name);
int HasDvSplitter(IFilterGraph* graph);

// A renderer has at least one input pin and no output pin. The search reads
// the connection type of each renderer's first input: an unconnected renderer
// ends it with that failure (never an empty success).
HRESULT FindRendererByMajorType(IFilterGraph* graph, const GUID* majorType, IBaseFilter** out);
HRESULT FindNthRendererByMajorType(int index, IFilterGraph* graph, const GUID* majorType,
                                   IBaseFilter** out);
HRESULT GetVideoRenderer(IFilterGraph* graph, IBaseFilter** out);
int CountRenderersByMajorType(IFilterGraph* graph, const GUID* majorType);

// Takes every renderer of the major type out of the graph; returns the
// output pin that fed the last one, with a reference (null when none).
IPin* RemoveRenderersByMajorType(IFilterGraph* graph, const GUID* majorType);

void DisconnectFilterOutputs(IFilterGraph* graph, IBaseFilter* filter);
// Empties the graph; -1 for a null graph, else 0.
int RemoveAllFilters(IFilterGraph* graph);

// Writes a readable dump of the graph (filters, pins, connection types).
HRESULT SaveGraphFile(IGraphBuilder* graph, const wchar_t* path);

void ReleaseInterface(IUnknown** p);
template <class T>
void ReleaseInterface(T** p) {
    if (p && *p) {
        (*p)->Release();
        *p = nullptr;
    }
}

// -1 for a null type; else 0 with *x, *y set where the format tells.
int GetMediaTypeAspectRatio(const AM_MEDIA_TYPE* mt, unsigned* x, unsigned* y);
// 0 progressive, 1 field 1 first, 2 field 2 first.
int GetMediaTypeFieldOrder(const AM_MEDIA_TYPE* mt);
