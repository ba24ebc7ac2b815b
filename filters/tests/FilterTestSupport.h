#pragma once
// Helpers of the filter tests: the real libraries from the build's bin/,
// registered into the test's private settings store, and small graph glue.

#include <gtest/gtest.h>

#include <string>

#include "filters/PcmFeed/PcmFeed.h"
#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/dshow/BaseClasses.h"
#include "platform/dshow/FilterServer.h"

namespace ft {

inline constexpr const char* kLibraries[] = {
    "PolyreelFilters",   "PcmFeed2Filters",  "PcmFeed4Filters",
    "PcmFeed8Filters",   "PcmFeed16Filters", "Resamplex",
    "FlatPaintRenderer", "PairMixFilters",   "PairSplitFilters"};

std::string libraryPath(const std::string& name);
// Calls DllRegisterServer or DllUnregisterServer of one library.
HRESULT callServer(const std::string& name, bool doRegister);
// Registers every library of ours (again): tests may run in any order.
void registerAll();

// First pin of a direction (referenced through the ComPtr).
hx::ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION dir);

// A video type with a VIDEOINFOHEADER2 of the given picture.
CMediaType videoType(const GUID& subtype, int width, int height, int bitCount);
// A PCM type with a plain WAVEFORMATEX.
CMediaType pcmType(int channels, int rate, int bits);

// A graph of filters created by class id and connected in a line.
struct Graph {
    hx::ComPtr<IGraphBuilder> graph;
    hx::ComPtr<IMediaControl> control;
    Graph();
    ~Graph();
    hx::ComPtr<IBaseFilter> add(const CLSID& clsid, const wchar_t* name);
    HRESULT connect(IBaseFilter* from, IBaseFilter* to);
    void noClock();
};

// Test scratch folder (HALVEX_TEST_TMP, else /tmp).
std::string tempPath(const std::string& name);

}  // namespace ft
