/*
 * Inspects DirectShow graphs and takes them apart, keeping no state between calls. The tests on a
 * pin's offered type go through withFirstType, which owns the type for the length of a callback,
 * and the renderer searches go through walkRenderers, whose callback decides whether a filter is
 * kept. Removal builds on these searches: renderers are found, disconnected and then removed,
 * while RemoveAllFilters works from the sources downwards. COM references are the main thing to
 * watch, because some pins are borrowed and the filters and pins handed to a caller are not.
 */
#include "common/media/GraphHelpers.h"

#include <cstring>
#include <functional>
#include <string>

#include "platform/core/Paths.h"
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/MediaTypes.h"

namespace {

// Calls f with the pin's first offered type; false when it offers none.
bool withFirstType(IPin* pin, const std::function<void(const AM_MEDIA_TYPE&)>& f) {
    // A null pin counts as one without types, so the result of GetInputPin or GetOutputPin can be
    // passed on unchecked.
    if (!pin) return false;
    IEnumMediaTypes* e = nullptr;
    if (FAILED(pin->EnumMediaTypes(&e)) || !e) return false;
    AM_MEDIA_TYPE* mt = nullptr;
    bool got = e->Next(1, &mt, nullptr) == S_OK && mt;
    if (got) {
        // The type lives only during this call: DeleteMediaType then frees both the structure and
        // its format block, so f must copy what it wants to keep.
        f(*mt);
        DeleteMediaType(mt);
    }
    e->Release();
    return got;
}

// The result starts as false, so a pin that is null or offers no type fails the test.
bool firstTypeIs(IPin* pin, const std::function<bool(const AM_MEDIA_TYPE&)>& test) {
    bool r = false;
    withFirstType(pin, [&](const AM_MEDIA_TYPE& mt) { r = test(mt); });
    return r;
}

std::string filterName(IBaseFilter* f) {
    FILTER_INFO fi{};
    if (FAILED(f->QueryFilterInfo(&fi))) return {};
    // QueryFilterInfo returns the graph with an added reference; without this release the graph
    // would never be freed.
    if (fi.pGraph) fi.pGraph->Release();
    std::string name = hx::fromWide(fi.achName);
    if (name.size() > 255) name.resize(255);
    return name;
}

// Visits the renderers whose first input is connected with the major type.
// visit returns true to stop. A failing pin count or connection query ends
// the walk with that status.
HRESULT walkRenderers(IFilterGraph* graph, const GUID& major,
                      const std::function<bool(IBaseFilter*)>& visit) {
    IEnumFilters* ef = nullptr;
    HRESULT hr = graph->EnumFilters(&ef);
    if (FAILED(hr) || !ef) return FAILED(hr) ? hr : E_FAIL;
    IBaseFilter* f = nullptr;
    hr = S_OK;
    while (ef->Next(1, &f, nullptr) == S_OK) {
        int in = 0, out = 0;
        hr = CountFilterPins(f, &in, &out);
        bool stop = FAILED(hr);
        if (!stop && in > 0 && out == 0) {
            AM_MEDIA_TYPE mt{};
            // The pin is borrowed, which holds here because f is not released before the pin's
            // last use.
            IPin* pin = GetInputPin(f, 0);
            // An unconnected input fails this query, and that ends the whole walk, not just the
            // look at this filter.
            hr = pin ? pin->ConnectionMediaType(&mt) : E_FAIL;
            if (FAILED(hr)) {
                stop = true;
            } else {
                bool match = mt.majortype == major;
                // The structure is on the stack, so only its format block is freed, unlike the
                // DeleteMediaType case above.
                FreeMediaType(mt);
                if (match && visit(f)) {
                    f = nullptr;  // handed over with its reference
                    stop = true;
                }
            }
        }
        if (f) f->Release();
        if (stop) break;
    }
    ef->Release();
    // S_OK only says that the walk met no failure. It is also the result when no renderer matched,
    // so callers must check the pointer they get as well.
    return hr;
}

// The format block is cast only when its GUID, pointer and size all fit the structure. The result
// points into the media type and must not outlive it.
const VIDEOINFOHEADER* videoInfo(const AM_MEDIA_TYPE* mt) {
    if (mt->formattype != FORMAT_VideoInfo || !mt->pbFormat ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
}
const VIDEOINFOHEADER2* videoInfo2(const AM_MEDIA_TYPE* mt) {
    if (mt->formattype != FORMAT_VideoInfo2 || !mt->pbFormat ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER2))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
}

}  // namespace

