/*
 * Holds a keyframe track as three parallel arrays and evaluates it in place. Keys arrive either
 * from a stream or from caller arrays; both ways empty the set first, fill its arrays, then derive
 * the span factor and the all-knots flag that evaluation reads. Arrays may sit in the animation's
 * scratch block or in heap blocks of the set's own, and the ownership flags tell which to free.
 * Evaluation wraps the set in a small adapter and hands it to the shared evaluator.
 */
#include "animation/CompressedKeys.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "animation/AnimatedValueEvaluate.h"
#include "core/Heap.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

namespace
{
template <class T>
struct PackedKeys
{
    const CompressedKeys<T>* mpSet;

    int32_t Count() const { return mpSet->mNumKeys; }
    float Time(int32_t i) const { return mpSet->mpTimes[i]; }
    // One over the time to the next key, so key i + 1 must exist. Times 1.0 and 1.5 give 2.0; a
    // gap of 0.0001 or less, or a negative one, gives 0 instead of a huge or infinite factor.
    float Recip(int32_t i) const
    {
        float gap = mpSet->mpTimes[i + 1] - mpSet->mpTimes[i];
        return gap > 0.0001f ? 1.0f / gap : 0.0f;
    }
    // Both codes from one word unless key i is the last of its word.
    void Modes(int32_t i, int32_t& a, int32_t& b) const
    {
        if (mpSet->mOwnFlags & CompressedKeys<T>::eAllKnots)
        {
            a = b = eTangentKnot;
            return;
        }
        // Sixteen 2-bit codes share a word. For i = 15 the shift is 30, which leaves only key 15's
        // code, so key 16's comes from the low bits of the next word. Key i + 1 must exist: with
        // 16 keys, i = 15 would read past the array.
        const uint32_t* pWord = mpSet->mpTangentBits + (i >> 4);
        const uint32_t shift = uint32_t(i & 15) * 2u;
        const uint32_t word = *pWord >> shift;
        a = int32_t(word & 3u) + 1;
        b = int32_t(((i & 15) == 15 ? pWord[1] : word >> 2) & 3u) + 1;
    }
    float SpanFactor() const { return mpSet->GetSpanFactor(); }
    const T& Value(int32_t i) const { return mpSet->mpValues[i]; }
};

// Plain values live in the animation's scratch block; values that own something (or are wide)
// get a heap block of their own.
template <class T>
constexpr bool kScratchValues = std::is_same_v<T, bool> || std::is_same_v<T, float> || std::is_same_v<T, int32_t> ||
                                std::is_same_v<T, Vector3> || std::is_same_v<T, Polar> || std::is_same_v<T, Color> ||
                                std::is_same_v<T, Quaternion>;

// One key value in its stored form (bools as one byte).
template <class T>
int32_t SerializeKeyValue(MetaStream& stream, T& value)
{
    // Serves both directions: writing sends the byte made from the value, reading overwrites the
    // byte, and any nonzero byte then becomes true.
    if constexpr (std::is_same_v<T, bool>)
    {
        uint8_t byte = value ? 1 : 0;
        int32_t result = Meta::PerformSerialize(&byte, GetMetaClassDescription<uint8_t>(), nullptr, stream);
        value = byte != 0;
        return result;
    }
    else
    {
        return Meta::PerformSerialize(&value, GetMetaMemberTypeDescription<T>(), nullptr, stream);
    }
}

void* HeapBlock(size_t bytes)
{
    return Heap::Allocate(-1, bytes, 32);
}
} // namespace

template <class T>
CompressedKeys<T>::CompressedKeys(const CompressedKeys& other) : AnimationValueInterfaceBase(other)
{
    const int32_t n = other.mNumKeys;
    if (n == 0)
        return;
    // The modes are unpacked into a temporary list because AssignKeys takes one integer per key
    // and packs them again. If this allocation fails, the copy stays empty.
    int32_t* pModes = static_cast<int32_t*>(HeapBlock(size_t(n) * sizeof(int32_t)));
    if (!pModes)
        return;
    for (int32_t i = 0; i < n; ++i)
        pModes[i] = other.GetTangentMode(i);
    AssignKeys(n, other.mpTimes, other.mpValues, pModes);
    Heap::Free(pModes);
}

