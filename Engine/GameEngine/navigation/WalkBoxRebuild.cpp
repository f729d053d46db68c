// The data a walk-box mesh derives from its corners: triangle normals, edge records with the
// neighbour across each edge, and per corner the direction and scale by which it moves when the
// floor is shrunk by an agent radius. Corners on the outer boundary that end a shared edge move
// to where the two boundary edges at their vertex, pushed inward, meet, so neighbouring shrunk
// triangles still close up along the boundary.
#include <cmath>
#include <unordered_map>
#include <vector>

#include "core/Geometry.h"
#include "meta/Map.h"
#include "navigation/WalkBoxInternal.h"
#include "scene/WalkBoxes.h"

using namespace WalkBoxInternal;

namespace
{
using CornerOffsets = Map<int, Map<int, int, std::less<int>>, std::less<int>>;
using CornerScales = Map<int, Map<int, float, std::less<int>>, std::less<int>>;

constexpr float kProbeRadius = 0.01f;

struct EdgeRef
{
    int32_t mTri = -1;
    int32_t mEdge = -1;
};

int32_t AddNormalVector(WalkBoxes& boxes, const Vector3& v)
{
    return boxes.AddNormal(v.x, v.y, v.z);
}

// The outer boundary edges (edges without a neighbour) at each vertex, in triangle and edge
// order, so each corner finds its two without scanning the whole mesh.
using BoundaryEdges = std::unordered_map<int32_t, std::vector<EdgeRef>>;

BoundaryEdges CollectBoundaryEdges(const WalkBoxes& boxes)
{
    BoundaryEdges edges;
    for (int32_t i = 0; i < boxes.mTris.GetSize(); ++i)
    {
        const WalkBoxes::Tri& tri = boxes.mTris[i];
        for (int e = 0; e < 3; ++e)
        {
            if (tri.mEdgeInfo[e].mRuntimeFlags & WalkBoxes::eEdgeFlag_Connected)
                continue;
            const int32_t a = tri.mVerts[e];
            const int32_t b = tri.mVerts[(e + 1) % 3];
            edges[a].push_back({i, e});
            if (b != a)
                edges[b].push_back({i, e});
        }
    }
    return edges;
}

// The two boundary edges at vertex v: the first one found, then the first edge of the last
// later triangle holding one (or a second edge of the first triangle when no later one does).
bool FindBoundaryEdges(const BoundaryEdges& all, int32_t v, EdgeRef& first, EdgeRef& second)
{
    first = EdgeRef();
    second = EdgeRef();
    const auto found = all.find(v);
    if (found == all.end())
        return false;
    int32_t lastTri = -1;
    for (const EdgeRef& edge : found->second)
    {
        if (first.mTri < 0)
            first = edge;
        else if (edge.mTri == first.mTri || edge.mTri != lastTri)
            second = edge;
        lastTri = edge.mTri;
    }
    return first.mTri >= 0 && second.mTri >= 0;
}

// A boundary edge inset by the probe radius with the bisector data: (far end, end at v).
bool InsetBoundaryEdge(const WalkBoxes& boxes, const EdgeRef& ref, int32_t v, Vector3& farEnd, Vector3& nearEnd)
{
    const WalkBoxes::Tri& tri = boxes.mTris[ref.mTri];
    Vector3 corners[3];
    if (!CornerPositions(boxes, tri, corners))
        return false;
    Vector3 ends[2];
    for (int j = 0; j < 2; ++j)
    {
        const int k = (ref.mEdge + j) % 3;
        ends[j] = corners[k] + NormalAt(boxes, tri.mVertOffsets[k]) * tri.mVertScales[k] * kProbeRadius;
    }
    const bool firstIsV = tri.mVerts[ref.mEdge] == v;
    nearEnd = firstIsV ? ends[0] : ends[1];
    farEnd = firstIsV ? ends[1] : ends[0];
    return true;
}

void RebuildWalkBoxes(WalkBoxes& boxes)
{
    boxes.mNormals.Clear();
    const int32_t count = boxes.mTris.GetSize();
    // Corners were checked when the mesh was read or built; a triangle that still names a
    // missing vertex gets no derived data rather than an out-of-range read.
    for (int32_t i = 0; i < count; ++i)
    {
        WalkBoxes::Tri& tri = boxes.mTris[i];
        Vector3 p[3];
        if (!CornerPositions(boxes, tri, p))
        {
            tri.mNormal = -1;
            tri.mFlags.mFlags |= WalkBoxes::eTriFlag_Degenerate;
            continue;
        }
        const Vector3 e1 = Unit(p[1] - p[0]);
        const Vector3 e2 = Unit(p[2] - p[0]);
        tri.mNormal = AddNormalVector(boxes, Unit(Cross(e1, e2)));
        if (Dot(e1, e2) < 0.99999f)
            tri.mFlags.mFlags &= ~uint32_t(WalkBoxes::eTriFlag_Degenerate);
        else
            tri.mFlags.mFlags |= WalkBoxes::eTriFlag_Degenerate;
        for (int k = 0; k < 3; ++k)
            tri.mEdgeInfo[k].mEdgeDir = AddNormalVector(boxes, Unit(p[(k + 1) % 3] - p[k]));
    }

    // Edges are matched by their two vertex indices in either direction. Every edge of every
    // triangle is listed under its vertex pair in index order, so the neighbour across an edge
    // is the last other triangle listed there, as a pairwise scan would leave it.
    std::unordered_map<uint64_t, std::vector<EdgeRef>> byVertices;
    auto pairKey = [](int32_t a, int32_t b) {
        const uint32_t lo = uint32_t(a < b ? a : b);
        const uint32_t hi = uint32_t(a < b ? b : a);
        return (uint64_t(hi) << 32) | lo;
    };
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
            byVertices[pairKey(boxes.mTris[i].mVerts[k], boxes.mTris[i].mVerts[(k + 1) % 3])].push_back({i, k});
    for (int32_t a = 0; a < count; ++a)
    {
        WalkBoxes::Tri& triA = boxes.mTris[a];
        for (int k = 0; k < 3; ++k)
        {
            WalkBoxes::Edge& edge = triA.mEdgeInfo[k];
            edge.mRuntimeFlags &= ~uint32_t(WalkBoxes::eEdgeFlag_Connected);
            edge.mEdgeDest = -1;
            const std::vector<EdgeRef>& shared = byVertices[pairKey(triA.mVerts[k], triA.mVerts[(k + 1) % 3])];
            for (auto it = shared.rbegin(); it != shared.rend(); ++it)
                if (it->mTri != a)
                {
                    edge.mRuntimeFlags |= WalkBoxes::eEdgeFlag_Connected;
                    edge.mEdgeDest = it->mTri;
                    edge.mEdgeDestEdge = it->mEdge;
                    break;
                }
        }
    }

    for (int32_t i = 0; i < count; ++i)
    {
        WalkBoxes::Tri& tri = boxes.mTris[i];
        Vector3 p[3];
        if (!CornerPositions(boxes, tri, p))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            tri.mEdgeInfo[k].mV1 = tri.mVerts[k];
            tri.mEdgeInfo[k].mV2 = tri.mVerts[(k + 1) % 3];
            const Vector3 a = Unit(p[(k + 1) % 3] - p[k]);
            const Vector3 b = Unit(p[(k + 2) % 3] - p[k]);
            float cosine = Dot(a, b);
            cosine = cosine > 1.0f ? 1.0f : (cosine < -1.0f ? -1.0f : cosine);
            const float angle = std::acos(cosine);
            tri.mVertOffsets[k] = AddNormalVector(boxes, Unit(a + b));
            tri.mVertScales[k] = 1.0f / std::sin(angle * 0.5f);
        }
    }

