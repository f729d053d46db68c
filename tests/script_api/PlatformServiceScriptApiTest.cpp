// The platform service, platform information and console-profile functions against a
// recording platform object (the registry values go to the real scratch store).
#include <cstdlib>
#include <filesystem>
#include <map>

#include "ScriptApiTestUtil.h"
#include "EngineTestPaths.h"
#include "core/Vector.h"
#include "meta/EventLogger.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "platform/KRPlatform.h"
#include "platform/PlatformInput.h"
#include "platform/PlatformServices.h"
#include "platform/TextEntry.h"
#include "render/device/RenderDevice.h"
#include "script/ScriptThread.h"
#include "streams/ResourceConcreteLocation.h"

namespace {

namespace fs = std::filesystem;

// Keys of every event that reached the logs.
class KeyCapture : public EventLog
{
public:
    // Walks the event's linked key groups and appends their keys. Keys of successive events pile
    // up in one list, so its length at a given moment tells how much had been logged by then.
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        for (const EventLoggerEvent::KeyGroup* g = pEvent->mpFirstGroup; g; g = g->mpNext)
            mKeys.push_back(g->mKey);
        return 0;
    }
    std::vector<Symbol> mKeys;
};

// Writes most calls it gets into mCalls as a line of text, with the arguments as they arrived, so
// a test can compare a whole run of calls, order included. Its answers are fixed or come from
// fields the test sets. The registry functions alone pass through to the real store.
class RecordingPlatform : public KRPlatform
{
public:
    static RecordingPlatform* spLast;
    // KRPlatform makes the object through a factory, so the constructor leaves a pointer for the
    // tests to reach it by. The destructor clears it again.
    RecordingPlatform() { spLast = this; }
    ~RecordingPlatform() override { spLast = nullptr; }

    bool GetStatInt(const String& name, int32_t& value) override
    {
        mCalls.push_back("GetStatInt " + std::string(name.c_str()));
        // The value is filled in even for "missing", so the nil a script gets there must come from
        // the false result and not from the value.
        value = 7;
        return name != "missing";
    }
    bool GetStatFloat(const String& name, float& value) override
    {
        mCalls.push_back("GetStatFloat " + std::string(name.c_str()));
        value = 1.5f;
        return name != "missing";
    }
    bool SetStatInt(const String& name, int32_t value) override
    {
        mCalls.push_back("SetStatInt " + std::string(name.c_str()) + " " + std::to_string(value));
        return true;
    }
    bool SetStatFloat(const String& name, float value) override
    {
        char text[64];
        // Formatted with %g so that 2.5 is recorded as "2.5"; std::to_string would give
        // "2.500000".
        std::snprintf(text, sizeof(text), " %g", double(value));
        mCalls.push_back("SetStatFloat " + std::string(name.c_str()) + text);
        return true;
    }
    void OpenURL(const String& url) override
    {
        // The number of keys captured so far becomes part of the record, which shows whether the
        // event was logged before this call. Needs mpCapture to be set.
        mCalls.push_back("OpenURL " + std::string(url.c_str()) + " after " + std::to_string(mpCapture->mKeys.size()) +
                         " keys");
    }
    void UnlockAchievement(const String& name) override { mCalls.push_back("Unlock " + std::string(name.c_str())); }
    void SetUserContext(const String& key, const String& value) override
    {
        mCalls.push_back("Context " + std::string(key.c_str()) + "=" + value.c_str());
    }
    // std::to_string writes six decimals, so 0.5 is recorded as "Progress 0.500000".
    void ReportProgress(float progress) override { mCalls.push_back("Progress " + std::to_string(progress)); }
    String GetRegion() override { return mRegion; }
    int32_t GetSystemLanguage() override { return mLanguage; }
    void GetDeviceInfo(PlatformDeviceInfo& info) override
    {
        // The processor count is recorded as it comes in, before anything is filled, so the test
        // can see what the caller had preset.
        mCalls.push_back("DeviceInfo " + std::to_string(info.mNumProcessors));
        info.mDeviceType = "PC";
        info.mDeviceModel = "PC";
        info.mDeviceName = "bench-7";
    }
    bool WriteRegistryValue(const String& subKey, const String& valueName, const String& value) override
    {
        return PlatformServices::WriteRegistryValue(subKey, valueName, value);
    }
    bool ReadRegistryValue(const String& subKey, const String& valueName, String& value) override
    {
        return PlatformServices::ReadRegistryValue(subKey, valueName, value);
    }
    void RequestSignIn(bool show, void* scriptThread) override
    {
        mCalls.push_back(std::string("SignIn ") + (show ? "show" : "hide"));
        // Marks the calling script thread as waiting, but only when a test asks for it and there
        // is a thread; a call from outside a thread passes null.
        if (mbHoldThread && scriptThread)
            static_cast<ScriptThread*>(scriptThread)->SetWaiting();
    }

