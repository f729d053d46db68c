/*
 * Drives the input mapper from queued event to script or native call, and checks its names, key
 * translation, mapping edits and stored form. Mappers switched on wait in a pending list until
 * UpdateAll makes them active, and the same pass delivers the queue to them in activation order.
 * The queue and both lists are static state shared by all mappers, so the fixture resets them
 * around each of its tests. A recording script host stands in for the script engine and logs
 * calls, lookups and released references. The last tests write a mapper to memory, damage the
 * bytes and read them back.
 */
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "core/FunctionBase.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "support/ConsoleLines.h"

namespace
{
// Tests that use this fixture start with a platform mapper, input switched on and a recording host
// in place. A test that needs another state, such as input off, changes it itself.
class InputMapperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first so that the platform mapper and script hooks set below are not
        // lost to it.
        InputWindowFixture::Reset();
        CreatePlatformInputMapper();
        InputMapper::SetInputEnabled(true);
        SetInputScriptHost(&mHost);
        SetInputAgentNameFunction(&TestAgentName);
    }
    void TearDown() override { InputWindowFixture::Reset(); }

    // The input code is given this object's address. TearDown runs before the fixture's members
    // are destroyed, so the host still exists during the final reset.
    RecordingScriptHost mHost;
};

// Reduces the recorded calls to their names in call order, so one comparison covers which handlers
// ran, how often and in what sequence.
std::vector<std::string> CalledNames(const RecordingScriptHost& host)
{
    std::vector<std::string> names;
    for (const auto& call : host.mCalls)
        names.push_back(call.mName);
    return names;
}

// Sums the keys of the delivered events instead of counting calls. One delivery of key 800 gives
// 800 and two give 1600, so the total tells both the key and the number of deliveries.
int sNativeCalls = 0;
void CountNative(InputMapper::RawEvent& event)
{
    sNativeCalls += event.mKey;
}
} // namespace

// Covers known codes from several ranges, gaps inside those ranges such as 108, and values outside
// them, including a negative one. Codes without a name give the same placeholder text.
TEST(InputCodeNames, TableOfCodes)
{
    InputWindowFixture::Reset();
    CreatePlatformInputMapper();
    const struct
    {
        int32_t mCode;
        const char* mName;
    } rows[] = {
        {0, "None"},
        {13, "Return"},
        {32, "Space Bar"},
        {48, "0"},
        {65, "A"},
        {90, "Z"},
        {96, "NumberPad 0"},
        {106, "NumberPad *"},
        {108, " - UNKNOWN - "},
        {112, "F1"},
        {123, "F12"},
        {256, "Enter"},
        {512, "Button 0 (Xbox A)"},
        {518, "Button 6 (Xbox Back)"},
        {523, "Button 11 (Xbox Right Stick)"},
        {524, "D-Pad Up (Xbox Up)"},
        {768, "Abstract Confirm (Left Click, Xbox A)"},
        {769, "Abstract Cancel (Right Click, Xbox B)"},
        {784, "Mouse Move"},
        {816, "Mouse Left Button (Left Click)"},
        {1026, "Trigger move"},
        {1305, "3-Touches Down"},
        {1234, " - UNKNOWN - "},
        {9999, " - UNKNOWN - "},
        {-5, " - UNKNOWN - "},
    };
    for (const auto& row : rows)
        EXPECT_EQ(std::string(GetInputCodeName(row.mCode).c_str()), row.mName) << row.mCode;
    // The bracketed part of an abstract code's name comes from the platform mapper. With it gone,
    // 768 shortens from "Abstract Confirm (Left Click, Xbox A)" to "Abstract Confirm".
    DestroyPlatformInputMapper();
    EXPECT_EQ(std::string(GetInputCodeName(768).c_str()), "Abstract Confirm") << "no platform mapper, no platform names";

    const struct
    {
        int32_t mCode;
        const char* mName;
    } platformRows[] = {
        {4224, "Left Click"}, {4225, "Right Click"}, {4352, "Xbox A"},  {4367, "Xbox Down"},
        {4608, "WiiU A"},     {5120, "IPhone Double Tap"}, {5382, " - UNKNOWN - "}, {5383, "Vita R1"},
        {5641, "Apple Gamepad Down"}, {5899, "PS4 Touchpad Button"}, {6159, "Xbox One Down"}, {6160, " - UNKNOWN - "},
    };
    // These names are looked up after the platform mapper was destroyed, so the platform name
    // table must not depend on it.
    for (const auto& row : platformRows)
        EXPECT_EQ(std::string(GetPlatformInputCodeName(row.mCode).c_str()), row.mName) << row.mCode;
}

