/*
 * Measures and queries the pieces of a walk path by distance travelled. A straight segment
 * recomputes its length as soon as an end moves, while a curve only marks itself dirty and lets
 * Update rebuild its coefficients, length and distance table when a query needs them.
 * Closest-point searches on a curve run over the chords between table samples, and its ray test
 * reduces to such a search after a plane crossing. Serialisation stores just the authored values,
 * so a read must be followed by recomputing the derived ones.
 */
#include "animation/PathSegment.h"

#include <cmath>

#include "core/Geometry.h"
#include "core/Quaternion.h"
#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
// The reach is counted in lengths of the ray's direction: a unit vector reaches 1000 units, a
// vector of length 2 reaches 2000.
constexpr float kRayLength = 1000.0f;
constexpr float kRayHitDistance = 0.1f;

// The negated comparison also sends NaN to 0, so a bad parameter lands on the start of the curve
// instead of spreading into positions.
float Clamp01(float s)
{
    if (!(s >= 0.0f))
        return 0.0f;
    return s > 1.0f ? 1.0f : s;
}

// The offset turned so that its +z faces along the unit direction u, taken from the query.
Vector3 OffsetQuery(const Vector3& query, const Vector3& offset, const Vector3& u)
{
    // Skips the orientation work for the common zero offset; IntersectRay on a curve relies on
    // getting its query back unchanged.
    if (offset.x == 0.0f && offset.y == 0.0f && offset.z == 0.0f)
        return query;
    // A zero direction gives no orientation: the offset is taken as it stands.
    if (u.LengthSquared() == 0.0f)
        return query - offset;
    Quaternion facing;
    facing.SetDirection(u);
    // Moving the query back by the turned offset is the same as moving the path forward by it.
    // With u along +x and an offset of (0, 0, 2), the turned offset is (2, 0, 0), so a query at x
    // = 10 is matched from x = 8.
    return query - offset * facing;
}

// A vector shorter than about 1e-10 is returned as it is, because dividing by its length would
// give infinities or NaN. Callers may therefore receive a vector that is not of unit length, or
// zero.
Vector3 UnitOrSame(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    return lengthSquared < 1e-20f ? v : v / std::sqrt(lengthSquared);
}

// The ray as a 1000-unit segment against the chord [a, b].
bool StraightRayTest(const Vector3& a, const Vector3& b, const Vector3& origin, const Vector3& direction,
                     float& outDistance, Vector3& outPoint)
{
    Vector3 onPath;
    Vector3 onRay;
    ClosestPointsOnSegments(a, b, origin, origin + direction * kRayLength, onPath, &onRay);
    const float distance = (onPath - onRay).Length();
    // Written as a negation so that a NaN distance counts as a miss.
    if (!(distance < kRayHitDistance))
        return false;
    outDistance = distance;
    outPoint = onPath;
    return true;
}
} // namespace

// ---- PathBase ----

bool PathBase::IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance, Vector3& outPoint)
{
    return StraightRayTest(GetStart(), GetEnd(), origin, direction, outDistance, outPoint);
}

MetaClassDescription* PathBase::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<PathBase>();
}

// ---- PathSegment ----

PathSegment::PathSegment(const PathSegment& other)
    : PathBase(other), mStart(other.mStart), mEnd(other.mEnd), mStartNodeId(other.mStartNodeId),
      mEndNodeId(other.mEndNodeId), mWalkBoxTri(other.mWalkBoxTri)
{
}

// Maps the distance to a share of the segment and holds it within the ends: on a segment of length
// 4, distance 1 gives f = 0.25 and distance 9 gives the end. A zero length with distance 0 makes f
// NaN, which the negated test turns into the start.
Vector3 PathSegment::GetPointAtDistance(float distance)
{
    float f = distance / mLength;
    if (!(f >= 0.0f))
        f = 0.0f;
    else if (f > 1.0f)
        f = 1.0f;
    return mStart + (mEnd - mStart) * f;
}

// The length must follow each change of an end at once, since GetLength and GetPointAtDistance
// read mLength without checking it.
void PathSegment::SetStart(const Vector3& point)
{
    mStart = point;
    Update();
}

void PathSegment::SetEnd(const Vector3& point)
{
    mEnd = point;
    Update();
}

// The answer depends on the links: an unlinked segment, such as a fresh copy, reports its own
// direction.
Vector3 PathSegment::GetEndDirection() const
{
    // At a joint the direction of travel is that of the segment that follows.
    return mNext ? mNext->GetStartDirection() : mEnd - mStart;
}

