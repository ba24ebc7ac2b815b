// Key groups (one controllable channel with its envelope), DMX fixtures,
// video effects and their lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/core/LockedList.h"
#include "common/model/LevelPoints.h"

class CMemFileStream;

#pragma pack(push, 1)
struct CKeyGroupData {
    char name[30];  // channel name: "MAIN CHANNEL", "COLOR R", "PAN", ...
    int32_t reserved30;
    uint8_t reserved34;
    uint8_t reserved35;
    int32_t reserved36;
    float minPercent;  // lower end of the level scale
    float maxPercent;  // upper end; <= 0 reads as 100 in the renders
    int32_t levelCount;  // level points that follow in a stream
    uint8_t reserved52[5];
    int32_t reserved57;
    float startValue;  // start anchor level when the channel is created
    float endValue;  // end anchor level when the channel is created
    uint8_t startEndOnly;
    uint8_t reserved70;
    int32_t channelOffset;  // 1-based DMX channel from the clip's base channel
    int32_t dmxMin;  // DMX value at minPercent
    int32_t dmxMax;  // DMX value at maxPercent; <= 0 reads as 255
    uint8_t reserved83;
    char subName[16];
    int32_t reserved100;
    int32_t fineChannelOffset;  // 1-based low-byte channel of a 16-bit channel; 0: 8-bit
    int8_t fineShift;  // right shift of the low byte (clamped to 0..7)
    uint8_t disabled;
    int16_t reserved110;
    uint8_t reserved112;
    uint8_t reserved113;

    void SetDefaults();
};

struct CFixtureData {
    int32_t kind;  // fixture kind code
    char name[40];
    int64_t duration;  // ms spanned by new channels
    int32_t keyGroupCount;  // key groups that follow in a stream
    int32_t reserved56[5];
    uint8_t reserved76[16];
    uint8_t reserved92;
    uint8_t disabled;
    uint8_t level;  // default level of the kind: 50, 0 or 100
    uint8_t kindFlag;
    uint8_t reserved96;
    uint8_t forceTabName;  // "Force Tab Name"
    uint8_t tailPresent;  // the 760-byte tail follows in a stream
    uint8_t reserved99;  // written as 0
    uint8_t reserved100;
    uint8_t effectShape;  // wave 0..9
    uint8_t effectFreeRun;  // run on the wall clock
    uint8_t effectSpread;  // phase spreading 0..3
    char profileName[40];
    int32_t effectPhase;  // thousandths of a period
    int32_t effectSizeReduction;  // thousandths
    float effectBpm;  // clamped to 1..250 on every copy and read
    uint8_t effectMoveKind;  // 20..23, 46, 47: movement mode
    uint8_t effectOn;
    uint8_t addToUniverse;  // add to the universe (capped at 255) instead of replacing
    uint8_t reserved159[41];

    void SetDefaults();
};

struct CEffectData {
    int32_t kind;
    char name[40];
    int64_t duration;  // effect length; end anchor time of new channels
    int32_t keyGroupCount;
    int32_t reserved56[5];
    uint8_t reserved76[17];
    uint8_t reserved93;  // cleared by Reset
    uint8_t level;  // 50 by default and after Reset
    uint8_t bypass;
    uint8_t reserved96[8];
    uint8_t tailPresent;
    uint8_t reserved105;  // written as 0

    void SetDefaults();
};
#pragma pack(pop)

