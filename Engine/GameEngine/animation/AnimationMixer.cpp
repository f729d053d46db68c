#include "animation/AnimationMixer.h"

#include "core/Seams.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "animation/AnimationMixing.h"
#include "animation/ComputedValueTypes.h"
#include "animation/TransitionMapHooks.h"
#include "core/Heap.h"
#include "core/MemoryCategory.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Node.h"

ENGINE_DEFINE_POOLED_CLASS(AnimationMixerValueInfo, "AnimationMixerValueInfo", 3072, 1024, ePoolCategory)

namespace
{
constexpr int32_t kMixerPoolCategory = -3;

void AdjustLock(HandleBase& handle, int32_t delta)
{
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
        pInfo->AdjustLockCount(delta);
}

bool ActiveContributionCounts(float value)
{
    return value >= kMixKeepContribution;
}

TransitionMapHooks sTransitionMapHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sTransitionMapHooksSeams("TransitionMapHooks", {
    SEAM_MEMBER(sTransitionMapHooks, mpResolveGroupProperties),
    SEAM_MEMBER(sTransitionMapHooks, mpGetBoneFactor),
});

MemoryPool* spMixerPool = nullptr;
bool sMixerPoolDestroyed = false;

// At exit. A mixer still alive then (held by an object that outlives this handler) keeps the
// pool: destroying it would leave the mixer's storage dangling.
void DestroyAnimationMixerPool()
{
    MemoryPool* pPool = spMixerPool;
    if (!pPool || pPool->GetUsedBytes() != 0)
        return;
    spMixerPool = nullptr;
    sMixerPoolDestroyed = true;
    pPool->~MemoryPool();
    Heap::Free(pPool);
}

// Before the program's entry, so that every mixer of the run comes from one pool.
struct AnimationMixerPoolInitializer
{
    AnimationMixerPoolInitializer() { InitAnimationMixerPool(); }
} sAnimationMixerPoolInitializer;
} // namespace

void SetTransitionMapHooks(const TransitionMapHooks& hooks)
{
    sTransitionMapHooks = hooks;
}

const TransitionMapHooks& GetTransitionMapHooks()
{
    return sTransitionMapHooks;
}

void ResolveGroupProperties(const HandleBase& hTransitionMap)
{
    if (!sTransitionMapHooks.mpResolveGroupProperties)
        return;
    if (void* pMap = hTransitionMap.GetObject())
        sTransitionMapHooks.mpResolveGroupProperties(pMap);
}

void InitAnimationMixerPool()
{
    if (spMixerPool || sMixerPoolDestroyed)
        return;
    // Not in the size-ordered list: FindForSize never hands out mixer blocks.
    spMixerPool = new (Heap::Allocate(sizeof(MemoryPool), alignof(MemoryPool)))
        MemoryPool(false, "AnimationMixerBase", int32_t(sizeof(AnimationMixerBase)), 4096, 1024, kMixerPoolCategory);
    std::atexit(&DestroyAnimationMixerPool);
}

// ---- entries ----

AnimationMixerValueInfo::~AnimationMixerValueInfo()
{
    if (mpValue)
        if (AnimationMixerBase* pMixer = mpValue->GetMixer())
            pMixer->mpParentMixer = nullptr;
    if (mpValue && (mpValue->mFlags & eAnimValue_OwnedByMixer))
        delete mpValue;
    AdjustLock(mhTransitionMap, -1);
    mhTransitionMap.Clear();
    mpValue = nullptr;
    mpController = nullptr;
}

namespace
{
void MarkEntryMixer(AnimationMixerBase* pMixer)
{
    if (!pMixer)
        return;
    pMixer->mFlags |= eAnimValue_NeedsSort;
    if (pMixer->mpParentMixer)
        pMixer->mpParentMixer->MarkNeedsSort();
}
} // namespace

void AnimationMixerValueInfo::OnContributionChanged(float oldValue, float newValue)
{
    if (ActiveContributionCounts(oldValue) != ActiveContributionCounts(newValue))
        MarkEntryMixer(mpMixer);
}

void AnimationMixerValueInfo::OnPriorityChanged(int32_t, int32_t)
{
    MarkEntryMixer(mpMixer);
}

void AnimationMixerValueInfo::OnAdditiveMixChanged(float oldValue, float newValue)
{
    if ((oldValue < 1.0f) != (newValue < 1.0f))
        MarkEntryMixer(mpMixer);
}

// ---- lists ----

void AnimationMixerValueList::PushFront(AnimationMixerValueInfo* p)
{
    p->mpPrev = nullptr;
    p->mpNext = mpHead;
    (mpHead ? mpHead->mpPrev : mpTail) = p;
    mpHead = p;
    ++mCount;
}

void AnimationMixerValueList::PushBack(AnimationMixerValueInfo* p)
{
    p->mpNext = nullptr;
    p->mpPrev = mpTail;
    (mpTail ? mpTail->mpNext : mpHead) = p;
    mpTail = p;
    ++mCount;
}

void AnimationMixerValueList::InsertBefore(AnimationMixerValueInfo* pAt, AnimationMixerValueInfo* p)
{
    if (!pAt)
    {
        PushBack(p);
        return;
    }
    p->mpNext = pAt;
    p->mpPrev = pAt->mpPrev;
    (pAt->mpPrev ? pAt->mpPrev->mpNext : mpHead) = p;
    pAt->mpPrev = p;
    ++mCount;
}

void AnimationMixerValueList::Remove(AnimationMixerValueInfo* p)
{
    (p->mpPrev ? p->mpPrev->mpNext : mpHead) = p->mpNext;
    (p->mpNext ? p->mpNext->mpPrev : mpTail) = p->mpPrev;
    p->mpPrev = p->mpNext = nullptr;
    --mCount;
}

// ---- the base ----

MemoryPool* AnimationMixerBase::FindPool()
{
    InitAnimationMixerPool();
    return spMixerPool;
}

MemoryPool& AnimationMixerBase::GetPool()
{
    return *FindPool();
}

