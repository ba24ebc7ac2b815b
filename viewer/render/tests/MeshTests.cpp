#include <gtest/gtest.h>

#include <filesystem>

#include "StageTestUtil.h"
#include "viewer/render/GroupedMesh.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

using namespace stagetest;

namespace {

TEST(StageMesh, SurfaceModeFromEmissiveSum) {
    struct Case {
        bool has;
        float r, g, b;
        int mode;
    };
    const Case cases[] = {
        {true, 0.4f, 0.2f, 0.1f, kSurfaceVideo1},
        {true, 0.1f, 0.05f, 0.05f, kSurfaceUnlit},
        {true, 1, 1, 1, kSurfaceLamp},
        {true, 0.0005f, 0, 0, kSurfaceLit},
        {true, 0.2f, 0.1f, 0.1f, kSurfaceVideo2},
        {false, 1, 1, 1, kSurfaceLit},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SurfaceModeFor(c.has, c.r, c.g, c.b), c.mode) << c.r + c.g + c.b;
}

TEST(StageMesh, BoneStatistics) {
    struct Case {
        std::vector<std::string> names;
        BoneStats expect;
    };
    const Case cases[] = {
        {{"HEAD_PAN", "HEAD_TILT"}, {1, 0, 0, 0, 0, 0, 0}},
        {{"HEAD_PAN"}, {0, 0, 0, 0, 0, 0, 0}},
        {{"A_SPOT5", "B_SPOT25", "C_SPOT60_INS3", "D_SPOT12_INS7", "E_WT50", "F_WT90"},
         {0, 3, 1, 1, 1, 1, 7}},
        {{"A_SPOT5_INS4"}, {0, 0, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const BoneStats s = ComputeBoneStats(c.names);
        EXPECT_EQ(s.movingHead, c.expect.movingHead) << c.names[0];
        EXPECT_EQ(s.spotsOver10, c.expect.spotsOver10) << c.names[0];
        EXPECT_EQ(s.spots1to10, c.expect.spots1to10) << c.names[0];
        EXPECT_EQ(s.wheelPositions, c.expect.wheelPositions) << c.names[0];
        EXPECT_EQ(s.spotsOver50, c.expect.spotsOver50) << c.names[0];
        EXPECT_EQ(s.spots21to50, c.expect.spots21to50) << c.names[0];
        EXPECT_EQ(s.largestInsert, c.expect.largestInsert) << c.names[0];
    }
}

TEST(StageMesh, TextureFoundBesideTheModel) {
    EXPECT_EQ(TexturePathFor("D:\\stage\\truss.dae", "C:/maps/wood.png"), "D:\\stage/wood.png");
    EXPECT_EQ(TexturePathFor("/models/truss.dae", "C:\\maps\\wood.png"), "/models/wood.png");
    EXPECT_EQ(TexturePathFor("truss.dae", "wood.png"), "./wood.png");
    EXPECT_EQ(TexturePathFor("/truss.dae", "wood.png"), "/wood.png");
}

TEST(StageMesh, GeometryOfTheHeadModel) {
    GroupedMesh mesh;
    ASSERT_TRUE(mesh.LoadGeometry(ModelsDir() + "/head.dae"));
    std::vector<std::string> names;
    for (const MeshNode& n : mesh.Nodes()) names.push_back(n.name);
    EXPECT_EQ(
        names,
        (std::vector<std::string>{"Base", "Yoke_PAN", "Head_TILT5", "SPOT25D10RGBM_INS2_WT50"}));
    EXPECT_EQ(mesh.Stats().movingHead, 1);
    // Every vertex follows a bone with full weight; the tilt bone's node
    // matrix moves its pivot to the origin.
    for (const VertexBones& vb : mesh.Bones()) EXPECT_FLOAT_EQ(vb.weights[0], 1.0f);
    EXPECT_NEAR(mesh.Nodes()[2].matrix.m[1][3], -0.45f, 1e-5f);
}

TEST(StageMesh, MissingModelFailsWithoutEndingTheProcess) {
    GroupedMesh mesh;
    EXPECT_FALSE(mesh.LoadGeometry(ModelsDir() + "/none.dae"));
    EXPECT_FALSE(mesh.LastError().empty());
}

TEST(StageMesh, MaterialsAndTexturesOfALoadedModel) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    const char* tmpRoot = std::getenv("HALVEX_TEST_TMP");
    const std::filesystem::path dir =
        std::filesystem::path(tmpRoot ? tmpRoot : "/tmp") / "stage-mesh";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(ModelsDir() + "/surfaces.dae", dir / "surfaces.dae",
                               std::filesystem::copy_options::overwrite_existing);
    // A grey-and-alpha image: two components per pixel.
    uint8_t la[4 * 4 * 2];
    for (int i = 0; i < 16; ++i) la[2 * i] = 200, la[2 * i + 1] = 100;
    ASSERT_NE(stbi_write_png((dir / "grey_alpha.png").c_str(), 4, 4, 2, la, 8), 0);

    GroupedMesh mesh;
    ASSERT_TRUE(mesh.LoadModel((dir / "surfaces.dae").string()));
    std::vector<int> modes;
    const MeshTexture* texture = nullptr;
    for (const MeshMaterial& m : mesh.Materials()) {
        modes.push_back(m.surfaceMode);
        if (m.diffuseTexture) texture = m.diffuseTexture.get();
    }
    EXPECT_NE(std::find(modes.begin(), modes.end(), kSurfaceVideo1), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), kSurfaceUnlit), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), kSurfaceLamp), modes.end());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Components(), 2);
    EXPECT_FALSE(texture->IsFallback());
    EXPECT_EQ(texture->Path(), (dir / "grey_alpha.png").string());

    // Without the image the material takes the mid-grey picture.
    std::filesystem::remove(dir / "grey_alpha.png");
    GroupedMesh again;
    ASSERT_TRUE(again.LoadModel((dir / "surfaces.dae").string()));
    for (const MeshMaterial& m : again.Materials())
        if (m.diffuseTexture) {
            EXPECT_TRUE(m.diffuseTexture->IsFallback());
            EXPECT_EQ(m.diffuseTexture->Width(), 256);
        }
}

}  // namespace
