// The walk-box path search: best first over crossings of triangle edges (cost: the polyline
// through the crossings so far; estimate: the straight distance to the goal), then straightened
// from the goal backwards on level ground. An unreachable goal is replaced once by the nearest
// point of the reachable triangle whose crossing came closest to it.
#include <algorithm>
#include <deque>
#include <vector>

#include "animation/PathSegment.h"
#include "animation/WalkPath.h"
#include "core/Geometry.h"
#include "navigation/NavigationMath.h"
#include "navigation/WalkBoxInternal.h"

using namespace WalkBoxInternal;

namespace
{
struct SearchElement
{
    int32_t mTri = -1;
    int32_t mNextTri = -1;
    int32_t mEdge = -1;
    float mCost = 0.0f;
    float mEstimate = 0.0f;
    SearchElement* mpParent = nullptr;
    Vector3 mPos;
    size_t mOrder = 0;

    // Ordered by cost sum, equal sums in the order they were made: an entry that merely ties
    // with another must not be dropped, or a goal behind it is never found.
    struct Compare
    {
        bool operator()(const SearchElement* a, const SearchElement* b) const
        {
            const float sa = a->mCost + a->mEstimate;
            const float sb = b->mCost + b->mEstimate;
            if (sa != sb)
                return sa < sb;
            return a->mOrder < b->mOrder;
        }
    };
};

// The open entries as a binary heap, least first: entries never tie (their order differs), so
// it hands them out in the same order as a sorted set would, without a node per entry.
class OpenSet
{
public:
    bool empty() const { return mHeap.empty(); }
    void insert(SearchElement* e)
    {
        mHeap.push_back(e);
        std::push_heap(mHeap.begin(), mHeap.end(), Later);
    }
    SearchElement* PopFirst()
    {
        std::pop_heap(mHeap.begin(), mHeap.end(), Later);
        SearchElement* e = mHeap.back();
        mHeap.pop_back();
        return e;
    }

private:
    static bool Later(const SearchElement* a, const SearchElement* b) { return SearchElement::Compare()(b, a); }

    std::vector<SearchElement*> mHeap;
};

// Every entry of one search; all are released together when it returns.
using ReleaseList = std::deque<SearchElement>;

constexpr float kLevelSlope = 0.009999f;

bool IsWalkableTri(const WalkBoxes& boxes, int32_t tri)
{
    return ValidTri(boxes, tri) && (boxes.mTris[tri].mFlags.mFlags & WalkBoxes::eTriFlag_NotWalkable) == 0;
}

// A walk may end inside a disabled triangle (an agent sent to a spot that is closed to passing
// through), so the goal's own triangle is entered whatever its flags; any other must be walkable.
bool CanEnter(const WalkBoxes& boxes, int32_t tri, int32_t goalTri)
{
    return ValidTri(boxes, tri) && (tri == goalTri || IsWalkableTri(boxes, tri));
}

bool IsVisited(const WalkBoxes& boxes, int32_t tri)
{
    return (boxes.mTris[tri].mFlags.mFlags & WalkBoxes::eTriFlag_Visited) != 0;
}

bool EdgeConnected(const WalkBoxes::Tri& tri, int32_t k)
{
    return (tri.mEdgeInfo[k].mRuntimeFlags & WalkBoxes::eEdgeFlag_Connected) != 0;
}

// The point of the inset edge closest to the segment [from, to].
Vector3 Crossing(const WalkBoxes& boxes, int32_t tri, int32_t edge, float radius, const Vector3& from, const Vector3& to)
{
    Vector3 a;
    Vector3 b;
    boxes.GetInsetEdge(tri, edge, radius, a, b);
    Vector3 onEdge;
    ClosestPointsOnSegments(a, b, from, to, onEdge, nullptr);
    return onEdge;
}

Vector3 FlatUnit(const Vector3& v)
{
    Vector3 d(v.x, 0.0f, v.z);
    const float length = d.Length();
    return length >= 1e-6f ? d / length : d;
}

// 1: the line from p toward t passes between the ends of every edge crossed from x up to (not
// including) stop; 2: it misses one; 0: nothing was tested. Horizontal, against the whole line.
int32_t TestLineThroughEdges(const WalkBoxes& boxes, const Vector3& p, const Vector3& t, const SearchElement* x,
                             float radius, const SearchElement* stop)
{
    const Vector3 d = FlatUnit(t - p);
    int32_t result = 0;
    while (x != stop && x)
    {
        Vector3 a;
        Vector3 b;
        boxes.GetInsetEdge(x->mTri, x->mEdge, radius, a, b);
        const Vector3 u = FlatUnit(a - p);
        const Vector3 w = FlatUnit(b - p);
        const float su = d.x * u.z - d.z * u.x;
        const float sw = d.x * w.z - d.z * w.x;
        if ((su > 0.0f) == (sw > 0.0f))
            return 2;
        result = 1;
        x = x->mpParent;
    }
    return result;
}

// The start of the segment that ends at p, and the entry building continues from (null when
// the segment reaches s).
const SearchElement* FindSegmentStart(const WalkBoxes& boxes, const Vector3& p, const Vector3& s,
                                      const SearchElement* e, float radius, Vector3& outStart)
{
    const SearchElement* a = e->mpParent;
    if (!a)
    {
        outStart = s;
        return nullptr;
    }
    outStart = a->mPos;
    const float slope = GetSlope(p, s);
    if (std::fabs(slope) >= kLevelSlope)
        return a;
    int32_t result = 0;
    bool looped = false;
    while (a->mpParent)
    {
        looped = true;
        const SearchElement* q = a->mpParent;
        result = TestLineThroughEdges(boxes, p, q->mPos, e, radius, q);
        if (result != 1)
            break;
        a = q;
        outStart = a->mPos;
    }
    if (looped && result == 1 && !a->mpParent && TestLineThroughEdges(boxes, p, s, e, radius, nullptr) == 1)
    {
        outStart = s;
        return nullptr;
    }
    return a;
}

PathSegment* NewSegment(const Vector3& start, const Vector3& end, int32_t tri)
{
    auto* pSegment = new PathSegment();
    pSegment->SetStart(start);
    pSegment->SetEnd(end);
    pSegment->SetWalkBoxTri(tri);
    return pSegment;
}

void BuildPathSegments(const WalkBoxes& boxes, const SearchElement* e, const Vector3& s, const Vector3& g, float radius,
                       WalkPath& path)
{
    Vector3 p;
    const SearchElement* next = FindSegmentStart(boxes, g, s, e, radius, p);
    path.AddSegment(NewSegment(p, g, e->mNextTri));
    while (next)
    {
        Vector3 start;
        const SearchElement* after = FindSegmentStart(boxes, p, s, next, radius, start);
        if (!after)
            start = s;
        path.AddSegment(NewSegment(start, next->mPos, next->mTri));
        p = start;
        next = after;
    }
}
} // namespace

