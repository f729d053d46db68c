#pragma once
// The geometry behind the math script functions, testable without a script state.
#include "core/BoundingBox.h"
#include "core/Quaternion.h"
#include "core/Vector.h"

namespace ScriptMath
{
inline constexpr float kNormaliseGuard = 1e-20f;
inline constexpr float kDegreesPerRadian = 57.295776f;
inline constexpr float kRadiansPerDegree = 0.017453292f;

// v / |v| when |v|^2 - 1e-20 >= 0, else v unchanged.
Vector3 GuardedNormalise(const Vector3& v);
// q / |q| under the same guard, else the identity.
Quaternion GuardedNormalise(const Quaternion& q);
// The length to scale by: |v| under the guard, else 1.
float GuardedLength(const Vector3& v);
// a's length clamped to [min, max] (min tested first); a zero vector stays zero.
Vector3 Clamp(const Vector3& a, float max, float min);
// Signed angle from a to b about the axis: atan2(axis . (a^ x b^), a^ . b^).
float AngleDelta(const Vector3& a, const Vector3& b, const Vector3& axis);
// (pitch, yaw, 0) of a direction in degrees.
Vector3 EulerDegrees(const Vector3& direction);
Vector3 RotateAroundAxis(const Vector3& v, const Vector3& axis, float degrees);
float PointLineDistance(const Vector3& p, const Vector3& a, const Vector3& b);
// False when the direction is parallel to the plane (out is then zero).
bool RayPlaneIntersect(const Vector3& origin, const Vector3& direction, const Vector3& planePoint,
                       const Vector3& planeNormal, Vector3& out);
// The parameter at which the segment origin..origin+direction enters the box (0 inside, 1 when
// only the end is inside); false when it misses.
bool SegmentBoxParameter(const Vector3& origin, const Vector3& direction, const BoundingBox& box, float& out);
// Quaternion from an axis and an angle in radians.
Quaternion AxisAngle(const Vector3& axis, float radians);
// Quaternion facing a direction (identity for a zero direction).
Quaternion FromDirection(const Vector3& direction);
} // namespace ScriptMath
