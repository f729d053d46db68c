/*
 * Loads, saves, searches and destroys an animation's values. MetaOperation_Serialize drives both
 * directions: the default serialiser handles the plain members, mVersion among them, then
 * ReadValues or WriteValues handles the values inside a stream block. Version 4 data is built in
 * place in one value block, with an extra block for the values' own data; versions 0 to 3 give
 * separate heap objects. DestroyValue tells the two kinds of storage apart, and ClearValues frees
 * the blocks only after destroying the values. Values and blocks must therefore change owner
 * together, as in TakeValuesFrom.
 */
#include "animation/Animation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Heap.h"
#include "core/String.h"
#include "meta/MetaOperations.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

namespace
{
// What is left to read (bytes, or a JSON node's entries), never more than an int32 count can ask.
uint64_t RoomLeft(MetaStream& stream)
{
    return std::min<uint64_t>(MetaStreamRoomLeft(stream), INT32_MAX);
}

// Types a file may name: concrete animated values (anything else cannot be made or evaluated).
bool IsValueType(MetaClassDescription* pType)
{
    // A null type, as for an unregistered name, is refused too. ReadValues checks this before it
    // constructs anything or casts with AsValue.
    return pType && pType->mpVTable && pType->mpVTable->New != &Meta::NullNew &&
           pType->IsDerivedFrom(GetMetaClassDescription<AnimationValueInterfaceBase>());
}

// Converts through the type's description because the interface base need not lie at the start of
// the object.
AnimationValueInterfaceBase* AsValue(MetaClassDescription* pType, void* pObj)
{
    return static_cast<AnimationValueInterfaceBase*>(
        pType->CastToBase(pObj, GetMetaClassDescription<AnimationValueInterfaceBase>()));
}

uint32_t AlignUp(uint32_t v, uint32_t a)
{
    // Rounds v up to a multiple of a, which must be a power of two: with a = 32, 33 becomes 64 and
    // 64 stays 64.
    return (v + a - 1) & ~(a - 1);
}
} // namespace

Animation::Animation(const Animation& source)
{
    // A transfer, not a duplicate: if both animations held the values, both would destroy them.
    // The const is cast away so that the source can be emptied.
    TakeValuesFrom(const_cast<Animation&>(source));
}

Animation::~Animation()
{
    ClearValues();
    mpHolder = nullptr;
}

MetaClassDescription* Animation::GetMetaClassDescription() const
{
    return ::GetMetaClassDescription<Animation>();
}

bool Animation::IsInValueBlock(const AnimationValueInterfaceBase* pValue) const
{
    auto* p = reinterpret_cast<const uint8_t*>(pValue);
    auto* pBlock = static_cast<const uint8_t*>(mValueBlock);
    // The end is exclusive: in a block of 256 bytes, offset 255 is inside and 256 is not. Without
    // a block the answer is false.
    return pBlock && p >= pBlock && p < pBlock + mValueBlockSize;
}

void Animation::DestroyValue(AnimationValueInterfaceBase* pValue)
{
    if (!pValue || (pValue->mFlags & eAnimValue_NotOwnedByAnimation))
        return;
    // A value in the block gets only its destructor, as its memory goes with the whole block;
    // delete would hand the heap an address it never gave out.
    if (IsInValueBlock(pValue))
        pValue->~AnimationValueInterfaceBase();
    else
        delete pValue;
}

void Animation::ClearValues()
{
    for (int32_t i = 0; i < mValues.GetSize(); ++i)
    {
        AnimationValueInterfaceBase* pValue = mValues[i].Get();
        mValues[i] = nullptr;
        DestroyValue(pValue);
    }
    mValues.SetSize(0);
    // Freed only now, because the destructors above ran on objects stored in the value block.
    Heap::Free(mValueBlock);
    Heap::Free(mExtraBlock);
    mValueBlock = nullptr;
    mExtraBlock = nullptr;
    mValueBlockSize = 0;
    mLength = 0.0f;
}

