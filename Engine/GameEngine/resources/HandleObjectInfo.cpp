/*
 * Runs the life of a resource's record, from its creation in a pool through loading, saving and
 * unloading its object to its destruction. Load turns a pending record into a loaded or a failed
 * one, and Unload makes it pending again, so that the next access reads it anew. The handle count
 * keeps the record alive, while the lock count keeps its object in memory. Files are found through
 * a table of hooks, and LocationRef does the counting of the locations they return. EnsureIsLoaded
 * hands loads asked for on other threads to the main thread and waits for them.
 */
#include "core/ConsoleText.h"
#include "core/Seams.h"
#include "meta/EventLogger.h"
#include "resources/HandleObjectInfo.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/Console.h"
#include "core/MTQueuedAction.h"
#include "core/MemoryPool.h"
#include "core/String.h"
#include "core/Thread.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/ValueTypes.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceLoad.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"
#include "streams/ResourceLogicalLocation.h"

namespace {

// Orders the installers of the two hook tables among themselves. The places that call the hooks do
// not take it, so both tables have to be filled before other threads use resources.
std::mutex sHooksLock;
// A slot may stay null: each one is tested before it is called, and a missing hook gives an empty
// location or address.
ResourceLocationHooks sLocationHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sResourceLocationHooksSeams("ResourceLocationHooks", {
    SEAM_MEMBER(sLocationHooks, LocateResource),
    SEAM_MEMBER(sLocationHooks, GetConcreteLocation),
    SEAM_MEMBER(sLocationHooks, AddRef),
    SEAM_MEMBER(sLocationHooks, Release),
    SEAM_MEMBER(sLocationHooks, GetAddress),
});
ResourceDiagnosticHooks sDiagnosticHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sResourceDiagnosticHooksSeams("ResourceDiagnosticHooks", {
    SEAM_MEMBER_WITH_DEFAULT(sDiagnosticHooks, Event),
    SEAM_MEMBER_WITH_DEFAULT(sDiagnosticHooks, Line),
});
// Null selects MTQueuedAction as the way to the main thread. The release store and the acquire
// load make what the installer wrote earlier visible to the thread that calls the runner.
std::atomic<MainThreadRunner> sMainThreadRunner{nullptr};
std::atomic<PrefsRecordSaver> sPrefsRecordSaver{nullptr};
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sHandleObjectInfoSeams("HandleObjectInfo", {
    SEAM_VARIABLE_WITH_DEFAULT("SetMainThreadRunner", sMainThreadRunner.load()),
    SEAM_VARIABLE("SetPrefsRecordSaver", sPrefsRecordSaver.load()),
});

std::atomic<int32_t> sFrameNumber{0};
std::atomic<int32_t> sRenderFrame{0};
// Starts at 1, so a load in the first batch, which is recorded one batch back, is kept through
// batch 0.
std::atomic<int32_t> sPreloadBatch{1};

MemoryPool& RecordPool()
{
    // Made on first use and never destroyed: records may outlive static destruction order.
    static MemoryPool* sPool = new MemoryPool(false, "HandleObjectInfo", sizeof(HandleObjectInfo), 8192, 2048, -2);
    return *sPool;
}

constexpr const char* kSourceFile = "Engine/GameEngine/HandleObjectInfo";

} // namespace

void SetResourceLocationHooks(const ResourceLocationHooks& hooks)
{
    std::lock_guard<std::mutex> lock(sHooksLock);
    sLocationHooks = hooks;
}

// A reference to the live table and not a copy: a later SetResourceLocationHooks changes what it
// shows.
const ResourceLocationHooks& GetResourceLocationHooks()
{
    return sLocationHooks;
}

void SetResourceDiagnosticHooks(const ResourceDiagnosticHooks& hooks)
{
    std::lock_guard<std::mutex> lock(sHooksLock);
    sDiagnosticHooks = hooks;
}

void ResourceLogf(int32_t level, const char* category, const char* format, ...)
{
    // Formatted whole: a cut would take the line's own end, and the next line would join it.
    va_list args;
    va_start(args, format);
    const String text = String::FormatV(format, args);
    va_end(args);
    // The finished text goes through "%s", so a percent sign in a resource name is not read as a
    // format again.
    ConsoleLogf(level, category, "%s", text.c_str());
    if (sDiagnosticHooks.Line)
        sDiagnosticHooks.Line(level, category, text.c_str());
}

