#pragma once
// Mixers: one animated property that several playing things drive at once. A mixer keeps one
// entry per contribution (a value and the controller that plays it), sorts the contributing
// entries by controller priority, and computes one result: layers of equal priority averaged by
// contribution, laid over each other from the lowest up, additive offsets summed on top with the
// weight higher layers let through. Controllers reach the entries, which only mark the mixer
// for a re-sort. Main thread only.
#include <cstdint>

#include "animation/AnimationValueInterface.h"
#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "resources/Handle.h"

class AnimationMixerBase;
class PlaybackController;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

enum AnimationMixerFlags : uint32_t
{
    eAnimValue_MixerSkipPaused = 0x40000,
};

// Mixing constants, single precision.
inline constexpr float kMixKeepContribution = 1e-5f;
inline constexpr float kMixSumFloor = 1e-6f;
inline constexpr float kMixOpaque = 0.99999f;
inline constexpr int32_t kNoAdditivePriority = 9999999;

// One contribution of a mixer: linked into the mixer's lists and into its controller's list.
class AnimationMixerValueInfo
{
public:
    ENGINE_POOLED_CLASS(AnimationMixerValueInfo);

    AnimationMixerValueInfo() = default;
    ~AnimationMixerValueInfo();
    AnimationMixerValueInfo(const AnimationMixerValueInfo&) = delete;
    AnimationMixerValueInfo& operator=(const AnimationMixerValueInfo&) = delete;

    // The controller's changes; each marks the mixer when it changes what the mixer sees.
    void OnContributionChanged(float oldValue, float newValue);
    void OnPriorityChanged(int32_t oldValue, int32_t newValue);
    void OnAdditiveMixChanged(float oldValue, float newValue);

    AnimationMixerValueInfo* mpPrev = nullptr;
    AnimationMixerValueInfo* mpNext = nullptr;
    AnimationMixerValueInfo* mpControllerPrev = nullptr;
    AnimationMixerValueInfo* mpControllerNext = nullptr;
    AnimationMixerBase* mpMixer = nullptr;
    Ptr<PlaybackController> mpController;
    AnimationValueInterfaceBase* mpValue = nullptr;
    HandleBase mhTransitionMap; // locked while held
    const float* mpContribution = nullptr;
};

// An intrusive list of entries (count, head, tail) through their mixer hooks.
struct AnimationMixerValueList
{
    int32_t mCount = 0;
    AnimationMixerValueInfo* mpHead = nullptr;
    AnimationMixerValueInfo* mpTail = nullptr;

    void PushFront(AnimationMixerValueInfo* p);
    void PushBack(AnimationMixerValueInfo* p);
    void InsertBefore(AnimationMixerValueInfo* pAt, AnimationMixerValueInfo* p);
    void Remove(AnimationMixerValueInfo* p);
};

class AnimationMixerBase : public AnimationValueInterfaceBase
{
public:
    AnimationMixerBase() = default;
    // A copy keeps the name, flags, parent link and lowest additive priority; entries belong to
    // the source alone, so the copy starts without any.
    AnimationMixerBase(const AnimationMixerBase& other);
    AnimationMixerBase& operator=(const AnimationMixerBase&) = delete;
    ~AnimationMixerBase() override;

    // Every mixer object comes from the "AnimationMixerBase" pool.
    // The pool "AnimationMixerBase" that every mixer object comes from (see InitAnimationMixerPool).
    static MemoryPool& GetPool();
    // The pool, or null once it was destroyed at exit.
    static MemoryPool* FindPool();
    // Null when the pool yields no block.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
    static void* operator new(size_t, void* where) noexcept { return where; }

    AnimationMixerBase* GetMixer() override { return this; }
    void AddValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue, const HandleBase* pTransitionMap,
                  const float* pContribution, int32_t flags) override;
    bool RemoveValues(PlaybackController* pController) override;

    AnimationMixerValueInfo* AddValueInfo(PlaybackController* pController, AnimationValueInterfaceBase* pValue,
                                          const HandleBase* pTransitionMap, const float* pContribution);
    AnimationMixerValueInfo* FindValueInfo(PlaybackController* pController, bool additive);
    void SortValues();
    static void SortValuesIfPresent(AnimationMixerBase* pMixer)
    {
        if (pMixer)
            pMixer->SortValues();
    }
    void MarkNeedsSort();

    AnimationMixerValueList mInactiveValues;
    AnimationMixerValueList mActiveValues;
    AnimationMixerBase* mpParentMixer = nullptr;
    int32_t mLowestAdditivePriority = kNoAdditivePriority;
};

// The mixer of one value type; its compute is the layered mixing of that type.
template <class T>
class AnimationMixer final : public AnimationMixerBase
{
public:
    AnimationMixer() = default;
    AnimationMixer(const AnimationMixer& other) : AnimationMixerBase(other) {}

    MetaClassDescription* GetValueMetaClassDescription() const override;
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float* pContribution) override;
    MetaClassDescription* GetMetaClassDescription() const override;
};

// The user data of meta operation 7.
struct CreateAnimationMixerParams
{
    int32_t mDontCreate = 0;
    AnimationMixerBase* mpMixer = nullptr;
};

// Runs operation 7 of the type: a new mixer, or null when the type cannot be mixed.
AnimationMixerBase* CreateAnimationMixerFor(MetaClassDescription* pValueType);
// The reflection layer's default of operation 48 (CreateComputedValue): no holder, result 0;
// the caller's result stays null.
int32_t NoComputedValue(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
// Runs operation 48 of the type with the caller's buffer (may be null).
ComputedValueBase* CreateComputedValueFor(MetaClassDescription* pValueType, void* pBuffer, uint32_t bufferSize,
                                          const void* pInitialValue = nullptr);

// Builds the mixer pool (done before the program's entry; later calls keep it) and registers its
// destruction at exit.
void InitAnimationMixerPool();

// Start-up registrations of operations 7 and 48.
void RegisterValueMixerCreators();
void RegisterComputedValueCreators();
void RegisterHandleMixerCreators();
// Gives an enumeration type made by scripts the operations of ScriptEnum (9, 23, 10, 7, 48).
void RegisterScriptEnumOperations(MetaClassDescription* pDescription);

// The operations of ScriptEnum and of the enumerations scripts define: equality (9), to text
// (23), from text (10), mixer (7) and holder (48) creation.
namespace ScriptEnumOperations
{
int32_t Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t FromString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t CreateMixer(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t CreateComputedValue(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
} // namespace ScriptEnumOperations

template <class T>
struct MetaDescriber<AnimationMixer<T>>
{
    static void Describe(MetaBuilder<AnimationMixer<T>>& b);
};
