#pragma once
// The channel pair splitter: every input sample is split in one pass into
// one stereo sample per connected output. Output 1 is the transform's own
// output pin; outputs 2 to 8 are made with it on the first GetPin.
//
// The streaming thread never takes the filter lock: the input's channel
// count is copied at pause (and follows an in-band type change), the stride
// setting is atomic.

#include <array>
#include <atomic>

#include "filters/PairSplitFilters/PairSplitFilters.h"
#include "platform/dshow/BaseClasses.h"

class CAudioMixN2Sample;

// An output pin that knows which pair it carries.
class CPairOutputPin final : public CTransformOutputPin {
public:
    CPairOutputPin(CAudioMixN2Sample* filter, HRESULT* phr, LPCWSTR name, int index);
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    int Index() const { return m_index; }

private:
    CAudioMixN2Sample* m_splitter;
    int m_index;
};

class CAudioMixN2Sample final : public CTransformFilter, public IAudioMixN2SampleSettings {
public:
    static constexpr int kOutputs = 8;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CAudioMixN2Sample(IUnknown* outer, HRESULT* phr);
    ~CAudioMixN2Sample() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetInputChannels(int count) override;
    HRESULT SetReservedValue(int value) override;

    int GetPinCount() override { return 1 + kOutputs; }
    CBasePin* GetPin(int n) override;
    CBasePin* CreateOutputPin() override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT Receive(IMediaSample* sample) override;
    // Every connected output follows the stream, not output 1 alone.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT DecideOutputBuffer(int index, IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props);
    CPairOutputPin* Output(int index);

private:
    HRESULT InitOutputSample(CPairOutputPin* pin, IMediaSample* in, IMediaSample** out);
    int Stride() const;
    template <class F>
    HRESULT ForEachConnected(F&& f);

    std::atomic<int> m_inputChannels{-1};
    std::atomic<int> m_reserved{0};
    std::array<CPairOutputPin*, kOutputs>
        m_outputs{};  // [0] is the base's output pin (not owned here)
    bool m_pinsMade = false;
    int m_typeChannels = 0;  // of the input type, copied at pause (streaming thread afterwards)
};
