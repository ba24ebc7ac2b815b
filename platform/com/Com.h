#pragma once
// COM-lite: the part of COM the media graph and the filter libraries rely on.
// GUIDs, HRESULTs, IUnknown with intrusive counts, class factories and
// in-process servers found by class id in the settings store. No apartments,
// no marshalling: every object is free-threaded and lives in this process.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/WinTypes.h"

// ---- Windows-shaped scalar types (fixed widths: LONG is 32-bit as on Windows) ----
// HRESULT: platform/core/WinTypes.h
using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using REFERENCE_TIME = int64_t;
using DWORD_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;
using LPVOID = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---- GUID ----
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}
inline bool IsEqualIID(const GUID& a, const GUID& b) {
    return a == b;
}
inline bool IsEqualCLSID(const GUID& a, const GUID& b) {
    return a == b;
}
// Strict weak order so GUIDs can key maps.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace hx {
// "{D84D1C60-F0F7-479B-80BC-4A69600DB623}" (upper case, with braces).
std::string guidToString(const GUID& g);
// Accepts the form above with or without braces, any case. False on anything else.
bool guidFromString(std::string_view text, GUID* out);
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

// Interface id of an interface type, declared next to the interface with HX_IID.
template <class T>
struct iid_traits;
template <class T>
constexpr const GUID& iid_of() {
    return iid_traits<T>::value;
}
}  // namespace hx

// Declares IID_<I> and ties it to the type for hx::iid_of<I>() / ComPtr.
#define HX_IID(I, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                       \
    struct I;                                                                                      \
    inline constexpr GUID IID_##I = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                 \
    template <>                                                                                    \
    struct hx::iid_traits<I> {                                                                     \
        static constexpr const GUID& value = IID_##I;                                              \
    };

// ---- HRESULT ----
constexpr HRESULT MAKE_HR(uint32_t v) {
    return static_cast<HRESULT>(v);
}
inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
inline constexpr HRESULT HRESULT_FROM_WIN32(uint32_t e) {
    return static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e)
                                        : static_cast<HRESULT>((e & 0xFFFFu) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MAKE_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MAKE_HR(0x80004002);
inline constexpr HRESULT E_POINTER = MAKE_HR(0x80004003);
inline constexpr HRESULT E_ABORT = MAKE_HR(0x80004004);
inline constexpr HRESULT E_FAIL = MAKE_HR(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MAKE_HR(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MAKE_HR(0x80070005);
inline constexpr HRESULT E_HANDLE = MAKE_HR(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MAKE_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MAKE_HR(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MAKE_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MAKE_HR(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MAKE_HR(0x80040154);
inline constexpr HRESULT REGDB_E_WRITEREGDB = MAKE_HR(0x80040151);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MAKE_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MAKE_HR(0x800401F9);
inline constexpr HRESULT SELFREG_E_CLASS = MAKE_HR(0x80040201);
inline constexpr HRESULT STG_E_FILENOTFOUND = MAKE_HR(0x80030002);
inline constexpr HRESULT STG_E_ACCESSDENIED = MAKE_HR(0x80030005);
inline constexpr HRESULT STG_E_WRITEFAULT = MAKE_HR(0x8003001D);
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;

// ---- IUnknown ----
HX_IID(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects die by Release(), never by delete through an interface
};
using LPUNKNOWN = IUnknown*;

HX_IID(IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};

HX_IID(IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

// ---- task memory (malloc-backed; AM_MEDIA_TYPE format blocks and returned strings) ----
void* CoTaskMemAlloc(size_t size);
void* CoTaskMemRealloc(void* p, size_t size);
void CoTaskMemFree(void* p);

// No apartments: these only count, so code written for COM keeps its shape.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
inline constexpr DWORD COINIT_MULTITHREADED = 0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 2;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_INPROC = 0x3;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Creates a class by id: the built-in table first (stock classes living in the
// program's own libraries), then the settings store's InprocServer32 entry,
// whose library is loaded only when it lies in the program folder.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
// Unloads loaded server libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Entry points every in-process server library exports (extern "C").
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();

namespace hx {

// ---- smart pointer ----
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p, bool addRef = true) : p_(p) {
        if (p_ && addRef) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) {
        if (this != &o) {
            ComPtr t(o);
            swap(t);
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }
    void attach(T* p) {
        reset();
        p_ = p;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() {
        reset();
        return reinterpret_cast<void**>(&p_);
    }
    void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }
    template <class U>
    ComPtr<U> as() const {
        ComPtr<U> r;
        if (p_) p_->QueryInterface(iid_of<U>(), r.putVoid());
        return r;
    }
    template <class U>
    HRESULT queryTo(U** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        return p_ ? p_->QueryInterface(iid_of<U>(), reinterpret_cast<void**>(out)) : E_POINTER;
    }

private:
    T* p_ = nullptr;
};

template <class T>
HRESULT createInstance(REFCLSID clsid, ComPtr<T>& out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid_of<T>(), out.putVoid());
}

}  // namespace hx
