#pragma once
// A database of newer language records ("landb"). Every database that has been read joins one
// global list of active databases; lookups by id or by name search that list, and a lookup that
// reports its database moves it to the head. Main thread only.
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "core/UID.h"
#include "language/LanguageRes.h"
#include "language/LocalizeInfo.h"
#include "meta/DCArray.h"
#include "meta/LocalizationRegistry.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"

class LanguageDB : public UID::Owner, public UID::Generator
{
public:
    enum : uint32_t
    {
        eLanguageDBFlag_Disabled = 0x1,
    };
    // Alias steps followed at most when chains may run to their end.
    static constexpr int32_t kMaxAliasChain = 64;

    LanguageDB();
    // A copy starts outside the active list.
    LanguageDB(const LanguageDB& other);
    LanguageDB& operator=(const LanguageDB& other);
    ~LanguageDB() override;

    static LanguageRes* FindLanguageRes(uint32_t id, LanguageDB** ppOutDatabase, bool followAlias);
    static LanguageRes* FindLanguageResByName(Symbol name, LanguageDB** ppOutDatabase, bool followAlias);
    static String BuildLocalizedName(const String& name, const String& language);

    // Record ids: project (bits 31..21), database (20..12), local id (11..0).
    static constexpr uint32_t ComposeID(uint32_t project, uint32_t database, uint32_t local)
    {
        return ((project << 9 | database) << 12) | local;
    }
    static constexpr uint32_t GetProjectID(uint32_t id) { return id >> 21; }
    static constexpr uint32_t GetDatabaseID(uint32_t id) { return (id >> 12) & 0x1FFu; }
    static constexpr uint32_t GetLocalID(uint32_t id) { return id & 0xFFFu; }

    LanguageRes* FindRecord(uint32_t id);
    // The id index is rebuilt on the next lookup. The database's own reads, Clear and assignment
    // call it; code that erases from mLanguageResources directly must call it too.
    void InvalidateRecordIndex() { mIndexedCount = kIndexStale; }
    LanguageRes* FindRecordByName(Symbol name);
    // Remembers the text of every record name of the form "<id>.lang" (the form the record's
    // voice and animation names take), so reports name the record; run after a read.
    void RecordIdNames();
    bool ContainsID(uint32_t id) const;
    LocalizationRegistry& GetRegistry() { return mRegistry; }
    LocalizeInfo& GetLocalizeInfo();
    void Clear();
    bool IsDisabled() const { return (mFlags.mFlags & eLanguageDBFlag_Disabled) != 0; }

    void AddToActiveList();
    void RemoveFromActiveList();
    bool IsInActiveList() const { return mbInActiveList; }

    static LanguageDB* GetActiveHead() { return spActiveHead; }
    LanguageDB* GetNextActive() const { return mpNextActive; }
    static int32_t GetActiveCount() { return sActiveCount; }

    // The name cache of per-language databases is collected again on the next name lookup.
    static void ClearLocalizedNameCache();

    // The project id new databases and dialogs take; the script function that sets the project sets it.
    static uint32_t sCurrentProjectID;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Map<uint32_t, LanguageRes> mLanguageResources;
    LocalizationRegistry mRegistry;
    Flags mFlags;
    uint32_t mProjectID = 0;
    DCArray<ProjectDatabaseIDPair> mExpandedIDRanges;

private:
    // The three passes over the active list, without alias following.
    static LanguageRes* Find(uint32_t id, LanguageDB** ppOutDatabase);
    void MoveToHead();
    bool IsLinked() const { return mpPrevActive || mpNextActive || spActiveHead == this; }

    void RebuildRecordIndex();
    // The record index probe of FindRecord, inline in the lookup by id.
    LanguageRes* ProbeRecord(uint32_t id);

    static constexpr size_t kIndexStale = ~size_t(0);
    // Lookups by id go through an open-addressed hash index of the records (the ordered map's
    // node chase is several cache misses per lookup, a node-based hash table still two); it is
    // rebuilt whenever the record count changed. A slot with a null record is empty. A slot also
    // remembers where the record's local data lay when it was indexed, so that a hit starts
    // loading it together with the record rather than after it (a hint only, never read through).
    struct IndexSlot
    {
        uint32_t mID;
        LanguageRes* mpRecord;
        const void* mpLocalDataHint;
    };
    std::vector<IndexSlot> mRecordIndex;
    uint32_t mIndexShift = 32;
    size_t mIndexedCount = kIndexStale;

    LanguageDB* mpPrevActive = nullptr;
    LanguageDB* mpNextActive = nullptr;
    bool mbInActiveList = false;
    LocalizeInfo mLocalizeInfo;

    static LanguageDB* spActiveHead;
    static LanguageDB* spActiveTail;
    static int32_t sActiveCount;
};

// A loadable resource kind of its own ("lanreg"); no engine operation asks for one.
class LanguageRegister : public UID::Generator
{
};

META_DESCRIBED(LanguageDB);
META_DESCRIBED(LanguageRegister);
