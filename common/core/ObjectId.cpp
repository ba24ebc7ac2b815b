/*
 * Builds ids by joining a per-kind counter to the clock tick, with one lock covering the counters
 * of all kinds so that concurrent callers draw distinct values.
 */
#include "common/core/ObjectId.h"

#include <new>

#include "platform/core/Clock.h"

ObjectIdSource::ObjectIdSource() {
    m_pBlock = new (std::nothrow) Block();
    if (m_pBlock != nullptr)
        for (int64_t& c : m_pBlock->counters) c = 1;
}

ObjectIdSource::~ObjectIdSource() {
    delete m_pBlock;
}

ObjectIdSource& GlobalObjectIdSource() {
    // Never destroyed: records may draw ids from static destructors.
    static ObjectIdSource* source = new ObjectIdSource();
    return *source;
}

ObjectId NewObjectId(ObjectIdSource& source, int kind) {
    ObjectIdSource::Block* block = source.m_pBlock;
    if (block == nullptr) return kNoObjectId;
    block->lock.Lock(0);
    int64_t& counter = block->counters[ObjectIdSource::CounterIndex(kind)];
    // Only the counter's low 32 bits enter the id: 3 at tick 1000 gives 3 * 4294967296 + 1000 =
    // 12884902888.
    const uint32_t c = static_cast<uint32_t>(counter);
    ++counter;
    source.m_nScratch = static_cast<ObjectId>((static_cast<uint64_t>(c) << 32) | hx::timeGetTime());
    const ObjectId id = source.m_nScratch;
    block->lock.Unlock();
    return id;
}
