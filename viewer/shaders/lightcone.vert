#version 330

layout (location = 0) in vec3 Position;
layout (location = 1) in vec2 TexCoord;
layout (location = 2) in vec3 Normal;

uniform mat4 gWVP;
uniform mat4 gWorld;
uniform mat4 gLightWVP;
uniform float coneAngle;
uniform float lampScale;

out vec2 TexCoord0;
out float coneA;
out float coneD;
out vec3 Normal0;
out vec3 LocalPos0;
out vec3 ConePos0;
out vec3 WorldPos0;

void main()
{
#ifdef BEAM_CLOUD_PASS
    // One triangle over the whole target (drawn with no vertex buffer).
    gl_Position = vec4(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1), 0.0, 1.0);
    TexCoord0 = vec2(0.0);
    coneA = 0.0;
    coneD = 0.0;
    Normal0 = vec3(0.0);
    LocalPos0 = vec3(0.0);
    ConePos0 = vec3(0.0);
    WorldPos0 = vec3(0.0);
#else
    // The beam model's far end lies beyond z 1.9, its lamp end near the origin.
    vec4 P = vec4(Position, 1.0);
    if (P.z > 1.9)
        P.xy *= coneAngle;
    else
        P.xy *= lampScale;
    gl_Position = gWVP * P;
    TexCoord0 = TexCoord;
    coneA = coneAngle;
    coneD = lampScale;
    Normal0 = Normal;
    LocalPos0 = Position;
    ConePos0 = P.xyz;
    WorldPos0 = (gWorld * P).xyz;
#endif
}
