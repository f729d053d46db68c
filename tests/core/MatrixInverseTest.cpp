// The inverse by cofactors gives, matrix for matrix, the bits of building each 3x3 minor by
// striking out its row and column and expanding it along its first row.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/Math.h"

namespace
{
Matrix4 StrikeOutAndExpand(const Matrix4& a)
{
    Matrix4 r;
    const float det = a.Determinant();
    if (det == 0.0f)
    {
        r.SetIdentity();
        return r;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float minor[3][3];
            for (int row = 0, mr = 0; row < 4; ++row)
            {
                if (row == j)
                    continue;
                for (int col = 0, mc = 0; col < 4; ++col)
                    if (col != i)
                        minor[mr][mc++] = a.m[row][col];
                ++mr;
            }
            const float d = minor[0][0] * (minor[1][1] * minor[2][2] - minor[1][2] * minor[2][1]) -
                            minor[0][1] * (minor[1][0] * minor[2][2] - minor[1][2] * minor[2][0]) +
                            minor[0][2] * (minor[1][0] * minor[2][1] - minor[1][1] * minor[2][0]);
            r.m[i][j] = ((i + j) & 1 ? -d : d) / det;
        }
    return r;
}

Matrix4 FromRows(const float (&v)[16])
{
    Matrix4 m;
    std::memcpy(m.m, v, sizeof v);
    return m;
}

TEST(MatrixInverse, EveryMatrixGivesTheBitsOfTheMinorsStruckOut)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Matrix4> cases = {
        Matrix4(),
        FromRows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}),                 // scale and move
        FromRows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, -7, 0.5f, 1}),            // a quarter turn
        FromRows({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0}),                 // singular
        FromRows({1e-20f, 0, 0, 0, 0, 1e-20f, 0, 0, 0, 0, 1e-20f, 0, 0, 0, 0, 1}),  // determinant underflows
        FromRows({1e30f, 0, 0, 0, 0, 1e30f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),         // overflow in the minors
        FromRows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, inf, 0, 0, 1}),
        FromRows({1, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),
        FromRows({-0.0f, 1, 0, 0, 1, -0.0f, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}),
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<float> spread(-10.0f, 10.0f);
    for (int n = 0; n < 2000; ++n)
    {
        Matrix4 m;
        for (auto& row : m.m)
            for (float& v : row)
                v = spread(random);
        if (n % 3 == 0) // affine, as views and worlds are
            m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f, m.m[3][3] = 1.0f;
        cases.push_back(m);
    }
    int differences = 0;
    for (size_t c = 0; c < cases.size(); ++c)
    {
        Matrix4 inverse;
        cases[c].Inverse(inverse);
        const Matrix4 expected = StrikeOutAndExpand(cases[c]);
        if (std::memcmp(inverse.m, expected.m, sizeof inverse.m) != 0 && differences++ < 5)
            ADD_FAILURE() << "matrix " << c;
    }
    EXPECT_EQ(differences, 0);
    // In place, as a matrix divided by itself is.
    Matrix4 m = cases[1];
    m.Inverse(m);
    const Matrix4 expected = StrikeOutAndExpand(cases[1]);
    EXPECT_EQ(std::memcmp(m.m, expected.m, sizeof m.m), 0);
}
} // namespace

// The product a row at a time gives the bits of summing each element's four terms in order.
TEST(MatrixProductTest, EachElementSumsItsFourTermsInOrder)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-100.0f, 100.0f);
    for (int n = 0; n < 2000; ++n)
    {
        Matrix4 a, b;
        for (Matrix4* x : {&a, &b})
            for (auto& row : x->m)
                for (float& v : row)
                    v = spread(random) * (n % 5 == 0 ? 1e-30f : 1.0f);
        Matrix4 expected;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                float sum = a.m[i][0] * b.m[0][j];
                sum += a.m[i][1] * b.m[1][j];
                sum += a.m[i][2] * b.m[2][j];
                sum += a.m[i][3] * b.m[3][j];
                expected.m[i][j] = sum;
            }
        const Matrix4 product = a * b;
        ASSERT_EQ(std::memcmp(product.m, expected.m, sizeof expected.m), 0) << "pair " << n;
        // In place, as transforms are combined.
        a = a * b;
        ASSERT_EQ(std::memcmp(a.m, expected.m, sizeof expected.m), 0) << "pair " << n;
    }
}
