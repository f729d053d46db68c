// Playing chores: binding chore agents to scene agents, the resource controllers and the
// curves that drive them, value binding into the agents' mixers, attachment and camera layers,
// nested chores, and the sample chore played for a second.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/AnimationMixer.h"
#include "animation/BlockingValue.h"
#include "animation/CompressedPathBlockingValue.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralStart.h"
#include "animation/SkeletonPoseValues.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "chore/TransitionMap.h"
#include "core/FastTempStack.h"
#include "core/FunctionBase.h"
#include "platform/GameWindow.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/MoviePlayer.h"
#include "render/objects/RenderObject_Mesh.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "scene/CameraLayer.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/SceneInstData.h"
#include "scene/SceneTestUtil.h"
#include "scene/WalkAnimator.h"
#include "scene/Skeleton.h"
#include "script/Rule.h"
#include "streams/TypeRegistrar.h"

namespace
{
// An end callback that adds one to a counter owned by the test. The counter must outlive the
// controller holding the callback, because only its address is kept.
class CountingCallback final : public FunctionBase
{
public:
    explicit CountingCallback(int32_t* pCount) : mpCount(pCount) {}
    // Equality is identity, so two callbacks that share a counter still count as different ones.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    // Declaring this override hides the base's other functions of the same name; the using line
    // after it makes them visible again.
    void Call(void*, MetaClassDescription*) override { ++*mpCount; }
    using FunctionBase::Call;

private:
    int32_t* mpCount;
};

// Gives the tests an open scene "room.scene" with a scene agent, and keeps alive what they make:
// agents, chores, controllers and loose animation values. The helpers return plain pointers or
// references into these members, so their results are good until the tear-down. Chores made by
// NewHeldChore are the exception: they belong to the handle table's record and not to mChores.
class ChoreInstTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        // The stack is made once and not removed in TearDown, so a later test in the same process
        // finds it already there.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        mpClassProps = std::make_unique<PropertySet>();
        // Agents are created from this set, so they start with the two keys the tests animate or
        // attach through: a float "Sample Wave" of 0 and an empty location.
        mpClassProps->SetKeyValue(Symbol("Sample Wave"), 0.0f);
        mpClassProps->SetKeyValue(Symbol("Scene: Location Info"), LocationInfo());
        mpScene = new Scene();
        mpScene->mName = "room.scene";
        mSceneAgent = mpScene->CreateAgent("room.scene", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
        mpScene->Open();
    }
    // The order matters. Controllers are killed while agents and scene still exist, then the
    // agents are let go before the scene closes, then controllers left over from nested plays are
    // killed and deleted. Chores go after that, and the property set the agents were created from
    // goes last of the fixture's own objects.
    void TearDown() override
    {
        // A slot can be empty, hence the test before the kill. Killing comes before the vector is
        // cleared, so the references held here keep the controllers valid during the kill.
        for (Ptr<PlaybackController>& c : mControllers)
            if (c)
                c->Kill();
        mControllers.clear();
        mAgents.clear();
        mSceneAgent = nullptr;
        mpScene->Close();
        delete mpScene;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // The chores outlive every instance that plays them: a chore that no record holds is
        // not kept alive by its instances.
        mChores.clear();
        // These two settings are static and would carry over into the next test. Resetting them
        // here also covers a test that left early through a failed ASSERT.
        ChoreInstance::SetDefaultAgentNameRemap(nullptr);
        Scene::SetLegacyChoreCameraLayers(true);
        mpClassProps.reset();
        SceneFixture::TearDown();
    }

    // The counted reference stays in mAgents, so an agent lives until the tear-down even when it
    // was made inside a loop. Loops that need a new agent per row therefore number the names.
    Agent* MakeAgent(const char* name)
    {
        mAgents.push_back(mpScene->CreateAgent(name, mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false));
        return mAgents.back().Get();
    }

    // The vector owns pointers and not chores, so a returned reference stays valid when later
    // calls make the vector grow.
    Chore& NewChore()
    {
        mChores.push_back(std::make_unique<Chore>());
        return *mChores.back();
    }

    // The reference kept here means that killing such a controller does not let it be deleted
    // before the tear-down. The test that counts deletions makes its controller directly for that
    // reason.
    PlaybackController* NewController()
    {
        mControllers.push_back(Ptr<PlaybackController>(new PlaybackController()));
        return mControllers.back().Get();
    }

    // Plays at priority 100 on a new controller. Without createMissing, a chore agent that finds
    // no scene agent gets no instance. With it, the agent gets an instance whose scene agent is
    // null, which lets many tests run on a "ghost" that no scene holds.
    ChoreInst* Play(Chore& chore, const Map<String, String>* pRemap = nullptr, bool createMissing = false)
    {
        return ChoreInstance::Create(chore, 100, pRemap, NewController(), createMissing, true);
    }

    // A resource played by the agent, with control curves from key tables (time, value).
    static ChoreResource* AddResource(Chore& chore, int32_t agent, const char* name, float length,
                                      std::initializer_list<std::pair<float, float>> time,
                                      std::initializer_list<std::pair<float, float>> contribution = {},
                                      std::initializer_list<std::pair<float, float>> additive = {})
    {
        // The resource is made without an object type, so it has a name, a length and control
        // curves but nothing of its own to play. Tests then hand values to the agent instance
        // themselves.
        const int32_t index = chore.FindOrCreateResource(Symbol(name), nullptr, 0);
        ChoreResource* pResource = chore.GetResource(index);
        pResource->mResLength = length;
        // Whatever curves a new resource starts with are dropped, leaving just the ones listed by
        // the caller.
        pResource->mControlAnimation.ClearValues();
        const struct
        {
            const char* mpName;
            std::initializer_list<std::pair<float, float>> mKeys;
        } curves[] = {{"time", time}, {"contribution", contribution}, {"additive", additive}};
        for (const auto& curve : curves)
        {
            // An empty table means no curve at all, not a curve without keys. That difference
            // shows in the controller: a resource without a "time" curve is synchronised to its
            // parent.
            if (curve.mKeys.size() == 0)
                continue;
            auto* pValue = static_cast<KeyframedValue<float>*>(pResource->AddControlValue(Symbol(curve.mpName), 0));
            for (const auto& [t, v] : curve.mKeys)
                pValue->AddKey(t, v, eTangentKnot);
        }
        // The chore owns the resource, while the agent refers to it by index. This is what makes
        // the agent the one that plays it.
        chore.GetAgent(agent)->AddResource(index);
        return pResource;
    }

    // A chore of one agent with the named resources of length 1, then held by the handle table
    // under the address, as a loaded resource would be.
    static Chore* NewHeldChore(const char* name, const char* agent, std::initializer_list<const char*> resources,
                               const std::string& address)
    {
        // The chore's own name and its address are separate. Outer chores find it by the address,
        // and the resource's controller is named after the address, so tests that make several
        // such chores give them different addresses while the chore name may repeat.
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = name;
        pChore->AddAgent(agent);
        for (const char* resource : resources)
            AddResource(*pChore, 0, resource, 1.0f, {});
        // Registered once it is filled. From here on, FindOrCreateResource with the same address
        // and the chore type yields a resource whose mhObject already holds this object.
        HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pChore, true,
                                                       ResourceAddress(Symbol(address.c_str()), eResourceScheme_Locator));
        return pChore;
    }

    // Looks at direct children and not deeper. Null means that no controller was made for the
    // name, which the tests read as "this resource is not played".
    static PlaybackController* ChildNamed(PlaybackController* pParent, const char* name)
    {
        for (PlaybackController* p = pParent->GetFirstChild(); p; p = p->GetNextSibling())
            if (p->mName == Symbol(name))
                return p;
        return nullptr;
    }

    // What a value of the resource is added to the instance with: the agent's instance, the
    // resource and the resource's controller of the given name under the played chore.
    static AddToChoreInstInfo InfoFor(ChoreInst* pInst, ChoreAgentInst* pAgentInst, ChoreResource* pResource,
                                      const char* controller)
    {
        // Fields not set here keep their defaults: no nested agent, no blocking offset and no
        // blocking names. The controller is null when the resource was not played, so tests that
        // depend on it check it.
        AddToChoreInstInfo info;
        info.mpAgentInst = pAgentInst;
        info.mpResource = pResource;
        info.mpController = ChildNamed(pInst->GetPlaybackController(), controller);
        return info;
    }

    // A chore of the agent "ghost" with one resource "r" of length 1, played with the missing
    // agent made: the chore, the resource, the instance and the ghost's instance in it.
    struct GhostPlay
    {
        // The member order is what the structured bindings in the tests unpack. The chore is a
        // reference because mChores owns it.
        Chore& chore;
        ChoreResource* pResource;
        ChoreInst* pInst;
        ChoreAgentInst* pGhost;
    };
    // The scene has no agent called "ghost", so the instance exists without a scene agent. Values
    // added to it can still be looked up in the instance's own animation.
    GhostPlay PlayGhost()
    {
        Chore& chore = NewChore();
        chore.AddAgent("ghost");
        ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
        ChoreInst* pInst = Play(chore, nullptr, true);
        return GhostPlay{chore, pResource, pInst, pInst->mpFirstAgentInst};
    }

    // An agent-naming location value added to the animation, stepping from one attachment agent
    // at time 0 to another at time 1.
    static KeyframedValue<LocationInfo>* AddLocationValue(Animation* pAnimation, const char* first, const char* second)
    {
        auto* pLocation = new KeyframedValue<LocationInfo>();
        pLocation->mName = Symbol("Scene: Location Info");
        pLocation->SetKind(eAnimKind_Property);
        // Marks the value as one that names agents. Name remapping and the resource's flag 0x1 are
        // tested on values marked this way.
        pLocation->mFlags |= eAnimValue_NamesAgents;
        // Stepped keys hold their value until the next key, as an agent name cannot be blended
        // between two.
        pLocation->AddKey(0.0f, LocationInfo(first, Symbol(), Transform()), eTangentStepped);
        pLocation->AddKey(1.0f, LocationInfo(second, Symbol(), Transform()), eTangentStepped);
        // The animation takes the value over. The returned pointer is for comparing against what a
        // mixer later holds, and for reading the original keys.
        pAnimation->AddValue(pLocation);
        return pLocation;
    }

    // The animation held by the handle table under the address, as a loaded resource would be.
    static Handle<Animation> HoldAnimation(Animation* pAnimation, const char* address)
    {
        return HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Animation>(), pAnimation, true,
                                                              ResourceAddress(Symbol(address), eResourceScheme_Locator));
    }

    // The first value a mixer holds, inactive ones first.
    static AnimationMixerValueInfo* FirstEntry(AnimationMixerBase* pMixer)
    {
        // Which of the two lists holds an entry depends on the state of the value, so both are
        // looked at. The tests that use this add one value to the mixer, which makes the head the
        // value in question. Null means the mixer is empty.
        return pMixer->mInactiveValues.mpHead ? pMixer->mInactiveValues.mpHead : pMixer->mActiveValues.mpHead;
    }

    // Values handed to mixers outlive the controllers that the tear-down deletes.
    template <class V>
    V* Keep(V* pValue)
    {
        // TearDown runs before the fixture's members are destroyed, so the controllers and the
        // mixers hanging on them are gone by the time these values are freed.
        mValues.emplace_back(pValue);
        return pValue;
    }

    // Declared first, so it is destroyed last of these members.
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> mValues;
    std::unique_ptr<PropertySet> mpClassProps;
    Scene* mpScene = nullptr;
    Ptr<Agent> mSceneAgent;
    std::vector<Ptr<Agent>> mAgents;
    std::vector<Ptr<PlaybackController>> mControllers;
    std::vector<std::unique_ptr<Chore>> mChores;
};

