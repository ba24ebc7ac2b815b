/*
 * Loads a model into arrays and, for a full load, into GL buffers and textures, then draws it
 * sub-mesh by sub-mesh. LoadModel and LoadGeometry both empty the mesh and go through Import,
 * which takes the loader's result, builds the bones and their boxes, and stops there when only
 * geometry is wanted. LoadModel keeps its vertex array bound around Import, so the attribute setup
 * and index buffer are recorded in it and Render only has to bind it again. Render passes each
 * sub-mesh's material to the callbacks before its draw call. The bone names kept by either load
 * are what the fixture statistics are counted from.
 */
#include "GroupedMesh.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ModelLoader.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

namespace {

// Copies the 16 floats in order, so they must be row by row with the translation in the last
// column, where FillSpot reads it.
Matrix4 FromRows(const float (&rows)[16]) {
    Matrix4 r;
    std::memcpy(r.m, rows, sizeof r.m);
    return r;
}

bool Has(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// A white texel for materials without a colour texture, so the lit colour
// comes from the material alone.
unsigned int WhiteTexture() {
    unsigned int tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // The default minifying filter expects mipmaps, and this texture has a single level; without a
    // plain filter it would be incomplete and not sample as white.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

}  // namespace

// The bands are tested from the top, so each ends where the one before it begins. An emissive of
// 0.25 in all three channels sums to 0.75 and gives kSurfaceVideo1; 0.05 in each sums to 0.15 and
// gives kSurfaceUnlit. A sum of almost nothing counts as having no emissive at all.
int SurfaceModeFor(bool hasEmissive, float r, float g, float b) {
    if (!hasEmissive) return kSurfaceLit;
    const float s = r + g + b;
    if (s <= 0.001f) return kSurfaceLit;
    if (s >= 1.2f) return kSurfaceLamp;
    if (s >= 0.6f) return kSurfaceVideo1;
    if (s >= 0.3f) return kSurfaceVideo2;
    return kSurfaceUnlit;
}

BoneStats ComputeBoneStats(const std::vector<std::string>& names) {
    BoneStats st;
    int panTilt = 0;
    int insNames = 0, insMax = 0;
    for (const std::string& n : names) {
        const char* c = n.c_str();
        panTilt += Has(n, "_PAN") ? 1 : 0;
        panTilt += Has(n, "_TILT") ? 1 : 0;
        if (Has(n, "_SPOT")) {
            const int s = NumberAfter(c, "_SPOT");
            // The bands overlap on purpose of the counts: 60 adds to the over-10 and over-50
            // counts, 30 to over-10 and 21-to-50, and 15 to over-10 alone. A spot without a number
            // adds to none.
            if (s > 10) ++st.spotsOver10;
            if (s >= 1 && s <= 10) ++st.spots1to10;
            if (s > 50) ++st.spotsOver50;
            if (s >= 21 && s <= 50) ++st.spots21to50;
            if (Has(n, "_INS")) {
                ++insNames;
                insMax = std::max(insMax, NumberAfter(c, "_INS"));
            }
        }
        if (Has(n, "_WT")) {
            // The number AnimateObject reads as a wattage counts here as a wheel position when it
            // is 1 to 89.
            const int w = NumberAfter(c, "_WT");
            if (w >= 1 && w <= 89) ++st.wheelPositions;
        }
    }
    // Takes two hits, which may come from two bones or from one name holding both _PAN and _TILT.
    st.movingHead = panTilt > 1 ? 1 : 0;
    // A single numbered insert does not count: at least two spot names must carry _INS before the
    // largest number is reported.
    st.largestInsert = insNames >= 2 ? insMax : 0;
    return st;
}

// Model stage/par.3ds with stored path C:\tex\lens.png gives stage/lens.png. A model path without
// a separator looks in the current folder, and one directly under the root does not get a doubled
// slash.
std::string TexturePathFor(const std::string& modelPath, const std::string& storedPath) {
    std::string folder;
    size_t cut = modelPath.rfind('\\');
    if (cut == std::string::npos) cut = modelPath.rfind('/');
    if (cut == std::string::npos)
        folder = ".";
    else if (cut == 0)
        folder = modelPath.substr(0, 1);
    else
        folder = modelPath.substr(0, cut);
    const size_t nameCut = storedPath.find_last_of("\\/");
    const std::string name =
        nameCut == std::string::npos ? storedPath : storedPath.substr(nameCut + 1);
    if (folder == "/") return folder + name;
    return folder + "/" + name;
}

// Needs the GL context current once a texture has been made.
MeshTexture::~MeshTexture() {
    if (m_name) glDeleteTextures(1, &m_name);
}

bool MeshTexture::Load() {
    // GL takes the first row as the bottom one, while image files start at the top. The setting is
    // global to stb_image and stays on afterwards.
    stbi_set_flip_vertically_on_load(1);
    int w = 0, h = 0, comp = 0;
    // A texture's size is read before its pixels: a file claiming a picture
    // past what GL takes is not decoded (it would allocate its claim).
    const bool fits = stbi_info(m_path.c_str(), &w, &h, &comp) != 0 && w > 0 && h > 0 &&
        w <= kMaxTextureSide && h <= kMaxTextureSide;
    // Asking for 0 components keeps the file's own count, which then picks the GL format below.
    uint8_t* pixels = fits ? stbi_load(m_path.c_str(), &w, &h, &comp, 0) : nullptr;
    std::vector<uint8_t> grey;
    if (pixels && (comp < 1 || comp > 4)) {
        stbi_image_free(pixels);
        pixels = nullptr;
    }
    // Covers files that cannot be read, are too large or have an odd component count. All four
    // bytes are 128, so the alpha is half as well. The vector is declared outside this block
    // because the upload below still reads from it.
    if (!pixels) {
        w = h = 256;
        comp = 4;
        grey.assign(static_cast<size_t>(w) * h * 4, 128);
        m_fallback = true;
    }
    m_width = w;
    m_height = h;
    m_components = comp;
    glGenTextures(1, &m_name);
    glBindTexture(GL_TEXTURE_2D, m_name);
    GLenum format = GL_RGBA, internal = GL_RGBA8;
    switch (comp) {
    case 1: format = GL_RED, internal = GL_R8; break;
    case 2: format = GL_RG, internal = GL_RG8; break;  // grey and alpha
    case 3: format = GL_RGB, internal = GL_RGB8; break;
    default: break;
    }
    if (comp == 1 || comp == 2) {
        // One channel is read back as grey with full alpha, two as grey with the second channel as
        // alpha; otherwise shaders would see a red or a red and green picture.
        const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, comp == 2 ? GL_GREEN : GL_ONE};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
    // The rows are packed without padding. A picture 5 pixels wide with 3 components has rows of
    // 15 bytes, and the default alignment of 4 would step 16 and skew it. The default is put back
    // after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, GL_UNSIGNED_BYTE,
                 pixels ? pixels : grey.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (pixels) stbi_image_free(pixels);
    return m_name != 0;
}

// Leaves this unit active, so code that binds another texture afterwards has to choose its own
// unit first.
void MeshTexture::Bind(int unit) const {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, m_name);
}

GroupedMesh::GroupedMesh() = default;

GroupedMesh::~GroupedMesh() {
    Clear();
}

// The seven buffers are generated together, so the first name stands for them all. Zeroing the
// names makes a repeated call do nothing, and a mesh that only loaded geometry makes no GL call
// here.
void GroupedMesh::DeleteGl() {
    if (m_buffers[0]) glDeleteBuffers(7, m_buffers);
    std::fill(std::begin(m_buffers), std::end(m_buffers), 0u);
    if (m_vao) glDeleteVertexArrays(1, &m_vao);
    m_vao = 0;
    if (m_white) glDeleteTextures(1, &m_white);
    m_white = 0;
}

// Dropping the materials also deletes their textures, so after a full load this needs the current
// context. The placement, the lamp colour and the last error are left alone.
void GroupedMesh::Clear() {
    DeleteGl();
    m_subMeshes.clear();
    m_materials.clear();
    m_nodes.clear();
    m_boneIndex.clear();
    m_positions.clear();
    m_normals.clear();
    m_texCoords.clear();
    m_indices.clear();
    m_vertexBones.clear();
    m_boneBoxes.clear();
}

bool GroupedMesh::LoadModel(const std::string& path) {
    Clear();
    glGenVertexArrays(1, &m_vao);
    if (!m_vao) return false;
    // Must be bound before Import, which records the attribute pointers and the index buffer into
    // it. After a failed import the names stay until the next load or the destructor frees them.
    glBindVertexArray(m_vao);
    glGenBuffers(7, m_buffers);
    const bool ok = Import(path, true);
    glBindVertexArray(0);
    return ok;
}

bool GroupedMesh::LoadGeometry(const std::string& path) {
    Clear();
    return Import(path, false);
}

bool GroupedMesh::Import(const std::string& path, bool full) {
    ModelLoader::Failure failure = ModelLoader::Failure::kNone;
    std::optional<ImportedModel> loaded =
        ModelLoader::Shared().Load(path, full, &failure, &m_lastError);
    // The mesh was emptied before this, so a failed load leaves no geometry from the previous
    // model.
    if (!loaded) {
        std::fprintf(stderr, "Error parsing '%s': '%s'\n", path.c_str(), m_lastError.c_str());
        return false;
    }
    ImportedModel& model = *loaded;
    const size_t vertices = model.VertexCount();
    m_subMeshes.resize(model.subMeshes.size());
    for (size_t i = 0; i < model.subMeshes.size(); ++i) {
        const ImportedSubMesh& from = model.subMeshes[i];
        m_subMeshes[i] = {from.indexCount, from.baseVertex, from.baseIndex, from.materialIndex};
    }
    m_positions.resize(vertices);
    m_normals.resize(vertices);
    m_vertexBones.resize(vertices);
    for (size_t v = 0; v < vertices; ++v) {
        // The loader's arrays are flat: 3 floats per position and normal, 4 ids and 4 weights per
        // vertex. Each must hold an entry for every vertex counted.
        const float* p = &model.positions[v * 3];
        const float* n = &model.normals[v * 3];
        m_positions[v] = Vector3(p[0], p[1], p[2]);
        m_normals[v] = Vector3(n[0], n[1], n[2]);
        std::copy_n(&model.boneIds[v * 4], 4, m_vertexBones[v].ids);
        std::copy_n(&model.boneWeights[v * 4], 4, m_vertexBones[v].weights);
    }
    m_texCoords = std::move(model.texCoords);
    m_indices = std::move(model.indices);
    for (ImportedBone& bone : model.bones) {
        MeshNode node;
        node.name = std::move(bone.name);
        node.matrix = FromRows(bone.matrix);
        node.inverse = node.matrix.Inverse();
        // For a repeated name the map keeps the first index, but the node is still added below, so
        // that positions in the node list go on matching the bone ids in the vertices.
        m_boneIndex.emplace(node.name, static_cast<int>(m_nodes.size()));
        m_nodes.push_back(std::move(node));
    }
    {
        // The first id is enough, as each vertex follows one bone.
        std::vector<int> firstBone(m_vertexBones.size());
        for (size_t v = 0; v < m_vertexBones.size(); ++v) firstBone[v] = m_vertexBones[v].ids[0];
        m_boneBoxes = stagereach::BoneBoxes(m_positions, firstBone);
    }
    m_materials.resize(model.materials.size());
    // A geometry load ends with the right number of materials, but all at their default values and
    // without textures.
    if (!full) return true;

    for (size_t i = 0; i < model.materials.size(); ++i) {
        const ImportedMaterial& src = model.materials[i];
        MeshMaterial& mat = m_materials[i];
        if (!src.diffuseTexture.empty()) {
            mat.diffusePath = TexturePathFor(path, src.diffuseTexture);
            mat.diffuseTexture = std::make_unique<MeshTexture>(mat.diffusePath);
            mat.diffuseTexture->Load();
        }
        if (!src.shininessTexture.empty()) {
            mat.shininessPath = TexturePathFor(path, src.shininessTexture);
            mat.shininessTexture = std::make_unique<MeshTexture>(mat.shininessPath);
            if (!mat.shininessTexture->Load())
                std::fprintf(stderr, "Error loading specular texture '%s'\n",
                             mat.shininessPath.c_str());
        }
        std::copy(std::begin(src.ambient), std::end(src.ambient), mat.ambient);
        std::copy(std::begin(src.diffuse), std::end(src.diffuse), mat.diffuse);
        std::copy(std::begin(src.specular), std::end(src.specular), mat.specular);
        if (src.hasEmissive)
            std::copy(std::begin(src.emissive), std::end(src.emissive), mat.emissive);
        mat.surfaceMode =
            SurfaceModeFor(src.hasEmissive, src.emissive[0], src.emissive[1], src.emissive[2]);
        // Takes in kSurfaceUnlit too, the highest mode, so the file's own emissive colour survives
        // only for lit and lamp surfaces.
        if (mat.surfaceMode >= kSurfaceVideo1)
            mat.emissive[0] = mat.emissive[1] = mat.emissive[2] = 0.5f;
        // Made once, when the first material without a texture turns up, and shared by all such
        // materials. The mesh owns it and DeleteGl frees it.
        if (!mat.diffuseTexture && !m_white) m_white = WhiteTexture();
    }

    auto upload = [](GLenum target, unsigned int buffer, size_t bytes, const void* data) {
        glBindBuffer(target, buffer);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    };
    // An attribute pointer remembers the buffer bound at the moment it is set, so every upload has
    // to come before its pointer call.
    upload(GL_ARRAY_BUFFER, m_buffers[1], m_positions.size() * sizeof(Vector3), m_positions.data());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    upload(GL_ARRAY_BUFFER, m_buffers[2], m_texCoords.size() * sizeof(float), m_texCoords.data());
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    upload(GL_ARRAY_BUFFER, m_buffers[3], m_normals.size() * sizeof(Vector3), m_normals.data());
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    upload(GL_ARRAY_BUFFER, m_buffers[4], m_vertexBones.size() * sizeof(VertexBones),
           m_vertexBones.data());
    glEnableVertexAttribArray(3);
    // The integer form hands the ids to the shader as integers; the ordinary call would turn them
    // into floats.
    glVertexAttribIPointer(3, 4, GL_INT, sizeof(VertexBones), nullptr);
    glEnableVertexAttribArray(4);
    // The ids take the first 16 bytes of each 32-byte record, so the weights start at offset 16.
    glVertexAttribPointer(4, 4, GL_FLOAT, GL_FALSE, sizeof(VertexBones),
                          reinterpret_cast<const void*>(offsetof(VertexBones, weights)));
    // The index buffer's binding belongs to the bound vertex array, which is why Render does not
    // bind it.
    upload(GL_ELEMENT_ARRAY_BUFFER, m_buffers[0], m_indices.size() * sizeof(uint32_t),
           m_indices.data());
    (void)glGetError();
    return true;
}

void GroupedMesh::Render(IRenderCallbacks* cb) const {
    glBindVertexArray(m_vao);
    const MeshMaterial* previous = nullptr;
    for (size_t i = 0; i < m_subMeshes.size(); ++i) {
        const SubMesh& sm = m_subMeshes[i];
        // Skips sub-meshes without a valid material, including the default index 0xFFFFFFFF. The
        // others keep their own number for BeginDraw.
        if (sm.materialIndex >= m_materials.size()) continue;
        const MeshMaterial& mat = m_materials[sm.materialIndex];
        if (mat.diffuseTexture)
            mat.diffuseTexture->Bind(0);
        else if (m_white) {
            // The unit is chosen each time because the shininess map of the sub-mesh before may
            // have left unit 6 active.
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, m_white);
        }
        if (cb) {
            cb->BeginDraw(static_cast<uint32_t>(i));
            // Lamps take the mesh's current lampColour, so it can change between draws without a
            // reload. Video surfaces get half grey, and the remaining modes all zeros.
            float colour[4] = {0, 0, 0, 0};
            if (mat.surfaceMode == kSurfaceLamp)
                std::copy(std::begin(lampColour), std::end(lampColour), colour);
            else if (mat.surfaceMode == kSurfaceVideo1 || mat.surfaceMode == kSurfaceVideo2)
                colour[0] = colour[1] = colour[2] = 0.5f, colour[3] = 1;
            cb->Emissive(colour, mat.surfaceMode);
        }
        if (mat.shininessTexture) mat.shininessTexture->Bind(6);
        if (cb) {
            // Unit 6 may still hold an earlier sub-mesh's map, so the technique is told for each
            // one whether to read it.
            cb->SpecularExponentMap(mat.shininessTexture != nullptr);
            // Sent only when the material differs from that of the last sub-mesh drawn, so a
            // technique must keep the values in between.
            if (&mat != previous) cb->Material(mat);
            if (mat.surfaceMode > 1) cb->VideoTexture(mat.surfaceMode);
        }
        previous = &mat;
        // The indices count from the sub-mesh's own first vertex, and baseVertex shifts them into
        // the shared buffer. The start is given in bytes: a baseIndex of 300 becomes offset 1200.
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(sm.indexCount), GL_UNSIGNED_INT,
                                 reinterpret_cast<const void*>(sm.baseIndex * sizeof(uint32_t)),
                                 static_cast<GLint>(sm.baseVertex));
    }
    glBindVertexArray(0);
}

// The test is for exact zero. A mesh without materials answers true, as does one loaded as
// geometry only, whose materials keep their zero defaults.
bool GroupedMesh::Matte() const {
    return std::all_of(m_materials.begin(), m_materials.end(), [](const MeshMaterial& m) {
        return m.specular[0] == 0 && m.specular[1] == 0 && m.specular[2] == 0;
    });
}

// Without callbacks the materials, surface modes and lamp colour are not passed on, but textures
// are still bound.
void GroupedMesh::RenderPlain() const {
    Render(nullptr);
}

// Reads only the bone names, so it works after either kind of load, and bones sharing a name are
// each counted.
BoneStats GroupedMesh::Stats() const {
    std::vector<std::string> names;
    names.reserve(m_nodes.size());
    for (const MeshNode& n : m_nodes) names.push_back(n.name);
    return ComputeBoneStats(names);
}
