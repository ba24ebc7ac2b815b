// The input device of the framework: a device that brings live pictures and
// sound into the system through a media graph of its own and hands every
// captured sample, on the graph's streaming thread, to the live clips that
// subscribed to it. The host never pulls frames from an input device.
//
// This class holds what every input device shares: the subscribers, the
// graph's control interfaces and its tear-down, transport, the grabbers'
// media types and the hand-over wait. A plug-in builds its own graph.
#pragma once

#include "plugins/framework/LiveSubscribers.h"
#include "plugins/framework/MixDevice.h"

class MixDeviceAudioVideoIn : public MixDevice {
public:
    MixDeviceAudioVideoIn();
    ~MixDeviceAudioVideoIn() override;

    // One serial deck controller a device (appended), and their release.
    int CreateTapeDevices() override;
    int ReleaseTapeDevices() override;
    int TapeDeviceCount();
    int AddVideoLiveCallback(LiveCallbackParams* params) override;
    int RemoveVideoLiveCallback(LiveCallbackParams* params) override;
    int AddAudioLiveCallback(LiveCallbackParams* params) override;
    int RemoveAudioLiveCallback(LiveCallbackParams* params) override;
    int RemoveAllLiveCallbacks() override;
    int GetAudioInputCount() override { return 2; }
    int GetVideoInputCount() override { return 1; }
    int HasDeviceSettings() override { return 1; }
    // The connected type of the video (audio) grabber; -1 without one.
    HRESULT GetVideoMediaType(AM_MEDIA_TYPE* out) override;
    HRESULT GetAudioMediaType(AM_MEDIA_TYPE* out) override;
    int GetGraphState() override;
    HRESULT Run() override;
    HRESULT Pause() override;
    // Stops and polls (100 ms reads, 50 ms apart) until the graph has stopped.
    HRESULT Stop() override;
    HRESULT StopOutput() override { return Stop(); }
    HRESULT StartOutput() override { return Run(); }
    HRESULT GetPositions(int64_t* current, int64_t* duration) override;
    // An input has no volume: 0 for the pair it had, else E_UNEXPECTED.
    HRESULT SetVolumeBalance(int left, int right) override;
    int GetFrameDuration(int64_t*) override { return 0; }
    int SetFrameDuration(int64_t) override { return 0; }
    // Waits up to waitMs for sync event 0; when it came, answers with event 1
    // and waits as long for event 2. Always 0; the frame is not touched.
    int ProcessFrame(MixFrame* frame, unsigned value, int waitMs) override;

    int VideoSubscriberCount() { return m_videoSubscribers.Count(); }
    int AudioSubscriberCount() { return m_audioSubscribers.Count(); }
    IGraphBuilder* Graph() const { return m_graph; }

protected:
    // Calls every video (audio) subscriber with the sample, under the
    // device's callback lock and then the subscriber lock.
    void DeliverVideo(IMediaSample* sample);
    void DeliverAudio(IMediaSample* sample);
    // Stops the graph, frees every filter and the graph itself (graph state 0).
    void TearDownGraph();
    // Creates a filter by class id and adds it under name; the filter or null.
    IBaseFilter* AddNewFilter(REFCLSID clsid, const char* name, HRESULT* result = nullptr);
    // Removes the filter from the graph and releases it.
    void RemoveFilter(IBaseFilter*& filter);
    // Connects the first output pin of from to the first input pin of to.
    HRESULT ConnectFirst(IBaseFilter* from, IBaseFilter* to);

    IGraphBuilder* m_graph = nullptr;
    IMediaControl* m_control = nullptr;
    IMediaSeeking* m_seeking = nullptr;
    IBaseFilter* m_videoSource = nullptr;  // the capture filter or the frame source
    IBaseFilter* m_audioSource = nullptr;
    IBaseFilter* m_videoReplacement = nullptr;  // renderers that stand in for closed sources
    IBaseFilter* m_audioReplacement = nullptr;
    IBaseFilter* m_videoGrabber = nullptr;
    IBaseFilter* m_audioGrabber = nullptr;
    IBaseFilter* m_audioResampler = nullptr;
    IBaseFilter* m_nullVideoRenderer = nullptr;
    IBaseFilter* m_nullAudioRenderer = nullptr;
    AM_MEDIA_TYPE* m_captureFormat = nullptr;  // freed with the graph
    int m_lastLeft = -1;
    int m_lastRight = -1;
    LiveSubscriberList m_videoSubscribers;
    LiveSubscriberList m_audioSubscribers;
};
