/*
 * Keeps a table of named resources whose data lies in one stored file, and lets other code look
 * into that file as if it were a location of its own. Saving first builds the whole image in
 * memory and points the bundle at it, then a worker copies the image to a temp file and renames
 * it. ProcessCompletions, or any call that must wait, finishes that write, retries it or reports
 * its failure. The list of pending bundles, the in-flight count, the hooks and the base and next
 * handles are shared by all bundles. A bundle has no location until its attach operation has run,
 * so entries get handles of their own only after that.
 */
#include "resources/ResourceBundle.h"

#include "core/Seams.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Console.h"
#include "core/JobScheduler.h"
#include "core/Thread.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "streams/DataStream.h"
#include "streams/DataStreamFile_Win.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/SerializedVersionInfo.h"

namespace {

// Counts begun saves that have not ended, including copies that still wait for their first save.
// Each increment is matched by one decrement, in CompleteWrite, SaveCopy or the destructor.
std::atomic<int32_t> sInFlight{0};
// BeginSave, EndSave and StorageRetry are skipped when null; a null Sleep falls back to
// Thread::Sleep.
ResourceBundleSaveHooks sHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sResourceBundleSaveHooksSeams("ResourceBundleSaveHooks", {
    SEAM_MEMBER(sHooks, BeginSave),
    SEAM_MEMBER(sHooks, EndSave),
    SEAM_MEMBER_WITH_DEFAULT(sHooks, StorageRetry),
    SEAM_MEMBER_WITH_DEFAULT(sHooks, Sleep),
});

// Each bundle from its constructor to its destructor, nested ones included. The list is built at
// first use, so it does not depend on the order in which static objects are initialised.
std::vector<ResourceBundle*>& AllBundles()
{
    static std::vector<ResourceBundle*> sBundles;
    return sBundles;
}

// Holds two kinds of bundle: those with a write under way (mbPending) and fresh copies whose first
// save has not started (mbSaveAfterCopy). ProcessCompletions tells them apart by these flags.
std::vector<ResourceBundle*>& PendingBundles()
{
    static std::vector<ResourceBundle*> sPending;
    return sPending;
}

void Erase(std::vector<ResourceBundle*>& list, ResourceBundle* pBundle)
{
    list.erase(std::remove(list.begin(), list.end(), pBundle), list.end());
}

MetaClassDescription* BundleType()
{
    return GetMetaClassDescription<ResourceBundle>();
}

// Gives null for an empty handle, an object that is not loaded or one of another type. The type
// test is what makes the cast below valid, since the base and next handles are untyped.
ResourceBundle* LoadedBundle(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    if (!pInfo || !pInfo->IsLoaded() || pInfo->GetType() != BundleType())
        return nullptr;
    return static_cast<ResourceBundle*>(pInfo->GetObjectPointer());
}

// Reads size bytes at offset of the stream into a buffer; false unless every byte came.
bool ReadBytes(const Ptr<DataStream>& stream, uint64_t offset, uint32_t size, std::vector<uint8_t>& out)
{
    // The buffer keeps the requested size even when the read fails, so its contents count only
    // after a true result.
    out.resize(size);
    if (size == 0)
        return true;
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = size;
    op.mOffset = offset;
    // Bytes already in memory (a bundle just written) are copied here: a transfer job would add
    // only its round trip, once per unchanged entry of a save.
    DataStreamInfo info;
    stream->GetInfo(info, kDataStreamInfo_Kind);
    if (info.GetEffectiveKind() == eDataStreamDevice_Memory)
        return stream->DoRead(op) && op.mCompleted == size;
    return stream->Read(op) && op.mCompleted == size;
}

Symbol ResourceBundleNameSymbol(const String& text)
{
    return ResourceAddressRegistry::NameSymbol(text.c_str());
}

} // namespace

// ---- life ----

ResourceBundle::ResourceBundle()
{
    // Registration lets ReleaseAllBundleStreams and ReopenAllBundleStreams reach this bundle.
    AllBundles().push_back(this);
}

ResourceBundle::~ResourceBundle()
{
    // The write job works through a raw pointer to this bundle, so it has to be over before any
    // field goes away.
    WaitForPendingJob();
    if (mbSaveAfterCopy)
    {
        // The copy was never registered: its save did not happen.
        mbSaveAfterCopy = false;
        Erase(PendingBundles(), this);
        sInFlight.fetch_sub(1);
        if (sHooks.EndSave)
            sHooks.EndSave(false);
    }
    // Clearing the table alone would leave created objects marked non-purgeable and loaded objects
    // in the cache.
    for (ResourceInfo& info : mResourceInfo)
        ReleaseInfo(info);
    mResourceInfo.Clear();
    Erase(AllBundles(), this);
    mpOwnEntry = nullptr;
    mpCopySource = nullptr;
    mpCopyDestination = nullptr;
    mpDataStream = nullptr;
    mpLocation = nullptr;
}

void ResourceBundle::SetSaveHooks(const ResourceBundleSaveHooks& hooks)
{
    sHooks = hooks;
}

// The bundle from which entries in state eState_Reference take their stored bytes while another
// bundle is written.
HandleBase& ResourceBundle::BaseBundle()
{
    static HandleBase sBase;
    return sBase;
}

// The bundle that becomes the base at the next save which finds it loaded; MetaOperation_Save
// moves the handle over and clears this one.
HandleBase& ResourceBundle::NextBundle()
{
    static HandleBase sNext;
    return sNext;
}

bool ResourceBundle::IsSaving()
{
    return sInFlight.load() != 0;
}

int32_t ResourceBundle::GetSavesInFlight()
{
    return sInFlight.load();
}

// ---- infos ----

void ResourceBundle::SetDebugName(ResourceInfo& info, const String& text)
{
    // The buffer has 16 bytes and takes at most 15, so the last stays zero and the text has an
    // end. "metadata_save.prop" is kept as "metadata_save.p": entries are therefore matched by
    // mResNameSymbol, not by this text.
    std::memset(info.mDebugName, 0, sizeof(info.mDebugName));
    std::memcpy(info.mDebugName, text.c_str(), std::min<size_t>(text.size(), 15));
}

// A linear search in which the first match wins. The pointer leads into mResourceInfo, so it must
// not be kept across a call that adds or removes entries.
ResourceBundle::ResourceInfo* ResourceBundle::FindInfo(const Symbol& name)
{
    for (ResourceInfo& info : mResourceInfo)
    {
        if (info.mResNameSymbol == name)
            return &info;
    }
    return nullptr;
}

namespace {

// Acts on the two metadata names alone and does nothing without a record. It is called both when a
// handle is looked up and when a save keeps the old one, so the mark is set again either way.
void MarkMetadataInUse(const ResourceBundle::ResourceInfo& info)
{
    static const Symbol kSaveMeta("metadata_save.prop");
    static const Symbol kSlotMeta("metadata_slot.prop");
    HandleObjectInfo* pEntry = info.mHandle.GetHandleObjectInfo();
    if (pEntry && (info.mResNameSymbol == kSaveMeta || info.mResNameSymbol == kSlotMeta))
        pEntry->SetCountedAsInUse(true);
}

} // namespace

// Looks the handle up at first need and keeps it in the entry. Without a location or an object
// cache the entry stays without one, and the next call tries again.
HandleBase ResourceBundle::GetHandle(ResourceInfo& info)
{
    if (info.mHandle.IsEmpty() && mpLocation)
    {
        if (ObjectCache* pCache = ObjectCache::Get())
        {
            info.mHandle =
                pCache->FindOrCreateHandle(ResourceAddressMakeChild(mpLocation->GetAddress(), info.mResNameSymbol),
                                           info.mpType);
            // The location and the table's change count are noted with the handle, so that
            // HoldsOwnHandle can later tell whether a fresh lookup would give the same record.
            info.mpHandleLocation = info.mHandle.IsEmpty() ? nullptr : mpLocation.Get();
            info.mHandleRecordsChanged = HandleObjectInfoTable::GetRecordsChanged();
            MarkMetadataInUse(info);
        }
    }
    return info.mHandle;
}

