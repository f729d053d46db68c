#include "streams/MetaSerialize.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

#include "meta/Meta.h"
#include "core/Matrix4.h"
#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"
#include "streams/MetaStream.h"
#include "streams/SerializedVersionInfo.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define META_SERIALIZE_WIDE_SPREAD 1
#endif

namespace
{
MetaStream& MetaSerializeStreamOf(void* pUserData) { return *static_cast<MetaStream*>(pUserData); }

template <class T, void (MetaStream::*Op)(T*)>
int32_t SerializeValue(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    (MetaSerializeStreamOf(pUserData).*Op)(static_cast<T*>(pObj));
    return eMetaOp_Succeed;
}

// A matrix has no members: its sixteen floats go row by row.
int32_t SerializeMatrix4(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    float* pValues = &static_cast<Matrix4*>(pObj)->m[0][0];
    for (int i = 0; i < 16; ++i)
        MetaSerializeStreamOf(pUserData).SerializeFloat(pValues + i);
    return eMetaOp_Succeed;
}

struct IntrinsicRoutine
{
    MetaClassDescription* (*mpGetter)();
    MetaOperation mpSerialize;
};

const IntrinsicRoutine kIntrinsics[] = {
    {&GetMetaClassDescription<bool>, &SerializeValue<bool, &MetaStream::SerializeBool>},
    {&GetMetaClassDescription<int8_t>, &SerializeValue<int8_t, &MetaStream::SerializeInt8>},
    {&GetMetaClassDescription<uint8_t>, &SerializeValue<uint8_t, &MetaStream::SerializeUInt8>},
    {&GetMetaClassDescription<int16_t>, &SerializeValue<int16_t, &MetaStream::SerializeInt16>},
    {&GetMetaClassDescription<uint16_t>, &SerializeValue<uint16_t, &MetaStream::SerializeUInt16>},
    {&GetMetaClassDescription<int32_t>, &SerializeValue<int32_t, &MetaStream::SerializeInt32>},
    {&GetMetaClassDescription<uint32_t>, &SerializeValue<uint32_t, &MetaStream::SerializeUInt32>},
    {&GetMetaClassDescription<int64_t>, &SerializeValue<int64_t, &MetaStream::SerializeInt64>},
    {&GetMetaClassDescription<uint64_t>, &SerializeValue<uint64_t, &MetaStream::SerializeUInt64>},
    {&GetMetaClassDescription<float>, &SerializeValue<float, &MetaStream::SerializeFloat>},
    {&GetMetaClassDescription<double>, &SerializeValue<double, &MetaStream::SerializeDouble>},
    {&GetMetaClassDescription<String>, &SerializeValue<String, &MetaStream::SerializeString>},
    {&GetMetaClassDescription<Symbol>, &SerializeValue<Symbol, &MetaStream::SerializeSymbol>},
    {&GetMetaClassDescription<Matrix4>, &SerializeMatrix4},
};

// The intrinsic routine of a description, also after the descriptions were rebuilt without it.
MetaOperation IntrinsicSerializeOf(MetaClassDescription* pDesc)
{
    if (pDesc->mpFirstMember && pDesc->GetSymbol().GetCRC() != kSymbolTypeSymbolCrc)
        return nullptr;
    for (const IntrinsicRoutine& routine : kIntrinsics)
        if (routine.mpGetter() == pDesc)
            return routine.mpSerialize;
    return nullptr;
}

MetaOperation SerializeRoutineOf(MetaClassDescription* pDesc)
{
    if (MetaOperation op = pDesc->GetOperation(eMetaOpSerialize))
        return op;
    if (MetaOperation op = IntrinsicSerializeOf(pDesc))
        return op;
    return &Meta::MetaOperation_Serialize;
}

MetaOperation FinishRoutineOf(MetaClassDescription* pDesc)
{
    if (MetaOperation op = pDesc->GetOperation(eMetaOpSerializeFinish))
        return op;
    return &Meta::MetaOperation_SerializeFinish;
}

bool IsSerialised(MetaMemberDescription* pMember)
{
    return pMember->mpMemberDesc && !pMember->mpMemberDesc->HasFlag(TypeFlag_NotSerialized) &&
           !(pMember->mFlags & MemberFlag_NotSerialized);
}

bool IsBlocked(MetaMemberDescription* pMember)
{
    return !pMember->mpMemberDesc->HasFlag(TypeFlag_NoBlock) && !(pMember->mFlags & MemberFlag_NoBlock);
}

// Closes the value's sub-object whatever way the routine leaves.
struct ObjectCloser
{
    MetaStream& mStream;
    MetaMemberDescription* mpMember;
    int32_t mId;
    ~ObjectCloser()
    {
        if (mpMember)
            mStream.EndObject(mpMember->mpName);
        else
            mStream.EndAnonObject(mId);
    }
};

// Reads and drops one value of a known type; false when none can be made to read it into.
bool DropValue(MetaStream& stream, MetaClassDescription* pType)
{
    void* pTemp = pType->New();
    if (!pTemp)
        return false;
    SerializeRoutineOf(pType)(pTemp, pType, nullptr, &stream);
    pType->Delete(pTemp);
    return true;
}

void SkipStoredMember(MetaStream& stream, const SerializedVersionMemberInfo& record)
{
    if (record.mbBlocked)
        stream.BeginBlock();
    if (stream.InvokeSerializeCallback(&record))
    {
        if (record.mbBlocked)
            stream.EndBlock();
        return;
    }
    if (record.mbBlocked)
    {
        stream.SkipToEndOfBlock();
        stream.EndBlock();
        return;
    }
    // A stored type that is unknown, or abstract, is passed over by its stored size.
    MetaClassDescription* pStored = MetaClassDescription::FindByCrc(record.mTypeSymbolCrc);
    if (!pStored || !DropValue(stream, pStored))
        stream.SetPos(stream.GetPos() + record.mSize);
}

int32_t Remap(void* pObj, MetaClassDescription* pDesc, MetaStream& stream, const MetaVersionInfo& stored)
{
    const SerializedVersionInfo* pLayout = SerializedVersionDatabase::Find(stored.mTypeSymbolCrc, stored.mVersionCrc);
    if (!pLayout)
        return eMetaOp_Fail;
    bool ok = true;
    for (const SerializedVersionMemberInfo& record : pLayout->mMembers)
    {
        MetaMemberDescription* pLive = pDesc->GetMemberDescription(record.mName);
        if (!pLive || !IsSerialised(pLive))
        {
            SkipStoredMember(stream, record);
            continue;
        }
        MetaClassDescription* pType = pLive->mpMemberDesc;
        void* pMemberObj = static_cast<char*>(pObj) + pLive->mOffset;
        if (pType->GetSymbol().GetCRC() == record.mTypeSymbolCrc)
        {
            if (record.mbBlocked)
                stream.BeginBlock();
            int32_t r = SerializeRoutineOf(pType)(pMemberObj, pType, pLive, &stream);
            ok = ok && r == eMetaOp_Succeed;
            if (record.mbBlocked)
                stream.EndBlock();
            continue;
        }
        MetaClassDescription* pStoredType = MetaClassDescription::FindByCrc(record.mTypeSymbolCrc);
        void* pTemp = pStoredType ? pStoredType->New() : nullptr;
        if (!pTemp)
        {
            ok = false;
            SkipStoredMember(stream, record);
            continue;
        }
        if (record.mbBlocked)
            stream.BeginBlock();
        int32_t r1 = SerializeRoutineOf(pStoredType)(pTemp, pStoredType, nullptr, &stream);
        int32_t r2 = Meta::ConvertFrom(pMemberObj, pType, pTemp, pStoredType);
        ok = ok && r1 == eMetaOp_Succeed && r2 == eMetaOp_Succeed;
        pStoredType->Delete(pTemp);
        if (record.mbBlocked)
            stream.EndBlock();
        stream.SetFlags(eMetaStreamFlag_Converted);
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}
} // namespace

namespace
{
// Arrays of plain records: when every serialised member of an element is a number or a bool
// stored as its own bytes, the whole array moves in a few large transfers instead of one typed
// call per member. A record whose memory image equals its stored image is one copy.
constexpr int32_t kMaxPlainRuns = 16;
constexpr uint32_t kPlainChunkBytes = 16384;

using RunCopy = void (*)(uint8_t* pDst, const uint8_t* pSrc, uint32_t n);

template <uint32_t N>
void CopyFixed(uint8_t* pDst, const uint8_t* pSrc, uint32_t)
{
    std::memcpy(pDst, pSrc, N); // a few moves, no call
}

void CopyAny(uint8_t* pDst, const uint8_t* pSrc, uint32_t n) { std::memcpy(pDst, pSrc, n); }

template <uint32_t... N>
constexpr std::array<RunCopy, sizeof...(N)> MakeFixedCopies(std::integer_sequence<uint32_t, N...>)
{
    return {&CopyFixed<N>...};
}

constexpr auto kFixedCopies = MakeFixedCopies(std::make_integer_sequence<uint32_t, 65>());

RunCopy CopyFor(uint32_t size) { return size < kFixedCopies.size() ? kFixedCopies[size] : &CopyAny; }

// n elements whose stored bytes are their first bytes: from packed (size apart) to stride apart
// (read) or back (write).
using ElementsCopy = void (*)(uint8_t* pElements, uint32_t stride, uint8_t* pPacked, uint32_t size, int32_t n, bool read);

template <uint32_t N>
void CopyElementsFixed(uint8_t* pElements, uint32_t stride, uint8_t* pPacked, uint32_t, int32_t n, bool read)
{
    if (read)
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(pElements + uint64_t(i) * stride, pPacked + uint32_t(i) * N, N);
    else
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(pPacked + uint32_t(i) * N, pElements + uint64_t(i) * stride, N);
}

void CopyElementsAny(uint8_t* pElements, uint32_t stride, uint8_t* pPacked, uint32_t size, int32_t n, bool read)
{
    for (int32_t i = 0; i < n; ++i)
    {
        uint8_t* pElement = pElements + uint64_t(i) * stride;
        uint8_t* pStored = pPacked + uint64_t(i) * size;
        std::memcpy(read ? pElement : pStored, read ? pStored : pElement, size);
    }
}

template <uint32_t... N>
constexpr std::array<ElementsCopy, sizeof...(N)> MakeElementCopies(std::integer_sequence<uint32_t, N...>)
{
    return {&CopyElementsFixed<N>...};
}

constexpr auto kElementCopies = MakeElementCopies(std::make_integer_sequence<uint32_t, 65>());

// Read of n packed elements of N bytes with one bool byte each (at the same offset in memory):
// copy, turn '0'/'1' into 0/1, and answer non-zero when some bool byte was neither.
using ElementsReadOneBool = uint32_t (*)(uint8_t* pElements, uint32_t stride, const uint8_t* pPacked, int32_t n,
                                         uint32_t boolOffset);

template <uint32_t N>
uint32_t ReadElementsOneBool(uint8_t* pElements, uint32_t stride, const uint8_t* pPacked, int32_t n, uint32_t boolOffset)
{
    uint32_t bad = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        uint8_t* pElement = pElements + uint64_t(i) * stride;
        const uint8_t* pIn = pPacked + uint32_t(i) * N;
        std::memcpy(pElement, pIn, N);
        uint8_t c = pIn[boolOffset];
        bad |= uint32_t(c & 0xFE) ^ uint32_t('0');
        pElement[boolOffset] = c & 1;
    }
    return bad;
}

template <uint32_t... N>
constexpr std::array<ElementsReadOneBool, sizeof...(N)> MakeOneBoolReads(std::integer_sequence<uint32_t, N...>)
{
    return {&ReadElementsOneBool<N>...};
}

constexpr auto kOneBoolReads = MakeOneBoolReads(std::make_integer_sequence<uint32_t, 65>());

// Read of n elements of N stored bytes each, packed at or after their places (as a read into
// the tail of their own memory leaves them): each moves to its place stride apart, the bytes
// past N come from the prototype element, bools turn from '0'/'1' into 0/1. Going forward never
// overwrites bytes not yet moved. Stops before the first element with a bool byte that is
// neither, answering its index (n when none).
using ElementsSpread = int32_t (*)(uint8_t* pElements, uint32_t stride, const uint8_t* pPacked, int32_t n,
                                   const uint32_t* pBoolOffsets, int32_t boolCount, const uint8_t* pProto);

// N bytes moved through registers, all read before any is written (the two may overlap). No
// staging buffer: a wide store into one and a narrower read back would stall every element.
template <uint32_t N>
inline void MoveElementBytes(uint8_t* pDst, const uint8_t* pSrc)
{
    if constexpr (N >= 8)
    {
        constexpr uint32_t kWords = (N + 7) / 8;
        uint64_t w[kWords];
        for (uint32_t k = 0; k + 1 < kWords; ++k)
            std::memcpy(&w[k], pSrc + 8 * k, 8);
        std::memcpy(&w[kWords - 1], pSrc + N - 8, 8);
        for (uint32_t k = 0; k + 1 < kWords; ++k)
            std::memcpy(pDst + 8 * k, &w[k], 8);
        std::memcpy(pDst + N - 8, &w[kWords - 1], 8);
    }
    else
    {
        uint8_t b[N];
        for (uint32_t k = 0; k < N; ++k)
            b[k] = pSrc[k];
        for (uint32_t k = 0; k < N; ++k)
            pDst[k] = b[k];
    }
}

// The common shapes: at most one bool, at most eight bytes past the stored ones, N >= 8. The
// bytes past N are one word of the prototype, stored (after the element is read) so that the
// element's own bytes then overwrite its first part.
template <uint32_t N, bool kOneBool>
int32_t SpreadShort(uint8_t* pElements, uint32_t stride, const uint8_t* pPacked, int32_t n, uint32_t boolOffset,
                    const uint8_t* pProto)
{
    static_assert(N >= 8);
    constexpr uint32_t kWords = (N + 7) / 8;
    const bool hasTail = stride > N;
    uint64_t tailWord;
    std::memcpy(&tailWord, pProto + stride - 8, 8);
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t* pIn = pPacked + uint32_t(i) * N;
        uint8_t c = 0;
        if constexpr (kOneBool)
        {
            c = pIn[boolOffset];
            if ((c & 0xFE) != '0')
                return i;
        }
        uint64_t w[kWords];
        for (uint32_t k = 0; k + 1 < kWords; ++k)
            std::memcpy(&w[k], pIn + 8 * k, 8);
        std::memcpy(&w[kWords - 1], pIn + N - 8, 8);
        uint8_t* pOut = pElements + uint64_t(i) * stride;
        if (hasTail)
            std::memcpy(pOut + stride - 8, &tailWord, 8);
        for (uint32_t k = 0; k + 1 < kWords; ++k)
            std::memcpy(pOut + 8 * k, &w[k], 8);
        std::memcpy(pOut + N - 8, &w[kWords - 1], 8);
        if constexpr (kOneBool)
            pOut[boolOffset] = c & 1;
    }
    return n;
}

