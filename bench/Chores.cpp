// A chore of N agents (N = 1, 10, 50), each playing one animation of 4 float property tracks
// through its own resource, advanced frame by frame (controllers, ChoreInst::UpdateAll,
// AnimationManager::UpdateAll), against the same animations applied to N other agents with
// AnimationManager::ApplyAnimation under one controller each. Reports "ratio" (the chore's frame
// time / the direct frame time, measured in the same run); the goal is at most 1.5 at N = 50.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AnimationWorld.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "core/FastTempStack.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Plays the same looping animation on two groups of agents, one driven by a chore and one by a
// controller per agent, and compares the time to advance them. Each iteration builds a world,
// starts playback, times a fixed number of frames and destroys the world before building the
// other. The update calls are static and work on everything alive in the process, so the two
// worlds must not exist at once. Types, services and the shared animation are set up once, before
// any world.
constexpr int kFrames = 120;
// 120 frames of 1/30 s make four seconds, two loops of the two-second animation.
constexpr float kStep = 1.0f / 30.0f;
const char* const kTracks[4] = {"P0", "P1", "P2", "P3"};

// The chore set-up is passed in as the extra step, so it runs after the game and animation types
// are registered; later calls do nothing.
void StartOnce()
{
    StartAnimationWorldOnce(1 << 20, [] {
        RegisterChoreTypes();
        InstallChoreServices();
    });
}

// The animation both worlds play: four tracks of three keys over two seconds.
Animation* SharedAnimation()
{
    static Animation* spAnimation = [] {
        auto* pAnimation = static_cast<Animation*>(GetMetaClassDescription<Animation>()->New());
        pAnimation->mLength = 2.0f;
        for (int i = 0; i < 4; ++i)
        {
            auto* pValue = new KeyframedValue<float>();
            pValue->mName = Symbol(kTracks[i]);
            pValue->SetKind(5);
            pValue->AddKey(0.0f, 0.0f, eTangentKnot);
            // Track i rises from 0 to i + 1 at one second and falls back, so P0 peaks at 1 and P3
            // at 4, and the loop joins without a jump.
            pValue->AddKey(1.0f, float(i + 1), eTangentKnot);
            pValue->AddKey(2.0f, 0.0f, eTangentKnot);
            pAnimation->AddValue(pValue);
        }
        // Registered by name because the chore refers to its animation by that name, while the
        // direct side passes the pointer. It needs the handle table, so StartOnce must have run.
        HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(), pAnimation, true,
                                                       ResourceAddress(Symbol("bench_tracks.anm"), eResourceScheme_Locator));
        return pAnimation;
    }();
    return spAnimation;
}

struct World
{
    std::unique_ptr<PropertySet> mpProps;
    Scene* mpScene = nullptr;
    std::vector<Ptr<Agent>> mAgents;
    std::vector<Ptr<PlaybackController>> mControllers;
    std::unique_ptr<Chore> mpChore;

    World(int n, const char* prefix)
    {
        // One property set, with a float for each animated track, serves as the properties of
        // every agent in the world.
        mpProps = std::make_unique<PropertySet>();
        for (const char* track : kTracks)
            mpProps->SetKeyValue(Symbol(track), 0.0f);
        mpScene = new Scene();
        mpScene->mName = std::string(prefix) + ".scene";
        mpScene->mbActive = true;
        for (int i = 0; i < n; ++i)
            mAgents.push_back(mpScene->CreateAgent(prefix + std::to_string(i), mpProps->GetHandle(), Vector3(), Quaternion(),
                                                   false, false));
    }
    ~World()
    {
        // Controllers go first: killed, released, then collected, so that no playback is left for
        // the next world's updates. Agents and scene follow, and the chore goes last because the
        // instance was created from a reference to it.
        for (Ptr<PlaybackController>& c : mControllers)
            c->Kill();
        mControllers.clear();
        PlaybackController::DeleteUnreferenced();
        mAgents.clear();
        mpScene->Close();
        delete mpScene;
        mpChore.reset();
    }

    void PlayChore()
    {
        mpChore = std::make_unique<Chore>();
        mpChore->mName = "bench.chore";
        mpChore->mLength = 2.0f;
        for (Ptr<Agent>& agent : mAgents)
        {
            const int32_t a = mpChore->AddAgent(agent->GetName());
            const int32_t r = mpChore->FindOrCreateResource(Symbol("bench_tracks.anm"), GetMetaClassDescription<Animation>(), 0);
            auto* pTime = static_cast<KeyframedValue<float>*>(
                mpChore->GetResource(r)->FindControlValue(Symbol("time"), nullptr).Get());
            // The time control runs from 0 to 1 while the chore runs from 0 to 2 seconds, so it
            // holds a fraction of the animation rather than seconds.
            pTime->AddKey(0.0f, 0.0f, eTangentKnot);
            pTime->AddKey(2.0f, 1.0f, eTangentKnot);
            mpChore->GetAgent(a)->AddResource(r);
        }
        // A single controller drives all agents of the chore, where PlayDirect makes one for each.
        mControllers.push_back(Ptr<PlaybackController>(new PlaybackController()));
        ChoreInstance::Create(*mpChore, 100, nullptr, mControllers.back().Get(), false, true);
        mControllers.back()->SetLooping(true);
        mControllers.back()->Play();
    }

    void PlayDirect()
    {
        for (Ptr<Agent>& agent : mAgents)
        {
            mControllers.push_back(Ptr<PlaybackController>(new PlaybackController()));
            // Taken anew on every pass, since push_back may move the vector's elements and leave
            // an older reference dangling.
            Ptr<PlaybackController>& c = mControllers.back();
            c->SetLength(2.0f);
            c->SetLooping(true);
            AnimationManager::GetOrCreate(agent.Get())->ApplyAnimation(c, Ptr<Animation>(SharedAnimation()), -1);
            c->Play();
        }
    }
};

// Controllers advance first so that the chores and then the animations work from this frame's
// time. Both worlds go through all three calls, so the direct side also pays for the chore update
// with no chore playing.
double RunFrames()
{
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < kFrames; ++frame)
    {
        PlaybackController::UpdateAll(kStep, kStep);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(int32_t(0xFFFFFFFE));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ChoreFrames(benchmark::State& state)
{
    StartOnce();
    // Called for its registration, which must exist before PlayChore looks the name up.
    SharedAnimation();
    const int n = int(state.range(0));
    double ours = 0.0, baseline = 0.0;
    for (auto _ : state)
    {
        {
            // The scope destroys this world before the other is built; building and tearing down
            // stay outside RunFrames' clock.
            World world(n, "c");
            world.PlayChore();
            ours += RunFrames();
        }
        {
            World world(n, "d");
            world.PlayDirect();
            baseline += RunFrames();
        }
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    // Total seconds over iterations and 120 frames, in microseconds: 0.012 s in one iteration
    // gives 100.
    state.counters["chore_us_per_frame"] = ours / double(state.iterations()) / kFrames * 1e6;
}
} // namespace

BENCHMARK(BM_ChoreFrames)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