TEST_F(ChoreInstTest, AgentNamesAreRemappedSkippedAndLookedUp)
{
    MakeAgent("B");
    MakeAgent("guard");
    Chore& chore = NewChore();
    chore.mName = "names.chore";
    // One name for each outcome: "A" is remapped to an agent that exists, "__skip" is left out,
    // "guard" is found under its own name, and "nobody" is found nowhere.
    for (const char* name : {"A", "__skip", "guard", "nobody"})
        chore.AddAgent(name);
    // Symbols ignore case, so this spelling goes in beside "__skip" directly.
    auto* pUpper = new ChoreAgent();
    pUpper->SetChore(&chore);
    pUpper->mAgentName = "__SKIP";
    chore.mAgents.Add(Ptr<ChoreAgent>(pUpper));
    Map<String, String> remap;
    remap["A"] = "B";
    ChoreInst* pInst = Play(chore, &remap);
    ASSERT_NE(pInst, nullptr);
    // "A", bound to B, and "guard". Neither "nobody" nor "__SKIP" has a scene agent, and missing
    // agents were not asked for.
    EXPECT_EQ(pInst->mAgentInstCount, 2);
    // Instances are found by the chore's name for the agent, not by the scene agent's name, so
    // this asks for "A" and gets the instance bound to "B".
    ChoreAgentInst* pA = pInst->FindAgentInstByName(Symbol("A"));
    ASSERT_NE(pA, nullptr);
    EXPECT_EQ(pA->GetAgent()->GetName(), "B");
    EXPECT_EQ(pInst->ResolveAgentName("A", false), "B");
    EXPECT_NE(pInst->FindAgentInstByName(Symbol("guard")), nullptr);

    // Asked to make missing agents, "__SKIP" is a name like any other; "__skip" never binds.
    ChoreInst* pAll = Play(chore, &remap, true);
    // "A", "guard", "nobody" and "__SKIP"; the lower-case "__skip" is the one of the five left
    // out.
    EXPECT_EQ(pAll->mAgentInstCount, 4);
    bool upperBound = false;
    // The list is walked and the chore agent compared by pointer, because a lookup by symbol
    // ignores case and could not tell "__SKIP" from "__skip".
    for (ChoreAgentInst* p = pAll->mpFirstAgentInst; p; p = p->mpNext)
        upperBound = upperBound || p->GetChoreAgent() == pUpper;
    EXPECT_TRUE(upperBound);
    // An agent made because it was missing has an instance, but no scene agent behind it.
    EXPECT_EQ(pAll->FindAgentInstByName(Symbol("nobody"))->GetAgent().Get(), nullptr);
}

// The procedural resources read a chore start through the chore area's services: the agent
// instance's agent, the resource's controller, properties, priority and no-pose flag, and agent
// names as the instance remaps them.
TEST_F(ChoreInstTest, ProceduralResourcesReadTheChoreStartRecord)
{
    MakeAgent("B");
    Chore& chore = NewChore();
    chore.mName = "procedural.chore";
    chore.AddAgent("A");
    ChoreResource* pResource = AddResource(chore, 0, "look", 2.0f, {{0.0f, 0.0f}, {2.0f, 1.0f}});
    pResource->SetPriority(7);
    pResource->mbNoPose = true;
    Map<String, String> remap;
    remap["A"] = "B";
    ChoreInst* pInst = Play(chore, &remap);
    ASSERT_NE(pInst, nullptr);
    AddToChoreInstInfo record;
    record.mpAgentInst = pInst->FindAgentInstByName(Symbol("A"));
    ASSERT_NE(record.mpAgentInst, nullptr);
    record.mpResource = pResource;
    // A new controller and not the one the resource got when the chore was played. The comparison
    // below thus proves that the service reports the controller of the record it is given.
    record.mpController = NewController();

    const ProceduralChoreServices& services = GetProceduralChoreServices();
    ASSERT_NE(services.mpReadStartInfo, nullptr);
    ProceduralStartInfo info;
    ASSERT_TRUE(services.mpReadStartInfo(&record, info));
    ASSERT_NE(info.mpAgent, nullptr);
    EXPECT_EQ(info.mpAgent->GetName(), "B");
    EXPECT_EQ(info.mpController, record.mpController);
    EXPECT_EQ(info.mpResourceProps, &pResource->mResourceProperties);
    EXPECT_EQ(info.mPriority, 7);
    EXPECT_TRUE(info.mbNoPose);
    ASSERT_NE(services.mpRemapAgentName, nullptr);
    EXPECT_EQ(services.mpRemapAgentName(&record, Symbol("A")), Symbol("B"));
    // A name the instance does not remap comes back unchanged.
    EXPECT_EQ(services.mpRemapAgentName(&record, Symbol("cam")), Symbol("cam"));
    AddToChoreInstInfo empty;
    EXPECT_FALSE(services.mpReadStartInfo(&empty, info)) << "no agent instance, no start";
}

TEST_F(ChoreInstTest, SceneAndAudioInterfaceNamesBindThroughTheBottomScene)
{
    // A precondition for the rest: both special names are resolved through the bottom scene, so
    // that has to be the fixture's scene.
    ASSERT_EQ(Scene::GetBottomScene().Get(), mpScene);
    Agent* pSfx = MakeAgent("audio_sfx_interface_room");
    Chore& chore = NewChore();
    // No agent has either of these names. The first binds by its ".scene" ending to the scene's
    // own agent. The second binds by its prefix to the interface agent of "room", although the
    // chore's name ends in "anything".
    chore.AddAgent("whatever.scene");
    chore.AddAgent("audio_sfx_interface_anything");
    ChoreInst* pInst = Play(chore);
    ASSERT_TRUE(mpScene->GetSceneAgent());
    ChoreAgentInst* pScene = pInst->FindAgentInstByName(Symbol("whatever.scene"));
    ASSERT_NE(pScene, nullptr);
    EXPECT_EQ(pScene->GetAgent().Get(), mpScene->GetSceneAgent().Get());
    ChoreAgentInst* pAudio = pInst->FindAgentInstByName(Symbol("audio_sfx_interface_anything"));
    ASSERT_NE(pAudio, nullptr);
    EXPECT_EQ(pAudio->GetAgent().Get(), pSfx);
}

TEST_F(ChoreInstTest, AFalseEnabledRuleBindsNothingAndBuildingTwiceRefills)
{
    MakeAgent("hero");
    MakeAgent("guard");
    Chore& chore = NewChore();
    chore.AddAgent("hero");
    ChoreAgent* pGuard = chore.GetAgent(chore.AddAgent("guard"));
    PropertySet runtime;
    // The rule is made false in two steps: its run-time properties mark it inactive, and the
    // condition added below makes it non-empty. The condition is needed because an empty rule does
    // not stop anything from playing.
    runtime.SetKeyValue(Rule::InactiveKey(), true);
    pGuard->mAgentEnabledRule.mhRuntimeProps = runtime.GetHandle();
    pGuard->mAgentEnabledRule.mConditions.mItems["test"].SetKeyValue(Symbol("x"), int32_t(1));
    // One resource with a "time" curve gives hero one sync value, which is the count checked after
    // the first build.
    AddResource(chore, 0, "wave", 2.0f, {{0.0f, 0.0f}, {2.0f, 1.0f}});
    ChoreInst* pInst = Play(chore);
    EXPECT_EQ(pInst->mAgentInstCount, 1);
    EXPECT_EQ(pInst->FindAgentInstByName(Symbol("guard")), nullptr);
    ChoreAgentInst* pHero = pInst->FindAgentInstByName(Symbol("hero"));
    ASSERT_NE(pHero, nullptr);
    EXPECT_EQ(pHero->mTimeSyncValues.size(), 1u);
    // Building again finds the existing instance and adds to it. The agent count stays at 1 and
    // pHero stays valid, but the sync values of its resource are entered a second time, so there
    // are 2. A caller that builds twice must expect this doubling.
    pInst->BuildAgentInsts(nullptr, false);
    EXPECT_EQ(pInst->mAgentInstCount, 1);
    EXPECT_EQ(pHero->mTimeSyncValues.size(), 2u);
}

TEST_F(ChoreInstTest, ResourceControllersFollowTheirCurvesOrTheirParent)
{
    MakeAgent("hero");
    Chore& chore = NewChore();
    chore.mLength = 4.0f;
    chore.AddAgent("hero");
    // The "time" curve is a fraction of the resource's length, not seconds. At chore time 2 it
    // reads 0.5, and 0.5 of length 4 puts the controller at 2.
    AddResource(chore, 0, "timed", 4.0f, {{0.0f, 0.0f}, {4.0f, 1.0f}}, {{0.0f, 0.5f}}, {{0.0f, 0.25f}});
    AddResource(chore, 0, "free", 3.0f, {});
    ChoreResource* pOff = AddResource(chore, 0, "off", 1.0f, {});
    pOff->mbEnabled = false;
    ChoreInst* pInst = Play(chore);
    PlaybackController* pChore = pInst->GetPlaybackController();
    EXPECT_EQ(pChore->mName, Symbol(chore.mName));
    EXPECT_FLOAT_EQ(pChore->mLength, 4.0f);
    EXPECT_EQ(pChore->mPriority, 100);
    PlaybackController* pTimed = ChildNamed(pChore, "timed");
    PlaybackController* pFree = ChildNamed(pChore, "free");
    ASSERT_NE(pTimed, nullptr);
    ASSERT_NE(pFree, nullptr);
    // A disabled resource gets no controller at all, rather than one that is silent.
    EXPECT_EQ(ChildNamed(pChore, "off"), nullptr);
    // Without a "time" curve the controller runs along with its parent. With one, its time is set
    // by the agent instance instead, and the owner-timed flag says so.
    EXPECT_TRUE(pFree->mFlags & PlaybackController::eFlagSyncToParent);
    EXPECT_FALSE(pTimed->mFlags & PlaybackController::eFlagSyncToParent);
    EXPECT_TRUE(pTimed->mFlags & PlaybackController::eFlagOwnerTimed);

    ChoreAgentInst* pHero = pInst->mpFirstAgentInst;
    // Evaluates the control curves at chore time 2 and writes the results into the child
    // controllers. Nothing has been advanced by a frame, so the values below come from this call
    // alone.
    pHero->UpdateSyncValues(2.0f);
    EXPECT_FLOAT_EQ(pTimed->mTime, 0.5f * 4.0f);
    EXPECT_FLOAT_EQ(pTimed->mContribution, 0.5f);
    // The mix is the complement of the curve: 1 - 0.25 = 0.75. A curve value of 0 therefore means
    // a mix of 1.
    EXPECT_FLOAT_EQ(pTimed->mAdditiveMix, 0.75f);
}

// Only float curves are evaluated: a "time", "contribution" or "additive" curve of another value
// type reads as 0, which holds its child at the start, silent, fully additive.
TEST_F(ChoreInstTest, ControlCurvesOfAnotherValueTypeReadAsZero)
{
    MakeAgent("hero");
    Chore& chore = NewChore();
    chore.AddAgent("hero");
    const struct
    {
        const char* mpResource;
        bool mbFloat;
        // For "floats" the time is 0.5 of length 4, so 2, and the mix is 1 - 0.25 = 0.75. For
        // "vectors" the three curves read 0, which gives time 0, contribution 0 and mix 1 - 0 = 1.
        float mTime, mContribution, mAdditiveMix; // the child's at chore time 2 of 4
    } rows[] = {
        {"floats", true, 0.5f * 4.0f, 0.5f, 0.75f},
        {"vectors", false, 0.0f, 0.0f, 1.0f},
    };
    for (const auto& row : rows)
    {
        ChoreResource* pResource = AddResource(chore, 0, row.mpResource, 4.0f, {});
        const struct
        {
            const char* mpName;
            float mValue;
        } curves[] = {{"time", 0.5f}, {"contribution", 0.5f}, {"additive", 0.25f}};
        for (const auto& curve : curves)
        {
            if (row.mbFloat)
            {
                auto* pValue = static_cast<KeyframedValue<float>*>(pResource->AddControlValue(Symbol(curve.mpName), 0));
                pValue->AddKey(0.0f, curve.mValue, eTangentKnot);
                continue;
            }
            // AddControlValue gives a float curve, so a curve of another type has to be built by
            // hand and added to the control animation under the same name.
            auto* pValue = new KeyframedValue<Vector3>();
            pValue->mName = Symbol(curve.mpName);
            pValue->AddKey(0.0f, Vector3(curve.mValue, curve.mValue, curve.mValue), eTangentKnot);
            ASSERT_TRUE(pResource->mControlAnimation.AddValue(pValue)) << row.mpResource;
        }
    }
    ChoreInst* pInst = Play(chore);
    ChoreAgentInst* pHero = pInst->mpFirstAgentInst;
    ASSERT_NE(pHero, nullptr);
    pHero->UpdateSyncValues(2.0f);
    // Both resources belong to one agent and were updated by the one call above, so the rows also
    // show that a curve of the wrong type does not disturb its neighbour.
    for (const auto& row : rows)
    {
        PlaybackController* pChild = ChildNamed(pInst->GetPlaybackController(), row.mpResource);
        ASSERT_NE(pChild, nullptr) << row.mpResource;
        EXPECT_FLOAT_EQ(pChild->mTime, row.mTime) << row.mpResource;
        EXPECT_FLOAT_EQ(pChild->mContribution, row.mContribution) << row.mpResource;
        EXPECT_FLOAT_EQ(pChild->mAdditiveMix, row.mAdditiveMix) << row.mpResource;
    }
}