// True only while the kept handle still belongs to the present location, the record table has not
// changed since the lookup and the name agrees. A false answer costs no more than a new lookup.
bool ResourceBundle::HoldsOwnHandle(const ResourceInfo& info) const
{
    const HandleObjectInfo* pEntry = info.mHandle.GetHandleObjectInfo();
    // Dropping the last outside handle of an auto-release record takes it out of the table,
    // so the lookup after it would make a new one.
    return pEntry && mpLocation && info.mpHandleLocation == mpLocation.Get() &&
           info.mHandleRecordsChanged == HandleObjectInfoTable::GetRecordsChanged() &&
           pEntry->GetObjectName() == info.mResNameSymbol && !pEntry->HasFlag(HandleObjectInfo::eFlag_AutoRelease);
}

HandleBase ResourceBundle::GetResource(const Symbol& name)
{
    ResourceInfo* pInfo = FindInfo(name);
    return pInfo ? GetHandle(*pInfo) : HandleBase();
}

namespace {

// Empty when the handle has no concrete location to ask; the entry then simply has an empty debug
// name.
String TextNameOf(const HandleBase& handle)
{
    LocationRef location = handle.GetConcreteLocation();
    if (!location)
        return String();
    return location.Get()->GetResourceName(handle.GetObjectName());
}

} // namespace

// Takes in a resource that lives elsewhere. Its outside handle stays in the entry until the next
// write, which stores the object and then swaps in a handle below this bundle's own location.
void ResourceBundle::AddResource(const HandleBase& handle)
{
    if (handle.IsEmpty())
        return;
    ResourceInfo* pInfo = FindInfo(handle.GetObjectName());
    if (pInfo)
    {
        // An entry of the same name is reused. Releasing it resets all its fields, so the old
        // offset and size do not carry over to the new resource.
        ReleaseInfo(*pInfo);
    }
    else
    {
        pInfo = mResourceInfo.AddDefault();
        if (!pInfo)
            return;
    }
    pInfo->mState = eState_Added;
    pInfo->mResNameSymbol = handle.GetObjectName();
    pInfo->mpType = handle.GetTypeDescription();
    pInfo->mHandle = handle;
    // The handle came from outside and not from a lookup here, so HoldsOwnHandle has to answer
    // false for it.
    pInfo->mpHandleLocation = nullptr;
    SetDebugName(*pInfo, TextNameOf(handle));
}

// Notes that a resource is unchanged: the next write copies its bytes from the base bundle without
// loading the object.
void ResourceBundle::AddReference(const HandleBase& handle)
{
    if (handle.IsEmpty())
        return;
    if (ResourceInfo* pInfo = FindInfo(handle.GetObjectName()))
    {
        // Only the state changes. The handle kept from an earlier save stays, which lets the write
        // skip the lookup when HoldsOwnHandle agrees.
        pInfo->mState = eState_Reference;
        return;
    }
    ResourceInfo* pAdded = mResourceInfo.AddDefault();
    if (!pAdded)
        return;
    ResourceInfo& info = *pAdded;
    info.mState = eState_Reference;
    info.mResNameSymbol = handle.GetObjectName();
    info.mpType = handle.GetTypeDescription();
    SetDebugName(info, TextNameOf(handle));
}

// Makes a new object of the type under this bundle's location. A name already in the table gives
// back that entry's handle, whatever type was asked for. The result is empty without a location, a
// type or an object cache, or when the object cannot be made.
HandleBase ResourceBundle::CreateResource(const String& name, MetaClassDescription* pType)
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!mpLocation || !pType || !pCache)
        return HandleBase();
    Symbol symbol = ResourceBundleNameSymbol(name);
    if (ResourceInfo* pExisting = FindInfo(symbol))
        return GetHandle(*pExisting);
    ResourceInfo* pAdded = mResourceInfo.AddDefault();
    if (!pAdded)
        return HandleBase();
    void* pObject = pType->New();
    if (!pObject)
    {
        // The entry was appended just above, so the last index is the one to take back.
        mResourceInfo.RemoveElement(mResourceInfo.GetSize() - 1);
        return HandleBase();
    }
    ResourceInfo& info = *pAdded;
    info.mState = eState_Created;
    info.mResNameSymbol = symbol;
    info.mpType = pType;
    SetDebugName(info, name);
    // The operation takes a writable pointer, so it gets a copy and not the caller's const string.
    String nameCopy = name;
    Meta::PerformOperation(pObject, pType, nullptr, eMetaOp22, Meta::GetDefaultOperation(eMetaOp22), &nameCopy);
    ResourceAddress address = ResourceAddressMakeChild(mpLocation->GetAddress(), symbol);
    // The address may already have a record that others hold handles to. Reusing that record makes
    // their handles lead to the new object.
    HandleBase existing = pCache->FindHandle(address);
    if (HandleObjectInfo* pEntry = existing.GetHandleObjectInfo())
    {
        // The old object goes first; the load state bits are then replaced as a group, so no
        // earlier state is left beside Loaded.
        if (pEntry->IsLoaded())
            pEntry->Unload();
        info.mHandle = existing;
        pEntry->SetFlags((pEntry->GetFlags() & ~HandleObjectInfo::eLoadStateMask) | HandleObjectInfo::eFlag_Loaded);
        pEntry->SetObject(pObject);
    }
    else
    {
        info.mHandle = pCache->AddObject(address, pObject, pType);
    }
    // Until the bundle is written the object exists in memory only, so it must not be purged. The
    // write clears the mark once the bytes are stored, and ReleaseInfo clears it if the entry goes
    // first.
    if (HandleObjectInfo* pEntry = info.mHandle.GetHandleObjectInfo())
        pEntry->SetNonPurgeable(true);
    return GetHandle(info);
}

// Lets go of an entry's object and resets the entry to its defaults. The slot itself stays in the
// table: callers remove it or fill it again.
void ResourceBundle::ReleaseInfo(ResourceInfo& info)
{
    // A resource added from elsewhere belongs to its own location: leave it as it is.
    if (info.mState != eState_Added)
    {
        // The mark set by CreateResource has to be cleared before the flag test below, or it would
        // keep the object loaded.
        HandleObjectInfo* pEntry = info.mHandle.GetHandleObjectInfo();
        if (pEntry && info.mState == eState_Created)
            pEntry->SetNonPurgeable(false);
        // A nested bundle gives up its streams even if it stays loaded because someone has it
        // locked.
        if (info.mpType == BundleType() && pEntry && pEntry->GetObjectPointer())
            static_cast<ResourceBundle*>(pEntry->GetObjectPointer())->ReleaseStreams();
        if (pEntry && pEntry->GetObjectPointer() && pEntry->GetLockCount() <= 0 &&
            !pEntry->HasFlag(HandleObjectInfo::eFlag_NonPurgeable | HandleObjectInfo::eFlag_AutoRelease |
                             HandleObjectInfo::eFlag_LoadPending))
            pEntry->Unload();
    }
    info = ResourceInfo();
}

