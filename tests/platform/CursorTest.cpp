/*
 * Checks a cursor from its property set and position to the quad the render device records, and
 * rollover from the picked agent to the look change, callback or mapper event. The fixture opens a
 * window over a handle table and an object cache, then installs a picker and rollover services
 * that tests fill with agents and looks. A fixture test places a cursor, renders a frame or
 * updates cursors or mappers, and then reads the state, since results appear only after that step.
 * Picker, services, script host and cursor source are global hooks holding plain pointers, so what
 * they point to must outlive their use. The tests at the end run without the fixture and set up
 * what they need themselves.
 */
#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "meta/ValueTypes.h"
#include "platform/GameWindowDevice.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

namespace
{
// Agents with a rollover module, each with its own rollover look.
struct TestRollover : CursorRolloverServices
{
    // Keyed by address, so the agent put in here must be the very object the picker hands back.
    std::map<WeakPointerID*, Handle<PropertySet>> mLooks;
    // In call order, with the name copied into a std::string so that tests can compare it later.
    std::vector<std::pair<std::string, WeakPointerID*>> mCalls;

    // Uses find and not operator[], which would add an empty handle for an unknown agent and
    // answer true for it the next time. An agent without a look gives false and leaves out as it
    // was.
    bool GetRolloverCursorProperties(WeakPointerID* agent, Handle<PropertySet>& out) override
    {
        auto it = mLooks.find(agent);
        if (it == mLooks.end())
            return false;
        out = it->second;
        return true;
    }
    void CallRolloverFunction(const String& name, WeakPointerID* agent) override
    {
        mCalls.emplace_back(name.c_str(), agent);
    }
};

// Builds the handle table, then the cache, then the window, and takes them down in the opposite
// order. Tests reach the window through GameWindow's static functions, so one must be open before
// the test body runs.
class CursorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        mFixture = std::make_unique<InputWindowFixture>();
        mFixture->OpenWindow();
        GameWindow::SetPicker(&mPicker);
        SetCursorRolloverServices(&mRollover);
    }
    void TearDown() override
    {
        // Detached first: mRollover is a member of the fixture and must not be called once the
        // fixture is going away.
        SetCursorRolloverServices(nullptr);
        mFixture.reset();
        // Cleared by hand, because members are destroyed only after TearDown, when the cache and
        // the handle table would already be gone.
        mLooks.clear();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
    }

    // A property set with a handle of its own, kept alive by the test.
    PropertySet& NewSet()
    {
        // The vector may move its elements as it grows, but each set stays where it was allocated.
        // References from earlier calls therefore stay valid, even when a test calls NewSet again
        // while filling a set.
        mLooks.push_back(std::make_unique<PropertySet>());
        return *mLooks.back();
    }

    // An unchecked cast: it holds only while the open window draws through a
    // GameWindowBasicDevice, whose recorded quads the tests read.
    GameWindowBasicDevice& Device() { return *static_cast<GameWindowBasicDevice*>(GameWindow::GetRenderDevice()); }

    ObjectCache* mpCache = nullptr;
    std::unique_ptr<InputWindowFixture> mFixture;
    std::vector<std::unique_ptr<PropertySet>> mLooks;
    SquarePicker mPicker;
    TestRollover mRollover;
};

// The script host, installed for the scope's life, with an active mapper that calls OnOver on
// rolling onto an agent (event 800, 0) and OnOff on rolling off it (800, 1).
struct RolloverScriptHost : RecordingScriptHost
{
    RolloverScriptHost()
    {
        mGlobals = {"OnOver", "OnOff"};
        // The host is installed before the mapper becomes active, so a handler has somewhere to go
        // from the first event on.
        SetInputScriptHost(this);
        mMapper.AddEvent(800, 0, String("OnOver"));
        mMapper.AddEvent(800, 1, String("OnOff"));
        mMapper.SetActive(true);
    }
    // The body runs before mMapper is destroyed, so the mapper goes away with no host installed.
    ~RolloverScriptHost() override { SetInputScriptHost(nullptr); }
    // The global hook holds this object's address. A copy would clear that hook in its own
    // destructor while the first host was still in use.
    RolloverScriptHost(const RolloverScriptHost&) = delete;
    RolloverScriptHost& operator=(const RolloverScriptHost&) = delete;
    InputMapper mMapper;
};
} // namespace

