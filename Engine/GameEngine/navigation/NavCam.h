#pragma once
// The navigation camera: the agent module that steers a camera agent by itself. It keeps a
// target agent in view (looking at it, orbiting it, standing on a conversation line), takes its
// place from the scene, or plays a camera animation at a fixed time or at the time that frames
// the target best. It is an animation of its own two values ("absoluteNode" and "Field of
// View") played on the camera agent at priority -1000, so any other animation of the camera
// wins while it plays. Only camera agents carry one. Main thread only.
#include <cstdint>

#include "animation/Animation.h"
#include "animation/PlaybackController.h"
#include "animation/SingleContributionValue.h"
#include "animation/SingleValue.h"
#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/WeakPtr.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/Polar.h"
#include "resources/Handle.h"
#include "scene/AnimOrChore.h"
#include "scene/ObjOwner.h"

class Agent;
class Camera;
class Node;
class PropertySet;

class NavCam : public Animation, public ObjOwner
{
public:
    enum Mode : int32_t
    {
        eNone = 1,
        eLookAt = 2,
        eOrbit = 3,
        eAnimation_Track = 4,
        eAnimation_Time = 5,
        eAnimation_Pos_ProceduralLookAt = 6,
        eScenePosition = 7,
        eDynamicConversationCamera = 8,
    };
    struct EnumMode : EnumBase
    {
        int32_t mVal = eLookAt;
    };

    enum : uint32_t
    {
        eOrbitFlag_MinSet = 1,
        eOrbitFlag_MaxSet = 2,
        eOrbitFlag_PendingApplied = 4,
    };

    ENGINE_POOLED_CLASS(NavCam)

    NavCam();
    // A copy keeps the settings and the target, not the binding: it has no agent, controller or
    // key callbacks until SetAgent, and values of its own.
    NavCam(const NavCam& other);
    NavCam& operator=(const NavCam&) = delete;
    ~NavCam() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<NavCam*>(this); }

    // Writes the 22 keys with their defaults (the body of "module_nav_cam.prop").
    static void Register(PropertySet& set);
    // Camera agents whose properties inherit the module get a navigation camera.
    static void AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    static NavCam* Find(const Agent* pAgent);
    // The module's attach step and defaults; the frame step "Navigation Camera".
    static void Install();

    void SetAgent(const Ptr<Agent>& agent);
    void SetAnimation(const AnimOrChore& animation);
    // Stores the reset flag; true updates at once.
    void Settle(bool reset);
    static void ResetAll();
    static void UpdateAll();
    void Update();
    Camera* GetCamera() const;
    float FindBestAnimationTime(const Vector3& targetPoint);

    // ---- key setters ----
    void SetMode(const EnumMode& mode) { mMode = mode; }
    void SetHomePos(const Vector3& value) { mHomePos = value; }
    void SetHorizontalTrigger(const float& value) { mHorizontalTriggerPercentage = value; }
    void SetVerticalTrigger(const float& value) { mVerticalTriggerPercentage = value; }
    void SetTargetAgent(const String& value);
    void SetTargetAgentNode(const String& value);
    void SetTargetOffset(const Vector3& value) { mTargetOffset = value; }
    void SetOrbitOffset(const Polar& value);
    void SetOrbitMin(const Polar& value);
    void SetOrbitMax(const Polar& value);
    void SetAnimationKey(const AnimOrChore& value) { SetAnimation(value); }
    void SetAnimationTime(const float& value);
    void SetAnimationMinTime(const float& value) { mAnimationMinTime = value; }
    void SetAnimationMaxTime(const float& value) { mAnimationMaxTime = value; }
    void SetDampen(const float& value) { mDampenValue = value; }
    void SetLocked(const bool& value) { mbLocked = value; }
    void SetInterestingAgents(const DCArray<String>& value) { mInterestingAgents = value; }
    void SetResetOnActivate(const bool& value);
    void SetOrbitRelative(const bool& value) { mbOrbitRelative = value; }
    void SetConversationReference(const String& value) { mDynamicConversationReferenceAgent = value; }
    void SetConversationDistance(const float& value) { mDynamicConversationDistance = value; }
    void SetAlwaysActive(const bool& value) { mbAlwaysActive = value; }

    // Each component raised to the minimum, then lowered to the maximum.
    Polar ClampOrbit(const Polar& value) const;
    static int32_t GetCount();

    NavCam* mpPrevNavCam = nullptr;
    NavCam* mpNextNavCam = nullptr;
    Ptr<Agent> mpAgent;
    EnumMode mMode;
    Vector3 mHomePos;
    bool mbTargetResolved = false;
    String mTargetAgentName;
    String mTargetAgentNodeName;
    WeakPtr<Agent> mpTarget;
    Vector3 mTargetOffset;
    Camera* mpCamera = nullptr;
    Ptr<PlaybackController> mpController;
    SingleValue<Transform>* mpTransformValue = nullptr;
    SingleContributionValue<float>* mpFieldOfViewValue = nullptr;
    DCArray<String> mInterestingAgents;
    bool mbAlwaysActive = false;
    bool mbResetOnActivate = true;
    bool mbResetPending = true;
    bool mbMoving = false;
    AnimOrChore mhNavCamAnim;
    Ptr<Animation> mpAnimation;
    float mAnimationTime = 0.0f;
    float mAnimationMinTime = 0.0f;
    float mAnimationMaxTime = 1000.0f;
    Ptr<AnimationValueInterfaceBase> mpAnimTransformValue;
    Ptr<AnimationValueInterfaceBase> mpAnimFieldOfViewValue;
    float mHorizontalTriggerPercentage = 0.25f;
    float mVerticalTriggerPercentage = 0.25f;
    float mDampenValue = 5.0f;
    bool mbLocked = false;
    float mMinMoveAmount = 0.1f;
    float mMinRotateAmount = 1.5f;
    Polar mOrbitPos{1.0f, 0.0f, 0.0f};
    Polar mOrbitMax{1.0f, 0.0f, 0.0f};
    Polar mOrbitMin{1.0f, 0.0f, 0.0f};
    bool mbOrbitRelative = false;
    String mDynamicConversationReferenceAgent;
    float mDynamicConversationDistance = 0.0f;
    uint32_t mOrbitFlags = 0;
    Polar mPendingOrbitOffset{1.0f, 0.0f, 0.0f};

private:
    void Link();
    void Unlink();
    void StoreAnimationTimeKey();
    Quaternion LookRotation(const Vector3& position, const Vector3& target) const;
    bool SampleAnimation(float time, Transform& out) const;
    float CameraFieldOfView() const;
};

META_DESCRIBED(NavCam::EnumMode);
META_DESCRIBED(NavCam);
