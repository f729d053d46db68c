/*
 * Drives the input functions from Lua and checks their effect on InputMapper objects, both through
 * script results and directly on the C++ side. The fixture caches one mapper and gives scripts its
 * handle as imap; edits made by a script are then read back through mpMapper. Activation works in
 * two steps: a call marks the mapper at once, but it joins the list of active mappers only in
 * InputMapper::UpdateAll, which also hands queued events to the mapping functions. The queue and
 * that list are static state shared by all mappers, so the fixture resets them around each test.
 */
#include "ScriptApiTestUtil.h"
#include "platform/InputMapper.h"
#include "platform/PlatformInput.h"

namespace {

// The mapper is reachable in three ways: as mpMapper in C++, as the global imap in Lua, and by its
// resource name "menu.imap". Its own mName, "Menu", is a separate text, and it is the one that the
// list of active mappers shows.
class InputScriptApiTest : public ScriptScope
{
protected:
    // imap is the handle script object of the cached mapper "menu.imap", as Load gives it.
    void SetUp() override
    {
        // Static mapper state outlives a test, so it is cleared before as well as after.
        InputMapper::ResetForTests();
        InputMapper::SetInputEnabled(true);
        ScriptScope::SetUp();
        mpMapper = new InputMapper();
        mpMapper->mName = "Menu";
        const HandleBase handle = mpCache->AddObject(ResourceAddress(Symbol("menu.imap"), eResourceScheme_Locator),
                                                     mpMapper, GetMetaClassDescription<InputMapper>());
        lua_State* L = ScriptManager::GetState();
        ScriptManager::PushHandleTable(L, handle);
        lua_setglobal(L, "imap");
    }
    void TearDown() override
    {
        // Switched off while the cache that holds the mapper is still up, so that no activation
        // outlasts the object. The static state is reset after the scope is gone.
        mpMapper->SetActive(false);
        ScriptScope::TearDown();
        InputMapper::ResetForTests();
    }
    InputMapper* mpMapper = nullptr;
};

TEST_F(InputScriptApiTest, DevicesAndCodes)
{
    // select('#', ...) counts the returned values, so "0" proves that a function returns nothing,
    // which a plain comparison with nil would not tell apart.
    RunCases(
        {
            {"return InputSupportsJoystick(), InputHasKeyboard(), InputSupportsKeyboard(), InputHasMouse()",
             {"true", "true", "true", "true"}},
            {"return InputSupportsMouse(), InputHasTouch(), InputSupportsTouch(), AppleControllerIsConnected()",
             {"true", "false", "false", "false"}},
            {"return InputPCMouseButtonsAreSwapped(), InputPCIsVKeyPressed(9999)", {"false", "false"}},
            {"return InputGetInputCodeName(65), InputGetInputCodeName(9999)", {"A", " - UNKNOWN - "}},
            {"return select('#', InputEnableNunchuk(true)), select('#', InputSetVibration(1, true, 2))", {"0", "0"}},
            {"return select('#', AppleGameControllerSetConnectedCallback('f'))", {"0"}},
        },
        &Run);
    CreatePlatformInputMapper();
    EXPECT_EQ(Run("return InputGetInputCodeName(768)"), Results{"Abstract Confirm (Left Click, Xbox A)"});
    // The machine that runs the tests may or may not have a controller, so the expected answer for
    // 512 is taken from the platform and not fixed.
    bool joystick = HasGameController();
    RunCases(
        {
            {"return InputPlatformSupportsEvent(816), InputPlatformSupportsEvent(784), InputPlatformSupportsEvent(65)",
             {"true", "true", "false"}},
            {"return InputPlatformSupportsEvent(512)", {joystick ? "true" : "false"}},
        },
        &Run);
    DestroyPlatformInputMapper();
    // 816 was supported a moment ago; without a platform mapper the answer is false.
    EXPECT_EQ(Run("return InputPlatformSupportsEvent(816)"), Results{"false"});
}

TEST_F(InputScriptApiTest, ActivationAndHandlers)
{
    // The cases share one Lua state and build on each other. After the first activation the mapper
    // reports active while the name list is still empty, and InputMapperDeactivateAll leaves it
    // active, because it goes by the list. An explicit nil as second argument counts as false,
    // unlike a missing one, which means true. Adding a handler activates the mapper, and it stays
    // active after h is removed, since a second handler remains.
    RunCases(
        {
            {"return InputMapperIsActive(imap), InputMapperIsActive('none'), InputMapperIsActive(nil)",
             {"false", "false", "false"}},
            {"InputMapperActivate(imap) return InputMapperIsActive(imap), #InputMapperGetActiveMapperNames()",
             {"true", "0"}},
            {"InputMapperDeactivateAll() return InputMapperIsActive(imap)", {"true"}},
            {"InputMapperActivate(imap, false) return InputMapperIsActive(imap)", {"false"}},
            {"InputMapperActivate(imap, nil) return InputMapperIsActive(imap)", {"false"}},
            {"h = {} InputMapperAddHandler(imap, h) return InputMapperIsActive(imap)", {"true"}},
            {"InputMapperAddHandler(imap, {}) InputMapperRemoveHandler(imap, h) return InputMapperIsActive(imap)", {"true"}},
            {"InputMapperRemoveHandler(imap, 5) return InputMapperIsActive(imap)", {"true"}},
            {"InputMapperAddHandler(imap, nil) InputMapperAddHandler('none', {})", {}},
        },
        &Run);
    // Brings the pending activation into the list; only now does the script see the name.
    InputMapper::UpdateAll();
    EXPECT_EQ(Run("local t = InputMapperGetActiveMapperNames() return #t, t[1]"), (Results{"1", "Menu"}));
    // The same call that had no effect before the update now reaches the mapper, and the list is
    // empty at once, without another update.
    EXPECT_EQ(Run("InputMapperDeactivateAll() return InputMapperIsActive(imap), #InputMapperGetActiveMapperNames()"),
              (Results{"false", "0"}));
}

// The ways a script names a mapper resource.
TEST_F(InputScriptApiTest, MapperArgumentsNameTheResource)
{
    auto* pCached = new InputMapper();
    pCached->mName = "Seven";
    mpCache->AddObject(ResourceAddress(Symbol("7.imap"), eResourceScheme_Locator), pCached,
                       GetMetaClassDescription<InputMapper>());
    // Each case starts from the state the one before left. The number 7 becomes "7" and then
    // "7.imap", and text and Symbol lead to the same mapper. In the last case 7.5 already ends in
    // an extension, ".5", so nothing is added and the mapper activated before stays active.
    RunCases(
        {
            // A number is a name too, and gets the mapper extension.
            {"InputMapperActivate(7) return InputMapperIsActive('7.imap'), InputMapperIsActive(7)", {"true", "true"}},
            {"InputMapperDeactivate('7') return InputMapperIsActive(StringToSymbol('7.imap'))", {"false"}},
            {"InputMapperActivate(StringToSymbol('7.imap')) return InputMapperIsActive('7')", {"true"}},
            // 7.5 has an extension of its own: it names another resource.
            {"InputMapperDeactivate(7.5) return InputMapperIsActive(7)", {"true"}},
        },
        &Run);
    // The fixture switches off only its own mapper, so this second one is done here.
    pCached->SetActive(false);
}

// A script object that stands for a mapper value itself (one kept in a property set, say) is no
// mapper's handle: it names no mapper, is reported, and nothing is activated or edited.
TEST_F(InputScriptApiTest, AMappersOwnObjectIsNoMapperArgument)
{
    // Lives on the stack and never enters the cache, so no resource name leads to it.
    InputMapper loose;
    loose.mName = "Loose";
    lua_State* L = ScriptManager::GetState();
    ScriptManager::PushValue(L, &loose, GetMetaClassDescription<InputMapper>());
    lua_setglobal(L, "loose");
    // Reports are counted over a longer time than this test, so only the difference is compared.
    const int32_t before = ScriptManager::GetReportCount("ScriptError");
    RunCases(
        {
            {"InputMapperActivate(loose) return InputMapperIsActive(loose)", {"false"}},
            {"InputMapperAddHandler(loose, {}) InputMapperAddEvent(loose, 65) return InputMapperIsActive(loose)",
             {"false"}},
        },
        &Run);
    EXPECT_FALSE(loose.IsActive());
    EXPECT_EQ(loose.GetEventCount(), 0);
    // Each call reports its argument; the handler given to no mapper is one report more.
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError") - before, 6);
    // Both steps have to come before the end of the function: the Lua global still refers to this
    // local object, and the script side must learn that it goes away.
    loose.SetActive(false);
    ScriptManager::OnObjectDestroyed(&loose);
}

TEST_F(InputScriptApiTest, EditingMappings)
{
    // The first call has no values, and the second has one more than the function takes. Both add
    // a mapping with default values, which is why position 1 holds code 0 and not the 1 that was
    // passed. The third call uses the full set of arguments.
    Run("InputMapperAddEvent(imap) InputMapperAddEvent(imap, 1, 2, 3, 4, 5) "
        "InputMapperAddEvent(imap, 65, 1, 'OnA(x)', 2) InputMapperAddEvent(imap, 66)");
    // An assertion and not an expectation, because the pointers read below need these positions to
    // exist.
    ASSERT_EQ(mpMapper->GetEventCount(), 4);
    const InputMapper::EventMapping* p = mpMapper->GetEvent(0);
    EXPECT_EQ(p->mInputCode, 0);
    EXPECT_EQ(p->mControllerIndexOverride, -1);
    EXPECT_EQ(mpMapper->GetEvent(1)->mInputCode, 0);
    EXPECT_EQ(mpMapper->GetEvent(2)->mInputCode, 65);
    EXPECT_EQ(mpMapper->GetEvent(2)->mControllerIndexOverride, 2);
    // An override below -1 is stored as -1, so -5 ends there. A callback text is cut at its
    // opening bracket, and "OnThing(a, b)" keeps only the name. Positions 9 and -1 lie outside the
    // four mappings and change nothing.
    Run("InputMapperSetControllerOverride(imap, 0, -5) InputMapperSetCallback(imap, 0, 'OnThing(a, b)') "
        "InputMapperSetInput(imap, 1, 70) InputMapperSetEvent(imap, 1, 1) InputMapperSetInput(imap, 9, 1) "
        "InputMapperSetInput(imap, -1, 1)");
    EXPECT_EQ(mpMapper->GetEvent(0)->mControllerIndexOverride, -1);
    EXPECT_EQ(mpMapper->GetEvent(0)->mScriptFunction, String("OnThing"));
    EXPECT_EQ(mpMapper->GetEvent(1)->mInputCode, 70);
    EXPECT_EQ(mpMapper->GetEvent(1)->mEvent, 1);
    Run("InputMapperDeleteEvent(imap, -1) InputMapperDeleteEvent(imap, 99)");
    // The two calls together take away one mapping, the last: four become three, and code 65 is
    // still at position 2.
    ASSERT_EQ(mpMapper->GetEventCount(), 3);
    EXPECT_EQ(mpMapper->GetEvent(2)->mInputCode, 65);
    Run("InputMapperDeleteEvent(imap, 0)");
    ASSERT_EQ(mpMapper->GetEventCount(), 2);
    // Deleting closes the gap, so the mapping with code 70 moves from position 1 to 0. Positions
    // held by a script are out of date after a deletion.
    EXPECT_EQ(mpMapper->GetEvent(0)->mInputCode, 70);
    Run("InputMapperClear(imap)");
    EXPECT_EQ(mpMapper->GetEventCount(), 0);
    // An empty list: every position is outside it, and nothing is read or removed.
    Run("InputMapperDeleteEvent(imap, 0) InputMapperDeleteEvent(imap, -1) InputMapperDeleteEvent(imap, 1) "
        "InputMapperSetInput(imap, 0, 5) InputMapperSetEvent(imap, 0, 1) InputMapperSetCallback(imap, 0, 'F') "
        "InputMapperSetControllerOverride(imap, 0, 2) InputMapperSetInput(imap, 2147483647, 5)");
    EXPECT_EQ(mpMapper->GetEventCount(), 0);
    // With a single mapping, 1 and -1 are the nearest positions outside the list on either side,
    // and neither write may reach the mapping at 0.
    Run("InputMapperAddEvent(imap, 7) InputMapperSetInput(imap, 1, 9) InputMapperSetEvent(imap, -1, 1)");
    ASSERT_EQ(mpMapper->GetEventCount(), 1);
    EXPECT_EQ(mpMapper->GetEvent(0)->mInputCode, 7);
    EXPECT_EQ(mpMapper->GetEvent(0)->mEvent, 0);
}

TEST_F(InputScriptApiTest, QueuedEvents)
{
    InputMapper::ClearQueue();
    // Five calls, two queued events: codes 4224, 0 and 1027 are refused, and 784 and 65 stay in
    // the order of the calls. The second argument is the event type, so the last event has type 1.
    // The controller is not taken from the script but set to 4.
    Run("InputMapperQueueEvent(784, 0) InputMapperQueueEvent(4224, 0) InputMapperQueueEvent(0, 0) "
        "InputMapperQueueEvent(1027, 0) InputMapperQueueEvent(65, 1, 'nobody', 3)");
    ASSERT_EQ(InputMapper::GetQueuedEventCount(), 2);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mKey, 784);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mController, 4);
    EXPECT_EQ(InputMapper::GetQueuedEvent(1)->mKey, 65);
    EXPECT_EQ(InputMapper::GetQueuedEvent(1)->mType, 1);
    InputMapper::ClearQueue();
}

