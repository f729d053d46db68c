/*
 * Builds, edits, measures and serialises a path kept as a doubly linked list of owned segments.
 * Beside the list stands a vector of the same pointers in reverse order, which gives access by
 * number, and copies of the positions and directions at both ends. The search adds segments at the
 * front, which keeps list and vector in step by itself. Node editing and reading link segments
 * anywhere, and must then call RebuildIndex and bring the end copies up to date. In a path of n
 * segments node i is the start of segment i, and node n is the end of the last one.
 */
#include "animation/WalkPath.h"

#include <cmath>

#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"

namespace
{
constexpr float kJointTolerance = 1e-6f;
// Compared with a squared length, so a direction shorter than 1e-4 counts as not given.
constexpr float kNoDirection = 1e-8f;
// Offset from start to end of the segment that stands for a path of one node, since a node cannot
// be stored without a segment.
const Vector3 kOneNodeStep(1e-6f, 1e-6f, 1e-6f);

// Vectors shorter than 1e-10 come back unchanged, which avoids a division by zero; the result is
// then not of unit length.
Vector3 Unit(const Vector3& v)
{
    const float lengthSquared = v.LengthSquared();
    return lengthSquared < 1e-20f ? v : v / std::sqrt(lengthSquared);
}

bool IsHermite(const PathBase* pSegment)
{
    return pSegment->GetMetaClassDescription() == GetMetaClassDescription<HermiteCurvePathSegment>();
}

// Every stored segment starts with its 8-byte type symbol: a count the bytes left cannot hold
// is refused before anything is made.
bool SegmentCountFits(MetaStream& stream, int32_t count)
{
    if (count < 0)
        return false;
    if (count == 0)
        return true;
    // Byte counts are used only for stream type 0. A JSON stream is judged by its remaining
    // entries, and other kinds are let through.
    if (stream.GetStreamType() != 0)
    {
        const auto* pJson = dynamic_cast<const MetaStream_JSON*>(&stream);
        return !pJson || count <= pJson->GetEntriesLeft();
    }
    const uint64_t size = stream.GetSize();
    const uint64_t pos = stream.GetPos();
    const uint64_t left = size > pos ? size - pos : 0;
    // Five segments need at least 40 bytes, so with 39 left the count is refused. The 64-bit
    // product cannot wrap for a 32-bit count.
    return uint64_t(count) * 8u <= left;
}
} // namespace

WalkPath::WalkPath()
{
    mSegmentIndex.reserve(64);
}

// Delegating to the default constructor first gives the assignment an empty list to clear.
WalkPath::WalkPath(const WalkPath& other) : WalkPath()
{
    *this = other;
}

WalkPath& WalkPath::operator=(const WalkPath& other)
{
    // Without this test, assigning a path to itself would delete the segments it is about to copy.
    if (this == &other)
        return *this;
    Clear();
    mName = other.mName;
    // The source's index runs last segment first: front insertion keeps the path order.
    for (PathBase* pSource : other.mSegmentIndex)
    {
        PathBase* pCopy = ClonePathSegment(pSource);
        if (!pCopy)
            continue;
        // For a path A, B, C the source index is C, B, A: C is linked first, then B and A go
        // before it, and pushing in the same order yields the same index. The source's index must
        // therefore be up to date.
        LinkFront(pCopy);
        mSegmentIndex.push_back(pCopy);
    }
    mWalkBoxTris = other.mWalkBoxTris;
    mhWalkBoxes = other.mhWalkBoxes;
    mRequestedStart = other.mRequestedStart;
    mRequestedEnd = other.mRequestedEnd;
    mPathStart = other.mPathStart;
    mPathEnd = other.mPathEnd;
    mPathStartDir = other.mPathStartDir;
    mPathEndDir = other.mPathEndDir;
    return *this;
}

WalkPath::~WalkPath()
{
    Clear();
}

// Leaves mSegmentIndex holding pointers to deleted segments, so the caller has to empty it, as
// Clear does.
void WalkPath::DeleteSegments()
{
    while (mpFirstSegment)
    {
        PathBase* pSegment = mpFirstSegment;
        Unlink(pSegment);
        delete pSegment;
    }
}

void WalkPath::Clear()
{
    DeleteSegments();
    mSegmentIndex.clear();
    mWalkBoxTris.clear();
}

