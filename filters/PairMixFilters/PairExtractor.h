#pragma once
// The stereo pair extractor: 16-bit 48 kHz PCM of 1 to 32 channels in, the
// two chosen channels out as a stereo stream. The settings are atomic and
// the input's channel count is copied at pause, so Transform runs without
// the filter lock.

#include <atomic>

#include "filters/PairMixFilters/PairMixFilters.h"
#include "platform/dshow/BaseClasses.h"

class CAudioMixSample final : public CTransformFilter, public IAudioMixSampleSettings {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CAudioMixSample(IUnknown* outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetLeftChannel(int index) override;
    HRESULT SetRightChannel(int index) override;
    HRESULT SetInputChannels(int count) override;
    HRESULT SetPairIndex(int index) override;

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT Pause() override;

private:
    int InputChannels(const AM_MEDIA_TYPE& type) const;

    std::atomic<int> m_left{0}, m_right{1}, m_pairIndex{0}, m_inputChannels{-1};
    int m_typeChannels = 0;  // copied at pause; the streaming thread's afterwards
    LONGLONG m_mediaCounter = 0;  // output frames since the last restart
};
