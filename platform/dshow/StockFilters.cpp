// Null renderer, headless video renderer, infinite pin tee, and the stock class table.
#include <cwchar>
#include <mutex>

#include "platform/dshow/FilterServer.h"
#include "platform/dshow/StockInternal.h"

namespace {

// ---- null renderer: takes any type, renders nothing, keeps the schedule ----
class CNullRenderer : public CBaseRenderer {
public:
    // The defaults serve the plain null renderer; CVideoRenderer passes its own class ID and name.
    CNullRenderer(IUnknown* outer, HRESULT* phr, const CLSID& clsid = CLSID_NullRenderer,
                  const char* name = "Null Renderer")
        : CBaseRenderer(clsid, name, outer, phr) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// ---- "Video Renderer": what rendering a video stream ends in. There is no
// screen here; it accepts uncompressed video and shows nothing. ----
class CVideoRenderer : public CNullRenderer {
public:
    CVideoRenderer(IUnknown* outer, HRESULT* phr)
        : CNullRenderer(outer, phr, CLSID_VideoRenderer, "Video Renderer") {}
    // Three tests in turn: the major type must be video, the subtype must be in the list, and the
    // format block must yield a bitmap header. RGB32 without such a header is therefore refused.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (mt->majortype != MEDIATYPE_Video) return E_INVALIDARG;
        // The same seven subtypes appear in kVideoOut, which is what the setup record advertises.
        // Keep the two lists in step, or the graph will be told of types this pin refuses.
        static const GUID* ok[] = {&MEDIASUBTYPE_RGB32,  &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_RGB24,
                                   &MEDIASUBTYPE_RGB565, &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_YUY2,
                                   &MEDIASUBTYPE_UYVY};
        for (auto* g : ok)
            if (mt->subtype == *g) return GetBitmapInfoHeader(mt) ? S_OK : E_INVALIDARG;
        return E_INVALIDARG;
    }
};

// ---- infinite pin tee: every sample to every branch, each branch on its own queue ----
class CInfTee;

// Passes each streaming call on to the connected output pins, on the thread that made the call.
// The output pins only queue the work, so upstream does not wait for a branch to process it.
class CTeeInputPin : public CBaseInputPin {
public:
    CTeeInputPin(CInfTee* tee, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) override;

private:
    CInfTee* m_tee;
};

// One branch of the tee. Its queue exists only between Active() and Inactive(); outside that time
// the Deliver methods do nothing and still return S_OK, so an idle branch never holds up the
// others.
class CTeeOutputPin : public CBaseOutputPin {
public:
    CTeeOutputPin(CInfTee* tee, HRESULT* phr, LPCWSTR name);
    ~CTeeOutputPin() override {
        delete m_queue;
        // The pass-through object is aggregated by this pin, so its ordinary Release() would go to
        // the pin. The non-delegating call drops the object's own reference.
        if (m_pos) m_pos->NonDelegatingRelease();
    }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    // No size to agree on: DecideAllocator() hands on the input pin's allocator, whose buffers
    // were settled with the upstream filter.
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Deliver(IMediaSample* sample) override {
        if (!m_queue) return S_OK;
        // The queue releases the sample once it has been delivered, so each branch needs a
        // reference of its own. With three connected branches a sample gains three references, and
        // the caller's stays untouched.
        sample->AddRef();
        m_queue->Receive(sample);
        return S_OK;  // one slow or failed branch does not stop the others
    }
    HRESULT DeliverEndOfStream() override {
        // Goes through the queue rather than straight to the peer, so the end of stream stays
        // behind samples still waiting there.
        if (m_queue) m_queue->EOS();
        return S_OK;
    }
    HRESULT DeliverBeginFlush() override {
        if (m_queue) m_queue->BeginFlush();
        return S_OK;
    }
    HRESULT DeliverEndFlush() override {
        if (m_queue) m_queue->EndFlush();
        return S_OK;
    }
    HRESULT DeliverNewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) override {
        if (m_queue) m_queue->NewSegment(s, e, r);
        return S_OK;
    }

private:
    CInfTee* m_tee;
    COutputQueue* m_queue = nullptr;
    CPosPassThru* m_pos = nullptr;
};

