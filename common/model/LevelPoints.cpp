/*
 * Holds a level curve over time as an array of owned points, and looks up, edits, cuts, rescales,
 * fades and stores it. Lookups stop at the first later point and interpolate between neighbours,
 * so the array must stay in time order, with the end anchor last. The list's array is worked on
 * under m_LockB, and points taken out are gathered and deleted after the lock is released.
 * m_nModCount goes up when the array's contents change, not when a point's time or level is edited
 * in place. Fade commands mark the points they insert, which lets later scaling and collapsing
 * treat them apart from plain ones.
 */
#include "common/model/LevelPoints.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/core/MemFileStream.h"
#include "common/core/Timecode.h"
#include "common/model/EnvelopeWalk.h"
#include "common/model/ListStreamIo.h"
#include "common/model/RecordStream.h"

using hx::model::ReadListItems;
using hx::model::WriteListItems;

// Existing point objects are reused by assignment before new ones are allocated. With five old
// points and three in the source, three are overwritten and two deleted. Null entries are carried
// over as null, so indexes match those of the source.
CLevelPointList& CLevelPointList::CopyFrom(const CLevelPointList& source) {
    if (&source == this) return *this;
    std::vector<CLevelPoint*> spare;
    {
        CLockGuard g(m_LockB, 0);
        spare.swap(m_Array);
        ++m_nModCount;
    }
    size_t next = 0;
    {
        CLockGuard g(m_LockB, 0);
        m_Array.reserve(source.m_Array.size());
        for (const CLevelPoint* p : source.m_Array) {
            CLevelPoint* c = nullptr;
            // Taking a spare leaves null in its slot, and null slots are passed over by the
            // search.
            if (p) {
                while (!c && next < spare.size()) c = std::exchange(spare[next++], nullptr);
                if (c)
                    *c = *p;
                else
                    c = new CLevelPoint(*p);
            }
            m_Array.push_back(c);
        }
        ++m_nModCount;
    }
    // Slots before next have been used up, so only objects that did not go back into the list are
    // freed.
    for (; next < spare.size(); ++next) delete spare[next];
    return *this;
}

// The time of frame 1 on a default-constructed timecode serves as the length of one frame. The
// matching tolerances below derive from it.
double DefaultFrameMs() {
    CTimecode tc;
    tc.SetFrame(1);
    return tc.GetMs();
}