// The two translations are not exact inverses. Virtual key 223 becomes 192 and comes back as 192,
// while 91 is accepted one way and gives 0 on the way back. Zero means no translation.
TEST(PlatformKeys, VirtualKeyTranslationBothWays)
{
    const int32_t rows[][3] = {
        // virtual key, input code, back to virtual key
        {8, 8, 8},       {13, 13, 13},   {65, 65, 65},   {91, 91, 0},    {93, 93, 0},      {106, 0, 0},
        {111, 0, 0},     {105, 105, 105}, {223, 192, 192}, {1, 4224, 1},  {2, 4225, 2},     {4, 770, 4},
        {3, 0, 0},       {5, 0, 0},      {255, 0, 0},    {183, 183, 183}, {184, 0, 0},     {222, 222, 222},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(PlatformKeyFromVirtualKey(row[0]), row[1]) << row[0];
        // The way back starts from the translated code in the second column, not from the virtual
        // key, so a row describes a chain of two steps.
        EXPECT_EQ(VirtualKeyFromPlatformKey(row[1]), row[2]) << row[0];
    }
}

// A platform code is expanded when it is queued: a left click becomes 816, the mouse button,
// followed by 768, the abstract confirm. Type and position are copied to both events.
TEST_F(InputMapperTest, PlatformCodesQueueTheirInputCodes)
{
    InputMapper::QueueEvent(ePlatformCode_LeftClick, eInputEvent_Press, 0.25f, 0.5f, nullptr, -1);
    ASSERT_EQ(InputMapper::GetQueuedEventCount(), 2);
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mKey, 816);
    EXPECT_EQ(InputMapper::GetQueuedEvent(1)->mKey, 768);
    for (int32_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(InputMapper::GetQueuedEvent(i)->mType, eInputEvent_Press);
        EXPECT_EQ(InputMapper::GetQueuedEvent(i)->mX, 0.25f);
        EXPECT_EQ(InputMapper::GetQueuedEvent(i)->mY, 0.5f);
    }
    InputMapper::ClearQueue();
    // Having a display name is not enough to be mapped: 4608 is named "WiiU A" in the platform
    // name table, yet it queues nothing here.
    InputMapper::QueueEvent(4608, eInputEvent_Press, 0, 0, nullptr, -1);
    InputMapper::QueueEvent(4224 + 8192, eInputEvent_Press, 0, 0, nullptr, -1);
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0) << "unmapped platform codes queue nothing";
    DestroyPlatformInputMapper();
    InputMapper::QueueEvent(ePlatformCode_LeftClick, eInputEvent_Press, 0, 0, nullptr, -1);
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0) << "no platform mapper";
    // This check uses 65, a plain input code that needs no expansion, so the switch for input is
    // what keeps it out of the queue.
    InputMapper::SetInputEnabled(false);
    InputMapper::QueueEvent(65, eInputEvent_Press, 0, 0, nullptr, -1);
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0) << "input off";
}

TEST_F(InputMapperTest, ActiveMappersReceiveEventsInActivationOrder)
{
    mHost.mGlobals = {"OnFirst", "OnSecond"};
    // The mappers are declared in the opposite order to their activation, so delivery that
    // followed construction order would not pass.
    InputMapper second, first;
    first.AddEvent(65, 0, String("OnFirst"));
    second.AddEvent(65, 0, String("OnSecond"));
    first.SetActive(true);
    second.SetActive(true);
    first.SetActive(true);
    EXPECT_EQ(InputMapper::GetPendingCount(), 2) << "activating twice adds once";
    // Activation by itself just fills the pending list. UpdateAll moves the mappers across before
    // it delivers, which is why an event queued ahead of that pass still reaches them.
    EXPECT_EQ(InputMapper::GetActiveCount(), 0);
    InputMapper::QueueEvent(65, 0, 0, 0, nullptr, 3);
    InputMapper::UpdateAll();
    EXPECT_EQ(CalledNames(mHost), (std::vector<std::string>{"OnFirst", "OnSecond"}));
    EXPECT_EQ(InputMapper::GetActiveCount(), 2);
    EXPECT_EQ(InputMapper::GetActive(0), &first);
    EXPECT_EQ(mHost.mCalls[0].mEvent.mController, 3);
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);

    // Deactivated and activated again: to the end of the order at the next pass.
    first.SetActive(false);
    first.SetActive(true);
    mHost.mCalls.clear();
    InputMapper::QueueEvent(65, 0, 0, 0, nullptr, -1);
    InputMapper::UpdateAll();
    EXPECT_EQ(CalledNames(mHost), (std::vector<std::string>{"OnSecond", "OnFirst"}));
}

