// Firework cue records: the 704-byte cue with a tree of child cues, and the
// 208-byte sub-cue with its channels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/LockedList.h"
#include "common/model/Fixture.h"

class CMemFileStream;

#pragma pack(push, 1)
struct CFireworkData {
    uint8_t reserved0[96];
    int32_t childCount;  // child cues that follow in a stream
    uint8_t reserved100[604];
};

// Laid out with natural alignment in the stored form: explicit padding here.
struct CSubFireworkData {
    int32_t reserved0;
    char name[50];
    uint8_t pad54[2];
    int64_t reserved56;
    int32_t keyGroupCount;  // key groups that follow in a stream
    int32_t reserved68[5];
    uint8_t reserved88[17];
    uint8_t reserved105[5];
    uint8_t reserved110[40];
    uint8_t reserved150[56];
    uint8_t pad206[2];
};
#pragma pack(pop)

static_assert(sizeof(CFireworkData) == 704);
static_assert(offsetof(CFireworkData, childCount) == 96);
static_assert(sizeof(CSubFireworkData) == 208);
static_assert(offsetof(CSubFireworkData, name) == 4);
static_assert(offsetof(CSubFireworkData, reserved56) == 56);
static_assert(offsetof(CSubFireworkData, keyGroupCount) == 64);
static_assert(offsetof(CSubFireworkData, reserved68) == 68);
static_assert(offsetof(CSubFireworkData, reserved88) == 88);
static_assert(offsetof(CSubFireworkData, reserved105) == 105);
static_assert(offsetof(CSubFireworkData, reserved110) == 110);
static_assert(offsetof(CSubFireworkData, reserved150) == 150);

// A stored firework tree deeper than this is refused as corrupt.
inline constexpr int kMaxFireworkDepth = 64;

class CFireworkList;

class CFirework {
public:
    CFirework();
    ~CFirework();
    CFirework(const CFirework&) = delete;
    CFirework& operator=(const CFirework&) = delete;

    CFirework& CopyFrom(const CFirework& src);
    // Heap the constructor allocates besides the object (the child list).
    static const int64_t kOwnedHeapBytes;
    int Write(CMemFileStream* stream);
    // depth counts the cues above this one; deeper than kMaxFireworkDepth is
    // refused. The block is replaced only after the whole subtree was read.
    int Read(CMemFileStream* stream, int depth = 0);

    CFireworkData data{};
    int32_t stateValue = 0;  // run-time only
    CLockObj lock;
    CFireworkList* children;  // owned
};

struct CFireworkTraits : CLockedListTraits<CFirework> {
    static CFirework* Clone(const CFirework& item) {
        auto* f = new CFirework();
        f->CopyFrom(item);
        return f;
    }
};

class CFireworkList : public CLockedList<CFirework, CFireworkTraits> {
public:
    int WriteItems(CMemFileStream* stream) const;
    int ReadItems(CMemFileStream* stream, int64_t count, int depth = 0);
};

class CSubFirework : public CSubFireworkData {
public:
    CSubFirework();
    virtual ~CSubFirework();
    CSubFirework(const CSubFirework&) = delete;
    CSubFirework& operator=(const CSubFirework&) = delete;

    virtual int ReservedSlot1() { return 0; }
    virtual int ReservedSlot2() { return 0; }

    CSubFirework& CopyFrom(const CSubFirework& src);
    int Write(CMemFileStream* stream);
    int Read(CMemFileStream* stream);

    uint8_t stateFlag = 0;
    CLockObj lock;
    CKeyGroupList keyGroups;
};

struct CSubFireworkTraits : CLockedListTraits<CSubFirework> {
    static CSubFirework* Clone(const CSubFirework& item) {
        auto* s = new CSubFirework();
        s->CopyFrom(item);
        return s;
    }
};

class CSubFireworkList : public CLockedList<CSubFirework, CSubFireworkTraits> {
public:
    int WriteItems(CMemFileStream* stream) const;
    int ReadItems(CMemFileStream* stream, int64_t count);

    int32_t reserved = 0;  // kept beside the counter
};
