/*
 * Implements an object's own reference count and identity, and counts live objects and server
 * locks in two shared atomics. Without an outer object the owner is the adapter self_, so
 * interface calls end in m_cRef; with one, they go to the outer, which is stored without a
 * reference.
 */
#include "platform/com/Unknown.h"

namespace {
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
}  // namespace

CUnknown::CUnknown(const char* name, IUnknown* outer, HRESULT* phr)
    : owner_(nullptr), name_(name ? name : "") {
    self_.self = this;
    owner_ = outer ? outer : static_cast<IUnknown*>(&self_);
    ++g_objects;
    (void)phr;
}

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer, HRESULT* phr)
    : CUnknown(static_cast<const char*>(nullptr), outer, phr) {
    if (name) name_ = hx::fromWide(name);
}

CUnknown::~CUnknown() {
    --g_objects;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = &self_;
        NonDelegatingAddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

ULONG CUnknown::NonDelegatingRelease() {
    long r = --m_cRef;
    if (r == 0) {
        // Guard against re-entry while the destructor releases what it holds.
        m_cRef = 1;
        // With the count back at 1, an AddRef and Release pair made during destruction goes to 2
        // and back to 1, never to 0, which would delete the object twice.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(r);
}

long CUnknown::ObjectCount() {
    return g_objects.load();
}
long CUnknown::LockCount() {
    return g_locks.load();
}
void CUnknown::LockServer(bool lock) {
    if (lock)
        ++g_locks;
    else
        --g_locks;
}

HRESULT GetInterface(IUnknown* p, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = p;
    p->AddRef();
    return S_OK;
}