// Both the point and outDistance refer to the shifted query, not to the one passed in. outAlong is
// measured from mStart, so it can be handed to GetPointAtDistance to get the same point back.
Vector3 PathSegment::FindClosestPoint(const Vector3& query, float& outDistance, float& outAlong, const Vector3& offset)
{
    const Vector3 q = OffsetQuery(query, offset, UnitOrSame(mEnd - mStart));
    Vector3 p;
    ClosestPointOnSegment(p, mStart, mEnd, q);
    outDistance = (p - q).Length();
    outAlong = (p - mStart).Length();
    return p;
}

MetaClassDescription* PathSegment::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<PathSegment>();
}

int32_t PathSegment::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData)
{
    // The members must be read before Update runs, because the length is computed from both ends.
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (pStream && pStream->IsRead())
        static_cast<PathSegment*>(pObj)->Update();
    // A failed read is reported, so that the walk path reading it stays consistent.
    return result == eMetaOp_Fail || result == eMetaOp_OutOfMemory ? result : eMetaOp_Succeed;
}

// ---- HermiteCurvePathSegment ----

HermiteCurvePathSegment::HermiteCurvePathSegment(const HermiteCurvePathSegment& other)
    : PathBase(other), mStart(other.mStart), mEnd(other.mEnd), mStartDir(other.mStartDir), mEndDir(other.mEndDir),
      mDistanceToParam(other.mDistanceToParam), mbDirty(other.mbDirty), mStartNodeId(other.mStartNodeId),
      mEndNodeId(other.mEndNodeId)
{
    // The coefficients must travel with the table and the dirty flag: a copy of a clean curve is
    // clean too, and its first query would evaluate them without a rebuild.
    for (int i = 0; i < 4; ++i)
        mCurveCoeffs[i] = other.mCurveCoeffs[i];
}

float HermiteCurvePathSegment::GetLength()
{
    Update();
    return mLength;
}

// The setters of a curve only mark it, so changing both ends and both directions costs one
// rebuild. Code that writes the fields directly has to set mbDirty itself.
void HermiteCurvePathSegment::SetStart(const Vector3& point)
{
    mStart = point;
    mbDirty = true;
}

void HermiteCurvePathSegment::SetEnd(const Vector3& point)
{
    mEnd = point;
    mbDirty = true;
}

void HermiteCurvePathSegment::SetStartDirection(const Vector3& direction)
{
    mStartDir = direction;
    mbDirty = true;
}

void HermiteCurvePathSegment::SetEndDirection(const Vector3& direction)
{
    mEndDir = direction;
    mbDirty = true;
}

// Horner form of the cubic, highest power first. It does not call Update, so callers must make
// sure that the coefficients are current.
Vector3 HermiteCurvePathSegment::Evaluate(float s) const
{
    return ((mCurveCoeffs[0] * s + mCurveCoeffs[1]) * s + mCurveCoeffs[2]) * s + mCurveCoeffs[3];
}

void HermiteCurvePathSegment::Update()
{
    if (!mbDirty)
        return;
    mbDirty = false;
    const Vector3& p0 = mStart;
    const Vector3& p1 = mEnd;
    const Vector3& t0 = mStartDir;
    const Vector3& t1 = mEndDir;
    // Hermite form turned into powers of s. At s = 0 only the last coefficient remains, giving p0;
    // at s = 1 the four add up to p1. The slopes there are t0 and t1, so the length of a direction
    // shapes the curve as well as its heading.
    mCurveCoeffs[0] = p0 * 2.0f - p1 * 2.0f + t0 + t1;
    mCurveCoeffs[1] = p0 * -3.0f + p1 * 3.0f - t0 * 2.0f - t1;
    mCurveCoeffs[2] = t0;
    mCurveCoeffs[3] = p0;
    mDistanceToParam.mSamples.Clear();
    // The recursion appends only the far end of each span, so the knot for distance 0 has to be
    // placed first.
    KeyframedSample<float>* pFirst = mDistanceToParam.mSamples.AddDefault();
    if (pFirst)
    {
        pFirst->mTime = 0.0f;
        pFirst->mValue = 0.0f;
        pFirst->mTangentMode = eTangentKnot;
    }
    mLength = AddArcLengthSamples(0.0f, 1.0f, 0, 0.0f);
    // The samples come out in ascending time; finalising fills the reciprocal spans.
    mDistanceToParam.FinaliseSamples();
}