// A resource gets its controller unless its enabled rule (its own or a parent set's) is not empty
// and does not hold; the controller takes the resource's no-pose switch and its music, mirror
// and relative-motion flags.
TEST_F(ChoreInstTest, ResourceControllersTakeTheResourcesRuleAndFlags)
{
    MakeAgent("hero");
    using PC = PlaybackController;
    enum RuleAt
    {
        eNoRule,
        eEmptyRule,
        eFalseRule,
        eFalseRuleInParent
    };
    const struct
    {
        const char* mpRow;
        RuleAt mRule;
        uint32_t mResourceFlags;
        bool mbNoPose;
        bool mbPlayed;
        uint32_t mControllerFlags; // of the four below, those set
    } rows[] = {
        {"plain", eNoRule, 0, false, true, 0},
        {"empty rule", eEmptyRule, 0, false, true, 0},
        {"false rule", eFalseRule, 0, false, false, 0},
        {"false rule in a parent", eFalseRuleInParent, 0, false, false, 0},
        {"music", eNoRule, ChoreResource::eFlag_Music, false, true, PC::eFlagMusic},
        {"mirrored", eNoRule, ChoreResource::eFlag_Mirrored, false, true, PC::eFlagMirrored},
        {"relative", eNoRule, ChoreResource::eFlag_RelativeNode, false, true, PC::eFlagRelativeMotion},
        {"no pose", eNoRule, 0, true, true, PC::eFlagSkipConstantValues},
    };
    // Just these flags are compared. The resources here have no "time" curve, so their controllers
    // also carry flags such as the one for following the parent, which would upset an exact
    // comparison.
    const uint32_t watched = PC::eFlagMusic | PC::eFlagMirrored | PC::eFlagRelativeMotion | PC::eFlagSkipConstantValues;
    PropertySet runtime;
    runtime.SetKeyValue(Rule::InactiveKey(), true);
    // One rule serves both false rows: it has a condition, and its run-time set marks it inactive.
    // The "empty rule" row stores a default Rule instead, so there the key is present but there is
    // nothing to fail.
    Rule falseRule;
    falseRule.mhRuntimeProps = runtime.GetHandle();
    falseRule.mConditions.mItems["test"].SetKeyValue(Symbol("x"), int32_t(1));
    PropertySet parent;
    parent.SetKeyValue(ChoreKeys::kEnabledRule, falseRule);
    // All rows go into one chore on one agent, each resource named after its row. A single play
    // then decides them all, and the rows are told apart by controller name.
    Chore& chore = NewChore();
    chore.AddAgent("hero");
    for (const auto& row : rows)
    {
        ChoreResource* pResource = AddResource(chore, 0, row.mpRow, 1.0f, {});
        pResource->mFlags.mFlags = row.mResourceFlags;
        pResource->mbNoPose = row.mbNoPose;
        if (row.mRule == eEmptyRule)
            pResource->mResourceProperties.SetKeyValue(ChoreKeys::kEnabledRule, Rule());
        else if (row.mRule == eFalseRule)
            pResource->mResourceProperties.SetKeyValue(ChoreKeys::kEnabledRule, falseRule);
        else if (row.mRule == eFalseRuleInParent)
            pResource->mResourceProperties.AddParent(parent.GetHandle());
    }
    ChoreInst* pInst = Play(chore);
    for (const auto& row : rows)
    {
        PlaybackController* pChild = ChildNamed(pInst->GetPlaybackController(), row.mpRow);
        EXPECT_EQ(pChild != nullptr, row.mbPlayed) << row.mpRow;
        if (pChild)
        {
            EXPECT_EQ(pChild->mFlags & watched, row.mControllerFlags) << row.mpRow;
        }
    }
    // The chore belongs to the fixture and outlives this function, while the parent set is a
    // local. The play is ended and the parents are unlinked before that set is destroyed.
    pInst->GetPlaybackController()->Kill();
    for (int32_t i = 0; i < chore.GetNumResources(); ++i)
        chore.GetResource(i)->mResourceProperties.ClearParents(0);
}

TEST_F(ChoreInstTest, EndPauseFollowsTheChoreAndAnEmptyRemapTakesTheDefault)
{
    MakeAgent("hero");
    Chore& chore = NewChore();
    chore.AddAgent("default");
    Map<String, String> fallback;
    fallback["default"] = "hero";
    // The fallback is a local passed by address, so it must be taken away again before the test
    // returns.
    ChoreInstance::SetDefaultAgentNameRemap(&fallback);
    Map<String, String> empty;
    PlaybackController* pController = NewController();
    chore.mFlags.mFlags |= Chore::eFlag_EndPause;
    // The remap passed here is a real map without entries. It is treated as no remap: "default"
    // still finds "hero" through the fallback.
    ChoreInst* pInst = ChoreInstance::Create(chore, 1, &empty, pController, false, true);
    EXPECT_TRUE(pController->mFlags & PlaybackController::eFlagEndPause);
    ASSERT_NE(pInst->FindAgentInstByName(Symbol("default")), nullptr);
    EXPECT_EQ(pInst->FindAgentInstByName(Symbol("default"))->GetAgent()->GetName(), "hero");

    chore.mFlags.mFlags &= ~uint32_t(Chore::eFlag_EndPause);
    // The same controller is used again, still carrying the end-pause flag from the first play.
    // The flag must be cleared as well as set, or a controller would keep the behaviour of an
    // earlier chore.
    ChoreInstance::Create(chore, 1, nullptr, pController, false, true);
    EXPECT_FALSE(pController->mFlags & PlaybackController::eFlagEndPause);

    ChoreInstance::SetDefaultAgentNameRemap(nullptr);
    // With the fallback gone, "default" is looked up as it stands. No scene agent has that name,
    // so nothing is bound.
    ChoreInst* pNone = Play(chore);
    EXPECT_EQ(pNone->mAgentInstCount, 0);
}

TEST_F(ChoreInstTest, NestedChoresMatchTheOuterAgentOrAnyDefaultSpelling)
{
    MakeAgent("hero");
    int32_t n = 0;
    // The outer agent is "hero" throughout. A nested agent takes part if it has the same name, or
    // if it is spelled in one of the three "default" forms that stand for whichever agent plays
    // the chore.
    for (const char* spelling : {"hero", "default", "Default", "DEFAULT"})
    {
        // Names differ by more than case (names ignore it): a second object under a taken name
        // would replace the first in its record, which then is never freed.
        const std::string address = "nested_" + std::to_string(++n) + ".chore";
        NewHeldChore("nested.chore", spelling, {"inner"}, address);

        Chore& outer = NewChore();
        outer.AddAgent("hero");
        const int32_t index = outer.FindOrCreateResource(Symbol(address.c_str()), GetMetaClassDescription<Chore>(), 0);
        // Checks that the address led to the held chore. If it did not, there would be nothing to
        // nest and the later failures would point at the wrong place.
        ASSERT_NE(outer.GetResource(index)->mhObject.GetObject(), nullptr) << spelling;
        outer.GetAgent(0)->AddResource(index);
        ChoreInst* pInst = Play(outer);
        PlaybackController* pResource = ChildNamed(pInst->GetPlaybackController(), address.c_str());
        ASSERT_NE(pResource, nullptr) << spelling;
        // The nested instance hangs on the controller of the outer resource. There is no extra
        // controller between them: the nested chore's own resources become children of that same
        // controller, which is why "inner" is looked up directly below it.
        auto* pNestedInst = static_cast<ChoreInst*>(pResource->GetChoreInst());
        ASSERT_NE(pNestedInst, nullptr) << spelling;
        EXPECT_EQ(pNestedInst->mpParent, pInst);
        EXPECT_EQ(pNestedInst->mAgentInstCount, 1) << spelling;
        EXPECT_NE(ChildNamed(pResource, "inner"), nullptr) << spelling;
    }
}

// The outer resource's "Chore- Agent Name Remap" picks the nested chore's agent for the outer
// agent, and the nested instance then names that agent after the outer instance's scene agent.
TEST_F(ChoreInstTest, ANestedChoreTakesItsAgentThroughTheResourcesRemap)
{
    MakeAgent("hero");
    // Two maps work one after the other. The cast binds the outer "lead" to the scene agent
    // "hero"; the resource's own map says that "lead" is "actor" inside the nested chore. Without
    // the second map the nested chore has no agent that fits "lead".
    const struct
    {
        const char* mpRow;
        bool mbRemap;
        bool mbPlayed;
    } rows[] = {
        {"remapped", true, true},
        {"not remapped", false, false},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        const std::string address = "cast_" + std::to_string(++n) + ".chore";
        NewHeldChore("cast.chore", "actor", {"inner"}, address);
        Chore& outer = NewChore();
        outer.AddAgent("lead");
        const int32_t index = outer.FindOrCreateResource(Symbol(address.c_str()), GetMetaClassDescription<Chore>(), 0);
        outer.GetAgent(0)->AddResource(index);
        if (row.mbRemap)
        {
            Map<String, String> names;
            names["lead"] = "actor";
            outer.GetResource(index)->mResourceProperties.SetKeyValue(ChoreKeys::kAgentNameRemap, names);
        }
        Map<String, String> cast;
        cast["lead"] = "hero";
        ChoreInst* pInst = Play(outer, &cast);
        PlaybackController* pPlayed = ChildNamed(pInst->GetPlaybackController(), address.c_str());
        ASSERT_NE(pPlayed, nullptr) << row.mpRow;
        auto* pNestedInst = static_cast<ChoreInst*>(pPlayed->GetChoreInst());
        ASSERT_NE(pNestedInst, nullptr) << row.mpRow;
        // The nested instance is made in both rows. Without the remap it stays empty, so a test
        // for null would not tell the rows apart, but the agent count does.
        EXPECT_EQ(pNestedInst->mAgentInstCount, row.mbPlayed ? 1 : 0) << row.mpRow;
        EXPECT_EQ(ChildNamed(pPlayed, "inner") != nullptr, row.mbPlayed) << row.mpRow;
        if (row.mbPlayed)
        {
            // The nested instance resolves its own "actor" straight to the scene agent, although
            // no map given by the test holds that pair: lead to actor and lead to hero combine
            // into actor to hero.
            EXPECT_EQ(pNestedInst->ResolveAgentName("actor", false), "hero") << row.mpRow;
        }
        pInst->GetPlaybackController()->Kill();
    }
}

