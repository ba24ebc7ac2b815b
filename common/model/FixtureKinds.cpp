/*
 * Builds fixture objects that differ only in kind code, default name, level, flag and channel
 * names. A constructor just records these values, and the channels themselves are made when
 * CreateChannels runs, so a caller that needs channels has to call it after construction.
 * CreateFixtureOfKind leads from a numeric code to the concrete class, and its case labels must
 * agree with the codes given to the constructors. The handle and macro families compute code and
 * names from a template parameter, while CFixtureMacroN can also make its channel names at run
 * time for a count chosen by the caller.
 */
#include "common/model/FixtureKinds.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int64_t kKindDuration = 10000;  // ms spanned by a new fixture's channels

// The handle tables are read at K - 1, so handle 3 takes entry 2, "HAND_03". Fixture objects keep
// these pointers, which is why the strings need static storage.
const char* const kHandleNames[8] = {"HAND_01", "HAND_02", "HAND_03", "HAND_04",
                                     "HAND_05", "HAND_06", "HAND_07", "HAND_08"};
const char* const kHandle16Names[8] = {"HAND_01_16", "HAND_02_16", "HAND_03_16", "HAND_04_16",
                                       "HAND_05_16", "HAND_06_16", "HAND_07_16", "HAND_08_16"};
const char* const kMacroNames[8] = {"MACRO 1", "MACRO 2", "MACRO 3", "MACRO 4",
                                    "MACRO 5", "MACRO 6", "MACRO 7", "MACRO 8"};

// Both CreateChannels forms go through here, so a change to these numbers reaches the channels of
// every kind built below.
void AddStandardChannel(CFixture& f, const char* name) {
    f.AddChannel(name, 0.0f, 100.0f, 0.0f, 0.0f, 0, 255);
}

}  // namespace

// Channel names are kept as pointers and not copied, so callers must pass strings that outlive the
// object, such as literals or the tables above. The default name, in contrast, is copied into the
// fixed-size name field.
CFixtureKind::CFixtureKind(int kindCode, const char* defaultName, int defaultLevel, int flag,
                           std::initializer_list<const char*> channels) {
    kind = kindCode;
    CopyFixedText(name, sizeof name, defaultName);
    duration = kKindDuration;
    // The level is narrowed to one byte; the kinds here pass 0, 50 or 100, which all fit.
    level = static_cast<uint8_t>(defaultLevel);
    kindFlag = static_cast<uint8_t>(flag);
    // The bound is the size of m_channels: a ninth name would be dropped without an error.
    for (const char* c : channels)
        if (m_nChannels < 8) m_channels[m_nChannels++] = c;
}

// This can only shorten the list. A negative n, or one not below the current count, changes
// nothing.
void CFixtureKind::LimitChannels(int n) {
    if (n >= 0 && n < m_nChannels) m_nChannels = n;
}

// Clearing keyGroups first lets a second call start afresh instead of adding to the earlier
// channels. The given duration replaces the constructor's default of 10000 ms, and the result is 0
// in every case.
int CFixtureKind::CreateChannels(int64_t dur) {
    keyGroups.RemoveAll();
    duration = dur;
    for (int i = 0; i < m_nChannels; ++i) AddStandardChannel(*this, m_channels[i]);
    return 0;
}

// The trailing macro arguments become the braced name list, so one macro serves kinds with one
// channel as well as CFixtureRGBW with four.
#define HX_KIND(Class, code, label, lvl, flag, ...)                                                \
    Class::Class() : CFixtureKind(code, label, lvl, flag, {__VA_ARGS__}) {}

