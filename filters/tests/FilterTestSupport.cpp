/*
 * Loads the filter libraries, runs their registration entries and builds small filter graphs for
 * the tests. A test registers first, since filters are then created by class id, adds them to a
 * Graph, connects them pin to pin and drives them through its control interface. Failures are
 * reported to GoogleTest where they occur, and the helpers still return an error or an empty
 * pointer.
 */
#include "filters/tests/FilterTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/core/DynamicLibrary.h"
#include "platform/registry/SettingsStore.h"

namespace ft {

std::string libraryPath(const std::string& name) {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return std::string(bin ? bin : ".") + "/" + name + ".so";
}

HRESULT callServer(const std::string& name, bool doRegister) {
    hx::DynamicLibrary lib;
    if (!lib.open(libraryPath(name))) {
        ADD_FAILURE() << "cannot load " << name << ": " << lib.error();
        return E_FAIL;
    }
    // Both exports take no arguments and return an HRESULT, so one function type serves either
    // name.
    auto fn = lib.function<PFN_DllRegisterServer>(doRegister ? "DllRegisterServer"
                                                             : "DllUnregisterServer");
    if (!fn) {
        ADD_FAILURE() << name << " has no registration entry";
        return E_FAIL;
    }
    // A filter library has no settings store of its own: it writes through ours.
    if (auto hand = lib.function<PFN_DllSetHostSettings>("DllSetHostSettings"))
        hand(&hx::SettingsStore::instance());
    // The settings store has to be handed over before this call, because registering may already
    // write to it, as Resamplex does.
    HRESULT hr = fn();
    // Stays loaded: its process-lifetime singletons (settings store, class
    // tables) must not vanish under the leak checker with the unmapped code.
    lib.release();
    return hr;
}

// ASSERT_EQ stops at the first library that fails but leaves only this function; the calling test
// runs on.
void registerAll() {
    for (const char* name : kLibraries) ASSERT_EQ(callServer(name, true), S_OK) << name;
}

hx::ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
    hx::ComPtr<IEnumPins> e;
    if (!filter || FAILED(filter->EnumPins(e.put()))) return {};
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
        // Next returned a counted reference; the ComPtr takes it over without adding another, so a
        // pin of the wrong direction is released on each pass.
        hx::ComPtr<IPin> pin(p, false);
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == dir) return pin;
    }
    return {};
}

CMediaType videoType(const GUID& subtype, int width, int height, int bitCount) {
    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
    v.bmiHeader.biCompression =
        subtype == MEDIASUBTYPE_YUY2 ? MAKEFOURCC('Y', 'U', 'Y', '2') : BI_RGB;
    // Worked out from the fields set above, so it must follow them: 720 x 576 at 16 bits gives
    // 829440 bytes.
    v.bmiHeader.biSizeImage = GetBitmapSize(&v.bmiHeader);
    v.AvgTimePerFrame = 400000;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetSampleSize(v.bmiHeader.biSizeImage);
    mt.SetFormat(&v, sizeof v);
    return mt;
}

CMediaType pcmType(int channels, int rate, int bits) {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = static_cast<WORD>(channels);
    w.nSamplesPerSec = static_cast<DWORD>(rate);
    w.wBitsPerSample = static_cast<WORD>(bits);
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    // Less than a byte per frame, such as one channel of 4 bits, gives a block align of 0, and a
    // sample size of 0 would mark the type as variable-sized.
    mt.SetSampleSize(w.nBlockAlign ? w.nBlockAlign : 1);
    mt.SetFormat(&w, sizeof w);
    return mt;
}

Graph::Graph() {
    EXPECT_EQ(hx::createInstance(CLSID_FilterGraph, graph), S_OK);
    if (graph) control = graph.as<IMediaControl>();
}

// Stops streaming before the members release the graph.
Graph::~Graph() {
    if (control) control->Stop();
}

hx::ComPtr<IBaseFilter> Graph::add(const CLSID& clsid, const wchar_t* name) {
    hx::ComPtr<IBaseFilter> f;
    HRESULT hr = hx::createInstance(clsid, f);
    EXPECT_EQ(hr, S_OK) << hx::guidToString(clsid);
    if (f) {
        // SUCCEEDED rather than S_OK, since AddFilter returns a success code of its own when it
        // had to alter a duplicate name.
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.get(), name)));
    }
    return f;
}

HRESULT Graph::connect(IBaseFilter* from, IBaseFilter* to) {
    auto out = pinOf(from, PINDIR_OUTPUT);
    auto in = pinOf(to, PINDIR_INPUT);
    if (!out || !in) return E_POINTER;
    // A direct connection puts no converter in between, so it fails unless the two pins agree on a
    // type themselves.
    return graph->ConnectDirect(out.get(), in.get(), nullptr);
}

void Graph::noClock() {
    auto mf = graph.as<IMediaFilter>();
    ASSERT_TRUE(mf);
    // Without a clock, renderers do not wait for a sample's time stamp.
    mf->SetSyncSource(nullptr);
}

std::string tempPath(const std::string& name) {
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    // An empty variable counts as unset. The folder is created, the file is not.
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

}  // namespace ft
