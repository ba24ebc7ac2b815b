// Registration of the filter libraries and where their settings interfaces live.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "filters/FlatPaintRenderer/FlatPaintRenderer.h"
#include "filters/PairMixFilters/PairMixFilters.h"
#include "filters/PairSplitFilters/PairSplitFilters.h"
#include "filters/Resamplex/Resamplex.h"
#include "filters/tests/FilterTestSupport.h"
#include "platform/registry/SettingsStore.h"

using hx::ComPtr;

namespace {

// One expected registration. comName is what the class key holds, filterName is what the filter
// category lists, and library is the file name without folder or extension.
struct ClassRow {
    const CLSID* clsid;
    const char* comName;
    const wchar_t* filterName;
    const char* library;
};

// The two names are compared separately because some rows differ only in blanks: the first has a
// leading blank in comName and none in filterName, and "Sample FrameGrabber" is listed as
// "SampleFrameGrabber".
const ClassRow kClasses[] = {
    {&CLSID_FrameSource, " Frame Source", L"Frame Source", "PolyreelFilters"},
    {&CLSID_ToneSource, "Tone Source Filter Ch2", L"Tone Source Filter Ch2", "PolyreelFilters"},
    {&CLSID_ToneSource4Ch, "Tone Source Filter Ch4", L"Tone Source Filter Ch4", "PolyreelFilters"},
    {&CLSID_ToneSource8Ch, "Tone Source Filter Ch8", L"Tone Source Filter Ch8", "PolyreelFilters"},
    {&CLSID_ToneSource16Ch, "Tone Source Filter Ch16", L"Tone Source Filter Ch16",
     "PolyreelFilters"},
    {&CLSID_FrameSwapFields, "PAL Field Swap", L"PAL Field Swap", "PolyreelFilters"},
    {&CLSID_SampleFrameGrabber, "Sample FrameGrabber", L"SampleFrameGrabber", "PolyreelFilters"},
    {&CLSID_SampleFrameShift, "Sample FrameShift", L"SampleFrameShift", "PolyreelFilters"},
    {&CLSID_CustomClockFilter, "CustomClock Filter", L"CustomClock Filter", "PolyreelFilters"},
    {&CLSID_WaveForm, "WaveForm", L"WaveForm", "PolyreelFilters"},
    {&CLSID_PcmFeed2CH, "AudioSource2CH", L"AudioSource2CH", "PcmFeed2Filters"},
    {&CLSID_PcmFeed4CH, "AudioSource4CH", L"AudioSource4CH", "PcmFeed4Filters"},
    {&CLSID_PcmFeed8CH, "AudioSource8CH", L"AudioSource8CH", "PcmFeed8Filters"},
    {&CLSID_PcmFeed16CH, "AudioSource16CH", L"AudioSource16CH", "PcmFeed16Filters"},
    {&CLSID_AudioResampler, "Audio Resampler", L"Audio Resampler", "Resamplex"},
    {&CLSID_FlatPaintRender, "Direct2D Video Renderer", L"Direct2D Video Renderer",
     "FlatPaintRenderer"},
    {&CLSID_AudioMix22, "AudioMix22", L"AudioMix22", "PairMixFilters"},
    {&CLSID_ReSync22, "ReSync22", L"ReSync22", "PairMixFilters"},
    {&CLSID_AudioMixN2, "AudioMixN2", L"AudioMixN2", "PairSplitFilters"},
};

// The DT_NEEDED entries of a 64-bit shared object, read from the file.
std::vector<std::string> neededLibraries(const std::string& path) {
    // The whole file is read into memory so that every later offset can be checked against its
    // size. A file that can't be opened gives an empty string and so an empty result, which the
    // caller must treat as a failure.
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr eh{};
    if (file.size() < sizeof eh) return {};
    // Headers are copied out rather than cast in place, since the string's data need not be
    // aligned for them.
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        return {};
    // Returns section header i, or an all-zero header when i or its bytes lie outside the file. A
    // zero type is not SHT_DYNAMIC, so the loop below passes over such a header.
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        const size_t at = eh.e_shoff + i * sizeof sh;
        if (i < eh.e_shnum && at + sizeof sh <= file.size())
            std::memcpy(&sh, file.data() + at, sizeof sh);
        return sh;
    };
    std::vector<std::string> out;
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_offset + dyn.sh_size > file.size()) continue;
        // A dynamic section's sh_link is the index of the string table that its names refer to.
        const Elf64_Shdr str = section(dyn.sh_link);
        // Goes through the whole section instead of stopping at the terminating entry; the null
        // entries after it carry another tag and are ignored.
        for (size_t at = dyn.sh_offset; at + sizeof(Elf64_Dyn) <= dyn.sh_offset + dyn.sh_size;
             at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d{};
            std::memcpy(&d, file.data() + at, sizeof d);
            // For DT_NEEDED the value is an offset into the string table: a table at 0x400 and a
            // value of 0x25 put the name at 0x425. The name is read up to its zero byte, and the
            // string's own terminator bounds that read at the end of the file.
            if (d.d_tag == DT_NEEDED && str.sh_offset + d.d_un.d_val < file.size())
                out.emplace_back(file.c_str() + str.sh_offset + d.d_un.d_val);
        }
    }
    return out;
}

