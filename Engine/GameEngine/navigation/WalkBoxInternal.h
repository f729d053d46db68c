#pragma once
// Checked access to the indices a walk-box mesh stores: data read from a file, or left stale by
// an editing step, must never index past an array.
#include <cmath>

#include "scene/WalkBoxes.h"

namespace WalkBoxInternal
{
inline const Vector3& NormalAt(const WalkBoxes& boxes, int32_t index)
{
    static const Vector3 kZero;
    return index >= 0 && index < boxes.mNormals.GetSize() ? boxes.mNormals[index] : kZero;
}

inline bool ValidTri(const WalkBoxes& boxes, int32_t tri)
{
    return tri >= 0 && tri < boxes.mTris.GetSize();
}

// The three unshrunk corner positions; false when a corner names no vertex.
inline bool CornerPositions(const WalkBoxes& boxes, const WalkBoxes::Tri& tri, Vector3 out[3])
{
    const int32_t count = boxes.mVerts.GetSize();
    for (int k = 0; k < 3; ++k)
    {
        const int32_t v = tri.mVerts[k];
        if (v < 0 || v >= count)
            return false;
        out[k] = boxes.mVerts[v].mPos;
    }
    return true;
}

// unit(v), a length whose square is below 1e-20 taken as 1.
inline Vector3 Unit(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    const float length = lengthSquared - 1e-20f < 0.0f ? 1.0f : std::sqrt(lengthSquared);
    return v / length;
}
} // namespace WalkBoxInternal

namespace WalkBoxNavigation
{
// The rebuild routine of every walk-box mesh, and the footsteps' seam.
void InstallRebuild();
void InstallFootstepQueries();
} // namespace WalkBoxNavigation
