// A line started by a playing chore (operation 3 of both language records): what the chore's
// controller gets (priority, flag, dialog tag, the owned subtitle naming the line), which mouth
// animation is chosen (the line's, the mumble fall-backs, lip sync or direct play, the phoneme
// base) and which voice (the record's, or the agent's dialog sound event).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "chore/StyleGuide.h"
#include "chore/ActingPaletteClass.h"
#include "animation/AgentMap.h"
#include "platform/EngineLife.h"
#include "chore/LipSync2.h"
#include "Host/audio/SoundFile.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageEngineSteps.h"
#include "language/LanguageHooks.h"
#include "language/LanguageRes.h"
#include "scene/AnimOrChore.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"
#include "scene/Subtitle.h"
#include "sound/front/SoundData.h"
#include "streams/TypeRegistrar.h"

namespace
{
int sVoicesPlayed = 0;
int32_t CountVoice(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    ++sVoicesPlayed;
    return eMetaOp_Succeed;
}

std::vector<Symbol> sEventsAsked;
HandleBase AskEvent(const Symbol& name)
{
    sEventsAsked.push_back(name);
    return HandleBase();
}

int32_t sDialogRun = -1;

AnimOrChore Anim(const Handle<Animation>& animation)
{
    AnimOrChore value;
    value.SetAnimation(animation);
    return value;
}

class VoiceLinePlaybackTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        RegisterLanguageTypes();
        LipSync2::Install();
        InitializeContributionOnes();
        // The sound area's own description of the voice type (the animation area only keeps a
        // stand-in that cannot delete one, so the voice below would outlive its handle).
        RegisterSoundDataType();
        // The voice's own operation 3 belongs to the sound area; here it only counts.
        MetaClassDescription* pSoundType = GetMetaClassDescription<SoundData>();
        if (!FindOperation(pSoundType, eMetaOp3))
            pSoundType->AddOperation(eMetaOp3, &CountVoice);
        mpVoicePlay = FindOperation(pSoundType, eMetaOp3);
        ASSERT_NE(mpVoicePlay, nullptr);
        mSoundPlay = mpVoicePlay->mpOpFn;
        mpVoicePlay->mpOpFn = &CountVoice;
        sVoicesPlayed = 0;
        sEventsAsked.clear();
        sDialogRun = -1;
        LanguageHooks hooks;
        hooks.mpGetSoundEventData = &AskEvent;
        hooks.mpGetCurrentDialogInstanceID = [] { return sDialogRun; };
        SetLanguageHooks(hooks);

        mDB.miUniqueID = 1;
        mDB.mProjectID = 1;
        mDB.AddToActiveList();
        mLine = LanguageDB::ComposeID(1, 1, 7);
        AddRecord(mLine, "line7.lang");

        mhLineAnim = AddAnimation("line7.anm", "jaw");
        mhMumble = AddAnimation("mumble.anm", "mumble");
        mhBase = AddAnimation("base.anm", "base");
        mhVoice = AddObject("voice7.wav", new SoundData());

        mpScene = new Scene();
        mpScene->mName = "talk.scene";
        mpHeroProps = new PropertySet();
        mhHeroProps = AddObject("hero.prop", mpHeroProps);
        mHero = mpScene->CreateAgent("hero", mhHeroProps, Vector3(), Quaternion(), false, false);
        ASSERT_TRUE(mHero);

