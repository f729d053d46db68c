#pragma once
// Run-time type descriptions: one MetaClassDescription per described type, its members,
// operations by id and lifecycle table. Descriptions are built lazily by
// GetMetaClassDescription<T>, registered in one global list and found by symbol or extension.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class String;
struct SerializedVersionInfo;

enum MetaOpResult : int32_t
{
    eMetaOp_Fail = 0,
    eMetaOp_Succeed = 1,
    eMetaOp_Invalid = 2, // not handled: nothing to do for this value
    eMetaOp_OutOfMemory = 3,
};

// (object, its description, member through which it was reached or null, user data)
using MetaOperation = int32_t (*)(void* pObj, MetaClassDescription* pObjDescription,
                                  MetaMemberDescription* pContextDescription, void* pUserData);

enum MetaOperationId : int32_t
{
    eMetaOp2 = 2,
    eMetaOp3 = 3,
    eMetaOp4 = 4,
    eMetaOpConvertFrom = 6,
    eMetaOpCreateAnimationMixer = 7,
    eMetaOp8 = 8,
    eMetaOpEquals = 9,
    eMetaOpFromString = 10,
    eMetaOp11 = 11,
    eMetaOpInterpolate = 12,
    eMetaOpLoadDependentResources = 13,
    eMetaOp14 = 14,
    eMetaOpStateCrc = 15,
    eMetaOp16 = 16,
    eMetaOpScriptLock = 18,
    eMetaOpScriptUnlock = 19,
    eMetaOpGetSerializedVersionInfo = 21,
    eMetaOp22 = 22,
    eMetaOpToString = 23,
    eMetaOpGetObjectName = 24,
    eMetaOpLoad = 25,
    eMetaOpCollectObjectsOfType = 28,
    eMetaOp31 = 31,
    eMetaOpComparison = 41,
    eMetaOpArithmetic = 42,
    eMetaOpCreateComputedValue = 48,
    eMetaOp54 = 54,
    // Adds the records of the resources an object uses to the Set<HandleObjectInfo*> given.
    eMetaOpCollectResources = 62,
    eMetaOpSave = 68,
    eMetaOp69 = 69,
    eMetaOp70 = 70,
    eMetaOp71 = 71,
    eMetaOpRegisterEmbedded = 72,
    eMetaOpUnregisterEmbedded = 73,
    eMetaOpSerialize = 74,
    eMetaOpSerializeFinish = 75,
    eMetaOp76 = 76,
    eMetaOp77 = 77,
};

enum MetaClassFlags : uint32_t
{
    TypeFlag_NotSerialized = 0x1,
    TypeFlag_NoBlock = 0x2,
    TypeFlag_0x4 = 0x4,
    TypeFlag_0x8 = 0x8,
    TypeFlag_Container = 0x100,
    TypeFlag_0x200 = 0x200,
    TypeFlag_HeapAllocated = 0x400,
    TypeFlag_0x800 = 0x800,
    TypeFlag_NoStateCrc = 0x2000,
    TypeFlag_EnumWrapper = 0x8000,
    TypeFlag_Handle = 0x20000,
    TypeFlag_0x400000 = 0x400000,
    TypeFlag_Initialized = 0x20000000,
};

enum MetaMemberFlags : uint32_t
{
    MemberFlag_NotSerialized = 0x1,
    MemberFlag_NoBlock = 0x2,
    MemberFlag_BaseClass = 0x10,
    MemberFlag_0x20 = 0x20,
    MemberFlag_EnumInt = 0x40,
    MemberFlag_EnumString = 0x80,
    MemberFlag_HeapAllocated = 0x400,
    MemberFlag_0x1000 = 0x1000,
    MemberFlag_NoStateCrc = 0x2000,
    MemberFlag_FlagBits = 0x40000,
    MemberFlag_EmbeddedResource = 0x800000,
};

enum MetaEnumRecordFlags : uint32_t
{
    EnumRecordFlag_0x20 = 0x20,
    EnumRecordFlag_HeapAllocated = 0x400,
};

// One named value of an enum member (or one allowed text of an enum-string member).
struct MetaEnumDescription
{
    const char* mpEnumName = nullptr;
    uint32_t mFlags = 0;
    int32_t mEnumIntValue = 0;
    MetaEnumDescription* mpNext = nullptr;
};

// One named bit of a Flags member.
struct MetaFlagDescription
{
    const char* mpFlagName = nullptr;
    uint32_t mFlagValue = 0;
    MetaFlagDescription* mpNext = nullptr;
};

struct MetaMemberDescription
{
    const char* mpName = nullptr;
    int32_t mOffset = 0;
    uint32_t mFlags = 0;
    MetaClassDescription* mpHostClass = nullptr;
    MetaMemberDescription* mpNextMember = nullptr;
    MetaEnumDescription* mpEnumDescriptions = nullptr; // newest registered first
    MetaFlagDescription* mpFlagDescriptions = nullptr; // newest registered first
    MetaClassDescription* mpMemberDesc = nullptr;
};

