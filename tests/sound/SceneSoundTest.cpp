// The main thread's scene sounds without an audio thread: the ambience and music systems over
// open scenes, the bank maps that keep banks loaded for the whole game, and the dialog banks'
// wave maps, read back from the messages they post.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "animation/PlaybackController.h"
#include "scene/Agent.h"
#include "scene/SceneTestUtil.h"
#include "sound/front/SoundBankMaps.h"
#include "sound/front/SoundSystemImpl.h"

using namespace SoundSystemInternal;
using namespace SoundSystemInternal::MainThread;

namespace
{
struct Message
{
    std::string mKind;
    std::vector<uint8_t> mPayload;

    template <class T>
    T As() const
    {
        T value;
        std::memcpy(&value, mPayload.data(), sizeof(T));
        return value;
    }
};

const char* const kKinds[] = {"PlaySoundEventData", "PlayAmbience",          "PlaySoundData",   "StopChannel",
                              "PauseChannel",       "SetChannelLooped",      "ChangeChannelParameter",
                              "ChangeChannelBus",   "ChangeChannelEventParameter", "LoadEventBank", "UnloadEventBank"};

std::vector<Message> Read(AudioMessageTripleBuffer& channel)
{
    std::vector<Message> out;
    AudioMessageBuffer* batch = TakeAudioMessages(channel);
    if (!batch)
        return out;
    AudioMessageHeader header;
    const uint8_t* cursor = nullptr;
    while (ReadNextAudioMessage(*batch, header, cursor))
    {
        std::string kind = "?";
        for (const char* k : kKinds)
            if (Symbol(k).GetCRC() == header.mKind)
                kind = k;
        if (kind != "?")
            out.push_back({kind, std::vector<uint8_t>(cursor, cursor + header.mLength)});
    }
    return out;
}

std::vector<std::string> Kinds(const std::vector<Message>& messages)
{
    std::vector<std::string> out;
    for (const Message& m : messages)
        out.push_back(m.mKind);
    return out;
}

// What the interface slots of each scene hold, as the scene sound modules would answer.
std::map<std::pair<Symbol, bool>, SceneSoundInterface>* spSlots = nullptr;

bool QuerySlots(Scene& scene, bool music, SceneSoundInterface& out)
{
    auto it = spSlots->find({Symbol(scene.mName), music});
    if (it == spSlots->end())
        return false;
    out = it->second;
    return true;
}

class SceneSoundTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterSoundReferenceTypes();
        RegisterSoundBankMapTypes();
        mpImpl = new SoundSystem::Implementation();
        State().mInitComplete = true;
        spSlots = &mSlots;
        SetSceneSoundInterfaceQuery(&QuerySlots);
    }
    void TearDown() override
    {
        SetSceneSoundInterfaceQuery(nullptr);
        spSlots = nullptr;
        delete mpImpl;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        for (auto& scene : mScenes)
            scene->Close();
        mScenes.clear();
        SceneFixture::TearDown();
    }

    MainThread::State& State() { return mpImpl->mMain; }
    std::vector<Message> Frame()
    {
        SoundMainThreadUpdate(State());
        return Read(mpImpl->mAudio.mQueue);
    }

    // An open scene with one agent for its interface slots ("<scene>_band").
    Scene& OpenScene(const char* name, int32_t priority)
    {
        mScenes.push_back(std::make_unique<Scene>());
        Scene& scene = *mScenes.back();
        scene.mName = name;
        scene.SetRenderPriority(priority);
        scene.AddAgentInfo(name, GetAgentModuleHandle(eAgentModule_Scene));
        scene.AddAgentInfo(std::string(name) + "_band", GetAgentModuleHandle(eAgentModule_Selectable));
        scene.Open();
        return scene;
    }
    Agent* Band(const char* scene) { return Agent::FindAgent(Symbol(std::string(scene) + "_band")).Get(); }

    void SetSlot(const char* scene, bool music, const SoundReference& sound, float volume = 1.0f,
                 float fadeTime = 0.0f, bool looping = true)
    {
        SceneSoundInterface& slot = mSlots[{Symbol(scene), music}];
        slot.mpAgent = Band(scene);
        slot.mbHasModule = true;
        slot.mSound = sound;
        slot.mVolume = volume;
        slot.mFadeTime = fadeTime;
        slot.mbLooping = looping;
    }

    static SoundReference Named(const char* event)
    {
        SoundReference sound;
        sound.mKind = eSoundRef_NamedEvent;
        sound.mEventName.mEventName = Symbol(event);
        sound.mEventName.mEventGuid = Symbol(std::string(event) + "#guid");
        return sound;
    }

    SoundReference Ambience(const char* name)
    {
        auto* pDefinition = new SoundAmbience::AmbienceDefinition();
        SoundAmbience::EventContext context;
        context.mPlayChance = 50.0f;
        pDefinition->mEvents.Add(context);
        Handle<SoundAmbience::AmbienceDefinition> handle(
            mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), pDefinition,
                               GetMetaClassDescription<SoundAmbience::AmbienceDefinition>()));
        return SoundReference(handle);
    }

    PlaybackController* MusicController(int32_t channel)
    {
        return State().mChannels.at(channel).mPlayData->mRequest.mpController.Get();
    }

    SoundSystem::Implementation* mpImpl = nullptr;
    std::vector<std::unique_ptr<Scene>> mScenes;
    std::map<std::pair<Symbol, bool>, SceneSoundInterface> mSlots;
};
} // namespace

