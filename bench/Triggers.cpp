// One frame of the trigger pass: 20 triggers against 300 selectables of their scene, with the
// walkers moving so that entries and exits happen (a stride a frame, or creeping a hundredth of
// that); against the same 6,000 placed-box overlap tests made directly. Reports "ratio" (our
// time / the baseline's time in the same run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/BoundingBox.h"
#include "core/Geometry.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Trigger.h"

namespace
{
// Times the trigger system's update against a hand-written double loop over the same scene. World
// builds the zones and walkers once and hands its Selectables list to Trigger, so the update and
// the baseline loop work on the same boxes and agents. RunTriggerPass moves the walkers, runs the
// update, then the loop, and adds up the two times; the two benchmarks differ only in stride. The
// list holds the zones first and the walkers after them, and the baseline's indices depend on that
// order.
constexpr int kTriggers = 20;
constexpr int kWalkers = 300;

struct Entry
{
    Agent* mpAgent;
    BoundingBox mBox;
};

// Adapts the entry list to the interface that serves agents and boxes to the triggers. A
// Selectable pointer here is the address of an Entry in mList, so it stops being valid if the
// vector reallocates.
class Selectables : public TriggerSelectables
{
public:
    Selectable* Find(Agent* pAgent) override
    {
        for (Entry& e : mList)
            if (e.mpAgent == pAgent)
                return Cast(&e);
        return nullptr;
    }
    Selectable* GetFirst() override { return mList.empty() ? nullptr : Cast(&mList[0]); }
    Selectable* GetNext(Selectable* p) override
    {
        Entry* pNext = Back(p) + 1;
        // Reaching the address one past the last entry ends the walk with null; stepping by
        // pointer works because a vector's entries are contiguous.
        return pNext < mList.data() + mList.size() ? Cast(pNext) : nullptr;
    }
    Agent* GetAgent(Selectable* p) override { return Back(p)->mpAgent; }
    BoundingBox GetBox(Selectable* p) override { return Back(p)->mBox; }

    static Selectable* Cast(Entry* p) { return reinterpret_cast<Selectable*>(p); }
    static Entry* Back(Selectable* p) { return reinterpret_cast<Entry*>(p); }
    std::vector<Entry> mList;
};

void Place(Agent* pAgent, float x, float z)
{
    Transform local = pAgent->mpNode->GetLocalTransform();
    local.mTrans = Vector3(x, 0.0f, z);
    pAgent->mpNode->SetLocalTransform(local);
    pAgent->mpNode->Invalidate();
}

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        mScene.mName = "bench";
        mSelectables.mList.reserve(kTriggers + kWalkers);
        const BoundingBox zoneBox(Vector3(-1.0f, 0.0f, -1.0f), Vector3(1.0f, 2.0f, 1.0f));
        const BoundingBox walkerBox(Vector3(-0.3f, 0.0f, -0.3f), Vector3(0.3f, 1.8f, 0.3f));
        for (int i = 0; i < kTriggers; ++i)
        {
            Ptr<Agent> agent = Agent::Create(String(("zone" + std::to_string(i)).c_str()), &mScene);
            // Zones stand 6 apart in five columns and four rows: zone 13 is at x 18, z 12.
            Place(agent.Get(), float(i % 5) * 6.0f, float(i / 5) * 6.0f);
            mSelectables.mList.push_back({agent.Get(), zoneBox});
            Trigger* pTrigger = new Trigger();
            pTrigger->mpAgent = agent;
            mTriggers.push_back(pTrigger);
            mAgents.push_back(agent);
        }
        for (int i = 0; i < kWalkers; ++i)
        {
            Ptr<Agent> agent = Agent::Create(String(("walker" + std::to_string(i)).c_str()), &mScene);
            // Walkers get their first position from Step, which runs before the first update.
            mSelectables.mList.push_back({agent.Get(), walkerBox});
            mAgents.push_back(agent);
            mWalkers.push_back(agent.Get());
        }
        Trigger::SetSelectables(&mSelectables);
    }

    // Walkers drift across the zones; each frame moves them a little.
    void Step(int frame, float stride)
    {
        // A walker overlaps a zone only within 1.3 of its centre on both x and z, and a walker's z
        // stays the same. Walker 4 keeps z 12; with stride 1 it is at x 29 in frame 1 and wraps to
        // 0 in frame 2, which puts it in zone 10.
        for (int i = 0; i < kWalkers; ++i)
            Place(mWalkers[size_t(i)], std::fmod(float(i * 7) + float(frame) * stride, 30.0f), float((i * 3) % 24));
    }

    std::unique_ptr<ObjectCache> mpCache;
    Scene mScene;
    Selectables mSelectables;
    std::vector<Trigger*> mTriggers;
    std::vector<Ptr<Agent>> mAgents;
    std::vector<Agent*> mWalkers;
};

World& GetWorld()
{
    // Both benchmarks and every repeat call share this world, which is never destroyed.
    static World* sWorld = new World();
    return *sWorld;
}

void RunTriggerPass(benchmark::State& state, float stride)
{
    World& world = GetWorld();
    double ours = 0.0;
    double baseline = 0.0;
    int frame = 0;
    int overlaps = 0;
    for (auto _ : state)
    {
        // The walkers move before the clock starts, so that work counts for neither side.
        world.Step(++frame, stride);
        auto start = std::chrono::steady_clock::now();
        Trigger::UpdateAll();
        auto middle = std::chrono::steady_clock::now();
        for (int t = 0; t < kTriggers; ++t)
        {
            const Entry& zone = world.mSelectables.mList[size_t(t)];
            const Transform zoneXform = zone.mpAgent->mpNode->GetGlobalTransform();
            for (int w = kTriggers; w < kTriggers + kWalkers; ++w)
            {
                const Entry& walker = world.mSelectables.mList[size_t(w)];
                overlaps += OrientedBoxesIntersect(zone.mBox, zoneXform, walker.mBox,
                                                   walker.mpAgent->mpNode->GetGlobalTransform())
                                ? 1
                                : 0;
            }
        }
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(end - middle).count();
    }
    benchmark::DoNotOptimize(overlaps);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}
void BM_TriggerPass20x300(benchmark::State& state)
{
    RunTriggerPass(state, 1.0f);
}
void BM_TriggerPassCreeping20x300(benchmark::State& state)
{
    // At 0.01 a frame a walker needs 100 frames to cover one unit, so few pairs change state from
    // one frame to the next.
    RunTriggerPass(state, 0.01f);
}
BENCHMARK(BM_TriggerPass20x300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerPassCreeping20x300)->Unit(benchmark::kMicrosecond);
} // namespace
