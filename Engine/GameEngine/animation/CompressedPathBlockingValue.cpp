/*
 * Places an agent on a keyframed path and turns its heading gradually toward the path or a focus
 * target. An evaluation samples the path, finds the wanted heading from the focus keys, moves part
 * of the way there from the present heading, and writes the transform. The path rotation is stored
 * before the heading helpers run, because they start from it. While bound to a controller, the
 * value takes its time from that controller's parent, and one completion callback ends the
 * binding.
 */
#include "animation/CompressedPathBlockingValue.h"

#include <cmath>

#include "core/Seams.h"
#include "core/QuaternionOps.h"

#include "animation/PlaybackController.h"
#include "core/FunctionBase.h"
#include "meta/ComputedValueTransform.h"
#include "platform/FrameClock.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Skeleton.h"

namespace
{
using PathBlockingCompleteCallback =
    MethodOptimizedImpl<CompressedPathBlockingValue, void (CompressedPathBlockingValue::*)(PlaybackController&)>;

CompressedPathBlockingValue::MoverQuery sMoverQuery = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sCompressedPathBlockingValueSeams("CompressedPathBlockingValue", {
    SEAM_VARIABLE("SetMoverQuery", sMoverQuery),
});

// Divided by the length, component by component (a reciprocal gives other bits, and
// SetDirection only takes a direction within 1e-6 of unit length).
Vector3 NormalizedOr(const Vector3& v)
{
    // A vector shorter than about 1e-10 comes back unchanged, not at unit length, so callers must
    // cope with a direction that has none.
    const float len2 = v.LengthSquared();
    if (len2 - 1e-20f < 0.0f)
        return v;
    const float length = std::sqrt(len2);
    return Vector3(v.x / length, v.y / length, v.z / length);
}

Quaternion NormalizedOrIdentity(const Quaternion& q)
{
    const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (len2 - 1e-20f < 0.0f)
        return Quaternion::Identity();
    const float length = std::sqrt(len2);
    return Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}


// Null when there is no bottom scene, no agent of that name, or an entry without an agent. The
// result is a plain pointer that keeps nothing alive.
Agent* BottomSceneAgent(const Symbol& name)
{
    Ptr<Scene> scene = Scene::GetBottomScene();
    Scene::AgentInfo* pInfo = scene ? scene->FindAgentInfo(name) : nullptr;
    return pInfo ? pInfo->mpAgent.Get() : nullptr;
}
} // namespace

void CompressedPathBlockingValue::SetMoverQuery(MoverQuery query)
{
    sMoverQuery = query;
}

CompressedPathBlockingValue::MoverQuery CompressedPathBlockingValue::GetMoverQuery()
{
    return sMoverQuery;
}

CompressedPathBlockingValue::~CompressedPathBlockingValue()
{
    // Destroyed while bound: the controller must not call back into a deleted value.
    if (PlaybackController* pController = mpCallbackController.Get())
    {
        // The callback made with new is not remembered, so a temporary one for the same object and
        // method tells Remove which to take out.
        PathBlockingCompleteCallback probe(this, &CompressedPathBlockingValue::OnControllerCompleted);
        pController->mCompleteCallbacks.Remove(&probe);
    }
    mpCallbackController = nullptr;
    mpController = nullptr;
}

MetaClassDescription* CompressedPathBlockingValue::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<CompressedPathBlockingValue>();
}

void CompressedPathBlockingValue::SetPlaybackController(PlaybackController* pController)
{
    // Null is ignored and does not unbind: an existing binding stays.
    if (!pController)
        return;
    // Rebinding takes the callback off the old controller first, otherwise its completion would
    // end the new binding.
    if (PlaybackController* pOld = mpCallbackController.Get())
    {
        PathBlockingCompleteCallback probe(this, &CompressedPathBlockingValue::OnControllerCompleted);
        pOld->mCompleteCallbacks.Remove(&probe);
    }
    // Time comes from the parent, but the callback sits on the controller passed in. Without a
    // parent mpController is null, and ComputeValue uses its time argument.
    mpController = pController->GetParent();
    pController->mCompleteCallbacks.Add(new PathBlockingCompleteCallback(this, &CompressedPathBlockingValue::OnControllerCompleted));
    mpCallbackController = pController;
}