// A mapping function sees who gave the event: the keyboard's own key press comes as controller -1,
// a script's queued one as controller 4, whatever its code.
TEST_F(InputScriptApiTest, AQueuedEventReachesTheMappingAsController4)
{
    InputMapper::ClearQueue();
    // OnKey is a global because mappings refer to their function by name. It writes code, type and
    // controller into one text for each event.
    Run("got = {} function OnKey(e) got[#got + 1] = e.code .. ' ' .. e.type .. ' ' .. e.controller end "
        "InputMapperAddEvent(imap, 67, 0, 'OnKey') InputMapperAddEvent(imap, 816, 0, 'OnKey') "
        "InputMapperActivate(imap)");
    // This first update puts the mapper into the active list before anything is queued.
    InputMapper::UpdateAll();
    InputMapper::QueueEvent(67, 0, 0.0f, 0.0f, nullptr, -1); // as the window queues a key press
    Run("InputMapperQueueEvent(67, 0) InputMapperQueueEvent(816, 0)");
    InputMapper::UpdateAll();
    // Events arrive in the order they were queued. The first two differ only in the controller,
    // which is how a mapping function tells a real key press from a script's.
    EXPECT_EQ(Run("return #got, got[1], got[2], got[3]"), (Results{"3", "67 0 -1", "67 0 4", "816 0 4"}));
}

} // namespace