// The index counts only pins of the wanted direction, and a pin whose direction can't be read is
// passed over. On success the caller owns a reference.
HRESULT GetFilterPin(IBaseFilter* filter, int direction, int index, IPin** out) {
    if (out) *out = nullptr;
    if (!filter || !out) return E_POINTER;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e) return E_FAIL;
    IPin* p = nullptr;
    int seen = 0;
    HRESULT hr = E_FAIL;
    while (e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d = PINDIR_INPUT;
        // The counter moves only when the direction matches, because && stops before it otherwise.
        // With pins in, out, out and output index 1, the first pin is skipped, the second compares
        // 0 and the third compares 1 and is taken.
        if (SUCCEEDED(p->QueryDirection(&d)) && static_cast<int>(d) == direction &&
            seen++ == index) {
            *out = p;
            hr = S_OK;
            // Leaving here skips the Release below, so the enumerator's reference passes to the
            // caller.
            break;
        }
        p->Release();
    }
    e->Release();
    return hr;
}

static IPin* borrowedPin(IBaseFilter* filter, int direction, int index) {
    IPin* p = nullptr;
    if (FAILED(GetFilterPin(filter, direction, index, &p)) || !p) return nullptr;
    p->Release();  // the filter keeps its pin alive
    return p;
}
IPin* GetInputPin(IBaseFilter* filter, int index) {
    return borrowedPin(filter, kPinInput, index);
}
IPin* GetOutputPin(IBaseFilter* filter, int index) {
    return borrowedPin(filter, kPinOutput, index);
}

HRESULT CountFilterPins(IBaseFilter* filter, int* inputs, int* outputs) {
    if (!filter || !inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 0;
    IEnumPins* e = nullptr;
    HRESULT hr = filter->EnumPins(&e);
    if (FAILED(hr) || !e) return FAILED(hr) ? hr : E_FAIL;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        // A pin whose direction query fails counts as an output. Its filter then has an output and
        // is not taken for a renderer by walkRenderers.
        PIN_DIRECTION d = PINDIR_OUTPUT;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == PINDIR_INPUT)
            ++*inputs;
        else
            ++*outputs;
        p->Release();
    }
    e->Release();
    return S_OK;
}

bool IsAudioPin(IPin* pin) {
    return firstTypeIs(pin,
                       [](const AM_MEDIA_TYPE& mt) { return mt.majortype == MEDIATYPE_Audio; });
}
bool IsVideoPin(IPin* pin) {
    return firstTypeIs(pin,
                       [](const AM_MEDIA_TYPE& mt) { return mt.majortype == MEDIATYPE_Video; });
}

// Gives 0 for anything but PCM audio, and also when the type carries no usable wave format.
int GetPinPcmChannels(IPin* pin) {
    int channels = 0;
    withFirstType(pin, [&](const AM_MEDIA_TYPE& mt) {
        if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM) return;
        if (const WAVEFORMATEX* w = GetWaveFormat(&mt)) channels = w->nChannels;
    });
    return channels;
}

int GetPinDvKind(IPin* pin) {
    int kind = 0;
    withFirstType(pin, [&](const AM_MEDIA_TYPE& mt) {
        // Kind 1 needs the DV format block as well as the interleaved major type; an interleaved
        // pin with another format falls through to the video test and yields 0.
        if (mt.majortype == MEDIATYPE_Interleaved && mt.formattype == FORMAT_DvInfo) {
            kind = 1;
            return;
        }
        if (mt.majortype != MEDIATYPE_Video) return;
        for (DWORD fcc : {MAKEFOURCC('d', 'v', 's', 'd'), MAKEFOURCC('d', 'v', '2', '5'),
                          MAKEFOURCC('d', 'v', '5', '0'), MAKEFOURCC('d', 'v', 'h', 'd'),
                          MAKEFOURCC('C', 'D', 'V', 'C'), MAKEFOURCC('d', 'v', 'h', '1')})
            if (mt.subtype == FourCCGuid(fcc)) kind = 2;
    });
    return kind;
}

bool IsPinXvid(IPin* pin) {
    return firstTypeIs(pin, [](const AM_MEDIA_TYPE& mt) {
        return mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_XVID;
    });
}
bool IsPinMjpeg(IPin* pin) {
    return firstTypeIs(pin, [](const AM_MEDIA_TYPE& mt) {
        return mt.majortype == MEDIATYPE_Video && mt.subtype == MEDIASUBTYPE_MJPG;
    });
}
// Only the six subtypes named here count, so another raw layout such as NV12 gives false.
bool IsPinUncompressedVideo(IPin* pin) {
    return firstTypeIs(pin, [](const AM_MEDIA_TYPE& mt) {
        if (mt.majortype != MEDIATYPE_Video) return false;
        for (const GUID* g : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB24,
                              &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32})
            if (mt.subtype == *g) return true;
        return mt.subtype == FourCCGuid(MAKEFOURCC('Y', 'V', 'Y', 'U'));
    });
}

