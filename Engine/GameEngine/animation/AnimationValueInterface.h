#pragma once
// The roots of every animated value: a name, a flag word whose top byte is a kind, and the
// operations that animations, mixers and reflection call without knowing the value type.
#include <cstdint>

#include "meta/ComputedValueTransform.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "meta/Symbol.h"

class AnimationMixerBase;
class HandleBase;
class MetaStream;
class PlaybackController;

enum AnimationValueFlags : uint32_t
{
    eAnimValue_Disabled = 0x1,
    eAnimValue_NoNameCollection = 0x200,
    eAnimValue_OwnedByMixer = 0x4000,
    eAnimValue_NeedsSort = 0x8000,
    eAnimValue_Additive = 0x10000,
};

enum TangentMode : int32_t
{
    eTangentUnknown = 0,
    eTangentStepped = 1,
    eTangentKnot = 2,
    eTangentSmooth = 3,
    eTangentFlat = 4,
};

// Additive results are weighted only below this (the float nearest 0.99999).
inline constexpr float kAnimUnweightedContribution = 0.99999f;

// The context of a value's Serialize: the stream, and the scratch block that the enclosing
// animation owns and frees (values that keep keys outside themselves take their storage here).
struct ScratchAllocator
{
    MetaStream* mpStream = nullptr;
    uint8_t* mpBase = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mUsed = 0;

    // base + used, advancing used by the request rounded up to 4 bytes; null when the request
    // does not fit in what is left of the block (the read then fails).
    void* Allocate(uint32_t bytes);
};

class AnimationValueInterfaceBase;
// Told of every animated value as it is destroyed, so that a holder of a plain pointer to it
// (the sound mix's bindings) can forget it. Null: nobody is told.
using AnimationValueGoneHook = void (*)(AnimationValueInterfaceBase*);
void SetAnimationValueGoneHook(AnimationValueGoneHook hook);

class AnimationValueInterfaceBase
{
public:
    AnimationValueInterfaceBase() = default;
    AnimationValueInterfaceBase(const AnimationValueInterfaceBase&) = default;
    AnimationValueInterfaceBase& operator=(const AnimationValueInterfaceBase&) = default;
    virtual ~AnimationValueInterfaceBase();

    virtual AnimationValueInterfaceBase* Clone() const { return nullptr; }
    virtual float GetFirstKeyTime() const { return 10000.0f; }
    virtual float GetLastKeyTime() const { return 0.0f; }
    virtual AnimationMixerBase* GetMixer() { return nullptr; }
    virtual void CollectNames(Set<Symbol>& names) const;
    virtual MetaClassDescription* GetValueMetaClassDescription() const = 0;
    // Runs operation 74 of the dynamic description on the complete object with the context's
    // stream (the default serialiser without one); the type tag is not used here.
    virtual int32_t Serialize(ScratchAllocator& context, int32_t typeTag);
    // out is a ComputedValue<T> of the value's type.
    virtual void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) = 0;
    virtual void ComputeAbsoluteNodeValue(void* pOut, PlaybackController* pController, float time,
                                      const float* pContribution);
    virtual void AddValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue,
                          const HandleBase* pTransitionMap, const float* pContribution, int32_t flags);
    virtual bool RemoveValues(PlaybackController* pController);
    virtual bool IsConstant() const { return false; }
    virtual bool IsEmpty() const { return false; }
    // values points at T[]; each null array is skipped. The sample count, 0 for non-keyframed.
    virtual int32_t GetSampleValues(float* pTimes, int32_t* pTangentModes, void* pValues) const;
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() const { return const_cast<AnimationValueInterfaceBase*>(this); }

    // Above a weight of 1e-6: computes the value (no controller, time 0, full contribution) into
    // a pooled holder of its type and blends it into the target (an object of the value type).
    void ApplyToTarget(void* pTarget, float weight);

    void SetKind(int32_t kind) { mFlags = (mFlags & 0x00FFFFFFu) | (uint32_t(kind) << 24); }
    int32_t GetKind() const { return int32_t(int8_t(mFlags >> 24)); }

    Symbol mName;
    uint32_t mFlags = 0;
};

// Untyped access to the keys of any keyframed value.
class KeyframedValueInterface
{
public:
    KeyframedValueInterface() = default;
    KeyframedValueInterface(const KeyframedValueInterface&) = default;
    KeyframedValueInterface& operator=(const KeyframedValueInterface&) = default;
    virtual ~KeyframedValueInterface();

    virtual Symbol& GetName(Symbol& out) const;
    virtual int32_t GetNumKeys() const { return 0; }
    virtual void* GetKey(int32_t) const { return nullptr; }
    virtual MetaClassDescription* GetSampleMetaClassDescription() const { return nullptr; }
    virtual void* GetKeyValue(int32_t) const { return nullptr; }
    virtual MetaClassDescription* GetValueMetaClassDescription() const { return nullptr; }
    virtual bool TestFlags(uint32_t) const { return false; }
    virtual void SetFlags(uint32_t) {}
    virtual void ClearFlags(uint32_t) {}
    virtual int32_t GetKind() const { return 0; }
    virtual MetaClassDescription* GetMetaClassDescription() const;
    virtual void* GetMetaObjectPointer() const { return const_cast<KeyframedValueInterface*>(this); }

    // The key's time and tangent mode; 0 for an index with no key.
    float GetKeyTime(int32_t index) const;
    int32_t GetKeyTangentMode(int32_t index) const;
};

// The typed layer: binds the value type; evaluating it gives nothing.
template <class T>
class AnimatedValueInterface : public AnimationValueInterfaceBase
{
public:
    AnimatedValueInterface() = default;
    AnimatedValueInterface(const AnimatedValueInterface&) = default;
    AnimatedValueInterface& operator=(const AnimatedValueInterface&) = default;

    MetaClassDescription* GetValueMetaClassDescription() const override { return GetMetaMemberTypeDescription<T>(); }
    void ComputeValue(void*, PlaybackController*, float, const float*) override {}
    MetaClassDescription* GetMetaClassDescription() const override
    {
        return ::GetMetaClassDescription<AnimatedValueInterface<T>>();
    }
};

META_DESCRIBED(AnimationValueInterfaceBase);
META_DESCRIBED(KeyframedValueInterface);

template <class T>
struct MetaDescriber<AnimatedValueInterface<T>>
{
    static void Describe(MetaBuilder<AnimatedValueInterface<T>>& b)
    {
        b.Name(String("AnimatedValueInterface<") + MetaTemplateArgName<T>() + ">");
        b.template Base<AnimationValueInterfaceBase>();
    }
};
