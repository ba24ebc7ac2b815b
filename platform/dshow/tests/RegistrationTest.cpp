/*
 * Loads a filter library built for these tests, calls its register and unregister entry points,
 * and checks after each what the settings store, the filter category and class creation show.
 * Library and test work on one SettingsStore, handed over before registration, so the test can
 * read back what the library wrote. A second test encodes filter data and decodes it whole, cut
 * short and altered. The third needs no library: it creates stock classes by id and walks the
 * audio renderer category.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/DynamicLibrary.h"
#include "platform/dshow/FilterServer.h"
#include "platform/registry/SettingsStore.h"

using hx::ComPtr;

namespace {

// These two ids must equal the ones in TestFilterServer.cpp, which defines its own copies; with a
// mismatch the lookups below would miss the library's classes.
constexpr CLSID CLSID_ServerRenderer = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB1}};
constexpr CLSID CLSID_ServerSource = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB2}};

// The test filter library in the program folder the test runs with, as an
// installed program finds its filters.
std::string filterServerPath() {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return (std::filesystem::path(bin ? bin : ".") / "test-servers" / HX_TEST_FILTER_SERVER_NAME)
        .string();
}

// Asks filtersInCategory on every call and keeps no list between calls; name may be null and is
// written only on a match.
bool inCategory(const CLSID& clsid, std::wstring* name = nullptr) {
    for (auto& f : hx::filtersInCategory()) {
        if (f.clsid == clsid) {
            if (name) *name = f.name;
            return true;
        }
    }
    return false;
}

TEST(Registration, RegisterThenUnregisterLeavesNothingBehind) {
    auto& store = hx::SettingsStore::instance();
    hx::DynamicLibrary lib;
    ASSERT_TRUE(lib.open(filterServerPath())) << lib.error();
    auto reg = lib.function<PFN_DllRegisterServer>("DllRegisterServer");
    auto unreg = lib.function<PFN_DllRegisterServer>("DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);
    auto hand = lib.function<PFN_DllSetHostSettings>("DllSetHostSettings");
    ASSERT_TRUE(hand);
    // Must come before reg(): the checks below read this process's store, so the library has to
    // write to the same one.
    hand(&store);
    // Counts the direct subkeys before registering, so the comparison after unregistering also
    // catches a leftover key under an id the test does not name.
    size_t classesBefore = store.subKeys(hx::kClassesRoot).size();

    ASSERT_EQ(reg(), S_OK);
    // Class key with the COM name, the library path, and the filter in the category
    // under its filter name.
    EXPECT_EQ(store.getString(hx::classKey(CLSID_ServerRenderer), "").value_or(""),
              " Server Renderer");
    EXPECT_EQ(hx::inprocServerPath(CLSID_ServerRenderer).value_or(""),
              hx::modulePathOf(lib.symbol("DllRegisterServer")));
    EXPECT_EQ(
        store.getString(hx::classKey(CLSID_ServerRenderer) + "\\InprocServer32", "ThreadingModel")
            .value_or(""),
        "Both");
    std::wstring name;
    ASSERT_TRUE(inCategory(CLSID_ServerRenderer, &name));
    // The category name comes from the filter's setup data, without the leading space that the COM
    // name above has from the factory template, so mixing up the two would show.
    EXPECT_EQ(name, L"Server Renderer");
    EXPECT_TRUE(inCategory(CLSID_ServerSource));

    // Created by class id through the library.
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(hx::createInstance(CLSID_ServerSource, f), S_OK);
    EXPECT_TRUE(f.as<IMediaFilter>());
    f.reset();

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(store.keyExists(hx::classKey(CLSID_ServerRenderer)));
    EXPECT_FALSE(store.keyExists(hx::classKey(CLSID_ServerSource)));
    EXPECT_FALSE(inCategory(CLSID_ServerRenderer));
    EXPECT_FALSE(inCategory(CLSID_ServerSource));
    EXPECT_FALSE(store.keyExists(hx::classKey(CLSID_LegacyAmFilterCategory) + "\\Instance"));
    EXPECT_EQ(store.subKeys(hx::kClassesRoot).size(), classesBefore);
    // The same through the loader helper, which also keeps to the program folder.
    EXPECT_EQ(hx::registerServerLibrary(filterServerPath(), true), S_OK);
    EXPECT_TRUE(inCategory(CLSID_ServerSource));
    EXPECT_EQ(hx::registerServerLibrary(filterServerPath(), false), S_OK);
    EXPECT_FALSE(store.keyExists(hx::classKey(CLSID_ServerSource)));
    EXPECT_EQ(hx::registerServerLibrary("/usr/lib/x86_64-linux-gnu/libc.so.6", true),
              E_ACCESSDENIED);
    IBaseFilter* none = nullptr;
    // The library is still loaded through lib here, yet creation must fail, since the class key is
    // gone.
    EXPECT_EQ(CoCreateInstance(CLSID_ServerSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&none)),
              REGDB_E_CLASSNOTREG);
}

TEST(Registration, FilterDataIsBoundedOnRead) {
    const AMOVIESETUP_MEDIATYPE t = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
    const AMOVIESETUP_PIN pins[] = {
        {L"Audio", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 1, &t}};
    const AMOVIESETUP_FILTER setup = {&CLSID_ServerSource, L"x", 0x200000, 1, pins};
    // One output pin with one media type is enough to exercise each nested level: filter, pin and
    // type.
    auto blob = hx::encodeFilterData(setup);
    hx::RegisteredFilter f;
    ASSERT_TRUE(hx::decodeFilterData(blob.data(), blob.size(), &f));
    EXPECT_EQ(f.merit, 0x200000u);
    ASSERT_EQ(f.pins.size(), 1u);
    EXPECT_EQ(f.pins[0].name, L"Audio");
    EXPECT_TRUE(f.pins[0].output);
    ASSERT_EQ(f.pins[0].types.size(), 1u);
    EXPECT_EQ(f.pins[0].types[0].minor, MEDIASUBTYPE_PCM);
    // Every truncation fails cleanly, and absurd counts are refused.
    for (size_t n = 0; n < blob.size(); ++n)
        EXPECT_FALSE(hx::decodeFilterData(blob.data(), n, &f)) << n;
    auto huge = blob;
    // Only two bytes change and the length stays, so the size alone cannot explain a refusal.
    huge[8] = 0xFF;
    huge[9] = 0xFF;
    EXPECT_FALSE(hx::decodeFilterData(huge.data(), huge.size(), &f));
}

TEST(Registration, StockClassesAndDevices) {
    // Stock filters need no registration.
    for (const CLSID* c :
         {&CLSID_NullRenderer, &CLSID_AsyncReader, &CLSID_AviSplitter, &CLSID_WAVEParser,
          &CLSID_MjpegDec, &CLSID_InfTee, &CLSID_Colour, &CLSID_DSoundRender, &CLSID_AudioRender,
          &CLSID_FileWriter, &CLSID_WavDest, &CLSID_LAVSplitterSource, &CLSID_LAVVideoDecoder,
          &CLSID_MP4MovSource, &CLSID_StillImageSource, &CLSID_TGASource, &CLSID_URLSource,
          &CLSID_MultiSplitter, &CLSID_MLMP4Decoder}) {
        ComPtr<IBaseFilter> f;
        ASSERT_EQ(hx::createInstance(*c, f), S_OK) << hx::guidToString(*c);
        CLSID got{};
        f->GetClassID(&got);
        // Creation alone is not enough: the object must also report the id it was asked for, which
        // catches an id mapped to the wrong filter.
        EXPECT_EQ(got, *c);
    }
    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(hx::createInstance(CLSID_SystemDeviceEnum, devEnum), S_OK);
    ComPtr<IEnumMoniker> e;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_AudioRendererCategory, e.put(), 0), S_OK);
    std::vector<std::wstring> names;
    IMoniker* m = nullptr;
    while (e->Next(1, &m, nullptr) == S_OK) {
        ComPtr<IMoniker> mk(m, false);
        ComPtr<IPropertyBag> bag;
        ASSERT_EQ(mk->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
        VARIANT v;
        ASSERT_EQ(bag->Read(L"FriendlyName", &v, nullptr), S_OK);
        names.push_back(v.bstrVal);
        ComPtr<IBaseFilter> r;
        EXPECT_EQ(mk->BindToObject(nullptr, nullptr, IID_IBaseFilter, r.putVoid()), S_OK);
        EXPECT_TRUE(r.as<IBasicAudio>());
    }
    // Looks for both names anywhere in the list, so further devices or another order do not fail
    // the test.
    EXPECT_NE(std::find(names.begin(), names.end(), L"Default DirectSound Device"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"Default WaveOut Device"), names.end());
    const CLSID empty = {0x5A1E7C00, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xEE, 0xEE}};
    ComPtr<IEnumMoniker> none;
    // S_FALSE is a success code, so SUCCEEDED would pass for an empty category too; callers must
    // compare with S_OK or test the pointer, which stays null.
    EXPECT_EQ(devEnum->CreateClassEnumerator(empty, none.put(), 0), S_FALSE);
    EXPECT_FALSE(none);
}

}  // namespace
