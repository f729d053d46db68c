// The cursor script functions on the headless game window: marks and looks by index, logical
// positions, and the rays a cursor casts through a scene's camera onto agents.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../navigation/NavigationTestUtil.h"
#include "../platform/InputTestSupport.h"
#include "LuaResultsTestUtil.h"
#include "platform/GameLogic.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
using Results = std::vector<std::string>;

// Runs short Lua scripts against cursors on a headless window, then checks both the values the
// scripts return and the state of the C++ Cursor objects. Each test gets its own window and script
// state from SetUp, and TearDown removes them again. The ray tests first call OpenRoom, which
// supplies the scene and camera that rays start from, and then place the cursor by device pixel.
// Error checks compare the script error count with one taken earlier in the same test.
class CursorScriptApiTest : public NavigationFixture
{
protected:
    void SetUp() override
    {
        // The order matters: the window exists before any cursor is used, and the hooks and script
        // functions are registered before Initialize makes the state that runs the scripts.
        NavigationFixture::SetUp();
        mWindow = std::make_unique<InputWindowFixture>();
        mWindow->OpenWindow();
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
    }
    void TearDown() override
    {
        // The script state goes first, while the window and scene it may refer to still exist. The
        // agent references are dropped before the scene closes, and the window goes before the
        // base fixture it was built on.
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        mAgents.clear();
        if (mpOpenScene)
            mpOpenScene->Close();
        mWindow.reset();
        NavigationFixture::TearDown();
    }

    // Every Lua result comes back as text, so expectations are strings such as "nil", "true" or
    // "9". The state is fetched on each call, not kept.
    static Results Run(const std::string& code)
    {
        return luaresults::Run(ScriptManager::GetState(), code);
    }
    // This is a running total, so a test takes it before the calls it checks and compares the
    // difference.
    static int32_t Errors() { return ScriptManager::GetReportCount("ScriptError"); }

    // An open scene known to the cache as "room.scene", with its camera at the origin looking
    // down +Z through the 1600 x 900 test viewport.
    Scene* OpenRoom()
    {
        Scene* pScene = new Scene();
        pScene->mName = "room";
        pScene->AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        pScene->AddAgentInfo("room_cam", GetAgentModuleHandle(eAgentModule_Camera));
        // The cache entry carries the extension, while the scripts below ask for the scene as
        // plain 'room'.
        mpCache->AddObject(ResourceAddress(Symbol("room.scene"), eResourceScheme_Locator), pScene,
                           GetMetaClassDescription<Scene>());
        pScene->Open();
        pScene->PushCameraLayer(String("base"), 0);
        Ptr<Agent> camera = Agent::FindAgent(Symbol("room_cam"));
        Camera* pCamera = camera ? GetAgentCamera(camera.Get()) : nullptr;
        // EXPECT is used because gtest's ASSERT macros need a function that returns void; the test
        // below keeps a missing camera from being pushed.
        EXPECT_NE(pCamera, nullptr);
        if (pCamera)
            pScene->PushCamera(pCamera);
        PropertySet::RunDeferredCallbacks();
        // Only one scene is remembered for TearDown to close, so a test should call this once.
        mpOpenScene = pScene;
        return pScene;
    }

    std::unique_ptr<InputWindowFixture> mWindow;
    // Stays null in tests that open no room, which TearDown allows for.
    Scene* mpOpenScene = nullptr;
    // Holds references to the boxes a test adds, so that they last until TearDown.
    std::vector<Ptr<Agent>> mAgents;
};
} // namespace