namespace {

// Differences of stored times are taken in double: a damaged file may hold
// times whose integer difference overflows.
inline double Diff(int64_t a, int64_t b) {
    return static_cast<double>(a) - static_cast<double>(b);
}

// The comparison is strict: with a 40 ms frame, times 19 ms apart match and times 20 ms apart do
// not.
bool WithinHalfFrame(int64_t a, int64_t b, double frameMs) {
    return std::fabs(Diff(a, b)) < 0.5 * frameMs;
}

// Where a point at time t goes: before the first point at or after t, and
// never behind the end anchor; points.size() when there is no such place.
size_t PlaceFor(const std::vector<CLevelPoint*>& points, int64_t t) {
    // With points at 0, 1000 and an end anchor at 5000, t = 1000 gives index 1, ahead of the equal
    // point, and t = 9000 gives index 2, ahead of the anchor.
    for (size_t i = 0; i < points.size(); ++i) {
        const CLevelPoint* p = points[i];
        if (p && (p->time >= t || p->anchorKind == kAnchorEnd)) return i;
    }
    return points.size();
}

// Visits every point in order (caller holds the lock); those for which
// visit returns true move, in order, from points to removed.
template <class Visit>
void TakeOutPoints(std::vector<CLevelPoint*>& points, std::vector<CLevelPoint*>& removed,
                   Visit visit) {
    // The index stays put after an erase because the next point has moved into the slot. The
    // caller deletes the removed points, and visit may also edit points that stay, which the fade
    // methods use to set anchor levels.
    for (size_t i = 0; i < points.size();) {
        CLevelPoint* p = points[i];
        if (p && visit(*p)) {
            removed.push_back(p);
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

// Adds a point placed by a fade command in time order.
void InsertFadePoint(CLevelPointList& list, int64_t time, float level, uint8_t fadeMark,
                     uint8_t kept) {
    // InsertSorted takes m_LockB itself, so the fade methods call this after leaving their own
    // locked block.
    auto p = std::make_unique<CLevelPoint>();
    p->time = time;
    p->level = level;
    p->fadeMark = fadeMark;
    p->fadeKept = kept;
    list.InsertSorted(std::move(p));
}

}  // namespace

// ---------------------------------------------------------------- records

int WriteLevelPointRecord(const CLevelPoint* point, CMemFileStream* stream) {
    // Writing and reading must use the same stored size, or records after the first would be read
    // from the wrong position.
    return hx::model::WritePointRecord<kLevelPointStoredSize>(point, stream);
}

int ReadLevelPointRecord(CLevelPoint* point, CMemFileStream* stream) {
    return hx::model::ReadPointRecord<kLevelPointStoredSize>(point, stream);
}

// ---------------------------------------------------------------- levels

float CLevelPointList::LevelAt(int64_t t) {
    // Outside the points the curve is flat: the first level holds before them and the last one
    // after them. An empty list gives 0. Between (0, 0) and (1000, 100), t = 250 gives 25.
    CLockGuard g(m_LockB, 0);
    if (m_Array.empty()) return 0.0f;
    int64_t t0 = t;
    float l0 = 0.0f;
    bool passed = false;
    const CLevelPoint* next = nullptr;
    for (const CLevelPoint* p : m_Array) {
        if (!p) continue;
        // On an exact match the first point in list order wins, which matters when two points
        // share a time to form a step.
        if (p->time == t) return p->level;
        if (p->time > t) {
            next = p;
            break;
        }
        t0 = p->time;
        l0 = p->level;
        passed = true;
    }
    if (!next) return passed ? l0 : 0.0f;
    if (!passed) return next->level;
    const float l1 = next->level;
    const int64_t t1 = next->time;
    if (l0 == l1) return l1;
    if (t0 == t1) return (l0 + l1) / 2;
    return static_cast<float>(l0 + (static_cast<double>(l1) - l0) * Diff(t, t0) / Diff(t1, t0));
}

// Unlike LevelAt, this lookup also writes: anchors it visits get their stored times set to start
// and end. An end of 0 leaves the stored end time alone, though the walk is still given 0 as that
// anchor's position.
float CLevelPointList::LevelAtWithAnchors(int64_t t, int64_t start, int64_t end) {
    CLockGuard g(m_LockB, 0);
    return WalkEnvelope(m_Array.begin(), m_Array.end(), t,
                        [&](CLevelPoint* p, int64_t* at, float* level) {
                            if (!p) return false;
                            if (p->anchorKind == kAnchorStart) p->time = start;
                            *at = p->time;
                            if (p->anchorKind == kAnchorEnd) {
                                if (end != 0) p->time = end;
                                *at = end;
                            }
                            *level = p->level;
                            return true;
                        });
}

// The level distance is cut to a whole number before scaling, so results can differ from LevelAt:
// halfway from 10 to 20.9 gives 15. t is not clamped to the span, so the caller should pass one
// between t0 and t1.
float InterpolateLevel(int64_t t, int64_t t0, float l0, int64_t t1, float l1) {
    if (l0 == l1) return l1;
    if (t0 == t1) return (l0 + l1) * 0.5f;
    const float d = std::trunc(std::fabs(l1 - l0));
    const float span = static_cast<float>(Diff(t1, t0));
    if (l1 > l0) return l0 + (static_cast<float>(Diff(t, t0)) / span) * d;
    // A falling segment is measured upwards from its lower end: from 80 at 0 to 20 at 1000, t =
    // 250 gives 20 + 0.75 * 60 = 65.
    return l1 + (static_cast<float>(Diff(t1, t)) / span) * d;
}

// Returns the first match in list order, not the closest one. The list still owns the point, and
// the lock is gone on return, so the pointer holds only until that point is removed.
CLevelPoint* CLevelPointList::FindNear(int64_t t) {
    const double f = DefaultFrameMs();
    CLockGuard g(m_LockB, 0);
    for (CLevelPoint* p : m_Array)
        if (p && WithinHalfFrame(p->time, t, f)) return p;
    return nullptr;
}

// The level is copied out under the lock, so no pointer to a point escapes. A null level just asks
// whether a point is there, and without a match *level is left untouched.
bool CLevelPointList::LevelNear(int64_t t, float* level) {
    const double f = DefaultFrameMs();
    CLockGuard g(m_LockB, 0);
    for (CLevelPoint* p : m_Array) {
        if (p && WithinHalfFrame(p->time, t, f)) {
            if (level) *level = p->level;
            return true;
        }
    }
    return false;
}

// False means an existing point was changed. True means none was within half a frame and a new one
// was handed to InsertSorted, after the lock was released.
bool CLevelPointList::SetLevelNear(int64_t t, float level) {
    const double f = DefaultFrameMs();
    {
        CLockGuard g(m_LockB, 0);
        for (CLevelPoint* p : m_Array) {
            if (p && WithinHalfFrame(p->time, t, f)) {
                p->level = level;
                return false;
            }
        }
    }
    auto point = std::make_unique<CLevelPoint>();
    point->time = t;
    point->level = level;
    InsertSorted(std::move(point));
    return true;
}

// Adds no point. If none lies near t, both neighbours shift by the same amount so that the curve
// passes through the wanted level. With 20 at 0 and 60 at 1000, asking for 50 at 500 finds 40
// there, adds 10 to each and leaves 30 and 70.
int CLevelPointList::SetLevelAt(int64_t t, float level, int64_t start, int64_t end, float maximum,
                                float minimum) {
    const float current = LevelAtWithAnchors(t, 0, end);
    // The tolerance is cut to whole milliseconds, so a frame of 33.4 ms gives 16.
    const int64_t half = static_cast<int64_t>(0.5 * DefaultFrameMs());
    CLockGuard g(m_LockB, 0);
    // Anchors are compared at the times passed in, not at their stored ones, and nothing is
    // written here.
    auto effective = [&](const CLevelPoint* p) {
        if (p->anchorKind == kAnchorEnd) return end;
        if (p->anchorKind == kAnchorStart) return start;
        return p->time;
    };
    for (CLevelPoint* p : m_Array) {
        if (p && std::fabs(Diff(effective(p), t)) < static_cast<double>(half)) {
            p->level = level;
            return 0;
        }
    }
    CLevelPoint* prev = nullptr;
    CLevelPoint* next = nullptr;
    for (CLevelPoint* p : m_Array) {
        if (!p) continue;
        if (effective(p) > t) {
            next = p;
            break;
        }
        prev = p;
    }
    // Each neighbour is clamped on its own, so near a limit the curve may not reach the wanted
    // level: 95 plus 10 stops at a maximum of 100.
    const float d = level - current;
    auto shift = [&](CLevelPoint* p) {
        float v = p->level + d;
        if (v < minimum) v = minimum;
        if (v > maximum) v = maximum;
        p->level = v;
    };
    // Past the last point (or before the first) there is one neighbour only:
    // it moves once, not twice.
    if (prev) shift(prev);
    if (next && next != prev) shift(next);
    return 0;
}

// Removes at most one point, the first match in list order. Anchors are passed over unless
// withAnchors is non-zero, so that an ordinary delete can't take the ends off the curve.
bool CLevelPointList::RemoveNear(int64_t t, int withAnchors) {
    const double f = DefaultFrameMs();
    CLevelPoint* victim = nullptr;
    {
        CLockGuard g(m_LockB, 0);
        for (size_t i = 0; i < m_Array.size(); ++i) {
            CLevelPoint* p = m_Array[i];
            if (!p || (!withAnchors && p->anchorKind != kAnchorInner)) continue;
            if (WithinHalfFrame(p->time, t, f)) {
                victim = p;
                m_Array.erase(m_Array.begin() + static_cast<std::ptrdiff_t>(i));
                ++m_nModCount;
                break;
            }
        }
    }
    delete victim;
    return victim != nullptr;
}

// Thins out inner points less than a third of a frame apart and keeps the one met first. With a 40
// ms frame the tolerance is 13, so of 100, 110 and 120 only 110 goes: 120 is compared with the
// surviving 100. Returns the number removed.
int CLevelPointList::RemoveNearDuplicates() {
    const int64_t tol = static_cast<int64_t>(DefaultFrameMs() / 3.0);
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        for (size_t i = 0; i < m_Array.size(); ++i) {
            CLevelPoint* p = m_Array[i];
            if (!p || p->anchorKind != kAnchorInner) continue;
            for (size_t j = 0; j < m_Array.size();) {
                CLevelPoint* q = m_Array[j];
                if (j != i && q && q->anchorKind == kAnchorInner &&
                    std::fabs(Diff(q->time, p->time)) < static_cast<double>(tol)) {
                    removed.push_back(q);
                    m_Array.erase(m_Array.begin() + static_cast<std::ptrdiff_t>(j));
                    // Erasing ahead of the kept point moves it down one slot. Without this step
                    // the j != i test would protect the wrong entry, and the point could match
                    // itself.
                    if (j < i) --i;
                    continue;
                }
                ++j;
            }
        }
        if (!removed.empty()) ++m_nModCount;
    }
    for (CLevelPoint* p : removed) delete p;
    return static_cast<int>(removed.size());
}

// Leaves the anchors and any null entries, in their old order. The result is false whether or not
// points were removed.
bool CLevelPointList::RemoveInnerPoints() {
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        // A partition keeps the unwanted pointers intact at the tail, where they can be collected
        // for deletion; std::remove_if would leave unspecified values there.
        auto it = std::stable_partition(m_Array.begin(), m_Array.end(), [](CLevelPoint* p) {
            return !p || p->anchorKind != kAnchorInner;
        });
        removed.assign(it, m_Array.end());
        m_Array.erase(it, m_Array.end());
        if (!removed.empty()) ++m_nModCount;
    }
    for (CLevelPoint* p : removed) delete p;
    return false;
}

// The point is used up in either case: the list owns it on success, otherwise it is destroyed. The
// result is its index, or -1 for a null point or when there is no place, as in an empty list or
// past the last point of one without an end anchor.
int CLevelPointList::InsertSorted(std::unique_ptr<CLevelPoint> point) {
    if (!point) return -1;
    CLockGuard g(m_LockB, 0);
    const size_t i = PlaceFor(m_Array, point->time);
    // No place: the unique_ptr destroys the point.
    if (i == m_Array.size()) return -1;
    m_Array.insert(m_Array.begin() + static_cast<std::ptrdiff_t>(i), point.release());
    ++m_nModCount;
    return static_cast<int>(i);
}

// Looks for a point strictly later than t. If there is none, the last point is returned, whose
// time may be t or earlier; an empty list gives t and level 0.
int CLevelPointList::NextPoint(int64_t t, int64_t* timeOut, float* levelOut) {
    CLockGuard g(m_LockB, 0);
    int64_t rt = t;
    float rl = 0.0f;
    const CLevelPoint* last = nullptr;
    const CLevelPoint* hit = nullptr;
    for (const CLevelPoint* p : m_Array) {
        if (!p) continue;
        last = p;
        if (p->time > t) {
            hit = p;
            break;
        }
    }
    if (!hit) hit = last;
    if (hit) {
        rt = hit->time;
        rl = hit->level;
    }
    if (timeOut) *timeOut = rt;
    if (levelOut) *levelOut = rl;
    return 0;
}

// Has no fallback to a real point: if nothing is earlier than t, the outputs are t itself and
// level 0. The scan runs on to the end, so the last earlier point wins.
int CLevelPointList::PrevPoint(int64_t t, int64_t* timeOut, float* levelOut) {
    CLockGuard g(m_LockB, 0);
    int64_t rt = t;
    float rl = 0.0f;
    for (const CLevelPoint* p : m_Array) {
        if (p && p->time < t) {
            rt = p->time;
            rl = p->level;
        }
    }
    if (timeOut) *timeOut = rt;
    if (levelOut) *levelOut = rl;
    return 0;
}

// With no later point the index is 0 while the level is that of the last point, so callers should
// not assume that both describe the same point.
int CLevelPointList::IndexAfter(int64_t t, int* indexOut, float* levelOut) {
    CLockGuard g(m_LockB, 0);
    const int n = static_cast<int>(m_Array.size());
    int index = 0;
    float level = 0.0f;
    bool found = false;
    for (int i = 0; i < n; ++i) {
        const CLevelPoint* p = m_Array[static_cast<size_t>(i)];
        if (p && p->time > t) {
            index = i;
            level = p->level;
            found = true;
            break;
        }
    }
    if (!found && n > 0 && m_Array.back()) level = m_Array.back()->level;
    // The order of these two limits matters for an empty list: the first turns 0 into -1, the
    // second brings it back to 0.
    if (index > n - 1) index = n - 1;
    if (index < 0) index = 0;
    if (indexOut) *indexOut = index;
    if (levelOut) *levelOut = level;
    return 0;
}

// For points at 0, 500 and 1000, t = 700 gives index 1 and its level. At t = 2000 the index is 0,
// but the level is still that of the last point.
int CLevelPointList::IndexBefore(int64_t t, int* indexOut, float* levelOut) {
    CLockGuard g(m_LockB, 0);
    const int n = static_cast<int>(m_Array.size());
    int index = 0;
    float level = 0.0f;
    int lastEarlier = -1;
    for (int i = 0; i < n; ++i) {
        const CLevelPoint* p = m_Array[static_cast<size_t>(i)];
        if (p && p->time < t) {
            lastEarlier = i;
            level = p->level;
        }
    }
    // Not earlier at all, or every point earlier: index 0.
    if (lastEarlier >= 0 && lastEarlier < n - 1) index = lastEarlier;
    if (indexOut) *indexOut = index;
    if (levelOut) *levelOut = level;
    return 0;
}

// Inner points stay where they are and nothing is re-sorted, so start and end must enclose them.
// Returns -1 for an empty list.
int CLevelPointList::SetAnchorTimes(int64_t start, int64_t end) {
    CLockGuard g(m_LockB, 0);
    if (m_Array.empty()) return -1;
    for (CLevelPoint* p : m_Array) {
        if (!p) continue;
        if (p->anchorKind == kAnchorStart)
            p->time = start;
        else if (p->anchorKind == kAnchorEnd)
            p->time = end;
    }
    return 0;
}

// Sets the level of the end anchor and drops inner points strictly later than t; one exactly at t
// stays. The anchor's time isn't touched, so the caller has to set it separately.
float CLevelPointList::SetEndLevelTrim(int64_t t, float level) {
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        for (size_t i = 0; i < m_Array.size();) {
            CLevelPoint* p = m_Array[i];
            if (p && p->anchorKind == kAnchorEnd) p->level = level;
            if (p && p->anchorKind == kAnchorInner && p->time > t) {
                removed.push_back(p);
                m_Array.erase(m_Array.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
        if (!removed.empty()) ++m_nModCount;
    }
    for (CLevelPoint* p : removed) delete p;
    return level;
}

// A zero oldLength has no ratio and leaves the list alone. Adding 0.455555 before the cut to an
// integer rounds to nearly the nearest: from 3000 to 2000, a point at 1000 becomes 666.67, then
// 667.12, and is stored as 667.
void CLevelPointList::ScaleTimes(int64_t oldLength, int64_t newLength) {
    if (oldLength == 0) return;
    CLockGuard g(m_LockB, 0);
    const double k = static_cast<double>(newLength) / static_cast<double>(oldLength);
    for (CLevelPoint* p : m_Array) {
        if (!p) continue;
        p->time = static_cast<int64_t>(k * static_cast<double>(p->time) + 0.455555);
        // The end anchor takes the exact length, so rounding can't leave it short of or past the
        // end.
        if (p->anchorKind == kAnchorEnd) p->time = newLength;
    }
}

// Stretches only the unmarked part. With anchors at 0 and 10000 and a new length of 20000, a
// fade-in point at 1000 stays, a plain one at 5000 moves to 10000, and a fade-out one at 9000
// moves to 19000, still 1000 before the end.
void CLevelPointList::ScaleTimesKeepFades(int64_t newLength) {
    CLockGuard g(m_LockB, 0);
    const CLevelPoint* s = nullptr;
    const CLevelPoint* e = nullptr;
    for (const CLevelPoint* p : m_Array) {
        if (!p) continue;
        if (p->anchorKind == kAnchorStart && !s) s = p;
        if (p->anchorKind == kAnchorEnd && !e) e = p;
    }
    if (!s || !e) return;
    // Both times are copied first because the loop overwrites the end anchor, while fade-out
    // points need their distance from the old end.
    const int64_t start = s->time;
    const int64_t end = e->time;
    if (end - start <= 0) return;
    const double k = static_cast<double>(newLength) / static_cast<double>(end - start);
    for (CLevelPoint* p : m_Array) {
        if (!p) continue;
        if (p->anchorKind == kAnchorEnd)
            p->time = newLength;
        else if (p->fadeMark == kFadeIn)
            continue;
        else if (p->fadeMark == kFadeOut)
            p->time = newLength - (end - p->time);
        else
            p->time = static_cast<int64_t>(static_cast<double>(p->time) * k + 0.455555);
    }
}

// The curve gets a new end anchor at t, and everything behind it goes, including the old end
// anchor and any point exactly at t. The level is read beforehand, while the points on both sides
// still exist: cutting a ramp from 0 to 100 over 1000 ms at 400 ends it at 40.
int CLevelPointList::CutAfter(int64_t t) {
    if (IsEmpty()) return 0;
    const float l = LevelAt(t);
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        const size_t at = PlaceFor(m_Array, t);
        auto* anchor = new CLevelPoint();
        anchor->time = t;
        anchor->level = l;
        anchor->anchorKind = kAnchorEnd;
        m_Array.insert(m_Array.begin() + static_cast<std::ptrdiff_t>(at), anchor);
        ++m_nModCount;
        removed.assign(m_Array.begin() + static_cast<std::ptrdiff_t>(at) + 1, m_Array.end());
        m_Array.resize(at + 1);
    }
    for (CLevelPoint* p : removed) delete p;
    return 0;
}

// Puts a new start anchor at t, drops what lies before it and moves the rest so that the curve
// begins at 0. Cutting points at 0, 300 and 1000 at t = 400 leaves the anchor at 0 and the last
// point at 600.
int CLevelPointList::CutBefore(int64_t t) {
    if (IsEmpty()) return 0;
    const float l = LevelAt(t);
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        const size_t at = PlaceFor(m_Array, t);
        auto* anchor = new CLevelPoint();
        anchor->time = t;
        anchor->level = l;
        anchor->anchorKind = kAnchorStart;
        removed.assign(m_Array.begin(), m_Array.begin() + static_cast<std::ptrdiff_t>(at));
        m_Array.erase(m_Array.begin(), m_Array.begin() + static_cast<std::ptrdiff_t>(at));
        // The anchor goes in with time t before the shift below, which then brings it to 0 like
        // the other times.
        m_Array.insert(m_Array.begin(), anchor);
        ++m_nModCount;
        for (CLevelPoint* p : m_Array)
            if (p) p->time -= t;
    }
    for (CLevelPoint* p : removed) delete p;
    return 0;
}

// Maps the window of the given length at from onto newLength at newStart, inside a curve lasting
// newDuration. For from 1000, length 2000, newStart 500 and newLength 1000, an inner point at 2000
// lands at 1000. Outside the new window the edge levels are held flat. A zero length is refused
// because it is divided by.
void CLevelPointList::CropToRange(int64_t from, int64_t length, int64_t newStart, int64_t newLength,
                                  int64_t newDuration) {
    if (length == 0) return;
    const float lf = LevelAt(from);
    const float lt = LevelAt(from + length);
    std::vector<CLevelPoint*> old;
    {
        CLockGuard g(m_LockB, 0);
        std::vector<CLevelPoint*> seq;
        // Copying the source first carries its other fields, such as the fade mark, over to the
        // new point.
        auto add = [&](const CLevelPoint& src, int64_t time, float level, uint8_t anchor) {
            auto* p = new CLevelPoint(src);
            p->time = time;
            p->level = level;
            p->anchorKind = anchor;
            seq.push_back(p);
        };
        for (const CLevelPoint* p : m_Array) {
            if (!p) continue;
            if (p->anchorKind == kAnchorStart) {
                add(*p, 0, lf, kAnchorStart);
                // Holds the level from 0 up to the window; when newStart is 0 the anchor does this
                // alone.
                if (newStart >= 1) add(*p, newStart, lf, kAnchorInner);
            } else if (p->anchorKind == kAnchorEnd) {
                // This point has to be added before the end anchor so that the new sequence stays
                // in time order.
                if (newStart + newLength < newDuration)
                    add(*p, newStart + newLength, lt, kAnchorInner);
                add(*p, newDuration, lt, kAnchorEnd);
            } else {
                const int64_t o = static_cast<int64_t>(static_cast<double>(newLength) /
                                                           static_cast<double>(length) *
                                                           static_cast<double>(p->time - from) +
                                                       0.4555 + static_cast<double>(newStart));
                // Both limits are strict because the edges already get their points from the
                // anchors; points outside the window are dropped.
                if (newStart < o && o < newStart + newLength) add(*p, o, p->level, kAnchorInner);
            }
        }
        old.swap(m_Array);
        m_Array.swap(seq);
        ++m_nModCount;
    }
    for (CLevelPoint* p : old) delete p;
}

int CLevelPointList::CollapseFadeMarks() {
    return CollapseFadeMarksIn(false, 0, 0);
}

int CLevelPointList::CollapseFadeMarks(int64_t from, int64_t to) {
    return CollapseFadeMarksIn(true, from, to);
}

// Undoes fades: inner points with a fade mark and fadeKept 0 are removed, and the anchor on their
// side takes their highest level. A start anchor at 0 with a fade-in point at 80 becomes a start
// anchor at 80. The range includes both ends and applies to the anchors as well, so one outside it
// keeps its level.
int CLevelPointList::CollapseFadeMarksIn(bool ranged, int64_t from, int64_t to) {
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        if (m_Array.empty()) return -1;
        auto inRange = [&](const CLevelPoint* p) {
            return !ranged || (p->time >= from && p->time <= to);
        };
        float maxIn = -FLT_MAX, maxOut = -FLT_MAX;
        int nIn = 0, nOut = 0;
        for (const CLevelPoint* p : m_Array) {
            if (!p || !inRange(p) || p->fadeKept != 0) continue;
            if (p->fadeMark == kFadeIn) {
                // The unary plus makes a temporary, so std::max binds its reference to a copy and
                // not to the member itself.
                maxIn = std::max(maxIn, +p->level);
                ++nIn;
            } else if (p->fadeMark == kFadeOut) {
                maxOut = std::max(maxOut, +p->level);
                ++nOut;
            }
        }
        // The levels were gathered in a pass of their own, since the start anchor is visited
        // before the fade-in points behind it.
        TakeOutPoints(m_Array, removed, [&](CLevelPoint& p) {
            if (p.anchorKind == kAnchorStart && nIn > 0 && inRange(&p)) p.level = maxIn;
            if (p.anchorKind == kAnchorEnd && nOut > 0 && inRange(&p)) p.level = maxOut;
            return p.anchorKind == kAnchorInner && inRange(&p) && p.fadeMark != kFadeNone &&
                p.fadeKept == 0;
        });
        if (!removed.empty()) ++m_nModCount;
    }
    for (CLevelPoint* p : removed) delete p;
    return 0;
}