// A handler that deactivates a mapper stops that mapper's remaining mappings for the event; the
// walk over the active mappers goes on with those still behind.
TEST_F(InputMapperTest, DeactivatingDuringDeliveryStopsThatMapperOnly)
{
    // One scenario: which mappers the first handler switches off, the calls expected for that
    // event, and the calls for the next event. In case "b", A2 still runs because its own mapper
    // stays active, B1 is skipped and C1 is reached.
    struct Case
    {
        const char* mDeactivates; // mappers "A1" deactivates, by letter
        std::vector<std::string> mWant;
        std::vector<std::string> mWantNext; // the following event
    } cases[] = {
        {"", {"A1", "A2", "B1", "C1"}, {"A1", "A2", "B1", "C1"}},
        {"a", {"A1", "B1", "C1"}, {"B1", "C1"}},
        {"b", {"A1", "A2", "C1"}, {"A1", "A2", "C1"}},
        {"bc", {"A1", "A2"}, {"A1", "A2"}},
        {"ab", {"A1", "C1"}, {"C1"}},
    };
    for (const Case& c : cases)
    {
        mHost.mCalls.clear();
        mHost.mGlobals = {"A1", "A2", "B1", "C1"};
        InputMapper a, b, cm;
        a.AddEvent(13, 1, String("A1"));
        a.AddEvent(13, 1, String("A2"));
        b.AddEvent(13, 1, String("B1"));
        cm.AddEvent(13, 1, String("C1"));
        a.SetActive(true);
        b.SetActive(true);
        cm.SetActive(true);
        const std::string which = c.mDeactivates;
        // The handler acts on "A1" alone, the first call of the pass, so the lists change while
        // the walk stands on the first mapper with others still ahead.
        mHost.mOnCall = [&](const RecordingScriptHost::Call& call) {
            if (call.mName != "A1")
                return;
            if (which.find('a') != std::string::npos)
                a.SetActive(false);
            if (which.find('b') != std::string::npos)
                b.SetActive(false);
            if (which.find('c') != std::string::npos)
                cm.SetActive(false);
        };
        InputMapper::QueueEvent(13, 1, 0, 0, nullptr, -1);
        InputMapper::UpdateAll();
        EXPECT_EQ(CalledNames(mHost), c.mWant) << which;
        mHost.mCalls.clear();
        // The hook is removed so that the second event shows just the lasting effect of the first
        // one. It also captures this iteration's mappers by reference and must not outlive them.
        mHost.mOnCall = nullptr;
        InputMapper::QueueEvent(13, 1, 0, 0, nullptr, -1);
        InputMapper::UpdateAll();
        EXPECT_EQ(CalledNames(mHost), c.mWantNext) << which;
        // The mappers are locals of this iteration, and the lists are shared. Switching them off,
        // even where a handler already did, lets the next case start with its own three mappers
        // alone.
        a.SetActive(false);
        b.SetActive(false);
        cm.SetActive(false);
    }
}

TEST_F(InputMapperTest, EventsQueuedByAHandlerArriveInTheSamePass)
{
    mHost.mGlobals = {"OnKey", "OnMove"};
    InputMapper m;
    m.AddEvent(65, 0, String("OnKey"));
    m.AddEvent(784, 0, String("OnMove"));
    m.SetActive(true);
    // The first key adds 40 moves while it is being delivered, which gives 41 calls in one pass.
    // Their controller numbers run from 0 to 39, so the last call must carry 39. Delivery has to
    // tolerate the queue's storage moving during a call.
    mHost.mOnCall = [&](const RecordingScriptHost::Call& call) {
        if (call.mName == "OnKey")
            for (int i = 0; i < 40; ++i) // grows the queue under the event being delivered
                InputMapper::QueueEvent(784, 0, 0.5f, 0.5f, nullptr, i);
    };
    InputMapper::QueueEvent(65, 0, 0, 0, nullptr, -1);
    InputMapper::UpdateAll();
    ASSERT_EQ(mHost.mCalls.size(), 41u);
    EXPECT_EQ(mHost.mCalls[40].mEvent.mController, 39);
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
}