// Owns one input pin and a growing list of outputs. Output pins are not removed when they
// disconnect; they stay in the list for reuse until the filter is destroyed.
class CInfTee : public CBaseFilter {
public:
    CInfTee(IUnknown* outer, HRESULT* phr)
        : CBaseFilter("Infinite Pin Tee", outer, &m_lock, CLSID_InfTee, phr) {
        // The input pin comes first because the output pins look to it for their media type,
        // allocator and seeking.
        m_input = new CTeeInputPin(this, phr);
        addOutput();
    }
    ~CInfTee() override {
        delete m_input;
        for (auto* o : m_outputs) delete o;
    }
    int GetPinCount() override { return 1 + static_cast<int>(m_outputs.size()); }
    // Pin 0 is the input and the outputs follow. With three outputs, n = 1 to 3 maps to entries 0
    // to 2 of the list, and n = 4 gives null.
    CBasePin* GetPin(int n) override {
        if (n == 0) return m_input;
        if (n < 1 || n > static_cast<int>(m_outputs.size())) return nullptr;
        return m_outputs[static_cast<size_t>(n - 1)];
    }
    void addOutput() {
        // Names count up from Output1 and are not reused. The longest possible name, six letters
        // and ten digits plus the terminator, takes 17 of the 32 characters.
        wchar_t name[32];
        std::swprintf(name, 32, L"Output%d", ++m_next);
        HRESULT hr = S_OK;
        m_outputs.push_back(new CTeeOutputPin(this, &hr, name));
        IncrementPinVersion();
    }
    // A free output pin stays available after every connection.
    void onOutputConnected() {
        // Connecting Output1 on a new tee leaves no free pin, so Output2 is added. If Output1 is
        // later disconnected and connected again, Output2 is still free and nothing is added. The
        // loop must be over before addOutput(), since growing the vector invalidates its
        // iterators.
        for (auto* o : m_outputs)
            if (!o->IsConnected()) return;
        addOutput();
    }
    CTeeInputPin* input() { return m_input; }
    std::vector<CTeeOutputPin*>& outputs() { return m_outputs; }
    // The filter's state lock, shared with all its pins.
    CCritSec m_lock;
    // Held while a sample is handed to the branches. It is separate from m_lock so that streaming
    // does not hold up state changes and connections.
    CCritSec m_receive;

private:
    CTeeInputPin* m_input;
    std::vector<CTeeOutputPin*> m_outputs;
    int m_next = 0;
};

CTeeInputPin::CTeeInputPin(CInfTee* tee, HRESULT* phr)
    : CBaseInputPin("tee input", tee, &tee->m_lock, phr, L"Input"), m_tee(tee) {}

// The base class checks first whether the sample may be accepted at all, and any answer other than
// S_OK, such as S_FALSE during a flush, goes back upstream before a branch sees the sample.
// Holding m_receive across the loop gives every branch the samples in the same order.
HRESULT CTeeInputPin::Receive(IMediaSample* sample) {
    CAutoLock lock(&m_tee->m_receive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    for (auto* o : m_tee->outputs())
        if (o->IsConnected()) o->Deliver(sample);
    return S_OK;
}
HRESULT CTeeInputPin::EndOfStream() {
    for (auto* o : m_tee->outputs())
        if (o->IsConnected()) o->DeliverEndOfStream();
    return S_OK;
}
// The input starts refusing samples before the branches empty their queues; the other way round, a
// late sample could land in a queue that had just been flushed.
HRESULT CTeeInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    for (auto* o : m_tee->outputs())
        if (o->IsConnected()) o->DeliverBeginFlush();
    return S_OK;
}
// The reverse of BeginFlush(): the branches leave the flush first, so the first new sample the
// input accepts does not meet a queue that is still flushing.
HRESULT CTeeInputPin::EndFlush() {
    for (auto* o : m_tee->outputs())
        if (o->IsConnected()) o->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}
HRESULT CTeeInputPin::NewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) {
    CBasePin::NewSegment(s, e, r);
    for (auto* o : m_tee->outputs())
        if (o->IsConnected()) o->DeliverNewSegment(s, e, r);
    return S_OK;
}

CTeeOutputPin::CTeeOutputPin(CInfTee* tee, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin("tee output", tee, &tee->m_lock, phr, name), m_tee(tee) {}

// Seeking requests from downstream are passed through the tee to whatever feeds its input. The
// helper is made on the first request and then kept. It must be asked through its non-delegating
// method, because its ordinary QueryInterface would lead back to this pin and recurse.
HRESULT CTeeOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        if (!m_pos) {
            HRESULT hr = CPosPassThru::Create("tee pass-through", NonDelegatingUnknown(),
                                              m_tee->input(), &m_pos);
            if (FAILED(hr)) return hr;
        }
        return m_pos->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}