// Elements whose stride is a whole number of words (at most 8, one word past the stored bytes
// at most): each element is put together in registers, word by word, from its stored bytes
// and the prototype's bytes past them, and goes out in word-sized stores that never straddle
// a cache line (an 8-aligned array). The bool bytes are checked and fixed inside the words:
// per word, a mask with 0xFE at each bool byte and the '0' expected there.
constexpr uint32_t kMaxSpreadWords = 8;

struct WordMasks
{
    uint64_t mHigh[kMaxSpreadWords + 1]; // 0xFE at the bool bytes
    uint64_t mZero[kMaxSpreadWords + 1]; // '0' at the bool bytes
    uint64_t mProto[kMaxSpreadWords + 1];
    int32_t mOneBoolAt; // the stored offset of the only bool, or -1
};

template <uint32_t N, uint32_t W>
int32_t SpreadWords(uint8_t* pElements, const uint8_t* pPacked, int32_t n, const WordMasks& m)
{
    static_assert(N >= 8 && W * 8 >= N && W * 8 < N + 16);
    constexpr uint32_t kStride = W * 8;
    const int32_t oneBoolAt = m.mOneBoolAt;
    uint64_t high[W], zero[W], proto[W];
#pragma GCC unroll 8
    for (uint32_t k = 0; k < W; ++k)
    {
        high[k] = m.mHigh[k];
        zero[k] = m.mZero[k];
        proto[k] = m.mProto[k];
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t* pIn = pPacked + uint32_t(i) * N;
        uint64_t w[W];
#pragma GCC unroll 8
        for (uint32_t k = 0; k < W; ++k)
        {
            if (8 * k + 8 <= N)
                std::memcpy(&w[k], pIn + 8 * k, 8);
            else if (8 * k < N)
            {
                // The last stored bytes: the word ending at N, moved down, under the
                // prototype's bytes past N.
                constexpr uint32_t kCut = (8 - N % 8) % 8;
                constexpr uint64_t kProtoBytes = kCut ? ~uint64_t(0) << (64 - 8 * kCut) : 0;
                uint64_t last;
                std::memcpy(&last, pIn + N - 8, 8);
                w[k] = (last >> (8 * kCut)) | (proto[k] & kProtoBytes);
            }
            else
                w[k] = proto[k];
        }
        uint64_t bad = 0;
        if (oneBoolAt >= 0)
            bad = uint64_t(pIn[oneBoolAt] & 0xFE) ^ uint64_t('0');
        else
        {
#pragma GCC unroll 8
            for (uint32_t k = 0; k < W; ++k)
                bad |= (w[k] & high[k]) ^ zero[k];
        }
        if (bad != 0)
            return i;
        uint8_t* pOut = pElements + uint64_t(i) * kStride;
#pragma GCC unroll 8
        for (uint32_t k = 0; k < W; ++k)
        {
            const uint64_t fixed = w[k] & ~high[k];
            std::memcpy(pOut + 8 * k, &fixed, 8);
        }
    }
    return n;
}

