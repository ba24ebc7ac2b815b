#pragma once
// Field swap: moves every line of a frame down by one (changing the field
// order of interlaced pictures) or doubles the lines of the first field.

#include "filters/PolyreelFilters/PolyreelFilters.h"
#include "platform/dshow/BaseClasses.h"

class CFrameSwapFields : public CTransInPlaceFilter, public IFrameSwapFieldsSettings {
public:
    CFrameSwapFields(IUnknown* outer, HRESULT* phr);
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFrameSwapFieldsSettings: plain stores, read by the next sample.
    HRESULT SetSwapMode(int mode) override;
    HRESULT SetOutputType(int type) override;
    HRESULT GetSwapMode(int* mode) override;

    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT Transform(IMediaSample* sample) override;

private:
    // Moves lines of line bytes each by the mode (0 leaves them alone).
    static void SwapLines(BYTE* data, int64_t line, int64_t lines, int mode);

    std::atomic<int> m_swapMode{1};
    std::atomic<int> m_outputType{0};
};
