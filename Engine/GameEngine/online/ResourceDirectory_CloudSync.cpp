/*
 * Shows the files of one cloud location through the ResourceDirectory interface, answering from
 * the location's file records and reading the bytes through an inner directory. The first query
 * binds the location by name and surveys its local files; later queries reuse that binding until
 * Unbind, Detach or Obtain clears it. While the location's transfers run, queries use the set of
 * names that BeginTransfers saved instead of the records. The binding, the inner directory and
 * that set are shared between threads and are touched under the manager's lock.
 */
#include "online/ResourceDirectory_CloudSync.h"

#include "core/CriticalSection.h"
#include "online/CloudSync.h"
#include "streams/DataStream.h"

namespace
{
// Queries come from loading threads while the manager's threads change the location: every
// look at it is made under the manager's lock.
struct ManagerLock
{
    // Without a manager nothing is locked. Some queries call HasResource while they hold this
    // lock, so the lock has to let the same thread enter twice.
    ManagerLock() : mpManager(NetworkCloudSyncFileManager::Get())
    {
        if (mpManager)
            mpManager->GetLock().Enter();
    }
    ~ManagerLock()
    {
        if (mpManager)
            mpManager->GetLock().Leave();
    }
    NetworkCloudSyncFileManager* mpManager;
};
bool IsContent(const CloudLocation& location)
{
    return location.mType == eCloudLocation_ContentPatch || location.mType == eCloudLocation_ContentDlc;
}

// A file is shown unless it is about to be deleted; downloaded content only while its digest is
// the one the service gave.
bool IsShown(const CloudLocation& location, const CloudFileInfo& file)
{
    if (file.mAction == eCloudSyncAction_Delete)
        return false;
    // The test for an empty digest matters: with both digests still empty, the comparison alone
    // would show content that was never hashed.
    return !IsContent(location) || (!file.mHash.empty() && file.mHash == file.mServerHash);
}
} // namespace

// An inner path of "<User>/" and a location "Saves" give "<User>/Saves.mft/"; with no inner
// directory the result is "Saves.mft/".
String ResourceDirectory_CloudSync::PathFor(const Ptr<ResourceDirectory>& inner, const String& locationName)
{
    return (inner ? inner->GetPath() : String()) + locationName + ".mft/";
}

ResourceDirectory_CloudSync::ResourceDirectory_CloudSync(const Ptr<ResourceDirectory>& inner, const String& locationName)
    : ResourceDirectory(PathFor(inner, locationName)), mpInnerDirectory(inner), mLocationName(locationName)
{
}

ResourceDirectory_CloudSync::~ResourceDirectory_CloudSync() = default;

ResourceDirectory_CloudSync* ResourceDirectory_CloudSync::Obtain(const Ptr<ResourceDirectory>& inner,
                                                                 const String& locationName)
{
    auto* pNew = new ResourceDirectory_CloudSync(inner, locationName);
    if (Register(pNew))
        return pNew;
    // Registration was refused, so the listed directory is looked up by the new object's address,
    // which has to be read before the delete.
    ResourceDirectory* pListed = FindByAddress(pNew->GetAddress());
    delete pNew;
    auto* pCloud = dynamic_cast<ResourceDirectory_CloudSync*>(pListed);
    // The address is held by a directory of another kind, which can't be bound to a location.
    if (!pCloud)
        return nullptr;
    ManagerLock lock;
    pCloud->mpInnerDirectory = inner;
    pCloud->mLocationName = locationName;
    pCloud->mpLocation = nullptr;
    return pCloud;
}

void ResourceDirectory_CloudSync::Unbind()
{
    ManagerLock lock;
    mpLocation = nullptr;
}

void ResourceDirectory_CloudSync::Detach()
{
    ManagerLock lock;
    // With no inner directory the queries fail early, and the object stays listed so that Obtain
    // can attach it again.
    mpInnerDirectory = nullptr;
    mpLocation = nullptr;
    mShownDuringTransfers.clear();
}

// Has to run before queries can see the location's running flag, because from then on they read
// this set.
void ResourceDirectory_CloudSync::BeginTransfers(const CloudLocation& location)
{
    ManagerLock lock;
    mShownDuringTransfers.clear();
    for (const auto& [key, file] : location.mFiles)
        if (IsShown(location, file))
            mShownDuringTransfers.insert(key);
}