// A nested chore played through a resource with a clip-resource filter plays only the agents the
// filter lets take part, and of those only the resources their own filter lets through.
TEST_F(ChoreInstTest, ClipFiltersLimitANestedChoresAgentsAndResources)
{
    MakeAgent("hero");
    // The order is used below: values from eOnlyInner on store a filter in the resource, and those
    // before it do not.
    enum Filter
    {
        eNone,        // no filter flag
        eFlagOnly,    // the flag without a filter
        eOnlyInner,   // "hero" listed, its resources limited to "inner"
        eAllButInner, // "hero" listed, "inner" left out
        eOthersOnly,  // only another agent listed
    };
    const struct
    {
        const char* mpRow;
        Filter mFilter;
        bool mbInner, mbOther; // whether each nested resource gets its controller
    } rows[] = {
        {"no filter", eNone, true, true},
        {"flag without a filter", eFlagOnly, true, true},
        {"only inner", eOnlyInner, true, false},
        {"all but inner", eAllButInner, false, true},
        {"another agent only", eOthersOnly, false, false},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        const std::string address = "clipped_" + std::to_string(++n) + ".chore";
        NewHeldChore("clipped.chore", "hero", {"inner", "other"}, address);
        Chore& outer = NewChore();
        outer.AddAgent("hero");
        const int32_t index = outer.FindOrCreateResource(Symbol(address.c_str()), GetMetaClassDescription<Chore>(), 0);
        ChoreResource* pResource = outer.GetResource(index);
        ASSERT_NE(pResource->mhObject.GetObject(), nullptr) << row.mpRow;
        outer.GetAgent(0)->AddResource(index);
        // Flag and filter are set separately, so the row with the flag alone can show that a
        // missing filter lets everything through.
        if (row.mFilter != eNone)
            pResource->mFlags.mFlags |= ChoreResource::eFlag_ClipFilter;
        if (row.mFilter >= eOnlyInner)
        {
            PerAgentClipResourceFilter filter;
            // Two levels, each with its own mode. Here the agent level is not exclusive, so the
            // listed agents are the ones that take part. With just "villain" listed, "hero" is out
            // and neither nested resource plays.
            filter.mbExclusiveMode = false;
            ClipResourceFilter& own = filter.mIncludedAgents[row.mFilter == eOthersOnly ? "villain" : "hero"];
            own.mResources.insert(Symbol("inner"));
            // In exclusive mode the listed resources are the ones left out. The list holds "inner"
            // in both cases: it plays "inner" when the mode is off, and "other" when it is on.
            own.mbExclusiveMode = row.mFilter == eAllButInner;
            pResource->mResourceProperties.SetKeyValue(ChoreKeys::kClipResourceFilter, filter);
        }
        ChoreInst* pInst = Play(outer);
        PlaybackController* pPlayed = ChildNamed(pInst->GetPlaybackController(), address.c_str());
        ASSERT_NE(pPlayed, nullptr) << row.mpRow;
        EXPECT_EQ(ChildNamed(pPlayed, "inner") != nullptr, row.mbInner) << row.mpRow;
        EXPECT_EQ(ChildNamed(pPlayed, "other") != nullptr, row.mbOther) << row.mpRow;
        // Ends this row's play so that the next row does not run beside it on the same agent.
        pInst->GetPlaybackController()->Kill();
    }
}

// A chore that reaches itself through its chore resources (itself, or through another chore) is
// played once down each path: the nested play that would start it again is refused instead of
// nesting without end.
TEST_F(ChoreInstTest, AChoreNestedInItselfIsNotPlayedAgain)
{
    MakeAgent("hero");
    const struct
    {
        const char* name;
        std::vector<const char*> cycle; // each chore plays the next; the last plays the first
        int depth;                      // nested instances made below the played chore
    } rows[] = {
        {"itself", {"selfnest.chore"}, 0},
        {"a pair", {"ping.chore", "pong.chore"}, 1},
    };
    for (const auto& row : rows)
    {
        // All chores of a cycle are made before any is linked. "ping.chore" refers to "pong.chore"
        // and the other way round, so linking while creating would look for an address that does
        // not exist yet.
        std::vector<Chore*> chores;
        for (const char* name : row.cycle)
            chores.push_back(NewHeldChore(name, "hero", {}, name));
        for (size_t i = 0; i < chores.size(); ++i)
        {
            // The index wraps, so the last chore plays the first. In a cycle of one, (0 + 1) % 1 =
            // 0 and the chore plays itself.
            const char* next = row.cycle[(i + 1) % chores.size()];
            const int32_t index = chores[i]->FindOrCreateResource(Symbol(next), GetMetaClassDescription<Chore>(), 0);
            ASSERT_NE(chores[i]->GetResource(index)->mhObject.GetObject(), nullptr) << row.name;
            chores[i]->GetAgent(0)->AddResource(index);
        }
        ChoreInst* pInst = Play(*chores[0]);
        ASSERT_NE(pInst, nullptr) << row.name;
        int depth = 0;
        PlaybackController* pController = pInst->GetPlaybackController();
        // Follows the plays downwards, one resource controller per level. For the pair, level 0
        // finds "pong.chore" with a bound agent, which makes depth 1. Level 1 finds the controller
        // of "ping.chore", but no agent plays under it, so the walk stops there.
        for (size_t level = 0;; ++level)
        {
            PlaybackController* pResource = ChildNamed(pController, row.cycle[(level + 1) % chores.size()]);
            ASSERT_NE(pResource, nullptr) << row.name;
            auto* pNested = static_cast<ChoreInst*>(pResource->GetChoreInst());
            // A refused play still has its resource controller. The refusal shows in what hangs on
            // that controller: no instance, or one without agents. Both forms are accepted.
            if (!pNested || pNested->mAgentInstCount == 0)
                break;
            ++depth;
            pController = pResource;
            // If the cycle were not cut, this limit ends the walk with a failure.
            ASSERT_LT(depth, 10) << row.name;
        }
        EXPECT_EQ(depth, row.depth) << row.name;
    }
}

// A resource's include groups against one bone's membership: whether its values reach the bone,
// and the mask they get there (1 is none).
TEST_F(ChoreInstTest, ResourceGroupWeightsDecideMasks)
{
    const struct
    {
        std::vector<std::pair<const char*, float>> mInclude, mBone;
        bool mReaches;
        float mMask;
    } cases[] = {
        {{{"G", 1.0f}}, {{"G", 0.5f}}, true, 0.5f},
        {{{"G", 1.0f}}, {{"G", 1.0f}}, true, 1.0f},
        {{{"G", 0.6f}, {"H", 0.6f}}, {{"G", 1.0f}, {"H", 1.0f}}, true, 1.0f},
        {{{"G", 0.6f}, {"H", 0.6f}}, {{"G", 1.0f}}, true, 0.6f},
        {{{"G", 1.0f}}, {{"H", 1.0f}}, false, 0.0f},
        {{{"G", 1.0f}}, {}, false, 0.0f},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        Map<String, float> include, bone;
        for (const auto& [group, weight] : cases[i].mInclude)
            include[group] = weight;
        for (const auto& [group, weight] : cases[i].mBone)
            bone[group] = weight;
        // Starts outside the valid range, so a result that reports reaching the bone without
        // writing a mask fails the comparison. For a bone that is not reached, the mask is not
        // looked at.
        float mask = -1.0f;
        EXPECT_EQ(ChoreInstance::GroupMask(include, bone, mask), cases[i].mReaches) << "case " << i;
        if (cases[i].mReaches)
        {
            EXPECT_FLOAT_EQ(mask, cases[i].mMask) << "case " << i;
        }
    }
}

TEST_F(ChoreInstTest, ValuesReachMixersUnderTheirRules)
{
    Chore& chore = NewChore();
    chore.AddAgent("ghost");
    ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
    ChoreInst* pInst = Play(chore, nullptr, true);
    ChoreAgentInst* pGhost = pInst->mpFirstAgentInst;
    ASSERT_NE(pGhost, nullptr);
    AddToChoreInstInfo info = InfoFor(pInst, pGhost, pResource, "r");

    // The name and the kind are what the rules below decide on. The values have no keys, because
    // none of them is evaluated here.
    auto makeFloat = [this](const char* name, int32_t kind) {
        auto* p = Keep(new KeyframedValue<float>());
        p->mName = Symbol(name);
        p->SetKind(kind);
        return p;
    };
    // These three names belong to the curves that drive the resource's controller, so they are
    // refused as values of the agent.
    for (const char* name : {"time", "contribution", "additive"})
        EXPECT_FALSE(pGhost->AddAnimatedValue(info, makeFloat(name, 5))) << name;
    EXPECT_FALSE(pGhost->AddAnimatedValue(info, makeFloat("blocking", 7)));
    EXPECT_TRUE(pGhost->AddAnimatedValue(info, makeFloat("Sample Wave", 5)));
    // What the instance stores under the value's name is a mixer, not the value itself. The three
    // refused control names and the refused kind 7 value left nothing behind, so the count is 1.
    ASSERT_EQ(pGhost->mAnimation.mValues.GetSize(), 1);
    EXPECT_EQ(pGhost->mAnimation.mValues[0]->mName, Symbol("Sample Wave"));
    EXPECT_NE(pGhost->mAnimation.mValues[0]->GetMixer(), nullptr);

    // "absoluteNode" of a relative resource mixes as "relativeNode"; agent flag 1 takes no movers.
    auto* node = Keep(new KeyframedValue<Transform>());
    node->mName = Symbol("absoluteNode");
    node->SetKind(4);
    // The flags are changed after the chore was played and still take effect, so they are read
    // when a value is added and not when the instance is built.
    pResource->mFlags.mFlags |= ChoreResource::eFlag_RelativeNode;
    EXPECT_TRUE(pGhost->AddAnimatedValue(info, node));
    EXPECT_TRUE(pGhost->mAnimation.FindValue(Symbol("relativeNode"), nullptr, 0, 0));
    pGhost->mpChoreAgent->mFlags.mFlags |= ChoreAgent::eFlag_NoMover;
    // The same value was accepted a few lines earlier. The flag on the chore agent is the sole
    // difference, and it alone turns the value away.
    EXPECT_FALSE(pGhost->AddAnimatedValue(info, node));

    // With include groups, a value that is no bone passes only by the agent's flag 2.
    pResource->mResourceGroupInclude["AG_Head"] = 1.0f;
    auto* other = makeFloat("Glow", 5);
    EXPECT_FALSE(pGhost->AddAnimatedValue(info, other));
    pGhost->mpChoreAgent->mFlags.mFlags |= ChoreAgent::eFlag_GroupFilterNonSkeleton;
    EXPECT_TRUE(pGhost->AddAnimatedValue(info, other));
    pInst->GetPlaybackController()->Kill();
}

