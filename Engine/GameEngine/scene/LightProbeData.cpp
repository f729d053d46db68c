/*
 * Stores, converts and samples light probes held in one heap block that four typed pointers view.
 * Allocate alone points them into a block; the copy constructor, the version-0 conversion and the
 * packed read all call it and then fill the bytes. A packed read checks probe indices once, after
 * the fill, while neighbour indices are checked as the walk follows them. Sample moves from cell
 * to cell by the signs of CellWeights' results, then decodes the 16-bit coefficients.
 */
#include "scene/LightProbeData.h"

#include <cfloat>
#include <cstring>

#include "core/Heap.h"
#include "core/NumericKit.h"
#include "meta/ValueTypes.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/SerializedVersionInfo.h"

META_DESCRIBE(LightProbeData::Tetrahedra)
{
    b.Name("LightProbeData::Tetrahedra");
    b.Member("mPointIndex", &LightProbeData::Tetrahedra::mPointIndex);
    b.Member("mNeighbourIndex", &LightProbeData::Tetrahedra::mNeighbourIndex);
    b.Member("mMatrix", &LightProbeData::Tetrahedra::mMatrix);
}

META_DESCRIBE(LightProbeData::ProbeSH)
{
    b.Name("LightProbeData::ProbeSH");
    b.Member("mRed", &LightProbeData::ProbeSH::mRed);
    b.Member("mGreen", &LightProbeData::ProbeSH::mGreen);
    b.Member("mBlue", &LightProbeData::ProbeSH::mBlue);
}

// The block is not described here: MetaOperation_Serialize moves its bytes after this generic
// pass. The counts must stay described, since a reader derives the block's size from them.
META_DESCRIBE(LightProbeData)
{
    b.Name("LightProbeData");
    b.Extension("probe");
    b.Member("mName", &LightProbeData::mName);
    b.Member("mVersion", &LightProbeData::mVersion);
    b.Member("mTetrahedraCount", &LightProbeData::mTetrahedraCount);
    b.Member("mProbeCount", &LightProbeData::mProbeCount);
    b.Operation(eMetaOpSerialize, &LightProbeData::MetaOperation_Serialize);
    b.Operation(eMetaOp22, &LightProbeData::MetaOperation_SetName);
}

