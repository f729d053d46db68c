/*
 * Lays a chore's offset over an agent's transform for as long as the chore's controller runs.
 * Setup stores plain pointers to the wrapped values and registers a completion callback on the
 * controller. ComputeValue lets the base value fill the output, then composes the offset onto it
 * if the parent controller and the attachment test allow. Completion or destruction, whichever
 * comes first, removes the callback, and mpWatchedController being set marks that it is still
 * registered.
 */
#include "animation/BlockingValue.h"

#include <cmath>

#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "core/String.h"
#include "meta/ComputedValueTransform.h"
#include "scene/Agent.h"
#include "scene/Node.h"

namespace
{
using BlockingCompleteCallback = MethodOptimizedImpl<BlockingValue, void (BlockingValue::*)(PlaybackController&)>;

// Rotation must match exactly, but translation has a tolerance: the squared length is compared, so
// a shift of 0.00005 (2.5e-9) still counts as identity and one of 0.001 (1e-6) does not.
bool IsIdentity(const Transform& t)
{
    const Quaternion& q = t.mRot;
    if (!(q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f))
        return false;
    const Vector3& v = t.mTrans;
    return v.x * v.x + v.y * v.y + v.z * v.z < 1e-8f;
}
// The symbol an attachment value names at the time: the first 8 bytes of its result. The chore's
// names are 64-bit values, a type with no computed-value holder, so the value computes into a
// record of its own (value and additive value zero, no contribution, additive mix 1); a value of
// another type names no attachment.
uint64_t AttachmentNameOf(AnimationValueInterfaceBase& value, float time)
{
    MetaClassDescription* pType = value.GetValueMetaClassDescription();
    if (pType == GetMetaMemberTypeDescription<uint64_t>())
    {
        ComputedValue<uint64_t> record;
        value.ComputeValue(&record, nullptr, time, kContributionOnes);
        return record.mValue;
    }
    if (pType == GetMetaMemberTypeDescription<Symbol>())
    {
        ComputedValue<Symbol> record;
        value.ComputeValue(&record, nullptr, time, kContributionOnes);
        return record.mValue.GetCRC();
    }
    return 0;
}
} // namespace

// mpWatchedController is left null because the copy registers no callback of its own, so its
// destructor has none to remove.
BlockingValue::BlockingValue(const BlockingValue& other)
    : AnimationValueInterfaceBase(other), mpBaseValue(other.mpBaseValue), mpBlockingOffset(other.mpBlockingOffset),
      mpAttachmentValue(other.mpAttachmentValue), mpParentController(other.mpParentController),
      mpTargetAgent(other.mpTargetAgent)
{
}

BlockingValue::~BlockingValue()
{
    if (mpWatchedController)
    {
        // The callback holds a plain pointer to this object, so it must not outlive it. Setup
        // keeps no pointer to the callback it allocated, hence a temporary with the same object
        // and method to find it by.
        BlockingCompleteCallback probe(this, &BlockingValue::OnControllerComplete);
        mpWatchedController->mCompleteCallbacks.Remove(&probe);
        mpWatchedController = nullptr;
    }
    mpTargetAgent = nullptr;
    mpParentController = nullptr;
    mpBaseValue = mpBlockingOffset = mpAttachmentValue = nullptr;
}

void BlockingValue::Setup(const String& agentName, AnimationValueInterfaceBase* pBaseValue,
                          AnimationValueInterfaceBase* pBlockingOffset, AnimationValueInterfaceBase* pAttachmentValue,
                          Ptr<PlaybackController> controller)
{
    mpBaseValue = pBaseValue;
    mpBlockingOffset = pBlockingOffset;
    mpAttachmentValue = pAttachmentValue;
    mpTargetAgent = Agent::FindAgent(Symbol(agentName));
    mpParentController = controller ? controller->GetParent() : nullptr;
    if (controller)
    {
        controller->mCompleteCallbacks.Add(new BlockingCompleteCallback(this, &BlockingValue::OnControllerComplete));
        mpWatchedController = controller;
    }
    if (pBaseValue)
    {
        mName = pBaseValue->mName;
        // The flags are merged, kind byte included, without the base value's ownership and sorting
        // bits. Starting from 0, base flags of 0x05014000 give 0x05010000.
        mFlags |= pBaseValue->mFlags & ~uint32_t(eAnimValue_OwnedByMixer | eAnimValue_NeedsSort);
    }
}

