/*
 * Keeps the registry of type descriptions used for reflection: builders fill a description with
 * records from its own arena, Register publishes it, and lookups find it by symbol, name or
 * extension. Registration, ordered walks and shutdown hold the recursive meta lock, while
 * FindByCrc reads an open-addressed table through atomics and marks its hit with a clock stamp.
 * The linked list is brought into stamp order when OrderList runs. A description has to be named
 * before it is registered, because the table is keyed by its hash at that moment.
 * ReleaseAllDescriptions frees the tables, so no lookup may still be running on another thread by
 * then.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Console.h"
#include "core/Seams.h"
#include "core/String.h"
#include "meta/EventLogger.h"
#include "meta/Meta.h"
#include "meta/MetaInternal.h"

// Header of one malloc block; the payload begins directly behind it, at this + 1. mUsed is an
// offset into the payload and so includes alignment padding, and mSize leaves out the header.
// Blocks are chained newest first, and just the newest is tried for a new record.
struct MetaArena
{
    MetaArena* mpNext;
    size_t mUsed;
    size_t mSize;
    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {

// Smallest payload of a block. A record that needs more than this, alignment included, gets a
// block sized for itself.
constexpr size_t kArenaBlockBytes = 1024;

// The meta lock: guards the global list, registration, lookups (which reorder the list) and
// shutdown. Recursive, because a failed lookup looks up again; never destroyed, so late users
// at exit still find it.
std::recursive_mutex& MetaLock()
{
    static std::recursive_mutex* sLock = new std::recursive_mutex;
    return *sLock;
}

// Guarded by the meta lock. Register pushes at the front and OrderList rewrites the whole chain;
// in between, the links do not show the hits that lookups have made.
MetaClassDescription* sListHead = nullptr;
// The hooks are atomic so that they can be swapped while other threads use them. Each use loads
// the pointer once into a local, so the null test and the call see the same value.
std::atomic<Meta::ClassInitializedHook> sClassInitializedHook{nullptr};
std::atomic<Meta::VersionInfoReleaseHook> sVersionInfoReleaseHook{nullptr};
std::atomic<Meta::ReportHook> sReportHook{nullptr};
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sMetaSeams("Meta", {
    SEAM_VARIABLE_WITH_DEFAULT("SetClassInitializedHook", sClassInitializedHook.load()),
    SEAM_VARIABLE("SetVersionInfoReleaseHook", sVersionInfoReleaseHook.load()),
    SEAM_VARIABLE_WITH_DEFAULT("SetReportHook", sReportHook.load()),
});

// Descriptions this thread is building, innermost first.
struct BuildFrame
{
    MetaClassDescription* mpDescription;
    BuildFrame* mpOuter;
};
// Points at a frame on the stack of BuildDescription, which unlinks it as soon as describe
// returns.
thread_local BuildFrame* tBuilding = nullptr;

// Folds ASCII A to Z only, whatever the locale, so "DDS" equals "dds" while bytes above 127 must
// match exactly. A text that is a prefix of the other differs at its terminator.
bool EqualsIgnoreCase(const char* a, const char* b)
{
    for (;; ++a, ++b)
    {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb)
            return false;
        if (!ca)
            return true;
    }
}

// The search goes on from the point of the erasure, so a match formed by the closing gap is kept
// if it starts earlier: removing "ab" from "aabb" leaves "ab". The text to remove must not be
// empty, or the loop would make no progress.
void RemoveAll(String& text, std::string_view what)
{
    size_t pos = 0;
    while ((pos = text.find(what.data(), pos, what.size())) != String::npos)
        text.erase(pos, what.size());
}

// Every registered description by its type symbol, read without the lock: slots are only ever
// filled (under the lock) until all descriptions are released, and a grown table replaces the
// old one, which stays readable until then. An entry also keeps when its description was last
// registered or found: the global list runs from the latest to the earliest (a hit moves to the
// front), and is put in that order whenever it is walked.
struct CrcEntry
{
    // The entry lives outside the slots so that an old table and its grown successor share it: a
    // reader still probing the old table stamps the same mLastUse.
    MetaClassDescription* mpDescription;
    // Larger means more recent. Relaxed access is enough, because the stamp ranks entries and
    // publishes no other data.
    std::atomic<uint64_t> mLastUse;
};

struct CrcSlot
{
    // Copy of the symbol, so a probe can reject a slot without touching the description.
    std::atomic<uint64_t> mCrc;
    std::atomic<MetaClassDescription*> mpDescription;
    std::atomic<CrcEntry*> mpEntry; // null: free; stored after the other two
    // Another slot holds the same symbol: a lookup then compares their stamps.
    std::atomic<bool> mbTwin;
};

struct CrcTable
{
    // Capacity minus one. The capacity is a power of two, so masking an index with this wraps a
    // probe back to slot 0.
    uint32_t mMask;
    uint32_t mShift;
    // Slots in use, with twins counted one by one. AddToTable keeps it at or below half the
    // capacity.
    uint32_t mCount;
    CrcTable* mpRetired; // the table this one replaced
    // Declared with one slot; NewCrcTable allocates the others directly behind it.
    CrcSlot mSlots[1];
};

// Null before the first registration and again after ForgetTable.
std::atomic<CrcTable*> sCrcTable{nullptr};
// One sequence shared by registrations and hits. Touch hands out 1 first, so the 0 an entry is
// created with ranks below any stamp.
std::atomic<uint64_t> sUseClock{0};

// The multiplication wraps at 64 bits, and the shift keeps the top bits of the product, which
// depend on all bits of the symbol. The result lies between 0 and mMask.
uint32_t CrcHome(const CrcTable* pTable, uint64_t crc)
{
    return uint32_t((crc * 0x9E3779B97F4A7C15ull) >> pTable->mShift);
}

// The capacity must be a power of two, since both the mask and the shift are derived from that.
// calloc leaves each mpEntry null, which is what marks a slot as free.
CrcTable* NewCrcTable(uint32_t capacity, CrcTable* pRetired)
{
    // The struct already contains one slot, hence capacity - 1 more.
    size_t bytes = sizeof(CrcTable) + sizeof(CrcSlot) * (capacity - 1);
    void* pBlock = std::calloc(1, bytes);
    if (!pBlock)
        std::abort(); // as the description records: without them nothing runs
    CrcTable* pTable = static_cast<CrcTable*>(pBlock);
    pTable->mMask = capacity - 1;
    // For 512 slots there are 9 trailing zero bits, so the shift is 55 and a 9-bit index remains.
    pTable->mShift = 64 - uint32_t(__builtin_ctz(capacity));
    pTable->mpRetired = pRetired;
    return pTable;
}

// Probes linearly from the home slot to the first free one. It passes all earlier holders of the
// same symbol on the way and flags them, since equal symbols are kept side by side and not merged.
// The caller must have left a free slot, or the loop would not end.
void PlaceInTable(CrcTable* pTable, CrcEntry* pEntry, uint64_t crc)
{
    uint32_t i = CrcHome(pTable, crc);
    bool twin = false;
    for (; pTable->mSlots[i].mpEntry.load(std::memory_order_relaxed); i = (i + 1) & pTable->mMask)
    {
        if (pTable->mSlots[i].mCrc.load(std::memory_order_relaxed) == crc)
        {
            // Set before the new slot is published. A reader that sees the flag early merely
            // probes on to the free slot and still answers with this entry.
            pTable->mSlots[i].mbTwin.store(true, std::memory_order_release);
            twin = true;
        }
    }
    pTable->mSlots[i].mCrc.store(crc, std::memory_order_relaxed);
    pTable->mSlots[i].mpDescription.store(pEntry->mpDescription, std::memory_order_relaxed);
    pTable->mSlots[i].mbTwin.store(twin, std::memory_order_relaxed);
    // The publishing store: a reader that acquires a non-null mpEntry also sees the symbol,
    // description and twin flag written just above.
    pTable->mSlots[i].mpEntry.store(pEntry, std::memory_order_release);
    ++pTable->mCount;
}

// fetch_add gives each call a number of its own, so two entries do not share a stamp.
void Touch(CrcEntry* pEntry)
{
    pEntry->mLastUse.store(sUseClock.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Under the meta lock.
void AddToTable(MetaClassDescription* pDescription)
{
    CrcEntry* pEntry = static_cast<CrcEntry*>(std::malloc(sizeof(CrcEntry)));
    if (!pEntry)
        std::abort();
    // malloc with placement new, because ForgetTable returns entries with free.
    new (pEntry) CrcEntry{pDescription, {0}};
    // Stamped before it is placed, so no reader meets an entry whose stamp is still 0, and the new
    // description ranks as the latest.
    Touch(pEntry);
    CrcTable* pTable = sCrcTable.load(std::memory_order_relaxed);
    // Grows before the table would become more than half full, which keeps probes short and
    // guarantees the free slot that ends them. With 512 slots, the 256th entry still fits (256 * 2
    // = 512) and the 257th doubles the table to 1024.
    if (!pTable || (pTable->mCount + 1) * 2 > pTable->mMask + 1)
    {
        uint32_t capacity = pTable ? (pTable->mMask + 1) * 2 : 512;
        CrcTable* pGrown = NewCrcTable(capacity, pTable);
        // Entries move across by pointer, and PlaceInTable works out the twin flags afresh for the
        // new layout.
        for (uint32_t i = 0; pTable && i <= pTable->mMask; ++i)
            if (CrcEntry* p = pTable->mSlots[i].mpEntry.load(std::memory_order_relaxed))
                PlaceInTable(pGrown, p, pTable->mSlots[i].mCrc.load(std::memory_order_relaxed));
        // Released to readers once all old entries are in it, so a lookup that switches tables
        // misses nothing. The old table stays chained through mpRetired for readers still inside
        // it.
        sCrcTable.store(pGrown, std::memory_order_release);
        pTable = pGrown;
    }
    // The key is taken now. Naming the description again later would change mHash but not its
    // slot, so lookups would still go by the old symbol.
    PlaceInTable(pTable, pEntry, pDescription->mHash.mCrc64);
}

// Under the meta lock: the registered entries from the latest used to the earliest, and the
// list relinked in that order.
std::vector<CrcEntry*> OrderList()
{
    std::vector<CrcEntry*> all;
    if (CrcTable* pTable = sCrcTable.load(std::memory_order_relaxed))
    {
        all.reserve(pTable->mCount);
        for (uint32_t i = 0; i <= pTable->mMask; ++i)
            if (CrcEntry* p = pTable->mSlots[i].mpEntry.load(std::memory_order_relaxed))
                all.push_back(p);
    }
    std::sort(all.begin(), all.end(), [](const CrcEntry* a, const CrcEntry* b) {
        return a->mLastUse.load(std::memory_order_relaxed) > b->mLastUse.load(std::memory_order_relaxed);
    });
    // Links are rebuilt from the sorted entries alone, without reading the old ones: stamps 3, 7
    // and 5 give a list running 7, 5, 3, with null after the last.
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->mpDescription->mpNext = i + 1 < all.size() ? all[i + 1]->mpDescription : nullptr;
    sListHead = all.empty() ? nullptr : all.front()->mpDescription;
    return all;
}

// Under the meta lock: the tables and entries freed.
void ForgetTable()
{
    // Unhooked before anything is freed, so a lookup that starts from here on finds no table.
    CrcTable* pTable = sCrcTable.exchange(nullptr, std::memory_order_acq_rel);
    // Entries are freed through the current table alone. Each growth carried all of them over, so
    // the retired tables hold the same pointers and going through those too would free them twice.
    if (pTable)
        for (uint32_t i = 0; i <= pTable->mMask; ++i)
            std::free(pTable->mSlots[i].mpEntry.load(std::memory_order_relaxed));
    while (pTable)
    {
        CrcTable* pRetired = pTable->mpRetired;
        std::free(pTable);
        pTable = pRetired;
    }
}

} // namespace

// ---- Records ----

void* MetaClassDescription::AllocateRecord(size_t bytes, size_t align)
{
    // Bump allocation out of the newest block. The alignment must be a power of two for the masks
    // to work. Single records cannot be given back; they last until ReleaseRecords frees the whole
    // chain.
    MetaArena* pArena = mpArena;
    size_t offset = 0;
    // Rounds the used size up to the alignment: 13 bytes used and an alignment of 8 give offset
    // 16.
    if (pArena)
        offset = (pArena->mUsed + align - 1) & ~(align - 1);
    if (!pArena || offset + bytes > pArena->mSize)
    {
        // Adding the alignment to the size leaves room for the padding that the start of the
        // payload may need.
        size_t size = bytes + align > kArenaBlockBytes ? bytes + align : kArenaBlockBytes;
        void* pBlock = std::malloc(sizeof(MetaArena) + size);
        if (!pBlock)
            std::abort(); // descriptions are built at start-up; without them nothing runs
        // The new block goes in front, and whatever was left in the previous one stays unused.
        pArena = new (pBlock) MetaArena{mpArena, 0, size};
        mpArena = pArena;
        offset = 0;
        uintptr_t base = reinterpret_cast<uintptr_t>(pArena->Data());
        // Aligns the address and not the offset, because the payload follows the header and need
        // not begin on the wanted boundary. A base ending in 0x18 with an alignment of 16 gives
        // offset 8.
        offset = ((base + align - 1) & ~(uintptr_t)(align - 1)) - base;
    }
    void* p = pArena->Data() + offset;
    pArena->mUsed = offset + bytes;
    std::memset(p, 0, bytes);
    return p;
}

// The text must not be null. The copy lives as long as the description's records, so the caller's
// buffer may be a temporary, as it is in Initialize.
const char* MetaClassDescription::CopyText(const char* text)
{
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(AllocateRecord(n, 1));
    std::memcpy(copy, text, n);
    return copy;
}

// Gives back what the description owns and then resets it to a blank state. Clearing mFlags also
// drops the bit set by Register, so a description that is not deleted can be built and registered
// again.
void MetaClassDescription::ReleaseRecords()
{
    if (mpCompiledVersionSerializedVersionInfo)
    {
        if (Meta::VersionInfoReleaseHook hook = sVersionInfoReleaseHook.load())
            hook(mpCompiledVersionSerializedVersionInfo);
    }
    if (void* pAccel = mpSerializeAccel.load())
        Meta::Free(pAccel);
    MetaArena* pArena = mpArena;
    while (pArena)
    {
        MetaArena* pNext = pArena->mpNext;
        std::free(pArena);
        pArena = pNext;
    }
    // The names, members and operations lay in the arena just freed, so their pointers must not
    // survive it.
    mpExt = nullptr;
    mpTypeInfoName = nullptr;
    mHash = Symbol();
    mFlags.store(0);
    mClassSize = 0;
    mpCompiledVersionSerializedVersionInfo = nullptr;
    mpFirstMember = nullptr;
    mpFirstOperation.store(nullptr);
    mpNext = nullptr;
    mpVTable = nullptr;
    mpSerializeAccel.store(nullptr);
    mIsInitializedLock.store(0);
    mpTemplateArgName = nullptr;
    mpArena = nullptr;
}

// ---- Naming and registration ----

void MetaClassDescription::Initialize(const char* typeName)
{
    // Normalises before hashing so that the symbol matches the one FindByName computes: "class
    // std::Foo" and "Foo" give the same hash. A null name counts as an empty one.
    String name(typeName ? typeName : "");
    Meta::NormalizeTypeName(name);
    mpTypeInfoName = CopyText(name.c_str());
    mHash = Symbol(mpTypeInfoName);
    // In a normal build this runs before Register, so the hook gets the symbol of a type whose
    // members may still be to come.
    if (Meta::ClassInitializedHook hook = sClassInitializedHook.load())
        hook(mHash);
    static const Symbol kInitializedKey("Meta Class Initialized");
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(kInitializedKey, mHash, eEventSeverity_Info, eEventDataMode_Append);
    EventLogger::EndEvent();
}

void MetaClassDescription::Register()
{
    std::lock_guard<std::recursive_mutex> lock(MetaLock());
    // Linked once: a second registration would make the list circular.
    if (IsInitialized())
        return;
    mpNext = sListHead;
    sListHead = this;
    AddToTable(this);
    // Set last and with release ordering, so the bit does not become visible ahead of the link and
    // the table entry.
    mFlags.fetch_or(TypeFlag_Initialized, std::memory_order_release);
}

// The first operation added for an id stays, and a later one is ignored. This overload takes no
// lock itself; the one below calls it with the meta lock held.
void MetaClassDescription::AddOperation(MetaOperationDescription* pOperation)
{
    if (GetOperation(pOperation->mId))
        return;
    // The link is set before the head is published, so GetOperation can walk the chain without a
    // lock while it grows.
    pOperation->mpNext = mpFirstOperation.load(std::memory_order_relaxed);
    mpFirstOperation.store(pOperation, std::memory_order_release);
}

void MetaClassDescription::AddOperation(int32_t id, MetaOperation fn)
{
    std::lock_guard<std::recursive_mutex> lock(MetaLock());
    // Tested before allocating, because an arena record that turned out to be unwanted could not
    // be returned.
    if (GetOperation(id))
        return;
    MetaOperationDescription* pOperation = NewRecord<MetaOperationDescription>();
    pOperation->mId = id;
    pOperation->mpOpFn = fn;
    AddOperation(pOperation);
}

// Null means the type has no operation of its own, which callers take as the cue to use a default.
MetaOperation MetaClassDescription::GetOperation(int32_t id) const
{
    for (const MetaOperationDescription* p = mpFirstOperation.load(std::memory_order_acquire); p; p = p->mpNext)
    {
        if (p->mId == id)
            return p->mpOpFn;
    }
    return nullptr;
}

// ---- Lifecycle ----

void* MetaClassDescription::New() const
{
    // Null also stands for a type without this entry, so the result has to be tested.
    return (mpVTable && mpVTable->New) ? mpVTable->New() : nullptr;
}

void MetaClassDescription::Delete(void* pObj) const
{
    if (mpVTable && mpVTable->Delete && pObj)
        mpVTable->Delete(pObj);
}

// Returns 0 when there is no entry to run, which tells the caller that the memory is still
// unconstructed.
int MetaClassDescription::Construct(void* pObj) const
{
    if (!mpVTable || !mpVTable->Construct)
        return 0;
    mpVTable->Construct(pObj);
    return 1;
}

void MetaClassDescription::CopyConstruct(void* pDest, const void* pSrc) const
{
    if (mpVTable && mpVTable->CopyConstruct)
        mpVTable->CopyConstruct(pDest, pSrc);
}

void MetaClassDescription::Destroy(void* pObj) const
{
    if (mpVTable && mpVTable->Destroy && pObj)
        mpVTable->Destroy(pObj);
}

// Without an entry both arguments keep what the caller put in, so it carries on with the object
// and type it already had.
void MetaClassDescription::CastToConcreteObject(void** ppObj, MetaClassDescription** ppDescription) const
{
    if (mpVTable && mpVTable->CastToConcreteObject)
        mpVTable->CastToConcreteObject(ppObj, ppDescription);
}

// ---- Lookups ----

// A lookup moves its hit to the front of the list. The move is recorded as a stamp, and the
// list is put in stamp order when it is walked: a lookup takes no lock and walks nothing.
MetaClassDescription* MetaClassDescription::FindByCrc(uint64_t crc)
{
    // Pairs with the release store in AddToTable, so the slots copied into a grown table are
    // visible here.
    if (const CrcTable* pTable = sCrcTable.load(std::memory_order_acquire))
    {
        CrcEntry* pFound = nullptr;
        MetaClassDescription* pDescription = nullptr;
        uint64_t foundUse = 0;
        // There is no bound on the probe; it ends at a free slot, which the half-full limit
        // guarantees.
        for (uint32_t i = CrcHome(pTable, crc);; i = (i + 1) & pTable->mMask)
        {
            const CrcSlot& slot = pTable->mSlots[i];
            CrcEntry* p = slot.mpEntry.load(std::memory_order_acquire);
            if (!p)
                break;
            if (slot.mCrc.load(std::memory_order_relaxed) != crc)
                continue;
            // Without a twin this is the one answer, and the rest of the cluster need not be read.
            if (!slot.mbTwin.load(std::memory_order_acquire))
            {
                pFound = p;
                pDescription = slot.mpDescription.load(std::memory_order_relaxed);
                break;
            }
            // Two descriptions of one symbol: the one nearer the front wins, as in a list walk.
            uint64_t use = p->mLastUse.load(std::memory_order_relaxed);
            // With twins stamped 12 and 40 the second is chosen. Touch then raises its stamp
            // further, so it goes on winning until the other is used by some other route.
            if (!pFound || use > foundUse)
            {
                pFound = p;
                pDescription = slot.mpDescription.load(std::memory_order_relaxed);
                foundUse = use;
            }
        }
        if (pFound)
        {
            Touch(pFound);
            return pDescription;
        }
    }
    // A retired symbol of the phoneme-entry map.
    if (crc == 0x864794AA58A0278Bull)
        return FindByName("Map<Symbol,PhonemeTable::PhonemeEntry,less<Symbol>>");
    return nullptr;
}

MetaClassDescription* MetaClassDescription::FindByName(const char* typeName)
{
    String name(typeName);
    Meta::NormalizeTypeName(name);
    return FindBySymbol(Symbol(name));
}

// Scans the whole table, since extensions are not indexed. A hit is stamped like any other lookup
// and so moves to the front.
MetaClassDescription* MetaClassDescription::FindByExtension(const char* extension)
{
    if (!extension || !*extension)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(MetaLock());
        // The first in list order is the one used last.
        CrcEntry* pFound = nullptr;
        if (const CrcTable* pTable = sCrcTable.load(std::memory_order_relaxed))
        {
            for (uint32_t i = 0; i <= pTable->mMask; ++i)
            {
                CrcEntry* p = pTable->mSlots[i].mpEntry.load(std::memory_order_relaxed);
                if (p && p->mpDescription->mpExt && EqualsIgnoreCase(p->mpDescription->mpExt, extension) &&
                    (!pFound || p->mLastUse.load(std::memory_order_relaxed) > pFound->mLastUse.load(std::memory_order_relaxed)))
                    pFound = p;
            }
        }
        if (pFound)
        {
            Touch(pFound);
            return pFound->mpDescription;
        }
    }
    // Reached when no registered description claims the extension, so a type that registers "ogg"
    // itself takes precedence over this list.
    static const char* const kSoundExtensions[] = {"wav", "vox", "aud", "mp3", "ogg", "aif", "wma", "wmv", "mid", "mod"};
    for (const char* soundExtension : kSoundExtensions)
    {
        if (std::strcmp(soundExtension, extension) == 0)
            return FindByName("SoundData");
    }
    return nullptr;
}

String MetaClassDescription::GetTypeName() const
{
    String name(GetName());
    Meta::NormalizeTypeName(name);
    return name;
}

// Searches the type's own records in the order they were added and does not descend into base
// classes. Names must match exactly, and unnamed records are passed over.
MetaMemberDescription* MetaClassDescription::GetMemberDescription(const char* memberName) const
{
    for (MetaMemberDescription* pMember = mpFirstMember; pMember; pMember = pMember->mpNextMember)
    {
        if (pMember->mpName && std::strcmp(pMember->mpName, memberName) == 0)
            return pMember;
    }
    return nullptr;
}

MetaMemberDescription* MetaClassDescription::GetMemberDescription(const String& memberName) const
{
    return GetMemberDescription(memberName.c_str());
}

// Searches depth first through the members flagged as bases, adding offsets on the way: a base at
// 8 that itself has the wanted base at 16 gives pObj + 24. The first path that reaches the type
// wins, and null means it is not among the bases.
void* MetaClassDescription::CastToBase(const void* pObj, MetaClassDescription* pBaseDescription) const
{
    if (this == pBaseDescription)
        return const_cast<void*>(pObj);
    for (MetaMemberDescription* pMember = mpFirstMember; pMember; pMember = pMember->mpNextMember)
    {
        if (!(pMember->mFlags & MemberFlag_BaseClass) || !pMember->mpMemberDesc)
            continue;
        const void* pBase = static_cast<const char*>(pObj) + pMember->mOffset;
        if (void* pFound = pMember->mpMemberDesc->CastToBase(pBase, pBaseDescription))
            return pFound;
    }
    return nullptr;
}

// The same walk as CastToBase without an object. A type counts as derived from itself.
bool MetaClassDescription::IsDerivedFrom(const MetaClassDescription* pDescription) const
{
    if (!pDescription)
        return false;
    if (this == pDescription)
        return true;
    for (MetaMemberDescription* pMember = mpFirstMember; pMember; pMember = pMember->mpNextMember)
    {
        if ((pMember->mFlags & MemberFlag_BaseClass) && pMember->mpMemberDesc &&
            pMember->mpMemberDesc->IsDerivedFrom(pDescription))
            return true;
    }
    return false;
}

// ---- Meta ----

namespace Meta {

// Returns null when memory runs out instead of throwing. The storage is raw, and Free is its
// counterpart.
void* Allocate(size_t bytes)
{
    return ::operator new(bytes, std::nothrow);
}

void Free(void* p)
{
    ::operator delete(p);
}

// Builds a description once, whichever thread asks first, and makes the others wait for the
// finished one.
MetaClassDescription* BuildDescription(MetaClassDescription* pDescription, void (*describe)(MetaClassDescription*))
{
    // While being described, a type can ask for itself again, for instance through a member that
    // refers back to it. It then gets the unfinished description; going on would mean waiting for
    // a lock this same thread holds.
    for (BuildFrame* pFrame = tBuilding; pFrame; pFrame = pFrame->mpOuter)
    {
        if (pFrame->mpDescription == pDescription)
            return pDescription;
    }
    unsigned failures = 0;
    // A spin lock on this one description: exchange returns the previous value, so 0 means the
    // lock is now ours. The first 1000 failures yield, and later ones sleep a millisecond each so
    // that a long build does not burn a core.
    while (pDescription->mIsInitializedLock.exchange(1, std::memory_order_acquire) == 1)
    {
        if (++failures > 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            std::this_thread::yield();
    }
    // Tested under the lock, because a thread that had to wait usually finds the work done.
    if (!pDescription->IsInitialized())
    {
        BuildFrame frame{pDescription, tBuilding};
        tBuilding = &frame;
        describe(pDescription);
        tBuilding = frame.mpOuter;
        // Registered after describe has returned, when the hash is settled and the members are in
        // place, so lookups by symbol do not meet a half-built type.
        pDescription->Register();
    }
    pDescription->mIsInitializedLock.store(0, std::memory_order_release);
    return pDescription;
}

// The result is named but not registered, so lookups do not find it until Register is called. The
// heap flag is what later makes ReleaseAllDescriptions delete it.
MetaClassDescription* CreateRuntimeDescription(const char* typeName, uint32_t classFlags, uint32_t classSize)
{
    MetaClassDescription* pDescription = new (std::nothrow) MetaClassDescription;
    if (!pDescription)
        return nullptr;
    pDescription->Initialize(typeName);
    pDescription->SetFlags(classFlags | TypeFlag_HeapAllocated);
    pDescription->mClassSize = classSize;
    return pDescription;
}

void ReleaseAllDescriptions()
{
    std::lock_guard<std::recursive_mutex> lock(MetaLock());
    // The descriptions are copied out first, because ForgetTable frees the entries and
    // ReleaseRecords clears the links.
    std::vector<MetaClassDescription*> all;
    for (CrcEntry* pEntry : OrderList())
        all.push_back(pEntry->mpDescription);
    sListHead = nullptr;
    ForgetTable();
    for (MetaClassDescription* pCur : all)
    {
        // Read before ReleaseRecords, which sets the flags to 0.
        bool heapAllocated = pCur->HasFlag(TypeFlag_HeapAllocated);
        pCur->ReleaseRecords();
        if (heapAllocated)
            delete pCur;
    }
    ReleaseAllDescriptionsOfIntrinsics();
}

// The keywords go first because they are matched with their trailing space; stripping spaces
// earlier would leave "class" glued to the name. "class std::vector<struct Foo >" becomes
// "vector<Foo>", and "unsigned int" becomes "unsignedint".
void NormalizeTypeName(String& name)
{
    RemoveAll(name, "class ");
    RemoveAll(name, "struct ");
    RemoveAll(name, "enum ");
    RemoveAll(name, "std::");
    RemoveAll(name, " ");
}

String RenameLegacyTypeName(const char* name)
{
    static const char* const kPairs[][2] = {
        {"D3DTexture", "R3Texture"},
        {"D3DVertexBuffer", "R3VertexBuffer"},
        {"D3DIndexBuffer", "R3IndexBuffer"},
        {"D3DPixelShader", "R3PixelShader"},
        {"R3VertexBufferSample<R3PositionSampleData>", "R3VertexBufferSample<R3PositionSampleData,R3HeapAllocator>"},
        {"R3VertexBufferSample<R3NormalSampleData>", "R3VertexBufferSample<R3NormalSampleData,R3HeapAllocator>"},
    };
    String text(name ? name : "");
    // Each pair is applied once, to its first occurrence. The sample patterns include the closing
    // bracket, so a name that already lists the allocator is not changed again.
    for (const auto& pair : kPairs)
    {
        size_t pos = text.find(pair[0]);
        if (pos != String::npos)
            text.replace(pos, std::strlen(pair[0]), pair[1]);
    }
    return text;
}

// Visits the direct members, base classes included. A failure is remembered but does not stop the
// walk, and a member with neither an operation nor a fallback is skipped without counting as one.
int32_t ForEachMemberOperation(void* pObj, MetaClassDescription* pDescription, int32_t id, MetaOperation fallback,
                               void* pUserData)
{
    bool failed = false;
    for (MetaMemberDescription* pMember = pDescription->mpFirstMember; pMember; pMember = pMember->mpNextMember)
    {
        MetaClassDescription* pType = pMember->mpMemberDesc;
        if (!pType)
            continue;
        MetaOperation fn = pType->GetOperation(id);
        if (!fn)
            fn = fallback;
        if (!fn)
            continue;
        if (fn(static_cast<char*>(pObj) + pMember->mOffset, pType, pMember, pUserData) == eMetaOp_Fail)
            failed = true;
    }
    return failed ? eMetaOp_Fail : eMetaOp_Succeed;
}

// The callback runs under the meta lock, which is recursive, so it may do lookups or register
// types on this thread. The walk uses a snapshot, so types registered meanwhile are not visited.
// The callback must not release descriptions.
void ForEachDescription(void (*fn)(MetaClassDescription*, void*), void* pContext)
{
    std::lock_guard<std::recursive_mutex> lock(MetaLock());
    for (CrcEntry* pEntry : OrderList())
        fn(pEntry->mpDescription, pContext);
}

// The type's own operation goes before the default. A null description goes straight to the
// default, which is then called with that null.
int32_t PerformOperation(void* pObj, MetaClassDescription* pDescription, MetaMemberDescription* pMember, int32_t id,
                         MetaOperation defaultFn, void* pUserData)
{
    MetaOperation fn = pDescription ? pDescription->GetOperation(id) : nullptr;
    if (!fn)
        fn = defaultFn;
    if (!fn)
        return eMetaOp_Invalid;
    return fn(pObj, pDescription, pMember, pUserData);
}

int32_t PerformOperation(void* pObj, MetaClassDescription* pDescription, int32_t id, void* pUserData)
{
    return PerformOperation(pObj, pDescription, nullptr, id, GetDefaultOperation(id), pUserData);
}

void SetClassInitializedHook(ClassInitializedHook hook)
{
    sClassInitializedHook.store(hook);
}

void SetVersionInfoReleaseHook(VersionInfoReleaseHook hook)
{
    sVersionInfoReleaseHook.store(hook);
}

void SetReportHook(ReportHook hook)
{
    sReportHook.store(hook);
}

// The text is passed as an argument and not as the format, so percent signs in it are printed as
// they are.
void Report(const char* text)
{
    if (ReportHook hook = sReportHook.load())
        hook(text);
    else
        ConsoleLogf(0, nullptr, "%s", text);
}

std::recursive_mutex& Lock()
{
    return MetaLock();
}

// Shared lifecycle entries.
void* NullNew()
{
    return nullptr;
}

void EmptyRoutine(void*) {}

void EmptyCopy(void*, const void*) {}

// Frees the storage without running a destructor, so it suits types that need none.
void ReleaseOperator(void* pObj)
{
    Free(pObj);
}

void OneWordCopy(void* pDest, const void* pSrc)
{
    if (pDest)
        std::memcpy(pDest, pSrc, 4);
}

void TwoWordCopy(void* pDest, const void* pSrc)
{
    if (pDest)
        std::memcpy(pDest, pSrc, 8);
}

// The storage comes from Allocate, so ReleaseOperator can give it back.
void* TwoWordZeroNew()
{
    void* p = Allocate(8);
    if (p)
        std::memset(p, 0, 8);
    return p;
}

} // namespace Meta

// ---- Builders ----

MetaMemberRef& MetaMemberRef::Enum(const char* name, int32_t value, uint32_t recordFlags)
{
    // The record comes from the arena of the host class and goes away with it. The name is kept as
    // a pointer, so it must outlive the description, as a literal does.
    MetaClassDescription* pHost = mpMember->mpHostClass;
    MetaEnumDescription* pRecord = pHost->NewRecord<MetaEnumDescription>();
    pRecord->mpEnumName = name;
    pRecord->mFlags = recordFlags;
    pRecord->mEnumIntValue = value;
    // Pushed at the front, so the list runs in the reverse order of the calls.
    pRecord->mpNext = mpMember->mpEnumDescriptions;
    mpMember->mpEnumDescriptions = pRecord;
    // A String member holds the enum as text, and any other type, or none, is marked as an
    // integer.
    bool isText = mpMember->mpMemberDesc && mpMember->mpMemberDesc == GetMetaClassDescription<String>();
    mpMember->mFlags |= isText ? MemberFlag_EnumString : MemberFlag_EnumInt;
    return *this;
}

MetaMemberRef& MetaMemberRef::FlagBit(const char* name, uint32_t mask)
{
    MetaClassDescription* pHost = mpMember->mpHostClass;
    MetaFlagDescription* pRecord = pHost->NewRecord<MetaFlagDescription>();
    pRecord->mpFlagName = name;
    pRecord->mFlagValue = mask;
    pRecord->mpNext = mpMember->mpFlagDescriptions;
    mpMember->mpFlagDescriptions = pRecord;
    mpMember->mFlags |= MemberFlag_FlagBits;
    return *this;
}

MetaMemberRef& MetaMemberRef::MemberFlags(uint32_t flags)
{
    mpMember->mFlags |= flags;
    return *this;
}

MetaBuilderBase& MetaBuilderBase::Name(const char* typeName)
{
    mpDescription->Initialize(typeName);
    return *this;
}

MetaBuilderBase& MetaBuilderBase::Name(const String& typeName)
{
    mpDescription->Initialize(typeName.c_str());
    return *this;
}

MetaBuilderBase& MetaBuilderBase::TemplateArgName(const char* argName)
{
    String name(argName);
    Meta::NormalizeTypeName(name);
    mpDescription->mpTemplateArgName = mpDescription->CopyText(name.c_str());
    return *this;
}

MetaBuilderBase& MetaBuilderBase::Flags(uint32_t classFlags)
{
    mpDescription->OrFlags(classFlags);
    return *this;
}

// Kept as a pointer, unlike the type name, which is copied.
MetaBuilderBase& MetaBuilderBase::Extension(const char* extension)
{
    mpDescription->mpExt = extension;
    return *this;
}

MetaBuilderBase& MetaBuilderBase::Lifecycle(const MetaLifecycleTable* pTable)
{
    mpDescription->mpVTable = pTable;
    return *this;
}

MetaBuilderBase& MetaBuilderBase::Operation(int32_t id, MetaOperation fn)
{
    mpDescription->AddOperation(id, fn);
    return *this;
}

MetaBuilderBase& MetaBuilderBase::ClassSize(uint32_t bytes)
{
    mpDescription->mClassSize = bytes;
    return *this;
}

// Appended through mpLastMember, so walks see members in the order they were described, which
// decides the order of comparisons and base searches. The name must outlive the description.
MetaMemberRef MetaBuilderBase::MemberAt(const char* name, int32_t offset, MetaClassDescription* pType, uint32_t memberFlags)
{
    MetaMemberDescription* pMember = mpDescription->NewRecord<MetaMemberDescription>();
    pMember->mpName = name;
    pMember->mOffset = offset;
    pMember->mFlags = memberFlags;
    pMember->mpHostClass = mpDescription;
    pMember->mpMemberDesc = pType;
    if (mpLastMember)
        mpLastMember->mpNextMember = pMember;
    else
        mpDescription->mpFirstMember = pMember;
    mpLastMember = pMember;
    return MetaMemberRef(pMember);
}
