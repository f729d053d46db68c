#pragma once
// The agent module that animates a character from its own movement: once per frame it measures
// the agent's velocity in the agent's frame and drives a looping walk (faded in while the agent
// moves, advanced in step with the real speed so the feet do not slide, faded out when it
// stops), and keeps four more looping layers: body idle, face idle, eyes and the talking idle.
// Every setting is a key of the agent's property set. It also places the character's look-at
// targets and its shadow agent. Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/CallbackList.h"
#include "core/Ptr.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/TRange.h"
#include "core/Vector.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "scene/AnimOrChore.h"
#include "scene/ScenePtr.h"

class Node;
class ResourceConcreteLocation;
struct Transform;

// A playback controller as the walk animator drives it. Controllers belong to the animation
// area, which makes them through WalkAnimatorServices; they count their own references.
class WalkController
{
public:
    virtual ~WalkController() = default;
    // Deletes the controller when the count reaches 0.
    virtual void AdjustRefCount(int32_t delta) = 0;
    virtual void SetPriority(int32_t priority) = 0;
    virtual void SetLooping(bool looping) = 0;
    virtual void SetLength(float seconds) = 0;
    virtual float GetTime() const = 0;
    virtual void SetTime(float time) = 0;
    virtual float GetContribution() const = 0;
    virtual void SetContribution(float contribution) = 0;
    virtual void SetTimeScale(float scale) = 0;
    virtual void SetName(const Symbol& name) = 0;
    virtual bool IsActive() const = 0;
    virtual void SetActive(bool active) = 0;
    virtual void Play() = 0;
    // Active, playing and paused: the walk animator advances the time itself.
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual void Kill() = 0;
    virtual void FadeIn(float seconds) = 0;
    virtual void FadeOut(float seconds) = 0;
    // Fades from (may be null) out and this controller in to the contribution.
    virtual void CrossFadeFrom(WalkController* pFrom, float seconds, float contribution) = 0;
    // The object scripts see, with its type (the playback-controller type).
    virtual void* GetScriptObject(MetaClassDescription*& type) = 0;
};

inline void PtrAdjustRefCount(WalkController* pController, int delta)
{
    pController->AdjustRefCount(delta);
}

// What the walk animator asks of the animation mixer, the skeleton, chores and the rest of the
// engine. Each routine may stay null: the step that needs it then does nothing.
struct WalkAnimatorServices
{
    // A new controller (from the "PlaybackController" pool); null leaves the slot without one.
    Ptr<WalkController> (*mpCreateController)() = nullptr;
    // Starts the animation on the agent through the controller (the agent's AnimationManager,
    // made on demand); mask -1 applies every value kind, -3 all but bit 1.
    void (*mpApplyAnimation)(Agent* pAgent, WalkController* pController, void* pAnimation, int32_t mask) = nullptr;
    // Replaces the animation-set names of the agent's AnimationManager.
    void (*mpSetAnimationSet)(Agent* pAgent, const Set<String>& names) = nullptr;
    // Plays the chore on the controller, with agent names remapped; answers the chore instance
    // (kept by the chore area) or null.
    void* (*mpCreateChoreInstance)(void* pChore, int32_t priority, const Map<String, String>& remap,
                                   WalkController* pController) = nullptr;
    // The animation that the chore instance plays on the named agent; null when none.
    void* (*mpGetChoreAgentAnimation)(void* pChoreInstance, const Symbol& agentName) = nullptr;
    // The animation's Transform value of that name; null when none.
    void* (*mpFindTransformValue)(void* pAnimation, const Symbol& name) = nullptr;
    // Evaluates a Transform value at a time into its pair of transforms; false when it cannot.
    bool (*mpComputeTransformValue)(void* pValue, float time, Transform& first, Transform& second) = nullptr;
    // The additional node of that name of the agent's skeleton instance, created under the
    // instance's root when asked; null when the agent has no skeleton instance.
    Node* (*mpGetAdditionalNode)(Agent* pAgent, const Symbol& name, bool create) = nullptr;
    // The engine's shared random generator; null: the walk animator's own.
    uint32_t (*mpNextRandom)() = nullptr;
    // The user preferences; null: the engine's preference set.
    PropertySet* (*mpGetPreferences)() = nullptr;
    // Adds "Constraints" (the look-at constraint array) to the default auto-act look-at set.
    void (*mpWriteLookAtConstraints)(PropertySet& set) = nullptr;
};

