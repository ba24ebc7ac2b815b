#include "common/model/Firework.h"

#include <cstring>
#include <memory>

#include "common/core/MemFileStream.h"
#include "common/model/RecordStream.h"

using hx::model::CountFits;
using hx::model::ReadSizedRecord;
using hx::model::WriteSizedRecord;

CFirework::CFirework() : children(new CFireworkList()) {}

CFirework::~CFirework()
{
    delete children;
    lock.Close();
}

CFirework& CFirework::CopyFrom(const CFirework& src)
{
    if (&src == this)
        return *this;
    data = src.data;
    stateValue = src.stateValue;
    if (children && src.children)
        children->CopyFrom(*src.children);
    return *this;
}

int CFirework::Write(CMemFileStream* stream)
{
    if (!stream)
        return -1;
    data.childCount = children ? children->GetSize() : 0;
    if (WriteSizedRecord(stream, &data, sizeof data) != 0)
        return -1;
    return children ? children->WriteItems(stream) : 0;
}

int CFirework::Read(CMemFileStream* stream, int depth)
{
    if (!stream || depth > kMaxFireworkDepth)
        return -1;
    CFireworkData d{};
    if (ReadSizedRecord(stream, &d, sizeof d) != 0)
        return -1;
    if (d.childCount < 0)
        return -1;
    if (d.childCount > 0 && children && children->ReadItems(stream, d.childCount, depth + 1) != 0)
        return -1;
    data = d;
    return 0;
}

int CFireworkList::WriteItems(CMemFileStream* stream) const
{
    if (!stream)
        return -1;
    CLockGuard g(m_LockB, 0);
    for (CFirework* f : m_Array)
        if (f && f->Write(stream) != 0)
            return -1;
    return 0;
}

int CFireworkList::ReadItems(CMemFileStream* stream, int64_t count, int depth)
{
    RemoveAll();
    if (!CountFits(stream, count) || depth > kMaxFireworkDepth)
        return -1;
    int rc = 0;
    {
        CLockGuard g(m_LockB, 0);
        for (int64_t i = 0; i < count; ++i) {
            auto f = std::make_unique<CFirework>();
            if (f->Read(stream, depth) != 0) {
                rc = -1;
                break;
            }
            m_Array.push_back(f.release());
        }
        ++m_nModCount;
    }
    return rc;
}

CSubFirework::CSubFirework()
{
    std::memset(static_cast<CSubFireworkData*>(this), 0, sizeof(CSubFireworkData));
}

CSubFirework::~CSubFirework()
{
    keyGroups.RemoveAll();
    lock.Close();
}

CSubFirework& CSubFirework::CopyFrom(const CSubFirework& src)
{
    if (&src == this)
        return *this;
    std::memcpy(static_cast<CSubFireworkData*>(this), static_cast<const CSubFireworkData*>(&src),
                sizeof(CSubFireworkData));
    stateFlag = src.stateFlag;
    keyGroups.m_LockA.Lock(0);
    keyGroups.RemoveAll();
    src.keyGroups.m_LockB.Lock(0);
    {
        CLockGuard g(keyGroups.m_LockB, 0);
        for (const CKeyGroup* k : src.keyGroups.RawArray())
            if (k)
                keyGroups.RawArray().push_back(CKeyGroupTraits::Clone(*k));
    }
    keyGroups.IncrementModCount();
    src.keyGroups.m_LockB.Unlock();
    keyGroups.m_LockA.Unlock();
    return *this;
}

int CSubFirework::Write(CMemFileStream* stream)
{
    if (!stream)
        return -1;
    keyGroupCount = keyGroups.GetSize();
    if (WriteSizedRecord(stream, static_cast<CSubFireworkData*>(this), sizeof(CSubFireworkData)) != 0)
        return -1;
    return keyGroups.WriteItems(stream);
}

int CSubFirework::Read(CMemFileStream* stream)
{
    if (!stream)
        return -1;
    CSubFireworkData d;
    std::memset(&d, 0, sizeof d);
    if (ReadSizedRecord(stream, &d, sizeof d) != 0)
        return -1;
    if (keyGroups.ReadItems(stream, d.keyGroupCount) != 0)
        return -1;
    std::memcpy(static_cast<CSubFireworkData*>(this), &d, sizeof d);
    return 0;
}

int CSubFireworkList::WriteItems(CMemFileStream* stream) const
{
    if (!stream)
        return -1;
    CLockGuard g(m_LockB, 0);
    for (CSubFirework* s : m_Array)
        if (s && s->Write(stream) != 0)
            return -1;
    return 0;
}

int CSubFireworkList::ReadItems(CMemFileStream* stream, int64_t count)
{
    RemoveAll();
    if (!CountFits(stream, count))
        return -1;
    int rc = 0;
    {
        CLockGuard g(m_LockB, 0);
        for (int64_t i = 0; i < count; ++i) {
            auto s = std::make_unique<CSubFirework>();
            if (s->Read(stream) != 0) {
                rc = -1;
                break;
            }
            m_Array.push_back(s.release());
        }
        ++m_nModCount;
    }
    return rc;
}
