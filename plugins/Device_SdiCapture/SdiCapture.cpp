/*
 * Finds DeckLink cards through their DirectShow capture filters, works out which video modes each
 * one offers and runs a capture graph per card. Device_SdiCapture::Init creates one SdiInputDevice
 * per card, and RefreshModes fills that device's mode list and narrows it by probing the card.
 * BuildGraph then chains card, frame grabber and null renderer, and the grabber's callback hands
 * the samples to the device. CloseDevice and OpenDevice take the card out of that graph and put it
 * back without rebuilding the rest. Probing and building use the same graph members, so both begin
 * with ReleaseGraph, and a probe ends any graph that was built.
 */
#include "plugins/Device_SdiCapture/SdiCapture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <QApplication>

#include "common/core/Timecode.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/devices/decklink/DeckLinkApi.h"
#include "platform/devices/decklink/DeckLinkCapture.h"
#include "platform/dshow/MediaTypes.h"
#include "plugins/Device_SdiCapture/CaptureConfigDialog.h"
#include "plugins/framework/DeviceStrings.h"
#include "plugins/framework/GraphPins.h"

namespace {

constexpr unsigned kCaptionId = 59000;

void Message(unsigned id, const char* fallback) {
    ShowErrorBox(nullptr, id, kCaptionId, fallback, "Error", 0);
}

// The video (audio) input category's entries whose name passes the test;
// the first that binds to a filter is returned.
template <class Test>
HRESULT FindCapture(REFCLSID category, Test test, IBaseFilter** out) {
    // On S_OK the caller owns the filter in *out and must release it. Clearing *out first means an
    // early failure leaves null there.
    if (!out) return E_POINTER;
    *out = nullptr;
    hx::decklink::InstallCaptureFilters();
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devices))) ||
        !devices)
        return E_FAIL;
    IEnumMoniker* monikers = nullptr;
    HRESULT result = E_FAIL;
    // An empty category yields S_FALSE, which is a success code, so the result is compared with
    // S_OK itself.
    if (devices->CreateClassEnumerator(category, &monikers, 0) == S_OK && monikers) {
        IMoniker* m = nullptr;
        while (result != S_OK && monikers->Next(1, &m, nullptr) == S_OK && m) {
            IPropertyBag* bag = nullptr;
            VARIANT name;
            // The steps run left to right and stop at the first failure, so the filter is created
            // only for a name the test accepted. If a matching entry fails to bind, the loop goes
            // on to the next one.
            if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                           reinterpret_cast<void**>(&bag))) &&
                bag && SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) &&
                test(hx::fromWide(name.bstrVal)) &&
                SUCCEEDED(m->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                          reinterpret_cast<void**>(out))) &&
                *out)
                result = S_OK;
            ReleaseRef(bag);
            ReleaseRef(m);
        }
        monikers->Release();
    }
    devices->Release();
    return result;
}

