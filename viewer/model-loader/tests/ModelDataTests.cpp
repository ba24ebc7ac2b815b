// The bytes a model travels in from the loader to the viewer: a model comes
// back as it went, and bytes that are cut, claim more than they hold or
// point past their own arrays are refused before anything is made.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "viewer/model-data/ImportedModel.h"
#include "viewer/model-data/LoaderMessages.h"
#include "viewer/model-loader/ModelImport.h"

namespace {

// Two triangles over four vertices, one bone, one material.
ImportedModel Quad() {
    ImportedModel m;
    m.subMeshes = {{6, 0, 0, 0}};
    ImportedMaterial mat;
    mat.diffuse[0] = 0.5f;
    mat.hasEmissive = true;
    mat.diffuseTexture = "wood.png";
    m.materials = {mat};
    ImportedBone bone;
    bone.name = "Head_TILT";
    bone.matrix[0] = bone.matrix[5] = bone.matrix[10] = bone.matrix[15] = 1;
    m.bones = {bone};
    m.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    m.normals.assign(12, 0.0f);
    m.texCoords.assign(8, 0.5f);
    m.indices = {0, 1, 2, 0, 2, 3};
    m.boneIds.assign(16, 0);
    m.boneWeights.assign(16, 0.0f);
    m.boneWeights[0] = 1;
    return m;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}

TEST(ModelData, AModelComesBackAsItWent) {
    const ImportedModel m = Quad();
    const std::vector<uint8_t> bytes = EncodeModel(m);
    std::string why;
    const std::optional<ImportedModel> back = DecodeModel(bytes.data(), bytes.size(), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(EncodeModel(*back), bytes);
    EXPECT_EQ(back->bones.at(0).name, "Head_TILT");
    EXPECT_EQ(back->materials.at(0).diffuseTexture, "wood.png");
    EXPECT_EQ(back->VertexCount(), 4u);
}

TEST(ModelData, DamagedBytesAreRefused) {
    const std::vector<uint8_t> good = EncodeModel(Quad());
    const size_t counts = 4;  // after the magic: meshes, materials, bones, vertices, indices
    const size_t firstIndex = good.size() - 16 * 4 - 16 * 4 - 6 * 4;
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* why;
    } cases[] = {
        {"cut short", [](auto& b) { b.resize(b.size() - 1); }, "cut short"},
        {"one byte more", [](auto& b) { b.push_back(0); }, "longer than"},
        {"not a model", [](auto& b) { b[0] = 'X'; }, "not model data"},
        {"vertices past the limit", [=](auto& b) { Put32(b, counts + 12, 0xFFFFFFFFu); },
         "past the limits"},
        {"more materials than bytes", [=](auto& b) { Put32(b, counts + 4, 60000); }, "cut short"},
        {"a corner past the vertices", [=](auto& b) { Put32(b, firstIndex, 4); }, "missing vertex"},
        {"more vertices than bytes", [=](auto& b) { Put32(b, counts + 12, 1000); }, "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.damage(b);
        std::string why;
        EXPECT_FALSE(DecodeModel(b.data(), b.size(), &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    std::string why;
    EXPECT_FALSE(DecodeModel(nullptr, 0, &why));
}

TEST(ModelData, RequestsAndRepliesSayHowMuchFollows) {
    const std::vector<uint8_t> request = EncodeRequest({"/m/a b.dae", true});
    ASSERT_EQ(request.size(), kRequestHeaderBytes + 10);
    bool full = false;
    EXPECT_EQ(RequestPathLength(request.data(), &full), 10u);
    EXPECT_TRUE(full);
    std::vector<uint8_t> huge = request;
    Put32(huge, 8, kMaxRequestPath + 1);
    EXPECT_FALSE(RequestPathLength(huge.data(), &full));

    const std::vector<uint8_t> reply = EncodeReplyHeader({true, 1234});
    ASSERT_EQ(reply.size(), kReplyHeaderBytes);
    const auto back = DecodeReplyHeader(reply.data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->loaded);
    EXPECT_EQ(back->length, 1234u);
    // A model past the limits, or a long reason, is no reply.
    EXPECT_FALSE(
        DecodeReplyHeader(EncodeReplyHeader({true, ModelLimits::kMaxEncodedBytes + 1}).data()));
    EXPECT_FALSE(DecodeReplyHeader(EncodeReplyHeader({false, kMaxReplyText + 1}).data()));
}

// The test models import with their meshes and bones; a file that is no
// model is refused with the library's reason.
TEST(ModelImport, TestModelsAndAFileThatIsNone) {
    ImportedModel head;
    std::string error;
    ASSERT_TRUE(ImportModelFile(std::string(STAGE_TEST_MODELS) + "/head.dae", true, &head, &error))
        << error;
    EXPECT_FALSE(head.subMeshes.empty());
    EXPECT_FALSE(head.bones.empty());
    EXPECT_EQ(head.boneIds.size(), head.VertexCount() * 4);
    const std::vector<uint8_t> bytes = EncodeModel(head);
    EXPECT_TRUE(DecodeModel(bytes.data(), bytes.size(), &error)) << error;

    const char text[] = "<COLLADA>not really</COLLADA>";
    ImportedModel none;
    EXPECT_FALSE(ImportModelBytes(text, sizeof text - 1, "dae", true, &none, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