// Links at the front and counts, but does not touch the index. The segment must not be null or
// already be in a list.
void WalkPath::LinkFront(PathBase* pSegment)
{
    pSegment->mPrev = nullptr;
    pSegment->mNext = mpFirstSegment;
    if (mpFirstSegment)
        mpFirstSegment->mPrev = pSegment;
    else
        mpLastSegment = pSegment;
    mpFirstSegment = pSegment;
    ++mNumSegments;
}

// Takes the segment out without deleting it; the caller then owns it. The index still holds the
// pointer until it is rebuilt.
void WalkPath::Unlink(PathBase* pSegment)
{
    if (pSegment->mPrev)
        pSegment->mPrev->mNext = pSegment->mNext;
    else
        mpFirstSegment = pSegment->mNext;
    if (pSegment->mNext)
        pSegment->mNext->mPrev = pSegment->mPrev;
    else
        mpLastSegment = pSegment->mPrev;
    pSegment->mPrev = nullptr;
    pSegment->mNext = nullptr;
    --mNumSegments;
}

// The path takes ownership. The index is left alone, and since GetSegment computes its slot from
// mNumSegments, RebuildIndex must run before the next access by number: after a fourth segment is
// added, segment 0 is looked for in slot 3 of an index that still has three entries.
void WalkPath::InsertSegmentBefore(PathBase* pPosition, PathBase* pSegment)
{
    if (!pSegment)
        return;
    if (!pPosition)
    {
        pSegment->mNext = nullptr;
        pSegment->mPrev = mpLastSegment;
        if (mpLastSegment)
            mpLastSegment->mNext = pSegment;
        else
            mpFirstSegment = pSegment;
        mpLastSegment = pSegment;
        ++mNumSegments;
        return;
    }
    // The first segment has no predecessor, and the general case below writes through
    // pPosition->mPrev.
    if (pPosition == mpFirstSegment)
    {
        LinkFront(pSegment);
        return;
    }
    pSegment->mPrev = pPosition->mPrev;
    pSegment->mNext = pPosition;
    pPosition->mPrev->mNext = pSegment;
    pPosition->mPrev = pSegment;
    ++mNumSegments;
}

void WalkPath::RebuildIndex()
{
    // Filled from the back of the list, so with three segments slot 0 holds segment 2 and slot 2
    // holds segment 0, as GetSegment expects.
    mSegmentIndex.clear();
    for (PathBase* p = mpLastSegment; p; p = p->mPrev)
        mSegmentIndex.push_back(p);
}

PathBase* WalkPath::WalkTo(int32_t index) const
{
    PathBase* p = mpFirstSegment;
    for (int32_t i = 0; p && i < index; ++i)
        p = p->mNext;
    return p;
}

// ---- Search results ----

void WalkPath::SetRequestedEnds(const Vector3& start, const Vector3& end)
{
    mRequestedStart = start;
    mRequestedEnd = end;
}

void WalkPath::SetEnds(const Vector3& start, const Vector3& end)
{
    mPathStart = start;
    mPathEnd = end;
}

// The search calls this from the last segment to the first. Only straight segments that carry a
// walk-box triangle add to the set; other kinds are linked without a record.
void WalkPath::AddSegment(PathBase* pSegment)
{
    if (!pSegment)
        return;
    AddSegmentUnrecorded(pSegment);
    if (auto* pStraight = dynamic_cast<PathSegment*>(pSegment); pStraight && pStraight->HasWalkBoxTri())
        mWalkBoxTris.insert(pStraight->GetWalkBoxTri());
}

void WalkPath::AddSegmentUnrecorded(PathBase* pSegment)
{
    if (!pSegment)
        return;
    LinkFront(pSegment);
    // A new first segment belongs at the end of the reverse index, so no rebuild is needed here.
    mSegmentIndex.push_back(pSegment);
}

// ---- Queries ----

float WalkPath::GetLength() const
{
    float length = 0.0f;
    for (PathBase* p = mpFirstSegment; p; p = p->mNext)
        length += p->GetLength();
    return length;
}

float WalkPath::GetLengthOfFirstSegments(int32_t count) const
{
    float length = 0.0f;
    int32_t i = 0;
    for (PathBase* p = mpFirstSegment; p && i < count; p = p->mNext, ++i)
        length += p->GetLength();
    return length;
}