IBaseFilter* FindFilterByName(IFilterGraph* graph, const char* name) {
    if (!graph || !name) return nullptr;
    IEnumFilters* ef = nullptr;
    if (FAILED(graph->EnumFilters(&ef)) || !ef) return nullptr;
    IBaseFilter* f = nullptr;
    IBaseFilter* found = nullptr;
    // The test of found comes first, so that Next can't overwrite f once the match is held. The
    // match keeps the enumerator's reference for the caller.
    while (!found && ef->Next(1, &f, nullptr) == S_OK) {
        FILTER_INFO fi{};
        // A filter that can't describe itself ends the search with null, even if later filters
        // would match. This query serves only that check, since filterName asks again for the
        // text.
        if (FAILED(f->QueryFilterInfo(&fi))) {
            f->Release();
            break;
        }
        if (fi.pGraph) fi.pGraph->Release();
        if (filterName(f) == name)
            found = f;
        else
            f->Release();
    }
    ef->Release();
    return found;
}

int HasDvSplitter(IFilterGraph* graph) {
    IBaseFilter* f = FindFilterByName(graph, "DV Splitter");
    if (!f) return 0;
    f->Release();
    return 1;
}

// With fewer matching renderers than index + 1 the result is S_OK and *out is null. A null graph
// returns before *out is touched.
HRESULT FindNthRendererByMajorType(int index, IFilterGraph* graph, const GUID* majorType,
                                   IBaseFilter** out) {
    if (!graph) return E_NOINTERFACE;
    if (!majorType || !out) return E_POINTER;
    *out = nullptr;
    int seen = 0;
    return walkRenderers(graph, *majorType, [&](IBaseFilter* f) {
        // For index 1 the first renderer compares 0 and is declined, so the walk releases it; the
        // second compares 1 and is kept with its reference.
        if (seen++ != index) return false;
        *out = f;
        return true;
    });
}
HRESULT FindRendererByMajorType(IFilterGraph* graph, const GUID* majorType, IBaseFilter** out) {
    return FindNthRendererByMajorType(0, graph, majorType, out);
}
HRESULT GetVideoRenderer(IFilterGraph* graph, IBaseFilter** out) {
    return FindRendererByMajorType(graph, &MEDIATYPE_Video, out);
}

// The status of the walk is dropped: if it ends early, the count covers the renderers met until
// then.
int CountRenderersByMajorType(IFilterGraph* graph, const GUID* majorType) {
    if (!graph || !majorType) return 0;
    int count = 0;
    walkRenderers(graph, *majorType, [&](IBaseFilter*) {
        ++count;
        return false;
    });
    return count;
}

IPin* RemoveRenderersByMajorType(IFilterGraph* graph, const GUID* majorType) {
    IPin* from = nullptr;
    // The count is taken once and bounds the loop. Each round asks for the first match again,
    // because the one before it has left the graph.
    for (int i = 0, n = CountRenderersByMajorType(graph, majorType); i < n; ++i) {
        IBaseFilter* renderer = nullptr;
        if (FAILED(FindRendererByMajorType(graph, majorType, &renderer)) || !renderer) break;
        IPin* in = GetInputPin(renderer, 0);
        // Drops the pin of the previous round, so only the one that fed the last renderer is
        // returned.
        ReleaseInterface(&from);
        // The peer has to be asked for before the disconnect, after which the input no longer
        // knows it.
        if (in) in->ConnectedTo(&from);
        // IFilterGraph::Disconnect breaks only the side it is given, so both ends of the
        // connection are passed in turn.
        if (from) graph->Disconnect(from);
        if (in) graph->Disconnect(in);
        graph->RemoveFilter(renderer);
        renderer->Release();
    }
    return from;
}

void DisconnectFilterOutputs(IFilterGraph* graph, IBaseFilter* filter) {
    if (!graph || !filter) return;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e) return;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        IPin* peer = nullptr;
        PIN_DIRECTION d = PINDIR_INPUT;
        if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
            // A peer that is an input shows that p is an output, so the filter's own input
            // connections stay as they are.
            if (SUCCEEDED(peer->QueryDirection(&d)) && d == PINDIR_INPUT) {
                graph->Disconnect(peer);
                graph->Disconnect(p);
            }
            peer->Release();
        }
        p->Release();
    }
    e->Release();
}