// ---- ambience ----

TEST_F(SceneSoundTest, AmbienceFollowsItsSceneAndAnEqualRequestKeepsTheChannel)
{
    Scene& hall = OpenScene("hall", 0);
    const SoundReference rain = Ambience("rain.ambience");
    SetSlot("hall", false, rain, 0.5f);

    // The scene's wish, gathered from its interface agent: one looping channel on "/Ambience" at
    // the module's volume, started with a copy of the definition.
    std::vector<Message> sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PlayAmbience"});
    const auto play = sent[0].As<PlayAmbiencePayload>();
    EXPECT_EQ(play.mParams.mbLooped, 1);
    EXPECT_EQ(play.mParams.mVolume, 0.5f);
    EXPECT_EQ(play.mParams.mBus, Symbol("/Ambience"));
    EXPECT_EQ(play.mName, Symbol("rain.ambience"));
    delete play.mpDefinition;
    const int32_t channel = play.mId;

    // The same reference again neither stops nor restarts it.
    State().mAmbience.SetSceneSound(&hall, rain);
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(State().mAmbience.mActive.at(0).mChannelId, channel);

    // A time scale of 0 pauses the uncontrolled channel; above 0 on the top scene plays again.
    hall.mTimeScale = 0.0f;
    sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PauseChannel"});
    EXPECT_EQ(sent[0].As<ChannelFlagPayload>().mFlag, 1);
    hall.mTimeScale = 1.0f;
    sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PauseChannel"});
    EXPECT_EQ(sent[0].As<ChannelFlagPayload>().mFlag, 0);

    // Clearing the scene's ambience stops the channel and starts nothing.
    State().mAmbience.SetSceneSound(&hall, SoundReference());
    EXPECT_EQ(Kinds(Frame()), std::vector<std::string>{"StopChannel"});
    EXPECT_EQ(State().mAmbience.mActive.at(0).mChannelId, -1);
    EXPECT_TRUE(Frame().empty());
}

TEST_F(SceneSoundTest, ANewAmbienceReplacesTheOldAndAClosedSceneStopsIts)
{
    Scene& hall = OpenScene("hall", 0);
    State().mAmbience.SetSceneSound(&hall, Ambience("rain.ambience"));
    std::vector<Message> sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PlayAmbience"});
    const int32_t rain = sent[0].As<PlayAmbiencePayload>().mId;
    delete sent[0].As<PlayAmbiencePayload>().mpDefinition;

    State().mAmbience.SetSceneSound(&hall, Ambience("wind.ambience"));
    sent = Frame();
    // The new channel is created (and posted) in id order after the old one's stop.
    ASSERT_EQ(Kinds(sent), (std::vector<std::string>{"StopChannel", "PlayAmbience"}));
    EXPECT_EQ(sent[0].As<ChannelIdPayload>().mId, rain);
    const int32_t wind = sent[1].As<PlayAmbiencePayload>().mId;
    EXPECT_EQ(sent[1].As<PlayAmbiencePayload>().mName, Symbol("wind.ambience"));
    delete sent[1].As<PlayAmbiencePayload>().mpDefinition;

    hall.Close();
    sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"StopChannel"});
    EXPECT_EQ(sent[0].As<ChannelIdPayload>().mId, wind);
    EXPECT_TRUE(State().mAmbience.mActive.empty());
}

