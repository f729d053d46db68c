// The save/load manager in a started engine over a scratch "<User>/" folder: requests carried
// out on frame boundaries, what a save records, how a load restores it, and the whole road of a
// game saved by a script and loaded again frames later.
#include "EngineTestPaths.h"
#include <cmath>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

#include "SaveTestSupport.h"
#include "animation/PlaybackController.h"
#include "lua.hpp"
#include "core/Console.h"
#include "language/LanguageDB.h"
#include "meta/EventLogger.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "platform/GlobalPrefsObject.h"
#include "platform/PrefsFiles.h"
#include "render/frame/OverlayManager.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "resources/ResourcePatchSet.h"
#include "resources/RuntimePropertySet.h"
#include "support/ConsoleLines.h"
#include "support/FileFaults.h"
#include "save/SaveLoadManager.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneEngineSteps.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/Blowfish.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

using namespace SaveTest;

namespace
{
// The frames' clock: each frame advances it by a 30th of a second, so the update steps run.
uint32_t sClockMs = 1000;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error, so a caller learns of it only through a later check, such as mbOk
// of the ReadBack built from the string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes are copied into a shared string, and the last argument is a shared_ptr that points at
// its characters while owning the whole string, so the buffer can outlive the caller's argument.
// Empty input still gets a buffer of one zero byte behind the pointer, but the size passed on
// stays 0.
Ptr<DataStream> StreamOfBytes(const std::string& bytes)
{
    auto copy = std::make_shared<std::string>(bytes.empty() ? std::string(1, '\0') : bytes);
    return CreateBufferStream(ResourceAddress(Symbol("bytes"), eResourceScheme_Memory), copy->data(), bytes.size(),
                              std::shared_ptr<void>(copy, copy->data()));
}

// The stored bytes of one entry of a bundle read on its own.
std::string StoredBytes(ResourceBundle& bundle, const char* name)
{
    // No entry of that name, a failed read and a short read all come back as an empty string. Two
    // failures would therefore compare equal, which is why callers assert that the first result is
    // not empty before they compare it with a second one.
    Ptr<DataStream> stream = bundle.OpenResourceStream(Symbol(name));
    if (!stream)
        return std::string();
    std::string bytes(size_t(stream->GetSize()), '\0');
    DataStreamOp op;
    op.mOffset = 0;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    if (!stream->Read(op) || op.mCompleted != bytes.size())
        return std::string();
    return bytes;
}

// A bundle file read on its own, and its save record.
struct ReadBack
{
    // mBundle is filled from the file image first, and mSave is then read out of one of its
    // entries. mbOk turns true only when both steps succeeded; before that the two members hold
    // whatever was read so far and should not be relied on.
    ResourceBundle mBundle;
    SaveGame mSave;
    bool mbOk = false;

    explicit ReadBack(const std::string& bytes)
    {
        MetaStream reader;
        // Either failure leaves the constructor early with mbOk still false. Tests check that flag
        // before they look at the record, so damaged bytes show up as a failed assertion there.
        if (!reader.Attach(StreamOfBytes(bytes), eMetaStreamMode_Read, nullptr) ||
            MetaSerialize::SerializeObject(reader, &mBundle, GetMetaClassDescription<ResourceBundle>()) != eMetaOp_Succeed)
            return;
        // The entries come straight from the file image, without the cache having loaded the
        // bundle, so their state is set to stored by hand. This happens before OpenResourceStream
        // below asks for one of them by name.
        for (ResourceBundle::ResourceInfo& info : mBundle.mResourceInfo)
            info.mState = ResourceBundle::eState_Stored;
        // The chain below stops at its first failure: a null stream is never attached, and a
        // reader that did not attach is never read from.
        Ptr<DataStream> stream = mBundle.OpenResourceStream(Symbol(SaveGame::kResourceName));
        MetaStream save;
        mbOk = stream && save.Attach(stream, eMetaStreamMode_Read, nullptr) &&
               MetaSerialize::SerializeObject(save, &mSave, GetMetaClassDescription<SaveGame>()) == eMetaOp_Succeed;
    }
};

// A started engine with scenes, scripts and the script API, and a scene written into the game
// data: its own agent, a hero at (1, 0, 0), a camera holder and a zone.
class SaveWorldTest : public EngineFixture
{
protected:
    // The order matters here. The script steps go in before the base fixture's SetUp and the scene
    // steps after it, because that SetUp rebuilds the step tables. Everything the engine is to run
    // at start, at shutdown or per frame has to be entered before Startup is called.
    void SetUp() override
    {
        // The script runtime's process-wide hooks (file opener, boot hand-over) are set once;
        // the fixture's step tables are rebuilt per test, so its steps are filled here.
        InstallScriptEngineSteps();
        EngineFixture::SetUp();
        InstallSceneEngineSteps();
        RegisterScriptApiFunctions();
        // Three entries give scripts their life in this fixture: created with the engine, updated
        // once per loop turn, and shut down with it. Without the update entry a pending script
        // would stay pending, however many frames a test runs.
        GameEngine::GetInitializeSteps().SetAction("Script Manager", [] { ScriptManager::Initialize(false, true); });
        GameEngine::GetShutdownSteps().SetAction("Script Manager", [] { ScriptManager::Shutdown(); });
        GameLoop::Get().GetUpdateSteps().SetAction("Scripts", [] { ScriptManager::Update(); });
        // The pending script and the clock are static state that outlives a single test, so both
        // are put back to a known start. A script name left over from an earlier test would
        // otherwise run in the first frame of this one.
        ScriptManager::SetPendingScript(String(), false);
        sClockMs = 1000;
        FrameClock::SetTimeSource([] { return sClockMs; });
        ASSERT_TRUE(GameEngine::Startup(""));
        mProject = ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol("<Project>/"));
        ASSERT_TRUE(mProject);
        ASSERT_GT(RegisterAgentModules(mProject.Get()), 0);
        // An empty property set is enough as a scene module. The scene's own agent names it as its
        // parent set below, and the scripts in later tests pass the same file name to AgentCreate.
        PropertySet sceneModule;
        ASSERT_TRUE(PropertySet::WriteToLocation(mProject.Get(), String("module_scene.prop"), sceneModule));
        Scene scene;
        scene.mName = "room.scene";
        ResourceAddressRegistry::NameSymbol("module_scene.prop");
        scene.AddAgentInfo("room.scene", Handle<PropertySet>(Symbol("module_scene.prop")));
        // Hero, camera holder and zone stand at different places, so a restored position cannot be
        // mistaken for another agent's. These are also the placements a save compares against: the
        // hero's x is 1 and the zone's is 3 until a test moves them.
        scene.AddAgentInfo("hero", Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
        scene.AddAgentInfo("cam", Handle<PropertySet>(), Vector3(0, 5, 0), Quaternion(), false, false);
        scene.AddAgentInfo("zone", Handle<PropertySet>(), Vector3(3, 0, 0), Quaternion(), false, false);
        WriteObject("room.scene", &scene, GetMetaClassDescription<Scene>());
    }

    // The test's own reference to the project location is dropped while the engine is still up,
    // before the base fixture takes everything down.
    void TearDown() override
    {
        mProject = nullptr;
        EngineFixture::TearDown();
    }

    // The object is first serialized into a stream without a file, and only the finished image is
    // copied into the project folder, so a failed serialization writes nothing there. A failing
    // ASSERT leaves only this helper, not the calling test: the test is marked failed but runs on.
    // That form of ASSERT is also why the function returns void.
    void WriteObject(const char* name, void* pObject, MetaClassDescription* pType)
    {
        MetaStream stream;
        ASSERT_TRUE(stream.OpenForWrite(nullptr, nullptr));
        ASSERT_EQ(MetaSerialize::SerializeObject(stream, pObject, pType), eMetaOp_Succeed);
        Ptr<DataStream> image;
        stream.CloseAndGetStream(image);
        ASSERT_TRUE(image);
        ResourceAddressRegistry::NameSymbol(name);
        Ptr<DataStream> out = mProject->CreateStream(String(name), eResourceStream_Write);
        ASSERT_TRUE(out);
        ASSERT_EQ(image->Copy(out, 0, 0, image->GetSize()), image->GetSize());
    }

    // A script as the engine reads it: enciphered behind the text header.
    void WriteScript(const char* name, const std::string& source)
    {
        // Four bytes are reserved in front of the source, and EncipherScript gets the whole buffer
        // with them included and changes it in place. The text therefore has to be a copy of its
        // own, not the caller's string.
        std::string text(4, '\0');
        text += source;
        Blowfish::InitializeShared();
        ASSERT_NE(Blowfish::GetShared(), nullptr);
        ASSERT_TRUE(ScriptManager::EncipherScript(reinterpret_cast<uint8_t*>(text.data()), text.size(), *Blowfish::GetShared()));
        ResourceAddressRegistry::NameSymbol(name);
        Ptr<DataStream> out = mProject->CreateStream(String(name), eResourceStream_Write);
        ASSERT_TRUE(out);
        DataStreamOp op;
        op.mOffset = 0;
        op.mpBuffer = const_cast<char*>(text.data());
        op.mSize = uint32_t(text.size());
        ASSERT_TRUE(out->Write(op));
    }

