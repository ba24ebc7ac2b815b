/*
 * Builds and reads the headers that the viewer and its loader exchange, a request's path included.
 * Numbers are copied in the machine's own byte order, which both ends share. The decoders check
 * the magic and the fields, so a caller can size its buffer from the length they return.
 */
#include "viewer/model-data/LoaderMessages.h"

#include <cstring>

#include "viewer/model-data/ImportedModel.h"

namespace {

constexpr char kRequestMagic[4] = {'H', 'X', 'R', 'Q'};
constexpr char kReplyMagic[4] = {'H', 'X', 'R', 'P'};

// Grown, then copied into: GCC 12's optimised build takes a 4-byte
// vector::insert from a local for an out-of-bounds copy.
void PutBytes(std::vector<uint8_t>& out, const void* bytes, size_t n) {
    const size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, bytes, n);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    PutBytes(out, &v, 4);
}

}  // namespace

std::vector<uint8_t> EncodeRequest(const LoaderRequest& r) {
    std::vector<uint8_t> out(kRequestMagic, kRequestMagic + 4);
    Put32(out, r.full ? 1 : 0);
    Put32(out, static_cast<uint32_t>(r.path.size()));
    out.insert(out.end(), r.path.begin(), r.path.end());
    return out;
}

// The header must hold 12 readable bytes: magic at 0, mode at 4, path length at 8. *full is
// written only when the header is accepted.
std::optional<uint32_t> RequestPathLength(const uint8_t* header, bool* full) {
    if (!header || std::memcmp(header, kRequestMagic, 4) != 0) return std::nullopt;
    uint32_t mode = 0, length = 0;
    std::memcpy(&mode, header + 4, 4);
    std::memcpy(&length, header + 8, 4);
    if (mode > 1 || length == 0 || length > kMaxRequestPath) return std::nullopt;
    if (full) *full = mode == 1;
    return length;
}

std::vector<uint8_t> EncodeReplyHeader(const LoaderReply& r) {
    std::vector<uint8_t> out(kReplyMagic, kReplyMagic + 4);
    Put32(out, r.loaded ? 1 : 0);
    // Eight bytes of length make the header 4 + 4 + 8 = 16, which is kReplyHeaderBytes.
    PutBytes(out, &r.length, 8);
    return out;
}

std::optional<LoaderReply> DecodeReplyHeader(const uint8_t* header) {
    if (!header || std::memcmp(header, kReplyMagic, 4) != 0) return std::nullopt;
    uint32_t loaded = 0;
    LoaderReply r;
    std::memcpy(&loaded, header + 4, 4);
    std::memcpy(&r.length, header + 8, 8);
    if (loaded > 1) return std::nullopt;
    r.loaded = loaded == 1;
    // The bound depends on the flag: a refusal may announce 1024 bytes but not 1025.
    if (r.length > (r.loaded ? ModelLimits::kMaxEncodedBytes : kMaxReplyText)) return std::nullopt;
    return r;
}