using WordsSpread = int32_t (*)(uint8_t* pElements, const uint8_t* pPacked, int32_t n, const WordMasks& m);

template <uint32_t N, uint32_t kExtra>
constexpr WordsSpread WordsSpreadFor()
{
    constexpr uint32_t kWords = (N + 7) / 8 + kExtra;
    if constexpr (kWords <= kMaxSpreadWords)
        return &SpreadWords<N, kWords>;
    else
        return nullptr;
}

template <uint32_t... N>
constexpr std::array<std::array<WordsSpread, 2>, sizeof...(N)> MakeWordsSpreads(std::integer_sequence<uint32_t, N...>)
{
    return {std::array<WordsSpread, 2>{WordsSpreadFor<N + 8, 0>(), WordsSpreadFor<N + 8, 1>()}...};
}

// Entry [N - 8][e] spreads N stored bytes into elements of ceil(N / 8) + e words.
constexpr auto kWordsSpreads = MakeWordsSpreads(std::make_integer_sequence<uint32_t, 8 * kMaxSpreadWords - 7>());

template <uint32_t N>
int32_t SpreadElements(uint8_t* pElements, uint32_t stride, const uint8_t* pPacked, int32_t n,
                       const uint32_t* pBoolOffsets, int32_t boolCount, const uint8_t* pProto)
{
    const uint32_t tail = stride - N;
    if constexpr (N >= 8)
    {
        if (tail <= 8 && boolCount == 1)
            return SpreadShort<N, true>(pElements, stride, pPacked, n, pBoolOffsets[0], pProto);
        if (tail <= 8 && boolCount == 0)
            return SpreadShort<N, false>(pElements, stride, pPacked, n, 0, pProto);
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t* pIn = pPacked + uint32_t(i) * N;
        uint32_t bad = 0;
        for (int32_t k = 0; k < boolCount; ++k)
            bad |= uint32_t(pIn[pBoolOffsets[k]] & 0xFE) ^ uint32_t('0');
        if (bad != 0)
            return i;
        uint8_t* pOut = pElements + uint64_t(i) * stride;
        MoveElementBytes<N>(pOut, pIn);
        for (uint32_t t = 0; t < tail; ++t)
            pOut[N + t] = pProto[N + t];
        for (int32_t k = 0; k < boolCount; ++k)
            pOut[pBoolOffsets[k]] &= 1;
    }
    return n;
}

int32_t SpreadElementsAny(uint8_t* pElements, uint32_t stride, const uint8_t* pPacked, int32_t n,
                          const uint32_t* pBoolOffsets, int32_t boolCount, const uint8_t* pProto, uint32_t size)
{
    for (int32_t i = 0; i < n; ++i)
    {
        const uint8_t* pIn = pPacked + uint64_t(i) * size;
        for (int32_t k = 0; k < boolCount; ++k)
            if ((pIn[pBoolOffsets[k]] & 0xFE) != '0')
                return i;
        uint8_t* pOut = pElements + uint64_t(i) * stride;
        std::memmove(pOut, pIn, size);
        std::memcpy(pOut + size, pProto + size, stride - size);
        for (int32_t k = 0; k < boolCount; ++k)
            pOut[pBoolOffsets[k]] &= 1;
    }
    return n;
}

