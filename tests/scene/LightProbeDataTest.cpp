// Light probe data: the packed block, the fixed-point lighting, the current file form, files of
// the older member-by-member layout, and files that lie about their sizes and indices.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"
#include "scene/LightProbeData.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/SerializedVersionInfo.h"

// The record as version-0 files stored it: the four arrays are members of their own.
struct OldLightProbeData
{
    String mName;
    int32_t mVersion = 0;
    DCArray<LightProbeData::Tetrahedra> mTetrahedra;
    DCArray<Vector3> mVertices;
    DCArray<Vector3> mHullRays;
    DCArray<LightProbeData::ProbeSH> mProbeSH;
};
META_DESCRIBED(OldLightProbeData);
META_DESCRIBE(OldLightProbeData)
{
    b.Name("OldLightProbeData");
    b.Member("mName", &OldLightProbeData::mName);
    b.Member("mVersion", &OldLightProbeData::mVersion);
    b.Member("mTetrahedra", &OldLightProbeData::mTetrahedra);
    b.Member("mVertices", &OldLightProbeData::mVertices);
    b.Member("mHullRays", &OldLightProbeData::mHullRays);
    b.Member("mProbeSH", &OldLightProbeData::mProbeSH);
}

namespace
{
MetaClassDescription* Desc()
{
    return GetMetaClassDescription<LightProbeData>();
}

Bytes Write(LightProbeData& data)
{
    return WriteImage([&](MetaStream& s) { MetaSerialize::SerializeObject(s, &data, Desc()); });
}

int32_t Read(const Bytes& bytes, LightProbeData& data, uint32_t* pFlags = nullptr)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr))
        return -1;
    const int32_t result = MetaSerialize::SerializeObject(stream, &data, Desc());
    if (pFlags)
        *pFlags = stream.GetFlags();
    return result;
}

// Two tetrahedra over three probes, every byte set to something recognisable.
LightProbeData Sample()
{
    LightProbeData data;
    EXPECT_TRUE(data.Allocate(2, 3));
    for (int32_t i = 0; i < 2; ++i)
        for (int k = 0; k < 4; ++k)
        {
            data.mpTetrahedra[i].mProbes[k] = uint16_t(k < 3 ? k : LightProbeData::kNoProbeB);
            data.mpTetrahedra[i].mNeighbours[k] = i == 0 ? 1 : -1;
        }
    for (int32_t i = 0; i < 3; ++i)
    {
        data.mpPositions[i] = Vector3(float(i), 1.0f, 2.0f);
        data.mpHullRays[i] = Vector3(0.0f, float(i), 0.0f);
        data.mpProbeSH[i].mCoefficients[0] = int16_t(100 * i);
    }
    return data;
}

// Where three consecutive 32-bit values stand in the bytes.
size_t FindRun(const Bytes& bytes, uint32_t a, uint32_t b, uint32_t c)
{
    for (size_t i = 0; i + 12 <= bytes.size(); ++i)
        if (GetU32(bytes, i) == a && GetU32(bytes, i + 4) == b && GetU32(bytes, i + 8) == c)
            return i;
    return std::string::npos;
}

TEST(LightProbeDataTest, TheBlockHoldsItsFourPartsBackToBack)
{
    LightProbeData data = Sample();
    EXPECT_EQ(data.mBlockSize, 384);
    const uint8_t* base = data.mpBlock;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(data.mpTetrahedra) - base, 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(data.mpPositions) - base, 144);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(data.mpHullRays) - base, 180);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(data.mpProbeSH) - base, 216);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 32, 0u);
}

