/*
 * Builds, copies, edits and streams DMX fixtures and video effects, which own key groups, which in
 * turn own level points. Writing goes from the outside in: an object writes its packed record, a
 * fixture or effect adds its 760-byte tail, and the children follow, their number given by a count
 * in the record. Reading takes the same path into a local record, which replaces the live fields
 * after the children have been read. Copying fixtures and key groups reuses objects the target
 * already holds. The tests at the end sort channels by name.
 */
#include "common/model/Fixture.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include "common/core/MemFileStream.h"
#include "common/model/ListStreamIo.h"
#include "common/model/RecordStream.h"

using hx::model::ReadListItems;
using hx::model::ReadRaw;
using hx::model::ReadSizedRecord;
using hx::model::WriteListItems;
using hx::model::WriteRaw;
using hx::model::WriteSizedRecord;

namespace {

std::string_view FieldText(const char* field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// name must be zero-terminated, which a key group's 30-byte name field is not when the text fills
// it; Name() covers that case. A null name matches nothing.
bool Contains(const char* name, const char* what) {
    return name && std::strstr(name, what) != nullptr;
}

bool Is(const char* name, const char* what) {
    return name && std::strcmp(name, what) == 0;
}

// A new channel of a fixture or effect: the level scale and start/end levels,
// with its start anchor at 0 and its end anchor at duration.
CKeyGroup* NewAnchoredChannel(const char* channelName, float minP, float maxP, float startV,
                              float endV, int64_t duration) {
    // The start and end levels go to two places: the points, and the channel's own fields, from
    // which ScaleStartEndLevels later works.
    auto* k = new CKeyGroup();
    CopyFixedText(k->name, sizeof k->name, channelName);
    k->minPercent = minP;
    k->maxPercent = maxP;
    k->startValue = startV;
    k->endValue = endV;
    auto* s = new CLevelPoint();
    s->level = startV;
    s->anchorKind = kAnchorStart;
    auto* e = new CLevelPoint();
    e->time = duration;
    e->level = endV;
    e->anchorKind = kAnchorEnd;
    k->levels.Add(s);
    k->levels.Add(e);
    return k;
}

// Fixtures and effects store the same way: the sized record (d, prepared by
// the caller), the 760-byte tail, then the key groups.
template <class Data>
int WriteTailedRecord(CMemFileStream* stream, const Data& d, const uint8_t* tail,
                      const CKeyGroupList& groups) {
    if (WriteSizedRecord(stream, &d, sizeof d) != 0) return -1;
    if (WriteRaw(stream, tail, kTailSize) != 0) return -1;
    return groups.WriteItems(stream);
}

// Reads what WriteTailedRecord wrote into d (holding the defaults), t and
// groups; the tail only when the record says one follows.
template <class Data>
int ReadTailedRecord(CMemFileStream* stream, Data& d, uint8_t* t, CKeyGroupList& groups) {
    // The callers pass d with defaults and t zeroed, so what the stream does not supply keeps
    // those values. groups is the caller's live list, not a scratch copy.
    if (ReadSizedRecord(stream, &d, sizeof d) != 0) return -1;
    if (d.tailPresent && ReadRaw(stream, t, kTailSize) != 0) return -1;
    return groups.ReadItems(stream, d.keyGroupCount);
}

}  // namespace

// A text as long as the field leaves no terminator: 30 characters fill a 30-byte name completely,
// so these fields are read with a length limit, as in FieldText. A null text gives an empty field.
// text must not point into field, which is cleared first.
void CopyFixedText(char* field, size_t fieldSize, const char* text) {
    std::memset(field, 0, fieldSize);
    if (text) std::strncpy(field, text, fieldSize);
}

float ClampEffectBpm(float bpm) {
    // NaN needs its own test, since it compares false with both limits and would pass through. 0
    // becomes 1, 300 becomes 250 and 120 stays.
    if (std::isnan(bpm) || bpm < 1.0f) return 1.0f;
    if (bpm > 250.0f) return 250.0f;
    return bpm;
}

// sizeof(*this) is the size of this packed struct even when a derived object calls it, so the
// derived object's lock and lists are left alone. The struct must hold only members that can be
// zeroed and copied as bytes, because CopyFrom, Read and Write treat it that way.
void CKeyGroupData::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    channelOffset = 1;
    dmxMax = 255;
}