void BlockingValue::OnControllerComplete(PlaybackController& controller)
{
    mpBlockingOffset = nullptr;
    mpBaseValue = nullptr;
    mpParentController = nullptr;
    // Holds a reference until the method returns, so that clearing the member cannot release the
    // controller while its callback list is still in use.
    Ptr<PlaybackController> keep = mpWatchedController;
    mpWatchedController = nullptr;
    BlockingCompleteCallback probe(this, &BlockingValue::OnControllerComplete);
    controller.mCompleteCallbacks.Remove(&probe);
}

MetaClassDescription* BlockingValue::GetValueMetaClassDescription() const
{
    return ::GetMetaClassDescription<Transform>();
}

MetaClassDescription* BlockingValue::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<BlockingValue>();
}

Symbol BlockingValue::GetNodeAttachmentSymbol(Node* pStart)
{
    bool moved = false;
    // The walk includes the start node and stops at the first node that is moved. The name
    // returned is still the start node's, even if only an ancestor is moved.
    for (Node* p = pStart; p && !moved; p = p->GetParent())
        moved = !IsIdentity(p->GetLocalTransform());
    if (!moved || !pStart)
        return Symbol();
    Symbol name = pStart->mName;
    if (Agent* pAgent = pStart->GetAgent())
        name.Append(pAgent->GetName().c_str());
    return name;
}

void BlockingValue::ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution)
{
    // The base value must run first, since the offset is composed onto what it wrote. Each early
    // return below leaves that result as it stands.
    if (mpBaseValue)
        mpBaseValue->ComputeValue(pOut, pController, time, pContribution);
    if (!mpBlockingOffset || (mpBlockingOffset->mFlags & eAnimValue_Disabled) || mpBlockingOffset->IsEmpty())
        return;
    // Without a parent there is no time to evaluate the offset at: pass through.
    PlaybackController* pParent = mpParentController.Get();
    if (!pParent || !pOut)
        return;
    ComputedValue<Transform> offset;
    offset.mValue = Transform();
    offset.mValue.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    const float parentTime = pParent->mSyncTime;
    // The offset is evaluated at the parent's time and at full contribution; the caller's time and
    // pContribution reach the base value only.
    mpBlockingOffset->ComputeValue(&offset, pParent, parentTime, kContributionOnes);
    if (Agent* pAgent = mpTargetAgent.Get())
    {
        Node* pNode = pAgent->mpNode.Get();
        // The search starts above the agent's own node, so the agent's own placement does not
        // count as an attachment. Without an attachment value, or without a target agent, the
        // offset applies unconditionally.
        const Symbol attachment = pNode ? GetNodeAttachmentSymbol(pNode->GetParent()) : Symbol();
        if (mpAttachmentValue)
            if (AttachmentNameOf(*mpAttachmentValue, parentTime) != attachment.GetCRC())
                return;
    }
    auto& out = *static_cast<ComputedValue<Transform>*>(pOut);
    // The offset acts as an outer frame: it turns the base translation, then adds its own. If r
    // takes x to y and the offset translation is (1,0,0), a base translation of (2,0,0) becomes
    // (1,2,0).
    const Quaternion& r = offset.mAdditiveValue.mRot;
    out.mValue.mRot = r * out.mValue.mRot;
    out.mValue.mTrans = offset.mAdditiveValue.mTrans + out.mValue.mTrans * r;
}

META_DESCRIBE(BlockingValue)
{
    b.Name("BlockingValue");
    b.template Base<AnimationValueInterfaceBase>();
}