// All branches share the same samples, so the input's current type is the only one possible. The
// input must therefore be connected before any output.
HRESULT CTeeOutputPin::CheckMediaType(const CMediaType* mt) {
    if (!m_tee->input()->IsConnected()) return E_INVALIDARG;
    return *mt == m_tee->input()->CurrentMediaType() ? S_OK : E_INVALIDARG;
}
HRESULT CTeeOutputPin::GetMediaType(int position, CMediaType* mt) {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !m_tee->input()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *mt = m_tee->input()->CurrentMediaType();
    return S_OK;
}
// Checked here so that connecting an output too early reports a missing input connection rather
// than a type mismatch.
HRESULT CTeeOutputPin::CheckConnect(IPin* pin) {
    if (!m_tee->input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseOutputPin::CheckConnect(pin);
}
// The spare pin is added only after the base class has accepted the connection, so a failed
// attempt does not lengthen the pin list.
HRESULT CTeeOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr)) m_tee->onOutputConnected();
    return hr;
}
HRESULT CTeeOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    // Pass the input's allocator on, read-only, so samples are shared, not copied.
    IMemAllocator* in = m_tee->input()->Allocator();
    // TRUE tells the peer that the buffers are read-only: other branches see the same memory, so a
    // filter that changes data in place must copy it first. If the peer refuses this allocator
    // there is no fallback, and the connection fails.
    if (in && SUCCEEDED(pin->NotifyAllocator(in, TRUE))) {
        // The new reference is taken before the old one is dropped, since both pointers may name
        // the same allocator.
        in->AddRef();
        if (*allocator) (*allocator)->Release();
        *allocator = in;
        return S_OK;
    }
    return VFW_E_NO_ALLOCATOR;
}
// The last two arguments turn off automatic detection and force a queue with its own thread, so a
// slow peer cannot block the input. Any queue left from an earlier start is deleted first. The
// base method is not called, so this pin does not commit the shared allocator.
HRESULT CTeeOutputPin::Active() {
    HRESULT hr = S_OK;
    delete m_queue;
    m_queue = new COutputQueue(GetConnected(), &hr, false, true);
    return hr;
}
// Deleting the queue also ends its thread. The pointer must be cleared, as the Deliver methods use
// it to tell whether the branch is running.
HRESULT CTeeOutputPin::Inactive() {
    delete m_queue;
    m_queue = nullptr;
    return S_OK;
}

// ---- setup records of the stock filters ----
const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
// GUID_NULL as a subtype is a wildcard: any subtype of the given major type matches.
const AMOVIESETUP_MEDIATYPE kAnyVideo = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kAnyAudio = {&MEDIATYPE_Audio, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kPcmTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                           {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
const AMOVIESETUP_MEDIATYPE kStreamAny = {&MEDIATYPE_Stream, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE kStreamWave = {&MEDIATYPE_Stream, &MEDIASUBTYPE_WAVE};
const AMOVIESETUP_MEDIATYPE kStreamAvi = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
const AMOVIESETUP_MEDIATYPE kMjpg = {&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG};
const AMOVIESETUP_MEDIATYPE kRgb32 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32};
const AMOVIESETUP_MEDIATYPE kVideoOut[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},  {&MEDIATYPE_Video, &MEDIASUBTYPE_ARGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},  {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB565},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB555}, {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY}};

// The four flags are, in order, rendered, output, zero allowed and many allowed. The count n is
// given by hand and must not exceed the length of the types array; a single record is passed by
// address with n = 1.
#define PIN_IN(name, types, n)                                                                     \
    { name, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, n, types }
// Sets the rendered flag: the stream ends in this filter, which is how the graph can tell a
// renderer from a transform.
#define PIN_IN_R(name, types, n)                                                                   \
    { name, TRUE, FALSE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, n, types }
#define PIN_OUT(name, types, n)                                                                    \
    { name, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, n, types }
// Zero and many are both set, for filters whose number of output pins depends on the file or on
// the connections made.
#define PIN_OUT_MANY(name, types, n)                                                               \
    { name, FALSE, TRUE, TRUE, TRUE, &CLSID_NULL_PIN, nullptr, n, types }

const AMOVIESETUP_PIN kNullPins[] = {PIN_IN_R(L"In", &kAnyType, 1)};
const AMOVIESETUP_PIN kVideoRendererPins[] = {PIN_IN_R(L"Input", kVideoOut, 7)};
const AMOVIESETUP_PIN kAudioRendererPins[] = {
    PIN_IN_R(L"Audio Input pin (rendered)", kPcmTypes, 2)};
const AMOVIESETUP_PIN kTeePins[] = {PIN_IN(L"Input", &kAnyType, 1),
                                    PIN_OUT_MANY(L"Output", &kAnyType, 1)};