bool Has(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// Connector code and Betacam flag for the settings' connector index.
void ConnectorFor(int input, int* connector, int* betacam) {
    // Both component entries use connector 1 and differ only in the flag: input 2 gives 1 and 1,
    // input 1 gives 1 and 0. Any input outside 0 to 5, such as the -1 of an empty box, gives 0 and
    // 0, the same as SDI.
    static constexpr int kCodes[6][2] = {{2, 0}, {1, 0}, {1, 1}, {3, 0}, {0, 0}, {4, 0}};
    *connector = input >= 0 && input < 6 ? kCodes[input][0] : 0;
    *betacam = input >= 0 && input < 6 ? kCodes[input][1] : 0;
}

// One row of the fixed mode table. With ntscRate set, rate is the numerator over 1001, so 30000
// means 29.97 frames per second; otherwise it is whole frames per second.
struct ModeRow {
    const char* id;
    const char* name;
    int width, height, fieldOrder;
    bool fourThree;
    int rate;
    bool ntscRate;  // rate / 1001
};

// Interlaced names quote fields per second while rate counts frames, so 59.94i is stored as 30000
// over 1001. The array size is fixed by kCaptureModeCount: too many rows do not compile, and too
// few would leave rows with null texts for BuildCaptureModeTable to copy.
constexpr ModeRow kModes[kCaptureModeCount] = {
    {"PAL720x576f25i43", "PAL  720x576 50.00i Interlaced 4:3", 720, 576, 1, true, 25, false},
    {"PAL720x576f25i169", "PAL  720x576 50.00i Interlaced 16:9", 720, 576, 1, false, 25, false},
    {"NTSC720x486f29.97i43", "D1 NTSC 720x486 59.94i Interlaced 4:3", 720, 486, 2, true, 30000,
     true},
    {"NTSC720x486f29.97i169", "D1 NTSC 720x486 59.94i Interlaced 16:9", 720, 486, 2, false, 30000,
     true},
    {"NTSC720x480f29.97i43", "NTSC 720x480 59.94i Interlaced 4:3", 720, 480, 2, true, 30000, true},
    {"NTSC720x480f29.97i169", "NTSC 720x480 59.94i Interlaced 16:9", 720, 480, 2, false, 30000,
     true},
    {"NTSC720x480f30i43", "NTSC 720x480 60.00i Interlaced 4:3", 720, 480, 2, true, 30, false},
    {"NTSC720x480f30i169", "NTSC 720x480 60.00i Interlaced 16:9", 720, 480, 2, false, 30, false},
    {"MODE1280x720f23.98p", "HDMode 1280x720 23.98Fps Progressive", 1280, 720, 0, false, 24000,
     true},
    {"MODE1280x720f24.00p", "HDMode 1280x720 24.00Fps Progressive", 1280, 720, 0, false, 24, false},
    {"MODE1280x720f25.00p", "HDMode 1280x720 25.00Fps Progressive", 1280, 720, 0, false, 25, false},
    {"MODE1280x720f29.97p", "HDMode 1280x720 29.97Fps Progressive", 1280, 720, 0, false, 30000,
     true},
    {"MODE1280x720f30.00p", "HDMode 1280x720 30.00Fps Progressive", 1280, 720, 0, false, 30, false},
    {"MODE1280x720f50.00p", "HDMode 1280x720 50.00Fps Progressive", 1280, 720, 0, false, 50, false},
    {"MODE1280x720f59.94p", "HDMode 1280x720 59.94Fps Progressive", 1280, 720, 0, false, 60000,
     true},
    {"MODE1280x720f60.00p", "HDMode 1280x720 60.00Fps Progressive", 1280, 720, 0, false, 60, false},
    {"MODE1920x1080f23.98psf", "HDMode 1920x1080 23.98Fps Progressive S.Frame", 1920, 1080, 0,
     false, 24000, true},
    {"MODE1920x1080f24.00psf", "HDMode 1920x1080 24.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 24, false},
    {"MODE1920x1080f25.00psf", "HDMode 1920x1080 25.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 25, false},
    {"MODE1920x1080f29.97psf", "HDMode 1920x1080 29.97Fps Progressive S.Frame", 1920, 1080, 0,
     false, 30000, true},
    {"MODE1920x1080f30.00psf", "HDMode 1920x1080 30.00Fps Progressive S.Frame", 1920, 1080, 0,
     false, 30, false},
    {"MODE1920x1080f25.00i", "HDMode 1920x1080 50.00i Interlaced ", 1920, 1080, 1, false, 25,
     false},
    {"MODE1920x1080f29.97i", "HDMode 1920x1080 59.94i Interlaced", 1920, 1080, 1, false, 30000,
     true},
    {"MODE1920x1080f24.00p", "HDMode 1920x1080 24.00Fps Progressive", 1920, 1080, 0, false, 24,
     false},
    {"MODE1920x1080f25.00p", "HDMode 1920x1080 25.00Fps Progressive", 1920, 1080, 0, false, 25,
     false},
    {"MODE1920x1080f30.00i", "HDMode 1920x1080 60.00i Interlaced", 1920, 1080, 1, false, 30, false},
    {"MODE1920x1080f50.00p", "HDMode 1920x1080 50.00Fps Progressive", 1920, 1080, 0, false, 50,
     false},
    {"MODE1920x1080f59.94p", "HDMode 1920x1080 59.94Fps Progressive", 1920, 1080, 0, false, 60000,
     true},
    {"MODE1920x1080f60.00p", "HDMode 1920x1080 60.00Fps Progressive", 1920, 1080, 0, false, 60,
     false},
    {"MODE2048x1556f23.98psf", "2K  2048x1556 23.98Fps Progressive S.Frame", 2048, 1556, 1, false,
     24000, true},
    {"MODE2048x1556f24.00psf", "2K  2048x1556 24.00Fps Progressive S.Frame", 2048, 1556, 1, false,
     24, false},
};

}  // namespace

// ---- cards and filters ----

int ParseCaptureFilterIndex(const std::string& name) {
    // Filter names count from 2 and indexes from 0, so "(2)" gives 1 and "(10)" gives 9. Matching
    // both brackets keeps "(2)" from being found in "(20)". A name without a tag from 2 to 10
    // gives 0.
    for (int n = 2; n <= 10; ++n) {
        std::string tag(1, '(');
        tag += std::to_string(n);
        tag += ')';
        if (Has(name, tag.c_str())) return n - 1;
    }
    return 0;
}

// The map sorts by index, so the order of the names does not matter: an entry tagged "(2)"
// followed by an untagged one still yields Device 1, then Device 2. When there are more than
// kMaxCaptureCards, the highest indexes are dropped.
std::vector<CaptureCard> CaptureCardsFromFilterNames(const std::vector<std::string>& names) {
    std::map<int, CaptureCard> byIndex;
    for (const std::string& name : names) {
        if (!Has(name, "Decklink") || !Has(name, "Video") || !Has(name, "Capture")) continue;
        const int index = ParseCaptureFilterIndex(name);
        if (byIndex.count(index)) continue;  // its device binds the first one anyway
        byIndex[index] = CaptureCard{index, "Decklink Capture Device " + std::to_string(index + 1)};
    }
    std::vector<CaptureCard> cards;
    for (auto& [index, card] : byIndex) {
        if (static_cast<int>(cards.size()) == kMaxCaptureCards) break;
        cards.push_back(card);
    }
    return cards;
}

// The test notes each name and then refuses it, so the search walks the whole category without
// creating a filter. The failure code it returns is therefore expected and ignored, and the
// pointer stays null.
std::vector<std::string> VideoInputFilterNames() {
    std::vector<std::string> names;
    IBaseFilter* none = nullptr;
    FindCapture(
        CLSID_VideoInputDeviceCategory,
        [&names](const std::string& name) {
            names.push_back(name);
            return false;
        },
        &none);
    return names;
}

// No iterator, as when the DeckLink driver is not installed, counts as no boards.
int CountDecklinkBoards() {
    IDeckLinkIterator* iterator = CreateDeckLinkIteratorInstance();
    if (!iterator) return 0;
    int count = 0;
    IDeckLink* board = nullptr;
    while (iterator->Next(&board) == S_OK && board) {
        ReleaseRef(board);
        ++count;
    }
    iterator->Release();
    return count;
}

// A registered capture filter is not enough: unless the driver reports at least one board, no card
// is listed and the category is not searched.
std::vector<CaptureCard> EnumerateCaptureDevices() {
    if (CountDecklinkBoards() <= 0) return {};
    return CaptureCardsFromFilterNames(VideoInputFilterNames());
}

// Uses the same index parsing as the card list, so a CaptureCard's index leads back to its filter.
// The caller owns the returned reference.
HRESULT FindDecklinkVideoCapture(int index, IBaseFilter** out) {
    return FindCapture(
        CLSID_VideoInputDeviceCategory,
        [index](const std::string& name) {
            return Has(name, "Decklink") && Has(name, "Video") &&
                ParseCaptureFilterIndex(name) == index;
        },
        out);
}

// Audio names are compared in upper case, so their spelling may vary in case, unlike the video
// names. The index comes from the original name.
HRESULT FindDecklinkAudioCapture(int index, IBaseFilter** out) {
    return FindCapture(
        CLSID_AudioInputDeviceCategory,
        [index](const std::string& name) {
            std::string upper = name;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return Has(upper, "DECKLINK") && Has(upper, "AUDIO") && Has(upper, "CAPTURE") &&
                ParseCaptureFilterIndex(name) == index;
        },
        out);
}

// Returns the first capability with the mode's size and frame time, or null. The pixel format is
// not compared, so the pin's own order decides between several. The caller owns the result and
// frees it with DeleteMediaType; with set, it is also applied to the pin.
AM_MEDIA_TYPE* MatchCaptureFormat(IAMStreamConfig* config, const CDeviceModeData& mode, bool set) {
    if (!config) return nullptr;
    int count = 0, size = 0;
    // GetStreamCaps fills a caller's buffer of the size reported here, so a pin that uses another
    // structure must be turned away before caps is passed to it.
    if (FAILED(config->GetNumberOfCapabilities(&count, &size)) ||
        size != static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)))
        return nullptr;
    // Times are in 100 ns units and the fraction is cut off: 29.97 gives 333666.67 and so 333666.
    // The comparison below allows a difference of 1 either way, which absorbs rounding yet stays
    // far from the 333333 of 30 frames per second.
    const int64_t duration = static_cast<int64_t>(mode.frameDurationA);
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        if (FAILED(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps))) || !mt) continue;
        bool match = false;
        if (mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            VIDEOINFOHEADER v;
            std::memcpy(&v, mt->pbFormat, sizeof v);
            match = v.bmiHeader.biWidth == mode.width && v.bmiHeader.biHeight == mode.height &&
                std::llabs(v.AvgTimePerFrame - duration) < 2;
        }
        if (match) {
            if (set) config->SetFormat(mt);
            return mt;
        }
        DeleteMediaType(mt);
    }
    return nullptr;
}

