/*
 * Compiles shaders from resource ids and keeps the results in one process-wide table, so engines
 * in the same share group can link from them. LoadShader searches the table first, compiles on a
 * miss and stores the result when asked; ReleaseShader leaves stored names alone, so a caller can
 * hand back whatever LoadShader gave it. The table belongs to a single share group, fixed by the
 * first entry and forgotten by ClearShaderCache. One mutex guards the table, while compiling and
 * deleting run outside it on the caller's current context.
 */
#include "gpu-effects/ShaderCache.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/core/Log.h"
#include "platform/gl/GlContext.h"
#include "gpu-effects/shaders/ShaderIds.h"

namespace {

// The id and type together form the key; LoadShader reduces the type to one of two values before
// it gets here.
struct CacheEntry {
    GLuint shader = 0;
    int id = 0;
    GLenum type = 0;
};

constexpr int kCacheCapacity = 200;
constexpr int kCacheLimit = 199;  // entries are added only while below this

// Guards the table, its count and its group. The compile counter is atomic and needs no lock.
std::mutex g_cacheMutex;
CacheEntry g_cache[kCacheCapacity];
int g_cacheCount = 0;
std::atomic<long> g_compileCount{0};
const void* g_cacheGroup = nullptr;  // share group the cached names belong to

// Precompiled set, fragment first and vertex second of each pair.
constexpr int kPrecompiled[][2] = {
    {kShaderGenerator, kShaderGeneratorVert},
    {kShaderAlphaWipe, kShaderAlphaWipeVert},
    {kShaderSkinSmooth, kShaderSkinSmoothVert},
    {kShaderEllipseBlur, kShaderEllipseBlurVert},
    {kShaderBlur, kShaderBlurVert},
    {kShaderBokeh, kShaderBokehVert},
    {kShaderBorderCrop, kShaderBorderCropVert},
    {kShaderLevels, kShaderLevelsVert},
    {kShaderChromaKey, kShaderChromaKeyVert},
    {kShaderColourOffset, kShaderColourOffsetVert},
    {kShaderColourTemp, kShaderColourTempVert},
    {kShaderConvertScale, kShaderConvertScaleVert},
    {kShaderCrossHatch, kShaderCrossHatchVert},
    {kShaderPageCurl, kShaderPageCurlVert},
    {kShaderDeband, kShaderDebandVert},
    {kShaderDenoise, kShaderDenoiseVert},
    {kShaderFishEye, kShaderFishEyeVert},
    {kShaderGeomShape, kShaderGeomShapeVert},
    {kShaderGlow, kShaderGlowVert},
    {kShaderHalfTone, kShaderHalfToneVert},
    {kShaderHue, kShaderHueVert},
    {kShaderAnimatedMatte, kShaderAnimatedMatteVert},
    {kShaderLooks, kShaderLooksVert},
    {kShaderInvert, kShaderInvertVert},
    {kShaderLumaKey, kShaderLumaKeyVert},
    {kShaderLut, kShaderLutVert},
    {kShaderMatte, kShaderMatteVert},
    {kShaderConvolution, kShaderConvolutionVert},
    {kShaderTransition, kShaderTransitionVert},
    {kShaderYuy2, 0},
    {kShaderCopy, 0},
    {kShaderLayerMix, kShaderMvpVert},
    {kShaderMosaic, kShaderMosaicVert},
    {kShaderOldFilm, kShaderOldFilmVert},
    {kShaderCardSample, kShaderCardVert},
    {kShaderYuvLevels, kShaderYuvLevelsVert},
    {kShaderAlphaScale, kShaderAlphaScaleVert},
    {kShaderDropShadow, kShaderDropShadowVert},
    {kShaderMirror, kShaderMirrorVert},
    {kShaderVignette, kShaderVignetteVert},
    {kShaderVignette, 0},
};

// Shader names are plain numbers that mean something only inside their share group, so a lookup
// from another group has to count as a miss.
GLuint findCached(int id, GLenum type) {
    const void* group = CurrentShareGroup();
    std::lock_guard lock(g_cacheMutex);
    // Without a current context the group is null. The explicit null test keeps that from matching
    // the null group of an empty cache.
    if (!group || group != g_cacheGroup) return 0;
    for (int i = 0; i < g_cacheCount; ++i)
        if (g_cache[i].id == id && g_cache[i].type == type) return g_cache[i].shader;
    return 0;
}

std::string infoLog(GLuint object, bool program) {
    GLint len = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &len);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &len);
    // GL counts the terminating zero in the length, so 1 means an empty log.
    if (len <= 1) return "(no log from the driver)";
    std::string text(static_cast<size_t>(len), '\0');
    GLsizei got = 0;
    if (program)
        glGetProgramInfoLog(object, len, &got, text.data());
    else
        glGetShaderInfoLog(object, len, &got, text.data());
    // The length written excludes the terminator; cutting to it drops the zero the buffer had room
    // for.
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

