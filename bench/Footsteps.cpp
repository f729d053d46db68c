// One frame of the footstep modules: 200 agents, each with two watched feet moving up and down
// (so that steps happen), against a plain loop over the same agent-frame transforms and
// threshold tests. Reports "ratio" (our time / the baseline's time in the same run); goal: at
// most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/FrameClock.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "sound/front/Footsteps.h"
#include "sound/front/SoundReference.h"

namespace
{
constexpr int kAgents = 200;
// The time the frame clock reads through Milliseconds(); only Step moves it, so frame times do not
// depend on the machine.
uint32_t sNow = 0;
uint32_t Milliseconds() { return sNow; }
// Raised by the play hook and not reset, so it runs on over repeated calls of the benchmark.
int sPlayed = 0;

// Invalidates after the move so that the next read of the global transform does not use the old
// position.
void Place(Node* pNode, float x, float y, float z)
{
    pNode->SetLocalTransform(Transform(Quaternion(), Vector3(x, y, z)));
    pNode->Invalidate();
}

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        mScene.mName = "bench";
        FrameClock::SetTimeSource(&Milliseconds);
        SetFootstepPlayHook([](const SoundReference&, const SoundPlayRequest&) { ++sPlayed; });
        Footsteps2::FootstepBank bank;
        bank.mEventName.mEventName = Symbol("event:/Step");
        DCArray<Symbol> feet;
        feet.Add(Symbol("foot_l"));
        feet.Add(Symbol("foot_r"));
        for (int i = 0; i < kAgents; ++i)
        {
            Ptr<Agent> agent = Agent::Create(String(("walker" + std::to_string(i)).c_str()), &mScene);
            // Lays the agents out in rows of 20: agent 45 stands at x = 5, z = 2.
            Place(agent->mpNode.Get(), float(i % 20), 0.0f, float(i / 20));
            for (int f = 0; f < 2; ++f)
            {
                Ptr<Node> foot;
                Node::Create(foot);
                // The module is given these same names below, and finds its feet by them.
                foot->SetName(feet[f]);
                foot->SetAgent(agent.Get());
                foot->AttachTo(agent->mpNode.Get(), false);
                mFeet.push_back(foot.Get());
            }
            auto module = std::make_unique<Footsteps2::Instance>(agent);
            module->SetDefaultBank(bank);
            module->SetFootNodes(feet);
            mModules.push_back(std::move(module));
            mAgents.push_back(agent);
        }
    }

    // Feet swing between 0 and 0.12 out of step with each other.
    void Step(int frame)
    {
        // The time moves before the tick, so the tick sees a frame of 33 ms.
        sNow += 33;
        FrameClock::Tick();
        // The height goes through 0, 0.04, 0.08 and 0.12, and neighbouring feet are one stage
        // apart: in frame 1 foot 0 is at 0.04 and foot 1 at 0.08.
        for (size_t i = 0; i < mFeet.size(); ++i)
            Place(mFeet[i], 0.1f, float((frame + int(i)) % 4) * 0.04f, 0.0f);
    }

    std::unique_ptr<ObjectCache> mpCache;
    Scene mScene;
    std::vector<Ptr<Agent>> mAgents;
    std::vector<Node*> mFeet;
    std::vector<std::unique_ptr<Footsteps2::Instance>> mModules;
};

// The world is never deleted, and repeated calls of the benchmark go on with the same one.
World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

// An iteration advances two frames, one for each side, so that both start from freshly moved feet
// and neither profits from transforms the other has worked out. Each side thus sees every second
// frame: the baseline finds foot 0 at 0.08, then 0, then 0.08 again, which still crosses both
// thresholds. The clock readings leave both Step calls out of the ratio.
void BM_Footsteps200x2(benchmark::State& state)
{
    World& world = GetWorld();
    double ours = 0.0;
    double baseline = 0.0;
    int frame = 0;
    int baselineSteps = 0;
    std::vector<char> down(world.mFeet.size(), 1);
    for (auto _ : state)
    {
        world.Step(++frame);
        auto start = std::chrono::steady_clock::now();
        for (auto& module : world.mModules)
            module->Update();
        auto middle = std::chrono::steady_clock::now();
        world.Step(++frame);
        auto middle2 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < world.mFeet.size(); ++i)
        {
            Node* pFoot = world.mFeet[i];
            Agent* pAgent = pFoot->GetAgent();
            const Vector3 f = pFoot->GetGlobalTransform().mTrans;
            const Transform& xf = pAgent->GetWorldTransform();
            // The conjugate undoes the agent's rotation, so the height is measured along the
            // agent's own up axis.
            const float h = ((f - xf.mTrans) * xf.mRot.Conjugate()).y;
            // Two thresholds keep a foot from stepping repeatedly near one height: it lands below
            // 0.05 and must rise above 0.075 before it can land again. In between, the flag stays
            // as it was.
            if (!down[i] && h < 0.05f)
            {
                down[i] = 1;
                ++baselineSteps;
            }
            else if (down[i] && h > 0.075f)
                down[i] = 0;
        }
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(end - middle2).count();
    }
    benchmark::DoNotOptimize(baselineSteps);
    benchmark::DoNotOptimize(sPlayed);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    state.counters["steps"] = double(sPlayed);
}
BENCHMARK(BM_Footsteps200x2)->Unit(benchmark::kMicrosecond);
} // namespace