    // Runs whole turns of the game loop. Requests such as a pending script or a load are only
    // carried out inside a turn, so a test has to run some frames between asking for something and
    // checking it.
    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Time moves before the turn, not after it, so the very first frame already sees a
            // step of 33 ms. Frames(3) takes the clock from 1000 to 1099.
            sClockMs += 33;
            GameLoop::Get().Loop();
        }
    }

    // Frames until every bundle write landed.
    static void FinishWrites()
    {
        // Bounded by time, not by turns: on a loaded machine the writer thread may not run for a
        // long while, and a count of yields runs out before the save is written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waiting alone would not be enough: completions are processed on this thread, so each
        // round does that and then gives the writer a short sleep. When the deadline passes the
        // loop simply ends, and the caller's next check on the file shows that the save is not
        // there.
        while (ResourceBundle::IsSaving() && std::chrono::steady_clock::now() < deadline)
        {
            ResourceBundle::ProcessCompletions();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // One more pass picks up a completion that arrived between the last round and the moment
        // IsSaving turned false. It also covers the case where nothing was being saved on entry
        // and the loop body never ran.
        ResourceBundle::ProcessCompletions();
    }

    // Runs a chunk in the live script state and gives its first result as text: nil as "nil",
    // booleans as "true" or "false", strings and numbers through lua_tostring, and anything else,
    // such as a table, as "?". A compile or run error comes back as "<error> " and its message, so
    // an expected value in a comparison also proves that the script did not fail.
    static std::string RunScript(const std::string& code)
    {
        lua_State* L = ScriptManager::GetState();
        if (!L)
            return "<no state>";
        const int base = lua_gettop(L);
        // Both calls leave their error message on top of the stack, so one branch serves both.
        // lua_pcall asks for exactly one result: a chunk returning two values loses the second,
        // and a chunk returning none yields nil. Tests that return a pair still run both calls but
        // see only the first answer.
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
        {
            std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
            lua_settop(L, base);
            return "<error> " + error;
        }
        std::string result = lua_isnil(L, -1)              ? "nil"
                             : lua_type(L, -1) == LUA_TBOOLEAN ? (lua_toboolean(L, -1) ? "true" : "false")
                             : lua_tostring(L, -1)             ? lua_tostring(L, -1)
                                                               : "?";
        // The stack goes back to its height on entry on both ways out, so many calls in one test
        // do not pile values up in the shared state. The text was copied into a std::string
        // before, since Lua may free its own string once it is off the stack.
        lua_settop(L, base);
        return result;
    }

    // Opens the room with the scene code directly and sets its agents up.
    Scene* OpenRoom()
    {
        // Stands in for a script's SceneOpen, so a test can have a room without running frames.
        // Attachments are resolved only after Open has made the agents, and the deferred property
        // callbacks run last. The result is null when the scene cannot be loaded, and mRoom goes
        // on referring to it.
        ResourceAddressRegistry::NameSymbol("room.scene");
        mRoom = Handle<Scene>(Symbol("room.scene"));
        Scene* pScene = mRoom.GetObject();
        if (!pScene)
            return nullptr;
        pScene->Open();
        Agent::ResolvePendingAttachments();
        PropertySet::RunDeferredCallbacks();
        return pScene;
    }

    // Returns a bare pointer, or null when no agent has that name. A load or a new game takes the
    // agents down, so the tests look an agent up again afterwards instead of keeping the old
    // pointer.
    static Agent* Find(const char* name) { return Agent::FindAgent(Symbol(name)).Get(); }

    // A bundle of that name in the user folder, made for a save by the manager.
    static ResourceAddress UserAddress(const char* name)
    {
        Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol("<User>/"));
        return ResourceAddressMakeChild(user->GetAddress(), std::string_view(name));
    }

    // Saves, waits for the write and reads the file from disk, so the checks see what was really
    // written and not the bundle object in the cache. The bundle saved to becomes the manager's
    // current one, which means a second call in a test can copy unchanged sets from the first.
    // EXPECT is used because ASSERT does not compile in a function that returns a value.
    ReadBack SaveAndRead(const char* name)
    {
        EXPECT_TRUE(SaveLoadManager::SaveGame(UserAddress(name)));
        FinishWrites();
        return ReadBack(ReadFile(UserFolder() + name));
    }

    Ptr<ResourceConcreteLocation> mProject;
    Handle<Scene> mRoom;
};

// In the tests below a set with 0x2 counts as enabled and one with 0x8 as dynamic, so 0x2 | 0x8 is
// an enabled dynamic set and 0x8 alone one that is switched off. The tests keep the returned Ptr
// until the save or the new game is over, as the manager is told only names and has to find the
// set itself.
Ptr<ResourcePatchSet> MakePatchSet(const char* name, uint32_t flags)
{
    ResourcePatchSet* pSet = new ResourcePatchSet();
    pSet->SetName(Symbol(name));
    pSet->GetFlags() = flags;
    return Ptr<ResourcePatchSet>(pSet);
}

} // namespace

// ---- requests ----

TEST_F(SaveWorldTest, ALoadReplacedByANewGameInOneFrameRunsOnlyTheNewGame)
{
    // The bundle does not exist, and that does not matter: LoadGame only notes the request and
    // already names the bundle as the current one. NewGame in the same frame wipes the pending,
    // current and last saved bundles, so Update has just the script to start. The second Update
    // returns false because the first one used the request up.
    HandleBase bundle;
    bundle.SetObject(UserAddress("never.bundle"), GetMetaClassDescription<ResourceBundle>());
    SaveLoadManager::LoadGame(bundle);
    EXPECT_EQ(SaveLoadManager::GetCurrentBundle(), bundle);
    List<Symbol> sets;
    SaveLoadManager::NewGame(String("start.lua"), sets);
    EXPECT_TRUE(SaveLoadManager::GetPendingBundle().IsEmpty());
    EXPECT_TRUE(SaveLoadManager::GetCurrentBundle().IsEmpty());
    EXPECT_TRUE(SaveLoadManager::GetLastSavedBundle().IsEmpty());
    EXPECT_TRUE(SaveLoadManager::Update());
    EXPECT_EQ(ScriptManager::GetPendingScriptName(), String("start.lua"));
    EXPECT_TRUE(SaveLoadManager::GetNewGameScript().empty());
    EXPECT_FALSE(SaveLoadManager::Update()); // nothing left to do
}

// Two playing controllers go through a world reset, one held by a Ptr and one not. Both are
// stopped, but only the loose one is deleted, so pLoose must not be touched after Update.
TEST_F(SaveWorldTest, TheWorldResetStopsEveryControllerAndDeletesTheUnreferencedOnes)
{
    // A held controller is stopped with its end notice; one nobody holds is deleted.
    struct Flag final : FunctionBase
    {
        explicit Flag(int* pCount) : mpCount(pCount) {}
        // Equality is identity here, so no other callback can be taken for this one.
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        void Call(void*, MetaClassDescription*) override { ++*mpCount; }
        using FunctionBase::Call;
        int* mpCount;
    };
    int ends = 0;
    Ptr<PlaybackController> held(new PlaybackController());
    held->SetLength(10.0f);
    held->mEndCallbacks.Add(new Flag(&ends));
    held->Play();
    held->SetActive(true);
    PlaybackController* pLoose = new PlaybackController();
    pLoose->SetLength(10.0f);
    pLoose->Play();
    // The count covers every controller in the process, so the test takes it after making its own
    // two and later checks the difference. The reset should lower it by exactly one: the loose
    // controller goes and the held one stays.
    const int32_t before = PlaybackController::GetCount();
    ASSERT_GE(before, 2);

    SaveLoadManager::NewGame(String("start.lua"), List<Symbol>());
    ASSERT_TRUE(SaveLoadManager::Update());
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(held->IsDone());
    EXPECT_FALSE(held->IsActive());
    EXPECT_EQ(PlaybackController::GetCount(), before - 1);
    // The callback points at the local counter. Letting go of the controller and sweeping it now,
    // while that counter is still in scope, leaves nothing behind that could count into a dead
    // variable.
    held = nullptr;
    PlaybackController::DeleteUnreferenced();
}

