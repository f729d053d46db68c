#pragma once
// Procedural eyes ("eyes"): an animation of three procedural values that turn a character's eyes
// toward the active camera, within a yaw and two pitch limits. The file carries no data: every
// loaded object has the constructor's values.
#include <cstdint>

#include "animation/Animation.h"
#include "animation/AnimationValueInterface.h"
#include "animation/ProceduralStart.h"
#include "core/Quaternion.h"
#include "core/WeakPtr.h"

class Agent;
class ProceduralEyes;

class Procedural_Eyes_Value final : public AnimatedValueInterface<Transform>
{
public:
    Procedural_Eyes_Value(ProceduralEyes* pEyes, bool scaleWeight) : mbScaleWeight(scaleWeight), mpEyes(pEyes) {}
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    // The look-at value's description (the eyes' values have none of their own).
    MetaClassDescription* GetMetaClassDescription() const override;

    bool mbScaleWeight;
    float mOwnWeight = 0.0f;
    ProceduralEyes* mpEyes;
};

class ProceduralEyes : public Animation
{
public:
    ProceduralEyes();
    ProceduralEyes(const ProceduralEyes&) = delete;
    ProceduralEyes& operator=(const ProceduralEyes&) = delete;
    ~ProceduralEyes() override;
    MetaClassDescription* GetMetaClassDescription() const override;
    void* GetMetaObjectPointer() const override { return const_cast<ProceduralEyes*>(this); }

    int32_t StartOnAgent(const ProceduralStartInfo& info);
    // The eye rotation toward the active camera (the origin without one); identity without a
    // host agent, its skeleton instance or the reference node.
    Quaternion ComputeEyeRotation();
    // The same toward a world point.
    Quaternion ComputeEyeRotationAt(const Vector3& target);

    static int32_t MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Op2(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    WeakPtr<Agent> mpHostAgent;
    Procedural_Eyes_Value* mpFirstValue;
    Procedural_Eyes_Value* mpSecondValue;
    Procedural_Eyes_Value* mpThirdValue;
    float mThirdValueWeight = 0.1f;
    float mMaxYaw = 0.6981317f;       // 40 degrees
    float mMaxPitchUp = 0.6108652f;   // 35 degrees
    float mMaxPitchDown = 0.3490659f; // 20 degrees
};

META_DESCRIBED(ProceduralEyes);