// ---- music ----

TEST_F(SceneSoundTest, MusicOfALowerScenePausesUnderTheTopSceneAndResumes)
{
    Scene& lower = OpenScene("lower", 10);
    SetSlot("lower", true, Named("event:/Music/Theme"), 0.75f);
    // Another float key of the interface agent drives the event parameter of its name.
    Band("lower")->GetAgentProps()->SetKeyValue(Symbol("Tension"), 0.25f);
    Band("lower")->GetAgentProps()->SetKeyValue(Symbol("Sound Music - Volume"), 0.75f);
    std::vector<Message> sent = Frame();
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent[0].mKind, "PlaySoundEventData");
    const auto play = sent[0].As<PlaySoundEventDataPayload>();
    EXPECT_EQ(play.mEvent, Symbol("event:/Music/Theme"));
    EXPECT_EQ(play.mParams.mBus, Symbol("/Music"));
    EXPECT_EQ(play.mParams.mVolume, 0.75f);
    EXPECT_EQ(play.mParams.mbReport, 1);
    EXPECT_EQ(play.mParams.mbLooped, 1);
    std::map<Symbol, float> parameters;
    for (size_t i = 1; i < sent.size(); ++i)
    {
        ASSERT_EQ(sent[i].mKind, "ChangeChannelEventParameter");
        const auto p = sent[i].As<ChangeChannelEventParameterPayload>();
        parameters[p.mName] = p.mValue;
    }
    EXPECT_EQ(parameters[Symbol("Tension")], 0.25f);
    EXPECT_EQ(parameters.count(Symbol("Sound Music - Volume")), 0u);
    PlaybackController* pc = MusicController(play.mId);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->mName, Symbol("lower - Music"));
    EXPECT_TRUE(pc->mFlags & PlaybackController::eFlagDrift);
    EXPECT_TRUE(pc->mFlags & PlaybackController::eFlagLooping);

    // A scene ahead of it in the list is heard instead: the music's controller pauses.
    Scene& upper = OpenScene("upper", 0);
    ASSERT_EQ(Scene::GetFirstScene(), &upper);
    sent = Frame();
    EXPECT_TRUE(pc->IsPaused());
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PauseChannel"});
    EXPECT_EQ(sent[0].As<ChannelFlagPayload>().mFlag, 1);

    upper.Close();
    sent = Frame();
    EXPECT_FALSE(pc->IsPaused());
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PauseChannel"});
    EXPECT_EQ(sent[0].As<ChannelFlagPayload>().mFlag, 0);
    (void)lower;
}

TEST_F(SceneSoundTest, DriftingMusicCarriesOnIntoTheNextSceneAskingForIt)
{
    Scene& first = OpenScene("first", 10);
    State().mMusic.SetSceneSound(&first, Named("event:/Music/Theme"));
    std::vector<Message> sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PlaySoundEventData"});
    const int32_t theme = sent[0].As<PlaySoundEventDataPayload>().mId;
    PlaybackController* pc = MusicController(theme);

    // Drift started, the next scene comes on top: the music detaches from its scene and plays on.
    State().mMusic.StartMusicDrift(&first);
    Scene& second = OpenScene("second", 0);
    EXPECT_TRUE(Frame().empty());
    EXPECT_FALSE(pc->IsPaused());
    EXPECT_TRUE(pc->mFlags & PlaybackController::eFlagTimeSyncDisabled);
    first.Close();
    EXPECT_TRUE(Frame().empty());

    // The new scene asks for the same music: same channel, same controller, no restart or fade.
    State().mMusic.SetSceneSound(&second, Named("event:/Music/Theme"));
    EXPECT_TRUE(Frame().empty());
    ASSERT_EQ(State().mMusic.mActive.size(), 1u);
    const SceneSoundSystem::Entry& entry = State().mMusic.mActive[0];
    EXPECT_EQ(entry.mSceneName, Symbol("second"));
    EXPECT_EQ(entry.mChannelId, theme);
    EXPECT_EQ(entry.mpController.Get(), pc);
    EXPECT_EQ(entry.mbStopPending, 0);
    EXPECT_FALSE(pc->mFlags & PlaybackController::eFlagFadingOut);
}

