#pragma once
// The files of one cloud location as a read-only directory over the folder that holds them:
// only the files the location lists, and none that is about to be deleted.
#include <set>

#include "core/Ptr.h"
#include "core/String.h"
#include "resources/ResourceDirectory.h"

struct CloudLocation;

class ResourceDirectory_CloudSync : public ResourceDirectory
{
public:
    // The listed directory for that folder and location (a detached one is attached again), or
    // a new one added to the list of directories, which owns it from then on.
    static ResourceDirectory_CloudSync* Obtain(const Ptr<ResourceDirectory>& inner, const String& locationName);
    ~ResourceDirectory_CloudSync() override;

    void Refresh() override {}
    bool GetResourceNames(ResourceNameSet& out, const String* mask) override;
    bool GetSubDirectoryNames(ResourceNameSet&, const String*) override { return true; }
    bool HasResource(const Symbol& name, String* fileName) override;
    int32_t GetResourceAccess(const Symbol&) override { return eResourceAccess_Read; }
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override;
    String GetResourceFileName(const Symbol& name) override;
    bool DeleteResource(const Symbol&) override { return false; }
    void CreateStream(Ptr<DataStream>& out, const String&, int32_t) override { out = nullptr; }
    void OpenStream(Ptr<DataStream>& out, const Symbol& name, int32_t mode, int32_t flags) override;

    // The location's transfers start: until they end, queries answer from the files shown now
    // (the transfer threads own the records meanwhile).
    void BeginTransfers(const CloudLocation& location);
    // The location's transfers ended: the next query surveys the folder again.
    void Unbind();
    // The location is gone: every query answers as for an unknown name from now on.
    void Detach();

    static String PathFor(const Ptr<ResourceDirectory>& inner, const String& locationName);

private:
    ResourceDirectory_CloudSync(const Ptr<ResourceDirectory>& inner, const String& locationName);
    CloudLocation* BindLocation();
    // The names shown while the location's transfers run; null when none run.
    const std::set<String>* NamesDuringTransfers();

    Ptr<ResourceDirectory> mpInnerDirectory;
    String mLocationName;
    CloudLocation* mpLocation = nullptr;
    std::set<String> mShownDuringTransfers;
};