void* AnimationMixerBase::operator new(size_t size) noexcept
{
    MemoryPool* pPool = FindPool();
    return pPool && size <= sizeof(AnimationMixerBase) ? pPool->Allocate(size, "AnimationMixer") : nullptr;
}

void AnimationMixerBase::operator delete(void* block) noexcept
{
    MemoryPool* pPool = spMixerPool;
    if (block && pPool && !pPool->Free(block))
        Heap::Free(block);
}

AnimationMixerBase::AnimationMixerBase(const AnimationMixerBase& other)
    : AnimationValueInterfaceBase(other), mpParentMixer(other.mpParentMixer),
      mLowestAdditivePriority(other.mLowestAdditivePriority)
{
}

AnimationMixerBase::~AnimationMixerBase()
{
    for (AnimationMixerValueList* pList : {&mActiveValues, &mInactiveValues})
        while (AnimationMixerValueInfo* p = pList->mpHead)
        {
            pList->Remove(p);
            if (p->mpController)
                p->mpController->RemoveMixerEntry(p);
            delete p;
        }
    mpParentMixer = nullptr;
}

void AnimationMixerBase::AddValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue,
                                  const HandleBase* pTransitionMap, const float* pContribution, int32_t)
{
    AddValueInfo(pController, pValue, pTransitionMap, pContribution);
}

AnimationMixerValueInfo* AnimationMixerBase::AddValueInfo(PlaybackController* pController, AnimationValueInterfaceBase* pValue,
                                                          const HandleBase* pTransitionMap, const float* pContribution)
{
    if (!pController || !pValue)
        return nullptr;
    AnimationMixerValueInfo* p = new AnimationMixerValueInfo();
    p->mpMixer = this;
    p->mpController = pController;
    p->mpValue = pValue;
    p->mpContribution = pContribution ? pContribution : kContributionOnes;
    if (pTransitionMap)
    {
        p->mhTransitionMap = *pTransitionMap;
        AdjustLock(p->mhTransitionMap, 1);
        ResolveGroupProperties(p->mhTransitionMap);
    }
    mInactiveValues.PushFront(p);
    MarkNeedsSort();
    pController->AddMixerEntry(p);
    if (AnimationMixerBase* pMixer = pValue->GetMixer())
        pMixer->mpParentMixer = this;
    return p;
}

bool AnimationMixerBase::RemoveValues(PlaybackController* pController)
{
    bool removed = false;
    bool removedActive = false;
    for (AnimationMixerValueList* pList : {&mActiveValues, &mInactiveValues})
        for (AnimationMixerValueInfo* p = pList->mpHead; p;)
        {
            AnimationMixerValueInfo* pNext = p->mpNext;
            if (p->mpController.Get() == pController)
            {
                pList->Remove(p);
                pController->RemoveMixerEntry(p);
                delete p;
                removed = true;
                removedActive |= pList == &mActiveValues;
            }
            p = pNext;
        }
    if (removedActive)
        MarkNeedsSort();
    return removed;
}

AnimationMixerValueInfo* AnimationMixerBase::FindValueInfo(PlaybackController* pController, bool additive)
{
    for (AnimationMixerValueList* pList : {&mActiveValues, &mInactiveValues})
        for (AnimationMixerValueInfo* p = pList->mpHead; p; p = p->mpNext)
        {
            if (p->mpController.Get() != pController)
                continue;
            if (AnimationMixerBase* pMixer = p->mpValue->GetMixer())
                if (pMixer->mFlags & eAnimValue_NeedsSort)
                    pMixer->SortValues();
            if (((p->mpValue->mFlags & eAnimValue_Additive) != 0) == additive)
                return p;
        }
    return nullptr;
}

void AnimationMixerBase::MarkNeedsSort()
{
    for (AnimationMixerBase* p = this; p; p = p->mpParentMixer)
        p->mFlags |= eAnimValue_NeedsSort;
}

void AnimationMixerBase::SortValues()
{
    mFlags &= ~eAnimValue_NeedsSort;
    // Visit the active entries in order, then the inactive ones.
    AnimationMixerValueInfo* pVisit = mActiveValues.mpHead;
    if (mActiveValues.mpTail)
        mActiveValues.mpTail->mpNext = mInactiveValues.mpHead;
    if (!pVisit)
        pVisit = mInactiveValues.mpHead;
    mActiveValues = AnimationMixerValueList();
    mInactiveValues = AnimationMixerValueList();
    int32_t lowest = kNoAdditivePriority;
    bool anyAdditive = false;
    while (pVisit)
    {
        AnimationMixerValueInfo* p = pVisit;
        pVisit = p->mpNext;
        AnimationValueInterfaceBase* pValue = p->mpValue;
        if (AnimationMixerBase* pMixer = pValue->GetMixer())
            if (pMixer->mFlags & eAnimValue_NeedsSort)
                pMixer->SortValues();
        PlaybackController* c = p->mpController.Get();
        if ((pValue->mFlags & eAnimValue_Disabled) || !ActiveContributionCounts(c->mMixContribution))
        {
            mInactiveValues.PushFront(p);
            continue;
        }
        AnimationMixerValueInfo* pAt = mActiveValues.mpHead;
        while (pAt && !(pAt->mpController->mPriority < c->mPriority))
            pAt = pAt->mpNext;
        mActiveValues.InsertBefore(pAt, p);
        if ((pValue->mFlags & eAnimValue_Additive) || c->mAdditiveMix < 1.0f)
        {
            lowest = std::min(lowest, c->mPriority);
            anyAdditive = true;
        }
    }
    mLowestAdditivePriority = lowest;
    if (anyAdditive)
        mFlags |= eAnimValue_Additive;
    else
        mFlags &= ~eAnimValue_Additive;
    if (mActiveValues.mCount == 0)
        mFlags |= eAnimValue_Disabled;
    else
        mFlags &= ~eAnimValue_Disabled;
}

// ---- the location, float and transform mixes ----