// Leaves the event open: each call needs one ResourceEventEnd, and events logged in between nest
// inside it. The severity is narrowed to int8_t for the logger, so it has to lie between -128 and
// 127; the hook receives it whole.
void ResourceEventBegin(const char* file, int32_t line, const char* key, Symbol value, int32_t severity)
{
    if (sDiagnosticHooks.Event)
        sDiagnosticHooks.Event(file, line, key, value, severity);
    EventLogger::BeginEvent(file, line);
    EventLogger::AddData(Symbol(key), value, int8_t(severity), eEventDataMode_Append);
}

void ResourceEventEnd()
{
    EventLogger::EndEvent();
}

void ResourceEvent(const char* file, int32_t line, const char* key, Symbol value, int32_t severity)
{
    ResourceEventBegin(file, line, key, value, severity);
    ResourceEventEnd();
}

void SetPrefsRecordSaver(PrefsRecordSaver saver)
{
    sPrefsRecordSaver.store(saver, std::memory_order_release);
}

void SetMainThreadRunner(MainThreadRunner runner)
{
    sMainThreadRunner.store(runner, std::memory_order_release);
}

namespace ResourceClock
{
// The counters are read and written relaxed, because they are just compared with stamps in the
// records and publish no other data between threads.
int32_t GetFrameNumber()
{
    return sFrameNumber.load(std::memory_order_relaxed);
}
void SetFrameNumber(int32_t frame)
{
    sFrameNumber.store(frame, std::memory_order_relaxed);
}
int32_t GetRenderFrame()
{
    return sRenderFrame.load(std::memory_order_relaxed);
}
void AdvanceRenderFrame()
{
    sRenderFrame.fetch_add(1, std::memory_order_relaxed);
}
int32_t GetPreloadBatch()
{
    return sPreloadBatch.load(std::memory_order_relaxed);
}
void AdvancePreloadBatch()
{
    sPreloadBatch.fetch_add(1, std::memory_order_relaxed);
}
void AddToPreloadBatch(int32_t count)
{
    sPreloadBatch.fetch_add(count, std::memory_order_relaxed);
}
// Returns the counters to their starting values, with the batch at 1 and not 0. Stamps already
// stored in records are not touched.
void Reset()
{
    sFrameNumber = 0;
    sRenderFrame = 0;
    sPreloadBatch = 1;
}
} // namespace ResourceClock

// ---- LocationRef ----

LocationRef LocationRef::Adopt(ResourceConcreteLocation* pLocation)
{
    // Takes over a reference that the caller already owns, as the lookup hooks return it, so
    // AddRef is not called. A null pointer gives an empty reference.
    LocationRef ref;
    ref.mpLocation = pLocation;
    ref.mEra = GetLogicalLocationEra();
    return ref;
}

bool LocationRef::IsCurrent() const
{
    // A location belongs to the era in which it was taken. Once the era has moved on, say from 3
    // to 4, the pointer is neither copied nor released, since it may no longer name a live
    // location.
    return mEra == GetLogicalLocationEra();
}

LocationRef::LocationRef(const LocationRef& other)
    : mpLocation(other.IsCurrent() ? other.mpLocation : nullptr), mEra(GetLogicalLocationEra())
{
    if (mpLocation && sLocationHooks.AddRef)
        sLocationHooks.AddRef(mpLocation);
}

LocationRef& LocationRef::operator=(const LocationRef& other)
{
    // A stale source is copied as null.
    ResourceConcreteLocation* pNew = other.IsCurrent() ? other.mpLocation : nullptr;
    // Counted before Reset releases the old one, so assigning a reference to itself takes the
    // count from 1 to 2 and back, and never to 0.
    if (pNew && sLocationHooks.AddRef)
        sLocationHooks.AddRef(pNew);
    Reset();
    mpLocation = pNew;
    // Set after Reset, which judges the old pointer by the old era.
    mEra = GetLogicalLocationEra();
    return *this;
}

LocationRef::~LocationRef()
{
    Reset();
}

void LocationRef::Reset()
{
    // A pointer from an earlier era is dropped without a call to Release.
    ResourceConcreteLocation* pOld = mpLocation;
    mpLocation = nullptr;
    if (pOld && IsCurrent() && sLocationHooks.Release)
        sLocationHooks.Release(pOld);
}

ResourceAddress LocationRef::GetAddress() const
{
    if (!Get() || !sLocationHooks.GetAddress)
        return ResourceAddress();
    return sLocationHooks.GetAddress(mpLocation);
}

