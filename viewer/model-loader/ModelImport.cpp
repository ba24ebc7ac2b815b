/*
 * Has Assimp read a model from a file or from memory and flattens its scene into one set of
 * arrays. Both entry points pass the scene through Finish, which turns a failed read into a
 * reason, and on to Collect, which checks the sizes and copies. The importer owns the scene, so it
 * has to live until the copy is done. The result is built aside and moved out at the end, so a
 * failure leaves the caller's model as it was.
 */
#include "viewer/model-loader/ModelImport.h"

#include <algorithm>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <limits>
#include <map>

namespace {

unsigned ImportFlags(bool full) {
    // Triangulate splits larger polygons but leaves points and lines, so a face can still have
    // fewer than three corners. Smooth normals are made just for meshes that bring none.
    unsigned flags =
        aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_GenSmoothNormals;
    if (full) flags |= aiProcess_MakeLeftHanded | aiProcess_FlipWindingOrder;
    return flags;
}

void CopyColour(const aiColor3D& c, float (&out)[3]) {
    out[0] = c.r, out[1] = c.g, out[2] = c.b;
}

// The scene in plain arrays; false with the reason when it passes the limits.
bool Collect(const aiScene* scene, ImportedModel* out, std::string* error) {
    ImportedModel m;
    // Counts are summed wide, and checked before anything is made.
    uint64_t vertices = 0, indices = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        vertices += mesh->mNumVertices;
        // Widened before the multiplication: 1,500,000,000 faces would give 4,500,000,000 indices,
        // which wraps to 205,032,704 in 32 bits and could slip under the limit.
        indices += uint64_t(mesh->mNumFaces) * 3;
    }
    if (vertices > ModelLimits::kMaxVertices || indices > ModelLimits::kMaxIndices ||
        scene->mNumMeshes > ModelLimits::kMaxSubMeshes ||
        scene->mNumMaterials > ModelLimits::kMaxMaterials) {
        *error = "the model is larger than a stage model may be";
        // Refused before the reserves below, whose sizes come straight from the file's counts.
        return false;
    }
    m.subMeshes.resize(scene->mNumMeshes);
    m.positions.reserve(vertices * 3);
    m.normals.reserve(vertices * 3);
    m.texCoords.reserve(vertices * 2);
    m.indices.reserve(indices);
    // Four slots per vertex. A weight of 0 marks a slot as free, which the search further down
    // relies on.
    m.boneIds.assign(vertices * 4, 0);
    m.boneWeights.assign(vertices * 4, 0.0f);
    // Shared by all meshes, so a bone named in several of them gets one entry and one id.
    std::map<std::string, int> boneIndex;
    uint32_t baseVertex = 0, baseIndex = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[i];
        ImportedSubMesh& sub = m.subMeshes[i];
        sub.materialIndex = mesh->mMaterialIndex;
        sub.indexCount = mesh->mNumFaces * 3;
        // Indices stay local to their mesh and the draw has to add baseVertex. With meshes of 4
        // and 3 vertices, the second has baseVertex 4 and indices from 0 to 2.
        sub.baseVertex = baseVertex;
        sub.baseIndex = baseIndex;
        const bool uv = mesh->HasTextureCoords(0);
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const aiVector3D& p = mesh->mVertices[v];
            m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
            if (mesh->mNormals)
                m.normals.insert(m.normals.end(),
                                 {mesh->mNormals[v].x, mesh->mNormals[v].y, mesh->mNormals[v].z});
            else
                m.normals.insert(m.normals.end(), {0.0f, 1.0f, 0.0f});
            // Zeros stand in for missing coordinates, as every vertex must fill its two places or
            // later meshes would shift.
            m.texCoords.push_back(uv ? mesh->mTextureCoords[0][v].x : 0.0f);
            m.texCoords.push_back(uv ? mesh->mTextureCoords[0][v].y : 0.0f);
        }
        for (unsigned b = 0; b < mesh->mNumBones; ++b) {
            const aiBone* bone = mesh->mBones[b];
            std::string name(bone->mName.C_Str());
            // Cut before the lookup, so that the map's key and the stored name agree.
            if (name.size() > 39) name.resize(39);
            // The id is the place the bone will take in m.bones, so a newly added name must be
            // followed by the push_back below, or the ids of later bones would be off.
            auto [it, added] = boneIndex.try_emplace(name, static_cast<int>(m.bones.size()));
            if (added) {
                if (m.bones.size() >= ModelLimits::kMaxBones) {
                    *error = "the model has more bones than a stage model may have";
                    return false;
                }
                ImportedBone nb;
                nb.name = name;
                const aiMatrix4x4& a = bone->mOffsetMatrix;
                // Written row by row, which puts the translation (a4, b4, c4) at elements 3, 7 and
                // 11.
                const float rows[16] = {a.a1, a.a2, a.a3, a.a4, a.b1, a.b2, a.b3, a.b4,
                                        a.c1, a.c2, a.c3, a.c4, a.d1, a.d2, a.d3, a.d4};
                std::copy(std::begin(rows), std::end(rows), nb.matrix);
                m.bones.push_back(std::move(nb));
            }
            for (unsigned w = 0; w < bone->mNumWeights; ++w) {
                const unsigned local = bone->mWeights[w].mVertexId;
                // A weight for a vertex outside this mesh would land in another mesh's slots or
                // past the array.
                if (local >= mesh->mNumVertices) continue;
                const size_t at = (size_t(baseVertex) + local) * 4;
                // Takes the first free slot, in the order the bones come and not by weight. A
                // fifth influence finds none and is dropped, and the weights are not scaled again
                // afterwards.
                for (size_t slot = at; slot < at + 4; ++slot) {
                    if (m.boneWeights[slot] == 0.0f) {
                        m.boneIds[slot] = it->second;
                        m.boneWeights[slot] = bone->mWeights[w].mWeight;
                        break;
                    }
                }
            }
        }
        // A face's corners name vertices of its own mesh; one naming none
        // there (a damaged file) draws from its first vertex instead.
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            for (unsigned k = 0; k < 3; ++k) {
                // Three corners are pushed whatever the face holds, to keep the array in step with
                // indexCount: a line over vertices 5 and 6 becomes 5, 6, 0.
                const unsigned index = k < face.mNumIndices ? face.mIndices[k] : 0;
                m.indices.push_back(index < mesh->mNumVertices ? index : 0);
            }
        }
        // Moved on only after the mesh's weights are placed, since their slots are worked out from
        // baseVertex.
        baseVertex += mesh->mNumVertices;
        baseIndex += sub.indexCount;
    }
    m.materials.resize(scene->mNumMaterials);
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* src = scene->mMaterials[i];
        ImportedMaterial& mat = m.materials[i];
        aiString tex;
        auto name = [](const aiString& s) {
            std::string n(s.C_Str());
            if (n.size() > ModelLimits::kMaxText) n.resize(ModelLimits::kMaxText);
            return n;
        };
        if (src->GetTextureCount(aiTextureType_DIFFUSE) > 0 &&
            src->GetTexture(aiTextureType_DIFFUSE, 0, &tex) == AI_SUCCESS)
            mat.diffuseTexture = name(tex);
        if (src->GetTextureCount(aiTextureType_SHININESS) > 0 &&
            src->GetTexture(aiTextureType_SHININESS, 0, &tex) == AI_SUCCESS)
            mat.shininessTexture = name(tex);
        aiColor3D c;
        // A colour the file does not give leaves the value ImportedMaterial starts with.
        if (src->Get(AI_MATKEY_COLOR_AMBIENT, c) == AI_SUCCESS) CopyColour(c, mat.ambient);
        if (src->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) CopyColour(c, mat.diffuse);
        if (src->Get(AI_MATKEY_COLOR_SPECULAR, c) == AI_SUCCESS) CopyColour(c, mat.specular);
        if (src->Get(AI_MATKEY_COLOR_REFLECTIVE, c) == AI_SUCCESS) {
            // Reflective colour is merged into specular by the larger channel, so it has to come
            // after specular is copied: 0.2, 0.5, 0.1 with 0.4, 0.3, 0.1 gives 0.4, 0.5, 0.1.
            mat.specular[0] = std::max(mat.specular[0], c.r);
            mat.specular[1] = std::max(mat.specular[1], c.g);
            mat.specular[2] = std::max(mat.specular[2], c.b);
        }
        mat.hasEmissive = src->Get(AI_MATKEY_COLOR_EMISSIVE, c) == AI_SUCCESS;
        if (mat.hasEmissive) CopyColour(c, mat.emissive);
    }
    *out = std::move(m);
    return true;
}

bool Finish(Assimp::Importer& importer, const aiScene* scene, ImportedModel* out,
            std::string* error) {
    if (!scene || !scene->mRootNode) {
        *error = importer.GetErrorString();
        // A scene can lack a root node without the library giving a reason, and callers are
        // promised one.
        if (error->empty()) *error = "the file holds no model";
        return false;
    }
    return Collect(scene, out, error);
}

}  // namespace

bool ImportModelFile(const std::string& path, bool full, ImportedModel* out, std::string* error) {
    Assimp::Importer importer;
    // ReadFile has finished before Finish's body runs, so the error text read there belongs to
    // this file.
    return Finish(importer, importer.ReadFile(path, ImportFlags(full)), out, error);
}

bool ImportModelBytes(const void* bytes, size_t size, const char* hint, bool full,
                      ImportedModel* out, std::string* error) {
    Assimp::Importer importer;
    return Finish(importer, importer.ReadFileFromMemory(bytes, size, ImportFlags(full), hint), out,
                  error);
}