// Fills the gap with the last entry, so the order of the table is not kept: removing B from A, B,
// C, D leaves A, D, C. Only the first entry of the name is removed.
bool ResourceBundle::RemoveResource(const Symbol& name)
{
    for (int32_t i = 0; i < mResourceInfo.GetSize(); ++i)
    {
        if (mResourceInfo[i].mResNameSymbol != name)
            continue;
        // The name may be a reference into this very slot, as it is when RemoveResourcesNotIn
        // calls. Releasing the entry resets that symbol, so name must not be read from here on.
        ReleaseInfo(mResourceInfo[i]);
        const int32_t last = mResourceInfo.GetSize() - 1;
        if (i != last)
            mResourceInfo[i] = mResourceInfo[last];
        mResourceInfo.RemoveElement(last);
        return true;
    }
    return false;
}

int32_t ResourceBundle::RemoveResourcesNotIn(const std::set<Symbol>& keep)
{
    int32_t removed = 0;
    for (int32_t i = 0; i < mResourceInfo.GetSize();)
    {
        // A removal moves the last entry into slot i, so i advances only past entries that are
        // kept. With A, B, C, D and keep holding A and C: B goes and D moves to slot 1, D goes
        // next, C is kept, and the result is 2.
        if (keep.count(mResourceInfo[i].mResNameSymbol) == 0)
        {
            RemoveResource(mResourceInfo[i].mResNameSymbol);
            ++removed;
        }
        else
        {
            ++i;
        }
    }
    return removed;
}

void ResourceBundle::GetResourceSymbols(std::set<Symbol>& out, MetaClassDescription* pType)
{
    // Adds to the set without clearing it. A null type takes entries of all types.
    for (const ResourceInfo& info : mResourceInfo)
    {
        if (!pType || info.mpType == pType)
            out.insert(info.mResNameSymbol);
    }
}

Ptr<DataStream> ResourceBundle::OpenResourceStream(const Symbol& name)
{
    // The offset and size describe mpDataStream only for an entry in state eState_Stored; one that
    // was added, created or referenced since the last write gives an empty stream.
    ResourceInfo* pInfo = FindInfo(name);
    // A size of 0 would open a window to the end of the data: nothing is stored for it.
    if (!pInfo || pInfo->mState != eState_Stored || !mpDataStream || pInfo->mStreamSize == 0)
        return Ptr<DataStream>();
    return mpDataStream->GetSubStream(pInfo->mStreamOffset, pInfo->mStreamSize);
}

// The size noted by the last read or write, without loading anything. It is 0 for an unknown name
// and while the bundle's streams are released.
uint64_t ResourceBundle::GetStoredSize(const Symbol& name)
{
    ResourceInfo* pInfo = FindInfo(name);
    return pInfo && mpDataStream ? pInfo->mStreamSize : 0;
}

MetaClassDescription* ResourceBundle::GetResourceType(const Symbol& name)
{
    ResourceInfo* pInfo = FindInfo(name);
    return pInfo ? pInfo->mpType : nullptr;
}

// ---- streams ----

bool ResourceBundle::RefreshStreams(MetaStream& stream)
{
    if (!stream.BeginAsyncSection())
        return false;
    // Only the data stream is replaced and the table is not read again, so the stream must hold
    // the image that the present offsets describe.
    mpDataStream = stream.ReadDataStream(stream.GetSize());
    for (ResourceInfo& info : mResourceInfo)
    {
        if (info.mpType != BundleType())
            continue;
        // A nested bundle that is loaded reads from a part of this stream, so it has to be moved
        // to the new one as well. One that is not loaded has nothing to move.
        HandleBase handle = GetHandle(info);
        HandleObjectInfo* pEntry = handle.GetHandleObjectInfo();
        if (!pEntry || !pEntry->GetObjectPointer())
            continue;
        // Reading the data stream moved the position, and nested entries may lie anywhere in the
        // section, so each is sought by its offset.
        stream.SetPos(info.mStreamOffset);
        if (stream.BeginEmbeddedStream())
            static_cast<ResourceBundle*>(pEntry->GetObjectPointer())->RefreshStreams(stream);
        stream.EndEmbeddedStream();
    }
    stream.EndAsyncSection();
    return true;
}

void ResourceBundle::ReleaseStreams()
{
    // Completing a write sets mpDataStream again. Waiting first keeps a later completion from
    // bringing back the stream dropped here.
    WaitForPendingJob();
    mpDataStream = nullptr;
    // Nested bundles that are loaded let go too. Tables, offsets and states stay as they are, so
    // RefreshStreams is enough to make the entries readable again.
    for (ResourceInfo& info : mResourceInfo)
    {
        if (info.mpType != BundleType())
            continue;
        HandleObjectInfo* pEntry = info.mHandle.GetHandleObjectInfo();
        if (pEntry && pEntry->GetObjectPointer())
            static_cast<ResourceBundle*>(pEntry->GetObjectPointer())->ReleaseStreams();
    }
}

// ---- serialise ----

void ResourceBundle::ReadInfos(MetaStream& stream)
{
    int32_t count = 0;
    stream.SerializeInt(&count);
    // The count comes from the data, so it is checked against what the stream can hold before
    // memory is reserved for it. A count that does not fit leaves an empty table and a message,
    // not a failed read.
    if (!MetaStreamCountFits(stream, count, kInfoRecordBytes))
    {
        mResourceInfo.Clear();
        stream.AddMessage(0, String("bundle: resource count exceeds the stored records"));
        return;
    }
    std::vector<ResourceInfo> infos(static_cast<size_t>(count));
    for (ResourceInfo& info : infos)
    {
        // The fields come in the order in which MetaOperation_Serialize writes them: offset, size,
        // 16 name bytes, name symbol, type symbol. A change on one side needs the same change on
        // the other.
        stream.SerializeUInt(&info.mStreamOffset);
        stream.SerializeUInt(&info.mStreamSize);
        stream.SerializeBytes(info.mDebugName, sizeof(info.mDebugName));
        info.mDebugName[15] = 0; // a name of 16 bytes without an end never reaches a reader
        stream.SerializeSymbol(&info.mResNameSymbol);
        Symbol typeSymbol;
        stream.SerializeSymbol(&typeSymbol);
        info.mpType = MetaClassDescription::FindBySymbol(typeSymbol);
    }
    mResourceInfo.Clear();
    mResourceInfo.Reserve(count);
    for (ResourceInfo& info : infos)
    {
        // An entry of a type this build does not know cannot be loaded; it is dropped.
        if (info.mpType)
            mResourceInfo.Add(info);
    }
}

namespace {

// Reading a bundle of the old layout: its infos are a stored DCArray member, and each stored
// info names its resource and type under members that no longer exist.
struct LegacyInfoReader
{
    DCArray<ResourceBundle::ResourceInfo> mInfos;
    // Index of the element whose name and type are being read; it moves on after the type.
    int32_t mCurrent = 0;
    bool mbRead = false;
    // The callback's result only says whether it took the member, so a failed list is noted here
    // and checked once the members are done.
    bool mbFailed = false;
};

// Takes the old members by name and declines the rest by returning false. Serialising the list
// brings the callback back for the members inside each element, with the same reader, which is how
// names and types find their element.
bool ReadLegacyMember(MetaStream* pStream, const void* pArgument, void* pUserData)
{
    const SerializedVersionMemberInfo& record = *static_cast<const SerializedVersionMemberInfo*>(pArgument);
    LegacyInfoReader& reader = *static_cast<LegacyInfoReader*>(pUserData);
    if (!pStream->IsRead())
        return false;
    if (record.mName == "mResourceInfo")
    {
        // A second list in one image would mix two counters; only the first is taken.
        if (reader.mbRead)
            return false;
        reader.mbRead = true;
        reader.mCurrent = 0;
        MetaClassDescription* pListType = GetMetaClassDescription<DCArray<ResourceBundle::ResourceInfo>>();
        if (Meta::PerformSerialize(&reader.mInfos, pListType, nullptr, *pStream) != eMetaOp_Succeed)
            reader.mbFailed = true;
        return true;
    }
    const bool isName = record.mName == "mResName";
    if (!isName && record.mName != "mDescSymbol")
        return false;
    // The symbol is read before it is known whether an element wants it, so the stream stays in
    // step even when the value is dropped.
    Symbol value;
    pStream->SerializeSymbol(&value);
    // Elements are added as they are read, so the current one exists unless the data lists
    // more names than elements.
    ResourceBundle::ResourceInfo* pInfo =
        reader.mCurrent >= 0 && reader.mCurrent < reader.mInfos.GetSize() ? &reader.mInfos[reader.mCurrent] : nullptr;
    if (isName)
    {
        if (pInfo)
            pInfo->mResNameSymbol = value;
        return true;
    }
    if (pInfo)
        pInfo->mpType = MetaClassDescription::FindBySymbol(value);
    // Only the type moves the counter, so a name must come before its type. For two elements the
    // calls fill name 0, type 0, name 1, type 1 and leave the counter at 2; a third name would be
    // read and dropped.
    ++reader.mCurrent;
    return true;
}

} // namespace

