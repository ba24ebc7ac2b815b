/*
 * Copies, saves and loads firework cues and sub-cues. Each is stored as a sized record holding a
 * count, followed by that many child cues or key groups. Write refreshes the count just before the
 * record goes out, and Read takes it from there to know how many items follow. Cues nest, so
 * CFirework::Read and CFireworkList::ReadItems call each other, passing the depth down.
 */
#include "common/model/Firework.h"

#include <cstring>
#include <memory>

#include "common/core/MemFileStream.h"
#include "common/model/ListStreamIo.h"
#include "common/model/RecordStream.h"

using hx::model::ReadListItems;
using hx::model::ReadSizedRecord;
using hx::model::WriteListItems;
using hx::model::WriteSizedRecord;

const int64_t CFirework::kOwnedHeapBytes = sizeof(CFireworkList) + hx::model::kHeapBlockOverhead;

CFirework::CFirework() : children(new CFireworkList()) {}

CFirework::~CFirework() {
    delete children;
    lock.Close();
}

CFirework& CFirework::CopyFrom(const CFirework& src) {
    if (&src == this) return *this;
    data = src.data;
    stateValue = src.stateValue;
    // Only a copy between two empty lists is skipped; an empty source still goes through when this
    // cue has children.
    if (children && src.children &&
        !(children->RawArray().empty() && src.children->RawArray().empty()))
        children->CopyFrom(*src.children);
    return *this;
}

int CFirework::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    data.childCount = children ? children->GetSize() : 0;
    if (WriteSizedRecord(stream, &data, sizeof data) != 0) return -1;
    return children ? children->WriteItems(stream) : 0;
}

int CFirework::Read(CMemFileStream* stream, int depth) {
    if (!stream || depth > kMaxFireworkDepth) return -1;
    CFireworkData d{};
    if (ReadSizedRecord(stream, &d, sizeof d) != 0) return -1;
    if (d.childCount < 0) return -1;
    // Children are read one level deeper. A cue at depth 64 loads if it has no children; otherwise
    // ReadItems gets 65 and refuses.
    if (d.childCount > 0 && children && children->ReadItems(stream, d.childCount, depth + 1) != 0)
        return -1;
    data = d;
    return 0;
}

int CFireworkList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array);
}

int CFireworkList::ReadItems(CMemFileStream* stream, int64_t count, int depth) {
    // The list is emptied before the depth check, so a refused read also loses the former items.
    RemoveAll();
    if (depth > kMaxFireworkDepth) return -1;
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount,
                         [depth](CFirework* f, CMemFileStream* s) { return f->Read(s, depth); });
}

CSubFirework::CSubFirework() {
    // Clears the plain data base only. Clearing the whole object would also overwrite its virtual
    // table pointer, the lock and the key group list.
    std::memset(static_cast<CSubFireworkData*>(this), 0, sizeof(CSubFireworkData));
}

CSubFirework::~CSubFirework() {
    keyGroups.RemoveAll();
    lock.Close();
}

CSubFirework& CSubFirework::CopyFrom(const CSubFirework& src) {
    if (&src == this) return *this;
    // The cast limits the copy to the stored fields; this object keeps its own lock, and the key
    // groups are copied separately below.
    std::memcpy(static_cast<CSubFireworkData*>(this), static_cast<const CSubFireworkData*>(&src),
                sizeof(CSubFireworkData));
    stateFlag = src.stateFlag;
    keyGroups.CopyGroupsFrom(src.keyGroups);
    return *this;
}

int CSubFirework::Write(CMemFileStream* stream) {
    if (!stream) return -1;
    keyGroupCount = keyGroups.GetSize();
    if (WriteSizedRecord(stream, static_cast<CSubFireworkData*>(this), sizeof(CSubFireworkData)) !=
        0)
        return -1;
    return keyGroups.WriteItems(stream);
}

int CSubFirework::Read(CMemFileStream* stream) {
    if (!stream) return -1;
    CSubFireworkData d;
    std::memset(&d, 0, sizeof d);
    if (ReadSizedRecord(stream, &d, sizeof d) != 0) return -1;
    if (keyGroups.ReadItems(stream, d.keyGroupCount) != 0) return -1;
    // The fields are replaced last, so a failed read of the record or the key groups leaves the
    // old ones standing.
    std::memcpy(static_cast<CSubFireworkData*>(this), &d, sizeof d);
    return 0;
}

int CSubFireworkList::WriteItems(CMemFileStream* stream) const {
    return WriteListItems(stream, m_LockB, m_Array);
}

int CSubFireworkList::ReadItems(CMemFileStream* stream, int64_t count) {
    // The old items go first, and a read that then fails does not bring them back.
    RemoveAll();
    return ReadListItems(stream, count, m_LockB, m_Array, m_nModCount);
}
