// Shader resources and the process-wide shader cache. The master engine fills
// the cache once; every engine whose context shares objects with the
// master's then links its programs from the cached shader objects instead of
// compiling them again.
#pragma once

#include <GL/glew.h>

#include <string>
#include <string_view>

// Source text of a shader resource; empty for an unknown id.
std::string_view ShaderResourceText(int id);
int ShaderResourceCount();

// Compiles (or finds in the cache) the shader resource `resourceId`. 0 when
// the resource is missing or does not compile; the driver's log then goes to
// *log (when given) and to the platform log.
GLuint LoadShader(GLenum type, int resourceId, int addToCache, std::string* log = nullptr);
// Deletes the shader unless the cache holds it.
void ReleaseShader(GLuint shader);
// Compiles a text; 0 and the driver's log when it fails.
GLuint CompileShaderText(GLenum type, std::string_view text, std::string* log);
// Links; false and the driver's log when it fails.
bool LinkProgramChecked(GLuint program, std::string* log);

// Fills the cache with the precompiled set (current context); answers the
// number of entries. ClearShaderCache deletes every cached shader.
int FillShaderCache();
void ClearShaderCache();

// The share group of the context current on this thread (null without one).
// Cached shader names are only valid in the group that filled the cache.
const void* CurrentShareGroup();

// Observability for tests and tools.
int ShaderCacheCount();
long ShaderCompileCount();  // shaders compiled by this process so far