void ResourceBundle::AdoptLegacyInfos(std::vector<ResourceInfo>& infos)
{
    mResourceInfo.Clear();
    for (ResourceInfo& info : infos)
    {
        // As with the current layout: an entry of a type this build does not know is dropped.
        if (!info.mpType)
            continue;
        // The state becomes eState_Stored in MetaOperation_Attach, once the bundle has a location.
        info.mState = eState_New;
        info.mHandle.Clear();
        // The old layout kept no debug name; the name's text serves when this run knows it.
        const bool known = ResourceAddressRegistry::HasNameText(info.mResNameSymbol);
        SetDebugName(info, known ? ResourceAddressRegistry::GetNameText(info.mResNameSymbol) : String());
        mResourceInfo.Add(info);
    }
}

// Writes the entries' data first, then the described members, then the table, because the offsets
// in the table are known only after the data is out. Reading goes the other way: the members give
// the version, the version chooses the table's layout, and the data stream is taken last to check
// the table against it.
int32_t ResourceBundle::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                void* pUserData)
{
    ResourceBundle* pBundle = static_cast<ResourceBundle*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    if (stream.IsWrite())
    {
        // Version 1 says that the table follows the members; a lower one sends the reader to the
        // old layout.
        pBundle->mVersion = 1;
        if (stream.BeginAsyncSection())
        {
            ResourceBundle* pBase = LoadedBundle(BaseBundle());
            std::vector<uint8_t> bytes;
            for (ResourceInfo& info : pBundle->mResourceInfo)
            {
                const uint64_t start = stream.GetPos();
                if (info.mState == eState_Reference)
                {
                    // The base entry's bytes are copied to a new place in this image. Without such
                    // an entry nothing is written: the size below becomes 0 and the entry stays a
                    // reference.
                    ResourceInfo* pOld = pBase ? pBase->FindInfo(info.mResNameSymbol) : nullptr;
                    if (pOld && pOld->mStreamSize != 0 && pBase->mpDataStream)
                    {
                        // The unchanged resource's stored bytes, copied without loading it.
                        if (ReadBytes(pBase->mpDataStream, pOld->mStreamOffset, pOld->mStreamSize, bytes))
                            stream.WriteData(bytes.data(), uint32_t(bytes.size()));
                        if (pBundle->mpLocation)
                        {
                            // The entry's handle from this bundle's last save names the record
                            // a fresh lookup would find: keep it (a save of many unchanged
                            // entries spent a seventh of its time on those lookups).
                            if (pBundle->HoldsOwnHandle(info))
                            {
                                MarkMetadataInUse(info);
                            }
                            else
                            {
                                info.mHandle.Clear();
                                pBundle->GetHandle(info);
                            }
                            info.mState = eState_Stored;
                        }
                    }
                }
                else
                {
                    // An entry whose object is loaded is serialised afresh, since the object may
                    // have changed. One that is not loaded keeps its old bytes, copied further
                    // down.
                    HandleObjectInfo* pEntry = info.mHandle.GetHandleObjectInfo();
                    void* pObject = pEntry && pEntry->IsLoaded() ? pEntry->GetObjectPointer() : nullptr;
                    // Only an added resource is loaded for the write, because this bundle may have
                    // no stored bytes of it to fall back on.
                    if (!pObject && info.mState == eState_Added)
                        pObject = info.mHandle.GetObject();
                    if (pObject && info.mpType)
                    {
                        if (stream.BeginEmbeddedStream())
                            Meta::PerformSerialize(pObject, info.mpType, nullptr, stream);
                        stream.EndEmbeddedStream();
                        // Without a location there is no handle of the bundle's own to move to, so
                        // the entry keeps its state.
                        if (pBundle->mpLocation)
                        {
                            // The object's bytes are now in the image, so it may be purged like
                            // any other.
                            if (info.mState == eState_Created && pEntry)
                                pEntry->SetNonPurgeable(false);
                            if (info.mState == eState_Added)
                            {
                                // The outside handle gives way to one below this bundle's
                                // location. It has to be cleared first, as GetHandle looks up only
                                // for an entry whose handle is empty.
                                info.mHandle.Clear();
                                pBundle->GetHandle(info);
                            }
                            info.mState = eState_Stored;
                        }
                    }
                    else if (info.mStreamSize != 0 && pBundle->mpDataStream)
                    {
                        // Read with the old offset from the old stream, so this must come before
                        // the offset is overwritten below.
                        if (ReadBytes(pBundle->mpDataStream, info.mStreamOffset, info.mStreamSize, bytes))
                            stream.WriteData(bytes.data(), uint32_t(bytes.size()));
                    }
                }
                // From here the entry describes the new image while mpDataStream still shows the
                // old one; MetaOperation_Save closes that gap with RefreshStreams. With positions
                // counted from 0, entries of 100 and 40 bytes get offsets 0 and 100, and the next
                // starts at 140.
                info.mStreamOffset = static_cast<uint32_t>(start);
                info.mStreamSize = static_cast<uint32_t>(stream.GetPos() - start);
            }
            stream.EndAsyncSection();
        }
    }
    LegacyInfoReader legacy;
    // The callback is there for old data and declines all members on a write. It is popped before
    // the result is looked at, so no return path leaves the stream with a pointer to the local
    // reader.
    stream.PushSerializeCallback(&ReadLegacyMember, &legacy);
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    stream.PopSerializeCallback();
    if (result != eMetaOp_Succeed)
        return result;
    if (stream.IsRead() && pBundle->mVersion < 1)
    {
        if (legacy.mbFailed)
            return eMetaOp_Fail;
        std::vector<ResourceInfo> infos(legacy.mInfos.begin(), legacy.mInfos.end());
        pBundle->AdoptLegacyInfos(infos);
    }
    else if (pBundle->mVersion >= 1)
    {
        if (stream.IsRead())
        {
            pBundle->ReadInfos(stream);
        }
        else
        {
            int32_t count = pBundle->mResourceInfo.GetSize();
            stream.SerializeInt(&count);
            for (ResourceInfo& info : pBundle->mResourceInfo)
            {
                stream.SerializeUInt(&info.mStreamOffset);
                stream.SerializeUInt(&info.mStreamSize);
                stream.SerializeBytes(info.mDebugName, sizeof(info.mDebugName));
                stream.SerializeSymbol(&info.mResNameSymbol);
                // An entry without a type is written with an empty symbol, so the records stay of
                // one shape.
                Symbol typeSymbol = info.mpType ? info.mpType->GetSymbol() : Symbol();
                stream.SerializeSymbol(&typeSymbol);
            }
        }
    }
    if (stream.IsRead())
    {
        // Dropped first, so a section that cannot be opened leaves no stream of earlier data. The
        // data size then counts as 0, and only entries with offset 0 and size 0 pass the check
        // below.
        pBundle->mpDataStream = nullptr;
        if (stream.BeginAsyncSection())
        {
            pBundle->mpDataStream = stream.ReadDataStream(stream.GetSize());
            stream.EndAsyncSection();
        }
        // Every stored range must lie inside the data that was read.
        const uint64_t dataSize = pBundle->mpDataStream ? pBundle->mpDataStream->GetSize() : 0;
        auto outside = [dataSize](const ResourceInfo& info) {
            // The sum is made in 64 bits. Offset 0xFFFFFFF0 with size 0x20 gives 0x100000010,
            // where 32 bits would wrap to 0x10 and seem to fit.
            return uint64_t(info.mStreamOffset) + uint64_t(info.mStreamSize) > dataSize;
        };
        // Runs from the end, so a removal does not disturb the indices still to be visited. The
        // entries were just read and hold no handles, so they need no ReleaseInfo.
        for (int32_t i = pBundle->mResourceInfo.GetSize() - 1; i >= 0; --i)
        {
            if (outside(pBundle->mResourceInfo[i]))
                pBundle->mResourceInfo.RemoveElement(i);
        }
    }
    return eMetaOp_Succeed;
}

