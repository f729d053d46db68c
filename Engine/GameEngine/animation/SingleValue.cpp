#include "animation/SingleValue.h"

#include <cmath>

#include "animation/AnimatedValueEvaluate.h"
#include "meta/ValueTypes.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
float FastSin(float x)
{
    float x2 = x * x;
    float x3 = x2 * x;
    float x5 = x3 * x2;
    float x7 = x5 * x2;
    return x - 0.16666657f * x3 + 0.0083322078f * x5 - 0.00019516895f * x7;
}

// lo + k × (hi − lo) / (2^bits − 1), clamped to the range.
float MapBits(uint32_t k, uint32_t bits, float lo, float hi)
{
    if (lo > hi)
        std::swap(lo, hi);
    float v = lo + float(k) * (hi - lo) / float((1u << bits) - 1u);
    return v < lo ? lo : (v > hi ? hi : v);
}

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
    q = NormalizeOrIdentity(q);
    Quaternion p = q.w < 0.0f ? -q : q;
    uint32_t signs = (p.x < 0.0f ? 1u : 0u) | (p.y < 0.0f ? 2u : 0u) | (p.z < 0.0f ? 4u : 0u);
    float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
    float lengthSquared = ax * ax + ay * ay + az * az;
    float length = lengthSquared < 1e-20f ? 1.0f : std::sqrt(lengthSquared);
    float e = std::fabs(std::atan2(ay / length, ax / length)) * 57.295776f * 0.011111111f * 510.0f;
    int32_t ei = int32_t(e);
    ei = ei < 0 ? 0 : (ei > 510 ? 510 : ei);
    float zs = az / length;
    zs = zs > 1.0f ? 1.0f : zs;
    float f = std::fabs(std::asin(zs)) * 57.295776f * 0.011111111f;
    uint32_t count = uint32_t(510 - ei);
    int64_t rowSpan = int64_t(511 - ei) * (511 - ei) - int64_t(510 - ei) * (510 - ei) - 1;
    uint32_t b = uint32_t(int64_t(f * float(rowSpan)));
    uint32_t index = count * count + b;
    float oneMinusW = 1.0f - p.w;
    uint32_t s = uint32_t(std::sqrt(oneMinusW > 0.0f ? oneMinusW : 0.0f) * 2047.0f);
    s = s > 2047u ? 2047u : s;
    return signs | ((s | (index << 11)) << 3);
}

Quaternion UnpackQuaternion32(uint32_t word)
{
    uint32_t sBits = (word >> 3) & 0x7FFu;
    if (sBits == 0)
        return Quaternion::Identity();
    float s = float(sBits) * 0.0004885198f;
    float w = 1.0f - s * s;
    uint32_t index = word >> 14;
    uint32_t d = uint32_t(std::sqrt(double(index)));
    while (uint64_t(d) * d > index)
        --d;
    while (uint64_t(d + 1) * (d + 1) <= index)
        ++d;
    float phi = float(int32_t(510) - int32_t(d)) * 0.0019607844f * 1.5707964f;
    float theta = 0.0f;
    if (2.0f * float(d) >= 1e-6f)
        theta = float(index - d * d) / (2.0f * float(d)) * 90.0f * 0.017453292f;
    float st = FastSin(theta), sp = FastSin(phi);
    st = st > 1.0f ? 1.0f : st;
    sp = sp > 1.0f ? 1.0f : sp;
    float ct = std::sqrt(1.0f - st * st), cp = std::sqrt(1.0f - sp * sp);
    float b = std::sqrt(1.0f - w * w);
    Quaternion q(cp * ct * b, sp * ct * b, st * b, w);
    if (word & 1u)
        q.x = -q.x;
    if (word & 2u)
        q.y = -q.y;
    if (word & 4u)
        q.z = -q.z;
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

void SingleQuaternionValue::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    ComputeConstant(mValue, mFlags, pOut, pContribution);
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