void SetWalkAnimatorServices(const WalkAnimatorServices& services);
const WalkAnimatorServices& GetWalkAnimatorServices();
// The preferences the walk animator reads (through the service, else the engine's); may be null.
PropertySet* GetWalkAnimatorPreferences();

class WalkAnimator
{
public:
    // The slots that play animations or chores, in slot order.
    enum Slot : int32_t
    {
        eSlot_Idle,
        eSlot_FaceIdle,
        eSlot_Forward,
        eSlot_Eyes,
        eSlot_TalkingIdle,
        eSlotCount,
    };

    // A copy of a skeleton pose kept for the look-at value.
    struct StoredPose
    {
        const void* mpSkeleton = nullptr;
        int32_t mBoneCount = 0;
        // Seven floats per bone (rotation, translation), in groups of four bones.
        std::vector<float> mTransforms[2];
        std::vector<float> mBoneValues[2];
    };

    static constexpr int32_t kFloatsPerBoneGroup = 28;
    static constexpr float kStandingSpeed = 0.0001f;

    WalkAnimator();
    ~WalkAnimator();
    WalkAnimator(const WalkAnimator&) = delete;
    WalkAnimator& operator=(const WalkAnimator&) = delete;

    // ---- module plumbing ----
    // Fills a set with every key of "module_walk_animator.prop" at its default, in table order.
    static void CreateModuleDefaults(PropertySet& set);
    // Writes "module_walk_animator.prop" into the location.
    static bool CreateModuleProps(ResourceConcreteLocation* pLocation);
    // The default auto-act look-at settings embedded in the module file.
    static void CreateAutoActLookAtProps(PropertySet& set);
    // Makes a walk animator on the agent's node when its chain reaches the module set.
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // The walk animator of the agent (object data with the empty name), null when none.
    static WalkAnimator* Find(const Agent* pAgent);
    // Installs the agent hook that hides and shows walk animators with their agents.
    static void InstallAgentHooks();

    // ---- per frame ----
    static void UpdateAll();
    void Update();

    // ---- operations ----
    void SetAgent(const Ptr<Agent>& agent);
    void SetHidden(bool hidden);
    void SkipNextUpdate() { mbSkipNextUpdate = true; }
    Vector3 GetForwardAnimVelocity();
    void SetForwardSampling(bool on);
    // The path mover's names: the forward slot's animation (an Animation; null when none), and
    // forward sampling (true: the forward controller active at contribution 1.0; false: as it was).
    void* GetWalkAnimation() const { return mpForwardAnimation; }
    void SuspendController(bool suspend) { SetForwardSampling(suspend); }
    // pTransforms[0..1] hold (boneCount + 3) / 4 groups of four bones each; pBoneValues[0..1]
    // hold boneCount floats each (null: left as they were).
    void StorePose(const void* pSkeleton, int32_t boneCount, const float* const pTransforms[2],
                   const float* const pBoneValues[2]);
    const StoredPose* GetStoredPose() const { return mbPoseStored ? mpStoredPose.get() : nullptr; }
    void ClearStoredPose() { mbPoseStored = false; }
    bool HasTalkingIdle();
    Ptr<Agent> GetShadowAgent() const;

    // ---- walk priorities ----
    static void UseCurrentPriorities();
    static void UsePrioritiesVer2();
    static int32_t GetWalkPriority() { return sWalkPriority; }
    static int32_t GetWalkSecondaryPriority() { return sWalkSecondaryPriority; }
    static uint32_t GetWalkPriorityMode() { return sWalkPriorityMode; }
    // Back to the start values (engine restart, tests).
    static void ResetPriorities();

    static int32_t GetCount() { return sCount; }
    static WalkAnimator* GetFirst() { return spHead; }
    WalkAnimator* GetNext() const { return mpNext; }