namespace {

// An empty name is not passed to the hook. The pointer that comes back is already counted, hence
// Adopt.
LocationRef LocateThroughHook(const Symbol& name)
{
    if (!sLocationHooks.LocateResource || name.IsEmpty())
        return LocationRef();
    return LocationRef::Adopt(sLocationHooks.LocateResource(name));
}

LocationRef ConcreteLocationOf(const ResourceAddress& address)
{
    if (!sLocationHooks.GetConcreteLocation)
        return LocationRef();
    return LocationRef::Adopt(sLocationHooks.GetConcreteLocation(address));
}

} // namespace

// ---- addresses ----

bool IsNameOnlyResourceScheme(int32_t scheme)
{
    // Under these schemes the name alone tells the resource; no parent address is needed.
    return scheme == eResourceScheme_None || scheme == eResourceScheme_Locator || scheme == eResourceScheme_KrCache ||
           scheme == eResourceScheme_Ps3Save || scheme == eResourceScheme_Memory;
}

Symbol ResourceAddressName(const ResourceAddress& address)
{
    // Under the other schemes the name is used only if the address has a parent. Without one the
    // answer is the empty Symbol.
    if (IsNameOnlyResourceScheme(address.GetScheme()) || address.GetParent())
        return address.GetName();
    return Symbol();
}

String MakeRuntimeObjectName(const void* pObject, MetaClassDescription* pType)
{
    // Builds "res", eight hex digits, a dot and sixteen hex digits, lowest byte first. An object
    // whose low four address bytes are 0x12345678 gets "res78563412." followed by the type's
    // digits, or by sixteen zeros for a null type. That makes 28 characters, and text has one more
    // for the terminator.
    static const char kHex[] = "0123456789abcdef";
    char text[3 + 8 + 1 + 16 + 1];
    int n = 0;
    text[n++] = 'r';
    text[n++] = 'e';
    text[n++] = 's';
    // The address's low four bytes keep the name's original length on a 64-bit process.
    uint64_t address = reinterpret_cast<uintptr_t>(pObject);
    for (int i = 0; i < 4; ++i)
    {
        uint8_t byte = static_cast<uint8_t>(address >> (8 * i));
        text[n++] = kHex[byte >> 4];
        text[n++] = kHex[byte & 15];
    }
    text[n++] = '.';
    uint64_t type = pType ? pType->GetSymbol().GetCRC() : 0;
    for (int i = 0; i < 8; ++i)
    {
        uint8_t byte = static_cast<uint8_t>(type >> (8 * i));
        text[n++] = kHex[byte >> 4];
        text[n++] = kHex[byte & 15];
    }
    text[n] = 0;
    return String(text);
}

// Decides whether a record of this type is looked up by name through the hook. A null type counts
// as locatable, and the two language types do not.
bool IsLocatableType(MetaClassDescription* pType)
{
    if (!pType)
        return true;
    if (pType->HasFlag(0x1000000))
        return false;
    static const Symbol kLanguageRes("LanguageRes");
    static const Symbol kLanguageResource("LanguageResource");
    return pType->GetSymbol() != kLanguageRes && pType->GetSymbol() != kLanguageResource;
}

// ---- HandleObjectInfo ----

HandleObjectInfo::HandleObjectInfo(const ResourceAddress& address, MetaClassDescription* pType, void* pObject)
    : mObjectName(ResourceAddressName(address)), mpObject(pObject), mpType(pType)
{
    // The scheme decides how the record can find its file: by name alone, at a fixed place, or not
    // at all.
    switch (address.GetScheme())
    {
    // Gets no location: EnsureLocation leaves records with eFlag_CacheOnly alone.
    case eResourceScheme_KrCache:
        mFlags = eFlag_CacheOnly | eFlag_Relocatable;
        break;
    case eResourceScheme_Locator:
        mFlags = eFlag_Relocatable;
        if (IsLocatableType(pType))
            mLocation = LocateThroughHook(mObjectName);
        break;
    // Neither a location nor eFlag_Relocatable, so Load marks such a record as failed unless one
    // of them is set later.
    case eResourceScheme_None:
        break;
    default:
    {
        mLocation = ConcreteLocationOf(address);
        ObjectCache* pCache = ObjectCache::Get();
        // Skipped when the cache already holds a cache-only record of this name; the record then
        // keeps its fixed location.
        if (mLocation && !(pCache && pCache->HasHandleObjectInfo(ResourceAddress(mObjectName, eResourceScheme_KrCache))))
        {
            LocationRef found = LocateThroughHook(mObjectName);
            // Relocatable only if a lookup by name leads to the same place. If the name is found
            // in another archive first, dropping this location would later bring back a different
            // file.
            if (found)
                SetFlag(eFlag_Relocatable, found.GetAddress() == mLocation.GetAddress());
        }
        break;
    }
    }
}

