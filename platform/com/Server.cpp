/*
 * Keeps a mutex-guarded table of built-in classes and a settings pointer, and provides the
 * registration entries, the program-folder check and object creation. Registering and
 * unregistering first ask serverSettings for a store, so a loader that wants the writes to land in
 * its own store must call setServerSettings before them. ClassFactory::CreateInstance passes its
 * stored function to createFromFunction, which does the aggregation check and the reference
 * counting.
 */
#include "platform/com/Server.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/Paths.h"

namespace hx {
namespace {

struct Builtin {
    std::string name;
    LPFNNewCOMObject create;
};

struct ComState {
    std::mutex m;
    std::map<CLSID, Builtin, GuidLess> builtins;
    Settings* settings = nullptr;  // handed by the loading program
};

ComState& state() {
    static ComState* s =
        new ComState;  // lives to the end of the process (servers may outlive statics)
    return *s;
}

// Resolves symlinks and dots in the part of the path that exists and only normalizes the rest, so
// a file that does not exist still gets a path. An error gives an empty string.
std::string canonical(const std::string& p) {
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(std::filesystem::path(p), ec);
    if (ec) return {};
    return c.lexically_normal().string();
}

}  // namespace

std::string classKey(const CLSID& clsid) {
    return std::string(kClassesRoot) + "\\" + guidToString(clsid);
}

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
    // The slash stops a sibling from matching: with root /opt/app, /opt/app2/x.so would otherwise
    // pass the prefix test. The size test then leaves out the folder itself.
    if (root.back() != '/') root.push_back('/');
    return p.size() > root.size() && p.compare(0, root.size(), root) == 0;
}

std::string modulePathOf(const void* addr) {
    Dl_info info{};
    if (dladdr(addr, &info) == 0 || !info.dli_fname) return {};
    return canonical(info.dli_fname);
}

Settings* serverSettings() {
    {
        // The lock ends with this block, so hxProcessSettings runs without the mutex held.
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.m);
        if (s.settings) return s.settings;
    }
    return hxProcessSettings ? hxProcessSettings() : nullptr;
}

// Stores the pointer without taking ownership, so the settings must outlive their use here; null
// brings back the process's own store.
void setServerSettings(Settings* settings) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.settings = settings;
}

LPFNNewCOMObject builtinCreator(const CLSID& clsid) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.builtins.find(clsid);
    return it == s.builtins.end() ? nullptr : it->second.create;
}

HRESULT registerInprocServer(const CLSID& clsid, std::string_view comName,
                             std::string_view libraryPath, std::string_view threadingModel) {
    Settings* store = serverSettings();
    if (!store) return E_UNEXPECTED;
    std::string key = classKey(clsid);
    if (!store->setString(key, "", comName)) return SELFREG_E_CLASS;
    std::string server = key + "\\InprocServer32";
    // One call writes both values; the unnamed one is the path that inprocServerPath reads back.
    if (!store->setValues(
            server,
            {Settings::Value::ofString("", std::string(libraryPath)),
             Settings::Value::ofString("ThreadingModel", std::string(threadingModel))}))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT unregisterInprocServer(const CLSID& clsid) {
    Settings* store = serverSettings();
    if (!store) return E_UNEXPECTED;
    return store->deleteKey(classKey(clsid)) ? S_OK : SELFREG_E_CLASS;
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
ULONG ClassFactory::AddRef() {
    return static_cast<ULONG>(++ref_);
}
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
    // A null object with a success code still counts as a failure, reported as out of memory.
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // New objects start at count 0, so this holds one reference across the query. On success the
    // count goes 1, 2, then 1 for the caller; on a refused interface the release takes it from 1
    // to 0 and deletes the object.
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
