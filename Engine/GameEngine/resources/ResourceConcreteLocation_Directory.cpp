/*
 * Answers the resource location interface by passing calls on to one folder object, held as a raw
 * pointer. Lookups, opens and edits take a symbol, while creating a stream takes the name as text.
 * Both factory functions ask for an existing location of the name first and construct a new one
 * only when there is none.
 */
#include "resources/ResourceConcreteLocation_Directory.h"

#include "resources/ResourceDirectory.h"
#include "streams/DataStream.h"

ResourceConcreteLocation_Directory::ResourceConcreteLocation_Directory(const Symbol& name, ResourceDirectory* directory)
    : ResourceConcreteLocation(name, 1), mpDirectory(directory)
{
}

ResourceConcreteLocation_Directory::~ResourceConcreteLocation_Directory()
{
    // Only the pointer is cleared. A folder obtained through FindOrCreate belongs to the directory
    // list, which deletes it in DestroyAll.
    mpDirectory = nullptr;
}

bool ResourceConcreteLocation_Directory::GetResourceSymbols(ResourceSymbolSet& out, const String* mask)
{
    // Names are gathered locally first, so a failed listing adds nothing to out. On success the
    // symbols join whatever out already held.
    ResourceNameSet names;
    if (!mpDirectory->GetResourceNames(names, mask))
        return false;
    for (const String& name : names)
        out.insert(Symbol(name));
    return true;
}

bool ResourceConcreteLocation_Directory::GetResourceNames(ResourceNameSet& out, const String* mask)
{
    return mpDirectory->GetResourceNames(out, mask);
}

const ResourceAddress& ResourceConcreteLocation_Directory::GetAddress()
{
    return mpDirectory->GetAddress();
}

bool ResourceConcreteLocation_Directory::HasResource(const Symbol& name)
{
    return mpDirectory->HasResource(name, nullptr);
}

int32_t ResourceConcreteLocation_Directory::GetResourceAccess(const Symbol& name)
{
    return mpDirectory->GetResourceAccess(name);
}

bool ResourceConcreteLocation_Directory::SetResourceAccess(const Symbol& name, int32_t flags)
{
    return mpDirectory->SetResourceAccess(name, flags);
}

bool ResourceConcreteLocation_Directory::MakeResourceWritable(const Symbol& name)
{
    // The access change is attempted only for a name the folder has; an absent name gives false
    // with no flags touched.
    return HasResource(name) && SetResourceAccess(name, eResourceAccess_Write);
}

bool ResourceConcreteLocation_Directory::GetResourceInfo(const Symbol& name, ResourceLocationInfo& info)
{
    return mpDirectory->GetResourceInfo(name, info);
}

String ResourceConcreteLocation_Directory::GetResourceName(const Symbol& name)
{
    return mpDirectory->GetResourceFileName(name);
}

Ptr<DataStream> ResourceConcreteLocation_Directory::OpenStream(const Symbol& name, int32_t mode, int32_t hint)
{
    // Starts null, so the caller gets null whenever the directory does not fill it in.
    Ptr<DataStream> stream;
    mpDirectory->OpenStream(stream, name, mode, hint);
    return stream;
}

bool ResourceConcreteLocation_Directory::DeleteResource(const Symbol& name)
{
    return mpDirectory->DeleteResource(name);
}

bool ResourceConcreteLocation_Directory::RenameResource(const Symbol& name, const String& newName)
{
    return mpDirectory->RenameResource(name, newName);
}

Ptr<DataStream> ResourceConcreteLocation_Directory::DoCreateStream(const String& name, int32_t mode)
{
    Ptr<DataStream> stream;
    mpDirectory->CreateStream(stream, name, mode);
    return stream;
}

Ptr<ResourceConcreteLocation> ResourceConcreteLocation_Directory::Create(const Symbol& name, const String& path,
                                                                          int32_t createFolders)
{
    // Comes before any folder work: if the name is taken, path and createFolders are ignored and
    // no folder is looked up or made.
    if (Ptr<ResourceConcreteLocation> existing = ResourceConcreteLocation::Find(name))
        return existing;
    Ptr<ResourceDirectory> directory = ResourceDirectory::FindOrCreate(path, createFolders != 0);
    if (!directory)
        return Ptr<ResourceConcreteLocation>();
    // The location receives the bare pointer, not the Ptr. The folder stays alive through the
    // directory list, so the location must not be used after DestroyAll.
    return Ptr<ResourceConcreteLocation>(new ResourceConcreteLocation_Directory(name, directory.Get()));
}

Ptr<ResourceConcreteLocation> ResourceConcreteLocation_Directory::CreateForDirectory(const Symbol& name,
                                                                                    ResourceDirectory* directory)
{
    if (Ptr<ResourceConcreteLocation> existing = ResourceConcreteLocation::Find(name))
        return existing;
    // A null directory matters only for a new name; an existing location has already been returned
    // by now.
    if (!directory)
        return Ptr<ResourceConcreteLocation>();
    return Ptr<ResourceConcreteLocation>(new ResourceConcreteLocation_Directory(name, directory));
}