template <uint32_t... N>
constexpr std::array<ElementsSpread, sizeof...(N)> MakeSpreads(std::integer_sequence<uint32_t, N...>)
{
    return {&SpreadElements<N + 1>...};
}

// Entry i spreads elements of i + 1 stored bytes.
constexpr auto kSpreads = MakeSpreads(std::make_integer_sequence<uint32_t, 64>());

struct PlainRun
{
    uint32_t mMemOffset;
    uint32_t mStreamOffset;
    uint32_t mSize;
    bool mbBool; // one byte: '1'/'0' stored, 1/0 in memory
    RunCopy mpCopy;
};

struct PlainPlan
{
    PlainRun mRuns[kMaxPlainRuns];
    int32_t mRunCount = 0;
    uint32_t mStreamSize = 0;
    bool mbHasBool = false;
    bool mbRecord = false; // a described record (with a version record), not a bare number
    // Every run sits at its stored offset: an element's stored bytes are the first bytes of the
    // element, copied whole, and only bools need a fix.
    bool mbSameOffsets = false;
    ElementsCopy mpElementsCopy = nullptr;
    ElementsReadOneBool mpReadOneBool = nullptr; // same offsets, one bool, a small element
    uint32_t mBoolOffsets[kMaxPlainRuns];
    int32_t mBoolCount = 0;

    bool IsImage(uint32_t stride) const
    {
        return mRunCount == 1 && !mbHasBool && mRuns[0].mMemOffset == 0 && mRuns[0].mSize == stride;
    }
};

// The word spread for this plan and stride, with its masks; null when the shape has none.
WordsSpread WordsSpreadOf(const PlainPlan& plan, uint32_t stride, const uint8_t* pProto, WordMasks& masks)
{
    const uint32_t size = plan.mStreamSize;
    if (!plan.mbSameOffsets || size < 8 || stride % 8 != 0 || stride > 8 * kMaxSpreadWords)
        return nullptr;
    const uint32_t words = stride / 8, stored = (size + 7) / 8;
    if (words < stored || words > stored + 1)
        return nullptr;
    for (uint32_t k = 0; k < words; ++k)
    {
        masks.mHigh[k] = 0;
        masks.mZero[k] = 0;
        std::memcpy(&masks.mProto[k], pProto + 8 * k, 8);
    }
    for (int32_t b = 0; b < plan.mBoolCount; ++b)
    {
        const uint32_t at = plan.mBoolOffsets[b];
        masks.mHigh[at / 8] |= uint64_t(0xFE) << (8 * (at % 8));
        masks.mZero[at / 8] |= uint64_t('0') << (8 * (at % 8));
    }
    masks.mOneBoolAt = plan.mBoolCount == 1 ? int32_t(plan.mBoolOffsets[0]) : -1;
    return kWordsSpreads[size - 8][words - stored];
}

// Spreading a few elements per step with one 64-byte byte permute, where the processor has one
// and the packed bytes do not overlap the elements (they are read where the stream holds them).
// Each step loads the packed bytes of mPerStep elements, puts every byte at its place, fills the
// bytes past the stored ones from the prototype, checks and fixes the bools and stores the
// elements; a step whose bools are not all '0'/'1' is left to the element-wise spread.
struct WideSpread
{
    alignas(64) uint8_t mIndex[64]; // source byte of each output byte
    alignas(64) uint8_t mProto[64];
    alignas(64) uint8_t mKeep[64];  // 0x01 at the bools, 0xFF elsewhere
    alignas(64) uint8_t mHigh[64];  // 0xFE at the bools
    alignas(64) uint8_t mZero[64];  // '0' at the bools
    uint64_t mProtoBits = 0;        // output bytes taken from the prototype
    uint64_t mLoadBits = 0;
    uint64_t mStoreBits = 0;
    int32_t mPerStep = 0;
};

// Cleared by tests to run the word-wise spread on processors that have the wide one.
std::atomic<bool> gWideSpreadAllowed{true};

#ifdef META_SERIALIZE_WIDE_SPREAD
bool HasWideSpread()
{
    static const bool sHas = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return sHas;
}

// Answers how many elements it spread; the rest are left untouched. A step may write past its
// elements into those of the next steps (which it then overwrites) but never at or past pEnd.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int32_t
SpreadWideSteps(const WideSpread& w, uint8_t* pElements, uint32_t stride, const uint8_t* pPacked, uint32_t size,
                int32_t n, const uint8_t* pEnd)
{
    const __m512i index = _mm512_load_si512(w.mIndex);
    const __m512i proto = _mm512_load_si512(w.mProto);
    const __m512i keep = _mm512_load_si512(w.mKeep);
    const __m512i high = _mm512_load_si512(w.mHigh);
    const __m512i zero = _mm512_load_si512(w.mZero);
    const __mmask64 loadBits = w.mLoadBits, storedBits = ~w.mProtoBits, storeBits = w.mStoreBits;
    const int32_t step = w.mPerStep;
    const uint32_t inStep = uint32_t(step) * size, outStep = uint32_t(step) * stride;
    int32_t i = 0;
    const uint8_t* pIn = pPacked;
    uint8_t* pOut = pElements;
    for (; i + step <= n; i += step, pIn += inStep, pOut += outStep)
    {
        const __m512i in = _mm512_maskz_loadu_epi8(loadBits, pIn);
        const __m512i v = _mm512_mask_permutexvar_epi8(proto, storedBits, index, in);
        if (_mm512_cmpneq_epi8_mask(_mm512_and_si512(v, high), zero) != 0)
            break;
        if (pEnd - pOut >= 64)
            _mm512_storeu_si512(pOut, _mm512_and_si512(v, keep));
        else
            _mm512_mask_storeu_epi8(pOut, storeBits, _mm512_and_si512(v, keep));
    }
    return i;
}
#endif

