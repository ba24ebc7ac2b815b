/*
 * Passes media samples from one input pin to one output pin, either into a separate output buffer
 * or within the sample's own buffer. The pins keep a pointer back to their filter, which declares
 * counterparts of many pin methods, so format and connection decisions for both sides can sit in
 * one class; a PIN_DIRECTION argument tells a hook which side is asking. The in-place classes
 * derive from the ordinary ones and replace pin creation and the type and allocator handling. Pins
 * are made on demand, so code reaches them through GetPin, InputPin or OutputPin rather than
 * through the stored pointers.
 */
#pragma once
// Transform and in-place transform filters with their pins.

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/BaseSeeking.h"

// ---- transform ----
class CTransformFilter;
// Input side. Samples, end of stream, flushes and new segments arrive here from upstream, and each
// of these calls has a counterpart of the same name on CTransformFilter where a derived filter can
// change the behaviour.
class CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                       LPCWSTR name);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                        LPCWSTR name);
    ~CTransformOutputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;  // seeking pass-through
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT SetMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    // Quality messages travel against the sample flow, from downstream to this pin; AlterQuality
    // is the filter's hook for acting on them.
    HRESULT Notify(IBaseFilter* self, Quality q) override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CTransformFilter* m_pTransformFilter;
    // CPosPassThru keeps an unreferenced pointer to the input pin it forwards through, so this
    // object must not be used once that pin is gone.
    CPosPassThru* m_pPosition = nullptr;  // created on first query (owned)
};

// One input, one output, a separate output buffer per sample.
class CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;
    // A constant, so the count is 2 even before GetPin has created either pin.
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT Stop() override;
    HRESULT Pause() override;

    // Must override.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    // Judges the input type alone, while CheckTransform judges an input and output pair, so a type
    // can pass here and still fail with a particular output type.
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;

    // Optional.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // S_FALSE means the message was not handled here; an override that acts on it returns S_OK
    // instead.
    virtual HRESULT AlterQuality(Quality q) {
        (void)q;
        return S_FALSE;
    }
    virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) {
        (void)dir;
        (void)mt;
        return S_OK;
    }
    // Called for either side, so an override must test dir before it applies a rule meant for one
    // pin. The default accepts any peer.
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin) {
        (void)dir;
        (void)pin;
        return S_OK;
    }
    virtual HRESULT BreakConnect(PIN_DIRECTION dir) {
        (void)dir;
        return S_OK;
    }
    virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) {
        (void)dir;
        (void)receivePin;
        return S_OK;
    }
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // The result has to be a CTransformInputPin or a class derived from it, because the filter
    // keeps it in m_pInput; the same holds for CreateOutputPin and m_pOutput.
    virtual CBasePin* CreateInputPin();  // called once by GetPin
    virtual CBasePin* CreateOutputPin();

    // GetPin(0) is called for its side effect of creating the pin; reading m_pInput directly could
    // give null. GetPin is virtual, so an in-place filter gets its own pin classes through this
    // same call.
    CTransformInputPin* InputPin() {
        GetPin(0);
        return m_pInput;
    }
    CTransformOutputPin* OutputPin() {
        GetPin(1);
        return m_pOutput;
    }
    CCritSec* ReceiveLock() { return &m_csReceive; }

protected:
    HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out);

    bool m_bEOSDelivered = false;
    bool m_bSampleSkipped = false;
    bool m_bQualityChanged = false;
    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransformInputPin* m_pInput = nullptr;  // owned
    CTransformOutputPin* m_pOutput = nullptr;  // owned
    friend class CTransformInputPin;
    friend class CTransformOutputPin;
};

// ---- in-place transform ----
class CTransInPlaceFilter;
// Adds allocator negotiation to the transform input pin, since here the buffer received from
// upstream may be the very one that goes downstream.
class CTransInPlaceInputPin : public CTransformInputPin {
public:
    CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr,
                          LPCWSTR name);
    HRESULT
    EnumMediaTypes(IEnumMediaTypes** e) override;  // the downstream pin's types when connected
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Hands back the stored pointer without adding a reference, unlike GetAllocator. Callers must
    // not release it, and it may be null before an allocator has been agreed.
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

protected:
    CTransInPlaceFilter* m_pTIPFilter;
    bool m_bReadOnly = false;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
public:
    CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* phr,
                           LPCWSTR name);
    HRESULT
    EnumMediaTypes(IEnumMediaTypes** e) override;  // the upstream pin's types when connected
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    void SetAllocator(IMemAllocator* allocator);
    // Gives the downstream pin's interface without adding a reference, so it is usable only while
    // this pin stays connected.
    IMemInputPin* ConnectedIMemInputPin() { return m_pInputPin; }
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

// Passes each sample through Transform(sample) in its own buffer; when the two
// sides end up with different allocators, the sample is copied first.
class CTransInPlaceFilter : public CTransformFilter {
public:
    // modifiesData: true when Transform writes into the buffer (needs a writable one).
    CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* phr,
                        bool modifiesData = true);
    CBasePin* GetPin(int n) override;
    HRESULT GetMediaType(int position,
                         CMediaType* mt) override;  // E_UNEXPECTED: types come from the peers
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    // Accepts any pair of types, so limits on the format have to come from CheckInputType, which
    // is still pure virtual in this class.
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
        (void)mtIn;
        (void)mtOut;
        return S_OK;
    }
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    // Declaring this name hides the inherited two-argument Transform, which the protected
    // using-declaration below brings back into scope.
    virtual HRESULT Transform(IMediaSample* sample) = 0;
    CBasePin* CreateInputPin() override;
    CBasePin* CreateOutputPin() override;

    // Copies a sample (data, times, flags) into a buffer of the output allocator.
    IMediaSample* Copy(IMediaSample* source);
    bool TypesMatch();
    bool UsingDifferentAllocators() const;
    bool ModifiesData() const { return m_bModifiesData; }

protected:
    using CTransformFilter::Transform;
    bool m_bModifiesData;
    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;
};