HandleObjectInfo::~HandleObjectInfo() = default;

// Returns null when the pool has no memory. The record is built in place in pool memory, so it
// must end through Destroy and never through delete.
HandleObjectInfo* HandleObjectInfo::Create(const ResourceAddress& address, MetaClassDescription* pType, void* pObject)
{
    void* p = RecordPool().Allocate(sizeof(HandleObjectInfo), "HandleObjectInfo");
    if (!p)
        return nullptr;
    return new (p) HandleObjectInfo(address, pType, pObject);
}

void HandleObjectInfo::Destroy()
{
    mpRequester = nullptr;
    mLocation.Reset();
    this->~HandleObjectInfo();
    RecordPool().Free(this);
}

int32_t HandleObjectInfo::AdjustHandleCount(int32_t delta)
{
    // fetch_add returns the value before the change, so delta is added again to get the count this
    // call produced. When it returns 0, the caller must not touch the record any more.
    int32_t count = mHandleCount.fetch_add(delta, std::memory_order_acq_rel) + delta;
    // A count falling from 2 to 1 on an auto-release record is taken to leave just the table's own
    // reference, so the table is asked to let go. The test for a negative delta keeps a first
    // reference, from 0 to 1, from doing the same. After a successful Remove the record may be
    // gone, so no member is read.
    if (count == 1 && delta < 0 && (mFlags & eFlag_AutoRelease))
    {
        HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
        if (pTable && pTable->Remove(this))
            return 0;
        return count;
    }
    if (count == 0)
    {
        Destroy();
        return 0;
    }
    return count;
}

// Reaching 0 frees nothing by itself; it just lets a later Unload or Revert go ahead.
int32_t HandleObjectInfo::AdjustLockCount(int32_t delta)
{
    return mLockCount.fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// Does not free the object held before: the caller destroys it. To replace one object by another,
// clear the record with null first, as Load and SetLoadedObject do, because the non-null path does
// not unregister the old parts.
void HandleObjectInfo::SetObject(void* pObject)
{
    if (pObject == mpObject)
        return;
    if (pObject)
    {
        mFlags &= ~(eFlag_LoadPending | eFlag_LoadFailed | eFlag_Unloaded | eFlag_Detached);
        mFlags |= eFlag_Loaded;
        Meta::PerformOperation(pObject, mpType, nullptr, eMetaOpRegisterEmbedded,
                               Meta::GetDefaultOperation(eMetaOpRegisterEmbedded), this);
        mpObject = pObject;
        return;
    }
    // eFlag_Detached means that the parts were already unregistered and the object destroyed, so
    // mpObject must not be handed to an operation again.
    if (mpObject && !(mFlags & eFlag_Detached) && mpType)
        Meta::PerformOperation(mpObject, mpType, nullptr, eMetaOpUnregisterEmbedded,
                               Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded), this);
    mpObject = nullptr;
}

void DestroyCachedObject(void* pObject, MetaClassDescription* pType)
{
    if (!pObject || !pType)
        return;
    // The type's own operation comes first, then the default one, and Delete is used only when
    // neither exists, so the object is disposed of by a single route. Without a type it is left
    // alone.
    MetaOperation op = pType->GetOperation(eMetaOp76);
    if (!op)
        op = Meta::GetDefaultOperation(eMetaOp76);
    if (op)
        op(pObject, pType, nullptr, nullptr);
    else
        pType->Delete(pObject);
}

