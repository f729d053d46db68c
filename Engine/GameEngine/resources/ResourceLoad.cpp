/*
 * Connects the generic meta operations to the resource locations. A load finds a location, opens
 * the name there and builds an object of the described type; a save serialises an object and
 * copies the finished bytes into a stream created at the destination; a copy is a read followed by
 * that same save. Requests carry the inputs in and the object, flags and failure text out, while
 * the return value gives only the outcome. Install hands out the small hook functions, through
 * which handle records reach locations as raw pointers with hand-kept reference counts.
 */
#include "resources/ResourceLoad.h"

#include "core/ConsoleText.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace {

// Detach gives up the Ptr's reference without dropping it, so the receiver owns one count and has
// to release it; MetaOperation_Load does so by adopting the pointer into a LocationRef.
ResourceConcreteLocation* LocateHook(const Symbol& name)
{
    return ::LocateResource(name).Detach();
}

// Goes from a resource's address to the address of its location and from there to the location
// object. Null when either step finds nothing; otherwise the caller owns a count, as with
// LocateHook.
ResourceConcreteLocation* ConcreteLocationHook(const ResourceAddress& address)
{
    const ResourceAddress* pLocationAddress = ResourceAddressGetLocationAddress(address);
    if (!pLocationAddress)
        return nullptr;
    return ResourceConcreteLocation::FindByAddress(*pLocationAddress).Detach();
}

void AddRefHook(ResourceConcreteLocation* pLocation)
{
    PtrAdjustRefCount(pLocation, 1);
}

void ReleaseHook(ResourceConcreteLocation* pLocation)
{
    PtrAdjustRefCount(pLocation, -1);
}

// The location must not be null here, whereas DeleteHook accepts null and answers false.
ResourceAddress AddressHook(ResourceConcreteLocation* pLocation)
{
    return pLocation->GetAddress();
}

bool DeleteHook(ResourceConcreteLocation* pLocation, const Symbol& name)
{
    return pLocation && pLocation->DeleteResource(name);
}

// A resource created at a location after a handle asked for its name: the handle's record
// learns where it lives.
void ResourceCreated(const ResourceAddress& address)
{
    HandleObjectInfoTable* pTable = HandleObjectInfoTable::Get();
    if (!pTable)
        return;
    // The address that comes in names a concrete place, but a handle that asked by name alone is
    // filed under the locator scheme, so the search address is rebuilt from the bare name.
    HandleBase handle = pTable->Find(ResourceAddress(ResourceAddressName(address), eResourceScheme_Locator));
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
        pInfo->EnsureLocation();
}

// Writes the object through a writing MetaStream into the stream; true when every byte landed.
bool WriteObject(void* pObj, MetaClassDescription* pType, const Ptr<DataStream>& out)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return false;
    // Saved only when the serialise and its finish both succeeded: "not handled" and "out of
    // memory" write no object.
    if (MetaSerialize::SerializeObject(stream, pObj, pType) != eMetaOp_Succeed)
        return false;
    // The object is serialised in full before a byte goes to the destination stream, so a failed
    // serialise copies nothing into it.
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return false;
    uint64_t size = image->GetSize();
    // Copy answers the number of bytes it moved; a smaller number than the image's size is a
    // failed write.
    return image->Copy(out, 0, 0, size) == size;
}

} // namespace

namespace {

// The kind of file a type reads, for failure texts: its extension, else its name.
std::string KindText(MetaClassDescription* pType)
{
    // An empty extension counts as none. With the extension "abc", HeaderFailure says "not a abc
    // file"; with neither extension nor type name, the word is "resource".
    if (pType && pType->mpExt && *pType->mpExt)
        return pType->mpExt;
    return pType && pType->mpTypeInfoName ? pType->mpTypeInfoName : "resource";
}

} // namespace

// A header that promises more bytes than the file holds is a file cut short; anything else that
// does not attach is not a file of this kind.
std::string ResourceLoad::HeaderFailure(const Ptr<DataStream>& source, MetaClassDescription* pType, Blowfish* pCipher)
{
    if (!source)
        return "the file cannot be opened";
    const uint64_t size = source->GetSize();
    // Tested before the probe, so an empty file gets its own text and not the one for a wrong
    // kind.
    if (size == 0)
        return "the file is empty";
    MetaStream probe(pCipher);
    uint64_t needed = 0;
    // Only the byte count it reports matters here, not whether it attaches. If 120 bytes are
    // present and the header promises more, the text is "the file is cut short after 120 bytes":
    // the size that is there, not the amount missing.
    probe.AttachSplit(source, source, &needed);
    if (needed > 0)
        return "the file is cut short after " + std::to_string(size) + " bytes";
    return "not a " + KindText(pType) + " file";
}

