/*
 * The service table built here turns the walk animator's calls into records in one shared World,
 * and answers its questions from values a test has put there. A FakeController does no timing or
 * blending of its own: it keeps what it was last told and counts some calls, so tests read its
 * fields directly. The fixture points TheWorld() at its own World before it installs the services
 * and creates the scene, and clears that pointer last. Tests then set keys, move an agent and run
 * one update pass with Frame().
 */
#pragma once
// Stand-ins for what the walk animator drives (playback controllers, animations, chores, the
// skeleton's extra nodes, the random source) and a scene world with a character that has the
// walk-animator module. One file per test program defines WALK_TEST_FAKES_DEFINITIONS before
// including it, to hold the descriptions of the fake types.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "core/Transform.h"
#include "resources/HandleObjectInfo.h"
#include "scene/AnimOrChore.h"
#include "scene/Node.h"
#include "scene/WalkAnimator.h"

struct WalkTestAnimation
{
    // Start phases are checked against this length: a random phase of 0.25 starts an animation at
    // 0.25 * 2 = 0.5 s.
    float mLength = 2.0f;
};
struct WalkTestChore
{
    float mLength = 4.0f;
};
META_DESCRIBED(WalkTestAnimation);
META_DESCRIBED(WalkTestChore);

// What scripts see of a fake controller.
struct WalkTestControllerObject
{
    int32_t mId = 0;
};
META_DESCRIBED(WalkTestControllerObject);

class FakeController : public WalkController
{
public:
    // The count starts at 0 and the object deletes itself when it comes back to 0, so a fake has
    // to be made with new and held through a Ptr.
    void AdjustRefCount(int32_t delta) override
    {
        mRefs += delta;
        if (mRefs == 0)
            delete this;
    }
    void SetPriority(int32_t priority) override { mPriority = priority; }
    void SetLooping(bool looping) override { mbLooping = looping; }
    void SetLength(float seconds) override { mLength = seconds; }
    float GetTime() const override { return mTime; }
    void SetTime(float time) override { mTime = time; }
    float GetContribution() const override { return mContribution; }
    void SetContribution(float contribution) override { mContribution = contribution; }
    void SetTimeScale(float scale) override { mTimeScale = scale; }
    void SetName(const Symbol& name) override { mName = name; }
    bool IsActive() const override { return mbActive; }
    // Only calls made through here are counted. Play, Pause, Stop and Kill write mbActive
    // directly, so mActiveChanges tells a test exactly how often the walk animator itself switched
    // the controller.
    void SetActive(bool active) override
    {
        mbActive = active;
        ++mActiveChanges;
    }
    void Play() override
    {
        mbActive = mbPlaying = true;
        mbPaused = false;
        ++mPlays;
    }
    // A paused controller still counts as active and playing. Tests take mbPaused as the sign that
    // an update pass treated the agent as walking.
    void Pause() override { mbActive = mbPlaying = mbPaused = true; }
    // mbPaused, mTime and mContribution stay as they were. A time of 0 after a stop therefore
    // proves that the walk animator rewound the controller itself, and a test that reuses a
    // controller has to reset mbPaused by hand.
    void Stop() override
    {
        mbPlaying = mbActive = false;
        ++mStops;
    }
    // Killing only sets flags; the object lives on until its last reference goes, so a test can
    // still look at it afterwards.
    void Kill() override
    {
        mbKilled = true;
        mbActive = mbPlaying = false;
    }
    void FadeIn(float seconds) override { mFadeIn = seconds; }
    void FadeOut(float seconds) override { mFadeOut = seconds; }
    // Keeps the plain pointer without taking a reference. It stays usable in tests because
    // World::mMade still holds the older controller.
    void CrossFadeFrom(WalkController* pFrom, float seconds, float contribution) override
    {
        mpCrossFrom = pFrom;
        mCrossTime = seconds;
        mCrossContribution = contribution;
    }
    void* GetScriptObject(MetaClassDescription*& type) override
    {
        type = GetMetaClassDescription<WalkTestControllerObject>();
        return &mObject;
    }

    int32_t mRefs = 0;
    int32_t mPriority = 0;
    bool mbLooping = false;
    float mLength = 0.0f;
    float mTime = 0.0f;
    float mContribution = 1.0f;
    float mTimeScale = 1.0f;
    Symbol mName;
    bool mbActive = false;
    bool mbPlaying = false;
    bool mbPaused = false;
    bool mbKilled = false;
    int32_t mPlays = 0;
    int32_t mStops = 0;
    int32_t mActiveChanges = 0;
    // The negative start values tell "never called" apart from a fade of 0 seconds.
    float mFadeIn = -1.0f;
    float mFadeOut = -1.0f;
    WalkController* mpCrossFrom = nullptr;
    float mCrossTime = -1.0f;
    float mCrossContribution = -1.0f;
    WalkTestControllerObject mObject;
};

