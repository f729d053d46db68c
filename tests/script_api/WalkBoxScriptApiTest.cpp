// The walk-box script functions against real walk boxes held by the resource cache.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../navigation/NavigationTestUtil.h"
#include "ConsoleLinesTestUtil.h"
#include "LuaResultsTestUtil.h"
#include "platform/Cursor.h"
#include "platform/GameLogic.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/SceneScript.h"
#include "scene/WalkBoxes.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

// A unit-wide strip of squares along x at height y, each two triangles: square k holds the
// triangles 2k and 2k + 1.
void AddStrip(WalkBoxes& boxes, int squares, float y = 0.0f, float size = 1.0f, float x0 = 0.0f)
{
    // With the defaults, k = 1 spans x 1 to 2 and z 0 to 1. The two triangles share the diagonal
    // q-r, and the order s, r, q gives the second the same winding as p, q, r.
    for (int k = 0; k < squares; ++k)
    {
        const float x = x0 + float(k) * size;
        const Vector3 p(x, y, 0), q(x + size, y, 0), r(x, y, size), s(x + size, y, size);
        boxes.AddTri(p, q, r, false);
        boxes.AddTri(s, r, q, false);
    }
}

// Keeps a four-square strip named "floor.wbox" in the resource cache: x 0 to 4, z 0 to 1, y 0,
// triangles 0 to 7. Scripts reach it by name, while mpBoxes lets the tests inspect the same object
// directly. The scene "room", with its active camera, serves calls that name no scene.
class WalkBoxScriptApiTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        NavigationFixture::SetUp();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        mpBoxes = new WalkBoxes();
        AddStrip(*mpBoxes, 4);
        mpCache->AddObject(ResourceAddress(Symbol("floor.wbox"), eResourceScheme_Locator), mpBoxes,
                           GetMetaClassDescription<WalkBoxes>());
        mpScene = OpenScene("room");
    }

    // An open scene (so that it is the bottom one) with its camera agent "<name>_cam" active.
    Scene* OpenScene(const char* name)
    {
        mScenes.push_back(std::make_unique<Scene>());
        Scene* pScene = mScenes.back().get();
        pScene->mName = name;
        pScene->AddAgentInfo(name, GetAgentModuleHandle(eAgentModule_Scene));
        const std::string camera = std::string(name) + "_cam";
        pScene->AddAgentInfo(camera, GetAgentModuleHandle(eAgentModule_Camera));
        pScene->Open();
        pScene->PushCameraLayer(String("base"), 0);
        // The camera agent is looked up only once the scene is open. EXPECT is used because ASSERT
        // needs a void function; the if below keeps a null camera from being pushed.
        Ptr<Agent> agent = Agent::FindAgent(Symbol(camera));
        Camera* pCamera = agent ? GetAgentCamera(agent.Get()) : nullptr;
        EXPECT_NE(pCamera, nullptr);
        if (pCamera)
            pScene->PushCamera(pCamera);
        PropertySet::RunDeferredCallbacks();
        return pScene;
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        DestroyAllCursors();
        NavigationFixture::TearDown();
    }

    static Results Run(const std::string& code)
    {
        return luaresults::Run(ScriptManager::GetState(), code);
    }

    // Lists the triangles whose disabled flag is set in ascending order, so expected lists must be
    // sorted too: switching off 5 and then 2 gives {2, 5}.
    std::vector<int> Disabled() const
    {
        std::vector<int> out;
        for (int i = 0; i < mpBoxes->mTris.GetSize(); ++i)
            if (mpBoxes->mTris[i].mFlags.mFlags & WalkBoxes::eTriFlag_Disabled)
                out.push_back(i);
        return out;
    }

    WalkBoxes* mpBoxes = nullptr;
    Scene* mpScene = nullptr;
};
} // namespace