void Animation::TakeValuesFrom(Animation& source)
{
    // Without this, ClearValues would destroy the very values that are to be taken.
    if (&source == this)
        return;
    ClearValues();
    mName = source.mName;
    mLength = source.mLength;
    mValues.Reserve(std::max(mValues.GetCapacity(), source.mValues.GetCapacity()));
    for (int32_t i = 0; i < source.mValues.GetSize(); ++i)
        mValues.Add(source.mValues[i]);
    // The blocks come along because IsInValueBlock must recognise the values under their new
    // owner. The source then forgets values and blocks without destroying them, so its own
    // ClearValues has nothing to release.
    mValueBlock = source.mValueBlock;
    mValueBlockSize = source.mValueBlockSize;
    mExtraBlock = source.mExtraBlock;
    source.mValues.SetSize(0);
    source.mValueBlock = nullptr;
    source.mValueBlockSize = 0;
    source.mExtraBlock = nullptr;
}

void Animation::RemoveValue(Ptr<AnimationValueInterfaceBase>& value)
{
    AnimationValueInterfaceBase* pValue = value.Get();
    for (int32_t i = 0; i < mValues.GetSize(); ++i)
    {
        if (mValues[i].Get() != pValue)
            continue;
        mValues.RemoveElement(i);
        value = nullptr;
        // For a value in the block this ends the object, but its bytes stay allocated until
        // ClearValues. A value that is not in the array is left alone, and so is the caller's
        // pointer.
        DestroyValue(pValue);
        return;
    }
}

Ptr<AnimationValueInterfaceBase> Animation::FindValue(const Symbol& name, MetaClassDescription* pValueType, int32_t kind,
                                                      uint32_t requiredFlags) const
{
    for (int32_t i = 0; i < mValues.GetSize(); ++i)
    {
        AnimationValueInterfaceBase* pValue = mValues[i].Get();
        if (!pValue)
            continue;
        if (pValueType && pValue->GetValueMetaClassDescription() != pValueType)
            continue;
        if (kind != 0 && pValue->GetKind() != kind)
            continue;
        // All required bits must be set: with mask 5, flags 7 pass, but flags 3 fail because 3 & 5
        // is 1. Mask 0 accepts any flags.
        if ((pValue->mFlags & requiredFlags) != requiredFlags || pValue->mName != name)
            continue;
        return Ptr<AnimationValueInterfaceBase>(pValue);
    }
    return Ptr<AnimationValueInterfaceBase>();
}

bool Animation::AddValue(AnimationValueInterfaceBase* pValue)
{
    // False for null or when the array cannot take the value, which then still belongs to the
    // caller.
    return pValue && mValues.Add(Ptr<AnimationValueInterfaceBase>(pValue));
}

