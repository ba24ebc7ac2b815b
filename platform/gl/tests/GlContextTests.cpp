// Headless EGL contexts: a hidden master and a context on another thread
// that shares its objects, with the extensions the effects need.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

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

// The share group a thread sees is that of the context current on it: the
// first context of a sharing chain, another for an unshared context, none
// once released or destroyed, and each thread its own.
TEST_F(GlContextTest, ShareGroupFollowsTheContextCurrentOnTheThread) {
    EXPECT_EQ(Context::currentShareGroup(), nullptr);
    auto master = Context::createHidden(nullptr);
    ASSERT_TRUE(master) << lastError();
    auto child = Context::createHidden(master.get());
    auto grandchild = Context::createHidden(child.get());
    auto alone = Context::createHidden(nullptr);
    ASSERT_TRUE(child && grandchild && alone) << lastError();

    ASSERT_TRUE(master->makeCurrent());
    const void* group = Context::currentShareGroup();
    EXPECT_NE(group, nullptr);
    ASSERT_TRUE(grandchild->makeCurrent());
    EXPECT_EQ(Context::currentShareGroup(), group);
    ASSERT_TRUE(alone->makeCurrent());
    const void* other = Context::currentShareGroup();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, group);

    const void* seenOnWorker = nullptr;
    const void* afterRelease = &seenOnWorker;
    std::thread worker([&] {
        if (!child->makeCurrent()) return;
        seenOnWorker = Context::currentShareGroup();
        Context::releaseCurrent();
        afterRelease = Context::currentShareGroup();
    });
    worker.join();
    EXPECT_EQ(seenOnWorker, group);
    EXPECT_EQ(afterRelease, nullptr);
    EXPECT_EQ(Context::currentShareGroup(), other);  // this thread's own

    alone.reset();  // destroyed while current
    EXPECT_EQ(Context::currentShareGroup(), nullptr);
    ASSERT_TRUE(child->makeCurrent());
    EXPECT_EQ(Context::currentShareGroup(), group);
    ASSERT_TRUE(Context::releaseCurrent());
    EXPECT_EQ(Context::currentShareGroup(), nullptr);
}

// The client's word, read without loading a driver, agrees with the display
// that opened.
TEST_F(GlContextTest, TheClientOffersThePlatformThatOpened) {
    EXPECT_TRUE(displayOffered());
}

TEST_F(GlContextTest, WindowNeedsAnXServer) {
    if (displayPlatform() == Platform::X11) GTEST_SKIP() << "X server present";
    EXPECT_EQ(Context::createWindow(WindowSpec{}, nullptr), nullptr);
    EXPECT_TRUE(monitors().empty());
}

// Whether the GL can only be a software one is read from the device nodes and
// Mesa's switches, without loading a driver: a GPU node of either kind says
// "maybe hardware", and the switches force software whatever the nodes say.
TEST(GlSoftwareOnly, ReadsTheDeviceNodesAndMesasSwitches) {
    namespace fs = std::filesystem;
    const fs::path root =
        fs::temp_directory_path() / ("halvex-gl-dev-" + std::to_string(::getpid()));
    struct Case {
        const char* name;
        const char* node;  // made under root, or null
        const char* alwaysSoftware;  // LIBGL_ALWAYS_SOFTWARE, or null for unset
        const char* gallium;  // GALLIUM_DRIVER, or null for unset
        bool software;
    };
    const Case cases[] = {
        {"no nodes at all", nullptr, nullptr, nullptr, true},
        {"an empty dri folder", "dri/", nullptr, nullptr, true},
        {"a render node", "dri/renderD128", nullptr, nullptr, false},
        {"a card node only", "dri/card0", nullptr, nullptr, false},
        {"the NVIDIA control node", "nvidiactl", nullptr, nullptr, false},
        {"a render node, software forced", "dri/renderD128", "1", nullptr, true},
        {"a render node, the switch off", "dri/renderD128", "0", nullptr, false},
        {"a render node, llvmpipe chosen", "dri/renderD128", nullptr, "llvmpipe", true},
        {"a render node, a GPU driver chosen", "dri/renderD128", nullptr, "radeonsi", false},
    };
    const auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto put = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    };
    const auto keptAlways = keep("LIBGL_ALWAYS_SOFTWARE");
    const auto keptGallium = keep("GALLIUM_DRIVER");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        if (c.node) {
            const fs::path node = root / c.node;
            fs::create_directories(std::string(c.node).back() == '/' ? node : node.parent_path());
            if (std::string(c.node).back() != '/') std::ofstream(node).put('\0');
        }
        put("LIBGL_ALWAYS_SOFTWARE",
            c.alwaysSoftware ? std::optional<std::string>(c.alwaysSoftware) : std::nullopt);
        put("GALLIUM_DRIVER", c.gallium ? std::optional<std::string>(c.gallium) : std::nullopt);
        EXPECT_EQ(c.software, softwareOnly(root.string()));
    }
    put("LIBGL_ALWAYS_SOFTWARE", keptAlways);
    put("GALLIUM_DRIVER", keptGallium);
    fs::remove_all(root);
}

}  // namespace
