#pragma once
// A sample whose buffer can be traded for a picture the caller already holds,
// instead of the picture being copied into it. The memory allocator's samples
// answer it: each of them owns a block of its own (CMemAllocator in
// BaseClasses.cpp). The caller's buffer must be as long as the sample's and
// come from std::aligned_alloc or std::malloc, aligned as the allocator's
// samples are (32 bytes or what the allocator was asked for); the sample owns
// it from then on and frees it with std::free. The sample's former buffer goes
// to the caller, who frees it the same way. The caller must hold the sample
// (between GetBuffer and its delivery, or in a grabber's callback).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/dshow/Interfaces.h"

HX_IID(IHxSampleBufferTrade, 0x6C3B85B9, 0x5FE9, 0x4632, 0x8D, 0xED, 0x95, 0x10, 0x9C, 0x83, 0x84,
       0xDD)
struct IHxSampleBufferTrade : IUnknown {
    // *buffer in, the sample's former buffer out; E_INVALIDARG (nothing
    // traded) for a length or alignment that does not fit.
    virtual HRESULT TradeBuffer(BYTE** buffer, LONG length) = 0;
};

// A block as the memory allocator's samples hold them, for a trade or any
// picture freed with std::free: bytes rounded up to whole alignments
// (std::aligned_alloc wants that), align a power of two; null when memory
// runs out.
inline uint8_t* AllocTradeBlock(size_t bytes, size_t align) {
    const size_t size = std::max<size_t>((bytes + align - 1) / align * align, align);
    return static_cast<uint8_t*>(std::aligned_alloc(align, size));
}

// Trades *buffer (length bytes, as long as the sample's) for the sample's
// buffer: true with *buffer the sample's former one; false, nothing changed,
// when the sample does not trade or refuses this buffer.
inline bool TradeSampleBuffer(IMediaSample* sample, BYTE** buffer, LONG length) {
    IHxSampleBufferTrade* trade = nullptr;
    if (!sample || !buffer || !*buffer ||
        FAILED(
            sample->QueryInterface(IID_IHxSampleBufferTrade, reinterpret_cast<void**>(&trade))) ||
        !trade)
        return false;
    const HRESULT hr = trade->TradeBuffer(buffer, length);
    trade->Release();
    return SUCCEEDED(hr);
}
