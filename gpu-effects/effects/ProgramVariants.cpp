// Programs specialised from one fragment resource by a leading define.
#include <string>

#include "gpu-effects/ShaderCache.h"
#include "gpu-effects/effects/ImageEffects.h"

namespace imgfx {

// Builds and caches one linked program per value of a macro, all from the same fragment resource
// and vertex shader. Get compiles a slot on its first request and afterwards answers from the
// table, with 0 for a slot that failed. Release frees the programs and shaders and empties the
// table, so failed slots may be tried again after it. Both make GL calls and need a current
// context.
GLuint ProgramVariants::Get(int fragId, int vertId, const char* macro, int value, int count,
                            std::string* log) {
    // The first count fixes the table size; later counts are ignored until Release.
    if (m_entries.empty()) m_entries.resize(static_cast<size_t>(count));
    if (value < 0 || static_cast<size_t>(value) >= m_entries.size()) return 0;
    Entry& e = m_entries[static_cast<size_t>(value)];
    if (e.program || e.failed) return e.program;
    // Set before any work, so each early return below leaves the slot refusing retries.
    e.failed = true;
    const std::string_view text = ShaderResourceText(fragId);
    const size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return 0;
    // The define goes after the "#version" line, which must stay first.
    std::string source(text.substr(0, eol + 1));
    source += "#define " + std::string(macro) + " " + std::to_string(value) + "\n";
    source += text.substr(eol + 1);
    e.frag = CompileShaderText(GL_FRAGMENT_SHADER, source, log);
    if (!e.frag) return 0;
    e.vert = LoadShader(GL_VERTEX_SHADER, vertId, 0, log);
    if (!e.vert) {
        ReleaseShader(e.frag);
        e.frag = 0;
        return 0;
    }
    e.program = glCreateProgram();
    glAttachShader(e.program, e.frag);
    glAttachShader(e.program, e.vert);
    if (!LinkProgramChecked(e.program, log)) {
        glDeleteProgram(e.program);
        ReleaseShader(e.frag);
        ReleaseShader(e.vert);
        // Drops the freed handles, which Release would otherwise free a second time.
        e = Entry{};
        e.failed = true;
        return 0;
    }
    e.failed = false;
    return e.program;
}

void ProgramVariants::Release() {
    for (Entry& e : m_entries) {
        if (e.program) glDeleteProgram(e.program);
        ReleaseShader(e.frag);
        ReleaseShader(e.vert);
    }
    m_entries.clear();
}

}  // namespace imgfx