bool HandleObjectInfo::Load(Blowfish* pCipher)
{
    // Stops a load that comes back to the same record through its dependencies. The false does not
    // mean the resource is bad, just that it is not ready yet.
    if (mFlags & eFlag_Loading)
        return false;
    // A background read already under way is waited for instead of reading twice.
    if (mpPendingAsyncLoad)
        AsyncLoadQueue::WaitFor(this);
    // Makes room before reading, and just when a read may follow: a loaded or failed record needs
    // no memory.
    if (!(mFlags & (eFlag_Loaded | eFlag_LoadFailed)))
    {
        if (ObjectCache* pCache = ObjectCache::Get())
            pCache->UpdateMemoryPressure(0);
    }
    // A failure sticks, so a missing file is not searched for at each access. Revert and
    // SetLoadPending reset the load state for another try.
    if (mFlags & eFlag_LoadFailed)
        return false;
    mLastUsedFrame = ResourceClock::GetFrameNumber();
    // Keeps the record through the batch before the current one, for example 4 when the batch is
    // 5; a higher value set earlier stays. The end of the needed time and the requester are reset
    // as well.
    NoteUsage(-1, 0.0f, 0.0f, nullptr);
    int32_t batch = ResourceClock::GetPreloadBatch() - 1;
    if (mKeepThroughBatch < batch)
        mKeepThroughBatch = batch;
    if (mFlags & eFlag_Loaded)
        return true;

    // Open for the whole load: what the load logs (its dependencies' loads among it) nests inside.
    ResourceEventBegin(kSourceFile, 830, "Loading Handle", mObjectName, 10);
    // From here on there is no early return: the flag and the event opened above both have to be
    // closed at the end.
    mFlags |= eFlag_Loading;
    mFlags &= ~eLoadStateMask;

    // An object can still be here without the loaded flag, as after Revert. It goes before the new
    // one is read, so a failed read leaves the record without an object.
    if (mpObject)
    {
        void* pOld = mpObject;
        if (mpType)
            Meta::PerformOperation(pOld, mpType, nullptr, eMetaOpUnregisterEmbedded,
                                   Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded), this);
        DestroyCachedObject(pOld, mpType);
        // Set before SetObject, which would otherwise unregister the parts of an object that no
        // longer exists.
        mFlags |= eFlag_Detached;
        SetObject(nullptr);
    }

    // Where the load request found the file, also when reading it failed: a relocatable record
    // whose name text was never recorded is named by that location.
    LocationRef found;
    std::string failure;
    // Needs a known place or permission to look one up by name; a record with neither fails
    // without a read.
    if (mLocation || (mFlags & eFlag_Relocatable))
    {
        ResourceLoadRequest request;
        request.mMode = ResourceLoadRequest::eMode_Load;
        request.mName = mObjectName;
        request.mLocation = mLocation;
        request.mpCipher = pCipher;
        int32_t result = mpType ? Meta::PerformOperation(nullptr, mpType, nullptr, eMetaOpLoad,
                                                         &ResourceLoad::MetaOperation_Load, &request)
                                : eMetaOp_Fail;
        if (result == eMetaOp_Succeed && request.mpObject)
        {
            // The request may have found the file by name, so its location is kept. On failure the
            // record's own location stays as it was.
            mLocation = request.mLocation;
            // Clamped before the cast: a size above 4294967295 would otherwise wrap to a small
            // number.
            SetSizeBytes(static_cast<uint32_t>(request.mBytesRead > 0xFFFFFFFFull ? 0xFFFFFFFFull : request.mBytesRead));
            SetObject(request.mpObject); // sets the loaded flag and registers the embedded parts
        }
        else
        {
            // A routine that made an object and still failed must not leak it.
            if (request.mpObject)
                DestroyCachedObject(request.mpObject, mpType);
            mFlags |= eFlag_LoadFailed;
            found = request.mLocation;
            failure = std::move(request.mFailure);
        }
    }
    else
    {
        mFlags |= eFlag_LoadFailed;
    }

    if (mFlags & eFlag_LoadFailed)
    {
        // One line: the file, and what is wrong with it when the load routine could tell.
        const String name = mLocation || !found ? GetNameText() : ResourceNameText(mObjectName, found.Get());
        if (failure.empty())
            ResourceLogf(1, "Cache", "Failed to load %s\n", ConsoleSafeText(name).c_str());
        else
            ResourceLogf(1, "Cache", "Failed to load %s: %s\n", ConsoleSafeText(name).c_str(),
                         ConsoleSafeText(failure).c_str());
    }
    else
        ResourceLogf(2, "Cache", "Loaded %s\n", ConsoleSafeText(GetNameText()).c_str());
    // Cleared after the name has been logged, and on success and failure alike.
    mFlags &= ~eFlag_Loading;
    ResourceEventEnd();
    return !(mFlags & eFlag_LoadFailed);
}

String ResourceNameText(const Symbol& name, ResourceConcreteLocation* pLocation)
{
    // The recorded text comes first, then the text the location knows for this name, and last
    // whatever the registry gives for a name without text.
    if (!ResourceAddressRegistry::HasNameText(name) && pLocation)
    {
        String text = pLocation->GetResourceName(name);
        if (!text.empty())
            return text;
    }
    return ResourceAddressRegistry::GetNameText(name);
}