const AMOVIESETUP_PIN kReaderPins[] = {PIN_OUT(L"Output", &kStreamAny, 1)};
const AMOVIESETUP_PIN kWavePins[] = {PIN_IN(L"input", &kStreamWave, 1),
                                     PIN_OUT(L"output", &kAnyAudio, 1)};
const AMOVIESETUP_PIN kAviPins[] = {PIN_IN(L"input pin", &kStreamAvi, 1),
                                    PIN_OUT_MANY(L"Output", &kAnyType, 1)};
const AMOVIESETUP_PIN kMultiPins[] = {PIN_IN(L"Input", &kStreamAny, 1),
                                      PIN_OUT_MANY(L"Output", &kAnyType, 1)};
// Shared by the five source filters in kSetup, so a change here alters what all of them advertise.
const AMOVIESETUP_PIN kSourcePins[] = {PIN_OUT_MANY(L"Output", &kAnyType, 1)};
const AMOVIESETUP_PIN kMjpegPins[] = {PIN_IN(L"XForm In", &kMjpg, 1),
                                      PIN_OUT(L"XForm Out", &kRgb32, 1)};
const AMOVIESETUP_PIN kVideoDecPins[] = {PIN_IN(L"Input", &kAnyVideo, 1),
                                         PIN_OUT(L"Output", &kRgb32, 1)};
// The output passes a count of 1, so only the first entry of kPcmTypes, integer PCM, is
// advertised; the input types are left to the wildcard.
const AMOVIESETUP_PIN kAudioDecPins[] = {PIN_IN(L"Input", &kAnyAudio, 1),
                                         PIN_OUT(L"Output", kPcmTypes, 1)};
const AMOVIESETUP_PIN kColourPins[] = {PIN_IN(L"Input", &kAnyVideo, 1),
                                       PIN_OUT(L"XForm Out", kVideoOut, 7)};
const AMOVIESETUP_PIN kWriterPins[] = {PIN_IN_R(L"in", &kAnyType, 1)};
const AMOVIESETUP_PIN kWavDestPins[] = {PIN_IN(L"In", kPcmTypes, 2),
                                        PIN_OUT(L"Out", &kStreamWave, 1)};

// Each row holds class ID, name, merit, pin count and pins. The graph tries higher merits first
// and leaves out MERIT_DO_NOT_USE when it picks filters by itself. Subtracting 1 settles ties: the
// LAV decoder comes just after the MJPEG decompressor, which also takes MJPG, and the Multi
// Splitter just after the other unlikely filters. ensureStockClasses() refers to rows by index, so
// new rows belong at the end.
const AMOVIESETUP_FILTER kSetup[] = {
    {&CLSID_NullRenderer, L"Null Renderer", MERIT_DO_NOT_USE, 1, kNullPins},
    {&CLSID_VideoRenderer, L"Video Renderer", MERIT_PREFERRED, 1, kVideoRendererPins},
    {&CLSID_InfTee, L"Infinite Pin Tee Filter", MERIT_DO_NOT_USE, 2, kTeePins},
    {&CLSID_AsyncReader, L"File Source (Async.)", MERIT_UNLIKELY, 1, kReaderPins},
    {&CLSID_WAVEParser, L"Wave Parser", MERIT_UNLIKELY, 2, kWavePins},
    {&CLSID_AviSplitter, L"AVI Splitter", MERIT_NORMAL, 2, kAviPins},
    {&CLSID_MultiSplitter, L"Multi Splitter", MERIT_UNLIKELY - 1, 2, kMultiPins},
    {&CLSID_LAVSplitterSource, L"LAV Splitter Source", MERIT_NORMAL, 1, kSourcePins},
    {&CLSID_MP4MovSource, L"MP4 and MOV Source", MERIT_DO_NOT_USE, 1, kSourcePins},
    {&CLSID_URLSource, L"URL Source", MERIT_DO_NOT_USE, 1, kSourcePins},
    {&CLSID_TGASource, L"TGA Source", MERIT_DO_NOT_USE, 1, kSourcePins},
    {&CLSID_StillImageSource, L"Generate Still Video", MERIT_DO_NOT_USE, 1, kSourcePins},
    {&CLSID_MjpegDec, L"MJPEG Decompressor", MERIT_NORMAL, 2, kMjpegPins},
    {&CLSID_LAVVideoDecoder, L"LAV Video Decoder", MERIT_NORMAL - 1, 2, kVideoDecPins},
    {&CLSID_MLMP4Decoder, L"ML MP4 Decoder", MERIT_DO_NOT_USE, 2, kVideoDecPins},
    {&CLSID_HxAudioDecoder, L"Audio Decoder", MERIT_NORMAL, 2, kAudioDecPins},
    {&CLSID_Colour, L"Color Space Converter", MERIT_UNLIKELY, 2, kColourPins},
    {&CLSID_DSoundRender, L"Default DirectSound Device", MERIT_PREFERRED, 1, kAudioRendererPins},
    {&CLSID_AudioRender, L"Default WaveOut Device", MERIT_NORMAL, 1, kAudioRendererPins},
    {&CLSID_FileWriter, L"File writer", MERIT_DO_NOT_USE, 1, kWriterPins},
    {&CLSID_WavDest, L"WAV Dest", MERIT_DO_NOT_USE, 2, kWavDestPins},
};

}  // namespace