// The caller must hold the manager's lock for as long as it uses the returned set. An unbound
// location is looked up by name but not bound here, since binding would survey files that are
// being transferred.
const std::set<String>* ResourceDirectory_CloudSync::NamesDuringTransfers()
{
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    const CloudLocation* pLocation = mpLocation ? mpLocation : pManager ? pManager->FindLocation(mLocationName) : nullptr;
    if (!pLocation || !(pLocation->mFlags & CloudLocation::eFlag_TransfersRunning))
        return nullptr;
    return &mShownDuringTransfers;
}

// The location is kept only after a successful survey, so a failed one is tried again by the next
// query.
CloudLocation* ResourceDirectory_CloudSync::BindLocation()
{
    if (mpLocation)
        return mpLocation;
    NetworkCloudSyncFileManager* pManager = NetworkCloudSyncFileManager::Get();
    CloudLocation* pLocation = pManager ? pManager->FindLocation(mLocationName) : nullptr;
    // Downloaded content is shown by its digest, so it is hashed; save data by its size.
    if (pLocation && pManager->RefreshLocalFiles(*pLocation, !IsContent(*pLocation)))
        mpLocation = pLocation;
    return mpLocation;
}

bool ResourceDirectory_CloudSync::HasResource(const Symbol& name, String* fileName)
{
    ManagerLock lock;
    if (!mpInnerDirectory)
        return false;
    // While transfers run, the records belong to the transfer threads: the files shown when
    // they started answer.
    if (const std::set<String>* pShown = NamesDuringTransfers())
    {
        // The inner directory turns the symbol into the stored file name, because the saved set
        // and the records are keyed by text.
        const String stored = mpInnerDirectory->GetResourceFileName(name);
        if (stored.empty() || pShown->count(stored) == 0)
            return false;
        if (fileName)
            *fileName = stored;
        return true;
    }
    CloudLocation* pLocation = BindLocation();
    if (!pLocation)
        return false;
    const String stored = mpInnerDirectory->GetResourceFileName(name);
    if (stored.empty())
        return false;
    auto it = pLocation->mFiles.find(stored);
    if (it == pLocation->mFiles.end() || !IsShown(*pLocation, it->second))
        return false;
    if (fileName)
        *fileName = stored;
    return true;
}

// Names are added to whatever the set already holds, and a null mask accepts every shown file.
// False means there is no location to list, while an empty location still returns true.
bool ResourceDirectory_CloudSync::GetResourceNames(ResourceNameSet& out, const String* mask)
{
    ManagerLock lock;
    if (!mpInnerDirectory)
        return false;
    if (const std::set<String>* pShown = NamesDuringTransfers())
    {
        for (const String& key : *pShown)
            if (!mask || mask->MatchesWildcard(key))
                out.insert(key);
        return true;
    }
    CloudLocation* pLocation = BindLocation();
    if (!pLocation)
        return false;
    for (const auto& [key, file] : pLocation->mFiles)
        if (IsShown(*pLocation, file) && (!mask || mask->MatchesWildcard(key)))
            out.insert(key);
    return true;
}

bool ResourceDirectory_CloudSync::GetResourceInfo(const Symbol& name, ResourceLocationInfo& info)
{
    // Held across both calls, so Detach can't clear the inner directory between the check and its
    // use.
    ManagerLock lock;
    return HasResource(name, nullptr) && mpInnerDirectory->GetResourceInfo(name, info);
}

String ResourceDirectory_CloudSync::GetResourceFileName(const Symbol& name)
{
    ManagerLock lock;
    return HasResource(name, nullptr) ? mpInnerDirectory->GetResourceFileName(name) : String();
}

void ResourceDirectory_CloudSync::OpenStream(Ptr<DataStream>& out, const Symbol& name, int32_t mode, int32_t flags)
{
    out = nullptr;
    Ptr<ResourceDirectory> inner;
    {
        ManagerLock lock;
        if (mode != eResourceStream_Read || flags != 0 || !HasResource(name, nullptr))
            return;
        // This reference keeps the inner directory alive if Detach runs once the lock is released,
        // so the file can be opened without holding up the manager's threads.
        inner = mpInnerDirectory;
    }
    inner->OpenStream(out, name, mode, flags);
}
