// The animation manager: controllers applied to an agent, animated property keys mixed into its
// run-time and transient sets, and what a completing controller takes away.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "AnimationTestUtil.h"
#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "core/FastTempStack.h"
#include "core/FunctionBase.h"
#include "core/Thread.h"
#include "meta/EventLogger.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"

namespace
{
// Ignores the value it is given, so a write of an equal value would be counted as well.
struct WriteCounter
{
    int mWrites = 0;
    void OnFloat(float) { ++mWrites; }
};

// Marks the event open around a key write, so the log receives it, and keeps what each event named.
struct WriteMarker
{
    void OnFloat(float) { EventLogger::AddData(Symbol("Marked"), int64_t(1), 1); }
};

class SourceLog : public EventLog
{
public:
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        // The agent's entries are gathered before the controllers', whatever order the event holds
        // its groups in, so the expected lists can start with the agent. A group that is absent
        // adds nothing.
        std::vector<Symbol> names;
        for (const char* key : {"Agent", "Controller"})
            if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol(key)))
                for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                    names.push_back(e->AsSymbol());
        // Stored even when no name was found: an unexpected event then shows up as an extra empty
        // list and fails the comparison.
        mEvents.push_back(names);
        return 1;
    }
    std::vector<std::vector<Symbol>> mEvents;
};

// Builds one active scene with one agent, and offers helpers for controllers and single-key
// animations. The tests then apply those to the agent's manager and look at its sets and at the
// manager's own maps.
class AnimationManagerTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        // Created only when none exists, and TearDown leaves it in place, so later tests find and
        // reuse it.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        // The keys an animation is to drive must exist on the agent before it is applied, since
        // the manager makes no record for a key the agent lacks. Starting at 0 keeps them apart
        // from the animated values.
        mpClassProps = std::make_unique<PropertySet>();
        mpClassProps->SetKeyValue(Symbol("Glow"), 0.0f);
        mpClassProps->SetKeyValue(Symbol("Tint"), 0.0f);
        mpScene = new Scene();
        mpScene->mName = "room";
        mpScene->mbActive = true;
        mAgent = mpScene->CreateAgent("hero", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
    }
    // The references to controllers and agent are dropped first, then the scene is closed and
    // deleted. The class properties go after the scene, because its agent was created from their
    // handle.
    void TearDown() override
    {
        mControllers.clear();
        mAgent = nullptr;
        mpScene->Close();
        delete mpScene;
        PlaybackController::KillAll();
        mpClassProps.reset();
        SceneFixture::TearDown();
    }

    // Names follow the number of controllers held: c0, c1 and so on. Clearing mControllers starts
    // the numbering again, which the logging test depends on. The returned controller is also kept
    // in the list, so it lives until the list is cleared.
    Ptr<PlaybackController> Controller(float contribution)
    {
        Ptr<PlaybackController> c(new PlaybackController());
        c->SetName(Symbol("c" + std::to_string(mControllers.size())));
        c->mFlags |= PlaybackController::eFlagActive;
        c->mContribution = contribution;
        c->mMixContribution = contribution;
        mControllers.push_back(c);
        return c;
    }

    // An animation of constant float keys of kind 5.
    std::unique_ptr<Animation> FloatAnimation(const char* key, float value, uint32_t flags)
    {
        // A single key at time 0 makes the value the same at any time, so the tests need not
        // advance the controller. The flags are merged into those the constructor set, unlike an
        // assignment, which would drop them.
        auto animation = std::make_unique<Animation>();
        auto* pValue = new KeyframedValue<float>(MakeKeyframed<float>({{0.0f, value, eTangentKnot}}));
        pValue->mName = Symbol(key);
        pValue->mFlags |= flags;
        pValue->SetKind(5);
        animation->AddValue(pValue);
        return animation;
    }

    float Stored(PropertySet* pSet, const char* key)
    {
        const float* p = pSet->GetKeyValuePointer<float>(Symbol(key), true);
        // -1 stands for a key that was not found. The values animated through this helper are not
        // negative, so it cannot be mistaken for a stored one.
        return p ? *p : -1.0f;
    }

    std::unique_ptr<PropertySet> mpClassProps;
    Scene* mpScene = nullptr;
    Ptr<Agent> mAgent;
    std::vector<Ptr<PlaybackController>> mControllers;
};

