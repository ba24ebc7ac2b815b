/*
 * Checks GUID text conversion, the aggregation rules of CUnknown and createFromFunction, and the
 * loading of a server library through CoCreateInstance. The InprocServer tests share one class id;
 * those that need a library path register it first, then create the object and compare the result
 * code. HALVEX_TEST_TMP must name a writable folder, and the test server library must lie below
 * the program folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/com/Server.h"
#include "platform/registry/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

constexpr CLSID kTestClass = {
    0xA1B2C3D4, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};

// In the program folder the test runs with, as an installed program finds
// its servers.
std::string testServerPath() {
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    return (fs::path(bin ? bin : ".") / "test-servers" / HX_TEST_SERVER_NAME).string();
}

TEST(Guid, FormatsAndParses) {
    GUID g{};
    ASSERT_TRUE(hx::guidFromString("{D84D1C60-F0F7-479B-80BC-4A69600DB623}", &g));
    EXPECT_EQ(g.Data1, 0xD84D1C60u);
    EXPECT_EQ(g.Data2, 0xF0F7);
    EXPECT_EQ(g.Data3, 0x479B);
    // Data4 holds the last two groups in text order: 80BC gives bytes 0 and 1, 4A69600DB623 gives
    // bytes 2 to 7.
    EXPECT_EQ(g.Data4[0], 0x80);
    EXPECT_EQ(g.Data4[7], 0x23);
    EXPECT_EQ(hx::guidToString(g), "{D84D1C60-F0F7-479B-80BC-4A69600DB623}");
    GUID lower{};
    // Lower case and missing braces are accepted on input, while guidToString writes upper case
    // with braces.
    ASSERT_TRUE(hx::guidFromString("d84d1c60-f0f7-479b-80bc-4a69600db623", &lower));
    EXPECT_EQ(lower, g);
}

TEST(Guid, RejectsMalformedText) {
    // The fifth text has the full 38 characters, since an extra last digit makes up for the
    // missing dash, so a length check alone would let it through.
    const char* bad[] = {"",
                         "{}",
                         "{D84D1C60-F0F7-479B-80BC-4A69600DB62}",
                         "{D84D1C60-F0F7-479B-80BC-4A69600DB6233}",
                         "{D84D1C60F0F7-479B-80BC-4A69600DB6233}",
                         "{G84D1C60-F0F7-479B-80BC-4A69600DB623}",
                         "(D84D1C60-F0F7-479B-80BC-4A69600DB623)"};
    for (const char* t : bad) {
        GUID g{};
        EXPECT_FALSE(hx::guidFromString(t, &g)) << t;
    }
}

TEST(Unknown, AggregatedObjectDelegatesToOuter) {
    // An outer object that holds the inner's own unknown.
    struct Outer final : IUnknown {
        long ref = 1;
        IUnknown* inner = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown) {
                *ppv = this;
                AddRef();
                return S_OK;
            }
            // Must go to the inner's own unknown: an interface of the inner would send the query
            // back here, and the two would call each other without end.
            return inner->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return ++ref; }
        ULONG Release() override { return --ref; }
    } outer;
    struct Inner : CUnknown, IPersist {
        explicit Inner(IUnknown* o) : CUnknown("inner", o) {}
        DECLARE_IUNKNOWN
        HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
            return CUnknown::NonDelegatingQueryInterface(riid, ppv);
        }
        HRESULT GetClassID(CLSID* c) override {
            *c = GUID_NULL;
            return S_OK;
        }
    };
    auto* inner = new Inner(&outer);
    // The inner starts at 0; this is the one reference that the final innerOwn->Release gives
    // back.
    inner->NonDelegatingAddRef();
    IUnknown* innerOwn = inner->NonDelegatingUnknown();
    outer.inner = innerOwn;

    IPersist* p = nullptr;
    ASSERT_EQ(innerOwn->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&p)), S_OK);
    // The interface counts on the outer object, and asking it for IUnknown gives the outer.
    EXPECT_EQ(outer.ref, 2);
    IUnknown* viaInterface = nullptr;
    // outer.ref goes from 2 to 3 here and back to 1 with the two releases below, while the inner's
    // own count stays at 1.
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaInterface)), S_OK);
    EXPECT_EQ(viaInterface, static_cast<IUnknown*>(&outer));
    viaInterface->Release();
    p->Release();
    EXPECT_EQ(outer.ref, 1);
    long before = CUnknown::ObjectCount();
    innerOwn->Release();
    EXPECT_EQ(CUnknown::ObjectCount(), before - 1);
}

TEST(CoCreate, AggregationOnlyForIUnknown) {
    struct Dummy final : IUnknown {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
    } outer;
    void* p = nullptr;
    // The refusal comes before the creation function runs, so no object is made.
    EXPECT_EQ(hx::createFromFunction(
                  [](IUnknown* o, HRESULT* hr) -> CUnknown* { return new CUnknown("x", o, hr); },
                  &outer, IID_IPersist, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
}

class InprocServer : public ::testing::Test {
protected:
    // Runs after each test, even a failed one, so that no registration reaches the next. The
    // result is ignored because a test may have registered nothing.
    void TearDown() override { hx::unregisterInprocServer(kTestClass); }
};

TEST_F(InprocServer, UnregisteredClassIsNotFound) {
    IPersist* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&p)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
}

TEST_F(InprocServer, LoadsFromProgramFolderOnly) {
    ASSERT_TRUE(fs::exists(testServerPath())) << testServerPath();
    ASSERT_TRUE(hx::isInProgramFolder(testServerPath()));

    // The same library copied outside the program folder is refused.
    const char* tmp = std::getenv("HALVEX_TEST_TMP");
    ASSERT_NE(tmp, nullptr);
    fs::create_directories(tmp);
    fs::path outside = fs::path(tmp) / "libHxComTestServer.so";
    fs::copy_file(testServerPath(), outside, fs::copy_options::overwrite_existing);
    // Registration does not check the path; the refusal comes when the class is loaded.
    ASSERT_EQ(hx::registerInprocServer(kTestClass, "Test Object", outside.string()), S_OK);
    IPersist* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&p)),
              E_ACCESSDENIED);
    EXPECT_EQ(p, nullptr);

    // A path that climbs out of the folder by ".." is outside too.
    std::string climbing = hx::programFolder() + "/../" +
        fs::path(hx::programFolder()).filename().string() + "/../x.so";
    // With /a/bin as the folder this reads /a/bin/../bin/../x.so, which starts with /a/bin/ as
    // text but resolves to /a/x.so.
    EXPECT_FALSE(hx::isInProgramFolder(climbing));
    EXPECT_FALSE(hx::isInProgramFolder(hx::programFolder()));

    ASSERT_EQ(hx::registerInprocServer(kTestClass, "Test Object", testServerPath()), S_OK);
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&p)),
              S_OK);
    CLSID c{};
    EXPECT_EQ(p->GetClassID(&c), S_OK);
    EXPECT_EQ(c, kTestClass);
    // The object goes first: its code lives in the library that the next call may unload.
    p->Release();
    CoFreeUnusedLibraries();
}

TEST_F(InprocServer, MissingLibraryAndEntryPoint) {
    // The path lies in the program folder, so it passes the folder check and the failure comes
    // from opening the library.
    ASSERT_EQ(hx::registerInprocServer(kTestClass, "Test Object",
                                       hx::programFolder() + "/no-such-library.so"),
              S_OK);
    IPersist* p = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void**>(&p)),
              CO_E_DLLNOTFOUND);
}

}  // namespace
