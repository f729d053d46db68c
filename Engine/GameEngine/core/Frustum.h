#pragma once
// Six planes, each (normal x, y, z, distance); a point p lies inside when n . p + d >= 0 for
// every plane.
#include "core/Matrix4.h"

struct Frustum
{
    float mPlanes[6][4] = {};

    // Each plane p becomes M p (component i the dot product of row i of M with p): with an
    // object-to-world matrix (row vectors) planes in world space come into object space.
    void TransformPlanes(const Matrix4& m)
    {
        for (float(&plane)[4] : mPlanes)
        {
            const float p[4] = {plane[0], plane[1], plane[2], plane[3]};
            for (int r = 0; r < 4; ++r)
                plane[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + m.m[r][3] * p[3];
        }
    }
};