TEST_F(CursorTest, FreshCursorDefaultsAndNoDrawUntilShown)
{
    Cursor* cursor = Cursor::Get(0);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(GetCursorCount(), 1);
    EXPECT_FALSE(cursor->IsShown());
    EXPECT_TRUE(cursor->IsEnabled());
    EXPECT_EQ(cursor->GetSize(), 24.0f);
    EXPECT_EQ(cursor->GetOffset(), Vector2(1.0f, 1.0f));
    EXPECT_EQ(cursor->GetColor(), Color(1, 1, 1, 1));
    // With one cursor, 0 is the only valid id. Ids on either side give null, and a position asked
    // for by an unknown id reads as the default point.
    EXPECT_EQ(Cursor::Get(1), nullptr);
    EXPECT_EQ(Cursor::Get(-1), nullptr);
    EXPECT_EQ(GetCursorPosition(7), PixelPoint());

    PropertySet& look = NewSet();
    // A plain property set stands for the texture here, as only the identity of the handle matters
    // to these tests.
    look.SetKeyValue(Symbol("Cursor Texture"), NewSet().GetHandle());
    cursor->SetProperties(look.GetHandle());
    // The cursor already has a texture, so the empty list comes from the hidden state and not from
    // a missing look.
    GameWindow::RenderFrameAndBoxes();
    EXPECT_TRUE(Device().GetCursorQuads().empty()) << "hidden";
    cursor->SetShown(true);
    GameWindow::RenderFrameAndBoxes();
    EXPECT_EQ(Device().GetCursorQuads().size(), 1u);
}

TEST_F(CursorTest, PropertiesSetTheLookAndMissingKeysKeepIt)
{
    Cursor* first = Cursor::Get(0);
    Cursor* second = CreateCursor();
    EXPECT_EQ(second->GetId(), 1);
    PropertySet& firstLook = NewSet();
    PropertySet& firstTexture = NewSet();
    firstLook.SetKeyValue(Symbol("Cursor Texture"), firstTexture.GetHandle());
    firstLook.SetKeyValue(Symbol("Cursor Size"), 32.0f);
    first->SetProperties(firstLook.GetHandle());
    EXPECT_EQ(first->GetSize(), 32.0f);

    PropertySet& secondLook = NewSet();
    secondLook.SetKeyValue(Symbol("Cursor Offset X"), 3.0f);
    secondLook.SetKeyValue(Symbol("Cursor Offset Y"), 5.0f);
    secondLook.SetKeyValue(Symbol("Cursor Color"), Color(1, 0, 0, 1));
    secondLook.SetKeyValue(Symbol("Cursor Size"), 7); // another type: ignored
    // 40 differs from the default 24, from the first cursor's 32 and from the integer 7, so the
    // check below can only pass if the size was kept.
    second->SetSize(40.0f);
    second->SetProperties(secondLook.GetHandle());
    EXPECT_EQ(second->GetSize(), 40.0f) << "no float size: kept";
    EXPECT_EQ(second->GetOffset(), Vector2(3.0f, 5.0f));
    EXPECT_EQ(second->GetColor(), Color(1, 0, 0, 1));
    // The borrowed texture is never stored on the second cursor: it is looked up when the frame is
    // drawn.
    EXPECT_TRUE(second->GetTexture().IsEmpty());

    second->FollowDevice(PixelPoint{400, 900}); // below the window: clamped
    second->SetShown(true);
    GameWindow::RenderFrameAndBoxes();
    ASSERT_EQ(Device().GetCursorQuads().size(), 1u);
    const auto& quad = Device().GetCursorQuads()[0];
    EXPECT_EQ(quad.mTexture, firstTexture.GetHandle()) << "borrows cursor 0's texture";
    // The window is 800 by 450. X is 403 / 800 = 0.50375. Y is first clamped from 900 to 450, then
    // the offset is taken away: 445 / 450, about 0.989. The offset is added in x but subtracted in
    // y.
    EXPECT_FLOAT_EQ(quad.mX, (400.0f + 3.0f) / 800.0f);
    EXPECT_FLOAT_EQ(quad.mY, (450.0f - 5.0f) / 450.0f);
    EXPECT_EQ(quad.mSize, 40.0f);
    EXPECT_EQ(quad.mColor, Color(1, 0, 0, 1));

    // The second cursor has no texture of its own, so emptying cursor 0's removes the fallback as
    // well.
    first->SetTexture(HandleBase());
    GameWindow::RenderFrameAndBoxes();
    EXPECT_TRUE(Device().GetCursorQuads().empty()) << "neither texture: not drawn";

    ReleaseAllCursorResources();
    EXPECT_TRUE(second->GetCurrentProperties().IsEmpty());
}

