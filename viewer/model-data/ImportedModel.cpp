/*
 * Turns a model into one run of bytes and back, and checks it on the way in. EncodeModel writes a
 * mark, five counts, then the sub-meshes, materials, bones and vertex arrays; DecodeModel reads
 * them in exactly that order, so a change to one needs the same change in the other. Arrays carry
 * no length of their own: their sizes follow from the counts at the front. DecodeModel returns a
 * model only when the bytes are used up exactly and the indices and bone numbers it checks stay in
 * range.
 */
#include "viewer/model-data/ImportedModel.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr char kMagic[4] = {'H', 'X', 'M', '1'};

// Values are appended as they lie in memory, so writer and reader must agree on byte order and
// structure layout.
class Writer {
public:
    void U32(uint32_t v) { Raw(&v, sizeof v); }
    // The length goes first and no terminator follows: "ab" takes 4 + 2 = 6 bytes.
    void Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    template <class T>
    void Array(const std::vector<T>& v) {
        // Elements are copied as raw bytes, which would be meaningless for a type that holds
        // pointers, such as a string.
        static_assert(std::is_trivially_copyable_v<T>);
        Raw(v.data(), v.size() * sizeof(T));
    }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<uint8_t> bytes;
};

// Walks the bytes without owning them; they must outlive the reader. After a failed read the
// caller has to give up, as part of an item may already be consumed.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
    bool Raw(void* out, size_t n) {
        if (n > left_) return false;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n) std::memcpy(out, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool U32(uint32_t* v) { return Raw(v, sizeof *v); }
    bool Text(std::string* s) {
        uint32_t n = 0;
        // Both bounds are tested before the string takes any memory.
        if (!U32(&n) || n > ModelLimits::kMaxText || n > left_) return false;
        s->assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return true;
    }
    // count items of T, checked against the bytes left before anything is
    // allocated.
    template <class T>
    bool Array(std::vector<T>* v, uint64_t count) {
        // Divides instead of multiplying, so a huge count cannot overflow past the test. With 10
        // bytes left, 10 / 4 allows two floats and refuses three.
        if (count > left_ / sizeof(T)) return false;
        v->resize(static_cast<size_t>(count));
        return Raw(v->data(), static_cast<size_t>(count) * sizeof(T));
    }
    size_t Left() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
};

}  // namespace

// A count equal to its limit passes, and only the first limit exceeded is reported.
std::string ModelTooLarge(const ImportedModel& m) {
    const size_t vertices = m.VertexCount();
    if (vertices > ModelLimits::kMaxVertices) return "more than 4 million vertices";
    if (m.indices.size() > ModelLimits::kMaxIndices) return "more than 12 million indices";
    if (m.subMeshes.size() > ModelLimits::kMaxSubMeshes) return "more than 65536 meshes";
    if (m.materials.size() > ModelLimits::kMaxMaterials) return "more than 65536 materials";
    if (m.bones.size() > ModelLimits::kMaxBones) return "more than 65536 bones";
    return {};
}

std::vector<uint8_t> EncodeModel(const ImportedModel& m) {
    Writer w;
    w.Raw(kMagic, sizeof kMagic);
    const uint32_t vertices = static_cast<uint32_t>(m.VertexCount());
    w.U32(static_cast<uint32_t>(m.subMeshes.size()));
    w.U32(static_cast<uint32_t>(m.materials.size()));
    w.U32(static_cast<uint32_t>(m.bones.size()));
    w.U32(vertices);
    w.U32(static_cast<uint32_t>(m.indices.size()));
    // Written as whole structures of four 32-bit fields, 16 bytes each, so a new field in
    // ImportedSubMesh changes the format.
    w.Array(m.subMeshes);
    for (const ImportedMaterial& mat : m.materials) {
        w.Raw(mat.ambient, sizeof mat.ambient);
        w.Raw(mat.diffuse, sizeof mat.diffuse);
        w.Raw(mat.specular, sizeof mat.specular);
        w.Raw(mat.emissive, sizeof mat.emissive);
        w.U32(mat.hasEmissive ? 1 : 0);
        w.Text(mat.diffuseTexture);
        w.Text(mat.shininessTexture);
    }
    for (const ImportedBone& b : m.bones) {
        w.Text(b.name);
        w.Raw(b.matrix, sizeof b.matrix);
    }
    w.Array(m.positions);
    w.Array(m.normals);
    w.Array(m.texCoords);
    w.Array(m.indices);
    w.Array(m.boneIds);
    w.Array(m.boneWeights);
    // The bytes are a member of a local, which a plain return would copy.
    return std::move(w.bytes);
}

