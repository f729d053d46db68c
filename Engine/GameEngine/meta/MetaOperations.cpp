/*
 * Supplies the default behaviour of the reflection operations, such as conversion, equality, state
 * checksums and collecting objects by type, along with small stock operations that types can
 * install. Calls go through Meta::PerformOperation, which prefers a type's own operation; the
 * member-walking defaults recurse through that same call, so an override takes effect wherever its
 * type is nested. Inputs and results travel through pUserData, whose real type depends on the
 * operation, and the return value tells whether the operation worked. Shared state is the table of
 * defaults, held in atomics, and the embedded resource hooks, held under a mutex.
 */
#include "meta/MetaOperations.h"

#include "core/Seams.h"
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/Checksum.h"
#include "core/String.h"
#include "meta/ContainerInterface.h"
#include "meta/DefaultSave.h"
#include "meta/MetaOperationDefaults.h"
#include "meta/EnumBase.h"

namespace {

Meta::EmbeddedResourceHooks sEmbeddedHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sEmbeddedResourceHooksSeams("EmbeddedResourceHooks", {
    SEAM_MEMBER(sEmbeddedHooks, GetOwnerName),
    SEAM_MEMBER(sEmbeddedHooks, AttachObject),
});
// Held just while the hook table is copied in or out, not while a hook runs.
std::mutex sEmbeddedHooksLock;

// Pointer to a described float member by name, or null.
float* FloatMember(void* pObj, MetaClassDescription* pDesc, const char* name)
{
    // The type has to match exactly, because callers read and write through the result as a float.
    // A member of another type gives null, just like a missing one.
    MetaMemberDescription* pMember = pDesc->GetMemberDescription(name);
    if (!pMember || pMember->mpMemberDesc != GetMetaClassDescription<float>())
        return nullptr;
    return reinterpret_cast<float*>(static_cast<char*>(pObj) + pMember->mOffset);
}

int32_t* Int32Member(void* pObj, MetaClassDescription* pDesc, const char* name)
{
    MetaMemberDescription* pMember = pDesc->GetMemberDescription(name);
    if (!pMember || pMember->mpMemberDesc != GetMetaClassDescription<int32_t>())
        return nullptr;
    return reinterpret_cast<int32_t*>(static_cast<char*>(pObj) + pMember->mOffset);
}

// Compares hashed names, so a type can be recognised here without its header. A null description
// matches no name.
bool IsNamed(MetaClassDescription* pDesc, const char* name)
{
    return pDesc && pDesc->mHash == Symbol(name);
}

// Converts one value into a fresh temporary of the destination type, or answers the source
// itself when the types agree. The caller deletes a temporary.
void* ConvertedTemporary(const void* pSrc, MetaClassDescription* pSrcDesc, MetaClassDescription* pDestDesc, bool& temporary)
{
    // Set before the first return, so the caller's flag is valid on all paths.
    temporary = false;
    if (!pSrc || pSrcDesc == pDestDesc || !pDestDesc)
        return const_cast<void*>(pSrc);
    void* pTemp = pDestDesc->New();
    // Null with the flag still false: there is nothing for the caller to delete.
    if (!pTemp)
        return nullptr;
    temporary = true;
    Meta::ConvertFrom(pTemp, pDestDesc, pSrc, pSrcDesc);
    return pTemp;
}

// Hands the source elements to the destination in index order, with key and value converted to its
// types. The destination is not cleared here first.
int32_t ConvertContainers(ContainerInterface* pDest, ContainerInterface* pSrc)
{
    MetaClassDescription* pDestKeyDesc = pDest->GetKeyMetaClassDescription();
    MetaClassDescription* pSrcKeyDesc = pSrc->GetKeyMetaClassDescription();
    bool srcKeyed = pSrc->IsKeyed();
    bool destKeyed = pDest->IsKeyed();
    MetaClassDescription* pDestElemDesc = pDest->GetElementMetaClassDescription();
    for (int32_t i = 0; i < pSrc->GetSize(); ++i)
    {
        void* pKey = nullptr;
        bool keyTemporary = false;
        // A copy with its own address: if the destination's keys are int32_t, ConvertedTemporary
        // answers with this very variable and AddElement reads the key from it. The third element
        // of an unkeyed source thus gets key 2.
        int32_t index = i;
        if (srcKeyed)
        {
            // For an unkeyed destination the source's key type is named as the target too, so the
            // key passes through without a temporary.
            pKey = ConvertedTemporary(pSrc->GetKey(i), pSrcKeyDesc, destKeyed ? pDestKeyDesc : pSrcKeyDesc, keyTemporary);
        }
        else if (destKeyed && pDestKeyDesc)
        {
            // An unkeyed source gives its index as the key.
            pKey = ConvertedTemporary(&index, GetMetaClassDescription<int32_t>(), pDestKeyDesc, keyTemporary);
        }
        bool valueTemporary = false;
        void* pValue = ConvertedTemporary(pSrc->GetElement(i), pSrc->GetElementMetaClassDescription(), pDestElemDesc, valueTemporary);
        pDest->AddElement(i, pKey, pValue, pDestElemDesc);
        // Deleted after AddElement has read it, and through the same description that created it,
        // so the condition must mirror the choice made above.
        if (keyTemporary)
            (destKeyed ? pDestKeyDesc : pSrcKeyDesc)->Delete(pKey);
        if (valueTemporary)
            pDestElemDesc->Delete(pValue);
    }
    return eMetaOp_Succeed;
}

// A report text is handed on once per routine per run.
bool FirstReport(std::set<std::string>& seen, const std::string& text)
{
    // One lock serves all the sets, whichever routine owns them. insert reports true just for a
    // text that was not there yet.
    static std::mutex sLock;
    std::lock_guard<std::mutex> lock(sLock);
    return seen.insert(text).second;
}

// The report appears once for each operation and type name, but the call fails each time. A null
// description is reported with an empty name.
int32_t ReportMissing(std::set<std::string>& seen, const char* operationName, MetaClassDescription* pDesc)
{
    std::string text = "Need to implement ";
    text += operationName;
    text += " for \"";
    text += pDesc ? pDesc->GetTypeName().ToStd() : std::string();
    text += "\"";
    if (FirstReport(seen, text))
        Meta::Report(text.c_str());
    return eMetaOp_Fail;
}

// The answer goes into mbEqual; the return value merely says that the comparison ran. It is
// bitwise, so floats 0.0 and -0.0 count as different.
int32_t EqualsBytes(void* pObj, void* pUserData, size_t bytes)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    pInfo->mbEqual = std::memcmp(pObj, pInfo->mpOther, bytes) == 0;
    return eMetaOp_Succeed;
}

} // namespace