// ---- save ----

bool ResourceBundle::StartCopy()
{
    // Starts one attempt and clears what the last one left. The result can be ignored: a failed
    // start leaves mbSyncCopyOk false and mCopyJob empty, which CompleteWrite takes as a failed
    // attempt.
    mCopyJob.Clear();
    mbSyncCopyOk = false;
    mbRenameInJob = false;
    mbWriteLanded.store(false, std::memory_order_relaxed);
    mWriteError = 0;
    if (!mpCopySource)
        return false;
    mCopySize = mpCopySource->GetSize();
    // With a scheduler the whole file work (temp file, copy, rename) runs on a worker: the
    // frames that start and complete the write pay for none of it. The fields the job reads
    // are set before it starts, and the main thread leaves them alone until it is done.
    if (JobScheduler* pScheduler = JobScheduler::Get())
    {
        // Tells CompleteWrite that the job does the rename as well. It is set before the job
        // starts and taken back if no job could be started, in which case the copy is made right
        // here.
        mbRenameInJob = true;
        mCopyJob = pScheduler->StartGenericJob(&ResourceBundle::WriteFileJob, this, 0, JobPriority(), 0, 0);
        if (!mCopyJob.IsEmpty())
            return true;
        mbRenameInJob = false;
    }
    // The data goes to a second name, so a file already under the target name is left alone until
    // the copy is whole. A temp file from an earlier attempt is deleted first.
    String tempName = mTargetName + ".temp";
    mpTarget->DeleteResource(ResourceBundleNameSymbol(tempName));
    // Cleared so that an error left by some earlier call is not reported as the reason for this
    // one.
    errno = 0;
    mpCopyDestination = mpTarget->CreateStream(tempName, eResourceStream_Write);
    if (!mpCopyDestination)
    {
        mWriteError = errno;
        return false;
    }
    mbSyncCopyOk = mpCopySource->Copy(mpCopyDestination, 0, 0, mCopySize) == mCopySize; // no scheduler
    if (!mbSyncCopyOk)
        mWriteError = GetFileStreamError(mpCopyDestination.Get());
    // True even after a short copy: the attempt was made, and the completion reads its outcome
    // from mbSyncCopyOk.
    return true;
}

// Does one whole attempt on a worker: temp file, copy, close, rename. It reports through
// mWriteError and mbWriteLanded and leaves the retry to CompleteWrite.
void ResourceBundle::WriteFileJob(void* pUserData, JobThread* pThread)
{
    ResourceBundle* pBundle = static_cast<ResourceBundle*>(pUserData);
    bool ok = false;
    int32_t error = 0;
    if (ResourceConcreteLocation* pTarget = pBundle->mpTarget.Get())
    {
        const String tempName = pBundle->mTargetName + ".temp";
        pTarget->DeleteResource(ResourceBundleNameSymbol(tempName));
        errno = 0;
        Ptr<DataStream> destination = pTarget->CreateStream(tempName, eResourceStream_Write);
        error = errno;
        if (destination)
        {
            DataStreamCopyOp op(destination, 0, 0, pBundle->mCopySize);
            op.mbFinal = true;
            op.mpWaitContext = pThread; // the worker runs the transfer jobs while it waits
            pBundle->mpCopySource->Copy(op);
            // A copy that stops short counts as failed, so only a complete file is renamed to the
            // target name.
            ok = op.mCompleted == pBundle->mCopySize;
            // The transfers ran on other workers: their error is kept with the file.
            error = ok ? 0 : GetFileStreamError(destination.Get());
            destination = nullptr; // the temp file is closed before it is renamed
            if (ok)
            {
                errno = 0;
                ok = pTarget->RenameResource(ResourceBundleNameSymbol(tempName), pBundle->mTargetName);
                error = ok ? 0 : errno;
            }
        }
    }
    // The error is stored before the flag. The release store here and the acquire load in
    // CompleteWrite let the reader of the flag see this error too.
    pBundle->mWriteError = ok ? 0 : error;
    pBundle->mbWriteLanded.store(ok, std::memory_order_release);
}

// Ends one attempt, waiting for its job if need be. A failed attempt with retries left starts the
// next one and returns with mbPending still set; otherwise the save ends here, well or badly.
void ResourceBundle::CompleteWrite()
{
    const uint64_t size = mpCopySource ? mpCopySource->GetSize() : 0;
    bool ok = mbSyncCopyOk;
    const String tempName = mTargetName + ".temp";
    if (mbRenameInJob)
    {
        if (JobScheduler* pScheduler = JobScheduler::Get())
            pScheduler->Wait(mCopyJob);
        // Read only after the wait, when the job has stored its outcome.
        ok = mbWriteLanded.load(std::memory_order_acquire);
        mCopyJob.Clear();
        mpCopyDestination = nullptr;
    }
    else
    {
        if (!mCopyJob.IsEmpty())
        {
            if (JobScheduler* pScheduler = JobScheduler::Get())
                pScheduler->Wait(mCopyJob);
            const DataStreamOp* pOut = static_cast<const DataStreamOp*>(JobScheduler::GetJobOutput(mCopyJob));
            ok = JobScheduler::GetResult(mCopyJob) == eJobResult_Success && pOut && pOut->mCompleted == size;
        }
        mCopyJob.Clear();
        mpCopyDestination = nullptr; // the temp file is closed before it is renamed
        if (ok && mpTarget)
        {
            errno = 0;
            ok = mpTarget->RenameResource(ResourceBundleNameSymbol(tempName), mTargetName);
            if (!ok)
                mWriteError = errno;
        }
    }
    if (!ok && mpTarget && mAttempt < kMaxWriteRetries)
    {
        ++mAttempt;
        if (sHooks.StorageRetry)
            sHooks.StorageRetry();
        // The count was raised just above, so the pauses double from 20: 10 << 1 is 20, then 40,
        // then 80, up to the retry limit.
        uint32_t pause = 10u << mAttempt;
        if (sHooks.Sleep)
            sHooks.Sleep(pause);
        else
            Thread::Sleep(pause);
        StartCopy();
        return; // still pending
    }
    if (ok)
    {
        // Binds the bundle, and the nested bundles that are loaded, to the image that was just
        // written.
        MetaStream reader;
        if (reader.Attach(mpCopySource, eMetaStreamMode_Read, nullptr))
            RefreshStreams(reader);
        mbLastSaveFailed = false;
        mLastSaveError = 0;
    }
    else
    {
        // Only the temp file is removed.
        if (mpTarget)
            mpTarget->DeleteResource(ResourceBundleNameSymbol(tempName));
        if (mWriteError != 0)
            ConsoleLogf(0, "ResourceLocation", "Could not write bundle %s: %s\n", mTargetName.c_str(),
                        std::strerror(mWriteError));
        else
            ConsoleLogf(0, "ResourceLocation", "Could not write bundle %s\n", mTargetName.c_str());
        mbLastSaveFailed = true;
        mLastSaveError = mWriteError;
    }
    // The bundle is taken off the books before EndSave is called, so the hook sees this save as
    // over and IsSaving is false if it was the last.
    mpCopySource = nullptr;
    mpTarget = nullptr;
    mbPending = false;
    Erase(PendingBundles(), this);
    sInFlight.fetch_sub(1);
    if (sHooks.EndSave)
        sHooks.EndSave(ok);
}

