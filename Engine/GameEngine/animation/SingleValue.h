#pragma once
// Animated values that never change: one value of their type answers every time. Two classes
// keep a vector and a rotation in packed stored forms.
#include <cstdint>

#include "animation/AnimatedValueRules.h"
#include "animation/AnimationValueInterface.h"
#include "core/Quaternion.h"
#include "core/Vector.h"

template <class T>
class SingleValue : public AnimationValueInterfaceBase
{
public:
    SingleValue() = default;
    SingleValue(const SingleValue&) = default;
    SingleValue& operator=(const SingleValue&) = default;

    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    bool IsConstant() const override { return true; }
    MetaClassDescription* GetMetaClassDescription() const override;

    // Operation 74: the held value alone, in its type's stored form; reports that result.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData);

    T mValue = AnimatedValueRules<T>::Default();
};

// A constant vector stored as 0xFFFFFFFF and the vector, or as one packed word.
class SingleVector3Value : public AnimationValueInterfaceBase
{
public:
    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    bool IsConstant() const override { return true; }
    MetaClassDescription* GetMetaClassDescription() const override;

    // The vector packed into a word: 10 bits a component over the range the top two bits pick.
    static Vector3 Unpack(uint32_t word);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData);

    Vector3 mValue;
};

// A constant rotation stored as one packed word.
class SingleQuaternionValue : public AnimationValueInterfaceBase
{
public:
    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    bool IsConstant() const override { return true; }
    MetaClassDescription* GetMetaClassDescription() const override;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData);

    Quaternion mValue;
};

template <class T>
struct MetaDescriber<SingleValue<T>>
{
    static void Describe(MetaBuilder<SingleValue<T>>& b);
};
META_DESCRIBED(SingleVector3Value);
META_DESCRIBED(SingleQuaternionValue);

#include "animation/AnimatedValueTypeList.h"

#define SINGLE_VALUE_EXTERN(T)          \
    extern template class SingleValue<T>; \
    extern template struct MetaDescriber<SingleValue<T>>;
ANIMATED_VALUE_TYPES(SINGLE_VALUE_EXTERN)
#undef SINGLE_VALUE_EXTERN