// The usual scene change: the next scene opens on top and asks for its music at once (its module
// asks as it attaches), the old one closes in the same frame. The drifting music is still taken
// over, not started a second time beside itself.
TEST_F(SceneSoundTest, DriftingMusicIsTakenOverByASceneAskingInTheSameUpdate)
{
    Scene& first = OpenScene("first", 10);
    State().mMusic.SetSceneSound(&first, Named("event:/Music/Theme"));
    std::vector<Message> sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PlaySoundEventData"});
    const int32_t theme = sent[0].As<PlaySoundEventDataPayload>().mId;
    PlaybackController* pc = MusicController(theme);

    State().mMusic.StartMusicDrift(&first);
    Scene& second = OpenScene("second", 0);
    State().mMusic.SetSceneSound(&second, Named("event:/Music/Theme"));
    first.Close();
    EXPECT_TRUE(Frame().empty()) << "nothing started, nothing stopped";
    ASSERT_EQ(State().mMusic.mActive.size(), 1u);
    EXPECT_EQ(State().mMusic.mActive[0].mSceneName, Symbol("second"));
    EXPECT_EQ(State().mMusic.mActive[0].mChannelId, theme);
    EXPECT_EQ(State().mMusic.mActive[0].mpController.Get(), pc);
    EXPECT_FALSE(pc->IsPaused());
}