String HandleObjectInfo::GetNameText() const
{
    // The generated name is rebuilt from the object's address and is used only if it hashes to the
    // record's name, since a runtime object may also carry a name of its own.
    if ((mFlags & eFlag_Runtime) && mpObject && mpType)
    {
        String text = MakeRuntimeObjectName(mpObject, mpType);
        if (Symbol(text) == mObjectName)
            return text;
    }
    return ResourceNameText(mObjectName, mLocation.Get());
}

bool HandleObjectInfo::LoadIfPresent(Blowfish* pCipher)
{
    // Looks for the resource first, unless it is loaded, failed or already being read. A resource
    // that is not there gives false without the record being marked as failed and without a line
    // in the log.
    if (!(mFlags & (eFlag_Loaded | eFlag_LoadFailed)) && !mpPendingAsyncLoad && !ResourceExists())
        return false;
    return Load(pCipher);
}

namespace {

void LoadOnMainThread(void* pContext)
{
    static_cast<HandleObjectInfo*>(pContext)->Load(nullptr);
}

} // namespace

// The main-thread action behind a load asked for on another thread.
template <class T>
class EnsureIsLoaded : public MTQueuedAction
{
public:
    explicit EnsureIsLoaded(T* pInfo) : mpInfo(pInfo) {}
    void Execute() override { mpInfo->Load(nullptr); }

private:
    // A plain pointer: the reference taken in EnsureIsLoaded keeps the record alive until the
    // action has run.
    T* mpInfo;
};

// Returns when the load has ended, well or badly, so the caller has to look at the object or the
// flags afterwards.
void HandleObjectInfo::EnsureIsLoaded(HandleObjectInfo* pInfo)
{
    if (!pInfo)
        return;
    if (Thread::IsMainThread())
    {
        pInfo->Load(nullptr);
        return;
    }
    // Keep the record alive while the main thread works on it.
    pInfo->AdjustHandleCount(1);
    // A runner must not return before the load is done, because the reference taken above is
    // dropped right after it.
    MainThreadRunner runner = sMainThreadRunner.load(std::memory_order_acquire);
    if (runner)
        runner(&LoadOnMainThread, pInfo);
    else
        MTQueuedAction::QueueAndWait(MTQRef<MTQueuedAction>(new ::EnsureIsLoaded<HandleObjectInfo>(pInfo)));
    pInfo->AdjustHandleCount(-1);
}

void HandleObjectInfo::EnsureIsLoadedIfPending()
{
    // Records that are loaded, failed or never marked for loading are left as they are.
    if (mFlags & (eFlag_LoadPending | eFlag_Unloaded))
        EnsureIsLoaded(this);
}

void HandleObjectInfo::LoadDependency(MetaStream* pReadingStream)
{
    // A background thread does not wait here: the record is queued for the stream being read, and
    // without a stream nothing happens.
    if (Thread::IsMainThread())
        Load(nullptr);
    else if (pReadingStream)
        AsyncLoadQueue::QueueDependency(pReadingStream, this);
}

bool HandleObjectInfo::QueueAsyncLoad(float delay)
{
    return AsyncLoadQueue::QueueHandle(this, -1, delay, -1.0f, -1);
}

bool HandleObjectInfo::LoadAsync(float priority)
{
    // Out of the int32 range (or not a number) the nearest end; a NaN is the default -1.
    int32_t whole = -1;
    // 2147483520 is the largest float below 2^31, and converting a float outside the int32_t range
    // is undefined in C++. In between the fraction is cut off: 3.7 gives 3 and -2.5 gives -2. The
    // last test is false only for NaN.
    if (priority >= 2147483520.0f)
        whole = INT32_MAX;
    else if (priority <= -2147483648.0f)
        whole = INT32_MIN;
    else if (priority == priority)
        whole = int32_t(priority);
    return AsyncLoadQueue::QueueHandle(this, whole, 0.0f, -1.0f, -1);
}

