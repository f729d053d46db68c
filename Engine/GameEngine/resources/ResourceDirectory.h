#pragma once
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "streams/ResourceConcreteLocation.h"

class DataStream;
class ResourceDirectory;

// Directories live until DestroyAll; pointers to them count nothing.
inline void PtrAdjustRefCount(ResourceDirectory*, int) {}

// One folder of resource files behind a uniform interface. Resources are named by the Symbol
// of their file name, so lookups ignore ASCII case; file names keep the case the disk has.
class ResourceDirectory
{
public:
    explicit ResourceDirectory(const String& path);
    ResourceDirectory(const ResourceDirectory&) = delete;
    ResourceDirectory& operator=(const ResourceDirectory&) = delete;
    virtual ~ResourceDirectory();

    virtual void Refresh() {}
    // Deletes every listed resource; true when every deletion succeeded.
    virtual bool DeleteAllResources();
    virtual bool GetResourceNames(ResourceNameSet& out, const String* mask) = 0;
    // The paths of the immediate sub-folders, each ending in "/".
    virtual bool GetSubDirectoryNames(ResourceNameSet& out, const String* mask) = 0;
    // Every sub-folder below, recursively.
    virtual bool GetAllSubDirectories(ResourceNameSet& out, const String* mask);
    virtual bool HasResource(const Symbol& name, String* fileName) = 0;
    // 0 absent, 1 read-only, 3 read and write.
    virtual int32_t GetResourceAccess(const Symbol& name) = 0;
    // Access bit 0x2 makes the file writable, its absence read-only.
    virtual bool SetResourceAccess(const Symbol& name, int32_t access) = 0;
    virtual bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) = 0;
    virtual String GetResourceFileName(const Symbol& name) = 0;
    virtual bool DeleteResource(const Symbol& name) = 0;
    virtual bool RenameResource(const Symbol& name, const String& newFileName);
    // Opens a stream on a file by name, creating it; nothing unless mode has the write bit.
    virtual void CreateStream(Ptr<DataStream>& out, const String& fileName, int32_t mode) = 0;
    // Copies a resource to another file name in this folder.
    virtual bool CopyResource(const Symbol& source, const String& targetFileName, bool overwrite);
    // Opens an existing resource; flags 1 empties it on opening.
    virtual void OpenStream(Ptr<DataStream>& out, const Symbol& name, int32_t mode, int32_t flags) = 0;

    // Deferred streams open the file anew for every operation and hold nothing open between.
    void OpenResourceStream(Ptr<DataStream>& out, const Symbol& name, int32_t mode, bool deferred);
    void CreateResourceStream(Ptr<DataStream>& out, const String& fileName, int32_t mode, bool deferred);

    const String& GetPath() const { return mPath; }
    const ResourceAddress& GetAddress() const { return mAddress; }

    // The listed directory with that address, or null.
    static ResourceDirectory* FindByAddress(const ResourceAddress& address);
    // The listed directory for the path, or a new platform directory appended to the list
    // (with create set, missing folders along the path are made). Null when the platform
    // refuses the path.
    static Ptr<ResourceDirectory> FindOrCreate(const String& path, bool create);
    // Appends a directory made elsewhere unless one with the same address is listed; answers
    // whether it was added (the caller keeps ownership otherwise).
    static bool Register(ResourceDirectory* directory);
    static void RefreshAll();
    // Engine shutdown: deletes every listed directory.
    static void DestroyAll();
    static int32_t GetListedCount();

    // A plain file name: not empty, not "." or "..", no separator, no drive or stream colon, no
    // control byte. Names from archives, bundles, scripts and servers pass here before they
    // reach the disk, so none can reach outside its folder.
    static bool IsPlainFileName(const String& name);

private:
    ResourceDirectory* mpNext = nullptr;
    String mPath;
    ResourceAddress mAddress;
};

// The platform's directory for a path; null for a path the platform refuses.
ResourceDirectory* CreateWin32Directory(const String& path, bool create);