namespace Meta {

// Tries the conversions in turn, and the first that fits returns. A pair that fits none fails with
// the destination unwritten. Containers come first, since they convert element by element through
// this same operation.
int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    MetaConvertFromInfo* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    MetaClassDescription* pSrcDesc = pInfo->mpFromDescription;
    if (!pObj || !pDesc || !pSrcDesc || !pInfo->mpFrom)
        return eMetaOp_Fail;
    void* pSrc = const_cast<void*>(pInfo->mpFrom);

    MetaClassDescription* pContainerDesc = GetMetaClassDescription<ContainerInterface>();
    // The casts give the address of the ContainerInterface subobject, which need not be the start
    // of the object, and null for a type that is no container. Both sides must be containers; a
    // mixed pair goes on to the cases below.
    void* pSrcContainer = pSrcDesc->CastToBase(pSrc, pContainerDesc);
    void* pDestContainer = pDesc->CastToBase(pObj, pContainerDesc);
    if (pSrcContainer && pDestContainer)
        return ConvertContainers(static_cast<ContainerInterface*>(pDestContainer), static_cast<ContainerInterface*>(pSrcContainer));

    MetaClassDescription* pInt32 = GetMetaClassDescription<int32_t>();
    MetaClassDescription* pEnumBase = GetMetaClassDescription<EnumBase>();
    if (pDesc == pInt32)
    {
        // Accepts any type with EnumBase among its bases, so enum wrappers need no case of their
        // own.
        if (void* pEnum = pSrcDesc->CastToBase(pSrc, pEnumBase))
        {
            // The enum's value sits at the start of its EnumBase subobject.
            std::memcpy(pObj, pEnum, sizeof(int32_t));
            return eMetaOp_Succeed;
        }
    }
    // Keeps the low 32 bits: 0x100000002 becomes 2.
    if (pDesc == GetMetaClassDescription<uint32_t>() && pSrcDesc == GetMetaClassDescription<uint64_t>())
    {
        *static_cast<uint32_t*>(pObj) = static_cast<uint32_t>(*static_cast<const uint64_t*>(pSrc));
        return eMetaOp_Succeed;
    }
    // Narrows without a range check: 70000 becomes 4464.
    if (pDesc == GetMetaClassDescription<int16_t>() && pSrcDesc == pInt32)
    {
        *static_cast<int16_t*>(pObj) = static_cast<int16_t>(*static_cast<const int32_t*>(pSrc));
        return eMetaOp_Succeed;
    }
    if (pDesc == pInt32 && pSrcDesc == pInt32)
    {
        *static_cast<int32_t*>(pObj) = *static_cast<const int32_t*>(pSrc);
        return eMetaOp_Succeed;
    }
    if (IsNamed(pSrcDesc, "TextAlignmentType"))
    {
        // One source value holds both alignments as separate bits, and the destination type
        // decides which group is read.
        const int32_t* pAlign = Int32Member(pSrc, pSrcDesc, "mAlignmentType");
        int32_t* pVal = Int32Member(pObj, pDesc, "mVal");
        if (pAlign && pVal)
        {
            // Bits 1, 2 and 4 become the values 1, 2 and 3. Anything else becomes 0, including a
            // combination such as 3 or a vertical bit.
            if (IsNamed(pDesc, "EnumHTextAlignmentType"))
            {
                *pVal = *pAlign == 1 ? 1 : *pAlign == 2 ? 2 : *pAlign == 4 ? 3 : 0;
                return eMetaOp_Succeed;
            }
            // The same mapping for bits 8, 16 and 32.
            if (IsNamed(pDesc, "EnumVTextAlignmentType"))
            {
                *pVal = *pAlign == 8 ? 1 : *pAlign == 16 ? 2 : *pAlign == 32 ? 3 : 0;
                return eMetaOp_Succeed;
            }
        }
    }
    // A single float is spread over both components: 2.5 gives (2.5, 2.5).
    if (IsNamed(pDesc, "Vector2") && pSrcDesc == GetMetaClassDescription<float>())
    {
        float* pX = FloatMember(pObj, pDesc, "x");
        float* pY = FloatMember(pObj, pDesc, "y");
        if (pX && pY)
        {
            *pX = *pY = *static_cast<const float*>(pSrc);
            return eMetaOp_Succeed;
        }
    }
    if (IsNamed(pDesc, "ColorHDR") && IsNamed(pSrcDesc, "Color"))
    {
        float* d[4] = {FloatMember(pObj, pDesc, "r"), FloatMember(pObj, pDesc, "g"), FloatMember(pObj, pDesc, "b"),
                       FloatMember(pObj, pDesc, "intensity")};
        float* s[3] = {FloatMember(pSrc, pSrcDesc, "r"), FloatMember(pSrc, pSrcDesc, "g"), FloatMember(pSrc, pSrcDesc, "b")};
        // All members are resolved before the first write, so a missing one leaves the destination
        // as it was. An intensity of 1 keeps the colour unchanged under the reverse conversion
        // below, and the source's alpha is not carried over.
        if (d[0] && d[1] && d[2] && d[3] && s[0] && s[1] && s[2])
        {
            *d[0] = *s[0];
            *d[1] = *s[1];
            *d[2] = *s[2];
            *d[3] = 1.0f;
            return eMetaOp_Succeed;
        }
    }
    if (IsNamed(pDesc, "Color") && IsNamed(pSrcDesc, "ColorHDR"))
    {
        float* d[4] = {FloatMember(pObj, pDesc, "r"), FloatMember(pObj, pDesc, "g"), FloatMember(pObj, pDesc, "b"),
                       FloatMember(pObj, pDesc, "a")};
        float* s[4] = {FloatMember(pSrc, pSrcDesc, "r"), FloatMember(pSrc, pSrcDesc, "g"), FloatMember(pSrc, pSrcDesc, "b"),
                       FloatMember(pSrc, pSrcDesc, "intensity")};
        if (d[0] && d[1] && d[2] && d[3] && s[0] && s[1] && s[2] && s[3])
        {
            // The destination has no intensity, so it is multiplied into the channels without a
            // clamp: red 0.5 at intensity 2 becomes 1.0, and red 1.0 becomes 2.0.
            float intensity = *s[3];
            *d[0] = *s[0] * intensity;
            *d[1] = *s[1] * intensity;
            *d[2] = *s[2] * intensity;
            *d[3] = 1.0f;
            return eMetaOp_Succeed;
        }
    }
    return eMetaOp_Fail;
}