// The second application adds no second entry to the controller list, yet it does add another
// completion callback and another value to the same key's mixer.
TEST_F(AnimationManagerTest, AControllerAppliedTwiceIsKeptOnceWithTwoCallbacks)
{
    AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
    ASSERT_NE(pManager, nullptr);
    EXPECT_EQ(AnimationManager::GetOrCreate(mAgent.Get()), pManager);
    std::unique_ptr<Animation> glow = FloatAnimation("Glow", 0.75f, 0);
    Ptr<PlaybackController> c = Controller(1.0f);
    pManager->ApplyAnimation(c, Ptr<Animation>(glow.get()), -1);
    pManager->ApplyAnimation(c, Ptr<Animation>(glow.get()), -1);
    EXPECT_EQ(pManager->mpControllers.size(), 1u);
    EXPECT_EQ(c->mCompleteCallbacks.Count(), 2);
    EXPECT_EQ(pManager->FindController(c->mName).Get(), c.Get());
    ASSERT_EQ(pManager->mRuntimePropertyValues.size(), 1u);
    // The active and inactive counts are added up so that the check does not depend on whether the
    // mixer has been sorted yet.
    EXPECT_EQ(pManager->mRuntimePropertyValues.begin()->second->mpPropertyMixer->mInactiveValues.mCount +
                  pManager->mRuntimePropertyValues.begin()->second->mpPropertyMixer->mActiveValues.mCount,
              2);
    // The controller goes before the animation, because the values it was applied with belong to
    // that animation.
    c->Kill();
    glow.reset();
}

// One controller drives three animations: a plain key, a transient key and a key the agent does
// not have. Killing it ends all of them at once.
TEST_F(AnimationManagerTest, TransientKeysGoAtCompletionAndRunTimeKeysKeepTheirValue)
{
    AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
    std::unique_ptr<Animation> glow = FloatAnimation("Glow", 0.75f, 0);
    std::unique_ptr<Animation> tint = FloatAnimation("Tint", 0.25f, eAnimValue_TransientProperty);
    std::unique_ptr<Animation> missing = FloatAnimation("Nowhere", 1.0f, 0);
    Ptr<PlaybackController> c = Controller(1.0f);
    pManager->ApplyAnimation(c, Ptr<Animation>(glow.get()), -1);
    pManager->ApplyAnimation(c, Ptr<Animation>(tint.get()), -1);
    pManager->ApplyAnimation(c, Ptr<Animation>(missing.get()), -1);
    EXPECT_EQ(pManager->mRuntimePropertyValues.size(), 1u); // no record for a key the agent lacks
    pManager->Update(AnimationManager::eMask_Properties);
    // Exact comparison works because 0.75 and 0.25 have exact float forms and a single controller
    // at full contribution leaves them unmixed.
    EXPECT_EQ(Stored(mAgent->GetRuntimeProps(), "Glow"), 0.75f);
    EXPECT_EQ(Stored(&mAgent->mAgentTransientProps, "Tint"), 0.25f);

    c->Kill();
    EXPECT_TRUE(pManager->mpControllers.empty());
    EXPECT_TRUE(pManager->mRuntimePropertyValues.empty());
    EXPECT_TRUE(pManager->mTransientPropertyValues.empty());
    // The record in the manager is gone, but the last value written stays in the run-time set. The
    // transient key, in contrast, is removed from its set altogether.
    EXPECT_EQ(Stored(mAgent->GetRuntimeProps(), "Glow"), 0.75f);
    EXPECT_FALSE(mAgent->mAgentTransientProps.HasKey(Symbol("Tint"), false));
    EXPECT_EQ(c->mCompleteCallbacks.Count(), 0);
}

TEST_F(AnimationManagerTest, EqualValuesAreWrittenOnlyAfterANewContribution)
{
    AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
    std::unique_ptr<Animation> glow = FloatAnimation("Glow", 0.5f, 0);
    Ptr<PlaybackController> c = Controller(1.0f);
    WriteCounter counter;
    PropertySet* pRuntime = mAgent->GetRuntimeProps();
    pManager->ApplyAnimation(c, Ptr<Animation>(glow.get()), -1);
    ASSERT_TRUE(pRuntime->AddKeyCallback(Symbol("Glow"), MakeMethodCallback(&counter, &WriteCounter::OnFloat)));
    pManager->Update(AnimationManager::eMask_Properties);
    // Callbacks on this set are deferred, so the counter is read only after they have been run;
    // without this call it could still show the earlier number.
    PropertySet::RunDeferredCallbacks();
    const int first = counter.mWrites;
    // Only a lower bound: the test does not depend on how many callbacks the first write causes,
    // just on the number staying the same afterwards.
    EXPECT_GE(first, 1);
    pManager->Update(AnimationManager::eMask_Properties);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(counter.mWrites, first); // the same value: nothing written
    Ptr<PlaybackController> d = Controller(1.0f);
    pManager->ApplyAnimation(d, Ptr<Animation>(glow.get()), -1);
    // A newly applied controller marks the key's mixer to write once even if the mixed value is
    // equal to the stored one, as it is here with the same animation. The next Update does that
    // write and clears the mark.
    EXPECT_TRUE(pManager->mRuntimePropertyValues.begin()->second->mpPropertyMixer->mFlags & eAnimValue_ForceWrite);
    pManager->Update(AnimationManager::eMask_Properties);
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(pManager->mRuntimePropertyValues.begin()->second->mpPropertyMixer->mFlags & eAnimValue_ForceWrite);
    c->Kill();
    d->Kill();
}