TEST_F(CursorTest, PositionsFollowTheMouseUnlessDisabled)
{
    Cursor* cursor = Cursor::Get(0);
    GameWindow_PC* window = static_cast<GameWindow_PC*>(GameWindow::Get());
    window->SetCursorClientPosition(PixelPoint{100, 50});
    UpdateCursorsFromDevices();
    EXPECT_EQ(cursor->GetPosition(), (PixelPoint{100, 50}));
    // 100 / 800 = 0.125 and 50 / 450 = 0.111: each axis is divided by its own window extent.
    EXPECT_EQ(GetCursorNormalisedPosition(0), Vector2(100.0f / 800.0f, 50.0f / 450.0f));

    // Taken as a base, so that only the warps from here on are counted.
    const int32_t warps = mFixture->mBackend->GetPointerWarps();
    cursor->SetPosition(100, 50);
    EXPECT_EQ(mFixture->mBackend->GetPointerWarps(), warps) << "same position: the mouse is not moved";
    cursor->SetPosition(300, 200);
    EXPECT_EQ(mFixture->mBackend->GetPointerWarps(), warps + 1);
    // Read back from the window, to show that the warp really moved the mouse and not just the
    // cursor's stored place.
    PixelPoint mouse;
    window->GetMousePosition(mouse, 0);
    EXPECT_EQ(mouse, (PixelPoint{300, 200}));

    cursor->SetEnabled(false);
    window->SetCursorClientPosition(PixelPoint{10, 20});
    UpdateCursorsFromDevices();
    EXPECT_EQ(cursor->GetPosition(), (PixelPoint{300, 200})) << "frozen";
    // Enabling alone does not move the cursor here; the next device update brings it to the mouse.
    cursor->SetEnabled(true);
    UpdateCursorsFromDevices();
    EXPECT_EQ(cursor->GetPosition(), (PixelPoint{10, 20})) << "jumps to the mouse";
}

TEST_F(CursorTest, RolloversPerCursorAndCallbacks)
{
    TestAgent lamp("Lamp"), door("Door");
    // Each entry is an agent and its place. A pointer 5 pixels off in both axes still hits, as
    // (105, 105) does the lamp, while (500, 20) hits neither agent.
    mPicker.mEntries = {{&lamp, 100, 100}, {&door, 300, 300}};
    PropertySet& own = NewSet();
    // 20, 50 and 60 all differ, so the size alone tells which look a cursor wears.
    own.SetKeyValue(Symbol("Cursor Size"), 20.0f);
    own.SetKeyValue(Symbol("Cursor Texture"), NewSet().GetHandle());
    PropertySet& lampLook = NewSet();
    lampLook.SetKeyValue(Symbol("Cursor Size"), 50.0f);
    PropertySet& doorLook = NewSet();
    doorLook.SetKeyValue(Symbol("Cursor Size"), 60.0f);
    mRollover.mLooks[&lamp] = lampLook.GetHandle();
    mRollover.mLooks[&door] = doorLook.GetHandle();

    Cursor* a = Cursor::Get(0);
    Cursor* b = CreateCursor();
    for (Cursor* c : {a, b})
    {
        c->SetProperties(own.GetHandle());
        c->SetShown(true);
    }
    // Both cursors are over different agents in the same frame, which shows that rollover state is
    // kept per cursor.
    a->FollowDevice(PixelPoint{105, 105});
    b->FollowDevice(PixelPoint{305, 305});
    GameWindow::RenderFrameAndBoxes();
    EXPECT_EQ(a->GetRolloverAgent(), &lamp);
    EXPECT_EQ(b->GetRolloverAgent(), &door);
    EXPECT_EQ(a->GetSize(), 50.0f);
    EXPECT_EQ(b->GetSize(), 60.0f);

    a->FollowDevice(PixelPoint{500, 20});
    GameWindow::RenderFrameAndBoxes();
    EXPECT_EQ(a->GetRolloverAgent(), nullptr);
    EXPECT_EQ(a->GetSize(), 20.0f) << "back to its own look";

    // A rolled-on callback replaces the look change.
    a->SetRolledOnCallback(String("OnRolledOn"));
    a->SetRolledOffCallback(String("OnRolledOff"));
    // The lamp still has its look of size 50, so a size that stays 20 shows the callback took the
    // look's place.
    a->FollowDevice(PixelPoint{101, 101});
    GameWindow::RenderFrameAndBoxes();
    EXPECT_EQ(a->GetSize(), 20.0f);
    a->FollowDevice(PixelPoint{0, 0});
    GameWindow::RenderFrameAndBoxes();
    // One call for rolling on and one for rolling off. The other cursor rests on the door without
    // callbacks and adds none.
    ASSERT_EQ(mRollover.mCalls.size(), 2u);
    EXPECT_EQ(mRollover.mCalls[0], std::make_pair(std::string("OnRolledOn"), static_cast<WeakPointerID*>(&lamp)));
    EXPECT_EQ(mRollover.mCalls[1].first, "OnRolledOff");
    ClearAllRolloverCallbacks();
    EXPECT_TRUE(a->GetRolledOnCallback().empty());
    // b has not moved off the door, so its agent becomes null through the reset alone.
    ResetAllRollovers();
    EXPECT_EQ(b->GetRolloverAgent(), nullptr);
}