int32_t Animation::ReadValues(MetaStream& stream)
{
    int32_t count = 0;
    stream.SerializeInt32(&count);
    if (count < 0)
        return eMetaOp_Fail;
    // Grown once; a count the data cannot hold is not trusted for the reservation.
    const int32_t reserve = int32_t(std::min<uint64_t>(uint64_t(count), RoomLeft(stream) + 16));
    // A count of 1000000 with 100 bytes left reserves only 116 more slots.
    if (!mValues.Reserve(mValues.GetSize() + reserve))
        return eMetaOp_OutOfMemory;

    if (mVersion >= 4)
    {
        int32_t extraSize = 0, typeCount = 0;
        stream.SerializeInt32(&extraSize);
        stream.SerializeInt32(&typeCount);
        // A type record takes 12 bytes: an 8-byte symbol and two 16-bit numbers. The check comes
        // before the vector is sized from typeCount.
        if (extraSize < 0 || !MetaStreamCountFits(stream, typeCount, 12))
            return eMetaOp_Fail;
        struct TypeRecord
        {
            MetaClassDescription* mpType;
            uint16_t mCount;
            uint16_t mArgument;
        };
        std::vector<TypeRecord> records(static_cast<size_t>(typeCount));
        TypeRecord* pRecords = records.data();
        uint64_t blockSize = 0, valueCount = 0;
        for (int32_t t = 0; t < typeCount; ++t)
        {
            Symbol typeName;
            uint16_t n = 0, argument = 0;
            stream.SerializeSymbol(&typeName);
            stream.SerializeUInt16(&n);
            stream.SerializeUInt16(&argument);
            MetaClassDescription* pType = MetaClassDescription::FindBySymbol(typeName);
            if (!IsValueType(pType))
                return eMetaOp_Fail;
            pRecords[t] = TypeRecord{pType, n, argument};
            // Summed in 64 bits so that large counts cannot wrap: 3 values of 96 bytes and 2 of 64
            // give a blockSize of 416 and a valueCount of 5.
            blockSize += uint64_t(n) * pType->mClassSize;
            valueCount += n;
        }
        // Every stored value takes at least a byte (an entry in JSON); the extra block holds at
        // most what is left plus the 32-byte starts and 4-byte paddings of its requests.
        const uint64_t left = RoomLeft(stream);
        // With 2 values and 100 bytes left, extraSize may be at most 100 + 96 + 64 = 260. The
        // limit on blockSize keeps it within the int32 mValueBlockSize.
        if (!MetaStreamCountFits(stream, int64_t(valueCount)) || uint64_t(extraSize) > left + 48u * valueCount + 64u ||
            blockSize > 0x7FFFFFFFu)
            return eMetaOp_Fail;
        if (blockSize > 0)
        {
            // Stored in the member at once, so after a failing return further down ClearValues
            // still frees it.
            mValueBlock = Heap::Allocate(-3, size_t(blockSize), 32);
            if (!mValueBlock)
                return eMetaOp_OutOfMemory;
            std::memset(mValueBlock, 0, size_t(blockSize));
            mValueBlockSize = int32_t(blockSize);
        }
        if (extraSize > 0)
        {
            mExtraBlock = Heap::Allocate(-1, size_t(extraSize), 32);
            if (!mExtraBlock)
                return eMetaOp_OutOfMemory;
            std::memset(mExtraBlock, 0, size_t(extraSize));
        }
        // One context serves all the values, so mUsed carries on from one value to the next.
        ScratchAllocator context{&stream, static_cast<uint8_t*>(mExtraBlock), uint32_t(extraSize), 0};
        uint8_t* pNext = static_cast<uint8_t*>(mValueBlock);
        for (int32_t t = 0; t < typeCount; ++t)
        {
            MetaClassDescription* pType = pRecords[t].mpType;
            for (uint32_t k = 0; k < pRecords[t].mCount; ++k)
            {
                // Starts each value's data on a 32-byte boundary, but not past the end: with a
                // capacity of 100, a mUsed of 40 becomes 64, while 98 would round to 128 and is
                // held at 100.
                context.mUsed = std::min(AlignUp(context.mUsed, 32), context.mCapacity);
                pType->Construct(pNext);
                AnimationValueInterfaceBase* pValue = AsValue(pType, pNext);
                pNext += pType->mClassSize;
                // The value joins the array before it is read, so one that fails halfway is still
                // destroyed with the animation. Only a failed Add needs the destruction by hand.
                if (!mValues.Add(Ptr<AnimationValueInterfaceBase>(pValue)))
                {
                    DestroyValue(pValue);
                    return eMetaOp_OutOfMemory;
                }
                const int32_t result = pValue->Serialize(context, pRecords[t].mArgument);
                // Done before the result is tested: a value that failed stays in the array, and a
                // stray eAnimValue_NotOwnedByAnimation would make DestroyValue skip it.
                pValue->mFlags &= ~kEngineValueFlags; // a value's own bytes carry its flags too
                if (result != eMetaOp_Succeed)
                    return result;
            }
        }
    }
    else
    {
        // Versions 0 to 3 have no table up front: each type's name and count come directly before
        // its values.
        int32_t typeCount = 0;
        stream.SerializeInt32(&typeCount);
        if (!MetaStreamCountFits(stream, typeCount))
            return eMetaOp_Fail;
        for (int32_t t = 0; t < typeCount; ++t)
        {
            Symbol typeName;
            // Version 0 stores the type name as text, later versions as a symbol.
            if (mVersion == 0)
            {
                String text;
                stream.SerializeString(&text);
                typeName = Symbol(text);
            }
            else
            {
                stream.SerializeSymbol(&typeName);
            }
            int32_t n = 0;
            stream.SerializeInt32(&n);
            MetaClassDescription* pType = MetaClassDescription::FindBySymbol(typeName);
            if (!IsValueType(pType) || !MetaStreamCountFits(stream, n))
                return eMetaOp_Fail;
            // These versions have no extra block, so the context offers no memory, only the
            // stream.
            ScratchAllocator context{&stream, nullptr, 0, 0};
            for (int32_t k = 0; k < n; ++k)
            {
                void* pObj = pType->New();
                if (!pObj)
                    return eMetaOp_OutOfMemory;
                AnimationValueInterfaceBase* pValue = AsValue(pType, pObj);
                if (!mValues.Add(Ptr<AnimationValueInterfaceBase>(pValue)))
                {
                    DestroyValue(pValue);
                    return eMetaOp_OutOfMemory;
                }
                const int32_t result = pValue->Serialize(context, 0);
                pValue->mFlags &= ~kEngineValueFlags;
                if (result != eMetaOp_Succeed)
                    return result;
            }
        }
    }

    // The trailing flags, name word and names are optional: each is read only when it is still
    // there (its bytes in the binary form, a value of the node in JSON).
    if (mVersion >= 2)
    {
        // Version 2 has the word and the names but no flags; versions 0 and 1 have none of the
        // three.
        if (mVersion >= 3)
        {
            for (int32_t i = 0; i < count && MetaStreamCountFits(stream, 1, 4); ++i)
            {
                int32_t flags = 0;
                stream.SerializeInt32(&flags);
                // Tested after the read, so that an entry without a value is still consumed and
                // the stream stays in step.
                if (i >= mValues.GetSize() || !mValues[i])
                    continue;
                // Ownership and mixer bookkeeping are the engine's: a file that set them would
                // make a value nobody frees, or one a receiver deletes out of the value block.
                uint32_t value = uint32_t(flags) & ~kEngineValueFlags;
                // A value with neither bit gets the first, so 0x05000000 becomes 0x05080000, and
                // the stream is marked as converted.
                if (!(value & (eAnimValue_FileFlag19 | eAnimValue_FileFlag20)))
                {
                    value |= eAnimValue_FileFlag19;
                    stream.SetFlags(eMetaStreamFlag_Converted);
                }
                // Keeps the engine's bits as they are in the value and replaces all others,
                // including the kind in the top byte.
                mValues[i]->mFlags = (mValues[i]->mFlags & kEngineValueFlags) | value;
            }
        }
        // Starts at 1 so that a missing word means no names; only a stored 0 announces them.
        uint16_t word = 1;
        if (MetaStreamCountFits(stream, 1, 2))
            stream.SerializeUInt16(&word);
        if (word == 0)
        {
            for (int32_t i = 0; i < count && MetaStreamCountFits(stream, 1, 8); ++i)
            {
                Symbol name;
                stream.SerializeSymbol(&name);
                if (i < mValues.GetSize() && mValues[i])
                    mValues[i]->mName = name;
            }
        }
    }
    return eMetaOp_Succeed;
}