TEST(LightProbeDataTest, CoefficientsEncodeToSixteenBits)
{
    const struct
    {
        float in;
        int16_t out;
    } cases[] = {{64.0f, 32767}, {-64.0f, -32767}, {16.0f, 16383}, {32.0f, 32767},
                 {0.0f, 0},      {1000.0f, 32767}, {std::nanf(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(LightProbeData::EncodeCoefficient(c.in), c.out) << c.in;
}

TEST(LightProbeDataTest, ARecordRoundTripsAndIsAlwaysWrittenAsVersionOne)
{
    LightProbeData data = Sample();
    data.mName = "cave.probe";
    data.mVersion = 0;
    const Bytes image = Write(data);
    EXPECT_EQ(data.mVersion, 1);
    LightProbeData read;
    ASSERT_EQ(Read(image, read), eMetaOp_Succeed);
    EXPECT_EQ(read.mVersion, 1);
    EXPECT_EQ(read.mTetrahedraCount, 2);
    EXPECT_EQ(read.mProbeCount, 3);
    ASSERT_EQ(read.mBlockSize, 384);
    EXPECT_EQ(std::memcmp(read.mpBlock, data.mpBlock, 384), 0);

    // A copy has a block of its own.
    LightProbeData copy(read);
    ASSERT_NE(copy.mpBlock, nullptr);
    EXPECT_NE(copy.mpBlock, read.mpBlock);
    EXPECT_EQ(std::memcmp(copy.mpBlock, read.mpBlock, 384), 0);
    EXPECT_EQ(copy.mpProbeSH[2].mCoefficients[0], 200);
}

TEST(LightProbeDataTest, CountsBeyondTheBytesLeftAndBadIndicesAreRefused)
{
    LightProbeData data = Sample();
    const Bytes image = Write(data);
    // The version 1, then the counts 2 and 3, then the block.
    const size_t versionAt = FindRun(image, 1, 2, 3);
    ASSERT_NE(versionAt, std::string::npos);
    const struct
    {
        const char* what;
        size_t at;
        uint32_t value;
    } patches[] = {
        {"huge tetrahedron count", versionAt + 4, 0x7FFFFFFFu},
        {"huge probe count", versionAt + 8, 0x10000000u},
        {"negative count", versionAt + 8, 0xFFFFFFFFu},
        {"one probe too many", versionAt + 8, 4u},
        {"fewer probes than indices", versionAt + 8, 2u},
    };
    for (const auto& p : patches)
    {
        Bytes bad = image;
        for (int k = 0; k < 4; ++k)
            bad[p.at + size_t(k)] = uint8_t(p.value >> (8 * k));
        LightProbeData read;
        EXPECT_NE(Read(bad, read), eMetaOp_Succeed) << p.what;
        EXPECT_EQ(read.mpBlock, nullptr) << p.what;
    }
    // A probe index past the probes (the "no probe" marks are allowed).
    Bytes bad = image;
    const size_t blockAt = versionAt + 12;
    bad[blockAt + 64] = 3;
    LightProbeData read;
    EXPECT_NE(Read(bad, read), eMetaOp_Succeed);
    EXPECT_EQ(read.mpBlock, nullptr);
    // Every truncation fails cleanly.
    for (size_t cut = 0; cut < image.size(); cut += 5)
    {
        LightProbeData truncated;
        EXPECT_NE(Read(Bytes(image.begin(), image.begin() + long(cut)), truncated), eMetaOp_Succeed) << cut;
    }
}

// ---- files of the older layout ----

std::map<std::string, Bytes>& OldLayoutFiles()
{
    static std::map<std::string, Bytes> sFiles;
    return sFiles;
}

Ptr<DataStream> OpenOldLayoutFile(const String& name)
{
    auto it = OldLayoutFiles().find(name.ToStd());
    return it == OldLayoutFiles().end() ? Ptr<DataStream>() : StreamOf(it->second, "old.vers");
}

struct OldLayoutScope
{
    OldLayoutScope()
    {
        SerializedVersionDatabase::Reset();
        SerializedVersionDatabase::SetFileOpener(&OpenOldLayoutFile);
    }
    ~OldLayoutScope()
    {
        SerializedVersionDatabase::SetFileOpener(nullptr);
        SerializedVersionDatabase::Reset();
        OldLayoutFiles().clear();
    }
};

// The old record written, renamed to the current type, with its layout published.
Bytes OldLayoutImage(OldLightProbeData& old)
{
    Bytes image = WriteImage([&](MetaStream& s) {
        MetaSerialize::SerializeObject(s, &old, GetMetaClassDescription<OldLightProbeData>());
    });
    const uint64_t oldSym = GetMetaClassDescription<OldLightProbeData>()->GetSymbol().GetCRC();
    const uint64_t newSym = Desc()->GetSymbol().GetCRC();
    for (size_t i = 0; i + 8 <= image.size(); ++i)
        if (GetU64(image, i) == oldSym)
            for (int k = 0; k < 8; ++k)
                image[i + size_t(k)] = uint8_t(newSym >> (8 * k));
    SerializedVersionInfo layout = *SerializedVersionInfo::GetForDescription(GetMetaClassDescription<OldLightProbeData>());
    layout.mTypeSymbolCrc = newSym;
    String fileName = FormatVersionFileName(newSym, layout.mVersionCrc, eVersionFileName_Normalized);
    OldLayoutFiles()[fileName.ToStd()] = WriteImage([&](MetaStream& s) { layout.Save(s); });
    return image;
}

OldLightProbeData OldSample()
{
    OldLightProbeData old;
    LightProbeData::Tetrahedra t;
    for (int k = 0; k < 4; ++k)
    {
        t.mPointIndex[k] = k < 2 ? k : 0xFFFF;
        t.mNeighbourIndex[k] = -1;
        for (int c = 0; c < 4; ++c)
            t.mMatrix.m[k][c] = float(10 * k + c);
    }
    old.mTetrahedra.Add(t);
    for (int i = 0; i < 2; ++i)
    {
        old.mVertices.Add(Vector3(float(i), 0.0f, 0.0f));
        old.mHullRays.Add(Vector3(0.0f, 0.0f, float(i)));
        LightProbeData::ProbeSH sh;
        for (int k = 0; k < 9; ++k)
        {
            sh.mRed[k] = 64.0f;
            sh.mGreen[k] = 16.0f;
            sh.mBlue[k] = -64.0f;
        }
        old.mProbeSH.Add(sh);
    }
    return old;
}

TEST(LightProbeDataTest, VersionZeroFilesAreConvertedAndWrittenBackAsVersionOne)
{
    OldLayoutScope scope;
    OldLightProbeData old = OldSample();
    LightProbeData read;
    uint32_t flags = 0;
    ASSERT_EQ(Read(OldLayoutImage(old), read, &flags), eMetaOp_Succeed);
    EXPECT_TRUE(flags & 1u);
    EXPECT_EQ(read.mVersion, 0);
    ASSERT_EQ(read.mTetrahedraCount, 1);
    ASSERT_EQ(read.mProbeCount, 2);
    // Row k of the 3x4 matrix is component k of the four columns.
    EXPECT_EQ(read.mpTetrahedra[0].mMatrix[1][2], 21.0f);
    EXPECT_EQ(read.mpTetrahedra[0].mProbes[1], 1);
    EXPECT_EQ(read.mpTetrahedra[0].mProbes[3], 0xFFFF);
    EXPECT_EQ(read.mpPositions[1], Vector3(1, 0, 0));
    EXPECT_EQ(read.mpHullRays[1], Vector3(0, 0, 1));
    EXPECT_EQ(read.mpProbeSH[0].mCoefficients[0], 32767);
    EXPECT_EQ(read.mpProbeSH[0].mCoefficients[9], 16383);
    EXPECT_EQ(read.mpProbeSH[0].mCoefficients[18], -32767);

    const Bytes again = Write(read);
    LightProbeData second;
    ASSERT_EQ(Read(again, second), eMetaOp_Succeed);
    EXPECT_EQ(second.mVersion, 1);
    EXPECT_EQ(std::memcmp(second.mpBlock, read.mpBlock, size_t(read.mBlockSize)), 0);
}

TEST(LightProbeDataTest, VersionZeroFilesWithBadIndicesOrShortArraysAreRefused)
{
    OldLayoutScope scope;
    const struct
    {
        const char* what;
        void (*damage)(OldLightProbeData&);
    } cases[] = {
        {"index above 16 bits", [](OldLightProbeData& o) { o.mTetrahedra[0].mPointIndex[0] = 70000; }},
        {"index above 16 bits of a set that holds that many probes",
         [](OldLightProbeData& o) {
             for (int i = o.mProbeSH.GetSize(); i <= 70000; ++i)
             {
                 o.mVertices.Add(o.mVertices[0]);
                 o.mHullRays.Add(o.mHullRays[0]);
                 o.mProbeSH.Add(o.mProbeSH[0]);
             }
             o.mTetrahedra[0].mPointIndex[0] = 70000;
         }},
        {"index past the probes", [](OldLightProbeData& o) { o.mTetrahedra[0].mPointIndex[1] = 2; }},
        {"negative index", [](OldLightProbeData& o) { o.mTetrahedra[0].mPointIndex[1] = -3; }},
        {"fewer positions than probes", [](OldLightProbeData& o) { o.mVertices.SetSize(1); }},
        {"fewer hull rays than probes", [](OldLightProbeData& o) { o.mHullRays.SetSize(1); }},
    };
    for (const auto& c : cases)
    {
        OldLightProbeData old = OldSample();
        c.damage(old);
        LightProbeData read;
        EXPECT_NE(Read(OldLayoutImage(old), read), eMetaOp_Succeed) << c.what;
        EXPECT_EQ(read.mpBlock, nullptr) << c.what;
    }
}
} // namespace

namespace
{
// Cells over the corner tetrahedron p0 = (1,0,0), p1 = (0,1,0), p2 = (0,0,1), p3 = origin, whose
// weights are x, y, z and 1 - x - y - z. Cell 0 is a decoy that always sends the walk to
// neighbour 0 (cell 1, the real one); cell 1 has no neighbours.
void MakeCorner(LightProbeData& data, int32_t cells)
{
    ASSERT_TRUE(data.Allocate(cells, 4));
    const Vector3 points[4] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), Vector3(0, 0, 0)};
    for (int32_t p = 0; p < 4; ++p)
    {
        data.mpPositions[p] = points[p];
        data.mpHullRays[p] = Vector3(0, 0, 0);
        for (int32_t k = 0; k < 27; ++k)
            data.mpProbeSH[p].mCoefficients[k] = int16_t(1000 * (p + 1) + k);
        data.mpProbeSH[p].mPad = 0;
    }
    for (int32_t c = 0; c < cells; ++c)
    {
        LightProbeData::PackedTetrahedron& t = data.mpTetrahedra[c];
        std::memset(&t, 0, sizeof(t));
        for (int32_t r = 0; r < 3; ++r)
            t.mMatrix[r][r] = 1.0f;
        for (int32_t n = 0; n < 4; ++n)
        {
            t.mNeighbours[n] = -1;
            t.mProbes[n] = uint16_t(n);
        }
    }
    if (cells == 2)
    {
        data.mpTetrahedra[0].mMatrix[0][0] = -1.0f; // w0 = -x: "not here"
        data.mpTetrahedra[0].mNeighbours[0] = 1;
    }
}
} // namespace