// Name lookups work from a list of candidates that is collected once and then kept. The test makes
// that list stale on purpose, by switching from English to French, and shows that a new game is
// what throws it away.
TEST_F(SaveWorldTest, ARestoreMakesNameLookupsCollectTheLanguageDatabasesAgain)
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    ASSERT_NE(pPrefs, nullptr);
    pPrefs->SetKeyValue(EngineKeys::kGameLanguage, String("english"));
    LanguageDB::ClearLocalizedNameCache();
    LanguageDB french;
    french.miUniqueID = 3;
    // The id is used twice, as the map key and as the resource's own mID, and the two have to
    // agree. The final check compares the resource found with this same composed id.
    LanguageRes& line = french.mLanguageResources[LanguageDB::ComposeID(1, 3, 1)];
    line.mID = LanguageDB::ComposeID(1, 3, 1);
    line.mResName = Symbol("greeting.lang");
    WriteObject("intro_french.landb", &french, GetMetaClassDescription<LanguageDB>());

    // The candidates were collected for English; switching the language alone keeps them.
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol("greeting.lang"), nullptr, false), nullptr);
    pPrefs->SetKeyValue(EngineKeys::kGameLanguage, String("french"));
    EXPECT_EQ(LanguageDB::FindLanguageResByName(Symbol("greeting.lang"), nullptr, false), nullptr);

    SaveLoadManager::NewGame(String("start.lua"), List<Symbol>());
    ASSERT_TRUE(SaveLoadManager::Update());
    LanguageRes* pFound = LanguageDB::FindLanguageResByName(Symbol("greeting.lang"), nullptr, false);
    ASSERT_NE(pFound, nullptr);
    EXPECT_EQ(pFound->mID, LanguageDB::ComposeID(1, 3, 1));
    // The candidate list is static and would carry the French database over into whichever test
    // runs next, so it is cleared again, as it was at the start.
    LanguageDB::ClearLocalizedNameCache();
}

// NewGame and LoadGame accept anything; it is Update that turns a request down. For each bad
// request the test wants the same picture: Update says false, the open room is still there, no
// script is pending, and the request is gone rather than tried again in the next frame.
TEST_F(SaveWorldTest, RequestsThatCannotStartAreDroppedBeforeTheWorldIsReset)
{
    ASSERT_NE(OpenRoom(), nullptr);
    const int32_t scenes = Scene::GetSceneCount();
    ASSERT_GT(scenes, 0);
    List<Symbol> sets;
    struct Case
    {
        const char* mWhat;
        void (*mRequest)();
    };
    const Case kCases[] = {
        {"a script with a capital extension", [] { SaveLoadManager::NewGame(String("x.LUA"), List<Symbol>()); }},
        {"a script without extension", [] { SaveLoadManager::NewGame(String("start"), List<Symbol>()); }},
        {"a bundle that does not exist",
         [] {
             HandleBase missing;
             missing.SetObject(UserAddress("missing.bundle"), GetMetaClassDescription<ResourceBundle>());
             SaveLoadManager::LoadGame(missing);
         }},
    };
    // All cases run in the same world, so a request that did reset it would also fail the scene
    // count of the cases after it. The second Update at the end of the turn tells a dropped
    // request from one that is merely waiting.
    for (const Case& c : kCases)
    {
        c.mRequest();
        EXPECT_FALSE(SaveLoadManager::Update()) << c.mWhat;
        EXPECT_EQ(Scene::GetSceneCount(), scenes) << c.mWhat << ": the world was reset";
        EXPECT_TRUE(ScriptManager::GetPendingScriptName().empty()) << c.mWhat;
        EXPECT_TRUE(SaveLoadManager::GetNewGameScript().empty()) << c.mWhat;
        EXPECT_TRUE(SaveLoadManager::GetPendingBundle().IsEmpty()) << c.mWhat;
        EXPECT_FALSE(SaveLoadManager::Update()) << c.mWhat << ": the request came back";
    }
}

TEST_F(SaveWorldTest, ABundleWithoutASaveRecordIsDroppedBeforeTheReset)
{
    ASSERT_NE(OpenRoom(), nullptr);
    // A bundle written without the record (only a property set in it).
    HandleBase handle = ObjectCache::Get()->FindOrCreateHandle(UserAddress("empty.bundle"),
                                                               GetMetaClassDescription<ResourceBundle>());
    ResourceBundle* pBundle = static_cast<ResourceBundle*>(GetMetaClassDescription<ResourceBundle>()->New());
    // The new bundle is put into the cache entry as its loaded object, so the load finds it there
    // and no file of that name is needed. What fails is then only the missing save record, not the
    // opening of the bundle.
    ASSERT_TRUE(handle.GetHandleObjectInfo()->SetLoadedObject(pBundle, 0));
    pBundle->CreateResource(String("note.prop"), GetMetaClassDescription<PropertySet>());
    SaveLoadManager::LoadGame(handle);
    EXPECT_FALSE(SaveLoadManager::Update());
    EXPECT_EQ(Scene::GetSceneCount(), 1);
    EXPECT_TRUE(SaveLoadManager::GetPendingBundle().IsEmpty());
}

// Four sets cover the combinations: enabled and dynamic twice, enabled only, and dynamic only. The
// list names the first, the sleeping one and one that does not exist. The unknown name must not
// stop the new game, and the set that is enabled but not dynamic stays on although it is not
// named.
TEST_F(SaveWorldTest, ANewGameSwitchesOnlyEnabledDynamicSetsAndFlushesOnlyWhenSomethingChanges)
{
    Ptr<ResourcePatchSet> kept = MakePatchSet("kept", 0x2 | 0x8);
    Ptr<ResourcePatchSet> other = MakePatchSet("other", 0x2 | 0x8);
    Ptr<ResourcePatchSet> fixed = MakePatchSet("fixed", 0x2);
    Ptr<ResourcePatchSet> asleep = MakePatchSet("asleep", 0x8);
    List<Symbol> names;
    names.push_back(Symbol("kept"));
    names.push_back(Symbol("asleep"));
    names.push_back(Symbol("nosuchset"));
    SaveLoadManager::NewGame(String("start.lua"), names);
    EXPECT_TRUE(SaveLoadManager::Update());
    EXPECT_TRUE(kept->GetFlags() & 0x2);
    EXPECT_FALSE(other->GetFlags() & 0x2) << "an enabled dynamic set the list does not name is disabled";
    EXPECT_TRUE(fixed->GetFlags() & 0x2) << "a set that is not dynamic is never touched";
    EXPECT_TRUE(asleep->GetFlags() & 0x2) << "a named set that was off is enabled";

    // No change at all: a loaded scene nothing uses stays loaded.
    OpenRoom();
    mRoom.GetObject()->Close();
    Scene::RemoveAllScenes();
    ASSERT_TRUE(mRoom.GetHandleObjectInfo()->IsLoaded());
    // A second handle on the same cache entry lets the test look at it after mRoom has let go. The
    // question goes to the handle's object info, because GetObject would load the scene and hide
    // that it had been flushed.
    HandleBase scene(mRoom.GetHandleObjectInfo());
    mRoom.Clear();
    List<Symbol> same;
    same.push_back(Symbol("kept"));
    same.push_back(Symbol("asleep"));
    // After the first new game kept and asleep are both on and other is already off, so asking for
    // the same two again leaves nothing to switch. Without a change there is no flush, and the
    // unused scene is still loaded after Update.
    SaveLoadManager::NewGame(String("start.lua"), same);
    EXPECT_TRUE(SaveLoadManager::Update());
    EXPECT_TRUE(scene.GetHandleObjectInfo()->IsLoaded());
}

namespace
{
// The values logged under one key, in the order they reached the logs.
class KeyValueCapture : public EventLog
{
public:
    explicit KeyValueCapture(const char* key) : mKey(key) {}
    // An event holds its values in groups by key, and each group is a linked list. Both lists are
    // walked from their first element, so mValues keeps the order in which the values were logged,
    // and an event without the key adds nothing.
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        for (const EventLoggerEvent::KeyGroup* g = pEvent->mpFirstGroup; g; g = g->mpNext)
            if (g->mKey == mKey)
                for (const EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                    mValues.push_back(e->AsSymbol());
        return 0;
    }
    Symbol mKey;
    std::vector<Symbol> mValues;
};
} // namespace

// A new game logs every name it was asked to enable, sets that exist or not; a load logs only
// the saved names that still name a set.
TEST_F(SaveWorldTest, ANewGameLogsEveryRequestedSetName)
{
    ASSERT_TRUE(EventLogger::Exists());
    Ptr<ResourcePatchSet> kept = MakePatchSet("kept", 0x2 | 0x8);
    struct Case
    {
        std::vector<const char*> mRequested;
        std::vector<const char*> mLogged;
    };
    const Case kCases[] = {
        {{"kept"}, {"kept"}},
        {{"nosuchset", "kept"}, {"nosuchset", "kept"}},
        {{}, {}},
    };
    for (const Case& c : kCases)
    {
        // Nothing here hands the capture to the logger; being constructed is enough for it to
        // receive events. A fresh one is made for each case and deleted at its end, so the values
        // of one new game do not mix with the next.
        auto* pCapture = new KeyValueCapture("New Game PatchSet");
        List<Symbol> names;
        for (const char* name : c.mRequested)
            names.push_back(Symbol(name));
        SaveLoadManager::NewGame(String("start.lua"), names);
        EXPECT_TRUE(SaveLoadManager::Update());
        std::vector<Symbol> expected;
        for (const char* name : c.mLogged)
            expected.emplace_back(name);
        EXPECT_EQ(pCapture->mValues, expected) << c.mRequested.size() << " names";
        delete pCapture;
    }
}

