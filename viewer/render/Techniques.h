// Shader techniques of the stage renderer (one GL program each, with its
// uniform locations and typed setters) and the off-screen targets they draw
// into: the shadow map and the picking target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GroupedMesh.h"
#include "Model3d.h"
#include "StageMath.h"

class Technique {
public:
    Technique() = default;
    virtual ~Technique();
    Technique(const Technique&) = delete;
    Technique& operator=(const Technique&) = delete;

    virtual bool Init();
    void Enable() const;
    unsigned int Program() const { return m_program; }
    // Compile and link problems of the last initialisation (empty when none).
    const std::string& ErrorText() const { return m_error; }
    // Validates the program against the current GL state (its uniforms and
    // the bound textures); the driver's log when it is not valid.
    bool Validate(std::string* log = nullptr) const;

protected:
    // defines: lines put after the source's #version line.
    bool CompileResource(unsigned int type, int resourceId, const std::string& defines = {});
    // Links, gives the samplers their units and validates (logging a
    // program that is not valid).
    bool Link();
    // The program is current: set each sampler's texture unit.
    virtual void AssignSamplerUnits() {}
    int Location(const char* name);
    void SetMatrix(int location, const Matrix4& m) const;

    unsigned int m_program = 0;
    std::vector<unsigned int> m_shaders;
    std::string m_error;
};

constexpr int kMaxBones = 120;

// The texture units of the lighting program's samplers: every sampler has a
// unit of its own, so no 2D and cube sampler ever share one (a program that
// has them share is invalid, even for a sampler the draw does not read).
struct LightingUnits {
    static constexpr int kColour = 0;
    static constexpr int kShadowMap = 1;
    static constexpr int kSpecularExponent = 6;  // where shininess maps are bound
    static constexpr int kShadowCube = 8;
    static constexpr int kReflexCube = 9;
};

class LightingTechnique : public Technique, public IRenderCallbacks {
public:
    // spotSlots < 0: one program for any number of spots (up to kMaxLitSpots)
    // and point lights, looping as many as the draw is given. spotSlots >= 0:
    // the program always lights exactly that many spots and no point light
    // (no loop runs on a uniform count, which the software GL runs masked, at
    // least once, however few it is given); a draw given fewer spots has the
    // rest filled with dark spots that add nothing. matte: the program is for
    // meshes whose materials have no specular colour (GroupedMesh::Matte) and
    // leaves out the terms that would be zero for them. glowSlots (fixed
    // programs only; all of them when < 0 or more than spotSlots): only the
    // first that many spots of a draw have their glow worked out, the others
    // are lit without it (a draw puts the spots whose glow may reach it first).
    explicit LightingTechnique(int spotSlots = -1, bool matte = false, int glowSlots = -1)
        : m_slots(spotSlots), m_glowSlots(glowSlots), m_matte(matte) {}
    bool Init() override;
    int SpotSlots() const { return m_slots; }
    int GlowSlots() const { return m_glowSlots; }
    bool Matte() const { return m_matte; }

    void SetWVP(const Matrix4& m) const;
    void SetWorld(const Matrix4& m) const;
    void SetLightWVP(const Matrix4& m) const;
    void SetTextureUnits(int colour, int shadowMap, int shadowCube, int reflexCube,
                         int specExponent) const;
    void SetResolution(float w, float h) const;
    void SetCameraLocalPos(const Vector3& p) const;
    void SetCameraWorldPos(const Vector3& p) const;
    void SetFogAmount(float a) const;
    void SetSelection(int s) const;
    void SetBone(int index, const Matrix4& m) const;
    void SetIdentityBone() const;
    void SetDirectionalLight(const StageLight& l, bool withDirection) const;
    void SetPointLights(int count, const StageLight* lights, bool withPositions) const;
    void SetSpotLights(int count, const StageLight* lights, bool withPositions) const;
    // What the spots left out of a draw still give: their constant fill (b, g, r)
    // and their count. After SetSpotLights: it also takes back what the dark
    // filling spots of a fixed program added.
    void SetSpotRest(const float (&fill)[3], int count) const;

    void SpecularExponentMap(bool on) override;
    void Material(const MeshMaterial& m) override;
    void VideoTexture(int mode) override;
    void Emissive(const float (&rgba)[4], int mode) override;

