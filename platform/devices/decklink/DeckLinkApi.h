// The DeckLink runtime as the device plug-ins see it: the COM-shaped board,
// output, keyer, configuration and display-mode interfaces with exactly the
// calls the plug-ins make. Behind them stand virtual boards (DeckLinkBoards.h).
#pragma once

#include <cstdint>

#include "platform/com/Com.h"

using BMDDisplayMode = uint32_t;
using BMDFieldDominance = uint32_t;
using BMDPixelFormat = uint32_t;
using BMDFrameFlags = uint32_t;
using BMDVideoOutputFlags = uint32_t;
using BMDVideoConnection = uint32_t;
using BMDAttributeID = uint32_t;
using BMDAudioSampleRate = uint32_t;
using BMDAudioSampleType = uint32_t;
using BMDAudioOutputStreamType = uint32_t;
using BMDTimeValue = int64_t;
using BMDTimeScale = int64_t;

constexpr uint32_t DeckLinkFourCC(const char (&s)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
        (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
        (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
        static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

inline constexpr BMDFieldDominance bmdLowerFieldFirst = DeckLinkFourCC("lowr");
inline constexpr BMDFieldDominance bmdUpperFieldFirst = DeckLinkFourCC("uppr");
inline constexpr BMDFieldDominance bmdProgressiveFrame = DeckLinkFourCC("prog");
inline constexpr BMDFieldDominance bmdProgressiveSegmentedFrame = DeckLinkFourCC("psf ");
inline constexpr BMDFieldDominance bmdUnknownFieldDominance = 0;

inline constexpr BMDPixelFormat bmdFormat8BitBGRA = DeckLinkFourCC("BGRA");
inline constexpr BMDFrameFlags bmdFrameFlagFlipVertical = 1;
inline constexpr BMDVideoOutputFlags bmdVideoOutputFlagDefault = 0;

inline constexpr BMDVideoConnection bmdVideoConnectionSDI = DeckLinkFourCC("sdi ");
inline constexpr BMDVideoConnection bmdVideoConnectionHDMI = DeckLinkFourCC("hdmi");
inline constexpr BMDVideoConnection bmdVideoConnectionComposite = DeckLinkFourCC("cmst");
inline constexpr BMDVideoConnection bmdVideoConnectionComponent = DeckLinkFourCC("cpnt");
inline constexpr BMDVideoConnection bmdVideoConnectionSVideo = DeckLinkFourCC("svid");

inline constexpr BMDAttributeID BMDDeckLinkSupportsExternalKeying = DeckLinkFourCC("keye");
inline constexpr BMDAttributeID BMDDeckLinkSupportsInternalKeying = DeckLinkFourCC("keyi");
inline constexpr BMDAttributeID BMDDeckLinkMaximumAudioChannels = DeckLinkFourCC("mach");

inline constexpr BMDAudioSampleRate bmdAudioSampleRate48kHz = 48000;
inline constexpr BMDAudioSampleType bmdAudioSampleType16bitInteger = 16;
inline constexpr BMDAudioOutputStreamType bmdAudioOutputStreamContinuous = 0;

// Class and interface ids of the iterator, the attributes, the keyer, the
// configuration and the output, as the driver registers them.
inline constexpr CLSID CLSID_CDeckLinkIterator = {
    0x1F2E109A, 0x8F4F, 0x49E4, {0x92, 0x03, 0x13, 0x55, 0x95, 0xCB, 0x6F, 0xA5}};

HX_IID(IDeckLinkIterator, 0x50FB36CD, 0x3063, 0x4B73, 0xBD, 0xBB, 0x95, 0x80, 0x87, 0xF2, 0xD8,
       0xBA)
HX_IID(IDeckLinkAttributes, 0xABC11843, 0xD966, 0x44CB, 0x96, 0xE2, 0xA1, 0xCB, 0x5D, 0x31, 0x35,
       0xC4)
HX_IID(IDeckLinkKeyer, 0x89AFCAF5, 0x65F8, 0x421E, 0x98, 0xF7, 0x96, 0xFE, 0x5F, 0x5B, 0xFB, 0xA3)
HX_IID(IDeckLinkConfiguration, 0xB8EAD569, 0xB764, 0x47F0, 0xA7, 0x3F, 0xAE, 0x40, 0xDF, 0x6C, 0xBF,
       0x10)
HX_IID(IDeckLinkOutput, 0xA3EF0963, 0x0862, 0x44ED, 0x92, 0xA9, 0xEE, 0x89, 0xAB, 0xF4, 0x31, 0xC7)
// Ids of the stand-in's own objects (not queried across modules).
HX_IID(IDeckLink, 0x48616C76, 0x0001, 0x4000, 0x80, 0x00, 0x44, 0x4C, 0x00, 0x00, 0x00, 0x01)
HX_IID(IDeckLinkDisplayMode, 0x48616C76, 0x0002, 0x4000, 0x80, 0x00, 0x44, 0x4C, 0x00, 0x00, 0x00,
       0x02)
HX_IID(IDeckLinkDisplayModeIterator, 0x48616C76, 0x0003, 0x4000, 0x80, 0x00, 0x44, 0x4C, 0x00, 0x00,
       0x00, 0x03)
HX_IID(IDeckLinkMutableVideoFrame, 0x48616C76, 0x0004, 0x4000, 0x80, 0x00, 0x44, 0x4C, 0x00, 0x00,
       0x00, 0x04)

struct IDeckLink : IUnknown {
    // Copies the model name, cut to size - 1 bytes; E_POINTER for a null buffer.
    virtual HRESULT GetModelName(char* name, int size) = 0;
};

// S_OK and a referenced board, or S_FALSE at the end of the list.
struct IDeckLinkIterator : IUnknown {
    virtual HRESULT Next(IDeckLink** board) = 0;
};

struct IDeckLinkAttributes : IUnknown {
    virtual HRESULT GetFlag(BMDAttributeID id, bool* value) = 0;
    virtual HRESULT GetInt(BMDAttributeID id, int64_t* value) = 0;
};

struct IDeckLinkKeyer : IUnknown {
    virtual HRESULT Enable(BOOL isExternal) = 0;
    virtual HRESULT SetLevel(uint8_t level) = 0;
    virtual HRESULT Disable() = 0;
};

struct IDeckLinkConfiguration : IUnknown {
    virtual HRESULT SetVideoOutputFormat(BMDVideoConnection connection) = 0;
    virtual HRESULT EnableFieldFlickerRemovalWhenPaused(BOOL enable) = 0;
};

struct IDeckLinkDisplayMode : IUnknown {
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
    virtual BMDFieldDominance GetFieldDominance() = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;
    virtual HRESULT GetName(char* name, int size) = 0;
};

struct IDeckLinkDisplayModeIterator : IUnknown {
    virtual HRESULT Next(IDeckLinkDisplayMode** mode) = 0;
};

struct IDeckLinkMutableVideoFrame : IUnknown {
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual BMDFrameFlags GetFlags() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
};

struct IDeckLinkOutput : IUnknown {
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT EnableVideoOutput(BMDDisplayMode mode, BMDVideoOutputFlags flags) = 0;
    virtual HRESULT DisableVideoOutput() = 0;
    virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
                                     BMDPixelFormat format, BMDFrameFlags flags,
                                     IDeckLinkMutableVideoFrame** frame) = 0;
    virtual HRESULT DisplayVideoFrameSync(IDeckLinkMutableVideoFrame* frame) = 0;
    // E_INVALIDARG for a channel count the board cannot take.
    virtual HRESULT EnableAudioOutput(BMDAudioSampleRate rate, BMDAudioSampleType type,
                                      uint32_t channels, BMDAudioOutputStreamType stream) = 0;
    virtual HRESULT DisableAudioOutput() = 0;
    // Reads sampleFrames x channels (as enabled) 16-bit samples from buffer.
    virtual HRESULT WriteAudioSamplesSync(void* buffer, uint32_t sampleFrames,
                                          uint32_t* written) = 0;
};

// The driver's iterator over the installed boards; null without a driver
// (no board description).
IDeckLinkIterator* CreateDeckLinkIteratorInstance();
