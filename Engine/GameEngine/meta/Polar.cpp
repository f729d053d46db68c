/*
 * Converts between vectors and distance-heading-elevation triples, and gives reflection its own
 * equality and text forms for them. Angles are in radians, with heading 0 along +z. The meta
 * operations registered at the end receive untyped pointers, so the object and user data must have
 * the types they cast to.
 */
#include "meta/Polar.h"

#include <cmath>
#include <cstdio>

#include "core/Quaternion.h"
#include "core/StringUtil.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/Meta.h"

namespace {

// Rotation about a unit axis; identity when the result cannot be normalised.
Quaternion AxisRotation(float ax, float ay, float az, float angle)
{
    float s = std::sin(angle * 0.5f);
    Quaternion q(ax * s, ay * s, az * s, std::cos(angle * 0.5f));
    float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (lengthSquared - 1e-20f < 0.0f)
        return Quaternion::Identity();
    float inverse = 1.0f / std::sqrt(lengthSquared);
    return Quaternion(q.x * inverse, q.y * inverse, q.z * inverse, q.w * inverse);
}

} // namespace

Polar Polar::FromVector3(const Vector3& v)
{
    float s = v.x * v.x + v.y * v.y + v.z * v.z;
    // Lengths below about 1e-10 also divide by 1, which keeps the asin and atan2 arguments finite.
    float r = (s - 1e-20f >= 0.0f) ? std::sqrt(s) : 1.0f;
    Polar p;
    p.mR = r;
    p.mTheta = static_cast<float>(std::atan2(static_cast<double>(v.x / r), static_cast<double>(v.z / r)));
    // Upward vectors get a negative elevation: (0, 5, 0) gives mR 5, mTheta 0 and mPhi about
    // -1.5708.
    p.mPhi = -std::asin(v.y / r);
    return p;
}

Vector3 Polar::ToVector3() const
{
    Quaternion theta = AxisRotation(0.0f, 1.0f, 0.0f, mTheta);
    Quaternion phi = AxisRotation(-1.0f, 0.0f, 0.0f, mPhi);
    Vector3 v(0.0f, 0.0f, mR);
    // Elevation comes first, while the vector still lies on the z axis; turning by the heading
    // first would tilt it about the wrong axis.
    return (v * phi) * theta;
}

bool Polar::IsEqual(const Polar& other) const
{
    const float kTolerance = 0.000001f;
    // Angles are not wrapped, so 3.14159 and -3.14159 differ although the headings nearly
    // coincide. At a distance of 100 the tolerance is lost in float rounding and only identical
    // values match.
    auto within = [kTolerance](float a, float b) { return a >= b - kTolerance && a <= b + kTolerance; };
    return within(mR, other.mR) && within(mTheta, other.mTheta) && within(mPhi, other.mPhi);
}

int32_t Polar::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    // The answer goes into mbEqual; the return value only says that the comparison ran.
    pInfo->mbEqual = static_cast<const Polar*>(pObj)->IsEqual(*static_cast<const Polar*>(pInfo->mpOther));
    return eMetaOp_Succeed;
}

int32_t Polar::MetaOperation_FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    Polar* p = static_cast<Polar*>(pObj);
    const String* pText = static_cast<const String*>(pUserData);
    // Zeroed first, so any entry the reader leaves unwritten becomes 0. Null text is read as
    // empty.
    float values[3] = {};
    ReadCommaSeparatedFloatsStd(pText ? pText->c_str() : "", values, 3);
    p->mR = values[0];
    p->mTheta = values[1];
    p->mPhi = values[2];
    return eMetaOp_Succeed;
}

int32_t Polar::MetaOperation_ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const Polar* p = static_cast<const Polar*>(pObj);
    // Room for the worst finite case: three numbers of 47 characters, two commas and the
    // terminator make 144.
    char buffer[160];
    std::snprintf(buffer, sizeof(buffer), "%f,%f,%f", static_cast<double>(p->mR), static_cast<double>(p->mTheta),
                  static_cast<double>(p->mPhi));
    *static_cast<String*>(pUserData) = buffer;
    return eMetaOp_Succeed;
}

META_DESCRIBE(Polar)
{
    b.Name("Polar");
    b.Member("mR", &Polar::mR);
    b.Member("mTheta", &Polar::mTheta);
    b.Member("mPhi", &Polar::mPhi);
    b.Operation(eMetaOpEquals, &Polar::MetaOperation_Equals);
    b.Operation(eMetaOpFromString, &Polar::MetaOperation_FromString);
    b.Operation(eMetaOpToString, &Polar::MetaOperation_ToString);
}
