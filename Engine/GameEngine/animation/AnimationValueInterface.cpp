/*
 * Gives animated values their fallback behaviour: what a derived type does not override does
 * nothing or returns an empty result, while serialising asks the object itself for its description
 * and address. ApplyToTarget evaluates a value outside playback through a temporary holder.
 * Scratch memory is handed out front to back from a block the allocator does not own, and one
 * process-wide hook hears of each value's destruction.
 */
#include "animation/AnimationValueInterface.h"

#include "animation/AnimationMixer.h"
#include "animation/PlaybackController.h"
#include "core/Seams.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

void* ScratchAllocator::Allocate(uint32_t bytes)
{
    // Rounding in 64 bits keeps a request near the 32-bit limit from wrapping to a small one. With
    // mUsed 8 and mCapacity 16, 5 bytes round to 8 and just fit, while 9 round to 12 and give null
    // with mUsed unchanged.
    uint64_t rounded = (uint64_t(bytes) + 3u) & ~uint64_t(3);
    if (!mpBase || mUsed > mCapacity || rounded > uint64_t(mCapacity - mUsed))
        return bytes == 0 && mpBase && mUsed <= mCapacity ? mpBase + mUsed : nullptr;
    void* p = mpBase + mUsed;
    mUsed += uint32_t(rounded);
    return p;
}

namespace
{
AnimationValueGoneHook sValueGoneHook = nullptr;
const Seams::Table sAnimationValueGoneSeams("AnimationValueGone", {
    SEAM_VARIABLE_WITH_DEFAULT("ValueGoneHook", sValueGoneHook),
});
} // namespace

void SetAnimationValueGoneHook(AnimationValueGoneHook hook)
{
    sValueGoneHook = hook;
}

AnimationValueInterfaceBase::~AnimationValueInterfaceBase()
{
    // The derived parts are already destroyed here, so a hook can use the pointer to identify the
    // value but not to evaluate it.
    if (sValueGoneHook)
        sValueGoneHook(this);
}

void AnimationValueInterfaceBase::CollectNames(Set<Symbol>& names) const
{
    if (!(mFlags & eAnimValue_NoNameCollection))
        names.insert(mName);
}

int32_t AnimationValueInterfaceBase::Serialize(ScratchAllocator& context, int32_t)
{
    if (!context.mpStream)
        return eMetaOp_Fail;
    // Description and address come from separate virtual calls and must describe the same type, so
    // override them consistently.
    MetaClassDescription* pDesc = GetMetaClassDescription();
    return Meta::PerformSerialize(GetMetaObjectPointer(), pDesc, nullptr, *context.mpStream);
}

void AnimationValueInterfaceBase::ComputeAbsoluteNodeValue(void*, PlaybackController*, float, const float*) {}

void AnimationValueInterfaceBase::AddValue(PlaybackController*, AnimationValueInterfaceBase*, const HandleBase*,
                                           const float*, int32_t)
{
}

bool AnimationValueInterfaceBase::RemoveValues(PlaybackController*)
{
    return false;
}

int32_t AnimationValueInterfaceBase::GetSampleValues(float*, int32_t*, void*) const
{
    return 0;
}

MetaClassDescription* AnimationValueInterfaceBase::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<AnimationValueInterfaceBase>();
}

KeyframedValueInterface::~KeyframedValueInterface() = default;

Symbol& KeyframedValueInterface::GetName(Symbol& out) const
{
    out = Symbol();
    return out;
}

MetaClassDescription* KeyframedValueInterface::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<KeyframedValueInterface>();
}

META_DESCRIBE(AnimationValueInterfaceBase)
{
    b.Name("AnimationValueInterfaceBase");
    b.Member("mName", &AnimationValueInterfaceBase::mName);
    b.Member("mFlags", &AnimationValueInterfaceBase::mFlags, 0, GetMetaClassDescription<int32_t>());
}

META_DESCRIBE(KeyframedValueInterface)
{
    b.Name("KeyframedValueInterface");
    b.Flags(TypeFlag_NotSerialized | TypeFlag_NoStateCrc);
}

void AnimationValueInterfaceBase::ApplyToTarget(void* pTarget, float weight)
{
    // The negated comparison also rejects a NaN weight.
    if (!pTarget || !(weight > 1e-6f))
        return;
    ComputedValueBase* pHolder = CreateComputedValueFor(GetValueMetaClassDescription(), nullptr, 0);
    if (!pHolder)
        return;
    ComputeValue(pHolder->GetValue(), nullptr, 0.0f, kContributionOnes);
    pHolder->Blend(pTarget, weight);
    pHolder->DestroyHolder(true);
}
