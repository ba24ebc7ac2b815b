/*
 * Builds the viewer's OpenGL shader programs, feeds their uniforms, and owns two offscreen
 * targets, for shadow depth and for picking. Each derived Init runs the same chain: create the
 * program, compile both stages from resources, link, then look up uniform locations once and keep
 * them in members. The setters afterwards only write to those locations. They act on whichever
 * program is in use, so Enable must come before them. Link calls back into AssignSamplerUnits so
 * that samplers have their units before validation. All of it, destruction included, needs a
 * current GL context.
 */
#include "Techniques.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "ShaderResources.h"
#include "platform/core/Log.h"

namespace {

// Gives a unit vector, or straight down when there is no usable direction. (0, 0, -2) has length 2
// and becomes (0, 0, -1); (0, 0, 0) becomes (0, -1, 0).
Vector3 SafeNormalised(const Vector3& v) {
    const float len = v.Length();
    // Written as a negated comparison so that a NaN length, for which every comparison is false,
    // also takes the fallback.
    if (!(len > 1e-6f)) return {0, -1, 0};
    return v * (1 / len);
}

}  // namespace

// After a successful Link the shader list is empty, so the loop only has work when compiling or
// linking failed part of the way.
Technique::~Technique() {
    for (unsigned int s : m_shaders) glDeleteShader(s);
    if (m_program) glDeleteProgram(m_program);
}

// Must succeed before CompileResource, which attaches its shader to this program. The derived Init
// methods call it first and stop on false.
bool Technique::Init() {
    m_program = glCreateProgram();
    if (!m_program) {
        std::fprintf(stderr, "Error creating shader program\n");
        return false;
    }
    return true;
}

void Technique::Enable() const {
    glUseProgram(m_program);
}

bool Technique::CompileResource(unsigned int type, int resourceId, const std::string& defines) {
    std::string_view text = LoadTextResource(resourceId);
    // Declared outside the block because text is pointed at its characters below and is still read
    // when the source is handed to GL.
    std::string withDefines;
    if (!defines.empty()) {
        // After the #version line, which must come first; #line keeps the
        // driver's messages on the resource's own line numbers.
        const size_t eol = text.find('\n');
        const size_t cut = eol == std::string_view::npos ? text.size() : eol + 1;
        withDefines.assign(text.substr(0, cut));
        withDefines += defines;
        if (withDefines.back() != '\n') withDefines += '\n';
        withDefines += "#line 2\n";
        withDefines.append(text.substr(cut));
        text = withDefines;
    }
    const unsigned int shader = glCreateShader(type);
    if (!shader) {
        std::fprintf(stderr, "Error creating shader type %d\n", static_cast<int>(type));
        return false;
    }
    // Recorded before compiling, so a shader that fails to compile is still deleted by the
    // destructor.
    m_shaders.push_back(shader);
    const char* src = text.data();
    // The length is passed explicitly because a string_view need not end in a zero byte.
    const GLint len = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &src, &len);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        m_error = "Error compiling Shader " + std::to_string(resourceId) + ": " + log;
        hx::platformLog(hx::kLogError, m_error);
        return false;
    }
    glAttachShader(m_program, shader);
    return true;
}

// Links the attached stages, assigns sampler units, validates, and drops the shader objects. It
// has to follow the CompileResource calls and come before the Location lookups, since uniform
// locations exist only in a linked program.
bool Technique::Link() {
    glLinkProgram(m_program);
    GLint ok = 0;
    glGetProgramiv(m_program, GL_LINK_STATUS, &ok);
    char log[1024] = {};
    if (!ok) {
        glGetProgramInfoLog(m_program, sizeof log, nullptr, log);
        std::fprintf(stderr, "Error linking shader program: '%s'\n", log);
        m_error = std::string("Error linking shader program: ") + log;
        return false;
    }
    // A program is valid only once its samplers have units that fit them.
    GLint previous = 0;
    // glUniform1i writes to the program in use, so this one is switched in for the assignment and
    // the caller's program is put back afterwards.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(m_program);
    AssignSamplerUnits();
    glUseProgram(static_cast<GLuint>(previous));
    std::string invalid;
    // A failed validation is only printed and does not fail the link: GL judges validity against
    // the state at this moment, which can differ from the state at draw time.
    if (!Validate(&invalid))
        std::fprintf(stderr, "Invalid shader program: '%s'\n", invalid.c_str());
    // GL keeps a deleted shader alive while it is attached, so the linked program is unaffected.
    // Clearing the list keeps the destructor from deleting the same names again.
    for (unsigned int s : m_shaders) glDeleteShader(s);
    m_shaders.clear();
    // Reads GL's error flag, which also holds an error raised earlier and not yet fetched; such an
    // error makes this return false too.
    return glGetError() == GL_NO_ERROR;
}