        mChore.mName = "talk.chore";
        mChore.mLength = 5.0f;
        mChore.AddAgent("hero");
        mpResource = mChore.GetResource(mChore.FindOrCreateResource(Symbol("line7.lang"), nullptr, 0));
        NewPlayback();
    }
    // A fresh controller playing the chore, with an agent instance for the hero.
    void NewPlayback()
    {
        if (mController)
            mController->Kill();
        mController = Ptr<PlaybackController>(new PlaybackController());
        auto* pInst = new ChoreInst();
        mController->SetChoreInst(pInst, GetMetaClassDescription<ChoreInst>());
        pInst->SetChore(&mChore);
        pInst->SetPlaybackController(mController.Get());
        mpAgentInst = pInst->AddAgentInst(mChore.GetAgent(0), mHero, nullptr);
        ASSERT_NE(mpAgentInst, nullptr);
        mInfo.mpAgentInst = mpAgentInst;
        mInfo.mpResource = mpResource;
        mInfo.mpController = mController.Get();
        sVoicesPlayed = 0;
        sEventsAsked.clear();
    }
    void TearDown() override
    {
        mController->Kill();
        mController = nullptr;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        LipSync2::SetEnabled(false);
        if (mpVoicePlay)
            mpVoicePlay->mpOpFn = mSoundPlay;
        mHero = nullptr;
        delete mpScene;
        mDB.RemoveFromActiveList();
        SetLanguageHooks(LanguageHooks());
        for (HandleBase* p : {static_cast<HandleBase*>(&mhLineAnim), static_cast<HandleBase*>(&mhMumble),
                              static_cast<HandleBase*>(&mhBase), static_cast<HandleBase*>(&mhVoice),
                              static_cast<HandleBase*>(&mhHeroProps)})
            p->Clear();
        SceneFixture::TearDown();
    }

    template <class T>
    static Handle<T> AddObject(const char* name, T* pObject)
    {
        return Handle<T>(HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<T>(), pObject, true, ResourceAddress(Symbol(name), eResourceScheme_Locator)));
    }
    // An animation with one float track of that name.
    static Handle<Animation> AddAnimation(const char* name, const char* track)
    {
        auto* pAnimation = new Animation();
        pAnimation->mName = Symbol(name);
        pAnimation->mLength = 2.0f;
        auto* pTrack = new KeyframedValue<float>();
        pTrack->mName = Symbol(track);
        pTrack->AddKey(0.0f, 1.0f, eTangentStepped);
        pAnimation->AddValue(pTrack);
        return AddObject(name, pAnimation);
    }
    LanguageRes& AddRecord(uint32_t id, const char* name)
    {
        LanguageRes& record = mDB.mLanguageResources[id];
        record.mID = id;
        record.mResName = Symbol(name);
        LanguageResLocal local;
        local.mText = "Hello there";
        local.mLocalInfo.SetLanguage(1);
        record.mLocalData.Add(local);
        return record;
    }
    LanguageRes& Record() { return mDB.mLanguageResources[mLine]; }

    int32_t Play(LanguageRes& record) { return LanguageRes::MetaOperation_PlayInChore(&record, nullptr, nullptr, &mInfo); }

    // Which tracks reached the agent instance (each value goes to a mixer of its name).
    bool Played(const char* track) const
    {
        return bool(mpAgentInst->mAnimation.FindValue(Symbol(track), nullptr, 0, 0));
    }
    Subtitle* OwnedSubtitle() const
    {
        for (ObjOwner::ObjData* p = mController->GetFirstObjData(); p; p = p->mpNext)
            if (p->mpType == GetMetaClassDescription<Subtitle>())
                return static_cast<Subtitle*>(p->mpObject);
        return nullptr;
    }

    static MetaOperationDescription* FindOperation(MetaClassDescription* pType, int32_t id)
    {
        for (MetaOperationDescription* p = pType->mpFirstOperation.load(); p; p = p->mpNext)
            if (p->mId == id)
                return p;
        return nullptr;
    }

    MetaOperationDescription* mpVoicePlay = nullptr;
    MetaOperation mSoundPlay = nullptr;
    LanguageDB mDB;
    uint32_t mLine = 0;
    Handle<Animation> mhLineAnim, mhMumble, mhBase;
    Handle<SoundData> mhVoice;
    Scene* mpScene = nullptr;
    PropertySet* mpHeroProps = nullptr;
    Handle<PropertySet> mhHeroProps;
    Ptr<Agent> mHero;
    Chore mChore;
    ChoreResource* mpResource = nullptr;
    Ptr<PlaybackController> mController;
    ChoreAgentInst* mpAgentInst = nullptr;
    AddToChoreInstInfo mInfo;
};
} // namespace