TEST(LightProbeSampleTest, AtAProbePointOnlyThatProbeCountsAtItsStoredScale)
{
    LightProbeData data;
    MakeCorner(data, 1);
    ProbeSample sample;
    data.Sample(Vector3(0, 1, 0), sample); // probe 1
    EXPECT_EQ(sample.mLastCell, 0);
    EXPECT_FLOAT_EQ(sample.mWeights[1], 1.0f);
    EXPECT_FLOAT_EQ(sample.mWeights[0], 0.0f);
    EXPECT_FLOAT_EQ(sample.mWeights[3], 0.0f);
    for (int32_t k = 0; k < 9; ++k)
    {
        EXPECT_FLOAT_EQ(sample.mCoefficients[k].x, float(2000 + k) * 32.0f / 32767.0f) << k;
        EXPECT_FLOAT_EQ(sample.mCoefficients[k].y, float(2009 + k) * 32.0f / 32767.0f) << k;
        EXPECT_FLOAT_EQ(sample.mCoefficients[k].z, float(2018 + k) * 32.0f / 32767.0f) << k;
        EXPECT_EQ(sample.mCoefficients[k].w, 0.0f);
    }
    const float scale = LightProbeData::kCoefficientScale;
    EXPECT_EQ(data.GetCoefficient(1, 2), Color(2002 * scale, 2011 * scale, 2020 * scale, 1.0f));
}

