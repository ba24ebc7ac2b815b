/*
 * Builds and drives a DirectShow graph that feeds the audio of a WAV, AVI, MP4 or MOV file to a
 * WaveForm sink writing to the output name. Build picks the source by file type and connects the
 * pins, Run starts the graph, WaitForCompletion blocks until it ends or the time is up, and
 * Release takes it apart. The calls share m_graph and the interfaces queried from it, so Run and
 * WaitForCompletion refuse until Build has obtained those.
 */
#include "common/media/AudioExtractGraph.h"

#include <string>

#include "common/media/GraphHelpers.h"
#include "common/media/MediaKind.h"
#include "common/media/MediaNotice.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/dshow/FilterServer.h"

using hx::ComPtr;

int AudioExtractGraph::Build(const char* media, const char* output) {
    // An existing graph is kept and the new names are ignored. A Build that fails after creating
    // the graph leaves it in place too, so Release has to come before another try.
    if (m_graph) return 1;
    if (!media || !*media || !output || !*output) return 0;
    enum class Kind { Wave, Avi, Mp4 } kind;
    if (IsWavFile(media))
        kind = Kind::Wave;
    else if (IsAviFile(media))
        kind = Kind::Avi;
    else if (IsMp4File(media) || IsMovFile(media))
        kind = Kind::Mp4;
    else
        return 0;

    if (FAILED(hx::createInstance(CLSID_FilterGraph, m_graph)) || !m_graph) return -5;
    HRESULT hr =
        hx::createInstance(kind == Kind::Mp4 ? CLSID_MP4MovSource : CLSID_AsyncReader, m_source);
    if (SUCCEEDED(hr)) hr = m_graph->AddFilter(m_source.get(), L"Wave Source");
    ComPtr<IFileSourceFilter> fileSource;
    if (SUCCEEDED(hr)) hr = m_source.queryTo(fileSource.put());
    if (FAILED(hr)) {
        MediaNotice("IID_IFileSourceFilter Filter Not found", "Error");
        return hr;
    }
    // The MP4 and MOV source delivers separate streams itself; the other two kinds need a parser
    // behind the plain file reader.
    if (kind != Kind::Mp4 &&
        SUCCEEDED(hx::createInstance(kind == Kind::Wave ? CLSID_WAVEParser : CLSID_AviSplitter,
                                     m_splitter)))
        m_graph->AddFilter(m_splitter.get(), kind == Kind::Wave ? L"Wave Parser" : L"Avi Splitter");

    if (SUCCEEDED(fileSource->Load(hx::toWide(media).c_str(), nullptr))) {
        if (FAILED(hx::createInstance(CLSID_WaveForm, m_fileSink))) return -3;
        // m_sink and m_fileSink are two interfaces of one object: the first joins the graph, the
        // second takes the file name.
        if (FAILED(m_fileSink.queryTo(m_sink.put()))) return -4;
        if (FAILED(m_fileSink->SetFileName(hx::toWide(output).c_str(), nullptr))) return -5;
        if (FAILED(m_graph->AddFilter(m_sink.get(), L""))) return -7;
        IPin* sinkIn = GetInputPin(m_sink.get(), 0);
        IPin* audio = nullptr;
        if (kind == Kind::Mp4) {
            audio = GetOutputPin(m_source.get(), 1);
        } else if (m_splitter &&
                   SUCCEEDED(m_graph->Connect(GetOutputPin(m_source.get(), 0),
                                              GetInputPin(m_splitter.get(), 0)))) {
            // A wave parser has its audio on output 0; for AVI, as for MP4 above, output 1 is
            // taken and output 0 passed over.
            audio = GetOutputPin(m_splitter.get(), kind == Kind::Wave ? 0 : 1);
        }
        if (audio && sinkIn) m_graph->Connect(audio, sinkIn);
    }
    if (FAILED(m_graph.queryTo(m_control.put()))) {
        MediaNotice("QueryInterface IMediaControl error...   \r\rEXIT.", " ERROR");
        return 0;
    }
    if (FAILED(m_graph.queryTo(m_event.put()))) {
        MediaNotice("QueryInterface IMediaEventEx error...   \r\rEXIT.", " ERROR");
        return 0;
    }
    // Without a reference clock the samples are not held back to playback speed, so extraction
    // runs as fast as the filters can work.
    if (auto filter = m_graph.as<IMediaFilter>()) filter->SetSyncSource(nullptr);
    return 0;
}

bool AudioExtractGraph::Run() {
    if (!m_control) return false;
    m_control->Run();
    m_running = true;
    return true;
}

HRESULT AudioExtractGraph::WaitForCompletion(int ms) {
    if (!m_event) return E_POINTER;
    LONG code = 0;
    return m_event->WaitForCompletion(ms, &code);
}

int AudioExtractGraph::Release() {
    if (!m_graph) return 1;
    // Stopped first, because filters should not be disconnected or removed while data still flows.
    if (m_control) m_control->Stop();
    m_event = nullptr;
    m_control = nullptr;
    for (auto* f : {&m_sink, &m_source, &m_splitter}) {
        if (*f) m_graph->RemoveFilter(f->get());
        *f = nullptr;
    }
    m_fileSink = nullptr;
    // Connect may have added filters of its own, which no member refers to. Removing one
    // invalidates the enumerator, so each pass makes a new one and takes the first filter; the
    // limit of 100 ends the loop even if a filter cannot be removed.
    for (int i = 0; i < 100; ++i) {
        ComPtr<IEnumFilters> e;
        ComPtr<IBaseFilter> f;
        if (FAILED(m_graph->EnumFilters(e.put())) || !e || e->Next(1, f.put(), nullptr) != S_OK)
            break;
        DisconnectFilterOutputs(m_graph.get(), f.get());
        m_graph->RemoveFilter(f.get());
    }
    m_graph = nullptr;
    m_running = false;
    return 1;
}