TEST_F(VoiceLinePlaybackTest, TheControllerIsTaggedAndOwnsTheLinesSubtitle)
{
    const int32_t subtitlesBefore = Subtitle::GetCount();
    sDialogRun = 12;
    mpResource->mFlags.mFlags = 0x100 | 0x200;
    Record().mhAnimation = mhLineAnim;
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_EQ(mController->mPriority, 10000);
    EXPECT_NE(mController->mFlags & 0x2000u, 0u);
    const auto* pRun = static_cast<const int32_t*>(mController->GetObjData(GetMetaClassDescription<int32_t>(), Symbol("dialog_instance")));
    ASSERT_NE(pRun, nullptr);
    EXPECT_EQ(*pRun, 12);

    EXPECT_EQ(Subtitle::GetCount(), subtitlesBefore + 1);
    Subtitle* pSubtitle = OwnedSubtitle();
    ASSERT_NE(pSubtitle, nullptr);
    EXPECT_EQ(pSubtitle->GetController(), mController.Get());
    EXPECT_EQ(pSubtitle->mhLanguageRes.GetObjectName(), Symbol("line7.lang"));
    EXPECT_TRUE(pSubtitle->mhLanguageResource.IsEmpty());
    EXPECT_EQ(pSubtitle->mSequenceName, String("talk.chore"));
    EXPECT_EQ(pSubtitle->mFlags, Subtitle::kOpensSequence | Subtitle::kClosesSequence);
    // The subtitle is named after its own address, as the controller's other anonymous objects.
    char name[40];
    std::snprintf(name, sizeof(name), "anon%p", static_cast<void*>(pSubtitle));
    EXPECT_EQ(mController->GetObjData(GetMetaClassDescription<Subtitle>(), Symbol(name)), pSubtitle);

    // Lip sync off: the line's animation plays on the chore agent; no voice is named and none
    // exists under the id's default name.
    EXPECT_TRUE(Played("jaw"));
    EXPECT_EQ(sVoicesPlayed, 0);
}

TEST_F(VoiceLinePlaybackTest, NothingHappensWithoutAnAgentInstanceOrWithAnUnknownAlias)
{
    const int32_t subtitlesBefore = Subtitle::GetCount();
    const int32_t priority = mController->mPriority;
    AddToChoreInstInfo empty;
    empty.mpController = mController.Get();
    EXPECT_EQ(LanguageRes::MetaOperation_PlayInChore(&Record(), nullptr, nullptr, &empty), eMetaOp_Invalid);
    Record().mIDAlias = LanguageDB::ComposeID(1, 1, 99);
    EXPECT_EQ(Play(Record()), eMetaOp_Invalid);
    EXPECT_EQ(mController->mPriority, priority);
    EXPECT_EQ(Subtitle::GetCount(), subtitlesBefore);
    EXPECT_EQ(OwnedSubtitle(), nullptr);
    // No dialog run: no tag.
    Record().mIDAlias = 0;
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_EQ(mController->GetObjData(GetMetaClassDescription<int32_t>(), Symbol("dialog_instance")), nullptr);
}

TEST_F(VoiceLinePlaybackTest, AnAliasPlaysTheAliasedLinesMediaAndNamesIt)
{
    const uint32_t target = LanguageDB::ComposeID(1, 1, 8);
    LanguageRes& aliased = AddRecord(target, "line8.lang");
    aliased.mhAnimation = mhLineAnim;
    aliased.mhVoiceData = mhVoice;
    aliased.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsSilent;
    Record().mIDAlias = target;
    Record().mhVoiceData = mhVoice;
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    ASSERT_NE(OwnedSubtitle(), nullptr);
    EXPECT_EQ(OwnedSubtitle()->mhLanguageRes.GetObjectName(), Symbol("line8.lang"));
    EXPECT_TRUE(Played("jaw")) << "a silent line still moves the mouth";
    EXPECT_EQ(sVoicesPlayed, 0) << "the aliased line is silent";
}

TEST_F(VoiceLinePlaybackTest, MouthFlagsOfTheResourceKeepOnlyVoiceAndSubtitle)
{
    Record().mhAnimation = mhLineAnim;
    Record().mhVoiceData = mhVoice;
    mpHeroProps->SetKeyValue(Symbol("Phoneme Base Animation"), Anim(mhBase));
    for (uint32_t flag : {0x2u, 0x400u, 0x0u})
    {
        NewPlayback();
        mpResource->mFlags.mFlags = flag;
        ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
        EXPECT_EQ(Played("jaw"), flag == 0) << flag;
        EXPECT_EQ(Played("base"), flag == 0) << flag;
        EXPECT_EQ(sVoicesPlayed, 1) << flag;
        EXPECT_NE(OwnedSubtitle(), nullptr) << flag;
    }
}