// A curve whose points are rounded to a coarse float grid (far from the origin, or degenerate)
// strays from every chord by a constant share at every depth and would split down to 2^25
// samples: half a gigabyte for one segment of a damaged path. Smooth curves need a few hundred.
constexpr int32_t kMaxArcLengthSamples = 2048;

// Spans split unconditionally down to depth 5, giving at least 32 chords, so that a symmetric bend
// whose middle happens to lie on the chord is not mistaken for a straight line. The base is the
// distance already covered before s0.
float HermiteCurvePathSegment::AddArcLengthSamples(float s0, float s1, int32_t depth, float base)
{
    const Vector3 a = Evaluate(Clamp01(s0));
    const Vector3 b = Evaluate(Clamp01(s1));
    const float chord = (b - a).Length();
    const float sm = (s0 + s1) * 0.5f;
    bool split = depth < 5;
    // The limits stop further splitting, not appending: spans still waiting in the recursion add
    // their samples, so the table always runs on to s = 1 and may end somewhat above the cap.
    if (!split && depth < 25 && mDistanceToParam.mSamples.GetSize() < kMaxArcLengthSamples)
    {
        const Vector3 m = Evaluate(Clamp01(sm));
        const float deviation = (m - (a + b) * 0.5f).Length();
        // The stray is judged relative to the chord: 0.02 on a chord of 2 is 0.01 and splits,
        // 0.005 on the same chord is 0.0025 and does not. A zero chord with zero deviation gives
        // NaN, which ends the split.
        split = deviation / chord > 0.005f;
    }
    if (!split)
    {
        KeyframedSample<float>* pSample = mDistanceToParam.mSamples.AddDefault();
        if (pSample)
        {
            pSample->mTime = base + chord;
            pSample->mValue = s1;
            pSample->mTangentMode = eTangentKnot;
        }
        return chord;
    }
    // The left half must come first: its length is the base of the right half, and this order
    // keeps the sample times ascending for the search in ParamAtDistance.
    const float left = AddArcLengthSamples(s0, sm, depth + 1, base);
    const float right = AddArcLengthSamples(sm, s1, depth + 1, base + left);
    return left + right;
}

float HermiteCurvePathSegment::ParamAtDistance(float distance) const
{
    const DCArray<KeyframedSample<float>>& samples = mDistanceToParam.mSamples;
    const int32_t n = samples.mSize;
    if (n == 0)
        return 0.0f;
    // Distances at or before the first knot, and NaN, give the start parameter.
    if (!(distance > samples[0].mTime))
        return samples[0].mValue;
    if (distance >= samples[n - 1].mTime)
        return samples[n - 1].mValue;
    // The last sample at or before the distance.
    int32_t lo = 0;
    int32_t hi = n - 1;
    // Throughout the loop samples[lo] is at or before the distance and samples[hi] after it; the
    // two range checks above establish this.
    while (hi - lo > 1)
    {
        const int32_t mid = (lo + hi) / 2;
        if (samples[mid].mTime <= distance)
            lo = mid;
        else
            hi = mid;
    }
    const KeyframedSample<float>& a = samples[lo];
    const KeyframedSample<float>& b = samples[hi];
    const float span = b.mTime - a.mTime;
    if (!(span > 0.0f))
        return b.mValue;
    // Between knots at distances 2 and 4 with parameters 0.25 and 0.5, a distance of 3 gives
    // 0.375.
    return a.mValue + (b.mValue - a.mValue) * ((distance - a.mTime) / span);
}

Vector3 HermiteCurvePathSegment::GetPointAtDistance(float distance)
{
    Update();
    return Evaluate(Clamp01(ParamAtDistance(distance)));
}

Vector3 HermiteCurvePathSegment::FindClosestPoint(const Vector3& query, float& outDistance, float& outAlong,
                                                  const Vector3& offset)
{
    Update();
    outDistance = 1000000.0f;
    Vector3 result;
    const DCArray<KeyframedSample<float>>& samples = mDistanceToParam.mSamples;
    for (int32_t i = 0; i + 1 < samples.mSize; ++i)
    {
        const Vector3 a = Evaluate(Clamp01(samples[i].mValue));
        const Vector3 b = Evaluate(Clamp01(samples[i + 1].mValue));
        // Each chord has its own heading, so the offset is turned afresh and the query shifts from
        // chord to chord.
        const Vector3 q = OffsetQuery(query, offset, UnitOrSame(b - a));
        Vector3 p;
        ClosestPointOnSegment(p, a, b, q);
        const float d = (p - q).Length();
        if (d < outDistance)
        {
            outDistance = d;
            result = p;
            // The sample's time is the distance at the chord's start, so adding the stretch within
            // the chord gives the distance along the whole curve.
            outAlong = (p - a).Length() + samples[i].mTime;
        }
    }
    return result;
}

