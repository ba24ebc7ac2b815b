#pragma once
// Runs the audio of one media file, as fast as the decoders allow, into the
// waveform sink, which writes the peak file named by the caller. No reference
// clock paces the graph.

#include "platform/com/Com.h"
#include "platform/dshow/Interfaces.h"

class AudioExtractGraph {
public:
    AudioExtractGraph() = default;
    ~AudioExtractGraph() { Release(); }
    AudioExtractGraph(const AudioExtractGraph&) = delete;
    AudioExtractGraph& operator=(const AudioExtractGraph&) = delete;

    // 1 when a graph exists already (nothing done); 0 for an empty path, a
    // file no builder takes (.wav, .avi, .mp4 and .mov are taken), or a built
    // graph; negative when a part is missing: -3 sink not creatable, -4 no
    // file-sink interface, -5 no graph or the file name refused, -7 sink not
    // addable, or the source's HRESULT.
    int Build(const char* media, const char* output);
    // False without a graph.
    bool Run();
    HRESULT WaitForCompletion(int ms);
    // 1 (also without a graph).
    int Release();
    void Close() { Release(); }

    bool Running() const { return m_running; }
    IGraphBuilder* Graph() const { return m_graph.get(); }

private:
    hx::ComPtr<IGraphBuilder> m_graph;
    hx::ComPtr<IMediaControl> m_control;
    hx::ComPtr<IMediaEventEx> m_event;
    hx::ComPtr<IBaseFilter> m_source, m_splitter, m_sink;
    hx::ComPtr<IFileSinkFilter> m_fileSink;
    bool m_running = false;
};
