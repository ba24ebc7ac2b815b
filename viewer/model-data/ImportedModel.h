// A model as the model loader hands it to the viewer: every sub-mesh of the
// file in one set of vertex arrays, its materials and its bones, in plain
// arrays (no importer types), and the bytes it travels in between the
// loader's process and the viewer. Reading those bytes checks every count
// against the bytes that hold it and against what a stage model may hold,
// so a loader gone wrong can never make the viewer allocate more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ImportedSubMesh {
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t baseIndex = 0;
    uint32_t materialIndex = 0xFFFFFFFFu;
};

struct ImportedMaterial {
    float ambient[3] = {1, 1, 1};
    float diffuse[3] = {};
    float specular[3] = {};  // the brighter of the specular and reflective colours
    float emissive[3] = {};
    bool hasEmissive = false;
    std::string diffuseTexture;  // as the file names it; empty: none
    std::string shininessTexture;
};

// A bone: its name (at most 39 characters) and its offset matrix, row by row.
struct ImportedBone {
    std::string name;
    float matrix[16] = {};
};

struct ImportedModel {
    std::vector<ImportedSubMesh> subMeshes;
    std::vector<ImportedMaterial> materials;
    std::vector<ImportedBone> bones;  // in index order
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;  // x, y, z per vertex
    std::vector<float> texCoords;  // u, v per vertex
    std::vector<uint32_t> indices;  // three per triangle
    std::vector<int32_t> boneIds;  // four per vertex
    std::vector<float> boneWeights;  // four per vertex

    size_t VertexCount() const { return positions.size() / 3; }
};

// What a stage model may hold: far more than any fixture, truss or set
// piece (a detailed moving head has some 100,000 vertices).
struct ModelLimits {
    static constexpr uint32_t kMaxVertices = 4u << 20;
    static constexpr uint32_t kMaxIndices = 12u << 20;
    static constexpr uint32_t kMaxSubMeshes = 65536;
    static constexpr uint32_t kMaxMaterials = 65536;
    static constexpr uint32_t kMaxBones = 65536;
    static constexpr uint32_t kMaxText = 1024;
    // The encoded model at those counts, with room for its texts.
    static constexpr uint64_t kMaxEncodedBytes = uint64_t(kMaxVertices) * 4 * (3 + 3 + 2 + 4 + 4) +
        uint64_t(kMaxIndices) * 4 + (uint64_t(64) << 20);
};

// Empty when the model passes the limits, else why not.
std::string ModelTooLarge(const ImportedModel& model);

// The model's bytes; the model must pass the limits.
std::vector<uint8_t> EncodeModel(const ImportedModel& model);
// The model those bytes hold; nothing (and the reason in *error) for bytes
// that are cut short, hold counts past the limits or an index that points
// past what it indexes.
std::optional<ImportedModel> DecodeModel(const uint8_t* bytes, size_t size, std::string* error);
