// The base of the preview and trim audio devices: a media graph of their own
// that pulls the host's mixed blocks through the hand-over, with the run,
// pause and stop the two share. Subclasses build the graph.
#pragma once

#include "plugins/PreviewOutput/AudioHandOver.h"
#include "plugins/framework/MixDeviceAudioVideoOut.h"

class PreviewAudioDevice : public MixDeviceAudioVideoOut {
public:
    // waitForRequest: a block is only offered once the graph asks for one;
    // stopPollMs: the pause between state polls while stopping.
    PreviewAudioDevice(const char* name, int role, bool waitForRequest, int stopPollMs);

    int GetAudioOutputCount() override { return 2; }
    int GetVideoOutputCount() override { return 0; }
    HRESULT Run() override;
    HRESULT Pause() override;
    // E_UNEXPECTED without a graph; ends a waiting fill, then stops the graph.
    HRESULT Stop() override;
    HRESULT StopOutput() override { return Stop(); }
    HRESULT StartOutput() override { return Run(); }
    // The preview devices hold no volume interface.
    HRESULT SetVolumeBalance(int, int) override { return E_UNEXPECTED; }
    // Offers one block to the graph's next sample; 0 (also while no graph
    // runs). A null block: -1 when blocks are requested, else a silent sample.
    int ProcessFrame(MixFrame* block, unsigned value, int waitMs) override;

    int WaitFillIdle(int tries) { return m_handOver.WaitFillIdle(tries); }
    IGraphBuilder* Graph() const { return m_graph; }

protected:
    // Clears the stop flag, sets the library's frame rate and creates the
    // graph; 0, or the failure after its error box.
    int CreateGraph();
    // The frame-shift filter when a delay is set; -4 when it cannot be made.
    int AddFrameShift();
    // No reference clock, the control and seeking interfaces; built.
    int FinishGraph();
    // Ends a running fill and stops the graph before it is taken apart.
    void StopGraphForRelease();
    // Hooks of a device that drives more than its graph.
    virtual void OnRun() {}
    virtual void OnStopped() {}

    static HRESULT GrabberCallback(IMediaSample* sample, int mediaTypeChanged, void* device);

    AudioHandOver m_handOver;

private:
    const bool m_waitForRequest;
    const int m_stopPollMs;
};
