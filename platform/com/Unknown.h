#pragma once
// CUnknown: the reference-counted base every COM-lite object derives from.
// It separates the non-delegating unknown (the object's own identity) from the
// unknown its interfaces answer through, so an object can be aggregated by an
// outer object: then QueryInterface/AddRef/Release of its interfaces go to
// the outer unknown, and only the outer holds the inner's own unknown.

#include <algorithm>
#include <vector>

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
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return self->NonDelegatingQueryInterface(riid, ppv);
        }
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
template <class I>
HRESULT GetInterface(I* p, void** ppv) {
    return GetInterface(static_cast<IUnknown*>(p), ppv);
}

// Use in a class derived from CUnknown to route IUnknown to the owner.
#define DECLARE_IUNKNOWN                                                                           \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                                     \
        return GetOwner()->QueryInterface(riid, ppv);                                              \
    }                                                                                              \
    ULONG AddRef() override {                                                                      \
        return GetOwner()->AddRef();                                                               \
    }                                                                                              \
    ULONG Release() override {                                                                     \
        return GetOwner()->Release();                                                              \
    }

// Creation function of a class: the caller's outer unknown and a result out
// parameter; returns the new object (not yet referenced) or null.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(bool loading, const CLSID* clsid);

namespace hx {
// A small helper object that is never aggregated and answers for IUnknown and
// its one interface I (enumerators, property bags, monikers): the same
// QueryInterface/AddRef/Release every such object would otherwise write again.
// It starts at count 0; whoever creates it takes the first reference.
template <class I>
class StandaloneObject : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == iid_of<I>())
            return GetInterface(static_cast<I*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++ref_; }
    ULONG Release() override {
        long r = --ref_;
        if (r == 0) delete this;  // virtual: runs the derived object's destructor
        return r;
    }

protected:
    StandaloneObject() = default;
    virtual ~StandaloneObject() = default;

private:
    std::atomic<long> ref_{0};
};

// An IEnumXxx over a list taken when it was made: Next/Skip/Reset/Clone walk
// the copy the same way whatever it holds. hand turns an item into the
// interface pointer Next gives out (Next adds the caller's reference).
template <class I, class Out, class Item, Out* (*hand)(const Item&)>
class ListEnumerator final : public StandaloneObject<I> {
public:
    explicit ListEnumerator(std::vector<Item> list, size_t pos = 0)
        : list_(std::move(list)), pos_(pos) {}
    HRESULT Next(ULONG count, Out** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        if (!fetched && count > 1) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && pos_ < list_.size()) {
            out[n] = hand(list_[pos_++]);
            out[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        pos_ = std::min(list_.size(), pos_ + count);
        return pos_ < list_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(I** out) override {
        if (!out) return E_POINTER;
        *out = new ListEnumerator(list_, pos_);
        (*out)->AddRef();
        return S_OK;
    }

private:
    ~ListEnumerator() override = default;
    std::vector<Item> list_;
    size_t pos_;
};
}  // namespace hx