void CFixtureData::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    tailPresent = 1;
    effectBpm = 60.0f;
}

void CEffectData::SetDefaults() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    level = 50;
    tailPresent = 1;
}

// ---------------------------------------------------------------- key group

CKeyGroup::~CKeyGroup() {
    levels.RemoveAll();
    lock.Close();
}

std::string_view CKeyGroup::Name() const {
    return FieldText(name, sizeof name);
}

CKeyGroup& CKeyGroup::CopyFrom(const CKeyGroup& src) {
    if (&src == this) return *this;
    std::memcpy(static_cast<CKeyGroupData*>(this), static_cast<const CKeyGroupData*>(&src),
                sizeof(CKeyGroupData));
    stateFlag = src.stateFlag;
    // Both level locks are held during the copy, the target's taken first. The group's own lock
    // object is not part of the copy.
    levels.m_LockA.Lock(0);
    src.levels.m_LockA.Lock(0);
    levels.CopyFrom(src.levels);
    src.levels.m_LockA.Unlock();
    levels.m_LockA.Unlock();
    return *this;
}

void CKeyGroup::ReplaceWithAnchors(float startLevel, float endLevel) {
    // Held from the emptying to the second Add, so that other holders of lock A do not meet the
    // list empty or with one anchor. Points between the old anchors are lost.
    CLockGuard g(levels.m_LockA, 0);
    levels.RemoveAll();
    auto* s = new CLevelPoint();
    s->level = startLevel;
    s->anchorKind = kAnchorStart;
    auto* e = new CLevelPoint();
    e->level = endLevel;
    e->anchorKind = kAnchorEnd;
    levels.Add(s);
    levels.Add(e);
}

// Switching on replaces the envelope by two anchors; switching off clears the flag and leaves the
// present points in place.
void CKeyGroup::SetStartEndLevels(float startLevel, float endLevel, int enable) {
    startEndOnly = static_cast<uint8_t>(enable);
    if (enable) ReplaceWithAnchors(startLevel, endLevel);
}

// Works from the stored startValue and endValue, not from the current points, so repeated calls do
// not build on each other. Values of 20 and 80 with factor 0.5 and offset 10 give anchors at 20
// and 50.
void CKeyGroup::ScaleStartEndLevels(float factor, float offset) {
    ReplaceWithAnchors(factor * startValue + offset, factor * endValue + offset);
}

// The DMX range, the channel offsets and the level points are not compared, so groups that differ
// in those still count as the same.
int CKeyGroup::SameSettings(const CKeyGroup* other) const {
    if (!other) return 0;
    const float a0 = minPercent, a1 = maxPercent, b0 = other->minPercent, b1 = other->maxPercent;
    return Name() == other->Name() && a0 == b0 && a1 == b1 &&
            FieldText(subName, sizeof subName) == FieldText(other->subName, sizeof other->subName)
        ? 1
        : 0;
}

int CKeyGroup::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    // Refreshed before the record goes out, because Read takes from it the number of points that
    // follow.
    levelCount = levels.GetSize();
    if (WriteSizedRecord(stream, static_cast<CKeyGroupData*>(this), sizeof(CKeyGroupData)) != 0)
        return -1;
    return levels.WriteItems(stream);
}

int CKeyGroup::Read(CMemFileStream* stream) {
    if (!stream) return -1;
    CKeyGroupData d;
    d.SetDefaults();
    if (ReadSizedRecord(stream, &d, sizeof d) != 0) return -1;
    if (levels.ReadItems(stream, d.levelCount) != 0) return -1;
    // The fields are taken over last, so a failed read leaves them as they were.
    std::memcpy(static_cast<CKeyGroupData*>(this), &d, sizeof d);
    return 0;
}

int CKeyGroupList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array);
}

int CKeyGroupList::ReadItems(CMemFileStream* stream, int64_t count) {
    RemoveAll();
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount);
}

