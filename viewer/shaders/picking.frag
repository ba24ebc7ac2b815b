#version 330

in vec3 LocalPos0;

uniform uint gObjectIndex;
uniform uint gDrawIndex;
uniform uint gObjectType;
uniform int gObjectMode;

out uvec3 FragColor;

void main()
{
    if (gObjectMode == 4) {
        // Position pick: hundredths of a unit, offset so that negatives fit.
        FragColor = uvec3(int(100.0 * LocalPos0.x + 100000.0), int(100.0 * LocalPos0.y + 100000.0),
                          int(100.0 * LocalPos0.z + 100000.0));
    } else {
        FragColor = uvec3(gObjectIndex, gDrawIndex, gObjectType);
    }
}
