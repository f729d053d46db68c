#pragma once
// Small vector helpers of the walk boxes and paths, and the packing of points inside a box into
// 32, 24 or 16 bits. The caller keeps the point inside the box; one outside is clamped to each
// field's width so it never spills into the neighbouring field.
#include <cstdint>

#include "core/Vector.h"

uint32_t PackPosition32(const Vector3& point, const Vector3& boxMin, const Vector3& boxMax);
Vector3 UnpackPosition32(uint32_t packed, const Vector3& boxMin, const Vector3& boxMax);
uint32_t PackPosition24(const Vector3& point, const Vector3& boxMin, const Vector3& boxMax);
Vector3 UnpackPosition24(uint32_t packed, const Vector3& boxMin, const Vector3& boxMax);
uint16_t PackPosition16(const Vector3& point, const Vector3& boxMin, const Vector3& boxMax);
Vector3 UnpackPosition16(uint16_t packed, const Vector3& boxMin, const Vector3& boxMax);

inline Vector2 GetVector2XZ(const Vector3& v)
{
    return Vector2(v.x, v.z);
}

inline Vector2 GetPerpendicular2D(const Vector2& v)
{
    return Vector2(-v.y, v.x);
}

// Rise over horizontal run; 999999.875 when the run is within 1e-6 of 0.
float GetSlope(const Vector3& from, const Vector3& to);
