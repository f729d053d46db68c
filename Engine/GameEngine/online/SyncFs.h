#pragma once
// Synchronised file systems: named folders under the user-data folder's "SyncFs/" whose content
// follows a manifest the sync service publishes, checked by MD5, fetched with a conditional
// request, downloaded into a shared Temp folder and switched over by moving content.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "online/HttpClient.h"
#include "online/SyncFsManifest.h"

class ResourceConcreteLocation;
class ResourceDirectory;

namespace SyncFs
{
class Manager;

class FileSystem
{
public:
    FileSystem(ResourceDirectory* pDirectory, const Ptr<ResourceConcreteLocation>& location, const String& name,
               Manager& manager);
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    void SetState(bool valid) { mState = valid ? 1 : 2; }
    void ResetState() { mState = 0; }
    int32_t GetState() const { return mState; }
    const String& GetLastError() const { return mLastError; }

    bool CheckSizes();
    void ComputeMd5s();
    bool Verify();
    uint64_t GetSize();

    bool Refresh(Manifest** target, const String& progressCallback);
    bool DownloadMissing(Manifest& m, const String& progressCallback);
    bool SwitchTo(Manifest& m);
    bool Commit(Manifest* m);
    bool Reload();
    bool Clear();
    void UnloadCached();
    // Offers the folder to the resource framer, only once its content is verified by MD5.
    void Register();

    int32_t mState = 0;
    uint64_t mBytes = 0;
    String mName;
    Manager* mpManager;
    Manifest mCurrent;
    Manifest mUpdated;
    String mLastError;
    ResourceDirectory* mpDirectory;
    Ptr<ResourceConcreteLocation> mpLocation;
    bool mbMd5Valid = false;
    Map<Symbol, String> mMd5s;
};

struct Request
{
    String mName;
    String mCompletion;
    String mProgress;
};

class Manager
{
public:
    static Manager& Get();
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    void Mount();
    void Reset();
    void ScanMeta();
    // Null for a name that is not one plain file name (it would name a folder elsewhere).
    FileSystem* GetFileSystem(const String& name);
    String ManifestUrl(const String& name) const;
    String GetTag(const String& name) const;
    void SetTag(const String& name, const String& tag);
    HttpHeaderMap* ConditionalHeaders(const String& name);
    Ptr<ResourceConcreteLocation> GetMetaLocation() const { return mpMeta; }
    Ptr<ResourceConcreteLocation> GetTempLocation() const { return mpTemp; }
    uint64_t GetSize(const String& name);
    // False (nothing done) while a refresh of that file system runs.
    bool Erase(const String& name);
    bool IsValid(const String& name, bool skipVerify);
    bool VerifyAll(bool skipVerify);
    void RequestAsync(const String& name, const String& completion, const String& progress);
    void Cancel();
    void Update();
    String CurrentFileSystemName();
    // Waits for a running refresh to end (tests, shutdown).
    void WaitForRequest();
    bool IsBusy();

private:
    friend void RefreshJob(void* argument);
    bool StartRequest(const Request& request);
    bool FinishRequest();

    String mDataRoot;
    Ptr<ResourceConcreteLocation> mpData;
    Ptr<ResourceConcreteLocation> mpMeta;
    Ptr<ResourceConcreteLocation> mpTemp;
    Map<String, String> mTags;
    Map<String, FileSystem*> mFileSystems;
    HttpHeaderMap mHeaders;
    bool mbBusy = false;
    std::vector<Request> mQueue;
    CriticalSection mLock{4000};

    String mCompletion;
    String mProgress;
    FileSystem* mpFileSystem = nullptr;
    Manifest* mpTarget = nullptr;
    std::atomic<bool> mbDone{false};
    bool mbResult = false;
};

void SetCancel(bool cancel);
bool IsCancelled();
String ComputeFileMd5(const Ptr<ResourceConcreteLocation>& location, const Symbol& name);
bool MoveResource(const Ptr<ResourceConcreteLocation>& src, const Symbol& srcName,
                  const Ptr<ResourceConcreteLocation>& dst, const String& dstName, bool deleteSource);
void DeleteAndUnload(const Ptr<ResourceConcreteLocation>& location, const String& name);
void UnloadByName(const String& name);
FileInfo* FindInChain(const String& name, FileInfo* head);
} // namespace SyncFs

// The element description of the manager's map of file systems.
META_DESCRIBED(SyncFs::FileSystem*);