// The groups this list already holds take the copies in turn (CopyFrom sets
// everything a key group holds); the emptying counts as RemoveAll did.
void CKeyGroupList::CopyGroupsFrom(const CKeyGroupList& src) {
    // src must be another list, since this one is emptied before src is walked; both CopyFrom
    // callers return early on a self-copy.
    m_LockA.Lock(0);
    std::vector<CKeyGroup*> spare;
    {
        CLockGuard g(m_LockB, 0);
        spare.swap(m_Array);
        IncrementModCount();
    }
    size_t next = 0;
    src.m_LockB.Lock(0);
    {
        CLockGuard g(m_LockB, 0);
        m_Array.reserve(src.m_Array.size());
        for (const CKeyGroup* k : src.m_Array) {
            if (!k) continue;
            // Takes the next non-null spare and clears its slot. Holding 5 groups and copying 3
            // reuses 3 and leaves 2 to destroy; holding 2 and copying 3 reuses both and clones
            // one.
            CKeyGroup* c = nullptr;
            while (!c && next < spare.size()) c = std::exchange(spare[next++], nullptr);
            if (c)
                c->CopyFrom(*k);
            else
                c = CKeyGroupTraits::Clone(*k);
            m_Array.push_back(c);
        }
    }
    IncrementModCount();
    src.m_LockB.Unlock();
    m_LockA.Unlock();
    for (; next < spare.size(); ++next)
        if (spare[next]) CKeyGroupTraits::Destroy(spare[next]);
}

// ---------------------------------------------------------------- fixture

CFixture::CFixture() {
    SetDefaults();
}

CFixture::~CFixture() {
    keyGroups.RemoveAll();
    lock.Close();
}

int CFixture::CreateChannels(int64_t) {
    return 0;
}

int CFixture::CreateChannels(int64_t, int) {
    return 0;
}

int CFixture::ReservedSlot3() {
    return 0;
}

CFixture& CFixture::CopyFrom(const CFixture& src) {
    if (&src == this) return *this;
    std::memcpy(static_cast<CFixtureData*>(this), static_cast<const CFixtureData*>(&src),
                sizeof(CFixtureData));
    effectBpm = ClampEffectBpm(effectBpm);
    std::memcpy(tail, src.tail, sizeof tail);
    stateFlag = src.stateFlag;
    keyGroups.CopyGroupsFrom(src.keyGroups);
    return *this;
}

int CFixture::AddChannel(const char* channelName, float minP, float maxP, float startV, float endV,
                         int dMin, int dMax) {
    if (!channelName) return -1;
    // The end anchor gets the duration as it is now, so duration has to be set before channels are
    // added.
    CKeyGroup* k = NewAnchoredChannel(channelName, minP, maxP, startV, endV, duration);
    k->dmxMin = dMin;
    k->dmxMax = dMax;
    keyGroups.Add(k);
    return keyGroups.GetSize();
}

int CFixture::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    keyGroupCount = keyGroups.GetSize();
    // The forced values go into a copy, so they reach the stream without altering the fixture;
    // keyGroupCount is refreshed in the fixture itself.
    CFixtureData d;
    std::memcpy(&d, static_cast<CFixtureData*>(this), sizeof d);
    d.tailPresent = 1;
    d.reserved99 = 0;
    return WriteTailedRecord(stream, d, tail, keyGroups);
}

int CFixture::Read(CMemFileStream* stream) {
    if (!stream) return -1;
    CFixtureData d;
    d.SetDefaults();
    // Zeroed, so that a record with tailPresent at 0 clears the tail instead of keeping the old
    // one.
    uint8_t t[kTailSize] = {};
    if (ReadTailedRecord(stream, d, t, keyGroups) != 0) return -1;
    d.effectBpm = ClampEffectBpm(d.effectBpm);
    std::memcpy(static_cast<CFixtureData*>(this), &d, sizeof d);
    std::memcpy(tail, t, sizeof tail);
    return 0;
}

// ---------------------------------------------------------------- fixture list

CFixtureList::~CFixtureList() {
    RemoveAll();
    m_Lock.Close();
}

