// The fixture kinds: each sets its kind code, name, level and flag, and builds
// its channels in CreateChannels. Copies and stored fixtures are plain
// CFixture objects; CreateFixtureOfKind rebuilds a kind object from a code.
#pragma once

#include <initializer_list>
#include <memory>

#include "common/model/Fixture.h"

// A fixture kind whose channels are a fixed list of names.
class CFixtureKind : public CFixture {
public:
    int CreateChannels(int64_t duration) override;
    using CFixture::CreateChannels;

protected:
    CFixtureKind(int kindCode, const char* defaultName, int defaultLevel, int flag,
                 std::initializer_list<const char*> channels);
    // Keeps only the first n channels of the list.
    void LimitChannels(int n);

private:
    const char* m_channels[8] = {};
    int m_nChannels = 0;
};

#define HX_FIXTURE_KIND(Class)                                                                     \
    class Class : public CFixtureKind {                                                            \
    public:                                                                                        \
        Class();                                                                                   \
    }

HX_FIXTURE_KIND(CFixtureDmx);
HX_FIXTURE_KIND(CFixtureDmx16);
HX_FIXTURE_KIND(CFixtureSwitch);
HX_FIXTURE_KIND(CFixtureMain);
HX_FIXTURE_KIND(CFixtureWhite);
HX_FIXTURE_KIND(CFixtureAmber);
HX_FIXTURE_KIND(CFixtureStrobe);
HX_FIXTURE_KIND(CFixtureZoom);
HX_FIXTURE_KIND(CFixturePan);
HX_FIXTURE_KIND(CFixtureTilt);
HX_FIXTURE_KIND(CFixturePan16);
HX_FIXTURE_KIND(CFixtureTilt16);
HX_FIXTURE_KIND(CFixtureMain16);
HX_FIXTURE_KIND(CFixtureUV);
HX_FIXTURE_KIND(CFixtureEfx);
HX_FIXTURE_KIND(CFixtureEfx16);
HX_FIXTURE_KIND(CFixtureRGB);
HX_FIXTURE_KIND(CFixtureRGB_Vid);
HX_FIXTURE_KIND(CFixtureRGBW);
HX_FIXTURE_KIND(CFixtureCMY);
HX_FIXTURE_KIND(CFixturePanTilt);
HX_FIXTURE_KIND(CFixturePanTilt16);
#undef HX_FIXTURE_KIND

// Handle k (1..8): kind 60 + k ("HAND_0k"), 16-bit form 70 + k ("HAND_0k_16").
template <int K>
class CFixtureHandleT : public CFixtureKind {
public:
    CFixtureHandleT();
};
template <int K>
class CFixtureHandle16T : public CFixtureKind {
public:
    CFixtureHandle16T();
};
using CFixtureHandle1 = CFixtureHandleT<1>;
using CFixtureHandle2 = CFixtureHandleT<2>;
using CFixtureHandle3 = CFixtureHandleT<3>;
using CFixtureHandle4 = CFixtureHandleT<4>;
using CFixtureHandle5 = CFixtureHandleT<5>;
using CFixtureHandle6 = CFixtureHandleT<6>;
using CFixtureHandle7 = CFixtureHandleT<7>;
using CFixtureHandle8 = CFixtureHandleT<8>;
using CFixtureHandle1_16 = CFixtureHandle16T<1>;
using CFixtureHandle2_16 = CFixtureHandle16T<2>;
using CFixtureHandle3_16 = CFixtureHandle16T<3>;
using CFixtureHandle4_16 = CFixtureHandle16T<4>;
using CFixtureHandle5_16 = CFixtureHandle16T<5>;
using CFixtureHandle6_16 = CFixtureHandle16T<6>;
using CFixtureHandle7_16 = CFixtureHandle16T<7>;
using CFixtureHandle8_16 = CFixtureHandle16T<8>;

// Macro with N channels (2..8): kind 120 + N, "MACRO 1".."MACRO N".
template <int N>
class CFixtureMacroT : public CFixtureKind {
public:
    CFixtureMacroT();
};
using CFixtureMacro2 = CFixtureMacroT<2>;
using CFixtureMacro3 = CFixtureMacroT<3>;
using CFixtureMacro4 = CFixtureMacroT<4>;
using CFixtureMacro5 = CFixtureMacroT<5>;
using CFixtureMacro6 = CFixtureMacroT<6>;
using CFixtureMacro7 = CFixtureMacroT<7>;
using CFixtureMacro8 = CFixtureMacroT<8>;

class CFixtureMacroN : public CFixtureKind {
public:
    CFixtureMacroN();
    using CFixtureKind::CreateChannels;
    int CreateChannels(int64_t duration, int count) override;
};

// A new object of the kind class for code (default data and name, no
// channels yet); null for an unknown code.
std::unique_ptr<CFixture> CreateFixtureOfKind(int kindCode);