TEST_F(VoiceLinePlaybackTest, ALineWithoutAnimationMumbles)
{
    // "No Anim": no line animation even with one named, so the agent's mumble animation plays.
    Record().mhAnimation = mhLineAnim;
    Record().mFlags.mFlags = LanguageRes::eLanguageResFlag_NoAnim;
    mpHeroProps->SetKeyValue(Symbol("Mumble Mouth Animation"), Anim(mhMumble));
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_FALSE(Played("jaw"));
    EXPECT_TRUE(Played("mumble"));

    // The chore's own mumble keys come first: the key in effect at the single block's start.
    ChoreResource* pOwn = mChore.GetResource(mChore.FindOrCreateResource(Symbol("hero"), nullptr, 0));
    ASSERT_EQ(mChore.GetAgent(0)->GetAgentResource(), pOwn);
    auto* pKeys = new KeyframedValue<AnimOrChore>();
    pKeys->mName = Symbol("Mumble Mouth Animation");
    const Handle<Animation> keyed[3] = {AddAnimation("k0.anm", "k0"), AddAnimation("k2.anm", "k2"), AddAnimation("k5.anm", "k5")};
    const float times[3] = {0.0f, 2.0f, 5.0f};
    for (int i = 0; i < 3; ++i)
        pKeys->AddKey(times[i], Anim(keyed[i]), eTangentStepped);
    pOwn->mControlAnimation.AddValue(pKeys);
    struct Case
    {
        std::vector<float> mBlocks;
        const char* mpPlayed; // null: nothing chosen
    } cases[] = {{{3.0f}, "k2"}, {{0.0f}, "k0"}, {{9.0f}, "k5"}, {{}, nullptr}, {{1.0f, 3.0f}, nullptr}};
    for (const Case& c : cases)
    {
        NewPlayback();
        mpResource->mBlocks.SetSize(0);
        for (float start : c.mBlocks)
            mpResource->mBlocks.AddDefault()->mStartTime = start;
        ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
        for (const char* track : {"k0", "k2", "k5"})
            EXPECT_EQ(Played(track), c.mpPlayed && std::strcmp(track, c.mpPlayed) == 0) << track;
        EXPECT_FALSE(Played("mumble")) << "the chore's keys replace the agent's mumble";
    }
    // A block that starts before the first key takes the first key.
    pKeys->mSamples[0].mTime = 1.0f;
    NewPlayback();
    mpResource->mBlocks.SetSize(0);
    mpResource->mBlocks.AddDefault()->mStartTime = 0.5f;
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_TRUE(Played("k0"));
    EXPECT_FALSE(Played("k2"));
    mpResource->mBlocks.SetSize(0);
    for (const Handle<Animation>& h : keyed)
        const_cast<Handle<Animation>&>(h).Clear();
}

TEST_F(VoiceLinePlaybackTest, LipSyncTakesTheLineUnlessTheAgentTalksThroughItsIdle)
{
    Record().mhAnimation = mhLineAnim;
    mpHeroProps->SetKeyValue(Symbol("Phoneme Base Animation"), Anim(mhBase));
    LipSync2::SetEnabled(true);
    // No lip-sync module on the agent: the line animation is not played at all.
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_FALSE(Played("jaw"));
    EXPECT_FALSE(Played("base"));

    // With the module, the line goes to it.
    auto* pLipSync = new LipSync2();
    mHero->mpNode->AddObjData(pLipSync, Symbol());
    NewPlayback();
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_FALSE(Played("jaw"));
    EXPECT_EQ(pLipSync->mLines.size(), 1u);
}

TEST_F(VoiceLinePlaybackTest, ADialogSoundEventReplacesTheRecordsVoice)
{
    Record().mhVoiceData = mhVoice;
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_EQ(sVoicesPlayed, 1);
    EXPECT_TRUE(sEventsAsked.empty());

    // A voice speaker with a dialog event: that event is asked for and the voice never plays,
    // even though the event cannot be loaded. The 3D event counts only when the resource asks.
    mpHeroProps->AddParent(GetAgentModuleHandle(eAgentModule_VoiceSpeaker));
    SoundEventName<2> event, event3d;
    event.mEventName = Symbol("vo/hero");
    event3d.mEventName = Symbol("vo/hero3d");
    mpHeroProps->SetKeyValue(Symbol("Voice Speaker - Dialog Event"), event);
    mpHeroProps->SetKeyValue(Symbol("Voice Speaker - 3D Dialog Event"), event3d);
    for (bool in3d : {false, true})
    {
        NewPlayback();
        mpResource->mResourceProperties.SetKeyValue(Symbol("Sound Data: Play in 3d On Chore Agent"), in3d);
        ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
        EXPECT_EQ(sVoicesPlayed, 0);
        ASSERT_EQ(sEventsAsked.size(), 1u);
        EXPECT_EQ(sEventsAsked[0], Symbol(in3d ? "vo/hero3d" : "vo/hero"));
    }
}

