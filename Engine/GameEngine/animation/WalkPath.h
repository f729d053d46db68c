#pragma once
// A named route for an agent: a chain of path segments from a first node to a last, with the
// direction of travel at both ends, the walk boxes it was found on and the walk-box triangles
// its straight segments cross. The walk-box search fills it from the goal backwards; node
// editing builds authored paths of straight and Hermite segments. Chores keep paths by name.
// The path owns its segments. Main thread only.
#include <cstdint>
#include <functional>
#include <vector>

#include "animation/PathSegment.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/Set.h"
#include "resources/Handle.h"
#include "scene/WalkBoxes.h"

class MetaStream;

class WalkPath
{
public:
    WalkPath();
    WalkPath(const WalkPath& other);
    WalkPath& operator=(const WalkPath& other);
    ~WalkPath();

    // Deletes every segment and empties the triangle set; points, name and handle stay.
    void Clear();

    // ---- filled by the path search ----
    void SetRequestedEnds(const Vector3& start, const Vector3& end);
    void SetEnds(const Vector3& start, const Vector3& end);
    // Puts a segment at the front (null is ignored) and records its walk-box triangle.
    void AddSegment(PathBase* pSegment);
    void AddSegmentUnrecorded(PathBase* pSegment);

    void SetWalkBoxes(const Handle<WalkBoxes>& boxes) { mhWalkBoxes = boxes; }
    const Handle<WalkBoxes>& GetWalkBoxes() const { return mhWalkBoxes; }
    Set<int, std::less<int>>::const_iterator GetWalkBoxTrisBegin() const { return mWalkBoxTris.begin(); }
    Set<int, std::less<int>>::const_iterator GetWalkBoxTrisEnd() const { return mWalkBoxTris.end(); }

    // ---- queries ----
    int32_t GetNumSegments() const { return mNumSegments; }
    bool IsEmpty() const { return mNumSegments == 0; }
    int32_t GetNumNodes() const { return mNumSegments > 0 ? mNumSegments + 1 : 0; }
    // Segment i in path order; i must be 0 .. n - 1.
    PathBase* GetSegment(int32_t i) const { return mSegmentIndex[size_t(mNumSegments - 1 - i)]; }
    PathBase* GetSegmentClamped(int32_t i) const { return GetSegment(i < mNumSegments - 1 ? i : mNumSegments - 1); }
    float GetLength() const;
    float GetLengthOfFirstSegments(int32_t count) const;
    float GetStraightDistance() const { return (mPathEnd - mPathStart).Length(); }
    // The point at a distance along the path; the segment reached (n past the end).
    Vector3 GetPositionAtDistance(float distance, int32_t* pSegment = nullptr) const;
    bool DoesPathReachDestination() const { return (mRequestedEnd - mPathEnd).Length() < 0.01f; }
    Vector3 GetNodePosition(int32_t index) const;
    Vector3 GetNodeDirection(int32_t index) const;

    // ---- node editing; kind: 2 Hermite, 1 straight, 0 as the segment split ----
    void InsertNode(int32_t index, const Vector3& point, const Vector3& direction, int32_t kind);
    void AppendNode(const Vector3& point, const Vector3& direction, int32_t kind);
    void RemoveNode(int32_t index);
    void SetNodePosition(int32_t index, const Vector3& point);
    void SetNodeDirection(int32_t index, const Vector3& direction);

    // Links a segment before another (at the end for null); the count grows by one.
    void InsertSegmentBefore(PathBase* pPosition, PathBase* pSegment);
    // The reverse index refilled from the list.
    void RebuildIndex();

    void SetName(const String& name) { mName = name; }

    // Operation 74: the name, the count, then each segment's type symbol and members. Only the
    // two segment kinds are read; anything else fails the read with the path consistent.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData);
    static int32_t WriteSegment(MetaStream& stream, PathBase* pSegment);
    // The segment read, or null (and the failure) when the stored kind is not a segment kind.
    static int32_t ReadSegment(MetaStream& stream, PathBase*& pSegment);

    int32_t mNumSegments = 0;
    PathBase* mpFirstSegment = nullptr;
    PathBase* mpLastSegment = nullptr;
    std::vector<PathBase*> mSegmentIndex; // reverse path order: [0] is the last segment
    Set<int, std::less<int>> mWalkBoxTris;
    Handle<WalkBoxes> mhWalkBoxes;
    Vector3 mRequestedStart;
    Vector3 mRequestedEnd;
    Vector3 mPathStart;
    Vector3 mPathEnd;
    Vector3 mPathStartDir;
    Vector3 mPathEndDir;
    String mName;

private:
    void LinkFront(PathBase* pSegment);
    void Unlink(PathBase* pSegment);
    void DeleteSegments();
    // Segment i by walking the list (used where the index may be stale).
    PathBase* WalkTo(int32_t index) const;
};

META_DESCRIBED(WalkPath);