// Channel names don't identify a kind: codes 1 and 46 both use "DMX CH", and 20 and 22 both use
// "PAN". Only the code tells them apart, so it must stay unique.
HX_KIND(CFixtureDmx, 1, "DMX Channel", 50, 1, "DMX CH")
HX_KIND(CFixtureDmx16, 2, "DMX 16Bits", 50, 1, "DMX CH16")
HX_KIND(CFixtureSwitch, 4, "DMX Switch", 50, 1, "SWITCH")
HX_KIND(CFixtureMain, 11, "Main Channel", 0, 0, "MAIN CHANNEL")
HX_KIND(CFixtureWhite, 15, "White Color", 0, 1, "COLOR W")
HX_KIND(CFixtureAmber, 16, "Amber Color", 0, 1, "AMBER")
HX_KIND(CFixtureStrobe, 17, "Strobe", 0, 0, "STROBE")
HX_KIND(CFixtureZoom, 18, "Zoom", 0, 0, "ZOOM")
HX_KIND(CFixturePan, 20, "Pan", 0, 0, "PAN")
HX_KIND(CFixtureTilt, 21, "Tilt", 0, 0, "TILT")
HX_KIND(CFixturePan16, 22, "Fine Pan", 0, 0, "PAN")
HX_KIND(CFixtureTilt16, 23, "Fine Tilt", 0, 0, "TILT")
HX_KIND(CFixtureMain16, 24, "Main Channel 16", 0, 0, "MAIN CHANNEL16")
HX_KIND(CFixtureUV, 25, "UV Color", 0, 1, "UV")
HX_KIND(CFixtureEfx, 46, "EFX Channel", 50, 1, "DMX CH")
HX_KIND(CFixtureEfx16, 47, "EFX 16Bits", 50, 1, "DMX CH16")
HX_KIND(CFixtureRGB, 101, "RGB Colors", 0, 1, "COLOR R", "COLOR G", "COLOR B")
HX_KIND(CFixtureRGB_Vid, 102, "RGB Video Colors", 0, 0, "COLOR R", "COLOR G", "COLOR B")
HX_KIND(CFixtureRGBW, 103, "RGBW Colors", 0, 1, "COLOR R", "COLOR G", "COLOR B", "COLOR W")
HX_KIND(CFixtureCMY, 104, "CMY Colors", 0, 1, "COLOR C", "COLOR M", "COLOR Y")
HX_KIND(CFixturePanTilt, 110, "Pan and Tilt", 0, 1, "PAN", "TILT")
HX_KIND(CFixturePanTilt16, 111, "Pan and Tilt 16Bits", 0, 1, "PAN", "TILT")
#undef HX_KIND

namespace {
const char* const kHandleKindNames[8] = {"Handle1", "Handle2", "Handle3", "Handle4",
                                         "Handle5", "Handle6", "Handle7", "Handle8"};
const char* const kHandle16KindNames[8] = {"Handle1 16Bit", "Handle2 16Bit", "Handle3 16Bit",
                                           "Handle4 16Bit", "Handle5 16Bit", "Handle6 16Bit",
                                           "Handle7 16Bit", "Handle8 16Bit"};
// Read at N itself, not N - 1; the first two entries just keep the index equal to the channel
// count.
const char* const kMacroKindNames[9] = {"",
                                        "",
                                        "Macro 2 Channels",
                                        "Macro 3 Channels",
                                        "Macro 4 Channels",
                                        "Macro 5 Channels",
                                        "Macro 6 Channels",
                                        "Macro 7 Channels",
                                        "Macro 8 Channels"};
}  // namespace

// K must lie in 1..8, or the table reads run out of bounds. K = 3 gives code 63, name "Handle3"
// and the single channel "HAND_03".
template <int K>
CFixtureHandleT<K>::CFixtureHandleT()
    : CFixtureKind(60 + K, kHandleKindNames[K - 1], 50, 0, {kHandleNames[K - 1]}) {}

template <int K>
CFixtureHandle16T<K>::CFixtureHandle16T()
    : CFixtureKind(70 + K, kHandle16KindNames[K - 1], 50, 0, {kHandle16Names[K - 1]}) {}

// All eight names are passed whatever N is, and the body then trims the list. For N = 3 the code
// is 123 and the channels are "MACRO 1" to "MACRO 3".
template <int N>
CFixtureMacroT<N>::CFixtureMacroT()
    : CFixtureKind(120 + N, kMacroKindNames[N], 100, 1,
                   {kMacroNames[0], kMacroNames[1], kMacroNames[2], kMacroNames[3], kMacroNames[4],
                    kMacroNames[5], kMacroNames[6], kMacroNames[7]}) {
    // For N = 8 this changes nothing, as the list already has eight names.
    LimitChannels(N);
}

// The template constructors are defined in this source file, so each parameter value used
// elsewhere needs an explicit instantiation here, or linking fails.
template class CFixtureHandleT<1>;
template class CFixtureHandleT<2>;
template class CFixtureHandleT<3>;
template class CFixtureHandleT<4>;
template class CFixtureHandleT<5>;
template class CFixtureHandleT<6>;
template class CFixtureHandleT<7>;
template class CFixtureHandleT<8>;
template class CFixtureHandle16T<1>;
template class CFixtureHandle16T<2>;
template class CFixtureHandle16T<3>;
template class CFixtureHandle16T<4>;
template class CFixtureHandle16T<5>;
template class CFixtureHandle16T<6>;
template class CFixtureHandle16T<7>;
template class CFixtureHandle16T<8>;
// N stops at 8: a value of 9 would collide with code 129 of CFixtureMacroN and read past the name
// tables.
template class CFixtureMacroT<2>;
template class CFixtureMacroT<3>;
template class CFixtureMacroT<4>;
template class CFixtureMacroT<5>;
template class CFixtureMacroT<6>;
template class CFixtureMacroT<7>;
template class CFixtureMacroT<8>;

