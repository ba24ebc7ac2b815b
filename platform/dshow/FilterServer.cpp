// Filter registration (class and category entries), the built-in stock table,
// and the table-driven helpers behind a filter library's exports.
#include "platform/dshow/FilterServer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace hx {
namespace {

// Compared before anything else is parsed. A change to the layout in encodeFilterData needs a
// different tag, or entries already stored would be read with the wrong fields.
constexpr char kMagic[4] = {'H', 'X', 'F', '1'};
// Limits decodeFilterData tests before it loops or copies, so a corrupt count such as 0xFFFFFFFF
// is refused at once. Setup records must stay within them to be readable again; kMaxName counts
// bytes of the narrow string, not wide characters.
constexpr uint32_t kMaxPins = 64;
constexpr uint32_t kMaxTypes = 256;
constexpr uint32_t kMaxName = 1024;

// Low byte first on every host: 0x00600000 is stored as 00 00 60 00, which Reader::get32
// reassembles.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// Copies the 16 bytes as they lie in memory, so the integer fields keep the host's byte order;
// getGuid copies them back the same way.
void putGuid(std::vector<uint8_t>& v, const GUID& g) {
    const auto* p = reinterpret_cast<const uint8_t*>(&g);
    v.insert(v.end(), p, p + sizeof(GUID));
}

// Cursor over the blob. A getter tests left before it touches p and then moves both together, so p
// + left stays at the blob's end and a failed read consumes nothing.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool get32(uint32_t* x) {
        if (left < 4) return false;
        *x = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
            (uint32_t(p[3]) << 24);
        p += 4;
        left -= 4;
        return true;
    }
    bool getGuid(GUID* g) {
        if (left < sizeof(GUID)) return false;
        std::memcpy(g, p, sizeof(GUID));
        p += sizeof(GUID);
        left -= sizeof(GUID);
        return true;
    }
    bool getBytes(std::string* s, size_t n) {
        if (left < n) return false;
        s->assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return true;
    }
};

std::string instanceRoot(const CLSID& category) {
    return classKey(category) + "\\Instance";
}

// Both maps are shared by the whole process and are read or changed only while m is held.
struct BuiltinFilters {
    std::mutex m;
    std::map<CLSID, std::vector<RegisteredFilter>, GuidLess> byCategory;
    std::map<CLSID, CategoryProvider, GuidLess> providers;
};
BuiltinFilters& builtinFilters() {
    // Created on first use, so registration from another file's static initialiser works, and
    // never deleted, so the tables outlive static destructors that may still use them.
    static auto* b = new BuiltinFilters;
    return *b;
}

// Makes an owning copy: the result does not point into the setup arrays. setup.clsID must not be
// null, and lpPin must hold nPins entries.
RegisteredFilter fromSetup(const AMOVIESETUP_FILTER& setup) {
    RegisteredFilter f;
    f.clsid = *setup.clsID;
    f.name = setup.strName ? setup.strName : L"";
    f.merit = setup.dwMerit;
    for (UINT i = 0; i < setup.nPins; ++i) {
        const AMOVIESETUP_PIN& sp = setup.lpPin[i];
        RegisteredPin p;
        p.name = sp.strName ? sp.strName : L"";
        p.rendered = sp.bRendered;
        p.output = sp.bOutput;
        p.zero = sp.bZero;
        p.many = sp.bMany;
        for (UINT t = 0; t < sp.nTypes; ++t)
            p.types.push_back(
                {sp.lpTypes[t].clsMajorType ? *sp.lpTypes[t].clsMajorType : GUID_NULL,
                 sp.lpTypes[t].clsMinorType ? *sp.lpTypes[t].clsMinorType : GUID_NULL});
        f.pins.push_back(std::move(p));
    }
    return f;
}

}  // namespace