namespace walktest
{
struct Applied
{
    Agent* mpAgent;
    WalkController* mpController;
    void* mpAnimation;
    int32_t mMask;
};
struct ChoreStart
{
    void* mpChore;
    int32_t mPriority;
    // Copied into std::string keys so that tests can look an entry up with a plain literal.
    std::map<std::string, std::string> mRemap;
    WalkController* mpController;
};
struct Mover
{
    Transform mFirst;
    Transform mSecond;
};

struct World
{
    // CRCs of the resource names that LoadFake accepts; a name that is not in here fails to load.
    std::set<uint64_t> mLoadable;
    // Holds a reference to each controller the service made, so killed and replaced ones stay
    // readable and their addresses are not reused during a test.
    std::vector<Ptr<WalkController>> mMade;
    std::vector<Applied> mApplied;
    std::vector<ChoreStart> mChores;
    std::map<std::string, WalkTestAnimation*> mChoreAgentAnimations; // by agent name
    // Animations for which the "relativeNode" lookup succeeds, keyed by the address of the loaded
    // object. A test can add one only after it has been loaded.
    std::set<void*> mAnimationsWithMover;
    Mover mMover;
    // Random values handed out from the front, one for each draw. Once it is empty, draws give 0.
    std::deque<uint32_t> mDraws;
    std::map<Agent*, Ptr<Node>> mSkeletonRoots; // agents that have a skeleton instance
    std::map<std::string, Node*> mExtraNodes;
    PropertySet* mpPrefs = nullptr;
    std::vector<Set<String>> mAnimationSets;
};

// The service lambdas capture nothing, so they reach the running test's state through this
// pointer. It is returned by reference so that the fixture can assign it, and being inline it is
// one pointer for the whole program.
inline World*& TheWorld()
{
    static World* sWorld = nullptr;
    return sWorld;
}

// Serves both modes of a load request. An existence query succeeds either way and gives its answer
// in mbFound; a real load fails for unknown names and otherwise creates a default T.
template <class T>
int32_t LoadFake(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    ResourceLoadRequest* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    // With no world set, nothing is loadable.
    const bool known = TheWorld() && TheWorld()->mLoadable.count(pRequest->mName.GetCRC()) != 0;
    if (pRequest->mMode == ResourceLoadRequest::eMode_Exists)
    {
        pRequest->mbFound = known;
        return eMetaOp_Succeed;
    }
    if (!known)
        return eMetaOp_Fail;
    pRequest->mpObject = new (Meta::Allocate(sizeof(T))) T();
    pRequest->mBytesRead = 16;
    return eMetaOp_Succeed;
}

// Whatever is not a WalkTestAnimation is read as a WalkTestChore, so it may only be called with
// the two types the fixture passes to SetTypes.
inline float LengthOf(void* pObject, MetaClassDescription* pType)
{
    if (pType == GetMetaClassDescription<WalkTestAnimation>())
        return static_cast<WalkTestAnimation*>(pObject)->mLength;
    return static_cast<WalkTestChore*>(pObject)->mLength;
}

inline WalkAnimatorServices MakeServices()
{
    WalkAnimatorServices s;
    s.mpCreateController = []() -> Ptr<WalkController> {
        Ptr<WalkController> made(new FakeController());
        // The world takes its reference first, which keeps the fake alive after the walk animator
        // drops its own.
        TheWorld()->mMade.push_back(made);
        return made;
    };
    s.mpApplyAnimation = [](Agent* pAgent, WalkController* pController, void* pAnimation, int32_t mask) {
        TheWorld()->mApplied.push_back({pAgent, pController, pAnimation, mask});
    };
    s.mpSetAnimationSet = [](Agent*, const Set<String>& names) { TheWorld()->mAnimationSets.push_back(names); };
    s.mpCreateChoreInstance = [](void* pChore, int32_t priority, const Map<String, String>& remap,
                                 WalkController* pController) -> void* {
        ChoreStart start{pChore, priority, {}, pController};
        for (const auto& entry : remap)
            start.mRemap[entry.first.c_str()] = entry.second.c_str();
        TheWorld()->mChores.push_back(start);
        // The chore object doubles as its own instance. The agent lookup below ignores the
        // instance it is given, so nothing more is needed.
        return pChore;
    };
    s.mpGetChoreAgentAnimation = [](void*, const Symbol& agentName) -> void* {
        // The keys are text but the request comes as a Symbol, so each name is hashed and
        // compared. An agent without an entry gets null, as if the chore had no part for it.
        for (auto& entry : TheWorld()->mChoreAgentAnimations)
            if (Symbol(entry.first.c_str()) == agentName)
                return entry.second;
        return nullptr;
    };
    s.mpFindTransformValue = [](void* pAnimation, const Symbol& name) -> void* {
        if (name != Symbol("relativeNode") || !TheWorld()->mAnimationsWithMover.count(pAnimation))
            return nullptr;
        // All animations share this one mover, and its address is handed out rather than a copy,
        // so a test can change the motion without restarting the slot.
        return &TheWorld()->mMover;
    };
    // The time is ignored: the two transforms are the same at any point of the animation, which
    // makes its speed constant.
    s.mpComputeTransformValue = [](void* pValue, float, Transform& first, Transform& second) {
        const Mover* pMover = static_cast<const Mover*>(pValue);
        first = pMover->mFirst;
        second = pMover->mSecond;
        return true;
    };
    s.mpGetAdditionalNode = [](Agent* pAgent, const Symbol& name, bool create) -> Node* {
        World& w = *TheWorld();
        auto root = w.mSkeletonRoots.find(pAgent);
        // An agent without a skeleton root gets no node, even when creation is asked for.
        if (root == w.mSkeletonRoots.end())
            return nullptr;
        // The agent's name is part of the key, so two agents asking for a node of the same name
        // get separate nodes, while a repeated request by one agent finds its first node again.
        const std::string key = pAgent->GetName().c_str() + std::string("/") + std::to_string(name.GetCRC());
        auto found = w.mExtraNodes.find(key);
        if (found != w.mExtraNodes.end())
            return found->second;
        if (!create)
            return nullptr;
        Ptr<Node> node;
        Node::Create(node);
        node->SetName(name);
        AttachNode(node.Get(), root->second.Get(), false);
        w.mExtraNodes[key] = node.Get();
        return node.Get();
    };
    // Tests read a draw as a fraction of the 32-bit range: 0x80000000 stands for 0.5 and
    // 0x40000000 for 0.25.
    s.mpNextRandom = []() -> uint32_t {
        World& w = *TheWorld();
        if (w.mDraws.empty())
            return 0u;
        const uint32_t draw = w.mDraws.front();
        w.mDraws.pop_front();
        return draw;
    };
    s.mpGetPreferences = []() { return TheWorld()->mpPrefs; };
    return s;
}
} // namespace walktest