TEST(LightProbeSampleTest, TheWalkMovesToTheCellHoldingThePositionAndStartsThereNextTime)
{
    LightProbeData data;
    MakeCorner(data, 2);
    ProbeSample sample;
    data.Sample(Vector3(0.25f, 0.25f, 0.25f), sample);
    EXPECT_EQ(sample.mLastCell, 1);
    EXPECT_FLOAT_EQ(sample.mWeights[3], 0.25f);
    // The blend of four probes with a quarter each.
    EXPECT_NEAR(sample.mCoefficients[0].x, 2500.0f * 32.0f / 32767.0f, 1e-3f);
    data.mpTetrahedra[0].mNeighbours[0] = 5; // cell 0 now leads nowhere; the walk starts at 1
    data.Sample(Vector3(0.5f, 0.25f, 0.0f), sample);
    EXPECT_EQ(sample.mLastCell, 1);
}

TEST(LightProbeSampleTest, NoCellClearsTheCoefficientsAndKeepsTheRest)
{
    struct Case
    {
        const char* mName;
        int32_t mCells;
        int32_t mBadNeighbour; // -2: none
        uint16_t mBadProbe;    // 0: none
    };
    const Case cases[] = {{"no cells", 0, -2, 0}, {"a neighbour past the end", 2, 9, 0}, {"a probe past the end", 1, -2, 7}};
    for (const Case& c : cases)
    {
        LightProbeData data;
        if (c.mCells > 0)
            MakeCorner(data, c.mCells);
        if (c.mBadNeighbour != -2)
            data.mpTetrahedra[0].mNeighbours[0] = c.mBadNeighbour;
        if (c.mBadProbe)
            data.mpTetrahedra[0].mProbes[0] = c.mBadProbe;
        ProbeSample sample;
        sample.mLastCell = 7;
        sample.mWeights[2] = 0.5f;
        for (Vector4& v : sample.mCoefficients)
            v = Vector4(1, 1, 1, 1);
        data.Sample(Vector3(0.25f, 0.25f, 0.25f), sample);
        for (const Vector4& v : sample.mCoefficients)
            EXPECT_EQ(v, Vector4(0, 0, 0, 0)) << c.mName;
        EXPECT_EQ(sample.mLastCell, 7) << c.mName;
        EXPECT_EQ(sample.mWeights[2], 0.5f) << c.mName;
    }
}