TEST_F(CursorScriptApiTest, MarksAndLooksDefaultToCursorZeroAndAMissingCursorIsReported)
{
    Cursor* pCursor = Cursor::Get(0);
    ASSERT_NE(pCursor, nullptr);
    // None of these calls names a cursor, so all act on cursor 0. CursorHide takes the hidden
    // state, so false shows the cursor.
    Run("CursorHide(false) CursorEnable(false) CursorSetOffset(3, 4) CursorSetSize(40) CursorSetColor(0.5, 0.25, 1, 0.75)");
    EXPECT_TRUE(pCursor->IsShown());
    EXPECT_FALSE(pCursor->IsEnabled());
    EXPECT_EQ(pCursor->GetOffset(), Vector2(3, 4));
    EXPECT_EQ(pCursor->GetSize(), 40.0f);
    EXPECT_EQ(pCursor->GetColor(), Color(0.5f, 0.25f, 1.0f, 0.75f));
    EXPECT_EQ(Run("return CursorHidden(), CursorIsEnabled(), CursorHidden(0.9)"), (Results{"false", "false", "false"}));
    Run("CursorHide(true, 0)");
    EXPECT_EQ(Run("return CursorHidden()"), Results{"true"});

    const int32_t before = Errors();
    // CursorHidden is the quiet one: a missing cursor gives nil and no report, while
    // CursorIsEnabled below gives nil and one report.
    EXPECT_EQ(Run("return CursorHidden(4)"), Results{"nil"});
    EXPECT_EQ(Errors(), before);
    EXPECT_EQ(Run("return CursorIsEnabled(4)"), Results{"nil"});
    EXPECT_EQ(Errors(), before + 1);
    EXPECT_EQ(Run("CursorSetSize(9, 4) return CursorGetPos(4), CursorGetDevicePos(-1), CursorGetTexture(7)"),
              (Results{"nil", "nil", "nil"}));
    // The four calls above each report once, which with the earlier CursorIsEnabled report makes
    // five.
    EXPECT_EQ(Errors(), before + 5);
    // A size meant for missing cursor 4 must not fall back to cursor 0, which keeps its 40.
    EXPECT_EQ(pCursor->GetSize(), 40.0f);
}

TEST_F(CursorScriptApiTest, EnablingMultipleCursorsCreatesThemEvenWhenSwitchedOff)
{
    Run("CursorEnableMultiple(false, 3)");
    EXPECT_EQ(GetCursorCount(), 3);
    EXPECT_FALSE(Cursor::IsMultipleEnabled());
    // Neither a call without a count nor one with a smaller count removes cursors: the three made
    // above remain.
    Run("CursorEnableMultiple(true) CursorEnableMultiple(true, 2)");
    EXPECT_EQ(GetCursorCount(), 3);
    EXPECT_TRUE(Cursor::IsMultipleEnabled());
    Run("CursorSetSize(12, 2) CursorHide(false, 1)");
    EXPECT_EQ(Cursor::Get(2)->GetSize(), 12.0f);
    EXPECT_TRUE(Cursor::Get(1)->IsShown());
    // Showing cursor 1 by index leaves cursor 0 as it was, hidden.
    EXPECT_FALSE(Cursor::Get(0)->IsShown());
}

// The several-cursors mark is raw mouse mode: with it on, every mouse drives a cursor of its own
// and the window's own mouse messages queue nothing.
TEST_F(CursorScriptApiTest, EnablingMultipleCursorsSwitchesRawMouseMode)
{
    struct Row
    {
        const char* mScript;
        bool mRawMouseMode;
    };
    // The rows share one window and run in order, so the first false row is a real switch from on
    // to off.
    const Row rows[] = {
        {"CursorEnableMultiple(true)", true},
        {"CursorEnableMultiple(true, 2)", true},
        {"CursorEnableMultiple(false)", false},
        {"CursorEnableMultiple(false, 3)", false},
    };
    for (const Row& row : rows)
    {
        Run(row.mScript);
        EXPECT_EQ(IsRawMouseMode(), row.mRawMouseMode) << row.mScript;
        EXPECT_EQ(Cursor::IsMultipleEnabled(), row.mRawMouseMode) << row.mScript;
    }
}