    // Borrowed from the fixture, which deletes it after this object is gone.
    KeyCapture* mpCapture = nullptr;
    String mRegion;
    int32_t mLanguage = 0;
    bool mbHoldThread = false;
    std::vector<std::string> mCalls;
};

RecordingPlatform* RecordingPlatform::spLast = nullptr;

// Runs the script functions against a RecordingPlatform, with the registry and documents folder
// moved into a scratch folder. A test sets the recorder's answers through Platform(), runs Lua
// code and then compares the results with mCalls.
class PlatformServiceScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        // One folder per test: CTest runs the tests of this fixture side by side.
        mScratch = fs::path(ENGINE_BINARY_DIR) / "scratch" / "script_api" / "platform_service" /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run, registry values among them, would change the answers, so
        // the folder starts empty. The "slot" folder is what the mounting test mounts.
        fs::remove_all(mScratch);
        fs::create_directories(mScratch / "Documents" / "Kestrune Games" / "slot");
        // Both variables are set before the base set-up and the platform object, so nothing can
        // look up the real places first.
        setenv("KESTRUNE_REGISTRY_FILE", (mScratch / "registry").c_str(), 1);
        setenv("KESTRUNE_DOCUMENTS_DIR", (mScratch / "Documents").c_str(), 1);
        ScriptScope::SetUp();
        EventLogger::Initialize();
        // Made after the logger is initialized, since the constructor registers the log with it.
        mpCapture = new KeyCapture(); // registers itself
        KRPlatform::SetFactory([]() -> KRPlatform* { return new RecordingPlatform(); });
        KRPlatform::Create();
        // Platform() can be used only after Create, which runs the factory.
        Platform().mpCapture = mpCapture;
    }
    void TearDown() override
    {
        // The order matters: the platform reads the capture, so it goes first, and the capture
        // goes before the logger it is registered with.
        KRPlatform::ResetForTests();
        delete mpCapture;
        EventLogger::Shutdown();
        ResetTextBoxForTests();
        // The GPU class, like the text box and the input state, outlives the fixture, so it is set
        // back by hand for the next test.
        RenderDevice::SetGPUClass(0);
        ResetPlatformInputForTests();
        *GameEngine::GetPrefs() = Handle<PropertySet>();
        // Freed only after the preferences handle has been emptied, so the handle never names a
        // set that is gone.
        mpPrefs.reset();
        ScriptScope::TearDown();
        unsetenv("KESTRUNE_REGISTRY_FILE");
        unsetenv("KESTRUNE_DOCUMENTS_DIR");
    }

    // Valid from Create until ResetForTests; after that the pointer is null and this must not be
    // called.
    static RecordingPlatform& Platform() { return *RecordingPlatform::spLast; }
    // A running total, so tests compare it with a count taken beforehand and not with zero.
    static int32_t ScriptErrors() { return ScriptManager::GetReportCount("ScriptError"); }

    fs::path mScratch;
    KeyCapture* mpCapture = nullptr;
    std::unique_ptr<PropertySet> mpPrefs;
};

} // namespace

