#include "core/NumericKit.h"

#include <algorithm>
#include <cmath>

namespace
{
uint32_t BitMask(int32_t bits)
{
    const int32_t b = std::clamp(bits, 1, 31);
    return (1u << b) - 1u;
}

Vector3 NormalizedUnlessTiny(const Vector3& v)
{
    const float len2 = v.LengthSquared();
    return len2 >= 1e-20f ? v * (1.0f / std::sqrt(len2)) : v;
}
} // namespace

float DequantizeFloat(uint32_t value, int32_t bits, float min, float max)
{
    if (min > max)
        std::swap(min, max);
    const uint32_t mask = BitMask(bits);
    const float v = min + static_cast<float>(value & mask) * (max - min) / static_cast<float>(mask);
    return std::clamp(v, min, max);
}

uint32_t QuantizeFloat(float value, int32_t bits, float min, float max)
{
    if (!IsFiniteAndBounded(value))
        return 0;
    if (min > max)
        std::swap(min, max);
    if (min == max)
        return 0;
    const float v = std::clamp(value, min, max);
    return static_cast<uint32_t>(std::trunc(static_cast<float>(BitMask(bits)) * (v - min) / (max - min)));
}

float FixedToFloat(int16_t value, int32_t fractionBits)
{
    const int32_t f = std::clamp(fractionBits, 0, 15);
    const int32_t magnitude = std::abs(static_cast<int32_t>(value));
    const float whole = static_cast<float>(magnitude >> f);
    const float fraction = static_cast<float>(magnitude & ((1 << f) - 1)) / static_cast<float>(1 << f);
    const float result = whole + fraction;
    return value < 0 ? -result : result;
}

bool SolveQuadratic(float k2, float k1, float k0, float& root1, float& root2)
{
    const float disc = k1 * k1 - 4.0f * k2 * k0;
    if (!(disc > 0.0f))
        return false;
    const float sign = k1 > 0.0f ? 1.0f : k1 < 0.0f ? -1.0f : 0.0f;
    const float q = -(k1 + sign * std::sqrt(disc)) * 0.5f;
    root1 = q / k2;
    root2 = k0 / q;
    return true;
}

int32_t SolveCubic(float k0, float k1, float k2, float k3, float& r1, float& r2, float& r3)
{
    r1 = r2 = r3 = 0.0f;
    const double e2 = double(k2) / k3;
    const double e1 = double(k1) / k3;
    const double e0 = double(k0) / k3;
    const float shift = static_cast<float>(e2 / 3.0);
    const float p = static_cast<float>((e1 - e2 * e2 / 3.0) / 3.0);
    const float q = static_cast<float>(((2.0 / 27.0) * e2 * e2 * e2 - e2 * e1 / 3.0 + e0) / 2.0);
    const float disc = q * q + p * p * p;
    int32_t count;
    if (std::fabs(disc) < 1e-6f && std::fabs(q) < 1e-6f)
    {
        r1 = 0.0f;
        count = 1;
    }
    else if (std::fabs(disc) < 1e-6f)
    {
        const float u = std::cbrt(-q);
        r1 = 2.0f * u;
        r2 = -u;
        count = 2;
    }
    else if (disc < 0.0f)
    {
        const float phi = std::acos(std::clamp(-q / std::sqrt(-p * p * p), -1.0f, 1.0f)) / 3.0f;
        const float t = 2.0f * std::sqrt(-p);
        const float third = 1.0471976f;
        r1 = t * std::cos(phi);
        r2 = -t * std::cos(phi + third);
        r3 = -t * std::cos(phi - third);
        count = 3;
    }
    else
    {
        const float u = std::cbrt(std::sqrt(disc) + std::fabs(q));
        r1 = q > 0.0f ? p / u - u : u - p / u;
        count = 1;
    }
    float* roots[3] = {&r1, &r2, &r3};
    for (int32_t i = 0; i < count; ++i)
        *roots[i] -= shift;
    return count;
}

Vector3 SphericalToCartesian(const Vector2& angles)
{
    const float sinPhi = std::sin(angles.y);
    return Vector3(std::cos(angles.x) * sinPhi, std::sin(angles.x) * sinPhi, std::cos(angles.y));
}

bool IsFiniteAndBounded(float x)
{
    return std::isfinite(x) && std::fabs(x) < 1e30f;
}

bool IsNearZero(float x)
{
    return std::fabs(x) < 1e-6f;
}

float CubeRoot(float x)
{
    return std::pow(x, 1.0f / 3.0f);
}

void ComputeTangentFrame(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& uv0, const Vector2& uv1,
                         const Vector2& uv2, Vector3& tangent, Vector3& bitangent)
{
    const float du1 = uv1.x - uv0.x, dv1 = uv1.y - uv0.y;
    const float du2 = uv2.x - uv0.x, dv2 = uv2.y - uv0.y;
    const float det = dv2 * du1 - dv1 * du2;
    if (std::fabs(det) < 1e-8f)
    {
        tangent = bitangent = Vector3(0.0f, 0.0f, 0.0f);
        return;
    }
    const Vector3 e1 = p1 - p0;
    const Vector3 e2 = p2 - p0;
    tangent = NormalizedUnlessTiny((e1 * dv2 - e2 * dv1) * (1.0f / det));
    bitangent = NormalizedUnlessTiny((e2 * du1 - e1 * du2) * (1.0f / det));
}

Vector3 ComputeTangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& uv0, const Vector2& uv1,
                       const Vector2& uv2)
{
    Vector3 tangent, bitangent;
    ComputeTangentFrame(p0, p1, p2, uv0, uv1, uv2, tangent, bitangent);
    return tangent;
}

Vector3 ComputeBitangent(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector2& uv0,
                         const Vector2& uv1, const Vector2& uv2)
{
    Vector3 tangent, bitangent;
    ComputeTangentFrame(p0, p1, p2, uv0, uv1, uv2, tangent, bitangent);
    return bitangent;
}