// The rows share one mesh and build on each other, so each list is the state after all rows so
// far. Indexes 8 and -1 lie just outside 0 to 7 and change nothing, 2.7 is cut to 2, and a third
// argument of false switches the triangle back on.
TEST_F(WalkBoxScriptApiTest, TrianglesAreSwitchedByTruncatedIndexAndValidationFollowsThem)
{
    const struct
    {
        const char* mpCall;
        std::vector<int> mDisabled;
    } kCases[] = {
        {"WalkBoxesDisableTri('floor', 8)", {}},
        {"WalkBoxesDisableTri('floor', -1)", {}},
        {"WalkBoxesDisableTri('floor', 2.7)", {2}},
        {"WalkBoxesDisableTri('floor.wbox', 5, true)", {2, 5}},
        {"WalkBoxesDisableTri('floor', 5, false)", {2}},
        {"WalkBoxesDisableTri('missing', 3)", {2}},
    };
    for (const auto& c : kCases)
    {
        EXPECT_EQ(Run(c.mpCall), Results{}) << c.mpCall;
        EXPECT_EQ(Disabled(), c.mDisabled) << c.mpCall;
    }
    // (1.2, 0, 0.2) lies on triangle 2, (0.2, 0, 0.2) on triangle 0.
    EXPECT_EQ(Run("return WalkBoxesValidatePosition('floor', Vector(1.2, 0, 0.2)), "
                  "WalkBoxesValidatePosition('floor', Vector(0.2, 0, 0.2)), "
                  "WalkBoxesValidatePosition('floor', Vector(9, 0, 9)), "
                  "WalkBoxesValidatePosition('missing', Vector(0.2, 0, 0.2))"),
              (Results{"false", "true", "false", "false"}));
    Run("WalkBoxesEnableAll('floor')");
    EXPECT_EQ(Disabled(), std::vector<int>{});
    EXPECT_EQ(Run("return WalkBoxesValidatePosition('floor', Vector(1.2, 0, 0.2))"), Results{"true"});
}

// Indexes run from 0 to count - 1, so count and -1 must leave the last vertex alone. The fraction
// added to count - 1 is cut off, not rounded up: with 10 vertices, 9.9 would mean vertex 9, still
// in range.
TEST_F(WalkBoxScriptApiTest, VertexMovesStayInsideTheVertexList)
{
    const int count = mpBoxes->mVerts.GetSize();
    const Vector3 last = mpBoxes->mVerts[count - 1].mPos;
    Run("WalkBoxesSetVertexPos('floor', " + std::to_string(count) + ", Vector(5, 5, 5))");
    Run("WalkBoxesSetVertexPos('floor', -1, Vector(5, 5, 5))");
    EXPECT_EQ(mpBoxes->mVerts[count - 1].mPos, last);
    Run("WalkBoxesSetVertexPos('floor', " + std::to_string(count - 1) + ".9, Vector(5, 6, 7))");
    EXPECT_EQ(mpBoxes->mVerts[count - 1].mPos, Vector3(5, 6, 7));
}

TEST_F(WalkBoxScriptApiTest, PositionsArePlacedOnTheGivenOrTheBottomScenesBoxes)
{
    const char* kPos = "local v = WalkBoxesPosOnWalkBoxes(%s) return v.x, v.y, v.z";
    // Puts the argument text in place of %s and runs the script; code holds 256 bytes, and
    // snprintf would cut anything longer.
    auto call = [&](const char* args) {
        char code[256];
        std::snprintf(code, sizeof(code), kPos, args);
        return Run(code);
    };
    EXPECT_EQ(call("Vector(0.5, 3, 0.5), 0, 'floor'"), (Results{"0.5", "0", "0.5"}));
    // Off the mesh: the nearest point.
    EXPECT_EQ(call("Vector(9, 0, 0.5), 0, 'floor'"), (Results{"4", "0", "0.5"}));
    // The dropped ray from above finds the floor too.
    EXPECT_EQ(call("Vector(1.5, 0, 0.5), 0, 'floor', 2"), (Results{"1.5", "0", "0.5"}));
    // Raised once by the drop: 0.3 under the floor and raised by 0.2 the ray starts under it
    // and finds no floor within the drop (the first triangle's nearest point answers).
    EXPECT_EQ(call("Vector(1.5, -0.3, 0.5), 0, 'floor', 0.2"), (Results{"1", "0", "0"}));
    // A call with one argument, or one that names missing boxes, answers the origin rather than
    // nil, so v.x can still be read.
    EXPECT_EQ(call("Vector(0.5, 3, 0.5)"), (Results{"0", "0", "0"}));
    EXPECT_EQ(call("Vector(0.5, 3, 0.5), 0, 'missing'"), (Results{"0", "0", "0"}));
    // Two arguments: the bottom scene's boxes, none yet.
    EXPECT_EQ(call("Vector(0.5, 3, 0.5), 0"), (Results{"0", "0", "0"}));
    // Once the scene has boxes of its own, the same two-argument call finds the floor. The handle
    // is emptied again before teardown.
    mpScene->mhWalkBoxes = Handle<WalkBoxes>(Symbol("floor.wbox"));
    EXPECT_EQ(call("Vector(0.5, 3, 0.5), 0"), (Results{"0.5", "0", "0.5"}));
    mpScene->mhWalkBoxes = HandleBase();
}

