// A script moves the sample box's checker texture with ShaderSetMoveU, and the sample scene drawn
// by the frame builder with the OpenGL device under xvfb-run shows it: half a turn of the
// checker (tests/data/render/sample_box_move_u_half.png) and one cell of it
// (tests/data/render/sample_box_move_u_cell.png), where the unmoved box shows the checker of
// tests/data/render/sample_scene_cursor.png.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "LuaResultsTestUtil.h"
#include "platform/GameLogic.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderTargetPool.h"
#include "render/device/RenderBuiltIns.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/RenderQuality.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/frame/RenderFrame.h"
#include "render/frame/ScenePasses.h"
#include "render/objects/RenderAgentModules.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/SceneDescriptions.h"
#include "scene/SceneScript.h"
#include "scene/SceneServices.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"
#include "support/SampleSceneStage.h"
#include "support/XvfbRun.h"

namespace
{
constexpr const char* kChildMarker = "ENGINE_TEST_SHADER_XVFB_CHILD";

using namespace testpicture;

// The sample scene drawn once, then for each entry of `moves` the script is run and the scene
// drawn twice and compared with the entry's reference.
void DrawMovedBox(const std::vector<std::pair<std::string, std::string>>& moves)
{
    SampleSceneStage stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open("shader test", Color(0.25f, 0.3f, 0.35f, 1.0f)));
    SceneScript::InstallScriptHooks();
    RegisterScriptApiFunctions();
    ScriptManager::Initialize(false, false);

    ASSERT_NO_FATAL_FAILURE(stage.OpenScene());
    ASSERT_NE(stage.GetScene()->GetActiveCamera(), nullptr);

    ScenePassBuilder builder;
    int frameNumber = 0;
    auto drawFrame = [&] { DrawFrame(builder, ++frameNumber); };
    // The box's mesh and textures load with the first frame: the scripts run after it.
    ASSERT_NO_FATAL_FAILURE(drawFrame());
    for (const auto& [script, reference] : moves)
    {
        EXPECT_TRUE(luaresults::Run(ScriptManager::GetState(), script).empty()) << script;
        PropertySet::RunDeferredCallbacks();
        ASSERT_NO_FATAL_FAILURE(drawFrame());
        ASSERT_NO_FATAL_FAILURE(drawFrame());
        ASSERT_NO_FATAL_FAILURE(ExpectBackBufferMatches(reference.c_str()));
    }

    stage.CloseScene();
    ScriptManager::Shutdown();
    ClearGameLogicHandle();
    stage.Close();
}
} // namespace

TEST(ShaderXvfb, TheSampleBoxsCheckerMovesAsTheScriptSays)
{
    RUN_INNER_UNDER_XVFB(kChildMarker, "ShaderXvfbInner.SampleBoxMovedByScript", kXvfbLeakSuppressions);
}

TEST(ShaderXvfbInner, SampleBoxMovedByScript)
{
    if (!std::getenv(kChildMarker))
        GTEST_SKIP() << "runs only inside xvfb-run, started by ShaderXvfb";
    if (access((std::string(ENGINE_BINARY_DIR) + "/sample-data/sample.scene").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no sample data built";
    // Half a turn of a checker of eight cells shows the same cells; one cell swaps its colours.
    DrawMovedBox({{"ShaderSetMoveU('box', 'sample_checker', 0.5)", "sample_box_move_u_half.png"},
                  {"ShaderSetMoveU('box', 'sample_checker', 0.125)", "sample_box_move_u_cell.png"}});
}