namespace {
TEST_F(InputScriptApiTest, MappingStorageAndDescribedMembers)
{
    Run("InputMapperAddEvent(imap, 1)");
    EXPECT_EQ(mpMapper->mMappedEvents.mCapacity, 10);
    Run("for i = 1, 10 do InputMapperAddEvent(imap, 2) end");
    // One mapping plus ten makes eleven, one more than the first capacity of 10, so the storage
    // grows to 20. Clearing below empties the list but keeps that storage.
    EXPECT_EQ(mpMapper->mMappedEvents.mCapacity, 20);
    Run("InputMapperClear(imap)");
    EXPECT_EQ(mpMapper->mMappedEvents.mCapacity, 20);
    MetaClassDescription* d = GetMetaClassDescription<DCArray<InputMapper::EventMapping>>();
    std::string names;
    for (MetaMemberDescription* m = d->mpFirstMember; m; m = m->mpNextMember) { names += m->mpName; names += ","; }
    // The members are joined in the order of the description's linked list, so a renamed, missing,
    // added or reordered member changes the text.
    EXPECT_EQ(names, "Baseclass_ContainerInterface,mSize,mCapacity,");
    std::string names2;
    for (MetaMemberDescription* m = GetMetaClassDescription<InputMapper>()->mpFirstMember; m; m = m->mpNextMember) { names2 += m->mpName; names2 += ","; }
    EXPECT_EQ(names2, "mName,mMappedEvents,");
    std::string names3;
    for (MetaMemberDescription* m = GetMetaClassDescription<InputMapper::EventMapping>()->mpFirstMember; m; m = m->mpNextMember) { names3 += m->mpName; names3 += ","; }
    EXPECT_EQ(names3, "mInputCode,mEvent,mScriptFunction,mControllerIndexOverride,");
    // Member names compare with case: 'mname' finds nothing and gives nil.
    EXPECT_EQ(Run("return MetaDescribedObjectGetMember(imap, 'mName'), MetaDescribedObjectGetMember(imap, 'mname')"), (Results{"Menu", "nil"}));
    // With two opening brackets the cut is at the first, so 'B(x(y' leaves "B".
    Run("InputMapperAddEvent(imap, 1, 0, 'A(b(c') InputMapperSetCallback(imap, 0, 'B(x(y')");
    EXPECT_EQ(mpMapper->GetEvent(0)->mScriptFunction, String("B"));
    // The call pushes no result of its own, yet the count is 2: the two arguments it was given
    // come back.
    EXPECT_EQ(Run("return InputMapperIsActive(imap), select('#', InputMapperDeactivateAll(1, 2))"), (Results{"false", "2"}));
    Run("InputMapperActivate(imap, nil)");
    EXPECT_EQ(Run("return InputMapperIsActive(imap)"), (Results{"false"}));
    Run("InputMapperActivate(imap)");
    EXPECT_EQ(Run("return InputMapperIsActive(imap), #InputMapperGetActiveMapperNames()"), (Results{"true", "0"}));
    Run("InputMapperDeactivateAll()");
    EXPECT_EQ(Run("return InputMapperIsActive(imap)"), (Results{"true"}));
    // Text ends at a zero byte, so 'a\0b' has length 1. UTF8Truncate counts characters, so 1 keeps
    // both bytes of the accented letter. Vector(3, 0, 4) has length 5, which is below the limit 6
    // and is scaled up to it: 3 * 6 / 5 = 3.6, shown with the rounding of a 32-bit float.
    EXPECT_EQ(Run("return UTF8Length('a\\0b'), StringPath('a\\\\b/c'), StringFilename('x!y/z'), SymbolCompare(nil, nil), "
                  "UTF8Truncate('\\195\\169ab', 1), VectorClamp(Vector(3, 0, 4), 10, 6).x"),
              (Results{"1", "a\\", "y/z", "true", "\xC3\xA9", "3.6000001430511"}));
}
} // namespace
