#include "platform/com/Server.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/DynamicLibrary.h"
#include "platform/core/Paths.h"
#include "platform/registry/SettingsStore.h"

namespace hx {
namespace {

struct Builtin {
    std::string name;
    LPFNNewCOMObject create;
};

struct ComState {
    std::mutex m;
    std::map<CLSID, Builtin, GuidLess> builtins;
    std::map<std::string, std::unique_ptr<DynamicLibrary>> libraries;  // loaded servers by path
};

ComState& state() {
    static ComState* s = new ComState;  // lives to the end of the process (servers may outlive statics)
    return *s;
}

std::string canonical(const std::string& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
    if (ec) return {};
    return c.lexically_normal().string();
}

}  // namespace

std::string classKey(const CLSID& clsid) { return std::string(kClassesRoot) + "\\" + guidToString(clsid); }

void registerBuiltinClass(const CLSID& clsid, const char* name, LPFNNewCOMObject create) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.builtins[clsid] = Builtin{name ? name : "", create};
}

bool isBuiltinClass(const CLSID& clsid) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    return s.builtins.count(clsid) != 0;
}

std::vector<CLSID> builtinClasses() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    std::vector<CLSID> out;
    for (auto& [k, v] : s.builtins) out.push_back(k);
    return out;
}

std::string programFolder() {
    if (const char* bin = std::getenv("HALVEX_BIN_DIR"); bin && *bin) return canonical(bin);
    return canonical(executableDir());
}

bool isInProgramFolder(const std::string& path) {
    if (path.empty()) return false;
    std::string root = programFolder();
    std::string p = canonical(path);
    if (root.empty() || p.empty()) return false;
    if (root.back() != '/') root.push_back('/');
    return p.size() > root.size() && p.compare(0, root.size(), root) == 0;
}

std::string modulePathOf(const void* addr) {
    Dl_info info{};
    if (dladdr(addr, &info) == 0 || !info.dli_fname) return {};
    return canonical(info.dli_fname);
}

HRESULT registerInprocServer(const CLSID& clsid, std::string_view comName, std::string_view libraryPath,
                             std::string_view threadingModel) {
    auto& store = SettingsStore::instance();
    std::string key = classKey(clsid);
    if (!store.setString(key, "", comName)) return SELFREG_E_CLASS;
    std::string server = key + "\\InprocServer32";
    if (!store.setValues(server, {SettingsStore::Value::ofString("", std::string(libraryPath)),
                                  SettingsStore::Value::ofString("ThreadingModel", std::string(threadingModel))}))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unregisterInprocServer(const CLSID& clsid) {
    return SettingsStore::instance().deleteKey(classKey(clsid)) ? S_OK : SELFREG_E_CLASS;
}

std::optional<std::string> inprocServerPath(const CLSID& clsid) {
    auto v = SettingsStore::instance().getString(classKey(clsid) + "\\InprocServer32", "");
    if (!v || v->empty()) return std::nullopt;
    return v;
}

HRESULT registerServerLibrary(const std::string& path, bool doRegister) {
    if (!isInProgramFolder(path)) return E_ACCESSDENIED;
    DynamicLibrary lib;
    if (!lib.open(path)) return CO_E_DLLNOTFOUND;
    auto fn = lib.function<PFN_DllRegisterServer>(doRegister ? "DllRegisterServer" : "DllUnregisterServer");
    if (!fn) return CO_E_ERRORINDLL;
    return fn();
}

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
ULONG ClassFactory::AddRef() { return static_cast<ULONG>(++ref_); }
ULONG ClassFactory::Release() {
    long r = --ref_;
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
}
HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    return createFromFunction(create_, outer, riid, ppv);
}
HRESULT ClassFactory::LockServer(BOOL lock) {
    CUnknown::LockServer(lock != 0);
    return S_OK;
}

HRESULT createFromFunction(LPFNNewCOMObject create, IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!create) return CLASS_E_CLASSNOTAVAILABLE;
    // An aggregated object hands its outer nothing but its own unknown.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* obj = create(outer, &hr);
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    obj->NonDelegatingAddRef();
    if (FAILED(hr)) {
        obj->NonDelegatingRelease();
        return hr;
    }
    hr = obj->NonDelegatingQueryInterface(riid, ppv);
    obj->NonDelegatingRelease();
    return hr;
}

}  // namespace hx

namespace {

// Loads (once) the server library registered for clsid and asks it for riid.
HRESULT serverClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    auto path = hx::inprocServerPath(clsid);
    if (!path) return REGDB_E_CLASSNOTREG;
    // Only our own program folder: a settings entry must never make us load
    // code from anywhere else.
    if (!hx::isInProgramFolder(*path)) return E_ACCESSDENIED;
    auto& s = hx::state();
    hx::DynamicLibrary* lib = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.libraries.find(*path);
        if (it == s.libraries.end()) {
            auto l = std::make_unique<hx::DynamicLibrary>();
            if (!l->open(*path)) return CO_E_DLLNOTFOUND;
            it = s.libraries.emplace(*path, std::move(l)).first;
        }
        lib = it->second.get();
    }
    auto get = lib->function<PFN_DllGetClassObject>("DllGetClassObject");
    if (!get) return CO_E_ERRORINDLL;
    return get(clsid, riid, ppv);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
    LPFNNewCOMObject create = nullptr;
    {
        auto& s = hx::state();
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.builtins.find(clsid);
        if (it != s.builtins.end()) create = it->second.create;
    }
    if (create) {
        auto* f = new hx::ClassFactory(clsid, create);
        f->AddRef();
        HRESULT hr = f->QueryInterface(riid, ppv);
        f->Release();
        return hr;
    }
    return serverClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    auto& s = hx::state();
    std::lock_guard<std::mutex> lock(s.m);
    for (auto it = s.libraries.begin(); it != s.libraries.end();) {
        auto can = it->second->function<PFN_DllCanUnloadNow>("DllCanUnloadNow");
        if (can && can() == S_OK)
            it = s.libraries.erase(it);
        else
            ++it;
    }
}