// These two names serve the inherited one-argument CreateChannels; the overload with a count
// ignores them.
CFixtureMacroN::CFixtureMacroN()
    : CFixtureKind(129, "Macro N Channels", 100, 1, {"MACRO 1", "MACRO 2"}) {}

// Names are generated from 1 up to count and bypass the eight-entry list, so count may exceed
// eight. A count of zero or less leaves the fixture without channels.
int CFixtureMacroN::CreateChannels(int64_t dur, int count) {
    keyGroups.RemoveAll();
    duration = dur;
    for (int i = 1; i <= count; ++i) {
        char buf[100] = {};
        std::snprintf(buf, sizeof buf, "%s %d", "MACRO", i);
        AddStandardChannel(*this, buf);
    }
    return 0;
}

// The caller owns the result. A new kind needs a case here with the same number as in its
// constructor, otherwise its code can't be turned back into an object.
std::unique_ptr<CFixture> CreateFixtureOfKind(int code) {
    switch (code) {
    case 1: return std::make_unique<CFixtureDmx>();
    case 2: return std::make_unique<CFixtureDmx16>();
    case 4: return std::make_unique<CFixtureSwitch>();
    case 11: return std::make_unique<CFixtureMain>();
    case 15: return std::make_unique<CFixtureWhite>();
    case 16: return std::make_unique<CFixtureAmber>();
    case 17: return std::make_unique<CFixtureStrobe>();
    case 18: return std::make_unique<CFixtureZoom>();
    case 20: return std::make_unique<CFixturePan>();
    case 21: return std::make_unique<CFixtureTilt>();
    case 22: return std::make_unique<CFixturePan16>();
    case 23: return std::make_unique<CFixtureTilt16>();
    case 24: return std::make_unique<CFixtureMain16>();
    case 25: return std::make_unique<CFixtureUV>();
    case 46: return std::make_unique<CFixtureEfx>();
    case 47: return std::make_unique<CFixtureEfx16>();
    case 61: return std::make_unique<CFixtureHandle1>();
    case 62: return std::make_unique<CFixtureHandle2>();
    case 63: return std::make_unique<CFixtureHandle3>();
    case 64: return std::make_unique<CFixtureHandle4>();
    case 65: return std::make_unique<CFixtureHandle5>();
    case 66: return std::make_unique<CFixtureHandle6>();
    case 67: return std::make_unique<CFixtureHandle7>();
    case 68: return std::make_unique<CFixtureHandle8>();
    case 71: return std::make_unique<CFixtureHandle1_16>();
    case 72: return std::make_unique<CFixtureHandle2_16>();
    case 73: return std::make_unique<CFixtureHandle3_16>();
    case 74: return std::make_unique<CFixtureHandle4_16>();
    case 75: return std::make_unique<CFixtureHandle5_16>();
    case 76: return std::make_unique<CFixtureHandle6_16>();
    case 77: return std::make_unique<CFixtureHandle7_16>();
    case 78: return std::make_unique<CFixtureHandle8_16>();
    case 101: return std::make_unique<CFixtureRGB>();
    case 102: return std::make_unique<CFixtureRGB_Vid>();
    case 103: return std::make_unique<CFixtureRGBW>();
    case 104: return std::make_unique<CFixtureCMY>();
    case 110: return std::make_unique<CFixturePanTilt>();
    case 111: return std::make_unique<CFixturePanTilt16>();
    case 122: return std::make_unique<CFixtureMacro2>();
    case 123: return std::make_unique<CFixtureMacro3>();
    case 124: return std::make_unique<CFixtureMacro4>();
    case 125: return std::make_unique<CFixtureMacro5>();
    case 126: return std::make_unique<CFixtureMacro6>();
    case 127: return std::make_unique<CFixtureMacro7>();
    case 128: return std::make_unique<CFixtureMacro8>();
    case 129: return std::make_unique<CFixtureMacroN>();
    // Codes in the gaps between families, such as 60, 69 or 121, end here too, so callers have to
    // test the pointer.
    default: return nullptr;
    }
}
