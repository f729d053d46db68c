// Arbitrary bytes as a "scene" (opened, one frame built on the recording device, closed) or as
// an "overlay" (an instance made, loaded and shown for one frame): the first byte chooses, even
// for a scene. Any outcome is allowed except a crash, a hang or a read outside the data.
#include <memory>

#include "FuzzConsole.h"
#include "FuzzMetaObject.h"
#include "FuzzRenderDevice.h"
#include "core/LinearHeap.h"
#include "render/device/R3EffectCache.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3OverlayInstance.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/ScenePasses.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/SceneCameras.h"

namespace
{
bool SceneFrameStart()
{
    static const bool sStarted = [] {
        if (!FuzzStartRecordingDevice())
            return false;
        R3EffectTables::Initialize();
        RenderQuality::Create();
        InitAgentModules();
        RegisterOverlayDataTypes();
        return true;
    }();
    return sStarted;
}

void BuildOneFrame()
{
    static ScenePassBuilder* sBuilder = new ScenePassBuilder(); // lives to the process end
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, 1);
    RenderFrame frame(&heap, 1, &updates);
    sBuilder->BuildFrame(frame);
    frame.Release();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    if (size < 1 || !SceneFrameStart())
        return 0;
    const bool overlay = (data[0] & 1) != 0;
    return FuzzReadMetaObject(data + 1, size - 1, overlay ? "fuzz.overlay" : "fuzz.scene", [overlay](MetaStream& meta) {
        if (overlay)
        {
            R3OverlayData record;
            MetaSerialize::SerializeObject(meta, &record, GetMetaClassDescription<R3OverlayData>());
            std::unique_ptr<R3OverlayInstance> instance(R3OverlayInstance::CreateFromRecord(record, Handle<R3OverlayData>()));
            LinearHeap heap;
            RenderFrameUpdateList updates(&heap, 1);
            RenderFrame frame(&heap, 1, &updates);
            const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
            frame.AddView(whole);
            frame.AddPass("Overlay Pass");
            instance->Load();
            instance->SetHold(true);
            instance->UpdateAndDraw(frame.GetOverlayView(), 0.1f, 1.0f, 1.0f);
            instance->Unload();
            frame.Release();
            return;
        }
        auto scene = std::make_unique<Scene>();
        if (MetaSerialize::SerializeObject(meta, scene.get(), GetMetaClassDescription<Scene>()) != eMetaOp_Succeed)
            return;
        scene->Open();
        PropertySet::RunDeferredCallbacks();
        BuildOneFrame();
        scene->Close();
        PropertySet::RunDeferredCallbacks();
    });
}
