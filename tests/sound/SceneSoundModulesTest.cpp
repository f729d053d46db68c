// The scene's sound interface modules and the voice speaker: who gets them, the scene slots they
// fill, the requests their keys make, and the music system finding a scene's music through them.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "animation/PlaybackController.h"
#include "resources/ObjectCache.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"
#include "sound/front/SceneSoundModules.h"
#include "sound/front/SoundSystemImpl.h"

namespace
{
// One request made by a module, in the order received. Folder changes are recorded too, as
// "folders" with no name or owner; mKind stays -1 for whatever carries no sound reference.
struct Call
{
    std::string mWhat; // "music", "ambience", "load", "unload"
    int32_t mKind = -1;
    Symbol mName;      // event name, handle name or bank
    Symbol mOwner;
};
// The hooks are lambdas without captures, so they reach the running test's list through this
// pointer. It is set only between SetUp and TearDown.
std::vector<Call>* spCalls = nullptr;

// A named event is identified by its event name, any other kind by the object name of its handle.
// A check on mName therefore also depends on the reference having the right kind.
Symbol ReferenceName(const SoundReference& sound)
{
    return sound.mKind == eSoundRef_NamedEvent ? sound.mEventName.mEventName : sound.mHandle.GetObjectName();
}

class SceneSoundModulesTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        // Before the fixture writes the module files, so they carry the modules' keys.
        InstallSceneSoundModules();
        SceneFixture::SetUp();
        RegisterSoundReferenceTypes();
        RegisterSoundDataType();
        spCalls = &mCalls;
        SceneSoundModuleCalls calls;
        calls.mpSetSceneMusic = [](Scene*, const SoundReference& s, float) {
            spCalls->push_back({"music", s.mKind, ReferenceName(s), Symbol()});
        };
        calls.mpSetSceneAmbience = [](Scene*, const SoundReference& s, float) {
            spCalls->push_back({"ambience", s.mKind, ReferenceName(s), Symbol()});
        };
        calls.mpLoadDialogSoundBank = [](Symbol owner, Symbol bank) { spCalls->push_back({"load", -1, bank, owner}); };
        calls.mpUnloadDialogSoundBank = [](Symbol owner, Symbol bank) { spCalls->push_back({"unload", -1, bank, owner}); };
        calls.mpEventPreloadFoldersChanged = [] { spCalls->push_back({"folders", -1, Symbol(), Symbol()}); };
        // From here on requests are only recorded, and no sound system needs to exist for the
        // modules to be tested.
        SetSceneSoundModuleCalls(calls);
    }
    void TearDown() override
    {
        // The scene closes while the hooks and spCalls are still in place, because modules make
        // requests as their agents go: a voice speaker unloads its banks, for one. Clearing
        // spCalls before the hooks are replaced would leave them writing through null.
        mScene.Close();
        // Destroyed here and not with the test object, whose members outlive TearDown and so would
        // outlive what the base fixture takes down.
        mpOwnedScene.reset();
        SetSceneSoundModuleCalls(SceneSoundModuleCalls());
        SetSceneSoundInterfaceQuery(nullptr);
        spCalls = nullptr;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        SceneFixture::TearDown();
    }

    // Opens the scene "hall" with its own scene agent first and then the given agents in list
    // order, which decides who ends up owning a slot. Requests made during opening are thrown
    // away, so a test sees only what its own changes cause.
    void Open(const std::vector<std::pair<const char*, Handle<PropertySet>>>& agents)
    {
        mScene.mName = "hall";
        mScene.AddAgentInfo("hall", GetAgentModuleHandle(eAgentModule_Scene));
        for (const auto& [name, props] : agents)
            mScene.AddAgentInfo(name, props);
        mScene.Open();
        // Key callbacks are deferred. Those queued by opening must run before the list is cleared,
        // or they would show up in the test's first check.
        PropertySet::RunDeferredCallbacks();
        mCalls.clear();
    }
    static Handle<PropertySet> Module(AgentModuleId id) { return GetAgentModuleHandle(id); }

    // Returns null when the agent is missing, has no node or did not get this module, so a test
    // can check for absence as well as presence.
    template <class T>
    static T* ModuleOf(const char* agentName)
    {
        Ptr<Agent> agent = Agent::FindAgent(Symbol(agentName));
        return agent && agent->mpNode ? agent->mpNode->GetObjData<T>(Symbol()) : nullptr;
    }
    // Sets the key and runs the deferred callbacks at once, so the resulting requests are in
    // mCalls on return. The agent must exist, as the lookup is not checked.
    template <class T>
    static void SetKey(const char* agent, const char* key, const T& value)
    {
        Agent::FindAgent(Symbol(agent))->GetAgentProps()->SetKeyValue(Symbol(key), value, true);
        PropertySet::RunDeferredCallbacks();
    }
    // Puts an empty SoundData into the cache under this name, which makes the handle loadable
    // without a wave file on disk.
    Handle<SoundData> Wave(const char* name)
    {
        return Handle<SoundData>(mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                                    new SoundData(), GetMetaClassDescription<SoundData>()));
    }
    // An empty guid leaves the event without one, and the music module then prefers a loadable
    // wave to the event.
    static SoundEventName<0> Event(const char* name, const char* guid)
    {
        SoundEventName<0> e;
        e.mEventName = Symbol(name);
        e.mEventGuid = guid[0] ? Symbol(guid) : Symbol();
        return e;
    }

    std::vector<Call> mCalls;
    // Must stay declared before mScene, which is bound to the object it owns; members are
    // initialised in declaration order.
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
};