TEST_F(WalkBoxScriptApiTest, APaddedAreaDisablesMoreThanTheUnpaddedEnableRestores)
{
    // The agent's box spans x 2.25..2.75: square 2 only; padded by 0.5 it reaches squares 1 to 3.
    Ptr<Agent> agent = AddBox(mpScene, "crate", Vector3(2.5f, 0.0f, 0.5f), Cube(0.25f));
    Run("WalkBoxesDisableAreaAroundAgent('floor', 'crate')");
    EXPECT_EQ(Disabled(), (std::vector<int>{4, 5}));
    // Padding widens the span to x 1.75..3.25, which touches squares 1, 2 and 3 and so triangles 2
    // to 7. The enable that follows has no margin and covers square 2 alone, so 4 and 5 come back
    // while 2, 3, 6 and 7 stay disabled.
    Run("WalkBoxesEnableAll('floor') WalkBoxesDisableAreaAroundAgent('floor', 'crate', 0.5)");
    EXPECT_EQ(Disabled(), (std::vector<int>{2, 3, 4, 5, 6, 7}));
    Run("WalkBoxesEnableAreaAroundAgent('floor', 'crate')");
    EXPECT_EQ(Disabled(), (std::vector<int>{2, 3, 6, 7}));
    // A Vector3 margin grows per axis: only x reaches the neighbours here.
    Run("WalkBoxesEnableAll('floor') WalkBoxesDisableAreaAroundAgent('floor', 'crate', Vector(0, 0.5, 0))");
    EXPECT_EQ(Disabled(), (std::vector<int>{4, 5}));
    // No selectable, no agent, no boxes: nothing.
    Run("WalkBoxesEnableAll('floor') WalkBoxesDisableAreaAroundAgent('floor', 'room_cam', 9) "
        "WalkBoxesDisableAreaAroundAgent('floor', 'nobody', 9) WalkBoxesDisableAreaAroundAgent('missing', 'crate', 9)");
    // The margin of 9 is wider than the whole strip, so a call that did act around the crate would
    // leave disabled triangles.
    EXPECT_EQ(Disabled(), std::vector<int>{});
    agent = nullptr;
}

TEST_F(WalkBoxScriptApiTest, TheClickRayRunsFromTheCameraThroughCursorZero)
{
    // Without walk boxes the bottom scene gives nil.
    EXPECT_EQ(Run("return WalkBoxesGetClickPos()"), Results{"nil"});
    EXPECT_EQ(Run("return WalkBoxesGetClickPos('missing')"), Results{"nil"});

    WalkBoxes* pWide = new WalkBoxes();
    // One square 100 wide at y = -1, spanning x -50 to 50 and z 0 to 100, so there is floor far
    // around the point where the ray comes down.
    AddStrip(*pWide, 1, -1.0f, 100.0f, -50.0f);
    mpCache->AddObject(ResourceAddress(Symbol("wide.wbox"), eResourceScheme_Locator), pWide,
                       GetMetaClassDescription<WalkBoxes>());
    EnsureFirstCursor();
    Cursor::Get(0)->FollowDevice(PixelPoint{800, 900});
    Camera* pCamera = mpScene->GetActiveCamera();
    ASSERT_NE(pCamera, nullptr);
    const Vector3 dir = pCamera->GetWorldDirFromPixel(800.0f, 900.0f);
    ASSERT_LT(dir.y, 0.0f);
    // Stretches the direction until it has dropped by 1, which is the hit point for a camera at
    // the origin: with dir.y = -0.5 the factor is 2. The assert above makes sure the ray points
    // down, so this does not divide by zero.
    const Vector3 expected = dir * (-1.0f / dir.y);

    Results hit = Run("local v = WalkBoxesGetClickPos('wide') return v.x, v.y, v.z");
    // A script error gives a single entry, so the size is checked before indexing, and that entry
    // is printed.
    ASSERT_EQ(hit.size(), 3u) << (hit.empty() ? "" : hit[0]);
    EXPECT_NEAR(std::stof(hit[1]), -1.0f, 1e-4f);
    EXPECT_NEAR(std::stof(hit[2]), expected.z, 1e-3f);

    // Two arguments name the scene in the second: one that does not load gives nil.
    EXPECT_EQ(Run("return WalkBoxesGetClickPos(12, 'no_scene')"), Results{"nil"});
}

