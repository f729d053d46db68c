#pragma once
// Exchanges JSON documents with the bulk-resource web service. Every document in transit is one
// record with a temporary file: uploads wait in "<Temp>/" ("OUT_" + name) until the service
// confirms them, downloads ("IN_" + name) until the game takes them.
#include <cstdint>
#include <map>
#include <set>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "core/String.h"

class DataStream;
class HandleBase;
class HttpRequestJob;
class PropertySet;
class ResourceConcreteLocation;

struct NetworkResourceInfo;
using NetworkResourceCallback = void (*)(NetworkResourceInfo* info, const String& error, uintptr_t user);
using NetworkResourceBatchCallback = void (*)(const std::set<NetworkResourceInfo*>& handled, const String& error,
                                              void* user);

struct NetworkResourceInfo
{
    enum : uint32_t
    {
        eUpload = 0x1,
        eHeld = 0x2,
        eSent = 0x4,
    };
    String mName;
    Ptr<ResourceConcreteLocation> mLocation; // where the temporary file lies
    String mFileName;
    NetworkResourceCallback mpCallback = nullptr;
    uintptr_t mUser = 0;
    uint32_t mFlags = 0;
    int32_t mSequence = 0;
    uint32_t mRequest = 0; // the upload request that last carried it
};

class NetworkResourceManager
{
public:
    static void Initialize();
    static void Shutdown();
    static NetworkResourceManager* Get();
    static bool Exists();

    // Uploads.
    bool UploadCachedObject(const HandleBase& handle, const String& name, bool deferred,
                            NetworkResourceCallback callback, uintptr_t user);
    bool UploadJSON(const Ptr<DataStream>& stream, const String& name, bool deferred, NetworkResourceCallback callback,
                    uintptr_t user);
    bool UploadFile(const Ptr<ResourceConcreteLocation>& location, const String& fileName, const String& name,
                    bool deferred, NetworkResourceCallback callback, uintptr_t user);
    bool UploadPendingObjects(NetworkResourceBatchCallback batchCallback, void* user);

    // Downloads.
    bool DownloadDocuments(const std::set<String>* includeOnly, NetworkResourceBatchCallback batchCallback, void* user);
    // pWhy, when given, receives why it failed.
    bool SerializeDownloadedObject(const HandleBase& handle, const String& name, bool remove, String* pWhy = nullptr);
    bool RetrieveDocument(String& out, const String& name, bool remove);
    bool LoadDownloadedPropertySet(PropertySet& target, const String& name, bool remove);
    bool CopyDownloadedTo(const Ptr<DataStream>& stream, const String& name, bool remove);

    // Records.
    bool IsPending(const String& name, bool upload);
    NetworkResourceInfo* Find(const String& name, int32_t sequence, bool upload);
    int32_t GetCount(bool upload);

private:
    NetworkResourceManager() = default;
    ~NetworkResourceManager();

    Ptr<ResourceConcreteLocation> GetTempLocation();
    NetworkResourceInfo* CreateInfo(const String& name, bool upload, NetworkResourceCallback callback, uintptr_t user);
    void Add(NetworkResourceInfo* info);
    void Remove(NetworkResourceInfo* info, bool deleteFile);
    bool AddUpload(NetworkResourceInfo* info, bool deferred);
    // The record an upload answer names by its send name, among those the request carried.
    NetworkResourceInfo* FindCarried(const String& sendName, uint32_t request);
    Ptr<DataStream> OpenDownloaded(const String& name, NetworkResourceInfo*& info);
    uint32_t NextRequest();
    void QueueUploadRequest(uint32_t request, const String& body, NetworkResourceBatchCallback batchCallback,
                            void* user);
    static void OnUploadComplete(HttpRequestJob* job, void* context);
    static void OnDownloadComplete(HttpRequestJob* job, void* context);

    CriticalSection mLock;
    std::set<NetworkResourceInfo*> mDownloads;
    std::set<NetworkResourceInfo*> mUploads;
    std::map<String, int32_t> mDownloadCounters;
    std::map<String, int32_t> mUploadCounters;
    Ptr<ResourceConcreteLocation> mTempLocation;
    uint32_t mLastRequest = 0;
};
