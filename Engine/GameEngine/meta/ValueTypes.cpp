/*
 * Describes the engine's maths and colour values to reflection and supplies the operations that
 * the member-by-member defaults do not cover. Shared templates treat a value as an array of floats
 * for text, exact comparison and storage; vectors, rotations and transforms add tolerant
 * comparison or interpolation. Operations take their argument through pUserData, whose real type
 * depends on the operation: a String for text, an info record for equality, interpolation and
 * conversion. The final function recognises types stored as bare floats by the serializer their
 * description carries.
 */
#include "meta/ValueTypes.h"

#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/Quaternion.h"
#include "core/Rect.h"
#include "core/Sphere.h"
#include "core/StringUtil.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "meta/Intrinsics.h"
#include "meta/MetaOperations.h"

namespace {

// Composite float values: "%f" per component joined by ",", read back by the comma rule.
template <class T, int N>
int32_t FloatsToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The cast to a float array below is valid only while T is exactly N floats with no padding or
    // extra field; a new field stops the build here.
    static_assert(sizeof(T) == N * sizeof(float));
    if (String* pOut = static_cast<String*>(pUserData))
        *pOut = Meta::FormatFloats(reinterpret_cast<const float*>(pObj), N);
    return eMetaOp_Succeed;
}

template <class T, int N>
int32_t FloatsFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const String* pText = static_cast<const String*>(pUserData);
    // Parsing fills a local array first, so the object changes only after the whole text has been
    // read. Null text is parsed as an empty one, and all N components are still overwritten.
    float values[N];
    ReadCommaSeparatedFloats(pText ? pText->c_str() : "", values, N);
    float* pOut = reinterpret_cast<float*>(pObj);
    for (int i = 0; i < N; ++i)
        pOut[i] = values[i];
    return eMetaOp_Succeed;
}

// A vector's or a rotation's text reads each component as atof does (hexadecimal, infinities and
// NaN too).
template <class T, int N>
int32_t FloatsFromStdString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // Works as FloatsFromString does except for the parser, so the choice between the two
    // templates decides which number spellings a type accepts.
    static_assert(sizeof(T) == N * sizeof(float));
    const String* pText = static_cast<const String*>(pUserData);
    float values[N];
    ReadCommaSeparatedFloatsStd(pText ? pText->c_str() : "", values, N);
    float* pOut = reinterpret_cast<float*>(pObj);
    for (int i = 0; i < N; ++i)
        pOut[i] = values[i];
    return eMetaOp_Succeed;
}

// Exact equality of every component (a NaN makes the values unequal).
template <class T, int N>
int32_t FloatsEqualExactly(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const float* a = reinterpret_cast<const float*>(pObj);
    const float* b = reinterpret_cast<const float*>(pInfo->mpOther);
    bool equal = true;
    // Comparison is by value and not by bits, so 0 and -0 count as equal.
    for (int i = 0; i < N; ++i)
        equal = equal && a[i] == b[i];
    pInfo->mbEqual = equal;
    return eMetaOp_Succeed;
}

// Vectors and rotations are stored as their floats in order, each through the float's own
// Serialize: no block, no member names and no version record of their own.
template <int N>
int32_t FloatsSerialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaClassDescription* pFloat = GetMetaClassDescription<float>();
    // The float's own operation comes first and the general default second, so each component is
    // stored just as a lone float would be.
    MetaOperation serialize = pFloat->GetOperation(eMetaOpSerialize);
    if (!serialize)
        serialize = Meta::GetDefaultOperation(eMetaOpSerialize);
    if (!serialize || !pUserData)
        return eMetaOp_Fail;
    float* pValues = static_cast<float*>(pObj);
    // Stops at the first failure. When reading, the components before it have already been
    // replaced, so after a failure the value may be part new and part old.
    for (int i = 0; i < N; ++i)
        if (serialize(pValues + i, pFloat, nullptr, pUserData) != eMetaOp_Succeed)
            return eMetaOp_Fail;
    return eMetaOp_Succeed;
}