// The log is filled on success as well as on failure, cut to 1023 characters. Pass null to get
// only the verdict.
bool Technique::Validate(std::string* log) const {
    glValidateProgram(m_program);
    GLint ok = 0;
    glGetProgramiv(m_program, GL_VALIDATE_STATUS, &ok);
    if (log) {
        char text[1024] = {};
        glGetProgramInfoLog(m_program, sizeof text, nullptr, text);
        *log = text;
    }
    return ok != 0;
}

// Returns -1 with a warning when the linked program has no such active uniform, which includes one
// that is declared but unused. Where absence is expected, the code calls glGetUniformLocation
// itself to avoid the warning.
int Technique::Location(const char* name) {
    const int loc = glGetUniformLocation(m_program, name);
    if (loc == -1)
        std::fprintf(stderr, "Warning! Unable to get the location of uniform '%s'\n", name);
    return loc;
}

void Technique::SetMatrix(int location, const Matrix4& m) const {
    // GL_TRUE makes GL transpose on upload, as the matrix data is laid out row by row while GLSL
    // stores columns.
    glUniformMatrix4fv(location, 1, GL_TRUE, m.Data());
}

// Lighting ------------------------------------------------------------------

bool LightingTechnique::Init() {
    // A negative m_slots means the number of spots is not fixed and is sent at run time; zero or
    // more bakes that number into the shader. The minimum caps the fixed count and lets a negative
    // value through.
    m_slots = std::min(m_slots, kMaxLitSpots);
    const int loopSlots = m_slots < 0 ? kMaxLitSpots : m_slots;
    // Glowing spots can't outnumber the lit ones. With 4 slots and 2 glowing, both defines are
    // written; with 4 slots and -1, all 4 glow and only SPOT_SLOTS is written; with m_slots at -1,
    // every possible slot glows and neither is.
    m_glowSlots = m_glowSlots < 0 || m_slots < 0 ? loopSlots : std::min(m_glowSlots, m_slots);
    std::string defines;
    if (m_slots >= 0) {
        defines = "#define SPOT_SLOTS " + std::to_string(m_slots) + "\n";
        if (m_glowSlots < m_slots)
            defines += "#define GLOW_SLOTS " + std::to_string(m_glowSlots) + "\n";
    }
    if (m_matte) defines += "#define MATTE\n";
    if (!Technique::Init() || !CompileResource(GL_VERTEX_SHADER, kLightingVertex) ||
        !CompileResource(GL_FRAGMENT_SHADER, kLightingFragment, defines) || !Link())
        return false;
    m_wvp = Location("gWVP");
    m_world = Location("gWorld");
    m_lightWvp = Location("gLightWVP");
    m_sampler = Location("gSampler");
    m_shadowMap = Location("gShadowMap");
    // A program made for a fixed number of spots has no point lights (the
    // stage sets none), so no cube shadow map and no point-light uniforms;
    // with no glowing spots it has no resolution either (only their glow
    // reads it). Setting a uniform at location -1 does nothing.
    const bool fixed = m_slots >= 0;
    m_shadowCube = fixed ? -1 : Location("gShadowCubeMap");
    // A matte program reads no specular colour or exponent.
    m_specSampler = m_matte ? -1 : Location("gSamplerSpecularExponent");
    m_matAmbient = Location("gMaterial.AmbientColor");
    m_matDiffuse = Location("gMaterial.DiffuseColor");
    m_matSpecular = m_matte ? -1 : Location("gMaterial.SpecularColor");
    m_camLocal = Location("gCameraLocalPos");
    m_resolution = m_glowSlots == 0 ? -1 : Location("iResolution");
    m_camWorld = Location("gCameraWorldPos");
    m_dirColour = Location("gDirectionalLight.Base.Color");
    m_dirAmbient = Location("gDirectionalLight.Base.AmbientIntensity");
    m_dirDiffuse = Location("gDirectionalLight.Base.DiffuseIntensity");
    m_dirDirection = Location("gDirectionalLight.Direction");
    m_numPoint = fixed ? -1 : Location("gNumPointLights");
    m_numSpot = fixed ? -1 : Location("gNumSpotLights");
    m_rim = Location("gRimLightEnabled");
    m_cell = Location("gCellShadingEnabled");
    m_enableSpec = m_matte ? -1 : Location("gEnableSpecularExponent");
    m_fog = Location("gFogAmount");
    // Uniforms that this variant can't do without. They are gathered first and tested together
    // further down, so that one failed run prints a warning for each missing name. Entries
    // deliberately set to -1 above are added only for the variants that look them up.
    std::vector<int> required = {m_wvp,          m_world,      m_lightWvp,   m_sampler,
                                 m_shadowMap,    m_matAmbient, m_matDiffuse, m_camLocal,
                                 m_camWorld,     m_dirColour,  m_dirAmbient, m_dirDiffuse,
                                 m_dirDirection, m_rim,        m_cell,       m_fog};
    if (!m_matte) required.insert(required.end(), {m_specSampler, m_matSpecular, m_enableSpec});
    if (!fixed) required.insert(required.end(), {m_shadowCube, m_numPoint, m_numSpot});
    if (m_glowSlots != 0) required.push_back(m_resolution);
    // Looked up without a check: declared but possibly dropped by the driver.
    m_reflexCube = glGetUniformLocation(m_program, "gReflexCubeMap");
    // These five are not in the required list: a missing one prints a warning, and its setter then
    // has no effect.
    m_colorMod = Location("gColorMod");
    m_emissive = Location("gColorEmissive");
    m_enableEmissive = Location("gEnableEmissive");
    m_select = Location("gSelectObj");
    m_spotRest = Location("gSpotRest");
    for (int loc : required)
        if (loc == -1) return false;

    char name[128];
    // Formats an indexed name into the shared buffer and looks it up:
    // at("gPointLights[%d].LocalPos", 1) asks for "gPointLights[1].LocalPos".
    auto at = [&](const char* fmt, int i) {
        std::snprintf(name, sizeof name, fmt, i);
        return Location(name);
    };
    // The 2 here is the number of point lights the program can take, and SetPointLights clamps to
    // the same number. Change both together.
    for (int i = 0; i < (fixed ? 0 : 2); ++i) {
        LightLoc& l = m_point[i];
        l.colour = at("gPointLights[%d].Base.Color", i);
        l.ambient = at("gPointLights[%d].Base.AmbientIntensity", i);
        l.localPos = at("gPointLights[%d].LocalPos", i);
        l.worldPos = at("gPointLights[%d].WorldPos", i);
        l.diffuse = at("gPointLights[%d].Base.DiffuseIntensity", i);
        l.attC = at("gPointLights[%d].Atten.Constant", i);
        l.attL = at("gPointLights[%d].Atten.Linear", i);
        l.attE = at("gPointLights[%d].Atten.Exp", i);
        l.direction = l.cutoff = -1;
        for (int loc :
             {l.colour, l.ambient, l.localPos, l.worldPos, l.diffuse, l.attC, l.attL, l.attE})
            if (loc == -1) return false;
    }
    for (int i = 0; i < loopSlots; ++i) {
        LightLoc& l = m_spot[i];
        // The first m_glowSlots spots are the glowing ones, so the order of the lights passed to
        // SetSpotLights decides which of them glow.
        const bool glows = i < m_glowSlots;
        l.colour = at("gSpotLights[%d].Base.Base.Color", i);
        l.ambient = at("gSpotLights[%d].Base.Base.AmbientIntensity", i);
        l.localPos = at("gSpotLights[%d].Base.LocalPos", i);
        l.direction = at("gSpotLights[%d].Direction", i);
        l.cutoff = at("gSpotLights[%d].Cutoff", i);
        l.diffuse = at("gSpotLights[%d].Base.Base.DiffuseIntensity", i);
        l.attC = at("gSpotLights[%d].Base.Atten.Constant", i);
        l.attL = at("gSpotLights[%d].Base.Atten.Linear", i);
        l.attE = at("gSpotLights[%d].Base.Atten.Exp", i);
        l.cosCutoff = at("gSpotLights[%d].CosCutoff", i);
        // A spot lit without its glow reads none of the glow's terms.
        if (glows) {
            l.scatterAxis = at("gSpotLights[%d].ScatterAxis", i);
            l.scatterRight = at("gSpotLights[%d].ScatterRight", i);
            l.scatterUp = at("gSpotLights[%d].ScatterUp", i);
            l.scatterTan2 = at("gSpotLights[%d].ScatterTan2", i);
            l.scatterScale = at("gSpotLights[%d].ScatterScale", i);
        }
        l.worldPos = -1;
        // Only the highlight reads the cut-off itself, and a matte program has
        // none: a driver may drop it there.
        for (int loc : {l.colour, l.ambient, l.localPos, l.direction, m_matte ? 0 : l.cutoff,
                        l.diffuse, l.attC, l.attL, l.attE, l.cosCutoff})
            if (loc == -1) return false;
        if (glows)
            for (int loc :
                 {l.scatterAxis, l.scatterRight, l.scatterUp, l.scatterTan2, l.scatterScale})
                if (loc == -1) return false;
    }
    // Bones are looked up without a warning or a check. One that the program lacks gets -1, and
    // SetBone on it then does nothing.
    for (int i = 0; i < kMaxBones; ++i) {
        std::snprintf(name, sizeof name, "gBones[%d]", i);
        m_bones[i] = glGetUniformLocation(m_program, name);
    }
    return true;
}