namespace
{
// The members of a version-0 file that the current description no longer has.
struct LegacyProbeMembers
{
    DCArray<LightProbeData::Tetrahedra> mTetrahedra;
    DCArray<Vector3> mVertices;
    DCArray<Vector3> mHullRays;
    DCArray<LightProbeData::ProbeSH> mProbeSH;
    bool mbFailed = false;
};

// Returns true even when the array could not be read, because the member was still taken. The
// failure is kept in mbFailed, which makes ConvertLegacy refuse the whole object.
template <class T>
bool ReadLegacyArray(MetaStream* pStream, DCArray<T>& array, LegacyProbeMembers& legacy)
{
    if (Meta::PerformSerialize(&array, GetMetaClassDescription<DCArray<T>>(), nullptr, *pStream) != eMetaOp_Succeed)
        legacy.mbFailed = true;
    return true;
}

bool ReadLegacyMember(MetaStream* pStream, const void* pArgument, void* pUserData)
{
    const SerializedVersionMemberInfo& record = *static_cast<const SerializedVersionMemberInfo*>(pArgument);
    LegacyProbeMembers& legacy = *static_cast<LegacyProbeMembers*>(pUserData);
    if (!pStream->IsRead())
        return false;
    if (record.mName == "mTetrahedra")
        return ReadLegacyArray(pStream, legacy.mTetrahedra, legacy);
    if (record.mName == "mVertices")
        return ReadLegacyArray(pStream, legacy.mVertices, legacy);
    if (record.mName == "mHullRays")
        return ReadLegacyArray(pStream, legacy.mHullRays, legacy);
    if (record.mName == "mProbeSH")
        return ReadLegacyArray(pStream, legacy.mProbeSH, legacy);
    return false;
}

// Builds the packed block from a version-0 file's arrays. Point indices must fit 16 bits and
// name existing probes, and every probe needs its position and hull ray.
int32_t ConvertLegacy(LightProbeData& data, const LegacyProbeMembers& legacy)
{
    const int32_t tetrahedra = legacy.mTetrahedra.GetSize();
    const int32_t probes = legacy.mProbeSH.GetSize();
    if (legacy.mbFailed || legacy.mVertices.GetSize() < probes || legacy.mHullRays.GetSize() < probes)
        return eMetaOp_Fail;
    // Tested before Allocate, so a bad index leaves the object's block alone, and before the
    // 16-bit cast below: -1 would become 65535, which is kNoProbeB, and 70000 would wrap to 4464
    // and might name a real probe.
    for (const LightProbeData::Tetrahedra& t : legacy.mTetrahedra)
        for (int k = 0; k < 4; ++k)
        {
            const int32_t index = t.mPointIndex[k];
            const bool noProbe = index == LightProbeData::kNoProbeA || index == LightProbeData::kNoProbeB;
            if (index < 0 || index > 0xFFFF || (index >= probes && !noProbe))
                return eMetaOp_Fail;
        }
    if (!data.Allocate(tetrahedra, probes))
        return eMetaOp_OutOfMemory;
    for (int32_t i = 0; i < tetrahedra; ++i)
    {
        const LightProbeData::Tetrahedra& t = legacy.mTetrahedra[i];
        LightProbeData::PackedTetrahedron& out = data.mpTetrahedra[i];
        // Transposes while copying: column k of the old matrix becomes row k and the fourth column
        // is dropped, so CellWeights can compute each value from one row.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 4; ++c)
                out.mMatrix[k][c] = t.mMatrix.m[c][k];
        for (int k = 0; k < 4; ++k)
        {
            out.mNeighbours[k] = t.mNeighbourIndex[k];
            out.mProbes[k] = uint16_t(t.mPointIndex[k]);
        }
    }
    for (int32_t i = 0; i < probes; ++i)
    {
        data.mpPositions[i] = legacy.mVertices[i];
        data.mpHullRays[i] = legacy.mHullRays[i];
        const LightProbeData::ProbeSH& sh = legacy.mProbeSH[i];
        LightProbeData::PackedProbeSH& out = data.mpProbeSH[i];
        // Slots 0-8 hold red, 9-17 green and 18-26 blue, so mGreen[2] lands in slot 11. Sample and
        // GetCoefficient read by the same offsets.
        for (int k = 0; k < 9; ++k)
        {
            out.mCoefficients[k] = LightProbeData::EncodeCoefficient(sh.mRed[k]);
            out.mCoefficients[9 + k] = LightProbeData::EncodeCoefficient(sh.mGreen[k]);
            out.mCoefficients[18 + k] = LightProbeData::EncodeCoefficient(sh.mBlue[k]);
        }
        out.mPad = 0;
    }
    data.mTetrahedraCount = tetrahedra;
    data.mProbeCount = probes;
    return eMetaOp_Succeed;
}
} // namespace

// Copied pointers would give one block two owners. If the allocation fails, the copy keeps its
// name and version but has no probes.
LightProbeData::LightProbeData(const LightProbeData& other) : mName(other.mName), mVersion(other.mVersion)
{
    if (other.mpBlock && Allocate(other.mTetrahedraCount, other.mProbeCount))
        std::memcpy(mpBlock, other.mpBlock, size_t(mBlockSize));
}

LightProbeData::~LightProbeData()
{
    Clear();
}

void LightProbeData::Clear()
{
    Heap::Free(mpBlock);
    mpBlock = nullptr;
    mpTetrahedra = nullptr;
    mpPositions = nullptr;
    mpHullRays = nullptr;
    mpProbeSH = nullptr;
    mBlockSize = 0;
    mTetrahedraCount = 0;
    mProbeCount = 0;
}

