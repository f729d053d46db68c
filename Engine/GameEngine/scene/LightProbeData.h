#pragma once
// A scene's light probes ("probe"): positions, hull rays and nine harmonic coefficients per
// colour for each probe, with a tetrahedral mesh over them, packed in one block. Files of the
// older member-by-member layout (version 0) are converted when read. Sampling walks from the
// cell found last time to the one holding the position and blends its probes' coefficients.
#include <cstdint>

#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "meta/SArray.h"
#include "meta/ValueTypes.h"

// The result of a lookup, owned by the caller and reused: the blended coefficients (red, green,
// blue, 0), the weights of the last cell's points, and the last cell (where the next walk starts).
struct ProbeSample
{
    Vector4 mCoefficients[9];
    float mWeights[4] = {};
    int32_t mLastCell = -1;
};

class LightProbeData
{
public:
    // One tetrahedron of the packed block (72 bytes).
    struct PackedTetrahedron
    {
        float mMatrix[3][4];
        int32_t mNeighbours[4];
        uint16_t mProbes[4];
    };
    // One probe's lighting (56 bytes): red, green, blue coefficients, then two zero bytes.
    struct PackedProbeSH
    {
        int16_t mCoefficients[27];
        uint16_t mPad;
    };

    // The older layout's records, described so that version-0 files can be read.
    struct Tetrahedra
    {
        SArray<int, 4> mPointIndex;
        SArray<int, 4> mNeighbourIndex;
        Matrix4 mMatrix;
    };
    struct ProbeSH
    {
        SArray<float, 9> mRed;
        SArray<float, 9> mGreen;
        SArray<float, 9> mBlue;
    };

    // Point indices that mark "no probe" in the tetrahedral mesh.
    static constexpr uint16_t kNoProbeA = 0xFFFE;
    static constexpr uint16_t kNoProbeB = 0xFFFF;

    LightProbeData() = default;
    // A copy owns a block of its own.
    LightProbeData(const LightProbeData& other);
    LightProbeData& operator=(const LightProbeData&) = delete;
    ~LightProbeData();

    static constexpr uint64_t BlockSize(int64_t tetrahedra, int64_t probes) { return 72u * tetrahedra + 80u * probes; }
    // A block for the counts with the views set; false (no block) when the heap refuses.
    bool Allocate(int32_t tetrahedra, int32_t probes);
    void Clear();

    // The lighting at a position; without a cell the coefficients are cleared and nothing else
    // changes.
    void Sample(const Vector3& position, ProbeSample& result) const;
    // Coefficient index (0-8) of one probe as (red, green, blue, 1).
    Color GetCoefficient(int32_t probe, int32_t index) const;
    // One stored coefficient's value.
    static constexpr float kCoefficientScale = 32.0f / 32767.0f;

    // Fixed point of one coefficient: x / 32, clamped to [-1, 1], times 32767, truncated.
    static int16_t EncodeCoefficient(float x);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    String mName;
    int32_t mVersion = 0;
    uint8_t* mpBlock = nullptr;
    PackedTetrahedron* mpTetrahedra = nullptr;
    Vector3* mpPositions = nullptr;
    Vector3* mpHullRays = nullptr;
    PackedProbeSH* mpProbeSH = nullptr;
    int32_t mBlockSize = 0;
    int32_t mTetrahedraCount = 0;
    int32_t mProbeCount = 0;

private:
    // The weights of a cell's points at a position (hull cells: three, the fourth 0).
    void CellWeights(int32_t cell, const Vector3& position, float w[4]) const;
    // True when every tetrahedron names existing probes (or one of the two "no probe" marks).
    bool ProbeIndicesAreValid() const;
};

static_assert(sizeof(LightProbeData::PackedTetrahedron) == 72);
static_assert(sizeof(LightProbeData::PackedProbeSH) == 56);

META_DESCRIBED(LightProbeData::Tetrahedra);
META_DESCRIBED(LightProbeData::ProbeSH);
META_DESCRIBED(LightProbeData);
