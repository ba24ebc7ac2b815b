// System device enumerator: monikers over the filters of a category, with a
// property bag ("FriendlyName", "CLSID") and creation by binding.
#include <cwchar>

#include "platform/dshow/FilterServer.h"
#include "platform/dshow/StockInternal.h"

namespace {

// Read-only view of one filter's name and CLSID. It copies both, so it stays valid after the
// moniker that made it is released.
class CPropertyBag final : public hx::StandaloneObject<IPropertyBag> {
public:
    CPropertyBag(std::wstring name, const CLSID& clsid) : m_name(std::move(name)), m_clsid(clsid) {}
    HRESULT Read(LPCOLESTR name, VARIANT* value, void*) override {
        if (!name || !value) return E_POINTER;
        // Property names are matched exactly, including case; an unknown name returns E_INVALIDARG
        // and leaves the value untouched.
        if (std::wcscmp(name, L"FriendlyName") == 0) {
            value->vt = VT_BSTR;
            value->bstrVal = m_name;
            return S_OK;
        }
        if (std::wcscmp(name, L"CLSID") == 0) {
            value->vt = VT_BSTR;
            // The CLSID is given as text, so a reader has to parse it back before using it to
            // create the filter.
            value->bstrVal = hx::toWide(hx::guidToString(m_clsid));
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

private:
    ~CPropertyBag() override = default;
    std::wstring m_name;
    CLSID m_clsid;
};

// Stands for one registered filter and holds its own copy of the registration, so it does not
// depend on the enumerator that produced it.
class CFilterMoniker final : public hx::StandaloneObject<IMoniker> {
public:
    explicit CFilterMoniker(hx::RegisteredFilter f) : m_f(std::move(f)) {}
    HRESULT BindToObject(void*, IMoniker*, REFIID riid, void** ppv) override {
        // Each bind asks for a new filter instance; nothing is cached in the moniker.
        return CoCreateInstance(m_f.clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
    }
    HRESULT BindToStorage(void*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        auto* bag = new CPropertyBag(m_f.name, m_f.clsid);
        // This temporary reference keeps the bag alive during QueryInterface. If the query fails,
        // the Release below drops the last reference; if it succeeds, the caller's reference
        // remains.
        bag->AddRef();
        HRESULT hr = bag->QueryInterface(riid, ppv);
        bag->Release();
        return hr;
    }
    HRESULT GetDisplayName(void*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        // Built from the CLSID alone, so two registrations that share a CLSID also share a display
        // name.
        std::wstring n = L"@device:sw:" + hx::toWide(hx::guidToString(m_f.clsid));
        *name = static_cast<wchar_t*>(CoTaskMemAlloc((n.size() + 1) * sizeof(wchar_t)));
        if (!*name) return E_OUTOFMEMORY;
        // The extra character is the terminator, counted in the allocation as well. The caller
        // frees the string with CoTaskMemFree.
        std::wmemcpy(*name, n.c_str(), n.size() + 1);
        return S_OK;
    }

private:
    ~CFilterMoniker() override = default;
    hx::RegisteredFilter m_f;
};

// Each Next hands out a fresh moniker for the filter.
IMoniker* monikerOf(const hx::RegisteredFilter& f) {
    return new CFilterMoniker(f);
}
using CEnumMonikers = hx::ListEnumerator<IEnumMoniker, IMoniker, hx::RegisteredFilter, &monikerOf>;

class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
public:
    CSystemDeviceEnum(IUnknown* outer, HRESULT* phr) : CUnknown("System Device Enum", outer, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ICreateDevEnum)
            return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** e, DWORD) override {
        if (!e) return E_POINTER;
        *e = nullptr;
        auto list = hx::filtersInCategory(category);
        // An empty category returns S_FALSE with a null enumerator. That passes a SUCCEEDED test,
        // so callers must compare with S_OK or check the pointer.
        if (list.empty()) return S_FALSE;
        *e = new CEnumMonikers(std::move(list));
        (*e)->AddRef();
        return S_OK;
    }
};

}  // namespace

namespace hx {
CUnknown* createSystemDeviceEnum(IUnknown* o, HRESULT* phr) {
    return new CSystemDeviceEnum(o, phr);
}
}  // namespace hx
