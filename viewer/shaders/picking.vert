#version 330

layout (location = 0) in vec3 Position;
layout (location = 3) in ivec4 BoneIDs;

uniform mat4 gWVP;
uniform mat4 gBones[100];

out vec3 LocalPos0;

void main()
{
    vec4 P = gBones[BoneIDs[0]] * vec4(Position, 1.0);
    LocalPos0 = P.xyz;
    gl_Position = gWVP * P;
}
