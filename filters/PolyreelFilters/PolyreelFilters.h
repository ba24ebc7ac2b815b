#pragma once
// Public face of the PolyreelFilters library: class ids, the settings
// interfaces hosts drive the filters through, and the grabber callback.
// Filters are created by class id only (hx::createInstance / CoCreateInstance);
// settings are set before the graph is connected.
//
// Where each settings interface lives:
//   IFrameSourceSettings      on the frame source's output pin (not the filter)
//   IToneSourceSettings       on the tone sources' output pin (not the filter)
//   IFrameGrabberSample       on the grabber filter
//   IFrameShiftSample         on the frame shift filter
//   IFrameSwapFieldsSettings  on the field swap filter

#include "filters/ToneSource/ToneSourceSettings.h"
#include "platform/dshow/Interfaces.h"

// ---- class ids ----
HX_GUID(CLSID_FrameSource, 0xD84D1C60, 0xF0F7, 0x479B, 0x80, 0xBC, 0x4A, 0x69, 0x60, 0x0D, 0xB6,
        0x23)
HX_GUID(CLSID_ToneSource, 0xC541FFAA, 0x8EBF, 0x486F, 0x93, 0x37, 0x1C, 0x9B, 0x63, 0xF3, 0xA7,
        0xEC)
HX_GUID(CLSID_ToneSource4Ch, 0xC542FFAA, 0x8EBF, 0x486F, 0x94, 0x37, 0x1C, 0x9B, 0x64, 0xF4, 0xA7,
        0xEC)
HX_GUID(CLSID_ToneSource8Ch, 0xC543FFAA, 0x8EBF, 0x486F, 0x95, 0x37, 0x1C, 0x9B, 0x65, 0xF5, 0xA7,
        0xEC)
HX_GUID(CLSID_ToneSource16Ch, 0xC544FFAA, 0x8EBF, 0x486F, 0x96, 0x37, 0x1C, 0x9B, 0x66, 0xF6, 0xA7,
        0xEC)
HX_GUID(CLSID_FrameSwapFields, 0xB9777B06, 0xCC2B, 0x4555, 0x88, 0x64, 0x88, 0xB3, 0x72, 0xD3, 0x6E,
        0x29)
HX_GUID(CLSID_SampleFrameGrabber, 0xBA824E85, 0x419E, 0x492D, 0xBF, 0x57, 0x82, 0x43, 0x0B, 0x86,
        0x47, 0x0A)
HX_GUID(CLSID_SampleFrameShift, 0xBA824E85, 0x429E, 0x482D, 0xBF, 0x67, 0x84, 0x44, 0x0B, 0x86,
        0x47, 0x0A)
HX_GUID(CLSID_CustomClockFilter, 0xD0AFAB1E, 0x04DA, 0x4192, 0x89, 0x64, 0xCB, 0x2A, 0x01, 0x81,
        0x64, 0x09)
HX_GUID(CLSID_WaveForm, 0x0C71487C, 0xFA88, 0x3547, 0x9E, 0x40, 0x9D, 0xC4, 0x06, 0x32, 0xB2, 0x8E)

// Fill modes of the frame source, passed through SetFrameDuration.
inline constexpr LONGLONG kFrameSourceFillPattern =
    99997;  // every buffer filled with a counting byte
inline constexpr LONGLONG kFrameSourceFillZero = 99998;  // every buffer zeroed (initial)
inline constexpr LONGLONG kFrameSourceFillNone = 99999;  // buffers left as they are

HX_IID(IFrameSourceSettings, 0x5939DDE2, 0x49CE, 0x49E1, 0x96, 0xD4, 0x0C, 0x30, 0xC0, 0x2B, 0x98,
       0x0C)
struct IFrameSourceSettings : IUnknown {
    // Fixes the output type (deep copy); null clears it.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    // 99997/99998/99999 select the fill mode; anything else is the frame duration (100 ns).
    virtual HRESULT SetFrameDuration(LONGLONG value) = 0;
    virtual HRESULT Reserved(LONGLONG value) = 0;
    virtual HRESULT GetFrameDuration(LONGLONG* duration) = 0;
    // The IMemAllocator of the last buffer negotiation, no reference added.
    virtual HRESULT GetAllocator(void** allocator) = 0;
    // Frame number added to every time stamp.
    virtual HRESULT SetStartFrame(LONGLONG frame) = 0;
};

// Called for every sample passing the grabber (the buffer may be written),
// and once with a null sample at the end of the stream. mediaTypeChanged is
// 1 for the first sample after the input type was set. S_OK passes the
// sample on, another success drops it, a failure stops the upstream stream.
using FrameGrabberCallback = HRESULT (*)(IMediaSample* sample, int mediaTypeChanged, void* context);

HX_IID(IFrameGrabberSample, 0x21B0BCB4, 0x4F9A, 0x41E5, 0xA5, 0xE7, 0x13, 0xDB, 0x14, 0x79, 0xDF,
       0x37)
struct IFrameGrabberSample : IUnknown {
    virtual HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetCallback(FrameGrabberCallback callback, void* context) = 0;
    virtual HRESULT SetReservedFlag(BOOL flag) = 0;
    // Upstream samples land in the host's buffer, which must hold
    // cbPrefix + cbBuffer bytes and outlive the connection. cBuffers must be 1.
    virtual HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES properties, BYTE* buffer) = 0;
};

HX_IID(IFrameShiftSample, 0x21B0BCB4, 0x439A, 0x42E5, 0xA3, 0xE4, 0x12, 0xDB, 0x15, 0x73, 0xDF,
       0x37)
struct IFrameShiftSample : IUnknown {
    virtual HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    // Ring length in samples (at most 64 are used); only while unconnected.
    virtual HRESULT SetDelay(int slots) = 0;
};

HX_IID(IFrameSwapFieldsSettings, 0x60F1E3DC, 0xDA99, 0x4AE2, 0x89, 0x61, 0x9B, 0x1F, 0x87, 0x9F,
       0xFC, 0xD6)
struct IFrameSwapFieldsSettings : IUnknown {
    // 0 pass through, 3 line doubling, anything else shifts the picture down one line.
    virtual HRESULT SetSwapMode(int mode) = 0;
    // Non-zero proposes ARGB32 on the output; 3 also re-types every sample.
    virtual HRESULT SetOutputType(int type) = 0;
    virtual HRESULT GetSwapMode(int* mode) = 0;
};