TEST_F(PlatformServiceScriptApiTest, StatTypesAndValueConversions)
{
    const int32_t errors = ScriptErrors();
    // A type in capitals is no type: a float is read and the script hears of it.
    EXPECT_EQ(Run("return PlatformGetStat('x', 'INT')"), Results{"1.5"});
    EXPECT_EQ(ScriptErrors(), errors + 1);
    // The cases run in order and the recorded list below depends on it. For an int, '2.5' becomes
    // 2, -3.75 becomes -3 (cut toward zero, not rounded down) and '0x10' becomes 16. Text that is
    // no number, such as 'none', is written as 0.
    RunCases({{"return PlatformGetStat('x', 'int')", {"7"}},
              {"return PlatformGetStat('x')", {"1.5"}},
              {"return PlatformGetStat('missing', 'int')", {"nil"}},
              {"PlatformSetStat('x', '2.5', 'int')", {}},
              {"PlatformSetStat('x', '2.5')", {}},
              {"PlatformSetStat('x', -3.75, 'int')", {}},
              {"PlatformSetStat('x', '0x10', 'int')", {}},
              {"PlatformSetStat('x', 'none', 'float')", {}},
              {"PlatformSetStat('x', true, 'int')", {}}},
             Run);
    // The count is still the one from 'INT', so none of the conversions is reported to the script,
    // not even the boolean.
    EXPECT_EQ(ScriptErrors(), errors + 1);
    // Nine lines for ten calls: setting a stat to true never reaches the platform, so it leaves no
    // line.
    const std::vector<std::string> expected = {
        "GetStatFloat x", "GetStatInt x",       "GetStatFloat x",       "GetStatInt missing",
        "SetStatInt x 2", "SetStatFloat x 2.5", "SetStatInt x -3",      "SetStatInt x 16",
        "SetStatFloat x 0"};
    EXPECT_EQ(Platform().mCalls, expected);
}

// The script's geographic ids are the platform's region number; without one, the system's "not available".
TEST_F(PlatformServiceScriptApiTest, RegionIdsAreThePlatformsRegion)
{
    struct Row
    {
        const char* region;
        Results expected;
    };
    // In the last row the two id functions turn the missing region into -1, while
    // PlatformGetRegion hands on the empty text as it is.
    const Row rows[] = {
        {"840", {"840", "840", "840"}},
        {"250", {"250", "250", "250"}},
        {"", {"-1", "-1", ""}},
    };
    for (const Row& row : rows)
    {
        Platform().mRegion = row.region;
        EXPECT_EQ(Run("return RegionGetGeo(), RegionGetLocale(), PlatformGetRegion()"), row.expected) << row.region;
    }
}

// The script's system language is the platform's, the name the preferences keep as "System Language".
TEST_F(PlatformServiceScriptApiTest, SystemLanguageIsThePlatformsName)
{
    struct Row
    {
        int32_t language;
        const char* name;
    };
    // Number 42 stands for a language without a name in the table; it falls back to "english", the
    // name that 0 has.
    const Row rows[] = {{0, "english"}, {1, "french"}, {10, "russian"}, {11, "polish"}, {42, "english"}};
    for (const Row& row : rows)
    {
        Platform().mLanguage = row.language;
        EXPECT_EQ(Run("return GetUserSystemLanguage()"), Results{row.name}) << row.language;
    }
}

TEST_F(PlatformServiceScriptApiTest, EventsAreLoggedBeforeThePlatformActs)
{
    Run("PlatformOpenURL('https://example.invalid/help') PlatformUnlockAchievement('FIRST')");
    // "after 3 keys" shows that the event for the URL was already in the log when the platform was
    // called.
    const std::vector<std::string> expected = {"OpenURL https://example.invalid/help after 3 keys", "Unlock FIRST"};
    EXPECT_EQ(Platform().mCalls, expected);
    // The three keys were there before the achievement was unlocked, so a fourth shows that the
    // unlocking logged something too.
    ASSERT_GE(mpCapture->mKeys.size(), 4u);
    // The frame number the logger adds comes along; the event's own keys are these.
    auto has = [&](const char* key) {
        // The key must be there exactly once; an event logged twice would fail as well as one
        // never logged.
        return std::count(mpCapture->mKeys.begin(), mpCapture->mKeys.end(), Symbol(key)) == 1;
    };
    EXPECT_TRUE(has("Platform Open URL"));
    EXPECT_TRUE(has("Time"));
    EXPECT_TRUE(has("Achievement"));
}

