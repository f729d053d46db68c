/*
 * Tests the small maths and colour types through their meta descriptions rather than their own
 * methods. The templates below wrap the text, interpolation and equality operations for a type T,
 * and the tests feed them values whose results are known. Text reading comes in two kinds, a full
 * standard conversion and a plain decimal one, and much of the code pins down which type uses
 * which. Other tests fix the member order, flags, default states and conversions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/Quaternion.h"
#include "core/Rect.h"
#include "core/Sphere.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"

namespace {

// The status check is not fatal, so the text is returned and compared even when the operation
// fails.
template <class T>
String ValueTypesToText(const T& value)
{
    String out;
    EXPECT_EQ(Meta::ToString(&value, GetMetaClassDescription<T>(), out), eMetaOp_Succeed);
    return out;
}

// start is a copy that the operation overwrites in place. It matters where the text leaves part of
// the value alone, as with the intensity of ColorHDR or a Transform text without a bar.
template <class T>
T FromText(const char* text, T start = T())
{
    EXPECT_EQ(Meta::FromString(&start, GetMetaClassDescription<T>(), String(text)), eMetaOp_Succeed);
    return start;
}

// The copy a is both the starting value and the output, while the target and the fraction travel
// in info. The operation is fetched from the description and called without a null check, so T
// must provide one.
template <class T>
T Lerp(T a, const T& b, float t)
{
    MetaInterpolateInfo info;
    info.mT = t;
    info.mpTarget = &b;
    MetaClassDescription* pDesc = GetMetaClassDescription<T>();
    EXPECT_EQ(pDesc->GetOperation(eMetaOpInterpolate)(&a, pDesc, nullptr, &info), eMetaOp_Succeed);
    return a;
}

// Uses the equality operation of the description, whose tolerance differs by type, and not
// operator==.
template <class T>
bool Same(const T& a, const T& b)
{
    return Meta::Equals(&a, &b, GetMetaClassDescription<T>());
}

} // namespace

TEST(ValueTypes, DescriptionsListMembersInOrder)
{
    struct Case
    {
        MetaClassDescription* desc;
        const char* name;
        // Given without TypeFlag_Initialized, which the comparison below adds. The sum must match
        // exactly, so an extra flag fails as well.
        uint32_t flags;
        std::vector<const char*> members;
    };
    // Matrix4 has an empty list: its loop body never runs, and the check after it then requires a
    // null mpFirstMember.
    const Case cases[] = {
        {GetMetaClassDescription<Vector2>(), "Vector2", 0, {"x", "y"}},
        {GetMetaClassDescription<Vector3>(), "Vector3", 0, {"x", "y", "z"}},
        {GetMetaClassDescription<Vector4>(), "Vector4", 0, {"x", "y", "z", "w"}},
        {GetMetaClassDescription<Quaternion>(), "Quaternion", 0, {"x", "y", "z", "w"}},
        {GetMetaClassDescription<Transform>(), "Transform", 0, {"mRot", "mTrans"}},
        {GetMetaClassDescription<Color>(), "Color", 0x6, {"r", "g", "b", "a"}},
        {GetMetaClassDescription<ColorHDR>(), "ColorHDR", 0x2, {"r", "g", "b", "intensity"}},
        {GetMetaClassDescription<BoundingBox>(), "BoundingBox", 0x2, {"mMin", "mMax"}},
        {GetMetaClassDescription<Sphere>(), "Sphere", 0, {"mCenter", "mRadius"}},
        {GetMetaClassDescription<Rect>(), "Rect", 0x2, {"left", "right", "top", "bottom"}},
        {GetMetaClassDescription<Matrix4>(), "Matrix4", 0x2, {}},
        {GetMetaClassDescription<TRange<float>>(), "TRange<float>", 0x6, {"min", "max"}},
        {GetMetaClassDescription<TRange<unsigned int>>(), "TRange<unsignedint>", 0x6, {"min", "max"}},
        {GetMetaClassDescription<Flags>(), "Flags", 0, {"mFlags"}},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.desc->GetName(), c.name);
        EXPECT_EQ(c.desc->GetFlags(), c.flags | TypeFlag_Initialized) << c.name;
        MetaMemberDescription* pMember = c.desc->mpFirstMember;
        for (const char* member : c.members)
        {
            // A description with too few members must stop here, before pMember is dereferenced.
            ASSERT_NE(pMember, nullptr) << c.name;
            EXPECT_STREQ(pMember->mpName, member) << c.name;
            pMember = pMember->mpNextMember;
        }
        // The list has to end after the last expected name, which catches extra members.
        EXPECT_EQ(pMember, nullptr) << c.name;
    }
    // Members of type unsigned int must share the description of uint32_t instead of having one of
    // their own.
    EXPECT_EQ(GetMetaClassDescription<TRange<unsigned int>>()->GetMemberDescription("max")->mpMemberDesc,
              GetMetaClassDescription<uint32_t>());
    EXPECT_EQ(GetMetaClassDescription<Flags>()->GetMemberDescription("mFlags")->mpMemberDesc, GetMetaClassDescription<int32_t>());
}

// Gives each side a different number and reads them back through the member offsets. The
// description runs left, right, top, bottom, so the values 1, 3, 2, 4 come out; a swapped offset
// would change the sequence.
TEST(ValueTypes, RectIsDescribedInItsOwnOrder)
{
    Rect r;
    r.left = 1;
    r.top = 2;
    r.right = 3;
    r.bottom = 4;
    std::vector<int32_t> order;
    // mOffset counts bytes, hence the step through const char* before the cast to the field type.
    for (MetaMemberDescription* p = GetMetaClassDescription<Rect>()->mpFirstMember; p; p = p->mpNextMember)
        order.push_back(*reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(&r) + p->mOffset));
    EXPECT_EQ(order, (std::vector<int32_t>{1, 3, 2, 4}));
}

// New returns an untyped object that the caller owns. It is cast to the type of the description
// and handed back to Delete of that same description.
TEST(ValueTypes, DefaultStates)
{
    auto* pMatrix = static_cast<Matrix4*>(GetMetaClassDescription<Matrix4>()->New());
    ASSERT_NE(pMatrix, nullptr);
    EXPECT_EQ(*pMatrix, Matrix4()); // identity
    // Two cells are checked by value as well, since comparing with Matrix4() alone would pass if
    // both were wrong in the same way.
    EXPECT_EQ(pMatrix->m[0][0], 1.0f);
    EXPECT_EQ(pMatrix->m[0][1], 0.0f);
    GetMetaClassDescription<Matrix4>()->Delete(pMatrix);
    auto* pQuat = static_cast<Quaternion*>(GetMetaClassDescription<Quaternion>()->New());
    // The default rotation is the identity with w = 1, not four zeros.
    EXPECT_EQ(*pQuat, Quaternion(0, 0, 0, 1));
    GetMetaClassDescription<Quaternion>()->Delete(pQuat);
    auto* pRect = static_cast<Rect*>(GetMetaClassDescription<Rect>()->New());
    EXPECT_EQ(*pRect, Rect());
    GetMetaClassDescription<Rect>()->Delete(pRect);
}

TEST(ValueTypes, TextForms)
{
    EXPECT_EQ(ValueTypesToText(Vector2(1, 2)), "1.000000,2.000000");
    EXPECT_EQ(ValueTypesToText(Vector3(1, -2, 0.5f)), "1.000000,-2.000000,0.500000");
    EXPECT_EQ(ValueTypesToText(Quaternion(0, 0, 0, 1)), "0.000000,0.000000,0.000000,1.000000");
    EXPECT_EQ(ValueTypesToText(Color(1, 0.5f, 0, 1)), "1.000000,0.500000,0.000000,1.000000");
    // The intensity 3 is not written, so two colours that differ only there give the same text.
    EXPECT_EQ(ValueTypesToText(ColorHDR(1, 0.5f, 0, 3)), "1.000000,0.500000,0.000000");
    EXPECT_EQ(ValueTypesToText(Transform()), "0.000000,0.000000,0.000000,1.000000|0.000000,0.000000,0.000000");

    // Fields missing at the end repeat the last one read: "3" gives (3, 3), and "1,2" read as a
    // Quaternion gives (1, 2, 2, 2).
    EXPECT_EQ(FromText<Vector2>("3"), Vector2(3, 3));
    EXPECT_EQ(FromText<Vector2>("1.5, 2"), Vector2(1.5f, 2));
    EXPECT_EQ(FromText<Vector3>("1,2,3"), Vector3(1, 2, 3));
    EXPECT_EQ(FromText<Vector3>("1,2"), Vector3(1, 2, 2));
    EXPECT_EQ(FromText<Quaternion>("1,2"), Quaternion(1, 2, 2, 2));
    EXPECT_EQ(FromText<Color>("1,2"), Color(1, 2, 2, 2));
    EXPECT_EQ(FromText<Color>(""), Color(0, 0, 0, 0));
    EXPECT_EQ(FromText<Color>("1.000000,0.500000,0.000000,1.000000"), Color(1, 0.5f, 0, 1));
    // The text has no intensity, so the 7 from the start value survives.
    EXPECT_EQ(FromText<ColorHDR>("0.5,0.5,0.5", ColorHDR(0, 0, 0, 7)), ColorHDR(0.5f, 0.5f, 0.5f, 7));

    Transform start(Quaternion(0.1f, 0.2f, 0.3f, 0.4f), Vector3(5, 6, 7));
    // Without a '|' nothing is read: the start value stays and the operation still reports
    // success.
    EXPECT_EQ(FromText<Transform>("no bar here", start), start);
    EXPECT_EQ(FromText<Transform>("0,0,0,1|1,2,3", start), Transform(Quaternion(0, 0, 0, 1), Vector3(1, 2, 3)));
    // The translation ends at the second bar, so only "1" is read and repeated on the other axes;
    // the 2 is ignored.
    EXPECT_EQ(FromText<Transform>("0,0,1,0|1|2", start), Transform(Quaternion(0, 0, 1, 0), Vector3(1, 1, 1)));
    // The round trip is exact here because six decimals are enough for these numbers: 0.1 is
    // written as 0.100000, which reads back as the same float. Values needing more digits would
    // lose them.
    Transform round = FromText<Transform>(ValueTypesToText(start).c_str());
    EXPECT_EQ(round, start);
}

// Vector3 and Quaternion read each field with the whole text-to-number conversion; Vector2 and the
// colours with the plain decimal reading, which stops before "x", "inf" or "nan".
TEST(ValueTypes, FieldReadingOfTheTextForms)
{
    struct Row
    {
        const char* text;
        float standard[4];
        float decimal[4];
    };
    // In the first row "0x10" is 16 to the full conversion, but the decimal one stops at the x and
    // gives 0. In the second, 0x1p-1 is 1 * 2^-1 = 0.5. The last row holds broken numbers: an
    // exponent without digits is dropped, so "1e" is 1 and "5e+" is 5, while a lone "-" is 0.
    const Row rows[] = {
        {"0x10,inf,-INF,2", {16, INFINITY, -INFINITY, 2}, {0, 0, 0, 2}},
        {" 0x1p-1,1e3,-0,+.5", {0.5f, 1000, -0.0f, 0.5f}, {0, 1000, -0.0f, 0.5f}},
        {"1e,5e+,0x,-", {1, 5, 0, 0}, {1, 5, 0, 0}},
    };
    for (const Row& row : rows)
    {
        const Vector3 v = FromText<Vector3>(row.text);
        const Quaternion q = FromText<Quaternion>(row.text);
        const Vector2 v2 = FromText<Vector2>(row.text);
        const Color c = FromText<Color>(row.text);
        const float vs[] = {v.x, v.y, v.z};
        const float qs[] = {q.x, q.y, q.z, q.w};
        const float v2s[] = {v2.x, v2.y};
        const float cs[] = {c.r, c.g, c.b, c.a};
        for (int i = 0; i < 4; ++i)
        {
            // Vector3 has only three components and Vector2 two, so the later columns are skipped
            // for them.
            if (i < 3)
            {
                EXPECT_EQ(vs[i], row.standard[i]) << row.text << " Vector3 " << i;
            }
            EXPECT_EQ(qs[i], row.standard[i]) << row.text << " Quaternion " << i;
            // -0 and 0 compare equal, so the sign bit needs a check of its own.
            EXPECT_EQ(std::signbit(qs[i]), std::signbit(row.standard[i])) << row.text << " Quaternion " << i;
            if (i < 2)
            {
                EXPECT_EQ(v2s[i], row.decimal[i]) << row.text << " Vector2 " << i;
            }
            EXPECT_EQ(cs[i], row.decimal[i]) << row.text << " Color " << i;
        }
    }
    // NaN is unequal even to itself, so it cannot stand in the table and is tested with isnan.
    const Quaternion nanText = FromText<Quaternion>("nan,1,2,3");
    EXPECT_TRUE(std::isnan(nanText.x));
    EXPECT_EQ(FromText<Color>("nan,1,2,3").r, 0.0f);
    // Full precision: the nearest float of the whole written number.
    EXPECT_EQ(FromText<Vector3>("16777217,0.30000001192092896,1.17549435e-38").x, 16777216.0f);
    // 0.30000001192092896 is the float nearest to 0.3 written out, so it reads as 0.3f. In the
    // first field, 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one,
    // 16777216.
    EXPECT_EQ(FromText<Vector3>("16777217,0.30000001192092896,1.17549435e-38").y, 0.3f);
}

TEST(ValueTypes, QuaternionTextReadsEveryFormOfTheStandardConversion)
{
    // Each component is read as atof reads it: hexadecimal, infinities, NaN and -0 included; a
    // value past the float range is an infinity of its sign.
    struct Row
    {
        const char* mText;
        float mX, mY, mZ, mW;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // 0x1.8p1 is 1.5 * 2 = 3 and -0x.8 is -8/16. The third row sits on both sides of the rounding
    // limit: 3.4028235e38 still rounds to the largest float, while 3.40282357e38 is past the
    // halfway point and becomes infinity. In the fourth, a field that is present but unreadable
    // gives 0; only missing fields repeat the previous one, as in the last row.
    const Row kRows[] = {
        {"0x10,0x1.8p1,-0x.8,0x1p-2", 16.0f, 3.0f, -0.5f, 0.25f},
        {"inf,-Infinity, 1e39,-1e300", inf, -inf, inf, -inf},
        {"3.4028235e38,3.40282357e38,-3.40282357e38,1", std::numeric_limits<float>::max(), inf, -inf, 1.0f},
        {" 2.5, 7 ,x,4", 2.5f, 7.0f, 0.0f, 4.0f},
        {"0x1p-1,2", 0.5f, 2.0f, 2.0f, 2.0f},
    };
    for (const Row& row : kRows)
    {
        // Starts from nines, which no row expects, so a component left unwritten would show.
        const Quaternion q = FromText<Quaternion>(row.mText, Quaternion(9, 9, 9, 9));
        EXPECT_EQ(q.x, row.mX) << row.mText;
        EXPECT_EQ(q.y, row.mY) << row.mText;
        EXPECT_EQ(q.z, row.mZ) << row.mText;
        EXPECT_EQ(q.w, row.mW) << row.mText;
    }
    const Quaternion q = FromText<Quaternion>("nan,-0,0,-nan");
    EXPECT_TRUE(std::isnan(q.x));
    EXPECT_TRUE(q.y == 0.0f && std::signbit(q.y));
    EXPECT_FALSE(std::signbit(q.z));
    EXPECT_TRUE(std::isnan(q.w));

    // A transform's rotation half goes through the same reading.
    const Transform t = FromText<Transform>("0x1p-1,-0,inf,nan|0x10,-0,1e39");
    EXPECT_EQ(t.mRot.x, 0.5f);
    EXPECT_TRUE(t.mRot.y == 0.0f && std::signbit(t.mRot.y));
    EXPECT_EQ(t.mRot.z, inf);
    EXPECT_TRUE(std::isnan(t.mRot.w));
    // The translation half follows the same rules: 0x10 is 16, -0 keeps its sign and 1e39 is too
    // large for a float.
    EXPECT_EQ(t.mTrans.x, 16.0f);
    EXPECT_TRUE(std::signbit(t.mTrans.y));
    EXPECT_EQ(t.mTrans.z, inf);
}

TEST(ValueTypes, Equality)
{
    // Vector2 allows a difference below 0.001, and the limit itself already counts as different.
    EXPECT_TRUE(Same(Vector2(0, 0), Vector2(0.0009f, 0)));
    EXPECT_FALSE(Same(Vector2(0, 0), Vector2(0.001f, 0)));
    // Vector3 is stricter: its limit lies between 0.00009 and 0.00011.
    EXPECT_TRUE(Same(Vector3(0, 0, 0), Vector3(0.00009f, 0, 0)));
    EXPECT_FALSE(Same(Vector3(0, 0, 0), Vector3(0.00011f, 0, 0)));
    EXPECT_TRUE(Same(Quaternion(1, 2, 3, 4), Quaternion(1, 2, 3, 4)));
    // A Quaternion gets no such allowance, and a difference of about 0.0001 in w is enough to
    // fail.
    EXPECT_FALSE(Same(Quaternion(1, 2, 3, 4), Quaternion(1, 2, 3, 4.0001f)));
    // Colours compare as numbers, not as bytes: a NaN never equals itself, while 0 and -0 are
    // equal although their bits differ.
    EXPECT_FALSE(Same(Color(NAN, 0, 0, 0), Color(NAN, 0, 0, 0)));
    EXPECT_TRUE(Same(Color(0.0f, 0, 0, 0), Color(-0.0f, 0, 0, 0)));
    EXPECT_FALSE(Same(ColorHDR(1, 1, 1, 1), ColorHDR(1, 1, 1, 2))); // same text, different intensity
    EXPECT_TRUE(Same(Sphere(Vector3(1, 2, 3), 4), Sphere(Vector3(1, 2, 3), 4)));
    EXPECT_FALSE(Same(Sphere(Vector3(1, 2, 3), 4), Sphere(Vector3(1, 2, 3), 5)));
}

TEST(ValueTypes, Interpolation)
{
    // Each axis moves halfway: 0 to 10 gives 5, 10 to 20 gives 15 and -2 to 2 gives 0.
    EXPECT_EQ(Lerp(Vector3(0, 10, -2), Vector3(10, 20, 2), 0.5f), Vector3(5, 15, 0));
    // Halfway between no turn and a half turn about z is a quarter turn, with z = w = sqrt(0.5),
    // about 0.707. A plain average would give 0.5 for both and a quaternion that is no longer of
    // unit length.
    Quaternion q = Lerp(Quaternion(0, 0, 0, 1), Quaternion(0, 0, 1, 0), 0.5f);
    EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
    // A quarter of (2, 4, 6) is (0.5, 1, 1.5). The two rotations are equal, so the angle between
    // them is zero, and the result must still be exactly that rotation.
    Transform t = Lerp(Transform(Quaternion(0, 0, 0, 1), Vector3(0, 0, 0)), Transform(Quaternion(0, 0, 0, 1), Vector3(2, 4, 6)), 0.25f);
    EXPECT_EQ(t.mTrans, Vector3(0.5f, 1, 1.5f));
    EXPECT_EQ(t.mRot, Quaternion(0, 0, 0, 1));
}

TEST(ValueTypes, FlagsConvertFromInt32Only)
{
    Flags flags;
    int32_t bits = 0x1234;
    EXPECT_EQ(Meta::ConvertFrom(&flags, GetMetaClassDescription<Flags>(), &bits, GetMetaClassDescription<int32_t>()), eMetaOp_Succeed);
    EXPECT_EQ(flags.mFlags, 0x1234u);
    float f = 1.0f;
    // A float source is refused, and the bits set by the first conversion must survive.
    EXPECT_EQ(Meta::ConvertFrom(&flags, GetMetaClassDescription<Flags>(), &f, GetMetaClassDescription<float>()), eMetaOp_Fail);
    EXPECT_EQ(flags.mFlags, 0x1234u);
    // This operation has to succeed with nothing but the object, even without a description.
    EXPECT_EQ(GetMetaClassDescription<Flags>()->GetOperation(eMetaOp4)(&flags, nullptr, nullptr, nullptr), eMetaOp_Succeed);
}