// A voice file that nothing has loaded yet is loaded when the line starts, and plays: the one the
// record names as the one its id names.
TEST_F(VoiceLinePlaybackTest, AVoiceNotLoadedYetIsLoadedWhenTheLineStarts)
{
    std::vector<float> silence(480, 0.0f);
    std::string wav;
    HostAudio::WriteWav16(silence.data(), uint32_t(silence.size()), 1, 48000, wav);
    const std::string byId = std::to_string(mLine) + ".wav";
    WriteFile("named voice.wav", wav);
    WriteFile(byId, wav);
    const struct
    {
        const char* named; // null: the record names none, so its id does
        const char* file;
    } rows[] = {{"named voice.wav", "named voice.wav"}, {nullptr, byId.c_str()}};
    for (const auto& row : rows)
    {
        NewPlayback();
        Record().mhVoiceData = row.named ? Handle<SoundData>(Symbol(row.named)) : Handle<SoundData>();
        Handle<SoundData> voice{Symbol(row.file)};
        ASSERT_FALSE(voice.IsLoaded()) << row.file;
        ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
        EXPECT_EQ(sVoicesPlayed, 1) << row.file;
        EXPECT_TRUE(voice.IsLoaded()) << row.file;
    }
    Record().mhVoiceData = Handle<SoundData>();
}

// Loading a line's dependents loads the voice of the line it stands for; an alias that no
// database holds loads nothing and still succeeds.
TEST_F(VoiceLinePlaybackTest, LoadingDependentsLoadsTheAliasedLinesVoice)
{
    std::vector<float> silence(480, 0.0f);
    std::string wav;
    HostAudio::WriteWav16(silence.data(), uint32_t(silence.size()), 1, 48000, wav);
    const uint32_t aliased = LanguageDB::ComposeID(1, 1, 8);
    AddRecord(aliased, "line8.lang").mFlags.mFlags = LanguageRes::eLanguageResFlag_NoAnim;
    const std::string byId = std::to_string(aliased) + ".wav";
    WriteFile(byId, wav);
    Handle<SoundData> voice{Symbol(byId.c_str())};
    ASSERT_FALSE(voice.IsLoaded());
    MetaClassDescription* pType = GetMetaClassDescription<LanguageRes>();

    Record().mIDAlias = LanguageDB::ComposeID(1, 1, 99);
    EXPECT_EQ(Meta::PerformOperation(&Record(), pType, eMetaOpLoadDependentResources, nullptr), eMetaOp_Succeed);
    EXPECT_FALSE(voice.IsLoaded());

    Record().mIDAlias = aliased;
    EXPECT_EQ(Meta::PerformOperation(&Record(), pType, eMetaOpLoadDependentResources, nullptr), eMetaOp_Succeed);
    EXPECT_TRUE(voice.IsLoaded());
    Record().mIDAlias = 0;
}

TEST_F(VoiceLinePlaybackTest, AnOlderRecordPlaysItsAnimationAndVoiceUnlessSilent)
{
    // A record takes its name ("<id>.langres") when it is read.
    LanguageResource written;
    written.mId = 4321;
    LanguageResource older;
    ASSERT_TRUE(testsupport::ReadImage(testsupport::WriteImage(&written, GetMetaClassDescription<LanguageResource>()), &older,
                                       GetMetaClassDescription<LanguageResource>()));
    ASSERT_EQ(older.GetName(), Symbol("4321.langres"));
    older.mhAnimation = mhLineAnim;
    older.mhVoiceData = mhVoice;
    for (bool silent : {false, true})
    {
        NewPlayback();
        older.mFlags.mFlags = silent ? LanguageResource::eFlag_IsSilent : 0u;
        ASSERT_EQ(LanguageResource::MetaOperation_PlayInChore(&older, nullptr, nullptr, &mInfo), eMetaOp_Succeed);
        EXPECT_EQ(mController->mPriority, 10000);
        Subtitle* pSubtitle = OwnedSubtitle();
        ASSERT_NE(pSubtitle, nullptr);
        EXPECT_EQ(pSubtitle->mhLanguageResource.GetObjectName(), Symbol("4321.langres"));
        EXPECT_TRUE(pSubtitle->mhLanguageRes.IsEmpty());
        EXPECT_EQ(Played("jaw"), !silent);
        EXPECT_EQ(sVoicesPlayed, silent ? 0 : 1);
    }
}