// Both objects must be of the type pDesc describes, as the same offsets are applied to each.
int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    // A type without member records is compared as raw bytes over its whole size, so any padding
    // counts too.
    if (!pDesc->mpFirstMember)
    {
        pInfo->mbEqual = std::memcmp(pObj, pInfo->mpOther, pDesc->mClassSize) == 0;
        return eMetaOp_Succeed;
    }
    pInfo->mbEqual = true;
    for (MetaMemberDescription* pMember = pDesc->mpFirstMember; pMember; pMember = pMember->mpNextMember)
    {
        MetaEqualsInfo local;
        // Starts as false, so a member whose operation fails without giving an answer counts as
        // different.
        local.mbEqual = false;
        local.mpOther = static_cast<const char*>(pInfo->mpOther) + pMember->mOffset;
        PerformOperation(static_cast<char*>(pObj) + pMember->mOffset, pMember->mpMemberDesc, pMember, eMetaOpEquals,
                         &MetaOperation_Equals, &local);
        // One difference settles the result, and the remaining members are not compared.
        if (!local.mbEqual)
        {
            pInfo->mbEqual = false;
            break;
        }
    }
    return eMetaOp_Succeed;
}

// Invalid and not Fail: ForEachMemberOperation, for one, counts only Fail as a failure.
int32_t MetaOperation_Operation54(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Invalid;
}

