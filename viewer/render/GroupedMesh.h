// A loaded model: every sub-mesh of a model file in one set of vertex
// buffers, its materials and textures, and its bones (the moving parts a
// fixture's DMX channels drive). Each vertex follows exactly one bone. The
// file is imported by the model loader's process (ModelLoader.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FixtureAnimation.h"
#include "SpotReach.h"
#include "StageMath.h"

struct MeshMaterial;

// What a mesh tells the technique that draws it, per sub-mesh.
class IRenderCallbacks {
public:
    virtual ~IRenderCallbacks() = default;
    virtual void BeginDraw(uint32_t /*drawIndex*/) {}
    virtual void SpecularExponentMap(bool /*on*/) {}
    virtual void Material(const MeshMaterial& /*material*/) {}
    virtual void VideoTexture(int /*surfaceMode*/) {}
    virtual void Emissive(const float (&/*rgba*/)[4], int /*surfaceMode*/) {}
};

class MeshTexture {
public:
    explicit MeshTexture(std::string path) : m_path(std::move(path)) {}
    ~MeshTexture();
    MeshTexture(const MeshTexture&) = delete;
    MeshTexture& operator=(const MeshTexture&) = delete;

    // The widest and highest texture read.
    static constexpr int kMaxTextureSide = 8192;

    // Decodes the file (flipped vertically) and uploads it with mipmaps. An
    // unreadable file, one larger than kMaxTextureSide either way, or one
    // with a component count GL has no format for here, becomes the
    // 256 x 256 mid-grey image. False only when GL refuses.
    bool Load();
    void Bind(int unit) const;

    const std::string& Path() const { return m_path; }
    unsigned int Name() const { return m_name; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Components() const { return m_components; }
    bool IsFallback() const { return m_fallback; }

private:
    std::string m_path;
    unsigned int m_name = 0;
    int m_width = 0, m_height = 0, m_components = 0;
    bool m_fallback = false;
};

// Surface modes, from the sum of a material's emissive colour.
enum SurfaceMode : int {
    kSurfaceLit = 0,
    kSurfaceLamp = 1,
    kSurfaceVideo1 = 2,
    kSurfaceVideo2 = 3,
    kSurfaceUnlit = 4,
};
int SurfaceModeFor(bool hasEmissive, float r, float g, float b);

struct MeshMaterial {
    float ambient[3] = {1, 1, 1};
    float diffuse[3] = {};
    float specular[3] = {};
    float emissive[3] = {};
    int surfaceMode = kSurfaceLit;
    std::string diffusePath;  // empty: none
    std::string shininessPath;
    std::unique_ptr<MeshTexture> diffuseTexture;
    std::unique_ptr<MeshTexture> shininessTexture;
};

struct SubMesh {
    uint32_t indexCount = 0;
    uint32_t baseVertex = 0;
    uint32_t baseIndex = 0;
    uint32_t materialIndex = 0xFFFFFFFFu;
};

struct VertexBones {
    int32_t ids[4] = {};
    float weights[4] = {};
};

// Counts on the bone names by which fixture models are recognised.
struct BoneStats {
    int movingHead = 0;
    int spotsOver10 = 0;
    int spots1to10 = 0;
    int wheelPositions = 0;
    int spotsOver50 = 0;
    int spots21to50 = 0;
    int largestInsert = 0;
};
BoneStats ComputeBoneStats(const std::vector<std::string>& names);

// The texture file a model names, looked for in the model's own folder: only
// the name part of the stored path counts (either separator).
std::string TexturePathFor(const std::string& modelPath, const std::string& storedPath);

class GroupedMesh {
public:
    GroupedMesh();
    ~GroupedMesh();
    GroupedMesh(const GroupedMesh&) = delete;
    GroupedMesh& operator=(const GroupedMesh&) = delete;

    // Full load with materials, textures and GL buffers (needs a current
    // context). False with a message on the error stream when the file cannot
    // be imported.
    bool LoadModel(const std::string& path);
    // CPU-side arrays and bones only (no GL).
    bool LoadGeometry(const std::string& path);

    void Render(IRenderCallbacks* callbacks) const;
    void RenderPlain() const;  // textures and draws, no callbacks (shadow pass)

    BoneStats Stats() const;
    const std::vector<MeshNode>& Nodes() const { return m_nodes; }
    const std::vector<SubMesh>& SubMeshes() const { return m_subMeshes; }
    const std::vector<MeshMaterial>& Materials() const { return m_materials; }
    // No material has a specular colour: the lighting can leave out its
    // highlight, reflection and specular terms.
    bool Matte() const;
    const std::vector<Vector3>& Positions() const { return m_positions; }
    const std::vector<VertexBones>& Bones() const { return m_vertexBones; }
    // Boxes of the vertex positions by the bone that moves them (index = bone id).
    const std::vector<stagereach::Box>& BoneBoxes() const { return m_boneBoxes; }
    const std::vector<float>& TexCoords() const { return m_texCoords; }
    const std::string& LastError() const { return m_lastError; }

    WorldPlacement placement;
    float lampColour[4] = {};  // emissive colour of lamp surfaces

private:
    bool Import(const std::string& path, bool full);
    void Clear();
    void DeleteGl();

    std::vector<SubMesh> m_subMeshes;
    std::vector<MeshMaterial> m_materials;
    std::vector<MeshNode> m_nodes;  // bones in index order
    std::map<std::string, int> m_boneIndex;
    std::vector<Vector3> m_positions, m_normals;
    std::vector<float> m_texCoords;
    std::vector<uint32_t> m_indices;
    std::vector<VertexBones> m_vertexBones;
    std::vector<stagereach::Box> m_boneBoxes;
    unsigned int m_vao = 0;
    unsigned int m_buffers[7] = {};
    unsigned int m_white = 0;  // 1x1 white for materials without a texture
    std::string m_lastError;
};