CFixture* CFixtureList::GetAt(int index) {
    CLockGuard g(m_Lock, 0);
    if (index < 0 || static_cast<size_t>(index) >= m_Array.size()) return nullptr;
    return m_Array[static_cast<size_t>(index)];
}

// The list takes ownership: removal and the destructor delete what was added.
int CFixtureList::Add(CFixture* fixture) {
    CLockGuard g(m_Lock, 0);
    m_Array.push_back(fixture);
    ++m_nModCount;
    return 0;
}

bool CFixtureList::RemoveAt(int index) {
    CFixture* victim = nullptr;
    {
        CLockGuard g(m_Lock, 0);
        if (index < 0 || static_cast<size_t>(index) >= m_Array.size()) return false;
        victim = m_Array[static_cast<size_t>(index)];
        m_Array.erase(m_Array.begin() + index);
    }
    // Deleted after the lock is released, so freeing its key groups does not hold up other users
    // of the list.
    delete victim;
    return true;
}

void CFixtureList::RemoveAll() {
    std::vector<CFixture*> old;
    m_Lock.Lock(0);
    old.swap(m_Array);
    m_Lock.Unlock();
    for (CFixture* f : old) delete f;
    ++m_nModCount;
}

int CFixtureList::GetSize() const {
    CLockGuard g(m_Lock, 0);
    return static_cast<int>(m_Array.size());
}

// The fixtures this list already holds take the copies in turn (CopyFrom
// sets everything a plain fixture holds), so refreshing a copy allocates
// next to nothing; a kind class is not reused, the copies being plain.
CFixtureList& CFixtureList::CopyFrom(const CFixtureList& src) {
    if (&src == this) return *this;
    std::vector<CFixture*> spare;
    m_Lock.Lock(0);
    spare.swap(m_Array);
    m_Lock.Unlock();
    size_t next = 0;
    {
        // This is the list's own lock; src's is not taken, so the caller must keep src unchanged
        // during the copy.
        CLockGuard g(m_Lock, 0);
        m_Array.reserve(src.m_Array.size());
        for (const CFixture* f : src.m_Array) {
            if (!f) continue;
            CFixture* c = nullptr;
            while (!c && next < spare.size()) {
                CFixture* s = std::exchange(spare[next++], nullptr);
                // CFixture has virtual functions, so typeid yields the object's real class; a
                // dynamic_cast would accept derived kinds as well.
                if (s && typeid(*s) == typeid(CFixture))
                    c = s;
                else
                    delete s;
            }
            if (!c) c = new CFixture();
            c->CopyFrom(*f);
            m_Array.push_back(c);
        }
    }
    for (; next < spare.size(); ++next) delete spare[next];
    m_nModCount += 2;  // the emptying and the copy, as they always counted
    return *this;
}

int CFixtureList::WriteItems(CMemFileStream* stream) {
    return WriteListItems(stream, m_Lock, m_Array);
}

int CFixtureList::ReadItems(CMemFileStream* stream, int64_t count) {
    RemoveAll();
    return ReadListItems(stream, count, m_Lock, m_Array, m_nModCount);
}

// ---------------------------------------------------------------- effect

CEffect::CEffect() {
    SetDefaults();
}

CEffect::~CEffect() {
    keyGroups.RemoveAll();
    lock.Close();
}

int CEffect::CreateChannels(int64_t) {
    return 0;
}

// Restores just these two fields; duration, tail and channels keep their values.
void CEffect::Reset() {
    reserved93 = 0;
    level = 50;
}

CEffect& CEffect::CopyFrom(const CEffect& src) {
    if (&src == this) return *this;
    std::memcpy(static_cast<CEffectData*>(this), static_cast<const CEffectData*>(&src),
                sizeof(CEffectData));
    std::memcpy(tail, src.tail, sizeof tail);
    stateFlag = src.stateFlag;
    keyGroups.CopyGroupsFrom(src.keyGroups);
    return *this;
}

int CEffect::AddChannel(const char* channelName, float minP, float maxP, float startV, float endV) {
    if (!channelName) return -1;
    // The DMX range is not a parameter here, so the channel keeps the default of 0 to 255.
    keyGroups.Add(NewAnchoredChannel(channelName, minP, maxP, startV, endV, duration));
    return keyGroups.GetSize();
}

