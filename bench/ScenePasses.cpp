// The frame build of a scene of 1,000 render objects seen by two views (the camera's and a
// viewport's), each object culling its box against every view it is given, against the bare
// loop of the same 2,000 IsBoxVisible calls. Reports "ratio" (our time / the baseline's time,
// thread processor time, in the same run); the goal is at most 2.
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

#include "BenchRandom.h"
#include "Host/gfx/GfxConfig.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "render/device/R3RenderResource.h"
#include "render/objects/RenderAgentModules.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/ScenePasses.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "scene/Camera.h"
#include "scene/RenderObjectInterface.h"
#include "scene/Scene.h"
#include "scene/SceneCameras.h"

namespace
{
// Measures what the frame builder adds to plain box culling. Random boxes are placed once and
// wrapped in render objects built on a scene; each iteration builds a frame through the pass
// builder, then repeats the visibility tests on the same boxes in a bare loop. ThreadSeconds reads
// the calling thread's processor time, so sleeping and work done on other threads stay out of both
// sums. Device, scene and cameras are set up before the first iteration and so are not measured.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Placed
{
    BoundingBox mBox;
    Transform mXform;
    Vector3 mScale = Vector3(1.0f, 1.0f, 1.0f);
};

// A render object that culls its box against the camera of every view it is given.
struct CulledObject : RenderObjectInterface
{
    CulledObject(Scene* scene, const Placed& placed) : RenderObjectInterface(Ptr<Scene>(scene), 0x1, 0), mPlaced(placed) {}
    void Render(const RenderObjectViews& views, void*) override
    {
        // Views are tested independently, so with two views one object adds 0, 1 or 2 to the
        // count; an index that yields a null view is skipped.
        for (int32_t i = 0; i < views.mCount; ++i)
            if (RenderView* view = views.Get(i))
                mVisible += view->mDesc.mpCamera->IsBoxVisible(mPlaced.mBox, mPlaced.mXform, mPlaced.mScale) ? 1 : 0;
        ClearAllRenderDirty();
    }
    Placed mPlaced;
    int64_t mVisible = 0;
};

std::vector<Placed> MakeBoxes(int count)
{
    std::vector<Placed> boxes;
    BenchRandom random;
    auto next = [&random] { return random.Unit(); };
    for (int i = 0; i < count; ++i)
    {
        Placed placed;
        // This is half the edge length: a draw of 0.5 gives 1.2, a box 2.4 units wide centred on
        // its own origin.
        const float size = 0.2f + next() * 2.0f;
        placed.mBox = BoundingBox(Vector3(-size, -size, -size), Vector3(size, size, size));
        placed.mXform = Transform(Quaternion(), Vector3(next() * 200.0f - 100.0f, next() * 40.0f - 20.0f, next() * 200.0f - 100.0f));
        boxes.push_back(placed);
    }
    return boxes;
}

void BM_SceneFrameBuild(benchmark::State& state)
{
    ThreadContext::InitializeMainThread();
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
    R3RenderResourceManager::Create();
    RenderDevice::CreateDevice(nullptr);
    RenderQuality::Create();
    HandleObjectInfoTable::Create();
    auto* cache = new ObjectCache();
    {
        // The inner block ends the lives of the scene, viewport, objects and builder before the
        // cache and the managers are torn down below it.
        auto scene = std::make_unique<Scene>();
        scene->mName = "bench";
        scene->Open();
        Camera camera;
        camera.SetHFOV(60.0f);
        camera.SetAspectRatio(16.0f / 9.0f);
        camera.SetNearClip(0.1f);
        camera.SetFarClip(150.0f);
        camera.SetPositionAndTarget(Vector3(0, 2, -50), Vector3(0, 0, 0));
        scene->PushCamera(&camera);
        RenderObject_Viewport viewport{Ptr<Scene>(scene.get())};
        // The viewport looks through the same camera that was pushed on the scene, and the
        // baseline likewise runs that one camera's test twice per box.
        viewport.mCamera = &camera;
        viewport.mViewportSize = Vector2(0.25f, 0.25f);
        const std::vector<Placed> boxes = MakeBoxes(1000);
        std::vector<std::unique_ptr<CulledObject>> objects;
        for (const Placed& placed : boxes)
            objects.push_back(std::make_unique<CulledObject>(scene.get(), placed));
        ScenePassBuilder builder;
        double ours = 0.0;
        double baseline = 0.0;
        int64_t visible = 0;
        for (auto _ : state)
        {
            const double start = ThreadSeconds();
            {
                // The heap is declared first because the update list and the frame are given its
                // address, so it is destroyed after them. Closing this block before the next clock
                // reading charges their construction and destruction to the frame build.
                LinearHeap heap;
                RenderFrameUpdateList updates(&heap, 1);
                RenderFrame frame(&heap, 1, &updates);
                builder.BuildFrame(frame);
                frame.Release();
            }
            const double middle = ThreadSeconds();
            for (int view = 0; view < 2; ++view)
                for (const Placed& placed : boxes)
                    visible += camera.IsBoxVisible(placed.mBox, placed.mXform, placed.mScale) ? 1 : 0;
            const double end = ThreadSeconds();
            ours += middle - start;
            baseline += end - middle;
        }
        // Using the sum keeps the compiler from dropping the baseline loop as dead work.
        benchmark::DoNotOptimize(visible);
        state.counters["ratio"] = baseline > 0.0 ? ours / baseline : 0.0;
        // The objects were built on the scene, so they are destroyed while it is still open; left
        // to the vector's destructor, they would outlast the Close call.
        objects.clear();
        scene->Close();
    }
    delete cache;
    HandleObjectInfoTable::Destroy();
    RenderQuality::Destroy();
    RenderDevice::ResetForTests();
}
BENCHMARK(BM_SceneFrameBuild)->Unit(benchmark::kMicrosecond);
} // namespace