// Drops the current block first, so old contents are lost even if the call then fails. The order
// of the parts is also the file format, since the block is written as raw bytes. With 2 tetrahedra
// and 5 probes they start at 0, 144, 204 and 264 and end at 544.
bool LightProbeData::Allocate(int32_t tetrahedra, int32_t probes)
{
    Clear();
    // Must precede the size: -1 tetrahedra and 1 probe would add up to 8 bytes, which passes as a
    // real size.
    if (tetrahedra < 0 || probes < 0)
        return false;
    const uint64_t size = BlockSize(tetrahedra, probes);
    if (size > uint64_t(INT32_MAX))
        return false;
    if (size > 0)
    {
        mpBlock = static_cast<uint8_t*>(Heap::Allocate(-1, size_t(size), 32));
        if (!mpBlock)
            return false;
        std::memset(mpBlock, 0, size_t(size));
    }
    mBlockSize = int32_t(size);
    mTetrahedraCount = tetrahedra;
    mProbeCount = probes;
    uint8_t* p = mpBlock;
    mpTetrahedra = reinterpret_cast<PackedTetrahedron*>(p);
    p += size_t(72) * size_t(tetrahedra);
    mpPositions = reinterpret_cast<Vector3*>(p);
    p += size_t(12) * size_t(probes);
    mpHullRays = reinterpret_cast<Vector3*>(p);
    p += size_t(12) * size_t(probes);
    mpProbeSH = reinterpret_cast<PackedProbeSH*>(p);
    return true;
}

// The scale covers -32 to 32: 1 becomes 1023 and reads back as about 0.999, while -40 is clamped
// to -32767. The clamp must come before the cast, because converting a float outside the integer's
// range is undefined.
int16_t LightProbeData::EncodeCoefficient(float x)
{
    float v = x * 0.03125f;
    if (v < -1.0f)
        v = -1.0f;
    else if (v >= 1.0f)
        v = 1.0f;
    else if (!(v == v))
        v = 0.0f; // NaN has no place on the scale
    return int16_t(v * 32767.0f);
}

// The marks pass in all four slots here. Sample therefore tests the first three again before
// CellWeights uses them as probe numbers.
bool LightProbeData::ProbeIndicesAreValid() const
{
    for (int32_t i = 0; i < mTetrahedraCount; ++i)
        for (uint16_t index : mpTetrahedra[i].mProbes)
            if (index >= mProbeCount && index != kNoProbeA && index != kNoProbeB)
                return false;
    return true;
}

int32_t LightProbeData::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    LightProbeData* self = static_cast<LightProbeData*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    if (!stream.IsRead())
    {
        // Set before the generic pass writes mVersion. An object converted from version 0 still
        // holds 0 until this point.
        self->mVersion = 1;
        const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
        if (result != eMetaOp_Succeed)
            return result;
        if (self->mBlockSize > 0)
            stream.SerializeBytes(self->mpBlock, uint32_t(self->mBlockSize));
        return eMetaOp_Succeed;
    }

    LegacyProbeMembers legacy;
    stream.PushSerializeCallback(&ReadLegacyMember, &legacy);
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    // Popped before the result is checked: legacy is a local, and an early return would leave the
    // stream pointing at it.
    stream.PopSerializeCallback();
    if (result != eMetaOp_Succeed)
        return result;
    if (self->mVersion == 0)
    {
        self->mTetrahedraCount = 0;
        self->mProbeCount = 0;
        const int32_t converted = ConvertLegacy(*self, legacy);
        if (converted == eMetaOp_Succeed)
            stream.SetFlags(1);
        return converted;
    }

    // The counts come from the file: the block they describe must be in the bytes that follow.
    const int32_t tetrahedra = self->mTetrahedraCount;
    const int32_t probes = self->mProbeCount;
    // The generic pass filled the counts before a matching block exists. Zeroing them makes a
    // failure below leave no probes to sample; Allocate sets them again.
    self->mTetrahedraCount = 0;
    self->mProbeCount = 0;
    if (tetrahedra < 0 || probes < 0)
        return eMetaOp_Fail;
    const uint64_t size = BlockSize(tetrahedra, probes);
    const uint64_t pos = stream.GetPos();
    const uint64_t total = stream.GetSize();
    // pos is compared first because total - pos is unsigned and would wrap. 100 tetrahedra and 50
    // probes need 7200 + 4000 = 11200 bytes.
    if (size > uint64_t(INT32_MAX) || pos > total || size > total - pos)
        return eMetaOp_Fail;
    if (!self->Allocate(tetrahedra, probes))
        return eMetaOp_OutOfMemory;
    if (size > 0)
        stream.SerializeBytes(self->mpBlock, uint32_t(size));
    if (!self->ProbeIndicesAreValid())
    {
        self->Clear();
        return eMetaOp_Fail;
    }
    return eMetaOp_Succeed;
}