// Every sampler reads unit 0 until told otherwise, 2D and cube alike: each
// gets its own before the program is validated or drawn with.
void LightingTechnique::AssignSamplerUnits() {
    using U = LightingUnits;
    // Runs from inside Link, before Init has stored any location, so it looks the samplers up by
    // name. Samplers that this variant doesn't have are skipped silently.
    const struct {
        const char* name;
        int unit;
    } samplers[] = {{"gSampler", U::kColour},
                    {"gShadowMap", U::kShadowMap},
                    {"gShadowCubeMap", U::kShadowCube},
                    {"gReflexCubeMap", U::kReflexCube},
                    {"gSamplerSpecularExponent", U::kSpecularExponent}};
    for (const auto& s : samplers)
        if (const int loc = glGetUniformLocation(m_program, s.name); loc != -1)
            glUniform1i(loc, s.unit);
}

void LightingTechnique::SetWVP(const Matrix4& m) const {
    SetMatrix(m_wvp, m);
}
void LightingTechnique::SetWorld(const Matrix4& m) const {
    SetMatrix(m_world, m);
}
void LightingTechnique::SetLightWVP(const Matrix4& m) const {
    SetMatrix(m_lightWvp, m);
}

// Replaces the units given at link time. Samplers of different types, such as 2D and cube, must
// not share a unit, or GL refuses to draw. Samplers that this variant lacks have location -1 and
// are ignored.
void LightingTechnique::SetTextureUnits(int colour, int shadowMap, int shadowCube, int reflexCube,
                                        int specExponent) const {
    glUniform1i(m_sampler, colour);
    glUniform1i(m_shadowMap, shadowMap);
    glUniform1i(m_shadowCube, shadowCube);
    glUniform1i(m_reflexCube, reflexCube);
    glUniform1i(m_specSampler, specExponent);
}