// Blocks through the retries and their pauses as well. The loop ends because mAttempt grows up to
// kMaxWriteRetries, after which CompleteWrite clears mbPending.
void ResourceBundle::WaitForPendingJob()
{
    while (mbPending)
        CompleteWrite();
}

void ResourceBundle::ProcessCompletions()
{
    // Works on a copy of the list, because completing a write and saving a copy both change the
    // original.
    std::vector<ResourceBundle*> pending = PendingBundles();
    for (ResourceBundle* pBundle : pending)
    {
        // A fresh copy can be saved only once MetaOperation_Attach has given it its own entry.
        // Until then it stays in the list for a later call.
        if (pBundle->mbSaveAfterCopy && pBundle->mpOwnEntry)
            pBundle->SaveCopy();
        if (!pBundle->mbPending)
            continue;
        // An empty job means that the attempt was made without a worker or did not start, so there
        // is nothing to wait for.
        if (pBundle->mCopyJob.IsEmpty() || JobScheduler::IsDone(pBundle->mCopyJob))
            pBundle->CompleteWrite();
    }
}

// Builds the image, points the bundle at it and starts the file write. Success means that the
// write was accepted; whether it landed is known in CompleteWrite. Failures before BeginSave leave
// the hooks and the in-flight count untouched.
int32_t ResourceBundle::MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    ResourceBundle* pBundle = static_cast<ResourceBundle*>(pObj);
    ResourceSaveRequest* pRequest = static_cast<ResourceSaveRequest*>(pUserData);
    if (!pBundle || !pRequest || !pRequest->mLocation)
        return eMetaOp_Fail;
    // A bundle has one set of write fields, so an earlier write of it must end before they are
    // filled again.
    pBundle->WaitForPendingJob();
    ResourceConcreteLocation* pTarget = pRequest->mLocation.Get();
    // The file is created from text, so a name known only as a symbol cannot be saved.
    const String name = ResourceAddressRegistry::GetNameText(pRequest->mName);
    if (name.empty())
        return eMetaOp_Fail;
    ResourceAddress address = ResourceAddressMakeChild(pTarget->GetAddress(), pRequest->mName);
    MetaStream writer;
    if (!writer.OpenForWrite(&address, nullptr))
        return eMetaOp_Fail;
    int32_t result = Meta::PerformSerialize(pBundle, pDesc, nullptr, writer);
    if (result == eMetaOp_Succeed && Meta::PerformSerializeFinish(pBundle, pDesc, nullptr, &writer) == eMetaOp_Fail)
        result = eMetaOp_Fail;
    Ptr<DataStream> image;
    writer.CloseAndGetStream(image);
    if (result != eMetaOp_Succeed || !image)
        return eMetaOp_Fail;
    MetaStream reader;
    // The offsets already describe the new image, so the bundle reads from it at once and does not
    // wait for the file.
    if (reader.Attach(image, eMetaStreamMode_Read, nullptr))
        pBundle->RefreshStreams(reader);
    // The game state just assembled is what the next save carries unchanged entries over from,
    // whether or not this write lands or a save follows before it does: its entries were taken
    // as saved when it was assembled, and its bytes are now in memory.
    if (LoadedBundle(NextBundle()))
    {
        BaseBundle() = NextBundle();
        NextBundle().Clear();
    }
    pBundle->mpTarget = Ptr<ResourceConcreteLocation>(pTarget);
    pBundle->mTargetName = name;
    pBundle->mpCopySource = image;
    // A new save has the full number of retries, whatever the last one used up.
    pBundle->mAttempt = 0;
    if (sHooks.BeginSave)
        sHooks.BeginSave();
    // The bundle is marked, listed and counted before the copy starts, so an attempt that fails at
    // once is still found and retried.
    pBundle->mbPending = true;
    PendingBundles().push_back(pBundle);
    sInFlight.fetch_add(1);
    pBundle->StartCopy(); // a copy that cannot start is retried by the completion
    return eMetaOp_Succeed;
}

// Starts the first save of a copy. The copy was counted as a save of its own when it was made;
// that count ends here, while the file write begun by Save has its own begin and end.
void ResourceBundle::SaveCopy()
{
    // The bundle leaves the list before Save is called. MetaOperation_Save puts it in again for
    // the write, and erasing it afterwards would lose that write.
    mbSaveAfterCopy = false;
    Erase(PendingBundles(), this);
    HandleObjectInfo* pEntry = mpOwnEntry;
    bool ok = pEntry && pEntry->Save();
    if (ok)
    {
        static const Symbol kSaveMeta("metadata_save.prop");
        static const Symbol kSlotMeta("metadata_slot.prop");
        for (const Symbol& name : {kSaveMeta, kSlotMeta})
        {
            HandleBase handle = GetResource(name);
            if (HandleObjectInfo* pMeta = handle.GetHandleObjectInfo())
                pMeta->EnsureIsLoadedIfPending();
        }
    }
    sInFlight.fetch_sub(1);
    if (sHooks.EndSave)
        sHooks.EndSave(ok);
}