TEST_F(SceneSoundModulesTest, AGrandparentModuleFileAttachesAndTheLastMusicAgentOwnsTheSlot)
{
    // "band.prop" inherits the music module's file: its agents have it as a grandparent.
    PropertySet band;
    // Gives the set the music module's file as its parent. An agent using band.prop then reaches
    // the module two levels up, not directly.
    band.mParentList.emplace_back();
    band.mParentList.back().mhParent = Module(eAgentModule_SoundMusicInterface);
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("band.prop"), band));
    ResourceAddressRegistry::NameSymbol("band.prop");
    // bandA and bandB both get the music module. bandB comes later in the list, so the slot is
    // expected to name it.
    Open({{"plain", Module(eAgentModule_Selectable)},
          {"bandA", Handle<PropertySet>(Symbol("band.prop"))},
          {"bandB", Module(eAgentModule_SoundMusicInterface)},
          {"air", Module(eAgentModule_SoundAmbienceInterface)},
          {"fx", Module(eAgentModule_SoundSfxInterface)},
          {"preload", Module(eAgentModule_SoundEventPreloadInterface)}});
    EXPECT_EQ(ModuleOf<SoundMusicInterface>("plain"), nullptr);
    ASSERT_NE(ModuleOf<SoundMusicInterface>("bandA"), nullptr);
    ASSERT_NE(ModuleOf<SoundMusicInterface>("bandB"), nullptr);
    EXPECT_EQ(mScene.mMusicInterfaceAgentName, Symbol("bandB"));
    EXPECT_EQ(mScene.mAmbienceInterfaceAgentName, Symbol("air"));
    EXPECT_EQ(mScene.mSfxInterfaceAgentName, Symbol("fx"));
    EXPECT_EQ(mScene.mEventPreloadInterfaceAgentName, Symbol("preload"));

    // bandA is not the one named in the slot, yet its removal empties it, although bandB is still
    // in the scene.
    mScene.QueueAgentDelete(Agent::FindAgent(Symbol("bandA")));
    mScene.ProcessAgentDeletes();
    EXPECT_EQ(mScene.mMusicInterfaceAgentName, Symbol()) << "destroying either clears the slot";
    mScene.QueueAgentDelete(Agent::FindAgent(Symbol("preload")));
    mScene.ProcessAgentDeletes();
    EXPECT_EQ(mScene.mEventPreloadInterfaceAgentName, Symbol());
    ASSERT_FALSE(mCalls.empty());
    EXPECT_EQ(mCalls.back().mWhat, "folders") << "a preload agent leaving changes the folders";
}

