#pragma once
// Test ends for audio filters driven without a graph: a source whose output
// pin delivers exactly the bytes, times and types a test pushes, and a sink
// that keeps everything it receives. Connect them around the filter under
// test, pause all three, push, and read what came out.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/BaseClasses.h"

namespace ft {

struct Received {
    std::vector<uint8_t> bytes;
    REFERENCE_TIME start = -1, stop = -1;
    bool hasTime = false;
    LONGLONG mediaStart = -1, mediaStop = -1;
    bool discontinuity = false;
    bool syncPoint = false;
    bool typeAttached = false;
    CMediaType type;  // attached type when there was one
};

class PushSource;
class PushPin final : public CBaseOutputPin {
public:
    PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

private:
    PushSource* m_source;
};

class PushSource final : public CBaseFilter {
public:
    // bufferBytes: the size of each delivery buffer; buffers: how many.
    static hx::ComPtr<IBaseFilter> make(const CMediaType& type, LONG bufferBytes, PushSource** self,
                                        LONG buffers = 4);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

    // One sample of `bytes` bytes (at most the buffer size); times when given;
    // an attached type when given. Returns the downstream Receive's result.
    HRESULT push(const void* data, size_t bytes, const REFERENCE_TIME* start = nullptr,
                 const REFERENCE_TIME* stop = nullptr, const AM_MEDIA_TYPE* attach = nullptr);
    HRESULT endOfStream() { return m_pin->DeliverEndOfStream(); }
    HRESULT newSegment() { return m_pin->DeliverNewSegment(0, MAX_TIME, 1.0); }
    PushPin* pin() { return m_pin; }

    CMediaType m_type;
    LONG m_bufferBytes = 0, m_buffers = 4;

private:
    PushSource(HRESULT* phr);
    ~PushSource() override;
    CCritSec m_lock;
    PushPin* m_pin = nullptr;
};

class CaptureSink;
class CapturePin final : public CBaseInputPin {
public:
    CapturePin(CaptureSink* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

private:
    CaptureSink* m_sink;
};

class CaptureSink final : public CBaseFilter {
public:
    static hx::ComPtr<IBaseFilter> make(CaptureSink** self);
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    IPin* pin() { return m_pin; }

    std::vector<Received> samples();
    // Waits (bounded) until n samples or an end of stream arrived.
    // Wait up to the hang limit.
    bool waitSamples(size_t n);
    bool waitEndOfStream();
    std::vector<uint8_t> allBytes();
    int endOfStreams();
    // What Receive answers (S_OK unless a test wants otherwise).
    HRESULT m_answer = S_OK;
    // Only audio types of this many channels connect (0: any audio type).
    int m_acceptChannels = 0;

private:
    friend class CapturePin;
    CaptureSink(HRESULT* phr);
    ~CaptureSink() override;
    CCritSec m_lock;
    CapturePin* m_pin = nullptr;
    std::mutex m_m;
    std::condition_variable m_cv;
    std::vector<Received> m_samples;
    int m_eos = 0;
};

// Pauses (or stops) filters in the order given; fails the test on an error.
void pauseAll(std::initializer_list<IBaseFilter*> filters);
void stopAll(std::initializer_list<IBaseFilter*> filters);
// Breaks every connection of these filters (both ends), so that the
// references pins hold on each other go and the filters can be freed.
void disconnectAll(std::initializer_list<IBaseFilter*> filters);

}  // namespace ft
