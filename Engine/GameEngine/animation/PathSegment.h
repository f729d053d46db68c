#pragma once
// The pieces of a walk path: straight segments (the path search's) and cubic Hermite curves
// (authored and edited paths). Distance along a segment is arc length, so equal distance steps
// move an agent at even speed; a curve keeps a table from distance to curve parameter, rebuilt
// lazily after any change. Main thread only: even the queries of a curve may rebuild it.
#include <cstdint>

#include "animation/KeyframedValue.h"
#include "core/Vector.h"
#include "meta/MetaFwd.h"

class PathBase
{
public:
    PathBase() = default;
    // Copies keep the length but never the links: a copy belongs to no path yet.
    PathBase(const PathBase& other) : mLength(other.mLength) {}
    PathBase& operator=(const PathBase&) = delete;
    virtual ~PathBase() = default;

    virtual Vector3 GetStart() const = 0;
    virtual Vector3 GetEnd() const = 0;
    virtual float GetLength() = 0;
    virtual Vector3 GetPointAtDistance(float distance) = 0;
    virtual void SetStart(const Vector3& point) = 0;
    virtual void SetEnd(const Vector3& point) = 0;
    // Directions of travel, not unit vectors.
    virtual Vector3 GetStartDirection() const = 0;
    virtual void SetStartDirection(const Vector3& direction) = 0;
    virtual Vector3 GetEndDirection() const = 0;
    virtual void SetEndDirection(const Vector3& direction) = 0;
    // The point of the segment nearest query − offset (offset turned to face along the segment).
    virtual Vector3 FindClosestPoint(const Vector3& query, float& outDistance, float& outAlong, const Vector3& offset) = 0;
    // True when the ray passes within 0.1 of the segment; outputs written only then.
    virtual bool IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance, Vector3& outPoint);
    virtual void Update() {}
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() const { return const_cast<PathBase*>(this); }

    PathBase* mPrev = nullptr;
    PathBase* mNext = nullptr;
    float mLength = 0.0f;
};

class PathSegment : public PathBase
{
public:
    PathSegment() = default;
    PathSegment(const PathSegment& other);

    Vector3 GetStart() const override { return mStart; }
    Vector3 GetEnd() const override { return mEnd; }
    float GetLength() override { return mLength; }
    Vector3 GetPointAtDistance(float distance) override;
    void SetStart(const Vector3& point) override;
    void SetEnd(const Vector3& point) override;
    Vector3 GetStartDirection() const override { return mEnd - mStart; }
    void SetStartDirection(const Vector3&) override {}
    Vector3 GetEndDirection() const override;
    void SetEndDirection(const Vector3&) override {}
    Vector3 FindClosestPoint(const Vector3& query, float& outDistance, float& outAlong, const Vector3& offset) override;
    void Update() override { mLength = (mEnd - mStart).Length(); }
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<PathSegment*>(this); }

    void SetWalkBoxTri(int32_t tri) { mWalkBoxTri = tri; }
    int32_t GetWalkBoxTri() const { return mWalkBoxTri; }
    bool HasWalkBoxTri() const { return mWalkBoxTri != -1; }

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Vector3 mStart;
    Vector3 mEnd;
    uint32_t mStartNodeId = 0;
    uint32_t mEndNodeId = 0;
    int32_t mWalkBoxTri = -1;
};

class HermiteCurvePathSegment : public PathBase
{
public:
    HermiteCurvePathSegment() = default;
    HermiteCurvePathSegment(const HermiteCurvePathSegment& other);

    Vector3 GetStart() const override { return mStart; }
    Vector3 GetEnd() const override { return mEnd; }
    float GetLength() override;
    Vector3 GetPointAtDistance(float distance) override;
    void SetStart(const Vector3& point) override;
    void SetEnd(const Vector3& point) override;
    Vector3 GetStartDirection() const override { return mStartDir; }
    void SetStartDirection(const Vector3& direction) override;
    Vector3 GetEndDirection() const override { return mEndDir; }
    void SetEndDirection(const Vector3& direction) override;
    Vector3 FindClosestPoint(const Vector3& query, float& outDistance, float& outAlong, const Vector3& offset) override;
    bool IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance, Vector3& outPoint) override;
    void Update() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<HermiteCurvePathSegment*>(this); }

    // The curve at parameter s (not clamped).
    Vector3 Evaluate(float s) const;
    // Appends the distance-to-parameter samples of [s0, s1]; the arc length of that span.
    float AddArcLengthSamples(float s0, float s1, int32_t depth, float base);
    // The parameter reached at a distance along the curve (the table, knots linear).
    float ParamAtDistance(float distance) const;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Vector3 mStart;
    Vector3 mEnd;
    Vector3 mStartDir;
    Vector3 mEndDir;
    Vector3 mCurveCoeffs[4]; // K3, K2, K1, K0
    KeyframedValue<float> mDistanceToParam;
    bool mbDirty = true;
    uint32_t mStartNodeId = 0;
    uint32_t mEndNodeId = 0;
};

// Kind 2: a Hermite segment; anything else: a straight one. Owned by the caller.
PathBase* CreatePathSegment(int32_t kind);
// A copy of the same kind; null for null or a kind that is neither.
PathBase* ClonePathSegment(const PathBase* pSegment);

META_DESCRIBED(PathBase);
META_DESCRIBED(PathSegment);
META_DESCRIBED(HermiteCurvePathSegment);
