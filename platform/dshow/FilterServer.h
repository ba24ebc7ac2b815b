#pragma once
// Filter libraries as in-process servers: the class table, the setup records
// registered in the filter category, and the four exports.
//
// A filter library writes:
//
//   static const AMOVIESETUP_MEDIATYPE kPcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
//   static const AMOVIESETUP_PIN kPins[] = {{L"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL_PIN, nullptr, 1, &kPcm}};
//   static const AMOVIESETUP_FILTER kTone = {&CLSID_ToneSource, L"Tone Source Filter Ch2", MERIT_DO_NOT_USE, 1, kPins};
//   CFactoryTemplate g_Templates[] = {{L"Tone Source Filter Ch2", &CLSID_ToneSource, CToneSource::CreateInstance, nullptr, &kTone}};
//   HX_FILTER_SERVER(g_Templates, std::size(g_Templates))
//
// HX_FILTER_SERVER defines DllGetClassObject, DllCanUnloadNow, DllRegisterServer
// and DllUnregisterServer (extern "C") over that table, and DllSetHostSettings,
// through which the loading program hands the settings registration writes to.

#include <cstddef>

#include "platform/com/Server.h"
#include "platform/dshow/Interfaces.h"

inline constexpr GUID CLSID_NULL_PIN = GUID_NULL;

struct AMOVIESETUP_MEDIATYPE {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};
struct AMOVIESETUP_PIN {
    LPCWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    LPCWSTR strConnectsToPin;
    UINT nTypes;
    const AMOVIESETUP_MEDIATYPE* lpTypes;
};
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
using REGFILTER = AMOVIESETUP_FILTER;

struct CFactoryTemplate {
    LPCWSTR m_Name;  // COM name (class key default value)
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // null: COM class only
};

namespace hx {

// One registered filter as the graph builder sees it.
struct RegisteredMediaType {
    GUID major;
    GUID minor;
};
struct RegisteredPin {
    std::wstring name;
    bool rendered = false, output = false, zero = false, many = false;
    std::vector<RegisteredMediaType> types;
};
struct RegisteredFilter {
    CLSID clsid{};
    std::wstring name;
    DWORD merit = 0;
    std::vector<RegisteredPin> pins;
};

// Writes/removes a filter's entry in a category (default: the legacy filter category):
//   SOFTWARE\Classes\CLSID\{category}\Instance\{clsid}: "FriendlyName", "CLSID", "FilterData" (binary)
HRESULT registerFilterInCategory(const AMOVIESETUP_FILTER& setup,
                                 const CLSID& category = CLSID_LegacyAmFilterCategory);
HRESULT unregisterFilterFromCategory(const CLSID& clsid,
                                     const CLSID& category = CLSID_LegacyAmFilterCategory);
// Filters of a category: built-in ones first, then the settings store's; entries
// whose filter data is missing or malformed are skipped (program side only).
std::vector<RegisteredFilter>
filtersInCategory(const CLSID& category = CLSID_LegacyAmFilterCategory);
// The built-in filters of a category, and the key their registered peers live under.
std::vector<RegisteredFilter> builtinFiltersIn(const CLSID& category);
std::string categoryInstanceRoot(const CLSID& category);
// A category whose members come and go while the program runs (capture
// boards): its provider lists them at every enumeration, after the built-in
// filters. Their classes must be built in (registerBuiltinClass).
using CategoryProvider = std::vector<RegisteredFilter> (*)();
void registerCategoryProvider(const CLSID& category, CategoryProvider provider);

// The filter data blob (versioned, bounded on read).
std::vector<uint8_t> encodeFilterData(const AMOVIESETUP_FILTER& setup);
bool decodeFilterData(const uint8_t* data, size_t size, RegisteredFilter* out);

// Built-in filters (stock filters in this library): class + setup record, found
// by CoCreateInstance and by intelligent connect without any registration.
void registerBuiltinFilter(const CFactoryTemplate& t,
                           const CLSID& category = CLSID_LegacyAmFilterCategory);

// Table-driven helpers behind the exports. libraryPath: the server's own file.
HRESULT serverRegister(const CFactoryTemplate* templates, int count, const std::string& libraryPath,
                       bool doRegister);
HRESULT serverGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid,
                             REFIID riid, void** ppv);
HRESULT serverCanUnloadNow();

// Makes sure the stock filters and the graph manager are in the built-in table
// (runs once; called by every CoCreateInstance path of this library).
void ensureStockClasses();

}  // namespace hx

// Same as the base classes' entry point: registers (TRUE) or unregisters every
// row of the library's table. Needs the table: use through HX_FILTER_SERVER.
#define HX_FILTER_SERVER(templates, count)                                                         \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(                   \
        REFCLSID c, REFIID r, void** p) {                                                          \
        return hx::serverGetClassObject(templates, static_cast<int>(count), c, r, p);              \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                  \
        return hx::serverCanUnloadNow();                                                           \
    }                                                                                              \
    static HRESULT hxServerRegister(bool doRegister) {                                             \
        static int anchor;                                                                         \
        return hx::serverRegister(templates, static_cast<int>(count), hx::modulePathOf(&anchor),   \
                                  doRegister);                                                     \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                \
        return hxServerRegister(true);                                                             \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {              \
        return hxServerRegister(false);                                                            \
    }                                                                                              \
    HX_SERVER_SETTINGS_EXPORT

// Graph dumps (readable text in place of binary graph files).
namespace hx {
// Filters (name, class id, state), their pins with direction and connection,
// and each connection's media type.
std::string describeGraph(IFilterGraph* graph);
// Writes describeGraph() to path; STG_E_* / E_POINTER / HRESULT_FROM_WIN32 on failure.
HRESULT saveGraphText(IFilterGraph* graph, const std::string& path);
}  // namespace hx
