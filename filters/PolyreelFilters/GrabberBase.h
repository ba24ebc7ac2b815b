#pragma once
// What the frame grabber and the frame shift share: the input rules (an
// accepted type, or the eight video types with the first accepted video
// subtype latched for the life of the object), the pins, and the sample path
// that runs the transform on every media sample and delivers it on S_OK.

#include <atomic>

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/dshow/BaseClasses.h"

// The eight video types in the order the registration and the input pin list them.
extern const GUID* const kEightVideoTypes[8];

class CGrabberFilterBase;

class CGrabberInputPin : public CTransInPlaceInputPin {
public:
    CGrabberInputPin(CGrabberFilterBase* filter, HRESULT* phr);
    ~CGrabberInputPin() override;

    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

    // Delivery into a host buffer (grabber only): replaces the private allocator.
    HRESULT SetDeliveryBuffer(const ALLOCATOR_PROPERTIES& props, BYTE* buffer);
    bool UsesDeliveryBuffer() const;
    // Upstream lent its buffers read-only.
    bool LentReadOnly() const { return m_bReadOnly; }

    // 1 until the first sample after a type was set has been handed on.
    std::atomic<int> m_mediaTypeChanged{0};

private:
    CGrabberFilterBase* m_grabber;
    IMemAllocator* m_private = nullptr;  // referenced
    ALLOCATOR_PROPERTIES m_deliveryProps{};
    std::atomic<bool> m_hasDeliveryBuffer{false};
};

class CGrabberOutputPin : public CTransInPlaceOutputPin {
public:
    CGrabberOutputPin(CGrabberFilterBase* filter, HRESULT* phr, const char* allocatorName);
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;

private:
    const char* m_allocatorName;
};

class CGrabberFilterBase : public CTransInPlaceFilter {
public:
    CGrabberFilterBase(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr,
                       const char* outputAllocatorName);

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) override;
    HRESULT BreakConnect(PIN_DIRECTION dir) override;
    CBasePin* CreateInputPin() override;
    CBasePin* CreateOutputPin() override;

    // Copies of the accepted type for the input pin's proposals (false: none set).
    bool AcceptedType(CMediaType* out);
    HRESULT SetAccepted(const AM_MEDIA_TYPE* type);
    HRESULT ConnectedType(AM_MEDIA_TYPE* type);
    CGrabberInputPin* GrabberInput() { return static_cast<CGrabberInputPin*>(InputPin()); }

protected:
    // Audio handling of the frame shift: called under the lock when an
    // accepted PCM type or (without one) an audio proposal is seen.
    virtual void OnAudioInput() {}
    // Whether the transform touches the sample at all: one that does not
    // (a grabber without a host callback) hands on what it received.
    virtual bool TouchesSamples() const { return true; }

    CCritSec m_grabberLock;  // accepted type, latched subtype
    CMediaType m_accepted;  // majortype GUID_NULL while none
    GUID m_latchedSubtype = GUID_NULL;
    // Set by a filter whose transform only reads or fills the sample: a null
    // renderer downstream, which reads nothing, then gets the upstream sample
    // itself instead of a copy.
    bool m_passUncopiedToNullRenderer = false;

private:
    bool PassesUncopied() const;
    std::atomic<bool> m_nullRendererDownstream{false};  // set on connection

    const char* m_outputAllocatorName;
};