std::optional<ImportedModel> DecodeModel(const uint8_t* bytes, size_t size, std::string* error) {
    // The error pointer may be null; the reason is then dropped.
    auto fail = [error](const char* why) -> std::optional<ImportedModel> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!bytes) return fail("no model data");
    Reader r(bytes, size);
    char magic[4] = {};
    uint32_t subMeshes = 0, materials = 0, bones = 0, vertices = 0, indices = 0;
    if (!r.Raw(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return fail("not model data");
    if (!r.U32(&subMeshes) || !r.U32(&materials) || !r.U32(&bones) || !r.U32(&vertices) ||
        !r.U32(&indices))
        return fail("model data cut short");
    if (subMeshes > ModelLimits::kMaxSubMeshes || materials > ModelLimits::kMaxMaterials ||
        bones > ModelLimits::kMaxBones || vertices > ModelLimits::kMaxVertices ||
        indices > ModelLimits::kMaxIndices)
        return fail("model data past the limits of a stage model");
    ImportedModel m;
    if (!r.Array(&m.subMeshes, subMeshes)) return fail("model data cut short");
    // Each material and bone takes some bytes: counts the data cannot hold
    // are refused before anything is made.
    if (materials > r.Left() / (12 * 4 + 12) || bones > r.Left() / (4 + 64))
        return fail("model data cut short");
    // The smallest material is 12 floats, a flag and two text lengths, 48 + 12 = 60 bytes; the
    // smallest bone is an empty name and 16 floats, 68 bytes. With 600 bytes left, more than 10
    // materials were refused above.
    m.materials.resize(materials);
    for (ImportedMaterial& mat : m.materials) {
        uint32_t emissive = 0;
        if (!r.Raw(mat.ambient, sizeof mat.ambient) || !r.Raw(mat.diffuse, sizeof mat.diffuse) ||
            !r.Raw(mat.specular, sizeof mat.specular) ||
            !r.Raw(mat.emissive, sizeof mat.emissive) || !r.U32(&emissive) ||
            !r.Text(&mat.diffuseTexture) || !r.Text(&mat.shininessTexture))
            return fail("model data cut short");
        mat.hasEmissive = emissive != 0;
    }
    m.bones.resize(bones);
    for (ImportedBone& b : m.bones)
        if (!r.Text(&b.name) || !r.Raw(b.matrix, sizeof b.matrix))
            return fail("model data cut short");
    const uint64_t v = vertices;
    // Each vertex takes 3 + 3 + 2 + 4 + 4 values of 4 bytes, 64 bytes in all, besides the indices.
    if (!r.Array(&m.positions, v * 3) || !r.Array(&m.normals, v * 3) ||
        !r.Array(&m.texCoords, v * 2) || !r.Array(&m.indices, indices) ||
        !r.Array(&m.boneIds, v * 4) || !r.Array(&m.boneWeights, v * 4))
        return fail("model data cut short");
    if (r.Left() != 0) return fail("model data longer than its counts");
    // Every draw stays inside the arrays it reads.
    for (const ImportedSubMesh& s : m.subMeshes) {
        // Subtracting avoids a sum that could wrap. With 30 indices and a base of 24, at most 6
        // may follow; the loop's end below then cannot overflow either.
        if (s.baseIndex > indices || s.indexCount > indices - s.baseIndex || s.baseVertex > v)
            return fail("a mesh reaches past the model's arrays");
        // Indices count from the mesh's base vertex: with 100 vertices and a base of 90, only 0 to
        // 9 pass. A base equal to the vertex count is accepted only for a mesh without indices.
        for (uint32_t i = s.baseIndex; i < s.baseIndex + s.indexCount; ++i)
            if (m.indices[i] >= v - s.baseVertex) return fail("a triangle names a missing vertex");
    }
    // All four numbers of a vertex are checked, whatever their weights. A model without bones may
    // still use 0, so zero-filled numbers pass.
    for (int32_t id : m.boneIds)
        if (id < 0 || static_cast<uint32_t>(id) >= (bones == 0 ? 1 : bones))
            return fail("a vertex follows a missing bone");
    return m;
}
