// Opening a scene of 500 agents (each set up with its property chain and the 36 module attach
// tests) and closing it again, against building the same number of bare property sets with
// parents; and a 1,000-node hierarchy whose root moves every frame while the leaves' world
// transforms are queried, against composing the same transforms without the cache. Both report
// "ratio" (our time / the baseline's time in the same run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"

namespace
{
struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        GetMetaClassDescription<Scene>();
        InitAgentModules();
        mClassProps.SetKeyValue(Symbol("Scene: Start Visibility"), true);
        mScene.mName = "bench";
        for (int i = 0; i < 500; ++i)
            mScene.AddAgentInfo(String(("agent " + std::to_string(i)).c_str()), mClassProps.GetHandle());
        PropertySet::RunDeferredCallbacks();
    }
    std::unique_ptr<ObjectCache> mpCache;
    PropertySet mClassProps;
    Scene mScene;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

double BaselineSeconds(int agents)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<PropertySet>> sets;
    PropertySet parent;
    for (int i = 0; i < agents * 3; ++i)
    {
        sets.push_back(std::make_unique<PropertySet>());
        sets.back()->AddParent(parent.GetHandle());
    }
    sets.clear();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OpenScene500(benchmark::State& state)
{
    World& world = GetWorld();
    double ours = 0.0;
    double baseline = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        world.mScene.Open();
        world.mScene.Close();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        baseline += BaselineSeconds(500);
        state.ResumeTiming();
    }
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}
BENCHMARK(BM_OpenScene500)->Unit(benchmark::kMillisecond);

void BM_Hierarchy1000(benchmark::State& state)
{
    // A root with 10 chains of 100 nodes: the leaves are 100 levels deep.
    Ptr<Node> root;
    Node::Create(root);
    std::vector<Node*> leaves;
    std::vector<Transform> locals;
    for (int chain = 0; chain < 10; ++chain)
    {
        Node* pParent = root.Get();
        for (int depth = 0; depth < 100; ++depth)
        {
            Ptr<Node> node;
            Node::Create(node);
            node->SetLocalTransform(Transform(Quaternion(0.0f, 0.0087f, 0.0f, 0.99996f), Vector3(0.1f, 0.0f, 0.0f)));
            AttachNode(node.Get(), pParent, false);
            pParent = node.Get();
        }
        leaves.push_back(pParent);
    }
    const Transform local(Quaternion(0.0f, 0.0087f, 0.0f, 0.99996f), Vector3(0.1f, 0.0f, 0.0f));
    double ours = 0.0;
    double baseline = 0.0;
    float x = 0.0f;
    float sink = 0.0f;
    for (auto _ : state)
    {
        x += 0.01f;
        auto start = std::chrono::steady_clock::now();
        root->SetLocalTransform(Transform(Quaternion(), Vector3(x, 0.0f, 0.0f)));
        root->Invalidate();
        for (Node* pLeaf : leaves)
        {
            sink += pLeaf->GetGlobalTransform().mTrans.x;
            sink += pLeaf->GetGlobalTransform().mTrans.z; // a second query hits the cache
        }
        auto middle = std::chrono::steady_clock::now();
        // The same world transforms composed from the root down, twice, without a cache.
        for (int pass = 0; pass < 2; ++pass)
            for (int chain = 0; chain < 10; ++chain)
            {
                Transform world(Quaternion(), Vector3(x, 0.0f, 0.0f));
                for (int depth = 0; depth < 100; ++depth)
                    world = ComposeTransform(world, local);
                sink += world.mTrans.x;
            }
        auto end = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(end - middle).count();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
    for (Node* pLeaf : leaves)
        (void)pLeaf;
    while (Node* pChild = root->GetFirstChild())
        Node::Detach(pChild, false);
}
BENCHMARK(BM_Hierarchy1000)->Unit(benchmark::kMicrosecond);
} // namespace