template <class T>
CompressedKeys<T>::~CompressedKeys()
{
    Release();
}

// Values are destroyed before their block is freed, while mNumKeys still tells how many were
// constructed. Arrays without an ownership flag lie in the scratch block and are only forgotten.
// Everything is reset, so a second call finds nothing to do.
template <class T>
void CompressedKeys<T>::Release()
{
    if constexpr (!std::is_trivially_destructible_v<T>)
    {
        if (mpValues)
            for (int32_t i = 0; i < mNumKeys; ++i)
                mpValues[i].~T();
    }
    if (mpValues && (mOwnFlags & eOwnValues))
        Heap::Free(mpValues);
    if (mpTimes && (mOwnFlags & eOwnTimes))
        Heap::Free(mpTimes);
    if (mpTangentBits && (mOwnFlags & eOwnTangentBits))
        Heap::Free(mpTangentBits);
    mpValues = nullptr;
    mpTimes = nullptr;
    mpTangentBits = nullptr;
    mNumKeys = 0;
    mOwnFlags = 0;
    mSpanFactor = 0.0f;
}

template <class T>
void CompressedKeys<T>::UpdateSpanFactor()
{
    const int32_t n = mNumKeys;
    // 0 for keys not in ascending time: the evaluation then leaves the segment to its search.
    bool ascending = true;
    for (int32_t i = 0; i + 1 < n && ascending; ++i)
        ascending = mpTimes[i] <= mpTimes[i + 1]; // false for NaN too
    // Five keys from time 0 to 2 give 4 / 2 = 2 segments per unit of time. Fewer than two keys
    // give 0.
    mSpanFactor = n >= 2 && ascending ? float(n - 1) / (mpTimes[n - 1] - mpTimes[0]) : 0.0f;
}

template <class T>
void CompressedKeys<T>::UpdateKnotFlag()
{
    // The flag is cleared first so that an old answer cannot outlive the codes it described. One
    // code other than knot ends the scan with it clear, and an empty set leaves it clear too.
    mOwnFlags = uint16_t(mOwnFlags & ~eAllKnots);
    const uint32_t knot = uint32_t(eTangentKnot - 1);
    for (int32_t i = 0; i < mNumKeys; ++i)
        if (((mpTangentBits[i >> 4] >> ((i & 15) * 2)) & 3u) != knot)
            return;
    if (mNumKeys > 0)
        mOwnFlags = uint16_t(mOwnFlags | eAllKnots);
}

template <class T>
MetaClassDescription* CompressedKeys<T>::GetValueMetaClassDescription() const
{
    return GetMetaMemberTypeDescription<T>();
}

template <class T>
void CompressedKeys<T>::ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution)
{
    // The adapter only points at this set, so it must not outlive the call; nothing is unpacked or
    // copied.
    PackedKeys<T> keys{this};
    AnimatedValueEvaluate::Compute<T, false>(keys, this->mFlags, pOut, time, pContribution);
}

template <class T>
MetaClassDescription* CompressedKeys<T>::GetMetaClassDescription() const
{
    // The leading :: reaches the free template; without it the name would find this member
    // function.
    return ::GetMetaClassDescription<CompressedKeys<T>>();
}

template <class T>
int32_t CompressedKeys<T>::Serialize(ScratchAllocator& context, int32_t typeTag)
{
    if (!context.mpStream)
        return eMetaOp_Fail;
    // A base result other than success is returned as it is, before the keys are touched, so the
    // set then keeps the keys it had.
    const int32_t members = AnimationValueInterfaceBase::Serialize(context, typeTag);
    if (members != eMetaOp_Succeed)
        return members;
    if (context.mpStream->IsWrite())
        return SaveToStream(*context.mpStream) ? eMetaOp_Succeed : eMetaOp_Fail;
    return LoadFromContext(context) ? eMetaOp_Succeed : eMetaOp_Fail;
}

