// The walk-box path search over a 64 x 64-cell floor (8,192 triangles) with blocked cells, 100
// random pairs of points, against a plain A* over the same triangle graph (centroid to
// centroid costs, a binary heap) in the same run. Reports "ratio" (the search's time / the
// plain A*'s, both in this thread's processor time); the goal is at most 3.
#include <benchmark/benchmark.h>

#include <cmath>
#include <queue>
#include <utility>
#include <vector>

#include "BenchClock.h"
#include "animation/WalkPath.h"
#include "navigation/NavigationEngineSteps.h"
#include "scene/WalkBoxes.h"

namespace
{
constexpr int kCells = 64;

// Advances the caller's x in place and returns it. Fixed seeds make every run draw the same
// numbers. The seed must not be zero, because shifts and XORs of zero give zero forever.
uint32_t Next(uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Cell (c, r) is triangles 2 (r kCells + c) and + 1; about one cell in six is blocked.
WalkBoxes& Floor()
{
    // Built on the first call and kept for the life of the process, so later calls search the same
    // floor with the same cells blocked.
    static WalkBoxes* pBoxes = [] {
        InstallNavigation();
        auto* p = new WalkBoxes();
        for (int r = 0; r <= kCells; ++r)
            for (int c = 0; c <= kCells; ++c)
            {
                WalkBoxes::Vert v;
                v.mPos = Vector3(float(c), 0.0f, float(r));
                p->mVerts.Add(v);
            }
        // Corners lie row by row, 65 to a row because 64 cells have 65 corners: vert(2, 1) is 1 *
        // 65 + 2 = 67.
        auto vert = [](int c, int r) { return r * (kCells + 1) + c; };
        for (int r = 0; r < kCells; ++r)
            for (int c = 0; c < kCells; ++c)
            {
                WalkBoxes::Tri a;
                a.mVerts[0] = vert(c, r);
                a.mVerts[1] = vert(c + 1, r);
                a.mVerts[2] = vert(c, r + 1);
                p->mTris.Add(a);
                // This half shares the diagonal from (c + 1, r) to (c, r + 1) with the first, so
                // the two triangles fill the cell without overlap.
                WalkBoxes::Tri b;
                b.mVerts[0] = vert(c + 1, r + 1);
                b.mVerts[1] = vert(c, r + 1);
                b.mVerts[2] = vert(c + 1, r);
                p->mTris.Add(b);
            }
        // Comes after the last triangle: the loops above fill in only positions and corner
        // indices, while PlainAStar walks from triangle to triangle by mEdgeInfo.
        p->Rebuild();
        uint32_t x = 2463534242u;
        // Both halves of a cell are disabled together, so no path can cut through half a blocked
        // cell. Cell 65 (c = 1, r = 1) is triangles 130 and 131.
        for (int cell = 0; cell < kCells * kCells; ++cell)
            if (Next(x) % 6 == 0)
            {
                p->SetTriDisabled(2 * cell, true);
                p->SetTriDisabled(2 * cell + 1, true);
            }
        return p;
    }();
    return *pBoxes;
}

Vector3 Centroid(const WalkBoxes& boxes, int tri)
{
    const WalkBoxes::Tri& t = boxes.mTris[tri];
    return (boxes.mVerts[t.mVerts[0]].mPos + boxes.mVerts[t.mVerts[1]].mPos + boxes.mVerts[t.mVerts[2]].mPos) / 3.0f;
}

bool Walkable(const WalkBoxes& boxes, int tri)
{
    // The range test stands first, so an edge destination outside the array is turned down before
    // it is used as an index.
    return tri >= 0 && tri < boxes.mTris.GetSize() &&
           (boxes.mTris[tri].mFlags.mFlags & WalkBoxes::eTriFlag_NotWalkable) == 0;
}

std::vector<std::pair<Vector3, Vector3>> Pairs(const WalkBoxes& boxes)
{
    std::vector<std::pair<Vector3, Vector3>> pairs;
    uint32_t x = 88675123u;
    auto pick = [&] {
        // Draws again until a walkable triangle comes up, so the floor must have at least one.
        // Returning the centroid puts the point well inside its triangle, not on a shared edge.
        for (;;)
        {
            const int tri = int(Next(x) % uint32_t(boxes.mTris.GetSize()));
            if (Walkable(boxes, tri))
                return Centroid(boxes, tri);
        }
    };
    while (pairs.size() < 100)
        pairs.emplace_back(pick(), pick());
    return pairs;
}

// Plain A* from triangle to triangle: centroid distances, straight-line estimate, binary heap.
float PlainAStar(const WalkBoxes& boxes, int start, int goal, std::vector<float>& cost, std::vector<char>& closed)
{
    // The caller's two vectors are refilled for each search but keep their storage, so the
    // baseline does not pay for allocating them every time. Returns the path's cost, 0 when start
    // and goal are the same triangle, or -1 when the goal cannot be reached.
    const int n = boxes.mTris.GetSize();
    cost.assign(size_t(n), 1e30f);
    closed.assign(size_t(n), 0);
    const Vector3 target = Centroid(boxes, goal);
    using Entry = std::pair<float, int>;
    // std::greater puts the smallest estimated total on top; the default order would give the
    // largest.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    cost[size_t(start)] = 0.0f;
    open.emplace((Centroid(boxes, start) - target).Length(), start);
    while (!open.empty())
    {
        const int t = open.top().second;
        open.pop();
        // A cheaper way to a triangle pushes a second entry and leaves the old one in the heap.
        // The cheaper one is popped first, and the stale one is dropped here.
        if (closed[size_t(t)])
            continue;
        // Tested on popping, not on pushing: the straight-line estimate never exceeds the real
        // remaining cost, so the first time the goal is popped its cost is final.
        if (t == goal)
            return cost[size_t(t)];
        closed[size_t(t)] = 1;
        const Vector3 here = Centroid(boxes, t);
        for (int k = 0; k < 3; ++k)
        {
            const WalkBoxes::Edge& e = boxes.mTris[t].mEdgeInfo[k];
            const int next = e.mEdgeDest;
            if (!(e.mRuntimeFlags & WalkBoxes::eEdgeFlag_Connected) || !Walkable(boxes, next) || closed[size_t(next)])
                continue;
            const Vector3 there = Centroid(boxes, next);
            const float g = cost[size_t(t)] + (there - here).Length();
            if (g < cost[size_t(next)])
            {
                cost[size_t(next)] = g;
                open.emplace(g + (there - target).Length(), next);
            }
        }
    }
    return -1.0f;
}

void BM_FindPathAgainstPlainAStar(benchmark::State& state)
{
    WalkBoxes& boxes = Floor();
    const auto pairs = Pairs(boxes);
    std::vector<std::pair<int, int>> tris;
    // The triangles are looked up before the clock starts, so the baseline is not charged for
    // finding them; FindPath is given only the points.
    for (const auto& p : pairs)
        tris.emplace_back(boxes.GetTriangleAtPos(p.first), boxes.GetTriangleAtPos(p.second));
    WalkPath path;
    std::vector<float> cost;
    std::vector<char> closed;
    double ours = 0.0;
    double baseline = 0.0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        const double start = ThreadSeconds();
        for (const auto& p : pairs)
        {
            boxes.FindPath(p.first, p.second, 0.0f, path, false);
            sink += path.GetLength();
        }
        // One reading ends the first side and starts the second, so no time between them is lost
        // or counted twice.
        const double middle = ThreadSeconds();
        for (const auto& t : tris)
            sink += PlainAStar(boxes, t.first, t.second, cost, closed);
        const double end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}
BENCHMARK(BM_FindPathAgainstPlainAStar)->Unit(benchmark::kMillisecond);
} // namespace