// Writes tag, merit and pin count, then for each pin its flags, name length, name, type count and
// GUID pairs. No pins gives 12 bytes; one pin named "Output" with one type adds 4+4+6+4+32, giving
// 62. Class id and filter name are not in the blob.
std::vector<uint8_t> encodeFilterData(const AMOVIESETUP_FILTER& setup) {
    std::vector<uint8_t> v(kMagic, kMagic + 4);
    put32(v, setup.dwMerit);
    put32(v, setup.nPins);
    for (UINT i = 0; i < setup.nPins; ++i) {
        const AMOVIESETUP_PIN& p = setup.lpPin[i];
        // An output pin that may occur many times gives 2 | 8 = 10; decodeFilterData tests the
        // same bits.
        put32(v,
              (p.bRendered ? 1u : 0u) | (p.bOutput ? 2u : 0u) | (p.bZero ? 4u : 0u) |
                  (p.bMany ? 8u : 0u));
        std::string name = fromWide(p.strName ? p.strName : L"");
        put32(v, static_cast<uint32_t>(name.size()));
        v.insert(v.end(), name.begin(), name.end());
        put32(v, p.nTypes);
        for (UINT t = 0; t < p.nTypes; ++t) {
            putGuid(v, p.lpTypes[t].clsMajorType ? *p.lpTypes[t].clsMajorType : GUID_NULL);
            putGuid(v, p.lpTypes[t].clsMinorType ? *p.lpTypes[t].clsMinorType : GUID_NULL);
        }
    }
    return v;
}

bool decodeFilterData(const uint8_t* data, size_t size, RegisteredFilter* out) {
    if (!data || !out || size < 4 || std::memcmp(data, kMagic, 4) != 0) return false;
    Reader r{data + 4, size - 4};
    uint32_t merit, nPins;
    if (!r.get32(&merit) || !r.get32(&nPins) || nPins > kMaxPins) return false;
    // From here *out is filled as parsing proceeds, so after a false return its merit and pins may
    // be partial. Its clsid and name are left to the caller.
    out->merit = merit;
    out->pins.clear();
    for (uint32_t i = 0; i < nPins; ++i) {
        RegisteredPin p;
        uint32_t flags, nameLen, nTypes;
        std::string name;
        // The length is checked against the limit before getBytes uses it, and getBytes then
        // checks it against the bytes that remain.
        if (!r.get32(&flags) || !r.get32(&nameLen) || nameLen > kMaxName ||
            !r.getBytes(&name, nameLen))
            return false;
        if (!r.get32(&nTypes) || nTypes > kMaxTypes) return false;
        p.rendered = flags & 1;
        p.output = flags & 2;
        p.zero = flags & 4;
        p.many = flags & 8;
        p.name = toWide(name);
        for (uint32_t t = 0; t < nTypes; ++t) {
            RegisteredMediaType mt{};
            if (!r.getGuid(&mt.major) || !r.getGuid(&mt.minor)) return false;
            p.types.push_back(mt);
        }
        out->pins.push_back(std::move(p));
    }
    return true;
}