void LightingTechnique::SetResolution(float w, float h) const {
    glUniform2f(m_resolution, w, h);
}
void LightingTechnique::SetCameraLocalPos(const Vector3& p) const {
    glUniform3f(m_camLocal, p.x, p.y, p.z);
}
void LightingTechnique::SetCameraWorldPos(const Vector3& p) const {
    glUniform3f(m_camWorld, p.x, p.y, p.z);
}
void LightingTechnique::SetFogAmount(float a) const {
    glUniform1f(m_fog, a);
}
void LightingTechnique::SetSelection(int s) const {
    glUniform1i(m_select, s);
}

void LightingTechnique::SetBone(int index, const Matrix4& m) const {
    // An index outside the array is dropped silently, so bones beyond kMaxBones keep no matrix of
    // their own.
    if (index < 0 || index >= kMaxBones) return;
    SetMatrix(m_bones[index], m);
}

// Resets bone 0 alone; the other bones keep the matrices they were last given.
void LightingTechnique::SetIdentityBone() const {
    SetMatrix(m_bones[0], Matrix4::Identity());
}

// Without withDirection, only colour and intensities are sent and the program keeps the direction
// from an earlier call. A direction too short to normalise is sent as straight down.
void LightingTechnique::SetDirectionalLight(const StageLight& l, bool withDirection) const {
    glUniform3f(m_dirColour, l.colour[0], l.colour[1], l.colour[2]);
    glUniform1f(m_dirAmbient, l.ambient);
    glUniform1f(m_dirDiffuse, l.diffuse);
    if (withDirection) {
        const Vector3 d = SafeNormalised(l.localDirection);
        glUniform3f(m_dirDirection, d.x, d.y, d.z);
    }
}

// The part that point and spot lights have in common. It writes through the locations passed in,
// so the same code serves either array.
void LightingTechnique::SetBaseLight(const LightLoc& loc, const StageLight& l) {
    glUniform3f(loc.colour, l.colour[0], l.colour[1], l.colour[2]);
    glUniform1f(loc.ambient, l.ambient);
    glUniform1f(loc.diffuse, l.diffuse);
    glUniform1f(loc.attC, l.attConstant);
    glUniform1f(loc.attL, l.attLinear);
    glUniform1f(loc.attE, l.attExp);
}

