#pragma once
// A sample that carries a decoded 4:2:0 picture by reference instead of in
// its buffer. The decoder attaches the picture it decoded (planes wherever
// the codec put them, rows padded as it laid them out); a consumer that can
// read planes takes a reference and keeps the picture for as long as it
// shows it, with no copy. Everyone else is unaffected: the first GetPointer
// copies the picture into the buffer as unpadded I420 and lets it go, so the
// buffer is the sample's data again (and may be written). The sample lets
// the picture go too when it goes back to its allocator. The memory
// allocator's samples answer it (CMemAllocator in BaseClasses.cpp).

#include <cstdint>
#include <memory>

#include "platform/dshow/Interfaces.h"

namespace hx {

// Luma, U and V planes of a width x height 4:2:0 picture (both even), rows
// top-down, each stride[i] bytes after the one above.
struct HeldPlanes {
    const uint8_t* data[3] = {};
    int stride[3] = {};
    int width = 0;
    int height = 0;
};

// Shared by whoever holds the picture; its owner (a codec's frame) is let go
// with the last reference, whether or not the codec is still open.
using HeldPicture = std::shared_ptr<const HeldPlanes>;

// Bytes of the picture as unpadded I420 (what the buffer holds once copied).
inline int64_t HeldPictureBytes(const HeldPlanes& p) {
    return int64_t(p.width) * p.height + 2 * int64_t(p.width / 2) * (p.height / 2);
}

}  // namespace hx

HX_IID(IHxSamplePicture, 0x2F0D4C61, 0x9B7E, 0x4E2A, 0xA1, 0x5C, 0x37, 0x8E, 0x44, 0x0B, 0xD2, 0x19)
struct IHxSamplePicture : IUnknown {
    // E_INVALIDARG (nothing attached) for a picture that would not fit the
    // buffer as unpadded I420, or whose planes or strides are unusable.
    virtual HRESULT AttachPicture(hx::HeldPicture picture) = 0;
    // The picture attached and not yet copied into the buffer; null otherwise.
    virtual hx::HeldPicture AttachedPicture() = 0;
};

// The sample's picture carrier, referenced; null when it has none.
inline IHxSamplePicture* SamplePictureCarrier(IMediaSample* sample) {
    IHxSamplePicture* p = nullptr;
    if (!sample ||
        FAILED(sample->QueryInterface(IID_IHxSamplePicture, reinterpret_cast<void**>(&p))))
        return nullptr;
    return p;
}

// Attaches picture to the sample: false, nothing changed, when the sample
// cannot carry it (the caller then writes the bytes itself).
inline bool AttachSamplePicture(IMediaSample* sample, hx::HeldPicture picture) {
    IHxSamplePicture* p = picture ? SamplePictureCarrier(sample) : nullptr;
    if (!p) return false;
    const HRESULT hr = p->AttachPicture(std::move(picture));
    p->Release();
    return SUCCEEDED(hr);
}

// The picture the sample carries by reference, or null (read its buffer).
inline hx::HeldPicture SamplePicture(IMediaSample* sample) {
    IHxSamplePicture* p = SamplePictureCarrier(sample);
    if (!p) return nullptr;
    hx::HeldPicture held = p->AttachedPicture();
    p->Release();
    return held;
}