namespace
{
void SetRows(LightProbeData::PackedTetrahedron& t, const float (&rows)[3][4])
{
    std::memcpy(t.mMatrix, rows, sizeof(rows));
}

// Cell 0 is the tetrahedron under the face p0 = origin, p1 = (1,0,0), p2 = (0,1,0) with its apex
// p3 = (0,0,-1); cell 1 is the hull cell over that face, whose points move up along rays that
// spread the face as it rises: at height t the face is (0,0,t), (1+t,0,t), (0,1+t,t), so a point
// (x, y, t) on it has weights 1 - (x+y)/(1+t), x/(1+t), y/(1+t).
void MakeHull(LightProbeData& data, uint16_t kind)
{
    ASSERT_TRUE(data.Allocate(2, 4));
    const Vector3 points[4] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, -1)};
    const Vector3 rays[4] = {Vector3(0, 0, 1), Vector3(1, 0, 1), Vector3(0, 1, 1), Vector3(0, 0, 0)};
    for (int32_t p = 0; p < 4; ++p)
    {
        data.mpPositions[p] = points[p];
        data.mpHullRays[p] = rays[p];
        for (int32_t k = 0; k < 27; ++k)
            data.mpProbeSH[p].mCoefficients[k] = int16_t(1000 * (p + 1) + k);
        data.mpProbeSH[p].mPad = 0;
    }
    LightProbeData::PackedTetrahedron& inner = data.mpTetrahedra[0];
    std::memset(&inner, 0, sizeof(inner));
    SetRows(inner, {{-1, -1, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}}); // d = position - p3
    for (int32_t n = 0; n < 4; ++n)
    {
        inner.mProbes[n] = uint16_t(n);
        inner.mNeighbours[n] = n == 3 ? 1 : -1;
    }
    LightProbeData::PackedTetrahedron& hull = data.mpTetrahedra[1];
    std::memset(&hull, 0, sizeof(hull));
    if (kind == LightProbeData::kNoProbeA)
        SetRows(hull, {{0, 0, 0, 1}, {0, 0, -1, 1}, {0, 0, -1, 0}}); // t^2 + (1 - z) t - z = (t - z)(t + 1)
    else
        SetRows(hull, {{0, 0, -1, 0}, {0, 0, 0, 1}, {0, 0, -1, 0}}); // t^3 - z t^2 + t - z = (t - z)(t^2 + 1)
    for (int32_t n = 0; n < 4; ++n)
    {
        hull.mProbes[n] = n < 3 ? uint16_t(n) : kind;
        hull.mNeighbours[n] = n == 3 ? 0 : -1;
    }
}

float Blend(const float (&w)[3], int32_t k)
{
    float sum = 0.0f;
    for (int32_t p = 0; p < 3; ++p)
        sum += (w[p] > 0.0f ? w[p] : 0.0f) * float(1000 * (p + 1) + k);
    return sum * 32.0f / 32767.0f;
}
} // namespace

