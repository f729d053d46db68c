/*
 * Drives the platform layer through its public calls: the lookup tables, the base class defaults,
 * the PC platform with its stores, the engine commands, the mail service and the setting keys.
 * Fake store clients are built by factories that leave their address in sSteam or sGog, so a test
 * can steer a client and read what the platform passed on to it. Much of the state is
 * process-wide, so the fixtures reset it around each of their tests, and hooks installed inside a
 * test body are taken out there. Environment variables send the registry, the documents folder and
 * the system root into scratch folders. A store test has to install the factories, then start the
 * external platforms, and only then use the two pointers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Host/os/HostIdentity.h"
#include "Host/os/HostNetwork.h"
#include "Host/os/HostProcess.h"
#include "Host/window/HostMessageBox.h"
#include "core/Checksum.h"
#include "host/HostOsTestSupport.h"
#include "meta/DCArray.h"
#include "platform/EngineCommands.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "platform/KRPlatform.h"
#include "platform/Mail.h"
#include "platform/PlatformServices.h"
#include "platform/PlatformStore.h"
#include "platform/Platform_PC.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

// A store client that records what the platform asked of it.
class FakeStore : public PlatformStoreClient
{
public:
    // The answers come from the public fields further down, so a test can turn a store inactive or
    // enable its overlay halfway through without building a new client.
    bool IsActive() override { return mActive; }
    bool AreStatsReady() override { return true; }
    bool IsOverlayEnabled() override { return mOverlay; }
    bool OpenOverlayURL(const String& url) override
    {
        mCalls.push_back(std::string("overlay ") + url.c_str());
        return true;
    }
    String GetUserID() override { return mUser; }
    void UnlockAchievement(const String& name) override { mCalls.push_back(std::string("unlock ") + name.c_str()); }
    // The call is recorded before the result is chosen, so a test that sets mStatResult to false
    // still finds the attempt in mCalls.
    bool SetStatInt(const String& name, int32_t value) override
    {
        mCalls.push_back(std::string("stat ") + name.c_str() + "=" + std::to_string(value));
        return mStatResult;
    }
    // The name is ignored and the read succeeds regardless, so the number a test gets back tells
    // which of the two clients was asked.
    bool GetStatInt(const String&, int32_t& value) override
    {
        value = mStatValue;
        return true;
    }
    // std::to_string writes a float with six decimals, so 2.5f is recorded as "float f=2.500000";
    // expected lists have to spell it that way.
    bool SetStatFloat(const String& name, float value) override
    {
        mCalls.push_back(std::string("float ") + name.c_str() + "=" + std::to_string(value));
        return mStatResult;
    }
    bool GetStatFloat(const String&, float& value) override
    {
        value = mStatFloat;
        return true;
    }
    void ResetStatsAndAchievements(bool alsoAchievements) override
    {
        mCalls.push_back(alsoAchievements ? "reset all" : "reset stats");
    }
    void SetRichPresence(const String& key, const String& value) override
    {
        mCalls.push_back(std::string("presence ") + key.c_str() + "=" + value.c_str());
    }
    // Only counts. The tests read mStops after the platform has stopped its clients, so stopping
    // must leave the object alive.
    void Stop() override { ++mStops; }

    float mStatFloat = 0.0f;
    bool mActive = true;
    bool mOverlay = false;
    // Result of both stat setters. Giving the two clients different values shows whose answer the
    // platform returns.
    bool mStatResult = true;
    int32_t mStatValue = 0;
    int mStops = 0;
    String mUser{"76561190000000001"};
    // One text per recorded call, in call order. The getters and Stop add nothing, so they never
    // disturb a comparison of the whole list.
    std::vector<std::string> mCalls;
};

// These two do not own the clients. Each is set when its factory runs and may be used until
// DestroyPlatformStoreClients.
FakeStore* sSteam = nullptr;
FakeStore* sGog = nullptr;

class PlatformTest : public ::testing::Test
{
protected:
    // The clients are destroyed before the pointers are nulled and the factories removed, so a
    // test starts with no store at all. A null pointer after StartExternalPlatforms then means
    // that the factory was not called.
    void SetUp() override
    {
        KRPlatform::ResetForTests();
        GameEngine::ResetForTests();
        DestroyPlatformStoreClients();
        sSteam = sGog = nullptr;
        SetPlatformStoreFactory(eStore_Steam, nullptr);
        SetPlatformStoreFactory(eStore_GogGalaxy, nullptr);
    }
    // The same state is cleared again here, so that fake clients and their factories do not reach
    // tests of other fixtures in this process.
    void TearDown() override
    {
        DestroyPlatformStoreClients();
        SetPlatformStoreFactory(eStore_Steam, nullptr);
        SetPlatformStoreFactory(eStore_GogGalaxy, nullptr);
        KRPlatform::ResetForTests();
        GameEngine::ResetForTests();
    }

    // Only registers the factories; no client exists until the platform starts its stores. The
    // assignment inside each lambda keeps the FakeStore type for the test, while the cast gives
    // the lambda the return type of the interface.
    void InstallStores(bool steam, bool gog)
    {
        if (steam)
            SetPlatformStoreFactory(eStore_Steam, [] { return static_cast<PlatformStoreClient*>(sSteam = new FakeStore()); });
        if (gog)
            SetPlatformStoreFactory(eStore_GogGalaxy, [] { return static_cast<PlatformStoreClient*>(sGog = new FakeStore()); });
    }
};

TEST_F(PlatformTest, LanguageNamesAndPlatformTypes)
{
    const char* const names[] = {"english", "french", "italian", "german", "spanish", "japanese",
                                 "dutch",   "chinese", "korean", "portuguese", "russian", "polish"};
    // The position in the array is the language id, so reordering the ids breaks this loop even if
    // the set of names stays the same.
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_STREQ(KRPlatform::GetLanguageName(i), names[i]);
    // Ids run from 0 to 11. The first one past the end and a negative one both fall back to the
    // name of id 0.
    EXPECT_STREQ(KRPlatform::GetLanguageName(12), "english");
    EXPECT_STREQ(KRPlatform::GetLanguageName(-1), "english");

    EXPECT_STREQ(KRPlatform::GetPlatformTypeName(2), "PC");
    EXPECT_STREQ(KRPlatform::GetPlatformTypeName(13), "WiiU");
    // Here the fallback differs from the languages: a value outside the table gives "Unknown", not
    // the first entry.
    EXPECT_STREQ(KRPlatform::GetPlatformTypeName(14), "Unknown");
    EXPECT_STREQ(KRPlatform::GetPlatformTypeName(-1), "Unknown");
    EXPECT_EQ(KRPlatform::GetPlatformTypeValue("pc"), 2) << "symbols ignore case";
    EXPECT_EQ(KRPlatform::GetPlatformTypeValue("Linux"), 10);
    // An unknown name and a null pointer both give 0, so a caller cannot tell them apart by the
    // result.
    EXPECT_EQ(KRPlatform::GetPlatformTypeValue("Amiga"), 0);
    EXPECT_EQ(KRPlatform::GetPlatformTypeValue(nullptr), 0);
    // The loop goes one step beyond each end of the table, so -1 and 14 are also checked to be
    // little endian. Of the valid values only 3, 4, 5 and 13 are big endian.
    for (int32_t v = -1; v <= 14; ++v)
        EXPECT_EQ(KRPlatform::IsPlatformTypeBigEndian(v), v == 3 || v == 4 || v == 5 || v == 13) << v;
}

TEST_F(PlatformTest, DefaultBodiesAnswerNotAvailable)
{
    KRPlatform base;
    EXPECT_FALSE(base.IsConnectedToInternet());
    EXPECT_TRUE(base.IsUserSignedIn());
    EXPECT_TRUE(base.IsRunningFromPack());
    EXPECT_TRUE(base.HasJoystick());
    EXPECT_TRUE(base.VerifyAccess());
    EXPECT_STREQ(base.GetPlatformName().c_str(), "PC");
    EXPECT_TRUE(base.GetMachineID().empty());
    EXPECT_EQ(base.GetSystemLanguage(), 0);
    EXPECT_STREQ(base.GetSystemLanguageName().c_str(), "english");
    // The outputs are filled with recognisable values first. A base method that reports failure
    // must leave its output as it was, which callers can use to keep a default.
    String value("kept");
    EXPECT_FALSE(base.ReadRegistryValue(String("a"), String("b"), value));
    EXPECT_STREQ(value.c_str(), "kept");
    uint64_t storage = 7;
    EXPECT_FALSE(base.GetAvailableStorage(storage));
    EXPECT_EQ(storage, 7u);
    Ptr<ResourceConcreteLocation> location;
    base.CreateDiskCacheLocation(location, Symbol("<DiskCache>/"), String("x"));
    EXPECT_FALSE(location);
    base.FatalError(3); // the default returns
}

TEST_F(PlatformTest, DefaultsAndLocalizedTitleFallBackToEntryZero)
{
    EXPECT_STREQ(KRPlatform::GetSaveGameFilePrefix().c_str(), "KRG");
    EXPECT_STREQ(KRPlatform::GetSaveGameIcon().c_str(), "icon.png");
    // 67108864 is 64 * 1024 * 1024.
    EXPECT_EQ(KRPlatform::GetSaveGameSize(), 67108864);
    EXPECT_FALSE(KRPlatform::GetRequireSignIn());
    EXPECT_STREQ(KRPlatform::GetSaveGameTitle(0).c_str(), "Kestrune Games");
    // Only entry 0 has a default title. Entry 1 is a valid language with an empty text, and 12 is
    // past the last language; both read as empty.
    EXPECT_TRUE(KRPlatform::GetSaveGameTitle(1).empty());
    EXPECT_TRUE(KRPlatform::GetSaveGameTitle(12).empty());

    // Overrides nothing but the language id. The name lookup and the choice of title still run in
    // the base code, which has to call the override to arrive at "french".
    struct French : KRPlatform
    {
        int32_t GetSystemLanguage() override { return eLanguage_French; }
    };
    // The factory has to be set before the first Create, because later calls return the existing
    // object.
    KRPlatform::SetFactory([]() -> KRPlatform* { return new French(); });
    ASSERT_NE(KRPlatform::Create(), nullptr);
    EXPECT_STREQ(KRPlatform::Get()->GetSystemLanguageName().c_str(), "french");
    EXPECT_STREQ(KRPlatform::GetLocalizedSaveGameTitle().c_str(), "Kestrune Games") << "empty french entry";
    EXPECT_EQ(KRPlatform::Create(), KRPlatform::Get()) << "made once";

    // The per-language keys extend the base key's symbol with " " and the name.
    EXPECT_EQ(KRPlatform::LanguageKey("Save Game Title", 1), Symbol("Save Game Title french"));
    // Language 0 uses the base key itself: there is no "Save Game Title english" key, so a file
    // written with one would not be found under this symbol.
    EXPECT_EQ(KRPlatform::LanguageKey("Save Game Title", 0), Symbol("Save Game Title"));

    // Destroy drops the object and also the static texts. Code that needs the save game names has
    // to read them before this point.
    KRPlatform::Destroy();
    EXPECT_EQ(KRPlatform::Get(), nullptr);
    EXPECT_TRUE(KRPlatform::GetSaveGameFilePrefix().empty()) << "shutdown empties the texts";
    EXPECT_TRUE(KRPlatform::GetSaveGameTitle(0).empty());
}

TEST_F(PlatformTest, FatalErrorTexts)
{
    char text[512];
    FormatFatalErrorText(7, text, sizeof(text));
    EXPECT_STREQ(text, "Unknown error has occured: 7");
    FormatFatalErrorText(1, text, sizeof(text));
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // text after the first line is left open.
    EXPECT_EQ(std::string(text).rfind("Could not initialize Direct3D.\n", 0), 0u);
    FormatFatalErrorText(2, text, sizeof(text));
    EXPECT_EQ(std::string(text).rfind("Could not initialize Audio Hardware.\n", 0), 0u);
    FormatFatalErrorText(3, text, sizeof(text));
    EXPECT_EQ(std::string(text).rfind("Could not load game data!\n", 0), 0u);
    // Eight bytes leave room for seven characters and the terminator. "Unknown" has exactly seven,
    // so the space and the number are cut off.
    char small[8];
    FormatFatalErrorText(-123456789, small, sizeof(small));
    EXPECT_EQ(std::string(small), "Unknown") << "cut, never overflowing";
}

using PlatformDeathTest = PlatformTest;

// GoogleTest runs suites whose name ends in "DeathTest" before the others, which is why the
// fixture has a second name.
TEST_F(PlatformDeathTest, FatalErrorShowsBothBoxesAndExitsWithOne)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // statement being checked. Everything set up before that statement is therefore done again in
    // the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's stderr and requires both boxes in this order. The
    // exit happens in the child, so the test itself continues.
    EXPECT_EXIT(GameEngine::FatalError(7), ::testing::ExitedWithCode(1),
                "\\[Error\\] Unknown error has occured: 7\n\\[Error\\] Unfortunately, this error cannot be recovered\\.");
    EXPECT_EXIT(Platform_PC().FatalError(2), ::testing::ExitedWithCode(1), "Could not initialize Audio Hardware");
    // A platform whose fatal error returns still ends the process.
    KRPlatform::SetFactory([]() -> KRPlatform* { return new KRPlatform(); });
    // The empty pattern accepts whatever is printed; only the exit code counts. The base
    // FatalError returns, so the exit with code 1 has to come from GameEngine.
    EXPECT_EXIT(GameEngine::FatalError(3), ::testing::ExitedWithCode(1), "");
}

TEST_F(PlatformTest, KeyTranslationTables)
{
    // A row reads: system key, the engine key it becomes, and the system key which that engine key
    // becomes. The last column is not always the first one again: 223 gives 192, and 192 gives
    // 192.
    struct Case
    {
        int32_t mVirtual;
        int32_t mEngine;
        int32_t mBack;
    } cases[] = {
        {8, 8, 8},         {13, 13, 13},  {65, 65, 65},  {90, 90, 90},   {91, 91, 0},    {93, 93, 0},
        {123, 123, 123},   {222, 222, 222}, {223, 192, 192}, {1, 0x1080, 1}, {2, 0x1081, 2}, {4, 0x302, 4},
        {3, 0, 0},         {10, 0, 0},    {41, 0, 0},    {124, 0, 0},    {255, 0, 0},
    };
    // The second check starts from the engine key. In the row {3, 0, 0} the system key has no
    // engine key, and engine key 0 leads to 0 as well.
    for (const Case& c : cases)
    {
        EXPECT_EQ(PlatformServices::VirtualKeyToEngineKey(c.mVirtual), c.mEngine) << c.mVirtual;
        EXPECT_EQ(PlatformServices::EngineKeyToVirtualKey(c.mEngine), c.mBack) << c.mEngine;
    }
    EXPECT_EQ(PlatformServices::EngineKeyToVirtualKey(91), 0);
    EXPECT_EQ(PlatformServices::EngineKeyToVirtualKey(223), 0);

    // Static because the query lambda captures nothing. It is cleared since a static keeps its
    // content if the test is repeated in the same process.
    static std::vector<int32_t> sAsked;
    sAsked.clear();
    Platform_PC::SetKeyStateQuery([](int32_t vk) {
        sAsked.push_back(vk);
        return true;
    });
    Platform_PC platform;
    // The argument is an engine key and is translated before the question is put: 0x1080 becomes
    // 1, and 1 is what the query must receive.
    EXPECT_TRUE(platform.IsKeyDown(0x1080));
    // The query would answer true, so false proves it was not asked: engine key 91 translates to
    // 0. The list checked next therefore holds one entry, not two.
    EXPECT_FALSE(platform.IsKeyDown(91)) << "the left Windows key has no way back";
    EXPECT_EQ(sAsked, std::vector<int32_t>{1});
    // Without a query no key counts as down, even one that translates, such as 65. It also removes
    // the hook for the tests that follow.
    Platform_PC::SetKeyStateQuery(nullptr);
    EXPECT_FALSE(platform.IsKeyDown(65));
    EXPECT_FALSE(platform.HasJoystick());
}

// The region is the numeric id of the user's locale territory, as the system compiled it (a
// locale built here with the system's own tool, when it has one); the C locale names none.
TEST_F(PlatformTest, TheRegionIsTheNumericIdOfTheLocalesTerritory)
{
    ScratchFolder scratch;
    // The locale is compiled into the scratch folder, so nothing is installed on the machine. The
    // quotes keep a path with spaces in one piece, and the output is thrown away because only the
    // exit code matters.
    const std::string build = "localedef -i fr_CA -f ISO-8859-1 '" + (scratch / "fr_CA") + "' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0)
        GTEST_SKIP() << "no locale compiler or sources here";
    // Makes the C library look for compiled locales in the scratch folder, where it finds fr_CA by
    // its folder name.
    ScopedEnv path("LOCPATH", scratch.Path().c_str());
    // LC_ALL outranks LC_ADDRESS and LANG in the C library, so the two LC_ALL values used below
    // decide the region.
    ScopedEnv address("LC_ADDRESS", nullptr);
    ScopedEnv lang("LANG", nullptr);
    {
        ScopedEnv all("LC_ALL", "fr_CA");
        // The territory of fr_CA is Canada, whose numeric country code is 124. The region is
        // returned as text, not as a number.
        EXPECT_EQ(Platform_PC().GetRegion(), String("124"));
    }
    ScopedEnv all("LC_ALL", "C");
    EXPECT_EQ(Platform_PC().GetRegion(), String());
}

TEST_F(PlatformTest, RegistryRoundTripAndLimits)
{
    ScratchFolder scratch;
    ScopedEnv registry("KESTRUNE_REGISTRY_FILE", (scratch / "registry").c_str());
    Platform_PC platform;
    String value("unchanged");
    // A missing value gives false and leaves the output alone, so the caller's default survives.
    EXPECT_FALSE(platform.ReadRegistryValue(String("Game.exe"), String("Missing"), value));
    EXPECT_STREQ(value.c_str(), "unchanged");
    EXPECT_TRUE(platform.WriteRegistryValue(String("Game.exe"), String("Name"), String("Hélène")));
    EXPECT_TRUE(platform.ReadRegistryValue(String("game.exe"), String("name"), value)) << "names ignore case";
    EXPECT_STREQ(value.c_str(), "Hélène");
    // The integer is stored as decimal text in the same registry, which is why the plain text
    // reader below gets "-42".
    EXPECT_TRUE(platform.SetGlobalDataInt(String("Stats"), String("Count"), -42));
    EXPECT_TRUE(platform.ReadRegistryValue(String("Stats"), String("Count"), value));
    EXPECT_STREQ(value.c_str(), "-42");

    // 255 characters is the longest value accepted and 256 the first one refused. Different
    // letters are used so that the final read can tell a kept value from a cut or replaced one.
    const std::string exact(255, 'x');
    EXPECT_TRUE(platform.WriteRegistryValue(String("Game.exe"), String("Long"), String(exact.c_str())));
    const std::string over(256, 'y');
    EXPECT_FALSE(platform.WriteRegistryValue(String("Game.exe"), String("Long"), String(over.c_str())))
        << "refused, never cut";
    // The refused write must not have touched the entry: the 255 letters written before are still
    // there.
    EXPECT_TRUE(platform.ReadRegistryValue(String("Game.exe"), String("Long"), value));
    EXPECT_EQ(std::string(value.c_str()), exact);
}

TEST_F(PlatformTest, UserDataFolderAndLocations)
{
    ScratchFolder scratch;
    ScopedEnv documents("KESTRUNE_DOCUMENTS_DIR", (scratch / "Documents").c_str());
    ScopedEnv registry("KESTRUNE_REGISTRY_FILE", (scratch / "registry").c_str());
    // The folder that holds the executable supplies the last part of the user folder, here
    // "Story".
    GameEngine::SetExecutablePath((scratch / "Story/Game.exe").c_str());
    Platform_PC platform;
    String folder;
    // The folder comes back twice, through the first parameter and as the return value, and both
    // must agree. The second argument leaves no trace in the path.
    const String answer = platform.GetUserDataFolder(folder, String("ignored"));
    EXPECT_EQ(std::string(folder.c_str()), scratch / "Documents/Kestrune Games/Story/");
    EXPECT_EQ(std::string(answer.c_str()), std::string(folder.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(scratch / "Documents/Kestrune Games"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "Documents/Kestrune Games/Story")) << "made with the location";

    // A stored folder name is used only if it is a single plain name. Separators, ".." or an empty
    // text would lead out of the game's folder or back to its parent, so those rows expect the
    // executable's folder "Story" instead.
    struct Case
    {
        const char* mStored;
        const char* mFolder;
    } cases[] = {{"MySaves", "MySaves"}, {"../../etc", "Story"}, {"a/b", "Story"}, {"..", "Story"}, {"", "Story"}};
    for (const Case& c : cases)
    {
        // Each round overwrites the same entry, so the name has to be read anew on every call; a
        // remembered "MySaves" would fail the second row.
        ASSERT_TRUE(platform.WriteRegistryValue(String("Game.exe"), String("SaveGameFolderName"), String(c.mStored)));
        platform.GetUserDataFolder(folder, String());
        EXPECT_EQ(std::string(folder.c_str()), scratch / "Documents/Kestrune Games/" + c.mFolder + "/") << c.mStored;
    }
}

TEST_F(PlatformTest, MachineIdentityIsACrcOverTheSources)
{
    Host::HostMachineIdentity identity;
    // With no source at all the result is 0, the start value of the CRC.
    EXPECT_EQ(PlatformServices::MachineIdentityCrc(identity), 0u);
    identity.machineId = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(PlatformServices::MachineIdentityCrc(identity), Crc64Update(0, identity.machineId.data(), 32));
    // The board serial goes in before the machine id although it is set later here. The order is
    // part of the identity: swapping the two sources would give the same machine another number.
    identity.boardSerial = "BOARD";
    uint64_t h = Crc64Update(0, "BOARD", 5);
    h = Crc64Update(h, identity.machineId.data(), 32);
    EXPECT_EQ(PlatformServices::MachineIdentityCrc(identity), h);

    ScratchFolder root;
    std::filesystem::create_directories(root / "etc");
    // The file ends with a newline, but the expected CRC covers only the 32 digits, so the reader
    // has to strip it. The stream is a temporary and closes at the end of the statement, before
    // anything reads the file.
    std::ofstream(root / "etc/machine-id") << "00112233445566778899aabbccddeeff\n";
    ScopedEnv system("KESTRUNE_SYSTEM_ROOT", root.Path().c_str());
    const uint64_t expected = Crc64Update(0, "00112233445566778899aabbccddeeff", 32);
    // The id is the 64-bit CRC written in decimal. The scratch root holds no other source, so the
    // machine id alone decides it.
    EXPECT_EQ(std::string(Platform_PC().GetMachineID().c_str()), std::to_string(expected));
}

TEST_F(PlatformTest, LanguageCodes)
{
    // Codes without a language of their own, such as "cs", give 0 just like "en"; so do the empty
    // text and null.
    struct Case
    {
        const char* mCode;
        int32_t mLanguage;
    } cases[] = {{"fr", 1}, {"de", 3}, {"zh", 7}, {"pl", 11}, {"pt", 9}, {"cs", 0}, {"en", 0}, {"", 0}, {nullptr, 0}};
    // The message replaces a null code by a word, because a null character pointer must not be
    // streamed.
    for (const Case& c : cases)
        EXPECT_EQ(PlatformServices::LanguageFromCode(c.mCode), c.mLanguage) << (c.mCode ? c.mCode : "null");
}

TEST_F(PlatformTest, OpenUrlStartsTheOpenerOnlyForWebAddresses)
{
    struct Started
    {
        std::vector<std::vector<std::string>> mRuns;
    } started;
    // The starter records the request and reports success, so no program runs. The list is reached
    // through the context pointer because the lambda captures nothing.
    Host::SetProgramStarter(
        [](const std::string& program, const std::vector<std::string>& arguments, const std::string&, void* context) {
            std::vector<std::string> run{program};
            run.insert(run.end(), arguments.begin(), arguments.end());
            static_cast<Started*>(context)->mRuns.push_back(run);
            return true;
        },
        &started);
    Platform_PC platform;
    // No store is started in this test, so there is no overlay to take the address and it goes to
    // the system's opener.
    platform.OpenURL(String("https://example.com/a?b=c;x"));
    platform.OpenURL(String("file:///etc/passwd"));
    platform.OpenURL(String("javascript:alert(1)"));
    platform.OpenURL(String("http://example.com/a b"));
    // Accepted although it looks like a shell command: the text is handed over as one argument and
    // no shell expands it. The address before it is refused because of its space.
    platform.OpenURL(String("http://example.com/$(reboot)"));
    // The context points at a local variable, so the starter has to be removed before the test
    // returns.
    Host::SetProgramStarter(nullptr, nullptr);
    ASSERT_EQ(started.mRuns.size(), 2u) << "only the two well-formed web addresses";
    for (const auto& run : started.mRuns)
        EXPECT_EQ(run.size(), 2u) << "the address is one argument, no shell";
    EXPECT_EQ(started.mRuns[0][1], "https://example.com/a?b=c;x");
    EXPECT_EQ(started.mRuns[1][1], "http://example.com/$(reboot)");
}

TEST_F(PlatformTest, StoreClientsBehindThePlatform)
{
    Platform_PC platform;
    EXPECT_STREQ(platform.GetPlatformName().c_str(), "PC");
    // Without clients the user id is empty and a stat read fails, instead of reaching for a store
    // that does not exist.
    EXPECT_TRUE(platform.GetUserID().empty());
    int32_t stat = 5;
    EXPECT_FALSE(platform.GetStatInt(String("x"), stat));

    // Installing only registers factories; the next call creates the clients and thereby fills
    // sSteam and sGog. The assertions stop the test before a null pointer could be used.
    InstallStores(true, true);
    platform.StartExternalPlatforms();
    ASSERT_NE(sSteam, nullptr);
    ASSERT_NE(sGog, nullptr);
    // Each active store adds its suffix to "PC", Steam first.
    EXPECT_STREQ(platform.GetPlatformName().c_str(), "PC-steam-galaxy");
    EXPECT_STREQ(platform.GetUserID().c_str(), "76561190000000001");
    platform.UnlockAchievement(String("FIRST"));
    EXPECT_EQ(sSteam->mCalls, std::vector<std::string>{"unlock FIRST"});
    EXPECT_EQ(sGog->mCalls, std::vector<std::string>{"unlock FIRST"});
    // Steam still answers true here. The false result shows that the answer of the GOG client is
    // the one passed on when both are present.
    sGog->mStatResult = false;
    EXPECT_FALSE(platform.SetStatInt(String("s"), 3)) << "the GOG result is returned";
    // Reading prefers Steam: it yields 11 while the GOG client would have given 0.
    sSteam->mStatValue = 11;
    EXPECT_TRUE(platform.GetStatInt(String("s"), stat));
    EXPECT_EQ(stat, 11);
    // The name is put together at each call, so a store that turns inactive loses its suffix at
    // once.
    sSteam->mActive = false;
    EXPECT_STREQ(platform.GetPlatformName().c_str(), "PC-galaxy");
    sSteam->mActive = true;
    // With the overlay enabled the address goes to the store client, not to the opener program
    // used otherwise.
    sSteam->mOverlay = true;
    platform.OpenURL(String("https://example.com/"));
    EXPECT_EQ(sSteam->mCalls.back(), "overlay https://example.com/");

    // A restart keeps the clients running; a final end stops them.
    GameEngine::RequestReset();
    // Destroying a platform object is what stops the shared clients, unless a reset is pending.
    // Nothing is stopped here because of the request made just before.
    KRPlatform* restarted = new Platform_PC();
    delete restarted;
    EXPECT_EQ(sSteam->mStops, 0);
    // Takes back the reset request, so the next destruction counts as the final end and both
    // clients are stopped once.
    GameEngine::ResetForTests();
    restarted = new Platform_PC();
    delete restarted;
    EXPECT_EQ(sSteam->mStops, 1);
    EXPECT_EQ(sGog->mStops, 1);
}

TEST_F(PlatformTest, FloatStatisticsResetsAndRichPresenceGoToSteamThenGalaxy)
{
    Platform_PC platform;
    float value = 4.0f;
    EXPECT_FALSE(platform.SetStatFloat(String("f"), 1.0f)) << "no store: false";
    EXPECT_FALSE(platform.GetStatFloat(String("f"), value));
    EXPECT_EQ(value, 4.0f);

    InstallStores(true, true);
    platform.StartExternalPlatforms();
    ASSERT_NE(sSteam, nullptr);
    ASSERT_NE(sGog, nullptr);
    // The two results are set against each other, first Steam false and GOG true, then the
    // reverse. The platform's answer follows GOG both times, yet both clients receive both values.
    sSteam->mStatResult = false;
    EXPECT_TRUE(platform.SetStatFloat(String("f"), 2.5f)) << "the GOG result is returned";
    sGog->mStatResult = false;
    sSteam->mStatResult = true;
    EXPECT_FALSE(platform.SetStatFloat(String("f"), 3.5f));
    platform.ResetStatsAndAchievements(true);
    platform.SetUserContext(String("status"), String("In the lighthouse"));
    // One list serves both clients: each gets every call with the same arguments, whatever results
    // the setters returned.
    const std::vector<std::string> expected = {"float f=2.500000", "float f=3.500000", "reset all",
                                               "presence status=In the lighthouse"};
    EXPECT_EQ(sSteam->mCalls, expected);
    EXPECT_EQ(sGog->mCalls, expected);

    sSteam->mStatFloat = 1.5f;
    sGog->mStatFloat = 9.5f;
    EXPECT_TRUE(platform.GetStatFloat(String("f"), value));
    EXPECT_EQ(value, 1.5f) << "Steam when it is active";
    // Activity is checked at each call, so reads move to GOG Galaxy without starting the stores
    // again.
    sSteam->mActive = false;
    EXPECT_TRUE(platform.GetStatFloat(String("f"), value));
    EXPECT_EQ(value, 9.5f) << "else GOG Galaxy";
    int32_t whole = 0;
    sGog->mStatValue = 6;
    EXPECT_TRUE(platform.GetStatInt(String("s"), whole));
    EXPECT_EQ(whole, 6);
    // The flag false resets the statistics and leaves the achievements. Only the active client
    // hears of it; the last entry of Steam is still the one from before.
    platform.ResetStatsAndAchievements(false);
    EXPECT_EQ(sGog->mCalls.back(), "reset stats");
    EXPECT_EQ(sSteam->mCalls.back(), "presence status=In the lighthouse") << "an inactive Steam is not asked";
    EXPECT_TRUE(platform.GetUserID() == sGog->mUser);
}

TEST_F(PlatformTest, InternetTestAndDeviceInfo)
{
    // Static because the resolver lambda has no captures. Only its being non-empty is checked, so
    // the host that is looked up may change.
    static std::string sAsked;
    Host::SetHostNameResolver([](const char* host) {
        sAsked = host;
        return true;
    });
    Platform_PC platform;
    EXPECT_TRUE(platform.IsConnectedToInternet());
    EXPECT_FALSE(sAsked.empty());
    // The answer is not remembered: a failing lookup turns the same platform object to "not
    // connected".
    Host::SetHostNameResolver([](const char*) { return false; });
    EXPECT_FALSE(platform.IsConnectedToInternet());
    Host::SetHostNameResolver(nullptr);

    PlatformDeviceInfo info;
    platform.GetDeviceInfo(info);
    EXPECT_GE(info.mNumProcessors, 1u);
    EXPECT_STREQ(info.mDeviceType.c_str(), "PC");
    EXPECT_STREQ(info.mDeviceModel.c_str(), "PC");
    EXPECT_LE(info.mDeviceName.size(), 1023u);
    EXPECT_STREQ(platform.GetAppVersion().c_str(), "1.0.0.3");
    EXPECT_FALSE(platform.IsRunningFromPack());

    // Any earlier reset request is cleared first, so the flag checked below can come only from
    // ResetSystemHardware. It is cleared again afterwards because it changes how a later shutdown
    // behaves.
    GameEngine::ResetForTests();
    platform.ResetSystemHardware();
    EXPECT_TRUE(GameEngine::IsResetRequested());
    GameEngine::ResetForTests();
}

// ---- engine commands ----

std::vector<std::string> sScriptCalls;
// Result of the CallWithText hook. It keeps its value from test to test, so a test that sets it to
// false has to set it back.
bool sCallSucceeds = true;

// Replaces the script side of the engine commands by hooks that write each call into sScriptCalls,
// so the commands can be run without a script engine.
class EngineCommandsTest : public ::testing::Test
{
protected:
    // Earlier registrations are cleared first, because the tests depend on the exact number and
    // order of the builders.
    void SetUp() override
    {
        ClearEngineCommands();
        sScriptCalls.clear();
        EngineCommandScriptHooks hooks;
        hooks.SetPendingScript = [](const char* name) { sScriptCalls.push_back(std::string("pending ") + name); };
        hooks.CallWithText = [](const char* function, const char* argument) {
            sScriptCalls.push_back(std::string("call ") + function + " " + argument);
            return sCallSucceeds;
        };
        SetEngineCommandScriptHooks(hooks);
        RegisterEngineCommands();
    }
    // The hooks are replaced by an empty set, so a command run by a later test no longer reaches
    // the recorder.
    void TearDown() override
    {
        ClearEngineCommands();
        SetEngineCommandScriptHooks(EngineCommandScriptHooks());
    }
};

TEST_F(EngineCommandsTest, BuildersInRegistrationOrder)
{
    ASSERT_EQ(GetEngineCommandCount(), 3);
    EXPECT_STREQ(GetEngineCommandBuilder(0)->GetName().c_str(), "Run");
    EXPECT_STREQ(GetEngineCommandBuilder(1)->GetName().c_str(), "LoadScript");
    EXPECT_STREQ(GetEngineCommandBuilder(2)->GetName().c_str(), "SetLanguageDatabase");
    // An index equal to the count and a negative one both give null, so a caller can walk the
    // builders until null.
    EXPECT_EQ(GetEngineCommandBuilder(3), nullptr);
    EXPECT_EQ(GetEngineCommandBuilder(-1), nullptr);
    ClearEngineCommands();
    EXPECT_EQ(GetEngineCommandCount(), 0);
    EXPECT_EQ(GetEngineCommandBuilder(0), nullptr);
    RegisterEngineCommands();
    EXPECT_STREQ(GetEngineCommandBuilder(0)->GetName().c_str(), "Run") << "a second start registers again";
}

TEST_F(EngineCommandsTest, ExecuteCommandLine)
{
    DCArray<String> results;
    results.Add(String("stale"));
    // Runs of spaces between words are skipped, and only the first argument reaches the script:
    // "extra" is dropped without an error. The script function is named LanguageSetDatabase,
    // unlike the command.
    EXPECT_TRUE(ExecuteCommandLine("SetLanguageDatabase   english  extra", results));
    EXPECT_EQ(results.GetSize(), 0) << "emptied first";
    EXPECT_EQ(sScriptCalls, std::vector<std::string>{"call LanguageSetDatabase english"});

    // A call that did not happen is not reported as done.
    sScriptCalls.clear();
    sCallSucceeds = false;
    EXPECT_FALSE(ExecuteCommandLine("SetLanguageDatabase english", results));
    sCallSucceeds = true;

    sScriptCalls.clear();
    // The name has to match as a whole word and in its case: neither "run" nor "Runner" finds the
    // builder "Run". An unknown command still returns true, so true does not prove that something
    // ran.
    EXPECT_TRUE(ExecuteCommandLine("run x", results)) << "no builder: nothing runs";
    EXPECT_TRUE(ExecuteCommandLine("Runner", results));
    EXPECT_TRUE(sScriptCalls.empty());
    // False is the answer when the line holds no command word at all, be it empty, null or blank.
    EXPECT_FALSE(ExecuteCommandLine("", results));
    EXPECT_FALSE(ExecuteCommandLine(nullptr, results));
    EXPECT_FALSE(ExecuteCommandLine(" \t \n", results)) << "white space only";

    EXPECT_FALSE(CommandWantsOwnThread("Run more words"));
    EXPECT_FALSE(CommandWantsOwnThread("Unknown"));
    EXPECT_FALSE(CommandWantsOwnThread(nullptr));
}

TEST(MailTest, InertServiceAnswersEmpty)
{
    KRGMail* mail = GetMail();
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail, GetMail());
    // Shutdown comes first on purpose: the service has to go on answering afterwards.
    mail->Shutdown();
    EXPECT_FALSE(mail->IsAvailable());
    EXPECT_EQ(mail->GetContactCount(), 0);
    EXPECT_EQ(mail->FindContact(3), -1);
    EXPECT_FALSE(mail->SendEmail(1, 2));
    // The output starts at 9 to prove that it is overwritten with 0, unlike the platform getters,
    // which leave it alone on failure.
    int32_t out = 9;
    EXPECT_EQ(mail->GetMailboxEmail(out, 1, 2, 3), 0);
    EXPECT_EQ(out, 0);
    out = 9;
    mail->GetMailboxCount(out, 0, 0);
    EXPECT_EQ(out, 0);
    EXPECT_TRUE(mail->mContacts.empty());

    KRGContactWin32 contact;
    EXPECT_TRUE(contact.GetName().empty());
    KRGAuthoredEmailWin32 email(4);
    EXPECT_EQ(email.mValue, 4);
    // CanSend and Send disagree by design of this inert class: the first is true, yet nothing is
    // sent and Send returns false.
    EXPECT_TRUE(email.CanSend());
    EXPECT_FALSE(email.Send());
    KRGMailboxEmailWin32 received;
    EXPECT_EQ(received.GetNumAttachments(), 0);
    EXPECT_FALSE(received.SaveAttachmentAs(0, String("/tmp/x")));
}

TEST(SettingKeysTest, KeysAreTheSymbolsOfTheirTexts)
{
    int32_t count = 0;
    const EngineKeys::KeyText* keys = EngineKeys::GetKeyTexts(&count);
    ASSERT_GT(count, 40);
    std::set<uint64_t> seen;
    for (int32_t i = 0; i < count; ++i)
    {
        // Compares each key with the symbol built from its text, so a key whose text was changed
        // in only one of the two places is found.
        EXPECT_EQ(*keys[i].mKey, Symbol(keys[i].mText)) << keys[i].mText;
        // The set holds CRC values, so it catches a text listed twice and also two different texts
        // that happen to share a CRC. Either would make two settings overwrite each other.
        EXPECT_TRUE(seen.insert(keys[i].mKey->GetCRC()).second) << "duplicate " << keys[i].mText;
    }
    EXPECT_EQ(EngineKeys::kEnableDialogSystem2, Symbol("Enable Dialog System 2.0"));
    // This key is kept as plain text, so callers wrap it in Symbol before looking it up.
    EXPECT_STREQ(EngineKeys::kSQLUseOnlyLocalDatabase, "SQL Use Only Local Database");
}
} // namespace