int32_t MetaOperation_Operation13(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Invalid;
}

int32_t MetaOperation_Operation22(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Invalid;
}

int32_t MetaOperation_Operation59(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// The count is written even though it is zero, so the caller does not read a stale value. A null
// pointer is accepted.
int32_t MetaOperation_Operation77(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<uint64_t*>(pUserData) = 0;
    return eMetaOp_Succeed;
}

} // namespace Meta

// The default of operation 48; declared where holders are asked for (animation/AnimationMixer.h).
int32_t NoComputedValue(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

namespace Meta {
namespace {

// Valid ids run from 0 to 127; GetDefaultOperation answers null outside that range.
constexpr int32_t kMaxOperationId = 128;
// Static storage starts zeroed, so an id for which nothing is installed reads as null.
std::atomic<MetaOperation> sDefaults[kMaxOperationId];

// The defaults this layer owns, installed before anyone asks.
struct InstallDefaults
{
    // Stores without looking at what is there, so it has to run ahead of any SetDefaultOperation.
    InstallDefaults()
    {
        sDefaults[eMetaOpConvertFrom] = &MetaOperation_ConvertFrom;
        sDefaults[eMetaOpCreateAnimationMixer] = &NoAnimationMixer;
        sDefaults[eMetaOpCreateComputedValue] = &NoComputedValue;
        sDefaults[eMetaOpEquals] = &MetaOperation_Equals;
        sDefaults[eMetaOpLoadDependentResources] = &MetaOperation_Operation13;
        sDefaults[eMetaOpStateCrc] = &MetaOperation_StateCrc;
        sDefaults[eMetaOp22] = &MetaOperation_Operation22;
        sDefaults[eMetaOpCollectObjectsOfType] = &CollectObjectsOfType;
        sDefaults[eMetaOpComparison] = &MetaOperation_Comparison;
        sDefaults[eMetaOpArithmetic] = &MetaOperation_Arithmetic;
        sDefaults[eMetaOp54] = &MetaOperation_Operation54;
        sDefaults[eMetaOpRegisterEmbedded] = &MetaOperation_RegisterEmbedded;
        sDefaults[eMetaOpSave] = &SaveObjectDefault;
        sDefaults[kMetaOpReleaseOwned] = &MetaOperation_Operation59;
        sDefaults[eMetaOp77] = &MetaOperation_Operation77;
    }
};

} // namespace

MetaOperation GetDefaultOperation(int32_t id)
{
    // A function-local static: the language runs its constructor once, at the first call, and
    // makes other threads wait until the table is filled.
    static InstallDefaults sInstall;
    if (id < 0 || id >= kMaxOperationId)
        return nullptr;
    return sDefaults[id].load(std::memory_order_acquire);
}

void SetDefaultOperation(int32_t id, MetaOperation fn)
{
    // Called for its side effect. Without it, a default set before the first query would be
    // overwritten when the table is installed later.
    GetDefaultOperation(id);
    // An id out of range is ignored. Storing null removes the default for that id.
    if (id >= 0 && id < kMaxOperationId)
        sDefaults[id].store(fn, std::memory_order_release);
}

void SetEmbeddedResourceHooks(const EmbeddedResourceHooks& hooks)
{
    std::lock_guard<std::mutex> lock(sEmbeddedHooksLock);
    sEmbeddedHooks = hooks;
}

int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    if (!pObj || !pDesc || !pUserData)
        return eMetaOp_Fail;
    // Works on a copy, so the hooks run without the lock held and both pointers come from one
    // table, even if it is replaced during the walk.
    EmbeddedResourceHooks hooks;
    {
        std::lock_guard<std::mutex> lock(sEmbeddedHooksLock);
        hooks = sEmbeddedHooks;
    }
    for (MetaMemberDescription* pMember = pDesc->mpFirstMember; pMember; pMember = pMember->mpNextMember)
    {
        MetaClassDescription* pType = pMember->mpMemberDesc;
        // Takes members marked as embedded resources, unless the member or its type is excluded
        // from serialisation.
        if (!pType || pType->HasFlag(TypeFlag_NotSerialized) || (pMember->mFlags & MemberFlag_NotSerialized) ||
            !(pMember->mFlags & MemberFlag_EmbeddedResource))
            continue;
        // With either hook missing nothing is attached, and the operation still succeeds.
        if (!hooks.GetOwnerName || !hooks.AttachObject)
            continue;
        // The quotes are part of the name. An owner symbol that prints as 42 and a member mFont
        // give "42:mFont" Embedded Resource, so equal member names of different owners stay apart.
        String name("\"");
        name += hooks.GetOwnerName(pUserData).AsDecimalString();
        name += ":";
        name += pMember->mpName;
        name += "\" Embedded Resource";
        hooks.AttachObject(Symbol(name), static_cast<char*>(pObj) + pMember->mOffset, pType);
    }
    return eMetaOp_Succeed;
}

// Adds nothing to the checksum itself; it descends to types that have their own operation, and
// those work on pUserData. A type with neither members nor an operation therefore contributes
// nothing.
int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    // Being excluded counts as success, so the containing object does not fail because of it.
    if (pDesc->HasFlag(TypeFlag_NoStateCrc) || (pMember && (pMember->mFlags & MemberFlag_NoStateCrc)))
        return eMetaOp_Succeed;
    bool failed = false;
    for (MetaMemberDescription* pSub = pDesc->mpFirstMember; pSub; pSub = pSub->mpNextMember)
    {
        MetaClassDescription* pType = pSub->mpMemberDesc;
        // Tested here as well as on entry, because a member type with its own operation would not
        // pass through the test above.
        if (!pType || (pSub->mFlags & MemberFlag_NoStateCrc) || pType->HasFlag(TypeFlag_NoStateCrc))
            continue;
        // A failing member is remembered and the walk goes on, so the members after it are still
        // visited.
        if (PerformOperation(static_cast<char*>(pObj) + pSub->mOffset, pType, pSub, eMetaOpStateCrc, &MetaOperation_StateCrc,
                             pUserData) == eMetaOp_Fail)
            failed = true;
    }
    return failed ? eMetaOp_Fail : eMetaOp_Succeed;
}