TEST(LightProbeSampleTest, HullCellsMoveTheirFaceToThePositionAlongTheRays)
{
    struct Case
    {
        const char* mName;
        uint16_t mKind;
        Vector3 mPosition;
        int32_t mStart;
        int32_t mCell;
        float mWeights[4];
    };
    const float third = 1.0f / 3.0f;
    const Case cases[] = {
        // The face rises to the root t = 2 of the polynomial: (0.75, 0.75) on a face of width 3.
        {"quadratic, from the inner cell", LightProbeData::kNoProbeA, Vector3(0.75f, 0.75f, 2), -1, 1, {0.5f, 0.25f, 0.25f, 0}},
        {"cubic, from the inner cell", LightProbeData::kNoProbeB, Vector3(0.75f, 0.75f, 2), -1, 1, {0.5f, 0.25f, 0.25f, 0}},
        // On the inner side of the face's plane the hull cell sends the walk to neighbour 3.
        {"inner side", LightProbeData::kNoProbeA, Vector3(0.2f, 0.2f, -0.5f), 1, 0, {0.1f, 0.2f, 0.2f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        LightProbeData data;
        MakeHull(data, c.mKind);
        ProbeSample sample;
        sample.mLastCell = c.mStart;
        data.Sample(c.mPosition, sample);
        EXPECT_EQ(sample.mLastCell, c.mCell) << c.mName;
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_NEAR(sample.mWeights[i], c.mWeights[i], 1e-5f) << c.mName << " weight " << i;
        if (c.mCell != 1)
            continue;
        for (int32_t k = 0; k < 9; ++k)
            EXPECT_NEAR(sample.mCoefficients[k].x, Blend({c.mWeights[0], c.mWeights[1], c.mWeights[2]}, k), 1e-3f)
                << c.mName << " " << k;
    }

    // No real root: both count as 0, so the face stays where it is.
    {
        LightProbeData data;
        MakeHull(data, LightProbeData::kNoProbeA);
        SetRows(data.mpTetrahedra[1], {{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 1}}); // t^2 + 1
        ProbeSample sample;
        sample.mLastCell = 1;
        data.Sample(Vector3(0.25f, 0.25f, 2), sample);
        EXPECT_EQ(sample.mLastCell, 1);
        EXPECT_NEAR(sample.mWeights[0], 0.5f, 1e-5f);
        EXPECT_NEAR(sample.mWeights[1], 0.25f, 1e-5f);
        EXPECT_NEAR(sample.mWeights[2], 0.25f, 1e-5f);
    }
    // Only negative roots: the face moves by the largest float, where it has spread so far that
    // the first point takes all the weight.
    {
        LightProbeData data;
        MakeHull(data, LightProbeData::kNoProbeA);
        SetRows(data.mpTetrahedra[1], {{0, 0, 0, 1}, {0, 0, 0, 3}, {0, 0, 0, 2}}); // (t + 1)(t + 2)
        data.mpHullRays[1] = Vector3(1e-30f, 0, 1);
        data.mpHullRays[2] = Vector3(0, 1e-30f, 1);
        ProbeSample sample;
        sample.mLastCell = 1;
        data.Sample(Vector3(0.25f, 0.25f, 2), sample);
        EXPECT_EQ(sample.mLastCell, 1);
        EXPECT_NEAR(sample.mWeights[0], 1.0f, 1e-6f);
        EXPECT_NEAR(sample.mWeights[1], 0.25f / (1.0f + 1e-30f * FLT_MAX), 1e-9f);
    }
    // A neighbour that is the cell the walk came from ends the walk at the current cell, with its
    // weights as they are and the negative one counted as 0.
    {
        LightProbeData data;
        MakeHull(data, LightProbeData::kNoProbeA);
        data.mpTetrahedra[1].mNeighbours[1] = 0;
        ProbeSample sample;
        data.Sample(Vector3(-1, 0.25f, 2), sample); // the inner cell sends it up; the hull cell back
        EXPECT_EQ(sample.mLastCell, 1);
        const float w[3] = {1.25f, -third, 0.25f * third};
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(sample.mWeights[i], w[i], 1e-5f) << i;
        for (int32_t k = 0; k < 9; ++k)
            EXPECT_NEAR(sample.mCoefficients[k].x, Blend(w, k), 1e-3f) << k;
    }
}