void CompressedPathBlockingValue::OnControllerCompleted(PlaybackController& controller)
{
    // Clearing the two pointers may drop the last references, so this one keeps the controller
    // alive until the callback is removed from its list.
    Ptr<PlaybackController> keep(&controller);
    mpController = nullptr;
    mpCallbackController = nullptr;
    PathBlockingCompleteCallback probe(this, &CompressedPathBlockingValue::OnControllerCompleted);
    controller.mCompleteCallbacks.Remove(&probe);
}

Quaternion CompressedPathBlockingValue::GetFocusRotation(const CompressedPathInfoKey& key, const Vector3& position,
                                                         const Vector3& pathDirection)
{
    // The path direction stands unless a focus agent with a node is found below.
    Vector3 direction = NormalizedOr(pathDirection);
    if (key.mFocusAgentName != Symbol())
        if (Agent* pFocus = BottomSceneAgent(key.mFocusAgentName); pFocus && pFocus->mpNode)
        {
            Node* pNode = pFocus->mpNode.Get();
            if (key.mFocusAgentBoneName != Symbol())
                if (SkeletonInstance* pInstance = pNode->GetObjData<SkeletonInstance>(Symbol()))
                {
                    // Additional nodes are searched before the skeleton's bones. If neither has
                    // the name, the agent's own node remains the focus.
                    if (SklAdditionalNode* pExtra = pInstance->GetAdditionalNode(key.mFocusAgentBoneName, false))
                        pNode = &pExtra->mData.mNode;
                    else if (SklNodeData* pBone = pInstance->FindNode(key.mFocusAgentBoneName))
                        pNode = &pBone->mNode;
                }
            const Transform& F = pNode->GetGlobalTransform();
            // The offset is in the focus node's space and turns with it. With an unrotated node at
            // (10, 0, 0) and offset (0, 0, 1), the target is (10, 0, 1).
            const Vector3 target = F.mTrans + key.mFocusAgentOffset * F.mRot;
            direction = NormalizedOr(target - position);
        }
    Quaternion q = mFallbackRotation;
    q.SetDirection(direction);
    return q;
}

Quaternion CompressedPathBlockingValue::GetFacingRotation(float time, const Vector3& position, const Vector3& pathDirection,
                                                          float& damping)
{
    const auto& keys = mCompressedPathInfoKeys.mSamples;
    // Without focus keys damping is not written, so the caller's starting value stays in force.
    if (keys.GetSize() == 0)
    {
        Quaternion q = mFallbackRotation;
        q.SetDirection(pathDirection);
        return q;
    }
    // Finds the last key at or before the time. Keys at 0, 2 and 5 with time 3 give i = 1; a time
    // before the first key leaves i at 0.
    int32_t i = 0;
    while (i + 1 < keys.GetSize() && keys[i + 1].mTime <= time)
        ++i;
    const auto& k = keys[i];
    // Damping is taken from this key alone and is not blended toward the next.
    damping = k.mValue.mfDampingFactor;
    const Quaternion r = GetFocusRotation(k.mValue, position, pathDirection);
    // Before the first key and from the last key on, one key's heading is held.
    if (i + 1 >= keys.GetSize() || k.mTime > time)
        return r;
    const auto& n = keys[i + 1];
    // Keys at practically the same time leave no interval to blend over.
    if (std::fabs(n.mTime - k.mTime) <= 1e-6f)
        return r;
    const Quaternion s = GetFocusRotation(n.mValue, position, pathDirection);
    if (std::fabs(r.x - s.x) <= 0.001f && std::fabs(r.y - s.y) <= 0.001f && std::fabs(r.z - s.z) <= 0.001f &&
        std::fabs(r.w - s.w) <= 0.001f)
        return r;
    // Here the time lies between the two keys. A temporary two-key track lets the keys' tangent
    // modes shape the turn, evaluated at full contribution.
    KeyframedValue<Quaternion> turn;
    turn.AddKey(k.mTime, r, k.mTangentMode);
    turn.AddKey(n.mTime, s, n.mTangentMode);
    ComputedValue<Quaternion> scratch;
    scratch.mValue = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    scratch.mAdditiveValue = Quaternion::Identity();
    const float one = 1.0f;
    turn.ComputeValue(&scratch, nullptr, time, &one);
    return scratch.mValue;
}

