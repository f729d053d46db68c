/*
 * Looks up language records by id or by name across the databases that have been read, and keeps
 * those databases in a doubly linked list. A finished read appends a database to the list. A
 * lookup by id tries the database the id names, then one whose ranges cover the id, then the rest.
 * A lookup by name scans the list and afterwards the per-language files on disk. Each database
 * answers ids from a hash index of pointers into its record map, so a change to the map that keeps
 * the count needs InvalidateRecordIndex before the next lookup.
 */
#include "language/LanguageDB.h"

#include <set>
#include <string>
#include <typeinfo>

#include "core/Console.h"
#include "language/LanguageHooks.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "resources/Handle.h"
#include "resources/ResourceRoots.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"

uint32_t LanguageDB::sCurrentProjectID = 0;
LanguageDB* LanguageDB::spActiveHead = nullptr;
LanguageDB* LanguageDB::spActiveTail = nullptr;
int32_t LanguageDB::sActiveCount = 0;

namespace
{
struct LocalizedNameCache
{
    Set<Symbol> mNames;
    bool mbBuilt = false;
};

// Allocated once and never freed, so the cache stays valid while other statics are being
// destroyed.
LocalizedNameCache& NameCache()
{
    static LocalizedNameCache* sCache = new LocalizedNameCache();
    return *sCache;
}

// The ids whose alias chains were reported as endless, so each is told once.
std::set<uint32_t>& ReportedChains()
{
    static std::set<uint32_t>* sReported = new std::set<uint32_t>();
    return *sReported;
}

String LowerAscii(String text)
{
    // Touches A to Z and nothing else, so the bytes of multi-byte characters pass unchanged and
    // the result does not depend on the C locale.
    for (char& c : text)
    {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}
} // namespace

// The project id is taken at construction: a later change of sCurrentProjectID does not reach this
// database, while a read replaces it with the stored one.
LanguageDB::LanguageDB() : mProjectID(sCurrentProjectID)
{
}

// The index and the list links are left at their defaults. A copied index would point at the
// records of the other database, and copied links would claim a place the copy does not have.
LanguageDB::LanguageDB(const LanguageDB& other)
    : UID::Owner(other), UID::Generator(other), mLanguageResources(other.mLanguageResources), mRegistry(other.mRegistry),
      mFlags(other.mFlags), mProjectID(other.mProjectID), mExpandedIDRanges(other.mExpandedIDRanges)
{
}

// The target keeps its own place in the active list; the content and both unique id counters are
// replaced.
LanguageDB& LanguageDB::operator=(const LanguageDB& other)
{
    if (this == &other)
        return *this;
    miUniqueID = other.miUniqueID;
    miNextUniqueID = other.miNextUniqueID;
    mLanguageResources = other.mLanguageResources;
    mRegistry = other.mRegistry;
    mFlags = other.mFlags;
    mProjectID = other.mProjectID;
    mExpandedIDRanges = other.mExpandedIDRanges;
    // The new map may hold as many records as the old one, and then the count check in ProbeRecord
    // would not notice the change.
    InvalidateRecordIndex();
    return *this;
}

LanguageDB::~LanguageDB()
{
    if (mbInActiveList)
        RemoveFromActiveList();
}

void LanguageDB::AddToActiveList()
{
    if (mbInActiveList)
        return;
    mbInActiveList = true;
    // New databases join at the tail, so those already in the list are searched before them until
    // a lookup moves one forward.
    mpNextActive = nullptr;
    mpPrevActive = spActiveTail;
    if (spActiveTail)
        spActiveTail->mpNextActive = this;
    else
        spActiveHead = this;
    spActiveTail = this;
    ++sActiveCount;
}

void LanguageDB::RemoveFromActiveList()
{
    // An unlinked database has no neighbours to patch; going on would take it for both head and
    // tail and empty the list.
    if (!IsLinked())
        return;
    if (mpPrevActive)
        mpPrevActive->mpNextActive = mpNextActive;
    else
        spActiveHead = mpNextActive;
    if (mpNextActive)
        mpNextActive->mpPrevActive = mpPrevActive;
    else
        spActiveTail = mpPrevActive;
    // With both links null and the head elsewhere, IsLinked turns false, so a second call does
    // nothing.
    mpPrevActive = nullptr;
    mpNextActive = nullptr;
    --sActiveCount;
}

inline __attribute__((always_inline)) void LanguageDB::MoveToHead()
{
    if (spActiveHead == this || !IsLinked())
        return;
    // Takes the database out and links it in again at the front: A, B, C with C moved becomes C,
    // A, B. The removal lowers sActiveCount, hence the increment at the end. mbInActiveList stays
    // set throughout, so the destructor still unlinks the database.
    RemoveFromActiveList();
    mpPrevActive = nullptr;
    mpNextActive = spActiveHead;
    if (spActiveHead)
        spActiveHead->mpPrevActive = this;
    else
        spActiveTail = this;
    spActiveHead = this;
    ++sActiveCount;
}

namespace
{
// Fibonacci hashing: the top bits of the product pick the slot.
inline size_t IndexSlotOf(uint32_t id, uint32_t shift)
{
    // The product wraps at 32 bits, which scatters neighbouring ids: with 16 slots (shift 28) id 1
    // goes to slot 9 and id 2 to slot 3.
    return size_t((id * 0x9E3779B1u) >> shift);
}
} // namespace

void LanguageDB::RebuildRecordIndex()
{
    const size_t count = mLanguageResources.size();
    // At most half full, so probe runs stay short.
    uint32_t bits = 1;
    // Five records ask for 10 slots and get 16, so bits is 4 and the shift 28. An empty map still
    // gets two slots, which keeps the shift below 32 and leaves an empty slot for a probe to stop
    // at.
    while ((size_t(1) << bits) < count * 2 && bits < 31)
        ++bits;
    mIndexShift = 32 - bits;
    mRecordIndex.assign(size_t(1) << bits, IndexSlot{0, nullptr, nullptr});
    const size_t mask = mRecordIndex.size() - 1;
    for (auto& [key, record] : mLanguageResources)
    {
        size_t slot = IndexSlotOf(key, mIndexShift);
        // Linear probing: a taken slot sends the record to the next one, wrapping at the end
        // through the mask. ProbeRecord must walk the same way.
        while (mRecordIndex[slot].mpRecord)
            slot = (slot + 1) & mask;
        mRecordIndex[slot] = IndexSlot{key, &record, record.mLocalData.GetData()};
    }
    mIndexedCount = count;
}

inline __attribute__((always_inline)) LanguageRes* LanguageDB::ProbeRecord(uint32_t id)
{
    // A stale index holds kIndexStale, a count no map reaches, so this one test covers both an
    // explicit invalidation and a changed number of records.
    if (mIndexedCount != mLanguageResources.size())
        RebuildRecordIndex();
    const IndexSlot* pSlots = mRecordIndex.data();
    const size_t mask = mRecordIndex.size() - 1;
    // The loop has no bound of its own. It ends because the index is at most half full, so an
    // absent id runs into an empty slot.
    for (size_t slot = IndexSlotOf(id, mIndexShift);; slot = (slot + 1) & mask)
    {
        const IndexSlot& entry = pSlots[slot];
        if (!entry.mpRecord)
            return nullptr;
        if (entry.mID == id)
        {
            // Callers read the local data next; a stale hint costs nothing (prefetches never fault).
            __builtin_prefetch(entry.mpLocalDataHint);
            return entry.mpRecord;
        }
    }
}

LanguageRes* LanguageDB::FindRecord(uint32_t id)
{
    return ProbeRecord(id);
}

// A linear scan, as names are not indexed; with a duplicate name the first record in map order
// wins.
LanguageRes* LanguageDB::FindRecordByName(Symbol name)
{
    for (auto& [id, record] : mLanguageResources)
    {
        if (record.mResName == name)
            return &record;
    }
    return nullptr;
}

bool LanguageDB::ContainsID(uint32_t id) const
{
    // Id 0 counts as contained everywhere, so the second pass of Find settles it at the first
    // enabled database.
    if (id == 0)
        return true;
    for (const ProjectDatabaseIDPair& pair : mExpandedIDRanges)
    {
        const uint32_t database = uint32_t(pair.mDBID);
        // Local id 0 lies outside the range. Project 1 with database 2 covers 2105345 to 2109439,
        // which is 514 * 4096 plus 1 to 4095.
        if (ComposeID(pair.mProjectID, database, 1) <= id && id <= ComposeID(pair.mProjectID, database, 4095))
            return true;
    }
    return false;
}

LocalizeInfo& LanguageDB::GetLocalizeInfo()
{
    // Refilled from the registry on each call, and the reference is to a member, so a later call
    // changes what an earlier caller still holds.
    mLocalizeInfo.SetFromCurrent(mRegistry);
    return mLocalizeInfo;
}

// Flags, project id, id ranges and the place in the active list are kept; the numbering of new
// records restarts at 1.
void LanguageDB::Clear()
{
    mLanguageResources.clear();
    InvalidateRecordIndex();
    mRegistry.Clear();
    miNextUniqueID = 1;
}

void LanguageDB::ClearLocalizedNameCache()
{
    // Lowers the flag and leaves the old names until the next rebuild. The cache is collected for
    // the game language of that moment, so a change of language takes effect there after this
    // call.
    NameCache().mbBuilt = false;
}

String LanguageDB::BuildLocalizedName(const String& name, const String& language)
{
    // "Intro.landb" with "French" gives "intro_french.landb".
    String base(name);
    base.RemoveExtension();
    return LowerAscii(base + "_" + language + ".landb");
}

namespace
{
// The alias steps after a first hit, kept out of the plain lookup's path; each step is a
// lookup without alias following.
__attribute__((noinline)) LanguageRes* FollowAliases(LanguageRes* pRes, uint32_t id, LanguageDB** ppOutDatabase)
{
    constexpr int32_t kMaxAliasChain = LanguageDB::kMaxAliasChain;
    const auto endless = GetLanguageHooks().mpAllowEndlessAliasChain;
    // Without the hook, or when it returns false, exactly one step is taken: for A -> B -> C a
    // lookup of A returns B, even though B is itself an alias.
    if (!endless || !endless())
    {
        if (ppOutDatabase)
            *ppOutDatabase = nullptr;
        return LanguageDB::FindLanguageRes(pRes->mIDAlias, ppOutDatabase, false);
    }
    // Data can make a chain loop: follow at most kMaxAliasChain steps, never one id twice.
    std::set<uint32_t> visited{id};
    int32_t steps = 0;
    while (pRes && pRes->mIDAlias != 0)
    {
        const uint32_t alias = pRes->mIDAlias;
        // The starting id is already in visited, so A -> B -> A stops at the second step. A chain
        // that reaches a missing record leaves the loop with null and is not reported.
        if (steps == kMaxAliasChain || !visited.insert(alias).second)
        {
            if (ReportedChains().insert(id).second)
                ConsoleLogf(0, nullptr, "Language record %u: alias chain does not end\n", id);
            if (ppOutDatabase)
                *ppOutDatabase = nullptr;
            return nullptr;
        }
        ++steps;
        if (ppOutDatabase)
            *ppOutDatabase = nullptr;
        pRes = LanguageDB::FindLanguageRes(alias, ppOutDatabase, false);
    }
    return pRes;
}
} // namespace

inline __attribute__((always_inline)) LanguageRes* LanguageDB::Find(uint32_t id, LanguageDB** ppOutDatabase)
{
    const uint32_t project = GetProjectID(id);
    const int32_t database = int32_t(GetDatabaseID(id));
    LanguageDB* pHitDatabase = nullptr;
    LanguageRes* pHit = nullptr;

    // Pass 1, the database the id names: the usual hit, so the record probe is inline here.
    for (LanguageDB* pDB = spActiveHead; pDB; pDB = pDB->mpNextActive)
    {
        // A disabled database is passed over, but the first enabled match ends the pass even when
        // it lacks the record.
        if (pDB->miUniqueID != database || pDB->mProjectID != project || pDB->IsDisabled())
            continue;
        pHit = pDB->ProbeRecord(id);
        pHitDatabase = pHit ? pDB : nullptr;
        break;
    }
    // Pass 2 asks the first enabled database whose expanded ranges cover the id, and that one
    // alone.
    if (!pHit)
    {
        for (LanguageDB* pDB = spActiveHead; pDB; pDB = pDB->mpNextActive)
        {
            if (pDB->IsDisabled() || !pDB->ContainsID(id))
                continue;
            pHit = pDB->FindRecord(id);
            pHitDatabase = pHit ? pDB : nullptr;
            break;
        }
    }
    // Pass 3 ignores what the id says about its origin and tries the enabled databases in list
    // order until one has the record.
    if (!pHit)
    {
        for (LanguageDB* pDB = spActiveHead; pDB && !pHit; pDB = pDB->mpNextActive)
        {
            if (pDB->IsDisabled())
                continue;
            pHit = pDB->FindRecord(id);
            pHitDatabase = pHit ? pDB : nullptr;
        }
    }
    if (ppOutDatabase)
    {
        *ppOutDatabase = pHitDatabase;
        // The reordering waits until the passes are over, since it rewrites the links they walk. A
        // caller that passes no ppOutDatabase leaves the order as it was.
        if (pHitDatabase && pHitDatabase != spActiveHead)
            pHitDatabase->MoveToHead();
    }
    return pHit;
}

LanguageRes* LanguageDB::FindLanguageRes(uint32_t id, LanguageDB** ppOutDatabase, bool followAlias)
{
    LanguageRes* pRes = Find(id, ppOutDatabase);
    if (!followAlias || !pRes || pRes->mIDAlias == 0)
        return pRes;
    return FollowAliases(pRes, id, ppOutDatabase);
}

LanguageRes* LanguageDB::FindLanguageResByName(Symbol name, LanguageDB** ppOutDatabase, bool followAlias)
{
    if (name.IsEmpty())
    {
        if (ppOutDatabase)
            *ppOutDatabase = nullptr;
        return nullptr;
    }
    std::set<int32_t> searched;
    LanguageDB* pHitDatabase = nullptr;
    LanguageRes* pHit = nullptr;
    for (LanguageDB* pDB = spActiveHead; pDB && !pHit; pDB = pDB->mpNextActive)
    {
        if (pDB->IsDisabled())
            continue;
        // Remembers which databases were scanned, so the pass over the files on disk does not scan
        // them again.
        searched.insert(pDB->miUniqueID);
        pHit = pDB->FindRecordByName(name);
        pHitDatabase = pHit ? pDB : nullptr;
    }
    if (!pHit)
    {
        LocalizedNameCache& cache = NameCache();
        if (!cache.mbBuilt)
        {
            // The names come from a wildcard on the current game language, such as
            // "*_french.landb" for "french".
            cache.mNames.clear();
            ResourceNameSet names;
            const String mask = String("*_") + GetGameLanguage() + ".landb";
            GetResourceNames(names, &mask);
            for (const String& file : names)
                cache.mNames.insert(ResourceAddressRegistry::NameSymbol(file.c_str()));
            cache.mbBuilt = true;
        }
        for (Symbol file : cache.mNames)
        {
            // The lock holds the database during the scan. One that is read here for the first
            // time also joins the active list through MetaOperation_SerializeFinish.
            HandleLock<LanguageDB> locked{Handle<LanguageDB>{file}};
            LanguageDB* pDB = locked.GetObject();
            if (!pDB || pDB->IsDisabled() || searched.count(pDB->miUniqueID) != 0)
                continue;
            pHit = pDB->FindRecordByName(name);
            if (pHit)
            {
                pHitDatabase = pDB;
                break;
            }
        }
    }
    if (ppOutDatabase)
    {
        *ppOutDatabase = pHitDatabase;
        if (pHitDatabase)
            pHitDatabase->MoveToHead();
    }
    // One alias step at most, whatever the hook in FollowAliases says; the database reported is
    // then the one that holds the alias target.
    if (followAlias && pHit && pHit->mIDAlias != 0)
    {
        if (ppOutDatabase)
            *ppOutDatabase = nullptr;
        return FindLanguageRes(pHit->mIDAlias, ppOutDatabase, false);
    }
    return pHit;
}

void LanguageDB::RecordIdNames()
{
    for (auto& [id, record] : mLanguageResources)
    {
        if (record.mResName.IsEmpty() || ResourceAddressRegistry::HasNameText(record.mResName))
            continue;
        // The text is recorded only if its symbol equals the record's name: id 1234 is tried as
        // "1234.lang", and a record named otherwise is left alone.
        const std::string text = std::to_string(record.mID) + ".lang";
        if (Symbol(text.c_str()) == record.mResName)
            ResourceAddressRegistry::RecordNameText(record.mResName, text);
    }
}

int32_t LanguageDB::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                            void* pUserData)
{
    // A read replaces the records, possibly with as many as before.
    if (pObj)
        static_cast<LanguageDB*>(pObj)->InvalidateRecordIndex();
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    // Repeated after the operation, because a lookup made while it ran would have indexed a
    // half-read map.
    if (pObj)
        static_cast<LanguageDB*>(pObj)->InvalidateRecordIndex();
    return result;
}