// A logging manager records each key it writes with the agent and the controllers that made the
// value, in mixing order until their contributions account for the whole.
TEST_F(AnimationManagerTest, LoggedWritesNameTheAgentAndTheContributingControllers)
{
    struct Case
    {
        const char* mName;
        bool mLogs;
        std::vector<float> mContributions;
        std::vector<const char*> mExpect; // empty: no record
    };
    // With 0.7 and 0.3, c1 was applied last and mixes first with 0.3; that leaves 0.7 for c0, so
    // both are named. With 0.5 and 1.0, c1 alone already accounts for the whole and c0 is not
    // named.
    const Case kCases[] = {
        {"not logging", false, {1.0f}, {}},
        // Of equal priority, the controller applied last mixes first.
        {"two sharing", true, {0.7f, 0.3f}, {"hero", "c1", "c0"}},
        {"first takes all", true, {0.5f, 1.0f}, {"hero", "c1"}},
    };
    // Remembered so that the logger is shut down at the end only if this test started it.
    const bool hadLogger = EventLogger::Exists();
    EventLogger::Initialize();
    ThreadContext::InitializeMainThread();
    PropertySet* pRuntime = mAgent->GetRuntimeProps();
    // The marker has to run inside the write, while the manager's event is still open. A deferred
    // callback would add its data after that event had ended. The flag is reset at the end of the
    // test.
    pRuntime->SetFlag(PropertySet::ePropertyFlag_ImmediateCallbacks, true);
    WriteMarker marker;
    ASSERT_TRUE(pRuntime->AddKeyCallback(Symbol("Glow"), MakeMethodCallback(&marker, &WriteMarker::OnFloat)));
    float value = 0.1f;
    for (const Case& c : kCases)
    {
        AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
        pManager->mbLogsEvents = c.mLogs;
        // The value rises from case to case (about 0.2, 0.3, 0.4), so a case never depends on
        // writing a value equal to the one already stored.
        value += 0.1f;
        std::unique_ptr<Animation> glow = FloatAnimation("Glow", value, 0);
        std::vector<Ptr<PlaybackController>> controllers;
        for (float contribution : c.mContributions)
        {
            controllers.push_back(Controller(contribution));
            // Set by hand because Controller fills in just mContribution and mMixContribution.
            controllers.back()->mEffectiveContribution = contribution;
            pManager->ApplyAnimation(controllers.back(), Ptr<Animation>(glow.get()), -1);
        }
        // Created after the animations are applied and destroyed at the end of the pass, so it
        // sees the events of this one Update and none from another case.
        SourceLog log;
        pManager->Update(AnimationManager::eMask_Properties);
        std::vector<std::vector<Symbol>> expect;
        // An empty expectation means no event at all, which is different from one event that names
        // nobody; that is why the inner list is added only when there are names.
        if (!c.mExpect.empty())
        {
            expect.emplace_back();
            for (const char* name : c.mExpect)
                expect.back().push_back(Symbol(name));
        }
        EXPECT_EQ(log.mEvents, expect) << c.mName;
        for (Ptr<PlaybackController>& controller : controllers)
            controller->Kill();
        // Puts the next case's first controller back at c0, the name its expectation is written
        // for.
        mControllers.clear();
    }
    // The marker is a local object, so the set must drop its callbacks before the test returns.
    pRuntime->RemoveAllCallbacks(&marker);
    pRuntime->SetFlag(PropertySet::ePropertyFlag_ImmediateCallbacks, false);
    if (!hadLogger)
        EventLogger::Shutdown();
}