// Replaces the device's list with every row of kModes, whether or not the card supports it;
// ProbeCaptureModes does the narrowing.
void BuildCaptureModeTable(MixDevice* device) {
    if (!device) return;
    CDeviceModeList& list = device->m_videoModes;
    list.RemoveAll();
    CLockGuard g(list.lockA, 0);
    for (const ModeRow& r : kModes) {
        auto* mode = new CDeviceMode();
        CDeviceModeData& d = mode->data;
        // strncpy adds no terminator when the text fills its limit, so the last byte is left out
        // of the copy and must already be zero.
        std::strncpy(d.id, r.id, sizeof d.id - 1);
        std::strncpy(d.displayName, r.name, sizeof d.displayName - 1);
        d.width = r.width;
        d.height = r.height;
        d.fieldOrder = r.fieldOrder;
        if (r.fourThree) {
            d.aspectX = 4;
            d.aspectY = 3;
        }
        // For example, 25 gives 400000 and 60000 over 1001 gives about 166833.33. The fraction is
        // kept here and dropped only when formats are compared.
        const double duration = r.ntscRate ? 10000000.0 * 1001.0 / r.rate : 10000000.0 / r.rate;
        d.frameDurationA = d.frameDurationB = d.frameDurationC = duration;
        d.outputKind = 0;
        list.Add(mode);
    }
}