template <class T>
bool CompressedKeys<T>::LoadFromContext(ScratchAllocator& context)
{
    Release();
    if (!context.mpStream)
        return false;
    MetaStream& stream = *context.mpStream;
    uint16_t count = 0;
    stream.SerializeUInt16(&count);
    // Four codes fit a byte, rounded up: 5 keys take (5 + 3) / 4 = 2 bytes.
    const uint32_t tangentBytes = (uint32_t(count) + 3u) / 4u;
    // Every key stores at least one value byte and a four-byte time (in a JSON document at least
    // its time), and the codes follow them (one more entry in a document).
    const uint64_t least = stream.GetStreamType() == 0 ? uint64_t(count) * 5u + tangentBytes
                                                       : uint64_t(count) + (count > 0 ? 1u : 0u);
    // Tested before any allocation, so a corrupt count does not ask for memory. Five keys in the
    // binary form need at least 5 * 5 + 2 = 27 bytes.
    if (least > MetaStreamRoomLeft(stream))
        return false;
    if (count == 0)
        return true;

    // An animation's typed block section sizes a scratch block for its sets; a loader that gives
    // none (the per-type layout the engine writes) leaves the set to take its arrays of its own.
    const bool ownArrays = context.mpBase == nullptr;
    const uint32_t tangentWords = (tangentBytes + 3u) / 4u;
    void* pValues = nullptr;
    float* pTimes = nullptr;
    uint32_t* pBits = nullptr;
    if (ownArrays)
    {
        pValues = HeapBlock(size_t(count) * sizeof(T));
        pTimes = static_cast<float*>(HeapBlock(size_t(count) * 4u));
        pBits = static_cast<uint32_t*>(HeapBlock(size_t(tangentWords) * 4u));
    }
    else
    {
        if constexpr (kScratchValues<T>)
            pValues = context.Allocate(uint32_t(count) * uint32_t(sizeof(T)));
        else
            pValues = HeapBlock(size_t(count) * sizeof(T));
        pTimes = static_cast<float*>(context.Allocate(uint32_t(count) * 4u));
        pBits = static_cast<uint32_t*>(context.Allocate(tangentBytes));
    }
    // Records who frees what. In scratch mode only values outside kScratchValues are the set's
    // own; times and codes belong to the context.
    const uint16_t owned = ownArrays ? uint16_t(eOwnValues | eOwnTimes | eOwnTangentBits)
                                     : uint16_t(kScratchValues<T> ? 0 : eOwnValues);
    // The members are still empty after Release, so the heap blocks held in locals must be freed
    // here by hand. Scratch pieces are left alone.
    if (!pValues || !pTimes || !pBits)
    {
        if (owned & eOwnValues)
            Heap::Free(pValues);
        if (owned & eOwnTimes)
            Heap::Free(pTimes);
        if (owned & eOwnTangentBits)
            Heap::Free(pBits);
        return false;
    }
    mpValues = static_cast<T*>(pValues);
    mOwnFlags = owned;
    mpTimes = pTimes;
    mpTangentBits = pBits;
    // Every value is constructed before the first read. If reading stops at key 3 of 10, Release
    // can still destroy all 10.
    for (uint32_t i = 0; i < count; ++i)
        new (mpValues + i) T(AnimatedValueRules<T>::Default());
    mNumKeys = count;

    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i)
    {
        ok = SerializeKeyValue(stream, mpValues[i]) == eMetaOp_Succeed;
        // The time gets a definite value before the read instead of whatever the block held.
        mpTimes[i] = 0.0f;
        stream.SerializeFloat(&mpTimes[i]);
    }
    // The codes are read as whole words: the block's padding stays zero.
    std::memset(mpTangentBits, 0, size_t(tangentWords) * 4u);
    // The first check only covered the smallest possible keys. Longer values may have used up that
    // room, so it is tested again for the codes.
    if (ok && !MetaStreamCountFits(stream, 1, tangentBytes))
        ok = false;
    if (ok)
        stream.SerializeBytes(mpTangentBits, tangentBytes);
    if (!ok)
    {
        Release();
    }
    else
    {
        // Both need the complete arrays: the span factor scans all times, the flag all codes.
        UpdateSpanFactor();
        UpdateKnotFlag();
    }
    return ok;
}