TEST_F(PlatformServiceScriptApiTest, MountedUserSpaceCallsBackThenAnswers)
{
    // What the callback returns comes ahead of the function's own answer: 'first' and ok from the
    // callback, then true for the mount.
    EXPECT_EQ(Run("return PlatformMountExternalUserSpace('<Slot>/', {directory_name = 'slot'}, "
                  "function(ok) return 'first', ok end)"),
              (Results{"first", "true", "true"}));
    // The name given by the script, brackets and slash included, is the one under which the
    // location is found.
    EXPECT_TRUE(ResourceConcreteLocation::Find(Symbol("<Slot>/")));
    // A global function named by text is called the same way.
    Run("function OnMounted(ok) mounted = ok end");
    // OnMounted returns nothing, so only the function's own true is left of the call. Lua reads
    // 'mounted' after the call, when the callback has already set it.
    EXPECT_EQ(Run("return PlatformMountExternalUserSpace('<Slot2>/', {directory_name = 'slot'}, 'OnMounted'), mounted"),
              (Results{"true", "true"}));
    // A folder name that would leave the maker folder is refused, and the callback not called.
    for (const char* name : {"..", "../slot", "a/b", "a\\\\b", "C:slot", "/tmp"})
        EXPECT_EQ(Run(std::string("called = false return PlatformMountExternalUserSpace('<Bad>/', {directory_name = '") +
                      name + "'}, function() called = true end), called"),
                  (Results{"false", "false"}))
            << name;
    // A refused name must also leave no location behind, apart from the false the script gets.
    EXPECT_FALSE(ResourceConcreteLocation::Find(Symbol("<Bad>/")));
    // The slot folder was made empty, so "a.prop" doesn't exist there; the request and its
    // callback still answer true.
    EXPECT_EQ(Run("local seen return PlatformRequestExternalUserResource('<Slot>/', 'a.prop', function(ok) seen = ok end), seen"),
              (Results{"true", "true"}));
}

TEST_F(PlatformServiceScriptApiTest, GlobalDataDeviceAndQuality)
{
    // Values come back as text: the number 5 is read as the string "5". A table is refused with
    // false and the earlier 'text' stays in place. A name never written gives an empty string, not
    // nil.
    RunCases({{"return pgds('k', 'v', 5)", {"true"}},
              {"return pgdg('k', 'v'), type(pgdg('k', 'v'))", {"5", "string"}},
              {"return PlatformGlobalData_Set('k', 'w', 'text'), PlatformGlobalData_Get('k', 'w')", {"true", "text"}},
              {"return PlatformGlobalData_Set('k', 'w', {}), PlatformGlobalData_Get('k', 'w')", {"false", "text"}},
              {"return PlatformGlobalData_Get('k', 'none')", {""}},
              {"return PlatformGetDeviceType(), PlatformGetDeviceModel(), PlatformGetDeviceName()",
               {"PC", "PC", "bench-7"}}},
             Run);
    // The processor count is preset to 1 before the platform fills the record.
    EXPECT_EQ(Platform().mCalls.front(), "DeviceInfo 1");
    // Pairs of GPU class and quality, mostly at the edges of the ranges: 1 and 9 give 0, 10 and 14
    // give 1, 15 and 18 give 2, and 19 and 40 give 3. Classes 0 and -3 don't belong to the lowest
    // quality but get 2.
    const std::pair<int32_t, const char*> kQuality[] = {{0, "2"}, {-3, "2"}, {1, "0"}, {9, "0"}, {10, "1"},
                                                       {14, "1"}, {15, "2"}, {18, "2"}, {19, "3"}, {40, "3"}};
    for (const auto& [gpuClass, quality] : kQuality)
    {
        RenderDevice::SetGPUClass(gpuClass);
        EXPECT_EQ(Run("return PlatformGetGPUQuality()"), Results{quality}) << gpuClass;
    }
}