// Resource groups reach vertex animations of the agent's mesh and the extra nodes of its
// skeleton instance; the blocking wrapper learns the targeted agent names and a path value
// follows the resource's controller.
TEST_F(ChoreInstTest, ValuesFindTheirGroupMembershipAndTheirControllers)
{
    Agent* pHero = MakeAgent("hero");
    // The skeleton and the mesh below are locals lent to handles. The handles must be emptied at
    // the end of the test, before the locals are destroyed.
    Skeleton skeleton;
    Skeleton::Entry* pArm = skeleton.mEntries.AddDefault();
    pArm->mJointName = Symbol("arm");
    pArm->mParentIndex = -1;
    pArm->mResourceGroupMembership["G"] = 1.0f;
    SkeletonInstance::PrepareSkeleton(skeleton);
    Handle<Skeleton> hSkeleton{Symbol("hero_binding.skl")};
    hSkeleton.GetHandleObjectInfo()->SetObject(&skeleton);
    SkeletonInstance* pSkeleton = SkeletonInstance::Create(&skeleton, pHero, pHero->mpNode.Get(), hSkeleton);
    ASSERT_NE(pSkeleton, nullptr);
    // An extra node that is made on demand and is no bone of the skeleton. Its half membership can
    // be found through the skeleton instance, not through the skeleton resource.
    pSkeleton->GetAdditionalNode(Symbol("prop"), true)->mResourceGroupMembership["G"] = 0.5f;

    D3DMesh face;
    for (auto [name, membership] : {std::pair{"smile", 0.25f}, std::pair{"frown", 0.0f}})
    {
        D3DMesh::VertexAnimation* pAnim = face.mVertexAnimations.AddDefault();
        pAnim->mName = Symbol(name);
        pAnim->mResourceGroupMembership[Symbol("G")] = membership;
    }
    Handle<D3DMesh> hFace{Symbol("hero_binding.d3dmesh")};
    hFace.GetHandleObjectInfo()->SetObject(&face);
    auto* pMesh = new RenderObject_Mesh(Ptr<Scene>());
    pMesh->SetMesh(hFace);
    pHero->mpNode->AddObjData(pMesh, Symbol());

    Chore& chore = NewChore();
    chore.AddAgent("hero");
    ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
    // With an include weight of 1 the mask equals the membership, so the numbers in the table
    // below can be read straight from the set-up: 0.25 for "smile" and 0.5 for "prop".
    pResource->mResourceGroupInclude["G"] = 1.0f;
    ChoreInst* pInst = Play(chore);
    ChoreAgentInst* pAgentInst = pInst->mpFirstAgentInst;
    ASSERT_NE(pAgentInst, nullptr);
    AddToChoreInstInfo info = InfoFor(pInst, pAgentInst, pResource, "r");
    ASSERT_NE(info.mpController, nullptr);

    const struct
    {
        const char* mpName;
        int32_t mKind;
        bool mAdded;
        float mMask; // a scalar mask made for the value; negative: none
    } rows[] = {
        {"smile", 64, true, 0.25f},  // a vertex animation in the group by a quarter
        {"frown", 96, false, -1.0f}, // a vertex animation outside the group
        {"blink", 70, false, -1.0f}, // no vertex animation of that name
        {"arm", 3, true, -1.0f},     // a bone fully in the group
        {"prop", 9, true, 0.5f},     // no bone: the skeleton instance's extra node
        {"ghost", 3, false, -1.0f},  // neither bone nor node
    };
    for (const auto& row : rows)
    {
        auto* pValue = Keep(new KeyframedValue<float>());
        pValue->mName = Symbol(row.mpName);
        pValue->SetKind(row.mKind);
        // A mask made for a value is appended to this list. Counting before and after shows
        // whether one was made, and the last element is then the one to check.
        const size_t masks = pAgentInst->mResourceGroupEntries.size();
        EXPECT_EQ(pAgentInst->AddAnimatedValue(info, pValue), row.mAdded) << row.mpName;
        if (row.mMask >= 0.0f)
        {
            ASSERT_EQ(pAgentInst->mResourceGroupEntries.size(), masks + 1) << row.mpName;
            EXPECT_FLOAT_EQ(pAgentInst->mResourceGroupEntries.back()[0], row.mMask) << row.mpName;
        }
        else
        {
            EXPECT_EQ(pAgentInst->mResourceGroupEntries.size(), masks) << row.mpName;
        }
    }

    // The blocking wrapper of "absoluteNode" evaluates the targeted agent names.
    pResource->mResourceGroupInclude.clear();
    auto* pOffset = Keep(new KeyframedValue<Transform>());
    pOffset->mName = Symbol("absoluteNode");
    pOffset->SetKind(7);
    auto* pNames = Keep(new KeyframedValue<uint64_t>());
    // Supplying the offset in the start record is what causes the placement to be wrapped. The
    // names value travels with it and should arrive in the wrapper as the same object, not a copy.
    info.mpAbsoluteNodeValue = pOffset;
    info.mpTargetedBlockingAgentNames = pNames;
    auto* pPlacement = Keep(new KeyframedValue<Transform>());
    pPlacement->mName = Symbol("absoluteNode");
    pPlacement->SetKind(4);
    EXPECT_TRUE(pAgentInst->AddAnimatedValue(info, pPlacement));
    auto* pMixer = static_cast<AnimationMixerBase*>(pAgentInst->mAnimation.FindValue(Symbol("absoluteNode"), nullptr, 4, 0).Get());
    ASSERT_NE(pMixer, nullptr);
    AnimationMixerValueInfo* pEntry = pMixer->mActiveValues.mpHead ? pMixer->mActiveValues.mpHead : pMixer->mInactiveValues.mpHead;
    ASSERT_NE(pEntry, nullptr);
    // The mixer holds the wrapper in place of the placement, hence the cast.
    auto* pBlocking = dynamic_cast<BlockingValue*>(pEntry->mpValue);
    ASSERT_NE(pBlocking, nullptr);
    EXPECT_EQ(pBlocking->mpAttachmentValue, pNames);

    // "pathDistanceNode" follows the resource's controller, unless the resource blocks by path.
    auto* pPath = Keep(new CompressedPathBlockingValue());
    pPath->mName = Symbol("pathDistanceNode");
    EXPECT_TRUE(pAgentInst->AddAnimatedValue(info, pPath));
    // The controller it is bound to is the parent of the resource's controller, which here is the
    // controller of the chore itself.
    EXPECT_EQ(pPath->GetBoundController(), info.mpController->GetParent());

    // Controllers are killed and deleted while mesh and skeleton are still attached. After that
    // the mesh leaves the node, and the two handles let go of the local objects.
    pInst->GetPlaybackController()->Kill();
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
    pHero->mpNode->RemoveObjData(pMesh);
    hFace.GetHandleObjectInfo()->SetObject(nullptr);
    hSkeleton.GetHandleObjectInfo()->SetObject(nullptr);
}

// A resource's "Transition Map- Map" goes with its values to the mixers only when the key holds a
// transition-map handle: a key of another handle type is no map, whatever its record holds.
TEST_F(ChoreInstTest, OnlyATransitionMapReachesTheMixersAsOne)
{
    auto* pMap = new TransitionMap();
    const HandleBase hMap = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<TransitionMap>(), pMap, true, ResourceAddress(Symbol("blend.tmap"), eResourceScheme_Locator));
    auto* pOther = new PropertySet();
    const HandleBase hOther = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<PropertySet>(), pOther, true, ResourceAddress(Symbol("other.prop"), eResourceScheme_Locator));
    // Object and key type vary independently. The third row holds the very same map as the second,
    // but the key is declared as a property-set handle, so the declared type alone must keep it
    // from being used.
    const struct
    {
        const char* mpWhat;
        const HandleBase* mpHandle;    // null: no key
        MetaClassDescription* mpKeyType; // the handle type the key holds
        bool mbMapped;
    } rows[] = {
        {"no key", nullptr, nullptr, false},
        {"a map", &hMap, GetMetaClassDescription<Handle<TransitionMap>>(), true},
        {"a map under another handle type", &hMap, GetMetaClassDescription<Handle<PropertySet>>(), false},
        {"a property set", &hOther, GetMetaClassDescription<Handle<PropertySet>>(), false},
        {"the empty handle", &HandleBase::kEmptyHandle, GetMetaClassDescription<Handle<TransitionMap>>(), false},
    };
    for (const auto& row : rows)
    {
        Chore& chore = NewChore();
        chore.AddAgent("ghost");
        ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
        // The key is written through an untyped pointer and an explicit description. A typed call
        // would take the key's type from the handle and could not produce the mismatched row.
        if (row.mpHandle)
            pResource->mResourceProperties.SetKeyValue(ChoreKeys::kTransitionMap, static_cast<const void*>(row.mpHandle), row.mpKeyType);
        ChoreInst* pInst = Play(chore, nullptr, true);
        ChoreAgentInst* pGhost = pInst->mpFirstAgentInst;
        ASSERT_NE(pGhost, nullptr) << row.mpWhat;
        AddToChoreInstInfo info = InfoFor(pInst, pGhost, pResource, "r");
        auto* pValue = Keep(new KeyframedValue<float>());
        pValue->mName = Symbol("Glow");
        pValue->SetKind(5);
        ASSERT_TRUE(pGhost->AddAnimatedValue(info, pValue)) << row.mpWhat;
        auto* pMixer = static_cast<AnimationMixerBase*>(pGhost->mAnimation.FindValue(Symbol("Glow"), nullptr, 0, 0).Get());
        ASSERT_NE(pMixer, nullptr) << row.mpWhat;
        AnimationMixerValueInfo* pEntry = pMixer->mActiveValues.mpHead ? pMixer->mActiveValues.mpHead : pMixer->mInactiveValues.mpHead;
        ASSERT_NE(pEntry, nullptr) << row.mpWhat;
        // The mixer's entry must refer to the same map object, or to nothing. In the row without a
        // key there is no map to find, and the value is still added.
        EXPECT_EQ(pEntry->mhTransitionMap.GetObject(), row.mbMapped ? static_cast<void*>(pMap) : static_cast<void*>(nullptr)) << row.mpWhat;
        pInst->GetPlaybackController()->Kill();
    }
    // The locals of each row's play are finished here, while the test is still running, and not
    // left for the tear-down.
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
}

// "absoluteNode" is laid over the blocking offset unless the project turns targeted blocking off
// for attachments and the chore agent (or the nested chore's agent) hangs under another agent;
// only placements (kind 4) are held back so.
TEST_F(ChoreInstTest, BlockingIsHeldBackOnAttachedAgentsOnlyWhenTheProjectSaysSo)
{
    // Preferences are global. The test creates them if there are none and gives them back under
    // the same condition, so preferences that were there before it survive.
    const bool ownPrefs = GameEngine::GetPrefsSet() == nullptr;
    if (ownPrefs)
        GameEngine::CreatePrefs();
    ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);
    const Symbol kPref("Legacy- Enable Targeted Blocking on Attachments");
    enum Pref
    {
        eMissing,
        eOn,
        eOff
    };
    const struct
    {
        const char* mpRow;
        Pref mPref;
        const char* mpAttachTo;       // the chore agent's; null: not attached
        const char* mpNestedAttachTo; // the nested agent instance's; null: none
        int32_t mKind;
        bool mbWrapped;
    } rows[] = {
        {"no setting", eMissing, "table", nullptr, 4, true},
        {"on", eOn, "table", nullptr, 4, true},
        {"off, attached", eOff, "table", nullptr, 4, false},
        {"off, attached to nothing", eOff, "Nothing", nullptr, 4, true},
        {"off, not attached", eOff, nullptr, nullptr, 4, true},
        {"off, the nested agent attached", eOff, nullptr, "table", 4, false},
        {"off, attached, not a placement", eOff, "table", nullptr, 5, true},
    };
    for (const auto& row : rows)
    {
        PropertySet* pPrefs = GameEngine::GetPrefsSet();
        // The preferences are shared by all rows. The key is removed first, or the row without a
        // setting could see what an earlier row stored.
        pPrefs->RemoveKey(kPref);
        if (row.mPref != eMissing)
            pPrefs->SetKeyValue(kPref, row.mPref == eOn);
        Chore& chore = NewChore();
        ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent("ghost"));
        pAgent->mAttachment.mbDoAttach = row.mpAttachTo != nullptr;
        pAgent->mAttachment.mAttachTo = row.mpAttachTo ? row.mpAttachTo : "";
        ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
        ChoreInst* pInst = Play(chore, nullptr, true);
        ChoreAgentInst* pGhost = pInst->mpFirstAgentInst;
        ASSERT_NE(pGhost, nullptr) << row.mpRow;

        ChoreAgent nestedAgent;
        // Built by hand and not by a nested play: the attachment of its chore agent is all that
        // the rule needs from it. Both objects are local to the row, whose controllers are killed
        // before they go.
        ChoreAgentInst nested;
        nestedAgent.mAttachment.mbDoAttach = row.mpNestedAttachTo != nullptr;
        nestedAgent.mAttachment.mAttachTo = row.mpNestedAttachTo ? row.mpNestedAttachTo : "";
        nested.mpChoreAgent = &nestedAgent;
        AddToChoreInstInfo info;
        info.mpAgentInst = pGhost;
        info.mpNestedAgentInst = row.mpNestedAttachTo ? &nested : nullptr;
        info.mpResource = pResource;
        info.mpController = ChildNamed(pInst->GetPlaybackController(), "r");
        auto* pOffset = Keep(new KeyframedValue<Transform>());
        pOffset->mName = Symbol("absoluteNode");
        pOffset->SetKind(7);
        // The offset is supplied in every row, so a missing wrapper is due to the attachment rule
        // and not to the lack of something to block with.
        info.mpAbsoluteNodeValue = pOffset;
        auto* pPlacement = Keep(new KeyframedValue<Transform>());
        pPlacement->mName = Symbol("absoluteNode");
        pPlacement->SetKind(row.mKind);
        ASSERT_TRUE(pGhost->AddAnimatedValue(info, pPlacement)) << row.mpRow;
        auto* pMixer = static_cast<AnimationMixerBase*>(
            pGhost->mAnimation.FindValue(Symbol("absoluteNode"), nullptr, row.mKind, 0).Get());
        ASSERT_NE(pMixer, nullptr) << row.mpRow;
        AnimationMixerValueInfo* pEntry = pMixer->mActiveValues.mpHead ? pMixer->mActiveValues.mpHead : pMixer->mInactiveValues.mpHead;
        ASSERT_NE(pEntry, nullptr) << row.mpRow;
        // Two checks from opposite sides: a wrapped entry is a blocking value and not the
        // placement; an unwrapped one is the placement itself and not a copy.
        EXPECT_EQ(dynamic_cast<BlockingValue*>(pEntry->mpValue) != nullptr, row.mbWrapped) << row.mpRow;
        EXPECT_EQ(pEntry->mpValue == pPlacement, !row.mbWrapped) << row.mpRow;
        pInst->GetPlaybackController()->Kill();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
    }
    // Removes what the last row stored, since the preferences may belong to someone else and live
    // on.
    GameEngine::GetPrefsSet()->RemoveKey(kPref);
    if (ownPrefs)
        GameEngine::ReleasePrefs();
}