TEST_F(SceneSoundModulesTest, MusicKeysRequestByTheRules)
{
    Open({{"band", Module(eAgentModule_SoundMusicInterface)}});
    const Handle<SoundData> wave = Wave("theme.wav");
    SetKey("band", "Sound Music - Wav Filename (Legacy)", wave);
    SetKey("band", "Sound Music - Event Name", Event("event:/Theme", ""));
    EXPECT_TRUE(mCalls.empty()) << "not playing: nothing is asked";

    // The steps build on each other: each starts from the keys the previous ones left, so their
    // order is part of the test. The first plays the wave because "event:/Theme" has no GUID; once
    // "{g}" is set, the event wins.
    struct Step
    {
        const char* what;
        std::function<void()> change;
        int32_t kind; // -1: no request
        const char* name;
    } steps[] = {
        {"play with no GUID and a loadable wave", [&] { SetKey("band", "Sound Music - Play", true); }, 1, "theme.wav"},
        {"volume alone", [&] { SetKey("band", "Sound Music - Volume", 0.5f); }, -1, ""},
        {"a named event while playing", [&] { SetKey("band", "Sound Music - Event Name", Event("event:/Other", "{g}")); },
         4, "event:/Other"},
        {"play again: the GUID wins over the wave", [&] { SetKey("band", "Sound Music - Play", false); SetKey("band", "Sound Music - Play", true); },
         4, "event:/Other"},
        {"an event read from data keeps only its GUID: named by it",
         [&] { SetKey("band", "Sound Music - Event Name", Event("", "{only}")); }, 4, "{only}"},
        {"stop", [&] { SetKey("band", "Sound Music - Play", false); }, 0, ""},
        {"a new name while stopped", [&] { SetKey("band", "Sound Music - Event Name", Event("event:/Third", "{h}")); }, -1, ""},
    };
    for (const Step& s : steps)
    {
        mCalls.clear();
        s.change();
        if (s.kind < 0)
        {
            EXPECT_TRUE(mCalls.empty()) << s.what;
            continue;
        }
        ASSERT_FALSE(mCalls.empty()) << s.what;
        // Only the last request counts, since one step may make several: playing again first
        // switches off and then on.
        EXPECT_EQ(mCalls.back().mWhat, "music") << s.what;
        EXPECT_EQ(mCalls.back().mKind, s.kind) << s.what;
        // Kind 0 is the request for silence and names no sound.
        if (s.kind != 0)
        {
            EXPECT_EQ(mCalls.back().mName, Symbol(s.name)) << s.what;
        }
    }
    SoundMusicInterface* pMusic = ModuleOf<SoundMusicInterface>("band");
    // The volume change made no request, but the module still keeps the value for whoever reads it
    // later.
    EXPECT_EQ(pMusic->mVolume, 0.5f);
    // Although an event with a GUID is set, a stopped module reports no sound.
    EXPECT_EQ(pMusic->GetSoundReference().mKind, 0);
}

