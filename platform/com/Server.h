#pragma once
// In-process servers: class registration in the settings store, the class
// table of the program's own libraries, and the generic class factory.
//
// Settings-store layout (per-user, like HKCU\Software\Classes):
//   SOFTWARE\Classes\CLSID\{clsid}                  ""  = COM name
//   SOFTWARE\Classes\CLSID\{clsid}\InprocServer32   ""  = library path, "ThreadingModel" = "Both"
// Filter categories live below the category's class key (see dshow/FilterServer.h).
//
// Two halves: this library (halvex_com) is what a server library links —
// GUIDs, IUnknown, factories, the built-in class table and the registration
// entries; halvex_com_host is the program side — CoCreateInstance, finding
// and loading registered servers, and running their registration. A server
// writes its registration through the Settings its loader hands it
// (DllSetHostSettings), so it needs no settings store of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/registry/Settings.h"

namespace hx {

inline constexpr const char* kClassesRoot = "SOFTWARE\\Classes\\CLSID";
std::string classKey(const CLSID& clsid);  // kClassesRoot + "\{...}"

// Classes built into the program's own libraries (stock filters, the graph
// manager). They are found before the settings store and need no library.
void registerBuiltinClass(const CLSID& clsid, const char* name, LPFNNewCOMObject create);
bool isBuiltinClass(const CLSID& clsid);
std::vector<CLSID> builtinClasses();
LPFNNewCOMObject builtinCreator(const CLSID& clsid);  // null when not built in

// Where the registration entries write: the settings the loading program
// handed this library, else the process's own store when the registry layer
// is linked in, else null (the entries then answer E_UNEXPECTED).
Settings* serverSettings();
void setServerSettings(Settings* settings);

// The folder from which server libraries may be loaded: $HALVEX_BIN_DIR when
// set (tests), else the folder of the running program.
std::string programFolder();
// True when path (resolved, symlinks followed) lies in programFolder() or below.
bool isInProgramFolder(const std::string& path);
// Absolute path of the shared object (or program) that holds addr.
std::string modulePathOf(const void* addr);

// Registration entries. Results: S_OK, SELFREG_E_CLASS when the store
// refuses, E_UNEXPECTED when there is no store to write to.
HRESULT registerInprocServer(const CLSID& clsid, std::string_view comName,
                             std::string_view libraryPath,
                             std::string_view threadingModel = "Both");
HRESULT unregisterInprocServer(const CLSID& clsid);

// Program side (halvex_com_host):
std::optional<std::string> inprocServerPath(const CLSID& clsid);
// Loads a server library from the program folder, hands it the program's
// settings and calls its DllRegisterServer (doRegister) or
// DllUnregisterServer. E_ACCESSDENIED for a
// path outside the folder, CO_E_DLLNOTFOUND / CO_E_ERRORINDLL when it cannot
// be loaded or lacks the export; otherwise the export's result.
HRESULT registerServerLibrary(const std::string& path, bool doRegister = true);

// Generic factory over a creation function (what DllGetClassObject hands out).
class ClassFactory final : public IClassFactory {
public:
    ClassFactory(const CLSID& clsid, LPFNNewCOMObject create) : clsid_(clsid), create_(create) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT LockServer(BOOL lock) override;

private:
    ~ClassFactory() = default;
    std::atomic<long> ref_{0};
    CLSID clsid_;
    LPFNNewCOMObject create_;
};

// Creates an object through a creation function and asks it for riid
// (CLASS_E_NOAGGREGATION when an outer asks for anything but IUnknown).
HRESULT createFromFunction(LPFNNewCOMObject create, IUnknown* outer, REFIID riid, void** ppv);

}  // namespace hx

// The optional fifth export of a server library: receives the loading
// program's settings before registration or class creation.
using PFN_DllSetHostSettings = void (*)(hx::Settings*);
#define HX_SERVER_SETTINGS_EXPORT                                                                  \
    extern "C" __attribute__((visibility("default"))) void DllSetHostSettings(hx::Settings* s) {   \
        hx::setServerSettings(s);                                                                  \
    }
