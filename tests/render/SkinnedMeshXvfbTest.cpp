// A skinned mesh drawn by the frame builder with the OpenGL device in a real window under
// xvfb-run: the sample scene's "box" agent shows a bar skinned to two bones instead of its box,
// the upper bone turned 60 degrees about the view axis, compared with
// tests/data/render/skinned_bar.png.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../tools/MeshBuilder.h"
#include "Host/gfx/GfxConfig.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "meta/ValueTypes.h"
#include "platform/GameWindow_PC.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/objects/RenderAgentModules.h"
#include "render/device/RenderBuiltIns.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/device/RenderDevice.h"
#include "render/objects/RenderEngineSteps.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/objects/RenderObject_Mesh.h"
#include "render/device/RenderQuality.h"
#include "render/frame/ScenePasses.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "scene/SceneCameras.h"
#include "scene/SceneServices.h"
#include "scene/Skeleton.h"
#include "streams/DataStreamMemory.h"
#include "streams/TypeRegistrar.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "support/SampleSceneStage.h"
#include "support/XvfbRun.h"

namespace
{
// Environment variable that ties the two tests together: the outer test hands its name to the
// runner, and the inner one skips itself when it is unset. Only its presence is checked, so even
// an empty value counts as set.
constexpr const char* kSkinnedMeshChildMarker = "ENGINE_TEST_SKINNED_XVFB_CHILD";

using namespace testpicture;

} // namespace

TEST(SkinnedMeshXvfb, ABentTwoBoneBarMatchesTheReferencePicture)
{
    // The string repeats the suite and name of the inner test, so renaming that test means
    // changing it here as well.
    RUN_INNER_UNDER_XVFB(kSkinnedMeshChildMarker, "SkinnedMeshXvfbInner.BentBar", kXvfbLeakSuppressions);
}

TEST(SkinnedMeshXvfbInner, BentBar)
{
    // An ordinary run of the whole test binary reaches this test too; without the marker it skips
    // before any window is opened.
    if (!std::getenv(kSkinnedMeshChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by SkinnedMeshXvfb";
    SampleSceneStage stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open("skinned mesh test", Color(0.25f, 0.3f, 0.35f, 1.0f)));
    // The bar (its texture named by handle: written once the table exists), where a second
    // location finds it: half width 0.2, 1.6 tall, bones "root" at its foot and "tip"
    // half way up.
    const std::string folder = std::string(ENGINE_BINARY_DIR) + "/test-skinned-mesh/";
    std::filesystem::create_directories(folder);
    {
        // The stream lives only in this block, so its destructor has closed the file before the
        // folder is made a resource location.
        D3DMesh bar;
        bar.mName = "skinned_bar.d3dmesh";
        MeshBuilder::FillSkinnedBar(bar, 0.2f, 1.6f, 12, "sample_checker.d3dtx");
        const std::vector<uint8_t> bytes = MeshBuilder::Write(bar, "skinned_bar.d3dmesh");
        ASSERT_FALSE(bytes.empty());
        // The bytes are already built, so clearing this handle changes the in-memory mesh and not
        // the file.
        bar.mTextures[0].Clear();
        std::ofstream out(folder + "skinned_bar.d3dmesh", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out);
    }

    ResourceAddressRegistry::NameSymbol("skinned_bar.d3dmesh");
    Ptr<ResourceConcreteLocation> meshes = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<SkinnedTest>/"), String(folder.c_str()), 1);
    ASSERT_TRUE(meshes);
    // The mesh is later requested by name alone, so its folder has to hang under the root location
    // before the agent is given that name.
    GetRootLocation()->AddChild(Symbol("skinned test"), 90, Ptr<ResourceLogicalLocation>(meshes.Get()));
    ASSERT_NO_FATAL_FAILURE(stage.OpenScene());

    // The box agent draws the bar, skinned to a skeleton instance of its own.
    Ptr<Agent> agent = Agent::FindAgent(Symbol("box"));
    ASSERT_TRUE(agent);
    agent->GetAgentProps()->SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("skinned_bar.d3dmesh")), true);
    // Run by hand so that callbacks deferred by the property change are handled before the
    // skeleton is attached and a frame is drawn.
    PropertySet::RunDeferredCallbacks();
    const MeshAnimationHooks saved = GetMeshAnimationHooks();
    // Starting from a copy keeps the other hooks as they were; only the pose update is replaced,
    // and the saved set is put back at the end.
    MeshAnimationHooks hooks = saved;
    hooks.mpUpdateSkeletonPose = [](SkeletonInstance* p, bool rootMotion, bool force) { p->UpdatePose(rootMotion, force); };
    SetMeshAnimationHooks(hooks);
    // The instance is created from the address of this local, so it has to outlive the instance,
    // which is deleted further down.
    Skeleton skeleton;
    Skeleton::Entry* pRoot = skeleton.mEntries.AddDefault();
    pRoot->mJointName = Symbol("root");
    Skeleton::Entry* pTip = skeleton.mEntries.AddDefault();
    pTip->mJointName = Symbol("tip");
    pTip->mParentName = Symbol("root");
    // Index 0 is the place of "root" in mEntries, so the entry order has to agree with the parent
    // name set above.
    pTip->mParentIndex = 0;
    pTip->mLocalPos = Vector3(0.0f, 0.8f, 0.0f);
    SkeletonInstance::PrepareSkeleton(skeleton);
    SkeletonInstance* pSkeleton = SkeletonInstance::Create(&skeleton, agent.Get(), agent->mpNode.Get(), Handle<Skeleton>());
    ASSERT_NE(pSkeleton, nullptr);
    // A quaternion takes half the angle: 0.5236 radians here, giving z = sin = 0.5 and w = cos =
    // 0.866.
    const float half = 0.5f * 1.0471976f; // 60 degrees
    SklNodeData* pTipNode = pSkeleton->FindNode(Symbol("tip"));
    ASSERT_NE(pTipNode, nullptr);
    // The whole local transform is replaced, so the 0.8 offset is repeated; without it the joint
    // would drop to the foot of the bar.
    pTipNode->mNode.mLocalXform = Transform(Quaternion(0.0f, 0.0f, std::sin(half), std::cos(half)), Vector3(0.0f, 0.8f, 0.0f));
    // The transform was written straight into the field, so the node has to be told that it
    // changed.
    pTipNode->mNode.Invalidate();

    ScenePassBuilder builder;
    // One builder serves both frames, and the picture is compared only after the second.
    for (int frameNumber = 1; frameNumber <= 2; ++frameNumber)
        ASSERT_NO_FATAL_FAILURE(DrawFrame(builder, frameNumber));
    ASSERT_NO_FATAL_FAILURE(ExpectBackBufferMatches("skinned_bar.png"));

    // The node lets go of the instance before it is deleted, so it is not left with a dangling
    // pointer.
    EXPECT_TRUE(agent->mpNode->RemoveObjData(pSkeleton));
    delete pSkeleton;
    SetMeshAnimationHooks(saved);
    // The local references are dropped in step with the teardown: the agent before its scene
    // closes, the mesh location before the stage does.
    agent = nullptr;
    stage.CloseScene();
    meshes = nullptr;
    stage.Close();
}