int32_t Vector2Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const Vector2& a = *static_cast<const Vector2*>(pObj);
    const Vector2& b = *static_cast<const Vector2*>(pInfo->mpOther);
    float dx = a.x - b.x;
    float dy = a.y - b.y;
    // Compares the squared distance, so two points match when less than about 0.001 apart. Offsets
    // of 0.0005 on both axes sum to 5e-7 and match; 0.002 on one axis gives 4e-6 and does not.
    pInfo->mbEqual = dx * dx + dy * dy < 1e-6f;
    return eMetaOp_Succeed;
}

int32_t Vector3Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const Vector3& a = *static_cast<const Vector3*>(pObj);
    const Vector3& b = *static_cast<const Vector3*>(pInfo->mpOther);
    // The limit is about 0.0001 in distance, ten times tighter than for Vector2: an offset of
    // 0.00005 matches and 0.0002 does not. Being tolerant, equality does not carry over from pair
    // to pair.
    pInfo->mbEqual = (a - b).LengthSquared() < 1e-8f;
    return eMetaOp_Succeed;
}

void LerpInPlace(Vector3& a, const Vector3& b, float t)
{
    // The factor is not clamped: from 2 towards 6, 0.5 gives 4 and 1.5 overshoots to 8.
    a.x = (b.x - a.x) * t + a.x;
    a.y = (b.y - a.y) * t + a.y;
    a.z = (b.z - a.z) * t + a.z;
}

int32_t Vector3Interpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    // The object is both the start value and the result, so repeated calls move on from the last
    // result and not from the original start.
    LerpInPlace(*static_cast<Vector3*>(pObj), *static_cast<const Vector3*>(pInfo->mpTarget), pInfo->mT);
    return eMetaOp_Succeed;
}

int32_t QuaternionInterpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    Quaternion& a = *static_cast<Quaternion*>(pObj);
    // The result goes to a separate quaternion because the object is still an input while Slerp
    // runs.
    Quaternion out;
    a.Slerp(*static_cast<const Quaternion*>(pInfo->mpTarget), pInfo->mT, out);
    a = out;
    return eMetaOp_Succeed;
}

int32_t TransformInterpolate(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaInterpolateInfo* pInfo = static_cast<MetaInterpolateInfo*>(pUserData);
    Transform& a = *static_cast<Transform*>(pObj);
    const Transform& b = *static_cast<const Transform*>(pInfo->mpTarget);
    Quaternion rot;
    // Rotation and translation are blended separately by the same factor, the first along the
    // sphere and the second along a straight line.
    a.mRot.Slerp(b.mRot, pInfo->mT, rot);
    a.mRot = rot;
    LerpInPlace(a.mTrans, b.mTrans, pInfo->mT);
    return eMetaOp_Succeed;
}

// Text of mRot, "|", text of mTrans, each by its own type's ToString.
int32_t TransformToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    String* pOut = static_cast<String*>(pUserData);
    if (!pOut)
        return eMetaOp_Succeed;
    Transform& t = *static_cast<Transform*>(pObj);
    // Both halves are built in temporaries, so the output is replaced once, when complete.
    // Rotation components 0, 0, 0, 1 with translation 1, 2, 3 give
    // "0.000000,0.000000,0.000000,1.000000|1.000000,2.000000,3.000000".
    String rot;
    String trans;
    Meta::ToString(&t.mRot, GetMetaClassDescription<Quaternion>(), rot);
    Meta::ToString(&t.mTrans, GetMetaClassDescription<Vector3>(), trans);
    *pOut = rot + "|" + trans;
    return eMetaOp_Succeed;
}

// Split at the first "|": the rotation before it, the translation after; no "|" changes nothing.
int32_t TransformFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const String* pText = static_cast<const String*>(pUserData);
    if (!pText)
        return eMetaOp_Succeed;
    size_t bar = pText->find('|');
    if (bar == String::npos)
        return eMetaOp_Succeed;
    // A bar at the very end is valid: the translation part is then empty text, which still goes
    // through Vector3's own FromString. Further bars stay in the translation part.
    Transform& t = *static_cast<Transform*>(pObj);
    Meta::FromString(&t.mRot, GetMetaClassDescription<Quaternion>(), String(pText->substr(0, bar)));
    Meta::FromString(&t.mTrans, GetMetaClassDescription<Vector3>(), String(pText->substr(bar + 1)));
    return eMetaOp_Succeed;
}

} // namespace