// ---- saving ----

TEST_F(SaveWorldTest, ASaveRecordsMovedAgentsOnlyBeyondTheTolerances)
{
    ASSERT_NE(OpenRoom(), nullptr);
    ReadBack untouched = SaveAndRead("still.bundle");
    ASSERT_TRUE(untouched.mbOk);
    EXPECT_EQ(untouched.mSave.mAgentInfo.GetSize(), 0) << "no agent moved";

    // Rotation off by 0.0005 in one component: unchanged. Position off by 1e-5: moved.
    Transform hero = Find("hero")->mpNode->GetLocalTransform();
    // The hero's change stays below the rotation tolerance, while the zone's goes beyond the one
    // for positions. The zone starts at x = 3, where neighbouring floats are about 2.4e-7 apart,
    // so adding 1e-5 really changes the stored value and does not round away.
    hero.mRot.y += 0.0005f;
    Find("hero")->mpNode->SetLocalTransform(hero);
    Transform zone = Find("zone")->mpNode->GetLocalTransform();
    zone.mTrans.x += 1e-5f;
    Find("zone")->mpNode->SetLocalTransform(zone);
    ReadBack moved = SaveAndRead("moved.bundle");
    ASSERT_TRUE(moved.mbOk);
    ASSERT_EQ(moved.mSave.mAgentInfo.GetSize(), 1);
    EXPECT_EQ(moved.mSave.mAgentInfo[0].mAgentName, Symbol("zone"));
    // Exact equality is meant: the save has to carry the node's own float, not the scene's 3 and
    // not a rounded number.
    EXPECT_EQ(moved.mSave.mAgentInfo[0].mPosition.x, zone.mTrans.x);
    EXPECT_FALSE(moved.mSave.mAgentInfo[0].mbAttached);
}

// The placement a save compares against is read from the set Agent::GetSceneProperties names,
// also when the runtime set has another parent (the first loaded one in handle order wins). The
// extra parent places the hero where he stands now, so a save that read it would skip him.
TEST_F(SaveWorldTest, ASaveReadsThePlacementOfTheSetGetScenePropertiesNames)
{
    ASSERT_NE(OpenRoom(), nullptr);
    Agent* pHero = Find("hero");
    ASSERT_NE(pHero, nullptr);
    // The hero goes from x = 1 to x = 5. Compared with the scene's placement he has moved;
    // compared with the extra parent, which gets this same transform further down, he has not. The
    // number of recorded agents therefore tells which of the two sets the save has read.
    Transform moved = pHero->mpNode->GetLocalTransform();
    moved.mTrans.x += 4.0f;
    pHero->mpNode->SetLocalTransform(moved);
    const Symbol locationKey("Scene: Location Info");
    const Handle<PropertySet> sceneProps = pHero->GetSceneProperties();
    ASSERT_FALSE(sceneProps.IsEmpty());
    // The scene set's name varies between runs: pick one extra name on each side of it.
    const uint64_t sceneCrc = sceneProps.GetObjectName().GetCRC();
    std::string before, after;
    for (int i = 0; i < 10000 && (before.empty() || after.empty()); ++i)
    {
        const std::string name = "placement parent " + std::to_string(i);
        (Symbol(name.c_str()).GetCRC() < sceneCrc ? before : after) = name;
    }
    struct Case
    {
        const std::string& mName;
        bool mRecorded; // the scene's own placement is read
    };
    // With the lower name the extra set wins, its placement equals the hero's and nothing is
    // recorded. With the higher name the scene's set wins, 5 differs from 1 and one agent is
    // recorded.
    const Case cases[] = {{before, false}, {after, true}};
    int index = 0;
    for (const Case& c : cases)
    {
        // If the scene set's checksum lies very close to one end of the range, no name may turn up
        // on that side. That case is left out instead of failing the test.
        if (c.mName.empty())
            continue;
        Handle<PropertySet> extra = GetOrCreateRuntimePropertySet(Symbol(c.mName.c_str()));
        GetPropertySetOf(extra)->SetKeyValue(locationKey, LocationInfo(String(), Symbol(), moved));
        ASSERT_TRUE(pHero->GetRuntimeProps()->AddParent(extra));
        EXPECT_EQ(pHero->GetSceneProperties() == sceneProps, c.mRecorded) << c.mName;
        ReadBack read = SaveAndRead(("placement" + std::to_string(index++) + ".bundle").c_str());
        ASSERT_TRUE(read.mbOk) << c.mName;
        EXPECT_EQ(read.mSave.mAgentInfo.GetSize(), c.mRecorded ? 1 : 0) << c.mName;
        // The extra parent is taken off again so that the next case competes with the scene's set
        // alone. Each case also saves into a bundle of its own, numbered by index.
        pHero->GetRuntimeProps()->RemoveParent(extra);
    }
}

// The zone is hung on the camera holder, and being attached is reason enough for a record. The
// camera holder itself has not moved, so exactly one agent is expected.
TEST_F(SaveWorldTest, AnAttachedAgentNamesTheAgentItHangsOn)
{
    ASSERT_NE(OpenRoom(), nullptr);
    Find("zone")->AttachToNode(Find("cam")->mpNode.Get(), true);
    PropertySet::RunDeferredCallbacks();
    ReadBack read = SaveAndRead("attached.bundle");
    ASSERT_TRUE(read.mbOk);
    ASSERT_EQ(read.mSave.mAgentInfo.GetSize(), 1);
    const SaveGame::AgentInfo& info = read.mSave.mAgentInfo[0];
    EXPECT_EQ(info.mAgentName, Symbol("zone"));
    EXPECT_TRUE(info.mbAttached);
    EXPECT_EQ(info.mAttachedToAgent, Symbol("cam"));
    EXPECT_TRUE(info.mAttachedToNode.IsEmpty()) << "the camera holder's own node";
}

// The hero gets both a clear move and a key in his runtime set, each of which would be saved in an
// ordinary scene. Setting the lowest bit of the scene's flags is the only thing that keeps them
// out, and the test looks for the set in the record's list of names as well as in the bundle.
TEST_F(SaveWorldTest, AnExcludedSceneStoresNoneOfItsAgentsOrSets)
{
    Scene* pScene = OpenRoom();
    ASSERT_NE(pScene, nullptr);
    pScene->mSceneFlags |= 1u;
    Transform moved = Find("hero")->mpNode->GetLocalTransform();
    moved.mTrans.x += 4.0f;
    Find("hero")->mpNode->SetLocalTransform(moved);
    Find("hero")->GetRuntimeProps()->SetKeyValue(Symbol("Door Open"), true);
    ReadBack read = SaveAndRead("excluded.bundle");
    ASSERT_TRUE(read.mbOk);
    EXPECT_EQ(read.mSave.mAgentInfo.GetSize(), 0);
    const Symbol heroSet(pScene->GetRuntimePropertiesName(String("hero")));
    EXPECT_EQ(read.mSave.mRuntimePropNames.count(heroSet), 0u);
    EXPECT_EQ(read.mBundle.FindInfo(heroSet), nullptr);
}

// A set is left out if it has no keys at all, or if its only key is a runtime visibility equal to
// the start visibility its parent gives. One further key, or the opposite value, is enough to
// store it. The parent is stored too, since it holds the start visibility itself rather than a
// repeat of it.
TEST_F(SaveWorldTest, ARuntimeSetThatOnlyRepeatsItsStartVisibilityIsNotStored)
{
    Handle<PropertySet> parent = GetOrCreateRuntimePropertySet(Symbol("visibility parent"));
    GetPropertySetOf(parent)->SetKeyValue(Symbol("Scene: Start Visibility"), true);
    Handle<PropertySet> alone = GetOrCreateRuntimePropertySet(Symbol("repeats start"));
    GetPropertySetOf(alone)->AddParent(parent);
    GetPropertySetOf(alone)->SetKeyValue(Symbol("Runtime: Visible"), true);
    Handle<PropertySet> more = GetOrCreateRuntimePropertySet(Symbol("has more"));
    GetPropertySetOf(more)->AddParent(parent);
    GetPropertySetOf(more)->SetKeyValue(Symbol("Runtime: Visible"), true);
    GetPropertySetOf(more)->SetKeyValue(Symbol("Gold"), 3);
    Handle<PropertySet> differs = GetOrCreateRuntimePropertySet(Symbol("differs"));
    GetPropertySetOf(differs)->AddParent(parent);
    GetPropertySetOf(differs)->SetKeyValue(Symbol("Runtime: Visible"), false);
    Handle<PropertySet> empty = GetOrCreateRuntimePropertySet(Symbol("empty set"));
    ReadBack read = SaveAndRead("visibility.bundle");
    ASSERT_TRUE(read.mbOk);
    const Set<Symbol>& names = read.mSave.mRuntimePropNames;
    EXPECT_EQ(names.count(Symbol("repeats start")), 0u);
    EXPECT_EQ(names.count(Symbol("has more")), 1u);
    EXPECT_EQ(names.count(Symbol("differs")), 1u);
    EXPECT_EQ(names.count(Symbol("empty set")), 0u);
    EXPECT_EQ(names.count(Symbol("visibility parent")), 1u);
    EXPECT_NE(read.mBundle.FindInfo(Symbol("has more")), nullptr);
}

