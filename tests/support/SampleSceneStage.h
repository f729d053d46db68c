#pragma once
// The stage the sample-scene picture tests share under Xvfb: the OpenGL window, the render parts
// the engine's start makes, the object cache over the build's sample data with the shader
// package, the agent modules and game types, and sample.scene opened on them; a frame of it
// drawn by the frame builder, and the back buffer compared with a reference picture. Call Open,
// OpenScene, DrawFrame and ExpectBackBufferMatches through ASSERT_NO_FATAL_FAILURE; Close after
// the test has taken down what it added itself.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/LinearHeap.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ScenePasses.h"
#include "render/objects/RenderAgentModules.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "animation/AnimationEngineSteps.h"
#include "meta/Polar.h"
#include "navigation/NavCam.h"
#include "particles/ParticleProperties.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "scene/SceneServices.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"
#include "support/PictureCompare.h"
#include "support/XvfbRenderWindow.h"

namespace testpicture
{
constexpr int kPictureTolerance = 8; // per channel, out of 255

class SampleSceneStage
{
public:
    // installs runs after the render agent modules are installed and before the agent modules
    // start: the engine steps of the areas a test draws.
    void Open(const char* title, const Color& background, const std::function<void()>& installs = {})
    {
        ASSERT_NO_FATAL_FAILURE(mWindow.Open(title, background));
        R3EffectTables::Initialize();
        CreateBuiltInResources();
        RenderQuality::Create();
        // The meshes share their material and texture blocks through it (engine start makes it).
        R3SharedParameterBlocks::Create();
        // The frame's own targets (the scene colour, depth and shadow maps), as the engine's
        // start installs them: a scene whose sun casts shadows is drawn through them.
        R3RenderTargetPool::InstallFrameHooks();

        // The sample data as the game sees it: the object cache over build*/sample-data.
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<SampleData>/"),
            String((std::string(ENGINE_BINARY_DIR) + "/sample-data/").c_str()), 1);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("sample data"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        ASSERT_NO_FATAL_FAILURE(XvfbRenderWindow::LoadShaderPackage());
        RenderAgentModules::Install();
        if (installs)
            installs();
        InitAgentModules();
        // The types the scene file names by symbol, and those of higher areas that the sample's
        // property files hold (sound event names, animation-or-chore keys, polar offsets, the
        // navigation camera's mode, the emitters' particle handles): a test program has a type's
        // description only once something asks for it, and a set naming an unknown type does not
        // read.
        RegisterGameTypes();
        RegisterSceneGameTypes();
        RegisterAnimationGameTypes();
        RegisterParticlePropertiesTypes();
        GetMetaClassDescription<AnimOrChore>();
        GetMetaClassDescription<Polar>();
        GetMetaClassDescription<NavCam::EnumMode>();
        GetMetaClassDescription<Handle<ParticleProperties>>();
        RegisterOverlayDataTypes();
    }

    void OpenScene()
    {
        mhScene = Handle<Scene>(ResourceAddressRegistry::NameSymbol("sample.scene"));
        mpScene = mhScene.GetObject();
        ASSERT_NE(mpScene, nullptr);
        mpScene->Open();
        PropertySet::RunDeferredCallbacks();
    }

    Scene* GetScene() const { return mpScene; }

    void CloseScene()
    {
        if (mpScene)
            mpScene->Close();
        mpScene = nullptr;
        mhScene = Handle<Scene>();
    }

    // Takes down what Open made, the window last. The test drops its own location pointers
    // first: the locations go with DestroyAllLogicalLocations whatever their counts.
    void Close()
    {
        CloseScene();
        ShutdownAgentModules();
        SetSceneServices(SceneServices());
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfoTable::Destroy();
        RenderQuality::Destroy();
        R3SharedParameterBlocks::Destroy();
        ReleaseBuiltInResources();
        R3EffectCache::Shutdown();
        R3RenderTargetPool::DestroyAll();
        mWindow.Close();
    }

    XvfbRenderWindow& Window() { return mWindow; }

private:
    XvfbRenderWindow mWindow;
    ObjectCache* mpCache = nullptr;
    Ptr<ResourceConcreteLocation> mLocation;
    Handle<Scene> mhScene;
    Scene* mpScene = nullptr;
};

// One frame built by builder, its updates handed over, drawn and presented. beforeUpload sees
// the frame as built; beforePresent runs once it is drawn into the back buffer.
inline void DrawFrame(ScenePassBuilder& builder, int frameNumber,
                      const std::function<void(RenderFrame&)>& beforeUpload = {},
                      const std::function<void()>& beforePresent = {})
{
    LinearHeap heap;
    RenderFrameUpdateList updates(&heap, frameNumber);
    RenderFrame frame(&heap, frameNumber, &updates);
    frame.PrepareDefaults();
    ASSERT_TRUE(builder.BuildFrame(frame));
    if (beforeUpload)
        beforeUpload(frame);
    int32_t needed[2] = {};
    ASSERT_EQ(updates.Process(needed, RenderFrameUpdateList::eMode_Wait), RenderFrameUpdateList::eApply_Done);
    ASSERT_TRUE(frame.Execute(nullptr));
    if (beforePresent)
        beforePresent();
    RenderDevice::Present();
    frame.Release();
}

// The back buffer against the reference picture of that name (kept in the artefacts as well).
inline void ExpectBackBufferMatches(const char* reference, int tolerance = kPictureTolerance)
{
    const Picture picture = ReadBackBuffer();
    ASSERT_GT(picture.mWidth, 0);
    const int worst = CompareWithReference(picture, reference);
    ASSERT_GE(worst, 0) << reference << ": reference missing or of another size";
    EXPECT_LE(worst, tolerance) << reference;
}
} // namespace testpicture