// ---- device ----

SdiInputDevice::SdiInputDevice() {
    SetName(kSdiCaptureDeviceName);
}

SdiInputDevice::~SdiInputDevice() {
    SdiInputDevice::ReleaseGraph();
}

int SdiInputDevice::ShowDeviceSettings(DeviceWindow parent) {
    // Widgets need a full QApplication; under a plain QCoreApplication, or none, the call does
    // nothing and still returns 0.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    // The constructor reloads m_settings from the store and the destructor saves them on return.
    // The card itself hears of a change only when ApplyInputSettings next runs.
    CaptureConfigDialog dialog(static_cast<QWidget*>(parent), &m_settings, m_index);
    dialog.exec();
    return 0;
}

// The grabber's callback is a plain function, so the device travels as the pointer that BuildGraph
// registered.
HRESULT SdiInputDevice::OnVideoSample(IMediaSample* sample, int, void* device) {
    if (!device) return S_OK;
    static_cast<SdiInputDevice*>(device)->DeliverVideo(sample);
    return S_OK;
}

// m_captureFormat owns its media type, so the old one is freed first, and after a failure the
// member is null. Returns -1 for a null pin, -2 for a pin without stream configuration and -3 when
// no format matches.
int SdiInputDevice::SelectCaptureFormat(const CDeviceModeData& mode, IPin* pin) {
    if (!pin) return -1;
    if (m_captureFormat) {
        DeleteMediaType(m_captureFormat);
        m_captureFormat = nullptr;
    }
    IAMStreamConfig* config = nullptr;
    if (FAILED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) ||
        !config)
        return -2;
    m_captureFormat = MatchCaptureFormat(config, mode, true);
    config->Release();
    return m_captureFormat ? 0 : -3;
}