int32_t MetaOperation_Arithmetic(void*, MetaClassDescription* pDesc, MetaMemberDescription*, void*)
{
    // Allocated once and not destroyed, so a report made during program exit still finds the set.
    static std::set<std::string>* sSeen = new std::set<std::string>;
    return ReportMissing(*sSeen, "MetaOperation_Arithmetic", pDesc);
}

int32_t MetaOperation_Comparison(void*, MetaClassDescription* pDesc, MetaMemberDescription*, void*)
{
    static std::set<std::string>* sSeen = new std::set<std::string>;
    return ReportMissing(*sSeen, "MetaOperation_Comparison", pDesc);
}

// One of four fixed-size comparisons for types whose whole value is that many bytes. The
// description is ignored, so the object must really have that size.
int32_t EqualsOneByte(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return EqualsBytes(pObj, pUserData, 1);
}

int32_t EqualsTwoBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return EqualsBytes(pObj, pUserData, 2);
}

int32_t EqualsFourBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return EqualsBytes(pObj, pUserData, 4);
}

int32_t EqualsEightBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    return EqualsBytes(pObj, pUserData, 8);
}

// The const is cast away to fit the common operation signature; the default comparison does not
// write to either object.
bool Equals(const void* pA, const void* pB, MetaClassDescription* pDesc)
{
    MetaEqualsInfo info;
    info.mpOther = pB;
    PerformOperation(const_cast<void*>(pA), pDesc, nullptr, eMetaOpEquals, &MetaOperation_Equals, &info);
    return info.mbEqual;
}