static_assert(sizeof(CKeyGroupData) == 114);
static_assert(offsetof(CKeyGroupData, minPercent) == 40);
static_assert(offsetof(CKeyGroupData, maxPercent) == 44);
static_assert(offsetof(CKeyGroupData, levelCount) == 48);
static_assert(offsetof(CKeyGroupData, startValue) == 61);
static_assert(offsetof(CKeyGroupData, endValue) == 65);
static_assert(offsetof(CKeyGroupData, startEndOnly) == 69);
static_assert(offsetof(CKeyGroupData, channelOffset) == 71);
static_assert(offsetof(CKeyGroupData, dmxMin) == 75);
static_assert(offsetof(CKeyGroupData, dmxMax) == 79);
static_assert(offsetof(CKeyGroupData, subName) == 84);
static_assert(offsetof(CKeyGroupData, fineChannelOffset) == 104);
static_assert(offsetof(CKeyGroupData, fineShift) == 108);
static_assert(offsetof(CKeyGroupData, disabled) == 109);
static_assert(sizeof(CFixtureData) == 200);
static_assert(offsetof(CFixtureData, name) == 4);
static_assert(offsetof(CFixtureData, duration) == 44);
static_assert(offsetof(CFixtureData, keyGroupCount) == 52);
static_assert(offsetof(CFixtureData, disabled) == 93);
static_assert(offsetof(CFixtureData, level) == 94);
static_assert(offsetof(CFixtureData, kindFlag) == 95);
static_assert(offsetof(CFixtureData, forceTabName) == 97);
static_assert(offsetof(CFixtureData, tailPresent) == 98);
static_assert(offsetof(CFixtureData, effectShape) == 101);
static_assert(offsetof(CFixtureData, effectFreeRun) == 102);
static_assert(offsetof(CFixtureData, effectSpread) == 103);
static_assert(offsetof(CFixtureData, profileName) == 104);
static_assert(offsetof(CFixtureData, effectPhase) == 144);
static_assert(offsetof(CFixtureData, effectSizeReduction) == 148);
static_assert(offsetof(CFixtureData, effectBpm) == 152);
static_assert(offsetof(CFixtureData, effectMoveKind) == 156);
static_assert(offsetof(CFixtureData, effectOn) == 157);
static_assert(offsetof(CFixtureData, addToUniverse) == 158);
static_assert(sizeof(CEffectData) == 106);
static_assert(offsetof(CEffectData, duration) == 44);
static_assert(offsetof(CEffectData, keyGroupCount) == 52);
static_assert(offsetof(CEffectData, level) == 94);
static_assert(offsetof(CEffectData, bypass) == 95);
static_assert(offsetof(CEffectData, tailPresent) == 104);

inline constexpr int kTailSize = 760;

float ClampEffectBpm(float bpm);

class CKeyGroup : public CKeyGroupData {
public:
    CKeyGroup() { SetDefaults(); }
    ~CKeyGroup();
    CKeyGroup(const CKeyGroup&) = delete;
    CKeyGroup& operator=(const CKeyGroup&) = delete;

    CKeyGroup& CopyFrom(const CKeyGroup& src);
    void SetStartEndLevels(float startLevel, float endLevel, int enable);
    void ScaleStartEndLevels(float factor, float offset);
    int SameSettings(const CKeyGroup* other) const;
    // The name up to its terminator, never past the field.
    std::string_view Name() const;

    int Write(CMemFileStream* stream);
    int Read(CMemFileStream* stream);

    uint8_t stateFlag = 0;  // run-time only; copied, never stored
    CLockObj lock;
    CLevelPointList levels;

private:
    void ReplaceWithAnchors(float startLevel, float endLevel);
};

struct CKeyGroupTraits : CLockedListTraits<CKeyGroup> {
    static CKeyGroup* Clone(const CKeyGroup& item) {
        auto* k = new CKeyGroup();
        k->CopyFrom(item);
        return k;
    }
};

class CKeyGroupList : public CLockedList<CKeyGroup, CKeyGroupTraits> {
public:
    int WriteItems(CMemFileStream* stream) const;
    int ReadItems(CMemFileStream* stream, int64_t count);
    // The key-group copy of a fixture, effect or sub-firework: under this
    // list's lock A and the source's lock B, deep copies of src's groups
    // (null entries skipped) replace the content; counts once.
    void CopyGroupsFrom(const CKeyGroupList& src);
};

class CFixture : public CFixtureData {
public:
    CFixture();
    virtual ~CFixture();
    CFixture(const CFixture&) = delete;
    CFixture& operator=(const CFixture&) = delete;