TEST_F(CursorScriptApiTest, LogicalPositionsAreClampedAndComeBackWithinAPixel)
{
    GameWindowRenderDevice* pDevice = GameWindow::GetRenderDevice();
    ASSERT_NE(pDevice, nullptr);
    const Vector2 resolution = pDevice->GetWindowResolution();
    // The resolution is a divisor in the tolerances below, so a zero size has to stop the test
    // here.
    ASSERT_GT(resolution.x, 0.0f);
    ASSERT_GT(resolution.y, 0.0f);

    Run("CursorSetPos({x = 1.5, y = -0.2})");
    // 1.5 is clamped to 1, which lands on the full width itself and not on the last pixel before
    // it; -0.2 is clamped to 0.
    EXPECT_EQ(Cursor::Get(0)->GetPosition().x, int32_t(resolution.x));
    EXPECT_EQ(Cursor::Get(0)->GetPosition().y, 0);
    EXPECT_EQ(Run("local p = CursorGetPos() return p.x, p.y, p.z"), (Results{"1", "0", "0"}));

    Run("CursorSetPos({x = 0.3, y = 0.7})");
    const Results pos = Run("local p = CursorGetPos() return p.x, p.y");
    ASSERT_EQ(pos.size(), 2u);
    // The position is kept in whole pixels, so reading it back may lose up to one pixel. At a
    // width of 1000 that is a tolerance of 0.001.
    EXPECT_NEAR(std::stof(pos[0]), 0.3f, 1.0f / resolution.x);
    EXPECT_NEAR(std::stof(pos[1]), 0.7f, 1.0f / resolution.y);
    const Results device = Run("local p = CursorGetDevicePos() return p.x, p.y");
    EXPECT_EQ(device, (Results{std::to_string(Cursor::Get(0)->GetPosition().x),
                               std::to_string(Cursor::Get(0)->GetPosition().y)}));

    Run("CursorSetAtScreenCenter()");
    // The size is cut to an integer before it is halved, so an odd width of 1601 would give 800.
    EXPECT_EQ(Cursor::Get(0)->GetPosition().x, int32_t(resolution.x) / 2);
    EXPECT_EQ(Cursor::Get(0)->GetPosition().y, int32_t(resolution.y) / 2);
    // Confining does nothing on this platform; three arguments are refused without harm.
    EXPECT_EQ(Run("CursorConfine() CursorConfine(false) CursorConfine({x=0, y=0}, {x=1, y=1}) "
                  "CursorConfine(1, 2, 3) return 1"),
              Results{"1"});
}

// The centre is the client area's: the outer window rectangle counts the frame, whose half
// would put the cursor off the middle of the picture.
TEST_F(CursorScriptApiTest, TheScreenCentreIsTheClientAreasEvenInAFramedWindow)
{
    mWindow->mBackend->SetFrame(8, 30, 8, 8);
    Rect outer;
    mWindow->mWindow->GetWindowRect(outer);
    Rect client;
    mWindow->mWindow->GetClientRect(client);
    // If the frame did not widen the outer rectangle, both ways of finding the centre would agree
    // and the test would prove nothing.
    ASSERT_NE(outer.right - outer.left, client.right - client.left);
    const PixelPoint origin = GameWindow::GetRenderDevice()->GetGameViewportOrigin();
    Run("CursorSetAtScreenCenter()");
    // Cursor positions include the viewport's origin, so it is added to half the client size.
    EXPECT_EQ(Cursor::Get(0)->GetPosition().x, (client.right - client.left) / 2 + origin.x);
    EXPECT_EQ(Cursor::Get(0)->GetPosition().y, (client.bottom - client.top) / 2 + origin.y);
}

TEST_F(CursorScriptApiTest, ALogicalPositionIsATableOrAVectorValue)
{
    GameWindowRenderDevice* pDevice = GameWindow::GetRenderDevice();
    ASSERT_NE(pDevice, nullptr);
    const Vector2 resolution = pDevice->GetWindowResolution();
    struct Case
    {
        const char* position;
        float x, y; // logical, where the cursor lands
    };
    // The last row is neither a table nor a vector, and its position is taken as the origin, not
    // ignored.
    const Case cases[] = {
        {"{x = 0.25, y = 0.5}", 0.25f, 0.5f},
        {"Vector(0.75, 0.25, 0)", 0.75f, 0.25f},
        {"'middle'", 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        // Starts from a point that differs from every expected one on both axes, so a call that
        // moved nothing would fail.
        Run("CursorSetPos({x = 0.5, y = 0.75})");
        Run(std::string("CursorSetPos(") + c.position + ")");
        EXPECT_EQ(Cursor::Get(0)->GetPosition().x, int32_t(c.x * resolution.x)) << c.position;
        EXPECT_EQ(Cursor::Get(0)->GetPosition().y, int32_t(c.y * resolution.y)) << c.position;
    }
}

TEST_F(CursorScriptApiTest, ThePropertySetGivesTheLookAndResetReturnsToIt)
{
    PropertySet set;
    set.SetKeyValue(Symbol("Cursor Size"), 48.0f);
    set.SetKeyValue(Symbol("Cursor Color"), Color(1, 0, 0, 1));
    // The set is stored as look.prop, and the script below names it without the extension.
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("look.prop"), set));
    Run("CursorSet('look')");
    EXPECT_EQ(Cursor::Get(0)->GetSize(), 48.0f);
    Run("CursorSetSize(10) CursorSetColor(0, 1, 0, 1) CursorReset()");
    // Reset goes back to the values of the last set applied, 48 and red, and not to built-in ones.
    EXPECT_EQ(Cursor::Get(0)->GetSize(), 48.0f);
    EXPECT_EQ(Cursor::Get(0)->GetColor(), Color(1, 0, 0, 1));
    // A set that does not load changes nothing.
    Run("CursorSetSize(10) CursorSet('nowhere')");
    // The size is 10 beforehand, so falling back to the set's 48 would show up here.
    EXPECT_EQ(Cursor::Get(0)->GetSize(), 10.0f);

    Run("CursorSetTexture('arrow')");
    // The script function adds the texture extension to the bare name.
    EXPECT_EQ(Cursor::Get(0)->GetTexture().GetObjectName(), Symbol("arrow.d3dtx"));
    EXPECT_NE(Run("return CursorGetTexture()"), Results{"nil"});
    Run("CursorSetTexture(nil)");
    EXPECT_EQ(Cursor::Get(0)->GetTexture().GetObjectName(), Symbol());
}

