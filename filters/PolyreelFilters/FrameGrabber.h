#pragma once
// Frame and sample grabber: hands every sample passing through to a host
// callback (which may fill the buffer) before passing it on. Without a
// callback it passes samples on as they came.

#include "filters/PolyreelFilters/GrabberBase.h"

class CSampleFrameGrabber : public CGrabberFilterBase, public IFrameGrabberSample {
public:
    CSampleFrameGrabber(IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFrameGrabberSample
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT SetCallback(FrameGrabberCallback callback, void* context) override;
    HRESULT SetReservedFlag(BOOL flag) override;
    HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer) override;

    HRESULT Transform(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

protected:
    bool TouchesSamples() const override { return m_callback.load() != nullptr; }

private:
    std::atomic<FrameGrabberCallback> m_callback{nullptr};
    std::atomic<void*> m_context{nullptr};
    BYTE m_reservedFlag = 0;
};