int32_t Animation::WriteValues(MetaStream& stream)
{
    int32_t count = mValues.GetSize();
    stream.SerializeInt32(&count);
    // Grouped by type in first-appearance order, the order the reader rebuilds them in.
    std::vector<MetaClassDescription*> types;
    // Values in the order they are written. Flags and names must follow it, because the reader
    // matches them by index: an array of types A, B, A is written as first, third, second.
    std::vector<AnimationValueInterfaceBase*> ordered;
    for (int32_t i = 0; i < count; ++i)
    {
        AnimationValueInterfaceBase* pValue = mValues[i].Get();
        MetaClassDescription* pType = pValue ? pValue->GetMetaClassDescription() : nullptr;
        // An empty slot or a value without a type stops the write here, so the loops below can use
        // each slot without a null check.
        if (!pType)
            return eMetaOp_Fail;
        if (std::find(types.begin(), types.end(), pType) == types.end())
            types.push_back(pType);
    }
    int32_t typeCount = int32_t(types.size());
    stream.SerializeInt32(&typeCount);
    ScratchAllocator context{&stream, nullptr, 0, 0};
    for (MetaClassDescription* pType : types)
    {
        Symbol typeName = pType->GetSymbol();
        stream.SerializeSymbol(&typeName);
        int32_t n = 0;
        for (int32_t i = 0; i < count; ++i)
            n += mValues[i]->GetMetaClassDescription() == pType ? 1 : 0;
        stream.SerializeInt32(&n);
        for (int32_t i = 0; i < count; ++i)
        {
            AnimationValueInterfaceBase* pValue = mValues[i].Get();
            if (pValue->GetMetaClassDescription() != pType)
                continue;
            ordered.push_back(pValue);
            const int32_t result = pValue->Serialize(context, 0);
            if (result != eMetaOp_Succeed)
                return result;
        }
    }
    for (AnimationValueInterfaceBase* pValue : ordered)
    {
        // Written with the engine's bits included; ReadValues masks them out.
        int32_t flags = int32_t(pValue->mFlags);
        stream.SerializeInt32(&flags);
    }
    uint16_t word = 0;
    stream.SerializeUInt16(&word);
    for (AnimationValueInterfaceBase* pValue : ordered)
    {
        Symbol name = pValue->mName;
        stream.SerializeSymbol(&name);
    }
    return eMetaOp_Succeed;
}