struct WalkBoxes::PathSearch
{
    // Every entry of the search, released together when it ends.
    ReleaseList mEntries;
    OpenSet mOpen;
};

bool WalkBoxes::FindPath(const Vector3& start, const Vector3& end, float radius, WalkPath& path, bool retry)
{
    path.Clear();
    for (Tri& tri : mTris)
        tri.mFlags.mFlags &= ~uint32_t(eTriFlag_Visited);
    path.SetRequestedEnds(start, end);

    Vector3 s = start;
    int32_t startTri = GetTriangleAtPos(s);
    if (startTri == -1)
    {
        GetPosOnWalkBoxes(start, radius, &s, false, -1.0f);
        startTri = GetTriangleAtPos(s);
    }
    Vector3 g = end;
    int32_t goalTri = GetTriangleAtPos(g);
    if (goalTri == -1)
    {
        GetPosOnWalkBoxes(end, radius, &g, false, -1.0f);
        goalTri = GetTriangleAtPos(g);
    }
    if (startTri == -1 || goalTri == -1)
        return false;
    path.SetEnds(s, g);

    if (startTri == goalTri)
    {
        path.AddSegment(NewSegment(s, g, startTri));
        return true;
    }

    PathSearch search;
    ReleaseList& entries = search.mEntries;
    OpenSet& open = search.mOpen;
    const Tri& first = mTris[startTri];
    for (int32_t k = 0; k < 3; ++k)
    {
        const int32_t dest = first.mEdgeInfo[k].mEdgeDest;
        if (!EdgeConnected(first, k) || !CanEnter(*this, dest, goalTri))
            continue;
        SearchElement& e = entries.emplace_back();
        e.mOrder = entries.size();
        e.mTri = startTri;
        e.mNextTri = startTri;
        e.mEdge = k;
        e.mPos = Crossing(*this, startTri, k, radius, s, g);
        e.mCost = (s - e.mPos).Length();
        e.mEstimate = (e.mPos - g).Length();
        open.insert(&e);
    }
    return SearchPath(s, g, startTri, goalTri, radius, path, retry, search);
}

bool WalkBoxes::SearchPath(const Vector3& s, const Vector3& g, int32_t startTri, int32_t goalTri, float radius,
                           WalkPath& path, bool retry, PathSearch& search)
{
    (void)startTri; // the first ring already leaves it
    ReleaseList& entries = search.mEntries;
    OpenSet& open = search.mOpen;
    float best = 9999999.0f;
    int32_t bestTri = -1;
    while (!open.empty())
    {
        SearchElement* p = open.PopFirst();
        mTris[p->mTri].mFlags.mFlags |= eTriFlag_Visited;
        if (p->mEstimate < best)
            best = p->mEstimate;
        if (p->mEstimate == best)
            bestTri = p->mNextTri;
        const int32_t d = mTris[p->mTri].mEdgeInfo[p->mEdge].mEdgeDest;
        if (d == goalTri)
        {
            BuildPathSegments(*this, p, s, g, 0.0f, path);
            return true;
        }
        if (!IsWalkableTri(*this, d))
            continue;
        const Tri& through = mTris[d];
        for (int32_t j = 0; j < 3; ++j)
        {
            const int32_t n = through.mEdgeInfo[j].mEdgeDest;
            if (!EdgeConnected(through, j) || !CanEnter(*this, n, goalTri) || IsVisited(*this, n))
                continue;
            SearchElement& e = entries.emplace_back();
            e.mOrder = entries.size();
            e.mTri = d;
            e.mNextTri = n;
            e.mEdge = j;
            e.mPos = Crossing(*this, d, j, radius, p->mPos, g);
            e.mCost = p->mCost + (p->mPos - e.mPos).Length();
            e.mEstimate = (e.mPos - g).Length();
            e.mpParent = p;
            open.insert(&e);
        }
    }

    if (bestTri >= 0 && !retry)
    {
        entries.clear();
        Vector3 substitute;
        if (TestPointOnTri(bestTri, g, radius, &substitute, false))
            return FindPath(s, substitute, radius, path, true);
    }
    return false;
}