std::string ResourceLoad::DataFailure(MetaClassDescription* pType)
{
    return "its " + KindText(pType) + " data do not read (the file is damaged)";
}

// Reads a new object of the type from the stream; null when the read does not succeed.
void* ResourceLoad::ReadObject(const Ptr<DataStream>& source, MetaClassDescription* pType, Blowfish* pCipher, uint64_t* pBytes,
                               std::string* pFailure)
{
    // The header has to attach before an object is made, so a wrong or short file fails with
    // nothing to free.
    MetaStream stream(pCipher);
    if (!stream.Attach(source, eMetaStreamMode_Read, nullptr))
    {
        // A null source leaves the text untouched; callers that can have one handle it themselves,
        // as MetaOperation_Load does.
        if (pFailure && source)
            *pFailure = HeaderFailure(source, pType, pCipher);
        return nullptr;
    }
    void* pObject = pType->New();
    if (!pObject)
    {
        if (pFailure)
            *pFailure = "out of memory";
        return nullptr;
    }
    int32_t result = MetaSerialize::SerializeObject(stream, pObject, pType);
    // Only these two results discard the object. WriteObject is stricter and takes nothing but
    // eMetaOp_Succeed.
    if (result == eMetaOp_Fail || result == eMetaOp_OutOfMemory)
    {
        // The object came from the type's New, so it goes back through the type's Delete. After a
        // successful read the caller owns it.
        pType->Delete(pObject);
        if (pFailure)
            *pFailure = result == eMetaOp_OutOfMemory ? std::string("out of memory") : DataFailure(pType);
        return nullptr;
    }
    // This is the size of the whole stream, header included, not the amount the object consumed.
    if (pBytes)
        *pBytes = source->GetSize();
    return pObject;
}