// True when none of the filter's inputs is connected.
static bool hasNoUpstream(IBaseFilter* f) {
    // The loop ends at the first missing index. A source filter has no inputs at all and so counts
    // as having no upstream.
    for (int i = 0; IPin* in = GetInputPin(f, i); ++i) {
        IPin* peer = nullptr;
        if (SUCCEEDED(in->ConnectedTo(&peer)) && peer) {
            peer->Release();
            return false;
        }
    }
    return true;
}

int RemoveAllFilters(IFilterGraph* graph) {
    if (!graph) return -1;
    // Each round enumerates afresh, since removing a filter puts an existing enumerator out of
    // step with the graph.
    for (;;) {
        // Upstream filters leave first: a parser whose input goes away drops
        // its output pins, which must not be in anyone's hands just then.
        IEnumFilters* ef = nullptr;
        if (FAILED(graph->EnumFilters(&ef)) || !ef) break;
        IBaseFilter* pick = nullptr;
        IBaseFilter* f = nullptr;
        while (ef->Next(1, &f, nullptr) == S_OK) {
            // Keeps the first filter until one without upstream turns up. Listed as renderer,
            // splitter, source, the source replaces the renderer; once its outputs are
            // disconnected the splitter is free and goes next, then the renderer. The first filter
            // is also the fallback, so every round over a non-empty list has a candidate.
            if (!pick) {
                pick = f;
            } else if (hasNoUpstream(f) && !hasNoUpstream(pick)) {
                pick->Release();
                pick = f;
            } else {
                f->Release();
            }
        }
        ef->Release();
        if (!pick) break;
        DisconnectFilterOutputs(graph, pick);
        HRESULT hr = graph->RemoveFilter(pick);
        pick->Release();
        if (FAILED(hr)) break;  // never loop on a filter that will not leave
    }
    return 0;
}

HRESULT SaveGraphFile(IGraphBuilder* graph, const wchar_t* path) {
    if (!graph || !path) return E_POINTER;
    return hx::saveGraphText(graph, hx::fromWide(path));
}

// The explicit template argument matters: without it the call would choose this non-template
// overload and recurse forever.
void ReleaseInterface(IUnknown** p) {
    ReleaseInterface<IUnknown>(p);
}

// When the format doesn't tell, *x and *y keep their old values and the result is still 0, so
// callers should set defaults first.
int GetMediaTypeAspectRatio(const AM_MEDIA_TYPE* mt, unsigned* x, unsigned* y) {
    if (!mt) return -1;
    unsigned ax = 0, ay = 0;
    bool have = false;
    if (const VIDEOINFOHEADER2* v2 = videoInfo2(mt)) {
        ax = v2->dwPictAspectRatioX;
        ay = v2->dwPictAspectRatioY;
        have = true;
    } else if (const VIDEOINFOHEADER* v = videoInfo(mt)) {
        // A negative height marks a top-down bitmap, so only its size counts: -576 becomes 576 and
        // gives 4:3. A height of 480 is in neither group and sets nothing.
        const LONG h = v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight;
        if (h == 486 || h == 576) {
            ax = 4, ay = 3, have = true;
        } else if (h == 720 || h == 1080 || h == 1556) {
            ax = 16, ay = 9, have = true;
        }
    }
    if (have) {
        if (x) *x = ax;
        if (y) *y = ay;
    }
    return 0;
}

int GetMediaTypeFieldOrder(const AM_MEDIA_TYPE* mt) {
    if (!mt) return 0;
    // A VIDEOINFOHEADER2 states the field order in its flags; for the older header it is inferred
    // from height and frame rate.
    if (const VIDEOINFOHEADER2* v2 = videoInfo2(mt)) {
        if (!(v2->dwInterlaceFlags & AMINTERLACE_IsInterlaced)) return 0;
        return (v2->dwInterlaceFlags & AMINTERLACE_Field1First) ? 1 : 2;
    }
    if (const VIDEOINFOHEADER* v = videoInfo(mt)) {
        const LONG h = v->bmiHeader.biHeight < 0 ? -v->bmiHeader.biHeight : v->bmiHeader.biHeight;
        if (h == 486) return 2;
        if (h == 576) return 1;
        if (h == 1080 && v->AvgTimePerFrame > 0) {
            // Frame times are in units of 100 ns. A time of 400000 gives 25 fps and 333667 about
            // 29.97, both field 2 first; 200000 gives 50 and 417083 about 23.98, both progressive.
            const float fps = 10000000.0f / static_cast<float>(v->AvgTimePerFrame);
            return fps >= 25.0f && fps < 50.0f ? 2 : 0;
        }
    }
    return 0;
}