TEST_F(CursorScriptApiTest, RaysRunFromTheSceneCameraThroughTheCursor)
{
    OpenRoom();
    Cursor::Get(0)->FollowDevice(PixelPoint{navtest::kCentreX, navtest::kCentreY});
    // The middle of the screen looks straight along the camera's +Z, so the direction has no
    // sideways part.
    EXPECT_EQ(Run("local d = ScreenPosToWorldDir({x = 0.5, y = 0.5}, 'room') return d.x, d.y, d.z"),
              (Results{"0", "0", "1"}));
    EXPECT_EQ(Run("local d = CursorGet3DDirection() return d.x, d.y, d.z"), (Results{"0", "0", "1"}));
    EXPECT_EQ(Run("local o = CursorGet3DOrigin('room') return o.x, o.y, o.z"), (Results{"0", "0", "0"}));
    // The left edge turns the ray sideways and keeps it forward.
    const Results left = Run("local d = ScreenPosToWorldDir({x = 0, y = 0.5}, 'room') return d.x, d.z");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_NE(left[0], "0");
    EXPECT_GT(std::stof(left[1]), 0.0f);

    const int32_t before = Errors();
    // Without a scene name there is no camera to cast through: the answer is a zero vector and one
    // report. CursorGet3DDirection above needed no name.
    EXPECT_EQ(Run("local d = ScreenPosToWorldDir({x = 0.5, y = 0.5}) return d.x, d.y, d.z"),
              (Results{"0", "0", "0"}));
    EXPECT_EQ(Errors(), before + 1);
}

TEST_F(CursorScriptApiTest, ThePointOnAnAgentIsWhereTheCursorRayEntersItsBox)
{
    Scene* pScene = OpenRoom();
    // The crate reaches one unit from its centre at z = 10, so a ray along +Z enters it at z = 9.
    mAgents.push_back(AddBox(pScene, "crate", Vector3(0, 0, 10), Cube(1.0f)));
    // A box that the ray's far end lies in but its start does not: the entry point, not the camera.
    mAgents.push_back(AddBox(pScene, "hall", Vector3(3, 0, 0), BoundingBox(Vector3(-4, -1, 5), Vector3(-2, 1, 20000))));
    Cursor::Get(0)->FollowDevice(PixelPoint{navtest::kCentreX, navtest::kCentreY});
    EXPECT_EQ(Run("local p = CursorGetPointOnAgent('crate') return p.x, p.y, p.z"), (Results{"0", "0", "9"}));
    EXPECT_EQ(Run("local p = CursorGetPointOnAgent('hall') return p.x, p.y, p.z"), (Results{"0", "0", "5"}));
    EXPECT_EQ(Run("local p = CursorGetPointOnAgent('nobody') return p.x, p.y, p.z"), (Results{"0", "0", "0"}));
    // Both boxes lie under the cursor, so this asks only that some agent is found, not which one.
    EXPECT_EQ(Run("return type(CursorGetAgent())"), Results{"table"});
    // Over empty space.
    Cursor::Get(0)->FollowDevice(PixelPoint{10, 10});
    EXPECT_EQ(Run("local p = CursorGetPointOnAgent('crate') return p.x, p.y, p.z"), (Results{"0", "0", "0"}));
    // Nothing under the cursor and a cursor that does not exist both give nil.
    EXPECT_EQ(Run("return CursorGetAgent(), CursorGetAgent(3)"), (Results{"nil", "nil"}));
}