// The result points into the given list, so it is valid only while that vector lives unchanged.
// Null means the class is not listed.
const hx::RegisteredFilter* findFilter(const std::vector<hx::RegisteredFilter>& list,
                                       const CLSID& clsid) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const hx::RegisteredFilter& f) { return f.clsid == clsid; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

// Goes through a full cycle: register, compare every row, unregister, check that every row is
// gone, then register again so that tests running later in this process find the classes.
TEST(FilterRegistration, RegisterWritesClassesAndCategoryAndUnregisterRemovesAll) {
    ft::registerAll();
    auto& store = hx::SettingsStore::instance();
    // This is a snapshot; the check after unregistering has to fetch a new list.
    auto category = hx::filtersInCategory();
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(row.comName);
        // A missing value turns into "?", which no row uses, so it can't pass as a match.
        EXPECT_EQ(store.getString(hx::classKey(*row.clsid), "").value_or("?"), row.comName);
        auto path = hx::inprocServerPath(*row.clsid);
        // Must stop the test here, because the path is dereferenced on the next line.
        ASSERT_TRUE(path.has_value());
        // The slash in front and the extension behind pin down the whole file name, while the
        // folder is left open.
        EXPECT_NE(path->find(std::string("/") + row.library + ".so"), std::string::npos) << *path;
        EXPECT_EQ(store.getString(hx::classKey(*row.clsid) + "\\InprocServer32", "ThreadingModel")
                      .value_or(""),
                  "Both");
        const hx::RegisteredFilter* f = findFilter(category, *row.clsid);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->name, row.filterName);
        // This merit keeps the filters out of automatic graph building; a program has to ask for
        // them by id.
        EXPECT_EQ(f->merit, MERIT_DO_NOT_USE);
    }
    // The category lists the filter names, not the COM names with their blank and spaces.
    auto named = [&](const wchar_t* n) {
        return std::any_of(category.begin(), category.end(),
                           [&](const hx::RegisteredFilter& f) { return f.name == n; });
    };
    EXPECT_TRUE(named(L"Frame Source"));
    EXPECT_TRUE(named(L"SampleFrameGrabber"));
    EXPECT_TRUE(named(L"SampleFrameShift"));
    EXPECT_FALSE(named(L" Frame Source"));
    EXPECT_FALSE(named(L"Sample FrameGrabber"));

    // Registered pins as the graph builder sees them.
    const hx::RegisteredFilter* source = findFilter(category, CLSID_FrameSource);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(source->pins.size(), 1u);
    EXPECT_TRUE(source->pins[0].output);
    // The count is asserted before the first and last entries are indexed. Checking both ends also
    // catches a list registered in another order.
    ASSERT_EQ(source->pins[0].types.size(), 8u);
    EXPECT_EQ(source->pins[0].types[0].minor, MEDIASUBTYPE_ARGB32);
    EXPECT_EQ(source->pins[0].types[7].minor, MEDIASUBTYPE_r210);
    const hx::RegisteredFilter* clock = findFilter(category, CLSID_CustomClockFilter);
    ASSERT_NE(clock, nullptr);
    EXPECT_TRUE(clock->pins.empty());

    // Passing false takes the registration of each library back, as the checks that follow show.
    for (const char* name : ft::kLibraries) EXPECT_EQ(ft::callServer(name, false), S_OK) << name;
    auto after = hx::filtersInCategory();
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(row.comName);
        EXPECT_FALSE(store.keyExists(hx::classKey(*row.clsid)));
        EXPECT_EQ(findFilter(after, *row.clsid), nullptr);
    }
    // With the class key gone, creation has to fail as an unregistered class, not with a loading
    // error.
    ComPtr<IBaseFilter> gone;
    EXPECT_EQ(hx::createInstance(CLSID_SampleFrameGrabber, gone), REGDB_E_CLASSNOTREG);
    ft::registerAll();
}