// Walks the list, taking each passed segment's length off the distance. With lengths 2 and 3, a
// distance of 2.5 leaves 0.5 after the first segment and gives the point 0.5 into segment 1; a
// distance of 5 or more gives the path's end and the segment number 2. An empty path gives a
// default vector and number 0.
Vector3 WalkPath::GetPositionAtDistance(float distance, int32_t* pSegment) const
{
    int32_t counter = 0;
    for (PathBase* p = mpFirstSegment; p; p = p->mNext)
    {
        const float length = p->GetLength();
        // A distance within the tolerance of a joint belongs to the following segment. What is
        // left can then be slightly below zero, hence the clamp, which also sends negative
        // distances to the path's start.
        if (distance - length <= -kJointTolerance)
        {
            if (pSegment)
                *pSegment = counter;
            return p->GetPointAtDistance(distance > 0.0f ? distance : 0.0f);
        }
        distance -= length;
        ++counter;
    }
    if (pSegment)
        *pSegment = counter;
    return mpLastSegment ? mpLastSegment->GetEnd() : Vector3();
}

Vector3 WalkPath::GetNodePosition(int32_t index) const
{
    if (mNumSegments == 0)
        return Vector3();
    // The clamp acts on the upper side only, so the index must not be negative.
    PathBase* s = GetSegmentClamped(index);
    return index == mNumSegments ? s->GetEnd() : s->GetStart();
}

Vector3 WalkPath::GetNodeDirection(int32_t index) const
{
    if (mNumSegments == 0)
        return Vector3();
    PathBase* s = GetSegmentClamped(index);
    return index == mNumSegments ? s->GetEndDirection() : s->GetStartDirection();
}

// ---- Node editing ----

void WalkPath::InsertNode(int32_t index, const Vector3& point, const Vector3& direction, int32_t kind)
{
    const int32_t n = mNumSegments;
    if (index < 0)
        index = 0;
    // Index 0 puts the node before the path and n + 1 after it; 1 to n split segment index - 1.
    // Larger values count as n + 1. In a path of three segments, index 3 therefore splits the last
    // segment and index 4 extends the path.
    const int32_t m = index < n + 1 ? index : n + 1;
    const bool hasDirection = direction.LengthSquared() >= kNoDirection;

    if (n == 0)
    {
        const Vector3 d = hasDirection ? direction : Vector3(0.0f, 0.0f, 1.0f);
        PathBase* pNew = CreatePathSegment(kind);
        pNew->SetStart(point);
        pNew->SetStartDirection(d);
        pNew->SetEnd(point + kOneNodeStep);
        pNew->SetEndDirection(d);
        mPathStart = pNew->GetStart();
        mPathEnd = pNew->GetEnd();
        mPathStartDir = d;
        mPathEndDir = d;
        InsertSegmentBefore(nullptr, pNew);
        pNew->Update();
        RebuildIndex();
        return;
    }

    // One segment with its ends this close together stands for a single node. It is completed with
    // the new point instead of being joined by a second segment.
    if (n == 1 && (mPathEnd - mPathStart).Length() < 2e-6f)
    {
        // The one node becomes the start; the new one the end, whatever the index.
        PathBase* pSegment = mpFirstSegment;
        // The placeholder may be of the other kind than the one now asked for; then it is
        // replaced, taking over the stored start and direction.
        if (IsHermite(pSegment) != (kind == 2))
        {
            PathBase* pNew = CreatePathSegment(kind);
            pNew->SetStart(mPathStart);
            pNew->SetStartDirection(mPathStartDir);
            Unlink(pSegment);
            delete pSegment;
            InsertSegmentBefore(nullptr, pNew);
            pSegment = pNew;
        }
        const Vector3 d = hasDirection ? direction : point - mPathStart;
        pSegment->SetEnd(point);
        pSegment->SetEndDirection(d);
        mPathEnd = point;
        mPathEndDir = d;
        pSegment->Update();
        RebuildIndex();
        return;
    }

    PathBase* pNew = nullptr;
    PathBase* pBefore = nullptr;
    if (m == 0)
    {
        const Vector3 d = hasDirection ? direction : Unit(mPathStart - point);
        pNew = CreatePathSegment(kind);
        pNew->SetStart(point);
        pNew->SetStartDirection(d);
        // The old start is used here before it is overwritten two lines further on.
        pNew->SetEnd(mPathStart);
        pNew->SetEndDirection(mPathStartDir);
        mPathStart = point;
        mPathStartDir = d;
        pBefore = mpFirstSegment;
    }
    else if (m == n + 1)
    {
        const Vector3 d = hasDirection ? direction : Unit(point - mPathEnd);
        pNew = CreatePathSegment(kind);
        pNew->SetStart(mPathEnd);
        pNew->SetStartDirection(mPathEndDir);
        pNew->SetEnd(point);
        pNew->SetEndDirection(d);
        mPathEnd = point;
        mPathEndDir = d;
        pBefore = nullptr;
    }
    else
    {
        PathBase* s = WalkTo(m - 1);
        // Kind 0 means the kind of the segment being split, so a curve stays a curve on both
        // sides.
        if (kind == 0)
            kind = IsHermite(s) ? 2 : 1;
        const Vector3 d = hasDirection ? direction : Unit(s->GetEnd() - point);
        // Saved before the split segment is shortened, since the new segment takes over its former
        // end. For a segment from A to C split at B, the old one becomes A to B and the new one B
        // to C.
        const Vector3 oldEnd = s->GetEnd();
        const Vector3 oldEndDirection = s->GetEndDirection();
        pNew = CreatePathSegment(kind);
        pNew->SetStart(point);
        pNew->SetStartDirection(d);
        pNew->SetEnd(oldEnd);
        pNew->SetEndDirection(oldEndDirection);
        s->SetEnd(point);
        s->SetEndDirection(d);
        s->Update();
        // Null when the last segment was split, which makes the insertion below append.
        pBefore = s->mNext;
    }
    InsertSegmentBefore(pBefore, pNew);
    pNew->Update();
    RebuildIndex();
}