struct MetaOperationDescription
{
    int32_t mId = 0;
    MetaOperation mpOpFn = nullptr;
    MetaOperationDescription* mpNext = nullptr;
};

// The six routines through which reflection code makes, copies and frees instances of a type
// it knows only by description. Any entry may be null.
struct MetaLifecycleTable
{
    void* (*New)();
    void (*Delete)(void* pObj);
    void (*Construct)(void* pObj);
    void (*CopyConstruct)(void* pDest, const void* pSrc);
    void (*Destroy)(void* pObj);
    void (*CastToConcreteObject)(void** ppObj, MetaClassDescription** ppDescription);
};

// Records owned by one description (members, operations, value lists, composed names);
// freed together when the description is released.
struct MetaArena;

class MetaClassDescription
{
public:
    constexpr MetaClassDescription() = default;
    MetaClassDescription(const MetaClassDescription&) = delete;
    MetaClassDescription& operator=(const MetaClassDescription&) = delete;

    bool IsInitialized() const { return (mFlags.load(std::memory_order_acquire) & TypeFlag_Initialized) != 0; }
    uint32_t GetFlags() const { return mFlags.load(std::memory_order_relaxed); }
    bool HasFlag(uint32_t flag) const { return (GetFlags() & flag) != 0; }
    void OrFlags(uint32_t flags) { mFlags.fetch_or(flags, std::memory_order_relaxed); }
    void SetFlags(uint32_t flags) { mFlags.store(flags, std::memory_order_relaxed); }

    // Stores the name (normalised) and sets the type symbol from it; tells the event hook.
    void Initialize(const char* typeName);
    // Under the meta lock: links the description into the global list once and marks it built.
    void Register();

    // The first add of an id wins; a later add of the same id is ignored.
    void AddOperation(MetaOperationDescription* pOperation);
    void AddOperation(int32_t id, MetaOperation fn);
    MetaOperation GetOperation(int32_t id) const;

    void* New() const;
    void Delete(void* pObj) const;
    int Construct(void* pObj) const;
    void CopyConstruct(void* pDest, const void* pSrc) const;
    void Destroy(void* pObj) const;
    void CastToConcreteObject(void** ppObj, MetaClassDescription** ppDescription) const;

    static MetaClassDescription* FindByCrc(uint64_t crc);
    static MetaClassDescription* FindBySymbol(Symbol symbol) { return FindByCrc(symbol.mCrc64); }
    static MetaClassDescription* FindByName(const char* typeName);
    static MetaClassDescription* FindByExtension(const char* extension);

    bool MatchesCrc(uint64_t crc) const { return mHash.mCrc64 == crc; }
    String GetTypeName() const;
    Symbol GetSymbol() const { return mHash; }
    const char* GetName() const { return mpTypeInfoName ? mpTypeInfoName : ""; }
    // The spelling of this type inside a template argument list ("int", "unsigned__int64").
    const char* GetTemplateArgName() const { return mpTemplateArgName ? mpTemplateArgName : GetName(); }

    MetaMemberDescription* GetMemberDescription(const char* memberName) const;
    MetaMemberDescription* GetMemberDescription(const String& memberName) const;
    void* CastToBase(const void* pObj, MetaClassDescription* pBaseDescription) const;
    bool IsDerivedFrom(const MetaClassDescription* pDescription) const;
    void SetSerializedVersionInfo(SerializedVersionInfo* pInfo) { mpCompiledVersionSerializedVersionInfo = pInfo; }

    // Record storage owned by this description (used by builders and run-time creators).
    void* AllocateRecord(size_t bytes, size_t align);
    template <class R>
    R* NewRecord()
    {
        return new (AllocateRecord(sizeof(R), alignof(R))) R();
    }
    const char* CopyText(const char* text);

    // Zero every field, freeing the records this description owns.
    void ReleaseRecords();

    const char* mpExt = nullptr;
    const char* mpTypeInfoName = nullptr;
    Symbol mHash;
    std::atomic<uint32_t> mFlags{0};
    uint32_t mClassSize = 0;
    SerializedVersionInfo* mpCompiledVersionSerializedVersionInfo = nullptr;
    MetaMemberDescription* mpFirstMember = nullptr;
    std::atomic<MetaOperationDescription*> mpFirstOperation{nullptr};
    MetaClassDescription* mpNext = nullptr;
    const MetaLifecycleTable* mpVTable = nullptr;
    std::atomic<void*> mpSerializeAccel{nullptr};
    std::atomic<uint32_t> mIsInitializedLock{0};
    const char* mpTemplateArgName = nullptr;
    MetaArena* mpArena = nullptr;
};

// User data of the operations that take a record.
struct MetaConvertFromInfo
{
    const void* mpFrom = nullptr;
    MetaClassDescription* mpFromDescription = nullptr;
};

struct MetaEqualsInfo
{
    bool mbEqual = false;
    const void* mpOther = nullptr;
};

struct MetaInterpolateInfo
{
    float mT = 0.0f;
    const void* mpTarget = nullptr;
};

struct MetaComparisonInfo
{
    bool mbEqual = false;
    bool mbGreater = false;
    bool mbLess = false;
    const void* mpRight = nullptr;
};