// The writeback cache gets the very same flags as the first set, so only its name can be what
// keeps it out of the list. The other two lack one flag each. All four are held in local variables
// so that they still exist when the save looks for them.
TEST_F(SaveWorldTest, OnlyEnabledDynamicSetsButNeverTheWritebackCacheAreListed)
{
    Ptr<ResourcePatchSet> a = MakePatchSet("dlc one", 0x2 | 0x8);
    Ptr<ResourcePatchSet> b = MakePatchSet("Writeback Cache", 0x2 | 0x8);
    Ptr<ResourcePatchSet> c = MakePatchSet("plain", 0x2);
    Ptr<ResourcePatchSet> d = MakePatchSet("off", 0x8);
    ReadBack read = SaveAndRead("sets.bundle");
    ASSERT_TRUE(read.mbOk);
    EXPECT_EQ(read.mSave.mEnabledDynamicSets.size(), 1u);
    EXPECT_EQ(read.mSave.mEnabledDynamicSets.count(Symbol("dlc one")), 1u);
}

// One runtime set goes through three saves: into the same bundle, into another bundle without a
// change, and into a third after a change. What decides is the set's dirty flag, which a save
// clears and SetKeyValue sets again.
TEST_F(SaveWorldTest, UnchangedSetsKeepTheirStoredBytesOrAreCopiedIntoAnotherBundle)
{
    Handle<PropertySet> set = GetOrCreateRuntimePropertySet(Symbol("inventory"));
    GetPropertySetOf(set)->SetKeyValue(Symbol("Keys"), 2);
    ReadBack first = SaveAndRead("one.bundle");
    ASSERT_TRUE(first.mbOk);
    const ResourceBundle::ResourceInfo* pFirst = first.mBundle.FindInfo(Symbol("inventory"));
    ASSERT_NE(pFirst, nullptr);
    EXPECT_FALSE(GetPropertySetOf(set)->GetChangeFlags() & PropertySet::eChange_RuntimeDirty);

    // Into the same bundle: the stored entry is not entered again.
    HandleBase one = ObjectCache::Get()->FindHandle(UserAddress("one.bundle"));
    ResourceBundle* pOne = static_cast<ResourceBundle*>(one.GetObject());
    ASSERT_NE(pOne, nullptr);
    ASSERT_EQ(SaveLoadManager::GetCurrentBundle(), one);
    ASSERT_TRUE(SaveLoadManager::SaveGameToBundle(one));
    // The state is read before FinishWrites on purpose. An entry that had been entered again would
    // be waiting for its write at this point, so finding it stored means the save left it alone.
    EXPECT_EQ(pOne->FindInfo(Symbol("inventory"))->mState, ResourceBundle::eState_Stored);
    FinishWrites();

    // Into another bundle: its bytes are copied from the current one.
    ASSERT_TRUE(SaveLoadManager::SaveGame(UserAddress("two.bundle")));
    HandleBase two = ObjectCache::Get()->FindHandle(UserAddress("two.bundle"));
    FinishWrites();
    ReadBack second(ReadFile(UserFolder() + "two.bundle"));
    ASSERT_TRUE(second.mbOk);
    const ResourceBundle::ResourceInfo* pSecond = second.mBundle.FindInfo(Symbol("inventory"));
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pSecond->mStreamSize, pFirst->mStreamSize);
    const std::string kept = StoredBytes(first.mBundle, "inventory");
    // StoredBytes answers a failure with an empty string. Without this check two failed reads
    // would count as equal bytes in the next line.
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(StoredBytes(second.mBundle, "inventory"), kept);
    EXPECT_EQ(SaveLoadManager::GetCurrentBundle(), two) << "the bundle written became the current one";

    // A changed set is written afresh.
    GetPropertySetOf(set)->SetKeyValue(Symbol("Keys"), 7);
    // The third save has an older copy of the set within reach in the current bundle. Reading 7
    // back shows that the new content was written and the old bytes, with their 2, were not
    // copied.
    ReadBack third = SaveAndRead("three.bundle");
    ASSERT_TRUE(third.mbOk);
    ASSERT_NE(third.mBundle.FindInfo(Symbol("inventory")), nullptr);
    Ptr<DataStream> stored = third.mBundle.OpenResourceStream(Symbol("inventory"));
    ASSERT_TRUE(stored);
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(stored, eMetaStreamMode_Read, nullptr));
    PropertySet readSet;
    ASSERT_EQ(MetaSerialize::SerializeObject(reader, &readSet, GetMetaClassDescription<PropertySet>()), eMetaOp_Succeed);
    int32_t keys = 0;
    EXPECT_TRUE(readSet.GetKeyValue(Symbol("Keys"), keys, false));
    EXPECT_EQ(keys, 7);
}

// A script that changes a container held by a stored set in place names the set with the
// container call; no key of the set changes, yet the next save writes the set afresh instead of
// copying its old bytes. A stored set nothing marked is still held (copied), and a set a script
// never touched is held as well: the mark chooses fresh bytes, never which sets are saved.
TEST_F(SaveWorldTest, ASetAScriptChangedInPlaceIsWrittenAfreshAndUnmarkedSetsAreStillHeld)
{
    Handle<PropertySet> bag = GetOrCreateRuntimePropertySet(Symbol("bag"));
    Map<String, int32_t> items;
    items[String("a")] = 1;
    // Both sets are saved once first, so each has stored bytes that the second save could copy.
    // The assertion on the dirty flag makes sure that the script's change is the only thing that
    // can mark the bag afterwards.
    GetPropertySetOf(bag)->SetKeyValue(Symbol("Items"), items);
    Handle<PropertySet> still = GetOrCreateRuntimePropertySet(Symbol("still"));
    GetPropertySetOf(still)->SetKeyValue(Symbol("Coins"), 3);
    ReadBack first = SaveAndRead("before.bundle");
    ASSERT_TRUE(first.mbOk);
    const std::string stillBytes = StoredBytes(first.mBundle, "still");
    ASSERT_FALSE(stillBytes.empty());
    ASSERT_FALSE(GetPropertySetOf(bag)->GetChangeFlags() & PropertySet::eChange_RuntimeDirty);

    // The last argument of ContainerSetElement names the set that holds the container; it is the
    // link from the map back to the bag. The script counts 2 elements at once, but that only
    // proves the change in memory. The reading at the end of the test proves it for the file.
    EXPECT_EQ(RunScript("local s = SaveLoadGetRuntimeProperties('bag') local m = PropertyGet(s, 'Items') "
                        "ContainerSetElement(m, 'b', 2, s) return ContainerGetNumElements(m)"),
              "2");
    // This set is made after the first save, so it has no stored bytes to copy and no save flag
    // yet. It has to be in the second save all the same.
    Handle<PropertySet> untouched = GetOrCreateRuntimePropertySet(Symbol("untouched"));
    GetPropertySetOf(untouched)->SetKeyValue(Symbol("Keys"), 1);
    EXPECT_FALSE(GetPropertySetOf(untouched)->HasFlag(PropertySet::ePropertyFlag_InSaveGames));

    ReadBack second = SaveAndRead("after.bundle");
    ASSERT_TRUE(second.mbOk);
    struct Row
    {
        const char* name;
        bool held;
    };
    for (const Row& row : {Row{"bag", true}, Row{"still", true}, Row{"untouched", true}})
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(second.mSave.mRuntimePropNames.count(Symbol(row.name)), row.held ? 1u : 0u);
        EXPECT_EQ(second.mBundle.FindInfo(Symbol(row.name)) != nullptr, row.held);
    }
    EXPECT_EQ(StoredBytes(second.mBundle, "still"), stillBytes) << "an unmarked stored set is copied";

    Ptr<DataStream> stored = second.mBundle.OpenResourceStream(Symbol("bag"));
    ASSERT_TRUE(stored);
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(stored, eMetaStreamMode_Read, nullptr));
    PropertySet readSet;
    ASSERT_EQ(MetaSerialize::SerializeObject(reader, &readSet, GetMetaClassDescription<PropertySet>()), eMetaOp_Succeed);
    Map<String, int32_t> readItems;
    ASSERT_TRUE(readSet.GetKeyValue(Symbol("Items"), readItems, false));
    EXPECT_EQ(readItems.size(), 2u) << "the element the script put in place is in the save";
}

namespace
{
// The save hooks and the Lua function are plain function pointers, so their lambdas cannot capture
// anything, and the counters have to live outside the test. They keep their values from test to
// test, which is why the test sets them to 0 before it counts.
int sShows = 0;
int sHides = 0;
int sPostScripts = 0;
} // namespace

