#pragma once
// The registry of every HandleObjectInfo: eight stripes chosen by the low three bits of the name,
// each an ordered tree of records under its own lock, so loader threads and the main thread
// rarely wait on each other.
#include <cstdint>

#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "streams/ResourceAddress.h"

class HandleObjectInfo;
class MetaClassDescription;
struct HandleObjectInfoStripe;

class HandleObjectInfoTable
{
public:
    static constexpr int32_t kStripeCount = 8;

    enum VisitResult : int32_t
    {
        eVisit_Continue = 0,
        eVisit_Stop = 1,
        eVisit_Remove = 2,
        eVisit_RemoveAndStop = 3,
    };
    using Visitor = VisitResult (*)(HandleObjectInfo* pInfo, void* pContext);

    struct Cursor
    {
        int32_t mStripe = 0;
        uint64_t mName = 0;
    };

    static void Create();
    static void Destroy();
    static HandleObjectInfoTable* Get();
    // Counts every record taken out of a table or renamed: while it stays the same, a record
    // found earlier is still the one its name finds (callers may keep its address meanwhile).
    static uint64_t GetRecordsChanged();

    HandleBase Find(const ResourceAddress& address);
    bool Contains(const ResourceAddress& address);
    HandleBase FindOrCreate(const ResourceAddress& address, MetaClassDescription* pType);
    // One extra handle reference for the caller; the empty record for an unnamed address.
    HandleObjectInfo* FindOrCreateCounted(const ResourceAddress& address, MetaClassDescription* pType);
    HandleBase AddObject(const ResourceAddress& address, MetaClassDescription* pType, void* pObject);
    HandleBase AddObjectIfMissing(const ResourceAddress& address, MetaClassDescription* pType, void* pObject);
    HandleBase AddRuntimeObject(MetaClassDescription* pType, void* pObject, bool keep, const ResourceAddress& address);
    bool Rename(const ResourceAddress& address, const Symbol& newName);
    bool RenameRecord(HandleObjectInfo* pInfo, const Symbol& newName);
    HandleBase FindByObject(const void* pObject);
    int32_t Count();
    bool Remove(HandleObjectInfo* pInfo);
    void ForEach(Visitor visitor, void* pContext);
    bool ForEachResumable(Cursor& cursor, Visitor visitor, void* pContext);

    static int32_t StripeOf(const Symbol& name) { return static_cast<int32_t>(name.GetCRC() & 7u); }

private:
    HandleObjectInfoTable();
    ~HandleObjectInfoTable();
    HandleObjectInfo* CreateOrAttach(HandleObjectInfoStripe& stripe, const ResourceAddress& address,
                                     MetaClassDescription* pType, void* pObject, uint32_t extraFlags, bool replace);
    HandleObjectInfo* Match(HandleObjectInfoStripe& stripe, const ResourceAddress& address, const Symbol& name);

    HandleObjectInfoStripe* mpStripes;
};

// The shared record of empty handles: created by the object cache and held by one global handle.
void CreateEmptyHandleObjectInfo();
void ReleaseEmptyHandleObjectInfo();
HandleObjectInfo* GetEmptyHandleObjectInfo();
