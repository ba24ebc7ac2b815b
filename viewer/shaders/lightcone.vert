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
}