// The script opens a bracket of its own around SaveGame, which opens another one inside. The
// nesting count makes the two behave as one: a single show, and the hide and the post-save script
// only when the outer bracket closes and the count is back at 0.
TEST_F(SaveWorldTest, ASaveInsideAScriptBracketShowsTheIndicatorOnceAndHidesItAfterTheWrite)
{
    SaveLoadHooks hooks;
    hooks.mpNotifySaveStarted = [] { ++sShows; };
    hooks.mpNotifySaveFinished = [] { ++sHides; };
    SaveLoadManager::SetHooks(hooks);
    sShows = sHides = sPostScripts = 0;
    ASSERT_TRUE(ScriptManager::HasState());
    lua_register(ScriptManager::GetState(), "CountPostSave", [](lua_State*) -> int {
        ++sPostScripts;
        return 0;
    });
    SaveLoadManager::SetPostSaveScript(String("CountPostSave()"));
    EXPECT_EQ(RunScript("SaveLoadPreSave() return SaveGame('bracket')"), "bracket.bundle");
    EXPECT_EQ(sShows, 1);
    EXPECT_EQ(sHides, 0);
    EXPECT_GE(SaveLoadManager::GetSaveNesting(), 1);
    // SaveGame answers once its file is written; the script's bracket keeps the indicator up.
    EXPECT_EQ(RunScript("return IsSaving()"), "false");
    EXPECT_EQ(sHides, 0);
    EXPECT_EQ(RunScript("SaveLoadPostSave() return IsSaving()"), "false");
    EXPECT_EQ(SaveLoadManager::GetSaveNesting(), 0);
    EXPECT_EQ(sShows, 1);
    EXPECT_EQ(sHides, 1);
    EXPECT_EQ(sPostScripts, 1);
    // An unbalanced close keeps the count at 0: the next save still shows and hides.
    SaveLoadManager::EndSave();
    EXPECT_EQ(SaveLoadManager::GetSaveNesting(), 0);
    EXPECT_EQ(RunScript("return SaveGame('again')"), "again.bundle");
    FinishWrites();
    EXPECT_EQ(sShows, 2);
    EXPECT_EQ(sHides, 2);
    EXPECT_EQ(sPostScripts, 2);
    // The script and the hooks belong to the manager, which is static, so they are taken out
    // again. Otherwise saves in later tests would go on counting here and call a Lua function that
    // their own state does not have.
    SaveLoadManager::SetPostSaveScript(String());
    SaveLoadManager::SetHooks(SaveLoadHooks());
}

// ---- runtime sets ----

TEST_F(SaveWorldTest, ClearingRuntimeSetsDropsTheUnreferencedOnesAndEmptiesTheRest)
{
    struct Case
    {
        const char* mName;
        bool mbHeld;
    };
    const Case kCases[] = {{"loose_notes", false}, {"held_notes", true}};
    std::vector<Handle<PropertySet>> held;
    for (const Case& c : kCases)
    {
        Handle<PropertySet> set = GetOrCreateRuntimePropertySet(Symbol(c.mName));
        GetPropertySetOf(set)->SetKeyValue(Symbol("Line"), 3);
        if (c.mbHeld)
            held.push_back(set);
    }
    SaveLoadManager::ClearRuntimeProperties(false);
    for (const Case& c : kCases)
    {
        // The lookup must not be GetOrCreateRuntimePropertySet, which would quietly make the
        // dropped set again and hide that it was gone. FindHandle answers with an empty handle
        // instead.
        HandleBase found = ObjectCache::Get()->FindHandle(ResourceAddress(Symbol(c.mName), eResourceScheme_KrCache));
        PropertySet* pSet = found.IsEmpty() ? nullptr : static_cast<PropertySet*>(found.GetObject());
        EXPECT_EQ(pSet != nullptr, c.mbHeld) << c.mName;
        if (pSet)
        {
            EXPECT_EQ(pSet->GetKeyCount(false), 0) << c.mName;
        }
    }
}

// ---- loading ----

TEST_F(SaveWorldTest, ALoadReplacesTheKeysOfAnExistingRuntimeSetAndLeavesItUnmodified)
{
    Handle<PropertySet> set = GetOrCreateRuntimePropertySet(Symbol("journal"));
    GetPropertySetOf(set)->SetKeyValue(Symbol("Page"), 4);
    ASSERT_TRUE(SaveLoadManager::SaveGame(UserAddress("journal.bundle")));
    FinishWrites();
    PropertySet* pSet = GetPropertySetOf(set);
    pSet->SetKeyValue(Symbol("Page"), 9);
    pSet->SetKeyValue(Symbol("Scribble"), true);
    HandleBase bundle = ObjectCache::Get()->FindHandle(UserAddress("journal.bundle"));
    SaveLoadManager::LoadGame(bundle);
    EXPECT_TRUE(SaveLoadManager::Update());
    pSet = GetPropertySetOf(set);
    ASSERT_NE(pSet, nullptr) << "the set was still referenced: kept, emptied and refilled";
    int32_t page = 0;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("Page"), page, false));
    EXPECT_EQ(page, 4);
    EXPECT_FALSE(pSet->HasKey(Symbol("Scribble"), false));
    EXPECT_FALSE(pSet->GetChangeFlags() & PropertySet::eChange_RuntimeDirty);
    EXPECT_FALSE(SaveLoadManager::GetLoadedSaveGame().IsEmpty());
}

// The whole road: the boot script opens the room and keeps a counter in a runtime set; the
// hero is moved, the zone hung on the camera holder; a script saves; everything changes; a
// script loads; frames later the room, the places, the keys and the script's state are back.
TEST_F(SaveWorldTest, AGameSavedByAScriptComesBackFramesLaterAfterALoad)
{
    // This script runs twice, once at the start and once after the load. The second time loaded is
    // true and the counter is not created, so the 1 read into restored can only come from the
    // save. Were it created in both runs, the test could not tell a restored value from a new one.
    WriteScript("_boot.lua", R"(
state = SaveLoadGetRuntimeProperties("game_state")
wasLoaded = loaded
if not loaded then
  PropertyCreate(state, "counter", "int", 1)
end
restored = PropertyGet(state, "counter")
SceneOpen("room")
)");
    ScriptManager::SetPendingScript(String("_boot.lua"), false);
    // The pending script is picked up inside a frame, and the room and its agents appear in the
    // course of these turns. The two checks that follow make sure of that before anything is
    // moved.
    Frames(3);
    ASSERT_NE(Find("hero"), nullptr);
    ASSERT_NE(Find("zone"), nullptr);
    EXPECT_EQ(RunScript("return wasLoaded"), "false");

    Transform heroPlace = Find("hero")->mpNode->GetLocalTransform();
    heroPlace.mTrans = Vector3(7, 0, 2);
    Find("hero")->mpNode->SetLocalTransform(heroPlace);
    Find("zone")->AttachToNode(Find("cam")->mpNode.Get(), true);
    PropertySet::RunDeferredCallbacks();
    // The zone's local place is taken after the attachment, because from then on it is relative to
    // the camera holder's node. The load has to bring back this value together with the parent.
    const Transform zonePlace = Find("zone")->mpNode->GetLocalTransform();

    EXPECT_EQ(RunScript("return SaveGame('slot')"), "slot.bundle");
    FinishWrites();
    ASSERT_TRUE(UserFileExists("slot.bundle"));

    // Everything changes after the save.
    Find("hero")->mpNode->SetLocalTransform(Transform(Quaternion(), Vector3(-3, 0, 0)));
    Find("zone")->Detach(true);
    EXPECT_EQ(RunScript("PropertySet(state, 'counter', 5) return PropertyGet(state, 'counter')"), "5");

    // LoadGame in a script only leaves a request, so the chunk comes back normally with its
    // answer. The world is reset and the boot script run again in the frames after it, and for
    // that reason the agents are looked up anew.
    EXPECT_EQ(RunScript("LoadGame('slot') return 'asked'"), "asked");
    Frames(4);
    EXPECT_EQ(RunScript("return wasLoaded"), "true");
    EXPECT_EQ(RunScript("return restored"), "1");
    Agent* pHero = Find("hero");
    Agent* pZone = Find("zone");
    ASSERT_NE(pHero, nullptr);
    ASSERT_NE(pZone, nullptr);
    EXPECT_EQ(pHero->mpNode->GetLocalTransform().mTrans, Vector3(7, 0, 2));
    ASSERT_NE(pZone->mpNode->GetParent(), nullptr);
    EXPECT_EQ(pZone->mpNode->GetParent(), Find("cam")->mpNode.Get());
    EXPECT_EQ(pZone->mpNode->GetLocalTransform().mTrans, zonePlace.mTrans);
    // Saved places wait in this list until the agents they belong to exist. An empty list means
    // that every one of them has found its agent and been applied.
    EXPECT_EQ(SaveLoadManager::GetPendingAgentInfos().GetSize(), 0);
}