enum MetaArithmeticOperation : int32_t
{
    eArithmetic_Add = 0,
    eArithmetic_Subtract = 1,
    eArithmetic_Multiply = 2,
    eArithmetic_Max = 3,
    eArithmetic_Min = 4,
};

struct MetaArithmeticInfo
{
    int32_t mOperation = eArithmetic_Add;
    const void* mpRight = nullptr;
    void* mpResult = nullptr;
};

// Accumulator of StateCrc (15): a CRC-32 register carried from member to member.
struct MetaStateCrcInfo
{
    uint32_t mCrc = 0;
    bool mbVerbose = false;
};

namespace Meta
{
// Memory for instances made through lifecycle tables: the engine's global allocation.
void* Allocate(size_t bytes);
void Free(void* p);

// Builds a description under its lock word, once; a request for a description that this
// thread is already building answers the description being built.
MetaClassDescription* BuildDescription(MetaClassDescription* pDescription, void (*describe)(MetaClassDescription*));

// Builds every intrinsic description (numbers, bool, String) at once under the meta lock.
void InitializeIntrinsics();

// A description made at run time (script enumerations): flagged TypeFlag_HeapAllocated, with
// its records on the heap, freed whole by ReleaseAllDescriptions. Register it when filled.
MetaClassDescription* CreateRuntimeDescription(const char* typeName, uint32_t classFlags, uint32_t classSize);

// Engine shutdown: frees run-time descriptions and resets compiled ones, so that getters build
// them again in the same process.
void ReleaseAllDescriptions();

void NormalizeTypeName(String& name);
String RenameLegacyTypeName(const char* name);

// Runs operation `id` on every member (member type's routine, else fallback, else counts as 2).
int32_t ForEachMemberOperation(void* pObj, MetaClassDescription* pDescription, int32_t id,
                               MetaOperation fallback, void* pUserData);

// Calls fn for every registered description, in list order, under the meta lock; fn must not
// look descriptions up (lookups reorder the list).
void ForEachDescription(void (*fn)(MetaClassDescription*, void*), void* pContext);

// Dispatch: the type's routine for id, else the given default; null default counts as 2.
int32_t PerformOperation(void* pObj, MetaClassDescription* pDescription, MetaMemberDescription* pMember,
                         int32_t id, MetaOperation defaultFn, void* pUserData);
// The same with the id's registered default (GetDefaultOperation), reached at top level.
int32_t PerformOperation(void* pObj, MetaClassDescription* pDescription, int32_t id, void* pUserData);

// The default routine of an operation id, used when a type registers none. This layer sets the
// defaults it owns; layers above set theirs (the serializer's, the resource system's).
MetaOperation GetDefaultOperation(int32_t id);
void SetDefaultOperation(int32_t id, MetaOperation fn);

// Seams for subsystems above this one.
using ClassInitializedHook = void (*)(Symbol typeSymbol);
void SetClassInitializedHook(ClassInitializedHook hook);
using VersionInfoReleaseHook = void (*)(SerializedVersionInfo* pInfo);
void SetVersionInfoReleaseHook(VersionInfoReleaseHook hook);
// Reports of the missing-operation defaults go here (level 0, no category); null restores the console.
using ReportHook = void (*)(const char* text);
void SetReportHook(ReportHook hook);
void Report(const char* text);
} // namespace Meta

// ---- Getters ----

template <class T>
MetaClassDescription* GetMetaClassDescription()
{
    static_assert(sizeof(MetaDescriber<T>) > 0, "type is not described: declare META_DESCRIBED(T) or include its meta header");
    static constinit MetaClassDescription sDescription;
    if (sDescription.IsInitialized()) [[likely]]
        return &sDescription;
    if constexpr (requires { &MetaDescriber<T>::Build; })
        return Meta::BuildDescription(&sDescription, &MetaDescriber<T>::Build);
    else
        return Meta::BuildDescription(&sDescription, &MetaDescribeThunk<T>);
}

// Intrinsic descriptions live in Intrinsics.cpp and are built together under the meta lock.
class DebugString;
#define META_INTRINSIC_GETTER(T) \
    template <>                  \
    MetaClassDescription* GetMetaClassDescription<T>();
META_INTRINSIC_GETTER(bool)
META_INTRINSIC_GETTER(char)
META_INTRINSIC_GETTER(signed char)
META_INTRINSIC_GETTER(unsigned char)
META_INTRINSIC_GETTER(short)
META_INTRINSIC_GETTER(unsigned short)
META_INTRINSIC_GETTER(int)
META_INTRINSIC_GETTER(unsigned int)
META_INTRINSIC_GETTER(long)
META_INTRINSIC_GETTER(unsigned long)
META_INTRINSIC_GETTER(long long)
META_INTRINSIC_GETTER(unsigned long long)
META_INTRINSIC_GETTER(float)
META_INTRINSIC_GETTER(double)
META_INTRINSIC_GETTER(String)
#undef META_INTRINSIC_GETTER

#include "meta/MetaBuilder.inl"
