#pragma once
// The rest of the quaternion kit: conversions, closeness tests, key interpolation and the 32-
// and 48-bit packed forms. Free functions over Quaternion; none allocates or keeps state.
#include <cstdint>

#include "core/Quaternion.h"

// Polynomial sine for angles in [0, pi/2]; cheaper than the library's for key unpacking.
float FastSin(float x);

// Spherical interpolation from a toward b (toward -b when they point apart); not normalised.
Quaternion& QuaternionSlerp(Quaternion& result, const Quaternion& a, const Quaternion& b, float t);

// Length within [0.95, 1.05].
bool QuaternionIsNormalized(const Quaternion& q);

// Scaled to unit length; a quaternion of length about 0 gives the identity.
Quaternion QuaternionNormalizedOrIdentity(const Quaternion& q);

// Unit axis and (through angle) the angle in radians; a rotation of about 0 or 2 pi gives the
// axis (1, 0, 0).
Vector3 QuaternionGetAxisAngle(const Quaternion& q, float& angle);

// False when one of the three basis axes ends up more than 89 degrees apart under a and b.
bool QuaternionAxesAgree(const Quaternion& a, const Quaternion& b);

// Whether a (or -a) and b lie within the tolerance, in units of 0.0002618; a tolerance of 0 is
// never close.
bool QuaternionIsClose(const Quaternion& a, const Quaternion& b, float tolerance);

// From a rotation vector (axis times angle); the zero vector gives the identity.
Quaternion& QuaternionFromRotationVector(Quaternion& q, const Vector3& v);
// Axis times angle; (0, 0, 0) when the vector part is shorter than 0.001.
void QuaternionToRotationVector(const Quaternion& q, Vector3& out);

// A uniform spline through four consecutive keys: q1 at x = 0, q2 at x = 1 (x clamped).
Quaternion& QuaternionSplineInterpolate(const Quaternion* keys, Quaternion& result, float x);

// The 32-bit stored form of keyframe samples: normalises q in place (sign kept) and packs it
// brought to w >= 0.
uint32_t QuaternionPack32(Quaternion& q);
void QuaternionUnpack32(Quaternion& q, uint32_t word);
// The 48-bit form (low 48 bits), keeping the sign of every component; q is unchanged.
uint64_t QuaternionPack48(const Quaternion& q);
void QuaternionUnpack48(Quaternion& q, uint32_t low, uint32_t high);