// Sets up the wide spread for this plan; false when the processor or the shape has none.
bool WideSpreadOf(const PlainPlan& plan, uint32_t stride, const uint8_t* pProto, WideSpread& w)
{
#ifdef META_SERIALIZE_WIDE_SPREAD
    const uint32_t size = plan.mStreamSize;
    if (!plan.mbSameOffsets || stride > 64 || size == 0 || !gWideSpreadAllowed.load(std::memory_order_relaxed) ||
        !HasWideSpread())
        return false;
    w.mPerStep = int32_t(64 / stride);
    const uint32_t out = uint32_t(w.mPerStep) * stride;
    const uint32_t in = uint32_t(w.mPerStep) * size;
    w.mLoadBits = in == 64 ? ~uint64_t(0) : (uint64_t(1) << in) - 1;
    w.mStoreBits = out == 64 ? ~uint64_t(0) : (uint64_t(1) << out) - 1;
    w.mProtoBits = 0;
    for (uint32_t j = 0; j < 64; ++j)
    {
        const uint32_t e = j / stride, at = j % stride;
        const bool stored = j < out && at < size;
        w.mIndex[j] = uint8_t(stored ? e * size + at : 0);
        w.mProto[j] = pProto[at];
        if (j < out && !stored)
            w.mProtoBits |= uint64_t(1) << j;
        w.mKeep[j] = 0xFF;
        w.mHigh[j] = 0;
        w.mZero[j] = 0;
    }
    for (int32_t b = 0; b < plan.mBoolCount; ++b)
        for (int32_t e = 0; e < w.mPerStep; ++e)
        {
            const uint32_t j = uint32_t(e) * stride + plan.mBoolOffsets[b];
            w.mKeep[j] = 0x01;
            w.mHigh[j] = 0xFE;
            w.mZero[j] = '0';
        }
    return true;
#else
    (void)plan;
    (void)stride;
    (void)pProto;
    (void)w;
    return false;
#endif
}

// Bytes an intrinsic takes in the binary form when it is stored as its own little-endian bytes
// (bool: one character); 0 for any other type.
uint32_t PlainSizeOf(MetaClassDescription* pDesc, bool& isBool)
{
    isBool = false;
    if (!pDesc || IntrinsicSerializeOf(pDesc) == nullptr || pDesc->GetOperation(eMetaOpSerialize) != IntrinsicSerializeOf(pDesc))
        return 0;
    if (pDesc == GetMetaClassDescription<bool>())
    {
        isBool = true;
        return 1;
    }
    MetaClassDescription* const kSized[] = {
        GetMetaClassDescription<int8_t>(),  GetMetaClassDescription<uint8_t>(),  GetMetaClassDescription<int16_t>(),
        GetMetaClassDescription<uint16_t>(), GetMetaClassDescription<int32_t>(),  GetMetaClassDescription<uint32_t>(),
        GetMetaClassDescription<int64_t>(),  GetMetaClassDescription<uint64_t>(), GetMetaClassDescription<float>(),
        GetMetaClassDescription<double>(),
    };
    for (MetaClassDescription* p : kSized)
        if (p == pDesc)
            return pDesc->mClassSize;
    return 0;
}

bool AddPlainField(PlainPlan& plan, uint32_t memOffset, uint32_t size, bool isBool, uint32_t stride)
{
    if (uint64_t(memOffset) + size > stride)
        return false;
    if (!isBool && plan.mRunCount > 0)
    {
        PlainRun& last = plan.mRuns[plan.mRunCount - 1];
        if (!last.mbBool && last.mMemOffset + last.mSize == memOffset)
        {
            last.mSize += size;
            plan.mStreamSize += size;
            return true;
        }
    }
    if (plan.mRunCount == kMaxPlainRuns)
        return false;
    plan.mRuns[plan.mRunCount++] = PlainRun{memOffset, plan.mStreamSize, size, isBool, nullptr};
    plan.mStreamSize += size;
    plan.mbHasBool = plan.mbHasBool || isBool;
    return true;
}

bool FinishPlainPlan(PlainPlan& plan)
{
    plan.mbSameOffsets = true;
    for (int32_t r = 0; r < plan.mRunCount; ++r)
    {
        plan.mRuns[r].mpCopy = CopyFor(plan.mRuns[r].mSize);
        plan.mbSameOffsets = plan.mbSameOffsets && plan.mRuns[r].mMemOffset == plan.mRuns[r].mStreamOffset;
    }
    for (int32_t r = 0; r < plan.mRunCount; ++r)
        if (plan.mRuns[r].mbBool)
            plan.mBoolOffsets[plan.mBoolCount++] = plan.mRuns[r].mStreamOffset;
    plan.mpElementsCopy = plan.mStreamSize < kElementCopies.size() ? kElementCopies[plan.mStreamSize] : &CopyElementsAny;
    if (plan.mbSameOffsets && plan.mBoolCount == 1 && plan.mStreamSize < kOneBoolReads.size())
        plan.mpReadOneBool = kOneBoolReads[plan.mStreamSize];
    return plan.mStreamSize > 0 && plan.mStreamSize <= kPlainChunkBytes;
}

bool BuildPlainPlan(MetaClassDescription* pDesc, uint32_t stride, PlainPlan& plan)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    if (!pDesc || pDesc->HasFlag(TypeFlag_NotSerialized))
        return false;
    bool isBool = false;
    if (uint32_t size = PlainSizeOf(pDesc, isBool))
        return AddPlainField(plan, 0, size, isBool, stride) && FinishPlainPlan(plan);
    // Vectors and rotations: their floats alone, without a version record.
    if (int32_t floats = ValueTypePlainFloats(pDesc))
        return AddPlainField(plan, 0, uint32_t(floats) * uint32_t(sizeof(float)), false, stride) && FinishPlainPlan(plan);
    if (SerializeRoutineOf(pDesc) != &Meta::MetaOperation_Serialize)
        return false;
    const MetaMemberSerializeEntry* pEntry = Meta::BuildMemberSerializerTable(pDesc);
    if (!pEntry)
        return false;
    plan.mbRecord = true;
    for (; pEntry->mpMember; ++pEntry)
    {
        MetaMemberDescription* pM = pEntry->mpMember;
        uint32_t size = PlainSizeOf(pM->mpMemberDesc, isBool);
        if (size == 0 || IsBlocked(pM) || pEntry->mpSerialize != IntrinsicSerializeOf(pM->mpMemberDesc) ||
            !AddPlainField(plan, uint32_t(pM->mOffset), size, isBool, stride))
            return false;
    }
    return FinishPlainPlan(plan);
}

// The first of n packed elements whose bool bytes are not all '0' or '1' (n when none). The
// bytes are tested a block of elements at a time, with one branch per block.
int32_t FirstBadBool(const PlainPlan& plan, const uint8_t* pPacked, int32_t n)
{
    const int32_t boolCount = plan.mBoolCount;
    if (boolCount == 0)
        return n;
    const uint32_t size = plan.mStreamSize;
    uint32_t offsets[kMaxPlainRuns];
    for (int32_t k = 0; k < boolCount; ++k)
        offsets[k] = plan.mBoolOffsets[k];
    constexpr int32_t kBlock = 32;
    for (int32_t first = 0; first < n; first += kBlock)
    {
        const int32_t last = std::min(n, first + kBlock);
        uint32_t bad = 0;
        if (boolCount == 1)
        {
            const uint8_t* p = pPacked + offsets[0];
            for (int32_t i = first; i < last; ++i)
                bad |= uint32_t(p[uint32_t(i) * size] & 0xFE) ^ uint32_t('0');
        }
        else
        {
            for (int32_t i = first; i < last; ++i)
                for (int32_t k = 0; k < boolCount; ++k)
                    bad |= uint32_t(pPacked[uint32_t(i) * size + offsets[k]] & 0xFE) ^ uint32_t('0');
        }
        if (bad == 0)
            continue;
        for (int32_t i = first; i < last; ++i)
            for (int32_t k = 0; k < boolCount; ++k)
                if ((pPacked[uint32_t(i) * size + offsets[k]] & 0xFE) != '0')
                    return i;
    }
    return n;
}