// Agents a script made in the open room: a lasting one made before the save is made again by
// the load where it stood; one made after the save, and a transient one, are not there.
TEST_F(SaveWorldTest, ALoadMakesAgainTheLastingAgentsAScriptMadeBeforeTheSaveAndNoOthers)
{
    WriteScript("_boot.lua", "SceneOpen('room')\n");
    ScriptManager::SetPendingScript(String("_boot.lua"), false);
    Frames(3);
    ASSERT_NE(Find("hero"), nullptr);
    // The crate gives all its arguments, among them the room it belongs to and true for being
    // hidden, and counts as lasting. The mote gives only a name and a set and counts as transient,
    // so the save leaves it out.
    EXPECT_EQ(RunScript("AgentCreate('crate', 'module_scene.prop', Vector(2, 0, 4), Vector(0, 0, 0), 'room', true,"
                        " false) AgentCreate('mote', 'module_scene.prop') return 'made'"),
              "made");
    Frames(1);
    ASSERT_NE(Find("crate"), nullptr);
    ASSERT_NE(Find("mote"), nullptr);
    EXPECT_EQ(RunScript("return SaveGame('made')"), "made.bundle");
    // Destroying the crate matters as much as making the late agent. If the load did not make the
    // crate again it would be missing, and if the load did not reset the world the late one would
    // still stand there.
    EXPECT_EQ(RunScript("AgentDestroy('crate') AgentCreate('late', 'module_scene.prop', Vector(1, 1, 1),"
                        " Vector(0, 0, 0), 'room', false, false) return 'changed'"),
              "changed");
    Frames(1);
    ASSERT_EQ(Find("crate"), nullptr);
    ASSERT_NE(Find("late"), nullptr);

    EXPECT_EQ(RunScript("LoadGame('made') return 'asked'"), "asked");
    Frames(4);
    Agent* pCrate = Find("crate");
    ASSERT_NE(pCrate, nullptr);
    EXPECT_EQ(pCrate->mpNode->GetLocalTransform().mTrans, Vector3(2, 0, 4));
    EXPECT_EQ(RunScript("return tostring(AgentIsHidden('crate'))"), "true")
        << "made again hidden, as it was made";
    EXPECT_EQ(Find("late"), nullptr) << "made after the save";
    EXPECT_EQ(Find("mote"), nullptr) << "transient: the loaded script makes it again if it wants it";
    EXPECT_NE(Find("hero"), nullptr);
    EXPECT_EQ(SaveLoadManager::GetPendingAgentInfos().GetSize(), 0);
}

// ---- script functions over the user folder ----

TEST_F(SaveWorldTest, SaveGameKeepsTheFileNamePartWithTheBundleExtension)
{
    struct Case
    {
        const char* mCall;
        const char* mName;
    };
    const Case kCases[] = {
        {"return SaveGame('dir/x.txt')", "x.bundle"},
        {"return SaveGame('a\\\\b.sav')", "b.bundle"},
        {"return SaveGame('slot2')", "slot2.bundle"},
        {"return SaveGame('')", ".bundle"},
        {"return SaveGame()", ".bundle"},
    };
    for (const Case& c : kCases)
    {
        EXPECT_EQ(RunScript(c.mCall), c.mName) << c.mCall;
        FinishWrites();
        EXPECT_TRUE(UserFileExists(c.mName)) << c.mCall;
    }
    // Neither the extension nor the folder of the given path may leave a trace in the user folder,
    // so the test looks for both.
    EXPECT_FALSE(UserFileExists("x.txt"));
    EXPECT_FALSE(UserFileExists("dir"));
}

// Each save also saves the preferences: two saves in one frame both land, the later
// preferences last, with no failure line.
TEST_F(SaveWorldTest, TwoSavesInOneFrameBothSaveThePreferences)
{
    TestConsole::Recorder console;
    PropertySet* prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    prefs->SetKeyValue(Symbol("Saved In Frame"), int32_t(1));
    EXPECT_EQ(RunScript("local a = SaveGame('first') local b = SaveGame('second') return a .. ' ' .. b"),
              "first.bundle second.bundle");
    EXPECT_TRUE(console.Find("failed").empty()) << console.All();
    prefs->SetKeyValue(Symbol("Saved In Frame"), int32_t(2));
    EXPECT_EQ(RunScript("return SaveGame('third')"), "third.bundle");
    FinishWrites();
    Frames(1);
    // The preferences are written apart from the bundles, so FinishWrites does not cover them. The
    // file is read only after this wait; before it, the result and the absence of the temporary
    // file would depend on timing.
    GameEngine::WaitForPrefsSaves();
    EXPECT_TRUE(console.Find("failed").empty()) << console.All();
    EXPECT_TRUE(GameEngine::GetLastPrefsSaveResult());
    EXPECT_FALSE(UserFileExists("prefs.prop.saving"));
    PropertySet stored;
    ResourceAddressRegistry::NameSymbol("prefs.prop");
    Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol("<User>/"));
    ASSERT_TRUE(user);
    ASSERT_TRUE(PrefsFiles::ReadSetFromLocation(user, Symbol("prefs.prop"), stored));
    int32_t saved = 0;
    EXPECT_TRUE(stored.GetKeyValue(Symbol("Saved In Frame"), saved, false));
    EXPECT_EQ(saved, 2) << "the last save's preferences are the file's";
}

TEST_F(SaveWorldTest, ASaveOnAFullDiskLeavesNoFileAtTheSlotsName)
{
    {
        TestConsole::Recorder console;
        TestFaults::ScopedFullDisk full;
        ASSERT_TRUE(full.IsActive());
        // The script is told: the write is over when SaveGame answers.
        EXPECT_EQ(RunScript("return SaveGame('full')"), "nil");
        EXPECT_EQ(RunScript("return IsSaving()"), "false");
        EXPECT_FALSE(UserFileExists("full.bundle")) << "no empty stand-in for a save that was not written";
        EXPECT_FALSE(UserFileExists("full.bundle.temp"));
        // Both the writing of the bundle and the script function report the failure, each with one
        // line that gives the file and the reason. Asking for exactly one also catches a message
        // that is printed twice.
        EXPECT_EQ(console.Find("Could not write bundle full.bundle: File too large").size(), 1u) << console.All();
        EXPECT_EQ(console.Find("SaveGame: no save written for full.bundle: File too large").size(), 1u) << console.All();
    }
    // With room again the same slot is written whole.
    EXPECT_EQ(RunScript("return SaveGame('full')"), "full.bundle");
    FinishWrites();
    EXPECT_TRUE(UserFileExists("full.bundle"));
    EXPECT_GT(std::filesystem::file_size(UserFolder() + "full.bundle"), 0u);
}

// One bundle is followed through creating, listing, fetching and removing a resource, so the lines
// depend on each other: the counts hold only after the creation and the removals only after the
// counts.
TEST_F(SaveWorldTest, BundleFunctionsTreatASaveAsAStoreOfNamedResources)
{
    ASSERT_EQ(RunScript("return SaveGame('store')"), "store.bundle");
    FinishWrites();
    // The same resource is asked for twice, with the bundle named once without and once with its
    // extension. Equal handles show that both names mean one bundle and that a second creation
    // gives back the resource already there.
    EXPECT_EQ(RunScript("a = BundleCreateResource('store', 'metadata_slot.prop')"
                        " b = BundleCreateResource('store.bundle', 'metadata_slot.prop') return a ~= nil and a == b"),
              "true");
    EXPECT_EQ(RunScript("return BundleCreateResource('store', 'noextension')"), "nil");
    EXPECT_EQ(RunScript("return BundleCreateResource('store', 'x.nosuchext')"), "nil");
    EXPECT_EQ(RunScript("local t = BundleGetResources('store', 'prop') return #t"), "1");
    // A type that is not known filters nothing, so the answer is the whole bundle: the save record
    // and the metadata set, 2 in all. The known types above and below, one given by extension and
    // one by class name, find 1 each.
    EXPECT_EQ(RunScript("local t = BundleGetResources('store', 'nosuchtype') return #t"), "2");
    EXPECT_EQ(RunScript("local t = BundleGetResources('store', 'SaveGame') return #t"), "1");
    EXPECT_EQ(RunScript("return BundleGetResource('store', 'default.save') ~= nil"), "true");
    // Both removals run, but RunScript passes on only the first result, true. The line after it
    // asks once more and gets false, as the resource is gone by then.
    EXPECT_EQ(RunScript("return BundleRemoveResource('store', 'metadata_slot.prop'),"
                        " BundleRemoveResource('store', 'metadata_slot.prop')"),
              "true");
    EXPECT_EQ(RunScript("return BundleRemoveResource('store', 'metadata_slot.prop')"), "false");
    EXPECT_EQ(RunScript("return #BundleGetResources('nosuchbundle')"), "0");
    EXPECT_EQ(RunScript("return BundleGetResource('nosuchbundle', 'default.save')"), "nil");
    // The second call in this pair is run but its answer is lost, so the next line repeats it
    // alone. Saving into a bundle that does not exist gives false and is not a script error.
    EXPECT_EQ(RunScript("return SaveGameToBundle('store'), SaveGameToBundle('nosuchbundle')"), "true");
    EXPECT_EQ(RunScript("return SaveGameToBundle('nosuchbundle')"), "false");
}