int32_t Animation::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData)
{
    auto* pAnimation = static_cast<Animation*>(pObj);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pAnimation || !pStream)
        return eMetaOp_Fail;
    // Values are written in the per-type layout (version 3), each through its own type's
    // serialiser, so that what the engine writes reads back.
    if (pStream->IsWrite())
        pAnimation->mVersion = 3;
    // Handles the described members, so after a read mVersion tells which layout follows. That is
    // also why the version is set before this call when writing.
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    // The result is held until EndBlock has run, so the block is closed on failure as well.
    pStream->BeginBlock();
    if (pStream->IsWrite())
    {
        result = pAnimation->WriteValues(*pStream);
        pStream->EndBlock();
        return result;
    }
    // Without this check a version 5 would be read as version 4, and a negative one as an old
    // format.
    if (pAnimation->mVersion < 0 || pAnimation->mVersion > 4)
        result = eMetaOp_Fail;
    else
        result = pAnimation->ReadValues(*pStream);
    pStream->EndBlock();
    return result;
}

int32_t Animation::MetaOperation_GetLength(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // With a null pointer nothing is written, yet the operation succeeds, so the caller should set
    // the float beforehand.
    if (pObj && pUserData)
        *static_cast<float*>(pUserData) = static_cast<Animation*>(pObj)->mLength;
    return eMetaOp_Succeed;
}

int32_t Animation::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pObj && pUserData)
        static_cast<Animation*>(pObj)->mName = Symbol(*static_cast<const String*>(pUserData));
    return eMetaOp_Succeed;
}

int32_t Animation::MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                          void* pUserData)
{
    int32_t result = Meta::MetaOperation_StateCrc(pObj, pDesc, pMember, pUserData);
    auto* pAnimation = static_cast<Animation*>(pObj);
    for (int32_t i = 0; pAnimation && i < pAnimation->mValues.GetSize(); ++i)
    {
        AnimationValueInterfaceBase* pValue = pAnimation->mValues[i].Get();
        if (!pValue)
            continue;
        // Each value is processed under its own concrete type. A failure is remembered, but the
        // loop goes on to the remaining values.
        if (Meta::PerformOperation(pValue->GetMetaObjectPointer(), pValue->GetMetaClassDescription(), nullptr,
                                   eMetaOpStateCrc, &Meta::MetaOperation_StateCrc, pUserData) == eMetaOp_Fail)
            result = eMetaOp_Fail;
    }
    return result;
}

int32_t Animation::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData)
{
    const int32_t result = Meta::MetaOperation_RegisterEmbedded(pObj, pDesc, pMember, pUserData);
    // The holder arrives as the user data and is kept only if the default registration succeeded.
    // It is not owned: the destructor just drops the pointer.
    if (result == eMetaOp_Succeed && pObj)
        static_cast<Animation*>(pObj)->mpHolder = static_cast<HandleObjectInfo*>(pUserData);
    return result;
}

void MetaDescriber<Ptr<AnimationValueInterfaceBase>>::Build(MetaClassDescription* pDescription)
{
    MetaBuilderBase b(pDescription);
    b.Name("Ptr<AnimationValueInterfaceBase>");
}

META_DESCRIBE(Animation)
{
    b.Name("Animation");
    b.Extension("anm");
    b.Member("mVersion", &Animation::mVersion);
    b.Member("mFlags", &Animation::mFlags);
    b.Member("mName", &Animation::mName);
    b.Member("mLength", &Animation::mLength);
    b.Member("mAdditiveMask", &Animation::mAdditiveMask);
    // Left out of the default serialiser because ReadValues and WriteValues handle the values
    // themselves.
    b.Member("mValues", &Animation::mValues, MemberFlag_NotSerialized);
    b.Member("mToolProps", &Animation::mToolProps, MemberFlag_NoStateCrc | MemberFlag_0x20);
    b.Operation(eMetaOp11, &Animation::MetaOperation_GetLength);
    b.Operation(eMetaOpStateCrc, &Animation::MetaOperation_StateCrc);
    b.Operation(eMetaOp22, &Animation::MetaOperation_SetName);
    b.Operation(eMetaOpSerialize, &Animation::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &Meta::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpRegisterEmbedded, &Animation::MetaOperation_RegisterEmbedded);
}

void RegisterAnimationModule(PropertySet&) {}