TEST_F(PlatformServiceScriptApiTest, TextBoxIsFinishedUntilShown)
{
    // Before a box was ever shown there is nothing to wait for, so "finished" is true with nil
    // results. A script that polls the first function must therefore show the box first.
    RunCases({{"return IsGenericTextBoxFinished(), GetGenericTextBoxResults()", {"true", "nil"}},
              {"ShowGenericTextBox('Name', 'Guy') return IsGenericTextBoxFinished(), GetGenericTextBoxResults()",
               {"false", "nil"}},
              {"return IsPasswordBoxSupported()", {"true"}}},
             Run);
}

TEST_F(PlatformServiceScriptApiTest, CursorLimitsScaleTheFullscreenSize)
{
    // Reads the limits back as plain floats in the order min x, min y, max x, max y, so that one
    // comparison covers both corners.
    auto limits = [] {
        Vector2 min, max;
        GetVirtualCursorLimits(min, max);
        return std::vector<float>{min.x, min.y, max.x, max.y};
    };
    // The set starts without a fullscreen size, so the first limits are scaled by nothing and come
    // out as zeros.
    mpPrefs = std::make_unique<PropertySet>();
    *GameEngine::GetPrefs() = mpPrefs->GetHandle();
    Run("InputSetCursorLimits(0, 0, 1, 1)");
    EXPECT_EQ(limits(), (std::vector<float>{0, 0, 0, 0})) << "no size, no room";
    mpPrefs->SetKeyValue(EngineKeys::kFullscreenSize, Vector2(1920.0f, 1080.0f));
    // Fractions are held within 0 to 1 before scaling: -0.5 becomes 0, and 2 becomes 1, which
    // gives 1920 and not 3840.
    Run("InputSetCursorLimits(-0.5, 0, 2, 1)");
    EXPECT_EQ(limits(), (std::vector<float>{0, 0, 1920, 1080}));
    Run("InputSetCursorLimits(0.25, 0.5, 0.75, 'x')");
    // 0.25 * 1920 = 480, 0.5 * 1080 = 540 and 0.75 * 1920 = 1440. The 'x' is no number and counts
    // as 0, so the lower limit on y ends up above the upper one; the two are not swapped.
    EXPECT_EQ(limits(), (std::vector<float>{480, 540, 1440, 0}));
    RunCases({{"InputEnableJoystick(true) return InputIsJoystickEnabled()", {"true"}},
              {"InputEnableJoystick(false) return InputIsJoystickEnabled()", {"false"}}},
             Run);
}

TEST_F(PlatformServiceScriptApiTest, ProfileFunctionsReachThePlatform)
{
    Run("WriteAchievement('SECOND') SetRichPresenceGameState('Chapter 2') PlatformSetUserContext('k', 'v') "
        "PlatformReportProgress(0.5) StartPlayingGame() StopPlayingGame() PlatformRequestSignIn(true)");
    // The calls must arrive in script order. Rich presence is sent as the user context
    // "GameState". StartPlayingGame and StopPlayingGame reach the platform as sign-in requests,
    // with show and then hide, so three of these lines are sign-ins.
    const std::vector<std::string> expected = {"Unlock SECOND",   "Context GameState=Chapter 2",
                                               "Context k=v",     "Progress 0.500000",
                                               "SignIn show",     "SignIn hide",
                                               "SignIn show"};
    EXPECT_EQ(Platform().mCalls, expected);
}

TEST_F(PlatformServiceScriptApiTest, AThreadTheSignInHoldsYields)
{
    // From here on the recorder marks the calling thread as waiting, which is what makes the
    // script function yield.
    Platform().mbHoldThread = true;
    Run("step = 0");
    ScriptThread* pThread = ScriptManager::RunTextAsThread(String("step = 1 PlatformRequestSignIn(true) step = 2"));
    ASSERT_NE(pThread, nullptr);
    // The thread ran as far as the sign-in and stopped there, so 'step = 2' was not reached. No
    // thread update follows, so it stays held.
    EXPECT_EQ(Run("return step"), Results{"1"});
    // Outside a thread nothing yields.
    EXPECT_EQ(Run("PlatformRequestSignIn(false) return 'after'"), Results{"after"});
}