// The destination's type is the one asked, so a type adds conversions by installing an operation
// for what it can be made from, and the source's description travels in the info.
int32_t ConvertFrom(void* pDest, MetaClassDescription* pDestDesc, const void* pSrc, MetaClassDescription* pSrcDesc)
{
    MetaConvertFromInfo info;
    info.mpFrom = pSrc;
    info.mpFromDescription = pSrcDesc;
    return PerformOperation(pDest, pDestDesc, nullptr, eMetaOpConvertFrom, &MetaOperation_ConvertFrom, &info);
}

// There is no generic text form: without an operation of the type's own, ReturnZero reports
// failure and the text stays as it was.
int32_t ToString(const void* pObj, MetaClassDescription* pDesc, String& out)
{
    return PerformOperation(const_cast<void*>(pObj), pDesc, nullptr, eMetaOpToString, &ReturnZero, &out);
}

// Like ToString, this fails for a type without its own operation. The text is passed as a mutable
// pointer to fit the signature, so operations must treat it as input.
int32_t FromString(void* pObj, MetaClassDescription* pDesc, const String& text)
{
    return PerformOperation(pObj, pDesc, nullptr, eMetaOpFromString, &ReturnZero, const_cast<String*>(&text));
}

} // namespace Meta

int32_t ReturnZero(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Fail;
}