void WalkPath::AppendNode(const Vector3& point, const Vector3& direction, int32_t kind)
{
    InsertNode(mNumSegments + 1, point, direction, kind);
}

// One segment goes with each node. In a path with a single segment, removing either node empties
// the path.
void WalkPath::RemoveNode(int32_t index)
{
    const int32_t n = mNumSegments;
    if (index < 0 || index > n || n == 0)
        return;
    if (index == 0)
    {
        PathBase* pFirst = mpFirstSegment;
        mPathStart = pFirst->GetEnd();
        mPathStartDir = pFirst->GetEndDirection();
        Unlink(pFirst);
        delete pFirst;
    }
    else if (index == n)
    {
        PathBase* pLast = mpLastSegment;
        // With one segment there is no earlier end to fall back to, so the stored end stays as it
        // was.
        if (n > 1)
        {
            PathBase* pBefore = pLast->mPrev;
            mPathEnd = pBefore->GetEnd();
            mPathEndDir = pBefore->GetEndDirection();
        }
        Unlink(pLast);
        delete pLast;
    }
    else
    {
        PathBase* pGone = WalkTo(index);
        PathBase* pKeep = pGone->mPrev;
        // The segment before the node is stretched over the one after it: removing B from A, B, C
        // leaves one segment from A to C, with the former direction at C.
        pKeep->SetEnd(pGone->GetEnd());
        pKeep->SetEndDirection(pGone->GetEndDirection());
        pKeep->Update();
        Unlink(pGone);
        delete pGone;
    }
    RebuildIndex();
}

void WalkPath::SetNodePosition(int32_t index, const Vector3& point)
{
    const int32_t n = mNumSegments;
    if (n == 0 || index < 0 || index > n)
        return;
    // Node n has no segment that starts at it, so it is reached through the end of the last
    // segment.
    PathBase* s = WalkTo(index < n - 1 ? index : n - 1);
    if (index == n)
    {
        s->SetEnd(point);
        s->Update();
        // Read back after Update, so the path's copies match what the segment holds.
        mPathEnd = s->GetEnd();
        mPathEndDir = s->GetEndDirection();
        return;
    }
    s->SetStart(point);
    s->Update();
    if (index == 0)
    {
        mPathStart = s->GetStart();
        mPathStartDir = s->GetStartDirection();
    }
    else
    {
        // An inner node belongs to two segments; both have to move, or the path would break apart
        // at the joint.
        s->mPrev->SetEnd(point);
        s->mPrev->Update();
    }
}