bool HandleObjectInfo::Unload()
{
    static const Symbol kEventStorage("EventStorage");
    // Logged before the checks below, so the event also appears for an unload that is then
    // refused.
    if (!mpType || mpType->GetSymbol() != kEventStorage)
        ResourceEvent(kSourceFile, 1086, "Unloading Handle", mObjectName, 10);
    // Refused while there is no object, a lock is held, the object was used in this render frame,
    // or a flag forbids it. Nothing has been changed at this point.
    if (!mpObject || GetLockCount() > 0 || mLastRenderFrame == ResourceClock::GetRenderFrame() ||
        (mFlags & (eFlag_NonPurgeable | eFlag_LoadFailed | eFlag_LoadPending | eFlag_AutoRelease)))
        return false;
    ResourceLogf(2, nullptr, "Unloading %s\n", ConsoleSafeText(GetNameText()).c_str());
    mFlags &= ~eFlag_Loaded;
    // Both flags make EnsureIsLoadedIfPending read the object again at the next access, so handles
    // to this record stay usable.
    mFlags |= eFlag_Unloaded | eFlag_LoadPending;
    void* pObject = mpObject;
    // Unregistering needs the live object, so it comes before the destruction, and the flag set
    // after that keeps SetObject from doing it again.
    if (mpType)
        Meta::PerformOperation(pObject, mpType, nullptr, eMetaOpUnregisterEmbedded,
                               Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded), this);
    DestroyCachedObject(pObject, mpType);
    mFlags |= eFlag_Detached;
    SetObject(nullptr);
    mNeededAt = 0.0f;
    mNeededUntil = 0.0f;
    mpRequester = nullptr;
    return true;
}

// Takes over an object that was read elsewhere.
bool HandleObjectInfo::SetLoadedObject(void* pObject, uint32_t bytes)
{
    mLastUsedFrame = ResourceClock::GetFrameNumber();
    // The object already present wins: pObject is not stored, although the answer is true.
    if (mFlags & eFlag_Loaded)
        return true;
    mFlags &= ~eLoadStateMask;
    if (mpObject)
    {
        void* pOld = mpObject;
        if (mpType)
        {
            Meta::PerformOperation(pOld, mpType, nullptr, eMetaOpUnregisterEmbedded,
                                   Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded), this);
            mpType->Delete(pOld);
        }
        mFlags |= eFlag_Detached;
        SetObject(nullptr);
    }
    // The size is stored first, so it is right by the time SetObject marks the record as loaded.
    SetSizeBytes(bytes);
    SetObject(pObject);
    return true;
}

bool HandleObjectInfo::Revert(Blowfish*)
{
    // A locked object is in use by what holds the lock (a playing chore, a running dialog, a script's object): a
    // reload would free it under them.
    if (mpObject && GetLockCount() > 0)
        return false;
    // Without this Load would return at once on the loaded or failed flag. Load also destroys the
    // present object before it reads the new one.
    mFlags &= ~eLoadStateMask;
    mFlags |= eFlag_LoadPending;
    return Load(nullptr);
}

bool HandleObjectInfo::Save()
{
    mLastUsedFrame = ResourceClock::GetFrameNumber();
    if (!mpObject)
    {
        // Without an object and a name there is nothing to load and so nothing to save.
        if (mObjectName.IsEmpty())
            return false;
        // An unloaded resource is brought back first, since saving works from the object in
        // memory.
        if (mFlags & (eFlag_LoadPending | eFlag_Unloaded))
            EnsureIsLoaded(this);
        if (!mpObject)
            return false;
    }
    if (PrefsRecordSaver saver = sPrefsRecordSaver.load(std::memory_order_acquire))
    {
        bool saved = false;
        // The saver's return value says whether it took the record, and saved says how that went.
        // If it did not take it, the ordinary save below runs.
        if (saver(this, &saved))
            return saved;
    }
    ResourceSaveRequest request;
    request.mpInfo = this;
    request.mName = mObjectName;
    request.mLocation = mLocation;
    return Meta::PerformOperation(mpObject, mpType, nullptr, eMetaOpSave, &ResourceLoad::MetaOperation_Save,
                                  &request) == eMetaOp_Succeed;
}

// Runs the type's load operation in a mode that just looks. Both a successful result and mbFound
// are needed, and the location found is not kept in the record.
bool HandleObjectInfo::ResourceExists()
{
    if (mObjectName.IsEmpty() || !mpType)
        return false;
    ResourceLoadRequest request;
    request.mMode = ResourceLoadRequest::eMode_Exists;
    request.mName = mObjectName;
    request.mLocation = mLocation;
    int32_t result =
        Meta::PerformOperation(nullptr, mpType, nullptr, eMetaOpLoad, &ResourceLoad::MetaOperation_Load, &request);
    return result == eMetaOp_Succeed && request.mbFound;
}

// Starts no read, unlike Revert; a later GetObject does, if the record has no object.
void HandleObjectInfo::SetLoadPending()
{
    mFlags &= ~eLoadStateMask;
    mFlags |= eFlag_LoadPending;
}

void HandleObjectInfo::SetSizeBytes(uint32_t bytes)
{
    // Rounds up to whole kilobytes: 0 stays 0, 1 and 1024 give 1, and 1025 gives 2. The sum is
    // made in 64 bits so that sizes near the 32-bit limit do not wrap, and the result stops at
    // 65535.
    uint64_t kb = (uint64_t(bytes) + 1023u) / 1024u;
    mSizeKb = kb >= 65535u ? 65535 : static_cast<int32_t>(kb);
}