// Makes a bundle in memory with the source's table and bytes and leaves its save for later. The
// caller gets the object through the request and has to register it; a copy destroyed before that
// ends its save as failed.
int32_t ResourceBundle::MetaOperation_Copy(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    ResourceCopyRequest* pRequest = static_cast<ResourceCopyRequest*>(pUserData);
    if (!pRequest || !pRequest->mpSource || !pRequest->mDestLocation)
        return eMetaOp_Fail;
    HandleObjectInfo* pSourceEntry = pRequest->mpSource;
    pSourceEntry->EnsureIsLoadedIfPending();
    ResourceBundle* pSource = pSourceEntry->IsLoaded() ? static_cast<ResourceBundle*>(pSourceEntry->GetObjectPointer())
                                                       : nullptr;
    if (!pSource)
        return eMetaOp_Fail;
    // A write still under way would replace the source's data stream when it completes.
    pSource->WaitForPendingJob();
    // The stored bytes move into memory now, so the copy no longer depends on the source file;
    // a read that keeps failing fails the copy before anything is written.
    std::vector<uint8_t> bytes;
    // A source without a data stream has no bytes to take, which counts as read.
    bool read = !pSource->mpDataStream;
    // One first try and then up to kMaxWriteRetries more, with no pause between them.
    for (int32_t attempt = 0; !read && attempt <= kMaxWriteRetries; ++attempt)
    {
        if (attempt > 0 && sHooks.StorageRetry)
            sHooks.StorageRetry();
        read = ReadBytes(pSource->mpDataStream, 0, static_cast<uint32_t>(pSource->mpDataStream->GetSize()), bytes);
    }
    if (!read)
        return eMetaOp_Fail;
    // A location that cannot take the copy fails it now, not after the copy was reported made.
    // The probe is the temp file the write goes through: a file of the target name is left alone.
    {
        ResourceConcreteLocation* pTarget = pRequest->mDestLocation.Get();
        const String probe = pRequest->mDestName + ".temp";
        if (!pTarget->CreateStream(probe, eResourceStream_Write))
            return eMetaOp_Fail;
        // The probe stream was a temporary of the condition above and is already closed, so the
        // file can be deleted.
        pTarget->DeleteResource(ResourceBundleNameSymbol(probe));
    }
    ResourceBundle* pCopy = static_cast<ResourceBundle*>(BundleType()->New());
    if (!pCopy)
        return eMetaOp_Fail;
    pCopy->mVersion = 1;
    pCopy->mName = pRequest->mDestName;
    // The bytes are copied as a whole, so the source's offsets fit the copy as they are.
    pCopy->mResourceInfo = pSource->mResourceInfo;
    // These handles lead to the source's resources. Emptied, they are looked up again below the
    // copy's own location.
    for (ResourceInfo& info : pCopy->mResourceInfo)
        info.mHandle.Clear();
    if (pSource->mpDataStream)
    {
        auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        // One byte is added so that data() has an address to give; the stream still gets the
        // source's size, which is 0 here.
        if (shared->empty())
            shared->push_back(0);
        // The shared pointer handed over points at the bytes but shares ownership of the vector,
        // so the buffer lives as long as its holder.
        pCopy->mpDataStream = CreateBufferStream(pSource->mpDataStream->GetResourceName(), shared->data(),
                                                 pSource->mpDataStream->GetSize(),
                                                 std::shared_ptr<void>(shared, shared->data()));
    }
    pRequest->mpObject = pCopy;
    if (sHooks.BeginSave)
        sHooks.BeginSave();
    pCopy->mbSaveAfterCopy = true;
    PendingBundles().push_back(pCopy);
    sInFlight.fetch_add(1);
    return eMetaOp_Succeed;
}

void ResourceBundle::ReleaseAllBundleStreams()
{
    // Nested bundles are in the list themselves, so no recursion is needed. The list is copied
    // because completing a write runs hooks that may create or destroy bundles.
    for (ResourceBundle* pBundle : std::vector<ResourceBundle*>(AllBundles()))
    {
        pBundle->WaitForPendingJob();
        pBundle->mpDataStream = nullptr;
    }
}

void ResourceBundle::ReopenAllBundleStreams()
{
    for (ResourceBundle* pBundle : std::vector<ResourceBundle*>(AllBundles()))
    {
        HandleObjectInfo* pEntry = pBundle->mpOwnEntry;
        if (!pEntry)
            continue;
        LocationRef location = pEntry->GetConcreteLocation();
        if (!location)
            continue;
        // A nested bundle opens through its holding bundle and gets nothing while that one has no
        // stream; the holder's own RefreshStreams reaches it later.
        Ptr<DataStream> file = location.Get()->OpenStream(pEntry->GetObjectName(), eResourceStream_Read, 0);
        MetaStream reader;
        if (file && reader.Attach(file, eMetaStreamMode_Read, nullptr))
            pBundle->RefreshStreams(reader);
    }
}

// Deletes the bundle's file after letting go of the unused resources inside it. No object need be
// loaded: pObj may be null.
int32_t ResourceBundle::MetaOperation_Delete(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    ResourceDeleteRequest* pRequest = static_cast<ResourceDeleteRequest*>(pUserData);
    if (!pRequest || !pRequest->mLocation)
        return eMetaOp_Fail;
    ResourceConcreteLocation* pLocation = pRequest->mLocation.Get();
    ResourceAddress bundleAddress = ResourceAddressMakeChild(pLocation->GetAddress(), pRequest->mName);
    if (ObjectCache* pCache = ObjectCache::Get())
        pCache->UnloadUnusedInLocation(ResourceAddressMakeLocationAddress(bundleAddress, eResourceScheme_Bundle));
    // A write still under way would rename its temp file to the target name after the deletion and
    // bring the file back.
    if (pObj)
        static_cast<ResourceBundle*>(pObj)->WaitForPendingJob();
    return pLocation->DeleteResource(pRequest->mName) ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Ties a bundle to its cache record and gives it a name and a location, which entries need to get
// handles. Without a record it stops after the default operation and the bundle stays without a
// location.
int32_t ResourceBundle::MetaOperation_Attach(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fn = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fn(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    ResourceBundle* pBundle = static_cast<ResourceBundle*>(pObj);
    HandleObjectInfo* pEntry = static_cast<HandleObjectInfo*>(pUserData);
    if (!pEntry)
        return result;
    pEntry->SetCountedAsInUse(true);
    pBundle->mpOwnEntry = pEntry;
    LocationRef location = pEntry->GetConcreteLocation();
    String locationName;
    ResourceAddress fileAddress;
    if (location)
    {
        pBundle->mName = location.Get()->GetResourceName(pEntry->GetObjectName());
        if (pBundle->mName.empty())
            pBundle->mName = ResourceAddressRegistry::GetNameText(pEntry->GetObjectName());
        locationName = ResourceAddressRegistry::GetNameText(location.Get()->GetName());
        fileAddress = ResourceAddressMakeChild(location.Get()->GetAddress(), pEntry->GetObjectName());
    }
    else
    {
        // Without a location the bundle's own address serves as its name, which no other live
        // bundle shares. A 64-bit number has at most 20 digits, so 32 characters are enough.
        char text[32];
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pBundle)));
        pBundle->mName = String(text);
        locationName = String("<Cache>/");
        fileAddress = ResourceAddress(pEntry->GetObjectName(), eResourceScheme_KrCache);
    }
    // The holder's name Symbol is continued with the text, not rebuilt from its text: a name
    // whose text this run never saw must still give the same location.
    Symbol name = location ? location.Get()->GetName() : ResourceBundleNameSymbol(locationName);
    const String tail = pBundle->mName + "/";
    // The location's name is the holder's name, the bundle's name and a slash: "<Cache>/" and
    // "123" give "<Cache>/123/".
    name.Append(tail.c_str());
    // Text is recorded only when the holder's own text is known; otherwise the joined text would
    // not belong to the symbol.
    if (!location || ResourceAddressRegistry::HasNameText(location.Get()->GetName()))
    {
        const String text = locationName + tail;
        ResourceAddressRegistry::RecordNameText(name, std::string_view(text.data(), text.size()));
    }
    // A location already known by this name is used again, so attaching a second time does not
    // make another one.
    Ptr<ResourceConcreteLocation> found = ResourceConcreteLocation::Find(name);
    if (!found)
        found = Ptr<ResourceConcreteLocation>(new ResourceConcreteLocation_Bundle(name, fileAddress));
    pBundle->mpLocation = found;
    // The table was read or copied together with its data, so its offsets now count as stored and
    // OpenStream accepts them.
    for (ResourceInfo& info : pBundle->mResourceInfo)
        info.mState = eState_Stored;
    return result;
}

namespace {

// Accepts an operation that a bundle has no work for. One of them is the operation by which
// CreateResource hands a new object its name; a bundle takes its name in MetaOperation_Attach.
int32_t Succeed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

} // namespace

