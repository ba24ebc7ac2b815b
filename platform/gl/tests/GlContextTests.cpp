// Headless EGL contexts: a hidden master and a context on another thread
// that shares its objects, with the extensions the effects need.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/gl/GlContext.h"

using namespace hx::gl;

namespace {

class GlContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (displayPlatform() == Platform::Unavailable)
            GTEST_SKIP() << "no EGL display: " << lastError();
    }
};

TEST_F(GlContextTest, SharedContextOnAnotherThreadSeesMasterObjects) {
    auto master = Context::createHidden(nullptr);
    ASSERT_TRUE(master) << lastError();
    ASSERT_TRUE(master->makeCurrent());
    ASSERT_EQ(initGlew(), 0);
    for (const char* ext : {"GL_EXT_framebuffer_object", "GL_ARB_fragment_program",
                            "GL_EXT_texture_filter_anisotropic"})
        EXPECT_TRUE(hasExtension(ext)) << ext;
    EXPECT_FALSE(hasExtension("GL_HALVEX_no_such_extension"));

    // A texture made in the master with known content.
    const uint32_t pixel = 0x11223344u;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
    glFinish();
    ASSERT_TRUE(Context::releaseCurrent());

    uint32_t seen = 0;
    bool rgb32uiComplete = false;
    std::thread worker([&] {
        auto ctx = Context::createHidden(master.get());
        ASSERT_TRUE(ctx) << lastError();
        ASSERT_TRUE(ctx->makeCurrent());
        ASSERT_EQ(initGlew(), 0);
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &seen);

        GLuint uiTex = 0;
        glGenTextures(1, &uiTex);
        glBindTexture(GL_TEXTURE_2D, uiTex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32UI, 4, 4, 0, GL_RGB_INTEGER, GL_UNSIGNED_INT,
                     nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, uiTex, 0);
        rgb32uiComplete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &uiTex);
        EXPECT_TRUE(ctx->isCurrent());
        Context::releaseCurrent();
        EXPECT_FALSE(ctx->isCurrent());
    });
    worker.join();
    EXPECT_EQ(seen, pixel);
    EXPECT_TRUE(rgb32uiComplete);

    ASSERT_TRUE(master->makeCurrent());
    glDeleteTextures(1, &tex);
    Context::releaseCurrent();
}

TEST_F(GlContextTest, WindowNeedsAnXServer) {
    if (displayPlatform() == Platform::X11) GTEST_SKIP() << "X server present";
    EXPECT_EQ(Context::createWindow(WindowSpec{}, nullptr), nullptr);
    EXPECT_TRUE(monitors().empty());
}

}  // namespace