#ifdef WALK_TEST_FAKES_DEFINITIONS
META_DESCRIBE(WalkTestAnimation)
{
    b.Name("WalkTestAnimation");
    b.Extension("walkanm");
    b.Member("mLength", &WalkTestAnimation::mLength);
    // Sends loads of this type to LoadFake, so whether a name resolves depends on mLoadable.
    b.Operation(eMetaOpLoad, &walktest::LoadFake<WalkTestAnimation>);
}

META_DESCRIBE(WalkTestChore)
{
    b.Name("WalkTestChore");
    b.Extension("walkchore");
    b.Member("mLength", &WalkTestChore::mLength);
    b.Operation(eMetaOpLoad, &walktest::LoadFake<WalkTestChore>);
}

META_DESCRIBE(WalkTestControllerObject)
{
    b.Name("WalkTestControllerObject");
    b.Member("mId", &WalkTestControllerObject::mId);
}
#endif

// A scene "room" with the walk-animator module's default file and a class set that reaches it.
class WalkWorldFixture : public SceneFixture
{
protected:
    // The world pointer is set before the services go in because the lambdas use it without a null
    // check. The class set gets the module's default set as parent before any agent is made, since
    // that parent is what gives a character its walk animator.
    void SetUp() override
    {
        SceneFixture::SetUp();
        walktest::TheWorld() = &mWorld;
        mWorld.mLoadable = {Symbol("idle.walkanm").GetCRC(),  Symbol("idle2.walkanm").GetCRC(),
                            Symbol("walk.walkanm").GetCRC(),  Symbol("run.walkanm").GetCRC(),
                            Symbol("talk.walkanm").GetCRC(),  Symbol("talk2.walkanm").GetCRC(),
                            Symbol("eyes.walkanm").GetCRC(),  Symbol("face.walkanm").GetCRC(),
                            Symbol("walk.walkchore").GetCRC(), Symbol("face.walkchore").GetCRC(),
                            Symbol("eyes.walkchore").GetCRC()};
        AnimOrChore::SetTypes(GetMetaClassDescription<WalkTestAnimation>(), GetMetaClassDescription<WalkTestChore>());
        AnimOrChore::SetLengthQuery(&walktest::LengthOf);
        SetWalkAnimatorServices(walktest::MakeServices());
        // The priority scheme is shared by all walk animators and outlives a test, so it is reset
        // here and again in TearDown.
        WalkAnimator::ResetPriorities();
        WalkAnimator::InstallAgentHooks();
        mpClassProps = std::make_unique<PropertySet>();
        mpClassProps->AddParent(GetAgentModuleHandle(eAgentModule_WalkAnimator));
        mpScene = new Scene();
        mpScene->mName = "room";
        mpScene->mbActive = true;
    }
    void TearDown() override
    {
        // The scene goes first, while the services and the world are still in place, because
        // destroying its agents kills controllers and drops references.
        mpScene->Close();
        delete mpScene;
        // Sets that hold handles go before the handle table does.
        mpClassProps.reset();
        // Dropping these references deletes the fakes that nothing else holds.
        mWorld.mMade.clear();
        mWorld.mSkeletonRoots.clear();
        SetWalkAnimatorServices(WalkAnimatorServices());
        WalkAnimator::ResetPriorities();
        AnimOrChore::SetTypes(nullptr, nullptr);
        AnimOrChore::SetLengthQuery(nullptr);
        SceneFixture::TearDown();
        walktest::TheWorld() = nullptr;
    }

