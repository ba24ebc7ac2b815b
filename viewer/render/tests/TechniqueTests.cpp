/*
 * Tests the lighting program by itself, without the engine's frame: what a bone does to normals,
 * which bone indices are accepted, and whether the program validates. A hidden engine is started
 * in each test just for its GL context and has to outlive the GL objects made there.
 * FloorBrightness draws into its own small target and reads one pixel back, so two bone matrices
 * can be compared by number.
 */
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "StageTestUtil.h"
#include "viewer/render/Techniques.h"

using namespace stagetest;

namespace {

// Draws the floor model from straight above into a small target with one
// directional light from above, bone 0 set to `bone`; returns the centre's
// brightness.
int FloorBrightness(const Matrix4& bone) {
    constexpr int kSize = 32;
    GLuint fbo = 0, colour = 0, depth = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    // An incomplete target would make the drawing and the read below fail, so the cause is
    // reported here first.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kSize, kSize);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With culling off the floor shows whichever way its triangles wind, and with blending off the
    // pixel is the shader's colour alone.
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);

    LightingTechnique t;
    EXPECT_TRUE(t.Init());
    GroupedMesh floor;
    EXPECT_TRUE(floor.LoadModel(ModelsDir() + "/floor.dae"));
    t.Enable();
    t.SetTextureUnits(0, 1, 8, 9, 6);
    // x and z of the floor onto the target, y into depth.
    Matrix4 wvp;
    // Each unit of x or z becomes 0.1 in clip space, so 20 x 20 units around the origin fill the
    // target. A floor moved by 5 units shifts by 0.5, which is 8 of the 32 pixels, and the centre
    // pixel must still fall on it.
    wvp.m[0][0] = 0.1f;
    wvp.m[1][2] = 0.1f;
    wvp.m[2][1] = 0.01f;
    wvp.m[3][3] = 1;
    t.SetWVP(wvp);
    t.SetWorld(Matrix4::Identity());
    t.SetLightWVP(Matrix4::Identity());
    t.SetBone(0, bone);
    t.SetCameraLocalPos({0, 10, 0});
    t.SetCameraWorldPos({0, 10, 0});
    t.SetResolution(kSize, kSize);
    StageLight light;
    light.colour[0] = light.colour[1] = light.colour[2] = 1;
    // Without ambient light the brightness rests on how squarely a normal faces the light, so a
    // tilted normal shows up as a darker pixel.
    light.ambient = 0;
    light.diffuse = 1;
    light.localDirection = {0, -1, 0};
    t.SetDirectionalLight(light, true);
    // No spot or point lights, so the directional light is the one source; a count of 0 goes with
    // a null list.
    t.SetSpotLights(0, nullptr, true);
    t.SetPointLights(0, nullptr, true);
    floor.Render(&t);
    uint8_t px[4] = {};
    glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    glUseProgram(0);
    // From 0 to 765, without alpha.
    return px[0] + px[1] + px[2];
}

TEST(StageTechniques, NormalsFollowOnlyTheBoneRotation) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    const int still = FloorBrightness(Matrix4::Identity());
    // Rules out a black picture, which would otherwise match the moved one and let the comparison
    // below pass for nothing.
    EXPECT_GT(still, 60);
    // Moving a bone sideways must not tilt its normals.
    const int moved = FloorBrightness(Matrix4::Translation(5, 0, 0));
    EXPECT_NEAR(moved, still, 6);
}

TEST(StageTechniques, BoneSetterIgnoresIndicesPastTheArray) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    LightingTechnique t;
    ASSERT_TRUE(t.Init());
    t.Enable();
    // GL hands out its recorded errors one at a time. They are emptied first so that the check
    // below answers for the two setter calls alone.
    while (glGetError() != GL_NO_ERROR) {}
    t.SetBone(120, Matrix4::Identity());
    t.SetBone(-1, Matrix4::Identity());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glUseProgram(0);
}

}  // namespace

// The lighting program is valid as made, with a texture on its colour unit:
// its 2D and cube samplers never share a texture unit.
TEST(StageTechniques, LightingProgramValidatesWithATextureSet) {
    auto e = StartEngine(64, 64);
    if (!e) GTEST_SKIP() << "no GL context";
    LightingTechnique t;
    ASSERT_TRUE(t.Init());
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // The unit has to be made active before the bind, because a texture is bound to whichever unit
    // is active.
    glActiveTexture(GL_TEXTURE0 + LightingUnits::kColour);
    glBindTexture(GL_TEXTURE_2D, texture);
    const uint8_t pixel[4] = {255, 128, 0, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    t.Enable();
    std::string log;
    // GL validates a program against the state of the moment, so the texture and the sampler units
    // must be in place before this call.
    EXPECT_TRUE(t.Validate(&log)) << log;
    glUseProgram(0);
    // The colour unit is still the active one, so this clears the binding made above.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}