int32_t LightProbeData::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj && pUserData)
        static_cast<LightProbeData*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// ---- sampling ----

void LightProbeData::CellWeights(int32_t cell, const Vector3& position, float w[4]) const
{
    const PackedTetrahedron& t = mpTetrahedra[cell];
    const float(*r)[4] = t.mMatrix;
    // Inner cell: the matrix turns the offset from the fourth point into three barycentric
    // weights, and the fourth is the rest of 1. At that point itself the weights are 0, 0, 0, 1. A
    // negative weight k means the position lies beyond the face opposite point k.
    if (t.mProbes[3] != kNoProbeA && t.mProbes[3] != kNoProbeB)
    {
        const Vector3 d = position - mpPositions[t.mProbes[3]];
        w[0] = r[0][0] * d.x + r[0][1] * d.y + r[0][2] * d.z;
        w[1] = r[1][0] * d.x + r[1][1] * d.y + r[1][2] * d.z;
        w[2] = r[2][0] * d.x + r[2][1] * d.y + r[2][2] * d.z;
        w[3] = 1.0f - w[0] - w[1] - w[2];
        return;
    }
    const Vector3& p0 = mpPositions[t.mProbes[0]];
    const Vector3& p1 = mpPositions[t.mProbes[1]];
    const Vector3& p2 = mpPositions[t.mProbes[2]];
    // On the inner side of the hull face: on to the cell across it.
    if (Dot(position - p0, Cross(p0 - p1, p1 - p2)) < 0.0f)
    {
        // Makes Sample choose neighbour 3. The side depends on point order: for (0,0,0), (1,0,0),
        // (0,1,0) the cross product is (0,0,1), so z = -1 comes here.
        w[0] = w[1] = w[2] = 0.0f;
        w[3] = -1.0f;
        return;
    }
    auto row = [&](int32_t k) { return r[k][0] * position.x + r[k][1] * position.y + r[k][2] * position.z + r[k][3]; };
    // Outside the face, its corners move along their hull rays by a common distance s until their
    // plane holds the position. The rows give the polynomial in s: quadratic for kNoProbeA,
    // otherwise cubic with leading coefficient 1. The two solver calls pass the coefficients in
    // opposite orders.
    const float k2 = row(0), k1 = row(1), k0 = row(2);
    float roots[3] = {0.0f, 0.0f, 0.0f};
    int32_t count = 0;
    if (t.mProbes[3] == kNoProbeA)
    {
        count = 2;
        if (!SolveQuadratic(k2, k1, k0, roots[0], roots[1]))
            roots[0] = roots[1] = 0.0f;
    }
    else
        count = SolveCubic(k0, k1, k2, 1.0f, roots[0], roots[1], roots[2]);
    // The smallest root that is not negative wins: of -2, 0.5 and 3, s becomes 0.5.
    float s = FLT_MAX;
    for (int32_t i = 0; i < count; ++i)
        if (roots[i] >= 0.0f && roots[i] < s)
            s = roots[i];
    const Vector3& h0 = mpHullRays[t.mProbes[0]];
    const Vector3& h1 = mpHullRays[t.mProbes[1]];
    const Vector3& h2 = mpHullRays[t.mProbes[2]];
    const Vector3 q0 = p0 + h0 * s;
    const Vector3 e1 = p1 + h1 * s - q0;
    const Vector3 e2 = p2 + h2 * s - q0;
    const Vector3 v = position - q0;
    // Solves v = w1 * e1 + w2 * e2 by least squares. With e1 = (2,0,0), e2 = (0,4,0) and v =
    // (1,1,0) the denominator is 64, giving w1 = 0.5, w2 = 0.25 and w0 = 0.25.
    const float e11 = Dot(e1, e1), e12 = Dot(e1, e2), e22 = Dot(e2, e2);
    const float v1 = Dot(v, e1), v2 = Dot(v, e2);
    const float denominator = e22 * e11 - e12 * e12;
    w[2] = (v2 * e11 - v1 * e12) / denominator;
    w[1] = (v1 * e22 - v2 * e12) / denominator;
    w[0] = 1.0f - w[1] - w[2];
    w[3] = 0.0f;
}