// Serves the old layout, where the list was serialised through this description. The current table
// is written field by field in MetaOperation_Serialize, so a member added here does not enter it.
META_DESCRIBE(ResourceBundle::ResourceInfo)
{
    b.Name("ResourceBundle::ResourceInfo");
    b.Member("mResNameSymbol", &ResourceBundle::ResourceInfo::mResNameSymbol);
    b.Member("mStreamOffset", &ResourceBundle::ResourceInfo::mStreamOffset);
    b.Member("mStreamSize", &ResourceBundle::ResourceInfo::mStreamSize);
}

META_DESCRIBE(ResourceBundle)
{
    b.Name("ResourceBundle");
    b.Extension("bundle");
    // The only member that is serialised, so the version is known before the table is read.
    b.Member("mVersion", &ResourceBundle::mVersion);
    // Name and table are described for scripts and state checksums; the serialiser writes the
    // table itself after the members.
    b.Member("mName", &ResourceBundle::mName, MemberFlag_NotSerialized);
    b.Member("mResourceInfo", &ResourceBundle::mResourceInfo, MemberFlag_NotSerialized);
    b.Operation(eMetaOpSerialize, &ResourceBundle::MetaOperation_Serialize);
    b.Operation(eMetaOpSave, &ResourceBundle::MetaOperation_Save);
    b.Operation(eMetaOp70, &ResourceBundle::MetaOperation_Copy);
    b.Operation(eMetaOp71, &ResourceBundle::MetaOperation_Delete);
    b.Operation(eMetaOpRegisterEmbedded, &ResourceBundle::MetaOperation_Attach);
    b.Operation(eMetaOp22, &Succeed);
    b.Operation(eMetaOp54, &Succeed);
}

// ---- the bundle as a location ----

ResourceConcreteLocation_Bundle::ResourceConcreteLocation_Bundle(const Symbol& name, const ResourceAddress& bundleAddress)
    : ResourceConcreteLocation(name, 1), mBundleAddress(bundleAddress),
      mContainerAddress(ResourceAddressMakeLocationAddress(bundleAddress, eResourceScheme_Bundle))
{
}

// Finds the bundle's record, loads it if needed and returns it locked. Callers keep the lock in a
// local for as long as they use the pointer from BundleOf.
HandleLock<ResourceBundle> ResourceConcreteLocation_Bundle::LockBundle()
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache)
        return HandleLock<ResourceBundle>();
    HandleLock<ResourceBundle> handle(pCache->FindOrCreateHandle(mBundleAddress, BundleType()));
    if (HandleObjectInfo* pEntry = handle.GetHandleObjectInfo())
        pEntry->EnsureIsLoadedIfPending();
    return handle;
}

namespace {

ResourceBundle* BundleOf(const HandleLock<ResourceBundle>& handle)
{
    HandleObjectInfo* pEntry = handle.GetHandleObjectInfo();
    return pEntry && pEntry->IsLoaded() ? static_cast<ResourceBundle*>(pEntry->GetObjectPointer()) : nullptr;
}

} // namespace

bool ResourceConcreteLocation_Bundle::GetResourceSymbols(ResourceSymbolSet& out, const String* mask)
{
    HandleLock<ResourceBundle> handle = LockBundle();
    ResourceBundle* pBundle = BundleOf(handle);
    if (!pBundle)
        return false;
    MetaClassDescription* pType = nullptr;
    // Only no mask means every resource: an empty mask is a mask like any other, and no type
    // mask.
    if (mask)
    {
        // A mask needs "*." and at least one more character: "*.prop" looks up the extension
        // "prop", while "*." and "prop" are refused. A refused mask leaves the output set as it
        // was.
        if (mask->size() < 3 || mask->compare(0, 2, "*.") != 0)
            return false;
        pType = MetaClassDescription::FindByExtension(mask->c_str() + 2);
        if (!pType)
            return false;
    }
    std::set<Symbol> names;
    pBundle->GetResourceSymbols(names, pType);
    out.insert(names.begin(), names.end());
    return true;
}

bool ResourceConcreteLocation_Bundle::HasResource(const Symbol& name)
{
    HandleLock<ResourceBundle> handle = LockBundle();
    ResourceBundle* pBundle = BundleOf(handle);
    // An entry in any state counts, also one that OpenStream would not open because it has no
    // stored bytes yet.
    return pBundle && pBundle->FindInfo(name);
}

int32_t ResourceConcreteLocation_Bundle::GetResourceAccess(const Symbol& name)
{
    return HasResource(name) ? 3 : 0;
}

bool ResourceConcreteLocation_Bundle::GetResourceInfo(const Symbol& name, ResourceLocationInfo& info)
{
    HandleLock<ResourceBundle> handle = LockBundle();
    ResourceBundle* pBundle = BundleOf(handle);
    ResourceBundle::ResourceInfo* pInfo = pBundle ? pBundle->FindInfo(name) : nullptr;
    if (!pInfo)
        return false;
    // The holder first describes the bundle's file, and the entry's offset is then added: 4096
    // from the holder and 300 in the entry give 4396. Without a holder the offset that the caller
    // passed in is the start, so it should come in as 0.
    if (HandleObjectInfo* pEntry = pBundle->mpOwnEntry)
    {
        LocationRef holder = pEntry->GetConcreteLocation();
        if (holder)
            holder.Get()->GetResourceInfo(pEntry->GetObjectName(), info);
    }
    info.mSize = pInfo->mStreamSize;
    info.mOffset += pInfo->mStreamOffset;
    info.mPreloadSize = 0;
    return true;
}

String ResourceConcreteLocation_Bundle::GetResourceName(const Symbol& name)
{
    HandleLock<ResourceBundle> handle = LockBundle();
    ResourceBundle* pBundle = BundleOf(handle);
    ResourceBundle::ResourceInfo* pInfo = pBundle ? pBundle->FindInfo(name) : nullptr;
    // This is the debug name, so a longer name comes back cut to 15 characters.
    return pInfo ? String(pInfo->mDebugName) : String();
}

Ptr<DataStream> ResourceConcreteLocation_Bundle::OpenStream(const Symbol& name, int32_t mode, int32_t)
{
    if (mode != eResourceStream_Read)
        return Ptr<DataStream>();
    HandleLock<ResourceBundle> handle = LockBundle();
    ResourceBundle* pBundle = BundleOf(handle);
    if (!pBundle)
        return Ptr<DataStream>();
    // Completing a write replaces the data stream, so the entry and the stream are fetched only
    // after the wait.
    pBundle->WaitForPendingJob();
    ResourceBundle::ResourceInfo* pInfo = pBundle->FindInfo(name);
    if (!pInfo || pInfo->mState != ResourceBundle::eState_Stored || !pBundle->mpDataStream || pInfo->mStreamSize == 0)
        return Ptr<DataStream>();
    DataStreamRange range;
    // The part is labelled with the resource's address inside this bundle, not with that of the
    // file.
    range.mAddress = ResourceAddressMakeChild(mContainerAddress, name);
    range.mOffset = pInfo->mStreamOffset;
    range.mSize = pInfo->mStreamSize;
    return pBundle->mpDataStream->GetSubStream(range);
}

bool ResourceConcreteLocation_Bundle::DeleteResource(const Symbol& name)
{
    HandleLock<ResourceBundle> handle = LockBundle();
    ResourceBundle* pBundle = BundleOf(handle);
    // Changes the table in memory; the stored file keeps the resource until the bundle is saved
    // again.
    return pBundle && pBundle->RemoveResource(name);
}

Ptr<DataStream> ResourceConcreteLocation_Bundle::DoCreateStream(const String&, int32_t)
{
    return Ptr<DataStream>(); // resources enter a bundle through the bundle, never as files
}