// Sends light i to slot i. The lights array must hold at least as many entries as the clamped
// count. Without withPositions, the positions from an earlier call stay in force.
void LightingTechnique::SetPointLights(int count, const StageLight* lights,
                                       bool withPositions) const {
    // A fixed program takes no point lights, whatever the caller passes. Otherwise 3 becomes 2 and
    // -1 becomes 0.
    count = m_slots >= 0 ? 0 : std::max(0, std::min(count, 2));
    glUniform1i(m_numPoint, count);
    for (int i = 0; i < count; ++i) {
        const StageLight& l = lights[i];
        const LightLoc& loc = m_point[i];
        SetBaseLight(loc, l);
        if (withPositions) {
            glUniform3f(loc.localPos, l.localPos.x, l.localPos.y, l.localPos.z);
            glUniform3f(loc.worldPos, l.worldPos.x, l.worldPos.y, l.worldPos.z);
        }
    }
}

// Derives from the cut-off in degrees and the direction what is constant over a spot: the cosine
// of the cut-off, three perpendicular axes, and two factors for the glow. For 10 degrees along (0,
// 1, 0), up is (0, 0, -1), right is (-1, 0, 0), the glow's angle is 7 degrees, scatterTan2 is
// about 0.0151 and scatterScale is 0.4 / 4.9, about 0.082.
void LightingTechnique::SetSpotShape(const LightLoc& loc, float cutoff, const Vector3& direction) {
    // As the shader worked them out at each pixel, in the same order, so
    // that the picture keeps its values.
    constexpr float kDegree = 3.14159265358979f / 180.0f;
    glUniform1f(loc.cosCutoff, std::cos(cutoff * kDegree));
    const float len2 = Dot(direction, direction);
    // A zero direction stays zero instead of dividing by zero; the cross products are then zero
    // too, and the test on up2 skips the second division.
    const Vector3 s = len2 > 0 ? direction * (1 / std::sqrt(len2)) : direction;
    // A spot along x has no cross product with x: y is the helper axis.
    const Vector3 helper = std::fabs(s.x) > 0.999f ? Vector3(0, 1, 0) : Vector3(1, 0, 0);
    Vector3 up = Cross(s, helper);
    const float up2 = Dot(up, up);
    if (up2 > 0) up = up * (1 / std::sqrt(up2));
    // Needs no normalising: s and up are unit vectors at right angles, so their cross product has
    // length 1.
    const Vector3 right = Cross(s, up);
    glUniform3f(loc.scatterAxis, s.x, s.y, s.z);
    glUniform3f(loc.scatterRight, right.x, right.y, right.z);
    glUniform3f(loc.scatterUp, up.x, up.y, up.z);
    // The glow uses 70% of the cut-off angle, so it is narrower than the lit cone.
    const float h = cutoff * 0.7f;
    const float tn = std::tan(h * kDegree);
    glUniform1f(loc.scatterTan2, tn * tn);
    // The glow's scattering probability (0.5) and its spread.
    glUniform1f(loc.scatterScale, 0.5f * (0.8f / std::max(h * 0.7f, 1e-3f)));
}

// Fills the first slots with the given lights and the remaining ones with dark spots. With 4 fixed
// slots and 2 lights, slots 0 and 1 are lit, 2 and 3 are dark, and m_darkSpots becomes 2 for
// SetSpotRest.
void LightingTechnique::SetSpotLights(int count, const StageLight* lights,
                                      bool withPositions) const {
    const int slots = m_slots < 0 ? kMaxLitSpots : m_slots;
    count = std::max(0, std::min(count, slots));
    // Has no effect on a fixed program, where the location is -1. That is why its unused slots
    // have to be darkened below instead of being skipped by count.
    glUniform1i(m_numSpot, count);
    for (int i = 0; i < count; ++i) {
        const StageLight& l = lights[i];
        const LightLoc& loc = m_spot[i];
        SetBaseLight(loc, l);
        glUniform1f(loc.cutoff, l.cutoff);
        // The shape depends on the direction as well as the cut-off, so it is worked out again
        // only when positions are sent. Otherwise the cosine and the glow terms keep their last
        // values.
        if (withPositions) {
            glUniform3f(loc.localPos, l.localPos.x, l.localPos.y, l.localPos.z);
            const Vector3 d = SafeNormalised(l.localDirection);
            glUniform3f(loc.direction, d.x, d.y, d.z);
            SetSpotShape(loc, l.cutoff, d);
        }
    }
    // The slots a fixed program has beyond them: black, unattenuated spots
    // far above, pointing up. Every term of such a spot is a finite number
    // times its colour, so exactly 0; only its glow term's alpha (1) remains,
    // which SetSpotRest takes back.
    m_darkSpots = m_slots < 0 ? 0 : slots - count;
    for (int i = count; i < slots; ++i) {
        const LightLoc& loc = m_spot[i];
        StageLight dark;
        dark.colour[0] = dark.colour[1] = dark.colour[2] = 0;
        dark.ambient = dark.diffuse = 0;
        dark.attConstant = 1, dark.attLinear = dark.attExp = 0;
        SetBaseLight(loc, dark);
        glUniform1f(loc.cutoff, 10.0f);
        glUniform3f(loc.localPos, 0, 1000, 0);
        glUniform3f(loc.direction, 0, 1, 0);
        SetSpotShape(loc, 10.0f, Vector3(0, 1, 0));
    }
}