void SdiInputDevice::ApplyCaptureFormat() {
    // Without a matching format the card keeps its own default.
    if (IPin* pin = FirstPin(m_videoSource, PINDIR_OUTPUT)) {
        SelectCaptureFormat(m_secondMode.data, pin);
        pin->Release();
    }
}

// Needs a video source in place and m_settings already read. A filter without the control
// interface is left as it is, and a refused input only shows a message, so the caller carries on.
void SdiInputDevice::ApplyInputSettings() {
    IDecklinkInputControl* control = nullptr;
    if (FAILED(m_videoSource->QueryInterface(IID_IDecklinkInputControl,
                                             reinterpret_cast<void**>(&control))) ||
        !control)
        return;
    int connector = 0, betacam = 0;
    ConnectorFor(m_settings.iAnalogInputFormat, &connector, &betacam);
    if (control->SetVideoInput(connector, betacam, m_settings.iAnalogBlackLev) != 0)
        Message(59008, "INVALID VIDEO INPUT SELECTED");
    control->Release();
}

// Returns 0, -5 when the card's filter cannot be found or added, or the HRESULT of another failed
// step. The settings are read again here, so changes saved since the last build take effect.
int SdiInputDevice::BuildGraph(void* hostValue, void* hostContext) {
    m_hostValue = hostValue;
    m_buildContext = hostContext;
    ReleaseGraph();
    ReadCaptureInputSettings(&m_settings, m_index);
    if (m_mode.data.frameDurationA > 0)
        SetDefaultFrameRateFromDuration(static_cast<int64_t>(m_mode.data.frameDurationA));

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        Message(59001, "MixDeviceAudioVideoIn Failed to create the filter graph");
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (FAILED(FindDecklinkVideoCapture(m_index, &m_videoSource)) || !m_videoSource) {
        ReleaseGraph();
        return -5;
    }
    // AddFilter can also return a success code for a name it had to alter; here anything but S_OK
    // ends the build.
    if (m_graph->AddFilter(m_videoSource, L"Video Capture") != S_OK) {
        ReleaseGraph();
        return -5;
    }
    // Format and connector are set while the output pin is still unconnected, so that ConnectFirst
    // below negotiates with the chosen format.
    ApplyCaptureFormat();
    ApplyInputSettings();

    m_videoGrabber = AddNewFilter(CLSID_SampleFrameGrabber, "Video Frame Grabber", &hr);
    if (!m_videoGrabber) {
        Message(59004,
                "MixDeviceAudioVideoIn cannot create FrameGrabber filter: PolyreelFilters.dll is "
                "not registered? ");
        return hr;
    }
    IFrameGrabberSample* grab = nullptr;
    if (SUCCEEDED(m_videoGrabber->QueryInterface(IID_IFrameGrabberSample,
                                                 reinterpret_cast<void**>(&grab))) &&
        grab) {
        // The grabber gets a bare pointer to this device, so the graph must be gone before the
        // device is; the destructor sees to that with ReleaseGraph.
        grab->SetCallback(&SdiInputDevice::OnVideoSample, this);
        grab->Release();
    }
    m_nullVideoRenderer = AddNewFilter(CLSID_NullRenderer, "Null Video Renderer", &hr);
    if (!m_nullVideoRenderer) {
        if (hr == E_FAIL) return -5;
        Message(59010, "MixDeviceAudioOut cannot create Audio Capture ");
        return hr;
    }
    // Linked from the source downwards, so the grabber has its input type before its output is
    // connected. The null renderer ends the chain and discards the samples.
    ConnectFirst(m_videoSource, m_videoGrabber);
    ConnectFirst(m_videoGrabber, m_nullVideoRenderer);
    // With no clock the renderer does not hold samples until their time stamps but takes them as
    // they arrive.
    IMediaFilter* filter = nullptr;
    if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))) &&
        filter) {
        filter->SetSyncSource(nullptr);  // the card paces the graph
        filter->Release();
    }
    hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
    if (FAILED(hr) || !m_control) {
        m_control = nullptr;
        Message(59006, "Cannot find IMediaControl interface");
        return hr;
    }
    hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking));
    if (FAILED(hr) || !m_seeking) {
        m_seeking = nullptr;
        Message(59007, "Cannot find IMediaSeeking interface");
        return hr;
    }
    // Set only once every step has succeeded, so ReleaseGraph removes the live callbacks only for
    // a completed graph.
    m_graphBuilt = kGraphBuilt;
    return 0;
}