TEST_F(WalkBoxScriptApiTest, NoClickPosIsToldOnScriptError)
{
    // Records console lines from here on. Each failing call must write one line with its own
    // reason, and the final count of 4 shows that none wrote a second.
    consoletest::ConsoleLines console;
    EXPECT_EQ(Run("return WalkBoxesGetClickPos()"), Results{"nil"});
    EXPECT_EQ(console.Matching("ScriptError", "WalkBoxesGetClickPos: no walk boxes in scene room").size(), 1u);
    EXPECT_EQ(Run("return WalkBoxesGetClickPos('missing')"), Results{"nil"});
    EXPECT_EQ(console.Matching("ScriptError", "WalkBoxesGetClickPos: no walk boxes missing").size(), 1u);
    EXPECT_EQ(Run("return WalkBoxesGetClickPos(12, 'no_scene')"), Results{"nil"});
    EXPECT_EQ(console.Matching("ScriptError", "WalkBoxesGetClickPos: no scene no_scene").size(), 1u);
    // A hidden scene does not count as open, so the next call fails although 'floor' exists.
    mpScene->SetHidden(true);
    EXPECT_EQ(Run("return WalkBoxesGetClickPos('floor')"), Results{"nil"});
    EXPECT_EQ(console.Matching("ScriptError", "WalkBoxesGetClickPos: no open scene").size(), 1u);
    EXPECT_EQ(console.Matching("ScriptError", "WalkBoxesGetClickPos").size(), 4u);
}

// A 16:9 game viewport letterboxed 140 pixels down a 1280 x 1000 window.
CameraViewport LetterboxedViewport()
{
    CameraViewport viewport;
    viewport.mbWindowExists = true;
    viewport.mWidth = 1280.0f;
    // 720 is 1280 * 9 / 16; with 140 above, the remaining 140 of the 1000 pixels lie below the
    // picture.
    viewport.mHeight = 720.0f;
    viewport.mOriginY = 140;
    return viewport;
}

// The cursor's window position is taken into the game's viewport before the ray is cast.
TEST_F(WalkBoxScriptApiTest, TheClickRayStartsInsideALetterboxedViewport)
{
    WalkBoxes* pWide = new WalkBoxes();
    AddStrip(*pWide, 1, -1.0f, 100.0f, -50.0f);
    mpCache->AddObject(ResourceAddress(Symbol("boxed.wbox"), eResourceScheme_Locator), pWide,
                       GetMetaClassDescription<WalkBoxes>());
    EnsureFirstCursor();
    Cursor::Get(0)->FollowDevice(PixelPoint{640, 700});
    Camera::SetViewportSource(&LetterboxedViewport);
    Camera* pCamera = mpScene->GetActiveCamera();
    ASSERT_NE(pCamera, nullptr);
    // Window y 700 less the 140 of the upper bar is 560 in the viewport; x stays 640. That is
    // below the middle at 360, so the ray points down at the floor.
    const Vector3 dir = pCamera->GetWorldDirFromPixel(640.0f, 560.0f);
    const Results hit = Run("local v = WalkBoxesGetClickPos('boxed') return v.x, v.y, v.z");
    // Reset before the asserts below, because a failing ASSERT returns from the test at once and
    // would leave the source set for later tests.
    Camera::SetViewportSource(nullptr);
    ASSERT_LT(dir.y, 0.0f);
    ASSERT_EQ(hit.size(), 3u) << (hit.empty() ? "" : hit[0]);
    EXPECT_NEAR(std::stof(hit[1]), -1.0f, 1e-4f);
    EXPECT_NEAR(std::stof(hit[2]), dir.z * (-1.0f / dir.y), 1e-3f);
}