    CornerOffsets offsets;
    CornerScales scales;
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
        {
            offsets[i][k] = boxes.mTris[i].mVertOffsets[k];
            scales[i][k] = boxes.mTris[i].mVertScales[k];
        }

    const BoundaryEdges boundary = CollectBoundaryEdges(boxes);
    for (int32_t t = 0; t < count; ++t)
    {
        const WalkBoxes::Tri& tri = boxes.mTris[t];
        Vector3 p[3];
        if (!CornerPositions(boxes, tri, p))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            if (!(tri.mEdgeInfo[k].mRuntimeFlags & WalkBoxes::eEdgeFlag_Connected))
                continue;
            for (int end = 0; end < 2; ++end)
            {
                const int corner = (k + end) % 3;
                const int32_t v = tri.mVerts[corner];
                EdgeRef first, second;
                if (!FindBoundaryEdges(boundary, v, first, second))
                    continue;
                if (second.mTri == t && first.mTri != t)
                    std::swap(first, second);
                Vector3 far1, near1, far2, near2;
                if (!InsetBoundaryEdge(boxes, first, v, far1, near1) || !InsetBoundaryEdge(boxes, second, v, far2, near2))
                    continue;
                const Vector3 lineEnd1 = far1 + (near1 - far1) * 1000.0f;
                const Vector3 lineEnd2 = far2 + (near2 - far2) * 1000.0f;
                Vector3 meet;
                ClosestPointsOnSegments(far1, lineEnd1, far2, lineEnd2, meet, nullptr);
                const Vector3 o = meet - p[corner];
                const float lengthSquared = o.LengthSquared();
                const float length = lengthSquared - 1e-20f < 0.0f ? 1.0f : std::sqrt(lengthSquared);
                offsets[t][corner] = AddNormalVector(boxes, o / length);
                scales[t][corner] = length * 100.0f;
            }
        }
    }

    for (int32_t i = 0; i < count; ++i)
    {
        WalkBoxes::Tri& tri = boxes.mTris[i];
        for (int k = 0; k < 3; ++k)
        {
            tri.mVertOffsets[k] = offsets[i][k];
            tri.mVertScales[k] = scales[i][k];
        }
        tri.mMaxRadius = 100000.0f;
    }
    boxes.IndexTriangles();
}
} // namespace

namespace WalkBoxNavigation
{
void InstallRebuild()
{
    GetMetaClassDescription<Map<int, int, std::less<int>>>();
    GetMetaClassDescription<Map<int, float, std::less<int>>>();
    GetMetaClassDescription<CornerOffsets>();
    GetMetaClassDescription<CornerScales>();
    WalkBoxes::SetRebuildRoutine(&RebuildWalkBoxes);
}
} // namespace WalkBoxNavigation