namespace AnimationMixing
{

void MixRules<LocationInfo>::StoreWorld(LocationInfo& location, const Transform& world)
{
    Ptr<Node> node = location.ResolveNode();
    if (!node)
    {
        location.mInitialLocalTransform = world;
        return;
    }
    const Transform& global = node->GetGlobalTransform();
    const Quaternion q = global.mRot.Conjugate();
    location.mInitialLocalTransform.mRot = q * world.mRot;
    location.mInitialLocalTransform.mTrans = (world.mTrans - global.mTrans) * q;
}

// ---- what the layered mixes share ----
//
// The float, rotation and transform mixes: one layer's value calls first, then its sums,
// minimum, offsets and value (see the float mix).
namespace
{
template <class T>
struct MixSlot
{
    ComputedValue<T> mRecord;
    float mWeight;        // w, as the value left it
    float mControllerMix; // the controller's mAdditiveMix, read after the call
};
static_assert(std::is_trivially_copyable_v<MixSlot<float>> && std::is_trivially_copyable_v<MixSlot<Quaternion>> &&
              std::is_trivially_copyable_v<MixSlot<Transform>>);

// A record as the mix sets it up before the value call.
inline __attribute__((always_inline)) void StartRecord(ComputedValue<float>& r)
{
    r.mValue = 0.0f;
    r.mAdditiveValue = 0.0f;
    r.mContribution = 0.0f;
    r.mAdditiveMix = 1.0f;
}

inline __attribute__((always_inline)) void StartRecord(ComputedValue<Quaternion>& r)
{
    r.mValue = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    r.mAdditiveValue = Quaternion::Identity();
    r.mContribution = 0.0f;
    r.mAdditiveMix = 1.0f;
}

inline __attribute__((always_inline)) void StartRecord(ComputedValue<Transform>& r)
{
    r.mValue.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    r.mValue.mTrans = Vector3();
    r.mAdditiveValue = Transform();
    r.mTransContribution = 0.0f;
    r.mRotContribution = 0.0f;
    r.mAdditiveMix = 1.0f;
}

const Symbol& AbsoluteNodeName()
{
    static const Symbol sName("absoluteNode");
    return sName;
}

// One layer's value calls, from pEntry up to the next priority, each into its slot; returns the
// end of the layer's slots, with pEntry on the next layer's first entry (or null). With
// absoluteNodes, a relative-motion controller's value named "absoluteNode" is computed as the
// absolute node (the transform mix below the additive phase).
template <class T>
inline __attribute__((always_inline)) MixSlot<T>* CallLayer(AnimationMixerValueInfo*& pEntry, int32_t priority, float scale,
                                                            MixSlot<T>* pEnd, bool absoluteNodes)
{
    do
    {
        PlaybackController* c = pEntry->mpController.Get();
        pEnd->mWeight = EntryWeight(pEntry, c, scale);
        ComputedValue<T>& r = pEnd->mRecord;
        StartRecord(r);
        AnimationValueInterfaceBase* pValue = pEntry->mpValue;
        if (absoluteNodes && (c->mFlags & PlaybackController::eFlagRelativeMotion) && pValue->mName == AbsoluteNodeName())
            pValue->ComputeAbsoluteNodeValue(&r, c, c->mSyncTime, &pEnd->mWeight);
        else
            pValue->ComputeValue(&r, c, c->mSyncTime, &pEnd->mWeight);
        pEnd->mControllerMix = c->mAdditiveMix;
        ++pEnd;
        pEntry = pEntry->mpNext;
    } while (pEntry && pEntry->mpController->mPriority == priority);
    return pEnd;
}

uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Whether a rotation is finite with no -0 component: then multiplying it by the identity gives
// each component back (a finite nonzero one or +0 absorbs the +-0 terms).
inline bool FiniteWithoutNegativeZero(const Quaternion& q)
{
    for (const float f : {q.x, q.y, q.z, q.w})
    {
        const uint32_t u = FloatBits(f);
        if ((u & 0x7f800000u) == 0x7f800000u || u == 0x80000000u)
            return false;
    }
    return true;
}

constexpr int32_t kMixInline = 16; // entries whose slots and layers the stack holds

// More entries than the stack space holds: the same on the heap.
template <class T, class Layer, auto Layers>
__attribute__((noinline)) void MixLayersOnHeap(AnimationMixerValueInfo* pEntry, int32_t count, int32_t lowestAdditive,
                                               float scale, ComputedValue<T>& out)
{
    std::unique_ptr<MixSlot<T>[]> pSlots(new MixSlot<T>[size_t(count)]);
    std::unique_ptr<Layer[]> pLayers(new Layer[size_t(count)]);
    Layers(pEntry, lowestAdditive, scale, pSlots.get(), pLayers.get(), out);
}

// A layered mix (float, rotation): Layers over the sorted active list, with its slots and layers
// on the stack. Skipping paused roots is a rare option: it takes Reference, the general
// procedure (same bits).
template <class T, class Layer, auto Layers, auto Reference>
inline __attribute__((always_inline)) void MixLayered(AnimationMixerBase& mixer, ComputedValue<T>& out, float scale)
{
    if (mixer.mFlags & eAnimValue_MixerSkipPaused)
    {
        Reference(mixer, out, scale);
        return;
    }
    if (mixer.mFlags & eAnimValue_NeedsSort)
        mixer.SortValues();
    AnimationMixerValueInfo* pEntry = mixer.mActiveValues.mpHead;
    const int32_t count = mixer.mActiveValues.mCount;
    if (!pEntry || count <= 0)
    {
        out.mContribution = 0.0f;
        return;
    }
    if (count > kMixInline)
    {
        MixLayersOnHeap<T, Layer, Layers>(pEntry, count, mixer.mLowestAdditivePriority, scale, out);
        return;
    }
    alignas(MixSlot<T>) unsigned char slots[sizeof(MixSlot<T>) * kMixInline];
    alignas(Layer) unsigned char layers[sizeof(Layer) * kMixInline];
    Layers(pEntry, mixer.mLowestAdditivePriority, scale, reinterpret_cast<MixSlot<T>*>(slots), reinterpret_cast<Layer*>(layers),
           out);
}
} // namespace

// ---- the float mix ----
//
// MixValues<float> in another arrangement, for speed. No float register survives a call on
// this ABI, so MixValues carries its running sums through memory around every value call. Here
// the walk makes one layer's value calls with only integers and pointers live across them, and
// the layer's sums, minimum, offsets and value are formed after its last call, in registers.
// Each quantity is formed by the same operations in the same order as in MixValues<float>, so
// the bits are the same (tests/animation/FloatMixPathTest.cpp compares the two).
namespace
{
using FloatMixSlot = MixSlot<float>;

// A float held in the low lane of a vector register where the target has them: GCC keeps a
// float running sum whose variable also lives across calls in its stack slot, but not a vector.
// Each operation is the scalar one on that lane; LaneMin(m, l) is m < l ? m : l.
#if defined(__SSE__)
using MixLane = __m128;
inline MixLane LaneOf(float f) { return _mm_set_ss(f); }
inline MixLane LaneLoad(const float* p) { return _mm_load_ss(p); }
inline float FloatOf(MixLane v) { return _mm_cvtss_f32(v); }
inline MixLane LaneAdd(MixLane a, MixLane b) { return _mm_add_ss(a, b); }
inline MixLane LaneSub(MixLane a, MixLane b) { return _mm_sub_ss(a, b); }
inline MixLane LaneMul(MixLane a, MixLane b) { return _mm_mul_ss(a, b); }
inline MixLane LaneMin(MixLane a, MixLane b) { return _mm_min_ss(a, b); }
#else
using MixLane = float;
inline MixLane LaneOf(float f) { return f; }
inline MixLane LaneLoad(const float* p) { return *p; }
inline float FloatOf(MixLane v) { return v; }
inline MixLane LaneAdd(MixLane a, MixLane b) { return a + b; }
inline MixLane LaneSub(MixLane a, MixLane b) { return a - b; }
inline MixLane LaneMul(MixLane a, MixLane b) { return a * b; }
inline MixLane LaneMin(MixLane a, MixLane b) { return a < b ? a : b; }
#endif

struct FloatMixLayer
{
    float mValue;
    float mContribution;
};

// Slot storage for one layer's records, and the closed layers: at least one of each per active
// entry. Left uninitialised; every slot is written before it is read.
inline __attribute__((always_inline)) void MixFloatLayers(AnimationMixerValueInfo* pEntry, int32_t lowestAdditive,
                                                         float scale, FloatMixSlot* const pSlots,
                                                         FloatMixLayer* const pLayers, ComputedValue<float>& out)
{
    float L = 1.0f, P = 1.0f, A = 0.0f, M = 0.0f;
    int32_t n = 0;
    int32_t priority = pEntry->mpController->mPriority;
    bool additivePhase = priority >= lowestAdditive;
    for (;;)
    {
        // The layer's value calls, up to the next priority.
        FloatMixSlot* const pEnd = CallLayer(pEntry, priority, scale, pSlots, false);
        const bool more = pEntry != nullptr;

        // Its sum and largest contribution over the kept records (above 1e-5); in the additive
        // phase also the minimum L and the offsets A over every record, then P = L x P when
        // entries follow. "largest > c ? largest : c" and minss (m < l ? m : l) are the
        // procedure's maximum and "if m <= L, L = m" as single instructions: no NaN reaches them
        // but m, which keeps l, and neither compares a -0 (m is a sum with 1.0).
        float S = 0.0f, largest = 0.0f;
        if (additivePhase)
        {
            // l and a as vector lanes (see MixLane): as floats GCC gave them the stack slots L and
            // A have across the value calls inside this loop too, a store and a reload on the
            // chain per record (4 ns of the mix). Same operations, same order.
            const MixLane one = LaneOf(1.0f), p = LaneOf(P);
            MixLane l = LaneOf(L), a = LaneOf(A);
            const bool offsets = P > kMixKeepContribution;
            for (const FloatMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
            {
                const ComputedValue<float>& r = pSlot->mRecord;
                const float c = r.mContribution;
                if (c > kMixKeepContribution)
                {
                    S += c;
                    largest = largest > c ? largest : c;
                }
                const MixLane m = LaneAdd(
                    LaneMul(LaneSub(LaneMul(LaneLoad(&r.mAdditiveMix), LaneLoad(&pSlot->mControllerMix)), one), LaneLoad(&pSlot->mWeight)),
                    one);
                l = LaneMin(m, l);
                if (offsets)
                    a = LaneAdd(LaneMul(LaneLoad(&r.mAdditiveValue), p), a);
            }
            A = FloatOf(a);
            L = FloatOf(l);
            if (more)
            {
                P = L * P;
                L = 1.0f;
            }
        }
        else
        {
            for (const FloatMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
            {
                const float c = pSlot->mRecord.mContribution;
                if (c > kMixKeepContribution)
                {
                    S += c;
                    largest = largest > c ? largest : c;
                }
            }
        }

        // The close, when a record was kept (largest is then above 0, and so is S).
        if (largest > 0.0f)
        {
            const float inv = 1.0f / std::max(S, kMixSumFloor);
            float layer = 0.0f;
            for (const FloatMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
                if (pSlot->mRecord.mContribution > kMixKeepContribution)
                    layer = layer + (pSlot->mRecord.mContribution * inv) * pSlot->mRecord.mValue;
            pLayers[n].mValue = layer;
            pLayers[n].mContribution = largest;
            ++n;
            M = std::max(M, largest);
            if (more && largest > kMixOpaque && (!additivePhase || P < kMixKeepContribution))
                break;
        }
        if (!more)
            break;
        priority = pEntry->mpController->mPriority;
        if (priority < lowestAdditive)
            additivePhase = false;
    }

    if (n > 0 && M > 0.0f)
    {
        float value = pLayers[n - 1].mValue;
        const float inv = 1.0f / std::max(M, kMixSumFloor);
        for (int32_t i = n - 2; i >= 0; --i)
            value = value + (pLayers[i].mContribution * inv) * (pLayers[i].mValue - value);
        out.mValue = value;
    }
    out.mContribution = M;
    out.mAdditiveValue = A;
    out.mAdditiveMix = L * P;
}

} // namespace

void MixFloats(AnimationMixerBase& mixer, ComputedValue<float>& out, float scale)
{
    MixLayered<float, FloatMixLayer, MixFloatLayers, MixValues<float>>(mixer, out, scale);
}

// ---- the transform mix ----

namespace
{
// The closed layers laid over each other, the last (lowest priority) first; a single layer's
// rotation is only normalised.
template <class Layer>
inline __attribute__((always_inline)) Transform LayTransforms(const Layer* pLayers, int32_t n, float Mt, float Mr)
{
    Transform value = pLayers[n - 1].mValue;
    if (n == 1)
    {
        NormalizeRotation(value.mRot);
        return value;
    }
    const float invT = 1.0f / std::max(Mt, kMixSumFloor);
    const float invR = 1.0f / std::max(Mr, kMixSumFloor);
    for (int32_t i = n - 2; i >= 0; --i)
    {
        const Layer& layer = pLayers[i];
        value.mTrans = value.mTrans + (layer.mValue.mTrans - value.mTrans) * (layer.mTransContribution * invT);
        const float sign = Dot(layer.mValue.mRot, value.mRot) >= 0.0f ? 1.0f : -1.0f;
        const Quaternion base = Scaled(value.mRot, sign);
        const float wr = layer.mRotContribution * invR;
        value.mRot = Quaternion(base.x + (layer.mValue.mRot.x - base.x) * wr, base.y + (layer.mValue.mRot.y - base.y) * wr,
                                base.z + (layer.mValue.mRot.z - base.z) * wr, base.w + (layer.mValue.mRot.w - base.w) * wr);
        NormalizeRotation(value.mRot);
    }
    return value;
}

// Folds an additive record's offset into A at pass-through P.
inline void AddTransformOffset(Transform& A, const Transform& a, float P)
{
    const Vector3 t = a.mTrans * P;
    const float sign = 0.0f * (a.mRot.x + a.mRot.y + a.mRot.z) + a.mRot.w >= 0.0f ? 1.0f : -1.0f;
    Quaternion rot(a.mRot.x * P, a.mRot.y * P, a.mRot.z * P, sign + (a.mRot.w - sign) * P);
    NormalizeRotation(rot);
    A.mTrans = A.mTrans + t * A.mRot;
    A.mRot = A.mRot * rot;
}
} // namespace

void MixTransformsPerEntry(AnimationMixerBase& mixer, ComputedValue<Transform>& out, float scale)
{
    using Record = ComputedValue<Transform>;
    if (mixer.mFlags & eAnimValue_NeedsSort)
        mixer.SortValues();
    AnimationMixerValueInfo* pEntry = mixer.mActiveValues.mpHead;
    const int32_t count = mixer.mActiveValues.mCount;
    if (!pEntry || count <= 0)
    {
        out.mTransContribution = 0.0f;
        out.mRotContribution = 0.0f;
        return;
    }
    ScratchRecords<Record> layers(count);
    ScratchRecords<Record> kept(count);
    float L = 1.0f, P = 1.0f, Mt = 0.0f, Mr = 0.0f, St = 0.0f, Sr = 0.0f;
    Transform A; // identity rotation, zero translation
    int32_t n = 0, k = 0;
    int32_t priority = pEntry->mpController->mPriority;
    bool additivePhase = priority >= mixer.mLowestAdditivePriority;

    const auto closeLayer = [&]() {
        const float it = 1.0f / std::max(St, kMixSumFloor);
        const float ir = 1.0f / std::max(Sr, kMixSumFloor);
        Record& layer = layers.Construct(n);
        layer.mValue.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
        layer.mValue.mTrans = Vector3();
        float tc = 0.0f, rc = 0.0f;
        for (int32_t i = 0; i < k; ++i)
        {
            const Record& r = kept.Data()[i];
            layer.mValue.mTrans = layer.mValue.mTrans + r.mValue.mTrans * (r.mTransContribution * it);
            AddAligned(layer.mValue.mRot, Scaled(r.mValue.mRot, r.mRotContribution * ir));
            tc = std::max(tc, r.mTransContribution);
            rc = std::max(rc, r.mRotContribution);
        }
        layer.mTransContribution = tc;
        layer.mRotContribution = rc;
        kept.DestroyFrom(0);
        Mt = std::max(Mt, tc);
        Mr = std::max(Mr, rc);
        ++n;
        return Mt > kMixOpaque && Mr > kMixOpaque && (!additivePhase || P < kMixKeepContribution);
    };

    bool stopped = false;
    for (; pEntry; pEntry = pEntry->mpNext)
    {
        PlaybackController* c = pEntry->mpController.Get();
        if (c->mPriority != priority)
        {
            if (additivePhase)
            {
                P = L * P;
                L = 1.0f;
            }
            if (k > 0 && closeLayer())
            {
                stopped = true;
                break;
            }
            priority = c->mPriority;
            k = 0;
            St = Sr = 0.0f;
            if (priority < mixer.mLowestAdditivePriority)
                additivePhase = false;
        }
        float w = EntryWeight(pEntry, c, scale);
        if (SkipsEntry(mixer, c))
            continue;
        Record& r = kept.Construct(k);
        r.mValue.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
        if (!additivePhase && (c->mFlags & PlaybackController::eFlagRelativeMotion) && pEntry->mpValue->mName == AbsoluteNodeName())
            pEntry->mpValue->ComputeAbsoluteNodeValue(&r, c, c->mSyncTime, &w);
        else
            pEntry->mpValue->ComputeValue(&r, c, c->mSyncTime, &w);
        const bool keep = !additivePhase || r.mTransContribution > kMixKeepContribution || r.mRotContribution > kMixKeepContribution;
        if (keep)
        {
            St += r.mTransContribution;
            Sr += r.mRotContribution;
        }
        if (additivePhase)
        {
            const float m = (r.mAdditiveMix * c->mAdditiveMix - 1.0f) * w + 1.0f;
            if (m <= L)
                L = m;
            if (P > kMixKeepContribution)
                AddTransformOffset(A, r.mAdditiveValue, P);
        }
        if (keep)
            ++k;
        else
            kept.DestroyFrom(k);
    }
    if (!stopped && k > 0)
        closeLayer();

    if (n > 0)
        out.mValue = LayTransforms(layers.Data(), n, Mt, Mr);
    out.mTransContribution = Mt;
    out.mRotContribution = Mr;
    out.mAdditiveValue = A;
    out.mAdditiveMix = L * P;
}

// MixTransformsPerEntry in the float mix's arrangement: one layer's value calls first (only the
// walk's position live across them), then its sums, minimum, offsets and value in registers.
// Same operations in the same order, so the same bits (tests/animation/TransformMixPathTest.cpp).
namespace
{
using TransformMixSlot = MixSlot<Transform>;

struct TransformMixLayer
{
    Transform mValue;
    float mTransContribution;
    float mRotContribution;
};

// Whether folding a record's offset into A would leave A's bits as they are, so the fold can
// be skipped: the offset is the identity (every plain record's, as it was set up) and P and A's
// rotation are finite and A's rotation has no -0 (then t is +0, the rotation normalises to the
// identity, t * A.mRot is +0, which A.mTrans, never -0, absorbs, and A.mRot * identity gives
// each component back: a finite nonzero one or +0 absorbs the +-0 terms).
inline bool OffsetKeepsBits(const Transform& A, const Transform& a, float P)
{
    const uint32_t ax = FloatBits(a.mRot.x), ay = FloatBits(a.mRot.y), az = FloatBits(a.mRot.z), aw = FloatBits(a.mRot.w);
    const uint32_t tx = FloatBits(a.mTrans.x), ty = FloatBits(a.mTrans.y), tz = FloatBits(a.mTrans.z);
    if ((ax | ay | az | tx | ty | tz) != 0 || aw != 0x3f800000u || !(P <= 3.40282347e+38f))
        return false;
    return FiniteWithoutNegativeZero(A.mRot);
}

inline __attribute__((always_inline)) void MixTransformLayers(AnimationMixerValueInfo* pEntry, int32_t lowestAdditive,
                                                             float scale, TransformMixSlot* const pSlots,
                                                             TransformMixLayer* const pLayers, ComputedValue<Transform>& out)
{
    float L = 1.0f, P = 1.0f, Mt = 0.0f, Mr = 0.0f;
    Transform A; // identity rotation, zero translation
    int32_t n = 0;
    int32_t priority = pEntry->mpController->mPriority;
    bool additivePhase = priority >= lowestAdditive;
    for (;;)
    {
        // The layer's value calls, up to the next priority.
        TransformMixSlot* const pEnd = CallLayer(pEntry, priority, scale, pSlots, !additivePhase);
        const bool more = pEntry != nullptr;

        // The sums of the kept records (all of them outside the additive phase); in the
        // additive phase also the minimum L and the offsets A over every record, then P = L x P
        // when entries follow.
        float St = 0.0f, Sr = 0.0f;
        int32_t k = 0;
        if (additivePhase)
        {
            float l = L;
            const bool adds = P > kMixKeepContribution;
            for (const TransformMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
            {
                const ComputedValue<Transform>& r = pSlot->mRecord;
                if (r.mTransContribution > kMixKeepContribution || r.mRotContribution > kMixKeepContribution)
                {
                    St += r.mTransContribution;
                    Sr += r.mRotContribution;
                    ++k;
                }
                const float m = (r.mAdditiveMix * pSlot->mControllerMix - 1.0f) * pSlot->mWeight + 1.0f;
                if (m <= l)
                    l = m;
                if (adds && !OffsetKeepsBits(A, r.mAdditiveValue, P))
                    AddTransformOffset(A, r.mAdditiveValue, P);
            }
            if (more)
            {
                P = l * P;
                l = 1.0f;
            }
            L = l;
        }
        else
        {
            for (const TransformMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
            {
                St += pSlot->mRecord.mTransContribution;
                Sr += pSlot->mRecord.mRotContribution;
            }
            k = int32_t(pEnd - pSlots);
        }

        if (k > 0)
        {
            const float it = 1.0f / std::max(St, kMixSumFloor);
            const float ir = 1.0f / std::max(Sr, kMixSumFloor);
            Quaternion rot(0.0f, 0.0f, 0.0f, 0.0f);
            Vector3 trans;
            float tc = 0.0f, rc = 0.0f;
            for (const TransformMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
            {
                const ComputedValue<Transform>& r = pSlot->mRecord;
                if (additivePhase && !(r.mTransContribution > kMixKeepContribution || r.mRotContribution > kMixKeepContribution))
                    continue;
                trans = trans + r.mValue.mTrans * (r.mTransContribution * it);
                AddAligned(rot, Scaled(r.mValue.mRot, r.mRotContribution * ir));
                tc = std::max(tc, r.mTransContribution);
                rc = std::max(rc, r.mRotContribution);
            }
            TransformMixLayer& layer = pLayers[n++];
            layer.mValue.mRot = rot;
            layer.mValue.mTrans = trans;
            layer.mTransContribution = tc;
            layer.mRotContribution = rc;
            Mt = std::max(Mt, tc);
            Mr = std::max(Mr, rc);
            if (more && Mt > kMixOpaque && Mr > kMixOpaque && (!additivePhase || P < kMixKeepContribution))
                break;
        }
        if (!more)
            break;
        priority = pEntry->mpController->mPriority;
        if (priority < lowestAdditive)
            additivePhase = false;
    }

    if (n > 0)
        out.mValue = LayTransforms(pLayers, n, Mt, Mr);
    out.mTransContribution = Mt;
    out.mRotContribution = Mr;
    out.mAdditiveValue = A;
    out.mAdditiveMix = L * P;
}

} // namespace

// Written out: through MixLayered this mix took 14 instructions more per mix (bench/Mixing).
void MixTransforms(AnimationMixerBase& mixer, ComputedValue<Transform>& out, float scale)
{
    // Skipping paused roots is a rare option: it takes the entry-by-entry procedure (same bits).
    if (mixer.mFlags & eAnimValue_MixerSkipPaused)
    {
        MixTransformsPerEntry(mixer, out, scale);
        return;
    }
    if (mixer.mFlags & eAnimValue_NeedsSort)
        mixer.SortValues();
    AnimationMixerValueInfo* pEntry = mixer.mActiveValues.mpHead;
    const int32_t count = mixer.mActiveValues.mCount;
    if (!pEntry || count <= 0)
    {
        out.mTransContribution = 0.0f;
        out.mRotContribution = 0.0f;
        return;
    }
    if (count > kMixInline)
    {
        MixLayersOnHeap<Transform, TransformMixLayer, MixTransformLayers>(pEntry, count, mixer.mLowestAdditivePriority, scale, out);
        return;
    }
    alignas(TransformMixSlot) unsigned char slots[sizeof(TransformMixSlot) * kMixInline];
    alignas(TransformMixLayer) unsigned char layers[sizeof(TransformMixLayer) * kMixInline];
    MixTransformLayers(pEntry, mixer.mLowestAdditivePriority, scale, reinterpret_cast<TransformMixSlot*>(slots),
                       reinterpret_cast<TransformMixLayer*>(layers), out);
}
// ---- the rotation mix ----
//
// MixValues<Quaternion> in the float mix's arrangement: one layer's value calls first, then its
// sums, minimum, offsets and value. Same operations in the same order, so the same bits
// (tests/animation/QuaternionMixPathTest.cpp compares the two).
namespace
{
using QuaternionMixSlot = MixSlot<Quaternion>;

struct QuaternionMixLayer
{
    Quaternion mValue;
    float mContribution;
};

// Whether folding an offset into A would leave A's bits as they are, so the fold can be
// skipped: the offset is the identity (every plain record's, as it was set up), the pass needs
// no blend toward it (at 0.99999 or more), and A is finite with no -0 component.
inline bool RotationOffsetKeepsBits(const Quaternion& A, const Quaternion& a, float pass)
{
    if ((FloatBits(a.x) | FloatBits(a.y) | FloatBits(a.z)) != 0 || FloatBits(a.w) != 0x3f800000u || !(double(pass) >= 0.99999))
        return false;
    return FiniteWithoutNegativeZero(A);
}

inline __attribute__((always_inline)) void MixQuaternionLayers(AnimationMixerValueInfo* pEntry, int32_t lowestAdditive,
                                                              float scale, QuaternionMixSlot* const pSlots,
                                                              QuaternionMixLayer* const pLayers, ComputedValue<Quaternion>& out)
{
    using R = MixRules<Quaternion>;
    float L = 1.0f, P = 1.0f, M = 0.0f;
    Quaternion A = Quaternion::Identity();
    int32_t n = 0;
    int32_t priority = pEntry->mpController->mPriority;
    bool additivePhase = priority >= lowestAdditive;
    for (;;)
    {
        // The layer's value calls, up to the next priority.
        QuaternionMixSlot* const pEnd = CallLayer(pEntry, priority, scale, pSlots, false);
        const bool more = pEntry != nullptr;

        // The sum and largest contribution of the kept records (above 1e-5); in the additive
        // phase also the minimum L and the offsets A over every record, then P = L x P when
        // entries follow.
        float S = 0.0f, largest = 0.0f;
        int32_t k = 0;
        if (additivePhase)
        {
            float l = L;
            const bool adds = P > kMixKeepContribution;
            for (const QuaternionMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
            {
                const ComputedValue<Quaternion>& r = pSlot->mRecord;
                if (r.mContribution > kMixKeepContribution)
                {
                    S += r.mContribution;
                    largest = std::max(largest, r.mContribution);
                    ++k;
                }
                const float m = (r.mAdditiveMix * pSlot->mControllerMix - 1.0f) * pSlot->mWeight + 1.0f;
                if (m <= l)
                    l = m;
                if (adds && !RotationOffsetKeepsBits(A, r.mAdditiveValue, P))
                    R::Accumulate(A, r.mAdditiveValue, P);
            }
            if (more)
            {
                P = l * P;
                l = 1.0f;
            }
            L = l;
        }
        else
        {
            for (const QuaternionMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
            {
                const float c = pSlot->mRecord.mContribution;
                if (c > kMixKeepContribution)
                {
                    S += c;
                    largest = std::max(largest, c);
                    ++k;
                }
            }
        }

        if (k > 0 && (more || S > 0.0f))
        {
            const float inv = 1.0f / std::max(S, kMixSumFloor);
            Quaternion layer(0.0f, 0.0f, 0.0f, 0.0f);
            for (const QuaternionMixSlot* pSlot = pSlots; pSlot != pEnd; ++pSlot)
                if (pSlot->mRecord.mContribution > kMixKeepContribution)
                    AddAligned(layer, Scaled(pSlot->mRecord.mValue, pSlot->mRecord.mContribution * inv));
            pLayers[n].mValue = layer;
            pLayers[n].mContribution = largest;
            ++n;
            M = std::max(M, largest);
            if (more && largest > kMixOpaque && (!additivePhase || P < kMixKeepContribution))
                break;
        }
        if (!more)
            break;
        priority = pEntry->mpController->mPriority;
        if (priority < lowestAdditive)
            additivePhase = false;
    }

    if (n > 0 && M > 0.0f)
    {
        Quaternion value = pLayers[n - 1].mValue;
        const float inv = 1.0f / std::max(M, kMixSumFloor);
        for (int32_t i = n - 2; i >= 0; --i)
            R::Lay(value, pLayers[i].mValue, pLayers[i].mContribution * inv);
        R::Finish(value);
        out.mValue = value;
    }
    out.mContribution = M;
    out.mAdditiveValue = A;
    out.mAdditiveMix = L * P;
}

} // namespace

void MixQuaternions(AnimationMixerBase& mixer, ComputedValue<Quaternion>& out, float scale)
{
    MixLayered<Quaternion, QuaternionMixLayer, MixQuaternionLayers, MixValues<Quaternion>>(mixer, out, scale);
}

} // namespace AnimationMixing

// ---- value mixers ----

namespace
{
template <class T>
int32_t CreateHolder(CreateComputedValueParams* pParams, bool copyInitial)
{
    if (!pParams)
        return eMetaOp_Succeed;
    ComputedValueDerived<T>::Create(pParams);
    auto* pHolder = static_cast<ComputedValueDerived<T>*>(pParams->mpResult);
    if (!pHolder)
        return eMetaOp_Succeed;
    using R = AnimationMixing::MixRules<T>;
    if constexpr (std::is_same_v<T, Transform>)
    {
        pHolder->mValue.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    }
    else
    {
        R::Empty(pHolder->mValue);
        R::Identity(pHolder->mAdditiveValue);
    }
    if (copyInitial && pParams->mpInitialValue)
        pHolder->mValue = *static_cast<const T*>(pParams->mpInitialValue);
    return eMetaOp_Succeed;
}

template <class T>
int32_t CreateHolderOperation(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return CreateHolder<T>(static_cast<CreateComputedValueParams*>(pUserData), true);
}

template <class T>
void RegisterMixer()
{
    GetMetaMemberTypeDescription<T>()->AddOperation(eMetaOpCreateAnimationMixer, &AnimationMixing::CreateMixerOperation<T>);
}

template <class T>
void RegisterHolder()
{
    GetMetaMemberTypeDescription<T>()->AddOperation(eMetaOpCreateComputedValue, &CreateHolderOperation<T>);
}
} // namespace


#define MIXED_VALUE_TYPES(X) \
    X(Vector3)               \
    X(Quaternion)            \
    X(Transform)             \
    X(float)                 \
    X(int32_t)               \
    X(bool)                  \
    X(String)                \
    X(Symbol)                \
    X(Color)                 \
    X(AnimOrChore)           \
    X(PhonemeKey)            \
    X(Polar)                 \
    X(SoundEventName<0>)     \
    X(SoundEventName<2>)     \
    X(SoundEventName<1>)     \
    X(LocationInfo)

#define INSTANTIATE_MIXER(T)                            \
    template class AnimationMixer<T>;                   \
    template struct MetaDescriber<AnimationMixer<T>>;
MIXED_VALUE_TYPES(INSTANTIATE_MIXER)
INSTANTIATE_MIXER(ScriptEnum)
#undef INSTANTIATE_MIXER

void RegisterValueMixerCreators()
{
#define REGISTER_MIXER(T) RegisterMixer<T>();
    MIXED_VALUE_TYPES(REGISTER_MIXER)
#undef REGISTER_MIXER
    GetMetaClassDescription<ScriptEnum>();
}

void RegisterComputedValueCreators()
{
#define REGISTER_HOLDER(T) RegisterHolder<T>();
    MIXED_VALUE_TYPES(REGISTER_HOLDER)
#undef REGISTER_HOLDER
}

AnimationMixerBase* CreateAnimationMixerFor(MetaClassDescription* pValueType)
{
    if (!pValueType)
        return nullptr;
    CreateAnimationMixerParams params;
    if (Meta::PerformOperation(nullptr, pValueType, eMetaOpCreateAnimationMixer, &params) != eMetaOp_Succeed)
        return nullptr;
    return params.mpMixer;
}

ComputedValueBase* CreateComputedValueFor(MetaClassDescription* pValueType, void* pBuffer, uint32_t bufferSize,
                                          const void* pInitialValue)
{
    if (!pValueType)
        return nullptr;
    CreateComputedValueParams params;
    params.mpBuffer = pBuffer;
    params.mBufferSize = bufferSize;
    params.mpInitialValue = pInitialValue;
    if (Meta::PerformOperation(nullptr, pValueType, eMetaOpCreateComputedValue, &params) != eMetaOp_Succeed)
        return nullptr;
    return params.mpResult;
}

// ---- script enumerations ----

namespace ScriptEnumOperations
{
int32_t Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    if (!pObj || !pInfo || !pInfo->mpOther)
        return eMetaOp_Succeed;
    const String& a = static_cast<const ScriptEnum*>(pObj)->mCurValue;
    const String& b = static_cast<const ScriptEnum*>(pInfo->mpOther)->mCurValue;
    pInfo->mbEqual = a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
    return eMetaOp_Succeed;
}

int32_t ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj && pUserData)
        *static_cast<String*>(pUserData) = static_cast<const ScriptEnum*>(pObj)->mCurValue;
    return eMetaOp_Succeed;
}

int32_t FromString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj && pUserData)
        static_cast<ScriptEnum*>(pObj)->mCurValue = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

int32_t CreateMixer(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    return AnimationMixing::CreateMixerOperation<ScriptEnum>(pObj, pDesc, pMember, pUserData);
}

int32_t CreateComputedValue(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return CreateHolder<ScriptEnum>(static_cast<CreateComputedValueParams*>(pUserData), false);
}
} // namespace ScriptEnumOperations

void RegisterScriptEnumOperations(MetaClassDescription* pDescription)
{
    if (!pDescription)
        return;
    pDescription->AddOperation(eMetaOpEquals, &ScriptEnumOperations::Equals);
    pDescription->AddOperation(eMetaOpToString, &ScriptEnumOperations::ToString);
    pDescription->AddOperation(eMetaOpFromString, &ScriptEnumOperations::FromString);
    pDescription->AddOperation(eMetaOpCreateAnimationMixer, &ScriptEnumOperations::CreateMixer);
    pDescription->AddOperation(eMetaOpCreateComputedValue, &ScriptEnumOperations::CreateComputedValue);
}

void ComputedValueBlend<LocationInfo>::Blend(LocationInfo& target, const ComputedValue<LocationInfo>& value, float weight)
{
    AnimationMixing::MixRules<LocationInfo>::Lay(target, value.mValue, value.mContribution * weight);
}