TEST_F(SceneSoundModulesTest, AnAmbienceDefinitionRequestsEvenWhenItDoesNotLoad)
{
    Open({{"air", Module(eAgentModule_SoundAmbienceInterface)}});
    const Handle<SoundData> wave = Wave("wind.wav");
    SetKey("air", "Sound Ambience - Wav Filename (Legacy)", wave);
    SetKey("air", "Sound Ambience - Play", true);
    ASSERT_FALSE(mCalls.empty());
    EXPECT_EQ(mCalls.back().mKind, 1) << "no definition: the wave";
    mCalls.clear();
    // Nothing by this name is in the cache, so the handle is set but cannot load. The request goes
    // out as kind 5 all the same, while the module's own GetSoundReference tries the definition
    // and falls back to the wave, kind 1.
    SetKey("air", "Sound Ambience - Definition", Handle<SoundAmbience::AmbienceDefinition>(Symbol("missing.ambience")));
    ASSERT_EQ(mCalls.size(), 1u);
    EXPECT_EQ(mCalls.back().mKind, 5);
    EXPECT_EQ(ModuleOf<SoundAmbienceInterface>("air")->GetSoundReference().mKind, 1)
        << "what the scene plays now: the definition does not load, so the wave";
    mCalls.clear();
    SetKey("air", "Sound Ambience - Play", false);
    // Stopping asks once, with kind 0, and does not go through the wave on the way.
    ASSERT_EQ(mCalls.size(), 1u);
    EXPECT_EQ(mCalls.back().mKind, 0);
}

TEST_F(SceneSoundModulesTest, AVoiceSpeakersBanksFollowItsSetAndGoWithIt)
{
    Open({{"bob", Module(eAgentModule_VoiceSpeaker)}});
    // Builds the set value the key expects, from plain bank names.
    auto banks = [](std::vector<const char*> names) {
        Set<FileName<SoundEventBankDummy>> set;
        for (const char* n : names)
        {
            FileName<SoundEventBankDummy> f;
            f.mFileName = Symbol(n);
            set.insert(f);
        }
        return set;
    };
    SetKey("bob", "Voice Speaker - Sound Banks", banks({"one.bank", "two.bank"}));
    mCalls.clear();
    // Only the difference is requested. From {one, two} to {two, three}, one is unloaded and three
    // loaded, while two is in both sets and is left alone. The unload comes first.
    SetKey("bob", "Voice Speaker - Sound Banks", banks({"two.bank", "three.bank"}));
    ASSERT_EQ(mCalls.size(), 2u);
    EXPECT_EQ(mCalls[0].mWhat, "unload");
    EXPECT_EQ(mCalls[0].mName, Symbol("one.bank"));
    EXPECT_EQ(mCalls[0].mOwner, Symbol("bob"));
    EXPECT_EQ(mCalls[1].mWhat, "load");
    EXPECT_EQ(mCalls[1].mName, Symbol("three.bank"));

    mCalls.clear();
    mScene.QueueAgentDelete(Agent::FindAgent(Symbol("bob")));
    mScene.ProcessAgentDeletes();
    ASSERT_EQ(mCalls.size(), 2u);
    EXPECT_EQ(mCalls[0].mWhat, "unload");
    EXPECT_EQ(mCalls[1].mWhat, "unload");
    // Compared as a set, because the order in which the remaining banks are released does not
    // matter here.
    EXPECT_EQ(std::set<Symbol>({mCalls[0].mName, mCalls[1].mName}), std::set<Symbol>({Symbol("two.bank"), Symbol("three.bank")}));
}

TEST_F(SceneSoundModulesTest, TheCommonPreloadFileIsWrittenOnceAndLeftAloneAfter)
{
    Handle<PropertySet> common(Symbol("common_sound_event_preload.prop"));
    PropertySet* pCommon = common.GetObject();
    ASSERT_NE(pCommon, nullptr) << "written at start-up with the module files";
    EXPECT_TRUE(pCommon->HasParent(Module(eAgentModule_SoundEventPreloadInterface), false));

    // Found through the resource system: a second registration writes nothing over it.
    PropertySet other;
    other.SetKeyValue(Symbol("marker"), 7.0f, true);
    ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("common_sound_event_preload.prop"), other));
    RegisterAgentModules(mLocation.Get());
    // Drops the cached copy, so that the next GetObject reads the file again. Without this the
    // marker check would say nothing about what is on disk.
    mpCache->UnloadHandle(common);
    float marker = 0.0f;
    ASSERT_NE(common.GetObject(), nullptr);
    EXPECT_TRUE(common.GetObject()->GetKeyValue(Symbol("marker"), marker));
}