// Answers of the functions that do nothing here, in one table.
TEST_F(PlatformServiceScriptApiTest, FixedAnswers)
{
    // Platform() is unusable from here on, since its pointer is cleared. TearDown makes the same
    // reset call a second time.
    KRPlatform::ResetForTests(); // no platform object at all: every query still answers
    // select('#', ...) counts nils too, so Count tells a function that returns nothing (0) from
    // one that returns nil (1). Counts can't be negative, so a sum of 0 proves that none of the
    // functions in it returned a value.
    Run("function Count(...) return select('#', ...) end");
    // Expected texts show the kind of answer: "nil" for data that isn't there, "false" for refused
    // actions, and an empty string for names and ids. The device type is empty here because the
    // "PC" of the other test comes from the recorder. PlatformGetStat gives nil as it does for an
    // unknown stat, so scripts need no separate case for a missing platform.
    RunCases({{"return GetConnectionStatus(), GetCurrentUserXUID(), IsUserOnline()", {"Connected", "", "true"}},
              {"return IsSaveGameCorrupt(), IsSystemUIShowing(), GameRelaunched(), ShowSystemMessageUI()",
               {"false", "false", "false", "false"}},
              {"return GetStats(), GetStatsMeta(), GetProfile(), GetFriends()", {"nil", "nil", "nil", "nil"}},
              {"return type(GetAchievements()), #GetAchievements()", {"table", "0"}},
              {"return Count(SetMessagesWhileLoading(1)) + Count(SetContentName('a')) + Count(SetContentSize(3)) + "
               "Count(StorageDeviceErrorOnRemoval()) + Count(ShowStorageDeviceSelectionUI()) + Count(ShowSignInUI()) + "
               "Count(SetNotifyPositionUI(1)) + Count(WriteGamerPicture()) + Count(InputSetJoystickDeadzone(0.5)) + "
               "Count(UpdateStatsAndWait()) + Count(UpdateAchievementsAndWait()) + Count(UpdateProfileAndWait()) + "
               "Count(UpdateFriendsAndWait(1, 2)) + Count(UpdateStatInt64('0x10', '010', 's', 4))",
               {"0"}},
              {"return PlatformGetUserName(), PlatformGetIOSDeviceType(), PlatformGetTextureFormat(), IOSGetCountryCode(), "
               "PlatformGetLaunchURL()",
               {"", "unknown", "unknown", "US", ""}},
              {"return PlatformCanOpenURL(), PlatformUpdateNotification(), PlatformUpdateStats(), PlatformFlushStats()",
               {"false", "false", "false", "false"}},
              {"return PlatformGetStatsByRank(), PlatformGetStatsByXUID(), PlatformGetStatsByXUIDList()",
               {"nil", "nil", "nil"}},
              {"return Count(PlatformUpdateActivityIndicator()) + Count(PlatformShowActivityIndicator()) + "
               "Count(PlatformHideActivityIndicator()) + Count(PlatformRegisterNotification()) + "
               "Count(PlatformShowKeyboard()) + Count(PlatformHideKeyboard()) + Count(PlatformRatingSetStrings()) + "
               "Count(PlatformRatingSetParameters()) + Count(PlatformRatingEventNotify()) + Count(ShowGamerCardUI()) + "
               "Count(PlatformGetFriends()) + Count(PlatformEnableExternalScreenCutoff(true)) + "
               "Count(PlatformXBOneEnableKinect(true)) + Count(PlatformSonyShowStoreIcon('x')) + "
               "Count(PlatformSetExternalScreenCutoff('x', 1))",
               {"0"}},
              {"return PlatformIsUserSignedIn(), PlatformIsConnectedToInternet(), PlatformGetFreeDiskSpace(), "
               "PlatformGetUserID(), PlatformGetDeviceType()",
               {"false", "false", "0", "", ""}},
              {"return PlatformGetStat('x'), PlatformMountExternalUserSpace('<X>/', {directory_name = '..'})",
               {"nil", "false"}}},
             Run);
}
