#pragma once
// Default routines of the meta operations: what a caller runs when a type registers none.
#include "meta/Meta.h"

namespace Meta
{
int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_Equals(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
inline constexpr MetaOperation MetaOperation_Unknown54 = &MetaOperation_Operation54;
int32_t MetaOperation_Operation13(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_Operation22(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
// Report "Need to implement ..." once per type name and answer 0.
int32_t MetaOperation_Arithmetic(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t MetaOperation_Comparison(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

int32_t EqualsOneByte(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t EqualsTwoBytes(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t EqualsFourBytes(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
int32_t EqualsEightBytes(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

// The object cache lies above this layer: it tells how to name an owner and attach an object.
struct EmbeddedResourceHooks
{
    Symbol (*GetOwnerName)(void* pOwnerInfo) = nullptr;
    // Attaches the object to the resource of that name; the handle it makes is released at once.
    void (*AttachObject)(Symbol resourceName, void* pObj, MetaClassDescription* pDesc) = nullptr;
};
void SetEmbeddedResourceHooks(const EmbeddedResourceHooks& hooks);

// Convenience dispatch of the common operations with their defaults.
bool Equals(const void* pA, const void* pB, MetaClassDescription* pDesc);
int32_t ConvertFrom(void* pDest, MetaClassDescription* pDestDesc, const void* pSrc, MetaClassDescription* pSrcDesc);
int32_t ToString(const void* pObj, MetaClassDescription* pDesc, String& out);
int32_t FromString(void* pObj, MetaClassDescription* pDesc, const String& text);
} // namespace Meta

// Shared routine answering 0 (default ToString for some callers, empty container slots).
int32_t ReturnZero(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
// Shared routine answering 1 without doing anything.
int32_t ReturnOne(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
// Trivial assignment of empty types.
void* ReturnThis(void* pObj);
// Default of CreateAnimationMixer (7): no mixer.
int32_t NoAnimationMixer(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

// User data of CollectObjectsOfType (28): the addresses found, the wanted type and flags.
struct CollectRequest
{
    enum : uint32_t
    {
        eFlag_IncludeDerived = 0x2,
    };
    struct List
    {
        int32_t mSize = 0;
        int32_t mCapacity = 0;
        void** mpItems = nullptr;
    };

    explicit CollectRequest(MetaClassDescription* pType);
    ~CollectRequest();
    CollectRequest(const CollectRequest&) = delete;
    CollectRequest& operator=(const CollectRequest&) = delete;

    bool Add(void* pObj);
    int32_t GetCount() const { return mpList ? mpList->mSize : 0; }
    void* GetItem(int32_t index) const { return mpList->mpItems[index]; }

    List* mpList = nullptr;
    MetaClassDescription* mpType = nullptr;
    uint32_t mFlags = 0;
};

int32_t CollectObjectsOfType(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