// Bypasses the cache: the caller owns the returned shader and has to delete it or store it.
GLuint CompileShaderText(GLenum type, std::string_view text, std::string* log) {
    if (text.empty()) {
        if (log) *log = "empty shader source";
        return 0;
    }
    GLuint shader = glCreateShader(type);
    if (!shader) {
        if (log) *log = "glCreateShader failed (no current context?)";
        return 0;
    }
    const GLchar* src = text.data();
    const GLint len = static_cast<GLint>(text.size());
    // A string_view need not end in a zero, so the length goes along explicitly.
    glShaderSource(shader, 1, &src, &len);
    glCompileShader(shader);
    // Counts attempts, so a text that fails to compile counts too, while a cache hit does not.
    g_compileCount.fetch_add(1, std::memory_order_relaxed);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string driverLog = infoLog(shader, false);
        hx::platformLog(hx::kLogError, "shader compile failed: " + driverLog);
        if (log) *log = driverLog;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The program stays the caller's to delete, also on failure; the log is written only on failure.
bool LinkProgramChecked(GLuint program, std::string* log) {
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return true;
    const std::string driverLog = infoLog(program, true);
    hx::platformLog(hx::kLogError, "shader program link failed: " + driverLog);
    if (log) *log = driverLog;
    return false;
}

GLuint LoadShader(GLenum type, int resourceId, int addToCache, std::string* log) {
    // Anything other than a fragment shader is treated as a vertex shader, so lookup and insertion
    // use the same key.
    const GLenum shaderType = type == GL_FRAGMENT_SHADER ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER;
    if (GLuint cached = findCached(resourceId, shaderType)) return cached;
    const std::string_view text = ShaderResourceText(resourceId);
    if (text.empty()) {
        if (log) *log = "no shader resource " + std::to_string(resourceId);
        return 0;
    }
    std::string compileLog;
    GLuint shader = CompileShaderText(shaderType, text, &compileLog);
    if (!shader) {
        if (log) *log = "shader " + std::to_string(resourceId) + ": " + compileLog;
        return 0;
    }
    // A full table or a different share group leaves the shader uncached. The caller gets it all
    // the same, and ReleaseShader will then really delete it.
    if (addToCache) {
        const void* group = CurrentShareGroup();
        std::lock_guard lock(g_cacheMutex);
        if (g_cacheCount == 0) g_cacheGroup = group;
        if (g_cacheCount < kCacheLimit && g_cacheGroup == group)
            g_cache[g_cacheCount++] = {shader, resourceId, shaderType};
    }
    return shader;
}

void ReleaseShader(GLuint shader) {
    if (!shader) return;
    {
        // The group is compared as well as the name: the same number in another group is a
        // different shader, which must be deleted.
        const void* group = CurrentShareGroup();
        std::lock_guard lock(g_cacheMutex);
        if (group && group == g_cacheGroup)
            for (int i = 0; i < g_cacheCount; ++i)
                if (g_cache[i].shader == shader) return;
    }
    glDeleteShader(shader);
}

int FillShaderCache() {
    ClearShaderCache();
    // A shader that fails to compile is simply absent from the returned count. A 0 in second place
    // means no vertex shader, and a repeated id, such as the last pair's, finds the entry already
    // stored.
    for (const auto& pair : kPrecompiled) {
        LoadShader(GL_FRAGMENT_SHADER, pair[0], 1);
        if (pair[1]) LoadShader(GL_VERTEX_SHADER, pair[1], 1);
    }
    return ShaderCacheCount();
}

// Needs a context of the cache's share group current, since the names are deleted there. Programs
// already linked keep working: GL only marks an attached shader for deletion.
void ClearShaderCache() {
    std::vector<GLuint> doomed;
    {
        std::lock_guard lock(g_cacheMutex);
        for (int i = 0; i < g_cacheCount; ++i)
            if (g_cache[i].shader) doomed.push_back(g_cache[i].shader);
        for (auto& e : g_cache) e = CacheEntry{};
        g_cacheCount = 0;
        g_cacheGroup = nullptr;
    }
    // Runs after the lock is released; the table is already empty, so no lookup can still return
    // these names.
    for (GLuint s : doomed) glDeleteShader(s);
}

const void* CurrentShareGroup() {
    return hx::gl::Context::currentShareGroup();
}

int ShaderCacheCount() {
    std::lock_guard lock(g_cacheMutex);
    return g_cacheCount;
}

long ShaderCompileCount() {
    return g_compileCount.load(std::memory_order_relaxed);
}
