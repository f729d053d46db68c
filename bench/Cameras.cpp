// Culling 10,000 placed boxes against a camera's frustum with IsBoxVisible, against the bare
// work of placing the same boxes' eight corners (scale, rotate, translate) without any plane
// test. Reports "ratio" (our time / the baseline's time in the same run); the frustum itself is
// built once and stays cached across the loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "BenchRandom.h"
#include "scene/Camera.h"

namespace
{
// Scatters boxes in front of and around a camera and times two passes over them in every
// iteration: the visibility test, then a hand-written transform of all their corners. The boxes
// come from a fixed random sequence and are shared by both passes. Sums of the results are kept
// and handed to the benchmark library so that the compiler cannot drop either loop.
struct PlacedBox
{
    BoundingBox mBox;
    Transform mXform;
    Vector3 mScale;
};

std::vector<PlacedBox> MakeBoxes(int count)
{
    std::vector<PlacedBox> boxes;
    boxes.reserve(size_t(count));
    BenchRandom random;
    auto next = [&random] { return random.Unit(); };
    for (int i = 0; i < count; ++i)
    {
        PlacedBox placed;
        // Half the edge length, from 0.2 to 2.2, since the box spans -size to size.
        const float size = 0.2f + next() * 2.0f;
        placed.mBox = BoundingBox(Vector3(-size, -size, -size), Vector3(size, size, size));
        Quaternion rot;
        rot.SetEuler(next() * 6.28f, next() * 6.28f, next() * 6.28f);
        // Positions spread over 200 units in x and z and 40 in y, so part of the boxes lies
        // outside the view.
        placed.mXform = Transform(rot, Vector3(next() * 200.0f - 100.0f, next() * 40.0f - 20.0f, next() * 200.0f - 100.0f));
        placed.mScale = Vector3(1.0f, 0.5f + next(), 1.0f);
        boxes.push_back(placed);
    }
    return boxes;
}

void BM_IsBoxVisible10000(benchmark::State& state)
{
    const std::vector<PlacedBox> boxes = MakeBoxes(10000);
    Camera camera;
    camera.SetHFOV(60.0f);
    camera.SetAspectRatio(16.0f / 9.0f);
    camera.SetNearClip(0.1f);
    camera.SetFarClip(150.0f);
    camera.SetPositionAndTarget(Vector3(0, 2, -50), Vector3(0, 0, 0));
    (void)camera.GetFrustum();
    double ours = 0.0;
    double baseline = 0.0;
    int visible = 0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (const PlacedBox& placed : boxes)
            visible += camera.IsBoxVisible(placed.mBox, placed.mXform, placed.mScale) ? 1 : 0;
        // One reading ends our pass and starts the baseline's, leaving no gap between them.
        auto middle = std::chrono::steady_clock::now();
        for (const PlacedBox& placed : boxes)
            for (int c = 0; c < 8; ++c)
            {
                // The three bits of c choose minimum or maximum per axis: c = 5 (binary 101) takes
                // maximum x, minimum y and maximum z.
                const Vector3 corner((c & 1) ? placed.mBox.mMax.x : placed.mBox.mMin.x,
                                     (c & 2) ? placed.mBox.mMax.y : placed.mBox.mMin.y,
                                     (c & 4) ? placed.mBox.mMax.z : placed.mBox.mMin.z);
                const Vector3 scaled(corner.x * placed.mScale.x, corner.y * placed.mScale.y, corner.z * placed.mScale.z);
                // Rotation acts on the scaled corner before the translation is added; adding one
                // component to the sink is enough to keep the work alive.
                sink += (scaled * placed.mXform.mRot + placed.mXform.mTrans).z;
            }
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(end - middle).count();
    }
    benchmark::DoNotOptimize(visible);
    benchmark::DoNotOptimize(sink);
    // The framework's own time covers both passes together, so this counter is the figure to
    // compare.
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    // The count adds up over all iterations, hence the division: 6,000 after three passes means
    // 2,000 boxes visible.
    state.counters["visible"] = double(visible) / double(state.iterations());
}
BENCHMARK(BM_IsBoxVisible10000)->Unit(benchmark::kMicrosecond);
} // namespace