int32_t LanguageDB::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData)
{
    const int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    auto* pStream = static_cast<MetaStream*>(pUserData);
    // Writing must not make a database active, so both steps are for reads. A database read again
    // keeps its place in the list.
    if (pObj && pStream && pStream->IsRead())
    {
        auto* pDatabase = static_cast<LanguageDB*>(pObj);
        pDatabase->AddToActiveList();
        pDatabase->RecordIdNames();
    }
    return result;
}

// The record index, the list links and mLocalizeInfo are not described: they are run-time state,
// built again after a read.
META_DESCRIBE(LanguageDB)
{
    b.Name("LanguageDB");
    b.Extension("landb");
    b.Base<UID::Owner>();
    b.Base<UID::Generator>();
    b.Member("mLanguageResources", &LanguageDB::mLanguageResources);
    b.Member("mRegistry", &LanguageDB::mRegistry);
    b.Member("mFlags", &LanguageDB::mFlags);
    b.Member("mProjectID", &LanguageDB::mProjectID);
    b.Member("mExpandedIDRanges", &LanguageDB::mExpandedIDRanges);
    b.Operation(eMetaOpSerialize, &LanguageDB::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &LanguageDB::MetaOperation_SerializeFinish);
    RegisterUIDOwnerType(typeid(LanguageDB), b.Description());
}

META_DESCRIBE(LanguageRegister)
{
    b.Name("LanguageRegister");
    b.Extension("lanreg");
    b.Base<UID::Generator>();
}
