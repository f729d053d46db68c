// Palette matrices four at a time against one at a time: bit for bit the same numbers, for any
// count of bones, including poses far from unit length and values that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "animation/SkinningPalette.h"
#include "core/Matrix4.h"
#include "core/Transform.h"

namespace
{
struct PaletteRandom
{
    uint32_t mState = 2463534242u;
    float Next(float lo, float hi)
    {
        mState ^= mState << 13, mState ^= mState >> 17, mState ^= mState << 5;
        return lo + (hi - lo) * float(mState % 1000003u) / 1000003.0f;
    }
    Transform Pose(float reach)
    {
        Quaternion q(Next(-1, 1), Next(-1, 1), Next(-1, 1), Next(-1, 1));
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // Most rotations normalised, as the engine keeps them; some not.
        if (length > 0.0f && Next(0, 1) < 0.8f)
            q = Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
        return Transform(q, Vector3(Next(-reach, reach), Next(-reach, reach), Next(-reach, reach)));
    }
};

// Equal bits, or both not a number (a NaN's payload is not part of the result).
bool SameMatrix(const Matrix4& a, const Matrix4& b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            const float x = a.m[i][j], y = b.m[i][j];
            if (std::isnan(x) && std::isnan(y))
                continue;
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return false;
        }
    return true;
}
} // namespace

TEST(SkinningPaletteTest, FourAtATimeGivesTheSameBitsAsOneAtATime)
{
    PaletteRandom random;
    const float inf = std::numeric_limits<float>::infinity();
    for (int trial = 0; trial < 3000; ++trial)
    {
        const float reach = trial % 3 == 0 ? 1000.0f : 2.0f;
        const Transform W = random.Pose(reach);
        Transform G[4], rest[4];
        for (int k = 0; k < 4; ++k)
        {
            G[k] = random.Pose(reach);
            rest[k] = random.Pose(reach);
        }
        switch (trial % 17)
        {
        case 1: G[1].mTrans.y = inf; break;
        case 2: rest[2].mRot.z = std::nanf(""); break;
        case 3: G[0].mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f); break;
        case 4: rest[3].mTrans = Vector3(-0.0f, 0.0f, 1e-42f); break;
        default: break;
        }
        const int32_t count = 1 + trial % 4;
        Matrix4 out[4];
        // The lanes past count must stay as they were.
        out[3].m[1][2] = 42.0f;
        SkinningMatrices4(W, G, rest, count, out);
        for (int32_t k = 0; k < count; ++k)
            ASSERT_TRUE(SameMatrix(out[k], SkinningMatrix(W, G[k], rest[k]))) << "trial " << trial << " bone " << k;
        if (count < 4)
        {
            EXPECT_EQ(out[3].m[1][2], 42.0f);
        }
    }
}

// One at a time against the formula written with the scalar quaternion and vector operations
// (the one-bone form works in lanes): the same bits, non-finite values included.
TEST(SkinningPaletteTest, OneAtATimeGivesTheBitsOfTheScalarFormula)
{
    PaletteRandom random;
    const float inf = std::numeric_limits<float>::infinity();
    for (int trial = 0; trial < 3000; ++trial)
    {
        const float reach = trial % 3 == 0 ? 1000.0f : 2.0f;
        Transform W = random.Pose(reach), G = random.Pose(reach), rest = random.Pose(reach);
        switch (trial % 13)
        {
        case 1: G.mTrans.y = inf; break;
        case 2: rest.mRot.z = std::nanf(""); break;
        case 3: G.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f); break;
        case 4: rest.mTrans = Vector3(-0.0f, 0.0f, 1e-42f); break;
        case 5: W = Transform(Quaternion(0.0f, -0.0f, 0.0f, 1.0f), Vector3(-0.0f, -0.0f, 0.0f)); break;
        default: break;
        }
        const Quaternion wInv = W.mRot.Conjugate();
        const Transform R(wInv * G.mRot, (G.mTrans - W.mTrans) * wInv);
        const Quaternion restInv = rest.mRot.Conjugate();
        const Matrix4 expected =
            Matrix4::FromRotationTranslation(R.mRot * restInv, R.mTrans + (-(rest.mTrans * restInv)) * R.mRot);
        ASSERT_TRUE(SameMatrix(SkinningMatrix(W, G, rest), expected)) << "trial " << trial;
    }
}

// The matrix maps the rest pose to the posed bone, seen from the agent: a bone posed where it
// rests, under an agent at the origin, gets the identity.
TEST(SkinningPaletteTest, ABoneAtRestUnderAnUnmovedAgentGetsTheIdentity)
{
    const Transform rest(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Vector3(0.0f, 1.0f, 0.0f));
    const Transform bones[4] = {rest, rest, rest, rest};
    Matrix4 out[1];
    SkinningMatrices4(Transform(), bones, bones, 1, out);
    EXPECT_TRUE(out[0] == Matrix4());
}
