// The capture side of the virtual DeckLink boards as the driver shows it to
// the media graph: per capture board a video capture filter (UYVY at the
// board's capture formats, offered through IAMStreamConfig on its pin, paced
// by the filter itself) and an audio capture filter (silent 48 kHz stereo),
// listed in the system device enumerator's video and audio input categories.
#pragma once

#include <string>

#include "platform/dshow/Interfaces.h"

// The card filter's input control: connector, Betacam flag and black level.
// Only the fifteenth method is used; the others answer E_NOTIMPL.
HX_IID(IDecklinkInputControl, 0x60F58A81, 0xA387, 0x4922, 0xAA, 0xAC, 0x99, 0x8B, 0xD9, 0xFB, 0xE1,
       0xAA)
struct IDecklinkInputControl : IUnknown {
    virtual HRESULT Reserved1() = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT Reserved8() = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT Reserved13() = 0;
    virtual HRESULT Reserved14() = 0;
    // 0 when the board takes the selection.
    virtual HRESULT SetVideoInput(int connector, int betacam, int blackLevel) = 0;
};

namespace hx::decklink {

// At most this many capture boards get filters.
inline constexpr int kMaxCaptureFilters = 16;

// Puts the capture filters into this module's device enumerator (once; the
// listed boards follow the description at every enumeration).
void InstallCaptureFilters();

// The friendly name of a capture board's filter: "Decklink Video Capture"
// for the first, then "Decklink Video Capture (2)" and so on.
std::wstring CaptureFilterName(int captureIndex, bool video);

// The colour (Y, U, V) of the pattern a board plays at column x of width.
void PatternColour(const std::string& pattern, int x, int width, uint8_t* y, uint8_t* u,
                   uint8_t* v);

}  // namespace hx::decklink