// '0'/'1' in the bool bytes of n elements (already copied) become 0/1.
void FixBools(const PlainPlan& plan, uint8_t* pElements, uint32_t stride, int32_t n)
{
    const int32_t boolCount = plan.mBoolCount;
    for (int32_t k = 0; k < boolCount; ++k)
    {
        uint8_t* p = pElements + plan.mBoolOffsets[k];
        for (int32_t i = 0; i < n; ++i)
            p[uint64_t(i) * stride] &= 1;
    }
}

// Moves n bytes in steps a single transfer can take; false when fewer moved.
bool TransferAll(MetaStream& stream, uint8_t* p, uint64_t n)
{
    while (n > 0)
    {
        uint32_t step = uint32_t(std::min<uint64_t>(n, 0x40000000u));
        uint32_t moved = stream.IsRead() ? stream.ReadData(p, step) : stream.WriteData(p, step);
        if (moved != step)
            return false;
        p += step;
        n -= step;
    }
    return true;
}

int32_t SerializeOneByOne(MetaStream& stream, uint8_t* pFirst, int32_t from, int32_t count, uint32_t stride,
                          MetaClassDescription* pDesc)
{
    for (int32_t i = from; i < count; ++i)
    {
        int32_t r = Meta::PerformSerialize(pFirst + uint64_t(i) * stride, pDesc, nullptr, stream);
        if (r != eMetaOp_Succeed)
            return r;
    }
    return eMetaOp_Succeed;
}
// Elements up to this size are read with a copy of the first as their prototype; larger ones are
// all made from it before the read.
constexpr uint32_t kMaxPrototypeBytes = 512;

// Reads n bytes as far as they go; answers how many arrived.
uint64_t ReadAllCounted(MetaStream& stream, uint8_t* p, uint64_t n)
{
    uint64_t moved = 0;
    while (moved < n)
    {
        uint32_t step = uint32_t(std::min<uint64_t>(n - moved, 0x40000000u));
        uint32_t got = stream.ReadData(p + moved, step);
        moved += got;
        if (got != step)
            break;
    }
    return moved;
}

// Bulk read of count elements of at most kMaxPrototypeBytes each. On entry the first element
// holds a default value and the others are raw storage: each element is made from the stored
// bytes and, for the bytes the stream does not hold, from that prototype, so no element is
// constructed only to be overwritten. Whatever the answer, every element is a value on return;
// those the data did not reach equal the prototype, as if made before the read.
int32_t ReadPlainElements(MetaStream& stream, uint8_t* pBase, int32_t count, uint32_t stride,
                          MetaClassDescription* pDesc, const PlainPlan& plan)
{
    uint8_t proto[kMaxPrototypeBytes];
    std::memcpy(proto, pBase, stride);
    auto restore = [&](int32_t from) {
        for (int32_t i = from; i < count; ++i)
            std::memcpy(pBase + uint64_t(i) * stride, proto, stride);
    };
    const uint32_t size = plan.mStreamSize;
    if (plan.IsImage(stride))
    {
        const uint64_t total = uint64_t(count) * size;
        const uint64_t moved = ReadAllCounted(stream, pBase, total);
        if (moved == total)
            return eMetaOp_Succeed;
        // The element cut short keeps what arrived; its other bytes and the rest are defaults.
        const int32_t cut = int32_t(moved / stride);
        const uint32_t within = uint32_t(moved % stride);
        std::memcpy(pBase + moved, proto + within, stride - within);
        restore(cut + 1);
        return eMetaOp_Fail;
    }
    const int32_t perChunk = int32_t(kPlainChunkBytes / size);
    if (plan.mbSameOffsets)
    {
        // Each chunk is read into the tail of its own elements' memory and spread forward to
        // their places: one copy out of the stream, one pass that stays in the cache. A stream
        // that holds its bytes in memory needs no copy at all.
        WordMasks masks;
        const WordsSpread pWords = WordsSpreadOf(plan, stride, proto, masks);
        WideSpread wide;
        const bool hasWide = WideSpreadOf(plan, stride, proto, wide);
        for (int32_t done = 0; done < count;)
        {
            const int32_t n = std::min(perChunk, count - done);
            const uint32_t bytes = uint32_t(n) * size;
            uint8_t* pElements = pBase + uint64_t(done) * stride;
            const uint64_t chunkStart = stream.GetPos();
            // Bytes the stream holds in memory are spread from where they are.
            const uint8_t* pPacked = stream.ReadInPlace(bytes);
            int32_t first = 0;
#ifdef META_SERIALIZE_WIDE_SPREAD
            if (pPacked && hasWide)
                first = SpreadWideSteps(wide, pElements, stride, pPacked, size, n, pBase + uint64_t(count) * stride);
#else
            (void)hasWide;
#endif
            if (!pPacked)
            {
                uint8_t* pTail = pElements + uint64_t(n) * (stride - size);
                if (stream.ReadData(pTail, bytes) != bytes)
                {
                    restore(done);
                    return eMetaOp_Fail;
                }
                pPacked = pTail;
            }
            // What the wide steps left: the last few elements, or from a step with a bad bool.
            uint8_t* pRest = pElements + uint64_t(first) * stride;
            const uint8_t* pRestPacked = pPacked + uint64_t(first) * size;
            const int32_t left = n - first;
            const int32_t good =
                first + (pWords ? pWords(pRest, pRestPacked, left, masks)
                         : size <= kSpreads.size()
                             ? kSpreads[size - 1](pRest, stride, pRestPacked, left, plan.mBoolOffsets, plan.mBoolCount, proto)
                             : SpreadElementsAny(pRest, stride, pRestPacked, left, plan.mBoolOffsets, plan.mBoolCount,
                                                 proto, size));
            if (good < n)
            {
                // The older four-byte bool: from this element on the layout differs.
                restore(done + good);
                stream.SetPos(chunkStart + uint64_t(good) * size);
                return SerializeOneByOne(stream, pBase, done + good, count, stride, pDesc);
            }
            done += n;
        }
        return eMetaOp_Succeed;
    }
    uint8_t chunk[kPlainChunkBytes];
    for (int32_t done = 0; done < count;)
    {
        const int32_t n = std::min(perChunk, count - done);
        const uint32_t bytes = uint32_t(n) * size;
        const uint64_t chunkStart = stream.GetPos();
        if (stream.ReadData(chunk, bytes) != bytes)
        {
            restore(done);
            return eMetaOp_Fail;
        }
        for (int32_t i = 0; i < n; ++i)
        {
            uint8_t* pElement = pBase + uint64_t(done + i) * stride;
            const uint8_t* pIn = chunk + uint32_t(i) * size;
            std::memcpy(pElement, proto, stride);
            for (int32_t r = 0; r < plan.mRunCount; ++r)
            {
                const PlainRun& run = plan.mRuns[r];
                if (!run.mbBool)
                {
                    run.mpCopy(pElement + run.mMemOffset, pIn + run.mStreamOffset, run.mSize);
                    continue;
                }
                uint8_t c = pIn[run.mStreamOffset];
                if (c != '0' && c != '1')
                {
                    // The older four-byte bool: from this element on the layout differs.
                    restore(done + i);
                    stream.SetPos(chunkStart + uint64_t(i) * size);
                    return SerializeOneByOne(stream, pBase, done + i, count, stride, pDesc);
                }
                pElement[run.mMemOffset] = c == '1';
            }
        }
        done += n;
    }
    return eMetaOp_Succeed;
}
} // namespace