    // ---- key callbacks ----
    void OnForwardChanged(const AnimOrChore& value) { StartSlot(eSlot_Forward, value); }
    void OnIdleChanged(const AnimOrChore& value) { StartSlot(eSlot_Idle, value); }
    void OnFaceIdleChanged(const AnimOrChore& value) { StartSlot(eSlot_FaceIdle, value); }
    void OnEyesChanged(const AnimOrChore& value) { StartSlot(eSlot_Eyes, value); }
    void OnTalkingIdleChanged(const AnimOrChore& value);
    void OnTalkingChanged(const bool& talking);
    void OnIdleAgentRemapChanged(const Map<String, String>& remap);
    void OnAnimationSetChanged(const Set<String>& names);
    void OnWalkBoxesChanged(const HandleBase& walkBoxes);
    void OnLookAtTargetNodePositionChanged(const Vector3& position);
    void OnEyeLookAtPropertiesChanged(const HandleBase& props);
    void OnShadowPropertiesChanged(const HandleBase& props);
    void SetBlendAnimations(const bool& on) { mbBlendAnimations = on; }
    void SetFadeInTime(const float& seconds) { mFadeInTime = seconds; }
    void SetFadeOutTime(const float& seconds) { mFadeOutTime = seconds; }
    void SetWalkSpeedScale(const float& scale) { mWalkSpeedScale = scale; }
    void SetTurnDampen(const float& dampen) { mTurnDampen = dampen; }
    void SetIdleScaleRange(const TRange<float>& range) { mIdleScaleRange = range; }
    void SetIdleForceStart(const float& start) { mIdleForceStart = start; }
    void SetEnabled(const bool& on) { mbEnabled = on; }
    void SetMaxWalkSpeed(const float& speed) { mMaxWalkSpeed = speed; }
    void SetUseForwardScaleMinClamp(const bool& on) { mbUseForwardScaleMinClamp = on; }
    void SetForwardScaleMinClamp(const float& clamp) { mForwardScaleMinClamp = clamp; }

    // Reflection: 54 reaches every slot; 62 adds each slot's active handle record to a
    // Set<HandleObjectInfo*>, as every collector of operation 62 does.
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_CollectHandles(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static constexpr int32_t kMetaOpCollectHandles = 62;

    AnimOrChore& GetSlot(Slot slot) { return *mpSlots[slot]; }
    WalkController* GetSlotController(Slot slot) const;

    WalkAnimator* mpPrev = nullptr;
    WalkAnimator* mpNext = nullptr;
    // Told with the address of the forward animation object pointer (null when none) after
    // every change of the forward slot.
    CallbackList mForwardAnimationCallbacks;
    Ptr<Agent> mpAgent;
    Ptr<WalkController> mpIdleController;
    Ptr<WalkController> mpFaceIdleController;
    Ptr<WalkController> mpEyeController;
    Ptr<WalkController> mpTalkController;
    AnimOrChore mIdle;
    AnimOrChore mFaceIdle;
    AnimOrChore mForward;
    AnimOrChore mEyes;
    AnimOrChore mTalkingIdle;
    void* mpForwardAnimation = nullptr; // kept alive by the forward slot's lock
    Ptr<WalkController> mpForwardController;
    void* mpForwardMover = nullptr; // "relativeNode" of the forward animation; not owned
    HandleBase mhWalkBoxes;         // locked while held
    bool mbSkipNextUpdate = false;
    Vector3 mPrevPos;
    Quaternion mPrevQuat;
    bool mbEnabled = true;
    float mMaxWalkSpeed = 1000000.0f;
    bool mbBlendAnimations = true;
    bool mbSavedForwardActive = false;
    float mSavedForwardContribution = 0.0f;
    bool mbUseForwardScaleMinClamp = false;
    float mForwardScaleMinClamp = 1.0f;
    float mWalkSpeedScale = 1.0f;
    float mTurnDampen = 12.5f;
    bool mbPoseStored = false;
    TRange<float> mIdleScaleRange;
    float mFadeInTime = 0.1f;
    float mFadeOutTime = 0.1f;
    Map<String, String> mIdleAgentRemap;
    bool mbInCallbackPass = false;
    float mIdleForceStart = -1.0f;
    std::unique_ptr<StoredPose> mpStoredPose;

private:
    void StartSlot(Slot slot, const AnimOrChore& value);
    void StartTalkingIdle(const AnimOrChore& value);
    void KillControllers();
    void FireForwardAnimationCallbacks();
    Ptr<WalkController> MakeController(int32_t priority, float length);
    // Starts the value on the controller (animation or chore); answers the chore instance.
    void* ApplyValue(const AnimOrChore& value, WalkController* pController, int32_t mask, int32_t chorePriority);
    bool ComputeMoverTranslation(float time, Vector3& out) const;
    float TalkingTransitionTime() const;
    void BindKeys(PropertySet& props);
    void RefireCallbacks();

    AnimOrChore* mpSlots[eSlotCount];

    static WalkAnimator* spHead;
    static WalkAnimator* spTail;
    static int32_t sCount;
    static int32_t sWalkPriority;
    static int32_t sWalkSecondaryPriority;
    static uint32_t sWalkPriorityMode;
};

META_DESCRIBED(WalkAnimator);

// Draws of the walk animator's random source, as a fraction in [0, 1).
float WalkAnimatorRandomFraction();