void HandleObjectInfo::NoteUsage(int32_t batchOffset, float neededAt, float neededUntil, void* pRequester)
{
    int32_t batch = ResourceClock::GetPreloadBatch() + batchOffset;
    // Only ever raised here, so a nearer batch does not shorten an earlier request.
    if (mKeepThroughBatch < batch)
        mKeepThroughBatch = batch;
    // Zero means no time. The earliest one is kept: with 8 stored, 5 replaces it and 9 does not.
    // The end time and the requester below are those of the latest call.
    if (neededAt != 0.0f && !(mNeededAt != 0.0f && mNeededAt < neededAt))
        mNeededAt = neededAt;
    mNeededUntil = neededUntil;
    mpRequester = pRequester;
}

void HandleObjectInfo::EnsureLocation()
{
    // Finds again what DropRelocatableLocation gave up; an existing location is not looked up
    // anew.
    if (!mLocation && (mFlags & eFlag_Relocatable) && !(mFlags & eFlag_CacheOnly) && IsLocatableType(mpType))
        mLocation = LocateThroughHook(mObjectName);
}

void HandleObjectInfo::DropRelocatableLocation()
{
    // A fixed location is kept, because a lookup by name might not lead back to it.
    if (mFlags & eFlag_Relocatable)
        mLocation.Reset();
}

ResourceAddress HandleObjectInfo::GetLocationAddress() const
{
    return mLocation.GetAddress();
}

ResourceAddress HandleObjectInfo::GetResourceAddress() const
{
    // Such a record has no place in a file, so its name under the cache scheme is its whole
    // address.
    if (mFlags & eFlag_CacheOnly)
        return ResourceAddress(mObjectName, eResourceScheme_KrCache);
    if (!mLocation)
        return ResourceAddress();
    // The location's own address is the parent of the name (a folder's path, an archive); it is
    // interned so that it outlives the answer.
    ResourceAddress location = mLocation.GetAddress();
    if (location.IsEmpty())
        return ResourceAddress();
    const ResourceAddress* pParent = ResourceAddressRegistry::Intern(location);
    if (!pParent)
        return ResourceAddress();
    return ResourceAddress(mObjectName, location.GetScheme(), pParent);
}

// ---- description ----

namespace {

int32_t ScriptLock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    HandleObjectInfo* pInfo = static_cast<HandleObjectInfo*>(pObj);
    ++pInfo->mScriptLockCount;
    // A reference and not a lock: a script keeps the record alive, but its object may still be
    // unloaded.
    pInfo->AdjustHandleCount(1);
    return eMetaOp_Succeed;
}

int32_t ScriptUnlock(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    HandleObjectInfo* pInfo = static_cast<HandleObjectInfo*>(pObj);
    // Counted down before the release, which may destroy the record. Each call has to match an
    // earlier ScriptLock.
    --pInfo->mScriptLockCount;
    pInfo->AdjustHandleCount(-1);
    return eMetaOp_Succeed;
}

int32_t InfoToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    *static_cast<String*>(pUserData) = static_cast<HandleObjectInfo*>(pObj)->GetObjectName().AsDecimalString();
    return eMetaOp_Succeed;
}

int32_t InfoObjectName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // A readable label and not a name to parse: a name value of 42 reads "Cached Object: 42".
    String text("Cached Object: ");
    text += static_cast<HandleObjectInfo*>(pObj)->GetObjectName().AsDecimalText();
    *static_cast<String*>(pUserData) = text;
    return eMetaOp_Succeed;
}

} // namespace

META_DESCRIBE(HandleObjectInfo)
{
    b.Name("HandleObjectInfo");
    b.Member("mObjectName", &HandleObjectInfo::mObjectName);
    // Described by offset and as Flags, so the field has to keep the layout of that type. The
    // object pointer, the location and the counts are not described, so code that walks the
    // description does not see them.
    b.MemberAt("mFlags", MetaMemberOffset(&HandleObjectInfo::mFlags), GetMetaClassDescription<Flags>());
    b.Operation(eMetaOpScriptLock, &ScriptLock);
    b.Operation(eMetaOpScriptUnlock, &ScriptUnlock);
    b.Operation(eMetaOpToString, &InfoToString);
    b.Operation(eMetaOpGetObjectName, &InfoObjectName);
}