// Call after SetSpotLights, which sets m_darkSpots. Each dark slot adds 1 to the alpha, so it is
// subtracted here: a count of 3 with 2 dark slots sends 1, and a count of 0 sends -2.
void LightingTechnique::SetSpotRest(const float (&fill)[3], int count) const {
    glUniform4f(m_spotRest, fill[0], fill[1], fill[2], static_cast<float>(count - m_darkSpots));
}

void LightingTechnique::SpecularExponentMap(bool on) {
    glUniform1i(m_enableSpec, on ? 1 : 0);
}

// In a matte program the specular location is -1, so the last of these calls is ignored there.
void LightingTechnique::Material(const MeshMaterial& m) {
    glUniform3f(m_matAmbient, m.ambient[0], m.ambient[1], m.ambient[2]);
    glUniform3f(m_matDiffuse, m.diffuse[0], m.diffuse[1], m.diffuse[2]);
    glUniform3f(m_matSpecular, m.specular[0], m.specular[1], m.specular[2]);
}

// Puts a video input's texture in place of the 2D texture bound to unit 0, and leaves unit 0
// active. For other modes, or an input that has no texture yet, the binding stays as it was.
void LightingTechnique::VideoTexture(int mode) {
    const int input = mode == kSurfaceVideo1 ? 0 : mode == kSurfaceVideo2 ? 1 : -1;
    if (input < 0 || !ndiTexture[input]) return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, ndiTexture[input]);
}

void LightingTechnique::Emissive(const float (&rgba)[4], int mode) {
    glUniform4f(m_emissive, rgba[0], rgba[1], rgba[2], rgba[3]);
    glUniform1i(m_enableEmissive, mode);
}

// Light cone ----------------------------------------------------------------

bool LighConeTechnique::Init() {
    // One pair of shader sources gives three programs: one for the cloud pass, one that reads the
    // cloud from a texture, and one with neither define. Both stages get the same defines so that
    // their interfaces match.
    const std::string defines = m_haze == Haze::kTexturePass ? "#define BEAM_CLOUD_PASS\n"
        : m_haze == Haze::kFromTexture                       ? "#define BEAM_CLOUD_TEXTURE\n"
                                                             : std::string();
    if (!Technique::Init() || !CompileResource(GL_VERTEX_SHADER, kLightConeVertex, defines) ||
        !CompileResource(GL_FRAGMENT_SHADER, kLightConeFragment, defines) || !Link())
        return false;
    // The cloud pass uses just these two uniforms, so it returns before the beam's own are looked
    // up.
    if (m_haze == Haze::kTexturePass) {
        m_fogTime = Location("gFogTime");
        m_cloudArea = Location("gCloudArea");
        return m_fogTime != -1 && m_cloudArea != -1;
    }
    if (m_haze == Haze::kFromTexture) {
        m_cloudMap = Location("gCloudMap");
        if (m_cloudMap == -1) return false;
    }
    m_wvp = Location("gWVP");
    m_world = Location("gWorld");
    // Declared by the beam shader but unused: drivers drop it.
    m_lightWvp = glGetUniformLocation(m_program, "gLightWVP");
    m_coneAngle = Location("coneAngle");
    m_lampScale = Location("lampScale");
    m_colorMod = Location("gColorMod");
    m_fogTime = Location("gFogTime");
    m_fogVal = Location("gFogVal");
    m_rendMode = Location("gRendMode");
    m_select = Location("gSelectObj");
    // Only the transforms and the cone's shape are essential. Colour, fog, render mode and
    // selection print a warning when missing but don't fail Init.
    return m_wvp != -1 && m_world != -1 && m_coneAngle != -1 && m_lampScale != -1;
}

