// Graph helpers on graphs of stock filters, and aspect and field order of
// video types.
#include <gtest/gtest.h>

#include "common/media/GraphHelpers.h"
#include "common/media/tests/TestMedia.h"
#include "platform/dshow/FilterServer.h"
#include "platform/dshow/MediaTypes.h"

using hx::ComPtr;

namespace {

// Builds an RGB32 type with a plain VIDEOINFOHEADER. That header has no field for aspect or
// interlacing, so the helpers under test can go only by the picture size and the frame duration
// (100 ns units).
CMediaType videoInfoType(int width, int height, REFERENCE_TIME frame) {
    VIDEOINFOHEADER v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biBitCount = 32;
    v.bmiHeader.biPlanes = 1;
    v.AvgTimePerFrame = frame;
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB32);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(&v, sizeof v);
    return mt;
}

// A graph of file reader, wave parser and null renderer. With connect false the three filters are
// in the graph and the file is loaded, but no pin is joined.
struct WaveGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source, parser, sink;
    explicit WaveGraph(bool connect) {
        EXPECT_EQ(hx::createInstance(CLSID_FilterGraph, graph), S_OK);
        const auto wav = media_test::dir() / "helpers.wav";
        media_test::writeCounterWav(wav, 4800, 48000, 2);
        EXPECT_EQ(hx::createInstance(CLSID_AsyncReader, source), S_OK);
        EXPECT_EQ(hx::createInstance(CLSID_WAVEParser, parser), S_OK);
        EXPECT_EQ(hx::createInstance(CLSID_NullRenderer, sink), S_OK);
        graph->AddFilter(source.get(), L"Wave Source");
        graph->AddFilter(parser.get(), L"Wave Parser");
        graph->AddFilter(sink.get(), L"Null RendererA");
        // The file is loaded before anything is connected, because the reader's output takes its
        // media type from the file.
        EXPECT_EQ(source.as<IFileSourceFilter>()->Load(hx::toWide(wav.string()).c_str(), nullptr),
                  S_OK);
        if (!connect) return;
        // Connected from the source downwards: the parser knows what its output delivers only once
        // its input has seen the file, so its output pin is looked up after this call.
        EXPECT_EQ(graph->Connect(GetOutputPin(source.get(), 0), GetInputPin(parser.get(), 0)),
                  S_OK);
        EXPECT_EQ(graph->Connect(GetOutputPin(parser.get(), 0), GetInputPin(sink.get(), 0)), S_OK);
    }
};

int filterCount(IFilterGraph* g) {
    ComPtr<IEnumFilters> e;
    g->EnumFilters(e.put());
    int n = 0;
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
        ++n;
        // Next hands out a reference with each filter; without this release the filters would
        // outlive the graph.
        f->Release();
    }
    return n;
}

}  // namespace

// The durations select the field order: 400000 is 40 ms, or 25 frames a second, and gives an
// interlaced order at 1920x1080, while 200000 (50 a second) gives 0. At 25 a second 720x576 yields
// 1 but 1920x1080 yields 2.
TEST(GraphHelpers, AspectAndFieldOrder) {
    struct Case {
        int w, h;
        REFERENCE_TIME frame;
        unsigned ax, ay;
        int order;
    } cases[] = {
        {720, 576, 400000, 4, 3, 1},    {720, 486, 333667, 4, 3, 2},
        {1920, 1080, 400000, 16, 9, 2}, {1920, 1080, 200000, 16, 9, 0},
        {1920, 1080, 417083, 16, 9, 0}, {1280, 720, 200000, 16, 9, 0},
        {640, 480, 400000, 7, 7, 0},
    };
    for (const Case& c : cases) {
        CMediaType mt = videoInfoType(c.w, c.h, c.frame);
        // Both start at 7 so that the 640x480 row can show that an unlisted size leaves the
        // outputs untouched, while the call still returns 0.
        unsigned x = 7, y = 7;
        EXPECT_EQ(GetMediaTypeAspectRatio(&mt, &x, &y), 0);
        EXPECT_EQ(x, c.ax) << c.w << "x" << c.h;
        EXPECT_EQ(y, c.ay) << c.w << "x" << c.h;
        EXPECT_EQ(GetMediaTypeFieldOrder(&mt), c.order) << c.w << "x" << c.h << " @" << c.frame;
    }
    // This header states aspect and interlacing itself, so the stated values must win. The width
    // stays 0, which leaves no size to infer 16:9 from.
    VIDEOINFOHEADER2 v2{};
    v2.bmiHeader.biHeight = 576;
    v2.dwPictAspectRatioX = 16;
    v2.dwPictAspectRatioY = 9;
    v2.dwInterlaceFlags = AMINTERLACE_IsInterlaced;
    CMediaType mt2;
    mt2.SetType(&MEDIATYPE_Video);
    mt2.SetFormatType(&FORMAT_VideoInfo2);
    mt2.SetFormat(&v2, sizeof v2);
    unsigned x = 0, y = 0;
    // Either output may be null when the caller wants only one half of the ratio.
    GetMediaTypeAspectRatio(&mt2, &x, nullptr);
    GetMediaTypeAspectRatio(&mt2, nullptr, &y);
    EXPECT_EQ(x, 16u);
    EXPECT_EQ(y, 9u);
    EXPECT_EQ(GetMediaTypeFieldOrder(&mt2), 2);
    v2.dwInterlaceFlags |= AMINTERLACE_Field1First;
    // The type holds its own copy of the format block, so the changed flag counts only after it is
    // set again. Interlaced alone means order 2; with Field1First it becomes 1.
    mt2.SetFormat(&v2, sizeof v2);
    EXPECT_EQ(GetMediaTypeFieldOrder(&mt2), 1);
    EXPECT_EQ(GetMediaTypeAspectRatio(nullptr, &x, &y), -1);
}