// The agent's name replaces the marker with its space turned into an underscore, so "Old Door"
// gives "OnOld_DoorClick". The event handed to the script keeps the name unchanged, with the
// space.
TEST_F(InputMapperTest, AgentMarkerAndControllerOverride)
{
    mHost.mGlobals = {"OnOld_DoorClick", "On<AGENT>Click"};
    TestAgent door("Old Door");
    InputMapper m;
    m.AddEvent(816, 0, String("On<AGENT>Click"));
    // The last argument overrides the controller: the event arrives with 7 and the handler sees 2.
    // The mapping above has no override, so its handler sees 7.
    m.AddEvent(816, 1, String("On<AGENT>Click"), 2);
    m.SetActive(true);
    InputMapper::QueueEvent(816, 0, 0.1f, 0.2f, &door, 7);
    InputMapper::QueueEvent(816, 1, 0, 0, nullptr, 7);
    InputMapper::UpdateAll();
    ASSERT_EQ(mHost.mCalls.size(), 2u);
    EXPECT_EQ(mHost.mCalls[0].mName, "OnOld_DoorClick");
    EXPECT_EQ(mHost.mCalls[0].mEvent.mController, 7);
    EXPECT_EQ(std::string(mHost.mCalls[0].mEvent.mAgentName.c_str()), "Old Door");
    EXPECT_EQ(mHost.mCalls[0].mEvent.mX, 0.1f);
    EXPECT_EQ(mHost.mCalls[1].mName, "On<AGENT>Click") << "no agent: the name is used as it is";
    EXPECT_EQ(mHost.mCalls[1].mEvent.mController, 2);
    EXPECT_EQ(mHost.mCalls[1].mEvent.mpAgent, nullptr);
}

// A name with the marker resolves to a different function for each agent. Keeping the first result
// would send the villain's click to the hero's handler, so the reference is released after the
// event and mResolvedFunction stays 0.
TEST_F(InputMapperTest, AgentNamesAreResolvedForEachEventsAgent)
{
    mHost.mGlobals = {"Onhero_Click", "Onvillain_Click"};
    TestAgent hero("hero");
    TestAgent villain("villain");
    InputMapper m;
    m.AddEvent(816, 0, String("On<AGENT>_Click"));
    m.SetActive(true);
    InputMapper::QueueEvent(816, 0, 0, 0, &hero, -1);
    InputMapper::QueueEvent(816, 0, 0, 0, &villain, -1);
    InputMapper::UpdateAll();
    EXPECT_EQ(CalledNames(mHost), (std::vector<std::string>{"Onhero_Click", "Onvillain_Click"}));
    EXPECT_EQ(m.GetEvent(0)->mResolvedFunction, 0) << "nothing of one agent is kept for the next";
    EXPECT_EQ(mHost.mReleased.size(), 2u) << "each event's reference is given back";
}

TEST_F(InputMapperTest, HandlersTakeTheCallsAndAreReleased)
{
    mHost.mGlobals = {"OnConfirm"};
    InputMapper m;
    m.AddEvent(768, 0, String("OnConfirm"));
    // Reference 7 is added before 3, so the ascending order checked below cannot come from the
    // order of adding.
    m.AddHandler(7);
    EXPECT_TRUE(m.IsActive()) << "the first handler activates";
    m.AddHandler(3);
    InputMapper::QueueEvent(768, 0, 0, 0, nullptr, -1);
    InputMapper::UpdateAll();
    ASSERT_EQ(mHost.mCalls.size(), 2u);
    EXPECT_EQ(mHost.mCalls[0].mWhat, "method");
    EXPECT_EQ(mHost.mCalls[0].mReference, 3) << "ascending references";
    EXPECT_EQ(mHost.mCalls[1].mReference, 7);
    // "OnConfirm" exists as a global too, so an empty lookup list proves that the handlers replace
    // the global call instead of adding to it.
    EXPECT_TRUE(mHost.mLookups.empty()) << "no global is resolved while handlers exist";
    m.RemoveHandler(3);
    EXPECT_TRUE(m.IsActive());
    m.RemoveHandler(7);
    EXPECT_FALSE(m.IsActive()) << "the last handler deactivates";
    // Removing a handler gives its script reference back at that moment, in the order of removal.
    EXPECT_EQ(mHost.mReleased, (std::vector<int32_t>{3, 7}));
}