template <class T>
bool CompressedKeys<T>::SaveToStream(MetaStream& stream) const
{
    uint16_t count = mNumKeys;
    stream.SerializeUInt16(&count);
    bool ok = true;
    for (int32_t i = 0; i < count; ++i)
    {
        // Serializing takes a changeable reference, so copies go out and the set itself stays
        // untouched.
        T value = mpValues[i];
        float time = mpTimes[i];
        // The call stands left of && so that it still runs after a failure; each counted key is
        // attempted.
        ok = SerializeKeyValue(stream, value) == eMetaOp_Succeed && ok;
        stream.SerializeFloat(&time);
    }
    const uint32_t tangentBytes = (uint32_t(count) + 3u) / 4u;
    // An empty set writes just its count, matching the early return when a count of 0 is read.
    if (tangentBytes > 0)
        stream.SerializeBytes(mpTangentBits, tangentBytes);
    return ok;
}

template <class T>
bool CompressedKeys<T>::AssignKeys(int32_t count, const float* pTimes, const T* pValues, const int32_t* pTangentModes)
{
    // The old arrays go first, so the arguments must not point into arrays this set owns.
    Release();
    // The count has to fit the 16-bit mNumKeys.
    if (count < 0 || count > 0xFFFF)
        return false;
    if (count == 0)
        return true;
    const size_t words = (size_t(count) + 15) / 16;
    T* pOwnValues = static_cast<T*>(HeapBlock(size_t(count) * sizeof(T)));
    float* pOwnTimes = static_cast<float*>(HeapBlock(size_t(count) * sizeof(float)));
    uint32_t* pOwnBits = static_cast<uint32_t*>(HeapBlock(words * sizeof(uint32_t)));
    if (!pOwnValues || !pOwnTimes || !pOwnBits)
    {
        Heap::Free(pOwnValues);
        Heap::Free(pOwnTimes);
        Heap::Free(pOwnBits);
        return false;
    }
    std::memset(pOwnBits, 0, words * sizeof(uint32_t));
    for (int32_t i = 0; i < count; ++i)
    {
        new (pOwnValues + i) T(pValues[i]);
        pOwnTimes[i] = pTimes[i];
        int32_t mode = pTangentModes[i];
        // Stores the mode minus one; a mode outside the range becomes code 1, which reads back as
        // mode 2.
        uint32_t code = mode >= eTangentStepped && mode <= eTangentFlat ? uint32_t(mode - 1) : 1u;
        // Key 17 goes to word 1 at bit 2. The OR relies on the words having been zeroed above.
        pOwnBits[i >> 4] |= code << ((i & 15) * 2);
    }
    mpValues = pOwnValues;
    mpTimes = pOwnTimes;
    mpTangentBits = pOwnBits;
    mNumKeys = uint16_t(count);
    mOwnFlags = eOwnValues | eOwnTimes | eOwnTangentBits;
    UpdateSpanFactor();
    UpdateKnotFlag();
    return true;
}

template <class T>
void MetaDescriber<CompressedKeys<T>>::Describe(MetaBuilder<CompressedKeys<T>>& b)
{
    b.Name(String("CompressedKeys<") + MetaTemplateArgName<T>() + ">");
    b.template Base<AnimationValueInterfaceBase>();
}

#define COMPRESSED_KEYS_INSTANCE(T) \
    template class CompressedKeys<T>; \
    template struct MetaDescriber<CompressedKeys<T>>;
// The template bodies exist only here and the header declares them extern, so a type outside this
// list would fail to link.
ANIMATED_VALUE_TYPES(COMPRESSED_KEYS_INSTANCE)
