// Evaluating 200 lit objects against one light group of 32 point lights, against a baseline
// that only scores the 32 lights per object and sorts the scores with std::sort. Reports
// "ratio" (our time / the baseline's time in the same run, in this thread's processor time; goal
// at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "BenchClock.h"
#include "render/device/RenderDevice.h"
#include "render/frame/LightGroupEvaluation.h"
#include "render/frame/LightInstance.h"
#include "scene/Agent.h"
#include "scene/LightGroupInstance.h"
#include "scene/SceneLights.h"

namespace
{
// Places 32 lights and 200 objects with a seeded generator, then in each iteration times two
// passes over them: the light group evaluation of each object, and a loop that scores each light
// for the object and sorts the scores. Both passes read the same lights, bounding spheres and
// transforms, so the ratio of their summed times compares equal scenes. The benchmark owns the
// lights and hands the group raw pointers.
float Next(uint32_t& state)
{
    // The state must start nonzero, since zero would map to itself for ever. A state of 1 becomes
    // 8193, stays 8193 after the right shift, and ends as 270369.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // States near the top of the range round up to 2^32 as a float, so the result can be exactly
    // 1.
    return float(state) / 4294967296.0f;
}

void BM_Evaluate200Objects32Lights(benchmark::State& state)
{
    RenderDevice::GetRenderPrefs().mbLegacyLightLimits = false;
    uint32_t seed = 2463534242u;
    LightGroup group(nullptr);
    std::vector<std::unique_ptr<LightInstance>> lights;
    for (int i = 0; i < 32; ++i)
    {
        auto light = std::make_unique<LightInstance>(Ptr<Agent>());
        light->mCachedPosition = Vector3(Next(seed) * 20.0f - 10.0f, Next(seed) * 4.0f, Next(seed) * 20.0f - 10.0f);
        light->mbNodeChanged = false;
        light->mMaxDistance = 6.0f + Next(seed) * 6.0f;
        light->mIntensity = 0.5f + Next(seed);
        light->OnChanged(1);
        group.AddLight(light.get());
        lights.push_back(std::move(light));
    }
    std::vector<LightGroupInstance> objects(200);
    std::vector<Transform> places;
    for (LightGroupInstance& object : objects)
    {
        object.SetLightGroup(&group);
        object.mBoundingSphere = Sphere(Vector3(0, 0, 0), 0.5f + Next(seed));
        places.emplace_back(Quaternion(), Vector3(Next(seed) * 20.0f - 10.0f, 0.0f, Next(seed) * 20.0f - 10.0f));
    }
    double ours = 0.0;
    double baseline = 0.0;
    float sink = 0.0f;
    // Allocated once and overwritten for each object, so the timed baseline holds no allocation.
    std::vector<float> scores(32);
    for (auto _ : state)
    {
        const double start = ThreadSeconds();
        for (size_t i = 0; i < objects.size(); ++i)
            LightGroupEvaluation::Evaluate(objects[i], &group, places[i], 1.0f);
        const double middle = ThreadSeconds();
        for (size_t i = 0; i < objects.size(); ++i)
        {
            const Vector3 centre = places[i].mTrans;
            const float radius = objects[i].mBoundingSphere.mRadius;
            for (size_t l = 0; l < lights.size(); ++l)
            {
                const LightInstance& light = *lights[l];
                float nearShare, farShare;
                LightGroupEvaluation::PointFalloff(light, (light.mCachedPosition - centre).Length(), radius, nearShare,
                                                   farShare);
                // With both shares at 1 and luminance times intensity at 0.5, the score is (1 + 1)
                // * 0.5 * 1.5 = 1.5.
                scores[l] = (nearShare * nearShare + farShare * farShare) * 0.5f *
                            (1.0f + LightGroupEvaluation::Luminance(light.mColor) * light.mIntensity);
            }
            std::sort(scores.begin(), scores.end(), [](float a, float b) { return a > b; });
            // Using the top score keeps the scoring and the sort from being optimised away.
            sink += scores[0];
        }
        const double end = ThreadSeconds();
        ours += middle - start;
        baseline += end - middle;
    }
    benchmark::DoNotOptimize(sink);
    // Detach the objects while the group and its lights still exist.
    for (LightGroupInstance& object : objects)
        object.Unbind();
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}
BENCHMARK(BM_Evaluate200Objects32Lights)->Unit(benchmark::kMicrosecond);
} // namespace
