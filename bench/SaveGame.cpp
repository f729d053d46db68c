// Saving a game of 500 agents and 200 runtime property sets of which 20 changed since the last
// save (the other 180 are copied as stored bytes from the bundle saved before), against
// serialising all 200 sets afresh. Reports "ratio" (our time / the baseline's time, both the
// main thread's processor time in the same run). As in a frame, the file write itself runs on a
// job thread; the main thread pays for the save call and for the write's completion.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/RuntimePropertySet.h"
#include "save/SaveLoadManager.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct World
{
    World()
    {
        ThreadContext::InitializeMainThread();
        JobScheduler::Initialize();
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        GetMetaClassDescription<Scene>();
        InitAgentModules();
        SaveLoadManager::Initialize();
        ResourceBundleSaveHooks hooks;
        hooks.BeginSave = [] { SaveLoadManager::BeginSave(); };
        hooks.EndSave = [](bool) { SaveLoadManager::EndSave(); };
        ResourceBundle::SetSaveHooks(hooks);
        char pattern[] = "/tmp/savebenchXXXXXX";
        const char* folder = mkdtemp(pattern);
        mFolder = folder ? std::string(folder) + "/" : std::string("/tmp/");
        mUser = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<BenchUser>/"),
                                                           String(mFolder.c_str()), 1);
        mClassProps.SetKeyValue(Symbol("Scene: Start Visibility"), true);
        mScene.mName = "bench";
        for (int i = 0; i < 500; ++i)
            mScene.AddAgentInfo(String(("agent " + std::to_string(i)).c_str()), mClassProps.GetHandle());
        mScene.Open();
        Agent::ResolvePendingAttachments();
        for (int i = 0; i < 200; ++i)
        {
            Handle<PropertySet> set = GetOrCreateRuntimePropertySet(Symbol(("state " + std::to_string(i)).c_str()));
            PropertySet* pSet = GetPropertySetOf(set);
            for (int k = 0; k < 20; ++k)
            {
                pSet->SetKeyValue(Symbol(("key " + std::to_string(k)).c_str()), k * i);
                pSet->SetKeyValue(Symbol(("text " + std::to_string(k)).c_str()), String("a stored value of some length"));
            }
            mSets.push_back(set);
        }
        PropertySet::RunDeferredCallbacks();
        // The first save stores every set; later saves copy the unchanged ones.
        bool ok = false;
        Save(0, ok);
    }

    // The main thread's seconds of one save, the write's completion included.
    double Save(int index, bool& ok)
    {
        const std::string name = index % 2 ? "bench_b.bundle" : "bench_a.bundle";
        double start = ThreadSeconds();
        ok = SaveLoadManager::SaveGame(ResourceAddressMakeChild(mUser->GetAddress(), std::string_view(name)));
        double spent = ThreadSeconds() - start;
        while (ResourceBundle::IsSaving())
        {
            start = ThreadSeconds();
            ResourceBundle::ProcessCompletions();
            spent += ThreadSeconds() - start;
            if (ResourceBundle::IsSaving())
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return spent;
    }

    void ChangeSome(int round)
    {
        for (int i = 0; i < 20; ++i)
            GetPropertySetOf(mSets[size_t((i * 10 + round) % 200)])->SetKeyValue(Symbol("key 0"), round);
    }

    std::unique_ptr<ObjectCache> mpCache;
    std::string mFolder;
    Ptr<ResourceConcreteLocation> mUser;
    PropertySet mClassProps;
    Scene mScene;
    std::vector<Handle<PropertySet>> mSets;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

// Every set serialised afresh into a binary stream of its own.
void SerialiseAll(World& world)
{
    for (Handle<PropertySet>& set : world.mSets)
    {
        MetaStream stream;
        if (!stream.OpenForWrite(nullptr, nullptr))
            return;
        MetaSerialize::SerializeObject(stream, GetPropertySetOf(set), GetMetaClassDescription<PropertySet>());
        Ptr<DataStream> image;
        stream.CloseAndGetStream(image);
        benchmark::DoNotOptimize(image);
    }
}

void BM_SaveGame500Agents200Sets(benchmark::State& state)
{
    World& world = GetWorld();
    double ours = 0.0;
    double baseline = 0.0;
    int round = 1;
    for (auto _ : state)
    {
        state.PauseTiming();
        world.ChangeSome(round);
        state.ResumeTiming();
        bool ok = false;
        ours += world.Save(round, ok);
        if (!ok)
            state.SkipWithError("the save failed");
        const double start = ThreadSeconds();
        SerialiseAll(world);
        baseline += ThreadSeconds() - start;
        ++round;
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}
// The ratio reported is the median of three runs (a loaded machine spreads single runs widely).
BENCHMARK(BM_SaveGame500Agents200Sets)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
} // namespace
