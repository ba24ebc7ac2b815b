// The program side of in-process servers: finding a class (built in, else
// the library registered for it), loading server libraries from the program
// folder only, and running their registration with the program's settings.
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/Server.h"
#include "platform/core/DynamicLibrary.h"
#include "platform/registry/SettingsStore.h"

namespace {

struct LoadedServers {
    std::mutex m;
    std::map<std::string, std::unique_ptr<hx::DynamicLibrary>> byPath;
};

LoadedServers& loaded() {
    static auto* s =
        new LoadedServers;  // lives to the end of the process (servers may outlive statics)
    return *s;
}

// Hands a freshly loaded server the program's settings, so its
// registration entries write where the program reads.
void handSettings(hx::DynamicLibrary& lib) {
    if (auto set = lib.function<PFN_DllSetHostSettings>("DllSetHostSettings"))
        set(&hx::SettingsStore::forwarding());
}

}  // namespace

namespace hx {

std::optional<std::string> inprocServerPath(const CLSID& clsid) {
    // A plug-in's copy reads the program's store it was handed.
    Settings* store = serverSettings();
    if (!store) return std::nullopt;
    auto v = store->getString(classKey(clsid) + "\\InprocServer32", "");
    if (!v || v->empty()) return std::nullopt;
    return v;
}

HRESULT registerServerLibrary(const std::string& path, bool doRegister) {
    if (!isInProgramFolder(path)) return E_ACCESSDENIED;
    DynamicLibrary lib;
    if (!lib.open(path)) return CO_E_DLLNOTFOUND;
    auto fn = lib.function<PFN_DllRegisterServer>(doRegister ? "DllRegisterServer"
                                                             : "DllUnregisterServer");
    if (!fn) return CO_E_ERRORINDLL;
    handSettings(lib);
    return fn();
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
    auto& s = loaded();
    hx::DynamicLibrary* lib = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.m);
        auto it = s.byPath.find(*path);
        if (it == s.byPath.end()) {
            auto l = std::make_unique<hx::DynamicLibrary>();
            if (!l->open(*path)) return CO_E_DLLNOTFOUND;
            handSettings(*l);
            it = s.byPath.emplace(*path, std::move(l)).first;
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
    if (LPFNNewCOMObject create = hx::builtinCreator(clsid)) {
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
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    auto& s = loaded();
    std::lock_guard<std::mutex> lock(s.m);
    for (auto it = s.byPath.begin(); it != s.byPath.end();) {
        auto can = it->second->function<PFN_DllCanUnloadNow>("DllCanUnloadNow");
        if (can && can() == S_OK)
            it = s.byPath.erase(it);
        else
            ++it;
    }
}