// A whole-skeleton pose under include groups: each bone's weight, clamped to [0, 1], decides; a
// pose reaching every bone fully needs no mask, one reaching none is skipped, and one reaching
// bones in part gets a per-bone mask in fours with the spare slots 0.
TEST_F(ChoreInstTest, SkeletonPosesTakeAPerBoneMaskOnlyWhenSomeBoneIsPartlyIn)
{
    const struct
    {
        const char* mpRow;
        float mArm, mLeg; // the bones' membership in the included group "G" (weight 1)
        bool mbAdded;
        std::vector<float> mMask; // empty: none made
    } rows[] = {
        {"every bone in", 1.0f, 1.0f, true, {}},
        {"no bone in", 0.0f, 0.0f, false, {}},
        {"one bone in part", 1.0f, 0.5f, true, {1.0f, 0.5f, 0.0f, 0.0f}},
        {"past full counts as full", 2.0f, 0.25f, true, {1.0f, 0.25f, 0.0f, 0.0f}},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        // Agents and skeleton handles from earlier rows keep their names until the tear-down, so
        // each row needs names of its own to bind to its own agent.
        const std::string name = "posed" + std::to_string(++n);
        Agent* pAgent = MakeAgent(name.c_str());
        Skeleton skeleton;
        for (const auto& [joint, membership] : {std::pair{"arm", row.mArm}, std::pair{"leg", row.mLeg}})
        {
            Skeleton::Entry* pEntry = skeleton.mEntries.AddDefault();
            pEntry->mJointName = Symbol(joint);
            pEntry->mParentIndex = -1;
            pEntry->mResourceGroupMembership["G"] = membership;
        }
        SkeletonInstance::PrepareSkeleton(skeleton);
        Handle<Skeleton> hSkeleton{Symbol((name + ".skl").c_str())};
        hSkeleton.GetHandleObjectInfo()->SetObject(&skeleton);
        ASSERT_NE(SkeletonInstance::Create(&skeleton, pAgent, pAgent->mpNode.Get(), hSkeleton), nullptr) << row.mpRow;

        Chore& chore = NewChore();
        chore.AddAgent(name.c_str());
        ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
        pResource->mResourceGroupInclude["G"] = 1.0f;
        ChoreInst* pInst = Play(chore);
        ChoreAgentInst* pAgentInst = pInst->mpFirstAgentInst;
        ASSERT_NE(pAgentInst, nullptr) << row.mpRow;
        AddToChoreInstInfo info = InfoFor(pInst, pAgentInst, pResource, "r");
        auto* pPose = Keep(new SkeletonPoseCompoundValue());
        pPose->mName = Symbol("SkeletonPose");
        pPose->SetKind(8);
        const size_t masks = pAgentInst->mResourceGroupEntries.size();
        EXPECT_EQ(pAgentInst->AddAnimatedValue(info, pPose), row.mbAdded) << row.mpRow;
        // An empty expectation covers two outcomes that both make no mask: the pose added whole,
        // and the pose refused. The check on the return value above tells them apart.
        if (row.mMask.empty())
        {
            EXPECT_EQ(pAgentInst->mResourceGroupEntries.size(), masks) << row.mpRow;
        }
        else
        {
            ASSERT_EQ(pAgentInst->mResourceGroupEntries.size(), masks + 1) << row.mpRow;
            // Compares the whole vector, so the spare slots and the length count as well as the
            // weights of the bones.
            EXPECT_EQ(pAgentInst->mResourceGroupEntries.back(), row.mMask) << row.mpRow;
        }
        // The skeleton is local to this pass of the loop. The controllers go first, then the
        // skeleton instance is taken off the node and deleted, and last the handle is emptied.
        // Leaving out a step would keep a pointer to a destroyed skeleton.
        pInst->GetPlaybackController()->Kill();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        auto* pInstance = pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol());
        pAgent->mpNode->RemoveObjData(pInstance);
        GetMetaClassDescription<SkeletonInstance>()->Delete(pInstance);
        hSkeleton.GetHandleObjectInfo()->SetObject(nullptr);
    }
}

// Targeted blocking names that a resource inherits from a parent set become its own when the
// chore plays; names it holds itself stay, and none appear when no set has them.
TEST_F(ChoreInstTest, InheritedTargetedBlockingNamesBecomeTheResourcesOwn)
{
    const Symbol key("Chore Resource- Targeted Blocking Agent Names");
    const struct
    {
        const char* mpWhere;
        bool mbInParent;
        bool mbLocal;
        bool mbLocalAfter;
    } rows[] = {
        {"parent", true, false, true},
        {"own", false, true, true},
        {"nowhere", false, false, false},
    };
    for (const auto& row : rows)
    {
        PropertySet parent;
        if (row.mbInParent)
            parent.SetKeyValue(key, KeyframedValue<uint64_t>());
        Chore& chore = NewChore();
        chore.AddAgent("ghost");
        ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
        // The parent is linked in all rows, also where it lacks the key, so "nowhere" shows that
        // playing does not invent a value.
        pResource->mResourceProperties.AddParent(parent.GetHandle());
        if (row.mbLocal)
            pResource->mResourceProperties.SetKeyValue(key, KeyframedValue<uint64_t>());
        ChoreInst* pInst = Play(chore, nullptr, true);
        ASSERT_NE(pInst, nullptr);
        // The false argument limits the search to the resource's own set. Before the play the
        // "parent" row would fail this check, so passing it means the key was copied down.
        EXPECT_EQ(pResource->mResourceProperties.HasKey(key, false), row.mbLocalAfter) << row.mpWhere;
        pInst->GetPlaybackController()->Kill();
        // The parent set ends with this pass of the loop, while the chore stays in the fixture, so
        // the link has to be cut here.
        pResource->mResourceProperties.ClearParents(0);
    }
}

// Dropping an instance that still plays kills its controller, whether or not the controller
// had already ended, and deletes the controllers nothing holds any more. The kill completes the
// instance as any end does: the render delay is raised and the navigation cameras are reset.
TEST_F(ChoreInstTest, DroppingAPlayingInstanceKillsAndDeletesItsController)
{
    // Static, because the hook is a lambda without captures and can reach the counter in no other
    // way.
    static int sResets = 0;
    ChoreInst::SetResetNavCamsHook([] { ++sResets; });
    for (const bool done : {false, true})
    {
        Chore& chore = NewChore();
        chore.AddAgent("ghost");
        AddResource(chore, 0, "r", 1.0f, {});
        chore.mRenderDelay = 3;
        chore.mFlags.mFlags |= Chore::eFlag_ResetNavCams;
        GameWindow::ResetForTests();
        sResets = 0;
        // Deletes leftovers of earlier work first. Otherwise they could vanish during the
        // measurement and make the count fall below the starting value.
        PlaybackController::DeleteUnreferenced();
        const int32_t before = PlaybackController::GetCount();
        // Made directly and not by NewController, whose stored reference would keep it from being
        // deleted. Nothing but the play holds it.
        auto* pController = new PlaybackController();
        ChoreInst* pInst = ChoreInstance::Create(chore, 100, nullptr, pController, true, true);
        ASSERT_NE(pInst, nullptr);
        int32_t ends = 0;
        pController->mEndCallbacks.Add(new CountingCallback(&ends));
        // Marks the controller as already ended before the drop. The second pass shows that this
        // neither suppresses the end callback nor causes it to run twice.
        if (done)
            pController->mFlags |= PlaybackController::eFlagDone;
        // The controller gives up its pointer to the instance before the instance is deleted. The
        // delete then kills the controller, which completes the chore.
        pController->RemoveChoreInst();
        delete pInst;
        EXPECT_EQ(ends, 1) << "done " << done;
        // Back to the starting count means that the chore's controller and the child made for
        // resource "r" are both gone.
        EXPECT_EQ(PlaybackController::GetCount(), before) << "done " << done;
        EXPECT_EQ(GameWindow::GetRenderSkipCount(), 3) << "done " << done;
        EXPECT_EQ(sResets, 1) << "done " << done;
    }
    ChoreInst::SetResetNavCamsHook(nullptr);
    GameWindow::ResetForTests();
}

// A chore that animates "Movie name" or "Movie playing" hands the agent's movie player the
// chore's root controller, which the player then holds counted; other values bind nothing.
TEST_F(ChoreInstTest, MovieKeysGiveTheMoviePlayerTheChoresRootController)
{
    Agent* pScreen = MakeAgent("screen");
    ASSERT_NE(pScreen->mpNode, nullptr);
    auto* pPlayer = new MoviePlayer();
    pScreen->mpNode->AddObjData(pPlayer, Symbol());
    Chore& chore = NewChore();
    chore.AddAgent("screen");
    ChoreResource* pResource = AddResource(chore, 0, "movie", 1.0f, {});
    ChoreInst* pInst = Play(chore);
    ASSERT_NE(pInst->mpFirstAgentInst, nullptr);
    PlaybackController* pRoot = pInst->GetPlaybackController();
    AddToChoreInstInfo info = InfoFor(pInst, pInst->mpFirstAgentInst, pResource, "movie");
    ASSERT_NE(info.mpController, nullptr);
    // The resource's controller and the chore's root must differ, or the checks below could not
    // tell which one the player was given.
    ASSERT_NE(info.mpController, pRoot);

    auto* pWave = Keep(new KeyframedValue<float>());
    pWave->mName = Symbol("Sample Wave");
    pInst->mpFirstAgentInst->AddAnimatedValue(info, pWave);
    EXPECT_EQ(pPlayer->mpController.Get(), nullptr);

    for (const char* name : {"Movie playing", "Movie name"})
    {
        // Takes the controller away again, so the count read next does not include the player's
        // reference. The second name would otherwise find the controller already set and show no
        // increase.
        pPlayer->SetPlaybackController(nullptr);
        const int32_t before = pRoot->mRefCount.load();
        auto* pMovie = Keep(new KeyframedValue<bool>());
        pMovie->mName = Symbol(name);
        pInst->mpFirstAgentInst->AddAnimatedValue(info, pMovie);
        EXPECT_EQ(pPlayer->mpController.Get(), pRoot) << name;
        EXPECT_EQ(pRoot->mRefCount.load(), before + 1) << name;
    }
    // The player lets go of the controller before it is killed, as the player is not part of the
    // chore.
    pPlayer->SetPlaybackController(nullptr);
    pRoot->Kill();
}