void WalkPath::SetNodeDirection(int32_t index, const Vector3& direction)
{
    const int32_t n = mNumSegments;
    if (n == 0 || index < 0 || index > n)
        return;
    PathBase* s = WalkTo(index < n - 1 ? index : n - 1);
    if (index == n)
    {
        mPathEndDir = direction;
        s->SetEndDirection(direction);
        s->Update();
        return;
    }
    s->SetStartDirection(direction);
    s->Update();
    if (index >= 1)
    {
        // The segment before the node gets the same direction, so travel agrees on both sides of
        // the joint.
        s->mPrev->SetEndDirection(direction);
        s->mPrev->Update();
    }
    else
    {
        mPathStartDir = direction;
    }
}

// ---- Serialisation ----

int32_t WalkPath::WriteSegment(MetaStream& stream, PathBase* pSegment)
{
    MetaClassDescription* pDesc = pSegment->GetMetaClassDescription();
    Symbol type = pDesc->mHash;
    // The symbol goes first, because ReadSegment needs it to choose the class before it can read
    // any member.
    stream.SerializeSymbol(&type);
    return Meta::PerformSerialize(pSegment->GetMetaObjectPointer(), pDesc, nullptr, stream);
}

int32_t WalkPath::ReadSegment(MetaStream& stream, PathBase*& pSegment)
{
    pSegment = nullptr;
    Symbol type;
    stream.SerializeSymbol(&type);
    // Only the two segment kinds may be made from a stored name: any other described type
    // would be used as a segment it is not.
    PathBase* pMade = nullptr;
    if (type == GetMetaClassDescription<PathSegment>()->mHash)
        pMade = new PathSegment();
    else if (type == GetMetaClassDescription<HermiteCurvePathSegment>()->mHash)
        pMade = new HermiteCurvePathSegment();
    else
        return eMetaOp_Fail;
    // On success the caller owns the segment; after a failed read it is deleted here and the
    // caller is left with null.
    const int32_t result = Meta::PerformSerialize(pMade->GetMetaObjectPointer(), pMade->GetMetaClassDescription(), nullptr, stream);
    if (result != eMetaOp_Succeed)
    {
        delete pMade;
        return result;
    }
    pSegment = pMade;
    return eMetaOp_Succeed;
}

int32_t WalkPath::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                          void* pUserData)
{
    auto* pPath = static_cast<WalkPath*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pStream)
        return eMetaOp_Fail;
    MetaStream& stream = *pStream;
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    // On a write this is the number stored; on a read the stream replaces it.
    int32_t count = pPath->mNumSegments;
    stream.SerializeInt(&count);
    if (stream.IsWrite())
    {
        for (PathBase* p = pPath->mpFirstSegment; p; p = p->mNext)
        {
            result = WriteSegment(stream, p);
            if (result != eMetaOp_Succeed)
                return result;
        }
        return eMetaOp_Succeed;
    }
    if (!stream.IsRead())
        return eMetaOp_Succeed;
    if (!SegmentCountFits(stream, count))
        return eMetaOp_Fail;
    result = eMetaOp_Succeed;
    for (int32_t i = 0; i < count; ++i)
    {
        PathBase* pSegment = nullptr;
        result = ReadSegment(stream, pSegment);
        // Leaves the loop instead of returning, so that the segments already linked still get
        // their index and ends below.
        if (result != eMetaOp_Succeed)
            break;
        pPath->InsertSegmentBefore(nullptr, pSegment);
    }
    // What was read stays, with the index and the ends made to match it.
    pPath->RebuildIndex();
    // The ends are not stored; they are derived from the first and last segment.
    if (pPath->mpFirstSegment)
    {
        pPath->mPathStart = pPath->mpFirstSegment->GetStart();
        pPath->mPathEnd = pPath->mpLastSegment->GetEnd();
        pPath->mPathStartDir = pPath->mpFirstSegment->GetStartDirection();
        pPath->mPathEndDir = pPath->mpLastSegment->GetEndDirection();
    }
    return result;
}

// Only the name is a described member. The segments go through the custom operation, while the
// walk boxes, triangles and requested ends are not serialised.
META_DESCRIBE(WalkPath)
{
    b.Name("WalkPath");
    b.Member("mName", &WalkPath::mName);
    b.Operation(eMetaOpSerialize, &WalkPath::MetaOperation_Serialize);
}
