/*
 * Checks how object ids are numbered and how a stored record is read over a default-filled one.
 * Ids hold a counter in their upper 32 bits, which High() takes out, so the counting tests compare
 * counters and ignore the lower half. Each of those tests builds its own ObjectIdSource, so counts
 * start at 1 in whatever order the tests run. The record test relies on the exact byte layout of a
 * packed struct.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "common/core/ObjectId.h"

namespace {

int32_t High(ObjectId id) {
    return static_cast<int32_t>(static_cast<uint64_t>(id) >> 32);
}

TEST(ObjectId, EachKindCountsOnItsOwn) {
    ObjectIdSource source;
    EXPECT_EQ(High(NewObjectId(source, kObjectKindClip)), 1);
    EXPECT_EQ(High(NewObjectId(source, kObjectKindTrack)), 1);
    EXPECT_EQ(High(NewObjectId(source, kObjectKindTrack)), 2);
    EXPECT_EQ(High(NewObjectId(source, kObjectKindTimeline)), 1);
    EXPECT_EQ(High(NewObjectId(source, kObjectKindRepository)), 1);
    EXPECT_EQ(High(NewObjectId(source, kObjectKindClip)), 2);
    // Kinds outside 2..12 share counter 0.
    EXPECT_EQ(High(NewObjectId(source, 0)), 1);
    EXPECT_EQ(High(NewObjectId(source, -5)), 2);
    EXPECT_EQ(High(NewObjectId(source, 13)), 3);
    // Kind 12 still has its own counter and starts at 1, although 13 just took the shared one to
    // 3.
    EXPECT_EQ(High(NewObjectId(source, 12)), 1);
}

TEST(ObjectId, MissingBlockGivesMinusOne) {
    ObjectIdSource source;
    delete source.m_pBlock;
    source.m_pBlock = nullptr;
    EXPECT_EQ(NewObjectId(source, kObjectKindClip), kNoObjectId);
}

TEST(ObjectId, ThreadsNeverShareACounterValue) {
    ObjectIdSource source;
    std::vector<std::vector<int32_t>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread appends only to its own seen[t], so the vectors need no lock and the
            // source is the only shared object.
            for (int i = 0; i < 2000; ++i)
                seen[t].push_back(High(NewObjectId(source, kObjectKindClip)));
        });
    for (auto& t : threads) t.join();
    std::set<int32_t> all;
    for (auto& v : seen) all.insert(v.begin(), v.end());
    // With 8000 distinct values, a minimum of 1 and a maximum of 8000, there are neither
    // duplicates nor gaps.
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 8000);
}

#pragma pack(push, 1)
struct DemoRecord {
    // Packed, the record is 4 + 8 + 4 + 4 = 20 bytes, with id at offset 4, a at 12 and b at 16.
    int32_t size = sizeof(DemoRecord);
    ObjectId id = 0;
    int32_t a = 7;
    int32_t b = 9;
};
#pragma pack(pop)

// Packed members are read by value (gtest binds references).
template <class T>
T Val(T v) {
    return v;
}

TEST(ObjectId, RecordReaderTakesShorterRefusesLonger) {
    DemoRecord stored;
    stored.id = 0x1234;
    stored.a = 100;
    stored.b = 200;

    DemoRecord r;
    r.id = 55;
    ASSERT_TRUE(ReadRecordOverDefaults(&r, sizeof r, &stored, 16));  // older: lacks b
    // The size field takes the byte count passed in, not the 20 held in stored.size.
    EXPECT_EQ(Val(r.size), 16);
    EXPECT_EQ(Val(r.id), 0x1234);
    EXPECT_EQ(Val(r.a), 100);
    EXPECT_EQ(Val(r.b), 9);

    DemoRecord s;
    s.id = 55;
    // Ten bytes end inside id, which covers bytes 4 to 11; the call succeeds, yet id is not half
    // overwritten.
    ASSERT_TRUE(ReadRecordOverDefaults(&s, sizeof s, &stored, 10));  // shorter than the header
    EXPECT_EQ(Val(s.id), 55);

    DemoRecord t;
    EXPECT_FALSE(ReadRecordOverDefaults(&t, sizeof t, &stored, sizeof t + 1));
    EXPECT_EQ(Val(t.size), static_cast<int32_t>(sizeof t));
    EXPECT_FALSE(ReadRecordOverDefaults(&t, sizeof t, &stored, -1));
}

}  // namespace