void LightProbeData::Sample(const Vector3& position, ProbeSample& result) const
{
    const int32_t T = mTetrahedraCount;
    int32_t cell = result.mLastCell >= 0 && result.mLastCell < T ? result.mLastCell : 0;
    int32_t previous = cell;
    bool found = false;
    float w[4] = {};
    // A file's cells may not form a mesh: the walk is bounded by the cell count and every index
    // it follows is checked.
    for (int32_t step = 0; step < T && mpTetrahedra; ++step)
    {
        const PackedTetrahedron& t = mpTetrahedra[cell];
        const int32_t points = t.mProbes[3] == kNoProbeA || t.mProbes[3] == kNoProbeB ? 3 : 4;
        bool valid = true;
        for (int32_t i = 0; i < points; ++i)
            valid = valid && t.mProbes[i] < mProbeCount;
        if (!valid)
            break;
        CellWeights(cell, position, w);
        if (w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f && w[3] >= 0.0f)
        {
            found = true;
            break;
        }
        int32_t next;
        // Leaves through the face with the smallest weight: (0.6, -0.1, 0.9, -0.4) gives 3. On a
        // tie for smallest the later index is taken.
        if (w[0] < w[1] && w[0] < w[2] && w[0] < w[3])
            next = 0;
        else if (w[2] > w[1] && w[3] > w[1])
            next = 1;
        else if (w[2] < w[3])
            next = 2;
        else
            next = 3;
        const int32_t neighbour = t.mNeighbours[next];
        // Two cells that each send the walk to the other would swap until the step limit. Stopping
        // accepts the current cell, whose weights are in w; negative ones count as 0 below.
        if (neighbour == previous)
        {
            found = true;
            break;
        }
        if (neighbour < 0 || neighbour >= T)
            break;
        previous = cell;
        cell = neighbour;
    }
    for (Vector4& c : result.mCoefficients)
        c = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
    if (!found)
        return;
    const PackedTetrahedron& t = mpTetrahedra[cell];
    const int32_t points = t.mProbes[3] == kNoProbeA || t.mProbes[3] == kNoProbeB ? 3 : 4;
    for (int32_t i = 0; i < points; ++i)
    {
        // NaN weights (degenerate cells) count as 0.
        const float weight = (w[i] > 0.0f ? w[i] : 0.0f) * kCoefficientScale;
        const int16_t* c = mpProbeSH[t.mProbes[i]].mCoefficients;
        for (int32_t k = 0; k < 9; ++k)
        {
            // weight already includes kCoefficientScale, so one multiplication decodes and blends:
            // a weight of 0.5 and a stored 16384 add about 8.
            result.mCoefficients[k].x += weight * float(c[k]);
            result.mCoefficients[k].y += weight * float(c[9 + k]);
            result.mCoefficients[k].z += weight * float(c[18 + k]);
        }
    }
    for (int32_t i = 0; i < 4; ++i)
        result.mWeights[i] = w[i];
    result.mLastCell = cell;
}

// A bad probe or index yields black with alpha 1, not an error.
Color LightProbeData::GetCoefficient(int32_t probe, int32_t index) const
{
    if (probe < 0 || probe >= mProbeCount || index < 0 || index > 8 || !mpProbeSH)
        return Color(0.0f, 0.0f, 0.0f, 1.0f);
    const int16_t* c = mpProbeSH[probe].mCoefficients;
    return Color(float(c[index]) * kCoefficientScale, float(c[9 + index]) * kCoefficientScale,
                 float(c[18 + index]) * kCoefficientScale, 1.0f);
}