void CompressedPathBlockingValue::ComputeValue(void* pOut, PlaybackController* pController, float time,
                                               const float* pContribution)
{
    // This return and the next leave the output as the caller set it.
    if (!pOut || mSamples.GetSize() == 0)
        return;
    Agent* pAgent = BottomSceneAgent(mAgentName);
    if (!pAgent || !pAgent->mpNode)
        return;
    const float t = mpController ? mpController->mSyncTime : time;
    ComputedValue<Transform> path;
    path.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
    path.mAdditiveValue = Transform();
    // The qualified name runs the base class's track evaluation; a virtual call would come back to
    // this override.
    KeyframedValue<Transform>::ComputeValue(&path, pController, t, pContribution);
    const Transform W = path.mValue;
    float damping = 12.5f;
    const Vector3 pathDirection = Vector3(0.0f, 0.0f, 1.0f) * W.mRot;
    // Must be set before GetFacingRotation, whose results start from this rotation.
    mFallbackRotation = W.mRot;
    const Quaternion look = GetFacingRotation(t, W.mTrans, pathDirection, damping);

    Node* pNode = pAgent->mpNode.Get();
    const Transform G = pNode->GetGlobalTransform();
    const Transform& L = pNode->GetLocalTransform();
    // The difference between local and world position, expressed in the node's world rotation. It
    // is zero when the two agree; an unrotated node at local (1, 0, 0) and world (1, 2, 0) gives
    // (0, -2, 0).
    const Vector3 offset = (L.mTrans - G.mTrans) * G.mRot.Conjugate();

    Quaternion from = G.mRot;
    if (sMoverQuery)
    {
        Quaternion mover;
        if (sMoverQuery(pAgent, mover))
            from = mover;
    }
    // The share of the remaining turn made now: a frame of 0.02 at damping 12.5 gives 0.25. A
    // frame of 0.1 would give 1.25, which is cut to 1 so the turn does not overshoot.
    float s = FrameClock::GetFrameTime() * damping;
    if (1.0f - s < 0.0f)
        s = 1.0f;
    Quaternion rotation;
    from.Slerp(look, s, rotation);

    auto& out = *static_cast<ComputedValue<Transform>*>(pOut);
    // The offset turns with the full target heading, not the damped one, so damping affects only
    // the rotation. A rotation of almost no length becomes identity.
    out.mValue = Transform(NormalizedOrIdentity(rotation), offset * look + W.mTrans);
    // Without a contribution array the value counts fully; otherwise the first entry weighs both
    // position and rotation.
    const float contribution = pContribution ? pContribution[0] : 1.0f;
    out.mTransContribution = contribution;
    out.mRotContribution = contribution;
}

META_DESCRIBE(CompressedPathBlockingValue)
{
    using V = CompressedPathBlockingValue;
    // Only the path keys, focus keys and agent name are described; the controller binding and
    // fallback rotation are run-time state and left out.
    b.Name("CompressedPathBlockingValue");
    b.template Base<KeyframedValue<Transform>>();
    b.Member("mCompressedPathInfoKeys", &V::mCompressedPathInfoKeys);
    b.Member("mAgentName", &V::mAgentName);
}
