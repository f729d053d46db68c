#pragma once
#include <map>

#include "core/CriticalSection.h"
#include "resources/ResourceDirectory.h"

// A folder of the local file system. It keeps a table from the Symbol of each file name to the
// name as the disk spells it, answers queries from it and touches the disk only to open, create,
// delete, rename and inspect files. Every operation runs under the directory's own lock. Files
// added or removed by anything else show up after Refresh.
class ResourceDirectory_Win : public ResourceDirectory
{
public:
    // The path ends in '/'; use CreateWin32Directory.
    explicit ResourceDirectory_Win(const String& path);
    ~ResourceDirectory_Win() override;

    void Refresh() override;
    bool GetResourceNames(ResourceNameSet& out, const String* mask) override;
    bool GetSubDirectoryNames(ResourceNameSet& out, const String* mask) override;
    bool HasResource(const Symbol& name, String* fileName) override;
    int32_t GetResourceAccess(const Symbol& name) override;
    bool SetResourceAccess(const Symbol& name, int32_t access) override;
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override;
    String GetResourceFileName(const Symbol& name) override;
    bool DeleteResource(const Symbol& name) override;
    bool RenameResource(const Symbol& name, const String& newFileName) override;
    void CreateStream(Ptr<DataStream>& out, const String& fileName, int32_t mode) override;
    void OpenStream(Ptr<DataStream>& out, const Symbol& name, int32_t mode, int32_t flags) override;

    // Directory paths of this many characters or more are refused; so are file paths longer
    // than kMaxFilePath (never truncated).
    static constexpr size_t kMaxDirectoryPath = 258;
    static constexpr size_t kMaxFilePath = 260;

private:
    bool ListFolder();
    // The lookup every per-resource operation starts with; on success mFullPath names the file.
    bool Lookup(const Symbol& name);
    void ClearLookup();

    CriticalSection mLock;
    Symbol mCachedSymbol;
    bool mbCachedFound = false;
    String mFullPath;
    std::map<Symbol, String> mFiles;
};