// A plain function name is resolved on first use and its reference is kept in the mapping. A
// failed lookup is not remembered, so a function defined later can still be found.
TEST_F(InputMapperTest, ResolvedFunctionsAreCachedAndReleasedOnStateChanges)
{
    mHost.mGlobals = {"OnA"};
    InputMapper m;
    m.AddEvent(65, 0, String("OnA"));
    m.AddEvent(66, 0, String("Missing"));
    m.SetActive(true);
    for (int frame = 0; frame < 3; ++frame)
    {
        InputMapper::QueueEvent(65, 0, 0, 0, nullptr, -1);
        InputMapper::QueueEvent(66, 0, 0, 0, nullptr, -1);
        InputMapper::UpdateAll();
    }
    EXPECT_EQ(mHost.mCalls.size(), 3u);
    // Three frames give four lookups: "OnA" in the first frame alone, and "Missing" in all three.
    EXPECT_EQ(mHost.mLookups, (std::vector<std::string>{"OnA", "Missing", "Missing", "Missing"}))
        << "a found function is looked up once, a missing one every time";
    EXPECT_EQ(m.GetEvent(0)->mResolvedFunction, 100);
    // Deactivation releases the kept reference and sets the field back to 0, so the next
    // activation has to look the name up again.
    m.SetActive(false);
    EXPECT_EQ(m.GetEvent(0)->mResolvedFunction, 0);
    EXPECT_EQ(mHost.mReleased, (std::vector<int32_t>{100}));
}

TEST_F(InputMapperTest, IndicesOutsideTheMappingsAreIgnored)
{
    InputMapper m;
    m.DeleteEvent(0); // empty
    for (int i = 0; i < 3; ++i)
        m.AddEvent(100 + i, 0, String("F") + String(i));
    // With three mappings the valid indices are 0 to 2. The list holds one below, the count
    // itself, one past it, a huge value whose byte offset would overflow 32 bits, and the smallest
    // int, written as a subtraction because its positive part does not fit an int.
    const int32_t bad[] = {-1, 3, 4, 1 << 30, -2147483647 - 1};
    for (int32_t index : bad)
    {
        m.DeleteEvent(index);
        m.SetInputCode(index, 1);
        m.SetEventType(index, 1);
        m.SetControllerIndexOverride(index, 5);
        m.SetScriptFunction(index, String("X"));
        // Passing a reference hands over its ownership, so the mapper must release 55 even though
        // it has nowhere to store it. Five bad indices therefore give five releases.
        m.SetScriptFunction(index, String("X"), 55);
        m.SetCallback(index, String("X"));
        m.AddEventCallback(index, new FunctionImpl<void (*)(InputMapper::RawEvent&)>(&CountNative));
        EXPECT_EQ(m.GetEvent(index), nullptr) << index;
    }
    ASSERT_EQ(m.GetEventCount(), 3);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m.GetEvent(i)->mInputCode, 100 + i);
        EXPECT_EQ(m.GetEvent(i)->mControllerIndexOverride, -1);
    }
    EXPECT_EQ(mHost.mReleased, std::vector<int32_t>(std::size(bad), 55))
        << "a reference handed with a bad index is not kept";

    // A good delete moves the later mappings down with their references and callbacks.
    m.SetScriptFunction(2, String("F2"), 77);
    m.AddEventCallback(2, new FunctionImpl<void (*)(InputMapper::RawEvent&)>(&CountNative));
    // Earlier releases are cleared so that the check after the deletion sees just what the move
    // caused.
    mHost.mReleased.clear();
    // Mappings 100, 101 and 102 become 101 and 102, so what was at index 2 is now at index 1.
    // Releasing 77 during the move would leave the moved mapping with a dead reference.
    m.DeleteEvent(0);
    ASSERT_EQ(m.GetEventCount(), 2);
    EXPECT_EQ(m.GetEvent(1)->mInputCode, 102);
    EXPECT_EQ(m.GetEvent(1)->mResolvedFunction, 77);
    EXPECT_EQ(m.GetEvent(1)->GetCallbackCount(), 1);
    EXPECT_TRUE(mHost.mReleased.empty()) << "moving releases nothing";
}