int CEffect::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    keyGroupCount = keyGroups.GetSize();
    CEffectData d;
    std::memcpy(&d, static_cast<CEffectData*>(this), sizeof d);
    d.tailPresent = 1;
    d.reserved105 = 0;
    return WriteTailedRecord(stream, d, tail, keyGroups);
}

int CEffect::Read(CMemFileStream* stream) {
    if (!stream) return -1;
    CEffectData d;
    d.SetDefaults();
    uint8_t t[kTailSize] = {};
    if (ReadTailedRecord(stream, d, t, keyGroups) != 0) return -1;
    std::memcpy(static_cast<CEffectData*>(this), &d, sizeof d);
    std::memcpy(tail, t, sizeof tail);
    return 0;
}

int CEffectDissolve::CreateChannels(int64_t dur) {
    // Old channels go first, so a repeated call still leaves one. duration is set before
    // AddChannel, which reads it for the end anchor: a dur of 2000 gives level 0 at time 0 and
    // level 100 at time 2000.
    keyGroups.RemoveAll();
    duration = dur;
    AddChannel("DISSOLVE", 0.0f, 100.0f, 0.0f, 100.0f);
    return 0;
}

void CEffectList::RemoveEffects(bool keepKinds12And13) {
    if (!keepKinds12And13) {
        RemoveAll();
        return;
    }
    // Removed effects are collected under the lock and deleted after it. Kept ones stay the same
    // objects in the same order, so pointers to them remain valid; null entries are dropped.
    std::vector<CEffect*> removed;
    {
        CLockGuard g(m_LockB, 0);
        std::vector<CEffect*> kept;
        for (CEffect* e : m_Array) {
            if (e && (e->kind == 12 || e->kind == 13))
                kept.push_back(e);
            else if (e)
                removed.push_back(e);
        }
        m_Array.swap(kept);
    }
    for (CEffect* e : removed) delete e;
    ++m_nModCount;
}

int CEffectList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array);
}

int CEffectList::ReadItems(CMemFileStream* stream, int64_t count) {
    RemoveEffects(false);
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount);
}

// ---------------------------------------------------------------- names

int IsLevelScaledChannelName(const char* name) {
    // Matched anywhere in the name, so PAN 2 and STROBE FAST both give 0. A null name contains
    // none of these and gives 1.
    static const char* const kUnscaled[] = {"TILT", "PAN",    "MACRO",    "STROBE",
                                            "ZOOM", "DMX CH", "DMX CH16", "ROTATION"};
    for (const char* w : kUnscaled)
        if (Contains(name, w)) return 0;
    return 1;
}

int IsColorChannelName(const char* name) {
    // Whole names only: COLOR R 2 gives 0. COLOR W is not in this set and has its own test.
    return Is(name, "COLOR R") || Is(name, "COLOR G") || Is(name, "COLOR B") ||
            Is(name, "COLOR C") || Is(name, "COLOR M") || Is(name, "COLOR Y")
        ? 1
        : 0;
}

int IsZoomChannelName(const CKeyGroup* group) {
    // Name() stops at the end of the field, so a name without a terminator compares correctly. A
    // null group gives 0.
    return group && group->Name() == "ZOOM" ? 1 : 0;
}

int IsAmberChannelName(const CKeyGroup* group) {
    return group && group->Name() == "AMBER" ? 1 : 0;
}

int IsWhiteChannelName(const CKeyGroup* group) {
    return group && group->Name() == "COLOR W" ? 1 : 0;
}

int IsMainChannelName(const char* name) {
    // A substring test, so MAIN CHANNEL 2 counts as well.
    return Contains(name, "MAIN CHANNEL") ? 1 : 0;
}

int IsPanTiltChannelName(const char* name) {
    // Whole names only, unlike IsLevelScaledChannelName: PAN 2 is unscaled there but gives 0 here.
    return Is(name, "TILT") || Is(name, "PAN") ? 1 : 0;
}