// Operation 3 of an animation: bone tracks go to the instance as one skeleton pose (kind 8), the
// "root" track also as its own root-motion clone (kind 9); the controller's skip-constant flag and
// the resource's flag 0x1 leave values out; attachment targets follow the instance's remaps.
TEST_F(ChoreInstTest, AnAnimationOffersItsBonesAsOnePoseAndItsRootTwice)
{
    auto [chore, pResource, pInst, pGhost] = PlayGhost();
    ASSERT_NE(pGhost, nullptr);
    // Put straight into the instance's name map, which is the one the operation consults when it
    // meets values that name agents.
    pInst->mAgentNameMap["table"] = "desk";
    PlaybackController* pController = ChildNamed(pInst->GetPlaybackController(), "r");
    ASSERT_NE(pController, nullptr);
    AddToChoreInstInfo info;
    info.mpAgentInst = pGhost;
    info.mpResource = pResource;
    info.mpController = pController;

    auto* pAnimation = new Animation();
    // Adds a bone track with one key per unit of time, moving along x. A track with a single key
    // is constant, which is what the skip flag acts on, so "held" is the bone that should drop
    // out.
    auto bone = [&](const char* name, int keys) {
        auto* p = new KeyframedValue<Transform>();
        p->mName = Symbol(name);
        p->SetKind(eAnimKind_BoneTransform);
        p->mFlags |= eAnimValue_NoNameCollection; // homogeneous, as the pose gathers bone tracks
        for (int k = 0; k < keys; ++k)
            p->AddKey(float(k), Transform(Quaternion(), Vector3(float(k), 0.0f, 0.0f)), eTangentKnot);
        pAnimation->AddValue(p);
    };
    bone("root", 2);
    bone("spine", 2);
    bone("held", 1);
    auto* pMover = new KeyframedValue<Transform>();
    pMover->mName = Symbol("mover");
    pMover->SetKind(eAnimKind_Mover);
    pMover->AddKey(0.0f, Transform(), eTangentKnot);
    pMover->AddKey(1.0f, Transform(), eTangentKnot);
    pAnimation->AddValue(pMover);
    KeyframedValue<LocationInfo>* pLocation = AddLocationValue(pAnimation, "table", "chair");
    Handle<Animation> handle = HoldAnimation(pAnimation, "bones.anm");
    // The link to the holding record is set by hand, so that the locks taken on the animation can
    // be read through it.
    pAnimation->mpHolder = handle.GetHandleObjectInfo();

    // Gives the mixer stored under the name, or null when the instance has none. Kind 0 is passed
    // where the kind of the value does not matter.
    auto find = [&](const char* name, int32_t kind) {
        AnimationValueInterfaceBase* p = pGhost->mAnimation.FindValue(Symbol(name), nullptr, kind, 0).Get();
        return p ? p->GetMixer() : nullptr;
    };
    auto entryValue = [](AnimationMixerBase* pMixer) {
        AnimationMixerValueInfo* p = FirstEntry(pMixer);
        return p ? p->mpValue : nullptr;
    };

    const int32_t locksBefore = pAnimation->mpHolder->GetLockCount();
    pController->mFlags |= PlaybackController::eFlagSkipConstantValues;
    ASSERT_EQ(Meta::PerformOperation(pAnimation, GetMetaClassDescription<Animation>(), eMetaOp3, &info), eMetaOp_Succeed);
    // Playing the animation locks its resource once through the controller, and the lock shows on
    // both sides: in the controller's count and in the holder's.
    EXPECT_EQ(pController->GetResourceLockCount(), 1);
    EXPECT_EQ(pAnimation->mpHolder->GetLockCount(), locksBefore + 1);

    AnimationMixerBase* pPose = find("SkeletonPose", eAnimKind_SkeletonPose);
    ASSERT_NE(pPose, nullptr);
    auto* pCompound = dynamic_cast<SkeletonPoseCompoundValue*>(entryValue(pPose));
    ASSERT_NE(pCompound, nullptr);
    // The compound sorts its tracks into two lists, so the sum is used: "root" and "spine" make 2.
    EXPECT_EQ(pCompound->mEntries.GetSize() + pCompound->mAdditiveEntries.GetSize(), 2); // "held" has one key
    // The compound was made for this play and belongs to no animation, so the flag makes the
    // receiver responsible for it.
    EXPECT_TRUE(pCompound->mFlags & eAnimValue_OwnedByReceiver);
    EXPECT_FLOAT_EQ(pCompound->mEntries[0].mWeight, 1.0f);
    // A bone gathered into the pose gets no mixer of its own. "root" is the exception, because its
    // motion is also needed separately.
    EXPECT_EQ(find("spine", 0), nullptr);
    AnimationMixerBase* pRoot = find("root", eAnimKind_RootNode);
    ASSERT_NE(pRoot, nullptr);
    AnimationValueInterfaceBase* pRootClone = entryValue(pRoot);
    ASSERT_NE(pRootClone, nullptr);
    // "root" was added first, so it is value 0 of the animation. The instance must hold another
    // object, since the clone is given a different kind and the original has to stay a bone track
    // for the pose.
    EXPECT_NE(pRootClone, pAnimation->mValues[0].Get());
    EXPECT_EQ(pRootClone->GetKind(), eAnimKind_RootNode);
    EXPECT_NE(find("mover", eAnimKind_Mover), nullptr);

    // "table" is remapped, so a clone with "desk" plays; "chair" stays.
    AnimationMixerBase* pLocations = find("Scene: Location Info", eAnimKind_Property);
    ASSERT_NE(pLocations, nullptr);
    auto* pRemapped = dynamic_cast<KeyframedValue<LocationInfo>*>(entryValue(pLocations));
    ASSERT_NE(pRemapped, nullptr);
    EXPECT_NE(pRemapped, pLocation);
    EXPECT_EQ(pRemapped->mSamples[0].mValue.mAttachmentAgent, "desk");
    EXPECT_EQ(pRemapped->mSamples[1].mValue.mAttachmentAgent, "chair");
    // The remap changed the clone's keys and left the shared animation alone. Another instance
    // playing the same animation with other names still reads "table".
    EXPECT_EQ(pLocation->mSamples[0].mValue.mAttachmentAgent, "table");

    // Resource flag 0x1 drops movers and agent-naming values; no skip flag keeps the held bone.
    // An animation without bone tracks makes no pose.
    ChoreInst* pSecond = Play(chore, nullptr, true);
    ChoreAgentInst* pOther = pSecond->mpFirstAgentInst;
    ASSERT_NE(pOther, nullptr);
    info.mpAgentInst = pOther;
    info.mpController = ChildNamed(pSecond->GetPlaybackController(), "r");
    pResource->mFlags.mFlags |= 0x1;
    ASSERT_EQ(Meta::PerformOperation(pAnimation, GetMetaClassDescription<Animation>(), eMetaOp3, &info), eMetaOp_Succeed);
    EXPECT_FALSE(pOther->mAnimation.FindValue(Symbol("mover"), nullptr, 0, 0));
    EXPECT_FALSE(pOther->mAnimation.FindValue(Symbol("Scene: Location Info"), nullptr, 0, 0));
    AnimationValueInterfaceBase* pOtherPose = pOther->mAnimation.FindValue(Symbol("SkeletonPose"), nullptr, 8, 0).Get();
    ASSERT_NE(pOtherPose, nullptr);
    auto* pAllBones = dynamic_cast<SkeletonPoseCompoundValue*>(entryValue(pOtherPose->GetMixer()));
    ASSERT_NE(pAllBones, nullptr);
    // Now "root", "spine" and the one-key "held" are all in the pose.
    EXPECT_EQ(pAllBones->mEntries.GetSize() + pAllBones->mAdditiveEntries.GetSize(), 3);

    auto* pProps = new Animation();
    auto* pWave = new KeyframedValue<float>();
    pWave->mName = Symbol("Sample Wave");
    pWave->SetKind(eAnimKind_Property);
    pProps->AddValue(pWave);
    Handle<Animation> propsHandle = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Animation>(), pProps, true, ResourceAddress(Symbol("props.anm"), eResourceScheme_Locator));
    ChoreInst* pThird = Play(chore, nullptr, true);
    info.mpAgentInst = pThird->mpFirstAgentInst;
    info.mpController = ChildNamed(pThird->GetPlaybackController(), "r");
    ASSERT_EQ(Meta::PerformOperation(pProps, GetMetaClassDescription<Animation>(), eMetaOp3, &info), eMetaOp_Succeed);
    EXPECT_TRUE(info.mpAgentInst->mAnimation.FindValue(Symbol("Sample Wave"), nullptr, 0, 0));
    EXPECT_FALSE(info.mpAgentInst->mAnimation.FindValue(Symbol("SkeletonPose"), nullptr, 0, 0));
    // The three plays share one chore and its resource; all are ended before the test returns.
    for (ChoreInst* p : {pInst, pSecond, pThird})
        p->GetPlaybackController()->Kill();
}

// An attached chore agent hangs under the agent its attachment names (through the instance's name
// map) while the chore is active, placed as given or where it stands, and lets go when it ends
// unless asked to stay.
TEST_F(ChoreInstTest, AttachmentFollowsTheChoresActiveState)
{
    const Symbol kLocation("Scene: Location Info");
    const struct
    {
        const char* mpRow;
        const char* mpAttachTo;
        bool mbPreserve, mbLeave, mbActive;
        const char* mpAgentAfter;
        Vector3 mLocalAfter;
    } rows[] = {
        {"placed as given", "furniture", false, false, true, "table", Vector3(0.0f, 1.0f, 0.0f)},
        {"where it stands", "furniture", true, false, true, "table", Vector3(-4.0f, 0.0f, 0.0f)},
        {"no such agent", "nobody", false, false, true, "shelf", Vector3(0.0f, 0.0f, 2.0f)},
        {"let go", "furniture", false, false, false, "", Vector3(1.0f, 0.0f, 0.0f)},
        {"kept", "furniture", false, true, false, "shelf", Vector3(0.0f, 0.0f, 2.0f)},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        const std::string hero = "hero" + std::to_string(++n);
        mAgents.push_back(mpScene->CreateAgent(hero.c_str(), mpClassProps->GetHandle(), Vector3(1.0f, 0.0f, 0.0f),
                                               Quaternion(), false, false));
        Agent* pHero = mAgents.back().Get();
        // The table is made in the first row and shared by the later ones; a hero is made per row,
        // because its location is changed.
        if (!Agent::FindAgent(Symbol("table")))
            mAgents.push_back(mpScene->CreateAgent("table", mpClassProps->GetHandle(), Vector3(5.0f, 0.0f, 0.0f),
                                                   Quaternion(), false, false));
        PropertySet* pProps = pHero->GetAgentProps();
        const Transform before(Quaternion(), Vector3(0.0f, 0.0f, 2.0f));
        // Every row starts from this attachment. It makes "left alone" recognisable: a row that
        // touches the location cannot end with "shelf" by accident.
        pProps->SetKeyValue(kLocation, LocationInfo("shelf", Symbol(), before));
        Chore& chore = NewChore();
        ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent(hero.c_str()));
        chore.AddAgent("furniture");
        pAgent->mAttachment.mbDoAttach = true;
        pAgent->mAttachment.mAttachTo = row.mpAttachTo;
        pAgent->mAttachment.mAttachPos = Vector3(0.0f, 1.0f, 0.0f);
        pAgent->mAttachment.mbAttachPreserveWorldPos = row.mbPreserve;
        pAgent->mAttachment.mbLeaveAttachedWhenComplete = row.mbLeave;
        Map<String, String> remap;
        // The attachment names the chore's agent "furniture", not the scene's "table". The
        // expected result is "table", so the name must pass through the instance's map.
        remap["furniture"] = "table";
        ChoreInst* pInst = Play(chore, &remap);
        ChoreAgentInst* pAgentInst = pInst->FindAgentInstByName(Symbol(hero.c_str()));
        ASSERT_NE(pAgentInst, nullptr) << row.mpRow;
        PlaybackController* pController = pInst->GetPlaybackController();
        // The state is set first and the handler called afterwards, as it is the controller's
        // current state that decides between attaching and letting go. The inactive rows thus test
        // the ending alone, without an attachment made before it.
        pController->SetActive(row.mbActive);
        pAgentInst->OnControllerActiveChanged(*pController);
        const LocationInfo* pLocation = pProps->GetKeyValuePointer<LocationInfo>(kLocation, true);
        ASSERT_NE(pLocation, nullptr) << row.mpRow;
        EXPECT_EQ(pLocation->mAttachmentAgent, String(row.mpAgentAfter)) << row.mpRow;
        EXPECT_NEAR(pLocation->mInitialLocalTransform.mTrans.x, row.mLocalAfter.x, 1e-5f) << row.mpRow;
        EXPECT_NEAR(pLocation->mInitialLocalTransform.mTrans.y, row.mLocalAfter.y, 1e-5f) << row.mpRow;
        EXPECT_NEAR(pLocation->mInitialLocalTransform.mTrans.z, row.mLocalAfter.z, 1e-5f) << row.mpRow;
        pController->Kill();
    }
}