// The fade rises to the highest level among earlier fade-in points and those ahead of the second
// unmarked point. A start anchor at 80 thus drops to startLevel 0 and a point at 80 marks the
// fade's end. A second call finds the 80 in that marked point, so changing the length doesn't lose
// the level.
int CLevelPointList::SetFadeIn(int64_t fadeLength, int64_t fadeStart, uint8_t kept,
                               int startLevel) {
    const int64_t fadeEnd = fadeStart + fadeLength;
    float full = 0.0f;
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        if (m_Array.empty()) return -1;
        int plain = 0;
        int64_t last = INT64_MIN;
        for (const CLevelPoint* p : m_Array) {
            if (!p) continue;
            last = std::max(last, p->time);
            if (p->fadeMark == kFadeNone) ++plain;
            if (p->fadeMark == kFadeIn || plain < 2) full = std::max(full, +p->level);
        }
        // Tested before any edit, so a fade that would reach the last point is refused with the
        // list unchanged.
        if (fadeEnd >= last) return -1;
        // Replaces the earlier fade-in and clears plain inner points under the new one; fade-out
        // points are left alone.
        TakeOutPoints(m_Array, removed, [&](CLevelPoint& p) {
            if (p.anchorKind == kAnchorStart) p.level = static_cast<float>(startLevel);
            return p.anchorKind == kAnchorInner &&
                (p.fadeMark == kFadeIn || (p.fadeMark == kFadeNone && p.time <= fadeEnd));
        });
        if (!removed.empty()) ++m_nModCount;
    }
    for (CLevelPoint* p : removed) delete p;
    auto fadePoint = [&](int64_t time, float level) {
        InsertFadePoint(*this, time, level, kFadeIn, kept);
    };
    // With fadeStart 0 the start anchor already supplies the low end; otherwise an extra point
    // holds startLevel until the fade begins.
    if (fadeStart != 0) fadePoint(fadeStart, static_cast<float>(startLevel));
    fadePoint(fadeEnd, full);
    return 0;
}