// Start-up keeps a common preload file only when it loads; one that is there but does not load
// is written again with the module file as its only parent.
TEST_F(SceneSoundModulesTest, TheCommonPreloadFileIsKeptOnlyWhenItLoads)
{
    const Symbol name("common_sound_event_preload.prop");
    struct Row
    {
        const char* mWhat;
        std::string mBytes; // empty: a set with a marker key, merged into the file there
        bool mbRewritten;
    };
    // The last row holds a single zero byte instead of nothing, because an empty mBytes already
    // selects the marker set.
    const Row rows[] = {
        {"a file that loads is left as it is", "", false},
        {"a file that does not load is written again", "not a property set", true},
        {"an empty file is written again", std::string(1, '\0'), true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mWhat);
        {
            Handle<PropertySet> common(name);
            // The previous row left its set in the cache; without unloading it, this row's file
            // would not be read.
            mpCache->UnloadHandle(common);
        }
        if (row.mBytes.empty())
        {
            PropertySet marked;
            marked.SetKeyValue(Symbol("marker"), 7.0f, true);
            ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("common_sound_event_preload.prop"), marked));
        }
        else
        {
            WriteFile("common_sound_event_preload.prop", row.mBytes);
            Handle<PropertySet> broken(name);
            // Makes sure of the precondition: if these bytes did load, the rewrite expected below
            // would not be tested.
            ASSERT_EQ(broken.GetObject(), nullptr) << "the file is there but does not load";
        }
        RegisterAgentModules(mLocation.Get());
        Handle<PropertySet> common(name);
        mpCache->UnloadHandle(common);
        PropertySet* pCommon = common.GetObject();
        ASSERT_NE(pCommon, nullptr);
        float marker = 0.0f;
        // The marker tells the two outcomes apart. It survives only if registration kept the file,
        // and a rewritten file has no such key.
        EXPECT_EQ(pCommon->GetKeyValue(Symbol("marker"), marker, false), !row.mbRewritten);
        // This holds for the kept file too, since the marker was merged into a set that already
        // had the module as parent.
        EXPECT_TRUE(pCommon->HasParent(Module(eAgentModule_SoundEventPreloadInterface), false));
    }
}

TEST_F(SceneSoundModulesTest, TheMusicSystemFindsTheScenesMusicThroughItsSlot)
{
    Open({{"band", Module(eAgentModule_SoundMusicInterface)}});
    SetKey("band", "Sound Music - Event Name", Event("event:/Theme", "{t}"));
    SetKey("band", "Sound Music - Fade Time", 2.0f);
    SetKey("band", "Sound Music - Play", true);
    // The requests went to the test; the music system asks the slot itself.
    auto impl = std::make_unique<SoundSystem::Implementation>();
    SoundSystemInternal::MainThread::State& state = impl->mMain;
    // Set by hand because no audio thread runs here to report that start-up is complete.
    state.mInitComplete = true;
    // One update is enough: it reads the scene's music slot, finds the band's module and starts
    // its event. No request from the module reached this state, so the entry can only come from
    // that lookup.
    state.mMusic.Update(state);
    ASSERT_EQ(state.mMusic.mActive.size(), 1u);
    const auto& entry = state.mMusic.mActive[0];
    EXPECT_EQ(entry.mSound.mKind, int32_t(eSoundRef_NamedEvent));
    EXPECT_EQ(entry.mSound.mEventName.mEventName, Symbol("event:/Theme"));
    // A channel id of 0 or more shows that a channel was really made for the entry; -1 would mean
    // none.
    EXPECT_GE(entry.mChannelId, 0);
    EXPECT_EQ(entry.mFadeTime, 2.0f);
}
} // namespace
