// The shader cache compiles each shader once per process; shader and link
// failures are reported with the driver's log; every effect of the factory
// can be built.
#include <memory>
#include <string>

#include "gpu-effects/GpuEffects.h"
#include "gpu-effects/GpuEfxKernel.h"
#include "gpu-effects/ShaderCache.h"
#include "gpu-effects/shaders/ShaderIds.h"
#include "gpu-effects/tests/GpuTestUtil.h"

using namespace gputest;

namespace {

class ShaderCache : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveGl()) GTEST_SKIP() << "no EGL display";
    }
};

TEST_F(ShaderCache, MasterCompilesOnceAndSharedEnginesReuse) {
    CShadewright master(1);
    ASSERT_EQ(master.Gpu_InitEngine(0, 0, 0, nullptr), 0);
    const long before = ShaderCompileCount();
    ASSERT_EQ(master.CreatePrecompiledAsm(), 0);
    EXPECT_EQ(ShaderCacheCount(), 78);
    EXPECT_EQ(ShaderCompileCount() - before, 78);
    ASSERT_EQ(master.ReleaseCurContext(), 0);

    onWorker([] {
        CShadewright engine(1);
        // An engine that never built the set releases nothing.
        EXPECT_EQ(engine.ReleasePrecompiledAsm(), 0);
        EXPECT_EQ(ShaderCacheCount(), 78);
    });

    long compiled = 0;
    onWorker([&] {
        CShadewright engine(1);
        ASSERT_EQ(engine.Gpu_InitEngine(0, 0, 0, nullptr), 0);
        const long start = ShaderCompileCount();
        for (int id : kFactoryIds) {
            GpuEffectBase* e = engine.kernel()->GetEffect(id);
            ASSERT_NE(e, nullptr) << "effect " << id;
            EXPECT_EQ(e->InitProgram(), 0) << "effect " << id << ": " << e->LastError();
        }
        compiled = ShaderCompileCount() - start;
    });
    // That engine does not share objects with the master: the cached shader
    // names mean nothing in its context, so it compiled its own and works.
    EXPECT_GE(compiled, 78);

    onWorker([&] {
        CShadewright engine(1);
        engine.SetShareListsInstance(&master);
        ASSERT_EQ(engine.Gpu_InitEngine(0, 0, 0, nullptr), 0);
        const long start = ShaderCompileCount();
        for (int id : kFactoryIds)
            ASSERT_EQ(engine.kernel()->GetEffect(id)->InitProgram(), 0) << id;
        EXPECT_EQ(ShaderCompileCount() - start, 3);  // tone curve (both), window read-back

        // ReleaseShader keeps a cached shader alive and deletes an uncached one.
        GLuint cached = LoadShader(GL_FRAGMENT_SHADER, kShaderInvert, 0);
        ReleaseShader(cached);
        EXPECT_TRUE(glIsShader(cached));
        GLuint own = LoadShader(GL_FRAGMENT_SHADER, kShaderToneCurve, 0);
        ReleaseShader(own);
        EXPECT_FALSE(glIsShader(own));
    });

    // A second fill on the owner rebuilds the set.
    ASSERT_EQ(master.SelectCurContext(), 0);
    const long again = ShaderCompileCount();
    ASSERT_EQ(master.CreatePrecompiledAsm(), 0);
    EXPECT_EQ(ShaderCompileCount() - again, 78);
    EXPECT_EQ(master.ReleasePrecompiledAsm(), 0);
    EXPECT_EQ(ShaderCacheCount(), 0);
}

TEST_F(ShaderCache, SyntaxErrorAndLinkFailureReportDriverLog) {
    CShadewright engine(1);
    ASSERT_EQ(engine.Gpu_InitEngine(0, 0, 0, nullptr), 0);
    std::string log;
    EXPECT_EQ(CompileShaderText(GL_FRAGMENT_SHADER,
                                "#version 130\nvoid main( { gl_FragColor = 1; }\n", &log),
              0u);
    EXPECT_FALSE(log.empty());
    EXPECT_NE(log.find("error"), std::string::npos) << log;

    // Compiles alone, fails to link: a function declared but never defined.
    log.clear();
    GLuint frag = CompileShaderText(
        GL_FRAGMENT_SHADER,
        "#version 130\nvec4 nowhere();\nvoid main() { gl_FragColor = nowhere(); }\n", &log);
    ASSERT_NE(frag, 0u) << log;
    GLuint vert = LoadShader(GL_VERTEX_SHADER, kShaderInvertVert, 0);
    GLuint prog = glCreateProgram();
    glAttachShader(prog, frag);
    glAttachShader(prog, vert);
    EXPECT_FALSE(LinkProgramChecked(prog, &log));
    EXPECT_FALSE(log.empty());
    glDeleteProgram(prog);
    glDeleteShader(frag);
    ReleaseShader(vert);

    // A missing resource is an error with a reason, not a silent shader 0.
    EXPECT_EQ(LoadShader(GL_FRAGMENT_SHADER, 9999, 0, &log), 0u);
    EXPECT_NE(log.find("9999"), std::string::npos);
    EXPECT_EQ(ShaderResourceCount(), 82);
}

}  // namespace