// ---- hostile saves ----

namespace
{
// Writes bytes as a file of the user folder through its location.
void WriteUserFile(const char* name, const std::string& bytes)
{
    // CreateStream alone already makes the file, so empty bytes leave a file of size 0 and the
    // write is skipped. The variant cut to nothing in the test below needs exactly that.
    Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(ResourceAddressRegistry::NameSymbol("<User>/"));
    ASSERT_TRUE(user);
    ResourceAddressRegistry::NameSymbol(name);
    Ptr<DataStream> out = user->CreateStream(String(name), eResourceStream_Write);
    ASSERT_TRUE(out);
    DataStreamOp op;
    op.mOffset = 0;
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    if (!bytes.empty())
    {
        ASSERT_TRUE(out->Write(op));
    }
}
} // namespace

TEST_F(SaveWorldTest, TruncatedAndCorruptSavesFailClearlyWithoutResettingTheWorld)
{
    // The room is open and a moved agent and a changed set are saved, so the good file has agent
    // records and stored keys in it that the damage can hit. The undamaged bytes are read back
    // once first, to show that later failures come from the damage.
    ASSERT_NE(OpenRoom(), nullptr);
    Transform moved = Find("hero")->mpNode->GetLocalTransform();
    moved.mTrans.z += 2.0f;
    Find("hero")->mpNode->SetLocalTransform(moved);
    GetPropertySetOf(GetOrCreateRuntimePropertySet(Symbol("chest")))->SetKeyValue(Symbol("Coins"), 12);
    ASSERT_TRUE(SaveLoadManager::SaveGame(UserAddress("good.bundle")));
    FinishWrites();
    const std::string good = ReadFile(UserFolder() + "good.bundle");
    ASSERT_GT(good.size(), 64u);
    ASSERT_TRUE(ReadBack(good).mbOk);

    std::vector<std::pair<std::string, std::string>> variants;
    // The cuts run from an empty file to one that lacks only its last byte. The check above that
    // the file has more than 64 bytes keeps the subtraction of 9 from going below zero.
    for (size_t cut : {size_t(0), size_t(8), good.size() / 3, good.size() / 2, good.size() - 9, good.size() - 1})
        variants.emplace_back("cut" + std::to_string(cut) + ".bundle", good.substr(0, cut));
    std::string flipped = good;
    for (size_t i = 16; i < flipped.size(); i += 7)
        flipped[i] = char(flipped[i] ^ 0x5A);
    variants.emplace_back("flipped.bundle", flipped);
    std::string huge = good;
    // Every 32-bit count or size near the end claims far more than is there.
    for (size_t i = huge.size() > 200 ? huge.size() - 200 : 0; i + 4 <= huge.size(); i += 4)
        huge[i + 3] = char(0x7F);
    variants.emplace_back("huge.bundle", huge);

    const int32_t scenes = Scene::GetSceneCount();
    for (const auto& [name, bytes] : variants)
    {
        WriteUserFile(name.c_str(), bytes);
        HandleBase handle = ObjectCache::Get()->FindOrCreateHandle(UserAddress(name.c_str()),
                                                                   GetMetaClassDescription<ResourceBundle>());
        SaveLoadManager::LoadGame(handle);
        // Either outcome is allowed, since some damage may miss everything the load needs. What is
        // checked is that the two do not mix: a refused load leaves the scenes as they were, and
        // an accepted one has a save record to show.
        const bool loaded = SaveLoadManager::Update();
        if (!loaded)
        {
            EXPECT_EQ(Scene::GetSceneCount(), scenes) << name << ": a failed load reset the world";
            EXPECT_TRUE(SaveLoadManager::GetPendingBundle().IsEmpty()) << name;
        }
        else
        {
            // What survived the damage was applied; the world was rebuilt from it.
            EXPECT_FALSE(SaveLoadManager::GetLoadedSaveGame().IsEmpty()) << name;
            // An accepted load has reset the world, so the room is opened again. The next variant
            // then starts with the same scene count that was taken before the loop.
            ASSERT_NE(OpenRoom(), nullptr);
        }
    }
}

// A stored set whose bytes cannot even be opened is left as it is, still marked changed, so the
// next save writes what the set holds instead of copying the unreadable bytes along.
TEST_F(SaveWorldTest, AStoredSetThatCannotBeOpenedStaysMarkedChanged)
{
    GetPropertySetOf(GetOrCreateRuntimePropertySet(Symbol("ledger")))->SetKeyValue(Symbol("Page"), 4);
    ReadBack saved = SaveAndRead("ledger.bundle");
    ASSERT_TRUE(saved.mbOk);
    const std::string good = ReadFile(UserFolder() + "ledger.bundle");
    const std::string entry = StoredBytes(saved.mBundle, "ledger");
    ASSERT_GT(entry.size(), 8u);
    // The entry's bytes stand in the file just as StoredBytes returned them, so a plain search
    // finds where they begin. Only the first four are altered, which spoils this one set and
    // leaves the save record and the rest of the bundle readable.
    const size_t at = good.find(entry);
    ASSERT_NE(at, std::string::npos);
    std::string damaged = good;
    for (size_t i = 0; i < 4; ++i)
        damaged[at + i] = char(damaged[at + i] ^ 0x5A);
    // As in a fresh run, nothing holds the set but the cache: the world reset drops it and the
    // load makes it anew.
    HandleBase written = ObjectCache::Get()->FindHandle(UserAddress("ledger.bundle"));
    ASSERT_NE(written.GetObject(), nullptr);
    ASSERT_TRUE(static_cast<ResourceBundle*>(written.GetObject())->RemoveResource(Symbol("ledger")));

    struct Case
    {
        const char* mFile;
        const std::string* mpBytes;
        bool mbRestored;
    };
    // The intact file goes the same way as the damaged one and serves as the counterpart: there
    // Page is back and the dirty flag is clear. With the damaged file it is the other way round on
    // both points, although Update reports success in both cases.
    const Case kCases[] = {{"ledger_bad.bundle", &damaged, false}, {"ledger_ok.bundle", &good, true}};
    for (const Case& c : kCases)
    {
        WriteUserFile(c.mFile, *c.mpBytes);
        HandleBase handle = ObjectCache::Get()->FindOrCreateHandle(UserAddress(c.mFile),
                                                                   GetMetaClassDescription<ResourceBundle>());
        SaveLoadManager::LoadGame(handle);
        ASSERT_TRUE(SaveLoadManager::Update()) << c.mFile;
        PropertySet* pSet = GetPropertySetOf(GetOrCreateRuntimePropertySet(Symbol("ledger")));
        ASSERT_NE(pSet, nullptr) << c.mFile;
        EXPECT_EQ(pSet->HasKey(Symbol("Page"), false), c.mbRestored) << c.mFile;
        EXPECT_EQ((pSet->GetChangeFlags() & PropertySet::eChange_RuntimeDirty) != 0, !c.mbRestored) << c.mFile;
    }
}

// Writes the seed corpus of fuzz/SaveGame.cpp (run by hand with --gtest_also_run_disabled_tests).
TEST_F(SaveWorldTest, DISABLED_WriteSaveGameFuzzSeeds)
{
    // The plain save has to come first, while the room is untouched. Attaching the zone, moving
    // the hero and filling the chest then give the second seed agent records and a stored set, and
    // half of that file makes the third.
    ASSERT_NE(OpenRoom(), nullptr);
    const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/SaveGame/";
    std::filesystem::create_directories(dir);
    auto seed = [&](const char* name, const std::string& bytes) {
        // The stream is a temporary, so the file is written out and closed at the end of the
        // statement. Binary mode keeps the bytes unchanged.
        std::ofstream(dir + name, std::ios::binary) << bytes;
    };
    ASSERT_TRUE(SaveLoadManager::SaveGame(UserAddress("plain.bundle")));
    FinishWrites();
    seed("plain", ReadFile(UserFolder() + "plain.bundle"));
    Find("zone")->AttachToNode(Find("cam")->mpNode.Get(), true);
    PropertySet::RunDeferredCallbacks();
    Transform moved = Find("hero")->mpNode->GetLocalTransform();
    moved.mTrans.x += 3.0f;
    Find("hero")->mpNode->SetLocalTransform(moved);
    GetPropertySetOf(GetOrCreateRuntimePropertySet(Symbol("chest")))->SetKeyValue(Symbol("Coins"), 12);
    ASSERT_TRUE(SaveLoadManager::SaveGame(UserAddress("full.bundle")));
    FinishWrites();
    const std::string full = ReadFile(UserFolder() + "full.bundle");
    seed("agents_and_sets", full);
    seed("truncated", full.substr(0, full.size() / 2));
}
