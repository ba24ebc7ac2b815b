#pragma once
// Frame shift: every sample leaves with the data of an earlier one, taken
// from a ring of private buffers, so a stream is delayed by whole samples.

#include <array>

#include "filters/PolyreelFilters/GrabberBase.h"

class CSampleFrameShift : public CGrabberFilterBase, public IFrameShiftSample {
public:
    static constexpr int kMaxSlots = 64;

    CSampleFrameShift(IUnknown* outer, HRESULT* phr);
    ~CSampleFrameShift() override;
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFrameShiftSample
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT SetDelay(int slots) override;

    HRESULT Transform(IMediaSample* sample) override;
    HRESULT EndOfStream() override { return S_OK; }  // nothing is passed on

protected:
    void OnAudioInput() override { m_audioMode = true; }

private:
    struct Slot {
        BYTE* memory = nullptr;
        int capacity = 0;
        int used = 0;
    };
    void SizeSlots(int size);
    static void FreeSlot(Slot& s);

    std::atomic<bool> m_audioMode{false};
    std::atomic<int> m_delay{0};
    std::array<Slot, kMaxSlots> m_slots{};
    int m_slotCount = 0;
    int m_read = 0;
    int m_write = 0;
    CCritSec m_ringLock;
};
