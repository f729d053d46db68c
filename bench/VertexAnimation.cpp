// Vertex animation: four position animations of 10,000 vertices at two priorities mixed by the
// vertex-sample mixer, against a plain weighted-sum loop over float arrays doing the same
// arithmetic (average per priority, then the higher layer laid over the lower). Prints "ratio"
// (mixer / plain, thread processor time in the same run) and the largest difference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "animation/VertexAnimationMixer.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Feeds four constant position samples through the mixer and repeats the blend by hand on their
// raw floats, timing both and comparing the results. FixedSample acts as an animation source: it
// fills one sample at construction and returns it whatever the time. The benchmark pairs each
// source with an active controller that carries its priority and contribution, then runs the mixer
// and the plain loop in each iteration. Cleanup has to take the values out of the mixer before
// they are deleted.
constexpr int32_t kVerts = 10000;

double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

class FixedSample final : public AnimationValueInterfaceBase
{
public:
    explicit FixedSample(float seed)
    {
        R3VertexSampleDataBase* p = mSample.MakeUnique();
        // 12 bytes a vertex are three floats, which is why the loop fills kVerts * 3 values; they
        // run from seed to seed + 0.96.
        p->Allocate(kVerts, 12);
        for (int32_t i = 0; i < kVerts * 3; ++i)
            p->GetFloats()[i] = seed + float(i % 97) * 0.01f;
    }
    MetaClassDescription* GetValueMetaClassDescription() const override
    {
        return ::GetMetaClassDescription<R3PositionSample>();
    }
    void ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution) override
    {
        // The cast is unchecked: pOut has to be a ComputedValue of the type that
        // GetValueMetaClassDescription names, and pContribution has to point at a value.
        auto& r = *static_cast<ComputedValue<R3PositionSample>*>(pOut);
        r.mValue = mSample;
        r.mContribution = *pContribution;
    }
    R3PositionSample mSample;
};

void BM_MixFourPositionAnimations(benchmark::State& state)
{
    // The library may call this function several times; the static runs the registration only on
    // the first call.
    static bool sStarted = [] {
        HandleObjectInfoTable::Create();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        return true;
    }();
    (void)sStarted;
    AnimationMixer<R3PositionSample> mixer;
    std::vector<FixedSample*> values;
    std::vector<Ptr<PlaybackController>> controllers;
    const int32_t priorities[4] = {1, 1, 2, 2};
    const float contributions[4] = {0.4f, 0.6f, 0.3f, 0.2f};
    for (int32_t k = 0; k < 4; ++k)
    {
        values.push_back(new FixedSample(float(k)));
        Ptr<PlaybackController> c(new PlaybackController());
        c->SetLength(10.0f);
        c->SetPriority(priorities[k]);
        c->SetContribution(contributions[k]);
        c->SetActive(true);
        controllers.push_back(c);
        mixer.AddValue(c.Get(), values.back(), nullptr, kContributionOnes, 0);
        mixer.SortValues();
    }
    std::vector<float> plain(size_t(kVerts) * 3u), layer(size_t(kVerts) * 3u);
    ComputedValue<R3PositionSample> out;
    const float one = 1.0f;
    double tOurs = 0.0, tPlain = 0.0;
    for (auto _ : state)
    {
        const double a = CpuSeconds();
        mixer.ComputeValue(&out, nullptr, 0.0f, &one);
        benchmark::DoNotOptimize(out.mValue.Get());
        const double b = CpuSeconds();
        // The same arithmetic on plain arrays: each priority averaged, the higher laid over.
        const float* s[4];
        for (int32_t k = 0; k < 4; ++k)
            s[k] = values[size_t(k)]->mSample.Get()->GetFloats();
        const float lowSum = contributions[0] + contributions[1];
        const float highSum = contributions[2] + contributions[3];
        const float lowMax = std::max(contributions[0], contributions[1]);
        const float highMax = std::max(contributions[2], contributions[3]);
        const float m = std::max(lowMax, highMax);
        // The upper layer's highest contribution relative to the highest overall sets how far it
        // covers the lower one: 0.3 / 0.6 gives 0.5.
        const float t = highMax / m;
        for (size_t i = 0; i < plain.size(); ++i)
        {
            const float low = s[0][i] * (contributions[0] / lowSum) + s[1][i] * (contributions[1] / lowSum);
            const float high = s[2][i] * (contributions[2] / highSum) + s[3][i] * (contributions[3] / highSum);
            // For i = 0 the four samples are 0, 1, 2 and 3, so low is 0.6, high is 2 * 0.6 + 3 *
            // 0.4 = 2.4, and the result is 0.6 + 1.8 * 0.5 = 1.5.
            plain[i] = low + (high - low) * t;
        }
        benchmark::DoNotOptimize(plain.data());
        benchmark::ClobberMemory();
        const double c = CpuSeconds();
        tOurs += b - a;
        tPlain += c - b;
    }
    // The inputs are the same in each iteration, so the last result is enough to compare, outside
    // the timed spans.
    float worst = 0.0f;
    if (const R3VertexSampleDataBase* p = out.mValue.Get())
        for (size_t i = 0; i < plain.size(); ++i)
            worst = std::max(worst, std::fabs(p->GetFloats()[i] - plain[i]));
    state.counters["max_difference"] = worst;
    state.counters["ratio"] = tPlain > 0.0 ? tOurs / tPlain : 0.0;
    // The result is let go first, then the mixer's entries; deleting the samples earlier would
    // leave the mixer with dangling pointers.
    out = ComputedValue<R3PositionSample>();
    for (Ptr<PlaybackController>& c : controllers)
        mixer.RemoveValues(c.Get());
    for (FixedSample* v : values)
        delete v;
}
} // namespace

BENCHMARK(BM_MixFourPositionAnimations)->Unit(benchmark::kMicrosecond);
