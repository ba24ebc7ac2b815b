#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/core/MemFileStream.h"
#include "common/model/Component.h"
#include "common/model/Timeline.h"

// A stream with an empty in-memory buffer (no file behind it).
std::unique_ptr<CMemFileStream> NewMemoryStream();
std::vector<uint8_t> StreamBytes(const CMemFileStream& s);
// A stream holding bytes, cursor at 0.
std::unique_ptr<CMemFileStream> StreamOf(const std::vector<uint8_t>& bytes);

// A DMX clip with every kind of sub-record: envelope, marks, an effect with
// channels, RGB fixture, DMX block, firework tree and a sub-firework.
std::unique_ptr<CComponent> MakeRichClip();
std::vector<uint8_t> ClipBytes(CComponent& clip);

// One change of every kind a clip of MakeRichClip can undergo: a header field,
// a working field, the envelope, a mark, an effect channel, a fixture field,
// a fixture key frame and tail, the DMX block, the firework tree and the
// sub-firework.
struct ClipChange {
    const char* what;
    void (*apply)(CComponent& clip);
};
const std::vector<ClipChange>& RichClipChanges();