TEST(GraphHelpers, PinsAndRenderers) {
    WaveGraph g(true);
    EXPECT_NE(GetOutputPin(g.parser.get(), 0), nullptr);
    EXPECT_EQ(GetOutputPin(g.parser.get(), 1), nullptr);
    EXPECT_EQ(GetInputPin(nullptr, 0), nullptr);
    // A non-null start value proves that the helper clears the output even when it fails.
    IPin* p = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(GetFilterPin(nullptr, kPinInput, 0, &p), E_POINTER);
    EXPECT_EQ(p, nullptr);
    int in = -1, out = -1;
    EXPECT_EQ(CountFilterPins(g.parser.get(), &in, &out), S_OK);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(CountFilterPins(g.parser.get(), nullptr, &out), E_POINTER);

    EXPECT_TRUE(IsAudioPin(GetOutputPin(g.parser.get(), 0)));
    EXPECT_FALSE(IsVideoPin(GetOutputPin(g.parser.get(), 0)));
    EXPECT_EQ(GetPinPcmChannels(GetOutputPin(g.parser.get(), 0)), 2);
    EXPECT_FALSE(IsPinMjpeg(GetOutputPin(g.parser.get(), 0)));

    ComPtr<IBaseFilter> byName(FindFilterByName(g.graph.get(), "Wave Parser"), false);
    EXPECT_EQ(byName.get(), g.parser.get());
    // Filter names are compared with regard to case.
    EXPECT_EQ(FindFilterByName(g.graph.get(), "wave parser"), nullptr);
    EXPECT_EQ(HasDvSplitter(g.graph.get()), 0);

    ComPtr<IBaseFilter> r;
    EXPECT_EQ(FindRendererByMajorType(g.graph.get(), &MEDIATYPE_Audio, r.put()), S_OK);
    EXPECT_EQ(r.get(), g.sink.get());
    EXPECT_EQ(CountRenderersByMajorType(g.graph.get(), &MEDIATYPE_Audio), 1);
    EXPECT_EQ(CountRenderersByMajorType(g.graph.get(), &MEDIATYPE_Video), 0);
    // Finding no video renderer is S_OK with an empty pointer, so callers have to test the pointer
    // as well as the result.
    EXPECT_EQ(GetVideoRenderer(g.graph.get(), r.put()), S_OK);
    EXPECT_FALSE(r);
    // The index counts from 0. Index 1 asks for a second audio renderer, which this graph lacks,
    // and again the result is S_OK with nothing returned.
    EXPECT_EQ(FindNthRendererByMajorType(1, g.graph.get(), &MEDIATYPE_Audio, r.put()), S_OK);
    EXPECT_FALSE(r);
    // A missing graph and a missing major type give different error codes.
    EXPECT_EQ(FindRendererByMajorType(nullptr, &MEDIATYPE_Audio, r.put()), E_NOINTERFACE);
    EXPECT_EQ(FindRendererByMajorType(g.graph.get(), nullptr, r.put()), E_POINTER);

    DisconnectFilterOutputs(g.graph.get(), g.parser.get());
    ComPtr<IPin> peer;
    EXPECT_NE(GetOutputPin(g.parser.get(), 0)->ConnectedTo(peer.put()), S_OK);
    EXPECT_EQ(GetInputPin(g.parser.get(), 0)->ConnectedTo(peer.put()), S_OK);  // inputs stay
}

// A renderer is classed by the media type of its connection. The unconnected sink has none, so the
// search reports a failure, unlike the S_OK with an empty pointer for a connected graph without a
// match.
TEST(GraphHelpers, UnconnectedRendererIsAFailureNotAnEmptySuccess) {
    WaveGraph g(false);
    ComPtr<IBaseFilter> r;
    EXPECT_TRUE(FAILED(FindRendererByMajorType(g.graph.get(), &MEDIATYPE_Audio, r.put())));
    EXPECT_FALSE(r);
    EXPECT_EQ(CountRenderersByMajorType(g.graph.get(), &MEDIATYPE_Audio), 0);
}

TEST(GraphHelpers, RemoveAllFiltersEmptiesConnectedChains) {
    WaveGraph g(true);
    EXPECT_EQ(filterCount(g.graph.get()), 3);
    const auto dump = media_test::dir() / "helpers.grf";
    // The graph is saved while its filters are still present and connected.
    EXPECT_EQ(SaveGraphFile(g.graph.get(), hx::toWide(dump.string()).c_str()), S_OK);
    EXPECT_TRUE(std::filesystem::file_size(dump) > 0);
    // The filters are removed without disconnecting them first; the count of 0 below shows that
    // none was skipped while the graph shrank.
    EXPECT_EQ(RemoveAllFilters(g.graph.get()), 0);
    EXPECT_EQ(filterCount(g.graph.get()), 0);
    EXPECT_EQ(RemoveAllFilters(nullptr), -1);
}