TEST_F(VoiceLinePlaybackTest, ALineWithoutAnimationTakesTheIdleOfTheActorsStyleAtTheBlockStart)
{
    // The engine's own acting route: actor -> agent map entry -> style guide -> palette class.
    InstallLanguageActingHooks();
    GameEngine::CreatePrefs();
    auto* pMap = new AgentMap();
    AgentMap::AgentMapEntry& entry = pMap->maAgents[String("hero_key")];
    entry.mzName = "hero";
    entry.mzActor = "HeroActor";
    entry.mazGuides.insert(String("hero.style"));
    mpCache->AddObject(ResourceAddress(Symbol("cast.amap"), eResourceScheme_Locator), pMap, GetMetaClassDescription<AgentMap>());
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Agent Map"), String("cast.amap"));
    auto* pGuide = new StyleGuide();
    ActingPaletteClass* pClass = pGuide->AddNewPaletteClass(true);
    pClass->mName = "calm";
    Handle<Animation> calmIdle = AddAnimation("calm_idle.anm", "calm");
    pClass->GetDefaultGroup()->mIdle.SetAnimation(calmIdle);
    mpCache->AddObject(ResourceAddress(Symbol("hero.style"), eResourceScheme_Locator), pGuide, GetMetaClassDescription<StyleGuide>());
    mChore.GetAgent(0)->mAABinding.mActorName = "HeroActor";

    Record().mFlags.mFlags = LanguageRes::eLanguageResFlag_NoAnim;
    mpHeroProps->SetKeyValue(Symbol("Mumble Mouth Animation"), Anim(mhMumble));
    ChoreResource* pOwn = mChore.GetResource(mChore.FindOrCreateResource(Symbol("hero"), nullptr, 0));
    auto* pStyle = new KeyframedValue<String>();
    pStyle->mName = Symbol("Style Idle");
    pStyle->AddKey(1.0f, String("calm"), eTangentStepped);
    pStyle->AddKey(4.0f, String("nervous"), eTangentStepped);
    pOwn->mControlAnimation.AddValue(pStyle);

    struct Case
    {
        std::vector<float> mBlocks;
        bool mbCalm; // else the agent's own mumble
    } cases[] = {{{0.5f}, true}, {{2.0f}, true}, {{5.0f}, false}, {{1.0f, 2.0f}, false}};
    for (const Case& c : cases)
    {
        NewPlayback();
        mpResource->mBlocks.SetSize(0);
        for (float start : c.mBlocks)
            mpResource->mBlocks.AddDefault()->mStartTime = start;
        ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
        EXPECT_EQ(Played("calm"), c.mbCalm) << c.mBlocks.size() << " " << (c.mBlocks.empty() ? 0.0f : c.mBlocks[0]);
        EXPECT_EQ(Played("mumble"), !c.mbCalm);
    }
    mpResource->mBlocks.SetSize(0);
    calmIdle.Clear();
    GameEngine::ReleasePrefs();
}

namespace
{
std::vector<void*> sChoresStarted;
int32_t CountChore(void* pObject, MetaClassDescription*, MetaMemberDescription*, void*)
{
    sChoresStarted.push_back(pObject);
    return eMetaOp_Succeed;
}
} // namespace

