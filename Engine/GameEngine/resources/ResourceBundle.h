#pragma once
// A resource that holds other resources: each embedded resource is a complete MetaStream image
// in the bundle file's async section, and the bundle's own concrete location finds, opens and
// loads them like files. Save games are bundles. A save serialises into memory, copies the bytes
// to "<name>.temp" in the background and renames that over the bundle file only when every
// byte landed, so a failed or interrupted save never touches the previous one.
#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "core/Job.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "streams/ResourceAddress.h"
#include "streams/ResourceConcreteLocation.h"

class DataStream;
class MetaStream;
class ResourceBundle;

// What the save/load manager provides; a null routine does nothing.
struct ResourceBundleSaveHooks
{
    void (*BeginSave)() = nullptr;
    // success false: the bundle file could not be written and the previous one stands.
    void (*EndSave)(bool success) = nullptr;
    void (*StorageRetry)() = nullptr;
    void (*Sleep)(uint32_t milliseconds) = nullptr;
};

class ResourceBundle
{
public:
    enum State : int32_t
    {
        eState_New = 0,
        eState_Stored = 1,
        eState_Added = 2,
        eState_Created = 3,
        eState_Reference = 4,
    };

    struct ResourceInfo
    {
        int32_t mState = eState_New;
        char mDebugName[16] = {};
        Symbol mResNameSymbol;
        uint32_t mStreamOffset = 0;
        uint32_t mStreamSize = 0;
        HandleBase mHandle;
        MetaClassDescription* mpType = nullptr;
        // Set when GetHandle made mHandle under this bundle's location: the location and the
        // table's records-changed count then. While both still hold, looking the name up again
        // finds the same record.
        const ResourceConcreteLocation* mpHandleLocation = nullptr;
        uint64_t mHandleRecordsChanged = 0;
    };

    // Writes are tried this many times more after the first, with a growing pause between.
    static constexpr int32_t kMaxWriteRetries = 3;
    // Bytes of one stored info record: offset, size, debug name, name and type symbols.
    static constexpr uint64_t kInfoRecordBytes = 4 + 4 + 16 + 8 + 8;

    ResourceBundle();
    ~ResourceBundle();
    ResourceBundle(const ResourceBundle&) = delete;
    ResourceBundle& operator=(const ResourceBundle&) = delete;

    ResourceInfo* FindInfo(const Symbol& name);
    HandleBase GetHandle(ResourceInfo& info);
    // Whether info's handle is the one GetHandle would make for it afresh.
    bool HoldsOwnHandle(const ResourceInfo& info) const;
    HandleBase GetResource(const Symbol& name);
    void AddResource(const HandleBase& handle);
    void AddReference(const HandleBase& handle);
    HandleBase CreateResource(const String& name, MetaClassDescription* pType);
    bool RemoveResource(const Symbol& name);
    int32_t RemoveResourcesNotIn(const std::set<Symbol>& keep);
    void GetResourceSymbols(std::set<Symbol>& out, MetaClassDescription* pType);
    Ptr<DataStream> OpenResourceStream(const Symbol& name);
    uint64_t GetStoredSize(const Symbol& name);
    MetaClassDescription* GetResourceType(const Symbol& name);

    bool RefreshStreams(MetaStream& stream);
    void ReleaseStreams();
    // Every bundle: the first waits for pending writes and drops the data streams, the second
    // reopens each bundle that has an entry from that entry's location.
    static void ReleaseAllBundleStreams();
    static void ReopenAllBundleStreams();

    bool HasPendingJob() const { return mbPending; }
    // Runs the pending write to its end (completion included).
    void WaitForPendingJob();
    // The main thread's completion step for every bundle write; run once per frame.
    static void ProcessCompletions();
    // Bundle writes still running.
    static bool IsSaving();
    static int32_t GetSavesInFlight();

    static void SetSaveHooks(const ResourceBundleSaveHooks& hooks);
    // The save/load manager's two bundle handles: the previous save (whose stored bytes new
    // saves copy for unchanged resources) and the one being written.
    static HandleBase& BaseBundle();
    static HandleBase& NextBundle();

    // Meta operations.
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Delete(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Copy(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Attach(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mVersion = 0;
    String mName;
    Ptr<ResourceConcreteLocation> mpLocation;
    DCArray<ResourceInfo> mResourceInfo;
    Ptr<DataStream> mpDataStream;
    HandleObjectInfo* mpOwnEntry = nullptr;
    // The last write's outcome: true once a write failed for good, with the system's error
    // number when the file system gave one (0 otherwise).
    bool mbLastSaveFailed = false;
    int32_t mLastSaveError = 0;

private:
    friend struct BundleWrite;
    void ReleaseInfo(ResourceInfo& info);
    static void SetDebugName(ResourceInfo& info, const String& text);
    bool StartCopy();
    void CompleteWrite();
    void ReadInfos(MetaStream& stream);
    // The infos of the old layout, read through the legacy-member callback.
    void AdoptLegacyInfos(std::vector<ResourceInfo>& infos);

    // The write in flight: the finished image, the temp file it goes to and where it lands.
    bool mbPending = false;
    JobHandle mCopyJob;
    Ptr<DataStream> mpCopySource;
    Ptr<DataStream> mpCopyDestination;
    Ptr<ResourceConcreteLocation> mpTarget;
    String mTargetName;
    int32_t mAttempt = 0;
    bool mbSyncCopyOk = false;
    // With a scheduler one job writes the temp file and renames it (mCopyJob); the main thread
    // only reads whether the write landed.
    uint64_t mCopySize = 0;
    bool mbRenameInJob = false;
    std::atomic<bool> mbWriteLanded{false};
    // Why the write did not land (a system error number, 0 when none is known): set before
    // mbWriteLanded is published.
    int32_t mWriteError = 0;
    static void WriteFileJob(void* pUserData, JobThread* pThread);
    // A copy made by operation 70 is written once the cache has given it its entry.
    bool mbSaveAfterCopy = false;
    void SaveCopy();
};
META_DESCRIBED(ResourceBundle);
// Stored members of an info: name, offset and size; bundles of the old layout keep their infos
// as a DCArray of these, with the name and type under their old member names.
META_DESCRIBED(ResourceBundle::ResourceInfo);

// A bundle as a concrete location: names, information and streams of its embedded resources.
class ResourceConcreteLocation_Bundle : public ResourceConcreteLocation
{
public:
    ResourceConcreteLocation_Bundle(const Symbol& name, const ResourceAddress& bundleAddress);

    bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask) override;
    const ResourceAddress& GetAddress() override { return mContainerAddress; }
    bool HasResource(const Symbol& name) override;
    int32_t GetResourceAccess(const Symbol& name) override;
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool MakeResourceWritable(const Symbol&) override { return false; }
    bool ReservedQuery(const Symbol&) override { return false; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override;
    String GetResourceName(const Symbol& name) override;
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t mode, int32_t hint) override;
    bool DeleteResource(const Symbol& name) override;
    bool RenameResource(const Symbol&, const String&) override { return false; }
    Ptr<DataStream> DoCreateStream(const String& name, int32_t mode) override;

    const ResourceAddress& GetBundleAddress() const { return mBundleAddress; }

private:
    // The bundle object, loaded when pending; the lock keeps it for the call.
    HandleLock<ResourceBundle> LockBundle();

    ResourceAddress mBundleAddress;
    ResourceAddress mContainerAddress;
};