TEST_F(SceneSoundTest, DifferentMusicFadesTheDriftingOneOutAndAFadeTimeOfZeroStopsAtOnce)
{
    struct Case
    {
        const char* mName;
        float mFadeTime;
        std::vector<std::string> mKinds; // of the frame that starts the new music
    };
    const Case cases[] = {
        {"fade", 2.0f, {"PlaySoundEventData"}},
        {"no fade", 0.0f, {"StopChannel", "PlaySoundEventData"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        Scene& first = OpenScene("first", 10);
        SetSlot("first", true, Named("event:/Music/Theme"), 1.0f, c.mFadeTime, false);
        std::vector<Message> sent = Frame();
        ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PlaySoundEventData"});
        const int32_t theme = sent[0].As<PlaySoundEventDataPayload>().mId;
        Ptr<PlaybackController> pc(MusicController(theme));
        EXPECT_EQ(c.mFadeTime > 0.0f, (pc->mFlags & PlaybackController::eFlagFadingIn) != 0);
        // Faded in (a fade out from silence would end at once).
        pc->SetLength(60.0f);
        PlaybackController::UpdateAll(0.001f, 0.001f);
        PlaybackController::UpdateAll(2.5f, 2.5f);

        // Drift started, the next scene on top detaches the music; its scene then closes.
        State().mMusic.StartMusicDrift(&first);
        Scene& second = OpenScene("second", 0);
        Frame();
        first.Close();
        Frame();
        EXPECT_FALSE(pc->mFlags & PlaybackController::eFlagFadingOut);
        // Different music: the new starts and the drifting one goes.
        State().mMusic.SetSceneSound(&second, Named("event:/Music/Other"));
        sent = Frame();
        EXPECT_EQ(Kinds(sent), c.mKinds);
        EXPECT_EQ(c.mFadeTime > 0.0f, (pc->mFlags & PlaybackController::eFlagFadingOut) != 0);

        State().mMusic.mActive.clear();
        mSlots.clear();
        while (!State().mChannels.empty())
            EraseChannel(State(), State().mChannels.begin()->first);
        first.Close();
        second.Close();
        PlaybackController::KillAll();
    }
}

TEST_F(SceneSoundTest, MusicThatFailsToStartIsDroppedAndALostEventForgotten)
{
    Scene& hall = OpenScene("hall", 0);
    State().mMusic.SetSceneSound(&hall, Named("event:/Music/Theme"));
    const std::vector<Message> sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PlaySoundEventData"});
    const int32_t theme = sent[0].As<PlaySoundEventDataPayload>().mId;

    // A started channel's report changes nothing; a failed start stops it and detaches the entry.
    State().mMusic.OnChannelPlayed(State(), theme, 1);
    EXPECT_EQ(State().mMusic.mActive.at(0).mChannelId, theme);
    State().mMusic.OnChannelPlayed(State(), theme, 0);
    const SceneSoundSystem::Entry& entry = State().mMusic.mActive.at(0);
    EXPECT_EQ(entry.mChannelId, -1);
    EXPECT_TRUE(entry.mSceneName.IsEmpty());
    EXPECT_EQ(entry.mpController.Get(), nullptr);
    EXPECT_EQ(Kinds(Frame()), std::vector<std::string>{"StopChannel"});
    EXPECT_TRUE(State().mMusic.mActive.empty());

    State().mMusic.SetSceneSound(&hall, Named("event:/Music/Other"));
    Frame();
    ASSERT_EQ(State().mMusic.mActive.size(), 1u);
    State().mMusic.OnChannelLost(State().mMusic.mActive[0].mChannelId);
    EXPECT_TRUE(State().mMusic.mActive.empty());
}

// ---- bank maps ----

TEST_F(SceneSoundTest, BankMapsKeepTheirBanksLoadedForTheWholeGame)
{
    auto writeMap = [&](const char* name, bool global, std::vector<const char*> banks) {
        SoundEventBankMap map;
        map.mbLoadAllBanksGlobally = global;
        DCArray<String>& group = map.mBankMap[String("group")];
        for (const char* bank : banks)
            group.Add(String(bank));
        WriteFile(name, testsupport::WriteImage(&map, GetMetaClassDescription<SoundEventBankMap>()));
    };
    writeMap("a.soundeventbankmap", true, {"Shared", "Master Bank", "Alpha"});
    writeMap("b.soundeventbankmap", true, {"Shared", "Beta"});
    writeMap("c.soundeventbankmap", false, {"Gamma"});
    WriteFile("Shared.bank", "x");
    WriteFile("Alpha.bank", "x");
    const Symbol global("GLOBALLY LOADED BANKS");

    // Nothing happens until a rescan is asked.
    LoadSoundEventBankMaps(State());
    EXPECT_TRUE(State().mBankLoadRequests.empty());

    // Two maps naming one bank ask for it once; the master bank is wanted but never asked; a
    // map not loading globally asks nothing and makes its loaded banks stale.
    State().mLoadedBanks[global] = {Symbol("Gamma.bank")};
    State().mBankMapsDirty = true;
    LoadSoundEventBankMaps(State());
    EXPECT_FALSE(State().mBankMapsDirty);
    EXPECT_EQ(State().mBankMapNames.size(), 3u);
    EXPECT_EQ(State().mBankLoadRequests[global],
              (std::set<Symbol>{Symbol("Shared.bank"), Symbol("Alpha.bank"), Symbol("Beta.bank")}));
    EXPECT_EQ(State().mBankUnloadRequests[global], std::set<Symbol>{Symbol("Gamma.bank")});
    EXPECT_FALSE(State().mBankRequestsDone);

    // The next bank pass posts the locatable ones; every asked bank counts as loaded after it.
    UpdateBankRequests(State());
    std::vector<Message> sent = Read(mpImpl->mAudio.mImmediateQueue);
    std::vector<Symbol> loads;
    for (const Message& m : sent)
        if (m.mKind == "LoadEventBank")
            loads.push_back(m.As<BankRequestPayload>().mBank);
    EXPECT_EQ(std::set<Symbol>(loads.begin(), loads.end()), (std::set<Symbol>{Symbol("Shared.bank"), Symbol("Alpha.bank")}));
    EXPECT_EQ(loads.size(), 2u);
    EXPECT_EQ(State().mLoadedBanks[global],
              (std::set<Symbol>{Symbol("Shared.bank"), Symbol("Alpha.bank"), Symbol("Beta.bank")}));

    // A map that went (its patch set disabled) makes its own banks stale at the next rescan.
    Ptr<ResourceConcreteLocation> location = mLocation;
    ASSERT_TRUE(location->DeleteResource(Symbol("b.soundeventbankmap")));
    State().mBankMapsDirty = true;
    LoadSoundEventBankMaps(State());
    EXPECT_EQ(State().mBankUnloadRequests[global], std::set<Symbol>{Symbol("Beta.bank")});
    EXPECT_TRUE(State().mBankLoadRequests.empty());
}

// ---- dialog banks ----

TEST_F(SceneSoundTest, WavesAreFoundUnderTheirOwnerFirstThenUnderAnyOwner)
{
    auto holder = [](float seconds, const char* file) {
        Ptr<WaveMapHolder> h(new WaveMapHolder());
        h->mWaveMap[Symbol("7.wav")] = {seconds, String(file)};
        return h;
    };
    SoundBankWaveMapCache& cache = mpImpl->mWaveMaps;
    cache.mDialogBanks[Symbol("alice")][Symbol("A.bank")] = holder(1.5f, "alice_7");
    cache.mDialogBanks[Symbol("bob")][Symbol("B.bank")] = holder(2.5f, "bob_7");
    // A wave only some owner's banks hold.
    cache.mDialogBanks[Symbol("bob")][Symbol("B.bank")]->mWaveMap[Symbol("8.wav")] = {3.0f, String("bob_8")};

    struct Case
    {
        const char* mOwner;
        const char* mWave;
        const char* mFile; // null: not found
    };
    const Case cases[] = {
        {"alice", "7.wav", "alice_7"}, {"bob", "7.wav", "bob_7"},   {"alice", "8.wav", "bob_8"},
        {"", "8.wav", "bob_8"},        {"carol", "8.wav", "bob_8"}, {"alice", "9.wav", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mOwner) + " " + c.mWave);
        const SoundBankWaveMapEntry* pEntry =
            cache.FindWave(c.mOwner[0] ? Symbol(c.mOwner) : Symbol(), Symbol(c.mWave));
        if (!c.mFile)
        {
            EXPECT_EQ(pEntry, nullptr);
            continue;
        }
        ASSERT_NE(pEntry, nullptr);
        EXPECT_EQ(pEntry->strFileName, String(c.mFile));
    }

    // A dialog line found in a wave map carries its owner, wave and length; one in no bank and
    // with no voice file anywhere posts nothing and its channel goes the same frame.
    auto playLine = [&](int32_t languageId) {
        SoundSchedulingRequest request;
        request.mSound.mKind = eSoundRef_NamedEvent;
        request.mSound.mEventName = SoundEventNameBase(2);
        request.mSound.mEventName.mEventName = Symbol("event:/Voice");
        request.mLanguageId = languageId;
        request.mWaveMapOwner = Symbol("bob");
        request.mbImmediate = 1;
        Ptr<PlaybackController> controller(new PlaybackController());
        controller->SetLength(5.0f);
        controller->Play();
        request.mpController = controller;
        return ScheduleCopy(State(), request)->mId;
    };
    playLine(7);
    std::vector<Message> sent = Frame();
    ASSERT_EQ(Kinds(sent), std::vector<std::string>{"PlaySoundEventData"});
    const auto line = sent[0].As<PlaySoundEventDataPayload>();
    EXPECT_EQ(line.mEventKind, 2);
    EXPECT_EQ(line.mWaveMapOwner, Symbol("bob"));
    EXPECT_EQ(line.mWave, Symbol("7.wav"));
    EXPECT_EQ(line.mDialogLength, 2.5f);
    EXPECT_TRUE(line.mVoiceFile.IsEmpty());

    const size_t before = State().mChannels.size();
    playLine(9);
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(State().mChannels.size(), before);
}