// Both setters write mScriptFunction but cut at different parentheses. "OnKey(a)(b)" keeps
// "OnKey(a)" with SetScriptFunction and "OnKey" with SetCallback. A name that starts with a
// parenthesis becomes empty.
TEST_F(InputMapperTest, FunctionNamesAreCutAtParentheses)
{
    InputMapper m;
    m.AddEvent(65, 0, String());
    const struct
    {
        const char* mIn;
        const char* mScriptFunction; // cut at the last "("
        const char* mCallback;       // cut at the first "("
    } rows[] = {
        {"OnKey()", "OnKey", "OnKey"},
        {"OnKey(a)(b)", "OnKey(a)", "OnKey"},
        {"OnKey", "OnKey", "OnKey"},
        {"(x)", "", ""},
    };
    for (const auto& row : rows)
    {
        m.SetScriptFunction(0, String(row.mIn));
        EXPECT_EQ(std::string(m.GetEvent(0)->mScriptFunction.c_str()), row.mScriptFunction) << row.mIn;
        m.SetCallback(0, String(row.mIn));
        EXPECT_EQ(std::string(m.GetEvent(0)->mScriptFunction.c_str()), row.mCallback) << row.mIn;
    }
}

TEST_F(InputMapperTest, NativeCallbacksAndFilters)
{
    // The sum is a global of this file, so it is cleared before it is used.
    sNativeCalls = 0;
    InputMapper a, b;
    a.AddEvent(800, 0, new FunctionImpl<void (*)(InputMapper::RawEvent&)>(&CountNative));
    b.AddEvent(800, 0, new FunctionImpl<void (*)(InputMapper::RawEvent&)>(&CountNative));
    a.SetActive(true);
    b.SetActive(true);
    // A pass with an empty queue makes both mappers active first, so the filter is the sole reason
    // that one of them receives nothing.
    InputMapper::UpdateAll();
    // The last argument limits delivery to one mapper. Both listen for 800, so an ignored filter
    // would give 1600 and a filter that blocked both would give 0.
    InputMapper::QueueEvent(800, 0, 0, 0, nullptr, -1, &b);
    InputMapper::UpdateAll();
    EXPECT_EQ(sNativeCalls, 800) << "only the mapper in the filter";
}

TEST_F(InputMapperTest, InputOffDropsEventsAndKeepsMappersPending)
{
    mHost.mGlobals = {"OnA"};
    InputMapper m;
    m.AddEvent(65, 0, String("OnA"));
    m.SetActive(true);
    // The event is queued while input is still on, so it is the pass, not QueueEvent, that has to
    // throw it away.
    InputMapper::QueueEvent(65, 0, 0, 0, nullptr, -1);
    InputMapper::SetInputEnabled(false);
    InputMapper::UpdateAll();
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
    EXPECT_EQ(InputMapper::GetPendingCount(), 1);
    EXPECT_TRUE(mHost.mCalls.empty());
    InputMapper::SetInputEnabled(true);
    // The mapper switched on earlier was not forgotten: the first pass with input on again moves
    // it from pending to active.
    InputMapper::UpdateAll();
    EXPECT_EQ(InputMapper::GetActiveCount(), 1);
}

// The pass between the two activations puts a in the active list, while b stays pending.
// DeactivateAll touches the active list alone, and ShutdownAll clears both.
TEST_F(InputMapperTest, DeactivateAllLeavesPendingAndShutdownEmptiesBoth)
{
    InputMapper a, b;
    a.SetActive(true);
    InputMapper::UpdateAll();
    b.SetActive(true);
    // Reference 9 gives the shutdown something it could release, which makes the empty release
    // list at the end meaningful.
    b.AddHandler(9);
    InputMapper::DeactivateAll();
    EXPECT_FALSE(a.IsActive());
    EXPECT_TRUE(b.IsActive());
    EXPECT_EQ(InputMapper::GetPendingCount(), 1);
    InputMapper::ShutdownAll();
    EXPECT_FALSE(b.IsActive());
    EXPECT_EQ(InputMapper::GetPendingCount(), 0);
    EXPECT_TRUE(mHost.mReleased.empty()) << "shutdown leaves the script state alone";
}

