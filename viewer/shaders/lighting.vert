#version 330

layout (location = 0) in vec3 Position;
layout (location = 1) in vec2 TexCoord;
layout (location = 2) in vec3 Normal;
layout (location = 3) in ivec4 BoneIDs;
layout (location = 4) in vec4 Weights;

uniform mat4 gWVP;
uniform mat4 gWorld;
uniform mat4 gLightWVP;
uniform mat4 gBones[120];

out vec2 TexCoord0;
out vec3 Normal0;
out vec3 LocalPos0;
out vec3 ObjPos0;
out vec3 WorldPos0;
flat out ivec4 BoneIDs0;
out vec4 Weights0;
out vec4 LightSpacePos;

void main()
{
    // Every vertex follows its first bone rigidly; normals take only the
    // bone's rotation.
    mat4 B = gBones[BoneIDs[0]];
    vec4 P = B * vec4(Position, 1.0);
    vec4 N = B * vec4(Normal, 0.0);
    gl_Position = gWVP * P;
    TexCoord0 = TexCoord;
    Normal0 = N.xyz;
    LocalPos0 = Position;
    ObjPos0 = P.xyz;
    WorldPos0 = (gWorld * P).xyz;
    BoneIDs0 = BoneIDs;
    Weights0 = Weights;
    LightSpacePos = gLightWVP * P;
}