TEST_F(CursorTest, RolloverEventsReachTheMappers)
{
    TestAgent lamp("Lamp");
    mPicker.mEntries = {{&lamp, 100, 100}};
    RolloverScriptHost host;
    // A disabled cursor does not follow the mouse on a device update, so it keeps the place that
    // FollowDevice gives it directly.
    Cursor::Get(0)->SetEnabled(false);
    Cursor::Get(0)->FollowDevice(PixelPoint{104, 104});
    InputMapper::UpdateAll();
    ASSERT_EQ(host.mCalls.size(), 1u);
    EXPECT_EQ(host.mCalls[0].mName, "OnOver");
    EXPECT_EQ(InputMapper::GetRolloverAgent(), &lamp);

    // A mapper activated later learns what the pointer is over, and only it does.
    InputMapper late;
    late.AddEvent(800, 0, String("OnOver"));
    late.SetActive(true);
    InputMapper::UpdateAll();
    // One call from before plus one for the new mapper. The host's own mapper is not told again
    // about the agent it already knows.
    EXPECT_EQ(host.mCalls.size(), 2u);

    Cursor::Get(0)->FollowDevice(PixelPoint{10, 10});
    InputMapper::UpdateAll();
    // Only one call is added, because the late mapper has no entry for rolling off (800, 1).
    ASSERT_EQ(host.mCalls.size(), 3u);
    EXPECT_EQ(host.mCalls[2].mName, "OnOff");
    EXPECT_EQ(InputMapper::GetRolloverAgent(), nullptr);
}

TEST_F(CursorTest, APointerMovingFromOneAgentOntoAnotherRollsOffTheFirstBeforeRollingOnTheSecond)
{
    TestAgent lamp("Lamp");
    TestAgent door("Door");
    mPicker.mEntries = {{&lamp, 100, 100}, {&door, 300, 300}};
    RolloverScriptHost host;
    Cursor::Get(0)->SetEnabled(false);
    Cursor::Get(0)->FollowDevice(PixelPoint{104, 104});
    InputMapper::UpdateAll();
    ASSERT_EQ(host.mCalls.size(), 1u);

    // Straight from the lamp onto the door, with no frame over nothing between.
    Cursor::Get(0)->FollowDevice(PixelPoint{305, 305});
    InputMapper::UpdateAll();
    ASSERT_EQ(host.mCalls.size(), 3u);
    EXPECT_EQ(host.mCalls[1].mName, "OnOff");
    // The roll-off event must name the agent that was left, although the pointer is already over
    // the door.
    EXPECT_EQ(host.mCalls[1].mEvent.mpAgent, &lamp);
    EXPECT_EQ(host.mCalls[1].mEvent.mController, -1);
    EXPECT_EQ(host.mCalls[2].mName, "OnOver");
    EXPECT_EQ(host.mCalls[2].mEvent.mpAgent, &door);
    EXPECT_EQ(InputMapper::GetRolloverAgent(), &door);

    // Staying over the same agent queues nothing more.
    Cursor::Get(0)->FollowDevice(PixelPoint{306, 306});
    InputMapper::UpdateAll();
    EXPECT_EQ(host.mCalls.size(), 3u);
}