int SdiInputDevice::ReleaseGraph() {
    // The callbacks go before the graph that feeds them is taken down.
    if (m_graphBuilt == kGraphBuilt) RemoveAllLiveCallbacks();
    TearDownGraph();
    return 0;
}

// Stops the graph before changing its filters, then puts an unconnected null renderer in place of
// each source present. Grabber and graph stay, ready for OpenDevice. Without a graph, stopping is
// all there is to do.
int SdiInputDevice::CloseDevice(int) {
    Stop();
    if (!m_graph) return 0;
    if (m_videoSource) {
        RemoveFilter(m_videoSource);
        m_videoReplacement = AddNewFilter(CLSID_NullRenderer, "Null Video Renderer");
        if (!m_videoReplacement) return -5;
    }
    if (m_audioSource) {
        RemoveFilter(m_audioSource);
        m_audioReplacement = AddNewFilter(CLSID_NullRenderer, "Null Audio Renderer");
        if (!m_audioReplacement) return -5;
    }
    return 0;
}

// Undoes CloseDevice: each placeholder goes, and a source is searched for only where its pointer
// is null. A missing video filter releases the whole graph, while a missing audio filter returns
// -5 with the graph kept; neither case reaches Run.
int SdiInputDevice::OpenDevice() {
    if (m_graph) {
        RemoveFilter(m_videoReplacement);
        if (!m_videoSource) {
            if (FAILED(FindDecklinkVideoCapture(m_index, &m_videoSource)) || !m_videoSource ||
                m_graph->AddFilter(m_videoSource, L"Video Source") != S_OK) {
                ReleaseGraph();
                return -5;
            }
            // The card goes back where it was: same format, into the grabber.
            ApplyCaptureFormat();
            ApplyInputSettings();
            if (m_videoGrabber) ConnectFirst(m_videoSource, m_videoGrabber);
        }
        RemoveFilter(m_audioReplacement);
        // BuildGraph adds no audio source, so the search happens here when none is held. The
        // filter is added to the graph but not connected.
        if (!m_audioSource) {
            if (FAILED(FindDecklinkAudioCapture(m_index, &m_audioSource)) || !m_audioSource)
                return -5;
            m_graph->AddFilter(m_audioSource, L"Audio Source");
        }
    }
    Run();
    return 0;
}

// The full table is rebuilt before each probe, so a mode dropped earlier can come back. The
// preview calls come before the probe because it copies the data of the modes it keeps. A failed
// probe does not change the return value.
int SdiInputDevice::RefreshModes() {
    ReadCaptureInputSettings(&m_settings, m_index);
    BuildCaptureModeTable(this);
    SetVideoPreviewAll(&m_videoModes, 0, 1);
    SetAudioPreviewAll(&m_videoModes, 0, 1);
    ProbeCaptureModes();
    return 0;
}