    unsigned int ndiTexture[2] = {0, 0};

protected:
    void AssignSamplerUnits() override;

private:
    struct LightLoc {
        int colour = -1, ambient = -1, diffuse = -1, localPos = -1, worldPos = -1, attC = -1,
            attL = -1, attE = -1, direction = -1, cutoff = -1;
        // A spot's terms that follow from its cut-off and direction alone.
        int cosCutoff = -1, scatterAxis = -1, scatterRight = -1, scatterUp = -1, scatterTan2 = -1,
            scatterScale = -1;
    };
    static void SetBaseLight(const LightLoc& loc, const StageLight& l);
    static void SetSpotShape(const LightLoc& loc, float cutoff, const Vector3& direction);
    int m_wvp = -1, m_world = -1, m_lightWvp = -1, m_sampler = -1, m_shadowMap = -1;
    int m_shadowCube = -1, m_reflexCube = -1, m_specSampler = -1, m_matAmbient = -1;
    int m_matDiffuse = -1, m_matSpecular = -1, m_camLocal = -1, m_resolution = -1;
    int m_camWorld = -1, m_dirColour = -1, m_dirAmbient = -1, m_dirDiffuse = -1;
    int m_dirDirection = -1, m_numPoint = -1, m_numSpot = -1, m_rim = -1, m_cell = -1;
    int m_enableSpec = -1, m_fog = -1, m_colorMod = -1, m_emissive = -1, m_enableEmissive = -1;
    int m_select = -1, m_spotRest = -1;
    int m_slots = -1;
    int m_glowSlots = -1;
    bool m_matte = false;
    mutable int m_darkSpots = 0;
    LightLoc m_point[2];
    LightLoc m_spot[kMaxLitSpots];
    int m_bones[kMaxBones] = {};
};

class LighConeTechnique : public Technique, public IRenderCallbacks {
public:
    // How a beam's haze is had: worked out for each pixel (the program every
    // other draw of the pass and the cursor take), read from a texture of it,
    // or the pass that draws that texture.
    enum class Haze { kComputed, kFromTexture, kTexturePass };
    // The texture unit the haze is read from: apart from those the meshes
    // bind their own textures to (0 and 6).
    static constexpr int kHazeUnit = 3;
    explicit LighConeTechnique(Haze haze = Haze::kComputed) : m_haze(haze) {}
    bool Init() override;
    void SetWVP(const Matrix4& m) const;
    void SetWorld(const Matrix4& m) const;
    void SetConeAngle(float a) const;
    void SetLampScale(float s) const;
    void SetColour(float r, float g, float b, float a) const;
    void SetFogTime(float t) const;
    void SetFogValue(float v) const;
    void SetSelect(int s) const;
    void SetRenderMode(int mode) const;
    // The haze texture's pass: the world rectangle it covers, from its origin
    // (x, y) a texel per step.
    void SetCloudArea(float x, float y, float stepX, float stepY) const;
    // Beams that read the haze: the texture's origin and the texture
    // coordinates per world unit.
    void SetCloudMap(float x, float y, float scaleX, float scaleY) const;

protected:
    void AssignSamplerUnits() override;

private:
    Haze m_haze;
    int m_wvp = -1, m_world = -1, m_lightWvp = -1, m_coneAngle = -1, m_lampScale = -1;
    int m_colorMod = -1, m_fogTime = -1, m_fogVal = -1, m_rendMode = -1, m_select = -1;
    int m_cloudArea = -1, m_cloudMap = -1;
};

class PickingTechnique : public Technique, public IRenderCallbacks {
public:
    bool Init() override;
    void SetWVP(const Matrix4& m) const;
    void SetObjectIndex(uint32_t index) const;
    // Object type; 4 switches the fragment output to the surface position.
    void SetObjectType(uint32_t type) const;
    void SetBone(int index, const Matrix4& m) const;
    void SetIdentityBone() const;
    void BeginDraw(uint32_t drawIndex) override;

private:
    int m_wvp = -1, m_objectIndex = -1, m_objectType = -1, m_drawIndex = -1, m_objectMode = -1;
    int m_bones[kMaxBones] = {};
};

class ShadowMappingTechnique : public Technique {
public:
    bool Init() override;
    void SetWVP(const Matrix4& m) const;
    void SetBone(int index, const Matrix4& m) const;
    void SetIdentityBone() const;

private:
    int m_wvp = -1;
    int m_bones[kMaxBones] = {};
};

// Reports an incomplete framebuffer ("FB error, status: 0x...").
void LogFramebufferStatus(unsigned int status);

class ShadowMapTarget {
public:
    ~ShadowMapTarget() { Release(); }
    bool Init(int width, int height);
    void BindForWriting() const;
    void BindForReading(int unit) const;
    void Release();
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_width = 0, m_height = 0;
    unsigned int m_fbo = 0, m_depth = 0;
};

struct PickInfo {
    uint32_t objectIndex = 0;
    uint32_t drawIndex = 0;
    uint32_t objectType = 0;
};

class PickingTarget {
public:
    ~PickingTarget() { Release(); }
    // Recreates the target; false (and "FB error" logged) when the
    // framebuffer is incomplete. An incomplete target answers every read
    // with "nothing hit".
    bool Init(int width, int height);
    bool Complete() const { return m_complete; }
    void EnableWriting() const;
    void DisableWriting(unsigned int windowFbo) const;
    PickInfo ReadPixel(int x, int y) const;
    void Release();
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    unsigned int m_fbo = 0, m_colour = 0, m_depth = 0;
    int m_width = 0, m_height = 0;
    bool m_complete = false;
};