namespace Meta
{
const MetaMemberSerializeEntry* BuildMemberSerializerTable(MetaClassDescription* pDesc)
{
    if (void* pTable = pDesc->mpSerializeAccel.load(std::memory_order_acquire))
        return static_cast<const MetaMemberSerializeEntry*>(pTable);
    size_t count = 0;
    for (MetaMemberDescription* pM = pDesc->mpFirstMember; pM; pM = pM->mpNextMember)
        if (IsSerialised(pM))
            ++count;
    if (count == 0)
        return nullptr;
    MetaMemberSerializeEntry* pTable =
        static_cast<MetaMemberSerializeEntry*>(Meta::Allocate(sizeof(MetaMemberSerializeEntry) * (count + 1)));
    if (!pTable)
        return nullptr;
    size_t i = 0;
    for (MetaMemberDescription* pM = pDesc->mpFirstMember; pM; pM = pM->mpNextMember)
        if (IsSerialised(pM))
            pTable[i++] = MetaMemberSerializeEntry{SerializeRoutineOf(pM->mpMemberDesc), FinishRoutineOf(pM->mpMemberDesc), pM};
    pTable[count] = MetaMemberSerializeEntry{nullptr, nullptr, nullptr};
    void* pExpected = nullptr;
    if (!pDesc->mpSerializeAccel.compare_exchange_strong(pExpected, pTable, std::memory_order_acq_rel))
    {
        Meta::Free(pTable);
        return static_cast<const MetaMemberSerializeEntry*>(pExpected);
    }
    return pTable;
}

int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (!pDesc || !pUserData || pDesc->HasFlag(TypeFlag_NotSerialized) || (pMember && (pMember->mFlags & MemberFlag_NotSerialized)))
        return eMetaOp_Invalid;
    if (MetaOperation intrinsic = IntrinsicSerializeOf(pDesc))
        return intrinsic(pObj, pDesc, pMember, pUserData);
    MetaStream& stream = MetaSerializeStreamOf(pUserData);
    MetaMemberDescription* pNamed = pMember && pMember->mpName ? pMember : nullptr;
    int32_t id = 0;
    if (pNamed)
        stream.BeginObject(pNamed->mpName, 0);
    else
        id = stream.BeginAnonObject(0);
    ObjectCloser closer{stream, pNamed, id};

    const MetaVersionInfo* pStored = nullptr;
    if (stream.IsWrite())
    {
        stream.AddVersionInfo(SerializedVersionInfo::GetForDescription(pDesc));
    }
    else if (stream.IsRead() && !(stream.GetFlags() & eMetaStreamFlag_VersionsMatch))
    {
        pStored = stream.GetStreamVersion(pDesc);
        if (!pStored)
            return eMetaOp_Fail;
        const SerializedVersionInfo* pOwn = SerializedVersionInfo::GetForDescription(pDesc);
        if (pOwn && pOwn->mVersionCrc == pStored->mVersionCrc)
            pStored = nullptr;
    }
    if (pStored)
        return Remap(pObj, pDesc, stream, *pStored);

    const MetaMemberSerializeEntry* pEntry = BuildMemberSerializerTable(pDesc);
    for (; pEntry && pEntry->mpMember; ++pEntry)
    {
        MetaMemberDescription* pM = pEntry->mpMember;
        bool blocked = IsBlocked(pM);
        if (blocked)
            stream.BeginBlock();
        stream.BeginObject(pM->mpName, 0);
        int32_t r = pEntry->mpSerialize(static_cast<char*>(pObj) + pM->mOffset, pM->mpMemberDesc, pM, pUserData);
        stream.EndObject(pM->mpName);
        if (blocked)
            stream.EndBlock();
        if (r != eMetaOp_Succeed)
            return r;
    }
    return eMetaOp_Succeed;
}

int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    if (!pDesc)
        return eMetaOp_Succeed;
    const MetaMemberSerializeEntry* pEntry = BuildMemberSerializerTable(pDesc);
    for (; pEntry && pEntry->mpMember; ++pEntry)
    {
        MetaMemberDescription* pM = pEntry->mpMember;
        int32_t r = pEntry->mpSerializeFinish(static_cast<char*>(pObj) + pM->mOffset, pM->mpMemberDesc, pM, pUserData);
        if (r != eMetaOp_Succeed)
            return r;
    }
    return eMetaOp_Succeed;
}

int32_t PerformSerialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, MetaStream& stream)
{
    if (!pDesc)
        return eMetaOp_Fail;
    return SerializeRoutineOf(pDesc)(pObj, pDesc, pMember, &stream);
}

int32_t PerformSerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    if (!pDesc)
        return eMetaOp_Fail;
    return FinishRoutineOf(pDesc)(pObj, pDesc, pMember, pUserData);
}
} // namespace Meta

void RegisterIntrinsicSerialize()
{
    for (const IntrinsicRoutine& routine : kIntrinsics)
        routine.mpGetter()->AddOperation(eMetaOpSerialize, routine.mpSerialize);
}

namespace MetaSerialize
{
namespace
{
void ReleaseVersionInfo(SerializedVersionInfo* pInfo) { delete pInfo; }
} // namespace

void Install()
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        Meta::SetDefaultOperation(eMetaOpSerialize, &Meta::MetaOperation_Serialize);
        Meta::SetDefaultOperation(eMetaOpSerializeFinish, &Meta::MetaOperation_SerializeFinish);
        Meta::SetDefaultOperation(eMetaOpGetSerializedVersionInfo, &Meta::MetaOperation_GetSerializedVersionInfo);
        Meta::SetVersionInfoReleaseHook(&ReleaseVersionInfo);
        RegisterIntrinsicSerialize();
    });
}