    // Rebuild the channel list of a new fixture; the base does nothing.
    virtual int CreateChannels(int64_t duration);
    virtual int CreateChannels(int64_t duration, int count);
    virtual int ReservedSlot3();

    CFixture& CopyFrom(const CFixture& src);
    // Appends a channel with anchors at 0 and at the fixture's duration; the
    // new number of channels, -1 for a null name.
    int AddChannel(const char* name, float minPercent, float maxPercent, float startValue,
                   float endValue, int dmxMin, int dmxMax);

    int Write(CMemFileStream* stream);
    int Read(CMemFileStream* stream);

    uint8_t stateFlag = 0;
    CLockObj lock;
    CKeyGroupList keyGroups;
    uint8_t tail[kTailSize] = {};
};

// Fixtures of a DMX clip. One lock serves the owner and the list's own
// operations alike, so an owner holding it walks RawArray() directly and must
// not call the list's operations meanwhile.
class CFixtureList {
public:
    CFixtureList() = default;
    ~CFixtureList();
    CFixtureList(const CFixtureList&) = delete;
    CFixtureList& operator=(const CFixtureList&) = delete;

    CFixture* GetAt(int index);
    int Add(CFixture* fixture);
    bool RemoveAt(int index);
    void RemoveAll();
    int GetSize() const;
    // Deep copies as plain CFixture objects (not the source's kind classes).
    CFixtureList& CopyFrom(const CFixtureList& src);
    int GetModCount() const { return m_nModCount; }

    int WriteItems(CMemFileStream* stream);
    int ReadItems(CMemFileStream* stream, int64_t count);

    std::vector<CFixture*>& RawArray() { return m_Array; }
    const std::vector<CFixture*>& RawArray() const { return m_Array; }

    mutable CLockObj m_Lock;

private:
    std::vector<CFixture*> m_Array;
    int32_t m_nModCount = 0;
};

class CEffect : public CEffectData {
public:
    CEffect();
    virtual ~CEffect();
    CEffect(const CEffect&) = delete;
    CEffect& operator=(const CEffect&) = delete;

    virtual int CreateChannels(int64_t duration);
    virtual void Reset();

    CEffect& CopyFrom(const CEffect& src);
    int AddChannel(const char* name, float minPercent, float maxPercent, float startValue,
                   float endValue);

    int Write(CMemFileStream* stream);
    int Read(CMemFileStream* stream);

    // The tail: a 260-character media path and 500 further bytes.
    char* EffectFile() { return reinterpret_cast<char*>(tail); }

    uint8_t stateFlag = 0;
    CLockObj lock;
    CKeyGroupList keyGroups;
    uint8_t tail[kTailSize] = {};
};

class CEffectDissolve : public CEffect {
public:
    int CreateChannels(int64_t duration) override;
};

struct CEffectTraits : CLockedListTraits<CEffect> {
    static CEffect* Clone(const CEffect& item) {
        auto* e = new CEffect();
        e->CopyFrom(item);
        return e;
    }
};

class CEffectList : public CLockedList<CEffect, CEffectTraits> {
public:
    // Without the flag: RemoveAll. With it, effects of kinds 12 and 13 stay.
    void RemoveEffects(bool keepKinds12And13);
    int WriteItems(CMemFileStream* stream) const;
    int ReadItems(CMemFileStream* stream, int64_t count);
};

// Channel-name tests (the channels are recognised by name everywhere).
int IsLevelScaledChannelName(const char* name);
int IsColorChannelName(const char* name);
int IsZoomChannelName(const CKeyGroup* group);
int IsAmberChannelName(const CKeyGroup* group);
int IsWhiteChannelName(const CKeyGroup* group);
int IsMainChannelName(const char* name);
int IsPanTiltChannelName(const char* name);

// Copies text into a fixed field, zero-padding the rest.
void CopyFixedText(char* field, size_t fieldSize, const char* text);