// The manager is taken off the node before it is deleted, so the node keeps no pointer to it and
// Find comes back empty afterwards. The controller is played first, so that there is something to
// stop.
TEST_F(AnimationManagerTest, DestroyingTheManagerKillsItsControllers)
{
    AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
    std::unique_ptr<Animation> glow = FloatAnimation("Glow", 0.5f, 0);
    Ptr<PlaybackController> c = Controller(1.0f);
    c->Play();
    pManager->ApplyAnimation(c, Ptr<Animation>(glow.get()), -1);
    mAgent->mpNode->RemoveObjData(pManager);
    delete pManager;
    EXPECT_TRUE(c->IsDone() || !c->IsActive());
    EXPECT_EQ(c->mCompleteCallbacks.Count(), 0);
    EXPECT_EQ(AnimationManager::Find(mAgent.Get()), nullptr);
}

// What a controller's completion does while the manager that applied it is being destroyed.
struct CompletionProbe
{
    // Shared by the test body and the callbacks: the body sets the manager, the animation and the
    // restart switch, and OnComplete reads them while the manager's destructor is running.
    AnimationManager* mpManager = nullptr;
    Animation* mpAnimation = nullptr;
    bool mbRestarts = false;
    std::map<PlaybackController*, int> mCompletions;
    std::vector<Ptr<PlaybackController>> mMade;

    void OnComplete(PlaybackController& c)
    {
        ++mCompletions[&c];
        // Applying from inside the completion hands the dying manager one more controller to kill.
        // A null manager turns this off, which the test uses once the manager is deleted.
        if (mbRestarts && mpManager)
            Apply(Make());
    }
    Ptr<PlaybackController> Make()
    {
        // The probe's own callback is added here, before ApplyAnimation adds the manager's.
        // Keeping the controller in mMade lets the test examine it after the manager has let go of
        // it.
        Ptr<PlaybackController> c(new PlaybackController());
        c->mFlags |= PlaybackController::eFlagActive;
        c->mCompleteCallbacks.Add(MakeMethodCallback(this, &CompletionProbe::OnComplete));
        mMade.push_back(c);
        return c;
    }
    void Apply(Ptr<PlaybackController> c) { mpManager->ApplyAnimation(c, Ptr<Animation>(mpAnimation), -1); }
};

// A controller whose completion no longer reaches the manager is killed once and the others are
// still killed; when each completion applies a new controller the manager gives up, and the
// controller it leaves playing holds no callback into the destroyed manager.
TEST_F(AnimationManagerTest, ADyingManagerKillsEachControllerOnceAndLeavesNoCallbackBehind)
{
    struct Case
    {
        const char* mName;
        bool mRestarts;
        int mLeftPlaying; // controllers made and not killed
    };
    const Case kCases[] = {
        {"a completion that misses the manager", false, 0},
        {"a completion that applies another controller", true, 1},
    };
    for (const Case& k : kCases)
    {
        AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
        std::unique_ptr<Animation> glow = FloatAnimation("Glow", 0.5f, 0);
        CompletionProbe probe;
        probe.mpManager = pManager;
        probe.mpAnimation = glow.get();
        probe.mbRestarts = k.mRestarts;
        probe.Apply(probe.Make());
        if (!k.mRestarts)
        {
            // Without the manager's callback, this controller's completion cannot take it off the
            // manager's list. Two of the three controllers are cut off this way and the third
            // keeps its callback, so the destructor meets both kinds.
            probe.mMade[0]->mCompleteCallbacks.RemoveForTarget(pManager);
            probe.Apply(probe.Make());
            probe.mMade[1]->mCompleteCallbacks.RemoveForTarget(pManager);
            probe.Apply(probe.Make());
        }
        mAgent->mpNode->RemoveObjData(pManager);
        delete pManager;
        // Needed before the cleanup below: killing the controller that was left playing completes
        // it, and OnComplete would otherwise apply a new one to the deleted manager.
        probe.mpManager = nullptr;
        int leftPlaying = 0, callbacksLeft = 0;
        for (Ptr<PlaybackController>& c : probe.mMade)
        {
            // A controller that never completed has no entry in the map, and the lookup then gives
            // 0, which is what marks it as left playing.
            const int completions = probe.mCompletions[c.Get()];
            EXPECT_LE(completions, 1) << k.mName;
            leftPlaying += completions == 0 ? 1 : 0;
            // RemoveForTarget reports how many callbacks it took away, so the sum counts those
            // still aimed at the destroyed manager.
            callbacksLeft += c->mCompleteCallbacks.RemoveForTarget(pManager);
        }
        EXPECT_EQ(leftPlaying, k.mLeftPlaying) << k.mName;
        EXPECT_EQ(callbacksLeft, 0) << k.mName;
        for (Ptr<PlaybackController>& c : probe.mMade)
        {
            c->Kill();
            // The probe lives for one pass of the loop, so its callbacks must not stay behind on
            // the controllers.
            c->mCompleteCallbacks.RemoveForTarget(&probe);
        }
    }
}
} // namespace