int32_t SerializeElements(MetaStream& stream, void* pFirst, int32_t count, uint32_t stride, MetaClassDescription* pDesc)
{
    if (count <= 0 || !pFirst || stride == 0 || stream.GetStreamType() != 0 || (!stream.IsRead() && !stream.IsWrite()))
        return eMetaOp_Invalid;
    PlainPlan plan;
    if (!BuildPlainPlan(pDesc, stride, plan))
        return eMetaOp_Invalid;
    uint64_t total = uint64_t(count) * plan.mStreamSize;
    uint8_t* pBase = static_cast<uint8_t*>(pFirst);
    if (stream.IsWrite())
    {
        if (plan.mbRecord)
            stream.AddVersionInfo(SerializedVersionInfo::GetForDescription(pDesc));
        if (plan.IsImage(stride))
            return TransferAll(stream, pBase, total) ? eMetaOp_Succeed : eMetaOp_Fail;
    }
    else
    {
        // Stored under another layout: the remap path, element by element.
        if (plan.mbRecord && !(stream.GetFlags() & eMetaStreamFlag_VersionsMatch))
        {
            const MetaVersionInfo* pStored = stream.GetStreamVersion(pDesc);
            const SerializedVersionInfo* pOwn = SerializedVersionInfo::GetForDescription(pDesc);
            if (!pStored || !pOwn || pOwn->mVersionCrc != pStored->mVersionCrc)
                return eMetaOp_Invalid;
        }
        // Short data: element by element, as far as it goes.
        uint64_t size = stream.GetSize(), pos = stream.GetPos();
        if (pos > size || total > size - pos)
            return eMetaOp_Invalid;
        if (stride <= kMaxPrototypeBytes)
            return ReadPlainElements(stream, pBase, count, stride, pDesc, plan);
        // Larger elements are all made from the first, then read over.
        for (int32_t i = 1; i < count; ++i)
            std::memcpy(pBase + uint64_t(i) * stride, pBase, stride);
        if (plan.IsImage(stride))
            return TransferAll(stream, pBase, total) ? eMetaOp_Succeed : eMetaOp_Fail;
    }

    uint8_t chunk[kPlainChunkBytes];
    const int32_t perChunk = int32_t(kPlainChunkBytes / plan.mStreamSize);
    for (int32_t done = 0; done < count;)
    {
        int32_t n = std::min(perChunk, count - done);
        uint32_t bytes = uint32_t(n) * plan.mStreamSize;
        if (stream.IsWrite())
        {
            if (plan.mbSameOffsets)
            {
                plan.mpElementsCopy(pBase + uint64_t(done) * stride, stride, chunk, plan.mStreamSize, n, false);
                for (int32_t i = 0; i < n && plan.mBoolCount; ++i)
                    for (int32_t k = 0; k < plan.mBoolCount; ++k)
                    {
                        uint8_t& c = chunk[uint32_t(i) * plan.mStreamSize + plan.mBoolOffsets[k]];
                        c = c ? '1' : '0';
                    }
            }
            for (int32_t i = 0; i < n && !plan.mbSameOffsets; ++i)
            {
                const uint8_t* pElement = pBase + uint64_t(done + i) * stride;
                uint8_t* pOut = chunk + uint32_t(i) * plan.mStreamSize;
                for (int32_t r = 0; r < plan.mRunCount; ++r)
                {
                    const PlainRun& run = plan.mRuns[r];
                    if (run.mbBool)
                        pOut[run.mStreamOffset] = pElement[run.mMemOffset] ? '1' : '0';
                    else
                        run.mpCopy(pOut + run.mStreamOffset, pElement + run.mMemOffset, run.mSize);
                }
            }
            if (stream.WriteData(chunk, bytes) != bytes)
                return eMetaOp_Fail;
            done += n;
            continue;
        }
        uint64_t chunkStart = stream.GetPos();
        if (stream.ReadData(chunk, bytes) != bytes)
            return eMetaOp_Fail;
        if (plan.mpReadOneBool)
        {
            uint8_t* pElements = pBase + uint64_t(done) * stride;
            if (plan.mpReadOneBool(pElements, stride, chunk, n, plan.mBoolOffsets[0]) != 0)
            {
                // The older four-byte bool: from the first bad element on the layout differs.
                int32_t good = FirstBadBool(plan, chunk, n);
                stream.SetPos(chunkStart + uint64_t(good) * plan.mStreamSize);
                return SerializeOneByOne(stream, pBase, done + good, count, stride, pDesc);
            }
            done += n;
            continue;
        }
        if (plan.mbSameOffsets)
        {
            // The bools are checked first, over the packed chunk; the elements before the first
            // bad one are copied, then their bool bytes turned from '0'/'1' into 0/1.
            int32_t good = FirstBadBool(plan, chunk, n);
            uint8_t* pElements = pBase + uint64_t(done) * stride;
            plan.mpElementsCopy(pElements, stride, chunk, plan.mStreamSize, good, true);
            FixBools(plan, pElements, stride, good);
            if (good < n)
            {
                // The older four-byte bool: from this element on the layout differs.
                stream.SetPos(chunkStart + uint64_t(good) * plan.mStreamSize);
                return SerializeOneByOne(stream, pBase, done + good, count, stride, pDesc);
            }
            done += n;
            continue;
        }
        for (int32_t i = 0; i < n; ++i)
        {
            uint8_t* pElement = pBase + uint64_t(done + i) * stride;
            const uint8_t* pIn = chunk + uint32_t(i) * plan.mStreamSize;
            for (int32_t r = 0; r < plan.mRunCount; ++r)
            {
                const PlainRun& run = plan.mRuns[r];
                if (!run.mbBool)
                {
                    run.mpCopy(pElement + run.mMemOffset, pIn + run.mStreamOffset, run.mSize);
                    continue;
                }
                uint8_t c = pIn[run.mStreamOffset];
                if (c != '0' && c != '1')
                {
                    // The older four-byte bool: from this element on the layout differs.
                    stream.SetPos(chunkStart + uint64_t(i) * plan.mStreamSize);
                    return SerializeOneByOne(stream, pBase, done + i, count, stride, pDesc);
                }
                pElement[run.mMemOffset] = c == '1';
            }
        }
        done += n;
    }
    return eMetaOp_Succeed;
}

int32_t SerializeObject(MetaStream& stream, void* pObj, MetaClassDescription* pDesc)
{
    int32_t r = Meta::PerformSerialize(pObj, pDesc, nullptr, stream);
    if (r != eMetaOp_Succeed)
        return r;
    return Meta::PerformSerializeFinish(pObj, pDesc, nullptr, &stream);
}
void SetWideSpreadAllowed(bool allowed) { gWideSpreadAllowed.store(allowed, std::memory_order_relaxed); }

bool WideSpreadInUse()
{
#ifdef META_SERIALIZE_WIDE_SPREAD
    return gWideSpreadAllowed.load(std::memory_order_relaxed) && HasWideSpread();
#else
    return false;
#endif
}
} // namespace MetaSerialize

MetaStreamObjectScope::MetaStreamObjectScope(const SerializedVersionMemberInfo* pRecord, MetaStream& stream)
    : mStream(stream), mpRecord(pRecord && !pRecord->mName.empty() ? pRecord : nullptr)
{
    if (mpRecord)
        mStream.BeginObject(mpRecord->mName.c_str(), 0);
    else
        mId = mStream.BeginAnonObject(0);
}

MetaStreamObjectScope::~MetaStreamObjectScope()
{
    if (mpRecord)
        mStream.EndObject(mpRecord->mName.c_str());
    else
        mStream.EndAnonObject(mId);
}
