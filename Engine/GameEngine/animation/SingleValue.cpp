/*
 * Answers animated-value queries with one held constant and moves that constant to and from
 * streams. The ComputeValue methods all pass through ComputeConstant, which hands a copy of the
 * value, the flags and a weight to AnimatedValueEvaluate::Deliver. The generic class serializes
 * its value in the type's own form, while the vector class can also read a packed word and the
 * rotation class is stored as a packed word alone. The template bodies live here and are
 * instantiated here for the listed types.
 */
#include "animation/SingleValue.h"

#include <cmath>

#include "animation/AnimatedValueEvaluate.h"
#include "animation/PlaybackController.h"
#include "core/QuaternionOps.h"
#include "meta/ValueTypes.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
// lo + k × (hi − lo) / (2^bits − 1), clamped to the range.
float MapBits(uint32_t k, uint32_t bits, float lo, float hi)
{
    // The clamp below relies on lo <= hi, so reversed bounds are exchanged first.
    if (lo > hi)
        std::swap(lo, hi);
    // With 10 bits over -1 to 1, k = 0 gives -1, k = 1023 gives 1 and k = 512 gives about 0.001;
    // no k gives exactly 0. The clamp takes off what rounding may add at the ends.
    float v = lo + float(k) * (hi - lo) / float((1u << bits) - 1u);
    return v < lo ? lo : (v > hi ? hi : v);
}

// Reads *pContribution unchecked, so the caller must pass a weight. Deliver gets a local copy,
// which keeps the held value out of its reach.
template <class T>
void ComputeConstant(const T& value, uint32_t flags, void* pOut, const float* pContribution)
{
    T result = value;
    AnimatedValueEvaluate::Deliver(*static_cast<ComputedValue<T>*>(pOut), flags, result, *pContribution);
}
} // namespace

namespace AnimatedValueMath
{
uint32_t PackQuaternion32(Quaternion& q)
{
    return QuaternionPack32(q);
}

Quaternion UnpackQuaternion32(uint32_t word)
{
    Quaternion q;
    QuaternionUnpack32(q, word);
    return q;
}
} // namespace AnimatedValueMath

template <class T>
MetaClassDescription* SingleValue<T>::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<T>();
}

template <class T>
void SingleValue<T>::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    ComputeConstant(mValue, mFlags, pOut, pContribution);
}

template <class T>
MetaClassDescription* SingleValue<T>::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<SingleValue<T>>();
}

// The result of PerformSerialize is passed on, so a failure in the value's own type reaches the
// caller.
template <class T>
int32_t SingleValue<T>::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    SingleValue<T>* self = static_cast<SingleValue<T>*>(pObj);
    return Meta::PerformSerialize(&self->mValue, GetMetaMemberTypeDescription<T>(), nullptr,
                                  *static_cast<MetaStream*>(pUserData));
}

template <class T>
void MetaDescriber<SingleValue<T>>::Describe(MetaBuilder<SingleValue<T>>& b)
{
    b.Name(String("SingleValue<") + MetaTemplateArgName<T>() + ">");
    b.template Base<AnimationValueInterfaceBase>();
    b.Operation(eMetaOpSerialize, &SingleValue<T>::MetaOperation_Serialize);
}

// The header declares these instantiations extern, so a type missing from ANIMATED_VALUE_TYPES
// would have no definitions to link against.
#define SINGLE_VALUE_INSTANCE(T) \
    template class SingleValue<T>; \
    template struct MetaDescriber<SingleValue<T>>;
ANIMATED_VALUE_TYPES(SINGLE_VALUE_INSTANCE)

MetaClassDescription* SingleVector3Value::GetValueMetaClassDescription() const
{
    return ::GetMetaClassDescription<Vector3>();
}

void SingleVector3Value::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    ComputeConstant(mValue, mFlags, pOut, pContribution);
}

MetaClassDescription* SingleVector3Value::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<SingleVector3Value>();
}

Vector3 SingleVector3Value::Unpack(uint32_t word)
{
    // The top two bits pick the range; 3 picks 0, which makes the zero vector whatever the other
    // bits hold. For 0x400003FF the range is 1.5, x has all ten bits set and gives 1.5, and y and
    // z are 0 and give -1.5.
    static const float kRanges[4] = {1.0f, 1.5f, 2.0f, 0.0f};
    float r = kRanges[word >> 30];
    return Vector3(MapBits(word & 0x3FFu, 10, -r, r), MapBits((word >> 10) & 0x3FFu, 10, -r, r),
                   MapBits((word >> 20) & 0x3FFu, 10, -r, r));
}

int32_t SingleVector3Value::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    SingleVector3Value* self = static_cast<SingleVector3Value*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    // Written unpacked, so that what is written reads back.
    uint32_t word = 0xFFFFFFFFu;
    // When writing, the word keeps its marker value and the full vector follows. When reading, it
    // is replaced by the stored word, and any value but the marker is itself the packed vector
    // with nothing after it.
    stream.SerializeUInt32(&word);
    if (word != 0xFFFFFFFFu)
    {
        self->mValue = Unpack(word);
        return eMetaOp_Succeed;
    }
    return Meta::PerformSerialize(&self->mValue, ::GetMetaClassDescription<Vector3>(), nullptr, stream);
}

MetaClassDescription* SingleQuaternionValue::GetValueMetaClassDescription() const
{
    return ::GetMetaClassDescription<Quaternion>();
}

// Weighted by the controller's own contribution (without a controller, by the argument).
void SingleQuaternionValue::ComputeValue(void* pOut, PlaybackController* pController, float, const float* pContribution)
{
    // The controller's contribution replaces the argument rather than multiplying it. Without a
    // controller pContribution must not be null.
    const float contribution = pController ? pController->mContribution : *pContribution;
    ComputeConstant(mValue, mFlags, pOut, &contribution);
}

MetaClassDescription* SingleQuaternionValue::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<SingleQuaternionValue>();
}

int32_t SingleQuaternionValue::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                       void* pUserData)
{
    SingleQuaternionValue* self = static_cast<SingleQuaternionValue*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    // One word in both directions: packed from mValue before a write, unpacked into it after a
    // read. Packing into 32 bits loses precision, so a rotation read back is close to the one
    // written, not equal to it.
    uint32_t word = stream.IsWrite() ? AnimatedValueMath::PackQuaternion32(self->mValue) : 0u;
    stream.SerializeUInt32(&word);
    if (stream.IsRead())
        self->mValue = AnimatedValueMath::UnpackQuaternion32(word);
    return eMetaOp_Succeed;
}

META_DESCRIBE(SingleVector3Value)
{
    b.Name("SingleVector3Value");
    b.Base<AnimationValueInterfaceBase>();
    b.Operation(eMetaOpSerialize, &SingleVector3Value::MetaOperation_Serialize);
}

META_DESCRIBE(SingleQuaternionValue)
{
    b.Name("SingleQuaternionValue");
    b.Base<AnimationValueInterfaceBase>();
    b.Operation(eMetaOpSerialize, &SingleQuaternionValue::MetaOperation_Serialize);
}
