// The scene description and the choice of a model for a light.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DocumentTestUtil.h"
#include "viewer/document/SceneDescription.h"

using namespace doctest;
namespace fs = std::filesystem;

namespace {

// A fresh pair of model folders for one test. The root is deleted first, so models left by an
// earlier run cannot be chosen; two tests must not share a name.
struct Folders {
    ViewerModelFolders f;
    explicit Folders(const char* name) {
        const std::string root = TmpDir() + "/" + name;
        fs::remove_all(root);
        f = ViewerModelFolders::InFolder(root);
        fs::create_directories(f.models);
        fs::create_directories(f.generics);
    }
    // Copies a real model, because the catalogue has to read its content to list it.
    void Generic(const char* source, const char* as) const {
        fs::copy_file(std::string(STAGE_TEST_MODELS) + "/" + source, f.generics + "/" + as);
    }
    // One byte of content will do: the tests that use this look at the file name chosen, not at a
    // model read from it.
    void Model(const char* as) const { std::ofstream(f.models + "/" + as) << "x"; }
};

// Returns a string so that the comparisons are by text and not by pointer.
std::string ModelOf(const DMX_DevViewer3d& o) {
    return o.place.modelFile;
}

TEST(SceneDescription, ObjectsBecomeModelsAndDisabledFixturesBindNothing) {
    C3dProject doc;
    // The bare pointer is kept so the fixture can be disabled before the object takes it. Its MAIN
    // channel must then be missing from the model.
    CFixture* off = MakeFixture("Off", {"MAIN"});
    off->disabled = 1;
    auto o = MakeObject(100, "head", {MakeFixture("Head", {"PAN", "TILT"}, 3), off});
    o->device.universe = 2;
    o->device.baseChannel = 16;
    o->place.posY = 2.5f;
    o->place.rotZ = 90.0f;
    o->place.selection = 2;
    o->place.group = kGroupLight;
    std::snprintf(o->place.modelFile, 52, "%s", "HEAD.DAE");
    // Leaves o empty; from here the object is reached only through the document.
    Add(doc, std::move(o));
    const auto models = DescribeObjects(doc);
    ASSERT_EQ(models.size(), 1u);
    const Model3d& m = *models[0];
    EXPECT_EQ(m.id, 100);
    EXPECT_STREQ(m.modelFile, "HEAD.DAE");
    EXPECT_EQ(m.universe, 2);
    EXPECT_EQ(m.baseChannel, 16);
    EXPECT_EQ(m.position.y, 2.5f);
    EXPECT_EQ(m.rotation.z, 90.0f);
    EXPECT_EQ(m.selection, 2);
    // PAN and TILT of the enabled fixture; a third entry would be the disabled fixture's MAIN.
    ASSERT_EQ(m.channels.size(), 2u);
    EXPECT_STREQ(m.channels[1].name, "TILT");
    // The offset within the fixture, counted from 1. The base channel of 16 is not added in; it
    // travels separately in the model.
    EXPECT_EQ(m.channels[1].channel, 2);
    EXPECT_STREQ(m.channels[1].label, "HEAD");  // no type label: the fixture's name
    EXPECT_EQ(m.channels[1].instance, 3);
    EXPECT_EQ(m.channels[1].dmxMax, 255.0f);

    K3D_SceneData data;
    // The folder need not exist, since only the paths built from it are compared.
    FillSceneData(data, ViewerModelFolders::InFolder("/v"), 0x90, models);
    EXPECT_EQ(data.flags, 0x90);
    EXPECT_STREQ(data.modelsFolder, "/v/Models");
    EXPECT_STREQ(data.fallbackFolder, "/v/Generics");
    EXPECT_EQ(data.objects.size(), 1u);
}

TEST(SceneDescription, ALabelFindsItsOwnModelByTheTextBeforeItsLastDot) {
    Folders dir("own");
    dir.Model("Beam 7R.v2.DAE");
    ModelCatalogue none;
    // Cut at its last dot, the label gives "Beam 7R.v2", and with ".DAE" that is the file above. A
    // cut at the first dot would look for "Beam 7R.DAE" and miss it.
    auto o = MakeObject(100, "Beam 7R.v2.FIX");
    EXPECT_EQ(ChooseModel(*o, dir.f, none), 0);
    EXPECT_EQ(ModelOf(*o), "Beam 7R.v2.DAE");
    EXPECT_EQ(o->place.group, kGroupLight);  // group 0 is taken as a light
}

TEST(SceneDescription, ALabelThatIsNotAPlainNameNeverOpensAModel) {
    Folders dir("plain");
    dir.Model("inside.DAE");
    fs::create_directories(dir.f.models + "/sub");
    std::ofstream(dir.f.models + "/sub/x.DAE") << "x";
    // Lies one level above the models folder, just where "../Outside" would lead, as sub/x.DAE
    // does for "sub/x". These labels are thus refused for their form and not because no file is
    // there.
    std::ofstream(TmpDir() + "/plain/Outside.DAE") << "x";
    ModelCatalogue none;
    for (const char* label : {"../Outside", "sub/x", "sub\\x", "/etc/passwd", "..", ".."}) {
        SCOPED_TRACE(label);
        auto o = MakeObject(100, label);
        o->place.group = kGroupFloor;
        // A name set beforehand shows that a refusal leaves the object's model as it was.
        std::snprintf(o->place.modelFile, 52, "%s", "KEEP.DAE");
        EXPECT_EQ(ChooseModel(*o, dir.f, none), -1);
        EXPECT_EQ(ModelOf(*o), "KEEP.DAE");
        // A light falls back to the catalogue, never to the named file.
        o->place.group = kGroupLight;
        EXPECT_EQ(ChooseModel(*o, dir.f, none), 0);
        EXPECT_EQ(ModelOf(*o), "TESTOBJ_01.DAE");
    }
}

TEST(SceneDescription, MissingModelsAndAnEmptyCatalogue) {
    Folders dir("empty");
    ModelCatalogue catalogue;
    catalogue.Load(dir.f.generics);
    EXPECT_EQ(catalogue.Size(), 0u);
    auto light = MakeObject(100, "Spot", {MakeFixture("Spot", {"PAN", "TILT"})});
    EXPECT_EQ(ChooseModel(*light, dir.f, catalogue), 0);
    EXPECT_EQ(ModelOf(*light), "TESTOBJ_01.DAE");
    auto floor = MakeObject(101, "Deck");
    floor->place.group = kGroupFloor;
    EXPECT_EQ(ChooseModel(*floor, dir.f, catalogue), -1);
    EXPECT_EQ(ModelOf(*floor), "");
}

TEST(SceneDescription, TheBestScoringGenericWinsAndTiesGoToTheFirstName) {
    Folders dir("generics");
    // The same file under two names, so both are bound to score alike and only the name can
    // decide.
    dir.Generic("head.dae", "B_HEAD.DAE");
    dir.Generic("head.dae", "C_HEAD.DAE");
    dir.Generic("floor.dae", "A_FLOOR.DAE");
    std::ofstream(dir.f.generics + "/Z_BROKEN.DAE") << "not a model";
    ModelCatalogue catalogue;
    catalogue.Load(dir.f.generics);
    // Four files are in the folder; the one that cannot be read is left out and does not stop the
    // others from loading.
    ASSERT_EQ(catalogue.Size(), 3u);
    // Entries are in name order and without the extension, whatever order the files were copied
    // in.
    EXPECT_STREQ(catalogue.Entries()[0]->name, "A_FLOOR");

    // A moving head with colour cells of instance 2: both heads score the
    // same (_PAN, _TILT and a wattage node each); the first name wins.
    auto head = MakeObject(100, "Moving",
                           {MakeFixture("Head", {"PAN", "TILT", "COLOR R", "MAIN"}, 2),
                            MakeFixture("Head", {"COLOR G"}, 2)});
    EXPECT_EQ(ChooseModel(*head, dir.f, catalogue), 0);
    EXPECT_EQ(ModelOf(*head), "B_HEAD.DAE");
}

TEST(SceneDescription, ScoresFollowTheObjectsFeatures) {
    // Only pan, tilt and dimmer, no colour: any model with _INS is refused.
    auto plain = MakeObject(100, "Plain", {MakeFixture("Head", {"PAN", "TILT", "DIMMER"})});
    // Scoring needs only node names, so plain lists take the place of model files here.
    const std::vector<std::string> insNodes = {"Yoke_PAN", "Head_TILT", "L_SPOT25_INS1",
                                               "R_SPOT25_INS2"};
    // The bound is loose because other nodes may still add points on top of the refusal.
    EXPECT_LE(ScoreModel(*plain, insNodes), -999);
    const std::vector<std::string> noIns = {"Yoke_PAN", "Head_TILT"};
    // +1 pan/tilt model, +1 PAN~_PAN, +1 TILT~_TILT.
    EXPECT_EQ(ScoreModel(*plain, noIns), 3);
    // A fixed par on a pan/tilt model loses 4.
    auto par = MakeObject(101, "LED PAR", {MakeFixture("Par", {"COLOR R"}, 1)});
    EXPECT_EQ(ScoreModel(*par, noIns), -4);
    // Every ZOOM channel scores on every spot node ("_SPOT" has an S).
    auto zoom = MakeObject(102, "Z", {MakeFixture("Z", {"ZOOM"})});
    // One ZOOM channel times two spot nodes makes 2.
    EXPECT_EQ(ScoreModel(*zoom, {"A_SPOT5", "B_SPOT6"}), 2);
}

}  // namespace