namespace hx {

// The three factories share the signature the class table expects. The outer object is set when
// the filter is aggregated, and constructors report failure through phr.
CUnknown* createNullRenderer(IUnknown* outer, HRESULT* phr) {
    return new CNullRenderer(outer, phr);
}
CUnknown* createVideoRenderer(IUnknown* outer, HRESULT* phr) {
    return new CVideoRenderer(outer, phr);
}
CUnknown* createInfTee(IUnknown* outer, HRESULT* phr) {
    return new CInfTee(outer, phr);
}

// May be called any number of times and from several threads: the first call fills the table, and
// callers arriving meanwhile wait until it is complete.
void ensureStockClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct Row {
            const AMOVIESETUP_FILTER* setup;
            LPFNNewCOMObject create;
        };
        // Pairs each setup row with its factory by position, 0 to 20. A wrong index would create
        // one filter under another's class ID: row 5 is the AVI Splitter and must stay with
        // createAviSplitter.
        const Row rows[] = {
            {&kSetup[0], createNullRenderer},     {&kSetup[1], createVideoRenderer},
            {&kSetup[2], createInfTee},           {&kSetup[3], createAsyncReader},
            {&kSetup[4], createWaveParser},       {&kSetup[5], createAviSplitter},
            {&kSetup[6], createMultiSplitter},    {&kSetup[7], createLavSource},
            {&kSetup[8], createMp4MovSource},     {&kSetup[9], createUrlSource},
            {&kSetup[10], createTgaSource},       {&kSetup[11], createStillImageSource},
            {&kSetup[12], createMjpegDecoder},    {&kSetup[13], createLavVideoDecoder},
            {&kSetup[14], createMlMp4Decoder},    {&kSetup[15], createAudioDecoder},
            {&kSetup[16], createColourConverter}, {&kSetup[17], createDSoundRenderer},
            {&kSetup[18], createWaveOutRenderer}, {&kSetup[19], createFileWriter},
            {&kSetup[20], createWavDest},
        };
        for (const Row& r : rows) {
            // The template itself is a temporary, but its last field points into kSetup, which
            // lives as long as the program. The null is the optional initialisation routine, which
            // none of these filters needs.
            CFactoryTemplate t{r.setup->strName, r.setup->clsID, r.create, nullptr, r.setup};
            registerBuiltinFilter(t);
        }
        // Audio renderers are also devices of the audio renderer category.
        registerBuiltinFilter(CFactoryTemplate{kSetup[17].strName, kSetup[17].clsID,
                                               createDSoundRenderer, nullptr, &kSetup[17]},
                              CLSID_AudioRendererCategory);
        // The loop above has already registered both renderers without a category, so each is
        // entered twice: once as an ordinary filter and once as an audio device.
        registerBuiltinFilter(CFactoryTemplate{kSetup[18].strName, kSetup[18].clsID,
                                               createWaveOutRenderer, nullptr, &kSetup[18]},
                              CLSID_AudioRendererCategory);
        // These are not filters, so they have no setup record, merit or pins and are registered by
        // class ID alone. Both graph class IDs share one factory.
        registerBuiltinClass(CLSID_FilterGraph, "Filter Graph", createFilterGraph);
        registerBuiltinClass(CLSID_FilterGraphNoThread, "Filter Graph No Thread",
                             createFilterGraph);
        registerBuiltinClass(CLSID_SystemClock, "System Clock", CSystemClock::CreateInstance);
        registerBuiltinClass(CLSID_MemoryAllocator, "Memory Allocator",
                             CMemAllocator::CreateInstance);
        registerBuiltinClass(CLSID_SystemDeviceEnum, "System Device Enum", createSystemDeviceEnum);
    });
}

}  // namespace hx