// A transform key reports its contribution as its holder's state: at a state between 0 and 1 the
// holder blends into the stored value with that state as the weight, so the blend's weight is the
// contribution times itself.
TEST_F(AnimationManagerTest, AHalfContributionTransformKeyBlendsByTheHolderState)
{
    struct Row
    {
        float mContribution;
        float mExpectedX; // stored translation x, the key moving from 0 toward 8
    };
    const Row rows[] = {
        {1.0f, 8.0f},  // state 1: the computed value itself
        {0.5f, 2.0f},  // state 0.5: f = 0.5 * 0.5
        {0.25f, 0.5f}, // state 0.25: f = 0.25 * 0.25
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mContribution);
        mpClassProps->SetKeyValue(Symbol("Place"), Transform());
        // A run-time key keeps its value after its controller is killed, so without this the next
        // row would start from the translation the previous one stored instead of from 0.
        mAgent->GetRuntimeProps()->RemoveKey(Symbol("Place"));
        AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
        auto animation = std::make_unique<Animation>();
        const Transform target(Quaternion::Identity(), Vector3(8.0f, 0.0f, 0.0f));
        auto* pValue = new KeyframedValue<Transform>(MakeKeyframed<Transform>({{0.0f, target, eTangentKnot}}));
        pValue->mName = Symbol("Place");
        pValue->SetKind(5);
        animation->AddValue(pValue);
        Ptr<PlaybackController> c = Controller(row.mContribution);
        pManager->ApplyAnimation(c, Ptr<Animation>(animation.get()), -1);
        pManager->Update(AnimationManager::eMask_Properties);
        const Transform* pStored = mAgent->GetRuntimeProps()->GetKeyValuePointer<Transform>(Symbol("Place"), true);
        ASSERT_NE(pStored, nullptr);
        // With the key at 8 and the start at 0, a contribution of 0.5 gives 8 * 0.25 = 2, and 0.25
        // gives 8 * 0.0625 = 0.5.
        EXPECT_FLOAT_EQ(pStored->mTrans.x, row.mExpectedX);
        // Ends the controller's part in the key while the animation, which is local to this pass,
        // still exists.
        c->Kill();
    }
}

// A transient location key first stores, in the run-time set, the location read there with the
// node's current local transform as its initial transform.
TEST_F(AnimationManagerTest, ATransientLocationKeyStoresTheNodesLocalTransformInTheRunTimeSet)
{
    const Symbol key("Scene: Location Info");
    mpClassProps->SetKeyValue(key, LocationInfo());
    LocationInfo stored;
    // The animation's own key holds a default location, so finding this name later shows that the
    // stored location came from the run-time set and not from the animation.
    stored.mAttachmentAgent = "door";
    mAgent->GetRuntimeProps()->SetKeyValue(key, stored, true);
    const Transform local(Quaternion::Identity(), Vector3(1.0f, 2.0f, 3.0f));
    // Must come before ApplyAnimation, since the local transform is read at that moment.
    mAgent->mpNode->SetLocalTransform(local);
    AnimationManager* pManager = AnimationManager::GetOrCreate(mAgent.Get());
    auto animation = std::make_unique<Animation>();
    auto* pValue = new KeyframedValue<LocationInfo>(MakeKeyframed<LocationInfo>({{0.0f, LocationInfo(), eTangentStepped}}));
    pValue->mName = key;
    pValue->mFlags |= eAnimValue_TransientProperty;
    pValue->SetKind(5);
    animation->AddValue(pValue);
    Ptr<PlaybackController> c = Controller(1.0f);
    // The test runs no Update, so all that is checked below is the work of applying the animation.
    pManager->ApplyAnimation(c, Ptr<Animation>(animation.get()), -1);
    const LocationInfo* pRuntime = mAgent->GetRuntimeProps()->GetKeyValuePointer<LocationInfo>(key, false);
    ASSERT_NE(pRuntime, nullptr);
    EXPECT_EQ(pRuntime->mAttachmentAgent, String("door"));
    EXPECT_EQ(pRuntime->mInitialLocalTransform.mTrans.x, 1.0f);
    EXPECT_EQ(pRuntime->mInitialLocalTransform.mTrans.z, 3.0f);
    EXPECT_EQ(pManager->mTransientPropertyValues.size(), 1u);
    EXPECT_TRUE(mAgent->mAgentTransientProps.HasKey(key, false)); // made local in the target set
    c->Kill();
}