// A mumble or phoneme base that is a chore, not an animation, is started through the chore's own
// operation 3 on the line's start record; no line animation is taken from it.
TEST_F(VoiceLinePlaybackTest, AMumbleOrPhonemeBaseThatIsAChoreStartsThatChore)
{
    MetaOperationDescription* pChorePlay = FindOperation(GetMetaClassDescription<Chore>(), eMetaOp3);
    ASSERT_NE(pChorePlay, nullptr);
    const MetaOperation saved = pChorePlay->mpOpFn;
    pChorePlay->mpOpFn = &CountChore;
    sChoresStarted.clear();
    auto* pMumble = new Chore();
    pMumble->mName = "mumble.chore";
    Handle<Chore> mumble = AddObject("mumble.chore", pMumble);
    auto* pBase = new Chore();
    pBase->mName = "base.chore";
    Handle<Chore> base = AddObject("base.chore", pBase);
    AnimOrChore mumbleValue, baseValue;
    mumbleValue.SetChore(mumble);
    baseValue.SetChore(base);

    // No line animation ("No Anim"): the agent's mumble chore starts.
    Record().mFlags.mFlags = LanguageRes::eLanguageResFlag_NoAnim;
    mpHeroProps->SetKeyValue(Symbol("Mumble Mouth Animation"), mumbleValue);
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    ASSERT_EQ(sChoresStarted.size(), 1u);
    EXPECT_EQ(sChoresStarted[0], pMumble);

    // The line's own animation plays, and the phoneme base chore starts after it.
    NewPlayback();
    sChoresStarted.clear();
    Record().mFlags.mFlags = 0;
    Record().mhAnimation = mhLineAnim;
    mpHeroProps->SetKeyValue(Symbol("Phoneme Base Animation"), baseValue);
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_TRUE(Played("jaw"));
    ASSERT_EQ(sChoresStarted.size(), 1u);
    EXPECT_EQ(sChoresStarted[0], pBase);

    // A mouth flag on the resource starts neither.
    NewPlayback();
    sChoresStarted.clear();
    Record().mFlags.mFlags = LanguageRes::eLanguageResFlag_NoAnim;
    mpResource->mFlags.mFlags = 0x400;
    ASSERT_EQ(Play(Record()), eMetaOp_Succeed);
    EXPECT_TRUE(sChoresStarted.empty());
    mpResource->mFlags.mFlags = 0;

    pChorePlay->mpOpFn = saved;
    NewPlayback();
    mumble.Clear();
    base.Clear();
}

// A chore resource that names a line takes the line's length, and the line adds no control
// values of its own (no "time" or "contribution" curve).
TEST_F(VoiceLinePlaybackTest, AChoreResourceOfALineHasItsLengthAndNoControlValues)
{
    Record().mLengthOverride = 2.5f;
    Chore chore;
    chore.mName = "say.chore";
    ChoreResource* pLine = chore.GetResource(chore.FindOrCreateResource(Symbol("line7.lang"), GetMetaClassDescription<LanguageRes>(), 0));
    ASSERT_NE(pLine, nullptr);
    ASSERT_EQ(pLine->mhObject.GetObject(), &Record());
    EXPECT_FLOAT_EQ(pLine->mResLength, 2.5f);
    EXPECT_FALSE(pLine->mControlAnimation.FindValue(Symbol("time"), nullptr, 0, 0));
    EXPECT_FALSE(pLine->mControlAnimation.FindValue(Symbol("contribution"), nullptr, 0, 0));
    // A resource of a kind without its own control values gets both.
    ChoreResource* pOther = chore.GetResource(chore.FindOrCreateResource(Symbol("line7.anm"), GetMetaClassDescription<Animation>(), 0));
    ASSERT_NE(pOther, nullptr);
    ASSERT_EQ(pOther->mhObject.GetObject(), mhLineAnim.GetObject());
    EXPECT_TRUE(pOther->mControlAnimation.FindValue(Symbol("time"), nullptr, 0, 0));
    EXPECT_TRUE(pOther->mControlAnimation.FindValue(Symbol("contribution"), nullptr, 0, 0));
    Record().mLengthOverride = 0.0f;
}

// Loading a line's dependents loads its animation as well as its voice, each only when present.
TEST_F(VoiceLinePlaybackTest, LoadingDependentsLoadsTheLinesAnimation)
{
    Animation written;
    written.mName = Symbol("own.anm");
    written.mLength = 1.0f;
    WriteFile("own.anm", scenetest::WriteImage(&written, GetMetaClassDescription<Animation>()));
    Record().mhAnimation = Handle<Animation>(Symbol("own.anm"));
    Handle<Animation> animation{Symbol("own.anm")};
    ASSERT_FALSE(animation.IsLoaded());
    EXPECT_EQ(Meta::PerformOperation(&Record(), GetMetaClassDescription<LanguageRes>(), eMetaOpLoadDependentResources, nullptr),
              eMetaOp_Succeed);
    EXPECT_TRUE(animation.IsLoaded());
    Record().mhAnimation = Handle<Animation>();
    animation.Clear();
}
