#pragma once
// Media samples and the allocators that hand them out.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dshow/BaseLocks.h"

class CMediaSample : public IMediaSample2 {
public:
    CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* phr, BYTE* buffer = nullptr,
                 LONG length = 0);
    virtual ~CMediaSample();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;  // at 0 the sample goes back to its allocator

    HRESULT SetPointer(BYTE* buffer, LONG length);
    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT GetProperties(DWORD size, BYTE* properties) override;
    HRESULT SetProperties(DWORD size, const BYTE* properties) override;

    // Resets flags, times and type before the sample is handed out again
    // (and as it goes back to its allocator).
    virtual void ResetForReuse();

protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;
    DWORD m_dwFlags = 0;
    DWORD m_dwTypeSpecificFlags = 0;
    BYTE* m_pBuffer = nullptr;
    LONG m_lActual = 0;
    LONG m_cbBuffer = 0;
    CBaseAllocator* m_pAllocator;
    REFERENCE_TIME m_Start = 0, m_End = 0;
    LONGLONG m_MediaStart = 0, m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    std::atomic<long> m_cRef{0};
};

// Allocator base: a free list of samples, GetBuffer blocks until one is free
// or the allocator is decommitted. Subclasses supply Alloc()/Free().
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(const char* name, IUnknown* outer, HRESULT* phr);
    ~CBaseAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                      DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    bool IsCommitted() const { return m_bCommitted; }

protected:
    // Both run with m_lock held. Alloc() checks the properties; subclasses then
    // create their samples with AddNewSample(). Free() runs once decommitted and
    // every sample is back.
    virtual HRESULT Alloc();
    virtual void Free() = 0;

    void AddNewSample(CMediaSample* s);  // takes ownership
    void DeleteAllSamples();  // every sample must be idle
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<CMediaSample*> m_free;  // idle samples
    std::vector<CMediaSample*> m_all;  // every sample this allocator made
    LONG m_lCount = 0, m_lSize = 0, m_lAlignment = 0, m_lPrefix = 0;
    bool m_bChanged = false;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    int m_outstanding = 0;
};

// Allocator whose samples each own an aligned block (so a sample can trade
// its block for a caller's buffer of the same length).
class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(const char* name, IUnknown* outer, HRESULT* phr);
    ~CMemAllocator() override;
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

protected:
    HRESULT Alloc() override;
    void Free() override;
    void ReallyFree();
};
