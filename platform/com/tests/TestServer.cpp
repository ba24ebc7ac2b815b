// A minimal in-process server for the COM-lite tests: one class that answers IPersist.
#include "platform/com/Server.h"

namespace {

// {A1B2C3D4-0000-4000-8000-00000000C0DE}
constexpr CLSID kTestClass = {
    0xA1B2C3D4, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};

class CTestObject : public CUnknown, public IPersist {
public:
    CTestObject(IUnknown* outer, HRESULT* phr) : CUnknown("test object", outer, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast picks the IPersist part of an object with two bases, so the caller's pointer
        // carries the right method table. IUnknown and unknown ids go on to the base class.
        if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetClassID(CLSID* c) override {
        if (!c) return E_POINTER;
        *c = kTestClass;
        return S_OK;
    }
    static CUnknown* Create(IUnknown* outer, HRESULT* phr) { return new CTestObject(outer, phr); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT
DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The out pointer is already null here, so a caller asking for another class gets an error and
    // no stale pointer.
    if (clsid != kTestClass) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new hx::ClassFactory(clsid, CTestObject::Create);
    // This reference brackets the query. On success the caller's own reference outlives the
    // Release below; on failure that Release gives back the one taken here.
    f->AddRef();
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // S_FALSE as long as the object count is above zero, because unloading then would remove code
    // those objects still run.
    return CUnknown::ObjectCount() == 0 ? S_OK : S_FALSE;
}
