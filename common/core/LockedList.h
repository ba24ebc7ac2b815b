// CLockedList: the shape of every model list: an owning array of object
// pointers, a modification counter and two locks.
//
// Lock A belongs to the list's owner, who holds it around work of several
// steps (copy a list, rebuild a track, scan all clips). Lock B is taken by the
// list's own operations for the length of one operation. The list owns its
// elements: removing an entry or emptying the list destroys the object.
//
// Element handling differs per instance (how an element is destroyed and deep
// copied, which operations count, the owner tags); that is the Traits
// parameter, so the base destructor still destroys elements the right way.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/core/LockObj.h"

template <class T>
struct CLockedListTraits {
    static void Destroy(T* item) { delete item; }
    static T* Clone(const T& item) { return new T(item); }
    // RemoveAll counts also when the list is already empty.
    static constexpr bool kRemoveAllCounts = true;
    static constexpr int kTagGetAt = 0;
    static constexpr int kTagRemoveAll = 0;
    static constexpr int kTagCopy = 0;
};

template <class T, class Traits = CLockedListTraits<T>>
class CLockedList {
public:
    using Element = T;

    CLockedList() = default;
    virtual ~CLockedList() { RemoveAll(); }
    CLockedList(const CLockedList&) = delete;
    CLockedList& operator=(const CLockedList&) = delete;

    // Appends item (the list takes ownership); 0. Counts.
    int Add(T* item) {
        CLockGuard g(m_LockB, 0);
        m_Array.push_back(item);
        ++m_nModCount;
        return 0;
    }

    // Inserts item before index (clamped to the end). Counts.
    int InsertAt(int index, T* item) {
        CheckIndex(index);
        CLockGuard g(m_LockB, 0);
        const size_t at = static_cast<size_t>(index) > m_Array.size() ? m_Array.size()
                                                                      : static_cast<size_t>(index);
        m_Array.insert(m_Array.begin() + static_cast<std::ptrdiff_t>(at), item);
        ++m_nModCount;
        return 0;
    }

    // The pointer at index; null at or past the end. A negative index is a
    // caller error (std::invalid_argument).
    T* GetAt(int index) {
        CheckIndex(index);
        CLockGuard g(m_LockB, Traits::kTagGetAt);
        return static_cast<size_t>(index) < m_Array.size() ? m_Array[static_cast<size_t>(index)]
                                                           : nullptr;
    }
    const T* GetAt(int index) const { return const_cast<CLockedList*>(this)->GetAt(index); }

    int GetSize() const {
        CLockGuard g(m_LockB, 0);
        return static_cast<int>(m_Array.size());
    }
    int GetCount() const { return GetSize(); }
    bool IsEmpty() const { return GetSize() == 0; }

    // Destroys every element and empties the list.
    void RemoveAll() {
        std::vector<T*> old;
        {
            CLockGuard g(m_LockB, Traits::kTagRemoveAll);
            old.swap(m_Array);
            if (Traits::kRemoveAllCounts) ++m_nModCount;
        }
        for (T* item : old)
            if (item != nullptr) Traits::Destroy(item);
    }

    // Index at or past the end: false, nothing changes. Otherwise removes the
    // pointer, releases lock B, then destroys the element; true.
    bool RemoveAt(int index) {
        bool hit = false;
        T* item = Take(index, &hit);
        if (item != nullptr) Traits::Destroy(item);
        return hit;
    }

    // Takes the element out without destroying it (the caller owns it then);
    // null at or past the end.
    T* DetachAt(int index) { return Take(index, nullptr); }

    // Replaces the content with deep copies of source's elements, in order (a
    // null entry stays null). The source is not locked: the caller holds its
    // lock A when other threads may change it. Copying a list onto itself is
    // refused (it would empty itself first).
    CLockedList& CopyFrom(const CLockedList& source) {
        if (&source == this) return *this;
        RemoveAll();
        CLockGuard g(m_LockB, Traits::kTagCopy);
        m_Array.reserve(source.m_Array.size());
        for (const T* item : source.m_Array)
            m_Array.push_back(item != nullptr ? Traits::Clone(*item) : nullptr);
        ++m_nModCount;
        return *this;
    }

    int GetModCount() const { return m_nModCount.load(); }
    void IncrementModCount() { ++m_nModCount; }

    // Direct access to the pointer array for code that holds lock B itself
    // (sorting, ordered inserts). Not locked.
    std::vector<T*>& RawArray() { return m_Array; }
    const std::vector<T*>& RawArray() const { return m_Array; }

    // Lock A: the owner's lock around multi-step work. Lock B: the lock of
    // the list's own operations; mutable so that const reads can take it.
    mutable CLockObj m_LockA;
    mutable CLockObj m_LockB;

protected:
    static void CheckIndex(int index) {
        if (index < 0) throw std::invalid_argument("negative list index");
    }

    std::vector<T*> m_Array;
    std::atomic<int32_t> m_nModCount{0};

private:
    T* Take(int index, bool* hit) {
        CheckIndex(index);
        CLockGuard g(m_LockB, 0);
        if (static_cast<size_t>(index) >= m_Array.size()) return nullptr;
        T* item = m_Array[static_cast<size_t>(index)];
        m_Array.erase(m_Array.begin() + index);
        if (hit != nullptr) *hit = true;
        return item;
    }
};
