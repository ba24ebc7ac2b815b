#pragma once
// The audio-to-WAV converter's graph: the media file's splitter, the audio
// decoder the graph picks, the resampler (40 ms buffers) and the WAV writer
// with the file writer. The run ends when the graph reports the end of the
// stream, however long the decoding pauses on the way. A source that is no
// plain file (a pipe) is first read whole into a temporary file beside the
// destination.

#include <string>

#include "tools/aux-common/GraphJob.h"

class ExtractJob : public hx::tool::GraphJob {
public:
    static constexpr int kBufferMs = 40;

    explicit ExtractJob(std::string source) : m_source(std::move(source)) {}
    ~ExtractJob() override;

protected:
    int Build(IGraphBuilder* graph, const std::string& part, hx::Event& stop,
              std::string* error) override;

private:
    // Copies a pipe's bytes into m_spool until its end; false on a read or
    // write error or when stop is set.
    bool Spool(const std::string& spool, hx::Event& stop, std::string* error);

    const std::string m_source;
    std::string m_spool;
};