bool HermiteCurvePathSegment::IntersectRay(const Vector3& origin, const Vector3& direction, float& outDistance,
                                           Vector3& outPoint)
{
    if ((mStartDir - mEndDir).LengthSquared() < 1e-12f)
        return StraightRayTest(mStart, mEnd, origin, direction, outDistance, outPoint);
    // The curve is taken as lying in the plane of its ends and its middle.
    const Vector3 middle = GetPointAtDistance(GetLength() * 0.5f);
    const Vector3 normal = UnitOrSame(Cross(mEnd - mStart, middle - mStart));
    const float k = -Dot(normal, mStart);
    const float den = Dot(normal, direction);
    // A ray parallel to the plane has no single crossing point, and the division below would fail.
    if (den == 0.0f)
        return false;
    // The sign is reversed from the usual ray parameter, hence the subtraction below. For the
    // plane z = 0, an origin at z = 5 and direction (0, 0, -1), t is -5 and the hit lies at z = 0.
    const float t = (Dot(normal, origin) + k) / den;
    const Vector3 hit = origin - direction * t;
    float distance = 0.0f;
    float along = 0.0f;
    const Vector3 p = FindClosestPoint(hit, distance, along, Vector3());
    if (!(distance < kRayHitDistance))
        return false;
    outDistance = distance;
    outPoint = p;
    return true;
}

MetaClassDescription* HermiteCurvePathSegment::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<HermiteCurvePathSegment>();
}

int32_t HermiteCurvePathSegment::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc,
                                                         MetaMemberDescription* pMember, void* pUserData)
{
    // A segment read stays dirty and rebuilds on first use.
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (pStream && pStream->IsRead())
        static_cast<HermiteCurvePathSegment*>(pObj)->mbDirty = true;
    return result == eMetaOp_Fail || result == eMetaOp_OutOfMemory ? result : eMetaOp_Succeed;
}

// ---- Creation ----

PathBase* CreatePathSegment(int32_t kind)
{
    if (kind == 2)
        return new HermiteCurvePathSegment();
    return new PathSegment();
}

// The result belongs to the caller and has to be linked into a path by it.
PathBase* ClonePathSegment(const PathBase* pSegment)
{
    if (!pSegment)
        return nullptr;
    if (pSegment->GetMetaClassDescription() == ::GetMetaClassDescription<HermiteCurvePathSegment>())
        return new HermiteCurvePathSegment(*static_cast<const HermiteCurvePathSegment*>(pSegment));
    if (const auto* pStraight = dynamic_cast<const PathSegment*>(pSegment))
        return new PathSegment(*pStraight);
    return nullptr;
}

// ---- Descriptions ----

META_DESCRIBE(PathBase)
{
    b.Name("PathBase");
}

// The length and the walk box triangle are not described, so neither is serialised: the length is
// recomputed after a read, and a newly created segment keeps its triangle at -1.
META_DESCRIBE(PathSegment)
{
    b.Name("PathSegment");
    b.Base<PathBase>();
    b.Member("mStart", &PathSegment::mStart);
    b.Member("mEnd", &PathSegment::mEnd);
    b.Member("mStartNodeId", &PathSegment::mStartNodeId);
    b.Member("mEndNodeId", &PathSegment::mEndNodeId);
    b.Operation(eMetaOpSerialize, &PathSegment::MetaOperation_Serialize);
}

// Coefficients, length and table are left out because they all follow from the ends and
// directions.
META_DESCRIBE(HermiteCurvePathSegment)
{
    b.Name("HermiteCurvePathSegment");
    b.Base<PathBase>();
    b.Member("mStart", &HermiteCurvePathSegment::mStart);
    b.Member("mEnd", &HermiteCurvePathSegment::mEnd);
    b.Member("mStartDir", &HermiteCurvePathSegment::mStartDir);
    b.Member("mEndDir", &HermiteCurvePathSegment::mEndDir);
    b.Member("mStartNodeId", &HermiteCurvePathSegment::mStartNodeId);
    b.Member("mEndNodeId", &HermiteCurvePathSegment::mEndNodeId);
    b.Operation(eMetaOpSerialize, &HermiteCurvePathSegment::MetaOperation_Serialize);
}