void LighConeTechnique::SetWVP(const Matrix4& m) const {
    SetMatrix(m_wvp, m);
}
void LighConeTechnique::SetWorld(const Matrix4& m) const {
    SetMatrix(m_world, m);
}
void LighConeTechnique::SetConeAngle(float a) const {
    glUniform1f(m_coneAngle, a);
}
void LighConeTechnique::SetLampScale(float s) const {
    glUniform1f(m_lampScale, s);
}
void LighConeTechnique::SetColour(float r, float g, float b, float a) const {
    glUniform4f(m_colorMod, r, g, b, a);
}
void LighConeTechnique::SetFogTime(float t) const {
    glUniform1f(m_fogTime, t);
}
void LighConeTechnique::SetFogValue(float v) const {
    glUniform1f(m_fogVal, v);
}
void LighConeTechnique::SetSelect(int s) const {
    glUniform1i(m_select, s);
}
void LighConeTechnique::SetRenderMode(int mode) const {
    glUniform1i(m_rendMode, mode);
}
void LighConeTechnique::SetCloudArea(float x, float y, float stepX, float stepY) const {
    glUniform4f(m_cloudArea, x, y, stepX, stepY);
}
void LighConeTechnique::SetCloudMap(float x, float y, float scaleX, float scaleY) const {
    glUniform4f(m_cloudMap, x, y, scaleX, scaleY);
}
void LighConeTechnique::AssignSamplerUnits() {
    // Link calls this with the program in use, which glUniform1i needs. The cloud texture must be
    // bound to kHazeUnit when the beam is drawn.
    if (m_haze == Haze::kFromTexture) glUniform1i(Location("gCloud"), kHazeUnit);
}

// Picking -------------------------------------------------------------------

bool PickingTechnique::Init() {
    if (!Technique::Init() || !CompileResource(GL_VERTEX_SHADER, kPickingVertex) ||
        !CompileResource(GL_FRAGMENT_SHADER, kPickingFragment) || !Link())
        return false;
    m_wvp = Location("gWVP");
    m_objectIndex = Location("gObjectIndex");
    m_objectType = Location("gObjectType");
    m_drawIndex = Location("gDrawIndex");
    m_objectMode = Location("gObjectMode");
    char name[128];
    for (int i = 0; i < kMaxBones; ++i) {
        std::snprintf(name, sizeof name, "gBones[%d]", i);
        m_bones[i] = glGetUniformLocation(m_program, name);
    }
    // Bones are left out of the test, so a missing bone uniform doesn't fail Init; the five
    // uniforms that place and identify an object are all needed.
    return m_wvp != -1 && m_objectIndex != -1 && m_objectType != -1 && m_drawIndex != -1 &&
        m_objectMode != -1;
}

void PickingTechnique::SetWVP(const Matrix4& m) const {
    SetMatrix(m_wvp, m);
}
void PickingTechnique::SetObjectIndex(uint32_t index) const {
    glUniform1ui(m_objectIndex, index);
}
void PickingTechnique::SetObjectType(uint32_t type) const {
    // The same value goes to two uniforms, one unsigned and one signed. GL requires the setter to
    // match the uniform's type, hence two different calls.
    glUniform1ui(m_objectType, type);
    glUniform1i(m_objectMode, static_cast<int>(type));
}
void PickingTechnique::SetBone(int index, const Matrix4& m) const {
    if (index < 0 || index >= kMaxBones) return;
    SetMatrix(m_bones[index], m);
}
void PickingTechnique::SetIdentityBone() const {
    SetMatrix(m_bones[0], Matrix4::Identity());
}
void PickingTechnique::BeginDraw(uint32_t drawIndex) {
    glUniform1ui(m_drawIndex, drawIndex);
}

// Shadow --------------------------------------------------------------------

bool ShadowMappingTechnique::Init() {
    if (!Technique::Init() || !CompileResource(GL_VERTEX_SHADER, kShadowVertex) ||
        !CompileResource(GL_FRAGMENT_SHADER, kShadowFragment) || !Link())
        return false;
    m_wvp = Location("gWVP");
    char name[128];
    for (int i = 0; i < kMaxBones; ++i) {
        std::snprintf(name, sizeof name, "gBones[%d]", i);
        m_bones[i] = glGetUniformLocation(m_program, name);
    }
    // The transform is the only uniform whose absence fails the shadow program.
    return m_wvp != -1;
}

void ShadowMappingTechnique::SetWVP(const Matrix4& m) const {
    SetMatrix(m_wvp, m);
}
void ShadowMappingTechnique::SetBone(int index, const Matrix4& m) const {
    if (index < 0 || index >= kMaxBones) return;
    SetMatrix(m_bones[index], m);
}
void ShadowMappingTechnique::SetIdentityBone() const {
    SetMatrix(m_bones[0], Matrix4::Identity());
}

// Targets -------------------------------------------------------------------