TEST(FilterRegistration, EveryClassIsCreatedByIdAndReportsItsId) {
    ft::registerAll();
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(row.comName);
        ComPtr<IBaseFilter> f;
        // Creation goes through the registered path, so this also loads every library and finds
        // each class in it. A failure ends the test at that row, since f would be empty.
        ASSERT_EQ(hx::createInstance(*row.clsid, f), S_OK);
        CLSID reported{};
        EXPECT_EQ(f->GetClassID(&reported), S_OK);
        EXPECT_EQ(reported, *row.clsid);
    }
}

// Pins and filters answer for different interfaces. The first table is queried on the output pin
// and must be refused on the filter; the second is queried on the filter itself.
TEST(FilterRegistration, SettingsInterfacesLiveWhereHostsLookForThem) {
    ft::registerAll();
    struct PinRow {
        const CLSID* clsid;
        const IID* iid;
        const wchar_t* pinName;
    };
    // Sources answer on their output pin, never on the filter.
    const PinRow sources[] = {
        {&CLSID_FrameSource, &IID_IFrameSourceSettings, L"source"},
        {&CLSID_ToneSource, &IID_IToneSourceSettings, L"Out"},
        {&CLSID_ToneSource16Ch, &IID_IToneSourceSettings, L"Out"},
        {&CLSID_PcmFeed2CH, &IID_IPcmFeed2CHSettings, L"Out"},
        {&CLSID_PcmFeed4CH, &IID_IPcmFeed4CHSettings, L"Out"},
        {&CLSID_PcmFeed8CH, &IID_IPcmFeed8CHSettings, L"Out"},
        {&CLSID_PcmFeed16CH, &IID_IPcmFeed16CHSettings, L"Out"},
    };
    for (const PinRow& row : sources) {
        SCOPED_TRACE(hx::guidToString(*row.clsid));
        ComPtr<IBaseFilter> f;
        ASSERT_EQ(hx::createInstance(*row.clsid, f), S_OK);
        ComPtr<IUnknown> viaFilter;
        // The refusal is as much a part of the contract as the success on the pin below.
        EXPECT_EQ(f->QueryInterface(*row.iid, viaFilter.putVoid()), E_NOINTERFACE);
        auto pin = ft::pinOf(f.get(), PINDIR_OUTPUT);
        ASSERT_TRUE(pin);
        ComPtr<IUnknown> viaPin;
        EXPECT_EQ(pin->QueryInterface(*row.iid, viaPin.putVoid()), S_OK);
        PIN_INFO info{};
        ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
        // QueryPinInfo hands out a counted reference to the owning filter; without this release
        // the filter would never be freed.
        if (info.pFilter) info.pFilter->Release();
        EXPECT_STREQ(info.achName, row.pinName);
    }
    // A PCM library answers only its own build's id.
    ComPtr<IBaseFilter> pcm4;
    // The four PCM classes have separate interface ids, so the 4-channel pin must not accept the
    // 2-channel one.
    ASSERT_EQ(hx::createInstance(CLSID_PcmFeed4CH, pcm4), S_OK);
    ComPtr<IUnknown> wrong;
    EXPECT_EQ(ft::pinOf(pcm4.get(), PINDIR_OUTPUT)
                  ->QueryInterface(IID_IPcmFeed2CHSettings, wrong.putVoid()),
              E_NOINTERFACE);

    // Transforms and the clock answer on the filter.
    const std::pair<const CLSID*, const IID*> filters[] = {
        {&CLSID_SampleFrameGrabber, &IID_IFrameGrabberSample},
        {&CLSID_SampleFrameShift, &IID_IFrameShiftSample},
        {&CLSID_FrameSwapFields, &IID_IFrameSwapFieldsSettings},
        {&CLSID_CustomClockFilter, &IID_IReferenceClock},
        {&CLSID_WaveForm, &IID_IFileSinkFilter},
        {&CLSID_ToneSource, &IID_IAMFilterMiscFlags},
    };
    // The tone source appears in both tables: its settings are on the pin, but IAMFilterMiscFlags
    // is on the filter.
    for (auto [clsid, iid] : filters) {
        SCOPED_TRACE(hx::guidToString(*clsid));
        ComPtr<IBaseFilter> f;
        ASSERT_EQ(hx::createInstance(*clsid, f), S_OK);
        ComPtr<IUnknown> itf;
        EXPECT_EQ(f->QueryInterface(*iid, itf.putVoid()), S_OK);
    }
    // Grabber pin ids differ from their names.
    ComPtr<IBaseFilter> grabber;
    ASSERT_EQ(hx::createInstance(CLSID_SampleFrameGrabber, grabber), S_OK);
    ComPtr<IPin> in;
    // FindPin searches by id, here "In", while QueryPinInfo reports the display name "Input". Code
    // that looks up the pin by the displayed name would be relying on the wrong string.
    EXPECT_EQ(grabber->FindPin(L"In", in.put()), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
    if (info.pFilter) info.pFilter->Release();
    EXPECT_STREQ(info.achName, L"Input");
}

TEST(FilterRegistration, ClassesLoadOnlyFromTheProgramFolder) {
    ft::registerAll();
    // The same library, copied elsewhere and registered from there, is refused.
    const std::string copy = ft::tempPath("PolyreelFilters.so");
    std::error_code ec;
    // Overwriting lets the test run again when a copy from an earlier run is still there.
    std::filesystem::copy_file(ft::libraryPath("PolyreelFilters"), copy,
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Registering a foreign path succeeds; the refusal comes only when an instance is created.
    // Just this one class is pointed at the copy.
    ASSERT_EQ(hx::registerInprocServer(CLSID_WaveForm, "WaveForm", copy), S_OK);
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(hx::createInstance(CLSID_WaveForm, f), E_ACCESSDENIED);
    EXPECT_FALSE(f);
    // Writes the path in the program folder back, which both proves that the folder made the
    // difference and leaves the registration usable for other tests.
    ft::registerAll();
    EXPECT_EQ(hx::createInstance(CLSID_WaveForm, f), S_OK);
}

TEST(FilterRegistration, ResamplexRegistersItsAboutPageAndDefaultSampleSize) {
    auto& store = hx::SettingsStore::instance();
    // The key has to be absent first, otherwise a value left from earlier would hide whether
    // registration writes the default of 10.
    store.deleteKey(kResamplexKey);
    ft::registerAll();
    EXPECT_EQ(store.getString(hx::classKey(CLSID_AudioResamplerAbout), "").value_or("?"), "About");
    EXPECT_EQ(store.getDword(kResamplexKey, kResamplexSampleSize).value_or(0), 10u);
    // 40 differs from the default, so a second registration that overwrote the value would show up
    // as 10.
    store.setDword(kResamplexKey, kResamplexSampleSize, 40);
    ft::registerAll();  // an existing value stays
    EXPECT_EQ(store.getDword(kResamplexKey, kResamplexSampleSize).value_or(0), 40u);
    ComPtr<IBaseFilter> f;
    ASSERT_EQ(hx::createInstance(CLSID_AudioResampler, f), S_OK);
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(f->QueryInterface(IID_ISpecifyPropertyPages, pages.putVoid()), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    // Asserted before the first element is read.
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_AudioResamplerAbout);
    // GetPages allocates the array and the caller frees it.
    CoTaskMemFree(ids.pElems);
}

// A filter library carries its filters and the media graph's base only: no
// graph manager, no decoders, no sound output, no settings database.
TEST(FilterRegistration, LibrariesNeedNoProgramSideLibraries) {
    for (const char* name : ft::kLibraries) {
        const auto needed = neededLibraries(ft::libraryPath(name));
        // An empty list would let the loop below pass without checking anything; it also stands
        // for a file that could not be read or parsed.
        ASSERT_FALSE(needed.empty()) << name;
        // rfind with position 0 can match only at the start, so it is a prefix test:
        // "libavutil.so" gives 0 and fails, and a library without the prefix gives npos.
        for (const std::string& lib : needed)
            for (const char* hostOnly : {"libavformat", "libavcodec", "libswscale", "libswresample",
                                         "libavutil", "libasound", "libsqlite3"})
                EXPECT_NE(lib.rfind(hostOnly, 0), 0u) << name << " needs " << lib;
    }
}
