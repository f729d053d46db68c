/*
 * Computes one rotation that turns a character's eyes toward the active camera and hands it out
 * through three animation values. StartOnAgent stores the host agent and the third value's weight,
 * then starts the animation; after that an evaluation goes from ComputeValue to ComputeEyeRotation
 * and on to ComputeEyeRotationAt. The three values share the host and the angle limits and differ
 * in name and weight. The host is kept on the ProceduralEyes object, so starting it on a second
 * agent redirects the values to that one.
 */
#include "animation/ProceduralEyes.h"

#include <algorithm>
#include <cmath>

#include "animation/ProceduralLookAt.h"
#include "meta/ComputedValueTransform.h"
#include "meta/Meta.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"

// A scaled value fades in with the square of a low contribution: a = 0.05 gives w = 0.5 and a
// result of 0.025, while from a = 0.1 upward w is 1 and the result is a. An unscaled value uses
// its own weight: 0.1 at a = 0.5 gives 0.05. Translation gets no contribution, so the eyes keep
// their position.
void Procedural_Eyes_Value::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    if (!pOut || !mpEyes)
        return;
    auto& out = *static_cast<ComputedValue<Transform>*>(pOut);
    const float a = pContribution ? pContribution[0] : 1.0f;
    const float w = mbScaleWeight ? std::min(10.0f * a, 1.0f) : mOwnWeight;
    out.mValue.mRot = mpEyes->ComputeEyeRotation();
    out.mTransContribution = 0.0f;
    out.mRotContribution = w * a;
}

MetaClassDescription* Procedural_Eyes_Value::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Procedural_LookAt_Value>();
}

ProceduralEyes::ProceduralEyes()
{
    mpFirstValue = new Procedural_Eyes_Value(this, true);
    mpSecondValue = new Procedural_Eyes_Value(this, true);
    mpThirdValue = new Procedural_Eyes_Value(this, false);
    mValues.Reserve(10);
    AddValue(mpFirstValue);
    AddValue(mpSecondValue);
    AddValue(mpThirdValue);
    // A nominal length: ComputeValue ignores the time it is given.
    mLength = 1.0f;
}

ProceduralEyes::~ProceduralEyes() = default;

MetaClassDescription* ProceduralEyes::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<ProceduralEyes>();
}

int32_t ProceduralEyes::StartOnAgent(const ProceduralStartInfo& info)
{
    mpHostAgent = info.mpAgent;
    // The value's weight is 0 until this copy, so a change to mThirdValueWeight takes effect at
    // the next start.
    mpThirdValue->mOwnWeight = mThirdValueWeight;
    ProceduralStart::StartAnimation(info, this);
    return 1;
}

Quaternion ProceduralEyes::ComputeEyeRotation()
{
    if (!mpHostAgent.Get())
        return Quaternion::Identity();
    Vector3 target;
    if (Ptr<Scene> scene = Scene::GetBottomScene())
        if (Camera* pCamera = scene->GetActiveCamera())
            if (Ptr<Agent> cam = pCamera->GetAgent())
                if (cam->mpNode)
                    target = cam->mpNode->GetGlobalTransform().mTrans;
    return ComputeEyeRotationAt(target);
}

// The node named by the second value is the reference for the one rotation that the three values
// share.
Quaternion ProceduralEyes::ComputeEyeRotationAt(const Vector3& target)
{
    Agent* pAgent = mpHostAgent.Get();
    SkeletonInstance* pInstance = pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<SkeletonInstance>(Symbol()) : nullptr;
    SklNodeData* pRef = pInstance ? pInstance->FindNode(mpSecondValue->mName) : nullptr;
    if (!pRef)
        return Quaternion::Identity();
    // Measured from the reference node with its own rotation taken out.
    Node& node = pRef->mNode;
    const Quaternion saved = node.mLocalXform.mRot;
    // Without this, the rotation the eyes already have would feed back into the measurement.
    // Invalidate has to follow each direct write to the local rotation, so that the global
    // transform is worked out anew, here and after the restore.
    node.mLocalXform.mRot = Quaternion::Identity();
    node.Invalidate();
    const Transform world = node.GetGlobalTransform();
    const Vector3 local = (target - world.mTrans) * world.mRot.Conjugate();
    node.mLocalXform.mRot = saved;
    node.Invalidate();

    const float h = local.x * local.x + local.z * local.z;
    const float n = h - 1e-20f < 0.0f ? 1.0f : std::sqrt(h);
    // The cosine of the angle from +Z in the XZ plane. For local (1, 0, 1) it is 0.7071, which is
    // 45 degrees, and the yaw is cut to the 40 degree limit.
    const float k = (local.x * 0.0f + local.z * 1.0f) / n;
    float yaw = 0.0f;
    if (k < 1.0f)
    {
        yaw = std::min(std::acos(std::max(k, -1.0f)), mMaxYaw);
        // acos gives the size of the angle without a side; the sign of x supplies it after the
        // limit, so both sides have the same limit.
        if (local.x < 0.0f)
            yaw = -yaw;
    }
    const float m2 = local.LengthSquared();
    const float m = m2 - 1e-20f < 0.0f ? 1.0f : std::sqrt(m2);
    float pitch = std::asin(std::clamp(local.y / m, -1.0f, 1.0f));
    pitch = std::clamp(pitch, -mMaxPitchDown, mMaxPitchUp);
    Quaternion q;
    // Pitch is positive upward here, and the Euler x angle takes it negated.
    q.SetEuler(-pitch, yaw, 0.0f);
    return q;
}

int32_t ProceduralEyes::MetaOperation_AddToChoreInst(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const ProceduralChoreServices& services = GetProceduralChoreServices();
    ProceduralStartInfo info;
    if (!pObj || !services.mpReadStartInfo || !services.mpReadStartInfo(pUserData, info))
        return 0;
    // The hook has unpacked the opaque record into info; the record itself is passed along too.
    info.mpRecord = pUserData;
    return static_cast<ProceduralEyes*>(pObj)->StartOnAgent(info);
}

int32_t ProceduralEyes::MetaOperation_Serialize(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

int32_t ProceduralEyes::MetaOperation_Op2(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

META_DESCRIBE(ProceduralEyes)
{
    b.Name("ProceduralEyes");
    b.Extension("eyes");
    b.template Base<Animation>();
    b.Operation(eMetaOpSerialize, &ProceduralEyes::MetaOperation_Serialize);
    b.Operation(eMetaOp11, &Animation::MetaOperation_GetLength);
    b.Operation(eMetaOp2, &ProceduralEyes::MetaOperation_Op2);
    b.Operation(eMetaOp3, &ProceduralEyes::MetaOperation_AddToChoreInst);
}