namespace
{
// The cursor source is a plain function with no context argument, so it reports to the test
// through these variables.
int32_t sOfferedCursors = 0;
int32_t sLargestCapacity = 0;
// Twelve shown cursors, none with a texture (so nothing reaches the pass's view).
int32_t TwelveCursors(DebugDrawCursor* out, int32_t capacity)
{
    // Keeps the largest capacity over all calls, while sOfferedCursors holds the last count. The
    // test thus holds whether the pass asks once or asks again with more room.
    sLargestCapacity = std::max(sLargestCapacity, capacity);
    // Writes no more than the caller has room for: a capacity of 8 would get 8 cursors, a capacity
    // of 16 gets all 12.
    const int32_t count = std::min(capacity, 12);
    for (int32_t i = 0; i < count; ++i)
        out[i] = DebugDrawCursor();
    sOfferedCursors = count;
    return count;
}
} // namespace

// The draw pass takes every shown cursor the window offers; there is no fixed limit.
TEST(CursorDrawPassTest, EveryShownCursorIsTaken)
{
    RenderPass pass;
    SetCursorSource(&TwelveCursors);
    DrawCursors(&pass);
    SetCursorSource(nullptr);
    EXPECT_EQ(sOfferedCursors, 12);
    // Strictly more than 12: a list that exactly fills its buffer looks the same as one that was
    // cut short, so a spare slot is what shows the list was complete.
    EXPECT_GT(sLargestCapacity, 12);
}

// The cursor module's default set: every key of a cursor's look with its default.
TEST(CursorModuleDefaultsTest, EveryKeyWithItsDefault)
{
    MetaClassDescription* pTextureHandle = GetMetaClassDescription<Handle<R3Texture>>();
    PropertySet set;
    Cursor::WriteModuleDefaults(set);
    const struct
    {
        const char* mKey;
        MetaClassDescription* mType;
    } rows[] = {
        {"Cursor Size", GetMetaClassDescription<float>()},
        {"Cursor Offset X", GetMetaClassDescription<float>()},
        {"Cursor Offset Y", GetMetaClassDescription<float>()},
        {"Cursor Color", GetMetaClassDescription<Color>()},
        {"Cursor Texture", pTextureHandle},
    };
    for (const auto& row : rows)
    {
        PropertySet::KeyInfo* pKey = nullptr;
        PropertySet* pOwner = nullptr;
        set.GetKeyInfo(Symbol(row.mKey), &pKey, &pOwner, 0);
        ASSERT_NE(pKey, nullptr) << row.mKey;
        // The type counts as much as the key, since a cursor ignores a size that is not a float.
        EXPECT_EQ(pKey->mValue.GetType(), row.mType) << row.mKey;
    }
    float size = 0.0f;
    EXPECT_TRUE(set.GetKeyValue(Symbol("Cursor Size"), size));
    // The module default is 32, unlike the 24 a new cursor has before any properties are set.
    EXPECT_EQ(size, 32.0f);
    Color color;
    EXPECT_TRUE(set.GetKeyValue(Symbol("Cursor Color"), color));
    EXPECT_EQ(color, Color(1.0f, 1.0f, 1.0f, 1.0f));
}

// Without a game window a cursor still has its place, but no normalised one; a cursor that does
// not exist reads as (0, 0) either way.
TEST(CursorWithoutWindowTest, NormalisedPositionIsZero)
{
    // This test depends on no earlier test having left a window open.
    ASSERT_EQ(GameWindow::Get(), nullptr);
    // No window is there to bring cursor 0 into being, so it is asked for explicitly.
    EnsureFirstCursor();
    Cursor* cursor = Cursor::Get(0);
    ASSERT_NE(cursor, nullptr);
    cursor->SetPosition(40, 30);
    EXPECT_EQ(GetCursorPosition(0), (PixelPoint{40, 30})) << "stored without a window to move";
    // The place is (40, 30), but without a window there is no extent to divide it by.
    EXPECT_EQ(GetCursorNormalisedPosition(0), Vector2());
    EXPECT_EQ(cursor->GetNormalisedPosition(), Vector2());
    EXPECT_EQ(GetCursorPosition(5), PixelPoint());
    EXPECT_EQ(GetCursorNormalisedPosition(-1), Vector2());
    // No fixture cleans up here, so the cursors are removed by hand to keep them from later tests.
    DestroyAllCursors();
    EXPECT_EQ(GetCursorCount(), 0);
}