namespace ResourceLoad
{

void Install()
{
    ResourceLocationHooks hooks;
    hooks.LocateResource = &LocateHook;
    hooks.GetConcreteLocation = &ConcreteLocationHook;
    hooks.AddRef = &AddRefHook;
    hooks.Release = &ReleaseHook;
    hooks.GetAddress = &AddressHook;
    SetResourceLocationHooks(hooks);
    SetResourceDeleteHook(&DeleteHook);
    ResourceConcreteLocation::SetResourceCreatedHook(&ResourceCreated);
}

// Serves three kinds of request, chosen by mMode: find the location, ask whether the resource
// exists, or load it. A location already in the request is used as it is; otherwise one is looked
// up, but only for locatable types.
int32_t MetaOperation_Load(void*, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    ResourceLoadRequest* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    if (!pRequest || !pDesc)
        return eMetaOp_Fail;
    if (!pRequest->mLocation && IsLocatableType(pDesc))
        pRequest->mLocation = LocationRef::Adopt(LocateHook(pRequest->mName));
    // A borrowed pointer: the request's mLocation keeps the location alive during the call.
    ResourceConcreteLocation* pLocation = pRequest->mLocation.Get();
    switch (pRequest->mMode)
    {
    case ResourceLoadRequest::eMode_Locate:
        return pLocation ? eMetaOp_Succeed : eMetaOp_Fail;
    case ResourceLoadRequest::eMode_Exists:
        // The answer is in mbFound, not in the result: a name without a location still returns
        // eMetaOp_Succeed, with mbFound false.
        pRequest->mbFound = pLocation && pLocation->HasResource(pRequest->mName);
        return eMetaOp_Succeed;
    default:
        break;
    }
    if (!pLocation)
        return eMetaOp_Fail;
    Ptr<DataStream> stream = pLocation->OpenStream(pRequest->mName, eResourceStream_Read, 0);
    // Together with a failed result this tells two cases apart: false means the file did not open,
    // true that it opened but did not read.
    pRequest->mbFound = stream.Get() != nullptr;
    // What went wrong travels in the request: the failed-load line names it.
    if (!stream)
    {
        pRequest->mFailure = "the file cannot be opened";
        return eMetaOp_Fail;
    }
    void* pObject = ResourceLoad::ReadObject(stream, pDesc, pRequest->mpCipher, &pRequest->mBytesRead, &pRequest->mFailure);
    if (!pObject)
        return eMetaOp_Fail;
    // A resource that keeps its name is given it once read.
    String name = ResourceAddressRegistry::GetNameText(pRequest->mName);
    Meta::PerformOperation(pObject, pDesc, nullptr, eMetaOp22, Meta::GetDefaultOperation(eMetaOp22), &name);
    // Set only once the object is complete, so a failed load puts no object in the request; from
    // here on it is the requester's.
    pRequest->mpObject = pObject;
    return eMetaOp_Succeed;
}

int32_t MetaOperation_Save(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    ResourceSaveRequest* pRequest = static_cast<ResourceSaveRequest*>(pUserData);
    // The name's text is required because CreateStream takes a file name, which the Symbol alone
    // does not supply.
    if (!pRequest || !pObj || !pDesc || !pRequest->mLocation || !ResourceAddressRegistry::HasNameText(pRequest->mName))
        return eMetaOp_Fail;
    Ptr<DataStream> out = pRequest->mLocation.Get()->CreateStream(ResourceAddressRegistry::GetNameText(pRequest->mName),
                                                                  eResourceStream_Write);
    if (!out)
        return eMetaOp_Fail;
    return WriteObject(pObj, pDesc, out) ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t CopyResourceFromStream(const Ptr<DataStream>& stream, MetaClassDescription* pType, ResourceCopyRequest& request)
{
    if (!stream || !pType)
        return eMetaOp_Fail;
    void* pObject = ReadObject(stream, pType, nullptr, nullptr);
    if (!pObject)
        return eMetaOp_Fail; // nothing is written from a read that failed
    // Stored before anything is written, so the caller still receives the object when the save
    // below fails.
    request.mpObject = pObject;
    // The operation gets a local copy through an untyped pointer, so the name used for the file
    // below stays as requested.
    String destName = request.mDestName;
    Meta::PerformOperation(pObject, pType, nullptr, eMetaOp22, Meta::GetDefaultOperation(eMetaOp22), &destName);
    if (ResourceConcreteLocation* pDest = request.mDestLocation.Get())
    {
        Ptr<DataStream> probe = pDest->CreateStream(request.mDestName, eResourceStream_Write);
        if (probe)
        {
            // This stream only asked whether the destination takes the name. It is let go first
            // because the save creates its own stream on the same name.
            probe = nullptr;
            ResourceSaveRequest save;
            save.mName = Symbol(request.mDestName);
            // MetaOperation_Save refuses a Symbol without recorded text, and the Symbol made here
            // may be new to the registry.
            ResourceAddressRegistry::RecordNameText(save.mName, request.mDestName.c_str());
            save.mLocation = request.mDestLocation;
            // A destination that took the name but not the bytes is a failed copy.
            if (Meta::PerformOperation(pObject, pType, nullptr, eMetaOpSave, &MetaOperation_Save,
                                       &save) != eMetaOp_Succeed)
                return eMetaOp_Fail;
        }
    }
    // A destination that does not take the name leaves the copy in memory only.
    return eMetaOp_Succeed;
}

// A destination is optional: without one the copy exists only as the object in the request. A
// source that does not open arrives as a null stream, which CopyResourceFromStream turns into a
// failure.
int32_t MetaOperation_Copy(void*, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    ResourceCopyRequest* pRequest = static_cast<ResourceCopyRequest*>(pUserData);
    if (!pRequest || !pRequest->mSourceLocation)
        return eMetaOp_Fail;
    Ptr<DataStream> stream = pRequest->mSourceLocation.Get()->OpenStream(pRequest->mSourceName, eResourceStream_Read, 0);
    return CopyResourceFromStream(stream, pDesc, *pRequest);
}

int32_t CopyResourceBytes(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    ResourceCopyRequest* pRequest = static_cast<ResourceCopyRequest*>(pUserData);
    if (!pRequest || !pRequest->mSourceLocation || !pRequest->mDestLocation)
        return 0;
    // The source is opened before the destination is created, so a missing source leaves an
    // existing destination file as it was.
    Ptr<DataStream> source = pRequest->mSourceLocation.Get()->OpenStream(pRequest->mSourceName, eResourceStream_Read, 0);
    if (!source)
        return 0;
    Ptr<DataStream> dest = pRequest->mDestLocation.Get()->CreateStream(pRequest->mDestName, eResourceStream_Write);
    if (!dest)
        return 0;
    const uint64_t size = source->GetSize();
    DataStreamCopyOp op(dest, 0, 0, size);
    op.mbFinal = true;
    // Success of the call is not enough; the completed count has to equal the source's size as
    // well.
    return source->Copy(op) && op.mCompleted == size ? 1 : 0;
}

} // namespace ResourceLoad
