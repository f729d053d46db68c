#pragma once
#include "streams/ResourceConcreteLocation.h"

class ResourceDirectory;

// A folder as a concrete resource location: every operation goes to the wrapped directory,
// which outlives the location.
class ResourceConcreteLocation_Directory : public ResourceConcreteLocation
{
public:
    ResourceConcreteLocation_Directory(const Symbol& name, ResourceDirectory* directory);
    ~ResourceConcreteLocation_Directory() override;

    bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask) override;
    bool GetResourceNames(ResourceNameSet& out, const String* mask) override;
    const ResourceAddress& GetAddress() override;
    bool HasResource(const Symbol& name) override;
    int32_t GetResourceAccess(const Symbol& name) override;
    bool SetResourceAccess(const Symbol& name, int32_t flags) override;
    bool MakeResourceWritable(const Symbol& name) override;
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override;
    String GetResourceName(const Symbol& name) override;
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t mode, int32_t hint) override;
    bool DeleteResource(const Symbol& name) override;
    bool RenameResource(const Symbol& name, const String& newName) override;
    Ptr<DataStream> DoCreateStream(const String& name, int32_t mode) override;

    ResourceDirectory* GetDirectory() const { return mpDirectory; }

    // A location of that name that already exists (of whatever class) is returned unchanged.
    // Null when the platform refuses the path.
    static Ptr<ResourceConcreteLocation> Create(const Symbol& name, const String& path, int32_t createFolders);
    static Ptr<ResourceConcreteLocation> CreateForDirectory(const Symbol& name, ResourceDirectory* directory);

private:
    ResourceDirectory* mpDirectory;
};