HRESULT registerFilterInCategory(const AMOVIESETUP_FILTER& setup, const CLSID& category) {
    if (!setup.clsID) return E_POINTER;
    Settings* store = serverSettings();
    if (!store) return E_UNEXPECTED;
    std::string key = instanceRoot(category) + "\\" + guidToString(*setup.clsID);
    std::vector<Settings::Value> values = {
        Settings::Value::ofString("FriendlyName", fromWide(setup.strName ? setup.strName : L"")),
        Settings::Value::ofString("CLSID", guidToString(*setup.clsID)),
        Settings::Value::ofBinary("FilterData", encodeFilterData(setup)),
    };
    return store->setValues(key, values) ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregisterFilterFromCategory(const CLSID& clsid, const CLSID& category) {
    Settings* store = serverSettings();
    if (!store) return E_UNEXPECTED;
    std::string root = instanceRoot(category);
    // If the entry cannot be deleted, the parent keys are left alone.
    if (!store->deleteKey(root + "\\" + guidToString(clsid))) return SELFREG_E_CLASS;
    // Leave no empty category keys behind.
    if (store->subKeys(root).empty()) {
        // The entry is already gone, so the outcome of this clean-up does not affect the result.
        // The category key itself goes only when it holds neither subkeys nor values.
        store->deleteKey(root);
        std::string cat = classKey(category);
        if (store->subKeys(cat).empty() && store->valueNames(cat).empty()) store->deleteKey(cat);
    }
    return S_OK;
}

void registerBuiltinFilter(const CFactoryTemplate& t, const CLSID& category) {
    // The class is registered even for a row without a setup record, and before the lock is taken.
    registerBuiltinClass(*t.m_ClsID, fromWide(t.m_Name ? t.m_Name : L"").c_str(), t.m_lpfnNew);
    if (!t.m_pAMovieSetup_Filter) return;
    auto& b = builtinFilters();
    std::lock_guard<std::mutex> lock(b.m);
    auto& list = b.byCategory[category];
    RegisteredFilter f = fromSetup(*t.m_pAMovieSetup_Filter);
    // Registering the same class again replaces its record in place, so it is not listed twice and
    // keeps its position.
    for (auto& e : list)
        if (e.clsid == f.clsid) {
            e = std::move(f);
            return;
        }
    list.push_back(std::move(f));
}

std::vector<RegisteredFilter> builtinFiltersIn(const CLSID& category) {
    auto& b = builtinFilters();
    CategoryProvider provider = nullptr;
    std::vector<RegisteredFilter> out;
    {
        std::lock_guard<std::mutex> lock(b.m);
        auto it = b.byCategory.find(category);
        if (it != b.byCategory.end()) out = it->second;
        auto p = b.providers.find(category);
        if (p != b.providers.end()) provider = p->second;
    }
    // Called after the lock is released: the mutex is not recursive, so a provider that registers
    // a built-in filter would otherwise deadlock.
    if (provider)
        for (RegisteredFilter& f : provider()) out.push_back(std::move(f));
    return out;
}

// A category has at most one provider; a later one replaces it and null removes it.
void registerCategoryProvider(const CLSID& category, CategoryProvider provider) {
    auto& b = builtinFilters();
    std::lock_guard<std::mutex> lock(b.m);
    if (provider)
        b.providers[category] = provider;
    else
        b.providers.erase(category);
}

std::string categoryInstanceRoot(const CLSID& category) {
    return instanceRoot(category);
}

// A failing row does not stop the loop. If the second of three rows fails, the third is still
// handled and the second's code is returned.
HRESULT serverRegister(const CFactoryTemplate* templates, int count, const std::string& libraryPath,
                       bool doRegister) {
    if (!templates || count < 0) return E_POINTER;
    if (doRegister && libraryPath.empty()) return SELFREG_E_CLASS;
    HRESULT result = S_OK;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& t = templates[i];
        if (!t.m_ClsID) continue;
        HRESULT hr;
        if (doRegister) {
            hr = registerInprocServer(*t.m_ClsID, fromWide(t.m_Name ? t.m_Name : L""), libraryPath);
            // The category entry is written only once the class is registered, so enumeration does
            // not offer a filter whose class entry failed.
            if (SUCCEEDED(hr) && t.m_pAMovieSetup_Filter)
                hr = registerFilterInCategory(*t.m_pAMovieSetup_Filter);
        } else {
            // Removal uses the row's m_ClsID while registration used the setup record's clsID, so
            // both must name the same class.
            hr = t.m_pAMovieSetup_Filter ? unregisterFilterFromCategory(*t.m_ClsID) : S_OK;
            // Runs even if the category entry could not be removed; the earlier failure takes
            // precedence in hr.
            HRESULT h2 = unregisterInprocServer(*t.m_ClsID);
            if (SUCCEEDED(hr)) hr = h2;
        }
        if (t.m_lpfnInit) t.m_lpfnInit(doRegister, t.m_ClsID);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT serverGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid,
                             REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (templates[i].m_ClsID && *templates[i].m_ClsID == clsid) {
            auto* f = new ClassFactory(clsid, templates[i].m_lpfnNew);
            // This reference keeps the factory alive across QueryInterface. Release then leaves
            // the caller's reference on success, or drops the factory on failure.
            f->AddRef();
            HRESULT hr = f->QueryInterface(riid, ppv);
            f->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT serverCanUnloadNow() {
    return CUnknown::ObjectCount() == 0 && CUnknown::LockCount() == 0 ? S_OK : S_FALSE;
}

}  // namespace hx