int32_t Flags::MetaOperation_ConvertFrom(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    // Only a 32-bit integer is accepted; unlike Symbol's conversion, there is no fallback to the
    // general one.
    if (pInfo->mpFromDescription != GetMetaClassDescription<int32_t>())
        return eMetaOp_Fail;
    // The bits are taken over unchanged, so an integer of -1 sets all 32 flags.
    static_cast<Flags*>(pObj)->mFlags = *static_cast<const uint32_t*>(pInfo->mpFrom);
    return eMetaOp_Succeed;
}

META_DESCRIBE(Flags)
{
    b.Name("Flags");
    b.Operation(eMetaOpConvertFrom, &Flags::MetaOperation_ConvertFrom);
    b.Operation(eMetaOp4, &ReturnOne);
    // The description is given explicitly as int32_t, the same type the conversion accepts.
    b.Member("mFlags", &Flags::mFlags, 0, GetMetaClassDescription<int32_t>());
}

// Unlike Vector3 and Quaternion, this type registers no Serialize, so it is stored by the default
// route. Switching it to FloatsSerialize would change the stored form.
META_DESCRIBE(Vector2)
{
    b.Name("Vector2");
    b.Operation(eMetaOpToString, &FloatsToString<Vector2, 2>);
    b.Operation(eMetaOpFromString, &FloatsFromString<Vector2, 2>);
    b.Operation(eMetaOpEquals, &Vector2Equals);
    b.Member("x", &Vector2::x);
    b.Member("y", &Vector2::y);
}

META_DESCRIBE(Vector3)
{
    b.Name("Vector3");
    // This function's address also marks the type for ValueTypePlainFloats, so replacing it by a
    // wrapper would end that recognition. The members stay described for operations that walk
    // them, although storage goes round them.
    b.Operation(eMetaOpSerialize, &FloatsSerialize<3>);
    b.Operation(eMetaOpToString, &FloatsToString<Vector3, 3>);
    b.Operation(eMetaOpFromString, &FloatsFromStdString<Vector3, 3>);
    b.Operation(eMetaOpEquals, &Vector3Equals);
    b.Operation(eMetaOpInterpolate, &Vector3Interpolate);
    b.Member("x", &Vector3::x);
    b.Member("y", &Vector3::y);
    b.Member("z", &Vector3::z);
}

// Has no operations of its own; text, equality and storage all follow the defaults for its four
// members.
META_DESCRIBE(Vector4)
{
    b.Name("Vector4");
    b.Member("x", &Vector4::x);
    b.Member("y", &Vector4::y);
    b.Member("z", &Vector4::z);
    b.Member("w", &Vector4::w);
}

META_DESCRIBE(Quaternion)
{
    b.Name("Quaternion");
    b.Operation(eMetaOpSerialize, &FloatsSerialize<4>);
    b.Operation(eMetaOpToString, &FloatsToString<Quaternion, 4>);
    b.Operation(eMetaOpFromString, &FloatsFromStdString<Quaternion, 4>);
    // Equality here is of components and not of rotations: a quaternion and its negation turn
    // things the same way but compare unequal.
    b.Operation(eMetaOpEquals, &FloatsEqualExactly<Quaternion, 4>);
    b.Operation(eMetaOpInterpolate, &QuaternionInterpolate);
    b.Member("x", &Quaternion::x);
    b.Member("y", &Quaternion::y);
    b.Member("z", &Quaternion::z);
    b.Member("w", &Quaternion::w);
}

META_DESCRIBE(Transform)
{
    b.Name("Transform");
    // Only text and interpolation need to treat the two parts together; storage and equality are
    // left to the defaults.
    b.Operation(eMetaOpToString, &TransformToString);
    b.Operation(eMetaOpFromString, &TransformFromString);
    b.Operation(eMetaOpInterpolate, &TransformInterpolate);
    b.Member("mRot", &Transform::mRot);
    b.Member("mTrans", &Transform::mTrans);
}

