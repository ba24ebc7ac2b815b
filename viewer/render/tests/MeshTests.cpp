/*
 * Checks the mesh side of the stage renderer, from pure naming and classification rules up to
 * loaded models that are driven with DMX bytes. The first tests call free functions or load
 * geometry alone and need no GL context. The later ones start an engine first, skip when none is
 * available, and load full models with materials and textures. The model tests lean on one shared
 * index: a node's position in Nodes() is also the bone id stored per vertex and the index of its
 * animated matrix. Model files come from the test models directory or from the program folder
 * named by an environment variable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "StageTestUtil.h"
#include "viewer/render/GroupedMesh.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

using namespace stagetest;

namespace {

// The mode is chosen from the sum of the three emissive parts, not from one colour. The rows add
// up to 0.7, 0.2, 3, 0.0005 and 0.4; the near-zero sum counts as plain lit, and so does any colour
// when the has flag is false, as the last row shows with the same sum of 3 that otherwise gives a
// lamp.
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

// Statistics are read from the bone names alone. Pan and tilt together make one moving head, while
// pan alone makes none. In the third row the spots 25, 60 and 12 are over 10, 60 is also over 50,
// 25 also falls in 21 to 50, and 5 is the single small one.
TEST(StageMesh, BoneStatistics) {
    struct Case {
        std::vector<std::string> names;
        // Rows fill this by position, so they depend on the order in which BoneStats declares its
        // fields.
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
        // The first bone name labels a failure, so each row needs at least one name.
        EXPECT_EQ(s.movingHead, c.expect.movingHead) << c.names[0];
        EXPECT_EQ(s.spotsOver10, c.expect.spotsOver10) << c.names[0];
        EXPECT_EQ(s.spots1to10, c.expect.spots1to10) << c.names[0];
        EXPECT_EQ(s.wheelPositions, c.expect.wheelPositions) << c.names[0];
        EXPECT_EQ(s.spotsOver50, c.expect.spotsOver50) << c.names[0];
        EXPECT_EQ(s.spots21to50, c.expect.spots21to50) << c.names[0];
        EXPECT_EQ(s.largestInsert, c.expect.largestInsert) << c.names[0];
    }
}

// The directory comes from the model path and only the file name from the texture path, with
// either slash accepted as a separator. The model's own separators are kept and a forward slash
// joins the two, hence the mixed result in the first case. A model path without a directory gives
// "." and one in the root gives no doubled slash.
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
    // Index 2 is Head_TILT5 in the order checked above. Row 1, column 3 is the vertical
    // translation, so a pivot at height 0.45 lands on 0.
    EXPECT_NEAR(mesh.Nodes()[2].matrix.m[1][3], -0.45f, 1e-5f);
}

// Reaching the second check is itself part of the test: a failed load has to return false and
// leave a message.
TEST(StageMesh, MissingModelFailsWithoutEndingTheProcess) {
    GroupedMesh mesh;
    EXPECT_FALSE(mesh.LoadGeometry(ModelsDir() + "/none.dae"));
    EXPECT_FALSE(mesh.LastError().empty());
}

TEST(StageMesh, MaterialsAndTexturesOfALoadedModel) {
    // Declared before the meshes, so it is destroyed after them and the engine outlives what they
    // hold.
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    const char* tmpRoot = std::getenv("HALVEX_TEST_TMP");
    const std::filesystem::path dir =
        std::filesystem::path(tmpRoot ? tmpRoot : "/tmp") / "stage-mesh";
    std::filesystem::create_directories(dir);
    // The folder stays behind between runs, and without the overwrite option the copy would throw
    // on the second one. The model is copied because textures are looked up beside it.
    std::filesystem::copy_file(ModelsDir() + "/surfaces.dae", dir / "surfaces.dae",
                               std::filesystem::copy_options::overwrite_existing);
    // A grey-and-alpha image: two components per pixel.
    uint8_t la[4 * 4 * 2];
    for (int i = 0; i < 16; ++i) la[2 * i] = 200, la[2 * i + 1] = 100;
    // The last argument is the row stride: 4 pixels of 2 bytes make 8. The writer returns 0 on
    // failure.
    ASSERT_NE(stbi_write_png((dir / "grey_alpha.png").c_str(), 4, 4, 2, la, 8), 0);

    GroupedMesh mesh;
    ASSERT_TRUE(mesh.LoadModel((dir / "surfaces.dae").string()));
    std::vector<int> modes;
    // Borrowed from a material of mesh, so it is valid only while mesh lives.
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

// The program's own models: every file of the viewer's Models and Generics
// folders loads through the renderer's loader with the bones the DMX
// animation binds by (a file the table does not know fails too).
TEST(StageMesh, EveryShippedModelLoadsWithTheBonesItIsDrivenBy) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    // A missing context skips the test, but a missing program folder fails it.
    ASSERT_NE(bin, nullptr);
    // Each cell of the bar appends its own number, giving for example Cell1_SPOT14D8RGB_INS1.
    const std::string cells = "SPOT14D8RGB_INS";
    const std::map<std::string, std::set<std::string>> expected = {
        {"Models/CURSOR3D.dae", {}},
        {"Models/lightcone.dae", {}},
        {"Models/Stage Floor.DAE", {}},
        {"Models/Truss 6m.DAE", {}},
        {"Models/Screen.DAE", {}},
        {"Models/Screen 2.DAE", {}},
        {"Models/Fog Machine.DAE", {}},
        {"Models/Firework Cue.DAE", {}},
        {"Generics/Generic Spot.DAE", {"Base", "Yoke_PAN", "Head_TILT_SPOT8D16MRGBZ"}},
        {"Generics/Generic Wash.DAE", {"Base", "Yoke_PAN", "Head_TILT_SPOT18D14MRGBWZ"}},
        {"Generics/Generic Par RGB.DAE", {"Bracket", "Can_SPOT60D10MRGBZ"}},
        {"Generics/Generic Par RGBW.DAE", {"Bracket", "Can_SPOT60D10MRGBWZ"}},
        {"Generics/Generic Dimmer.DAE", {"Bracket", "Can_SPOT18D10MW"}},
        {"Generics/Generic Strobe.DAE", {"Case", "Flash_SPOT16D8WZ"}},
        {"Generics/Generic LED Bar.DAE",
         {"Bar", "Cell1_" + cells + "1", "Cell2_" + cells + "2", "Cell3_" + cells + "3",
          "Cell4_" + cells + "4"}},
    };
    std::set<std::string> found;
    for (const char* folder : {"Models", "Generics"})
        for (const auto& f :
             std::filesystem::directory_iterator(std::string(bin) + "/3dViewer/" + folder))
            found.insert(std::string(folder) + "/" + f.path().filename().string());
    std::set<std::string> known;
    for (const auto& [file, bones] : expected) known.insert(file);
    // Equality works both ways: a file on disk without a row fails, and so does a row without its
    // file. Sets make the directory order irrelevant.
    EXPECT_EQ(found, known);
    for (const auto& [file, bones] : expected) {
        GroupedMesh mesh;
        ASSERT_TRUE(mesh.LoadModel(std::string(bin) + "/3dViewer/" + file)) << file;
        EXPECT_FALSE(mesh.SubMeshes().empty()) << file;
        std::set<std::string> names;
        for (const MeshNode& n : mesh.Nodes()) names.insert(n.name);
        // An empty expected set means the model must have no nodes at all. Node order is not
        // compared here.
        EXPECT_EQ(names, bones) << file;
        std::set<int> modes;
        for (const MeshMaterial& m : mesh.Materials()) modes.insert(m.surfaceMode);
        // Lights glow at their lenses; the screens show the two NDI inputs.
        if (!bones.empty()) {
            EXPECT_TRUE(modes.count(kSurfaceLamp)) << file;
        }
        if (file == "Models/Screen.DAE") {
            EXPECT_TRUE(modes.count(kSurfaceVideo1));
        }
        if (file == "Models/Screen 2.DAE") {
            EXPECT_TRUE(modes.count(kSurfaceVideo2));
        }
        if (file == "Models/lightcone.dae") {
            // The beam's shader widens its far end (z beyond 1.9) by the cone
            // angle and its lamp end by the lamp size: it needs both.
            float nearest = 1e9f, farthest = -1e9f;
            for (const Vector3& p : mesh.Positions())
                nearest = std::min(nearest, p.z), farthest = std::max(farthest, p.z);
            EXPECT_LT(nearest, 1.9f);
            EXPECT_GT(farthest, 8.0f);
        }
    }
}

// A generic moving head moves as its beam does: the yoke turns about the
// vertical with pan, and the head's front follows the beam's direction.
TEST(StageMesh, AGenericHeadTurnsItsPartsWithItsBeam) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    const char* bin = std::getenv("HALVEX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    for (const char* file : {"Generic Spot.DAE", "Generic Wash.DAE"}) {
        GroupedMesh mesh;
        ASSERT_TRUE(mesh.LoadModel(std::string(bin) + "/3dViewer/Generics/" + file));
        // -1 marks a part that was not found. The yoke has the same name in both files, but the
        // head's name carries its spot data, so it is matched by the tilt tag only.
        int yoke = -1, head = -1;
        for (size_t i = 0; i < mesh.Nodes().size(); ++i) {
            if (mesh.Nodes()[i].name == "Yoke_PAN") yoke = static_cast<int>(i);
            if (mesh.Nodes()[i].name.find("_TILT") != std::string::npos) head = static_cast<int>(i);
        }
        ASSERT_GE(yoke, 0);
        ASSERT_GE(head, 0);
        // Pan and tilt as a 16-bit fixture sends them, pan first.
        Model3d obj;
        // Channel numbers count from 1 while the byte array counts from 0, so channels 1, 3 and 5
        // are bytes 0, 2 and 4 below. The fine bytes stay 0, so a pan of 43 is 43 * 256 = 11008 in
        // 16 bits.
        DmxToModelFlag pan = Channel("PAN", 1), tilt = Channel("TILT", 3),
                       main = Channel("MAIN", 5);
        pan.fineChannel = 2;
        tilt.fineChannel = 4;
        obj.channels = {pan, tilt, main};
        uint8_t dmx[kSceneUniverses * kSceneUniverseSize] = {};
        struct Case {
            int pan, tilt;
        };
        for (const Case c : {Case{43, 64}, Case{128, 40}, Case{20, 110}}) {
            dmx[0] = static_cast<uint8_t>(c.pan);
            dmx[2] = static_cast<uint8_t>(c.tilt);
            dmx[4] = 255;
            SpotTable table;
            // Many passes let the pose settle before it is measured. The object is kept from case
            // to case, so each case starts from the pose the previous one left.
            for (int frame = 0; frame < 120; ++frame) {
                table.count = 0;
                AnimateObject(obj, mesh.Nodes(), dmx, 0.5f, table);
            }
            ASSERT_EQ(obj.spots.size(), 1u);
            const StageLight& spot = obj.spots[0];
            // These refer into obj, so they must be read before the next case animates it again.
            const Matrix4& yokeTurn = obj.nodeMatrices[static_cast<size_t>(yoke)];
            const Matrix4& headTurn = obj.nodeMatrices[static_cast<size_t>(head)];
            // The head's front: the middle of its foremost points.
            float frontZ = -1e9f;
            for (size_t v = 0; v < mesh.Positions().size(); ++v) {
                const Vector3& p = mesh.Positions()[v];
                if (mesh.Bones()[v].ids[0] == yoke) {
                    // A turn about the vertical axis leaves every height unchanged; any lean or
                    // lift of the yoke would show here.
                    EXPECT_NEAR(yokeTurn.TransformPoint(p).y, p.y, 1e-4f) << file;
                }
                if (mesh.Bones()[v].ids[0] == head) frontZ = std::max(frontZ, p.z);
            }
            // ... by the beam's own pan, the same way round.
            const Vector3 side(1, 0, 0);
            // The sideways vector is at right angles to the pan axis, so it shows the whole turn.
            // The dot product is the cosine of the angle between the two results: 0.999 allows
            // about 2.6 degrees, and a yoke turning the wrong way would be off by twice the pan.
            EXPECT_GT(Dot(yokeTurn.TransformDir(side),
                          Matrix4::Rotation(0, obj.pan, 0).TransformDir(side)),
                      0.999f)
                << file << " pan " << c.pan;
            Vector3 front;
            int n = 0;
            // A second pass is needed because the foremost z is known only after all vertices have
            // been seen. Positions are still in the rest pose, where the head faces +z.
            for (size_t v = 0; v < mesh.Positions().size(); ++v)
                if (mesh.Bones()[v].ids[0] == head && mesh.Positions()[v].z > frontZ - 1e-4f)
                    front = front + mesh.Positions()[v], ++n;
            ASSERT_GT(n, 0);
            front = front * (1.0f / static_cast<float>(n));
            // The line from the beam's origin to the turned front centre is where the head looks.
            // The limit of 0.97 allows about 14 degrees between it and the beam.
            const Vector3 faces = (headTurn.TransformPoint(front) - spot.worldPos).Normalised();
            EXPECT_GT(Dot(faces, spot.direction.Normalised()), 0.97f)
                << file << " pan " << c.pan << " tilt " << c.tilt;
        }
    }
}

}  // namespace
