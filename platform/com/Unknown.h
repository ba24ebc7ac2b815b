#pragma once
// CUnknown: the reference-counted base every COM-lite object derives from.
// It separates the non-delegating unknown (the object's own identity) from the
// unknown its interfaces answer through, so an object can be aggregated by an
// outer object: then QueryInterface/AddRef/Release of its interfaces go to
// the outer unknown, and only the outer holds the inner's own unknown.

#include "platform/com/Com.h"

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // name: for dumps and debugging only. outer: the aggregating object or null.
    CUnknown(const char* name, IUnknown* outer, HRESULT* phr = nullptr);
    CUnknown(const wchar_t* name, IUnknown* outer, HRESULT* phr = nullptr);
    virtual ~CUnknown();

    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // The unknown that interfaces delegate to: the outer one, or our own.
    IUnknown* GetOwner() const { return owner_; }
    const char* Name() const { return name_.c_str(); }

    // Live objects of this module (DllCanUnloadNow of a server library).
    static long ObjectCount();
    static long LockCount();
    static void LockServer(bool lock);

protected:
    std::atomic<long> m_cRef{0};

private:
    // Adapter that presents INonDelegatingUnknown as an IUnknown, so the owner
    // pointer of a non-aggregated object is a real IUnknown.
    struct SelfUnknown final : IUnknown {
        CUnknown* self;
        HRESULT QueryInterface(REFIID riid, void** ppv) override { return self->NonDelegatingQueryInterface(riid, ppv); }
        ULONG AddRef() override { return self->NonDelegatingAddRef(); }
        ULONG Release() override { return self->NonDelegatingRelease(); }
    } self_;
    IUnknown* owner_;
    std::string name_;

public:
    // The object's own (non-delegating) unknown, as an IUnknown.
    IUnknown* NonDelegatingUnknown() { return &self_; }
};

// Hands out an interface pointer with a reference (on the owner).
HRESULT GetInterface(IUnknown* p, void** ppv);
template <class I> HRESULT GetInterface(I* p, void** ppv) { return GetInterface(static_cast<IUnknown*>(p), ppv); }

// Use in a class derived from CUnknown to route IUnknown to the owner.
#define DECLARE_IUNKNOWN                                                                         \
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                                     \
    ULONG Release() override { return GetOwner()->Release(); }

// Creation function of a class: the caller's outer unknown and a result out
// parameter; returns the new object (not yet referenced) or null.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(bool loading, const CLSID* clsid);
