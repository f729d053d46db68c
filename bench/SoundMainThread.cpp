// One main-thread sound update with 512 event playbacks of which 32 change their volume, against
// a plain loop over the same number of records that multiplies their volume inputs and copies
// the 32 changed ones out. Reports "ratio" (the update's time over the loop's, summed over the
// run; goal: at most 10) and "ratio_of_medians" (the median update over the median loop).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "animation/PlaybackController.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystemImpl.h"

using namespace SoundSystemInternal::MainThread;

namespace
{
constexpr int kPlaybacks = 512;
constexpr int kChanging = 32;

struct PlainRecord
{
    float mControllerVolume = 1.0f;
    float mContribution = 1.0f;
    float mBinding = 1.0f;
    float mRequestVolume = 1.0f;
    float mVolume = 1.0f;
    uint32_t mDirty = 0;
};

void BM_SoundUpdate(benchmark::State& state)
{
    HandleObjectInfoTable::Create();
    auto* cache = new ObjectCache();
    RegisterSoundReferenceTypes();
    auto* impl = new SoundSystem::Implementation();
    impl->mMain.mInitComplete = true;
    std::vector<Ptr<PlaybackController>> controllers;
    for (int i = 0; i < kPlaybacks; ++i)
    {
        SoundPlayRequest request;
        request.mbStartNow = 1;
        request.mbLoop = 1;
        char name[48];
        std::snprintf(name, sizeof(name), "{00000000-0000-0000-0000-%012d}", i);
        controllers.push_back(
            PlayReference(impl->mMain, SoundReference(GetSoundEventData(Symbol(name))), request).first);
    }
    PlaybackController::UpdateAll(0.001f, 0.001f);
    SoundMainThreadUpdate(impl->mMain);
    TakeAudioMessages(impl->mAudio.mQueue);

    std::vector<PlainRecord> plain(kPlaybacks);
    std::vector<PlainRecord> copied(kChanging);
    double ours = 0.0, baseline = 0.0;
    // Per-update times as well: on a shared machine a preemption lands in one update, and the
    // medians leave it out.
    std::vector<double> oursEach, baselineEach;
    oursEach.reserve(4096);
    baselineEach.reserve(4096);
    int flip = 0;
    for (auto _ : state)
    {
        flip ^= 1;
        const float contribution = flip ? 0.5f : 0.75f;
        for (int i = 0; i < kChanging; ++i)
            controllers[size_t(i * (kPlaybacks / kChanging))]->SetContribution(contribution);
        auto start = std::chrono::steady_clock::now();
        SoundMainThreadUpdate(impl->mMain);
        auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(TakeAudioMessages(impl->mAudio.mQueue));

        auto plainStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kChanging; ++i)
            plain[size_t(i * (kPlaybacks / kChanging))].mContribution = contribution;
        int n = 0;
        for (PlainRecord& r : plain)
        {
            const float v = r.mControllerVolume * r.mContribution * r.mBinding * r.mRequestVolume;
            if (v != r.mVolume)
            {
                r.mVolume = v;
                r.mDirty |= 8;
                std::memcpy(&copied[size_t(n++ % kChanging)], &r, sizeof(r));
                r.mDirty = 0;
            }
        }
        benchmark::DoNotOptimize(copied.data());
        auto plainEnd = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(plainEnd - plainStart).count();
        oursEach.push_back(std::chrono::duration<double>(middle - start).count());
        baselineEach.push_back(std::chrono::duration<double>(plainEnd - plainStart).count());
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double baselineMedian = median(baselineEach);
    state.counters["ratio_of_medians"] = baselineMedian > 0.0 ? median(oursEach) / baselineMedian : 0.0;
    controllers.clear();
    delete impl;
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
    delete cache;
    HandleObjectInfoTable::Destroy();
}
} // namespace

// The ratio reported is the median of three runs (a loaded machine spreads single runs widely).
BENCHMARK(BM_SoundUpdate)->Iterations(2000)->Repetitions(3)->ReportAggregatesOnly(true);