TEST_F(ChoreInstTest, AttachingToNothingDetachesAndTheSharedLayerCountsItsChores)
{
    Agent* pHero = MakeAgent("hero");
    MakeAgent("table");
    PropertySet* pProps = pHero->GetAgentProps();
    pProps->SetKeyValue(Symbol("Scene: Location Info"), LocationInfo("table", Symbol(), Transform()));
    Chore& chore = NewChore();
    ChoreAgent* pAgent = chore.GetAgent(chore.AddAgent("hero"));
    pAgent->mAttachment.mbDoAttach = true;
    // Mixed case on purpose: the word is recognised whatever its case. The hero starts attached to
    // "table", so an empty name afterwards means it was detached and not just left alone.
    pAgent->mAttachment.mAttachTo = "NoThInG";
    ChoreInst* pInst = Play(chore);
    PlaybackController* pController = pInst->GetPlaybackController();
    pController->SetActive(true);
    pInst->mpFirstAgentInst->OnControllerActiveChanged(*pController);
    const LocationInfo* pLocation = pProps->GetKeyValuePointer<LocationInfo>(Symbol("Scene: Location Info"), true);
    ASSERT_NE(pLocation, nullptr);
    EXPECT_TRUE(pLocation->mAttachmentAgent.empty());

    // The shared layer: two chores on a scene agent push "Chore" twice; it stays until both pop.
    Ptr<Agent> sceneAgent = mpScene->GetSceneAgent();
    ASSERT_TRUE(sceneAgent);
    // The camera layers need this data on the scene agent's node. It is added only if missing, so
    // a scene agent that already has it keeps its own.
    if (!sceneAgent->mpNode->GetObjData<SceneInstData>(Symbol()))
        sceneAgent->mpNode->AddObjData(new SceneInstData(sceneAgent), Symbol());
    // Turns off the layers named after the chore, so that both plays use the one shared layer. The
    // tear-down switches the setting back.
    Scene::SetLegacyChoreCameraLayers(false);
    Chore& onScene = NewChore();
    onScene.AddAgent(sceneAgent->GetName());
    // Gives the use count of the shared layer, or 0 when the layer is no longer in the list.
    auto layerUsers = [&]() {
        for (CameraLayer* p = mpScene->GetCameraLayers().GetHead(); p; p = p->mpNext)
            if (p->mName == GetChoreCameraLayerName())
                return p->mCount;
        return 0;
    };
    ChoreInst* pFirst = Play(onScene);
    ChoreInst* pSecond = Play(onScene);
    EXPECT_EQ(layerUsers(), 2);
    pFirst->GetPlaybackController()->Kill();
    // The first end lowers the count without removing the layer, since the second chore still uses
    // it.
    EXPECT_EQ(layerUsers(), 1);
    pSecond->GetPlaybackController()->Kill();
    EXPECT_EQ(layerUsers(), 0);
}

// With "Legacy Chore Camera Layers" on (its default), every agent instance on a scene agent pushes
// a layer of its own named after the chore, and its end pops that layer, not another's.
TEST_F(ChoreInstTest, LegacyCameraLayersAreNamedAfterTheChoreAndOwnedByTheirInstance)
{
    Ptr<Agent> sceneAgent = mpScene->GetSceneAgent();
    ASSERT_TRUE(sceneAgent);
    if (!sceneAgent->mpNode->GetObjData<SceneInstData>(Symbol()))
        sceneAgent->mpNode->AddObjData(new SceneInstData(sceneAgent), Symbol());
    // Relies on the default, which the tear-down restores after each test of this fixture.
    ASSERT_TRUE(Scene::GetLegacyChoreCameraLayers());
    Chore& chore = NewChore();
    chore.mName = "look_around.chore";
    chore.AddAgent(sceneAgent->GetName());
    // Collects the layers of a name in list order. There can be several, because each play pushes
    // its own under the same chore name.
    auto named = [&](const String& name) {
        std::vector<CameraLayer*> found;
        for (CameraLayer* p = mpScene->GetCameraLayers().GetHead(); p; p = p->mpNext)
            if (p->mName == name)
                found.push_back(p);
        return found;
    };
    ChoreInst* pFirst = Play(chore);
    ASSERT_EQ(named("look_around.chore").size(), 1u);
    ChoreInst* pSecond = Play(chore);
    const std::vector<CameraLayer*> both = named("look_around.chore");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(named(GetChoreCameraLayerName()).empty());
    CameraLayer* pSecondsLayer = both.front(); // pushed last, so first in the list
    pFirst->GetPlaybackController()->Kill();
    const std::vector<CameraLayer*> left = named("look_around.chore");
    ASSERT_EQ(left.size(), 1u);
    // The two layers have equal names, so the pointer is what shows that the first play removed
    // its own layer. The first play is ended first on purpose: simply popping the newest layer
    // would take away the wrong one.
    EXPECT_EQ(left.front(), pSecondsLayer);
    pSecond->GetPlaybackController()->Kill();
    EXPECT_TRUE(named("look_around.chore").empty());
}

// A chore that places its agent ("absoluteNode") tells the agent's walk animator, when the chore
// becomes active, to skip its next update (the jump is no walk); it does not when it stops, nor
// when it places nothing.
TEST_F(ChoreInstTest, AnActiveChorePlacingItsAgentMakesTheWalkAnimatorSkipAnUpdate)
{
    const struct
    {
        const char* mpRow;
        bool mbPlaces, mbActive, mbSkip;
    } rows[] = {
        {"places, active", true, true, true},
        {"places, not active", true, false, false},
        {"places nothing, active", false, true, false},
    };
    int32_t n = 0;
    for (const auto& row : rows)
    {
        const std::string name = "walker" + std::to_string(++n);
        Agent* pHero = MakeAgent(name.c_str());
        auto* pWalk = new WalkAnimator();
        pHero->mpNode->AddObjData(pWalk, Symbol());
        Chore& chore = NewChore();
        chore.AddAgent(name.c_str());
        ChoreResource* pResource = AddResource(chore, 0, "r", 1.0f, {});
        ChoreInst* pInst = Play(chore);
        ChoreAgentInst* pAgentInst = pInst->mpFirstAgentInst;
        ASSERT_NE(pAgentInst, nullptr) << row.mpRow;
        // The placement is handed to the instance directly. What counts as placing the agent is
        // therefore a value called "absoluteNode" in the instance, not the kind of resource that
        // brought it.
        if (row.mbPlaces)
        {
            auto* pPlacement = Keep(new KeyframedValue<Transform>());
            pPlacement->mName = Symbol("absoluteNode");
            pPlacement->SetKind(eAnimKind_Mover);
            ASSERT_TRUE(pAgentInst->AddAnimatedValue(InfoFor(pInst, pAgentInst, pResource, "r"), pPlacement)) << row.mpRow;
        }
        PlaybackController* pController = pInst->GetPlaybackController();
        // Cleared after the chore was played and the value added, so a flag found set below comes
        // from the change of the active state.
        pWalk->mbSkipNextUpdate = false;
        pController->SetActive(row.mbActive);
        pAgentInst->OnControllerActiveChanged(*pController);
        EXPECT_EQ(pWalk->mbSkipNextUpdate, row.mbSkip) << row.mpRow;
        pController->Kill();
    }
}

// An agent-naming location value none of whose names the instance remaps plays itself, not a copy.
TEST_F(ChoreInstTest, ALocationValueWithNoRemappedNamePlaysItself)
{
    auto [chore, pResource, pInst, pGhost] = PlayGhost();
    ASSERT_NE(pGhost, nullptr);
    // The map is not empty, but it holds neither "chair" nor the empty name used by the two keys.
    // The copy is thus avoided for lack of a match, not for lack of a map.
    pInst->mAgentNameMap["table"] = "desk";
    AddToChoreInstInfo info = InfoFor(pInst, pGhost, pResource, "r");
    auto* pAnimation = new Animation();
    KeyframedValue<LocationInfo>* pLocation = AddLocationValue(pAnimation, "chair", "");
    Handle<Animation> handle = HoldAnimation(pAnimation, "places.anm");
    ASSERT_EQ(Meta::PerformOperation(pAnimation, GetMetaClassDescription<Animation>(), eMetaOp3, &info), eMetaOp_Succeed);
    AnimationValueInterfaceBase* pFound = pGhost->mAnimation.FindValue(Symbol("Scene: Location Info"), nullptr, eAnimKind_Property, 0).Get();
    ASSERT_NE(pFound, nullptr);
    AnimationMixerBase* pMixer = pFound->GetMixer();
    ASSERT_NE(pMixer, nullptr);
    AnimationMixerValueInfo* pEntry = FirstEntry(pMixer);
    ASSERT_NE(pEntry, nullptr);
    // Compared by pointer, since a copy with the same keys would look equal.
    EXPECT_EQ(pEntry->mpValue, pLocation);
    EXPECT_EQ(pLocation->mSamples[0].mValue.mAttachmentAgent, "chair");
    pInst->GetPlaybackController()->Kill();
}

// Without the navigation cameras' reset routine (no navigation area), a chore that resets them
// still holds the next frame's rendering back when it ends.
TEST_F(ChoreInstTest, AChoreResettingNavigationCamerasHoldsAFrameBackWithoutTheirRoutine)
{
    ChoreInst::SetResetNavCamsHook(nullptr);
    Chore& chore = NewChore();
    chore.AddAgent("ghost");
    AddResource(chore, 0, "r", 1.0f, {});
    chore.mFlags.mFlags |= Chore::eFlag_ResetNavCams;
    GameWindow::ResetForTests();
    ChoreInst* pInst = Play(chore, nullptr, true);
    ASSERT_NE(pInst, nullptr);
    // Starting the chore holds nothing back; the count rises when it ends.
    EXPECT_EQ(GameWindow::GetRenderSkipCount(), 0);
    pInst->GetPlaybackController()->Kill();
    // The chore sets no render delay of its own, so the single frame comes from the camera flag,
    // although there is no routine to call.
    EXPECT_EQ(GameWindow::GetRenderSkipCount(), 1);
    GameWindow::ResetForTests();
}
} // namespace

namespace
{
// The sample's idle chore as tools/SampleAnimation writes it, played on an agent for 30 frames of
// 33 ms: the agent's run-time key "Sample Wave" follows the embedded curve (0 → 1 over the first
// second, back to 0 over the second) at the chore controller's time.
TEST_F(ChoreInstTest, TheSampleWaveChoreDrivesItsRunTimeKeyFrameByFrame)
{
    const std::string path = std::string(ENGINE_BINARY_DIR) + "/sample-data/sample_wave.chore";
    std::ifstream in(path, std::ios::binary);
    // The file is made by a separate tool, so its absence skips the test and does not fail it.
    if (!in)
        GTEST_SKIP() << "no sample data built";
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
    ASSERT_TRUE(testsupport::ReadImage(bytes, pChore, GetMetaClassDescription<Chore>()));
    Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol("sample_wave.chore"), eResourceScheme_Locator));
    // Tells the chore which handle holds it, which a chore loaded from memory here would not know
    // by itself.
    pChore->SetRuntimeHandle(handle);
    EXPECT_FLOAT_EQ(pChore->mLength, 2.0f);

    Agent* pHero = MakeAgent("hero");
    Map<String, String> remap;
    // The sample's single agent is called "default". Missing agents are not created here, so
    // without this entry the chore would bind nothing.
    remap["default"] = "hero";
    PlaybackController* pController = NewController();
    ChoreInst* pInst = ChoreInstance::Create(*pChore, 100, &remap, pController, false, true);
    ASSERT_NE(pInst, nullptr);
    ASSERT_EQ(pInst->mAgentInstCount, 1);
    EXPECT_EQ(pController->mName, Symbol("sample_wave.chore"));
    pController->Play();

    const auto curve = [](float t) { return t <= 1.0f ? t : 2.0f - t; };
    float last = -1.0f;
    for (int frame = 1; frame <= 30; ++frame)
    {
        // The order within a frame matters: the controllers advance, then the chore instances pass
        // the new time on to their resources, then the animations write their mixed values into
        // the agent's properties. The value read below therefore belongs to the controller's time
        // in the same frame.
        PlaybackController::UpdateAll(0.033f, 0.033f);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(int32_t(0xFFFFFFFE));
        const float* pWave = pHero->GetRuntimeProps()->GetKeyValuePointer<float>(Symbol("Sample Wave"), true);
        ASSERT_NE(pWave, nullptr);
        // The first update leaves the time at 0, so frame n stands at 0.033 * (n - 1).
        EXPECT_NEAR(pController->mTime, 0.033f * float(frame - 1), 1e-4f) << frame; // the first frame starts it
        EXPECT_NEAR(*pWave, curve(pController->mTime), 1e-4f) << frame;
        last = *pWave;
    }
    // Frame 30 stands at 29 * 0.033 = 0.957. That is still on the rising half of the curve, so the
    // value equals the time. It also rules out a key that stayed at its class value of 0.
    EXPECT_NEAR(last, 0.957f, 1e-3f);
    pController->Kill();
}
} // namespace
