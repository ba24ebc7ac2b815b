#pragma once
// Frame source: endless empty or patterned video buffers with exact time
// stamps. The host fixes the type and the frame duration on the output pin
// and fills each buffer in the grabber's callback downstream.

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/dshow/BaseClasses.h"

class FrameSourceStream : public CSourceStream, public IFrameSourceSettings {
public:
    FrameSourceStream(HRESULT* phr, CSource* filter);

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return GetOwner()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return CBasePin::AddRef(); }
    ULONG Release() override { return CBasePin::Release(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFrameSourceSettings
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetFrameDuration(LONGLONG value) override;
    HRESULT Reserved(LONGLONG value) override;
    HRESULT GetFrameDuration(LONGLONG* duration) override;
    HRESULT GetAllocator(void** allocator) override;
    HRESULT SetStartFrame(LONGLONG frame) override;

    // CSourceStream
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    using CSourceStream::SetMediaType;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;

private:
    HRESULT ProposeFixedType(CMediaType* mt);

    CMediaType m_fixedType;
    bool m_typeSet = false;
    std::atomic<int> m_fillMode{0};  // 0 zero, 1 leave, 2 counting pattern
    int m_height = 576;
    int m_width = 720;
    std::atomic<LONGLONG> m_frameDuration{400000};
    std::atomic<LONGLONG> m_startFrame{0};
    LONGLONG m_position = 0;
    LONGLONG m_frameCounter = 0;
    IMemAllocator* m_lastAllocator = nullptr;  // not referenced
    CCritSec m_settingsLock;
};

class CFrameSource : public CSource {
public:
    CFrameSource(IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

private:
    FrameSourceStream* m_pin = nullptr;  // owned by CSource
};