int32_t ReturnOne(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

void* ReturnThis(void* pObj)
{
    return pObj;
}

// Failure is how the asker learns that the type offers no mixer.
int32_t NoAnimationMixer(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Fail;
}

int32_t NoComputedValue(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Fail;
}

// The list may be null when memory runs out; Add then answers false, and the destructor has
// nothing to free.
CollectRequest::CollectRequest(MetaClassDescription* pType) : mpType(pType)
{
    mpList = static_cast<List*>(Meta::Allocate(sizeof(List)));
    if (mpList)
        new (mpList) List();
}

// Frees the pointer array and then the header that holds it. The collected objects belong to
// someone else and are left alone.
CollectRequest::~CollectRequest()
{
    if (mpList)
    {
        Meta::Free(mpList->mpItems);
        Meta::Free(mpList);
    }
}

// False means that the object was not stored.
bool CollectRequest::Add(void* pObj)
{
    if (!mpList)
        return false;
    // Doubles from 8 to 16, 32 and so on. If the larger array cannot be had, the old one stays in
    // place with its contents.
    if (mpList->mSize == mpList->mCapacity)
    {
        int32_t capacity = mpList->mCapacity ? mpList->mCapacity * 2 : 8;
        void** pItems = static_cast<void**>(Meta::Allocate(sizeof(void*) * static_cast<size_t>(capacity)));
        if (!pItems)
            return false;
        // Skipped on the first growth, when there is no old array to copy from.
        if (mpList->mSize)
            std::memcpy(pItems, mpList->mpItems, sizeof(void*) * static_cast<size_t>(mpList->mSize));
        Meta::Free(mpList->mpItems);
        mpList->mpItems = pItems;
        mpList->mCapacity = capacity;
    }
    mpList->mpItems[mpList->mSize++] = pObj;
    return true;
}

// A match ends the descent, so an object of the wanted type nested inside another one is not
// collected separately.
int32_t CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    CollectRequest* pRequest = static_cast<CollectRequest*>(pUserData);
    if (pDesc == pRequest->mpType)
    {
        pRequest->Add(pObj);
        return eMetaOp_Succeed;
    }
    if ((pRequest->mFlags & CollectRequest::eFlag_IncludeDerived) && pDesc->IsDerivedFrom(pRequest->mpType))
    {
        // Stores the address of the base subobject, so each collected pointer can be used as the
        // requested type, even when that base does not lie at the start of the object.
        pRequest->Add(pDesc->CastToBase(pObj, pRequest->mpType));
        return eMetaOp_Succeed;
    }
    // A base subobject of the wanted type is a derived object, collected only with the flag (above).
    bool failed = false;
    for (MetaMemberDescription* pMember = pDesc->mpFirstMember; pMember; pMember = pMember->mpNextMember)
    {
        MetaClassDescription* pType = pMember->mpMemberDesc;
        // Without this skip, the walk would enter the base part of a derived object, find the
        // exact type there and collect it although derived objects were not asked for. Ordinary
        // members of a derived type are still entered.
        if (!pType || ((pMember->mFlags & MemberFlag_BaseClass) && pType->IsDerivedFrom(pRequest->mpType)))
            continue;
        // Goes through PerformOperation so that a member type with its own collecting operation
        // can descend in its own way. A failure does not stop the search.
        if (Meta::PerformOperation(static_cast<char*>(pObj) + pMember->mOffset, pType, pMember, eMetaOpCollectObjectsOfType,
                                   &CollectObjectsOfType, pUserData) == eMetaOp_Fail)
            failed = true;
    }
    return failed ? eMetaOp_Fail : eMetaOp_Succeed;
}
