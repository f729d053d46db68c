// Reads arbitrary bytes as an "anm" animation and evaluates its first values at a few
// times, forward and back (skeleton poses on a small skeleton whose first bone is "root").
// Any outcome is allowed except a crash, a hang or a read or write outside the data.
#include "FuzzMetaObject.h"
#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationMixer.h"
#include "animation/CompressedKeyStreams.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPose.h"
#include "core/FastTempStack.h"
#include "scene/Skeleton.h"

namespace
{
constexpr int32_t kLongStream = 256;

int32_t CompressedKeyCount(AnimationValueInterfaceBase* pValue)
{
    if (auto* p = dynamic_cast<CompressedBlockKeys<Transform>*>(pValue))
        return p->GetNumKeys();
    if (auto* p = dynamic_cast<CompressedBlockKeys<Quaternion>*>(pValue))
        return p->GetNumKeys();
    if (auto* p = dynamic_cast<CompressedBlockKeys<Vector3>*>(pValue))
        return p->GetNumKeys();
    return 0;
}

void EvaluateAll(Animation& animation)
{
    static Skeleton* const spSkeleton = [] {
        auto* pSkeleton = new Skeleton();
        const char* names[6] = {"root", "l_arm", "r_arm", "l_leg", "r_leg", "head"};
        for (int i = 0; i < 6; ++i)
        {
            Skeleton::Entry* pEntry = pSkeleton->mEntries.AddDefault();
            pEntry->mJointName = Symbol(names[i]);
            pEntry->mMirrorBoneIndex = i;
        }
        return pSkeleton;
    }();
    alignas(32) static uint8_t sBuffer[1024];
    // A value may claim 16,383 keys in a few bytes, each decoded a few times over (walked to the
    // end, then decoded whole when a time goes back): the first two values are evaluated, which
    // reaches every kind, so one input stays cheap.
    for (int32_t i = 0; i < animation.mValues.GetSize() && i < 2; ++i)
    {
        AnimationValueInterfaceBase* pValue = animation.mValues[i].Get();
        MetaClassDescription* pType = pValue ? pValue->GetValueMetaClassDescription() : nullptr;
        if (!pType)
            continue;
        // A long compressed stream is read, not evaluated: any time may walk all its keys (key
        // times come from the data, a header per key when blocks hold one key), and going back
        // decodes every key; short streams run the same code.
        static constexpr float kTimes[] = {0.0f, 0.5f, 40.0f, 0.1f, -1.0f};
        const int32_t times = CompressedKeyCount(pValue) > kLongStream ? 0 : 5;
        for (int32_t t = 0; t < times; ++t)
        {
            const float time = kTimes[t];
            if (pType == GetMetaClassDescription<SkeletonPose>())
            {
                FastTempScope scope;
                ComputedValue<SkeletonPose> pose(spSkeleton);
                if (pose.Allocate(true))
                    pValue->ComputeValue(&pose, nullptr, time, kContributionOnes);
                continue;
            }
            ComputedValueBase* pHolder = CreateComputedValueFor(pType, sBuffer, sizeof(sBuffer));
            if (!pHolder)
                continue;
            pValue->ComputeValue(pHolder->GetValue(), nullptr, time, kContributionOnes);
            pHolder->DestroyHolder(static_cast<void*>(pHolder) != static_cast<void*>(sBuffer));
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        return true;
    }();
    (void)sRegistered;
    return FuzzReadMetaObject(data, size, "fuzz.anm", [](MetaStream& meta) {
        Animation animation;
        MetaSerialize::SerializeObject(meta, &animation, GetMetaClassDescription<Animation>());
        EvaluateAll(animation);
    });
}