META_DESCRIBE(Color)
{
    b.Name("Color");
    b.Flags(TypeFlag_NoBlock | TypeFlag_0x4);
    b.Operation(eMetaOpToString, &FloatsToString<Color, 4>);
    b.Operation(eMetaOpFromString, &FloatsFromString<Color, 4>);
    // No tolerance is applied, and alpha counts like the other channels.
    b.Operation(eMetaOpEquals, &FloatsEqualExactly<Color, 4>);
    b.Member("r", &Color::r);
    b.Member("g", &Color::g);
    b.Member("b", &Color::b);
    b.Member("a", &Color::a);
}

namespace {

// The intensity is neither written nor read.
int32_t ColorHDRToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (String* pOut = static_cast<String*>(pUserData))
        *pOut = Meta::FormatFloats(reinterpret_cast<const float*>(pObj), 3);
    return eMetaOp_Succeed;
}

int32_t ColorHDRFromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const String* pText = static_cast<const String*>(pUserData);
    float values[3];
    ReadCommaSeparatedFloats(pText ? pText->c_str() : "", values, 3);
    // Only the three channels are assigned, so the target keeps the intensity it had before.
    ColorHDR& c = *static_cast<ColorHDR*>(pObj);
    c.r = values[0];
    c.g = values[1];
    c.b = values[2];
    return eMetaOp_Succeed;
}

} // namespace

META_DESCRIBE(ColorHDR)
{
    b.Name("ColorHDR");
    b.Flags(TypeFlag_NoBlock);
    b.Operation(eMetaOpToString, &ColorHDRToString);
    b.Operation(eMetaOpFromString, &ColorHDRFromString);
    // Equality covers all four floats, intensity included, though the text carries three. A colour
    // of intensity 2 rebuilt from its text equals the source only if the target already had
    // intensity 2. The four fields must remain consecutive floats for this comparison.
    b.Operation(eMetaOpEquals, &FloatsEqualExactly<ColorHDR, 4>);
    b.Member("r", &ColorHDR::r);
    b.Member("g", &ColorHDR::g);
    b.Member("b", &ColorHDR::b);
    b.Member("intensity", &ColorHDR::intensity);
}

META_DESCRIBE(BoundingBox)
{
    b.Name("BoundingBox");
    b.Flags(TypeFlag_NoBlock);
    // The two corners are described as whole members, so each is handled through its own type's
    // description.
    b.Member("mMin", &BoundingBox::mMin);
    b.Member("mMax", &BoundingBox::mMax);
}

META_DESCRIBE(Sphere)
{
    b.Name("Sphere");
    b.Member("mCenter", &Sphere::mCenter);
    b.Member("mRadius", &Sphere::mRadius);
}

META_DESCRIBE(Rect)
{
    // Described order differs from the declared left, top, right, bottom.
    b.Name("Rect");
    b.Flags(TypeFlag_NoBlock);
    // Whatever walks the members meets them in this sequence, so treat it as part of the type's
    // described form and not as a matter of style.
    b.Member("left", &Rect::left);
    b.Member("right", &Rect::right);
    b.Member("top", &Rect::top);
    b.Member("bottom", &Rect::bottom);
}

META_DESCRIBE(Matrix4)
{
    // No members: the sixteen floats go through the matrix's own Serialize.
    b.Name("Matrix4");
    b.Flags(TypeFlag_NoBlock);
}

// Tells a caller how many consecutive floats make up a value that is stored as nothing else, or 0
// if that is not so. Vector3, at 12 bytes, gives 3 and Quaternion, at 16, gives 4; Vector2 and
// Color give 0 because they do not register FloatsSerialize. The serializers have internal
// linkage, so this test has to live in the same source file.
int32_t ValueTypePlainFloats(MetaClassDescription* pDesc)
{
    if (!pDesc)
        return 0;
    MetaOperation serialize = pDesc->GetOperation(eMetaOpSerialize);
    // The size test keeps out a type that reuses the serializer but holds further data, whose
    // values would not lie end to end as bare floats.
    if (serialize == &FloatsSerialize<3> && pDesc->mClassSize == 3 * sizeof(float))
        return 3;
    if (serialize == &FloatsSerialize<4> && pDesc->mClassSize == 4 * sizeof(float))
        return 4;
    return 0;
}