// A copy takes the name and mappings but neither the active state nor the resolved reference. If
// 42 were copied, two mappings would own one script reference. The pending count stays 1 because
// the copy joins no list.
TEST_F(InputMapperTest, CopiesCarryDescribedFieldsOnly)
{
    InputMapper m;
    m.mName = "menu";
    m.AddEvent(65, 1, String("OnA"), 3);
    m.SetScriptFunction(0, String("OnA"), 42);
    m.SetActive(true);
    InputMapper copy(m);
    EXPECT_FALSE(copy.IsActive());
    ASSERT_EQ(copy.GetEventCount(), 1);
    EXPECT_EQ(copy.GetEvent(0)->mResolvedFunction, 0);
    EXPECT_EQ(copy.GetEvent(0)->mControllerIndexOverride, 3);
    EXPECT_EQ(InputMapper::GetPendingCount(), 1);
}

namespace
{
// Serializes a mapper into a memory stream and returns the stored bytes. The size is taken after
// Close, so anything written while closing is included.
std::vector<uint8_t> WriteMapper(InputMapper& mapper)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("out.imap"), 0x10000, eMemoryPages_Heap);
    MetaStream s;
    EXPECT_TRUE(s.Attach(target, eMetaStreamMode_Write, nullptr));
    EXPECT_EQ(MetaSerialize::SerializeObject(s, &mapper, GetMetaClassDescription<InputMapper>()), eMetaOp_Succeed);
    s.Close();
    std::vector<uint8_t> bytes(static_cast<size_t>(target->GetSize()));
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    op.mOffset = 0;
    EXPECT_TRUE(target->Read(op));
    return bytes;
}

