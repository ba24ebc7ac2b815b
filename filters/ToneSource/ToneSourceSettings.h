#pragma once
// The settings interface of the live PCM tone source, on its output pin. Both
// PolyreelFilters (the tone sources) and the PcmFeed libraries answer it.

#include "platform/dshow/Interfaces.h"

HX_IID(IToneSourceSettings, 0xDA0920F7, 0x58EA, 0x454B, 0x88, 0x69, 0x8F, 0x27, 0x69, 0x75, 0xE0,
       0xCC)
struct IToneSourceSettings : IUnknown {
    // Time one buffer covers (100 ns); decides the buffer size at the next negotiation.
    virtual HRESULT SetFrameDuration(double duration) = 0;
    virtual HRESULT GetFrameDuration(double* duration) = 0;
    // Whole samples added to every media time.
    virtual HRESULT SetMediaTimeOffset(double offset) = 0;
};
