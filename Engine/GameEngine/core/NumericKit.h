#pragma once
// Small numeric routines that sample decoding, light-probe interpolation, keyframe decoding and
// tangent building share: quantisation, fixed point, polynomial roots, spherical directions.
#include <cstdint>

#include "core/Vector.h"

// min + (value & mask) (max - min) / mask with mask 2^bits - 1 (bits 1-31), clamped; min and
// max are swapped when min > max.
float DequantizeFloat(uint32_t value, int32_t bits, float min, float max);
// The inverse: trunc(mask (value - min) / (max - min)) of the clamped value; 0 for a value that
// is not finite or of magnitude 1e30 or more, and when min equals max.
uint32_t QuantizeFloat(float value, int32_t bits, float min, float max);
// A 16-bit two's-complement fixed-point value with fractionBits fraction bits.
float FixedToFloat(int16_t value, int32_t fractionBits);
// Roots of k2 x^2 + k1 x + k0; false when the discriminant is 0 or negative.
bool SolveQuadratic(float k2, float k1, float k0, float& root1, float& root2);
// Real roots of k3 x^3 + k2 x^2 + k1 x + k0 and their count (1-3); outputs past it are 0.
int32_t SolveCubic(float k0, float k1, float k2, float k3, float& r1, float& r2, float& r3);
// (theta, phi) to (cos theta sin phi, sin theta sin phi, cos phi).
Vector3 SphericalToCartesian(const Vector2& angles);
bool IsFiniteAndBounded(float x);
bool IsNearZero(float x);
float CubeRoot(float x);
// Tangent and bitangent of a textured triangle (zero vectors for a degenerate mapping); each is
// normalised unless it is nearly zero.
void ComputeTangentFrame(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& uv0, const Vector2& uv1,
                         const Vector2& uv2, Vector3& tangent, Vector3& bitangent);
Vector3 ComputeTangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& uv0, const Vector2& uv1,
                       const Vector2& uv2);
Vector3 ComputeBitangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& uv0,
                         const Vector2& uv1, const Vector2& uv2);
