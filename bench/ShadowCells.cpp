// Shadow caster cells: the grid jobs of a frame of the scale bench's scene (the sample camera and
// sun over its floor, 200 standing casters of a hero's size spread over the floor, their boxes
// a little different every frame, as walking or breathing makes them) against the reference that
// clips each covered cell on its own, in the same run. Both give the same cells (the cell test
// holds them to it). Reported: the ratio jobs / reference (the goal is at most 0.2) and the
// processor time per caster of each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "BenchClock.h"
#include "core/LinearHeap.h"
#include "render/frame/ShadowGrid.h"
#include "scene/Camera.h"

namespace
{
constexpr int32_t kCasters = 200;

struct CellScene
{
    LinearHeap mHeap;
    Camera mCamera;
    ShadowGrid* mpGrid = nullptr;
    ShadowReceiverGrid mReceivers;
    std::vector<ShadowCasterJob> mJobs;

    // The frame's grid and receivers, made anew in the heap the results take their cells from.
    bool MakeGrid()
    {
        mHeap.Reset();
        mpGrid = mHeap.New<ShadowGrid>(&mHeap, ShadowGrid::kColumns, ShadowGrid::kRows, mCamera);
        if (!mpGrid || !mReceivers.Init(*mpGrid))
            return false;
        mReceivers.AddSphere(Vector3(0.0f, -0.05f, 0.0f), 6.93f);
        mReceivers.AddSphere(Vector3(0.0f, 1.0f, 0.0f), 0.87f);
        mReceivers.Finish();
        return true;
    }

    bool Make()
    {
        mCamera.SetAspectRatio(16.0f / 9.0f);
        mCamera.SetHFOV(72.68f); // degrees: a vertical field of view of 45
        mCamera.SetNearClip(0.01f);
        mCamera.SetFarClip(200.0f);
        mCamera.SetPositionAndTarget(Vector3(0.0f, 1.5f, -6.0f), Vector3(1.477f, 1.5f, 0.0f));
        for (int32_t i = 0; i < kCasters; ++i)
        {
            const float x = float(i % 25) * 0.4f - 5.0f, z = float(i / 25) * 0.4f - 4.0f;
            ShadowCasterJob job;
            job.mCentre = Vector3(x, 0.96f, z);
            for (int32_t c = 0; c < 8; ++c)
            {
                // The mesh's corner order: x, y, z from min to max as 000, 001, 011, 010, 100, 101, 111, 110.
                const bool hx = c >= 4, hy = c == 2 || c == 3 || c == 6 || c == 7, hz = c == 1 || c == 2 || c == 5 || c == 6;
                job.mCorners[c] = job.mCentre + Vector3(hx ? 0.65f : -0.65f, hy ? 0.99f : -0.99f, hz ? 0.5f : -0.5f);
            }
            mJobs.push_back(job);
        }
        return MakeGrid();
    }

    // One frame's jobs, each caster stirred a little; the processor seconds they took.
    double Frame(int32_t frame, bool reference)
    {
        const Vector3 sun(0.256f, -0.891f, 0.374f);
        if (!MakeGrid())
            return 0.0;
        const double start = ThreadSeconds();
        for (ShadowCasterJob& job : mJobs)
        {
            const float stir = 1e-4f * float(frame % 7);
            ShadowCasterJob moved = job;
            for (Vector3& c : moved.mCorners)
                c.x += stir;
            ShadowGridResult result;
            if (!result.Init(mReceivers, sun))
                return 0.0;
            if (reference)
                ShadowGridJobs::RunCasterShadowJobReference(result, moved);
            else
                ShadowGridJobs::RunCasterShadowJob(result, moved);
            benchmark::DoNotOptimize(result.mpCells[0]);
        }
        return ThreadSeconds() - start;
    }
};

void BM_ShadowCasterCells(benchmark::State& state)
{
    CellScene scene;
    if (!scene.Make())
    {
        state.SkipWithError("the grid was not made");
        return;
    }
    double jobs = 0.0, reference = 0.0;
    int32_t frame = 0;
    for (auto _ : state)
    {
        jobs += scene.Frame(frame, false);
        reference += scene.Frame(frame, true);
        ++frame;
    }
    const double casters = double(kCasters) * double(state.iterations());
    state.counters["jobs_us_per_caster"] = 1e6 * jobs / casters;
    state.counters["reference_us_per_caster"] = 1e6 * reference / casters;
    state.counters["ratio"] = reference > 0.0 ? jobs / reference : 0.0;
}
BENCHMARK(BM_ShadowCasterCells)->Iterations(40)->Unit(benchmark::kMillisecond);
} // namespace