    Ptr<Agent> MakeCharacter(const char* name, const Vector3& position = Vector3())
    {
        return mpScene->CreateAgent(name, mpClassProps->GetHandle(), position, Quaternion(), false, false);
    }
    // Null for an agent whose set does not inherit the module's defaults.
    static WalkAnimator* WalkOf(const Ptr<Agent>& agent) { return WalkAnimator::Find(agent.Get()); }
    // The cast holds because mpCreateController makes nothing but FakeControllers. Null stays
    // null.
    static FakeController* Fake(WalkController* pController) { return static_cast<FakeController*>(pController); }

    // Also works for names that cannot be loaded; the failure then shows up when a slot tries to
    // use the value.
    AnimOrChore Anim(const char* name)
    {
        AnimOrChore value;
        value.SetAnimation(mpCache->FindOrCreateHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                                       GetMetaClassDescription<WalkTestAnimation>()));
        return value;
    }
    AnimOrChore Chore(const char* name)
    {
        AnimOrChore value;
        value.SetChore(mpCache->FindOrCreateHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                                   GetMetaClassDescription<WalkTestChore>()));
        return value;
    }
    // Sets a key on the agent's own set and runs the frame's deferred callbacks.
    template <class T>
    void SetKey(const Ptr<Agent>& agent, const char* key, const T& value)
    {
        agent->GetAgentProps()->SetKeyValue(Symbol(key), value);
        // Key callbacks are deferred, so without this the walk animator would not yet have seen
        // the value when the test checks it.
        PropertySet::RunDeferredCallbacks();
    }
    // Leaves the walk animator's mPrevPos alone, so the next pass sees the whole move as distance
    // travelled.
    static void MoveTo(const Ptr<Agent>& agent, const Vector3& position, const Quaternion& rotation = Quaternion())
    {
        agent->mpNode->SetLocalTransform(Transform(rotation, position));
        agent->mpNode->Invalidate();
    }
    // One walk pass over dt seconds. The walk step is the frame clock's step times the scene's
    // time scale; a dt past the clock's largest step (100 ms) stretches the scene's scale.
    void Frame(float dt)
    {
        const float sceneScale = mpScene->mTimeScale;
        if (dt > kClockStep)
        {
            mClock.Tick(100);
            // For dt = 0.5 the clock ticks 0.1 s and the scale becomes five times as large, so the
            // walk step is 0.1 * 5 = 0.5 s. A scene scale of 0 stays 0.
            mpScene->mTimeScale = sceneScale * (dt / kClockStep);
        }
        else
        {
            // Rounded rather than cut off, so a product just under a whole millisecond does not
            // lose one.
            mClock.Tick(uint32_t(std::lround(dt * 1000.0f)));
        }
        WalkAnimator::UpdateAll();
        // Puts the test's own scale back, so stretched frames do not build on each other.
        mpScene->mTimeScale = sceneScale;
    }
    static constexpr float kClockStep = 0.1f;

    scenetest::TestFrameClock mClock;
    walktest::World mWorld;
    std::unique_ptr<PropertySet> mpClassProps;
    // Owned by the fixture: made in SetUp and deleted in TearDown.
    Scene* mpScene = nullptr;
};