// Loads bytes into a mapper and returns the serializer's result, or -1 when the stream could not
// be set up. Empty input skips the write and leaves the reader an empty stream.
int32_t ReadMapper(const std::vector<uint8_t>& bytes, InputMapper& mapper)
{
    Ptr<DataStream> source = CreateMemoryStream(Symbol("in.imap"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    // DataStreamOp has one non-const buffer pointer for reads and writes, hence the cast. Here the
    // buffer is the source of a write.
    op.mpBuffer = const_cast<uint8_t*>(bytes.data());
    op.mSize = static_cast<uint32_t>(bytes.size());
    op.mOffset = 0;
    if (!bytes.empty() && !source->Write(op))
        return -1;
    MetaStream s;
    if (!s.Attach(source, eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(s, &mapper, GetMetaClassDescription<InputMapper>());
}
} // namespace

TEST_F(InputMapperTest, StoredFormRoundTripsAndRefusesDamage)
{
    MetaClassDescription* desc = GetMetaClassDescription<InputMapper>();
    EXPECT_EQ(MetaClassDescription::FindByExtension("imap"), desc);
    InputMapper m;
    m.mName = "menu.imap";
    m.AddEvent(816, 0, String("OnClick"));
    m.AddEvent(27, 1, String("On<AGENT>Escape"), 2);
    // Gives the first mapping a run-time reference, so that the 0 found after reading back shows
    // that references are not stored.
    m.SetScriptFunction(0, String("OnClick"), 99);
    const std::vector<uint8_t> bytes = WriteMapper(m);
    ASSERT_FALSE(bytes.empty());
    InputMapper back;
    ASSERT_EQ(ReadMapper(bytes, back), eMetaOp_Succeed);
    EXPECT_EQ(std::string(back.mName.c_str()), "menu.imap");
    ASSERT_EQ(back.GetEventCount(), 2);
    EXPECT_EQ(back.GetEvent(0)->mInputCode, 816);
    EXPECT_EQ(back.GetEvent(0)->mResolvedFunction, 0) << "run-time fields start empty";
    EXPECT_EQ(back.GetEvent(1)->mEvent, 1);
    EXPECT_EQ(std::string(back.GetEvent(1)->mScriptFunction.c_str()), "On<AGENT>Escape");
    EXPECT_EQ(back.GetEvent(1)->mControllerIndexOverride, 2);

    // Seeds for the fuzz target.
    const std::string corpus = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/InputMapper";
    // An existing seed is left alone, so repeated runs do not rewrite the source tree. If the file
    // cannot be opened for writing, the step is skipped and the test goes on.
    if (!std::ifstream(corpus + "/two-mappings"))
        if (std::ofstream out{corpus + "/two-mappings", std::ios::binary})
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    // A mapping count far beyond the bytes that follow is refused before anything is reserved.
    std::vector<uint8_t> huge = bytes;
    // The count is found by content instead of a fixed offset: first the name, then the first
    // little-endian 2 after it. Starting behind the name avoids a match in the bytes before it.
    const std::string nameText = "menu.imap";
    auto at = std::search(huge.begin(), huge.end(), nameText.begin(), nameText.end());
    ASSERT_NE(at, huge.end());
    const uint8_t two[4] = {2, 0, 0, 0};
    auto count = std::search(at + static_cast<std::ptrdiff_t>(nameText.size()), huge.end(), two, two + 4);
    // Without a match, the copy below would write past the end of the vector.
    ASSERT_NE(count, huge.end());
    // Little-endian 0x7FFFFFFF, the largest positive 32-bit count. It passes a test for negative
    // values, so it has to be refused by comparing it with the data that is left.
    const uint8_t many[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    std::copy(many, many + 4, count);
    InputMapper bad;
    EXPECT_NE(ReadMapper(huge, bad), eMetaOp_Succeed);
    EXPECT_EQ(bad.GetEventCount(), 0);
    if (!std::ifstream(corpus + "/huge-count"))
        if (std::ofstream out{corpus + "/huge-count", std::ios::binary})
            out.write(reinterpret_cast<const char*>(huge.data()), static_cast<std::streamsize>(huge.size()));

    // Every cut of the stored form fails cleanly or reads a shorter mapper.
    for (size_t cut = 0; cut < bytes.size(); cut += 3)
    {
        InputMapper partial;
        ReadMapper(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), partial);
        EXPECT_LE(partial.GetEventCount(), 2) << cut;
    }
}

// A damaged map that still reads says what its read skipped: a block that reaches past the end of
// the data (the mappings after it are lost) and a count read as none (its mappings passed over).
TEST_F(InputMapperTest, ADamagedMapSaysWhatItsReadSkipped)
{
    InputMapper m;
    m.mName = "menu.imap";
    m.AddEvent(816, 0, String("OnClick"));
    m.AddEvent(27, 1, String("OnEscape"));
    const std::vector<uint8_t> bytes = WriteMapper(m);
    const std::string nameText = "menu.imap";
    const auto name = std::search(bytes.begin(), bytes.end(), nameText.begin(), nameText.end());
    // The first case changes the byte eight positions before the name, so that position must lie
    // inside the data.
    ASSERT_GE(name - bytes.begin(), 8);
    const uint8_t two[4] = {2, 0, 0, 0};
    const auto count = std::search(name + static_cast<std::ptrdiff_t>(nameText.size()), bytes.end(), two, two + 4);
    ASSERT_NE(count, bytes.end());
    const struct
    {
        // Positions are kept as offsets, not iterators, because they are applied to a fresh copy
        // of the bytes for each case.
        std::ptrdiff_t mAt;
        uint8_t mValue;
        const char* mSaid;
    } cases[] = {
        {name - bytes.begin() - 8, 0xFF, "a block reaches past the end of the data"},
        {count - bytes.begin() + 3, 0xFF, "bytes of a block were not read and are skipped"},
    };
    for (const auto& c : cases)
    {
        std::vector<uint8_t> damaged = bytes;
        damaged[static_cast<size_t>(c.mAt)] = c.mValue;
        // The recorder has to exist before the read to catch its messages. A new one for each case
        // keeps the message of one case from satisfying the next.
        TestConsole::Recorder console;
        InputMapper back;
        ReadMapper(damaged, back);
        EXPECT_EQ(back.GetEventCount(), 0) << c.mSaid;
        EXPECT_FALSE(console.Find(c.mSaid).empty()) << c.mSaid << "\n" << console.All();
    }
    // The undamaged bytes must read without any such message, otherwise the checks above could
    // pass on output that is always printed.
    TestConsole::Recorder console;
    InputMapper whole;
    ASSERT_EQ(ReadMapper(bytes, whole), eMetaOp_Succeed);
    EXPECT_EQ(console.Find("MetaStream").size() + console.Find("skipped").size(), 0u) << console.All();
}

TEST_F(InputMapperTest, AfterLoadNamesTheMapper)
{
    InputMapper m;
    String name("inventory.imap");
    // The operation is performed through the type's description, with a pointer to the resource
    // name as its last argument. The mapper starts without a name and must take this one.
    Meta::PerformOperation(&m, GetMetaClassDescription<InputMapper>(), nullptr, eMetaOp22,
                           Meta::GetDefaultOperation(eMetaOp22), &name);
    EXPECT_EQ(std::string(m.mName.c_str()), "inventory.imap");
}