// Puts the card alone into a temporary graph and keeps only the modes its output pin offers. If
// the card or its stream configuration cannot be reached, the list stays as it was and an error is
// returned.
int SdiInputDevice::ProbeCaptureModes() {
    ReleaseGraph();
    if (m_mode.data.frameDurationA > 0)
        SetDefaultFrameRateFromDuration(static_cast<int64_t>(m_mode.data.frameDurationA));
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr) || !m_graph) {
        m_graph = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (FAILED(FindDecklinkVideoCapture(m_index, &m_videoSource)) || !m_videoSource ||
        FAILED(m_graph->AddFilter(m_videoSource, L"Video Capture"))) {
        ReleaseGraph();
        return -5;
    }
    IAMStreamConfig* config = nullptr;
    IPin* pin = FirstPin(m_videoSource, PINDIR_OUTPUT);
    hr = pin ? pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config))
             : E_NOINTERFACE;
    if (SUCCEEDED(hr) && config) {
        CDeviceModeList& list = m_videoModes;
        CLockGuard g(list.lockA, 0);
        // Survivors are copied into new objects before RemoveAll empties the list that holds the
        // originals.
        std::vector<CDeviceMode*> kept;
        for (int i = 0; CDeviceMode* mode = list.GetAt(i); ++i) {
            // m_mode follows the loop, so afterwards it holds the last row tested, whether that
            // row was kept or not.
            m_mode.data = mode->data;
            // Passing false only asks whether the format exists and leaves the pin's current one
            // alone; the returned type is freed at once.
            if (AM_MEDIA_TYPE* mt = MatchCaptureFormat(config, mode->data, false)) {
                DeleteMediaType(mt);
                auto* copy = new CDeviceMode();
                copy->data = mode->data;
                kept.push_back(copy);
            }
        }
        list.RemoveAll();
        for (CDeviceMode* m : kept) list.Add(m);
        config->Release();
    }
    if (pin) pin->Release();
    ReleaseGraph();
    return SUCCEEDED(hr) ? 0 : hr;
}

// ---- plug-in object ----

Device_SdiCapture::Device_SdiCapture() = default;

Device_SdiCapture::~Device_SdiCapture() {
    // The panel goes first because its destructor still saves from m_settings, a member of this
    // object.
    delete m_panel.data();
    Device_SdiCapture::Release();
}

// The panel is created once, does not block and edits the record of index 0. Reloading at each
// opening makes it start from the stored values, not from edits left unsaved when it was hidden.
// The return value is 1 even when no panel can be shown.
int Device_SdiCapture::OpenSettingsDialog(DeviceWindow parent, int, int) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 1;
    if (!m_panel) m_panel = new CaptureConfigDialog(static_cast<QWidget*>(parent), &m_settings, 0);
    m_panel->Reload();
    m_panel->show();
    m_panel->raise();
    return 1;
}

int Device_SdiCapture::HideSettingsDialog() {
    if (m_panel) m_panel->hide();
    return 1;
}

// Releasing first lets Init be called again without listing a card twice. Finding no cards is not
// an error and also returns 1.
int Device_SdiCapture::Init(unsigned) {
    Release();
    ReadCaptureInputSettings(&m_settings, 0);
    const std::vector<CaptureCard> cards = EnumerateCaptureDevices();
    for (const CaptureCard& card : cards) {
        auto* device = new SdiInputDevice();
        // The index must be set before RefreshModes, which uses it for both the settings key and
        // the filter search.
        device->m_index = card.index;
        device->RefreshModes();
        AddDevice(device, (card.name + " (A/V)").c_str(), card.index, 0);
        device->CreateTapeDevices();
    }
    return 1;
}

int Device_SdiCapture::Release() {
    return ReleaseDevices();
}

// Returns 1 when devices already existed and 0 when it had to run Init. Existing devices are only
// refreshed, so a card added later is not picked up while the list is not empty.
int Device_SdiCapture::RefreshDevices(unsigned hostValue) {
    {
        CLockGuard g(m_deviceLock, 0);
        if (!m_devices.empty()) {
            ReadCaptureInputSettings(&m_settings, 0);
            for (MixDevice* d : m_devices) {
                auto* device = static_cast<SdiInputDevice*>(d);
                // The copy serves only to count modes. A device that already has some is skipped,
                // because RefreshModes would tear down its graph.
                CDeviceModeList scratch;
                device->CopyModeList(&scratch, 0);
                if (scratch.GetCount() != 0) continue;
                device->RefreshModes();
                // A card keeps its one deck controller however often it is probed.
                if (device->TapeDeviceCount() == 0) device->CreateTapeDevices();
            }
            return 1;
        }
    }
    // The block above has ended, so the device lock is no longer held while Init rebuilds the
    // list.
    Init(hostValue);
    return 0;
}
