// Picking the game-selectable agent under a pixel among 1,000 selectables of one scene
// (Selectable::PickAgent: the candidate filter, one picking segment through the scene camera,
// each box tested in its agent's frame, the nearest hit kept), against a plain loop of the same
// segment-box tests over the same boxes with the segment made once. Reports "ratio" (our time /
// the baseline's time in the same run); the goal is at most 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "navigation/Selectable.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"

namespace
{
constexpr int kSelectables = 1000;

CameraViewport BenchViewport()
{
    CameraViewport viewport;
    viewport.mbWindowExists = true;
    viewport.mWidth = 1600.0f;
    viewport.mHeight = 900.0f;
    return viewport;
}

struct World
{
    World()
    {
        HandleObjectInfoTable::Create();
        mpCache = std::make_unique<ObjectCache>();
        Camera::SetViewportSource(&BenchViewport);
        mScene.mName = "bench";
        mScene.PushCameraLayer(String("base"), 0);
        Ptr<Agent> cam = Agent::Create(String("cam"), Ptr<Scene>(&mScene));
        mpCamera = new Camera();
        mpCamera->SetHFOV(60.0f);
        mpCamera->SetAgent(cam);
        cam->mpNode->AddObjData(mpCamera, Symbol());
        mScene.PushCamera(mpCamera);
        mAgents.push_back(cam);
        // A block of boxes 10 x 10 x 10, spaced 4 units, in front of the camera.
        for (int i = 0; i < kSelectables; ++i)
        {
            Ptr<Agent> agent = Agent::Create(String(("box" + std::to_string(i)).c_str()), Ptr<Scene>(&mScene));
            Transform local;
            local.mTrans = Vector3(float(i % 10) * 4.0f - 18.0f, float((i / 10) % 10) * 4.0f - 18.0f,
                                   20.0f + float(i / 100) * 4.0f);
            agent->mpNode->SetLocalTransform(local);
            agent->mpNode->Invalidate();
            Selectable* pSelectable = new Selectable();
            pSelectable->mpAgent = agent;
            pSelectable->mBoundingBox = BoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
            agent->mpNode->AddObjData(pSelectable, Symbol());
            mAgents.push_back(agent);
        }
    }

    std::unique_ptr<ObjectCache> mpCache;
    Scene mScene;
    Camera* mpCamera = nullptr;
    std::vector<Ptr<Agent>> mAgents;
};

World& GetWorld()
{
    static World* sWorld = new World();
    return *sWorld;
}

void BM_SelectablePick1000(benchmark::State& state)
{
    World& world = GetWorld();
    double ours = 0.0;
    double baseline = 0.0;
    int found = 0;
    // A few pixels, each through a different column of boxes.
    const int32_t pixels[4][2] = {{800, 450}, {760, 420}, {900, 500}, {640, 300}};
    int n = 0;
    for (auto _ : state)
    {
        const int32_t x = pixels[n % 4][0];
        const int32_t y = pixels[n % 4][1];
        ++n;
        auto start = std::chrono::steady_clock::now();
        found += Selectable::PickAgent(x, y, true, nullptr) ? 1 : 0;
        auto middle = std::chrono::steady_clock::now();
        const Vector3 origin = world.mAgents[0]->mpNode->GetGlobalTransform().mTrans;
        const Vector3 end = origin + world.mpCamera->GetRayDirectionThroughPixel(x, y) * 10000.0f;
        float best = 2.0f;
        const Agent* pBest = nullptr;
        for (Selectable* pEntry = Selectable::GetList().GetHead(); pEntry; pEntry = pEntry->mpNext)
        {
            const Transform& xf = pEntry->mpAgent->mpNode->GetGlobalTransform();
            const Quaternion toLocal = xf.mRot.Conjugate();
            float t = 0.0f;
            if (Selectable::SegmentHitsBox(pEntry->mBoundingBox, (origin - xf.mTrans) * toLocal,
                                           (end - xf.mTrans) * toLocal, false, t) &&
                t < best)
            {
                best = t;
                pBest = pEntry->mpAgent.Get();
            }
        }
        found += pBest ? 1 : 0;
        auto stop = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(middle - start).count();
        baseline += std::chrono::duration<double>(stop - middle).count();
    }
    benchmark::DoNotOptimize(found);
    state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
}
BENCHMARK(BM_SelectablePick1000)->Unit(benchmark::kMicrosecond);
} // namespace