// Mirrors SetFadeIn from the end, with distance as the gap between the fade's end and the last
// point. With the last point at 10000, fadeLength 2000 and distance 1000, the curve falls from
// 7000 to 9000 and then holds endLevel.
int CLevelPointList::SetFadeOut(int64_t fadeLength, int64_t distance, uint8_t kept, int endLevel,
                                int dmx) {
    const double frame = DefaultFrameMs();
    float full = -FLT_MAX;
    int64_t last = INT64_MIN;
    std::vector<CLevelPoint*> removed;
    {
        CLockGuard g(m_LockB, 0);
        if (m_Array.empty()) return -1;
        int plainFromEnd = 0;
        // Walking backwards makes the unmarked points nearest the end count first, so the full
        // level comes from the tail of the curve.
        for (auto it = m_Array.rbegin(); it != m_Array.rend(); ++it) {
            const CLevelPoint* p = *it;
            if (!p) continue;
            last = std::max(last, p->time);
            if (p->fadeMark == kFadeNone) ++plainFromEnd;
            if (p->fadeMark == kFadeOut || plainFromEnd < 2) full = std::max(full, +p->level);
        }
        if (full == -FLT_MAX) full = 0.0f;
        // The fade must begin after time 0, so equality is refused too, before anything is
        // changed.
        if (fadeLength + distance >= last) return -1;
        const int64_t fadeStart = last - fadeLength - distance;
        TakeOutPoints(m_Array, removed, [&](CLevelPoint& p) {
            if (p.anchorKind == kAnchorEnd) p.level = static_cast<float>(endLevel);
            return p.anchorKind == kAnchorInner &&
                (p.fadeMark == kFadeOut || (p.fadeMark == kFadeNone && p.time >= fadeStart));
        });
        if (!removed.empty()) ++m_nModCount;
    }
    for (CLevelPoint* p : removed) delete p;
    const int64_t fadeStart = last - fadeLength - distance;
    auto fadePoint = [&](int64_t time, float level) {
        InsertFadePoint(*this, time, level, kFadeOut, kept);
    };
    if (distance != 0) {
        fadePoint(last - distance, static_cast<float>(endLevel));
        // With dmx equal to 1 a second endLevel point goes one frame earlier: with a 40 ms frame,
        // at 8960 as well as 9000.
        if (dmx == 1)
            fadePoint(static_cast<int64_t>(static_cast<double>(last - distance) - frame),
                      static_cast<float>(endLevel));
    }
    // The start of the fall moves by the same frame, from 7000 to 6960 in that case, so its length
    // stays 2000.
    fadePoint(dmx == 1 ? static_cast<int64_t>(static_cast<double>(fadeStart) - frame) : fadeStart,
              full);
    return 0;
}

int CLevelPointList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array, WriteLevelPointRecord);
}

// The old points are dropped before anything is read, so they are gone whatever the read returns.
int CLevelPointList::ReadItems(CMemFileStream* stream, int64_t count) {
    RemoveAll();
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount, ReadLevelPointRecord);
}