void LogFramebufferStatus(unsigned int status) {
    char text[64];
    // Hexadecimal, as GL's headers list the status values: an incomplete attachment shows as
    // 0x8cd6.
    std::snprintf(text, sizeof text, "FB error, status: 0x%x", status);
    hx::platformLog(hx::kLogError, text);
}

// Can be called again for a new size, as it releases the old objects first. It leaves framebuffer
// 0 and texture 0 bound, not what the caller had. After a failure the objects remain until Release
// or the next Init.
bool ShadowMapTarget::Init(int width, int height) {
    Release();
    m_width = width;
    m_height = height;
    glGenFramebuffers(1, &m_fbo);
    glGenTextures(1, &m_depth);
    glBindTexture(GL_TEXTURE_2D, m_depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT,
                 GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    // Depth 1 is the farthest value, so a lookup outside the map reads as if nothing stood there.
    // Clamping to the edge would instead stretch the border texels outwards.
    const float border[4] = {1, 1, 1, 1};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_depth, 0);
    // There is no colour attachment, so drawing and reading colour are switched off; some GL
    // versions otherwise report the framebuffer as incomplete. Both settings belong to the bound
    // framebuffer, so they must come before it is unbound.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        LogFramebufferStatus(status);
        return false;
    }
    return true;
}

// Changes the viewport to the map's size as well, so the caller has to set its own again after the
// shadow pass.
void ShadowMapTarget::BindForWriting() const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
    glViewport(0, 0, m_width, m_height);
}

// Leaves the given unit active, so later texture binds go to that unit until another is chosen.
void ShadowMapTarget::BindForReading(int unit) const {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, m_depth);
}

// Zeroing the names makes a second call do nothing and lets Init start from a clean state.
void ShadowMapTarget::Release() {
    if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
    if (m_depth) glDeleteTextures(1, &m_depth);
    m_fbo = m_depth = 0;
}

// Creates a colour texture of three unsigned 32-bit integers per pixel, which holds indices
// exactly, plus a depth texture so that the nearest object wins. As in ShadowMapTarget, an earlier
// size is released first and the bindings end at 0.
bool PickingTarget::Init(int width, int height) {
    Release();
    m_width = width;
    m_height = height;
    glGenFramebuffers(1, &m_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glGenTextures(1, &m_colour);
    glBindTexture(GL_TEXTURE_2D, m_colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32UI, width, height, 0, GL_RGB_INTEGER, GL_UNSIGNED_INT,
                 nullptr);
    // Integer textures can't be filtered linearly, and the default minifying filter expects
    // mipmaps that are not made here.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_colour, 0);
    glGenTextures(1, &m_depth);
    glBindTexture(GL_TEXTURE_2D, m_depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, width, height, 0, GL_DEPTH_COMPONENT,
                 GL_FLOAT, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_depth, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Kept as a member because ReadPixel refuses to read from an incomplete target.
    m_complete = status == GL_FRAMEBUFFER_COMPLETE;
    if (!m_complete) {
        LogFramebufferStatus(status);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return m_complete;
}

void PickingTarget::EnableWriting() const {
    // Unlike the shadow target, this leaves the viewport alone, so the caller must have one that
    // fits the picking texture.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
}

// Takes the framebuffer to return to as an argument, because the window's own need not be number
// 0.
void PickingTarget::DisableWriting(unsigned int windowFbo) const {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, windowFbo);
}

// Reads back what the picking pass wrote at one pixel. An incomplete target or a position outside
// it gives a default PickInfo. GL counts rows from the bottom, so in a target 600 high, the top
// row is y = 599. The read waits until the GPU has finished the drawing before it.
PickInfo PickingTarget::ReadPixel(int x, int y) const {
    PickInfo info;
    if (!m_complete || x < 0 || y < 0 || x >= m_width || y >= m_height) return info;
    GLint previous = 0;
    // The caller's read framebuffer is saved here and bound again once the pixel has been read.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    uint32_t px[3] = {0, 0, 0};
    glReadPixels(x, y, 1, 1, GL_RGB_INTEGER, GL_UNSIGNED_INT, px);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    // The order of the three channels must match what the picking fragment shader writes.
    info.objectIndex = px[0];
    info.drawIndex = px[1];
    info.objectType = px[2];
    return info;
}

void PickingTarget::Release() {
    if (m_fbo) glDeleteFramebuffers(1, &m_fbo);
    if (m_colour) glDeleteTextures(1, &m_colour);
    if (m_depth) glDeleteTextures(1, &m_depth);
    m_fbo = m_colour = m_depth = 0;
    // Makes ReadPixel return its default result until Init succeeds again.
    m_complete = false;
}
