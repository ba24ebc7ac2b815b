#pragma once
// Seeking: media-time answers shared by every seeker, source seeking and the position pass-through.

#include <mutex>

#include "platform/dshow/BaseLocks.h"

// Every seeker in this library speaks media time only, so the time-format
// questions of IMediaSeeking and the CheckCapabilities mask have one answer,
// kept here for CSourceSeeking, the graph and the demuxer pins alike.
namespace hx {
HRESULT mediaTimeSupported(const GUID* format);  // IsFormatSupported, IsUsingTimeFormat
HRESULT mediaTimeFormat(GUID* format);  // QueryPreferredFormat, GetTimeFormat
HRESULT setMediaTimeFormat(const GUID* format);  // SetTimeFormat
HRESULT maskCapabilities(DWORD* caps, DWORD have);  // CheckCapabilities against what the seeker has
}  // namespace hx

// IMediaSeeking for a source pin or filter in media time; derived classes
// react to changes through ChangeStart/ChangeStop/ChangeRate.
// Not a CUnknown: the pin that mixes it in answers IUnknown (DECLARE_IUNKNOWN)
// and hands out IMediaSeeking from its NonDelegatingQueryInterface.
class CSourceSeeking : public IMediaSeeking {
public:
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                         DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    CSourceSeeking(const char* name, IUnknown* outer, HRESULT* phr, CCritSec* lock);
    virtual ~CSourceSeeking() = default;
    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    CRefTime m_rtDuration;
    CRefTime m_rtStart;
    CRefTime m_rtStop;
    double m_dRateSeeking = 1.0;
    DWORD m_dwSeekingCaps;
    CCritSec* m_pLock;
    bool m_lastSeekFlushes = true;  // false when the last SetPositions asked AM_SEEKING_NoFlush
};

// Seeking and position forwarded to the pin upstream of an input pin.
class CPosPassThru : public CUnknown, public IMediaSeeking, public IMediaPosition {
public:
    CPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* inputPin);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    static HRESULT Create(const char* name, IUnknown* outer, IPin* inputPin, CPosPassThru** out);

    HRESULT GetCapabilities(DWORD* caps) override;
    HRESULT CheckCapabilities(DWORD* caps) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                         DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

    HRESULT get_Duration(REFTIME* length) override;
    HRESULT put_CurrentPosition(REFTIME time) override;
    HRESULT get_CurrentPosition(REFTIME* time) override;
    HRESULT get_StopTime(REFTIME* time) override;
    HRESULT put_StopTime(REFTIME time) override;
    HRESULT get_PrerollTime(REFTIME* time) override;
    HRESULT put_PrerollTime(REFTIME time) override;
    HRESULT put_Rate(double rate) override;
    HRESULT get_Rate(double* rate) override;
    HRESULT CanSeekForward(LONG* can) override;
    HRESULT CanSeekBackward(LONG* can) override;

    // Where playback is: renderers report the last sample's time (below).
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) {
        (void)start;
        (void)end;
        return E_FAIL;
    }
    HRESULT ForceRefresh() { return S_OK; }

protected:
    HRESULT GetPeerSeeking(IMediaSeeking** out);
    HRESULT GetPeerPosition(IMediaPosition** out);
    IPin* m_pPin;  // the input pin (not referenced: it owns us)
};

// The renderer's pass-through: also knows the time of the last sample rendered,
// so the current position is answered from what was actually shown/heard.
class CRendererPosPassThru : public CPosPassThru {
public:
    CRendererPosPassThru(const char* name, IUnknown* outer, HRESULT* phr, IPin* inputPin);
    HRESULT RegisterMediaTime(IMediaSample* sample);
    HRESULT RegisterMediaTime(LONGLONG start, LONGLONG end);
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT ResetMediaTime();
    HRESULT EOS();
    HRESULT GetCurrentPosition(LONGLONG* current) override;

private:
    std::mutex m_lock;
    LONGLONG m_StartMedia = 0, m_EndMedia = 0;
    bool m_bReset = true;
};
